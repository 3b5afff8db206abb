// How a metadata attribute reads and writes its value in an instance: a field
// of the instance reached through a pointer to member, or a value calculated
// by a getter. Values travel as typed values of the attribute's value type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {

class TIvcMetadataAttribute;

// Whether two values are the same value: the same kind and, for text, the
// same characters in the same letter case; byte arrays and arrays of values
// element by element; durations by their four bytes; anything else by its
// kind's comparison. Deciding whether a value changed uses this; the
// case-insensitive comparison of text is for ordering and queries only.
[[nodiscard]] bool ValuesIdentical(const TIvcDataContainer& a, const TIvcDataContainer& b);

// Writes a value and reports the change itself (TIvcMetadataAttribute::SetValue
// calls it instead of writing through the accessor). Bound to an object, the
// call goes to that object; a free function receives the instance.
using TIvcMetadataAttributeSetter =
    Delegate<void(TObject* container, TObject* instance, const TIvcDataContainer& value)>;
// Calculates a value; context is what the caller reads in (a store client).
using TIvcMetadataAttributeGetter = Delegate<void(TObject* context, TObject* instance, TIvcDataContainer& value)>;

class TIvcMetadataAttributeAccessor : public TObject {
  IVRA_CLASS(TIvcMetadataAttributeAccessor)

  explicit TIvcMetadataAttributeAccessor(TIvcMetadataAttributeSetter setter) : Setter(setter) {}

  // Writes `value` when it is not identical to the stored one; true when written.
  virtual bool Assign(TObject* instance, const TIvcDataContainer& value);
  // As Assign; after a write `value` holds the previous value.
  virtual bool Exchange(TObject* instance, TIvcDataContainer& value);
  // Whether the stored value is the same value as `value` (ValuesIdentical).
  // The change log asks this of every stored attribute at every change, so a
  // field answers without copying its value out.
  [[nodiscard]] virtual bool Identical(TObject* instance, const TIvcDataContainer& value);
  // The stored value compared with `value` (-1, 0, +1), as the value type orders them.
  [[nodiscard]] virtual int Compare(TObject* instance, const TIvcDataContainer& value);
  [[nodiscard]] virtual int Compare(TObject* context, TObject* instance, const TIvcDataContainer& value);
  [[nodiscard]] virtual bool CompareOp(TObject* instance, const TIvcDataContainer& value, TIvcCompareOp op);
  [[nodiscard]] virtual bool CompareOp(TObject* context, TObject* instance, const TIvcDataContainer& value,
                                       TIvcCompareOp op);
  virtual void GetValue(TObject* instance, TIvcDataContainer& value) = 0;
  // The base ignores the context.
  virtual void GetValue(TObject* context, TObject* instance, TIvcDataContainer& value);
  // Writes unconditionally; nothing in the base.
  virtual void SetValue(TObject* instance, const TIvcDataContainer& value);

  // Set when the attribute is made.
  TIvcMetadataAttribute* Attribute = nullptr;
  TIvcDataAccessorClass ValueType = nullptr;
  TIvcMetadataAttributeSetter Setter;

  // Called by the attribute constructor; a field accessor asserts that its
  // field holds values of the attribute's value type.
  virtual void Bind(TIvcMetadataAttribute& attribute, TIvcDataAccessorClass valueType);
};

