// Task trees run as jobs of a test engine: leaves that finish when told (or at
// once), the events each job reported, and what the engine wrote to the log.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Frameworks/Hardware/Conventional/Management/Tasks.h"
#include "Hardware/Management/EngineFixture.h"

namespace Ivra::testing_support {

// A leaf that finishes at once or stays Executed until told.
class Leaf : public TIvhMcTask {
  IVRA_CLASS(Leaf)

  enum class Outcome { Wait, Succeed, Fail };
  explicit Leaf(Outcome outcome = Outcome::Wait) : outcome(outcome) {}

  // ChangeState runs inside Execute, so a Succeed or Fail leaf has already ended when Execute
  // returns. A Wait leaf stays Executed until a test changes its state on the worker.
  void Execute() override {
    ++runs;
    if (outcome == Outcome::Succeed) ChangeState(TIvhMcTaskState::Succeeded);
    if (outcome == Outcome::Fail) ChangeState(TIvhMcTaskState::Failed);
  }

  Outcome outcome;
  // A plain int counted on the worker: read it through inWorker.
  int runs = 0;
};

inline std::unique_ptr<Leaf> leaf(Leaf::Outcome outcome = Leaf::Outcome::Wait) {
  return std::make_unique<Leaf>(outcome);
}

// The fold pushes from left to right, so tasks(a, b) makes a child 0 and b child 1. The arguments
// are moved from: take raw pointers to the leaves beforehand.
template <class... T>
TIvhMcTaskDynArray tasks(std::unique_ptr<T>... children) {
  TIvhMcTaskDynArray result;
  (result.push_back(std::move(children)), ...);
  return result;
}

class TaskTreeFixture : public EngineFixture {
protected:
  // What the owner thread has learned of one job. Apart from job, the fields are filled by
  // onEvent, so they change only while events are being delivered and can lag behind the worker.
  // Once freed is set, job must not be dereferenced.
  struct Run {
    TIvhMcJob* job = nullptr;
    std::vector<std::string> events;  // "started", "progress N", "finished <state>"
    bool finished = false;
    bool freed = false;
    TIvhMcTaskState state = TIvhMcTaskState::Resetted;
  };

  void SetUp() override {
    EngineFixture::SetUp();
    SetEngineLogWriter(&LogCapture::write);
    LogCapture::instance().take();
    TIvcSubscriptionRequest request;
    request.Init(nullptr, &TIvhMcEventExternal::classRecord, TIvcInstanceState::ivcInstanceCreated,
                 ivcSourceOwnClient, false, nullptr, TIvcNotificationHandler::bind<&TaskTreeFixture::onEvent>(this));
    ASSERT_TRUE(manager->Subscribe(request, subscription_));
  }
  void TearDown() override {
    // Jobs a test has released are no longer Active and are not released twice; freed ones are not
    // touched at all. The wait below must come before Unsubscribe, because onEvent is what sets
    // freed.
    for (auto& [job, run] : runs_)
      if (!run->freed && job->State() == TIvhMcObjectState::Active) job->Release();
    EXPECT_TRUE(runUntil([&] {
      for (auto& entry : runs_)
        if (!entry.second->freed) return false;
      return true;
    })) << "a job was not freed";
    manager->Unsubscribe(subscription_);
    EngineFixture::TearDown();
    SetEngineLogWriter(nullptr);
  }

  // Returns a reference that stays valid while the map grows, since the map holds the Run by
  // pointer. The entry is added after the job is made, in time for events delivered on a later
  // turn of this thread.
  Run& start(std::unique_ptr<TIvhMcTask> root) {
    auto run = std::make_unique<Run>();
    run->job = TIvhMcObjectExternal::Make<TIvhMcJob>(manager.get(), std::move(root));
    Run& result = *run;
    runs_[run->job] = std::move(run);
    return result;
  }
  bool waitFinished(Run& run, int timeoutMs = kWaitMs) {
    return runUntil([&] { return run.finished; }, timeoutMs);
  }
  // Starts the tree and waits for its end; answers the root's final state.
  TIvhMcTaskState runToEnd(std::unique_ptr<TIvhMcTask> root, Run** out = nullptr, int timeoutMs = kWaitMs) {
    // After a time-out the state returned is still the initial Resetted, and the expectation has
    // failed.
    Run& run = start(std::move(root));
    if (out) *out = &run;
    EXPECT_TRUE(waitFinished(run, timeoutMs));
    return run.state;
  }
  void release(Run& run) {
    run.job->Release();
    ASSERT_TRUE(runUntil([&] { return run.freed; }));
  }

private:
  void onEvent(TObject*, const TIvcNotification& notification) {
    auto* event = static_cast<TIvhMcEventExternal*>(notification.Instance);
    // The source may be something other than a job; the cast pointer serves only as a lookup key,
    // and an unknown one is ignored.
    auto found = runs_.find(static_cast<TIvhMcJob*>(event->Source()));
    if (found == runs_.end()) return;
    Run& run = *found->second;
    if (event->inheritsFrom(&TIvhMcEventJobStarted::classRecord)) {
      run.events.push_back("started");
    } else if (auto* p = event->inheritsFrom(&TIvhMcEventJobProgress::classRecord)
                             ? static_cast<TIvhMcEventJobProgress*>(event) : nullptr) {
      run.events.push_back("progress " + std::to_string(p->Percent));
    } else if (event->inheritsFrom(&TIvhMcEventJobFinished::classRecord)) {
      run.state = static_cast<TIvhMcEventJobFinished*>(event)->State;
      run.events.push_back("finished " + std::string(TaskStateText(run.state)));
      run.finished = true;
    } else if (event->inheritsFrom(&TIvhMcEventInstanceFinalized::classRecord)) {
      run.freed = true;
    }
  }

  TIvcSubscriptionId subscription_;
  std::map<TIvhMcJob*, std::unique_ptr<Run>> runs_;
};

} // namespace Ivra::testing_support
