// The device management engine: one worker thread per manager does all device
// work (queued calls, timer expiries, descriptor readiness, one at a time);
// client code lives on the manager's owner thread and hears back only through
// events, which the worker queues and the owner thread dispatches in order.
//
// External objects are made on the owner thread and handed to the worker
// (Attach); the owner lets them go with Release, the worker finalizes them and
// the owner frees them when their finalized event arrives. Internal objects
// live in the worker only and go when the worker stops.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/Lists.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Core/Rtl/Synchronization.h"

namespace Ivra {

class TIvcNotifier;
struct TIvcNotification;
struct TIvcSubscriptionRequest;
struct TIvcSubscriptionId;

class TIvhMcManager;
class TIvhMcObjectInternal;
class TIvhMcObjectExternalManager;

enum class TIvhMcObjectState : std::uint8_t { New = 0, Active = 1, Finalizing = 2, Finalized = 3 };

// Where the engine's own records go: the process log (standard error until the
// program has opened it). Tests replace it to see what the engine wrote.
using TIvhMcLogWriter = void (*)(std::string_view message, std::string_view argument, int severity);
void SetEngineLogWriter(TIvhMcLogWriter writer) noexcept;
void WriteEngineLog(std::string_view message, std::string_view argument, int severity) noexcept;
// Inside a catch block: the message of what was caught, for the log.
[[nodiscard]] std::string describeCurrentException();

// Registers the manager as a container that supports only subscribe and
// unsubscribe, so that subscription builders reach engine events.
void registerManagementManager();

// ---------------------------------------------------------------- objects

class TIvhMcObject : public TObject {
  IVRA_CLASS(TIvhMcObject)

  [[nodiscard]] TIvhMcManager* Manager() const noexcept { return manager_; }

  // Queues a call to the manager's worker (see TIvhMcManager::QueueToWorker).
  void QueueToWorker(std::unique_ptr<QueuedCall> call);
  template <class F>
  void QueueToWorker(F&& function) {
    QueueToWorker(makeQueuedCall(std::forward<F>(function)));
  }

  // The first internal object of the manager whose class is `cls` or a
  // descendant; null when there is none. Worker only.
  [[nodiscard]] TIvhMcObjectInternal* FindOwnerObject(TClass cls) const;
  // The same, making it with `create` when there is none. Worker only.
  using TOwnerFactory = TIvhMcObjectInternal* (*)(TIvhMcManager& manager);
  TIvhMcObjectInternal* FindOrCreateOwnerObject(TClass cls, TOwnerFactory create) const;
  template <class T>
  T* FindOrCreateOwnerObject() const {
    return static_cast<T*>(FindOrCreateOwnerObject(&T::classRecord, [](TIvhMcManager& m) -> TIvhMcObjectInternal* {
      return new T(m);
    }));
  }

protected:
  TIvhMcObject() = default;
  explicit TIvhMcObject(TIvhMcManager* manager) noexcept : manager_(manager) {}

  TIvhMcManager* manager_ = nullptr;
};

// An object made by client code on the owner thread and handed to the worker.
class TIvhMcObjectExternal : public TIvhMcObject {
  IVRA_CLASS(TIvhMcObjectExternal)

  // Makes the object and attaches it to the manager at once (a null manager
  // leaves it New, to be attached later).
  template <class T, class... A>
  static T* Make(TIvhMcManager* manager, A&&... args) {
    std::unique_ptr<T> object(new T(std::forward<A>(args)...));
    if (manager) object->Attach(manager);
    return object.release();
  }

  // On the worker: Active, Initialize, then an instance-created event. On the
  // owner thread: Initialize is queued to the worker and the object is Active.
  void Attach(TIvhMcManager* manager);
  // Owner thread, Active only: Finalizing; the worker finalizes the object
  // (its dependents first) and the owner frees it when the finalized event
  // arrives.
  void Release();
  // Frees an object that was never attached, or was finalized. Asserts the
  // owner thread and the state.
  void Destroy();

  [[nodiscard]] TIvhMcObjectState State() const noexcept { return state_; }

