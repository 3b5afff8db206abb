/*
 * Implements the out-of-line operations on arrays of object pointers and the reference counting
 * and defaults behind filters, transformers and orderers. The dynamic-array functions move
 * pointers only, so removing an element leaves its object alive; FreeAll and the last Release do
 * destroy objects. Binary search by address relies on the ordering that the address sort
 * establishes, so inserting elsewhere or appending out of order breaks later lookups.
 */
#include "Frameworks/Core/Containers/Definitions.h"

#include <cstdint>
#include <utility>

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Containers.Definitions";
}

IVRA_DEFINE_CLASS(TIvcAutoObject, TObject, "Ivra.Core.Containers.Definitions");
IVRA_DEFINE_CLASS(TIvcInstanceFilter, TIvcAutoObject, "Ivra.Core.Containers.Definitions");
IVRA_DEFINE_CLASS(TIvcInstanceTransformer, TIvcAutoObject, "Ivra.Core.Containers.Definitions");
IVRA_DEFINE_CLASS(TIvcInstanceOrderer, TIvcAutoObject, "Ivra.Core.Containers.Definitions");

std::int32_t AppendInstance(TIvcInstanceDynArray& array, TObject* instance) {
  array.push_back(instance);
  return static_cast<std::int32_t>(array.size() - 1);
}

void InsertInstanceAt(TIvcInstanceDynArray& array, TObject* instance, std::int32_t index) {
  // An index equal to the length is accepted and appends.
  IVC_ASSERT(index >= 0 && static_cast<std::size_t>(index) <= array.size());
  array.insert(array.begin() + index, instance);
}

TObject* DeleteInstanceAt(TIvcInstanceDynArray& array, std::int32_t index) {
  IVC_ASSERT(index >= 0 && static_cast<std::size_t>(index) < array.size());
  TObject* removed = array[static_cast<std::size_t>(index)];
  array.erase(array.begin() + index);
  return removed;
}

std::int32_t RemoveInstance(TIvcInstanceDynArray& array, TObject* instance) {
  // Survivors are packed to the front: removing a from [a, b, a, c] leaves b, c there with `kept`
  // at 2, so 4 - 2 = 2 went. The count is taken before erase, which invalidates both iterators.
  const auto kept = std::remove(array.begin(), array.end(), instance);
  const auto removed = static_cast<std::int32_t>(array.end() - kept);
  array.erase(kept, array.end());
  return removed;
}

std::int32_t IndexOfInstance(const TIvcInstanceDynArray& array, TObject* instance) {
  const auto found = std::find(array.begin(), array.end(), instance);
  return found == array.end() ? -1 : static_cast<std::int32_t>(found - array.begin());
}

void SortInstances(TIvcInstanceDynArray& array, Delegate<int(TObject* a, TObject* b)> compare) {
  if (array.size() < 2) return;
  SortArray(
      array.data(), array.size(), sizeof(TObject*),
      [](void* data, const void* a, const void* b) {
        // The lambda captures nothing; the delegate reaches it through the data pointer, which
        // refers to the by-value parameter and so stays valid throughout the sort.
        return (*static_cast<Delegate<int(TObject*, TObject*)>*>(data))(*static_cast<TObject* const*>(a),
                                                                        *static_cast<TObject* const*>(b));
      },
      &compare);
}

void SortInstancesByAddress(TIvcInstanceDynArray& array, std::int32_t high) {
  if (high <= 0) return;
  // `high` is the last index, not a count, hence the + 1 below.
  IVC_ASSERT(static_cast<std::size_t>(high) < array.size());
  SortArray(
      array.data(), static_cast<std::size_t>(high) + 1, sizeof(TObject*),
      [](void*, const void* a, const void* b) {
        const auto x = reinterpret_cast<std::uintptr_t>(*static_cast<TObject* const*>(a));
        const auto y = reinterpret_cast<std::uintptr_t>(*static_cast<TObject* const*>(b));
        // Compared rather than subtracted, since an address difference may not fit in an int.
        return x < y ? -1 : (x > y ? 1 : 0);
      },
      nullptr);
}

bool FindInstanceByAddress(const TIvcInstanceDynArray& array, TObject* instance, std::int32_t& index) {
  const auto address = [](TObject* object) { return reinterpret_cast<std::uintptr_t>(object); };
  const auto at = std::lower_bound(array.begin(), array.end(), instance,
                                   [&](TObject* a, TObject* b) { return address(a) < address(b); });
  // With addresses 0x10 and 0x30, looking for 0x20 gives index 1 and false; 0x40 gives 2, the
  // length, so `index` may not be readable.
  index = static_cast<std::int32_t>(at - array.begin());
  return at != array.end() && *at == instance;
}

void TIvcInstanceGrowArray::Remove(TObject* instance) {
  const auto end = Items.begin() + Count;
  const auto found = std::find(Items.begin(), end, instance);
  if (found == end) return;
  // Items keeps its length; the slot past the new Count still holds an old pointer.
  std::move(found + 1, end, found);
  --Count;
}

void TIvcInstanceGrowArray::FreeAll() {
  // Each slot is nulled before its object's destructor runs, so the array never shows a pointer to
  // an object being destroyed.
  for (std::int32_t i = Count - 1; i >= 0; --i) delete std::exchange(Items[i], nullptr);
  Count = 0;
}

void TIvcAutoObject::Release(TIvcAutoObject* object) {
  if (!object) return;
  // A release without a reference would leave the count negative and the
  // object alive for ever.
  IVC_ASSERT(object->refCount_ > 0);
  if (--object->refCount_ == 0) delete object;
}

IntrusivePtr<TIvcInstanceFilter> TIvcInstanceFilter::Simplify(TObject*, TIvcDataContainer&, TIvcInstanceMapping) {
  // The result holds a reference of its own, and `constant` stays untouched.
  return IntrusivePtr<TIvcInstanceFilter>(this);
}

std::uint8_t TIvcInstanceFilter::DependencyFlags() const { return 8; }

bool TIvcInstanceFilter::Split(std::uint8_t, IntrusivePtr<TIvcInstanceFilter>&, IntrusivePtr<TIvcInstanceFilter>&) {
  // Neither output pointer is written on false.
  return false;
}

} // namespace Ivra
