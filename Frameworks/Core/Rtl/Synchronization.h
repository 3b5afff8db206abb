// Lazily created singletons: a creation guard that makes each exist exactly
// once however many threads ask at the same moment, the manager that frees them
// in reverse order of creation at the end of the program, and the process-wide
// variant whose state block is shared by every part of the process that asks
// for the same class.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "Frameworks/Core/Containers/Lists.h"
#include "Frameworks/Core/Rtl/Classes.h"

namespace Ivra {

// A singleton slot: 0 not created, 1 being created by some thread, any other
// value the instance.
using TIvcSingletonSlot = std::atomic<std::uintptr_t>;
inline constexpr std::uintptr_t kSingletonCreating = 1;

using TIvcSingletonConstructor = void* (*)();
using TIvcSingletonDestructor = void (*)(void*);

// Creates the instance in the slot unless it exists or another thread is
// creating it (then waits, yielding the processor, until it is stored).
// Answers whether this call created it. A constructor that raises puts the
// slot back to 0 and the exception passes on, so nobody waits for ever.
bool TryCreateSingleton(TIvcSingletonSlot& slot, TIvcSingletonConstructor construct);

// TryCreateSingleton; when this call created the instance it is also
// registered with the singleton manager, to be freed by `destroy` at exit.
void GetSingleton(TIvcSingletonSlot& slot, TIvcSingletonConstructor construct, TIvcSingletonDestructor destroy);

class TIvcSingletonManager {
public:
  // Remembers a created singleton; the most recently registered is freed first.
  static void Register(TIvcSingletonSlot& slot, TIvcSingletonDestructor destroy);
  // Frees every registered singleton, last created first, then the manager.
  // Called once at the end of main (and of each test program). A singleton
  // created by another's destructor while this runs is freed too.
  static void ReleaseAll();

private:
  struct Entry {
    Entry* next = nullptr;
    TIvcSingletonSlot* slot;
    TIvcSingletonDestructor destroy;
  };

  TIvcLinkedList<Entry, &Entry::next> entries_;
};

template <class T>
class TIvcSingleton;

// A singleton whose state block is shared process-wide by class: every
// instance of the same class attaches to the same block, the first creating it
// (IsNew) and the last detaching freeing it. The block is found by the name
// "Local\<unit>.<class>.<process id as 8 hex digits>".
class TIvcProcessSingleton : public TObject {
  IVRA_CLASS(TIvcProcessSingleton)

  ~TIvcProcessSingleton() override;

  // Attaches; registers Detach with the module-detach notifier. When Attach
  // fails, raises unless AllowDetached answers true (the object then lives on
  // with no shared block). Called once after construction, since the virtual
  // operations it uses cannot run from the base constructor.
  void Create();
  // Detach; to be called before the object is destroyed.
  void BeforeDestruction() noexcept;

  bool Attach();
  void Detach() noexcept;

  [[nodiscard]] std::int32_t* SharedBlock() const noexcept { return sharedBlock_; }
  [[nodiscard]] void* SharedData() const noexcept { return sharedBlock_ ? sharedBlock_ + 1 : nullptr; }
  [[nodiscard]] std::string MappingName() const;

  // Creation and release for TIvcSingleton: make, then Create; BeforeDestruction, then free.
  template <class T>
  static T* createSingleton() {
    std::unique_ptr<T> instance(new T());
    instance->Create();
    return instance.release();
  }
  static void destroySingleton(TIvcProcessSingleton* instance) noexcept;

protected:
  TIvcProcessSingleton() = default;

  virtual bool AllowDetached() const { return false; }
  virtual int SharedDataSize() const = 0;
  virtual void InitShared(void* data, bool isNew) = 0;
  virtual void DoneShared(bool isLast) = 0;

private:
  void* mappingHandle_ = nullptr;
  std::int32_t* sharedBlock_ = nullptr;  // the reference count, then the data
};

// Runs callbacks when the module is detached from the process (a shared object
// unloaded before the program's own clean-up ran).
class TIvcDllDetachNotifier {
public:
  using TProc = void (*)(void* data);

  static TIvcDllDetachNotifier& Instance();

  void Add(TProc proc, void* data);
  // Reason 0: the module is being detached; the callbacks run in the order added.
  static void DllDetachProc(int reason);

private:
  template <class T>
  friend class TIvcSingleton;

  struct Item {
    Item* next = nullptr;
    TProc proc;
    void* data;
  };

  TIvcDllDetachNotifier();
  ~TIvcDllDetachNotifier();
  static TIvcDllDetachNotifier* take() noexcept;

  TIvcLinkedList<Item, &Item::next> items_;
};

// The slot of one singleton class, with its instance accessor. Declared
// constinit at namespace scope in the class's source file. The instance is
// made by `new T()` (a class whose constructor is private befriends
// TIvcSingleton<itself>), or by a static T::createSingleton() and released by
// a static T::destroySingleton(T*) where the class declares them.
template <class T>
class TIvcSingleton {
public:
  constexpr TIvcSingleton() noexcept = default;

  T& Instance() {
    std::uintptr_t value = slot_.load(std::memory_order_acquire);
    if (value <= kSingletonCreating) {
      GetSingleton(slot_, &construct, &destroy);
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
    if constexpr (std::is_base_of_v<TIvcProcessSingleton, T>)
      return TIvcProcessSingleton::createSingleton<T>();
    else if constexpr (requires { T::createSingleton(); })
      return T::createSingleton();
    else
      return new T();
  }
  static void destroy(void* instance) {
    if constexpr (requires(T* t) { T::destroySingleton(t); })
      T::destroySingleton(static_cast<T*>(instance));
    else
      delete static_cast<T*>(instance);
  }

  TIvcSingletonSlot slot_{0};
};

} // namespace Ivra
