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

using MakeTask = std::function<std::unique_ptr<TIvhMcTask>()>;

// A root block that runs `requests` tasks made by `makeTask`, one after another.
inline std::unique_ptr<TIvhMcTask> blockOfRequests(int requests, const MakeTask& makeTask) {
  TIvhMcTaskDynArray children;
  for (int i = 0; i < requests; ++i) children.push_back(makeTask());
  return std::make_unique<TIvhMcTaskBlock>(std::move(children), TIvhMcTaskBlockMode::RunAll);
}

// Runs one job of `root`: `started` is called just before the job is made,
// `ended` on its finished event (or when it did not come); the job is let go
// after that and its finalization awaited. Answers whether it finished.
template <class Started, class Ended>
bool runJob(TIvhMcManager& manager, FinishedCounter& counter, std::unique_ptr<TIvhMcTask> root, Started started,
            Ended ended) {
  const int before = counter.finished;
  started();
  TIvhMcJob* job = TIvhMcObjectExternal::Make<TIvhMcJob>(&manager, std::move(root));
  const bool finished = runLoopUntil([&] { return counter.finished > before; }, 60'000);
  ended();
  const int finalizedBefore = counter.finalized;
  job->Release();
  runLoopUntil([&] { return counter.finalized > finalizedBefore; }, 60'000);
  return finished;
}

// Per benchmark iteration: one job whose root block runs `requests` tasks made
// by `makeTask`, timed from the job's creation to its finished event; making
// the tasks and letting the job go stay outside the measurement.
inline void timeJobsOfRequests(benchmark::State& state, TIvhMcManager& manager, FinishedCounter& counter,
                               int requests, const MakeTask& makeTask) {
  ProcessCost cost;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TIvhMcTask> root = blockOfRequests(requests, makeTask);
    state.ResumeTiming();
    const bool finished = runJob(manager, counter, std::move(root), [&] { cost.Resume(); }, [&] {
      cost.Pause();
      state.PauseTiming();
    });
    state.ResumeTiming();
    if (!finished) state.SkipWithError("job did not finish");
  }
  state.SetItemsProcessed(state.iterations() * requests);
  cost.Report(state, state.iterations() * requests);
}

} // namespace Ivra::bench
