#include "Frameworks/Core/Rtl/ProcessSingletons.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {

constexpr std::string_view ivraModule = "Ivra.Core.Rtl.ProcessSingletons";

// Compare-and-swap spinning that yields the processor: the core's only lock.
class SpinGuard {
public:
  explicit SpinGuard(std::atomic<bool>& flag) noexcept : flag_(flag) {
    while (flag_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  }
  ~SpinGuard() { flag_.store(false, std::memory_order_release); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

private:
  std::atomic<bool>& flag_;
};

// Stand-in for the named mappings through which a process shares one state
// block per class: a table of names, each with the block's address and the
// number of open handles. The core library exists once per process, and so
// does this table.
struct Mapping {
  std::int32_t* block;
  int handles;
};

constinit std::atomic<bool> mappingsLock{false};

std::map<std::string, Mapping>& mappings() {
  static std::map<std::string, Mapping> table;
  return table;
}

} // namespace

// --- process singletons ---

IVRA_DEFINE_CLASS(TIvcProcessSingleton, TObject, "Ivra.Core.Rtl.ProcessSingletons");

TIvcProcessSingleton::~TIvcProcessSingleton() {
  // Detach needs the derived class (DoneShared), so it must have run already.
  if (sharedBlock_ || mappingHandle_) std::abort();
}

std::string TIvcProcessSingleton::MappingName() const {
  return fmt::format("Local\\{}.{:08X}", classType()->qualifiedName(), static_cast<std::uint32_t>(getpid()));
}

void TIvcProcessSingleton::Create() {
  if (Attach()) {
    TIvcDllDetachNotifier::Instance().Add(
        [](void* self) { static_cast<TIvcProcessSingleton*>(self)->Detach(); }, this);
    return;
  }
  if (!AllowDetached()) {
    int error = errno ? errno : ENOMEM;
    Detach();
    raiseOsError(error, "TIvcProcessSingleton.Attach");
  }
}

void TIvcProcessSingleton::BeforeDestruction() noexcept { Detach(); }

void TIvcProcessSingleton::destroySingleton(TIvcProcessSingleton* instance) noexcept {
  instance->BeforeDestruction();
  delete instance;
}

bool TIvcProcessSingleton::Attach() {
  const std::string name = MappingName();
  const int size = SharedDataSize();
  IVC_ASSERT(size >= 0);

  SpinGuard guard(mappingsLock);
  auto& table = mappings();
  if (auto found = table.find(name); found != table.end()) {
    // An existing block: take a handle and a reference.
    ++found->second.handles;
    mappingHandle_ = &found->second;
    sharedBlock_ = found->second.block;
    std::atomic_ref<std::int32_t>(*sharedBlock_).fetch_add(1);
    InitShared(SharedData(), false);
    return true;
  }

  void* block = std::calloc(1, kSharedDataOffset + static_cast<std::size_t>(size));
  if (!block) {
    errno = ENOMEM;
    return false;
  }
  sharedBlock_ = static_cast<std::int32_t*>(block);
  *sharedBlock_ = 1;
  InitShared(SharedData(), true);
  auto inserted = table.emplace(name, Mapping{sharedBlock_, 1});
  mappingHandle_ = &inserted.first->second;
  return true;
}

void TIvcProcessSingleton::Detach() noexcept {
  SpinGuard guard(mappingsLock);
  if (mappingHandle_) {
    auto& table = mappings();
    for (auto it = table.begin(); it != table.end(); ++it) {
      if (&it->second != mappingHandle_) continue;
      if (--it->second.handles == 0) table.erase(it);
      break;
    }
    mappingHandle_ = nullptr;
  }
  if (sharedBlock_) {
    const bool isLast = std::atomic_ref<std::int32_t>(*sharedBlock_).fetch_sub(1) == 1;
    DoneShared(isLast);
    if (isLast) std::free(sharedBlock_);
    sharedBlock_ = nullptr;
  }
}

// --- module-detach notifier ---

namespace {
constinit TIvcSingleton<TIvcDllDetachNotifier> notifierSingleton;
// Holds the notifier from its construction until a detach (or its
// destruction) takes it, so exactly one of them gets the items.
constinit std::atomic<TIvcDllDetachNotifier*> registeredNotifier{nullptr};
} // namespace

TIvcDllDetachNotifier& TIvcDllDetachNotifier::Instance() { return notifierSingleton.Instance(); }

TIvcDllDetachNotifier::TIvcDllDetachNotifier() { registeredNotifier.store(this, std::memory_order_release); }

TIvcDllDetachNotifier::~TIvcDllDetachNotifier() {
  if (take() != this) return;
  Item* item = items_.TakeAllAtomic();
  while (item) {
    Item* next = item->next;
    delete item;
    item = next;
  }
}

TIvcDllDetachNotifier* TIvcDllDetachNotifier::take() noexcept {
  TIvcDllDetachNotifier* notifier = registeredNotifier.load(std::memory_order_acquire);
  while (notifier && !registeredNotifier.compare_exchange_weak(notifier, nullptr, std::memory_order_acq_rel)) {
  }
  return notifier;
}

void TIvcDllDetachNotifier::Add(TProc proc, void* data) { items_.PushAtomic(new Item{nullptr, proc, data}); }

void TIvcDllDetachNotifier::DllDetachProc(int reason) {
  if (reason != 0) return;
  TIvcDllDetachNotifier* notifier = take();
  if (!notifier) return;
  Item* item = notifier->items_.TakeAllAtomicFifo();
  while (item) {
    Item* next = item->next;
    item->proc(item->data);
    delete item;
    item = next;
  }
}

} // namespace Ivra
