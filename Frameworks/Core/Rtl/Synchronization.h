// Lazily created singletons: a creation guard that makes each exist exactly
// once however many threads ask at the same moment, the manager that frees them
// in reverse order of creation at the end of the program, and the process-wide
// variant whose state block is shared by every part of the process that asks
// for the same class.
//
// Thread services: every thread that takes queued calls owns a loop (an epoll
// set with an eventfd that wakes it); "alertable" means "inside that loop".
// Workers are never shared through locks: they receive work as queued calls and
// hand results back the same way, or through the main-thread queue.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Frameworks/Core/Containers/Lists.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

// A singleton slot: 0 not created, 1 being created by some thread, any other
// value the instance.
using TIvcSingletonSlot = std::atomic<std::uintptr_t>;
inline constexpr std::uintptr_t kSingletonCreating = 1;

using TIvcSingletonConstructor = void* (*)();
using TIvcSingletonDestructor = void (*)(void*);

// Creates the instance in the slot unless it exists or another thread is
// creating it (then waits, yielding the processor, until it is stored).
// Answers whether this call created it. A constructor that raises puts the
// slot back to 0 and the exception passes on, so nobody waits for ever.
bool TryCreateSingleton(TIvcSingletonSlot& slot, TIvcSingletonConstructor construct);

// TryCreateSingleton; when this call created the instance it is also
// registered with the singleton manager, to be freed by `destroy` at exit.
void GetSingleton(TIvcSingletonSlot& slot, TIvcSingletonConstructor construct, TIvcSingletonDestructor destroy);

class TIvcSingletonManager {
public:
  // Remembers a created singleton; the most recently registered is freed first.
  static void Register(TIvcSingletonSlot& slot, TIvcSingletonDestructor destroy);
  // Frees every registered singleton, last created first, then the manager.
  // Called once at the end of main (and of each test program). A singleton
  // created by another's destructor while this runs is freed too.
  static void ReleaseAll();

private:
  struct Entry {
    Entry* next = nullptr;
    TIvcSingletonSlot* slot;
    TIvcSingletonDestructor destroy;
  };

  TIvcLinkedList<Entry, &Entry::next> entries_;
};

template <class T>
class TIvcSingleton;

// A singleton whose state block is shared process-wide by class: every
// instance of the same class attaches to the same block, the first creating it
// (IsNew) and the last detaching freeing it. The block is found by the name
// "Local\<unit>.<class>.<process id as 8 hex digits>".
class TIvcProcessSingleton : public TObject {
  IVRA_CLASS(TIvcProcessSingleton)

  ~TIvcProcessSingleton() override;

  // Attaches; registers Detach with the module-detach notifier. When Attach
  // fails, raises unless AllowDetached answers true (the object then lives on
  // with no shared block). Called once after construction, since the virtual
  // operations it uses cannot run from the base constructor.
  void Create();
  // Detach; to be called before the object is destroyed.
  void BeforeDestruction() noexcept;

  bool Attach();
  void Detach() noexcept;

  [[nodiscard]] std::int32_t* SharedBlock() const noexcept { return sharedBlock_; }
  // The data follows the reference count at the alignment of any type, so
  // that shared state may hold 64-bit atomics.
  static constexpr std::size_t kSharedDataOffset = alignof(std::max_align_t);
  [[nodiscard]] void* SharedData() const noexcept {
    return sharedBlock_ ? reinterpret_cast<char*>(sharedBlock_) + kSharedDataOffset : nullptr;
  }
  [[nodiscard]] std::string MappingName() const;

  // Creation and release for TIvcSingleton: make, then Create; BeforeDestruction, then free.
  template <class T>
  static T* createSingleton() {
    std::unique_ptr<T> instance(new T());
    instance->Create();
    return instance.release();
  }
  static void destroySingleton(TIvcProcessSingleton* instance) noexcept;

protected:
  TIvcProcessSingleton() = default;

