/*
 * Puts matching checksums into a copy of the fuzzer's bytes, then has the firmware parser read it.
 * SealFirmware takes the header size and layout from byte 3, and walks the blocks by their own
 * length fields when it is not 1.
 */
#include "fuzz/Support/FirmwareImages.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "fuzz/Support/Input.h"

namespace Ivra::fuzzing {

namespace {

constexpr std::size_t kMd5Size = 16;

void sealCrc(std::vector<std::uint8_t>& file, std::size_t at, std::size_t size) {
  // The size includes the last two bytes, which the sum leaves out: a 24-byte header is summed
  // over 22.
  if (at + size <= file.size()) TIvcHashCrc16::Default().Compute(file.data() + at, size - 2, true);
}

void sealMd5(std::vector<std::uint8_t>& file, std::size_t from, std::size_t length, std::size_t to) {
  const TIvcMd5Digest digest = Md5OfBuffer(file.data() + from, length);
  std::copy(digest.bytes.begin(), digest.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(to));
}

} // namespace

void SealFirmware(std::vector<std::uint8_t>& file, std::uint8_t flags) {
  if (file.size() < 4) return;
  const bool version1 = file[3] == 1;
  if (flags & 1) sealCrc(file, 0, version1 ? 24 : 32);
  if (version1) {
    // In a 100-byte file, bytes 24 to 83 are digested into 84 to 99.
    if ((flags & 4) && file.size() >= 24 + kMd5Size) sealMd5(file, 24, file.size() - 24 - kMd5Size, file.size() - kMd5Size);
    return;
  }
  if (!(flags & 2)) return;
  for (std::size_t at = 32; at + 64 <= file.size();) {
    sealCrc(file, at, 32);
    const std::uint64_t length = loadLe32(file.data() + at + 1);
    // A block at 32 with length 16 has data at 64, its digest at 80 and the next block at 96; a
    // length past the end stops the walk with only the header sealed.
    if (at + 32 + length + kMd5Size > file.size()) break;
    sealMd5(file, at + 32, length, at + 32 + length);
    at += 32 + length + kMd5Size;
  }
}

std::unique_ptr<TIvhNativeMdFirmware> ReadFirmware(std::span<const std::uint8_t> given, std::uint8_t flags) {
  std::vector<std::uint8_t> file(given.begin(), given.end());
  SealFirmware(file, flags);
  try {
    return std::make_unique<TIvhNativeMdFirmware>(file.data(), file.size());
  } catch (const EAssertionFailed& e) {
    Fail(std::string("assertion while reading a firmware file: ") + e.what());
  } catch (const Exception&) {
    // Refused, as an invalid file should be.
  }
  return nullptr;
}

} // namespace Ivra::fuzzing
