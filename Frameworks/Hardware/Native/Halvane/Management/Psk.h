// The Wi-Fi pre-shared key of a network profile, as the network controllers
// keep it in their settings memory: PBKDF2 over HMAC-SHA1 of the passphrase
// with the SSID as salt, which with 4,096 iterations and 32 bytes is the
// passphrase-to-key mapping of WPA and WPA2.
//
// A key may also be given as 64 hexadecimal digits: those are the key itself.
// Anything else (a passphrase shorter than 8 or longer than 63 characters, or
// one with characters outside printable ASCII) is refused: a device given a
// key derived from such a text would never join its network, and nobody
// would be told why.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Ivra {

class TIvhHalvaneMdPsk {
public:
  static constexpr int kIterations = 4096;
  static constexpr std::size_t kKeyLength = 32;
  static constexpr std::size_t kMinPassphrase = 8;
  static constexpr std::size_t kMaxPassphrase = 63;
  static constexpr std::size_t kHexKeyLength = 64;

  using TKey = std::array<std::uint8_t, kKeyLength>;

  // PBKDF2-HMAC-SHA1 of the passphrase with the salt, `key.size()` bytes.
  // Raises Ivra::Exception when the key cannot be derived (an iteration count
  // below 1, an empty key).
  static void Derive(std::string_view passphrase, std::string_view ssid, std::span<std::uint8_t> key,
                     int iterations = kIterations);

  // What is wrong with the text as a WPA/WPA2 key; empty when it is a
  // passphrase of 8 to 63 printable ASCII characters or 64 hexadecimal digits.
  [[nodiscard]] static std::string CheckKeyText(std::string_view text);

  // The 32-byte key for the network: the 64 digits read as the key, or the
  // passphrase derived with the SSID. Raises Ivra::Exception with the
  // CheckKeyText message for a text that is neither.
  static void KeyFor(std::string_view keyText, std::string_view ssid, TKey& key);
};

} // namespace Ivra
