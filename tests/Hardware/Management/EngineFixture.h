// A manager owned by the test's main thread, with helpers to run code in its
// worker and to run the main thread's queue until something has happened.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"

namespace Ivra::testing_support {

inline constexpr int kWaitMs = 5000;

// Engine seconds last a millisecond in most engine tests.
inline constexpr double kEngineTimeScale = 0.001;

// The engine time that lasts `real` under the time scale: tests state their
// time-outs as the real time they may take.
constexpr std::chrono::milliseconds EngineTime(std::chrono::duration<double, std::milli> real,
                                               double timeScale = kEngineTimeScale) {
  return std::chrono::round<std::chrono::milliseconds>(real / timeScale);
}

// What the engine wrote to the process log, from any thread.
struct LogCapture {
  struct Record {
    std::string message, argument;
    int severity;
  };
  static LogCapture& instance() {
    static LogCapture capture;
    return capture;
  }
  static void write(std::string_view message, std::string_view argument, int severity) {
    std::lock_guard lock(instance().mutex);
    instance().records.push_back({std::string(message), std::string(argument), severity});
  }
  std::vector<Record> take() {
    std::lock_guard lock(mutex);
    return std::exchange(records, {});
  }
  std::mutex mutex;
  std::vector<Record> records;
};

class EngineFixture : public ::testing::Test {
protected:
  static constexpr double kTimeScale = kEngineTimeScale;

  void SetUp() override {
    TIvcMainThread::Instance().UseCoreLoop();
    manager = std::make_unique<TIvhMcManager>(timeScale());
  }
  // Tests that talk to another process keep real time (1.0).
  [[nodiscard]] virtual double timeScale() const { return kTimeScale; }
  void TearDown() override {
    manager.reset();
    TIvcSingletonManager::ReleaseAll();
  }

  // Runs `f` in the worker and waits for it, running the main thread's queue
  // meanwhile; an exception raised there is raised here. A worker slower than
  // kWaitMs fails the test, but the call reaches into this frame and the
  // caller's, so it is waited for until it has run, or has been freed unrun by
  // a worker that ended, before anything returns.
  template <class F>
  void inWorker(F f) {
    struct Call {
      std::atomic<bool> done{false};
      std::exception_ptr failure;
    };
    auto call = std::make_shared<Call>();
    manager->QueueToWorker([call, &f] {
      try {
        f();
      } catch (...) {
        call->failure = std::current_exception();
      }
      call->done.store(true);
    });
    const auto gone = [&] { return call->done.load() || call.use_count() == 1; };
    const bool answered = runLoopUntil(gone, kWaitMs);
    if (!answered) runLoopUntil(gone, kInfinite);
    ASSERT_TRUE(answered && call->done.load()) << "the worker did not run the call within " << kWaitMs << " ms";
    if (call->failure) std::rethrow_exception(call->failure);
  }

  static bool runUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
    return runLoopUntil(condition, timeoutMs);
  }

  std::unique_ptr<TIvhMcManager> manager;
};

} // namespace Ivra::testing_support
