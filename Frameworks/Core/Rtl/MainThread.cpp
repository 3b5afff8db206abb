#include "Frameworks/Core/Rtl/MainThread.h"

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/ThreadIds.h"
#include "Frameworks/Core/Rtl/ThreadLoop.h"

namespace Ivra {
namespace {

constexpr std::string_view ivraModule = "Ivra.Core.Rtl.MainThread";

} // namespace

// --- main-thread queue ---

IVRA_DEFINE_CLASS(TIvcMainThread, TObject, "Ivra.Core.Rtl.MainThread");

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

} // namespace Ivra
