#include "Frameworks/Hardware/Conventional/Management/Manager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>

#include "Frameworks/Core/Containers/Info.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Log.h"

namespace Ivra {

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Management.Manager";

// The process log once the program has opened it; standard error before.
void writeToProcessLog(std::string_view message, std::string_view argument, int severity) {
  if (TIvcLog* log = TIvcLog::Peek()) {
    try {
      const TIvcLogArgument arguments[] = {TIvcLogArgument(argument)};
      log->WriteMessage(message, argument.empty() ? TIvcLogArguments() : TIvcLogArguments(arguments),
                        severity >= ivcLogError ? ivcLogCallStack : 0, severity);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "[%d] %.*s%s%.*s\n", severity, static_cast<int>(message.size()), message.data(),
               argument.empty() ? "" : ": ", static_cast<int>(argument.size()), argument.data());
}

constinit std::atomic<TIvhMcLogWriter> logWriter{&writeToProcessLog};

bool subscribeToManager(TObject* container, const TIvcSubscriptionRequest& request, TIvcSubscriptionId& id) {
  return static_cast<TIvhMcManager*>(container)->Subscribe(request, id);
}

void unsubscribeFromManager(TObject* container, TIvcSubscriptionId& id) {
  static_cast<TIvhMcManager*>(container)->Unsubscribe(id);
}

[[noreturn]] void raiseQueueFailed() { throw Exception("QueueUserAPC failed"); }

// Publishing: one notification per event; the notifier is dispatched only
// when the post matched a subscription.
void publish(TIvcNotifier& notifier, TIvhMcEvent* event) {
  if (notifier.IsEmpty()) return;
  TIvcNotification notification;
  notification.Instance = event;
  notification.State = TIvcInstanceState::ivcInstanceCreated;
  if (notifier.Post(notification)) notifier.Dispatch();
}

} // namespace

std::string describeCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

void SetEngineLogWriter(TIvhMcLogWriter writer) noexcept {
  logWriter.store(writer ? writer : &writeToProcessLog, std::memory_order_release);
}

void WriteEngineLog(std::string_view message, std::string_view argument, int severity) noexcept {
  try {
    logWriter.load(std::memory_order_acquire)(message, argument, severity);
  } catch (...) {
  }
}

void registerManagementManager() {
  TIvcContainerInfoRepository::Register(std::make_unique<TIvcContainerInfo>(
      &TIvhMcManager::classRecord, TIvcContainerInfo::TEnumerate{}, TIvcContainerInfo::TDeleteWhere{},
      TIvcContainerInfo::TSubscribe::bind<&subscribeToManager>(),
      TIvcContainerInfo::TUnsubscribe::bind<&unsubscribeFromManager>(), TIvcContainerInfo::TApplyChange{}));
}

IVRA_DEFINE_CLASS(TIvhMcObject, TObject, "Ivra.Hardware.Management.Manager");
IVRA_DEFINE_CLASS(TIvhMcObjectExternal, TIvhMcObject, "Ivra.Hardware.Management.Manager");
IVRA_DEFINE_CLASS(TIvhMcObjectExternalOwned, TIvhMcObjectExternal, "Ivra.Hardware.Management.Manager");
IVRA_DEFINE_CLASS(TIvhMcObjectInternal, TIvhMcObject, "Ivra.Hardware.Management.Manager");
IVRA_DEFINE_CLASS(TIvhMcObjectExternalManager, TIvhMcObjectInternal, "Ivra.Hardware.Management.Manager");
IVRA_DEFINE_CLASS(TIvhMcEvent, TObject, "Ivra.Hardware.Management.Manager");
IVRA_DEFINE_CLASS(TIvhMcEventExternal, TIvhMcEvent, "Ivra.Hardware.Management.Manager");
IVRA_DEFINE_CLASS(TIvhMcEventInternal, TIvhMcEvent, "Ivra.Hardware.Management.Manager");
IVRA_DEFINE_CLASS(TIvhMcEventForceFinalize, TIvhMcEventExternal, "Ivra.Hardware.Management.Manager");
IVRA_DEFINE_CLASS(TIvhMcEventInstanceCreated, TIvhMcEventExternal, "Ivra.Hardware.Management.Manager");
IVRA_DEFINE_CLASS(TIvhMcEventInstanceFinalized, TIvhMcEventExternal, "Ivra.Hardware.Management.Manager");
IVRA_DEFINE_CLASS(TIvhMcManager, TObject, "Ivra.Hardware.Management.Manager");

// ---------------------------------------------------------------- objects

void TIvhMcObject::QueueToWorker(std::unique_ptr<QueuedCall> call) {
  IVC_ASSERT(manager_);
  manager_->QueueToWorker(std::move(call));
}

TIvhMcObjectInternal* TIvhMcObject::FindOwnerObject(TClass cls) const {
  IVC_ASSERT(manager_ && manager_->IsWorkerThread());
  return manager_->FindInternalObject(cls);
}

TIvhMcObjectInternal* TIvhMcObject::FindOrCreateOwnerObject(TClass cls, TOwnerFactory create) const {
  if (TIvhMcObjectInternal* found = FindOwnerObject(cls)) return found;
  return create(*manager_);
}

void TIvhMcObjectExternal::Attach(TIvhMcManager* manager) {
  IVC_ASSERT(state_ == TIvhMcObjectState::New);
  IVC_ASSERT(manager);
  IVC_ASSERT(!manager_);
  manager_ = manager;
  if (manager->IsWorkerThread()) {
    state_ = TIvhMcObjectState::Active;
    Initialize();
    TIvhMcEventExternal::Raise<TIvhMcEventInstanceCreated>(this);
    return;
  }
  IVC_ASSERT(manager->IsOwnerThread());
  try {
    manager->QueueToWorker([this] { Initialize(); });
  } catch (...) {
    manager_ = nullptr;
    throw;
  }
  state_ = TIvhMcObjectState::Active;
}

void TIvhMcObjectExternal::Release() {
  IVC_ASSERT(manager_ && manager_->IsOwnerThread());
  IVC_ASSERT(state_ == TIvhMcObjectState::Active);
  state_ = TIvhMcObjectState::Finalizing;
  manager_->QueueToWorker([this] { finalizeInWorker(); });
}

void TIvhMcObjectExternal::Destroy() {
  IVC_ASSERT(!manager_ || manager_->IsOwnerThread());
  IVC_ASSERT(state_ == TIvhMcObjectState::New || state_ == TIvhMcObjectState::Finalized);
  delete this;
}

void TIvhMcObjectExternal::finalizeInWorker() {
  TIvcInstanceGrowArray dependents;
  dependents.InitDefault();
  CollectDependents(dependents);
  if (dependents.Count == 0) {
    finishFinalization(nullptr);
    return;
  }
  // The list grows while it is walked, so dependents of dependents join it.
  for (std::int32_t i = 0; i < dependents.Count; ++i)
    static_cast<TIvhMcObjectExternal*>(dependents[i])->CollectDependents(dependents);
  TIvhMcEventExternal::Raise<TIvhMcEventForceFinalize>(
      manager_, TIvhMcEventCompletion::bind<&TIvhMcObjectExternal::finishFinalization>(this), dependents);
  ++manager_->finalizationsAtOwner_;
}

void TIvhMcObjectExternal::finishFinalization(TIvhMcEventExternal* backFromOwner) {
  try {
    Finalize();
  } catch (...) {
    // The object goes all the same: the owner waits for its finalized event.
    WriteEngineLog("Finalization failed", describeCurrentException(), 2);
  }
  TIvhMcManager* manager = manager_;
  TIvhMcEventExternal::Raise<TIvhMcEventInstanceFinalized>(this);
  if (!backFromOwner) return;
  --manager->finalizationsAtOwner_;
  manager->stopWhenSettled();
}

void TIvhMcObjectExternalOwned::Initialize() {
  TIvhMcObjectExternal::Initialize();
  const TOwnerClass ownerClass = OwnerClass();
  owner_ = static_cast<TIvhMcObjectExternalManager*>(FindOrCreateOwnerObject(ownerClass.Class, ownerClass.Create));
  owner_->link(this);
}

void TIvhMcObjectExternalOwned::Finalize() {
  if (owner_) owner_->unlink(this);
  owner_ = nullptr;
  TIvhMcObjectExternal::Finalize();
}

TIvhMcObjectInternal::TIvhMcObjectInternal(TIvhMcManager& manager) : TIvhMcObject(&manager) {
  IVC_ASSERT(manager.IsWorkerThread());
  internalNext_ = manager.internalHead_;
  if (internalNext_) internalNext_->internalPrevious_ = this;
  manager.internalHead_ = this;
}

TIvhMcObjectInternal::~TIvhMcObjectInternal() {
  if (internalPrevious_)
    internalPrevious_->internalNext_ = internalNext_;
  else
    manager_->internalHead_ = internalNext_;
  if (internalNext_) internalNext_->internalPrevious_ = internalPrevious_;
}

void TIvhMcObjectExternalManager::CollectDependents(TIvcInstanceGrowArray& list) {
  // Every object still listed, whatever its state: the state belongs to the
  // owner thread, and one it released meanwhile must be waited for as well
  // (its finalization is queued ahead of what waits for the list).
  for (TIvhMcObjectExternalOwned* object = ownedHead_; object; object = object->ownedNext_) list.Add(object);
}

void TIvhMcObjectExternalManager::link(TIvhMcObjectExternalOwned* object) noexcept {
  object->ownedPrevious_ = ownedTail_;
  object->ownedNext_ = nullptr;
  if (ownedTail_)
    ownedTail_->ownedNext_ = object;
  else
    ownedHead_ = object;
  ownedTail_ = object;
}

void TIvhMcObjectExternalManager::unlink(TIvhMcObjectExternalOwned* object) noexcept {
  if (object->ownedPrevious_)
    object->ownedPrevious_->ownedNext_ = object->ownedNext_;
  else
    ownedHead_ = object->ownedNext_;
  if (object->ownedNext_)
    object->ownedNext_->ownedPrevious_ = object->ownedPrevious_;
  else
    ownedTail_ = object->ownedPrevious_;
  object->ownedPrevious_ = object->ownedNext_ = nullptr;
}

// ---------------------------------------------------------------- events

TIvhMcEvent::TIvhMcEvent(TIvhMcManager* manager) : manager_(manager) {
  IVC_ASSERT(manager);
  IVC_ASSERT(manager->IsWorkerThread());
}

TIvhMcEventExternal::TIvhMcEventExternal(TIvhMcManager* manager, TIvhMcEventCompletion completion)
    : TIvhMcEvent(manager), completion_(completion) {}

TIvhMcEventExternal::TIvhMcEventExternal(TIvhMcObjectExternal* source, TIvhMcEventCompletion completion)
    : TIvhMcEvent((IVC_ASSERT(source), source->Manager())), completion_(completion), source_(source) {}

namespace {
// A worker subscriber that raises is logged and goes no further: the event
// still reaches the owner thread, and the code that made it goes on.
void publishInWorker(TIvhMcEvent* event) {
  try {
    publish(event->Manager()->WorkerNotifier(), event);
  } catch (...) {
    WriteEngineLog("Event handler failed", describeCurrentException(), 2);
  }
}
} // namespace

void TIvhMcEventExternal::publishAndQueue(std::unique_ptr<TIvhMcEventExternal> self) {
  publishInWorker(this);
  manager_->QueueEvent(self.release());
}

void TIvhMcEventExternal::Dispatch() { publish(manager_->OwnerNotifier(), this); }

bool TIvhMcEventExternal::IsValid() const { return !source_ || source_->State() == TIvhMcObjectState::Active; }

void TIvhMcEventInternal::publish() { publishInWorker(this); }

TIvhMcEventForceFinalize::TIvhMcEventForceFinalize(TIvhMcManager* manager, TIvhMcEventCompletion completion,
                                                   const TIvcInstanceGrowArray& objects)
    : TIvhMcEventExternal(manager, completion) {
  IVC_ASSERT(completion);
  objects_.Init(std::max(objects.Count, 1), 0, 2, 1);
  for (TObject* object : objects) objects_.Add(object);
}

void TIvhMcEventForceFinalize::Dispatch() {
  for (std::int32_t i = objects_.Count - 1; i >= 0; --i) {
    auto* object = static_cast<TIvhMcObjectExternal*>(objects_[i]);
    if (object->State() == TIvhMcObjectState::Active) object->Release();
  }
}

TIvhMcEventInstanceFinalized::~TIvhMcEventInstanceFinalized() { delete Source(); }

void TIvhMcEventInstanceFinalized::Dispatch() {
  Source()->state_ = TIvhMcObjectState::Finalized;
  TIvhMcEventExternal::Dispatch();
}

// ---------------------------------------------------------------- manager

TIvhMcManager::TIvhMcManager(double timeScale)
    : ownerThreadId_(currentThreadId()), timeScale_(timeScale > 0 ? timeScale : 1.0) {
  if (!isMainThread()) ownerHandle_ = ThreadLoop::currentHandle();
  ownerNotifier_ = std::make_unique<TIvcNotifier>(this, this);
  workerNotifier_ = std::make_unique<TIvcNotifier>(this, this);
  workerHandle_ = TIvcThreadFactory::Instance().CreateThread(nullptr, workerThreadId_, className(),
                                                             [this](void* argument) { workerLoop(argument); });
  if (!workerHandle_) raiseLastOsError("CreateThread");
}

TIvhMcManager::~TIvhMcManager() {
  try {
    Shutdown();
  } catch (...) {
    WriteEngineLog("Engine shutdown failed", describeCurrentException(), 2);
  }
}

bool TIvhMcManager::IsOwnerThread() const noexcept { return currentThreadId() == ownerThreadId_; }

bool TIvhMcManager::IsWorkerThread() const noexcept { return currentThreadId() == workerThreadId_; }

void TIvhMcManager::QueueToWorker(std::unique_ptr<QueuedCall> call) {
  if (!workerHandle_ || !workerHandle_->post(std::move(call))) raiseQueueFailed();
}

void TIvhMcManager::QueueToWorker(TIvcQueuedProc proc, void* data) { QueueToWorker(makeQueuedCall(proc, data)); }

bool TIvhMcManager::Subscribe(const TIvcSubscriptionRequest& request, TIvcSubscriptionId& id) {
  TIvcNotifier* notifier = (IsWorkerThread() ? workerNotifier_ : ownerNotifier_).get();
  return notifier && notifier->Subscribe(request, id);
}

bool TIvhMcManager::SubscribeEvents(TClass eventClass, TIvcNotificationHandler handler, TIvcSubscriptionId& id) {
  TIvcSubscriptionRequest request;
  request.Init(nullptr, eventClass, TIvcInstanceState::ivcInstanceCreated, ivcSourceOwnClient, false, nullptr,
               handler);
  return Subscribe(request, id);
}

// After shutdown the notifiers and every subscription in them are gone: a
// subscriber that outlives its engine only forgets its handle.
void TIvhMcManager::Unsubscribe(TIvcSubscriptionId& id) {
  TIvcNotifier* notifier = (IsWorkerThread() ? workerNotifier_ : ownerNotifier_).get();
  if (notifier)
    notifier->Unsubscribe(id);
  else
    id = {};
}

std::chrono::nanoseconds TIvhMcManager::RealTime(std::chrono::nanoseconds engineTime) const noexcept {
  if (engineTime <= std::chrono::nanoseconds::zero()) return std::chrono::nanoseconds::zero();
  // Unscaled, as outside tests: a few times per request, so no round trip through a double.
  if (timeScale_ == 1.0) return engineTime;
  const auto scaled = std::llround(static_cast<double>(engineTime.count()) * timeScale_);
  return std::chrono::nanoseconds(std::max<long long>(1, scaled));
}

TIvhMcObjectInternal* TIvhMcManager::FindInternalObject(TClass cls) const noexcept {
  for (TIvhMcObjectInternal* object = internalHead_; object; object = object->internalNext_)
    if (object->inheritsFrom(cls)) return object;
  return nullptr;
}

void TIvhMcManager::QueueEvent(TIvhMcEventExternal* event) {
  // Only the push onto an empty queue posts a run: until the owner takes the
  // queue, the run posted for its first event is on its way.
  if (queue_.PushAtomic(event)) return;
  if (!ownerHandle_) {
    TIvcMainThread::Instance().Queue(makeQueuedCall([this] { DispatchEvents(); }));
    return;
  }
  if (!ownerHandle_->post(makeQueuedCall([this] { DispatchEvents(); }))) raiseQueueFailed();
}

void TIvhMcManager::DispatchEvents() {
  TIvhMcEventExternal* chain = queue_.TakeAllAtomicFifo();
  if (!chain) return;
  if (dispatching_) {
    // A handler ran the owner thread's queue: the running loop takes these
    // after its current chain, so the order holds.
    if (pendingTail_)
      pendingTail_->NextQueued = chain;
    else
      pendingHead_ = chain;
    while (chain->NextQueued) chain = chain->NextQueued;
    pendingTail_ = chain;
    return;
  }
  dispatching_ = true;
  struct Flag {
    bool& flag;
    ~Flag() { flag = false; }
  } clearOnExit{dispatching_};
  while (chain) {
    while (chain) {
      TIvhMcEventExternal* event = chain;
      chain = event->NextQueued;
      event->NextQueued = nullptr;
      handleEvent(event);
    }
    chain = std::exchange(pendingHead_, nullptr);
    pendingTail_ = nullptr;
  }
}

void TIvhMcManager::handleEvent(TIvhMcEventExternal* event) {
  std::unique_ptr<TIvhMcEventExternal> owned(event);
  if (!event->IsValid()) return;
  try {
    event->Dispatch();
    event->dispatched_ = true;
  } catch (const Exception& e) {
    event->errorText_ = e.what();
  } catch (...) {
    // Not one of the system's own: logged, and the event is still completed
    // or freed like any other, so nothing leaks and the run goes on.
    event->errorText_ = describeCurrentException();
    WriteEngineLog("Event dispatch failed", event->errorText_, 2);
  }
  if (!event->completion_ || !(event->dispatched_ || event->CompleteEvenIfDispatchFailed())) return;
  // A handler that let the source go (or what else the event stands for)
  // queued its finalization ahead of this completion, which would then find
  // it finalized in the worker, or freed by the owner meanwhile. Otherwise the
  // completion runs before any finalization queued later, and may use its
  // source without asking the source's state, which the owner thread keeps.
  if (!event->IsValid()) return;
  TIvhMcEventExternal* completed = owned.get();
  try {
    QueueToWorker([completed] {
      std::unique_ptr<TIvhMcEventExternal> freed(completed);
      completed->completion_(completed);
    });
    owned.release();
  } catch (...) {
    WriteEngineLog("Event completion lost", describeCurrentException(), 2);
  }
}

void TIvhMcManager::workerLoop(void*) {
  while (!stop_.load(std::memory_order_acquire)) SleepAlertable(kInfinite);
  while (internalHead_) delete internalHead_;
}

void TIvhMcManager::stopInWorker() {
  TIvcInstanceGrowArray dependents;
  dependents.InitDefault();
  for (TIvhMcObjectInternal* object = internalHead_; object; object = object->internalNext_)
    object->CollectDependents(dependents);
  for (std::int32_t i = 0; i < dependents.Count; ++i)
    static_cast<TIvhMcObjectExternal*>(dependents[i])->CollectDependents(dependents);
  if (dependents.Count == 0) {
    stopFinished(nullptr);
    return;
  }
  TIvhMcEventExternal::Raise<TIvhMcEventForceFinalize>(
      this, TIvhMcEventCompletion::bind<&TIvhMcManager::stopFinished>(this), dependents);
}

void TIvhMcManager::stopFinished(TIvhMcEventExternal*) {
  stopRoundDone_ = true;
  stopWhenSettled();
}

void TIvhMcManager::stopWhenSettled() {
  // An object the owner let go while the stop ran, its dependents still
  // alive, went to the owner thread for them: its finalization may come back
  // after the stop's round, and must find the worker still running.
  if (!stopRoundDone_ || finalizationsAtOwner_ > 0 || stop_.load(std::memory_order_relaxed)) return;
  stop_.store(true, std::memory_order_release);
  if (!shutdownEvent_.set()) raiseLastOsError("SetEvent");
}

void TIvhMcManager::runOwnerQueueUntil(Event& event) {
  if (ownerHandle_) {
    WaitForSingleAlertable(event, true);
    return;
  }
  // The main thread: the force-finalize events of the stop are dispatched
  // here, so its queue is run while waiting, not only afterwards.
  for (;;) {
    TIvcMainThread::Instance().ProcessQueue();
    if (waitForSingle(event, true, 1) != kWaitTimeout) return;
  }
}

void TIvhMcManager::Shutdown() {
  IVC_ASSERT(IsOwnerThread());
  if (shutDown_) return;
  shutDown_ = true;
  if (workerHandle_ && !workerHandle_->finished()) {
    QueueToWorker([this] { stopInWorker(); });
    runOwnerQueueUntil(shutdownEvent_);
    runOwnerQueueUntil(workerHandle_->ended());
  }
  // The worker's last steps must not overlap what the owner frees next.
  if (workerHandle_) workerHandle_->join();
  drainAfterStop();
  ownerNotifier_.reset();
  workerNotifier_.reset();
}

void TIvhMcManager::drainAfterStop() {
  // Dispatch runs may be queued even when the event queue is empty (an
  // earlier run took their events): every one must run before we go.
  if (!ownerHandle_) {
    TIvcMainThread::Instance().ProcessQueue();
    if (!queue_.empty()) WriteEngineLog("Event queue is not empty after CheckSynchronize", {}, 2);
  } else if (ownerHandle_->post(makeQueuedCall([this] { shutdownEvent_.set(); }))) {
    // Calls run in the order queued: once this one has run, so has every
    // dispatch run queued before it.
    WaitForSingleAlertable(shutdownEvent_, true);
  }
  // Whatever is still queued can no longer be dispatched: free it.
  for (TIvhMcEventExternal* event = queue_.TakeAllAtomic(); event;) {
    TIvhMcEventExternal* next = event->NextQueued;
    delete event;
    event = next;
  }
}

} // namespace Ivra
