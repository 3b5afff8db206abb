/*
 * Reads and writes an enciphered container that holds a device's type, account, serial and two
 * memory images of equal size. Saving lays out the plain bytes, stores their MD5 digest and then
 * enciphers; decode undoes this in reverse and compares the digest, for loading and probing alike.
 * The digest's first eight bytes also serve as the cipher's initial vector, so both directions
 * must find it in place before the cipher runs. The overloads without a key use the same named key
 * for saving, loading and probing, so their results fit together.
 */
#include "Frameworks/Hardware/Native/Conventional/Management/RemoteEeprom.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Gost.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Core/Rtl/Paths.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Native.Management.RemoteEeprom";

namespace F = RemoteEepromFile;

// The first word goes to the low half: digest bytes 01 02 03 04 05 06 07 08 give
// 0x0807060504030201. Saving and loading must build it alike, or the deciphered data differs.
std::uint64_t ivOf(const std::uint8_t* bytes) {
  return std::uint64_t{loadLe32(bytes + F::kDigest)} | (std::uint64_t{loadLe32(bytes + F::kDigest + 4)} << 32);
}

// Deciphers a copy in place; the reason it is no container, or nothing.
std::string decode(std::vector<std::uint8_t>& bytes, const TIvcCipherKey& key) {
  // Size and leading bytes are tested before any deciphering, so a foreign file is turned away
  // cheaply and left unchanged.
  if (bytes.size() <= F::kImage) return fmt::format("{} bytes, a container has more than {}", bytes.size(), F::kImage);
  if (!std::equal(F::kMagic.begin(), F::kMagic.end(), bytes.begin())) return "no container's leading bytes";
  TIvcGost(key, kIvcGostDesSubstitutionBox)
      .DecryptCfb(bytes.data() + F::kEnciphered, bytes.size() - F::kEnciphered, ivOf(bytes.data()));
  // The digest was taken over the plain bytes, so it can be compared only after deciphering; a
  // wrong key shows up here as a mismatch.
  const TIvcMd5Digest digest = Md5OfBuffer(bytes.data() + F::kEnciphered, bytes.size() - F::kEnciphered);
  if (!std::equal(digest.bytes.begin(), digest.bytes.end(), bytes.begin() + F::kDigest))
    return "the digest does not match (damage or another key)";
  return {};
}

} // namespace

TIvhNativeMdRemoteEeprom::TIvhNativeMdRemoteEeprom(std::uint16_t deviceTypeId, std::uint16_t account,
                                                   const TSerial& serial, std::vector<std::uint8_t> image,
                                                   std::vector<std::uint8_t> secondImage) {
  // Only the identifying values are checked here. Image sizes are left to SaveToBytes, so a second
  // image may be empty or be set later.
  if (account == 0) throw Exception("Invalid account value");
  if (deviceTypeId == 0 || std::all_of(serial.begin(), serial.end(), [](std::uint8_t b) { return b == 0; }))
    throw Exception("Invalid serial number value");
  Account = account;
  Image = std::move(image);
  SecondImage = std::move(secondImage);
  Serial = serial;
  DeviceTypeId = deviceTypeId;
}

std::unique_ptr<TIvhNativeMdRemoteEeprom> TIvhNativeMdRemoteEeprom::CreateFromBytes(std::span<const std::uint8_t> bytes,
                                                                                   std::size_t memorySize) {
  return CreateFromBytes(bytes, memorySize, CipherKey(TIvcCipherKeyName::files));
}

