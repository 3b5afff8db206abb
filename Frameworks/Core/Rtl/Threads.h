// The threads of the system: the factory that starts every one of them, and
// the alertable worker that takes its work as queued calls.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Core/Rtl/QueuedCalls.h"
#include "Frameworks/Core/Rtl/ThreadLoop.h"

namespace Ivra {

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

} // namespace Ivra