  virtual bool AllowDetached() const { return false; }
  virtual int SharedDataSize() const = 0;
  virtual void InitShared(void* data, bool isNew) = 0;
  virtual void DoneShared(bool isLast) = 0;

private:
  void* mappingHandle_ = nullptr;
  std::int32_t* sharedBlock_ = nullptr;  // the reference count, then the data
};

// Runs callbacks when the module is detached from the process (a shared object
// unloaded before the program's own clean-up ran).
class TIvcDllDetachNotifier {
public:
  using TProc = void (*)(void* data);

  static TIvcDllDetachNotifier& Instance();

  void Add(TProc proc, void* data);
  // Reason 0: the module is being detached; the callbacks run in the order added.
  static void DllDetachProc(int reason);

private:
  template <class T>
  friend class TIvcSingleton;

  struct Item {
    Item* next = nullptr;
    TProc proc;
    void* data;
  };

  TIvcDllDetachNotifier();
  ~TIvcDllDetachNotifier();
  static TIvcDllDetachNotifier* take() noexcept;

  TIvcLinkedList<Item, &Item::next> items_;
};

// The slot of one singleton class, with its instance accessor. Declared
// constinit at namespace scope in the class's source file. The instance is
// made by `new T()` (a class whose constructor is private befriends
// TIvcSingleton<itself>), or by a static T::createSingleton() and released by
// a static T::destroySingleton(T*) where the class declares them.
template <class T>
class TIvcSingleton {
public:
  constexpr TIvcSingleton() noexcept = default;

  T& Instance() {
    std::uintptr_t value = slot_.load(std::memory_order_acquire);
    if (value <= kSingletonCreating) {
      GetSingleton(slot_, &construct, &destroy);
      value = slot_.load(std::memory_order_acquire);
    }
    return *reinterpret_cast<T*>(value);
  }

  // The instance when it exists, without creating it.
  [[nodiscard]] T* Peek() const noexcept {
    std::uintptr_t value = slot_.load(std::memory_order_acquire);
    return value > kSingletonCreating ? reinterpret_cast<T*>(value) : nullptr;
  }

private:
  static void* construct() {
    if constexpr (std::is_base_of_v<TIvcProcessSingleton, T>)
      return TIvcProcessSingleton::createSingleton<T>();
    else if constexpr (requires { T::createSingleton(); })
      return T::createSingleton();
    else
      return new T();
  }
  static void destroy(void* instance) {
    if constexpr (requires(T* t) { T::destroySingleton(t); })
      T::destroySingleton(static_cast<T*>(instance));
    else
      delete static_cast<T*>(instance);
  }

  TIvcSingletonSlot slot_{0};
};


// ===================== thread services =====================

// The calling thread's kernel id (what thread dumps and the log record).
[[nodiscard]] pid_t currentThreadId() noexcept;
// The process's initial thread is the main thread.
[[nodiscard]] bool isMainThread() noexcept;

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

// A call queued to a thread. Items carry their own link so that queueing is one
// allocation and one atomic push.
struct QueuedCall {
  QueuedCall* next = nullptr;
  virtual ~QueuedCall() = default;
  virtual void Run() = 0;
};

using TIvcQueuedProc = void (*)(void* data);

[[nodiscard]] std::unique_ptr<QueuedCall> makeQueuedCall(TIvcQueuedProc proc, void* data);

template <class F>
[[nodiscard]] std::unique_ptr<QueuedCall> makeQueuedCall(F&& function) {
  struct Call final : QueuedCall {
    explicit Call(F&& f) : function(std::forward<F>(f)) {}
    void Run() override { function(); }
    std::decay_t<F> function;
  };
  return std::make_unique<Call>(std::forward<F>(function));
}

