// What the engine benchmarks share: a count, on the owner thread, of the
// finished jobs and finalized objects they subscribed to, and the timed run of
// one job of many requests.
#pragma once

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

// Per benchmark iteration: one job whose root block runs `requests` tasks made
// by `makeTask`, timed from the job's creation to its finished event; making
// the tasks and letting the job go stay outside the measurement.
inline void timeJobsOfRequests(benchmark::State& state, TIvhMcManager& manager, FinishedCounter& counter,
                               int requests, const std::function<std::unique_ptr<TIvhMcTask>()>& makeTask) {
  for (auto _ : state) {
    state.PauseTiming();
    TIvhMcTaskDynArray children;
    for (int i = 0; i < requests; ++i) children.push_back(makeTask());
    auto root = std::make_unique<TIvhMcTaskBlock>(std::move(children), TIvhMcTaskBlockMode::RunAll);
    const int before = counter.finished;
    state.ResumeTiming();
    TIvhMcJob* job = TIvhMcObjectExternal::Make<TIvhMcJob>(&manager, std::move(root));
    if (!runLoopUntil([&] { return counter.finished > before; }, 60'000)) state.SkipWithError("job did not finish");
    state.PauseTiming();
    const int finalizedBefore = counter.finalized;
    job->Release();
    runLoopUntil([&] { return counter.finalized > finalizedBefore; }, 60'000);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * requests);
}

} // namespace Ivra::bench
