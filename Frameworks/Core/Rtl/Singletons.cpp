#include "Frameworks/Core/Rtl/Singletons.h"

#include <thread>

namespace Ivra {
namespace {

constinit TIvcSingletonSlot managerSlot{0};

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

void GetSingleton(TIvcSingletonSlot& slot, TIvcSingletonConstructor construct, TIvcSingletonDestructor destroy,
                  TIvcSingletonStopper stop) {
  if (TryCreateSingleton(slot, construct)) TIvcSingletonManager::Register(slot, destroy, stop);
}

// --- manager ---

void TIvcSingletonManager::Register(TIvcSingletonSlot& slot, TIvcSingletonDestructor destroy,
                                    TIvcSingletonStopper stop) {
  TryCreateSingleton(managerSlot, [] { return static_cast<void*>(new TIvcSingletonManager()); });
  auto* manager = reinterpret_cast<TIvcSingletonManager*>(managerSlot.load(std::memory_order_acquire));
  manager->entries_.PushAtomic(new Entry{nullptr, &slot, destroy, stop});
}

void TIvcSingletonManager::stopAll() {
  // Only ReleaseAll removes entries, so the chain below the head stays as it
  // is while others register: each round walks the entries registered since
  // the one before (a stop may make singletons of its own), newest first.
  Entry* walkedTo = nullptr;
  for (Entry* head = entries_.head(); head != walkedTo; head = entries_.head()) {
    for (Entry* entry = head; entry != walkedTo; entry = entry->next) {
      if (!entry->stop || entry->stopped) continue;
      entry->stopped = true;
      const std::uintptr_t instance = entry->slot->load(std::memory_order_acquire);
      if (instance > kSingletonCreating) entry->stop(reinterpret_cast<void*>(instance));
    }
    walkedTo = head;
  }
}

void TIvcSingletonManager::ReleaseAll() {
  std::uintptr_t value = managerSlot.load(std::memory_order_acquire);
  if (value <= kSingletonCreating) return;
  auto* manager = reinterpret_cast<TIvcSingletonManager*>(value);
  manager->stopAll();
  // The manager stays in its slot until the end, so a singleton made by
  // another's destructor is registered here, stopped and freed in its turn.
  while (Entry* entry = manager->entries_.PopAtomic()) {
    std::uintptr_t instance = entry->slot->exchange(0, std::memory_order_acq_rel);
    if (instance > kSingletonCreating) {
      if (entry->stop && !entry->stopped) entry->stop(reinterpret_cast<void*>(instance));
      entry->destroy(reinterpret_cast<void*>(instance));
    }
    delete entry;
  }
  managerSlot.store(0, std::memory_order_release);
  delete manager;
}

} // namespace Ivra
