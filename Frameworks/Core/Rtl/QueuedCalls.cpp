/*
 * Links queued calls into chains through their own next pointers, wraps plain procedures as calls,
 * and runs one call at a time.
 */
#include "Frameworks/Core/Rtl/QueuedCalls.h"

#include "Frameworks/Core/Rtl/FailureReports.h"

namespace Ivra {

// --- chains ---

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
    // A stale tail would make the next appendChain link behind the removed call and leave head
    // null, losing the new chain.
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

// --- queued calls ---

std::unique_ptr<QueuedCall> makeQueuedCall(TIvcQueuedProc proc, void* data) {
  // Keeps data as a bare pointer, so freeing a call unrun does not release what it points to.
  struct Call final : QueuedCall {
    Call(TIvcQueuedProc p, void* d) noexcept : proc(p), data(d) {}
    void Run() override { proc(data); }
    TIvcQueuedProc proc;
    void* data;
  };
  return std::make_unique<Call>(proc, data);
}

// Leaves the call allocated, even after an exception; freeing it stays with the caller.
void runQueuedCall(QueuedCall& call) noexcept {
  try {
    call.Run();
  } catch (...) {
    logCaughtException();
  }
}

} // namespace Ivra