// Runs a queued call; an exception it raises is logged and goes no further,
// so one failing call never stalls the queue behind it nor ends the thread.
void runQueuedCall(QueuedCall& call) noexcept;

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
  bool post(std::unique_ptr<QueuedCall> call) noexcept;

  // Watches a descriptor for epoll events; the procedure runs in this loop's
  // thread. Owning thread only. Raises on failure. Answers a token for unwatch.
  std::uint64_t watch(int fd, std::uint32_t events, WatchProc proc);
  // Stops watching: an event already fetched for the token is dropped.
  void unwatch(std::uint64_t token) noexcept;

  // Waits up to `timeoutMs` for queued calls or watched events and runs them.
  // Answers whether anything ran. Owning thread only.
  bool runOnce(int timeoutMs);
  // The epoll descriptor: readable while something waits to be run.
  [[nodiscard]] int descriptor() const noexcept { return epoll_; }

  // The thread machinery's own: bind the loop to the calling thread; refuse
  // and free further calls when the thread ends.
  void adopt() noexcept;
  void finish() noexcept;
  // The thread made for this loop: joined by join(), or let go with the loop.
  void attachThread(pthread_t thread) noexcept;
  // Blocks until a thread has adopted the loop; answers its id.
  pid_t waitForThreadId() const noexcept;

private:
  struct Watch {
    int fd = -1;
    std::uint32_t generation = 0;
    bool active = false;
    WatchProc proc;
  };

  bool runCalls();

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

// Starts every thread of the system.
class TIvcThreadFactory : public TObject {
  IVRA_CLASS(TIvcThreadFactory)

  using TMethod = Delegate<void(void*)>;

  static TIvcThreadFactory& Instance();

  // Starts a thread that runs method(argument) and then ends. The new
  // thread's loop exists from the start, so calls may be queued to it at once.
  // Answers the handle, or null with errno set.
  ThreadHandle CreateThread(void* argument, pid_t& threadId, std::string_view name, TMethod method);
  ThreadHandle CreateThread(void* argument, pid_t& threadId, std::string_view name, std::function<void(void*)> method);
  // Thread names are carried only to name the kernel thread; dumps record "".
  [[nodiscard]] std::string GetThreadName(pid_t threadId) const;

  struct TParameter {
    TIvcThreadFactory* factory;
    std::string name;
    std::function<void(void*)> method;
    void* argument;
    ThreadHandle loop;
  };
};

// A worker thread that sleeps alertably and takes work as queued calls.
// Two-phase like every object whose thread runs virtual handlers: construct,
// then Create (starts the worker); BeforeDestruction (stops it) before the
// derived part goes. Make and TIvcThreadAlertablePtr do both.
class TIvcThreadAlertable : public TObject {
  IVRA_CLASS(TIvcThreadAlertable)

  ~TIvcThreadAlertable() override;

  void Create();
  // The stop handshake; owner thread only. Idempotent.
  void BeforeDestruction();

  void PostToThread(TIvcQueuedProc proc, void* data);
  void PostToThread(std::unique_ptr<QueuedCall> call);
  void PostToOwner(TIvcQueuedProc proc, void* data);
  void PostToOwner(std::unique_ptr<QueuedCall> call);
  void PostToMainThread(TIvcQueuedProc proc, void* data);
  void PostToMainThread(std::unique_ptr<QueuedCall> call);

  [[nodiscard]] pid_t OwnerThreadId() const noexcept { return ownerThreadId_; }
  [[nodiscard]] pid_t WorkerThreadId() const noexcept { return workerThreadId_; }
  [[nodiscard]] const ThreadHandle& WorkerThreadHandle() const noexcept { return workerThreadHandle_; }

  struct Destroyer {
    void operator()(TIvcThreadAlertable* worker) const {
      worker->BeforeDestruction();
      delete worker;
    }
  };
  template <class T, class... A>
  static std::unique_ptr<T, Destroyer> Make(A&&... args) {
    std::unique_ptr<T, Destroyer> worker(new T(std::forward<A>(args)...));
    worker->Create();
    return worker;
  }

protected:
  TIvcThreadAlertable();

  // Run in the worker: Terminate as a queued call, the others before and after the wait loop.
  virtual void Terminate();
  virtual void OnStart() {}
  virtual void OnStop() {}
  [[nodiscard]] bool Terminated() const noexcept { return terminated_; }

private:
  void ThreadBody(void*);

