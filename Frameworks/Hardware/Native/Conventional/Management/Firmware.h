// The native devices' compact date and time forms. Years count from a base
// year, 1996 for every caller.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "Frameworks/Core/Rtl/DateTimes.h"

namespace Ivra {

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
