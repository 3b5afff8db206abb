/*
 * Implements a duration as a 16-bit count with a unit, and the decimal text routines it is printed
 * with. Large counts enter through FromCount, which picks a unit with chooseUnit and rounds into
 * it, while the conversion methods go through CountIn and truncate. Tables indexed by the unit's
 * number drive all of this, so unit bytes pass through unitIndex before they are used as an index.
 * ToString measures its text first and then fills it in place.
 */
#include "Frameworks/Core/Rtl/Durations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace Ivra {
namespace {

constexpr std::string_view ivraModule = "Ivra.Core.Rtl.Durations";

constexpr int unitCount = 6;
constexpr std::int64_t maxCount = 0xFFFF;
constexpr std::int64_t microsecondsPerDay = 86'400'000'000;

// Length of each unit in microseconds.
constexpr std::array<std::int64_t, unitCount> unitLength{1, 1'000, 1'000'000, 60'000'000, 3'600'000'000,
                                                          microsecondsPerDay};
constexpr std::array<std::string_view, unitCount> unitNames{"us", "ms", "s", "min", "h", "d"};
// Ratio of the next larger unit to each unit; days have none.
constexpr std::array<std::uint16_t, unitCount> nextUnitRatio{1'000, 1'000, 60, 60, 24, 0};

// The ratio of a coarser unit to a finer one where their counts can be
// compared as 32-bit values after one multiplication (65,535 × 60,000 still
// fits), else 0: then any non-zero count of the coarser unit is the larger.
constexpr auto comparableRatio = [] {
  // Entries with fine above coarse stay 0 and are not read, since Compare orders its indexes. A
  // minute in milliseconds is 60,000 and is kept; a day in seconds is 86,400 and becomes 0,
  // because one day already exceeds the largest count of seconds.
  std::array<std::array<std::uint32_t, unitCount>, unitCount> table{};
  for (int fine = 0; fine < unitCount; ++fine)
    for (int coarse = fine; coarse < unitCount; ++coarse) {
      const std::int64_t ratio = unitLength[coarse] / unitLength[fine];
      table[fine][coarse] = ratio <= 60'000 ? static_cast<std::uint32_t>(ratio) : 0;
    }
  return table;
}();

int unitIndex(TIvcDurationUnit unit) {
  const int index = static_cast<int>(unit);
  IVC_ASSERT_MSG(index < unitCount, "Invalid duration unit");
  return index;
}

[[noreturn]] void raiseDurationOverflow() {
  throw EIntOverflow("Duration value overflow");
}

// `count` (not negative) of unit `from` in the coarser or equal unit `to`, rounded half up.
std::uint64_t roundedCount(std::int64_t count, int from, int to) {
  // Half the ratio is added before dividing: 1,499 us gives 1 ms and 1,500 us gives 2. In unsigned
  // 64 bits the sum cannot overflow, even for the largest signed count.
  const auto ratio = static_cast<std::uint64_t>(unitLength[to] / unitLength[from]);
  return (static_cast<std::uint64_t>(count) + ratio / 2) / ratio;
}

bool fits(std::int64_t count, int from, int to) {
  // The rounded count is what must fit: 65,535,499 us still fits as 65,535 ms, but 65,535,500 us
  // rounds to 65,536 and does not.
  return roundedCount(count, from, to) <= maxCount;
}

// The unit for a readable text from `first` upward: s below 6,000 s, min below
// 6,000 min, h below 2,400 h, else d when the rounded count fits.
int readableUnit(std::int64_t count, int from, int first) {
  // The limits are in the unit itself and are scaled to `from` for the comparison. The zeros for
  // us and ms mean these are never picked here; below the other limits the rounded count is at
  // most 6,000, so only days need the overflow check.
  static constexpr std::array<std::int64_t, unitCount> below{0, 0, 6'000, 6'000, 2'400, 0};
  for (int unit = first; unit < static_cast<int>(TIvcDurationUnit::d); ++unit)
    if (count < below[unit] * (unitLength[unit] / unitLength[from]))
      return unit;
  const int days = static_cast<int>(TIvcDurationUnit::d);
  if (!fits(count, from, days))
    raiseDurationOverflow();
  return days;
}

int chooseUnit(std::int64_t count, int from, bool keepUnit) {
  using U = TIvcDurationUnit;
  constexpr int us = static_cast<int>(U::us), ms = static_cast<int>(U::ms), s = static_cast<int>(U::s);
  if (keepUnit) {
    // Takes the finest unit that holds the count, so 70,000 ms becomes 70 s although ms was asked
    // for.
    for (int unit = from; unit < unitCount; ++unit)
      if (fits(count, from, unit))
        return unit;
    raiseDurationOverflow();
  }
  switch (static_cast<U>(from)) {
  case U::us:
    if (count <= maxCount)
      return us;
    // Up to this bound the count is at most 4,295 s, so seconds fit whenever milliseconds do not.
    if (count <= std::numeric_limits<std::uint32_t>::max())
      return fits(count, us, ms) ? ms : s;
    return readableUnit(count, from, s);
  case U::ms:
    if (count <= maxCount)
      return ms;
    return readableUnit(count, from, s);
  case U::d:
    if (count > maxCount)
      raiseDurationOverflow();
    return from;
  default:
    // Counts in s, min and h can move up even when they fit 16 bits: 7,000 s is past the limit of
    // 6,000 and becomes 117 min.
    return readableUnit(count, from, from);
  }
}

// The two digits of n stand at offset 2n, which lets WriteUnsignedDecimal copy two characters for
// each division.
constexpr char digitPairs[] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

} // namespace

std::string_view DurationUnitName(TIvcDurationUnit unit) {
  return unitNames[unitIndex(unit)];
}

TIvcDuration TIvcDuration::Create(std::uint16_t count, TIvcDurationUnit unit, bool compound) {
  TIvcDuration result;
  result.Init(count, unit, compound);
  return result;
}

void TIvcDuration::Init(std::uint16_t count, TIvcDurationUnit unit, bool compound) {
  // Checked before any field is assigned, so an invalid unit leaves the record as it was.
  unitIndex(unit);
  Count = count;
  Unit = unit;
  Compound = false;
  // Must follow the assignment of Unit, which SetCompound tests the flag against.
  SetCompound(compound);
}

int TIvcDuration::Compare(const TIvcDuration& a, const TIvcDuration& b) {
  const int unitA = unitIndex(a.Unit);
  const int unitB = unitIndex(b.Unit);
  const bool aIsCoarser = unitA > unitB;
  const TIvcDuration& fine = aIsCoarser ? b : a;
  const TIvcDuration& coarse = aIsCoarser ? a : b;
  int result;  // fine against coarse
  // For 90 s against 2 min the ratio is 60, so 90 is compared with 120 and the result is -1; with
  // the arguments swapped the sign is turned at the end.
  if (const std::uint32_t ratio = comparableRatio[std::min(unitA, unitB)][std::max(unitA, unitB)]) {
    const std::uint32_t fineCount = fine.Count;
    const std::uint32_t coarseCount = coarse.Count * ratio;
    result = fineCount < coarseCount ? -1 : fineCount > coarseCount ? 1 : 0;
  } else if (coarse.Count != 0) {
    result = -1;
  } else {
    result = fine.Count != 0 ? 1 : 0;
  }
  return aIsCoarser ? -result : result;
}

// The largest product, 65,535 days in microseconds, is about 5.7e15 and fits 64 bits. Truncation
// makes 90 s one minute, where FromCount would round to two.
std::int64_t TIvcDuration::CountIn(TIvcDurationUnit unit) const {
  const int from = unitIndex(Unit);
  const int to = unitIndex(unit);
  if (to <= from)
    return Count * (unitLength[from] / unitLength[to]);
  return Count / (unitLength[to] / unitLength[from]);
}

bool TIvcDuration::CanConvertTo(TIvcDurationUnit unit) const {
  // Tests only the size, not exactness: 90 s can be converted to minutes although the 30 s are
  // lost.
  return CountIn(unit) <= maxCount;
}

bool TIvcDuration::TryConvertTo(TIvcDurationUnit unit, TIvcDuration& result) const {
  const std::int64_t count = CountIn(unit);
  if (count > maxCount)
    return false;
  // ConvertTo passes the object itself as `result`, so the count has to be computed before this
  // assignment. On failure nothing is written.
  result = TIvcDuration{static_cast<std::uint16_t>(count), unit, false};
  return true;
}

void TIvcDuration::ConvertTo(TIvcDurationUnit unit) {
  if (!TryConvertTo(unit, *this))
    raiseDurationOverflow();
}

TIvcDuration TIvcDuration::FromCount(TIvcDurationUnit unit, bool keepUnit, std::int64_t count) {
  const int from = unitIndex(unit);
  // Has to come before roundedCount, whose unsigned cast would turn a negative count into a huge
  // one.
  if (count < 0)
    raiseDurationOverflow();
  const int to = chooseUnit(count, from, keepUnit);
  TIvcDuration result;
  result.Count = static_cast<std::uint16_t>(roundedCount(count, from, to));
  result.Unit = static_cast<TIvcDurationUnit>(to);
  switch (result.Unit) {
  case TIvcDurationUnit::s:
  case TIvcDurationUnit::min:
  case TIvcDurationUnit::h:
    // 90,000 ms becomes 90 s, which reaches the ratio of 60 and so prints as "1 min 30 s".
    result.Compound = result.Count >= nextUnitRatio[to];
    break;
  default:
    break;
  }
  return result;
}

TIvcDuration TIvcDuration::FromDateTime(bool keepUnit, double span) {
  const double microseconds = std::round(span * static_cast<double>(microsecondsPerDay));
  // A negative span (or a NaN) has no duration; a rounded -0 is the zero duration.
  if (!(microseconds >= 0.0 && microseconds < 0x1p63))
    raiseDurationOverflow();
  // The range test above keeps this cast defined. Half a day is 43,200,000,000 us, which without
  // keepUnit becomes 720 min, printed as "12 h 0 min".
  return FromCount(TIvcDurationUnit::us, keepUnit, static_cast<std::int64_t>(microseconds));
}

double TIvcDuration::ToDateTime() const {
  // The product stays below 2^53 and is therefore exact, so only the division rounds: 36 h gives
  // 1.5.
  return static_cast<double>(Count) * static_cast<double>(unitLength[unitIndex(Unit)]) /
         static_cast<double>(microsecondsPerDay);
}

void TIvcDuration::SetCompound(bool value) {
  IVC_ASSERT(!value || Unit == TIvcDurationUnit::s || Unit == TIvcDurationUnit::min || Unit == TIvcDurationUnit::h);
  Compound = value;
}

void TIvcDuration::Split(std::uint16_t& big, std::uint16_t& rest) const {
  const std::uint16_t ratio = nextUnitRatio[unitIndex(Unit)];
  IVC_ASSERT(ratio != 0);
  big = Count / ratio;
  rest = Count % ratio;
}

std::string TIvcDuration::ToString() const {
  const int unit = unitIndex(Unit);
  const std::string_view name = unitNames[unit];
  std::string text;
  // The fields are public, so Compound may be set on days; the ratio test keeps such a value from
  // reading a unit name past the end of the table.
  if (!Compound || nextUnitRatio[unit] == 0) {
    text.resize(UnsignedDecimalLength(Count) + 1 + name.size());
    char* p = WriteUnsignedDecimal(Count, text.data());
    *p++ = ' ';
    std::memcpy(p, name.data(), name.size());
    return text;
  }
  std::uint16_t big, rest;
  Split(big, rest);
  const std::string_view bigName = unitNames[unit + 1];
  // Must equal exactly what is written below, as the text is not trimmed afterwards: "1 min 30 s"
  // takes 10 characters.
  text.resize(UnsignedDecimalLength(big) + 1 + bigName.size() + 1 + UnsignedDecimalLength(rest) + 1 + name.size());
  char* p = WriteUnsignedDecimal(big, text.data());
  *p++ = ' ';
  p = std::copy(bigName.begin(), bigName.end(), p);
  *p++ = ' ';
  p = WriteUnsignedDecimal(rest, p);
  *p++ = ' ';
  std::memcpy(p, name.data(), name.size());
  return text;
}

bool ParseUnsignedDecimal(std::string_view& cursor, std::uint32_t& value) noexcept {
  std::uint64_t result = 0;
  std::size_t length = 0;
  for (; length < cursor.size(); ++length) {
    // Characters below '0' wrap to large unsigned values, so one comparison rejects everything
    // that is not a digit.
    const unsigned digit = static_cast<unsigned char>(cursor[length]) - '0';
    if (digit > 9)
      break;
    result = result * 10 + digit;
    // Testing after every digit keeps the 64-bit accumulator from overflowing, however long the
    // input is.
    if (result > std::numeric_limits<std::uint32_t>::max())
      return false;
  }
  if (length == 0)
    return false;
  // Value and cursor change only on success; "12.5" gives 12 and leaves ".5".
  value = static_cast<std::uint32_t>(result);
  cursor.remove_prefix(length);
  return true;
}

int UnsignedDecimalLength(std::uint32_t value) noexcept {
  int length = 1;
  // The bound is 64 bits wide because a ten-digit value takes it to 10^10, beyond 32 bits.
  for (std::uint64_t bound = 10; value >= bound; bound *= 10)
    ++length;
  return length;
}

int SignedDecimalLength(std::int32_t value) noexcept {
  if (value >= 0)
    return UnsignedDecimalLength(static_cast<std::uint32_t>(value));
  return 1 + UnsignedDecimalLength(0u - static_cast<std::uint32_t>(value));
}

char* WriteUnsignedDecimal(std::uint32_t value, char* buffer) noexcept {
  char* const end = buffer + UnsignedDecimalLength(value);
  char* p = end;
  // Fills backwards from the known end: 12345 writes 45, then 23, and leaves 1 for the single
  // digit below.
  while (value >= 100) {
    const std::uint32_t pair = value % 100;
    value /= 100;
    p -= 2;
    std::memcpy(p, digitPairs + 2 * pair, 2);
  }
  if (value >= 10)
    std::memcpy(p - 2, digitPairs + 2 * value, 2);
  else
    p[-1] = static_cast<char>('0' + value);
  return end;
}

char* WriteSignedDecimal(std::int32_t value, char* buffer) noexcept {
  if (value >= 0)
    return WriteUnsignedDecimal(static_cast<std::uint32_t>(value), buffer);
  // The magnitude is taken in unsigned arithmetic so that -2^31 has one too.
  *buffer = '-';
  return WriteUnsignedDecimal(0u - static_cast<std::uint32_t>(value), buffer + 1);
}

} // namespace Ivra
