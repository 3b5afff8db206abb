/*
 * Reads two POSIX clocks and folds their seconds and nanoseconds into one 64-bit count.
 */
#include "Frameworks/Core/Rtl/Clock.h"

#include <ctime>

namespace Ivra {

std::int64_t performanceCounter() noexcept {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t fileTimeNow() noexcept {
  // 1601-01-01 to 1970-01-01 in 100-ns units.
  constexpr std::int64_t kEpochDifference = 116'444'736'000'000'000;
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // The division drops the remainder: 250 ns count as 2 units.
  return kEpochDifference + std::int64_t{ts.tv_sec} * 10'000'000 + ts.tv_nsec / 100;
}

} // namespace Ivra
