// Where a benchmark's threads run. Left to itself the kernel puts a thread
// that a packet wakes either beside the thread that sent it, on one CPU, or on
// a CPU of its own, and keeps to what it chose for long stretches; the two
// wake-up paths differ by more than the engine's share of a round trip. The
// benchmarks that compare the engine with a bare loop therefore fix the
// placement, the same for both.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Ivra::bench {

// Keeps the calling thread on one CPU until destroyed; threads and processes
// it starts in the meantime inherit that.
class PinnedToCpu {
public:
  explicit PinnedToCpu(int cpu) {
    ::sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ::sched_setaffinity(0, sizeof one, &one);
  }
  ~PinnedToCpu() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
  PinnedToCpu(const PinnedToCpu&) = delete;
  PinnedToCpu& operator=(const PinnedToCpu&) = delete;

private:
  cpu_set_t saved_;
};

// The CPUs the process may run on, lowest first.
inline std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  ::sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

// The median of the values, which it reorders.
inline double median(std::vector<double>& values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

} // namespace Ivra::bench
