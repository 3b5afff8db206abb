/*
 * Runs small task trees on a test engine and checks how a state change travels between a task, its
 * parent and its job, and what the job's log keeps of it. A test takes raw pointers to the nodes
 * it cares about before it moves the tree into start or runToEnd; from then on it reads and
 * changes those nodes through inWorker. The owner thread learns of the job's end from the Run that
 * the fixture fills. The nodes live as long as their job, so they must be inspected before
 * release. Three tests use a TIvhMcJobLog alone, without a job.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Hardware/Management/TaskTreeFixture.h"

namespace Ivra {
namespace {

using namespace testing_support;
using S = TIvhMcTaskState;
using testing::ElementsAre;
using testing::HasSubstr;

// A parent that only holds its child, so that a child's transitions can be
// tried one by one.
class Holder : public TIvhMcTask {
  // In the constructor the parameter hides the member and is empty after the move, so adopt has to
  // go through this->child.
  IVRA_CLASS(Holder)

  explicit Holder(std::unique_ptr<TIvhMcTask> child) : child(std::move(child)) { adopt(*this->child); }
  // The child is destroyed after this body, as a member; its parent link is cleared first so that
  // it does not point to a holder already being torn down.
  ~Holder() override { setParent(*child, nullptr); }
  // The parent is attached before the child, and Detach undoes this in reverse.
  void Attach(TIvhMcJob* job) override {
    TIvhMcTask::Attach(job);
    child->Attach(job);
  }
  void Detach() override {
    child->Detach();
    TIvhMcTask::Detach();
  }

  std::unique_ptr<TIvhMcTask> child;
};
IVRA_DEFINE_CLASS(Holder, TIvhMcTask, "Tests.Management");

// Stops a RunAll block at the first failure.
class FailFastBlock : public TIvhMcTaskBlock {
  IVRA_CLASS(FailFastBlock)
  using TIvhMcTaskBlock::TIvhMcTaskBlock;
  // A child that did not fail leaves result as it came, so the block's mode decides. Children that
  // fail and succeed give Succeeded under plain RunAll, but Failed here, with the second child
  // Skipped.
  void Evaluate(TIvhMcTask* child, TIvhMcTaskState& result) override {
    if (child->State() == S::Failed) result = S::Failed;
  }
};
IVRA_DEFINE_CLASS(FailFastBlock, TIvhMcTaskBlock, "Tests.Management");

class CountingLoop : public TIvhMcTaskLoop {
  IVRA_CLASS(CountingLoop)
  CountingLoop(std::unique_ptr<TIvhMcTask> child, TIvhMcTaskLoopMode mode, int runs)
      : TIvhMcTaskLoop(std::move(child), mode), runs(runs) {}
  // Asked after a run of the child, so runs counts the runs allowed: with 3 the answers are yes,
  // yes, no, and the child has run three times.
  bool Continue() override { return ++asked < runs; }
  int runs;
  int asked = 0;
};
IVRA_DEFINE_CLASS(CountingLoop, TIvhMcTaskLoop, "Tests.Management");

// A leaf that fails its first runs and then succeeds.
class FlakyLeaf : public TIvhMcTask {
  IVRA_CLASS(FlakyLeaf)
  explicit FlakyLeaf(int failures) : failures(failures) {}
  // With failures = 2 the runs end Failed, Failed, Succeeded.
  void Execute() override { ChangeState(++runs > failures ? S::Succeeded : S::Failed); }
  int failures;
  int runs = 0;
};
IVRA_DEFINE_CLASS(FlakyLeaf, TIvhMcTask, "Tests.Management");

class TagEvent : public TIvhMcEventInternal {
  IVRA_CLASS(TagEvent)
  TagEvent(TIvhMcManager* manager, int tag) : TIvhMcEventInternal(manager), tag(tag) {}
  int tag;
};
IVRA_DEFINE_CLASS(TagEvent, TIvhMcEventInternal, "Tests.Management");

class TagWait : public TIvhMcTaskWait {
  IVRA_CLASS(TagWait)
  TagWait(int tag, std::chrono::milliseconds timeout) : TIvhMcTaskWait(&TagEvent::classRecord, timeout), tag(tag) {}
  // The cast relies on the constructor having named TagEvent as the class to wait for.
  bool Match(TIvhMcEvent* event) override { return static_cast<TagEvent*>(event)->tag == tag; }
  int tag;
};
IVRA_DEFINE_CLASS(TagWait, TIvhMcTaskWait, "Tests.Management");

using Tasks = TaskTreeFixture;

TEST_F(Tasks, TransitionsFollowTheStateTableAndTheRestFailTheirAssertion) {
  // "-" asserts, "y" is accepted, "i" is ignored; rows: from, columns: to.
  const char* table[6] = {
      // Res Exe Suc Fai Can Ski
      "-y--yy",  // Resetted
      "--yyy-",  // Executed
      "y---y-",  // Succeeded
      "y---y-",  // Failed
      "----i-",  // Cancelled
      "y---y-",  // Skipped
  };
  // This job only lends its log and its identity to the holders below; its own leaf waits, so the
  // job stays unfinished throughout.
  Run& run = start(leaf());
  inWorker([&] {
    for (int from = 0; from < 6; ++from) {
      for (int to = 0; to < 6; ++to) {
        SCOPED_TRACE(testing::Message() << TaskStateText(S(from)) << " -> " << TaskStateText(S(to)));
        // Each of the 36 pairs gets a fresh child, so no earlier transition affects it. The casts
        // to S need the enum's order to match the table's.
        auto holder = std::make_unique<Holder>(leaf());
        holder->Attach(run.job);
        holder->ChangeState(S::Cancelled);  // so that a propagated cancel goes no further
        TIvhMcTask& task = *holder->child;
        // Brings the child to the starting state by accepted steps alone: Succeeded and Failed can
        // be reached only by way of Executed, as the first row shows.
        switch (S(from)) {
          case S::Resetted: break;
          case S::Executed: task.ChangeState(S::Executed); break;
          case S::Succeeded:
          case S::Failed:
            task.ChangeState(S::Executed);
            task.ChangeState(S(from));
            break;
          case S::Cancelled:
          case S::Skipped: task.ChangeState(S(from)); break;
        }
        // The holder is attached to this job, so its child writes to the same text; an ignored
        // transition must not add a line.
        const std::string before = run.job->GetText();
        if (table[from][to] == '-') {
          EXPECT_THROW(task.ChangeState(S(to)), EAssertionFailed);
          EXPECT_EQ(task.State(), S(from));
        } else {
          task.ChangeState(S(to));
          EXPECT_EQ(task.State(), S(to));
          if (table[from][to] == 'i') {
            EXPECT_EQ(run.job->GetText(), before);
          }
        }
        // The holder dies at the end of this round while the job lives on, so the pair has to
        // leave the job first.
        holder->Detach();
      }
    }
  });
}

TEST_F(Tasks, BlockModesDecideTheOutcomeAndSkipWhatIsLeft) {
  using O = Leaf::Outcome;
  // The children's outcomes are given in the order they run. A child the block never reached must
  // end Skipped rather than Resetted: UntilSuccess over fail, succeed, succeed stops at the second
  // and skips the third. An empty UntilFailure block succeeds, as nothing in it failed.
  struct Case {
    TIvhMcTaskBlockMode mode;
    bool failFast;
    std::vector<O> children;
    S result;
    std::vector<S> childStates;
  } cases[] = {
      {TIvhMcTaskBlockMode::RunAll, false, {O::Fail, O::Succeed}, S::Succeeded, {S::Failed, S::Succeeded}},
      {TIvhMcTaskBlockMode::RunAll, true, {O::Fail, O::Succeed}, S::Failed, {S::Failed, S::Skipped}},
      {TIvhMcTaskBlockMode::UntilSuccess, false, {O::Fail, O::Fail}, S::Failed, {S::Failed, S::Failed}},
      {TIvhMcTaskBlockMode::UntilSuccess, false, {O::Fail, O::Succeed, O::Succeed}, S::Succeeded,
       {S::Failed, S::Succeeded, S::Skipped}},
      {TIvhMcTaskBlockMode::UntilFailure, false, {O::Succeed, O::Fail, O::Succeed}, S::Failed,
       {S::Succeeded, S::Failed, S::Skipped}},
      {TIvhMcTaskBlockMode::UntilFailure, false, {}, S::Succeeded, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << ", " << c.children.size() << " children");
    TIvhMcTaskDynArray children;
    for (O o : c.children) children.push_back(leaf(o));
    std::unique_ptr<TIvhMcTaskBlock> block =
        c.failFast ? std::make_unique<FailFastBlock>(std::move(children), c.mode)
                   : std::make_unique<TIvhMcTaskBlock>(std::move(children), c.mode);
    // Still valid after the run, because the job keeps the tree until the release at the end of
    // this round.
    TIvhMcTaskBlock* raw = block.get();
    Run* run;
    EXPECT_EQ(runToEnd(std::move(block), &run), c.result);
    std::vector<S> states;
    inWorker([&] {
      for (int i = 0; i < raw->ChildCount(); ++i) states.push_back(raw->Child(i)->State());
    });
    EXPECT_EQ(states, c.childStates);
    release(*run);
  }
}

TEST_F(Tasks, CancellingTheRunningLeafCancelsEveryAncestorAndEndsTheJob) {
  auto waiting = leaf();
  // This leaf would succeed if it were started, so a run count of 0 proves that the cancel stopped
  // the block before it.
  auto after = leaf(Leaf::Outcome::Succeed);
  Leaf* running = waiting.get();
  Leaf* notStarted = after.get();
  auto container = std::make_unique<TIvhMcTaskContainer>(std::move(waiting));
  TIvhMcTaskContainer* middle = container.get();
  Run& run = start(std::make_unique<TIvhMcTaskBlock>(tasks(std::move(container), std::move(after)),
                                                     TIvhMcTaskBlockMode::RunAll));
  // One call on the leaf has to climb through the container to the block, and so to the job.
  inWorker([&] { running->ChangeState(S::Cancelled); });
  ASSERT_TRUE(waitFinished(run));
  EXPECT_EQ(run.state, S::Cancelled);
  inWorker([&] {
    EXPECT_EQ(middle->State(), S::Cancelled);
    EXPECT_EQ(notStarted->State(), S::Skipped);
    EXPECT_EQ(notStarted->runs, 0);
  });
}

TEST_F(Tasks, CancellingAFinishedTaskChangesNothingAbove) {
  auto done = leaf(Leaf::Outcome::Succeed);
  Leaf* finished = done.get();
  // The second leaf waits and keeps the block Executed, so a cancel that wrongly climbed from the
  // first would show in the root's state.
  Run& run = start(std::make_unique<TIvhMcTaskBlock>(tasks(std::move(done), leaf()), TIvhMcTaskBlockMode::RunAll));
  inWorker([&] {
    ASSERT_EQ(finished->State(), S::Succeeded);
    finished->ChangeState(S::Cancelled);
    EXPECT_EQ(run.job->RootTask()->State(), S::Executed);
  });
  EXPECT_FALSE(run.finished);
}

TEST_F(Tasks, ResettingABlockThatHoldsACancelledChildCancelsTheBlock) {
  auto first = leaf(Leaf::Outcome::Succeed);
  auto second = leaf(Leaf::Outcome::Succeed);
  Leaf* cancelled = second.get();
  auto block = std::make_unique<TIvhMcTaskBlock>(tasks(std::move(first), std::move(second)), TIvhMcTaskBlockMode::RunAll);
  TIvhMcTaskBlock* inner = block.get();
  Run& run = start(std::make_unique<Holder>(std::move(block)));  // the holder never finishes by itself
  inWorker([&] {
    // The holder does not start its child, so the test does. Both leaves finish within this call,
    // hence the block is Succeeded on the next line.
    inner->ChangeState(S::Executed);
    ASSERT_EQ(inner->State(), S::Succeeded);
    cancelled->ChangeState(S::Cancelled);  // from Succeeded: nothing propagates
    // The reset reaches the children too, and a Cancelled task cannot go back to Resetted, so the
    // block ends Cancelled instead of ready to run again.
    inner->ChangeState(S::Resetted);
    EXPECT_EQ(inner->State(), S::Cancelled);
  });
  (void)run;
}

TEST_F(Tasks, LoopsEndByModeOrWhenContinueSaysNo) {
  // In the second case the child would need six runs, but Continue says no after the third, and an
  // UntilChildSucceeds loop without a success is Failed. In the first the child succeeds on its
  // third run, long before the limit of 10.
  struct Case {
    TIvhMcTaskLoopMode mode;
    int failures;  // runs that fail before the child succeeds
    int allowedRuns;
    S result;
    int runs;
  } cases[] = {
      {TIvhMcTaskLoopMode::UntilChildSucceeds, 2, 10, S::Succeeded, 3},
      {TIvhMcTaskLoopMode::UntilChildSucceeds, 5, 3, S::Failed, 3},
      {TIvhMcTaskLoopMode::WhileChildSucceeds, 0, 4, S::Succeeded, 4},
      // the last run failed, yet Continue's no ends the loop Succeeded
      {TIvhMcTaskLoopMode::WhileContinue, 10, 3, S::Succeeded, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
    auto child = std::make_unique<FlakyLeaf>(c.failures);
    FlakyLeaf* flaky = child.get();
    Run* run;
    EXPECT_EQ(runToEnd(std::make_unique<CountingLoop>(std::move(child), c.mode, c.allowedRuns), &run), c.result);
    inWorker([&] { EXPECT_EQ(flaky->runs, c.runs); });
    release(*run);
  }
}

// A child that fails at once is run again on a later worker turn: timers of
// the same engine keep firing meanwhile, and a release ends the loop.
TEST_F(Tasks, ALoopWhoseChildFailsAtOnceLeavesTheWorkerFree) {
  auto child = leaf(Leaf::Outcome::Fail);
  Leaf* spinning = child.get();
  // The plain loop class is used, with no limit on its runs, so it goes on until it is released.
  Run& loop = start(std::make_unique<TIvhMcTaskLoop>(std::move(child), TIvhMcTaskLoopMode::WhileContinue));
  Run* delay;
  // The delay's timer can fire only if the loop gives the worker back between runs; a loop that
  // started its child again on the spot would let this time out.
  EXPECT_EQ(runToEnd(std::make_unique<TIvhMcTaskDelay>(std::chrono::milliseconds(5)), &delay), S::Succeeded);
  int runs = 0;
  inWorker([&] { runs = spinning->runs; });
  EXPECT_GT(runs, 1);
  release(loop);
  EXPECT_THAT(loop.events, ElementsAre("started"));  // the cancel's finished event came too late for the owner
}

TEST_F(Tasks, WaitTasksIgnoreOtherEventsAndFailWhenTheirTimeIsUp) {
  // A minute is far beyond the test's length, so only the matching event can end this wait.
  Run& matched = start(std::make_unique<TagWait>(2, std::chrono::minutes(1)));
  inWorker([&] {
    // Raised on the worker, the event has been offered to the waiting task by the time Raise
    // returns, so the state can be checked on the next line.
    TIvhMcEventInternal::Raise<TagEvent>(manager.get(), 1);
    EXPECT_EQ(matched.job->RootTask()->State(), S::Executed);
    TIvhMcEventInternal::Raise<TagEvent>(manager.get(), 2);
    EXPECT_EQ(matched.job->RootTask()->State(), S::Succeeded);
  });
  // Nobody raises tag 3, so the time runs out and the wait fails. For the delay below, the same
  // expiry is the success.
  EXPECT_EQ(runToEnd(std::make_unique<TagWait>(3, std::chrono::milliseconds(10))), S::Failed);
  EXPECT_EQ(runToEnd(std::make_unique<TIvhMcTaskDelay>(std::chrono::milliseconds(10))), S::Succeeded);
}

TEST_F(Tasks, LogLinesComeBackWholeIndentedByDepthAndResetDropsTheSubtreesLines) {
  const std::string longText =
      "a reply of 9217 bytes was cut short after 4096 bytes: the device closed the link ÄÖÜ and went quiet";
  // Makes sure the text cannot fit into one chunk, so reading it back has to join several.
  ASSERT_GT(longText.size(), std::size_t{TIvhMcJobLog::kChunkChars});
  auto child = leaf();
  Leaf* inner = child.get();
  Run& run = start(std::make_unique<TIvhMcTaskContainer>(std::move(child)));
  inWorker([&] {
    // The numbers passed as second argument here and to LogValues do not show in the text: both
    // lines are indented by one space, the leaf's depth below the root.
    inner->Log(longText, 2);
    // One value of each kind, to be joined without separators: the address comes out as eight hex
    // digits, the UTF-16 character as two UTF-8 bytes, and 1 << 40 as 1099511627776.
    const TIvhMcLogValue values[] = {std::int32_t{-5}, std::string_view(" at "), reinterpret_cast<const void*>(0xBEEF),
                                     char16_t{0x00E9}, std::int64_t{1} << 40};
    inner->LogValues(values, 1);
  });
  // The last literal is split after \xA9 because a hex escape would otherwise take in the digits
  // that follow.
  EXPECT_EQ(run.job->GetText(),
            "TIvhMcTaskContainer: Executed\r\n"
            " Leaf: Executed\r\n"
            " Leaf: " + longText + "\r\n"
            " Leaf: -5 at 0000BEEF\xC3\xA9" "1099511627776\r\n");
  // The leaf must succeed first: that ends the container, and an Executed task refuses a reset.
  // Resetting the root then drops the lines of the whole tree and leaves none of its own.
  inWorker([&] {
    inner->ChangeState(S::Succeeded);
    run.job->RootTask()->ChangeState(S::Resetted);
  });
  EXPECT_EQ(run.job->GetText(), "");
}

TEST_F(Tasks, LogLinesOfPiecesAroundAChunksSizeComeBackWhole) {
  // Lengths just below, at and above 64 and 128, where an off-by-one in splitting would show,
  // along with an empty and a much longer text.
  for (std::size_t length : {0, 1, 63, 64, 65, 127, 128, 129, 300}) {
    std::string text;
    // A running alphabet, so that lost, doubled or swapped characters change the result.
    for (std::size_t i = 0; i < length; ++i) text += char('a' + i % 26);
    const std::string_view whole(text);
    TIvhMcJobLog log;
    // The text goes in as three pieces, the last taking the remainder: 65 characters become 21, 21
    // and 23. For lengths 0 and 1 the first two pieces are empty.
    log.Add(nullptr, 2, 0, {whole.substr(0, length / 3), whole.substr(length / 3, length / 3), whole.substr(2 * (length / 3))});
    // An empty piece adds nothing, and this second line shows that the first one ended where it
    // should.
    log.Add(nullptr, 0, 0, {std::string_view(), "end"});
    EXPECT_EQ(log.Text(), "  " + text + "\r\nend\r\n") << length;
  }
}

TEST_F(Tasks, StaticLinesComeOutInTheirPlaceAmongWrittenOnesAndWithTheirAddress) {
  // Lines of static texts with written lines between them, and a reader at
  // the end: every line in the order it was given.
  TIvhMcJobLog log;
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    // Written lines fall at i = 3, 10 and 17, so they interrupt both kinds of static line; the
    // remaining odd numbers give a static line without an address and the remaining even ones a
    // line with it.
    if (i % 7 == 3) {
      log.Add(nullptr, 0, 0, {"written ", std::string(1, char('a' + i))});
      expected += std::string("written ") + char('a' + i) + "\r\n";
    } else if (i % 2) {
      log.AddStatic(nullptr, 1, 0, "Task", "noted");
      expected += " Task: noted\r\n";
    } else {
      log.AddStatic(nullptr, 0, 0, "Task", "at ", reinterpret_cast<const void*>(std::uintptr_t{0xBEEF}), true);
      expected += "Task: at 0000BEEF\r\n";
    }
  }
  EXPECT_EQ(log.Text(), expected);
  // Added after the text has been read, so Clear has to drop static lines that no reader has seen
  // yet as well as the earlier ones.
  log.AddStatic(nullptr, 0, 0, "Task", "gone");
  log.Clear();
  EXPECT_EQ(log.Text(), "");
}

TEST_F(Tasks, LogChunksAreSharedSafelyByWorkersOfSeveralEngines) {
  constexpr int kThreads = 4, kRounds = 2000;
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Every thread has a log of its own, so the threads can only meet in what the logs share
      // internally.
      TIvhMcJobLog log;
      // Each thread writes its own letter, so storage handed to two logs at once would show up as
      // a foreign letter or a damaged line.
      const std::string text(150, char('a' + t));
      for (int r = 0; r < kRounds; ++r) {
        log.Add(nullptr, 0, 0, text);
        log.Add(nullptr, 1, 0, text);
        // The threads only set a flag, and the verdict is given once, after the joins.
        if (log.Text() != text + "\r\n " + text + "\r\n") wrong = true;
        log.Clear();
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(wrong.load());
}

// The leaves finish inside Execute. If each child were started from within the previous one's
// finish, the call stack would deepen with every child, and this many would exhaust it.
TEST_F(Tasks, ABlockOfAHundredThousandChildrenThatFinishAtOnceRunsFlat) {
  constexpr int kChildren = 100000;
  TIvhMcTaskDynArray children;
  for (int i = 0; i < kChildren; ++i) children.push_back(leaf(Leaf::Outcome::Succeed));
  auto block = std::make_unique<TIvhMcTaskBlock>(std::move(children), TIvhMcTaskBlockMode::RunAll);
  TIvhMcTaskBlock* raw = block.get();
  // Two hundred thousand transitions, each with its log line: a sanitizer
  // build on a loaded machine takes seconds over them.
  EXPECT_EQ(runToEnd(std::move(block), nullptr, 60'000), S::Succeeded);
  inWorker([&] {
    // The count covers the children and leaves out the block itself.
    EXPECT_EQ(raw->CountSubtasks(), kChildren);
    EXPECT_EQ(raw->Child(kChildren - 1)->State(), S::Succeeded);
  });
}

TEST_F(Tasks, SetChildrenKeepsTheFinishedAndAddsNewOnes) {
  auto block = TIvhMcTaskBlock::CreateEmpty(TIvhMcTaskBlockMode::RunAll);
  TIvhMcTaskBlock* raw = block.get();
  // The first argument is how many children to keep from the front: here none, and two are added
  // before the block has a job.
  raw->SetChildren(0, tasks(leaf(Leaf::Outcome::Succeed), leaf()));
  Run& run = start(std::move(block));
  inWorker([&] {
    // Child 0 finished at once, so the block now stands at child 1, which waits to be told.
    ASSERT_EQ(raw->NextChildIndex(), 1);
    static_cast<Leaf*>(raw->Child(1))->ChangeState(S::Succeeded);
  });
  ASSERT_TRUE(waitFinished(run));
  inWorker([&] {
    raw->ChangeState(S::Resetted);
    // Keeping 1 of 2 children while adding another is refused before anything changes: the next
    // call can still keep both and ends with three.
    EXPECT_THROW(raw->SetChildren(1, tasks(leaf())), EAssertionFailed);  // drops and adds at once
    raw->SetChildren(2, tasks(leaf(Leaf::Outcome::Succeed)));
    EXPECT_EQ(raw->ChildCount(), 3);
    // A child added to a block that is already in a job is attached to that job at once.
    EXPECT_EQ(raw->Child(2)->Job(), run.job);
    raw->SetChildren(1, {});  // drops the others
    EXPECT_EQ(raw->ChildCount(), 1);
  });
}

} // namespace
} // namespace Ivra
