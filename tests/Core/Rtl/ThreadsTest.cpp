#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Clock.h"
#include "Frameworks/Core/Rtl/MainThread.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Core/Rtl/ThreadIds.h"
#include "Frameworks/Core/Rtl/ThreadLoop.h"
#include "Frameworks/Core/Rtl/Threads.h"
#include "Frameworks/Core/Rtl/Timers.h"

namespace Ivra {
namespace {

constexpr int kTimeoutMs = 5000;

// --- main-thread queue ---

class MainThreadQueue : public testing::Test {
protected:
  void SetUp() override { TIvcMainThread::Instance().UseCoreLoop(); }
  void TearDown() override { TIvcSingletonManager::ReleaseAll(); }
  TIvcMainThread& queue() { return TIvcMainThread::Instance(); }
};

TEST_F(MainThreadQueue, CallsFromOtherThreadsRunOnTheMainThreadInPostedOrder) {
  constexpr int kPosters = 4, kPerPoster = 5000;
  std::vector<std::vector<int>> seen(kPosters);
  std::atomic<int> count{0};
  bool allOnMain = true;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPerPoster; ++i)
        queue().Queue(makeQueuedCall([&, p, i] {
          allOnMain &= isMainThread();
          seen[p].push_back(i);
          count.fetch_add(1);
        }));
    });
  ASSERT_TRUE(runLoopUntil([&] { return count.load() == kPosters * kPerPoster; }, kTimeoutMs));
  for (auto& t : posters) t.join();
  EXPECT_TRUE(allOnMain);
  for (auto& list : seen) {
    ASSERT_EQ(list.size(), std::size_t{kPerPoster});
    for (int i = 0; i < kPerPoster; ++i) ASSERT_EQ(list[i], i);
  }
}

TEST_F(MainThreadQueue, MainThreadCallRunsAtOnceOrJoinsTheEndOfARunningDrain) {
  std::vector<std::string> order;
  queue().Queue(makeQueuedCall([&] { order.push_back("immediate"); }));
  EXPECT_EQ(order, std::vector<std::string>{"immediate"});

  order.clear();
  std::thread worker([&] {
    queue().Queue(makeQueuedCall([&] {
      order.push_back("a");
      queue().Queue(makeQueuedCall([&] {
        order.push_back("x");
        // The last item: the queue is empty again, so this one runs at once.
        queue().Queue(makeQueuedCall([&] { order.push_back("y"); }));
        order.push_back("x ends");
      }));
    }));
    queue().Queue(makeQueuedCall([&] { order.push_back("b"); }));
  });
  worker.join();
  queue().ProcessQueue();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "x", "y", "x ends"}));
}

TEST_F(MainThreadQueue, ARaisingCallIsLoggedAndTheNextOneRuns) {
  std::vector<int> ran;
  std::thread worker([&] {
    queue().Queue(makeQueuedCall([&] { ran.push_back(1); }));
    queue().Queue(makeQueuedCall([] { throw std::runtime_error("call fails"); }));
    queue().Queue(makeQueuedCall([&] { ran.push_back(3); }));
  });
  worker.join();
  queue().ProcessQueue();
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  // The queue still works afterwards.
  std::thread([&] { queue().Queue(makeQueuedCall([&] { ran.push_back(4); })); }).join();
  EXPECT_TRUE(runLoopUntil([&] { return ran.size() == 3; }, kTimeoutMs));
}

TEST_F(MainThreadQueue, ManyPostsDuringOneDrainCostLinearTime) {
  constexpr int kPosts = 100'000;
  int next = 0;
  bool inOrder = true;
  std::thread([&] {
    queue().Queue(makeQueuedCall([&] {
      for (int i = 0; i < kPosts; ++i)
        queue().Queue(makeQueuedCall([&, i] { inOrder &= next++ == i; }));
    }));
  }).join();
  const auto started = std::chrono::steady_clock::now();
  queue().ProcessQueue();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(next, kPosts);
  EXPECT_TRUE(inOrder);
  // Walking to the end for each append would take minutes here.
  EXPECT_LT(elapsed, std::chrono::seconds(2));
}

TEST_F(MainThreadQueue, ProcessQueueOffTheMainThreadIsAnAssertion) {
  std::thread([&] { EXPECT_THROW(queue().ProcessQueue(), EAssertionFailed); }).join();
}