  // Worker side; the bases do nothing.
  virtual void Finalize() {}
  // Adds the objects that must be finalized before this one.
  virtual void CollectDependents(TIvcInstanceGrowArray& list) { (void)list; }
  virtual void Initialize() {}

protected:
  TIvhMcObjectExternal() = default;

private:
  friend class TIvhMcManager;
  friend class TIvhMcEventInstanceFinalized;
  void finalizeInWorker();
  void finishFinalization(class TIvhMcEventExternal* event);

  TIvhMcObjectState state_ = TIvhMcObjectState::New;
};

// An external object kept in a list by a per-manager owner object (the device
// manager, the port manager, a key manager), found or made at Initialize.
class TIvhMcObjectExternalOwned : public TIvhMcObjectExternal {
  IVRA_CLASS(TIvhMcObjectExternalOwned)

  // The class of the owner object and how to make it when the manager has none.
  struct TOwnerClass {
    TClass Class;
    TOwnerFactory Create;
  };
  template <class T>
  static TOwnerClass OwnerClassOf() {
    return {&T::classRecord, [](TIvhMcManager& m) -> TIvhMcObjectInternal* { return new T(m); }};
  }
  [[nodiscard]] virtual TOwnerClass OwnerClass() const = 0;

  [[nodiscard]] TIvhMcObjectExternalManager* Owner() const noexcept { return owner_; }

  void Initialize() override;
  void Finalize() override;

protected:
  TIvhMcObjectExternalOwned() = default;

private:
  friend class TIvhMcObjectExternalManager;
  TIvhMcObjectExternalManager* owner_ = nullptr;
  TIvhMcObjectExternalOwned* ownedPrevious_ = nullptr;
  TIvhMcObjectExternalOwned* ownedNext_ = nullptr;
};

// An object that lives in the worker only; linked into the manager's list of
// internal objects from construction to destruction. The manager frees the
// ones left when its worker stops.
class TIvhMcObjectInternal : public TIvhMcObject {
  IVRA_CLASS(TIvhMcObjectInternal)

  explicit TIvhMcObjectInternal(TIvhMcManager& manager);
  ~TIvhMcObjectInternal() override;
  TIvhMcObjectInternal(const TIvhMcObjectInternal&) = delete;
  TIvhMcObjectInternal& operator=(const TIvhMcObjectInternal&) = delete;

  // Adds the external objects that must be finalized before the worker stops.
  virtual void CollectDependents(TIvcInstanceGrowArray& list) { (void)list; }

  [[nodiscard]] TIvhMcObjectInternal* NextInternal() const noexcept { return internalNext_; }

private:
  friend class TIvhMcManager;
  TIvhMcObjectInternal* internalPrevious_ = nullptr;
  TIvhMcObjectInternal* internalNext_ = nullptr;
};

// An internal object that keeps a list of external objects (owned objects
// link themselves in and out).
class TIvhMcObjectExternalManager : public TIvhMcObjectInternal {
  IVRA_CLASS(TIvhMcObjectExternalManager)

  explicit TIvhMcObjectExternalManager(TIvhMcManager& manager) : TIvhMcObjectInternal(manager) {}

  void CollectDependents(TIvcInstanceGrowArray& list) override;

  [[nodiscard]] TIvhMcObjectExternalOwned* FirstOwned() const noexcept { return ownedHead_; }
  [[nodiscard]] static TIvhMcObjectExternalOwned* NextOwned(const TIvhMcObjectExternalOwned* object) noexcept {
    return object->ownedNext_;
  }

private:
  friend class TIvhMcObjectExternalOwned;
  void link(TIvhMcObjectExternalOwned* object) noexcept;
  void unlink(TIvhMcObjectExternalOwned* object) noexcept;

  TIvhMcObjectExternalOwned* ownedHead_ = nullptr;
  TIvhMcObjectExternalOwned* ownedTail_ = nullptr;
};

// ---------------------------------------------------------------- events

class TIvhMcEvent : public TObject {
  IVRA_CLASS(TIvhMcEvent)

  [[nodiscard]] TIvhMcManager* Manager() const noexcept { return manager_; }

protected:
  // Asserts a manager and the worker thread.
  explicit TIvhMcEvent(TIvhMcManager* manager);

  TIvhMcManager* manager_;
};

class TIvhMcEventExternal;
using TIvhMcEventCompletion = Delegate<void(TIvhMcEventExternal* event)>;

// An event for the owner thread. Made in the worker with Raise: published to
// the worker's subscribers at once, then queued for the owner thread, where it
// is dispatched (published to the owner's subscribers), its completion (when
// given, and unless a handler let the source go) runs back in the worker, and
// it is freed.
class TIvhMcEventExternal : public TIvhMcEvent {
  IVRA_CLASS(TIvhMcEventExternal)

