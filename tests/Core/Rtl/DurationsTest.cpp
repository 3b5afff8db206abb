/*
 * Checks durations, each a 16-bit count with a unit from microseconds to days and an optional
 * two-part form, and then the reading and writing of decimal numbers. Comparison is swept over
 * unit pairs against lengths in microseconds worked out here, while the choice of unit, rounding
 * and overflow are pinned by tables of cases. The decimal functions are held against
 * std::to_chars. The tests share only constants and small helpers, so each can run alone.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Durations.h"

namespace Ivra {
namespace {

using U = TIvcDurationUnit;

// Indexed by the numeric value of the unit, so the order must stay that of the enum: us, ms, s,
// min, h, d.
constexpr std::int64_t lengthInUs[] = {1, 1'000, 1'000'000, 60'000'000, 3'600'000'000, 86'400'000'000};

// Exact for every valid duration: the longest, 65535 d, is 5,662,224,000,000,000 us, far inside 64
// bits.
std::int64_t microseconds(const TIvcDuration& d) {
  return d.Count * lengthInUs[static_cast<int>(d.Unit)];
}

TIvcDuration dur(std::uint16_t count, U unit) {
  return TIvcDuration::Create(count, unit);
}

TEST(Duration, CompareIsExactAcrossEveryUnitPair) {
  EXPECT_EQ(TIvcDuration::Compare(dur(1, U::min), dur(60, U::s)), 0);
  EXPECT_EQ(TIvcDuration::Compare(dur(1, U::min), dur(60000, U::ms)), 0);
  // The larger count is the shorter time: 65535 us is about 0.066 s.
  EXPECT_EQ(TIvcDuration::Compare(dur(65535, U::us), dur(1, U::s)), -1);
  EXPECT_EQ(TIvcDuration::Compare(dur(0, U::d), dur(0, U::us)), 0);
  EXPECT_EQ(TIvcDuration::Compare(dur(1, U::us), dur(0, U::d)), 1);

  // Every pair of units over counts around each ratio, against the exact value in microseconds.
  const std::uint16_t counts[] = {0, 1, 2, 23, 24, 25, 59, 60, 61, 999, 1000, 1001, 1440, 3600, 60000, 65535};
  // Six units and sixteen counts on each side give 9216 pairs. The counts sit on and beside the
  // ratios, such as 1440 min to a day or 60000 ms to a minute, where a rounded comparison would
  // call unequal lengths equal.
  for (int ua = 0; ua < 6; ++ua)
    for (int ub = 0; ub < 6; ++ub)
      for (std::uint16_t ca : counts)
        for (std::uint16_t cb : counts) {
          const TIvcDuration a = dur(ca, static_cast<U>(ua));
          const TIvcDuration b = dur(cb, static_cast<U>(ub));
          const std::int64_t x = microseconds(a), y = microseconds(b);
          const int expected = x < y ? -1 : x > y ? 1 : 0;
          ASSERT_EQ(TIvcDuration::Compare(a, b), expected) << a.ToString() << " vs " << b.ToString();
          ASSERT_EQ(a < b, x < y);
          ASSERT_EQ(a >= b, x >= y);
          ASSERT_EQ(a == b, x == y);
        }
}

TEST(Duration, ConversionTruncatesAndReportsOverflow) {
  TIvcDuration d = TIvcDuration::Create(90, U::s, true);
  EXPECT_EQ(d.CountIn(U::ms), 90'000);
  // 90 s is one and a half minutes, and the half is dropped, not rounded up.
  EXPECT_EQ(d.CountIn(U::min), 1);
  EXPECT_EQ(dur(65535, U::d).CountIn(U::us), 65535 * 86'400'000'000);
  EXPECT_TRUE(d.CanConvertTo(U::min));
  // 90 s would be 90,000 ms, above the 65535 a count can hold. CountIn still answers because its
  // result is wider.
  EXPECT_FALSE(d.CanConvertTo(U::ms));

  // Starts with a count that no conversion of 90 s gives here, so a write on failure would show.
  TIvcDuration result = dur(7, U::h);
  EXPECT_FALSE(d.TryConvertTo(U::ms, result));
  EXPECT_EQ(result.Count, 7);
  try {
    d.ConvertTo(U::ms);
    FAIL() << "no exception";
  } catch (const EIntOverflow& e) {
    EXPECT_STREQ(e.what(), "Duration value overflow");
  }

  // Gives 1 min only if the failed conversion above left the 90 s in place. The 30 s left over are
  // lost, and the compound mark goes with them.
  d.ConvertTo(U::min);
  EXPECT_EQ(d.Count, 1);
  EXPECT_EQ(d.Unit, U::min);
  EXPECT_FALSE(d.Compound);
}

struct FromCountCase {
  U unit;
  // A wish, not a guarantee: 6000 s stays in seconds with it (100 min 0 s) and moves to minutes
  // without it (1 h 40 min), but 70,000,000 us becomes seconds either way, as neither us nor ms
  // can hold the count.
  bool keepUnit;
  std::int64_t count;
  const char* text;  // the result's text, which shows count, unit and Compound
};

// The cases stand in pairs around each limit. 65,535,499 us rounds to 65535 ms and fits; one
// microsecond more rounds to 65536 ms, which does not, so the value goes to seconds: 65.5355 s,
// rounded to 66, or 1 min 6 s. Likewise 5999 s stays below 100 min, while 6000 s reaches it and
// moves on to hours and minutes.
TEST(Duration, FromCountChoosesUnitRoundsAndSetsCompound) {
  const FromCountCase cases[] = {
      {U::s, false, 90, "1 min 30 s"},
      {U::s, false, 5999, "99 min 59 s"},
      {U::s, false, 6000, "1 h 40 min"},
      {U::s, true, 6000, "100 min 0 s"},
      {U::us, false, 65535, "65535 us"},
      {U::us, false, 50'000'000, "50000 ms"},
      {U::us, true, 50'000'000, "50000 ms"},
      {U::us, false, 70'000'000, "1 min 10 s"},
      {U::us, true, 70'000'000, "1 min 10 s"},
      {U::us, false, 65'535'499, "65535 ms"},
      {U::us, false, 65'535'500, "1 min 6 s"},
      {U::us, false, 4'294'967'296, "71 min 35 s"},
      {U::us, true, 4'294'967'296, "71 min 35 s"},
      {U::us, false, 6'000'000'000, "1 h 40 min"},
      {U::us, false, 65535 * 86'400'000'000 + 43'199'999'999, "65535 d"},
      {U::ms, false, 65536, "1 min 6 s"},
      {U::ms, false, 100'499, "1 min 40 s"},
      {U::ms, false, 100'500, "1 min 41 s"},
      {U::min, false, 30, "30 min"},
      {U::min, false, 6000, "4 d 4 h"},
      {U::min, true, 6000, "100 h 0 min"},
      {U::h, false, 23, "23 h"},
      {U::h, false, 24, "1 d 0 h"},
      {U::h, false, 2399, "99 d 23 h"},
      {U::h, false, 2400, "100 d"},
      {U::h, true, 2400, "100 d 0 h"},
      {U::d, true, 65535, "65535 d"},
  };
  for (const FromCountCase& c : cases) {
    const TIvcDuration d = TIvcDuration::FromCount(c.unit, c.keepUnit, c.count);
    EXPECT_EQ(d.ToString(), c.text) << DurationUnitName(c.unit) << " " << c.keepUnit << " " << c.count;
  }
  // Not in every case above: the compound text really is a compound value.
  const TIvcDuration ninety = TIvcDuration::FromCount(U::s, false, 90);
  // A compound value keeps the whole length in its smaller unit, 90 s and not 1 and 30; the two
  // parts appear only in the text.
  EXPECT_EQ(ninety.Count, 90);
  EXPECT_EQ(ninety.Unit, U::s);
  EXPECT_TRUE(ninety.Compound);
  EXPECT_FALSE(TIvcDuration::FromCount(U::h, false, 2400).Compound);
}

// Even days stop at 65535. Half a day more, given as 12 h or as 43,200,000,000 us, rounds up to
// 65536 and overflows, where one microsecond less still passed in the table above. A negative
// count raises the same exception.
TEST(Duration, FromCountOverflow) {
  const FromCountCase cases[] = {
      {U::d, false, 65536, ""},
      {U::d, true, 65536, ""},
      {U::h, false, 65535LL * 24 + 12, ""},
      {U::us, false, 65535 * 86'400'000'000 + 43'200'000'000, ""},
      {U::us, true, std::numeric_limits<std::int64_t>::max(), ""},
      {U::s, false, -1, ""},
  };
  for (const FromCountCase& c : cases)
    EXPECT_THROW((void)TIvcDuration::FromCount(c.unit, c.keepUnit, c.count), EIntOverflow) << c.count;
}

TEST(Duration, DateTimeSpans) {
  EXPECT_EQ(TIvcDuration::FromDateTime(false, 1.5).ToString(), "36 h 0 min");
  EXPECT_EQ(TIvcDuration::FromDateTime(true, 1.0 / 1440).ToString(), "60000 ms");
  EXPECT_EQ(TIvcDuration::FromDateTime(false, 0.0).Count, 0);
  // Below half a microsecond of negative noise is still the zero duration.
  EXPECT_EQ(TIvcDuration::FromDateTime(false, -1e-13).Count, 0);
  // One whole second below zero is a real negative span, not noise, and is refused.
  EXPECT_THROW((void)TIvcDuration::FromDateTime(false, -1.0 / 86400), EIntOverflow);
  // Neither NaN nor 1e300 has an integer value to convert to, and C++ leaves such a conversion
  // undefined, so both must be caught while still floating point.
  EXPECT_THROW((void)TIvcDuration::FromDateTime(true, std::nan("")), EIntOverflow);
  EXPECT_THROW((void)TIvcDuration::FromDateTime(true, 1e300), EIntOverflow);

  EXPECT_DOUBLE_EQ(dur(1, U::d).ToDateTime(), 1.0);
  EXPECT_DOUBLE_EQ(dur(12, U::h).ToDateTime(), 0.5);
  EXPECT_DOUBLE_EQ(dur(43200, U::s).ToDateTime(), 0.5);
  // Equality compares lengths, not units, so 7 min may come back as 420 s and still pass.
  for (const TIvcDuration d : {dur(1, U::us), dur(999, U::ms), dur(59, U::s), dur(7, U::min)})
    EXPECT_EQ(TIvcDuration::FromDateTime(true, d.ToDateTime()), d);
}

TEST(Duration, CompoundOnlyForSecondsMinutesAndHours) {
  for (U unit : {U::s, U::min, U::h})
    EXPECT_TRUE(TIvcDuration::Create(5, unit, true).Compound);
  // These units have no two-part form, yet clearing the mark on them is allowed.
  for (U unit : {U::us, U::ms, U::d}) {
    TIvcDuration d = dur(5, unit);
    EXPECT_THROW(d.SetCompound(true), EAssertionFailed);
    EXPECT_NO_THROW(d.SetCompound(false));
    EXPECT_THROW((void)TIvcDuration::Create(5, unit, true), EAssertionFailed);
  }
  // The larger part is written even when it is zero.
  EXPECT_EQ(TIvcDuration::Create(30, U::s, true).ToString(), "0 min 30 s");
  EXPECT_EQ(TIvcDuration::Create(90, U::s, false).ToString(), "90 s");

  std::uint16_t big = 0, rest = 0;
  // Split needs no compound mark and works on milliseconds too: 1234 ms is 1 s and 234 ms.
  dur(1234, U::ms).Split(big, rest);
  EXPECT_EQ(big, 1);
  EXPECT_EQ(rest, 234);
  // Days are the largest unit, so there is nothing to split them into.
  EXPECT_THROW(dur(3, U::d).Split(big, rest), EAssertionFailed);
}

TEST(Duration, InvalidUnitByteIsRefused) {
  TIvcDuration corrupt;
  corrupt.Count = 1;
  // Valid units are 0 to 5. The field is written directly, so the bad value reaches the functions
  // below without passing through Create.
  corrupt.Unit = static_cast<U>(9);
  EXPECT_THROW((void)TIvcDuration::Compare(corrupt, dur(1, U::s)), EAssertionFailed);
  EXPECT_THROW((void)corrupt.ToString(), EAssertionFailed);
  EXPECT_THROW((void)TIvcDuration::FromCount(corrupt.Unit, false, 1), EAssertionFailed);
}

// Digits are taken from the front and the rest is left in the cursor. Leading zeros don't count
// towards overflow, signs are refused, and 4294967296, one past the 32-bit limit, fails as a whole
// instead of yielding its first digits.
TEST(DecimalText, ParseUnsignedDecimal) {
  struct Case {
    std::string_view text;
    bool ok;
    std::uint32_t value;
    std::string_view rest;
  };
  const Case cases[] = {
      {"0", true, 0, ""},
      {"12a", true, 12, "a"},
      {"4294967295", true, 4294967295u, ""},
      {"0000000000000000000017.5", true, 17, ".5"},
      {"4294967296", false, 0, "4294967296"},
      {"99999999999999999999", false, 0, "99999999999999999999"},
      {"", false, 0, ""},
      {"a1", false, 0, "a1"},
      {"-1", false, 0, "-1"},
      {"+1", false, 0, "+1"},
  };
  for (const Case& c : cases) {
    std::string_view cursor = c.text;
    // A marker no case parses to: after a failure it must still be there, and the cursor must not
    // have moved.
    std::uint32_t value = 77;
    EXPECT_EQ(ParseUnsignedDecimal(cursor, value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 77) << c.text;
    EXPECT_EQ(cursor, c.rest) << c.text;
  }
}

TEST(DecimalText, AgreesWithStandardConversions) {
  std::vector<std::int64_t> values = {0, 1, 9, 10, 99, 100, 101, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::uint32_t>::max()};
  // The number of digits changes at powers of ten, so both neighbours are tried, with negatives
  // too. The 64-bit counter lets the last step reach 10,000,000,000 and end the loop.
  for (std::int64_t p = 10; p <= 1'000'000'000; p *= 10)
    values.insert(values.end(), {p - 1, p, p + 1, -p, -(p - 1)});
  // A fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937 random(20260416);
  for (int i = 0; i < 2000; ++i)
    values.push_back(static_cast<std::int32_t>(random()));

  for (std::int64_t v : values) {
    // The longest text, -2147483648, has 11 characters. No terminator is written, so the returned
    // end marks the length.
    char expected[16], written[16];
    // Values that fit both types go through both branches; 4294967295 takes only this one and
    // negatives only the next.
    if (v >= 0 && v <= std::numeric_limits<std::uint32_t>::max()) {
      const auto u = static_cast<std::uint32_t>(v);
      const std::string_view text(expected, std::to_chars(expected, expected + 16, u).ptr);
      char* end = WriteUnsignedDecimal(u, written);
      ASSERT_EQ(std::string_view(written, end), text);
      ASSERT_EQ(UnsignedDecimalLength(u), static_cast<int>(text.size()));
      std::string_view cursor = text;
      std::uint32_t parsed = 0;
      ASSERT_TRUE(ParseUnsignedDecimal(cursor, parsed));
      ASSERT_EQ(parsed, u);
    }
    // Includes the lowest 32-bit value, whose magnitude does not fit the signed type and so cannot
    // be had by plain negation.
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
      const auto s = static_cast<std::int32_t>(v);
      const std::string_view text(expected, std::to_chars(expected, expected + 16, s).ptr);
      char* end = WriteSignedDecimal(s, written);
      ASSERT_EQ(std::string_view(written, end), text);
      ASSERT_EQ(SignedDecimalLength(s), static_cast<int>(text.size()));
    }
  }
}

} // namespace
} // namespace Ivra
