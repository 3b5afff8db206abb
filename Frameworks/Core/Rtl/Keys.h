// The cipher keys of the device transports and of the settings files. They are
// the user's settings, never part of the program: each process reads them from
// the user's key file when one is first needed, and they never appear in a
// log, a message or an exception text.
//
// The key file: one key a line, `name = 64 hexadecimal digits`, the names being
// t54, te1 and files; blank lines and lines starting with '#' are ignored. It
// must belong to the user and be readable and writable by its owner only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Ivra {

enum class TIvcCipherKeyName : std::uint8_t {
  t54,    // the T54 transport
  te1,    // the TE1 transport
  files,  // settings template and EEPROM container files
};

using TIvcCipherKey = std::array<std::uint8_t, 32>;

// "t54", "te1" or "files": the key's name in the key file.
[[nodiscard]] std::string_view CipherKeyNameText(TIvcCipherKeyName name) noexcept;

// $IVRA_KEYS_FILE when set, else <config folder>/Quorvane/keys.
[[nodiscard]] std::string DefaultKeyFilePath();

// The key, read with the others from the key file the first time any is
// needed (once per process, whichever thread asks first). Raises Ivra::Exception
// naming the file when it cannot be read, is open to other users or holds a
// malformed line (with its number), and naming the key and the file when the
// file lacks the key. A failed read is not remembered: the next call reads again.
[[nodiscard]] TIvcCipherKey CipherKey(TIvcCipherKeyName name);

// Reads the key file now when there is one, so that a file that would be
// refused is found when the program starts rather than at the first
// connection. False when there is no file (a key is then asked for when it
// is needed); raises as CipherKey does when the file is refused.
bool LoadKeyFile();

// Forgets the keys read so far; the next CipherKey reads `path`, or
// DefaultKeyFilePath() when `path` is empty. For tests and tools that bring
// their own keys.
void UseKeyFile(std::string path);

} // namespace Ivra
