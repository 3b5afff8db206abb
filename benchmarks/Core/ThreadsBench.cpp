#include <thread>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Rtl/Synchronization.h"

namespace Ivra {
namespace {

constexpr int kCalls = 100'000;

void postFromWorker(int calls, int& counter) {
  std::thread([&] {
    for (int i = 0; i < calls; ++i) TIvcMainThread::Instance().Queue(makeQueuedCall([&counter] { ++counter; }));
  }).join();
}

// Posts from another thread onto the lock-free stack (wake included).
void MainThreadQueuePostFromWorker(benchmark::State& state) {
  TIvcMainThread& queue = TIvcMainThread::Instance();
  queue.UseCoreLoop();
  int counter = 0;
  for (auto _ : state) {
    postFromWorker(kCalls, counter);
    state.PauseTiming();
    queue.ProcessQueue();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(MainThreadQueuePostFromWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

// Drains 10^5 calls posted from a worker.
void MainThreadQueueDrain100k(benchmark::State& state) {
  TIvcMainThread& queue = TIvcMainThread::Instance();
  int counter = 0;
  for (auto _ : state) {
    state.PauseTiming();
    postFromWorker(kCalls, counter);
    state.ResumeTiming();
    queue.ProcessQueue();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(MainThreadQueueDrain100k)->Unit(benchmark::kMillisecond);

// Posts on the main thread while a drain runs: each joins the end of the queue.
void MainThreadQueuePostDuringDrain(benchmark::State& state) {
  TIvcMainThread& queue = TIvcMainThread::Instance();
  int counter = 0;
  for (auto _ : state) {
    std::thread([&] {
      queue.Queue(makeQueuedCall([&] {
        for (int i = 0; i < kCalls; ++i) queue.Queue(makeQueuedCall([&counter] { ++counter; }));
      }));
    }).join();
    queue.ProcessQueue();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(MainThreadQueuePostDuringDrain)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace Ivra