  template <class E, class... A>
  static E* Raise(A&&... args) {
    std::unique_ptr<E> event(new E(std::forward<A>(args)...));
    E* raw = event.get();
    raw->publishAndQueue(std::move(event));
    return raw;
  }

  // The message of the exception a failed dispatch raised; empty otherwise.
  [[nodiscard]] const std::string& ErrorText() const noexcept { return errorText_; }
  [[nodiscard]] bool Dispatched() const noexcept { return dispatched_; }
  [[nodiscard]] TIvhMcObjectExternal* Source() const noexcept { return source_; }
  [[nodiscard]] const TIvhMcEventCompletion& Completion() const noexcept { return completion_; }

  // Whether the completion runs after a dispatch that raised.
  [[nodiscard]] virtual bool CompleteEvenIfDispatchFailed() const { return false; }
  // Owner thread. The base publishes to the owner thread's subscribers.
  virtual void Dispatch();
  // False drops the event unread: the base answers false once the source
  // object is no longer Active.
  [[nodiscard]] virtual bool IsValid() const;

  TIvhMcEventExternal* NextQueued = nullptr;  // the owner queue's link

protected:
  TIvhMcEventExternal(TIvhMcManager* manager, TIvhMcEventCompletion completion);
  // The manager is the source's.
  TIvhMcEventExternal(TIvhMcObjectExternal* source, TIvhMcEventCompletion completion);

private:
  friend class TIvhMcManager;
  void publishAndQueue(std::unique_ptr<TIvhMcEventExternal> self);

  std::string errorText_;
  TIvhMcEventCompletion completion_;
  TIvhMcObjectExternal* source_ = nullptr;
  bool dispatched_ = false;
};

// An event handled in the worker only: published to the worker's subscribers
// and freed.
class TIvhMcEventInternal : public TIvhMcEvent {
  IVRA_CLASS(TIvhMcEventInternal)

  template <class E, class... A>
  static void Raise(A&&... args) {
    std::unique_ptr<E> event(new E(std::forward<A>(args)...));
    event->publish();
  }

protected:
  explicit TIvhMcEventInternal(TIvhMcManager* manager) : TIvhMcEvent(manager) {}

private:
  void publish();
};

// Releases, on the owner thread, the objects that must be finalized before
// another one (or before the worker stops), the last collected first; its
// completion then goes on in the worker.
class TIvhMcEventForceFinalize : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhMcEventForceFinalize)

  TIvhMcEventForceFinalize(TIvhMcManager* manager, TIvhMcEventCompletion completion,
                           const TIvcInstanceGrowArray& objects);

  // The completion is what finishes a finalization or the stop: it must run
  // even when a release raised, or the engine would never stop.
  [[nodiscard]] bool CompleteEvenIfDispatchFailed() const override { return true; }
  void Dispatch() override;

  [[nodiscard]] const TIvcInstanceGrowArray& Objects() const noexcept { return objects_; }

private:
  TIvcInstanceGrowArray objects_;
};

class TIvhMcEventInstanceCreated : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhMcEventInstanceCreated)

  explicit TIvhMcEventInstanceCreated(TIvhMcObjectExternal* source) : TIvhMcEventExternal(source, {}) {}
};

// Sets its object Finalized and publishes; freeing the event frees the object.
class TIvhMcEventInstanceFinalized : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhMcEventInstanceFinalized)

  explicit TIvhMcEventInstanceFinalized(TIvhMcObjectExternal* source) : TIvhMcEventExternal(source, {}) {}
  ~TIvhMcEventInstanceFinalized() override;

  [[nodiscard]] bool IsValid() const override { return true; }
  void Dispatch() override;
};

// ---------------------------------------------------------------- manager

class TIvhMcManager : public TObject {
  IVRA_CLASS(TIvhMcManager)

