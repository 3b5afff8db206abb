// What the program knows about itself and the modules loaded into it: the
// executable's file name and version information, the loaded modules (for the
// log's module records), the parser of version-information blocks, and the
// major.minor.release version text of the metadata catalogues.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Frameworks/Core/Rtl/Classes.h"

namespace Ivra {

struct TIvcModuleVersionNumber {
  std::uint16_t Major = 0;
  std::uint16_t Minor = 0;
  std::uint16_t Release = 0;
  std::uint16_t Build = 0;

  // "1.2", "1.2.3", "1.2 (Build 5)", "1.2.3 (Build 5)": Release and Build only when not 0.
  [[nodiscard]] std::string ToString() const;

  friend bool operator==(const TIvcModuleVersionNumber&, const TIvcModuleVersionNumber&) = default;
};

struct TIvcModuleVersionString {
  std::string Key;
  std::string Value;
};

struct TIvcModuleVersionStringTable {
  std::uint16_t Language = 0;
  std::uint16_t CodePage = 0;
  std::vector<TIvcModuleVersionString> Strings;
};

// The file flag of a private (internal) build.
inline constexpr std::uint32_t moduleFileFlagPrivateBuild = 0x8;

struct TIvcModuleVersionInfo {
  std::uint32_t FileFlags = 0;  // the flags, masked by the flag mask
  bool Valid = false;
  TIvcModuleVersionNumber FileVersion;
  TIvcModuleVersionNumber ProductVersion;
  std::uint32_t FileOS = 0;
  std::vector<TIvcModuleVersionStringTable> StringTables;
  std::uint32_t FileType = 0;
  std::uint32_t FileSubtype = 0;
};

// Parses a version-information block: nodes of Length, ValueLength and Type
// (16 bits each, little-endian), a zero-terminated UTF-16 key and a value,
// each padded to 4 bytes, then the node's children. Valid is set once the
// fixed part has been read; a malformed block stops the parse where it fails
// and keeps what was read before. Never reads outside `block`.
[[nodiscard]] TIvcModuleVersionInfo ParseModuleVersionInfo(std::span<const std::uint8_t> block);

// The program's file name and version information (a singleton). The version
// is the one the build was configured with; a build configured with
// PRIVATE_BUILD carries moduleFileFlagPrivateBuild in FileFlags.
class TIvcModuleInfo : public TObject {
  IVRA_CLASS(TIvcModuleInfo)

  [[nodiscard]] static TIvcModuleInfo& Instance();

  // The executable's full path.
  [[nodiscard]] const std::string& FileName() const noexcept { return fileName_; }
  [[nodiscard]] const TIvcModuleVersionInfo& VersionInfo() const noexcept { return versionInfo_; }

private:
  template <class T>
  friend class TIvcSingleton;
  TIvcModuleInfo();

  std::string fileName_;
  TIvcModuleVersionInfo versionInfo_;
};

// A module (the executable or a shared object) mapped into the process.
struct TIvcLoadedModule {
  std::uintptr_t Base = 0;  // the lowest address of its loaded segments
  std::size_t Size = 0;     // up to the end of its highest loaded segment
  std::string Path;
  // Valid only for the module that holds this library's code: shared objects
  // carry no version information of ours.
  TIvcModuleVersionInfo VersionInfo;
};

// The module one of whose loaded segments holds `address` (a code address of
// a call stack, for instance); false when none does.
[[nodiscard]] bool FindLoadedModule(std::uintptr_t address, TIvcLoadedModule& module);
// Every loaded module, the executable first, in the dynamic loader's order.
[[nodiscard]] std::vector<TIvcLoadedModule> LoadedModules();
// The version information of the module loaded at `moduleBase`; false when
// that module carries none (every module but the one holding this library).
[[nodiscard]] bool FindModuleVersionResource(std::uintptr_t moduleBase, TIvcModuleVersionInfo& info);

struct TIvcVersion {
  std::uint32_t Major = 0;
  std::uint32_t Minor = 0;
  std::uint32_t Release = 0;

  friend bool operator==(const TIvcVersion&, const TIvcVersion&) = default;
};

// "Major[.Minor[.Release]]", each part an unsigned 32-bit decimal (leading
// zeros allowed); missing parts are 0; nothing may follow. `version` is
// written only on success.
[[nodiscard]] bool TryStrToVersion(std::string_view text, TIvcVersion& version) noexcept;
// As TryStrToVersion; raises Exception "Invalid version format" on failure.
[[nodiscard]] TIvcVersion StrToVersion(std::string_view text);

} // namespace Ivra