// A wake still waiting in the loop when the queue is freed (as at exit) must
// not touch the freed queue when it finally runs.
TEST_F(MainThreadQueue, AWakeThatOutlivesTheQueueIsHarmless) {
  bool ran = false;
  std::thread([&] { queue().Queue(makeQueuedCall([&] { ran = true; })); }).join();
  TIvcSingletonManager::ReleaseAll();  // drains and frees the queue; the wake stays in the loop
  EXPECT_TRUE(ran);
  EXPECT_FALSE(runLoopUntil([] { return false; }, 20));  // runs the stale wake
  EXPECT_EQ(TIvcMainThread::Peek(), nullptr);
}

TEST_F(MainThreadQueue, CallsWaitingBeforeTheWakeIsSetRunOnceItIs) {
  TIvcMainThread::Instance().SetWakeMethod(nullptr);
  bool ran = false;
  std::thread([&] { queue().Queue(makeQueuedCall([&] { ran = true; })); }).join();
  EXPECT_FALSE(runLoopUntil([&] { return ran; }, 50));
  queue().UseCoreLoop();
  EXPECT_TRUE(runLoopUntil([&] { return ran; }, kTimeoutMs));
}

// --- workers ---

// A worker that reports to its owner, and records where its handlers ran.
class Reporter : public TIvcThreadAlertable {
  IVRA_CLASS(Reporter)
public:
  std::vector<std::string>* log = nullptr;
  std::atomic<pid_t> startedIn{0};

  void report(std::string text) {
    auto call = makeQueuedCall([this, text] { log->push_back(text); });
    if (WorkerThreadId() == currentThreadId() && OwnerThreadId() == ::getpid())
      PostToMainThread(std::move(call));
    else
      PostToOwner(std::move(call));
  }

protected:
  void OnStart() override { startedIn = currentThreadId(); }
  void OnStop() override { report("stopped"); }
};

IVRA_DEFINE_CLASS(Reporter, TIvcThreadAlertable, "Ivra.Tests.Threads");

TEST(ThreadAlertable, DestroyingAWorkerOwnedByTheMainThreadRunsEverythingItQueuedThere) {
  std::vector<std::string> log;
  {
    auto worker = TIvcThreadAlertable::Make<Reporter>();
    worker->log = &log;
    EXPECT_NE(worker->WorkerThreadId(), currentThreadId());
    for (int i = 0; i < 3; ++i)
      worker->PostToThread(makeQueuedCall([w = worker.get(), i] { w->report("call " + std::to_string(i)); }));
    // Not drained here: the destructor must do it.
  }
  EXPECT_EQ(log, (std::vector<std::string>{"call 0", "call 1", "call 2", "stopped"}));
  TIvcSingletonManager::ReleaseAll();
}

TEST(ThreadAlertable, AWorkerOwnedByAWorkerDeliversEverythingBeforeItsDestructionEnds) {
  std::vector<std::string> log;
  pid_t ownerId = 0;
  bool allOnOwner = true;
  std::thread owner([&] {
    ownerId = currentThreadId();
    auto worker = TIvcThreadAlertable::Make<Reporter>();
    worker->log = &log;
    for (int i = 0; i < 3; ++i)
      worker->PostToThread(makeQueuedCall([w = worker.get(), i] { w->report("call " + std::to_string(i)); }));
    worker.reset();
    allOnOwner = currentThreadId() == ownerId;
  });
  owner.join();
  EXPECT_TRUE(allOnOwner);
  EXPECT_EQ(log, (std::vector<std::string>{"call 0", "call 1", "call 2", "stopped"}));
}

TEST(ThreadAlertable, ARaisingCallIsLoggedAndTheWorkerGoesOn) {
  std::atomic<int> ran{0};
  std::vector<std::string> log;
  auto worker = TIvcThreadAlertable::Make<Reporter>();
  worker->log = &log;
  worker->PostToThread(makeQueuedCall([] { throw std::runtime_error("worker call fails"); }));
  worker->PostToThread(makeQueuedCall([&] { ran = 1; }));
  EXPECT_TRUE(runLoopUntil([&] { return ran.load() == 1; }, kTimeoutMs));
  worker.reset();
  EXPECT_EQ(log, std::vector<std::string>{"stopped"});
  TIvcSingletonManager::ReleaseAll();
}

