// The system's two clocks: the performance counter and the wall-clock time.
#pragma once

#include <cstdint>

namespace Ivra {

// The current time in 100-ns units since 1601-01-01 UTC.
[[nodiscard]] std::int64_t fileTimeNow() noexcept;
// CLOCK_MONOTONIC in nanoseconds (the performance counter; frequency 10^9).
[[nodiscard]] std::int64_t performanceCounter() noexcept;

} // namespace Ivra
