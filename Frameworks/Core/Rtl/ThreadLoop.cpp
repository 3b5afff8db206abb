#include "Frameworks/Core/Rtl/ThreadLoop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "Frameworks/Core/Rtl/Clock.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/FailureReports.h"
#include "Frameworks/Core/Rtl/ThreadIds.h"

namespace Ivra {
namespace {

// The calling thread's loop: owned by the thread's own holder for threads the
// factory did not start; adopted from the factory's start record otherwise.
struct LoopHolder {
  ThreadHandle loop;
  ~LoopHolder() {
    if (loop) loop->finish();
  }
};
thread_local LoopHolder loopHolder;

constexpr std::uint64_t kWakeToken = ~std::uint64_t{0};

std::int64_t remainingMs(std::int64_t deadline) noexcept {
  if (deadline < 0) return kInfinite;
  std::int64_t left = (deadline - performanceCounter() + 999'999) / 1'000'000;
  return left < 0 ? 0 : left;
}

std::int64_t deadlineAfter(int timeoutMs) noexcept {
  return timeoutMs < 0 ? -1 : performanceCounter() + std::int64_t{timeoutMs} * 1'000'000;
}

} // namespace

// --- events ---

Event::Event(bool manualReset, bool initialState) : manualReset_(manualReset) {
  fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ < 0) raiseLastOsError("eventfd");
  if (initialState) set();
}

Event::~Event() { closeDescriptor(fd_); }

bool Event::set() noexcept {
  if (manualReset_) signalled_.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  while (::write(fd_, &one, sizeof one) < 0) {
    if (errno == EINTR) continue;
    // EAGAIN: the counter is saturated, which is as set as it gets.
    return errno == EAGAIN;
  }
  return true;
}

bool Event::reset() noexcept {
  if (manualReset_) signalled_.store(false, std::memory_order_release);
  std::uint64_t value;
  while (::read(fd_, &value, sizeof value) < 0) {
    if (errno == EINTR) continue;
    return errno == EAGAIN;
  }
  return true;
}

bool Event::tryAcquire() noexcept {
  if (manualReset_) return signalled_.load(std::memory_order_acquire);
  std::uint64_t value;
  for (;;) {
    if (::read(fd_, &value, sizeof value) == sizeof value) return true;
    if (errno != EINTR) return false;
  }
}

// --- thread loops ---

ThreadLoop::ThreadLoop() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) raiseLastOsError("epoll_create1");
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) {
    int error = errno;
    closeDescriptor(epoll_);
    raiseOsError(error, "eventfd");
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeToken;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) {
    int error = errno;
    closeDescriptor(wake_);
    closeDescriptor(epoll_);
    raiseOsError(error, "epoll_ctl");
  }
}

ThreadLoop::~ThreadLoop() {
  // Nobody joined the thread: it frees its own resources when it ends.
  if (joinable_.exchange(false)) ::pthread_detach(thread_);
  freeChain(incoming_.TakeAllAtomic());
  freeChain(pendingHead_);
  freeChain(ownHead_);
  closeDescriptor(wake_);
  closeDescriptor(epoll_);
}

ThreadLoop& ThreadLoop::current() {
  if (!loopHolder.loop) {
    loopHolder.loop = std::make_shared<ThreadLoop>();
    loopHolder.loop->adopt();
  }
  return *loopHolder.loop;
}

ThreadHandle ThreadLoop::currentHandle() {
  current();
  return loopHolder.loop;
}

void ThreadLoop::setCurrentHandle(ThreadHandle loop) noexcept { loopHolder.loop = std::move(loop); }

void ThreadLoop::adopt() noexcept {
  threadId_.store(currentThreadId(), std::memory_order_release);
  threadId_.notify_all();
}

pid_t ThreadLoop::waitForThreadId() const noexcept {
  threadId_.wait(0, std::memory_order_acquire);
  return threadId();
}

void ThreadLoop::finish() noexcept {
  closed_.store(true, std::memory_order_seq_cst);
  freeChain(incoming_.TakeAllAtomic());
  freeChain(std::exchange(pendingHead_, nullptr));
  pendingTail_ = nullptr;
  freeChain(std::exchange(ownHead_, nullptr));
  ownTail_ = nullptr;
  ended_.set();
}

void ThreadLoop::attachThread(pthread_t thread) noexcept {
  thread_ = thread;
  joinable_.store(true, std::memory_order_release);
}

