// The duration value: its text, its comparison and conversions across units,
// and the choice of unit for a count, each against plain arithmetic in
// microseconds.
//
// Input: a duration (count: 2 bytes, unit, compound flag), a second one, a
// count (8 bytes) with its unit and the keep-unit flag, a span in days (an
// 8-byte double).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Frameworks/Core/Rtl/Durations.h"
#include "fuzz/Support/Input.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

namespace {

// Reads two durations, a count with its unit and a span in days from each input, and checks the
// first three by integer arithmetic. Lengths are brought to microseconds through kLength, where
// durations of different units can be compared. The tables are indexed by the numeric value of
// TIvcDurationUnit, so their order must follow that enumeration. For FromCount the library picks
// the unit, and the check works out the rounding for the unit it picked.
constexpr std::int64_t kLength[] = {1, 1'000, 1'000'000, 60'000'000, 3'600'000'000, 86'400'000'000};
constexpr const char* kName[] = {"us", "ms", "s", "min", "h", "d"};
// How many of a unit make one of the next. Days have no next unit, and their 0 must be tested for
// before dividing.
constexpr int kNextRatio[] = {1000, 1000, 60, 60, 24, 0};
constexpr int kUnits = 6;

int unitOf(const TIvcDuration& d) { return static_cast<int>(d.Unit); }
// 65,535 days are about 5.7e15 microseconds, well inside 64 bits.
std::int64_t microseconds(const TIvcDuration& d) { return std::int64_t{d.Count} * kLength[unitOf(d)]; }
bool compoundAllowed(int unit) { return unit >= 2 && unit <= 4; }

TIvcDuration readDuration(FuzzInput& in) {
  const std::uint16_t count = in.Le16();
  const int unit = in.Byte() % kUnits;
  // The flag is read before the unit is tested, so it is taken from the input for every unit and
  // the layout stays the same.
  const bool compound = in.Flag() && compoundAllowed(unit);
  return TIvcDuration::Create(count, static_cast<TIvcDurationUnit>(unit), compound);
}

// A compound 90 s is written "1 min 30 s": 90 / 60 gives the minutes, 90 % 60 the seconds.
std::string referenceText(const TIvcDuration& d) {
  const int unit = unitOf(d);
  if (!d.Compound || kNextRatio[unit] == 0) return std::to_string(d.Count) + " " + kName[unit];
  return std::to_string(d.Count / kNextRatio[unit]) + " " + kName[unit + 1] + " " +
         std::to_string(d.Count % kNextRatio[unit]) + " " + kName[unit];
}

void checkValue(const TIvcDuration& a, const TIvcDuration& b) {
  Check(a.ToString() == referenceText(a), "a duration's text is not the reference's");
  const std::int64_t x = microseconds(a), y = microseconds(b);
  Check(TIvcDuration::Compare(a, b) == (x < y ? -1 : x > y ? 1 : 0), "durations compare otherwise than their lengths");
  for (int unit = 0; unit < kUnits; ++unit) {
    const auto target = static_cast<TIvcDurationUnit>(unit);
    // Conversion to a coarser unit cuts off and does not round: 1,999 ms are 1 s.
    const std::int64_t expected = x / kLength[unit];
    Check(a.CountIn(target) == expected, "a count converted to another unit is wrong");
    TIvcDuration converted;
    const bool fits = a.TryConvertTo(target, converted);
    // The limit is a 16-bit count: 65 s fit as 65,000 ms, but 66 s would need 66,000 and must be
    // refused.
    Check(fits == (expected <= 0xFFFF), "a conversion that fits was refused, or one that does not was taken");
    if (fits) Check(converted.Count == expected && converted.Unit == target && !converted.Compound, "a conversion gave another duration");
  }
}

// A count of a unit in the coarsest unit, rounded half up, as FromCount rounds.
std::uint64_t rounded(std::int64_t count, int from, int to) {
  // 1,500 ms become (1,500 + 500) / 1,000 = 2 s, and 1,499 ms become 1 s. The target must not be
  // finer than the source, or the ratio would be 0 and the division fail.
  const auto ratio = static_cast<std::uint64_t>(kLength[to] / kLength[from]);
  return (static_cast<std::uint64_t>(count) + ratio / 2) / ratio;
}

void checkFromCount(std::int64_t count, int from, bool keepUnit) {
  // Negative counts are sorted out first, since rounded() would turn them into huge unsigned
  // values.
  const bool overflow = count < 0 || rounded(count, from, kUnits - 1) > 0xFFFF;
  TIvcDuration d;
  try {
    d = TIvcDuration::FromCount(static_cast<TIvcDurationUnit>(from), keepUnit, count);
  } catch (const EIntOverflow&) {
    Check(overflow, "a count that fits 65,535 days was refused");
    return;
  }
  Check(!overflow, "a count beyond 65,535 days (or negative) was taken");
  const int unit = unitOf(d);
  // Has to precede the rounding check, which divides by the ratio of the two units.
  Check(unit >= from, "a count went to a finer unit than its own");
  Check(d.Count == rounded(count, from, unit), "a count was not rounded to the nearest in its new unit");
  if (keepUnit && count <= 0xFFFF) Check(unit == from, "a count that fits its unit did not keep it");
  // Compound only from one whole next unit upwards: 59 s are not, 60 s are.
  Check(d.Compound == (compoundAllowed(unit) && d.Count >= kNextRatio[unit]), "the compound flag is wrong");
  (void)d.ToString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const TIvcDuration a = readDuration(in);
  const TIvcDuration b = readDuration(in);
  checkValue(a, b);
  const auto count = static_cast<std::int64_t>(in.Le64());
  const int from = in.Byte() % kUnits;
  const bool keepUnit = in.Flag();
  checkFromCount(count, from, keepUnit);
  const std::uint64_t bits = in.Le64();
  double span;
  // Any bit pattern is allowed, so the span can also be negative, infinite or not a number.
  std::memcpy(&span, &bits, sizeof span);
  try {
    (void)TIvcDuration::FromDateTime(keepUnit, span).ToDateTime();
  } catch (const EIntOverflow&) {
    // Written as a negated range so that a span that is not a number, for which both comparisons
    // are false, may be refused too.
    Check(!(span >= 0 && span <= 65535.0), "a span of at most 65,535 days was refused");
  }
  return 0;
}
