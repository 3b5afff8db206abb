// Firmware image files made in memory for tests: the common header, blocks
// with their checks, and both layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "Frameworks/Core/Rtl/Hashes.h"

namespace Ivra::testing_support {

using FirmwareBytes = std::vector<std::uint8_t>;

// Overwrites four bytes that must already exist, low byte first: 0x08004000 becomes 00 40 00 08.
// The vector is not grown.
inline void putLe32(FirmwareBytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Stores the CRC-16 of the header's bytes before its last two in those two.
inline void sealHeader(FirmwareBytes& b, std::size_t at, std::size_t size) {
  // Seal after the last field is written, since a later change to the header makes the stored CRC
  // stale.
  TIvcHashCrc16::Default().Compute(b.data() + at, size - 2, true);
}

// The digest is finished before the insert, which may move the buffer that the pointer refers to.
inline void appendMd5(FirmwareBytes& b, std::size_t from, std::size_t length) {
  const TIvcMd5Digest d = Md5OfBuffer(b.data() + from, length);
  b.insert(b.end(), d.bytes.begin(), d.bytes.end());
}

// Returns the header unsealed, because version 1 still has to add its address before the CRC is
// taken.
inline FirmwareBytes firmwareCommonHeader(std::uint8_t format, std::size_t headerSize, std::uint32_t deviceType) {
  FirmwareBytes b(headerSize, 0);
  b[0] = 0x43, b[1] = 0x47, b[2] = 0x46, b[3] = format;
  putLe32(b, 4, deviceType);
  b[8] = 0x05, b[9] = 0x02;  // firmware version 0x0205
  return b;
}

// A block is 32 header bytes, the data, then 16 digest bytes. The CRC covers the header and the
// MD5 the data alone, so each can be broken separately.
inline FirmwareBytes firmwareBlock(std::uint8_t kind, std::uint32_t address, const FirmwareBytes& data) {
  FirmwareBytes b(32, 0);
  b[0] = kind;
  putLe32(b, 1, static_cast<std::uint32_t>(data.size()));
  putLe32(b, 5, address);
  sealHeader(b, 0, 32);
  b.insert(b.end(), data.begin(), data.end());
  appendMd5(b, 32, data.size());
  return b;
}

inline FirmwareBytes firmwareVersion2(std::initializer_list<FirmwareBytes> blocks, std::uint32_t deviceType = 0x1234) {
  FirmwareBytes file = firmwareCommonHeader(2, 32, deviceType);
  sealHeader(file, 0, 32);
  for (const auto& b : blocks) file.insert(file.end(), b.begin(), b.end());
  return file;
}

inline FirmwareBytes firmwareVersion1(const FirmwareBytes& image, std::uint32_t address, std::uint32_t deviceType = 0x1234) {
  FirmwareBytes file = firmwareCommonHeader(1, 24, deviceType);
  // The address sits right behind the two version bytes. No image length is stored, so a reader
  // has to derive it from the file size: total minus 24 and 16.
  putLe32(file, 10, address);
  sealHeader(file, 0, 24);
  file.insert(file.end(), image.begin(), image.end());
  appendMd5(file, 24, image.size());
  return file;
}

// Steps of 7 modulo 256 repeat after 256 bytes, so shifted data shows up. Seed 1 starts 1, 8, 15.
inline FirmwareBytes bytePattern(std::size_t n, std::uint8_t seed) {
  FirmwareBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

} // namespace Ivra::testing_support