TEST(ThreadAlertable, MisusedPostsAreAssertions) {
  std::vector<std::string> log;
  auto worker = TIvcThreadAlertable::Make<Reporter>();
  worker->log = &log;
  // Off the worker thread.
  EXPECT_THROW(worker->PostToMainThread(makeQueuedCall([] {})), EAssertionFailed);
  // The owner is the main thread, so there is no owner thread to post to.
  std::atomic<int> outcome{0};
  worker->PostToThread(makeQueuedCall([&, w = worker.get()] {
    try {
      w->PostToOwner(makeQueuedCall([] {}));
      outcome = 1;
    } catch (const EAssertionFailed&) {
      outcome = 2;
    }
  }));
  ASSERT_TRUE(runLoopUntil([&] { return outcome.load() != 0; }, kTimeoutMs));
  EXPECT_EQ(outcome.load(), 2);
  worker->BeforeDestruction();
  EXPECT_THROW(worker->PostToThread(makeQueuedCall([] {})), EAssertionFailed);
  TIvcSingletonManager::ReleaseAll();
}

// A thread's thread-local data is freed after its work, when `ended` is
// already set: an owner that joins knows nothing of the thread runs on.
std::atomic<bool> lateStepDone{false};
struct LateStep {
  ~LateStep() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lateStepDone = true;
  }
};

TEST(ThreadFactory, JoinWaitsForTheThreadsLastSteps) {
  pid_t id = 0;
  ThreadHandle thread = TIvcThreadFactory::Instance().CreateThread(nullptr, id, "late", [](void*) {
    thread_local LateStep step;
    (void)&step;
  });
  ASSERT_TRUE(thread);
  ASSERT_EQ(waitForSingle(thread->ended(), true, kTimeoutMs), 0);
  thread->join();
  EXPECT_TRUE(lateStepDone.load());
  thread->join();  // a second call returns at once
}

TEST(ThreadFactory, QueueingToAnEndedThreadFails) {
  pid_t id = 0;
  ThreadHandle thread = TIvcThreadFactory::Instance().CreateThread(nullptr, id, "short", [](void*) {});
  ASSERT_TRUE(thread);
  EXPECT_GT(id, 0);
  ASSERT_EQ(waitForSingle(thread->ended(), true, kTimeoutMs), 0);
  EXPECT_FALSE(QueueApc([](void*) {}, thread, nullptr, false));
  try {
    QueueApc([](void*) {}, thread, nullptr, true);
    ADD_FAILURE() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr("QueueUserApc failed"));
  }
}

TEST(AlertableWait, QueuedCallsRunDuringTheWaitAndTheWaitGoesOn) {
  Event done;
  std::atomic<int> ran{0};
  ThreadHandle self = ThreadLoop::currentHandle();
  std::thread other([&] {
    for (int i = 0; i < 3; ++i) QueueApc(makeQueuedCall([&] { ran.fetch_add(1); }), self, true);
    QueueApc(makeQueuedCall([&] { done.set(); }), self, true);
  });
  EXPECT_EQ(WaitForSingleAlertable(done, true, kTimeoutMs), 0);
  other.join();
  EXPECT_EQ(ran.load(), 3);

  Event never;
  Event* both[] = {&never, &done};
  done.set();
  EXPECT_EQ(WaitForMultipleAlertable(both, true, kTimeoutMs), 1);
  EXPECT_EQ(WaitForSingleAlertable(never, true, 20), kWaitTimeout);
}