void ThreadLoop::join() noexcept {
  if (!joinable_.exchange(false)) return;
  if (::pthread_equal(thread_, ::pthread_self())) {
    ::pthread_detach(thread_);
    return;
  }
  ::pthread_join(thread_, nullptr);
}

bool ThreadLoop::post(std::unique_ptr<QueuedCall> call) noexcept {
  if (closed_.load(std::memory_order_acquire)) {
    errno = ESRCH;
    return false;
  }
  // The thread itself: the loop sees its own list before it waits, so the
  // eventfd is neither written nor read (a worker that completes every send
  // on a later turn would pay both per request).
  if (threadId_.load(std::memory_order_relaxed) == currentThreadId()) {
    QueuedCall* own = call.release();
    own->next = nullptr;
    appendChain(ownHead_, ownTail_, own);
    return true;
  }
  QueuedCall* previous = incoming_.PushAtomic(call.release());
  // Pairs with finish, which closes before it takes the stack: either the
  // thread takes this call, or this load sees it closed.
  if (closed_.load(std::memory_order_seq_cst)) {
    // The thread ended meanwhile and will never run what is left.
    freeChain(incoming_.TakeAllAtomic());
    errno = ESRCH;
    return false;
  }
  // A non-empty stack has a wake on its way that has not been consumed yet
  // (the loop reads the eventfd before it takes the stack).
  if (previous) return true;
  const std::uint64_t one = 1;
  while (::write(wake_, &one, sizeof one) < 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN) break;
    return false;
  }
  return true;
}

std::uint64_t ThreadLoop::watch(int fd, std::uint32_t events, WatchProc proc) {
  std::uint32_t index;
  if (!freeWatches_.empty()) {
    index = freeWatches_.back();
    freeWatches_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(watches_.size());
    watches_.emplace_back();
  }
  Watch& entry = watches_[index];
  entry.fd = fd;
  entry.active = true;
  entry.proc = std::move(proc);
  const std::uint64_t token = (std::uint64_t{entry.generation} << 32) | index;
  epoll_event event{};
  event.events = events;
  event.data.u64 = token;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
    int error = errno;
    entry.proc = nullptr;
    retire(entry, index);
    raiseOsError(error, "epoll_ctl");
  }
  return token;
}

void ThreadLoop::retire(Watch& entry, std::uint32_t index) noexcept {
  entry.active = false;
  entry.fd = -1;
  if (++entry.generation == 0) entry.generation = 1;
  freeWatches_.push_back(index);
}

void ThreadLoop::unwatch(std::uint64_t token) noexcept {
  const auto index = static_cast<std::uint32_t>(token);
  if (index >= watches_.size()) return;
  Watch& entry = watches_[index];
  if (!entry.active || entry.generation != static_cast<std::uint32_t>(token >> 32)) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.fd, nullptr);
  // Leave the procedure alone when it is the one running (it may unwatch itself).
  WatchProc dropped = std::move(entry.proc);
  retire(entry, index);
}

void ThreadLoop::takeIncoming() noexcept {
  // Read the wake before taking the stack: a post that finds the stack empty
  // writes the eventfd after its push, so no call is ever left without a wake.
  std::uint64_t value;
  while (::read(wake_, &value, sizeof value) < 0 && errno == EINTR) {
  }
  appendChain(pendingHead_, pendingTail_, incoming_.TakeAllAtomicFifo());
}

bool ThreadLoop::runPending() {
  ownTail_ = nullptr;
  appendChain(pendingHead_, pendingTail_, std::exchange(ownHead_, nullptr));
  bool ran = false;
  while (QueuedCall* call = popFront(pendingHead_, pendingTail_)) {
    std::unique_ptr<QueuedCall> owned(call);
    runQueuedCall(*owned);
    ran = true;
  }
  return ran;
}

