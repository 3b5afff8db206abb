/*
 * Gives metadata attributes their common way to read, compare and write one value of an object.
 * The base accessor builds its comparisons and conditional writes on the virtual GetValue and
 * SetValue: it fetches the stored value into a temporary container, decides with ValuesIdentical
 * or the container's own ordering, and writes only on a difference. A calculated accessor replaces
 * the read with a getter that needs a context, so the operations that take only an instance end in
 * an assertion there. The remaining functions turn class and type mismatches found by the field
 * templates into assertion failures.
 */
#include "Frameworks/Core/Metadata/Accessors.h"

#include <fmt/format.h>

#include "Frameworks/Core/Metadata/Metadata.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Metadata.Accessors";
constexpr std::string_view kUnit = "Ivra.Core.Metadata.Accessors";
} // namespace

IVRA_DEFINE_CLASS(TIvcMetadataAttributeAccessor, TObject, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataAttributeAccessorDirect, TIvcMetadataAttributeAccessor, kUnit);
IVRA_DEFINE_CLASS(TIvcMetadataAttributeAccessorCalculated, TIvcMetadataAttributeAccessor, kUnit);

bool ValuesIdentical(const TIvcDataContainer& a, const TIvcDataContainer& b) {
  if (a.Kind != b.Kind) return false;
  // Emptiness is settled before any payload is read: two empty values of one kind are identical,
  // and an empty one never equals a filled one.
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() == b.IsEmpty();
  switch (a.Kind) {
    case TIvcDataKind::String: return TIvcDataAccessorString::Text(a) == TIvcDataAccessorString::Text(b);
    case TIvcDataKind::ByteDynArray:
      return TIvcDataAccessorByteDynArray::Bytes(a) == TIvcDataAccessorByteDynArray::Bytes(b);
    case TIvcDataKind::ContainerDynArray: {
      const auto& x = TIvcDataAccessorContainerDynArray::Elements(a);
      const auto& y = TIvcDataAccessorContainerDynArray::Elements(b);
      // Elements returns references, so equal addresses mean both containers show one array and
      // the element walk can be skipped.
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!ValuesIdentical(x[i], y[i])) return false;
      return true;
    }
    case TIvcDataKind::Duration:
      // Count and unit both take part, so 60 seconds and 1 minute are different values here and
      // replacing one with the other counts as a change.
      return TIvcDataAccessorDuration::Packed(a.Get<TIvcDuration>()) ==
             TIvcDataAccessorDuration::Packed(b.Get<TIvcDuration>());
    default: return a.Compare(b) == 0;
  }
}

// ---------------------------------------------------------------------------
// TIvcMetadataAttributeAccessor

void TIvcMetadataAttributeAccessor::Bind(TIvcMetadataAttribute& attribute, TIvcDataAccessorClass valueType) {
  Attribute = &attribute;
  ValueType = valueType;
}

bool TIvcMetadataAttributeAccessor::Assign(TObject* instance, const TIvcDataContainer& value) {
  TIvcDataContainer stored;
  GetValue(instance, stored);
  if (ValuesIdentical(stored, value)) return false;
  SetValue(instance, value);
  return true;
}

bool TIvcMetadataAttributeAccessor::Exchange(TObject* instance, TIvcDataContainer& value) {
  TIvcDataContainer stored;
  GetValue(instance, stored);
  if (ValuesIdentical(stored, value)) return false;
  // The write comes before the swap because value is its source. With 3 stored and 5 passed in,
  // the field becomes 5 and value leaves holding 3; on a false return value is untouched.
  SetValue(instance, value);
  value = std::move(stored);
  return true;
}

bool TIvcMetadataAttributeAccessor::Identical(TObject* instance, const TIvcDataContainer& value) {
  TIvcDataContainer stored;
  GetValue(instance, stored);
  return ValuesIdentical(stored, value);
}

int TIvcMetadataAttributeAccessor::Compare(TObject* instance, const TIvcDataContainer& value) {
  TIvcDataContainer stored;
  GetValue(instance, stored);
  return stored.Compare(value);
}

int TIvcMetadataAttributeAccessor::Compare(TObject* context, TObject* instance, const TIvcDataContainer& value) {
  TIvcDataContainer stored;
  // Reading with the context lets this overload work for calculated values too, where the overload
  // without one asserts.
  GetValue(context, instance, stored);
  return stored.Compare(value);
}

bool TIvcMetadataAttributeAccessor::CompareOp(TObject* instance, const TIvcDataContainer& value, TIvcCompareOp op) {
  TIvcDataContainer stored;
  GetValue(instance, stored);
  return stored.CompareOp(value, op);
}

bool TIvcMetadataAttributeAccessor::CompareOp(TObject* context, TObject* instance, const TIvcDataContainer& value,
                                              TIvcCompareOp op) {
  TIvcDataContainer stored;
  GetValue(context, instance, stored);
  return stored.CompareOp(value, op);
}

void TIvcMetadataAttributeAccessor::GetValue(TObject*, TObject* instance, TIvcDataContainer& value) {
  GetValue(instance, value);
}

void TIvcMetadataAttributeAccessor::SetValue(TObject*, const TIvcDataContainer&) {}

// ---------------------------------------------------------------------------
// Field access

namespace MetadataDetail {

// The object's class name goes into the message, so object must not be null; FieldTraits calls
// this only for a non-null reference that failed its cast.
void wrongReferenceClass(const TObject* object) {
  assertionFailed(ivraModule, __LINE__,
                  fmt::format("A reference field cannot hold an object of class {}", object->className()));
}

void wrongInstanceClass(const TObject* instance, TClass expected) {
  assertionFailed(ivraModule, __LINE__,
                  fmt::format("Field of class {} read in an object of class {}", expected->name,
                              instance ? instance->className() : std::string_view("nil")));
}

void fieldTypeMismatch(const TIvcMetadataAttribute& attribute) {
  assertionFailed(ivraModule, __LINE__,
                  fmt::format("The field of attribute {}.{} cannot hold its value type", attribute.Owner().Name(),
                              attribute.Name()));
}

} // namespace MetadataDetail

// ---------------------------------------------------------------------------
// TIvcMetadataAttributeAccessorCalculated

void TIvcMetadataAttributeAccessorCalculated::GetValue(TObject*, TIvcDataContainer&) {
  assertionFailed(ivraModule, __LINE__, "This method should never be called");
}

void TIvcMetadataAttributeAccessorCalculated::GetValue(TObject* context, TObject* instance, TIvcDataContainer& value) {
  // The container is initialised first, so the getter does not start from whatever the caller left
  // in it.
  value.Init();
  Getter(context, instance, value);
}

} // namespace Ivra
