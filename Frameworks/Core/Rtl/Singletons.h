// Lazily created singletons: a creation guard that makes each exist exactly
// once however many threads ask at the same moment, and the manager that frees
// them in reverse order of creation at the end of the program.
#pragma once

#include <atomic>
#include <cstdint>

#include "Frameworks/Core/Containers/Lists.h"

namespace Ivra {

// A singleton slot: 0 not created, 1 being created by some thread, any other
// value the instance.
using TIvcSingletonSlot = std::atomic<std::uintptr_t>;
inline constexpr std::uintptr_t kSingletonCreating = 1;

using TIvcSingletonConstructor = void* (*)();
using TIvcSingletonDestructor = void (*)(void*);
// Stops whatever of the singleton runs on (its threads), leaving it usable
// for others' clean-up until it is freed.
using TIvcSingletonStopper = void (*)(void*);

// Creates the instance in the slot unless it exists or another thread is
// creating it (then waits, yielding the processor, until it is stored).
// Answers whether this call created it. A constructor that raises puts the
// slot back to 0 and the exception passes on, so nobody waits for ever.
bool TryCreateSingleton(TIvcSingletonSlot& slot, TIvcSingletonConstructor construct);

// TryCreateSingleton; when this call created the instance it is also
// registered with the singleton manager, to be stopped by `stop` (when not
// null) and freed by `destroy` at exit.
void GetSingleton(TIvcSingletonSlot& slot, TIvcSingletonConstructor construct, TIvcSingletonDestructor destroy,
                  TIvcSingletonStopper stop = nullptr);

class TIvcSingletonManager {
public:
  // Remembers a created singleton; the most recently registered is stopped
  // and freed first.
  static void Register(TIvcSingletonSlot& slot, TIvcSingletonDestructor destroy, TIvcSingletonStopper stop = nullptr);
  // Stops every registered singleton that has a stop, last created first,
  // then frees every one, last created first, then the manager. A thread of
  // a singleton may use singletons made after its owner (lazily, by that
  // very thread), which are freed before the owner: so no singleton is freed
  // before every one has stopped its threads. Called once at the end of main
  // (and of each test program). A singleton created while this runs (by
  // another's stop or destructor) is stopped and freed too.
  static void ReleaseAll();

private:
  struct Entry {
    Entry* next = nullptr;
    TIvcSingletonSlot* slot;
    TIvcSingletonDestructor destroy;
    TIvcSingletonStopper stop;
    bool stopped = false;
  };

  void stopAll();

  TIvcLinkedList<Entry, &Entry::next> entries_;
};

// The slot of one singleton class, with its instance accessor. Declared
// constinit at namespace scope in the class's source file. The instance is
// made by `new T()` (a class whose constructor is private befriends
// TIvcSingleton<itself>), or by a static T::createSingleton() and released by
// a static T::destroySingleton(T*) where the class declares them. A process
// singleton inherits createSingleton<T>() and destroySingleton from its base.
// A class whose instance runs threads declares a static T::stopSingleton(T*)
// that stops them: it runs at exit before any singleton is freed.
template <class T>
class TIvcSingleton {
public:
  constexpr TIvcSingleton() noexcept = default;

  T& Instance() {
    std::uintptr_t value = slot_.load(std::memory_order_acquire);
    if (value <= kSingletonCreating) {
      GetSingleton(slot_, &construct, &destroy, stopper());
      value = slot_.load(std::memory_order_acquire);
    }
    return *reinterpret_cast<T*>(value);
  }

  // The instance when it exists, without creating it.
  [[nodiscard]] T* Peek() const noexcept {
    std::uintptr_t value = slot_.load(std::memory_order_acquire);
    return value > kSingletonCreating ? reinterpret_cast<T*>(value) : nullptr;
  }

private:
  static void* construct() {
    if constexpr (requires { T::template createSingleton<T>(); })
      return T::template createSingleton<T>();
    else if constexpr (requires { T::createSingleton(); })
      return T::createSingleton();
    else
      return new T();
  }
  static constexpr TIvcSingletonStopper stopper() {
    if constexpr (requires(T* t) { T::stopSingleton(t); })
      return [](void* instance) { T::stopSingleton(static_cast<T*>(instance)); };
    else
      return nullptr;
  }
  static void destroy(void* instance) {
    if constexpr (requires(T* t) { T::destroySingleton(t); })
      T::destroySingleton(static_cast<T*>(instance));
    else
      delete static_cast<T*>(instance);
  }

  TIvcSingletonSlot slot_{0};
};

// A registry that the modules' registration functions fill at start (the
// container infos, the script functions, the state descriptors, the device
// panes): made on first use under the same guard as a singleton, and freed
// when the module's static objects go at the very end, never by ReleaseAll.
// The registrations run once a process, so a registry released with the
// singletons would leave whatever runs after that with an empty list and
// nothing to fill it again. Declared constinit at namespace scope.
template <class T>
class TIvcModuleSingleton {
public:
  constexpr TIvcModuleSingleton() noexcept = default;
  ~TIvcModuleSingleton() { delete reinterpret_cast<T*>(slot_.exchange(0, std::memory_order_acq_rel)); }
  TIvcModuleSingleton(const TIvcModuleSingleton&) = delete;
  TIvcModuleSingleton& operator=(const TIvcModuleSingleton&) = delete;

  T& Instance() {
    std::uintptr_t value = slot_.load(std::memory_order_acquire);
    if (value <= kSingletonCreating) {
      TryCreateSingleton(slot_, [] { return static_cast<void*>(new T()); });
      value = slot_.load(std::memory_order_acquire);
    }
    return *reinterpret_cast<T*>(value);
  }

  // The instance when it exists, without creating it.
  [[nodiscard]] T* Peek() const noexcept {
    std::uintptr_t value = slot_.load(std::memory_order_acquire);
    return value > kSingletonCreating ? reinterpret_cast<T*>(value) : nullptr;
  }

private:
  TIvcSingletonSlot slot_{0};
};

} // namespace Ivra
