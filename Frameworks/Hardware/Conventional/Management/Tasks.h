// Tasks: the small state machines that all device work is made of. Composite
// tasks (block, container, loop, lock) decide what runs next when a child
// finishes; leaves are protocol tasks, timers, delays and waits. A tree runs
// in the engine's worker under one job, and every state change is written as
// a line into the job's text log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Synchronization.h"

namespace Ivra {

class TIvhMcJob;
class TIvhMcEvent;
struct TIvhMcJobStatisticsSlot;

enum class TIvhMcTaskState : std::uint8_t { Resetted = 0, Executed = 1, Succeeded = 2, Failed = 3, Cancelled = 4, Skipped = 5 };

// "Resetted", "Executed", ... as log lines write them.
[[nodiscard]] std::string_view TaskStateText(TIvhMcTaskState state) noexcept;

// One piece of a line built by LogValues.
using TIvhMcLogValue = std::variant<std::int32_t, const void*, char16_t, std::int64_t, std::string_view>;

class TIvhMcTask;
using TIvhMcTaskDynArray = std::vector<std::unique_ptr<TIvhMcTask>>;

// The text log of one job: lines newest first, each in chunks of 64 bytes
// taken from a process-wide free list. Chunks come from it a handful at a
// time; those a log frees (a task reset drops its lines) wait in the log for
// its next lines and all go back when the log is cleared.
class TIvhMcJobLog {
public:
  static constexpr int kChunkChars = 64;

  // The pieces of a line given by AddStatic, kept as they were given.
  struct StaticPieces {
    const char* Name;
    std::size_t NameSize;
    const char* Text;
    std::size_t TextSize;
    const void* Address;
    bool WithAddress;
  };

  struct Chunk {
    Chunk* NextLine = nullptr;       // on a line's last chunk: the previous (older) line
    Chunk* PreviousChunk = nullptr;  // the line's chunk before this one
    std::uint8_t Used = 0;
    std::uint8_t Level = 0;
    std::uint16_t Depth = 0;
    bool Static = false;  // a line of one chunk that holds StaticPieces instead of text
    TIvhMcTask* Task = nullptr;
    union {
      char Text[kChunkChars];
      StaticPieces Pieces;
    };
  };

  TIvhMcJobLog() = default;
  ~TIvhMcJobLog() { Clear(); }
  TIvhMcJobLog(const TIvhMcJobLog&) = delete;
  TIvhMcJobLog& operator=(const TIvhMcJobLog&) = delete;

  void Add(TIvhMcTask* task, int depth, std::uint8_t level, std::string_view text) {
    Add(task, depth, level, std::initializer_list<std::string_view>{text});
  }
  // A line of the pieces one after another, written straight into its chunks.
  void Add(TIvhMcTask* task, int depth, std::uint8_t level, std::initializer_list<std::string_view> pieces);
  // A line of texts that live as long as the program (class names, literals):
  // `name`, ": ", `text`, and with `withAddress` the address in upper-case
  // hexadecimal of at least eight digits. Every request writes several such
  // lines on its way out, so only where the texts are is kept; they are
  // spelled out when the log is read.
  void AddStatic(TIvhMcTask* task, int depth, std::uint8_t level, std::string_view name, std::string_view text,
                 const void* address = nullptr, bool withAddress = false);
  // Drops the lines written by the task or by any of its descendants.
  void DropTaskLines(const TIvhMcTask* task);
  // Lines of the task stay, no longer naming it.
  void ForgetTask(const TIvhMcTask* task) noexcept;
  // The same for every task at once (a whole tree leaves its job).
  void ForgetAllTasks() noexcept;
  // Returns every chunk, written or waiting, to the free list.
  void Clear() noexcept;
  // Oldest first: as many spaces as the line's depth, the text, CR LF.
  [[nodiscard]] std::string Text() const;