std::unique_ptr<TIvhNativeMdRemoteEeprom> TIvhNativeMdRemoteEeprom::CreateFromBytes(std::span<const std::uint8_t> bytes,
                                                                                   std::size_t memorySize,
                                                                                   const TIvcCipherKey& key) {
  // decode works in place, so it gets a copy and the caller's bytes stay as they were.
  std::vector<std::uint8_t> plain(bytes.begin(), bytes.end());
  if (std::string reason = decode(plain, key); !reason.empty()) throw EIvhNativeMdRemoteEepromUnknown(reason);
  // No image length is read; it follows from the total, as the two images share what comes after
  // the fixed part. 512 bytes there make two images of 256. A memorySize of 0 skips the comparison
  // with the device type.
  const std::size_t n = (plain.size() - F::kImage) / 2;
  // An image the device type does not hold would be written to the wrong
  // addresses, or only in part.
  if (memorySize != 0 && n != memorySize)
    throw EIvhNativeMdRemoteEepromUnknown(
        fmt::format("an image of {} bytes, the device type holds {}", n, memorySize));
  // The fields are filled straight from the plain bytes, without the account, type and serial
  // checks that the constructor with arguments makes.
  std::unique_ptr<TIvhNativeMdRemoteEeprom> container(new TIvhNativeMdRemoteEeprom());
  container->DeviceTypeId = loadLe16(plain.data() + F::kDeviceTypeId);
  container->Account = loadLe16(plain.data() + F::kAccount);
  std::copy_n(plain.begin() + F::kSerial, container->Serial.size(), container->Serial.begin());
  container->Image.assign(plain.begin() + F::kImage, plain.begin() + static_cast<std::ptrdiff_t>(F::kImage + n));
  container->SecondImage.assign(plain.begin() + static_cast<std::ptrdiff_t>(F::kImage + n), plain.end());
  return container;
}

bool TIvhNativeMdRemoteEeprom::Probe(std::span<const std::uint8_t> bytes, std::uint16_t& deviceTypeId) {
  return Probe(bytes, deviceTypeId, CipherKey(TIvcCipherKeyName::files));
}

bool TIvhNativeMdRemoteEeprom::Probe(std::span<const std::uint8_t> bytes, std::uint16_t& deviceTypeId,
                                     const TIvcCipherKey& key) {
  std::vector<std::uint8_t> plain(bytes.begin(), bytes.end());
  // Deciphers and digests the whole container, so a true answer means the type was read from
  // intact data. On false, deviceTypeId keeps its earlier value.
  if (!decode(plain, key).empty()) return false;
  deviceTypeId = loadLe16(plain.data() + F::kDeviceTypeId);
  return true;
}

void TIvhNativeMdRemoteEeprom::SaveToBytes(std::vector<std::uint8_t>& bytes) const {
  SaveToBytes(bytes, CipherKey(TIvcCipherKeyName::files));
}

void TIvhNativeMdRemoteEeprom::SaveToBytes(std::vector<std::uint8_t>& bytes, const TIvcCipherKey& key) const {
  IVC_ASSERT(!Image.empty());
  const std::size_t n = Image.size();
  // Loading splits the images in the middle, so unequal sizes could not be told apart again.
  if (!SecondImage.empty() && SecondImage.size() != n)
    throw Exception(fmt::format("The second image has {} bytes, the image {}", SecondImage.size(), n));
  std::vector<std::uint8_t> out(F::kImage + 2 * n, 0);
  std::copy(F::kMagic.begin(), F::kMagic.end(), out.begin());
  out[F::kVersion] = F::kWrittenVersion;
  storeLe16(out.data() + F::kDeviceTypeId, DeviceTypeId);
  storeLe16(out.data() + F::kAccount, Account);
  std::copy(Serial.begin(), Serial.end(), out.begin() + F::kSerial);
  std::copy(Image.begin(), Image.end(), out.begin() + F::kImage);
  // With no second image the first is written twice, and loading such a container gives a
  // SecondImage equal to Image.
  const std::vector<std::uint8_t>& second = SecondImage.empty() ? Image : SecondImage;
  std::copy(second.begin(), second.end(), out.begin() + static_cast<std::ptrdiff_t>(F::kImage + n));
  // The order matters: the digest covers the plain bytes and must be stored before ivOf reads it
  // from the buffer, and enciphering comes last.
  const TIvcMd5Digest digest = Md5OfBuffer(out.data() + F::kEnciphered, out.size() - F::kEnciphered);
  std::copy(digest.bytes.begin(), digest.bytes.end(), out.begin() + F::kDigest);
  TIvcGost(key, kIvcGostDesSubstitutionBox)
      .EncryptCfb(out.data() + F::kEnciphered, out.size() - F::kEnciphered, ivOf(out.data()));
  // The caller's vector is replaced only at the end, so an exception above leaves it unchanged.
  bytes = std::move(out);
}

void TIvhNativeMdRemoteEeprom::SaveToFile(const std::string& path) const {
  std::vector<std::uint8_t> bytes;
  SaveToBytes(bytes);
  if (!writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    // Taken at once, because building the message may itself change errno.
    const int error = errno;
    throw Exception(fmt::format("Cannot save \"{}\": {}", path, std::system_category().message(error)));
  }
}

} // namespace Ivra
