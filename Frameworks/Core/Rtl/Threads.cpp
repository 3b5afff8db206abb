#include "Frameworks/Core/Rtl/Threads.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/FailureReports.h"
#include "Frameworks/Core/Rtl/MainThread.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Core/Rtl/ThreadIds.h"

namespace Ivra {
namespace {

constexpr std::string_view ivraModule = "Ivra.Core.Rtl.Threads";

} // namespace

// --- thread factory ---

IVRA_DEFINE_CLASS(TIvcThreadFactory, TObject, "Ivra.Core.Rtl.Threads");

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
  ThreadLoop::setCurrentHandle(loop);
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
  ThreadLoop::setCurrentHandle(nullptr);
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

IVRA_DEFINE_CLASS(TIvcThreadAlertable, TObject, "Ivra.Core.Rtl.Threads");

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

} // namespace Ivra