  // Chunks waiting on the process-wide free list (for tests and benchmarks).
  [[nodiscard]] static std::size_t FreeChunks() noexcept;

private:
  static constexpr std::size_t kChunksTakenAtOnce = 32;

  Chunk* takeChunk() {
    if (!spare_) return takeChunkFromPool();
    Chunk* chunk = spare_;
    spare_ = chunk->NextLine;
    return chunk;
  }
  Chunk* takeChunkFromPool();
  void releaseLine(Chunk* last) noexcept;

  Chunk* newest_ = nullptr;
  Chunk* spare_ = nullptr;  // free chunks of this log, linked through NextLine
};

class TIvhMcTask : public TObject {
  IVRA_CLASS(TIvhMcTask)

  TIvhMcTask() = default;
  // Asserts the task is detached and has no parent.
  ~TIvhMcTask() override;
  TIvhMcTask(const TIvhMcTask&) = delete;
  TIvhMcTask& operator=(const TIvhMcTask&) = delete;

  // The only way a state changes; illegal transitions fail their assertion.
  void ChangeState(TIvhMcTaskState newState);

  // A line of the job's log: the class name, ": ", the text.
  void Log(std::string_view text, std::uint8_t level);
  void LogValues(std::span<const TIvhMcLogValue> values, std::uint8_t level);
  // The error goes to the process log and, as a level-2 line, to the job's log.
  void LogOSError(int code);

  [[nodiscard]] bool IsDescendantOf(const TIvhMcTask* task) const noexcept;
  // True when this task or an ancestor is an instance lock on the object.
  [[nodiscard]] bool HasEnclosingLock(const TObject* object) const;

  // Runs f for a worker entry point (a timer, an event, a queued call): what
  // it raises is written to the job's log and fails the task when it runs.
  template <class F>
  void Guarded(F&& f) noexcept {
    try {
      f();
    } catch (...) {
      failFromException();
    }
  }

  [[nodiscard]] TIvhMcTaskState State() const noexcept { return state_; }
  [[nodiscard]] TIvhMcJob* Job() const noexcept { return job_; }
  [[nodiscard]] TIvhMcTask* Parent() const noexcept { return parent_; }
  [[nodiscard]] std::int64_t StartTime() const noexcept { return startTime_; }
  [[nodiscard]] TIvhMcJobStatisticsSlot* StatisticsSlot() const noexcept { return slot_; }
  [[nodiscard]] bool Counted() const noexcept { return counted_; }
  [[nodiscard]] int Depth() const noexcept;

  // --- hooks ---
  virtual void ChildFinished(TIvhMcTask* child) { (void)child; }
  virtual void Cancelled(TIvhMcTaskState previousState) { (void)previousState; }
  // Clears the task's name from its log lines, then the job.
  virtual void Detach();
  virtual void Finalize() {}
  virtual int CountSubtasks() { return 0; }
  virtual void EnumerateTasks(TIvhMcTask**& cursor) { (void)cursor; }
  // Sets the job and takes the statistics slot of the task's class.
  virtual void Attach(TIvhMcJob* job);
  virtual void Reset(TIvhMcTaskState previousState) { (void)previousState; }
  virtual void Execute() {}
  virtual void Skip() {}

protected:
  // Adopts a child: it must have no parent yet.
  void adopt(TIvhMcTask& child);
  static void setParent(TIvhMcTask& child, TIvhMcTask* parent) noexcept { child.parent_ = parent; }
  // Queues f to the worker for the next loop turn, unless the task has been
  // detached or freed by then.
  void nextTurn(std::function<void()> f);

private:
  friend class TIvhMcTaskBlock;
  void failFromException() noexcept;
  void finished();
  void writeLine(std::uint8_t level, std::string_view text);
  // Leaves the job's statistics (a child dropped from its block).
  void uncount() noexcept;

