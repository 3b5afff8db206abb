/*
 * Checks the conversions between device clock bytes and TDateTime in both directions. A local
 * packer builds stamps that DecodePackedStamp must turn back into the same civil time, six-byte
 * times go through DecodeDeviceTime, and DeviceClockOf and DeviceClockNow produce the seven bytes
 * for setting a clock. Years travel as offsets from 1996, so 28 stands for 2024.
 */
#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"

namespace Ivra {
namespace {

// Packs big-endian with 5 bits for the year offset, 4 for the month, 5 each for day and hour, and
// 6 each for minute and second. Arguments must fit their widths, because nothing is masked: month
// 16 would spill into the year. 2024-02-05 06:45:59 gives 0x708A6B7B.
std::array<std::uint8_t, 4> pack(int yearOffset, int month, int day, int hour, int minute, int second) {
  const std::uint32_t v = std::uint32_t(yearOffset) << 26 | std::uint32_t(month) << 22 | std::uint32_t(day) << 17 |
                          std::uint32_t(hour) << 12 | std::uint32_t(minute) << 6 | std::uint32_t(second);
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// TDateTime counts days, so 5.0 / 86400 is five seconds of leeway between the decoder's reading of
// the clock and this one.
bool isAboutNow(TDateTime value) { return std::fabs(value - Now()) < 5.0 / 86400; }

TEST(DeviceClock, PackedStampExample) {
  const std::uint8_t bytes[4] = {0x70, 0x8A, 0x6B, 0x7B};
  EXPECT_EQ(DecodeDateTime(DecodePackedStamp(bytes, kNativeBaseYear)), (TCivilDateTime{2024, 2, 5, 6, 45, 59, 0}));
  // Bit 31 is not interpreted.
  const std::uint8_t withTopBit[4] = {0xF0, 0x8A, 0x6B, 0x7B};
  EXPECT_EQ(DecodePackedStamp(withTopBit, kNativeBaseYear), DecodePackedStamp(bytes, kNativeBaseYear));
}

// Every day from 1996 to 2027, at times that exercise each field's range,
// against the standard library's civil calendar.
TEST(DeviceClock, PackedStampRoundTripOverItsWholeRange) {
  using namespace std::chrono;
  for (sys_days d = sys_days(year{1996} / January / 1); d <= sys_days(year{2027} / December / 31); d += days{1}) {
    const year_month_day ymd{d};
    const int y = int(ymd.year()), m = int(unsigned(ymd.month())), day = int(unsigned(ymd.day()));
    // 7 and 1440 share no factor, so 1440 successive days visit every minute of a day. 1996-01-01
    // is day 9496, which gives minute 232 and second 16, or 03:52:16.
    const int minutes = int((d.time_since_epoch().count() * 7) % 1440);
    const int hour = minutes / 60, minute = minutes % 60, second = int(d.time_since_epoch().count() % 60);
    const auto packed = pack(y - 1996, m, day, hour, minute, second);
    ASSERT_EQ(DecodeDateTime(DecodePackedStamp(packed, kNativeBaseYear)), (TCivilDateTime{y, m, day, hour, minute, second, 0}))
        << y << "-" << m << "-" << day;
  }
}

TEST(DeviceClock, InvalidTimesGiveTheCurrentTime) {
  // Byte order is hour, minute, second, day, month, year offset. Each row breaks a single field,
  // so no other field can cause the fallback.
  const std::uint8_t cases[][6] = {
      {10, 20, 30, 5, 0, 28},   // month 0
      {10, 20, 30, 30, 2, 28},  // 30 February
      {24, 0, 0, 1, 1, 28},     // hour 24
      {0, 60, 0, 1, 1, 28},     // minute 60
      {0, 0, 60, 1, 1, 28},     // second 60
  };
  for (const auto& c : cases) EXPECT_TRUE(isAboutNow(DecodeDeviceTime(std::span<const std::uint8_t, 6>(c), kNativeBaseYear)));
  const std::uint8_t valid[6] = {23, 59, 58, 29, 2, 28};
  EXPECT_EQ(DecodeDateTime(DecodeDeviceTime(valid, kNativeBaseYear)), (TCivilDateTime{2024, 2, 29, 23, 59, 58, 0}));
}

TEST(DeviceClock, ClockSetBytes) {
  TDateTime value;
  ASSERT_TRUE(TryEncodeDateTime({2024, 2, 5, 6, 45, 59, 0}, value));
  // Here the year comes first and the weekday last, counted from Sunday as 0, unlike the six-byte
  // time, which starts with the hour.
  EXPECT_EQ(DeviceClockOf(value), (TIvhNativeDeviceClock{28, 2, 5, 6, 45, 59, 1}));  // a Monday
  ASSERT_TRUE(TryEncodeDateTime({2025, 6, 1, 0, 0, 0, 0}, value));
  EXPECT_EQ(DeviceClockOf(value)[6], 0);  // a Sunday

  TIvhNativeDeviceClock now;
  DeviceClockNow(now, true);
  const TCivilDateTime utc = DecodeDateTime(NowUtc());
  // Comparing just year and month keeps the seconds that pass between the two clock readings from
  // mattering, except at the turn of a month.
  EXPECT_EQ(now[0], utc.year - 1996);
  EXPECT_EQ(now[1], utc.month);
}

} // namespace
} // namespace Ivra
