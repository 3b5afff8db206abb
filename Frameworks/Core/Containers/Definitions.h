// The containers' array types and the reference-counted objects through which
// enumerations are filtered, transformed and ordered.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Utils.h"

namespace Ivra {

struct TIvcDataContainer;

// ---------------------------------------------------------------------------
// Dynamic arrays of object references (not owned); capacity = length.

template <class T>
using TIvcDynArray = std::vector<T>;
using TIvcInstanceDynArray = TIvcDynArray<TObject*>;

// Appends `instance`; answers its index.
std::int32_t AppendInstance(TIvcInstanceDynArray& array, TObject* instance);
// Inserts at `index` (0..length); later elements move up.
void InsertInstanceAt(TIvcInstanceDynArray& array, TObject* instance, std::int32_t index);
// Removes the element at `index` and answers it; later elements move down.
TObject* DeleteInstanceAt(TIvcInstanceDynArray& array, std::int32_t index);
// Removes every occurrence of `instance`, keeping the order of the rest;
// answers how many went.
std::int32_t RemoveInstance(TIvcInstanceDynArray& array, TObject* instance);
// The index of the first occurrence, or -1.
[[nodiscard]] std::int32_t IndexOfInstance(const TIvcInstanceDynArray& array, TObject* instance);
// Quicksort by `compare` (negative, 0 or positive).
void SortInstances(TIvcInstanceDynArray& array, Delegate<int(TObject* a, TObject* b)> compare);
// Quicksort of the elements 0..high by unsigned address; nothing when high <= 0.
void SortInstancesByAddress(TIvcInstanceDynArray& array, std::int32_t high);
// Binary search in an array sorted by unsigned address. True when found, with
// `index` its position; otherwise `index` is where it would keep the order.
bool FindInstanceByAddress(const TIvcInstanceDynArray& array, TObject* instance, std::int32_t& index);

// ---------------------------------------------------------------------------
// Grow arrays: storage whose length is the capacity, a separate Count of the
// used elements at the front, and a growth rule chosen by the user, so that
// appending does not reallocate per element and Clear keeps the storage.
// Copying a grow array copies its elements.

template <class T>
struct TIvcGrowArray {
  static constexpr std::string_view ivraModule = "Ivra.Core.Containers.Definitions";

  TIvcDynArray<T> Items;
  std::int32_t Count = 0;
  std::int32_t GrowAdd = 0;
  std::int32_t GrowMul = 2;
  std::int32_t GrowDiv = 1;

  void Init(std::int32_t capacity, std::int32_t growAdd, std::int32_t growMul, std::int32_t growDiv) {
    IVC_ASSERT(capacity >= 0 && growMul > 0 && growDiv > 0);
    Items.clear();
    Items.resize(static_cast<std::size_t>(capacity));
    Count = 0;
    GrowAdd = growAdd;
    GrowMul = growMul;
    GrowDiv = growDiv;
  }
  void InitDefault() { Init(16, 0, 2, 1); }
  [[nodiscard]] static TIvcGrowArray Create(std::int32_t capacity, std::int32_t growAdd, std::int32_t growMul,
                                            std::int32_t growDiv) {
    TIvcGrowArray result;
    result.Init(capacity, growAdd, growMul, growDiv);
    return result;
  }

  [[nodiscard]] std::int32_t Capacity() const noexcept { return static_cast<std::int32_t>(Items.size()); }

  // The capacity after adding to a full array: (Count + GrowAdd) * GrowMul div
  // GrowDiv, at least Count + 1.
  [[nodiscard]] std::int32_t NextCapacity() const { return grown(Count, Count + std::int64_t{1}); }

  void Add(const T& element) {
    if (Count == Capacity()) [[unlikely]]
      return addGrowing(T(element));
    Items[static_cast<std::size_t>(Count)] = element;
    ++Count;
  }
  void Add(T&& element) {
    if (Count == Capacity()) [[unlikely]]
      return addGrowing(std::move(element));
    Items[static_cast<std::size_t>(Count)] = std::move(element);
    ++Count;
  }

  // Takes `n` more elements at the end and answers the first of them.
  T* Reserve(std::int32_t n) {
    IVC_ASSERT(n > 0);
    const std::int64_t wanted = std::int64_t{Count} + n;
    if (wanted > Capacity()) growTo(grown(Capacity(), wanted));
    T* first = Items.data() + Count;
    Count = static_cast<std::int32_t>(wanted);
    return first;
  }

  void Delete(std::int32_t index) {
    IVC_ASSERT(index >= 0 && index < Count);
    std::move(Items.begin() + index + 1, Items.begin() + Count, Items.begin() + index);
    --Count;
  }

  void SetCount(std::int32_t n) {
    IVC_ASSERT(n >= 0 && n <= Count);
    Count = n;
  }
  void Clear() noexcept { Count = 0; }
  void Trim() {
    Items.resize(static_cast<std::size_t>(Count));
    Items.shrink_to_fit();
  }

  // Quicksort of the used elements; `compare(a, b)` answers negative, 0 or
  // positive. Plain elements are moved as bytes, others by their own moves.
  template <class Compare>
  void Sort(Compare compare) {
    if (Count < 2) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
      SortArray(
          Items.data(), static_cast<std::size_t>(Count), sizeof(T),
          [](void* data, const void* a, const void* b) {
            return (*static_cast<Compare*>(data))(*static_cast<const T*>(a), *static_cast<const T*>(b));
          },
          &compare);
    } else {
      std::sort(begin(), end(), [&](const T& a, const T& b) { return compare(a, b) < 0; });
    }
  }

