// Engine events from the worker to the owner thread: how many per second a
// burst carries, and how long one event takes from its making in the worker
// to its dispatch on the owner thread.
#include <atomic>
#include <cstdint>
#include <memory>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"

namespace Ivra {
namespace {

constexpr int kBurst = 100'000;
constexpr int kWaitMs = 10'000;

class StampedEvent : public TIvhMcEventExternal {
  IVRA_CLASS(StampedEvent)

  StampedEvent(TIvhMcManager* manager, std::int64_t* dispatched, std::int64_t* latency)
      : TIvhMcEventExternal(manager, {}), made(performanceCounter()), dispatched(dispatched), latency(latency) {}
  void Dispatch() override {
    TIvhMcEventExternal::Dispatch();
    *latency += performanceCounter() - made;
    ++*dispatched;
  }

  std::int64_t made;
  std::int64_t* dispatched;
  std::int64_t* latency;
};
IVRA_DEFINE_CLASS(StampedEvent, TIvhMcEventExternal, "Benchmarks.Engine");

struct Subscriber {
  std::int64_t seen = 0;
  void onEvent(TObject*, const TIvcNotification&) { ++seen; }
};

// A burst of events made back to back in the worker, dispatched on the owner
// thread; with state.range(0) = 1 an owner-thread subscriber receives each.
void EngineEventsBurst(benchmark::State& state) {
  TIvcMainThread::Instance().UseCoreLoop();
  TIvhMcManager manager;
  Subscriber subscriber;
  TIvcSubscriptionId id;
  if (state.range(0)) {
    TIvcSubscriptionRequest request;
    request.Init(nullptr, &StampedEvent::classRecord, TIvcInstanceState::ivcInstanceCreated, ivcSourceOwnClient, false,
                 nullptr, TIvcNotificationHandler::bind<&Subscriber::onEvent>(&subscriber));
    manager.Subscribe(request, id);
  }
  std::int64_t dispatched = 0, latency = 0;
  for (auto _ : state) {
    const std::int64_t target = dispatched + kBurst;
    manager.QueueToWorker([&] {
      for (int i = 0; i < kBurst; ++i) TIvhMcEventExternal::Raise<StampedEvent>(&manager, &dispatched, &latency);
    });
    if (!runLoopUntil([&] { return dispatched == target; }, kWaitMs)) state.SkipWithError("events lost");
  }
  if (state.range(0)) manager.Unsubscribe(id);
  state.SetItemsProcessed(dispatched);
  state.counters["mean_queued_us"] = dispatched ? latency / 1e3 / static_cast<double>(dispatched) : 0;
}
BENCHMARK(EngineEventsBurst)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One event at a time: made in the worker, the owner waits for its dispatch.
void EngineEventLatency(benchmark::State& state) {
  TIvcMainThread::Instance().UseCoreLoop();
  TIvhMcManager manager;
  std::int64_t dispatched = 0, latency = 0;
  for (auto _ : state) {
    const std::int64_t target = dispatched + 1;
    manager.QueueToWorker([&] { TIvhMcEventExternal::Raise<StampedEvent>(&manager, &dispatched, &latency); });
    if (!runLoopUntil([&] { return dispatched == target; }, kWaitMs)) state.SkipWithError("event lost");
  }
  state.counters["worker_to_owner_us"] = dispatched ? latency / 1e3 / static_cast<double>(dispatched) : 0;
}
BENCHMARK(EngineEventLatency)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace Ivra