namespace MetadataDetail {

[[noreturn]] void wrongReferenceClass(const TObject* object);
[[noreturn]] void wrongInstanceClass(const TObject* instance, TClass expected);
[[noreturn]] void fieldTypeMismatch(const TIvcMetadataAttribute& attribute);

// How a field of type F holds a typed value: the value type's native form
// (Raw) and the kinds whose values it can hold.
template <class F, class = void>
struct FieldTraits {
  static_assert(sizeof(F) == 0, "no typed value kind holds a field of this type");
};

template <class I>
constexpr TIvcDataKind integerKind() {
  constexpr bool s = std::is_signed_v<I>;
  if constexpr (sizeof(I) == 1) return s ? TIvcDataKind::Ordinal8S : TIvcDataKind::Ordinal8U;
  else if constexpr (sizeof(I) == 2) return s ? TIvcDataKind::Ordinal16S : TIvcDataKind::Ordinal16U;
  else if constexpr (sizeof(I) == 4) return s ? TIvcDataKind::Ordinal32S : TIvcDataKind::Ordinal32U;
  else return s ? TIvcDataKind::Ordinal64S : TIvcDataKind::Ordinal64U;
}

template <class I>
using ExactInteger = std::conditional_t<
    std::is_signed_v<I>,
    std::conditional_t<sizeof(I) == 1, std::int8_t,
                       std::conditional_t<sizeof(I) == 2, std::int16_t,
                                          std::conditional_t<sizeof(I) == 4, std::int32_t, std::int64_t>>>,
    std::conditional_t<sizeof(I) == 1, std::uint8_t,
                       std::conditional_t<sizeof(I) == 2, std::uint16_t,
                                          std::conditional_t<sizeof(I) == 4, std::uint32_t, std::uint64_t>>>>;

template <class F>
struct FieldTraits<F, std::enable_if_t<std::is_integral_v<F> && !std::is_same_v<F, bool>>> {
  using Raw = ExactInteger<F>;
  static bool Holds(TIvcDataKind kind) { return kind == integerKind<F>(); }
  static Raw ToRaw(F v) { return static_cast<Raw>(v); }
  static F FromRaw(Raw v) { return static_cast<F>(v); }
};

template <class F>
struct FieldTraits<F, std::enable_if_t<std::is_enum_v<F>>> {
  using Raw = ExactInteger<std::underlying_type_t<F>>;
  static bool Holds(TIvcDataKind kind) { return kind == integerKind<std::underlying_type_t<F>>(); }
  static Raw ToRaw(F v) { return static_cast<Raw>(v); }
  static F FromRaw(Raw v) { return static_cast<F>(v); }
};

// Fields whose type is the value type's native form.
template <class F, TIvcDataKind... Kinds>
struct SameFieldTraits {
  using Raw = F;
  static bool Holds(TIvcDataKind kind) { return ((kind == Kinds) || ...); }
};

template <>
struct FieldTraits<bool> : SameFieldTraits<bool, TIvcDataKind::Boolean> {};
template <>
struct FieldTraits<double> : SameFieldTraits<double, TIvcDataKind::DateTime, TIvcDataKind::Double> {};
template <>
struct FieldTraits<std::string> : SameFieldTraits<std::string, TIvcDataKind::String> {};
template <>
struct FieldTraits<TIvcByteDynArray> : SameFieldTraits<TIvcByteDynArray, TIvcDataKind::ByteDynArray> {};
template <>
struct FieldTraits<TIvcDataContainerDynArray>
    : SameFieldTraits<TIvcDataContainerDynArray, TIvcDataKind::ContainerDynArray> {};
template <>
struct FieldTraits<TIvcDuration> : SameFieldTraits<TIvcDuration, TIvcDataKind::Duration> {};
template <>
struct FieldTraits<TClass> : SameFieldTraits<TClass, TIvcDataKind::InstanceClass> {};
// A value whose kind varies (the varying-kind value type).
template <>
struct FieldTraits<TIvcDataContainer> : SameFieldTraits<TIvcDataContainer, TIvcDataKind::Empty> {};

// A reference to an object of class T: written only with objects of T.
template <class T>
struct FieldTraits<T*, std::enable_if_t<std::is_base_of_v<TObject, T>>> {
  using Raw = TObject*;
  static bool Holds(TIvcDataKind kind) { return kind == TIvcDataKind::Instance; }
  static Raw ToRaw(T* v) { return v; }
  static T* FromRaw(Raw v) {
    if constexpr (std::is_same_v<T, TObject>) {
      return v;
    } else {
      T* object = dynamic_cast<T*>(v);
      if (v && !object) wrongReferenceClass(v);
      return object;
    }
  }
};

} // namespace MetadataDetail

// A field of the instance. Made by Create from a pointer to member; the
// field's type must hold the attribute's value type (an integer of the kind's
// size and sign, or an enumeration over one; bool; double for date-times and
// doubles; std::string; byte and value arrays; TIvcDuration; TClass; a
// pointer to a TObject class for references; TIvcDataContainer for a value
// whose kind varies).
class TIvcMetadataAttributeAccessorDirect : public TIvcMetadataAttributeAccessor {
  IVRA_CLASS(TIvcMetadataAttributeAccessorDirect)

  template <class C, class F>
  [[nodiscard]] static std::unique_ptr<TIvcMetadataAttributeAccessorDirect> Create(
      F C::*member, TIvcMetadataAttributeSetter setter = {});

protected:
  using TIvcMetadataAttributeAccessor::TIvcMetadataAttributeAccessor;
};

