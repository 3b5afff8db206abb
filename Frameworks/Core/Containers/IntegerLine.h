// A set of integers within a fixed range, held as sorted disjoint intervals
// that never touch. Every change is reported interval by interval, so that an
// owner can keep one object per interval in its Data.
#pragma once

#include <cstdint>
#include <vector>

#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

struct TIvcIntegerInterval {
  std::int32_t Start = 0;
  std::int32_t Finish = 0;  // inclusive
  void* Data = nullptr;     // the owner's

  friend bool operator==(const TIvcIntegerInterval&, const TIvcIntegerInterval&) = default;
};
using TIvcIntegerIntervalDynArray = std::vector<TIvcIntegerInterval>;

enum class TIvcIntegerLineChange : std::uint8_t { Added = 1, Changed = 2, Removed = 3 };

// Receives the interval, its Data (the owner may set it) and what happened. The
// line is consistent during every call; a removed interval is a copy.
using TIvcIntegerLineChangeEvent = Delegate<void(const TIvcIntegerInterval& interval, void*& data,
                                                 TIvcIntegerLineChange kind)>;

struct TIvcIntegerLine {
  std::int32_t Min = 0;
  std::int32_t Max = -1;
  // Sorted by Start; Finish(k) + 1 < Start(k + 1). Its size is the count.
  TIvcIntegerIntervalDynArray Intervals;
  TIvcIntegerLineChangeEvent OnChange;

  void Init(std::int32_t min, std::int32_t max);
  [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(Intervals.size()); }

  // Adds [start, finish] clamped to [Min, Max], merging with the intervals it
  // overlaps or touches.
  void Include(std::int32_t start, std::int32_t finish);
  // Removes [start, finish] clamped to [Min, Max].
  void Exclude(std::int32_t start, std::int32_t finish);
  [[nodiscard]] bool Contains(std::int32_t value) const noexcept;
  // Empties the line; every former interval is reported removed, the last first.
  void Clear();

private:
  void notify(TIvcIntegerInterval& interval, TIvcIntegerLineChange kind);
  void notifyRemoved(TIvcIntegerIntervalDynArray& removed);
};

} // namespace Ivra
