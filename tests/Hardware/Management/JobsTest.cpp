#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Hardware/Management/TaskTreeFixture.h"

namespace Ivra {
namespace {

using namespace testing_support;
using S = TIvhMcTaskState;
using testing::ElementsAre;
using testing::HasSubstr;

// A delay whose class keeps statistics (as protocol tasks do in the program).
class CountedDelay : public TIvhMcTaskDelay {
  IVRA_CLASS(CountedDelay)
  using TIvhMcTaskDelay::TIvhMcTaskDelay;
};
IVRA_DEFINE_CLASS(CountedDelay, TIvhMcTaskDelay, "Tests.Management");

// A leaf whose class keeps statistics: it runs as long as the test wants.
class CountedLeaf : public Leaf {
  IVRA_CLASS(CountedLeaf)
  using Leaf::Leaf;
};
IVRA_DEFINE_CLASS(CountedLeaf, Leaf, "Tests.Management");

using Jobs = TaskTreeFixture;

std::vector<int> progressOf(const std::vector<std::string>& events) {
  std::vector<int> result;
  for (const std::string& e : events)
    if (e.rfind("progress ", 0) == 0) result.push_back(std::stoi(e.substr(9)));
  return result;
}

TEST_F(Jobs, StartedProgressAndFinishedArriveInOrder) {
  TIvhMcJobManager::RegisterTaskClass(&CountedDelay::classRecord);
  // Engine seconds are milliseconds here; progress is computed at most once
  // an engine second, so each delay lasts two.
  Run* first;
  EXPECT_EQ(runToEnd(std::make_unique<CountedDelay>(std::chrono::seconds(2)), &first), S::Succeeded);
  // Nothing was known about the class before: no estimate until its end.
  EXPECT_THAT(first->events, ElementsAre("started", "progress 100", "finished Succeeded"));

  TIvhMcTaskDynArray delays;
  for (int i = 0; i < 4; ++i) delays.push_back(std::make_unique<CountedDelay>(std::chrono::seconds(2)));
  Run* second;
  EXPECT_EQ(runToEnd(std::make_unique<TIvhMcTaskBlock>(std::move(delays), TIvhMcTaskBlockMode::RunAll), &second),
            S::Succeeded);
  ASSERT_GE(second->events.size(), 4u);
  EXPECT_EQ(second->events.front(), "started");
  EXPECT_EQ(second->events.back(), "finished Succeeded");
  const std::vector<int> progress = progressOf(second->events);
  ASSERT_GE(progress.size(), 2u);
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
  EXPECT_EQ(progress.back(), 100);
}

// A task known to take long (a factory reset, a firmware page) shows
// progress while it runs, from the periodic timer, but never counts for more
// than its longest run so far.
TEST_F(Jobs, ALongTaskShowsProgressWhileItRunsUpToItsLongestRun) {
  TIvhMcJobManager::RegisterTaskClass(&CountedLeaf::classRecord);
  const auto endTask = [&](CountedLeaf* task) { inWorker([&] { task->ChangeState(S::Succeeded); }); };
  // A first run of more than 10 engine seconds makes the class a long one.
  auto first = std::make_unique<CountedLeaf>();
  CountedLeaf* learner = first.get();
  Run& learning = start(std::move(first));
  inWorker([] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(12));
  endTask(learner);
  ASSERT_TRUE(waitFinished(learning));
  // On a busy machine the first run may last far longer than the 12 ms slept.
  // Progress moves by whole per cents, each step rounded down, so the more
  // timer steps up to the cap, the further below it progress ends: the cap is
  // set back to 12 engine seconds, four steps of the 3-second timer at most.
  inWorker([&] {
    auto* jobs = static_cast<TIvhMcJobManager*>(manager->FindInternalObject(&TIvhMcJobManager::classRecord));
    TIvhMcTaskClassStatistics* statistics = jobs->Statistics(jobs->IndexOfClass(&CountedLeaf::classRecord));
    EXPECT_GE(statistics->LongestDuration, manager->RealTime(std::chrono::seconds(12)));
    statistics->LongestDuration = manager->RealTime(std::chrono::seconds(12));
  });

  auto slow = std::make_unique<CountedLeaf>();
  auto next = std::make_unique<CountedLeaf>();
  CountedLeaf* slowTask = slow.get();
  CountedLeaf* nextTask = next.get();
  Run& run = start(
      std::make_unique<TIvhMcTaskBlock>(tasks(std::move(slow), std::move(next)), TIvhMcTaskBlockMode::RunAll));
  // Half the job is the first task: capped at its longest run, it shows 50%
  // at most, however long it goes on.
  ASSERT_TRUE(runUntil([&] {
    const std::vector<int> progress = progressOf(run.events);
    return !progress.empty() && progress.back() >= 45;
  })) << testing::PrintToString(run.events);
  runUntil([] { return false; }, 100);  // a hundred engine seconds more
  // Only the timer shows progress before the task ends: a worker held up
  // past the cap shows it in one step.
  const std::vector<int> whileSlow = progressOf(run.events);
  ASSERT_FALSE(whileSlow.empty());
  for (std::size_t i = 1; i < whileSlow.size(); ++i) EXPECT_GT(whileSlow[i], whileSlow[i - 1]);
  EXPECT_LE(whileSlow.back(), 50);
  endTask(slowTask);
  endTask(nextTask);
  ASSERT_TRUE(waitFinished(run));
  EXPECT_EQ(run.events.back(), "finished Succeeded");
}

// Lets its job go when the job's end reaches the owner thread, as a port probe does.
struct ReleaseOnFinish {
  TIvhMcJob* job = nullptr;
  std::atomic<bool> released{false};
  void onFinished(TObject*, const TIvcNotification& notification) {
    if (static_cast<TIvhMcEventExternal*>(notification.Instance)->Source() != job) return;
    job->Release();
    released.store(true, std::memory_order_relaxed);
  }
};

// The engine stops while the owner thread lets a job go: the stop waits for
// that job's finalization too, and never reads the state the owner writes.
TEST_F(Jobs, AJobReleasedWhileTheEngineStopsIsStillFinalized) {
  auto root = leaf();
  Leaf* task = root.get();
  Run& run = start(std::move(root));
  ReleaseOnFinish owner{run.job};
  TIvcSubscriptionId subscription;
  ASSERT_TRUE(manager->SubscribeEvents(&TIvhMcEventJobFinished::classRecord,
                                       TIvcNotificationHandler::bind<&ReleaseOnFinish::onFinished>(&owner),
                                       subscription));
  // Relaxed on purpose: these waits only order events in time. They must not
  // order the worker's memory after this thread's, so that a sanitizer sees
  // what the product would do without them.
  std::atomic<bool> waiting{false}, stopping{false};
  const auto waitFor = [](const std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_relaxed)) std::this_thread::yield();
  };
  // The worker takes the job's end and the stop in one turn, and stops only
  // after the owner thread has let the job go.
  manager->QueueToWorker([&] {
    waiting.store(true, std::memory_order_relaxed);
    waitFor(stopping);
  });
  waitFor(waiting);
  manager->QueueToWorker([&] {
    task->ChangeState(S::Succeeded);
    waitFor(owner.released);
  });
  // Run by the stop, which runs this thread's queue while it waits.
  std::thread([&] {
    TIvcMainThread::Instance().Queue(makeQueuedCall([&] { stopping.store(true, std::memory_order_relaxed); }));
  }).join();
  manager->Shutdown();
  EXPECT_TRUE(owner.released.load());
  EXPECT_TRUE(run.freed);
  manager->Unsubscribe(subscription);
}