template <class C, class F>
class TIvcMetadataAttributeAccessorField final : public TIvcMetadataAttributeAccessorDirect {
  using Traits = MetadataDetail::FieldTraits<F>;
  using Raw = typename Traits::Raw;

public:
  TIvcMetadataAttributeAccessorField(F C::*member, TIvcMetadataAttributeSetter setter)
      : TIvcMetadataAttributeAccessorDirect(setter), member_(member) {}

  using TIvcMetadataAttributeAccessor::GetValue;

  void GetValue(TObject* instance, TIvcDataContainer& value) override {
    const F& field = object(instance).*member_;
    if constexpr (std::is_same_v<Raw, F>) {
      ValueType->FromRaw(&field, value);
    } else {
      const Raw raw = Traits::ToRaw(field);
      ValueType->FromRaw(&raw, value);
    }
  }

  [[nodiscard]] bool Identical(TObject* instance, const TIvcDataContainer& value) override {
    if constexpr (std::is_same_v<F, std::string>) {
      if (value.Kind == TIvcDataKind::String && !value.IsEmpty())
        return TIvcDataAccessorString::Text(value) == object(instance).*member_;
    } else if constexpr ((std::is_integral_v<Raw> && !std::is_same_v<Raw, bool>) || std::is_pointer_v<Raw>) {
      // A value of this attribute's own type holds the field's native form.
      if (value.Accessor == ValueType) {
        const F& field = object(instance).*member_;
        if constexpr (std::is_same_v<Raw, F>)
          return value.template Get<Raw>() == field;
        else
          return value.template Get<Raw>() == Traits::ToRaw(field);
      }
    }
    return TIvcMetadataAttributeAccessor::Identical(instance, value);
  }

  void SetValue(TObject* instance, const TIvcDataContainer& value) override {
    F& field = object(instance).*member_;
    if constexpr (std::is_same_v<Raw, F>) {
      ValueType->ToRaw(value, &field);
    } else {
      Raw raw{};
      ValueType->ToRaw(value, &raw);
      field = Traits::FromRaw(raw);
    }
  }

  void Bind(TIvcMetadataAttribute& attribute, TIvcDataAccessorClass valueType) override {
    TIvcMetadataAttributeAccessor::Bind(attribute, valueType);
    const bool varying = valueType == &TIvcDataAccessorContainer::Instance;
    if (!Traits::Holds(varying ? TIvcDataKind::Empty : valueType->Kind())) MetadataDetail::fieldTypeMismatch(attribute);
  }

private:
  // Reading another class's object through this member would read memory
  // that is not the field.
  static C& object(TObject* instance) {
    if (!instance || !instance->inheritsFrom(&C::classRecord)) MetadataDetail::wrongInstanceClass(instance, &C::classRecord);
    return *static_cast<C*>(instance);
  }

  F C::*member_;
};

template <class C, class F>
std::unique_ptr<TIvcMetadataAttributeAccessorDirect> TIvcMetadataAttributeAccessorDirect::Create(
    F C::*member, TIvcMetadataAttributeSetter setter) {
  static_assert(std::is_base_of_v<TObject, C>, "fields belong to classes with a class record");
  return std::make_unique<TIvcMetadataAttributeAccessorField<C, F>>(member, setter);
}

// A value computed by Getter whenever it is read; never stored. Reading it
// needs the context: the context-free GetValue is a broken invariant.
class TIvcMetadataAttributeAccessorCalculated : public TIvcMetadataAttributeAccessor {
  IVRA_CLASS(TIvcMetadataAttributeAccessorCalculated)

  explicit TIvcMetadataAttributeAccessorCalculated(TIvcMetadataAttributeGetter getter,
                                                   TIvcMetadataAttributeSetter setter = {})
      : TIvcMetadataAttributeAccessor(setter), Getter(getter) {}
  [[nodiscard]] static std::unique_ptr<TIvcMetadataAttributeAccessorCalculated> Create(
      TIvcMetadataAttributeGetter getter, TIvcMetadataAttributeSetter setter = {}) {
    return std::make_unique<TIvcMetadataAttributeAccessorCalculated>(getter, setter);
  }

  void GetValue(TObject* instance, TIvcDataContainer& value) override;
  void GetValue(TObject* context, TObject* instance, TIvcDataContainer& value) override;

  TIvcMetadataAttributeGetter Getter;
};

} // namespace Ivra