// A call a thread posts to itself wakes nothing: it never runs inside the
// post, runs before the loop would wait (even without a time-out, and in a
// nested alertable wait), and what it posts in turn waits for the next turn,
// so that a chain of such calls cannot keep watched events waiting.
TEST(ThreadLoopOwnPosts, RunOnALaterTurnWithoutAWakeAndLetWatchedEventsIn) {
  std::thread([] {
    ThreadLoop& loop = ThreadLoop::current();
    std::vector<std::string> order;
    ASSERT_TRUE(loop.post(makeQueuedCall([&] { order.push_back("first"); })));
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(loop.hasPending());
    EXPECT_TRUE(loop.runOnce(kInfinite));
    EXPECT_EQ(order, std::vector<std::string>{"first"});
    EXPECT_FALSE(loop.hasPending());

    Event ready;
    ASSERT_TRUE(ready.set());
    const std::uint64_t watch = loop.watch(ready.descriptor(), EPOLLIN, [&](std::uint32_t) {
      std::uint64_t value;
      (void)!::read(ready.descriptor(), &value, sizeof value);
      order.push_back("event");
    });
    // Each call posts the next one: the watched event gets its turn between them.
    std::function<void(int)> chain = [&](int left) {
      order.push_back("call " + std::to_string(left));
      if (left > 0) loop.post(makeQueuedCall([&chain, left] { chain(left - 1); }));
    };
    loop.post(makeQueuedCall([&] { chain(1); }));
    EXPECT_TRUE(loop.runOnce(kInfinite));
    EXPECT_TRUE(loop.runOnce(kInfinite));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "event", "call 1", "call 0"}));
    loop.unwatch(watch);

    Event done;
    loop.post(makeQueuedCall([&] { done.set(); }));
    EXPECT_EQ(WaitForSingleAlertable(done, true, kTimeoutMs), 0);
  }).join();
}

// --- watched descriptors ---

// No token of a loop, its first watch's included, passes for "not watching";
// and a handler that stops another watch drops that watch's event even when
// the loop fetched it in the same turn (its owner may be gone by then).
TEST(ThreadLoopWatch, NoTokenIsNoWatchAndAnEventFetchedForAStoppedWatchIsDropped) {
  std::thread([] {
    ThreadLoop& loop = ThreadLoop::current();  // a new thread's new loop
    Event first, second;
    ASSERT_TRUE(first.set() && second.set());  // both ready before the turn
    std::uint64_t tokens[2] = {};
    int ran = 0;
    tokens[0] = loop.watch(first.descriptor(), EPOLLIN, [&](std::uint32_t) {
      ++ran;
      loop.unwatch(tokens[1]);
    });
    tokens[1] = loop.watch(second.descriptor(), EPOLLIN, [&](std::uint32_t) {
      ++ran;
      loop.unwatch(tokens[0]);
    });
    EXPECT_NE(tokens[0], ThreadLoop::kNoWatch);
    EXPECT_NE(tokens[1], ThreadLoop::kNoWatch);
    EXPECT_TRUE(loop.runOnce(kTimeoutMs));
    EXPECT_EQ(ran, 1);
    loop.unwatch(ThreadLoop::kNoWatch);  // does nothing
    for (const std::uint64_t token : tokens) loop.unwatch(token);
  }).join();
}

// --- waitable timers ---

TEST(WaitableTimer, StopOnANeverArmedTimerReturnsZeroWithoutASystemCall) {
  TIvcWaitableTimer timer;
  EXPECT_EQ(timer.Stop(true), 0);
  EXPECT_EQ(timer.Handle(), -1);
}

TEST(WaitableTimer, PeriodicTimerFiresInTheArmingThreadAndKeepsItsBitsUntilStop) {
  std::atomic<int> fired{0};
  std::atomic<bool> rightThread{true};
  std::uint8_t flagsAfterFiring = 0, flagsAfterStop = 0xFF;
  std::thread armer([&] {
    TIvcWaitableTimer timer;
    const pid_t me = currentThreadId();
    timer.Start(5, true, -10'000, [&](std::uint32_t, std::uint32_t) {
      rightThread = rightThread && currentThreadId() == me;
      fired.fetch_add(1);
    });
    runLoopUntil([&] { return fired.load() >= 3; }, kTimeoutMs);
    flagsAfterFiring = timer.Flags();
    timer.Stop(true);
    flagsAfterStop = timer.Flags();
  });
  armer.join();
  EXPECT_GE(fired.load(), 3);
  EXPECT_TRUE(rightThread.load());
  EXPECT_EQ(flagsAfterFiring, TIvcWaitableTimer::kArmed | TIvcWaitableTimer::kPeriodic);
  EXPECT_EQ(flagsAfterStop, 0);
}

