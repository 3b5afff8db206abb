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

void GetSingleton(TIvcSingletonSlot& slot, TIvcSingletonConstructor construct, TIvcSingletonDestructor destroy) {
  if (TryCreateSingleton(slot, construct)) TIvcSingletonManager::Register(slot, destroy);
}

// --- manager ---

void TIvcSingletonManager::Register(TIvcSingletonSlot& slot, TIvcSingletonDestructor destroy) {
  TryCreateSingleton(managerSlot, [] { return static_cast<void*>(new TIvcSingletonManager()); });
  auto* manager = reinterpret_cast<TIvcSingletonManager*>(managerSlot.load(std::memory_order_acquire));
  manager->entries_.PushAtomic(new Entry{nullptr, &slot, destroy});
}

void TIvcSingletonManager::ReleaseAll() {
  std::uintptr_t value = managerSlot.load(std::memory_order_acquire);
  if (value <= kSingletonCreating) return;
  auto* manager = reinterpret_cast<TIvcSingletonManager*>(value);
  // The manager stays in its slot until the end, so a singleton made by
  // another's destructor is registered here and freed in its turn.
  while (Entry* entry = manager->entries_.PopAtomic()) {
    std::uintptr_t instance = entry->slot->exchange(0, std::memory_order_acq_rel);
    if (instance > kSingletonCreating) entry->destroy(reinterpret_cast<void*>(instance));
    delete entry;
  }
  managerSlot.store(0, std::memory_order_release);
  delete manager;
}

} // namespace Ivra
