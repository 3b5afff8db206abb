/*
 * Maintains a set of integers as sorted intervals with a gap between neighbours. Include and
 * Exclude clamp their range, find the affected intervals by binary search and finish editing
 * Intervals before they report anything, so a handler meets the final state. They go on using
 * indices after the first report, so a handler must not add or remove intervals itself.
 */
#include "Frameworks/Core/Containers/IntegerLine.h"

#include <algorithm>
#include <utility>

namespace Ivra {
namespace {

// Bounds are compared in 64 bits: Finish + 1 and Start - 1 must not overflow
// at the ends of the 32-bit range.
using Wide = std::int64_t;

// The first interval whose Finish is at least `value`.
std::size_t firstEndingAtOrAfter(const TIvcIntegerIntervalDynArray& intervals, Wide value) {
  // The binary search relies on Finish rising along with Start, which holds because the intervals
  // are disjoint; the result is size() when all end before `value`.
  return static_cast<std::size_t>(
      std::partition_point(intervals.begin(), intervals.end(),
                           [value](const TIvcIntegerInterval& interval) { return interval.Finish < value; }) -
      intervals.begin());
}

} // namespace

// Drops existing intervals without reporting them, unlike Clear, and keeps OnChange.
void TIvcIntegerLine::Init(std::int32_t min, std::int32_t max) {
  Min = min;
  Max = max;
  Intervals.clear();
  Intervals.reserve(16);
}

void TIvcIntegerLine::notify(TIvcIntegerInterval& interval, TIvcIntegerLineChange kind) {
  if (OnChange) OnChange(interval, interval.Data, kind);
}

void TIvcIntegerLine::notifyRemoved(TIvcIntegerIntervalDynArray& removed) {
  for (auto it = removed.rbegin(); it != removed.rend(); ++it) notify(*it, TIvcIntegerLineChange::Removed);
}

void TIvcIntegerLine::Include(std::int32_t start, std::int32_t finish) {
  const std::int32_t a = std::max(start, Min);
  const std::int32_t b = std::min(finish, Max);
  // Covers a reversed range, one wholly outside the line, and a line whose Max is below Min.
  if (a > b) return;

  // i: the interval holding `a` or ending just before it, else the first after it.
  const std::size_t i = firstEndingAtOrAfter(Intervals, Wide{a} - 1);
  const bool startJoins = i < Intervals.size() && Intervals[i].Start <= a;
  // j: the interval holding `b` or starting just after it, else the first after it.
  const std::size_t j = firstEndingAtOrAfter(Intervals, b);
  const bool finishJoins = j < Intervals.size() && Wide{Intervals[j].Start} <= Wide{b} + 1;

  // Nothing is touched and nothing lies between. With 1-3 and 10-12, Include(5, 7) gives i = j = 1
  // and inserts there; Include(5, 9) touches 10 and extends that interval to 5-12 instead.
  if (!startJoins && !finishJoins && i == j) {
    Intervals.insert(Intervals.begin() + static_cast<std::ptrdiff_t>(i), TIvcIntegerInterval{a, b, nullptr});
    notify(Intervals[i], TIvcIntegerLineChange::Added);
    return;
  }

  // Interval i survives the merge and keeps its Data. With 1-3, 6-8 and 12-15, Include(4, 7) has i
  // = 0 and j = 1: the first becomes 1-8 and 6-8 is removed.
  TIvcIntegerInterval& merged = Intervals[i];
  const std::int32_t newStart = startJoins ? merged.Start : a;
  const std::int32_t newFinish = finishJoins ? Intervals[j].Finish : b;
  // False when the range was already covered; then i equals j, nothing is erased and nothing is
  // reported.
  const bool changed = newStart != merged.Start || newFinish != merged.Finish;
  merged.Start = newStart;
  merged.Finish = newFinish;

  const auto first = Intervals.begin() + static_cast<std::ptrdiff_t>(i + 1);
  const auto last = Intervals.begin() + static_cast<std::ptrdiff_t>(finishJoins ? j + 1 : j);
  // Copied before the erase, so that their Data can still be reported.
  TIvcIntegerIntervalDynArray removed(first, last);
  Intervals.erase(first, last);

  if (changed) notify(Intervals[i], TIvcIntegerLineChange::Changed);
  notifyRemoved(removed);
}

void TIvcIntegerLine::Exclude(std::int32_t start, std::int32_t finish) {
  const std::int32_t a = std::max(start, Min);
  const std::int32_t b = std::min(finish, Max);
  if (a > b) return;

  std::size_t k = firstEndingAtOrAfter(Intervals, a);
  // The range falls into a gap or behind the last interval.
  if (k == Intervals.size() || Intervals[k].Start > b) return;

  // One interval reaching past the range on both sides is cut in two.
  if (Intervals[k].Start < a && Intervals[k].Finish > b) {
    // The left part keeps the Data; the right part starts with none and is reported as added. From
    // 1-10, Exclude(4, 6) leaves 1-3 and 7-10. Neither b + 1 nor a - 1 can overflow, since the
    // interval reaches beyond both.
    const TIvcIntegerInterval right{b + 1, Intervals[k].Finish, nullptr};
    Intervals[k].Finish = a - 1;
    Intervals.insert(Intervals.begin() + static_cast<std::ptrdiff_t>(k + 1), right);
    notify(Intervals[k], TIvcIntegerLineChange::Changed);
    notify(Intervals[k + 1], TIvcIntegerLineChange::Added);
    return;
  }

  std::ptrdiff_t cutLeft = -1;
  if (Intervals[k].Start < a) {
    Intervals[k].Finish = a - 1;
    cutLeft = static_cast<std::ptrdiff_t>(k);
    ++k;
  }
  // From k on, intervals start at or after `a`, so those ending by `b` vanish whole. With 1-5, 7-8
  // and 10-15, Exclude(4, 11) trims the first to 1-3, removes 7-8 and trims the last to 12-15,
  // whose index becomes 1.
  std::size_t end = k;
  while (end < Intervals.size() && Intervals[end].Finish <= b) ++end;
  std::ptrdiff_t cutRight = -1;
  if (end < Intervals.size() && Intervals[end].Start <= b) {
    Intervals[end].Start = b + 1;
    cutRight = static_cast<std::ptrdiff_t>(k);  // its index once the inner ones are gone
  }

  const auto first = Intervals.begin() + static_cast<std::ptrdiff_t>(k);
  const auto last = Intervals.begin() + static_cast<std::ptrdiff_t>(end);
  TIvcIntegerIntervalDynArray removed(first, last);
  Intervals.erase(first, last);

  if (cutLeft >= 0) notify(Intervals[static_cast<std::size_t>(cutLeft)], TIvcIntegerLineChange::Changed);
  if (cutRight >= 0) notify(Intervals[static_cast<std::size_t>(cutRight)], TIvcIntegerLineChange::Changed);
  notifyRemoved(removed);
}

bool TIvcIntegerLine::Contains(std::int32_t value) const noexcept {
  const std::size_t k = firstEndingAtOrAfter(Intervals, value);
  return k < Intervals.size() && Intervals[k].Start <= value;
}

void TIvcIntegerLine::Clear() {
  TIvcIntegerIntervalDynArray removed;
  // Swapped out first, so that handlers already see an empty line; the swap also takes the
  // reserved storage away, hence the new reserve.
  removed.swap(Intervals);
  Intervals.reserve(16);
  notifyRemoved(removed);
}

} // namespace Ivra
