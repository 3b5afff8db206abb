// The EEPROM container file: a device's raw settings memory image with the
// device's identity, enciphered under the key file's `files` key (shared by
// every installation using that key file: obfuscated, not protected) and
// checked by an MD5 digest. n is the length of the first image.
//
//   offset  size  field                                  enciphered
//   0       4     magic CC 55 BB 77                      no
//   4       16    MD5 of the plain bytes 20 to the end   no
//   20      1     format version, 1 (not read)           yes
//   21      1     zero                                   yes
//   22      2     device type id                         yes
//   24      2     account                                yes
//   26      6     serial number                          yes
//   32      n     image                                  yes
//   32+n    n     second image                           yes
// The cipher is GOST in 64-bit CFB mode; its IV is the digest's first 8 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Keys.h"

namespace Ivra {

namespace RemoteEepromFile {
inline constexpr std::array<std::uint8_t, 4> kMagic = {0xCC, 0x55, 0xBB, 0x77};
inline constexpr std::size_t kDigest = 4;
inline constexpr std::size_t kEnciphered = 20;
inline constexpr std::size_t kVersion = 20;
inline constexpr std::size_t kDeviceTypeId = 22;
inline constexpr std::size_t kAccount = 24;
inline constexpr std::size_t kSerial = 26;
inline constexpr std::size_t kImage = 32;
inline constexpr std::uint8_t kWrittenVersion = 1;
} // namespace RemoteEepromFile

// A container that is not one, is damaged, or does not fit the device type:
// the message is "Unknown file type"; Reason says which.
class EIvhNativeMdRemoteEepromUnknown : public Exception {
public:
  explicit EIvhNativeMdRemoteEepromUnknown(std::string reason)
      : Exception("Unknown file type"), Reason(std::move(reason)) {}
  std::string Reason;
};

class TIvhNativeMdRemoteEeprom {
public:
  using TSerial = std::array<std::uint8_t, 6>;

  // Raises "Invalid account value" for account 0, else "Invalid serial
  // number value" for type 0 or an all-zero serial.
  TIvhNativeMdRemoteEeprom(std::uint16_t deviceTypeId, std::uint16_t account, const TSerial& serial,
                           std::vector<std::uint8_t> image, std::vector<std::uint8_t> secondImage = {});

  // Reads a container under the key (the key file's `files` key when none
  // is given). A non-zero `memorySize` is the device type's image size: an
  // image of another length is refused. Raises EIvhNativeMdRemoteEepromUnknown.
  [[nodiscard]] static std::unique_ptr<TIvhNativeMdRemoteEeprom> CreateFromBytes(std::span<const std::uint8_t> bytes,
                                                                                 std::size_t memorySize = 0);
  [[nodiscard]] static std::unique_ptr<TIvhNativeMdRemoteEeprom> CreateFromBytes(std::span<const std::uint8_t> bytes,
                                                                                 std::size_t memorySize,
                                                                                 const TIvcCipherKey& key);
  // Whether the bytes are a sound container; its device type when they are.
  [[nodiscard]] static bool Probe(std::span<const std::uint8_t> bytes, std::uint16_t& deviceTypeId);
  [[nodiscard]] static bool Probe(std::span<const std::uint8_t> bytes, std::uint16_t& deviceTypeId,
                                  const TIvcCipherKey& key);

  // 32 + 2n bytes. Asserts that there is an image; without a second image
  // the image is written twice. A second image of another length than the
  // image raises Ivra::Exception: neither cutting nor padding it is safe.
  void SaveToBytes(std::vector<std::uint8_t>& bytes) const;
  void SaveToBytes(std::vector<std::uint8_t>& bytes, const TIvcCipherKey& key) const;
  // Builds the whole file, then replaces the one at `path` atomically.
  void SaveToFile(const std::string& path) const;

  std::uint16_t Account = 0;
  std::vector<std::uint8_t> Image;
  std::vector<std::uint8_t> SecondImage;
  TSerial Serial{};
  std::uint16_t DeviceTypeId = 0;

private:
  TIvhNativeMdRemoteEeprom() = default;
};

} // namespace Ivra
