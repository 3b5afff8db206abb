// The notifier: post and dispatch 10^5 notifications, each to one of N
// subscribed objects. The cost per notification should hardly depend on how
// many other subscriptions the notifier holds.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Containers/Notification.h"

namespace {

using namespace Ivra;

struct Counter {
  std::int64_t calls = 0;
  void onNotify(TObject*, const TIvcNotification&) { ++calls; }
};

void postAndDispatch(benchmark::State& state) {
  const auto subscriptions = static_cast<std::size_t>(state.range(0));
  constexpr int kNotifications = 100'000;
  std::vector<TObject> objects(subscriptions);
  Counter counter;
  TIvcNotifier notifier(nullptr, nullptr);
  for (TObject& object : objects) {
    TIvcSubscriptionRequest request;
    request.Init(&object, nullptr, TIvcInstanceState::ivcInstanceChanged, 3, false, nullptr,
                 TIvcNotificationHandler::bind<&Counter::onNotify>(&counter));
    TIvcSubscriptionId id;
    notifier.Subscribe(request, id);
  }
  for (auto _ : state) {
    // A stride through the objects so that consecutive posts touch different subscriptions.
    std::size_t index = 0;
    for (int i = 0; i < kNotifications; ++i) {
      notifier.Post({&objects[index], nullptr, TIvcInstanceState::ivcInstanceChanged});
      index = (index + 7919) % subscriptions;
    }
    notifier.Dispatch();
  }
  benchmark::DoNotOptimize(counter.calls);
  state.SetItemsProcessed(state.iterations() * kNotifications);
}

BENCHMARK(postAndDispatch)->Name("Notifier/PostAndDispatch")->Arg(100)->Arg(10'000)->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

} // namespace
