// Thread services: every thread that takes queued calls owns a loop (an epoll
// set with an eventfd that wakes it); "alertable" means "inside that loop".
// Workers are never shared through locks: they receive work as queued calls and
// hand results back the same way, or through the main-thread queue. The events
// that threads wait for are eventfds, so that a wait can join the loop's poll.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "Frameworks/Core/Containers/Lists.h"
#include "Frameworks/Core/Rtl/QueuedCalls.h"

namespace Ivra {

// Infinite time-out for the waits below.
inline constexpr int kInfinite = -1;
// Wait results other than the index of the signalled event.
inline constexpr int kWaitFailed = -1;
inline constexpr int kWaitTimeout = -2;

// An event: auto-reset (a successful wait consumes the signal; signals given
// before a wait coalesce into one) or manual-reset (stays set until Reset).
// Backed by an eventfd, so it can join a poll with a thread's loop.
class Event {
public:
  // Raises the operating system's error when the eventfd cannot be made.
  explicit Event(bool manualReset = false, bool initialState = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Answer false with errno set on failure.
  bool set() noexcept;
  bool reset() noexcept;
  // Takes the signal when there is one (auto-reset) or answers whether set.
  [[nodiscard]] bool tryAcquire() noexcept;
  [[nodiscard]] int descriptor() const noexcept { return fd_; }

private:
  int fd_;
  bool manualReset_;
  std::atomic<bool> signalled_{false};  // manual-reset only
};

class ThreadLoop;
// A reference to a thread's loop: what calls are queued to, and what tells
// that the thread has ended. Valid after the thread ended (posting then fails).
using ThreadHandle = std::shared_ptr<ThreadLoop>;

// The loop of one thread: queued calls from any thread, plus descriptors
// watched by the owning thread (timers, non-blocking I/O).
class ThreadLoop {
public:
  using WatchProc = std::function<void(std::uint32_t events)>;

  ThreadLoop();  // raises when epoll or the eventfd cannot be made
  ~ThreadLoop();
  ThreadLoop(const ThreadLoop&) = delete;
  ThreadLoop& operator=(const ThreadLoop&) = delete;

  // The calling thread's loop, made on first use.
  static ThreadLoop& current();
  static ThreadHandle currentHandle();

  [[nodiscard]] pid_t threadId() const noexcept { return threadId_.load(std::memory_order_acquire); }
  // Set once the thread has ended its work; it may still be running its last
  // steps (thread-local data being freed).
  [[nodiscard]] Event& ended() noexcept { return ended_; }
  // Waits until the thread made for this loop is gone altogether, so that
  // nothing of it runs on while its owner tears down what it used. For the
  // owner, once `ended` is set; a second call, or one for a loop no thread was
  // made for, returns at once.
  void join() noexcept;
  [[nodiscard]] bool finished() const noexcept { return closed_.load(std::memory_order_acquire); }

  // Queues a call from any thread; the calls of one poster run in the order
  // posted. False with errno ESRCH when the thread has ended (the call is freed).
  // A call the owning thread posts to itself needs no wake: it runs at the end
  // of the loop's current turn, or the next turn does not wait.
  bool post(std::unique_ptr<QueuedCall> call) noexcept;
  // Whether calls are taken or posted by the owning thread and not run yet:
  // then the loop has work although its descriptor may not be readable.
  // Owning thread only.
  [[nodiscard]] bool hasPending() const noexcept { return pendingHead_ || ownHead_; }

  // Watches a descriptor for epoll events; the procedure runs in this loop's
  // thread. Owning thread only. Raises on failure. Answers a token for
  // unwatch, never kNoWatch.
  std::uint64_t watch(int fd, std::uint32_t events, WatchProc proc);
  // No watch has this token, so a holder may keep it for "not watching".
  static constexpr std::uint64_t kNoWatch = 0;
  // Stops watching: an event already fetched for the token is dropped.
  void unwatch(std::uint64_t token) noexcept;

