// The queue of calls to the main thread, and how the program wakes the main
// thread to run it.
#pragma once

#include <functional>
#include <memory>

#include "Frameworks/Core/Containers/Lists.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Core/Rtl/QueuedCalls.h"
#include "Frameworks/Core/Rtl/Singletons.h"

namespace Ivra {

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

} // namespace Ivra