TEST_F(Jobs, ProgressMovesForwardOverWhatIsLeft) {
  struct Case {
    std::int64_t done, total, lastDone;
    std::int32_t lastPercent, expected;
  } cases[] = {
      {0, 100, 0, 0, 0},       // nothing done yet
      {50, 100, 0, 0, 50},     // from the start: plain share
      {30, 100, 30, 42, 42},   // no change: the last figure stays
      {20, 100, 30, 42, 20},   // less done than before (a task was reset): plain share
      {60, 100, 40, 50, 66},   // forward over what was left: 50 + 20 x 50 / 60
      {100, 400, 50, 90, 91},  // the estimate grew: still forward, 90 + 50 x 10 / 350
      {120, 100, 100, 90, 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TIvhMcJob::ProgressPercent(c.done, c.total, c.lastDone, c.lastPercent), c.expected)
        << c.done << " of " << c.total << " after " << c.lastDone << " at " << c.lastPercent << "%";
}

TEST_F(Jobs, OnlyAJobWhoseRootDoesNotSucceedWritesJobFailed) {
  struct Case {
    Leaf::Outcome outcome;
    bool release;
    std::vector<std::string> events;
    std::string lastLine;
  } cases[] = {
      {Leaf::Outcome::Succeed, false, {"started", "finished Succeeded"}, ""},
      {Leaf::Outcome::Fail, false, {"started", "finished Failed"}, "Leaf: Failed"},
      // a running job released: its root is cancelled, and the owner hears nothing more
      {Leaf::Outcome::Wait, true, {"started"}, "Leaf: Cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "outcome " << int(c.outcome));
    LogCapture::instance().take();
    Run& run = start(leaf(c.outcome));
    if (c.release) {
      ASSERT_TRUE(runUntil([&] { return !run.events.empty(); }));
      release(run);
    } else {
      ASSERT_TRUE(waitFinished(run));
    }
    inWorker([] {});
    EXPECT_EQ(run.events, c.events);
    std::vector<LogCapture::Record> failures;
    for (auto& record : LogCapture::instance().take())
      if (record.message == "Job failed") failures.push_back(record);
    if (c.lastLine.empty()) {
      EXPECT_TRUE(failures.empty());
      continue;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].severity, 2);
    EXPECT_EQ(failures[0].argument, "Leaf: Executed\r\n" + c.lastLine + "\r\n");
  }
}

// The process log of the run in a private folder.
class JobsWithProcessLog : public Jobs {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/ivra-engine-log-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ::setenv("XDG_STATE_HOME", folder_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    Jobs::SetUp();
    SetEngineLogWriter(nullptr);  // the engine's own writer
  }
  void TearDown() override {
    Jobs::TearDown();
    std::filesystem::remove_all(folder_);
  }
  std::string folder_;
};

std::string utf16(std::string_view ascii) {
  std::string result;
  for (char c : ascii) result += {c, '\0'};
  return result;
}

TEST_F(JobsWithProcessLog, AFailedJobWritesItsTextToTheProcessLog) {
  TIvcLog& log = TIvcLog::Instance();
  EXPECT_EQ(runToEnd(leaf(Leaf::Outcome::Fail)), S::Failed);
  inWorker([] {});
  std::ifstream file(log.FileName(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto contains = [&](std::string_view text) {
    return bytes.find(text) != std::string::npos || bytes.find(utf16(text)) != std::string::npos;
  };
  EXPECT_TRUE(contains("Job failed"));
  EXPECT_TRUE(contains("Leaf: Executed\r\nLeaf: Failed\r\n"));
}

// Classes of this test's own for the registry's order: the registry is the
// process's, and a class registered here keeps statistics in every later
// test (a leaf class of the shared fixture would, and its tests run several
// counted leaves at once, which the statistics refuse).
class RankedBase : public Leaf {
  IVRA_CLASS(RankedBase)
  using Leaf::Leaf;
};
IVRA_DEFINE_CLASS(RankedBase, Leaf, "Tests.Management");
class RankedChild : public RankedBase {
  IVRA_CLASS(RankedChild)
  using RankedBase::RankedBase;
};
IVRA_DEFINE_CLASS(RankedChild, RankedBase, "Tests.Management");
class RankedSibling : public RankedBase {
  IVRA_CLASS(RankedSibling)
  using RankedBase::RankedBase;
};
IVRA_DEFINE_CLASS(RankedSibling, RankedBase, "Tests.Management");
class RankedOther : public Leaf {
  IVRA_CLASS(RankedOther)
  using Leaf::Leaf;
};
IVRA_DEFINE_CLASS(RankedOther, Leaf, "Tests.Management");
class RankedFiller : public Leaf {
  IVRA_CLASS(RankedFiller)
  using Leaf::Leaf;
};
IVRA_DEFINE_CLASS(RankedFiller, Leaf, "Tests.Management");

TEST_F(Jobs, StatisticsClassesStandBeforeTheirAncestorsAndAreAtMostSixteen) {
  TIvhMcJobManager::RegisterTaskClass(&RankedBase::classRecord);
  TIvhMcJobManager::RegisterTaskClass(&RankedChild::classRecord);
  TIvhMcJobManager::RegisterTaskClass(&RankedOther::classRecord);
  Run& run = start(std::make_unique<RankedOther>(Leaf::Outcome::Wait));
  inWorker([&] {
    TIvhMcJobManager* jobs = run.job->JobManager();
    ASSERT_TRUE(jobs);
    // The layer's own registrations (the protocol task) come first and are
    // no ancestors of these, so the test's classes follow them in order.
    const std::int32_t child = jobs->IndexOfClass(&RankedChild::classRecord);
    EXPECT_EQ(child, TIvhMcJobManager::RegisteredTaskClasses() - 3);
    EXPECT_EQ(jobs->IndexOfClass(&RankedBase::classRecord), child + 1);
    EXPECT_EQ(jobs->IndexOfClass(&RankedSibling::classRecord), child + 1);  // its nearest registered ancestor
    EXPECT_EQ(jobs->IndexOfClass(&RankedOther::classRecord), child + 2);
    EXPECT_EQ(jobs->IndexOfClass(&Leaf::classRecord), -1);
    EXPECT_EQ(jobs->IndexOfClass(&TIvhMcTaskBlock::classRecord), -1);
    EXPECT_TRUE(run.job->RootTask()->Counted());
  });
  while (TIvhMcJobManager::RegisteredTaskClasses() < kMaxStatisticsClasses)
    TIvhMcJobManager::RegisterTaskClass(&RankedFiller::classRecord);
  EXPECT_THROW(TIvhMcJobManager::RegisterTaskClass(&RankedFiller::classRecord), EAssertionFailed);
}

} // namespace
} // namespace Ivra