  TIvhMcJobStatisticsSlot* slot_ = nullptr;
  bool counted_ = false;
  TIvhMcJob* job_ = nullptr;
  TIvhMcTask* parent_ = nullptr;
  std::int64_t startTime_ = 0;
  TIvhMcTaskState state_ = TIvhMcTaskState::Resetted;
  std::shared_ptr<TIvhMcTask*> turnToken_;  // what queued next-turn calls check
};

enum class TIvhMcTaskBlockMode : std::uint8_t { RunAll = 0, UntilSuccess = 1, UntilFailure = 2 };

// Runs its children one after another.
class TIvhMcTaskBlock : public TIvhMcTask {
  IVRA_CLASS(TIvhMcTaskBlock)

  TIvhMcTaskBlock(TIvhMcTaskDynArray children, TIvhMcTaskBlockMode mode);
  // No children yet; SetChildren gives them.
  static std::unique_ptr<TIvhMcTaskBlock> CreateEmpty(TIvhMcTaskBlockMode mode);
  ~TIvhMcTaskBlock() override;

  // For a block made empty, between children: keeps the first `keep` current
  // children (those finished first, then those still Resetted), drops the
  // rest (only when nothing is added), and appends `added`. Dropped children
  // of an attached block are freed only after every event they raised has
  // been handled, completion and all.
  void SetChildren(std::int32_t keep, TIvhMcTaskDynArray added);

  // Chunked tasks answer their chunk count minus one; the base leaves Index.
  virtual void GetLastChunkIndex(std::int32_t parameter, std::int32_t& index) { (void)parameter, (void)index; }
  // After a child that lets the block go on: Result 1 (Executed) runs the next
  // child; 2, 3 or 4 skips the rest and takes that state.
  virtual void Evaluate(TIvhMcTask* child, TIvhMcTaskState& result) { (void)child, (void)result; }

  [[nodiscard]] TIvhMcTaskBlockMode Mode() const noexcept { return mode_; }
  [[nodiscard]] std::int32_t ChildCount() const noexcept { return static_cast<std::int32_t>(children_.size()); }
  [[nodiscard]] TIvhMcTask* Child(std::int32_t index) const noexcept { return children_[index].get(); }
  [[nodiscard]] TIvhMcTask* RunningChild() const noexcept { return running_; }
  [[nodiscard]] std::int32_t NextChildIndex() const noexcept { return next_; }

  void ChildFinished(TIvhMcTask* child) override;
  void Cancelled(TIvhMcTaskState previousState) override;
  void Detach() override;
  int CountSubtasks() override;
  void EnumerateTasks(TIvhMcTask**& cursor) override;
  void Attach(TIvhMcJob* job) override;
  void Reset(TIvhMcTaskState previousState) override;
  void Execute() override;
  void Skip() override;

protected:
  // Made empty, for a block that decides its children as it runs (SetChildren).
  explicit TIvhMcTaskBlock(TIvhMcTaskBlockMode mode);

private:
  void runNext();
  void skipRest();
  void finishWith(TIvhMcTaskState state);

  TIvhMcTask* running_ = nullptr;
  std::int32_t next_ = 0;
  TIvhMcTaskBlockMode mode_;
  bool empty_ = false;
  // Children that finish inside their own start ask for the next one through
  // this flag instead of recursing, so long blocks run in constant depth.
  bool runningNext_ = false;
  bool nextWanted_ = false;
  TIvhMcTaskDynArray children_;
};

// Runs exactly one child and takes its result.
class TIvhMcTaskContainer : public TIvhMcTask {
  IVRA_CLASS(TIvhMcTaskContainer)

  explicit TIvhMcTaskContainer(std::unique_ptr<TIvhMcTask> child);
  ~TIvhMcTaskContainer() override;

  [[nodiscard]] TIvhMcTask* Child() const noexcept { return child_.get(); }

