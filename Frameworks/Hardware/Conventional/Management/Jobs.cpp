/*
 * Runs a tree of tasks as a job and turns the measured run times of task classes into a progress
 * percentage. Task classes are registered first; the manager object then builds one statistics
 * entry for each, shared by its jobs, while a job keeps its own task counts in a slot per entry.
 * Initialize links the job and starts the root task. State changes reported to TaskStatistics
 * update counts and times, and computeProgress raises an event when the percentage moves. Finalize
 * cancels a root still running, detaches the tree and unlinks the job.
 */
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Hardware/Conventional/Management/Locks.h"

namespace Ivra {

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Management.Jobs";

using S = TIvhMcTaskState;

// The process-wide registry of statistics classes, in registration order.
// Filled by the modules' registration at start-up, read by the workers.
TClass registeredClasses[kMaxStatisticsClasses];
std::atomic<std::int32_t> registeredCount{0};

// Progress for long tasks only: a class whose longest run is over this much
// engine time arms the periodic progress timer.
constexpr std::chrono::seconds kLongTask{10};
constexpr std::chrono::milliseconds kProgressPeriod{3000};
// Progress is computed at most this often (engine time).
constexpr std::chrono::seconds kProgressInterval{1};

} // namespace

IVRA_DEFINE_CLASS(TIvhMcTaskClassStatistics, TObject, "Ivra.Hardware.Management.Jobs");
IVRA_DEFINE_CLASS(TIvhMcJob, TIvhMcObjectExternal, "Ivra.Hardware.Management.Jobs");
IVRA_DEFINE_CLASS(TIvhMcJobManager, TIvhMcObjectInternal, "Ivra.Hardware.Management.Jobs");
IVRA_DEFINE_CLASS(TIvhMcEventJobStarted, TIvhMcEventExternal, "Ivra.Hardware.Management.Jobs");
IVRA_DEFINE_CLASS(TIvhMcEventJobProgress, TIvhMcEventExternal, "Ivra.Hardware.Management.Jobs");
IVRA_DEFINE_CLASS(TIvhMcEventJobFinished, TIvhMcEventExternal, "Ivra.Hardware.Management.Jobs");

// ---------------------------------------------------------------- job

TIvhMcJob::TIvhMcJob(std::unique_ptr<TIvhMcTask> rootTask) : rootTask_(std::move(rootTask)) { IVC_ASSERT(rootTask_); }

TIvhMcJob::~TIvhMcJob() = default;

// Null before Initialize has found the manager, or when neither the class nor an ancestor of it is
// registered.
TIvhMcJobStatisticsSlot* TIvhMcJob::SlotOfClass(TClass cls) noexcept {
  if (!jobManager_) return nullptr;
  const std::int32_t index = jobManager_->IndexOfClass(cls);
  return index < 0 ? nullptr : &slots_[index];
}

void TIvhMcJob::Initialize() {
  TIvhMcObjectExternal::Initialize();
  jobManager_ = FindOrCreateOwnerObject<TIvhMcJobManager>();
  // The slots are filled before the root is attached, because TaskStatistics asserts that a task's
  // slot has its statistics.
  for (std::int32_t i = 0; i <= jobManager_->HighestIndex(); ++i) {
    slots_[i].Statistics = jobManager_->Statistics(i);
    slots_[i].Job = this;
  }
  jobManager_->link(this);
  // Raised before the root runs, so that the started event precedes any progress or finished event
  // of this job.
  TIvhMcEventExternal::Raise<TIvhMcEventJobStarted>(this);
  TIvhMcTask* root = rootTask_.get();
  root->Guarded([this, root] {
    root->Attach(this);
    root->ChangeState(S::Executed);
  });
}

void TIvhMcJob::Finalize() {
  // The finished event of this cancel is dropped: the job is no longer Active.
  if (rootTask_->State() == S::Executed) rootTask_->Guarded([this] { rootTask_->ChangeState(S::Cancelled); });
  if (rootTask_->Job()) {
    log_.ForgetAllTasks();
    detachingTree_ = true;
    rootTask_->Detach();
    detachingTree_ = false;
  }
  timedTask_ = nullptr;
  // No manager means that Initialize never got that far; unlink itself copes with a job that was
  // not linked.
  if (jobManager_) jobManager_->unlink(this);
  progressTimer_.Close();
  TIvhMcObjectExternal::Finalize();
}