TEST(WaitableTimer, AStoppedOrReArmedTimerDeliversNoStaleExpiry) {
  struct Case {
    const char* name;
    bool reArm;  // else stopped
  };
  for (const Case& c : {Case{"stopped", false}, Case{"re-armed for later", true}}) {
    SCOPED_TRACE(c.name);
    TIvcWaitableTimer timer;
    int fired = 0;
    timer.Start(1, true, -10'000, [&](std::uint32_t, std::uint32_t) { ++fired; });
    // Expirations pile up while the loop does not run.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (c.reArm)
      timer.Start(0, true, -36'000'000'000, [&](std::uint32_t, std::uint32_t) { ++fired; });
    else
      timer.Stop(true);
    runLoopUntil([] { return false; }, 50);
    EXPECT_EQ(fired, 0);
  }
}

TEST(WaitableTimer, OnlyTheArmingThreadStartsStopsOrClosesItUntilThatThreadHasEnded) {
  TIvcWaitableTimer timer;
  int fired = 0;
  timer.Start(0, true, -50'000, [&](std::uint32_t, std::uint32_t) { ++fired; });
  std::thread([&] {
    EXPECT_THROW(timer.Stop(false), EAssertionFailed);
    EXPECT_THROW(timer.Close(), EAssertionFailed);
    EXPECT_THROW(timer.Start(0, false, -50'000, [](std::uint32_t, std::uint32_t) {}), EAssertionFailed);
  }).join();
  // None of them touched the timer: it still fires here, once.
  EXPECT_EQ(timer.Flags(), TIvcWaitableTimer::kArmed);
  EXPECT_TRUE(runLoopUntil([&] { return fired == 1; }, kTimeoutMs));
  timer.Close();

  // Armed by a thread that has ended: any thread may close it, or arm it again.
  TIvcWaitableTimer orphan;
  std::thread([&] { orphan.Start(0, true, -36'000'000'000, [](std::uint32_t, std::uint32_t) {}); }).join();
  EXPECT_NO_THROW(orphan.Stop(true));
  int orphanFired = 0;
  orphan.Start(0, true, -10'000, [&](std::uint32_t, std::uint32_t) { ++orphanFired; });
  EXPECT_TRUE(runLoopUntil([&] { return orphanFired == 1; }, kTimeoutMs));
}

// Set per request and mostly stopped: it fires once, when its last time-out
// is due, never for one it was stopped or moved away from.
TEST(DeadlineTimer, FiresOnceForItsLastTimeOutAndNeverAfterStop) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::chrono::milliseconds first, second;  // second: zero to stop instead
    std::chrono::milliseconds due;            // when it must fire; zero: never
  } cases[] = {
      {"stopped", 20ms, 0ms, 0ms},
      {"moved later", 10ms, 60ms, 60ms},
      {"moved sooner", 200ms, 20ms, 20ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIvcDeadlineTimer timer;
    struct Fired {
      std::vector<std::int64_t> at;
      void fired(std::uint32_t, std::uint32_t) { at.push_back(performanceCounter()); }
    } fired;
    const auto handler = TIvcDeadlineTimer::THandler::bind<&Fired::fired>(&fired);
    ASSERT_EQ(timer.Start(c.first, true, handler), 0);
    const std::int64_t start = performanceCounter();
    if (c.second > 0ms) {
      ASSERT_EQ(timer.Start(c.second, true, handler), 0);
    } else {
      timer.Stop();
      EXPECT_FALSE(timer.Armed());
    }
    runLoopUntil([] { return false; }, 300);
    if (c.due == 0ms) {
      EXPECT_TRUE(fired.at.empty());
      continue;
    }
    ASSERT_EQ(fired.at.size(), 1u);
    EXPECT_GE(std::chrono::nanoseconds(fired.at[0] - start), c.due);
    EXPECT_FALSE(timer.Armed());
  }
}

TEST(WaitableTimer, HandlerGetsTheTimeItFiredAndAOneShotFiresOnce) {
  TIvcWaitableTimer timer;
  std::vector<std::int64_t> times;
  const std::int64_t before = fileTimeNow();
  // Absolute due time, 10 ms from now.
  timer.Start(0, true, before + 100'000, [&](std::uint32_t low, std::uint32_t high) {
    times.push_back(static_cast<std::int64_t>((std::uint64_t{high} << 32) | low));
  });
  runLoopUntil([&] { return !times.empty(); }, kTimeoutMs);
  runLoopUntil([] { return false; }, 30);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_GE(times[0], before + 100'000);
  EXPECT_LT(times[0], before + 50'000'000);
}

} // namespace
} // namespace Ivra
