// What the engine benchmarks share: a count, on the owner thread, of the
// finished jobs and finalized objects they subscribed to, the timed run of
// one job of many requests, and the process's CPU time and context switches
// per request.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"

namespace Ivra::bench {

struct FinishedCounter {
  void onEvent(TObject*, const TIvcNotification& notification) {
    if (notification.Instance->inheritsFrom(&TIvhMcEventJobFinished::classRecord))
      ++finished;
    else
      ++finalized;
  }
  int finished = 0;
  int finalized = 0;
};

// The CPU time of every thread of the process (the engine's worker, the
// owner, an in-process device) and its context switches, summed over the
// timed sections. Wall-clock time on a busy machine swings with the other
// loads; these mostly do not, and compare the engine and a bare loop in the
// same run. A device in a process of its own is not counted.
class ProcessCost {
public:
  void Resume() noexcept { read(cpuStart_, switchesStart_); }
  void Pause() noexcept {
    std::int64_t cpu, switches;
    read(cpu, switches);
    cpuNs_ += cpu - cpuStart_;
    switches_ += switches - switchesStart_;
  }
  // cpu_us_per_request and switches_per_request.
  void Report(benchmark::State& state, std::int64_t requests) const {
    if (requests <= 0) return;
    state.counters["cpu_us_per_request"] = static_cast<double>(cpuNs_) / 1000.0 / static_cast<double>(requests);
    state.counters["switches_per_request"] = static_cast<double>(switches_) / static_cast<double>(requests);
  }

private:
  static void read(std::int64_t& cpuNs, std::int64_t& switches) noexcept {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    cpuNs = std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    switches = usage.ru_nvcsw + usage.ru_nivcsw;
  }

  std::int64_t cpuStart_ = 0, switchesStart_ = 0;
  std::int64_t cpuNs_ = 0, switches_ = 0;
};

// Per benchmark iteration: one job whose root block runs `requests` tasks made
// by `makeTask`, timed from the job's creation to its finished event; making
// the tasks and letting the job go stay outside the measurement.
inline void timeJobsOfRequests(benchmark::State& state, TIvhMcManager& manager, FinishedCounter& counter,
                               int requests, const std::function<std::unique_ptr<TIvhMcTask>()>& makeTask) {
  ProcessCost cost;
  for (auto _ : state) {
    state.PauseTiming();
    TIvhMcTaskDynArray children;
    for (int i = 0; i < requests; ++i) children.push_back(makeTask());
    auto root = std::make_unique<TIvhMcTaskBlock>(std::move(children), TIvhMcTaskBlockMode::RunAll);
    const int before = counter.finished;
    state.ResumeTiming();
    cost.Resume();
    TIvhMcJob* job = TIvhMcObjectExternal::Make<TIvhMcJob>(&manager, std::move(root));
    if (!runLoopUntil([&] { return counter.finished > before; }, 60'000)) state.SkipWithError("job did not finish");
    cost.Pause();
    state.PauseTiming();
    const int finalizedBefore = counter.finalized;
    job->Release();
    runLoopUntil([&] { return counter.finalized > finalizedBefore; }, 60'000);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * requests);
  cost.Report(state, state.iterations() * requests);
}

} // namespace Ivra::bench