void TIvhMcJob::RootFinished(TIvhMcTaskState state) {
  TIvhMcEventExternal::Raise<TIvhMcEventJobFinished>(this, state);
  if (state != S::Succeeded) WriteEngineLog("Job failed", GetText(), 2);
}

// Keeps the slot's TaskCount and DoneCount in step with the task's state. Successes, failures and
// durations are recorded for uncounted tasks too; progress and timing concern counted ones only.
void TIvhMcJob::TaskStatistics(TIvhMcTask* task, TIvhMcTaskState newState, TIvhMcTaskState previousState) {
  TIvhMcJobStatisticsSlot* slot = task->StatisticsSlot();
  IVC_ASSERT(slot && slot->Statistics);
  TIvhMcTaskClassStatistics& statistics = *slot->Statistics;
  const bool counted = task->Counted();
  switch (newState) {
    case S::Executed:
      if (!counted) break;
      // One counted task is timed at a time: the previous one must have gone through stopTiming
      // first.
      IVC_ASSERT(!timedTask_);
      timedTask_ = task;
      if (statistics.LongestDuration > Manager()->RealTime(kLongTask)) {
        const std::chrono::nanoseconds period = Manager()->RealTime(kProgressPeriod);
        progressTimer_.Start(period, period, false,
                            [this](std::uint32_t, std::uint32_t) { computeProgress(performanceCounter()); });
      }
      break;
    case S::Succeeded: {
      const std::int64_t now = performanceCounter();
      const std::chrono::nanoseconds duration(now - task->StartTime());
      ++statistics.Successes;
      statistics.TotalDuration += duration;
      statistics.ShortestDuration = std::min(statistics.ShortestDuration, duration);
      statistics.LongestDuration = std::max(statistics.LongestDuration, duration);
      if (!counted) break;
      // Counted as done before stopTiming recomputes: the task moves from its elapsed time to its
      // full weight without being counted twice or dropping out.
      ++slot->DoneCount;
      stopTiming(task, now);
      break;
    }
    case S::Failed:
      // The duration of a failure is left out, so the class's shortest, longest and total times
      // describe successful runs only.
      ++statistics.Failures;
      if (!counted) break;
      ++slot->DoneCount;
      stopTiming(task, performanceCounter());
      break;
    case S::Cancelled:
      if (!counted) break;
      // A cancelled task leaves the total altogether, and the done count as well if it had already
      // ended, so that done never includes a task the total lacks.
      --slot->TaskCount;
      if (previousState == S::Succeeded || previousState == S::Failed || previousState == S::Skipped)
        --slot->DoneCount;
      if (task == timedTask_) stopTiming(task, performanceCounter());
      break;
    case S::Resetted:
      if (!counted) break;
      --slot->DoneCount;
      computeProgress(performanceCounter());
      break;
    case S::Skipped:
      if (!counted) break;
      ++slot->DoneCount;
      computeProgress(performanceCounter());
      break;
  }
}

void TIvhMcJob::stopTiming(TIvhMcTask* task, std::int64_t now) {
  IVC_ASSERT(task == timedTask_);
  timedTask_ = nullptr;
  progressTimer_.Stop(false);
  computeProgress(now);
}

// Spreads the remaining percent over the remaining work, so a total that grows does not pull the
// figure back. With lastDone 20 at 40 percent, done 30 of total 100 gives 40 + 10 * 60 / 80 = 47.
// Only when done shrinks, after a cancel or reset, is the plain ratio taken, which may be lower.
// The caller ensures that total is above zero.
std::int32_t TIvhMcJob::ProgressPercent(std::int64_t done, std::int64_t total, std::int64_t lastDone,
                                        std::int32_t lastPercent) noexcept {
  std::int64_t percent;
  if (done == lastDone)
    percent = lastPercent;
  else if (done < lastDone)
    percent = done * 100 / total;
  else if (total > lastDone)
    percent = lastPercent + (done - lastDone) * (100 - lastPercent) / (total - lastDone);
  else
    percent = 100;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(percent, 0, 100));
}

