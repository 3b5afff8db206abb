#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"

namespace Ivra {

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
  const std::uint32_t v = std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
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
