// Per-user preferences kept as typed values under keys, the way the program
// has always stored its few settings. Each key is a folder under
// $XDG_CONFIG_HOME/Quorvane (default ~/.config/Quorvane) that follows the key's
// path ("Software\Quorvane\Vantorel" becomes Software/Quorvane/Vantorel); its
// values live in the file "values" inside, one `"Name"=type:data` line each.
// Writes replace the file atomically.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Ivra {

enum class TIvcRegistryRoot : std::uint8_t { CurrentUser };

// Access masks kept from the original key API; write access also creates.
inline constexpr std::uint32_t kRegistryReadAccess = 0x20019;
inline constexpr std::uint32_t kRegistryWriteAccess = 0x20006;

// The folder that stands for HKEY_CURRENT_USER.
[[nodiscard]] std::string registryRootFolder();

struct TIvcRegistryKey {
  std::uint32_t Access = kRegistryReadAccess;
  std::string CurrentKey;  // path below the root, "\"-separated; empty: the root itself
  TIvcRegistryRoot RootKey = TIvcRegistryRoot::CurrentUser;

  void Init(TIvcRegistryRoot rootKey, std::uint32_t access);

  // Opens SubKey below the current key, or below the root when it begins with
  // "\". An empty sub key changes nothing and succeeds. With Create a missing
  // key is made. On failure errno is set and the answer is false.
  bool OpenPath(std::string_view subKey, bool create);
  // OpenPath of the program's key, "Software\Quorvane\Vantorel".
  bool OpenProgramKey(bool create);

  // True when the value exists as a DWORD of exactly 4 bytes; otherwise false
  // with errno set (EINVAL for a value of another type or size, ENOENT for a
  // missing one), and the caller keeps its default.
  bool ReadDword(std::string_view name, std::uint32_t& value) const;
  // Writes the value over the first of that name, whatever its type; false
  // with errno set on failure (EINVAL for a name that holds a line break).
  bool WriteDword(std::string_view name, std::uint32_t value);
  // As WriteDword, raising the operating system's error on failure.
  void WriteDwordOrRaise(std::string_view name, std::uint32_t value);

  // Makes the root current again.
  void Close();
};

// The program's key path, built on first use: "Software\Quorvane\Vantorel",
// followed by " (suffix)" when a suffix was set before that.
[[nodiscard]] const std::string& programKeyPath();
void setProgramKeySuffix(std::string suffix);

} // namespace Ivra
