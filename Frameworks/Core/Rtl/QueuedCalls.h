// Calls queued to a thread: what the thread loops, the main-thread queue and
// the workers carry, and the first-in first-out chains they keep them in.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace Ivra {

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

// First-in first-out chains of calls linked through `next`, given by their head
// and tail; private to one thread. appendChain links a whole chain behind the
// tail; popFront unlinks the first call (null when none); freeChain frees every
// call of a chain unrun.
void appendChain(QueuedCall*& head, QueuedCall*& tail, QueuedCall* chain) noexcept;
QueuedCall* popFront(QueuedCall*& head, QueuedCall*& tail) noexcept;
void freeChain(QueuedCall* chain) noexcept;

} // namespace Ivra
