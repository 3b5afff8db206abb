#include "Frameworks/Core/Rtl/Synchronization.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <map>
#include <new>
#include <thread>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Log.h"

namespace Ivra {
namespace {

constexpr std::string_view ivraModule = "Ivra.Core.Rtl.Synchronization";

constinit TIvcSingletonSlot managerSlot{0};

// Compare-and-swap spinning that yields the processor: the core's only lock.
class SpinGuard {
public:
  explicit SpinGuard(std::atomic<bool>& flag) noexcept : flag_(flag) {
    while (flag_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  }
  ~SpinGuard() { flag_.store(false, std::memory_order_release); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

private:
  std::atomic<bool>& flag_;
};

// Stand-in for the named mappings through which a process shares one state
// block per class: a table of names, each with the block's address and the
// number of open handles. The core library exists once per process, and so
// does this table.
struct Mapping {
  std::int32_t* block;
  int handles;
};

constinit std::atomic<bool> mappingsLock{false};

std::map<std::string, Mapping>& mappings() {
  static std::map<std::string, Mapping> table;
  return table;
}

} // namespace

// --- creation guard ---

bool TryCreateSingleton(TIvcSingletonSlot& slot, TIvcSingletonConstructor construct) {
  std::uintptr_t expected = 0;
  while (!slot.compare_exchange_weak(expected, kSingletonCreating, std::memory_order_acquire,
                                     std::memory_order_acquire)) {
    if (expected > kSingletonCreating) return false;
    if (expected == kSingletonCreating) std::this_thread::yield();
    expected = 0;
  }
  void* instance;
  try {
    instance = construct();
  } catch (...) {
    slot.store(0, std::memory_order_release);
    throw;
  }
  slot.exchange(reinterpret_cast<std::uintptr_t>(instance), std::memory_order_acq_rel);
  return true;
}

void GetSingleton(TIvcSingletonSlot& slot, TIvcSingletonConstructor construct, TIvcSingletonDestructor destroy) {
  if (TryCreateSingleton(slot, construct)) TIvcSingletonManager::Register(slot, destroy);
}

// --- manager ---

void TIvcSingletonManager::Register(TIvcSingletonSlot& slot, TIvcSingletonDestructor destroy) {
  TryCreateSingleton(managerSlot, [] { return static_cast<void*>(new TIvcSingletonManager()); });
  auto* manager = reinterpret_cast<TIvcSingletonManager*>(managerSlot.load(std::memory_order_acquire));
  manager->entries_.PushAtomic(new Entry{nullptr, &slot, destroy});
}

void TIvcSingletonManager::ReleaseAll() {
  std::uintptr_t value = managerSlot.load(std::memory_order_acquire);
  if (value <= kSingletonCreating) return;
  auto* manager = reinterpret_cast<TIvcSingletonManager*>(value);
  // The manager stays in its slot until the end, so a singleton made by
  // another's destructor is registered here and freed in its turn.
  while (Entry* entry = manager->entries_.PopAtomic()) {
    std::uintptr_t instance = entry->slot->exchange(0, std::memory_order_acq_rel);
    if (instance > kSingletonCreating) entry->destroy(reinterpret_cast<void*>(instance));
    delete entry;
  }
  managerSlot.store(0, std::memory_order_release);
  delete manager;
}

// --- process singletons ---

IVRA_DEFINE_CLASS(TIvcProcessSingleton, TObject, "Ivra.Core.Rtl.Synchronization");

TIvcProcessSingleton::~TIvcProcessSingleton() {
  // Detach needs the derived class (DoneShared), so it must have run already.
  if (sharedBlock_ || mappingHandle_) std::abort();
}

std::string TIvcProcessSingleton::MappingName() const {
  return fmt::format("Local\\{}.{:08X}", classType()->qualifiedName(), static_cast<std::uint32_t>(getpid()));
}

void TIvcProcessSingleton::Create() {
  if (Attach()) {
    TIvcDllDetachNotifier::Instance().Add(
        [](void* self) { static_cast<TIvcProcessSingleton*>(self)->Detach(); }, this);
    return;
  }
  if (!AllowDetached()) {
    int error = errno ? errno : ENOMEM;
    Detach();
    raiseOsError(error, "TIvcProcessSingleton.Attach");
  }
}

void TIvcProcessSingleton::BeforeDestruction() noexcept { Detach(); }

void TIvcProcessSingleton::destroySingleton(TIvcProcessSingleton* instance) noexcept {
  instance->BeforeDestruction();
  delete instance;
}

bool TIvcProcessSingleton::Attach() {
  const std::string name = MappingName();
  const int size = SharedDataSize();
  IVC_ASSERT(size >= 0);

  SpinGuard guard(mappingsLock);
  auto& table = mappings();
  if (auto found = table.find(name); found != table.end()) {
    // An existing block: take a handle and a reference.
    ++found->second.handles;
    mappingHandle_ = &found->second;
    sharedBlock_ = found->second.block;
    std::atomic_ref<std::int32_t>(*sharedBlock_).fetch_add(1);
    InitShared(SharedData(), false);
    return true;
  }

  void* block = std::calloc(1, kSharedDataOffset + static_cast<std::size_t>(size));
  if (!block) {
    errno = ENOMEM;
    return false;
  }
  sharedBlock_ = static_cast<std::int32_t*>(block);
  *sharedBlock_ = 1;
  InitShared(SharedData(), true);
  auto inserted = table.emplace(name, Mapping{sharedBlock_, 1});
  mappingHandle_ = &inserted.first->second;
  return true;
}

void TIvcProcessSingleton::Detach() noexcept {
  SpinGuard guard(mappingsLock);
  if (mappingHandle_) {
    auto& table = mappings();
    for (auto it = table.begin(); it != table.end(); ++it) {
      if (&it->second != mappingHandle_) continue;
      if (--it->second.handles == 0) table.erase(it);
      break;
    }
    mappingHandle_ = nullptr;
  }
  if (sharedBlock_) {
    const bool isLast = std::atomic_ref<std::int32_t>(*sharedBlock_).fetch_sub(1) == 1;
    DoneShared(isLast);
    if (isLast) std::free(sharedBlock_);
    sharedBlock_ = nullptr;
  }
}

// --- module-detach notifier ---

namespace {
constinit TIvcSingleton<TIvcDllDetachNotifier> notifierSingleton;
// Holds the notifier from its construction until a detach (or its
// destruction) takes it, so exactly one of them gets the items.
constinit std::atomic<TIvcDllDetachNotifier*> registeredNotifier{nullptr};
} // namespace

TIvcDllDetachNotifier& TIvcDllDetachNotifier::Instance() { return notifierSingleton.Instance(); }

TIvcDllDetachNotifier::TIvcDllDetachNotifier() { registeredNotifier.store(this, std::memory_order_release); }

TIvcDllDetachNotifier::~TIvcDllDetachNotifier() {
  if (take() != this) return;
  Item* item = items_.TakeAllAtomic();
  while (item) {
    Item* next = item->next;
    delete item;
    item = next;
  }
}

TIvcDllDetachNotifier* TIvcDllDetachNotifier::take() noexcept {
  TIvcDllDetachNotifier* notifier = registeredNotifier.load(std::memory_order_acquire);
  while (notifier && !registeredNotifier.compare_exchange_weak(notifier, nullptr, std::memory_order_acq_rel)) {
  }
  return notifier;
}

void TIvcDllDetachNotifier::Add(TProc proc, void* data) { items_.PushAtomic(new Item{nullptr, proc, data}); }

void TIvcDllDetachNotifier::DllDetachProc(int reason) {
  if (reason != 0) return;
  TIvcDllDetachNotifier* notifier = take();
  if (!notifier) return;
  Item* item = notifier->items_.TakeAllAtomicFifo();
  while (item) {
    Item* next = item->next;
    item->proc(item->data);
    delete item;
    item = next;
  }
}


// ===================== thread services =====================

namespace {

// Failures that must not raise go to the log (to stderr while there is none).
void logOsErrorCode(int code, std::string_view call) noexcept {
  if (TIvcLog* log = TIvcLog::Peek()) {
    try {
      const TIvcLogArgument arguments[] = {TIvcLogArgument(call)};
      log->WriteOSError(code, arguments, ivcLogCallStack);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "%.*s: error %d\n", static_cast<int>(call.size()), call.data(), code);
}

void logMessage(std::string_view text) noexcept {
  if (TIvcLog* log = TIvcLog::Peek()) {
    try {
      log->WriteMessage(text, TIvcLogArguments(), ivcLogCallStack, ivcLogError);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

// The exception itself was recorded where it was raised; this notes that a
// queued call let it go.
void logCaughtException() noexcept {
  std::string text;
  try {
    throw;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  if (TIvcLog* log = TIvcLog::Peek()) {
    try {
      log->WriteMessage("Queued call raised an exception", {TIvcLogArgument(std::string_view(text))}, 0, ivcLogError);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "Queued call raised an exception: %s\n", text.c_str());
}

void closeDescriptor(int& fd) noexcept {
  if (fd < 0) return;
  if (::close(fd) != 0) logOsErrorCode(errno, "close");
  fd = -1;
}

// Appends a private chain to a first-in first-out list given by head and tail.
void appendChain(QueuedCall*& head, QueuedCall*& tail, QueuedCall* chain) noexcept {
  if (!chain) return;
  QueuedCall* last = chain;
  while (last->next) last = last->next;
  if (tail)
    tail->next = chain;
  else
    head = chain;
  tail = last;
}

QueuedCall* popFront(QueuedCall*& head, QueuedCall*& tail) noexcept {
  QueuedCall* item = head;
  if (item) {
    head = item->next;
    if (!head) tail = nullptr;
    item->next = nullptr;
  }
  return item;
}

void freeChain(QueuedCall* chain) noexcept {
  while (chain) {
    QueuedCall* next = chain->next;
    delete chain;
    chain = next;
  }
}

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

namespace {

// Ids are asked for on every post, so they are cached; a forked child has new
// ones, which the fork count tells.
constinit std::atomic<int> forkCount{0};
constinit std::atomic<pid_t> processId{0};

void afterFork() noexcept {
  processId.store(static_cast<pid_t>(::getpid()), std::memory_order_relaxed);
  forkCount.fetch_add(1, std::memory_order_relaxed);
}

pid_t cachedProcessId() noexcept {
  pid_t id = processId.load(std::memory_order_relaxed);
  if (id == 0) {
    static const bool registered = ::pthread_atfork(nullptr, nullptr, &afterFork) == 0;
    (void)registered;
    id = static_cast<pid_t>(::getpid());
    processId.store(id, std::memory_order_relaxed);
  }
  return id;
}

} // namespace

pid_t currentThreadId() noexcept {
  thread_local pid_t id = 0;
  thread_local int seenForks = -1;
  const int forks = forkCount.load(std::memory_order_relaxed);
  if (seenForks != forks) {
    cachedProcessId();
    id = static_cast<pid_t>(::syscall(SYS_gettid));
    seenForks = forks;
  }
  return id;
}

bool isMainThread() noexcept { return currentThreadId() == cachedProcessId(); }

std::int64_t performanceCounter() noexcept {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t fileTimeNow() noexcept {
  // 1601-01-01 to 1970-01-01 in 100-ns units.
  constexpr std::int64_t kEpochDifference = 116'444'736'000'000'000;
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return kEpochDifference + std::int64_t{ts.tv_sec} * 10'000'000 + ts.tv_nsec / 100;
}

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

// --- queued calls ---

std::unique_ptr<QueuedCall> makeQueuedCall(TIvcQueuedProc proc, void* data) {
  struct Call final : QueuedCall {
    Call(TIvcQueuedProc p, void* d) noexcept : proc(p), data(d) {}
    void Run() override { proc(data); }
    TIvcQueuedProc proc;
    void* data;
  };
  return std::make_unique<Call>(proc, data);
}

void runQueuedCall(QueuedCall& call) noexcept {
  try {
    call.Run();
  } catch (...) {
    logCaughtException();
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
  QueuedCall* previous = incoming_.PushAtomic(call.release());
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (closed_.load(std::memory_order_relaxed)) {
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
    entry.active = false;
    entry.proc = nullptr;
    ++entry.generation;
    freeWatches_.push_back(index);
    raiseOsError(error, "epoll_ctl");
  }
  return token;
}

void ThreadLoop::unwatch(std::uint64_t token) noexcept {
  const auto index = static_cast<std::uint32_t>(token);
  if (index >= watches_.size()) return;
  Watch& entry = watches_[index];
  if (!entry.active || entry.generation != static_cast<std::uint32_t>(token >> 32)) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.fd, nullptr);
  entry.active = false;
  entry.fd = -1;
  // Leave the procedure alone when it is the one running (it may unwatch itself).
  WatchProc dropped = std::move(entry.proc);
  ++entry.generation;
  freeWatches_.push_back(index);
}

bool ThreadLoop::runCalls() {
  // Read the wake before taking the stack: a post that finds the stack empty
  // writes the eventfd after its push, so no call is ever left without a wake.
  std::uint64_t value;
  while (::read(wake_, &value, sizeof value) < 0 && errno == EINTR) {
  }
  appendChain(pendingHead_, pendingTail_, incoming_.TakeAllAtomicFifo());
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
  do {
    count = ::epoll_wait(epoll_, events, 32, timeoutMs);
  } while (count < 0 && errno == EINTR);
  if (count < 0) raiseLastOsError("epoll_wait");
  bool ran = false;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t token = events[i].data.u64;
    if (token == kWakeToken) {
      ran |= runCalls();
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
  // Calls left by a nested wait that ended early.
  if (pendingHead_) ran |= runCalls();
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
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return failWait(errno, raiseOnError, "poll");
    }
    if (loop && fds.back().revents) {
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

// --- thread factory ---

IVRA_DEFINE_CLASS(TIvcThreadFactory, TObject, "Ivra.Core.Rtl.Synchronization");

namespace {
constinit TIvcSingleton<TIvcThreadFactory> threadFactorySingleton;

// A stack of the thread's own for signal handlers, so that a thread that ran
// out of stack still gets its fault recorded.
class SignalStack {
public:
  SignalStack() : memory_(new (std::nothrow) char[kSize]) {
    if (!memory_) return;
    stack_t stack{};
    stack.ss_sp = memory_.get();
    stack.ss_size = kSize;
    if (::sigaltstack(&stack, nullptr) != 0) memory_.reset();
  }
  ~SignalStack() {
    if (!memory_) return;
    stack_t stack{};
    stack.ss_flags = SS_DISABLE;
    ::sigaltstack(&stack, nullptr);
  }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

private:
  static constexpr std::size_t kSize = 64 * 1024;
  std::unique_ptr<char[]> memory_;
};

void* threadStart(void* raw) {
  std::unique_ptr<TIvcThreadFactory::TParameter> parameter(static_cast<TIvcThreadFactory::TParameter*>(raw));
  SignalStack signalStack;
  ThreadHandle loop = parameter->loop;
  loopHolder.loop = loop;
  if (!parameter->name.empty()) {
    // The kernel keeps 15 characters of a thread's name.
    ::pthread_setname_np(::pthread_self(), parameter->name.substr(0, 15).c_str());
  }
  loop->adopt();
  try {
    parameter->method(parameter->argument);
  } catch (...) {
    logCaughtException();
  }
  parameter.reset();
  loopHolder.loop.reset();
  loop->finish();
  return nullptr;
}

} // namespace

TIvcThreadFactory& TIvcThreadFactory::Instance() { return threadFactorySingleton.Instance(); }

ThreadHandle TIvcThreadFactory::CreateThread(void* argument, pid_t& threadId, std::string_view name, TMethod method) {
  return CreateThread(argument, threadId, name, std::function<void(void*)>(method));
}

ThreadHandle TIvcThreadFactory::CreateThread(void* argument, pid_t& threadId, std::string_view name,
                                             std::function<void(void*)> method) {
  threadId = 0;
  ThreadHandle loop;
  try {
    loop = std::make_shared<ThreadLoop>();
  } catch (const std::system_error& e) {
    errno = e.code().value();
    return nullptr;
  }
  auto parameter = std::make_unique<TParameter>(TParameter{this, std::string(name), std::move(method), argument, loop});
  // Joinable, so that an owner can wait for the very end of the thread; a
  // thread nobody joins is let go when its loop is freed.
  pthread_t thread;
  int error = ::pthread_create(&thread, nullptr, &threadStart, parameter.get());
  if (error != 0) {
    errno = error;
    return nullptr;
  }
  parameter.release();
  loop->attachThread(thread);
  // The id is the kernel's, known once the thread runs.
  threadId = loop->waitForThreadId();
  return loop;
}

std::string TIvcThreadFactory::GetThreadName(pid_t) const { return {}; }

// --- alertable workers ---

IVRA_DEFINE_CLASS(TIvcThreadAlertable, TObject, "Ivra.Core.Rtl.Synchronization");

TIvcThreadAlertable::TIvcThreadAlertable() : ownerThreadId_(currentThreadId()) {
  if (!isMainThread()) ownerThreadHandle_ = ThreadLoop::currentHandle();
}

TIvcThreadAlertable::~TIvcThreadAlertable() {
  // The worker runs virtual handlers of the derived object, so it must have
  // been stopped before the derived part was destroyed.
  if (workerThreadHandle_ && !stopped_) std::abort();
}

void TIvcThreadAlertable::Create() {
  IVC_ASSERT(!workerThreadHandle_);
  workerThreadHandle_ = TIvcThreadFactory::Instance().CreateThread(
      nullptr, workerThreadId_, className(), [this](void* argument) { ThreadBody(argument); });
  if (!workerThreadHandle_) raiseLastOsError("CreateThread");
}

void TIvcThreadAlertable::ThreadBody(void*) {
  OnStart();
  while (!terminated_) SleepAlertable(kInfinite);
  OnStop();
}

void TIvcThreadAlertable::Terminate() {
  if (!stopEvent_.set()) raiseLastOsError("SetEvent");
  terminated_ = true;
}

void TIvcThreadAlertable::PostToThread(std::unique_ptr<QueuedCall> call) {
  IVC_ASSERT(!destroying_.load(std::memory_order_acquire));
  QueueApc(std::move(call), workerThreadHandle_, true);
}

void TIvcThreadAlertable::PostToThread(TIvcQueuedProc proc, void* data) { PostToThread(makeQueuedCall(proc, data)); }

void TIvcThreadAlertable::PostToOwner(std::unique_ptr<QueuedCall> call) {
  IVC_ASSERT(currentThreadId() == workerThreadId_);
  IVC_ASSERT(ownerThreadHandle_ != nullptr);
  QueueApc(std::move(call), ownerThreadHandle_, true);
}

void TIvcThreadAlertable::PostToOwner(TIvcQueuedProc proc, void* data) { PostToOwner(makeQueuedCall(proc, data)); }

void TIvcThreadAlertable::PostToMainThread(std::unique_ptr<QueuedCall> call) {
  IVC_ASSERT(currentThreadId() == workerThreadId_);
  IVC_ASSERT(ownerThreadHandle_ == nullptr);
  TIvcMainThread::Instance().Queue(std::move(call));
}

void TIvcThreadAlertable::PostToMainThread(TIvcQueuedProc proc, void* data) {
  PostToMainThread(makeQueuedCall(proc, data));
}

void TIvcThreadAlertable::BeforeDestruction() {
  IVC_ASSERT(currentThreadId() == ownerThreadId_);
  if (!workerThreadHandle_ || stopped_) return;
  PostToThread(makeQueuedCall([this] { Terminate(); }));
  destroying_.store(true, std::memory_order_release);
  if (!ownerThreadHandle_) {
    // The calls the worker queued to the main thread run before we return:
    // the worker's own (up to its stop) and those of its OnStop.
    waitForSingle(stopEvent_, true);
    TIvcMainThread::Instance().ProcessQueue();
    waitForSingle(workerThreadHandle_->ended(), true);
    workerThreadHandle_->join();
    TIvcMainThread::Instance().ProcessQueue();
  } else {
    WaitForSingleAlertable(stopEvent_, true);
    WaitForSingleAlertable(workerThreadHandle_->ended(), true);
    workerThreadHandle_->join();
    // Calls run in the order queued: once our own call has run, so has
    // everything the worker queued to us before it ended.
    QueueApc(makeQueuedCall([this] { stopEvent_.set(); }), ownerThreadHandle_, true);
    WaitForSingleAlertable(stopEvent_, true);
  }
  stopped_ = true;
}

// --- main-thread queue ---

IVRA_DEFINE_CLASS(TIvcMainThread, TObject, "Ivra.Core.Rtl.Synchronization");

namespace {
constinit TIvcSingleton<TIvcMainThread> mainThreadSingleton;
}

TIvcMainThread& TIvcMainThread::Instance() { return mainThreadSingleton.Instance(); }

TIvcMainThread* TIvcMainThread::Peek() noexcept { return mainThreadSingleton.Peek(); }

TIvcMainThread::~TIvcMainThread() {
  // Drain before the queue goes; what is still pending then is freed unrun.
  if (isMainThread()) ProcessQueue();
  freeChain(incoming_.TakeAllAtomic());
  freeChain(pendingHead_);
}

void TIvcMainThread::SetWakeMethod(TWakeMethod wake) {
  IVC_ASSERT(isMainThread());
  wakeMethod_ = std::move(wake);
  if (wakeMethod_ && !incoming_.empty()) wakeMethod_(wakeCall());
}

void TIvcMainThread::UseCoreLoop() {
  ThreadHandle mainLoop = ThreadLoop::currentHandle();
  SetWakeMethod([mainLoop](Delegate<void()> call) { mainLoop->post(makeQueuedCall([call] { call(); })); });
}

void TIvcMainThread::Queue(std::unique_ptr<QueuedCall> call) {
  if (isMainThread()) {
    if (!pendingHead_) {
      runQueuedCall(*call);
      return;
    }
    QueuedCall* item = call.release();
    appendChain(pendingHead_, pendingTail_, item);
    return;
  }
  // Only the push that makes the stack non-empty wakes: until the main thread
  // takes the stack, the wake given for its first item is still on its way.
  if (incoming_.PushAtomic(call.release()) == nullptr && wakeMethod_)
    wakeMethod_(wakeCall());
}

void TIvcMainThread::Queue(TIvcQueuedProc proc, void* data) { Queue(makeQueuedCall(proc, data)); }

void TIvcMainThread::ProcessQueue() {
  IVC_ASSERT(isMainThread());
  QueuedCall* taken = incoming_.TakeAllAtomicFifo();
  if (!taken) return;
  const bool wasEmpty = pendingHead_ == nullptr;
  appendChain(pendingHead_, pendingTail_, taken);
  // An outer drain is running and will reach them.
  if (!wasEmpty) return;
  while (QueuedCall* call = popFront(pendingHead_, pendingTail_)) {
    std::unique_ptr<QueuedCall> owned(call);
    runQueuedCall(*owned);
  }
}

void TIvcMainThread::DoQueued() {
  if (Peek() == this) ProcessQueue();
}

// The call handed to the wake method may run after this object is gone (the
// queue is freed at exit, a wake may still wait in the toolkit's queue), so it
// names no object: it drains whichever queue is the singleton when it runs.
Delegate<void()> TIvcMainThread::wakeCall() noexcept {
  return Delegate<void()>::bind<&TIvcMainThread::DoQueuedOnSingleton>();
}

void TIvcMainThread::DoQueuedOnSingleton() {
  if (TIvcMainThread* queue = Peek()) queue->ProcessQueue();
}

// --- waitable timers ---

namespace {

timespec toTimespec(std::int64_t nanoseconds) noexcept {
  return {static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
}

int timerFailure(int error, bool raiseOnError, std::string_view call) {
  if (raiseOnError) raiseOsError(error, call);
  logOsErrorCode(error, call);
  return error;
}

} // namespace

int TIvcWaitableTimer::Start(int periodMs, bool raiseOnError, std::int64_t dueTime, THandler handler) {
  return Start(periodMs, raiseOnError, dueTime, std::function<void(std::uint32_t, std::uint32_t)>(handler));
}

int TIvcWaitableTimer::Start(int periodMs, bool raiseOnError, std::int64_t dueTime,
                             std::function<void(std::uint32_t, std::uint32_t)> handler) {
  handler_ = std::move(handler);
  ThreadLoop& loop = ThreadLoop::current();
  if (handle_ < 0) {
    handle_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (handle_ < 0) return timerFailure(errno, raiseOnError, "timerfd_create");
  } else if (int error = Stop(raiseOnError)) {
    return error;
  }
  if (loop_.get() != &loop) {
    // Armed by another thread before: its handler now runs here.
    if (loop_) {
      IVC_ASSERT(loop_->finished() || loop_->threadId() == currentThreadId());
      loop_->unwatch(watch_);
    }
    loop_ = ThreadLoop::currentHandle();
    try {
      watch_ = loop.watch(handle_, EPOLLIN, [this](std::uint32_t events) { fired(events); });
    } catch (const std::system_error& e) {
      loop_.reset();
      return timerFailure(e.code().value(), raiseOnError, "epoll_ctl");
    }
  }
  // Due time: 100-ns units, relative when negative, else absolute since 1601.
  std::int64_t relative = dueTime < 0 ? -dueTime : dueTime - fileTimeNow();
  if (relative <= 0) relative = 1;  // already due: as soon as possible (0 would disarm)
  itimerspec timing{};
  timing.it_value = toTimespec(relative * 100);
  timing.it_interval = toTimespec(std::int64_t{periodMs > 0 ? periodMs : 0} * 1'000'000);
  if (::timerfd_settime(handle_, 0, &timing, nullptr) != 0) return timerFailure(errno, raiseOnError, "timerfd_settime");
  flags_ = kArmed | (periodMs > 0 ? kPeriodic : 0);
  return 0;
}

int TIvcWaitableTimer::Stop(bool raiseOnError) {
  if (!(flags_ & kArmed)) return 0;
  flags_ = 0;
  // Disarming also clears expirations not yet read, so none is delivered late.
  itimerspec timing{};
  if (::timerfd_settime(handle_, 0, &timing, nullptr) != 0) return timerFailure(errno, raiseOnError, "timerfd_settime");
  return 0;
}

void TIvcWaitableTimer::Close() noexcept {
  Stop(false);
  if (loop_) {
    if (loop_->finished() || loop_->threadId() == currentThreadId()) loop_->unwatch(watch_);
    loop_.reset();
  }
  if (handle_ >= 0) closeDescriptor(handle_);
}

void TIvcWaitableTimer::fired(std::uint32_t) {
  std::uint64_t expirations = 0;
  // Nothing to read: the timer was stopped or re-armed after the event was fetched.
  if (::read(handle_, &expirations, sizeof expirations) != sizeof expirations || !(flags_ & kArmed)) return;
  if (!handler_) return;
  const auto now = static_cast<std::uint64_t>(fileTimeNow());
  auto handler = handler_;  // the handler may re-arm the timer with another
  handler(static_cast<std::uint32_t>(now), static_cast<std::uint32_t>(now >> 32));
}
} // namespace Ivra