  ThreadHandle ownerThreadHandle_;  // null when the owner is the main thread
  pid_t ownerThreadId_;
  Event stopEvent_;
  bool terminated_ = false;
  std::atomic<bool> destroying_{false};
  bool stopped_ = false;
  ThreadHandle workerThreadHandle_;
  pid_t workerThreadId_ = 0;
};

template <class T>
using TIvcThreadAlertablePtr = std::unique_ptr<T, TIvcThreadAlertable::Destroyer>;

// The queue of calls to the main thread. Calls posted from other threads run
// on the main thread in the order posted; a call posted on the main thread runs
// at once, or, while a drain is running, at the end of the queue.
class TIvcMainThread : public TObject {
  IVRA_CLASS(TIvcMainThread)

  // Called as WakeMethod(DoQueued): DoQueued must run on the main thread later.
  using TWakeMethod = std::function<void(Delegate<void()> call)>;

  static TIvcMainThread& Instance();
  [[nodiscard]] static TIvcMainThread* Peek() noexcept;

  // Set once by the program's start (main thread). Wakes at once when calls
  // are already waiting.
  void SetWakeMethod(TIvcMainThread::TWakeMethod wake);
  // Binds the wake to the main thread's own loop (tests and tools).
  void UseCoreLoop();

  void Queue(TIvcQueuedProc proc, void* data);
  void Queue(std::unique_ptr<QueuedCall> call);
  void ProcessQueue();
  void DoQueued();

  ~TIvcMainThread() override;

private:
  friend class TIvcSingleton<TIvcMainThread>;
  TIvcMainThread() = default;

  static Delegate<void()> wakeCall() noexcept;
  static void DoQueuedOnSingleton();

  TWakeMethod wakeMethod_;
  TIvcLinkedList<QueuedCall, &QueuedCall::next> incoming_;
  // First in, first out; main thread only. A tail pointer keeps appending O(1).
  QueuedCall* pendingHead_ = nullptr;
  QueuedCall* pendingTail_ = nullptr;
};

// A timer whose handler runs in the thread that armed it, inside its loop.
// Embedded in its owner. Start, Stop and Close belong to the arming thread
// (or run after it has ended).
class TIvcWaitableTimer {
public:
  using THandler = Delegate<void(std::uint32_t timerLowValue, std::uint32_t timerHighValue)>;
  static constexpr std::uint8_t kPeriodic = 1;
  static constexpr std::uint8_t kArmed = 2;

  TIvcWaitableTimer() = default;
  ~TIvcWaitableTimer() { Close(); }
  TIvcWaitableTimer(const TIvcWaitableTimer&) = delete;
  TIvcWaitableTimer& operator=(const TIvcWaitableTimer&) = delete;

  // dueTime in 100-ns units: negative relative to now, positive an absolute
  // time since 1601 (UTC). Answers 0 or the error code.
  int Start(int periodMs, bool raiseOnError, std::int64_t dueTime, THandler handler);
  int Start(int periodMs, bool raiseOnError, std::int64_t dueTime, std::function<void(std::uint32_t, std::uint32_t)> handler);
  int Stop(bool raiseOnError);
  void Close() noexcept;

  [[nodiscard]] std::uint8_t Flags() const noexcept { return flags_; }
  [[nodiscard]] int Handle() const noexcept { return handle_; }

private:
  void fired(std::uint32_t events);

  int handle_ = -1;
  std::function<void(std::uint32_t, std::uint32_t)> handler_;
  std::uint8_t flags_ = 0;
  ThreadHandle loop_;
  std::uint64_t watch_ = 0;
};

// The current time in 100-ns units since 1601-01-01 UTC.
[[nodiscard]] std::int64_t fileTimeNow() noexcept;
// CLOCK_MONOTONIC in nanoseconds (the performance counter; frequency 10^9).
[[nodiscard]] std::int64_t performanceCounter() noexcept;

} // namespace Ivra
