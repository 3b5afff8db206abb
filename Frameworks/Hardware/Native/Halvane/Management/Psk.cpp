/*
 * Turns the text given as a WPA or WPA2 key into the 32 key bytes for one network. CheckKeyText
 * decides first whether the text is usable; KeyFor then either decodes 64 digits or hands the text
 * to Derive, which runs PBKDF2 in libgcrypt. Derive initialises the library on first use, so
 * callers need no setup call.
 */
#include "Frameworks/Hardware/Native/Halvane/Management/Psk.h"

#include <gcrypt.h>

#include <mutex>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {

// The library must be initialised once before its first use, from any thread.
void initialiseCrypto() {
  // An exception from the lambda leaves the flag unset, so the next derivation tries again.
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;  // the program did it
    if (!gcry_check_version(GCRYPT_VERSION)) throw Exception("The cryptographic library is older than the program needs");
    // Nothing secret outlives a derivation here; the key is the output.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

int hexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool allHex(std::string_view text) noexcept {
  for (char c : text)
    if (hexDigit(c) < 0) return false;
  return true;
}

} // namespace

void TIvhHalvaneMdPsk::Derive(std::string_view passphrase, std::string_view ssid, std::span<std::uint8_t> key,
                              int iterations) {
  if (iterations < 1 || key.empty()) throw Exception("Wi-Fi key derivation needs at least one iteration and one byte");
  initialiseCrypto();
  const gcry_error_t error = gcry_kdf_derive(passphrase.data(), passphrase.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA1,
                                             ssid.data(), ssid.size(), static_cast<unsigned long>(iterations),
                                             key.size(), key.data());
  if (error) throw Exception(fmt::format("Wi-Fi key derivation failed: {}", gcry_strerror(error)));
}

std::string TIvhHalvaneMdPsk::CheckKeyText(std::string_view text) {
  // 64 is one more than the longest passphrase, so length alone tells the two forms apart.
  if (text.size() == kHexKeyLength) {
    if (allHex(text)) return {};
    return "A key of 64 characters must be 64 hexadecimal digits";
  }
  if (text.size() < kMinPassphrase || text.size() > kMaxPassphrase)
    return "A passphrase has 8 to 63 characters";
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return "A passphrase has printable ASCII characters only";
  return {};
}

void TIvhHalvaneMdPsk::KeyFor(std::string_view keyText, std::string_view ssid, TKey& key) {
  // Past this check hexDigit cannot return -1 for a text of 64 characters, so the loop below needs
  // no test.
  if (std::string problem = CheckKeyText(keyText); !problem.empty()) throw Exception(problem);
  if (keyText.size() == kHexKeyLength) {
    // Two digits make one byte, high digit first: "a3" gives 0xA3.
    for (std::size_t i = 0; i < key.size(); ++i)
      key[i] = static_cast<std::uint8_t>(hexDigit(keyText[2 * i]) << 4 | hexDigit(keyText[2 * i + 1]));
    return;
  }
  Derive(keyText, ssid, key);
}

} // namespace Ivra