  // Waits up to `timeoutMs` for queued calls or watched events and runs them
  // (without waiting while hasPending). Answers whether anything ran. Owning
  // thread only.
  bool runOnce(int timeoutMs);
  // The epoll descriptor: readable while calls of other threads or watched
  // events wait to be run; the thread's calls to itself are told by hasPending.
  [[nodiscard]] int descriptor() const noexcept { return epoll_; }

  // The thread machinery's own: bind the loop to the calling thread; refuse
  // and free further calls when the thread ends.
  void adopt() noexcept;
  // Makes `loop` the calling thread's own loop, as current() answers it (null:
  // none); for threads the factory starts, whose loop exists before they run.
  static void setCurrentHandle(ThreadHandle loop) noexcept;
  void finish() noexcept;
  // The thread made for this loop: joined by join(), or let go with the loop.
  void attachThread(pthread_t thread) noexcept;
  // Blocks until a thread has adopted the loop; answers its id.
  pid_t waitForThreadId() const noexcept;

private:
  struct Watch {
    int fd = -1;
    // Never 0: the token of the first watch would otherwise be kNoWatch.
    std::uint32_t generation = 1;
    bool active = false;
    WatchProc proc;
  };

  // Takes the calls of other threads (their wake has fired) behind the pending ones.
  void takeIncoming() noexcept;
  // Runs the pending calls and those the thread posted to itself before; what
  // they post to the thread runs on a later turn, so that watched events are
  // never starved by calls that keep queueing more.
  bool runPending();
  // Retires the entry's token: an event fetched for it is dropped.
  void retire(Watch& entry, std::uint32_t index) noexcept;

  int epoll_ = -1;
  int wake_ = -1;  // eventfd written when the incoming stack becomes non-empty
  std::atomic<pid_t> threadId_{0};
  std::atomic<bool> closed_{false};
  Event ended_{true, false};
  pthread_t thread_{};
  std::atomic<bool> joinable_{false};
  TIvcLinkedList<QueuedCall, &QueuedCall::next> incoming_;
  // Taken calls not yet run, oldest first; kept here so that a nested wait
  // inside a call goes on with them before newer ones.
  QueuedCall* pendingHead_ = nullptr;
  QueuedCall* pendingTail_ = nullptr;
  // Calls the owning thread posted to itself, oldest first; no other thread
  // touches them.
  QueuedCall* ownHead_ = nullptr;
  QueuedCall* ownTail_ = nullptr;
  std::vector<Watch> watches_;
  std::vector<std::uint32_t> freeWatches_;
};

// Waits for one of the events, running the thread's queued calls and watched
// events meanwhile and going on waiting after they ran. Answers the index of
// the signalled event, kWaitTimeout, or kWaitFailed (then raised with
// raiseOnError, else logged with its code).
int WaitForMultipleAlertable(std::span<Event* const> handles, bool raiseOnError, int timeoutMs = kInfinite);
int WaitForSingleAlertable(Event& handle, bool raiseOnError, int timeoutMs = kInfinite);
// The same without running anything of the thread's loop.
int waitForSingle(Event& handle, bool raiseOnError, int timeoutMs = kInfinite);
// Sleeps alertably: returns when queued calls or events ran (true) or when the
// time is up (false).
bool SleepAlertable(int timeoutMs);
// Runs the calling thread's loop until `done` answers true or the time is up;
// answers `done()`. The core's own message loop for tests and tools.
bool runLoopUntil(const std::function<bool()>& done, int timeoutMs);

// Queues proc(data) to the thread. On failure: with raiseOnError an
// operating-system exception "QueueUserApc failed"; otherwise the same text is
// logged at severity 2. Answers whether the call was queued.
bool QueueApc(TIvcQueuedProc proc, const ThreadHandle& thread, void* data, bool raiseOnError);
bool QueueApc(std::unique_ptr<QueuedCall> call, const ThreadHandle& thread, bool raiseOnError);

} // namespace Ivra