bool ThreadLoop::runOnce(int timeoutMs) {
  epoll_event events[32];
  int count;
  // Calls waiting to run wake nothing: look for events without waiting.
  if (hasPending()) timeoutMs = 0;
  do {
    count = ::epoll_wait(epoll_, events, 32, timeoutMs);
  } while (count < 0 && errno == EINTR);
  if (count < 0) raiseLastOsError("epoll_wait");
  bool ran = false;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t token = events[i].data.u64;
    if (token == kWakeToken) {
      takeIncoming();
      ran |= runPending();
      continue;
    }
    const auto index = static_cast<std::uint32_t>(token);
    if (index >= watches_.size()) continue;
    Watch& entry = watches_[index];
    // A watch removed or replaced since the events were fetched gets nothing.
    if (!entry.active || entry.generation != static_cast<std::uint32_t>(token >> 32)) continue;
    WatchProc proc = entry.proc;  // the entry may be reused inside the call
    try {
      proc(events[i].events);
    } catch (...) {
      logCaughtException();
    }
    ran = true;
  }
  // The thread's calls to itself, and calls left by a nested wait that ended early.
  if (hasPending()) ran |= runPending();
  return ran;
}

// --- waits ---

namespace {

int failWait(int error, bool raiseOnError, std::string_view call) {
  if (raiseOnError) raiseOsError(error, call);
  logOsErrorCode(error, call);
  return kWaitFailed;
}

int waitFor(std::span<Event* const> handles, bool raiseOnError, int timeoutMs, bool alertable) {
  ThreadLoop* loop = alertable ? &ThreadLoop::current() : nullptr;
  const std::int64_t deadline = deadlineAfter(timeoutMs);
  std::vector<pollfd> fds;
  fds.reserve(handles.size() + 1);
  for (Event* handle : handles) fds.push_back({handle->descriptor(), POLLIN, 0});
  if (loop) fds.push_back({loop->descriptor(), POLLIN, 0});
  for (;;) {
    for (std::size_t i = 0; i < handles.size(); ++i)
      if (handles[i]->tryAcquire()) return static_cast<int>(i);
    const std::int64_t left = remainingMs(deadline);
    if (left == 0 && deadline >= 0) return kWaitTimeout;
    // The thread's calls to itself make no descriptor readable: run them
    // without waiting.
    const bool pending = loop && loop->hasPending();
    int ready = ::poll(fds.data(), fds.size(), pending ? 0 : static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return failWait(errno, raiseOnError, "poll");
    }
    if (loop && (pending || fds.back().revents)) {
      try {
        loop->runOnce(0);
      } catch (const std::system_error& e) {
        return failWait(e.code().value(), raiseOnError, "epoll_wait");
      }
    }
  }
}

} // namespace

int WaitForMultipleAlertable(std::span<Event* const> handles, bool raiseOnError, int timeoutMs) {
  return waitFor(handles, raiseOnError, timeoutMs, true);
}

int WaitForSingleAlertable(Event& handle, bool raiseOnError, int timeoutMs) {
  Event* handles[] = {&handle};
  return waitFor(handles, raiseOnError, timeoutMs, true);
}

int waitForSingle(Event& handle, bool raiseOnError, int timeoutMs) {
  Event* handles[] = {&handle};
  return waitFor(handles, raiseOnError, timeoutMs, false);
}

bool SleepAlertable(int timeoutMs) {
  ThreadLoop& loop = ThreadLoop::current();
  const std::int64_t deadline = deadlineAfter(timeoutMs);
  for (;;) {
    if (loop.runOnce(static_cast<int>(remainingMs(deadline)))) return true;
    if (deadline >= 0 && remainingMs(deadline) == 0) return false;
  }
}

bool runLoopUntil(const std::function<bool()>& done, int timeoutMs) {
  ThreadLoop& loop = ThreadLoop::current();
  const std::int64_t deadline = deadlineAfter(timeoutMs);
  while (!done()) {
    const std::int64_t left = remainingMs(deadline);
    if (left == 0) return done();
    // Short slices, so that a condition set by another thread is seen soon.
    loop.runOnce(static_cast<int>(left < 0 || left > 10 ? 10 : left));
  }
  return true;
}

bool QueueApc(std::unique_ptr<QueuedCall> call, const ThreadHandle& thread, bool raiseOnError) {
  if (thread && thread->post(std::move(call))) return true;
  if (!thread) errno = EINVAL;
  if (raiseOnError) raiseLastOsError("QueueUserApc failed");
  logMessage("QueueUserApc failed");
  return false;
}

bool QueueApc(TIvcQueuedProc proc, const ThreadHandle& thread, void* data, bool raiseOnError) {
  return QueueApc(makeQueuedCall(proc, data), thread, raiseOnError);
}

} // namespace Ivra