void TIvhMcJob::computeProgress(std::int64_t now) {
  // The sums are built afresh from the slots on each pass, so a skipped call loses nothing for the
  // next one. The first call always passes.
  if (progressComputed_ && std::chrono::nanoseconds(now - lastTime_) < Manager()->RealTime(kProgressInterval)) return;
  // The work in nanoseconds: each task counts for the longest its class took.
  std::int64_t total = 0, done = 0;
  for (std::int32_t i = 0; i <= jobManager_->HighestIndex(); ++i) {
    const std::int64_t longest = slots_[i].Statistics->LongestDuration.count();
    total += slots_[i].TaskCount * longest;
    done += slots_[i].DoneCount * longest;
  }
  std::int32_t percent = 0;
  // Without counted tasks or known durations the total is zero; percent stays 0 and the division
  // is avoided.
  if (total > 0) {
    if (timedTask_) {
      const std::int64_t cap = timedTask_->StatisticsSlot()->Statistics->LongestDuration.count();
      std::int64_t elapsed = now - timedTask_->StartTime();
      // A running task adds at most its class's longest time. With three tasks of 2 s, one done
      // and one running for 1 s, done is 3 of 6 s; past 2 s it stays at 4, so further timer ticks
      // could not move it and the timer stops.
      if (elapsed >= cap) {
        elapsed = cap;
        progressTimer_.Stop(false);
      }
      done += elapsed;
    }
    percent = ProgressPercent(done, total, lastDone_, lastPercent_);
  }
  if (percent != lastPercent_) TIvhMcEventExternal::Raise<TIvhMcEventJobProgress>(this, percent);
  lastDone_ = done;
  lastPercent_ = percent;
  lastTime_ = now;
  progressComputed_ = true;
}

// ---------------------------------------------------------------- job manager

void TIvhMcJobManager::RegisterTaskClass(TClass cls) {
  // The entry is written before the release store publishes the new count, so a reader that
  // acquires the count sees valid entries. Load and store are separate steps: registrations must
  // not overlap.
  const std::int32_t count = registeredCount.load(std::memory_order_acquire);
  IVC_ASSERT(count < kMaxStatisticsClasses);
  registeredClasses[count] = cls;
  registeredCount.store(count + 1, std::memory_order_release);
}

std::int32_t TIvhMcJobManager::RegisteredTaskClasses() noexcept {
  return registeredCount.load(std::memory_order_acquire);
}

// Takes the classes registered by now; later registrations do not reach this manager.
TIvhMcJobManager::TIvhMcJobManager(TIvhMcManager& manager) : TIvhMcObjectInternal(manager) {
  const std::int32_t count = RegisteredTaskClasses();
  std::int32_t used = 0;
  for (std::int32_t r = 0; r < count && used < kMaxStatisticsClasses; ++r) {
    const TClass cls = registeredClasses[r];
    // A class stands before its ancestors, so the first match is the nearest.
    std::int32_t at = used;
    for (std::int32_t i = 0; i < used; ++i) {
      if (cls->inheritsFrom(statistics_[i]->TaskClass)) {
        at = i;
        break;
      }
    }
    // Opens a gap before the first ancestor, or at the end if there is none. Registering A, then B
    // derived from A, then C derived from B gives B, A and then C, B, A.
    std::move_backward(statistics_.begin() + at, statistics_.begin() + used, statistics_.begin() + used + 1);
    statistics_[at] = std::make_unique<TIvhMcTaskClassStatistics>(cls);
    ++used;
  }
  highestIndex_ = used - 1;
  lockManager_ = FindOrCreateOwnerObject<TIvhMcLockManager>();
}

TIvhMcJobManager::~TIvhMcJobManager() = default;

std::int32_t TIvhMcJobManager::IndexOfClass(TClass cls) const noexcept {
  for (std::int32_t i = 0; i <= highestIndex_; ++i)
    if (cls->inheritsFrom(statistics_[i]->TaskClass)) return i;
  return -1;
}

void TIvhMcJobManager::CollectDependents(TIvcInstanceGrowArray& list) {
  // Every job not finalized yet, whatever its state (see the object manager's).
  for (TIvhMcJob* job = jobs_; job; job = job->nextJob_) list.Add(job);
}

void TIvhMcJobManager::link(TIvhMcJob* job) noexcept {
  job->previousJob_ = nullptr;
  job->nextJob_ = jobs_;
  if (jobs_) jobs_->previousJob_ = job;
  jobs_ = job;
}

// Harmless for a job that is not in the list: it has no predecessor and is not the head. Clearing
// both links keeps a repeated call harmless too.
void TIvhMcJobManager::unlink(TIvhMcJob* job) noexcept {
  if (job->previousJob_)
    job->previousJob_->nextJob_ = job->nextJob_;
  else if (jobs_ == job)
    jobs_ = job->nextJob_;
  else
    return;  // not linked
  if (job->nextJob_) job->nextJob_->previousJob_ = job->previousJob_;
  job->previousJob_ = job->nextJob_ = nullptr;
}

} // namespace Ivra
