// The engine's own cost per task: a block of leaves that finish at once, run
// as one job (each leaf: two transitions with their log lines, and the
// block's step to the next child).
#include <memory>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"

namespace Ivra {
namespace {

constexpr int kLeaves = 10'000;

class InstantLeaf : public TIvhMcTask {
  IVRA_CLASS(InstantLeaf)
  void Execute() override { ChangeState(TIvhMcTaskState::Succeeded); }
};
IVRA_DEFINE_CLASS(InstantLeaf, TIvhMcTask, "Benchmarks.Engine");

struct Finished {
  bool done = false;
  void onEvent(TObject*, const TIvcNotification&) { done = true; }
};

void TaskTreeOfInstantLeaves(benchmark::State& state) {
  TIvcMainThread::Instance().UseCoreLoop();
  TIvhMcManager manager;
  Finished finished;
  TIvcSubscriptionRequest request;
  request.Init(nullptr, &TIvhMcEventJobFinished::classRecord, TIvcInstanceState::ivcInstanceCreated,
               ivcSourceOwnClient, false, nullptr, TIvcNotificationHandler::bind<&Finished::onEvent>(&finished));
  TIvcSubscriptionId id;
  manager.Subscribe(request, id);
  for (auto _ : state) {
    state.PauseTiming();
    TIvhMcTaskDynArray leaves;
    for (int i = 0; i < kLeaves; ++i) leaves.push_back(std::make_unique<InstantLeaf>());
    auto root = std::make_unique<TIvhMcTaskBlock>(std::move(leaves), TIvhMcTaskBlockMode::RunAll);
    finished.done = false;
    state.ResumeTiming();
    auto* job = TIvhMcObjectExternal::Make<TIvhMcJob>(&manager, std::move(root));
    if (!runLoopUntil([&] { return finished.done; }, 10'000)) state.SkipWithError("job did not finish");
    state.PauseTiming();
    job->Release();
    runLoopUntil([] { return false; }, 5);
    state.ResumeTiming();
  }
  manager.Unsubscribe(id);
  state.SetItemsProcessed(state.iterations() * kLeaves);
}
BENCHMARK(TaskTreeOfInstantLeaves)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace Ivra