  void ChildFinished(TIvhMcTask* child) override;
  void Cancelled(TIvhMcTaskState previousState) override;
  void Detach() override;
  int CountSubtasks() override;
  void EnumerateTasks(TIvhMcTask**& cursor) override;
  void Attach(TIvhMcJob* job) override;
  void Reset(TIvhMcTaskState previousState) override;
  void Execute() override;
  void Skip() override;

protected:
  std::unique_ptr<TIvhMcTask> child_;
};

// Runs its child while holding the logical lock of an object (a device) for
// its job: other jobs asking for the same object wait until it is released.
class TIvhMcTaskInstanceLock : public TIvhMcTaskContainer {
  IVRA_CLASS(TIvhMcTaskInstanceLock)

  TIvhMcTaskInstanceLock(std::unique_ptr<TIvhMcTask> child, const TObject* object)
      : TIvhMcTaskContainer(std::move(child)), object_(object) {}

  [[nodiscard]] const TObject* Object() const noexcept { return object_; }
  [[nodiscard]] std::uint64_t LockHandle() const noexcept { return handle_; }

  void Execute() override;
  void Finalize() override;

private:
  void granted(std::uint64_t handle);

  const TObject* object_;
  std::uint64_t handle_ = 0;
};

enum class TIvhMcTaskLoopMode : std::uint8_t { WhileContinue = 0, UntilChildSucceeds = 1, WhileChildSucceeds = 2 };

// Runs its child again and again. A child that finishes at once is re-run on
// the next worker turn, never inside its own finish: the worker's timers and
// descriptors get their turn, and the stack stays flat.
class TIvhMcTaskLoop : public TIvhMcTaskContainer {
  IVRA_CLASS(TIvhMcTaskLoop)

  TIvhMcTaskLoop(std::unique_ptr<TIvhMcTask> child, TIvhMcTaskLoopMode mode);

  // Asked after each run that does not end the loop; false ends it.
  virtual bool Continue() { return true; }

  [[nodiscard]] TIvhMcTaskLoopMode Mode() const noexcept { return mode_; }

  void ChildFinished(TIvhMcTask* child) override;

private:
  TIvhMcTaskLoopMode mode_;
};

// A task that waits for one timer expiry.
class TIvhMcTaskTimer : public TIvhMcTask {
  IVRA_CLASS(TIvhMcTaskTimer)

  explicit TIvhMcTaskTimer(std::chrono::milliseconds milliseconds) : milliseconds_(milliseconds) {}

  virtual void OnTimer() = 0;

  [[nodiscard]] std::chrono::milliseconds Milliseconds() const noexcept { return milliseconds_; }

  void Execute() override;
  void Cancelled(TIvhMcTaskState previousState) override;
  void Detach() override;

protected:
  void stopTimer() noexcept;
  // Starts the full time over (a wait that heard the device is still busy).
  void restartTimer();

private:
  void startTimer();

  std::chrono::milliseconds milliseconds_;
  TIvcWaitableTimer timer_;
};

// Succeeds when its time is up.
class TIvhMcTaskDelay : public TIvhMcTaskTimer {
  IVRA_CLASS(TIvhMcTaskDelay)

  using TIvhMcTaskTimer::TIvhMcTaskTimer;
  void OnTimer() override;
};

// Succeeds on the first matching event of its class made in the worker;
// fails when its time is up first.
class TIvhMcTaskWait : public TIvhMcTaskTimer {
  IVRA_CLASS(TIvhMcTaskWait)

  TIvhMcTaskWait(TClass eventClass, std::chrono::milliseconds timeoutMilliseconds)
      : TIvhMcTaskTimer(timeoutMilliseconds), eventClass_(eventClass) {}

  virtual bool Match(TIvhMcEvent* event) { (void)event; return true; }

  void Execute() override;
  void OnTimer() override;
  void Finalize() override;

private:
  void onEvent(TObject* sender, const TIvcNotification& notification);

  TClass eventClass_;
  TIvcSubscriptionId subscription_;
};

} // namespace Ivra