  // Starts the worker. The time scale multiplies every engine duration
  // (reply time-outs, gaps, re-activation, progress, delays), so tests of the
  // second-long rules run in milliseconds; 1 in the program.
  explicit TIvhMcManager(double timeScale = 1.0);
  // Shutdown when it has not run; a failure is logged.
  ~TIvhMcManager() override;
  TIvhMcManager(const TIvhMcManager&) = delete;
  TIvhMcManager& operator=(const TIvhMcManager&) = delete;

  // Stops the worker after it has finalized every object still alive, running
  // the owner thread's queue meanwhile (those finalizations need events
  // dispatched here). Owner thread only; idempotent.
  void Shutdown();

  // Raises "QueueUserAPC failed" when the worker no longer takes calls.
  void QueueToWorker(TIvcQueuedProc proc, void* data);
  void QueueToWorker(std::unique_ptr<QueuedCall> call);
  template <class F>
  void QueueToWorker(F&& function) {
    QueueToWorker(makeQueuedCall(std::forward<F>(function)));
  }

  [[nodiscard]] bool IsOwnerThread() const noexcept;
  [[nodiscard]] bool IsWorkerThread() const noexcept;
  [[nodiscard]] pid_t OwnerThreadId() const noexcept { return ownerThreadId_; }
  [[nodiscard]] pid_t WorkerThreadId() const noexcept { return workerThreadId_; }

  // Subscriptions to engine events: made in the worker they see events when
  // created, made anywhere else (the owner thread) when dispatched there.
  bool Subscribe(const TIvcSubscriptionRequest& request, TIvcSubscriptionId& id);
  // The usual subscription: every event of the class (or a descendant) that
  // this engine raises.
  bool SubscribeEvents(TClass eventClass, Delegate<void(TObject*, const TIvcNotification&)> handler,
                       TIvcSubscriptionId& id);
  void Unsubscribe(TIvcSubscriptionId& id);

  // Queues an event for the owner thread; the first of a batch posts one
  // dispatch run. Worker only.
  void QueueEvent(TIvhMcEventExternal* event);
  // One dispatch run (owner thread).
  void DispatchEvents();

  // --- durations under the time scale ---
  [[nodiscard]] double TimeScale() const noexcept { return timeScale_; }
  // The real time an engine duration lasts: a positive one lasts at least a
  // nanosecond, so that no timer is ever armed for nothing.
  [[nodiscard]] std::chrono::nanoseconds RealTime(std::chrono::nanoseconds engineTime) const noexcept;

  // --- worker side ---
  // The first internal object of the class or a descendant; null when none.
  [[nodiscard]] TIvhMcObjectInternal* FindInternalObject(TClass cls) const noexcept;

  [[nodiscard]] TIvcNotifier& OwnerNotifier() const noexcept { return *ownerNotifier_; }
  [[nodiscard]] TIvcNotifier& WorkerNotifier() const noexcept { return *workerNotifier_; }

private:
  friend class TIvhMcObjectInternal;

  void workerLoop(void*);
  friend class TIvhMcObjectExternal;
  void stopInWorker();
  void stopFinished(TIvhMcEventExternal* event);
  // Ends the stop once its last round is through and no finalization waits
  // for the owner thread any more.
  void stopWhenSettled();
  void handleEvent(TIvhMcEventExternal* event);
  void runOwnerQueueUntil(Event& event);
  void drainAfterStop();

  std::unique_ptr<TIvcNotifier> ownerNotifier_;
  std::unique_ptr<TIvcNotifier> workerNotifier_;
  TIvcLinkedList<TIvhMcEventExternal, &TIvhMcEventExternal::NextQueued> queue_;
  // Chains taken by a nested dispatch run while the outer one was going on.
  TIvhMcEventExternal* pendingHead_ = nullptr;
  TIvhMcEventExternal* pendingTail_ = nullptr;
  ThreadHandle ownerHandle_;  // null when the owner is the main thread
  pid_t ownerThreadId_;
  Event shutdownEvent_;
  TIvhMcObjectInternal* internalHead_ = nullptr;
  bool dispatching_ = false;
  std::atomic<bool> stop_{false};
  bool shutDown_ = false;
  // Worker only: finalizations gone to the owner thread for their dependents
  // and not back yet, and whether the stop's round is through.
  std::int32_t finalizationsAtOwner_ = 0;
  bool stopRoundDone_ = false;
  ThreadHandle workerHandle_;
  pid_t workerThreadId_ = 0;
  double timeScale_;
};

} // namespace Ivra
