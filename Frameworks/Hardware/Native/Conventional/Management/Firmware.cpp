/*
 * Parses a native device's firmware image and converts the devices' date and time forms. The
 * constructor checks headers and digests before it copies a block, so a firmware object exists
 * only when the whole file passed. CheckFirmwareForUpdate then decides whether the update can
 * carry that object, since parsing alone accepts several blocks and addresses beyond 24 bits. The
 * clock functions share no state with the parser; DecodePackedStamp only rearranges bits and
 * leaves validity to DecodeDeviceTime.
 */
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"

#include <cstring>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Hashes.h"

namespace Ivra {
namespace {

// Update requests carry 24-bit addresses.
constexpr std::uint32_t kFirmwareAddressLimit = 0x1000000;

// A header is valid when its last two bytes hold the CRC-16 of the bytes before them.
bool headerValid(const std::uint8_t* header, std::size_t size) {
  return TIvcHashCrc16::Default().Verify(header, size);
}

bool md5Matches(const std::uint8_t* data, std::size_t length, const std::uint8_t* digest) {
  const TIvcMd5Digest actual = Md5OfBuffer(data, length);
  return std::memcmp(actual.bytes.data(), digest, actual.bytes.size()) == 0;
}

} // namespace

TIvhNativeMdFirmware::TIvhNativeMdFirmware(const std::uint8_t* data, std::size_t size) {
  // Ten bytes reach through the version at offsets 8 and 9; the size test comes first so that a
  // shorter file is not read.
  if (size < 10 || data[0] != 0x43 || data[1] != 0x47 || data[2] != 0x46) throw EIvhNativeMdFirmwareInvalidFile();
  const std::uint8_t format = data[3];
  if (format < 1 || format > 3) throw EIvhNativeMdFirmwareInvalidFile();

  if (format == 1) {
    // 56 is the 24-byte header, at least 16 bytes of data and the 16-byte digest. In a file of 100
    // bytes the digest covers 60 bytes from offset 24 and is itself read at offset 84.
    if (size < 56 || !headerValid(data, 24) || !md5Matches(data + 24, size - 40, data + size - 16))
      throw EIvhNativeMdFirmwareInvalidFile();
    blocks_.push_back({std::vector<std::uint8_t>(data + 24, data + size - 16), 1,
                       static_cast<std::int32_t>(loadLe32(data + 10))});
  } else {
    if (size < 32 || !headerValid(data, 32)) throw EIvhNativeMdFirmwareInvalidFile();
    for (std::size_t at = 32; at < size;) {
      const std::size_t left = size - at;
      const std::uint8_t* block = data + at;
      // The 64-byte floor also keeps left - 48 below from wrapping. With 148 bytes left, a length
      // of up to 100 fits between the 32-byte header and the 16-byte digest. A tail too short for
      // a block fails the whole file.
      if (left < 64 || !headerValid(block, 32)) throw EIvhNativeMdFirmwareInvalidFile();
      const std::uint32_t length = loadLe32(block + 1);
      if (length > left - 48 || !md5Matches(block + 32, length, block + 32 + length))
        throw EIvhNativeMdFirmwareInvalidFile();
      blocks_.push_back({std::vector<std::uint8_t>(block + 32, block + 32 + length), block[0],
                         static_cast<std::int32_t>(loadLe32(block + 5))});
      at += 32 + std::size_t(length) + 16;
    }
    if (blocks_.empty()) throw Exception("Firmware does not contain any block");
  }
  // The update sends the first block's own header ahead of its data: a block
  // too short to hold one cannot be sent.
  if (blocks_.front().Data.size() < blocks_.front().HeaderSize()) throw EIvhNativeMdFirmwareInvalidFile();

  deviceType_ = loadLe32(data + 4);
  version_ = loadLe16(data + 8);
}

void CheckFirmwareForUpdate(const TIvhNativeMdFirmware& firmware, std::uint32_t expectedType) {
  const auto& blocks = firmware.Blocks();
  if (blocks.size() != 1)
    throw Exception(fmt::format("Firmware file has {} blocks; only a file of one block can be sent whole",
                                blocks.size()));
  const TIvhNativeMdFirmwareBlock& block = blocks.front();
  const auto address = static_cast<std::uint32_t>(block.Address);
  // The address is compared first so that the subtraction cannot wrap: a block at 0xFFFF00 may
  // hold up to 256 bytes. A negative stored address becomes a large unsigned one and is refused.
  if (address > kFirmwareAddressLimit || block.Data.size() > kFirmwareAddressLimit - address)
    throw Exception("Firmware block lies beyond the device's address range");
  if (expectedType != 0 && (firmware.DeviceType() & 0xFFFF) != (expectedType & 0xFFFF))
    throw Exception(fmt::format("Firmware file is made for device type {}, not for this device's type {}",
                                firmware.DeviceType() & 0xFFFF, expectedType & 0xFFFF));
}

TIvhNativeDeviceClock DeviceClockOf(TDateTime value) {
  const TCivilDateTime c = DecodeDateTime(value);
  return {static_cast<std::uint8_t>(c.year - kNativeBaseYear),
          static_cast<std::uint8_t>(c.month),
          static_cast<std::uint8_t>(c.day),
          static_cast<std::uint8_t>(c.hour),
          static_cast<std::uint8_t>(c.minute),
          static_cast<std::uint8_t>(c.second),
          static_cast<std::uint8_t>(DayOfWeek(value))};
}

void DeviceClockNow(TIvhNativeDeviceClock& clock, bool useUtc) { clock = DeviceClockOf(useUtc ? NowUtc() : Now()); }

TDateTime DecodeDeviceTime(std::span<const std::uint8_t, 6> b, int baseYear) {
  // Date and time are checked apart; either one invalid gives the current time.
  TDateTime date, time;
  if (!TryEncodeDate(baseYear + b[5], b[4], b[3], date) || !TryEncodeTime(b[0], b[1], b[2], 0, time)) return Now();
  return date + time;
}

TDateTime DecodePackedStamp(std::span<const std::uint8_t, 4> b, int baseYear) {
  // 0x70DEA7AD gives year 28, month 3, day 15, hour 10, minute 30, second 45: with base 1996, 15
  // March 2024, 10:30:45. Fields can also hold month 13 or minute 60, which DecodeDeviceTime
  // answers with the current time.
  const std::uint32_t v = loadBe32(b);
  const std::uint8_t unpacked[6] = {
      std::uint8_t(v >> 12 & 0x1F),  // hour
      std::uint8_t(v >> 6 & 0x3F),   // minute
      std::uint8_t(v & 0x3F),        // second
      std::uint8_t(v >> 17 & 0x1F),  // day
      std::uint8_t(v >> 22 & 0x0F),  // month
      std::uint8_t(v >> 26 & 0x1F),  // year - base
  };
  return DecodeDeviceTime(unpacked, baseYear);
}

} // namespace Ivra
