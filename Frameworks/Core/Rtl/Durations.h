// The four-byte duration value (a 16-bit count with a unit from microseconds
// to days), the fast decimal text routines its text form and the version
// parser share, and the performance counter's frequency.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {

// An integer result that does not fit its type.
class EIntOverflow : public Exception {
public:
  using Exception::Exception;
};

enum class TIvcDurationUnit : std::uint8_t { us = 0, ms = 1, s = 2, min = 3, h = 4, d = 5 };

// "us", "ms", "s", "min", "h", "d".
[[nodiscard]] std::string_view DurationUnitName(TIvcDurationUnit unit);

// A plain four-byte record: Count, Unit, then the Compound flag, which asks for
// a two-part text ("1 min 30 s") and is allowed for s, min and h only. The zero
// duration is a Count of 0 in any unit.
struct TIvcDuration {
  std::uint16_t Count = 0;
  TIvcDurationUnit Unit = TIvcDurationUnit::us;
  bool Compound = false;

  [[nodiscard]] static TIvcDuration Create(std::uint16_t count, TIvcDurationUnit unit, bool compound = false);
  void Init(std::uint16_t count, TIvcDurationUnit unit, bool compound = false);

  // -1, 0 or +1; exact across units. An invalid unit byte is an assertion failure.
  [[nodiscard]] static int Compare(const TIvcDuration& a, const TIvcDuration& b);
  [[nodiscard]] static bool Equal(const TIvcDuration& a, const TIvcDuration& b) { return Compare(a, b) == 0; }
  [[nodiscard]] static bool NotEqual(const TIvcDuration& a, const TIvcDuration& b) { return Compare(a, b) != 0; }
  [[nodiscard]] static bool LessThan(const TIvcDuration& a, const TIvcDuration& b) { return Compare(a, b) < 0; }
  [[nodiscard]] static bool LessThanOrEqual(const TIvcDuration& a, const TIvcDuration& b) { return Compare(a, b) <= 0; }
  [[nodiscard]] static bool GreaterThan(const TIvcDuration& a, const TIvcDuration& b) { return Compare(a, b) > 0; }
  [[nodiscard]] static bool GreaterThanOrEqual(const TIvcDuration& a, const TIvcDuration& b) { return Compare(a, b) >= 0; }

  friend bool operator==(const TIvcDuration& a, const TIvcDuration& b) { return Equal(a, b); }
  friend bool operator!=(const TIvcDuration& a, const TIvcDuration& b) { return NotEqual(a, b); }
  friend bool operator<(const TIvcDuration& a, const TIvcDuration& b) { return LessThan(a, b); }
  friend bool operator<=(const TIvcDuration& a, const TIvcDuration& b) { return LessThanOrEqual(a, b); }
  friend bool operator>(const TIvcDuration& a, const TIvcDuration& b) { return GreaterThan(a, b); }
  friend bool operator>=(const TIvcDuration& a, const TIvcDuration& b) { return GreaterThanOrEqual(a, b); }

  // The count expressed in `unit`: multiplied for a finer unit, divided with
  // truncation toward zero for a coarser one.
  [[nodiscard]] std::int64_t CountIn(TIvcDurationUnit unit) const;
  [[nodiscard]] bool CanConvertTo(TIvcDurationUnit unit) const;
  // `result` gets the count in `unit`, Compound cleared; false when it does not fit 16 bits.
  [[nodiscard]] bool TryConvertTo(TIvcDurationUnit unit, TIvcDuration& result) const;
  // In place; raises EIntOverflow "Duration value overflow" when the count does not fit.
  void ConvertTo(TIvcDurationUnit unit);

  // The duration of `count` units of `unit`, in the unit chosen for its size
  // (rounded to the nearest, half up) and with Compound set where the count
  // reaches the next unit. KeepUnit stays in `unit` as long as the count fits;
  // otherwise the unit is chosen for a readable text. Raises EIntOverflow
  // "Duration value overflow" for a negative count or one beyond 65,535 days.
  [[nodiscard]] static TIvcDuration FromCount(TIvcDurationUnit unit, bool keepUnit, std::int64_t count);
  // FromCount of the span (in days) in microseconds, rounded to the nearest.
  [[nodiscard]] static TIvcDuration FromDateTime(bool keepUnit, double span);
  // The duration in days.
  [[nodiscard]] double ToDateTime() const;

  // Asserts that the unit is s, min or h when `value` is true.
  void SetCompound(bool value);
  // Count divided by (big) and modulo (rest) the ratio of the next larger
  // unit: 1,000 for us and ms, 60 for s and min, 24 for h. Asserts for d.
  void Split(std::uint16_t& big, std::uint16_t& rest) const;

  // "90 s"; with Compound "1 min 30 s".
  [[nodiscard]] std::string ToString() const;
};

static_assert(sizeof(TIvcDuration) == 4);

// Reads decimal digits from the front of `cursor` into `value` and drops them
// from the cursor. False, with the cursor unchanged, when the cursor does not
// start with a digit or the number does not fit 32 bits.
[[nodiscard]] bool ParseUnsignedDecimal(std::string_view& cursor, std::uint32_t& value) noexcept;

// The number of characters the writers below produce for `value`.
[[nodiscard]] int UnsignedDecimalLength(std::uint32_t value) noexcept;
[[nodiscard]] int SignedDecimalLength(std::int32_t value) noexcept;

// Write the decimal digits of `value` (a leading '-' for a negative one) at
// `buffer`, which must hold the length above; answer the end of the text.
// No terminating zero is written.
char* WriteUnsignedDecimal(std::uint32_t value, char* buffer) noexcept;
char* WriteSignedDecimal(std::int32_t value, char* buffer) noexcept;

// Ticks per second of the performance counter (performanceCounter() of the
// thread services), which counts CLOCK_MONOTONIC in nanoseconds.
inline constexpr std::int64_t performanceCounterFrequency = 1'000'000'000;

} // namespace Ivra
