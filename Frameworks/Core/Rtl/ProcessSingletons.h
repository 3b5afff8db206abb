// The process-wide variant of the singletons, whose state block is shared by
// every part of the process that asks for the same class, and the notifier
// that detaches them when the module leaves the process early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Frameworks/Core/Containers/Lists.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Singletons.h"

namespace Ivra {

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
  // The data follows the reference count at the alignment of any type, so
  // that shared state may hold 64-bit atomics.
  static constexpr std::size_t kSharedDataOffset = alignof(std::max_align_t);
  [[nodiscard]] void* SharedData() const noexcept {
    return sharedBlock_ ? reinterpret_cast<char*>(sharedBlock_) + kSharedDataOffset : nullptr;
  }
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

} // namespace Ivra
