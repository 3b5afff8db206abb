// Firmware image files of the native devices, and the devices' compact date
// and time forms (years count from a base year, 1996 for every caller).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Frameworks/Core/Rtl/DateTimes.h"
#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {

// --- firmware image file ---
//
// Little-endian numbers; header and block checks are CRC-16/ARC over the
// bytes before the check word; block data is checked by MD5.
//
// Common header: "CGF" (43 47 46), format version (1 to 3), device type (4
// bytes), firmware version (2 bytes).
// Version 1: a 24-byte header (load address at offset 10, check at 22), the
//   image, and the image's MD5 in the last 16 bytes of the file: one block of kind 1.
// Versions 2 and 3: a 32-byte header (check at 30), then blocks to the end of
//   the file, each: kind (1), data length T (4), load address (4), 21 bytes not
//   interpreted, check (2), T bytes of data, the data's MD5 (16).

class EIvhNativeMdFirmwareInvalidFile : public Exception {
public:
  EIvhNativeMdFirmwareInvalidFile() : Exception("Invalid firmware file") {}
};

struct TIvhNativeMdFirmwareBlock {
  std::vector<std::uint8_t> Data;
  std::uint8_t Kind = 0;
  std::int32_t Address = 0;

  // The block's own header, the first bytes of its data, sent ahead of the rest.
  [[nodiscard]] std::size_t HeaderSize() const noexcept { return Kind < 2 ? 16 : 32; }
};

class TIvhNativeMdFirmware {
public:
  // Validates and splits the image; raises EIvhNativeMdFirmwareInvalidFile,
  // or Exception "Firmware does not contain any block".
  TIvhNativeMdFirmware(const std::uint8_t* data, std::size_t size);

  [[nodiscard]] const std::vector<TIvhNativeMdFirmwareBlock>& Blocks() const noexcept { return blocks_; }
  [[nodiscard]] std::uint32_t DeviceType() const noexcept { return deviceType_; }
  [[nodiscard]] std::uint16_t Version() const noexcept { return version_; }

private:
  std::vector<TIvhNativeMdFirmwareBlock> blocks_;
  std::uint32_t deviceType_ = 0;
  std::uint16_t version_ = 0;
};

// Refuses, with a clear message, a file that a firmware update could not send
// whole and right, before anything is sent: the update commands carry one
// block (the first) at 24-bit addresses, and a file made for another device
// type must never reach a device. expectedType 0 means the device's type is
// unknown (no type check); types are compared in their low 16 bits, which is
// what a device reports.
void CheckFirmwareForUpdate(const TIvhNativeMdFirmware& firmware, std::uint32_t expectedType);

// --- device clock formats ---

inline constexpr int kNativeBaseYear = 1996;

// The clock written by the clock-set command: year - 1996 (low byte),
// month, day, hour, minute, second, day of the week (0 Sunday).
using TIvhNativeDeviceClock = std::array<std::uint8_t, 7>;

// The clock for the current time: local time unless useUtc.
void DeviceClockNow(TIvhNativeDeviceClock& clock, bool useUtc);
// The same for a given date-time.
TIvhNativeDeviceClock DeviceClockOf(TDateTime value);

// The 6-byte time of a log record: hour, minute, second, day, month, year - base.
// A time that is no valid date and time gives the current local time.
TDateTime DecodeDeviceTime(std::span<const std::uint8_t, 6> bytes, int baseYear);

// The packed 4-byte stamp, most significant byte first: bit 31 unused, then
// year - base (5 bits), month (4), day (5), hour (5), minute (6), second (6).
// Invalid values give the current local time, as for the 6-byte form.
TDateTime DecodePackedStamp(std::span<const std::uint8_t, 4> bytes, int baseYear);

} // namespace Ivra
