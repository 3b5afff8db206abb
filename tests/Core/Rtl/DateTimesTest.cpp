#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/DateTimes.h"

namespace Ivra {
namespace {

TEST(DateTimes, EncodeAndDecode) {
  TDateTime v = -1;
  ASSERT_TRUE(TryEncodeDate(1899, 12, 30, v));
  EXPECT_EQ(v, 0.0);
  ASSERT_TRUE(TryEncodeDate(2000, 1, 1, v));
  EXPECT_EQ(v, 36526.0);
  ASSERT_TRUE(TryEncodeDateTime({2024, 2, 5, 6, 45, 59, 0}, v));
  EXPECT_EQ(DecodeDateTime(v), (TCivilDateTime{2024, 2, 5, 6, 45, 59, 0}));
  EXPECT_EQ(DayOfWeek(v), 1);  // a Monday
  EXPECT_EQ(DecodeDateTime(v + 0.5 / kMillisecondsPerDay * 0.9).millisecond, 0);  // rounds to the millisecond

  struct Bad {
    int y, mo, d, h, mi, s;
  } bad[] = {{2023, 2, 29, 0, 0, 0}, {2024, 13, 1, 0, 0, 0}, {2024, 0, 1, 0, 0, 0}, {2024, 1, 32, 0, 0, 0},
             {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0},  {2024, 1, 1, 0, 0, 60},  {0, 1, 1, 0, 0, 0}};
  for (const auto& b : bad) EXPECT_FALSE(TryEncodeDateTime({b.y, b.mo, b.d, b.h, b.mi, b.s, 0}, v)) << b.y << "-" << b.mo;
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, v));
}

// Local conversions across both daylight-saving changes of a zone that has them.
TEST(DateTimes, LocalTimeAcrossDaylightSavingChanges) {
  const char* saved = std::getenv("TZ");
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  struct Moment {
    std::time_t unix;
    TCivilDateTime local;
  } moments[] = {
      {1711846799, {2024, 3, 31, 1, 59, 59, 0}},   // just before clocks go forward
      {1711846800, {2024, 3, 31, 3, 0, 0, 0}},     // just after
      {1729983600, {2024, 10, 27, 1, 0, 0, 0}},    // summer time, before the hour is repeated
      {1729994400, {2024, 10, 27, 3, 0, 0, 0}},    // winter time, after it
  };
  for (const auto& m : moments) {
    const TDateTime local = UnixToLocalDateTime(m.unix);
    EXPECT_EQ(DecodeDateTime(local), m.local) << m.unix;
    EXPECT_EQ(LocalDateTimeToUnix(local), m.unix) << m.unix;
  }
  // 02:30 on the night clocks go back names two moments; either is a right answer.
  TDateTime repeated;
  ASSERT_TRUE(TryEncodeDateTime({2024, 10, 27, 2, 30, 0, 0}, repeated));
  const std::time_t back = LocalDateTimeToUnix(repeated);
  EXPECT_TRUE(back == 1729989000 || back == 1729992600) << back;
  if (saved)
    ::setenv("TZ", saved, 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

} // namespace
} // namespace Ivra
