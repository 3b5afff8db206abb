// Jobs: the unit of work client code hands to the engine. A job runs one task
// tree in the worker and reports started, progress (per cent) and finished
// (the root's final state) to the owner thread. The job manager, one per
// engine, keeps duration statistics per registered task class, which drive the
// progress estimate.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"
#include "Frameworks/Hardware/Conventional/Management/Tasks.h"

namespace Ivra {

class TIvhMcJobManager;
class TIvhMcLockManager;

// Durations in real time, as the tasks took them.
class TIvhMcTaskClassStatistics : public TObject {
  IVRA_CLASS(TIvhMcTaskClassStatistics)

  explicit TIvhMcTaskClassStatistics(TClass taskClass) : TaskClass(taskClass) {}

  std::chrono::nanoseconds LongestDuration{0};
  std::chrono::nanoseconds ShortestDuration = std::chrono::nanoseconds::max();
  std::chrono::nanoseconds TotalDuration{0};
  std::int64_t Failures = 0;
  std::int64_t Successes = 0;
  TClass TaskClass;
};

// A job's counters for one statistics class.
struct TIvhMcJobStatisticsSlot {
  TIvhMcTaskClassStatistics* Statistics = nullptr;
  std::int64_t TaskCount = 0;  // counted tasks of the job in the class
  std::int64_t DoneCount = 0;  // of them Succeeded, Failed or Skipped
  TIvhMcJob* Job = nullptr;
};

inline constexpr int kMaxStatisticsClasses = 16;

class TIvhMcJob : public TIvhMcObjectExternal {
  IVRA_CLASS(TIvhMcJob)

  // Make<TIvhMcJob>(manager, root): attaching starts the root in the worker.
  explicit TIvhMcJob(std::unique_ptr<TIvhMcTask> rootTask);
  // Frees the task tree; the log's chunks go back to the free list.
  ~TIvhMcJob() override;

  // The text log, oldest line first.
  [[nodiscard]] std::string GetText() const { return log_.Text(); }

  [[nodiscard]] TIvhMcTask* RootTask() const noexcept { return rootTask_.get(); }
  [[nodiscard]] TIvhMcJobManager* JobManager() const noexcept { return jobManager_; }
  [[nodiscard]] TIvhMcJobLog& TextLog() noexcept { return log_; }
  [[nodiscard]] std::int32_t LastPercent() const noexcept { return lastPercent_; }
  // While the whole tree is being detached at finalization.
  [[nodiscard]] bool DetachingTree() const noexcept { return detachingTree_; }

  // --- from the tasks (worker) ---
  // The slot of the first statistics class that is the class or an ancestor.
  [[nodiscard]] TIvhMcJobStatisticsSlot* SlotOfClass(TClass cls) noexcept;
  void TaskStatistics(TIvhMcTask* task, TIvhMcTaskState newState, TIvhMcTaskState previousState);
  // The root reached Succeeded, Failed, or Cancelled from Resetted or Executed.
  void RootFinished(TIvhMcTaskState state);

  void Initialize() override;
  void Finalize() override;

  // The per cent after `done` of `total`, given what was shown last: moves
  // forward over what is left, so an estimate that grows never goes backwards.
  [[nodiscard]] static std::int32_t ProgressPercent(std::int64_t done, std::int64_t total, std::int64_t lastDone,
                                                    std::int32_t lastPercent) noexcept;

private:
  friend class TIvhMcJobManager;
  // `now`: the performance counter, read once by the caller.
  void stopTiming(TIvhMcTask* task, std::int64_t now);
  void computeProgress(std::int64_t now);

  std::array<TIvhMcJobStatisticsSlot, kMaxStatisticsClasses> slots_{};
  TIvhMcJobManager* jobManager_ = nullptr;
  TIvhMcJobLog log_;
  std::int64_t lastDone_ = 0;
  std::int32_t lastPercent_ = 0;
  std::int64_t lastTime_ = 0;
  bool progressComputed_ = false;
  bool detachingTree_ = false;
  TIvhMcTask* timedTask_ = nullptr;
  std::unique_ptr<TIvhMcTask> rootTask_;
  TIvcWaitableTimer progressTimer_;
  TIvhMcJob* nextJob_ = nullptr;  // the job manager's list
  TIvhMcJob* previousJob_ = nullptr;
};

class TIvhMcJobManager : public TIvhMcObjectInternal {
  IVRA_CLASS(TIvhMcJobManager)

  explicit TIvhMcJobManager(TIvhMcManager& manager);
  ~TIvhMcJobManager() override;

  // Adds a task class to the process-wide registry (at most 16; asserted).
  static void RegisterTaskClass(TClass cls);
  [[nodiscard]] static std::int32_t RegisteredTaskClasses() noexcept;

  // Index of the first entry whose class is `cls` or an ancestor; -1 when none.
  [[nodiscard]] std::int32_t IndexOfClass(TClass cls) const noexcept;
  [[nodiscard]] TIvhMcTaskClassStatistics* Statistics(std::int32_t index) const noexcept {
    return statistics_[index].get();
  }
  [[nodiscard]] std::int32_t HighestIndex() const noexcept { return highestIndex_; }
  [[nodiscard]] TIvhMcLockManager* LockManager() const noexcept { return lockManager_; }

  // Every job not finalized yet: a stopping engine finalizes them first.
  void CollectDependents(TIvcInstanceGrowArray& list) override;

private:
  friend class TIvhMcJob;
  void link(TIvhMcJob* job) noexcept;
  void unlink(TIvhMcJob* job) noexcept;

  std::array<std::unique_ptr<TIvhMcTaskClassStatistics>, kMaxStatisticsClasses> statistics_;
  std::int32_t highestIndex_ = -1;
  TIvhMcJob* jobs_ = nullptr;
  TIvhMcLockManager* lockManager_ = nullptr;
};

class TIvhMcEventJobStarted : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhMcEventJobStarted)
  explicit TIvhMcEventJobStarted(TIvhMcJob* job) : TIvhMcEventExternal(job, {}) {}
};

class TIvhMcEventJobProgress : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhMcEventJobProgress)
  TIvhMcEventJobProgress(TIvhMcJob* job, std::int32_t percent) : TIvhMcEventExternal(job, {}), Percent(percent) {}
  const std::int32_t Percent;
};

class TIvhMcEventJobFinished : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhMcEventJobFinished)
  TIvhMcEventJobFinished(TIvhMcJob* job, TIvhMcTaskState state) : TIvhMcEventExternal(job, {}), State(state) {}
  const TIvhMcTaskState State;
};

} // namespace Ivra
