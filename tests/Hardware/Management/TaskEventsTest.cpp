// Events that name the task which raised them, on their way to the owner
// thread while the worker goes on changing (or dropping) that task: a log
// publish names its publisher, and its completion comes back to it.
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Hardware/Management/LinkFixture.h"
#include "Hardware/Management/TaskTreeFixture.h"

namespace Ivra {
namespace {

using testing_support::kSucceeded;
using testing_support::Leaf;
using testing_support::LinkFixture;
using testing_support::MemoryConnection;
using testing_support::MemoryDevice;
using testing_support::MemoryPort;
using testing_support::MemoryTask;

// A leaf that publishes one log record, as the log readers do, and counts
// the completions that came back to it.
class PublishingLeaf : public Leaf {
  IVRA_CLASS(PublishingLeaf)

  explicit PublishingLeaf(std::atomic<int>& completions) : completions_(completions) {}

  void Publish(TIvhMcConnection* connection) {
    TIvhMcEventExternal::Raise<TIvhNativeMcEventLogPublish>(
        connection, this, TIvhNativeMcLogRecordDynArray(1),
        TIvhMcEventCompletion::bind<&PublishingLeaf::published>(this));
  }

private:
  void published(TIvhMcEventExternal*) { completions_.fetch_add(1); }

  std::atomic<int>& completions_;
};
IVRA_DEFINE_CLASS(PublishingLeaf, Leaf, "Tests.Management");

// Raised after an event under test: once it has reached the owner thread,
// so has the event before it.
class Marker : public TIvhMcEventExternal {
  IVRA_CLASS(Marker)
  explicit Marker(TIvhMcManager* manager) : TIvhMcEventExternal(manager, {}) {}
};
IVRA_DEFINE_CLASS(Marker, TIvhMcEventExternal, "Tests.Management");

class TaskEvents : public LinkFixture {
protected:
  void SetUp() override {
    LinkFixture::SetUp();
    device = makeDevice(1);
    // Nothing the tasks send ever completes: they stay where they are.
    port = makePort(true, [](MemoryPort& p) { p.HoldCompletions = true; });
    connection = makeConnection(port, device);
  }

  // Relaxed on purpose: these waits only order events in time. They must not
  // order one thread's memory after the other's, so that a sanitizer sees
  // what the product would do without them.
  static void waitFor(const std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  static void set(std::atomic<bool>& flag) { flag.store(true, std::memory_order_relaxed); }

  MemoryDevice* device = nullptr;
  MemoryPort* port = nullptr;
  MemoryConnection* connection = nullptr;
};

// The owner thread decides whether a task's records still count while the
// worker detaches the task from its released job.
TEST_F(TaskEvents, ALogPublishIsJudgedWithoutReadingTheTaskTheWorkerDetaches) {
  auto root = std::make_unique<MemoryTask>(connection, "log");
  MemoryTask* publisher = root.get();
  TIvhMcJob* job = startJob(std::move(root));
  std::atomic<bool> judged{false};
  manager->QueueToWorker([&] {
    TIvhMcEventExternal::Raise<TIvhNativeMcEventLogPublish>(connection, publisher, TIvhNativeMcLogRecordDynArray(1));
    TIvhMcEventExternal::Raise<Marker>(manager.get());
    waitFor(judged);
  });
  job->Release();  // its finalization, which detaches the task, waits behind the call above
  ASSERT_TRUE(runUntil([&] { return count(&Marker::classRecord) == 1; }));
  set(judged);
  ASSERT_TRUE(runUntil([&] { return count(&TIvhMcEventInstanceFinalized::classRecord, job) == 1; }));
  // Released before its records reached this thread: they were dropped.
  EXPECT_EQ(count(&TIvhNativeMcEventLogPublish::classRecord), 0);
}

// A block drops a finished child whose published records are still on their
// way: the event and its completion must still find the child.
TEST_F(TaskEvents, ABlockDropsAChildOnlyAfterItsEventsAreThrough) {
  std::atomic<int> completions{0};
  auto block = TIvhMcTaskBlock::CreateEmpty(TIvhMcTaskBlockMode::RunAll);
  TIvhMcTaskBlock* parent = block.get();
  auto child = std::make_unique<PublishingLeaf>(completions);
  PublishingLeaf* publisher = child.get();
  TIvhMcTaskDynArray children;
  children.push_back(std::move(child));
  parent->SetChildren(0, std::move(children));
  TIvhMcJob* job = startJob(std::move(block));
  std::atomic<bool> dropped{false};
  manager->QueueToWorker([&] {
    publisher->Publish(connection);
    publisher->ChangeState(TIvhMcTaskState::Succeeded);  // the block, and its job, end
    parent->SetChildren(0, {});
    set(dropped);
  });
  // The records reach this thread only once the child has been dropped.
  waitFor(dropped);
  EXPECT_EQ(waitFinished(job), kSucceeded);
  EXPECT_TRUE(runUntil([&] { return completions.load() == 1; }));
  EXPECT_EQ(count(&TIvhNativeMcEventLogPublish::classRecord), 1);
  inWorker([] {});
}

} // namespace
} // namespace Ivra