  T& operator[](std::int32_t index) { return Items[static_cast<std::size_t>(index)]; }
  const T& operator[](std::int32_t index) const { return Items[static_cast<std::size_t>(index)]; }
  // The used elements.
  T* begin() noexcept { return Items.data(); }
  T* end() noexcept { return Items.data() + Count; }
  const T* begin() const noexcept { return Items.data(); }
  const T* end() const noexcept { return Items.data() + Count; }

protected:
  // The growth rule applied to `from`, at least `atLeast`. Computed in 64 bits;
  // a capacity beyond the 32-bit count is a broken invariant.
  std::int32_t grown(std::int32_t from, std::int64_t atLeast) const {
    const std::int64_t byRule = (std::int64_t{from} + GrowAdd) * GrowMul / GrowDiv;
    const std::int64_t result = std::max(byRule, atLeast);
    IVC_ASSERT(result <= INT32_MAX);
    return static_cast<std::int32_t>(result);
  }
  void growTo(std::int32_t capacity) { Items.resize(static_cast<std::size_t>(capacity)); }
  // The element is taken out first: it may be one of this array's own, which
  // growing moves.
  void addGrowing(T element) {
    growTo(NextCapacity());
    Items[static_cast<std::size_t>(Count)] = std::move(element);
    ++Count;
  }
};

// A grow array of object references (not owned unless FreeAll is called).
struct TIvcInstanceGrowArray : TIvcGrowArray<TObject*> {
  [[nodiscard]] static TIvcInstanceGrowArray Create(std::int32_t capacity, std::int32_t growAdd, std::int32_t growMul,
                                                    std::int32_t growDiv) {
    TIvcInstanceGrowArray result;
    result.Init(capacity, growAdd, growMul, growDiv);
    return result;
  }
  // Removes the first occurrence; nothing when absent.
  void Remove(TObject* instance);
  // Frees the objects, the last first, then empties the array.
  void FreeAll();
};

// ---------------------------------------------------------------------------
// Reference-counted objects. A new object has no reference; its creator takes
// the first (an IntrusivePtr does so). Counts are plain: an object belongs to
// one thread at a time.

class TIvcAutoObject : public TObject {
  IVRA_CLASS(TIvcAutoObject)
public:
  TIvcAutoObject() = default;
  TIvcAutoObject(const TIvcAutoObject&) = delete;
  TIvcAutoObject& operator=(const TIvcAutoObject&) = delete;

  // One more reference; nullptr passes through.
  template <class T>
  static T* AddRef(T* object) noexcept {
    if (object) ++static_cast<TIvcAutoObject*>(object)->refCount_;
    return object;
  }
  // One reference less; the last one destroys the object. nullptr does nothing.
  static void Release(TIvcAutoObject* object);

  [[nodiscard]] std::int32_t RefCount() const noexcept { return refCount_; }

private:
  std::int32_t refCount_ = 0;
};

using TIvcInstanceFilterMethod = Delegate<bool(TObject* context, TObject* instance)>;
using TIvcInstanceTransformerMethod = Delegate<TObject*(TObject* instance)>;
using TIvcInstanceOrdererMethod = Delegate<int(TObject* a, TObject* b)>;
using TIvcInstanceMapping = Delegate<TObject*(TObject* object)>;

class TIvcInstanceFilter : public TIvcAutoObject {
  IVRA_CLASS(TIvcInstanceFilter)
public:
  TIvcInstanceFilter() = default;
  explicit TIvcInstanceFilter(TIvcInstanceFilterMethod method) : Method(method) {}

  // The filter with constant objects replaced through `mapping`; itself when
  // unaffected; nullptr when the answer no longer depends on the instance (it
  // is then in `constant`). The base is unaffected.
  virtual IntrusivePtr<TIvcInstanceFilter> Simplify(TObject* context, TIvcDataContainer& constant,
                                                    TIvcInstanceMapping mapping);
  // What the answer depends on; the base is an opaque filter (8).
  [[nodiscard]] virtual std::uint8_t DependencyFlags() const;
  // Splits off the part that depends only on `mask`; the base cannot.
  virtual bool Split(std::uint8_t mask, IntrusivePtr<TIvcInstanceFilter>& part, IntrusivePtr<TIvcInstanceFilter>& rest);

  bool operator()(TObject* context, TObject* instance) const { return Method(context, instance); }

  TIvcInstanceFilterMethod Method;
};

// Maps an instance to another object; nullptr skips the instance.
class TIvcInstanceTransformer : public TIvcAutoObject {
  IVRA_CLASS(TIvcInstanceTransformer)
public:
  TIvcInstanceTransformer() = default;
  explicit TIvcInstanceTransformer(TIvcInstanceTransformerMethod method) : Method(method) {}

  TIvcInstanceTransformerMethod Method;
};

// Orders two instances: negative, 0 or positive.
class TIvcInstanceOrderer : public TIvcAutoObject {
  IVRA_CLASS(TIvcInstanceOrderer)
public:
  TIvcInstanceOrderer() = default;
  explicit TIvcInstanceOrderer(TIvcInstanceOrdererMethod method) : Method(method) {}

  TIvcInstanceOrdererMethod Method;
};

} // namespace Ivra
