// How the model classes describe themselves to the presentation catalogue:
// every attribute under its field's name, read and written in place, its
// value kind following from the field's type. Included by the model's
// sources only.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"

namespace Ivra::PresentationDescribe {

template <class F>
TIvcDataAccessorClass valueTypeOf() {
  if constexpr (std::is_same_v<F, bool>)
    return &TIvcDataAccessorBoolean::Instance;
  else if constexpr (std::is_same_v<F, std::string>)
    return &TIvcDataAccessorString::Instance;
  else if constexpr (std::is_same_v<F, TIvcByteDynArray>)
    return &TIvcDataAccessorByteDynArray::Instance;
  else if constexpr (std::is_same_v<F, TIvcDataContainer>)
    return &TIvcDataAccessorContainer::Instance;
  else if constexpr (std::is_same_v<F, TIvcDuration>)
    return &TIvcDataAccessorDuration::Instance;
  else if constexpr (std::is_same_v<F, TClass>)
    return &TIvcDataAccessorInstanceClass::Instance;
  else if constexpr (std::is_enum_v<F>)
    return TIvcDataAccessor::OrdinalAccessor(sizeof(F), std::is_signed_v<std::underlying_type_t<F>>);
  else if constexpr (std::is_integral_v<F>)
    return TIvcDataAccessor::OrdinalAccessor(sizeof(F), std::is_signed_v<F>);
  else
    static_assert(sizeof(F) == 0, "a double names its kind: use DateTime or Real");
}

// A value attribute: integers (and enumerations over them) of their own
// size and sign, Booleans, text, byte arrays, durations, classes, and
// values whose kind varies.
template <class C, class F>
void Field(TIvcMetadataClass& cls, const char* name, F C::*member) {
  TIvcMetadataAttribute::Create(cls, name, TIvcMetadataAttributeAccessorDirect::Create(member), valueTypeOf<F>());
}

template <class C>
void DateTime(TIvcMetadataClass& cls, const char* name, double C::*member) {
  TIvcMetadataAttribute::Create(cls, name, TIvcMetadataAttributeAccessorDirect::Create(member),
                                &TIvcDataAccessorDateTime::Instance);
}

template <class C>
void Real(TIvcMetadataClass& cls, const char* name, double C::*member) {
  TIvcMetadataAttribute::Create(cls, name, TIvcMetadataAttributeAccessorDirect::Create(member),
                                &TIvcDataAccessorDouble::Instance);
}

enum class Presence { Required, Optional };

// A reference to an object of the field's class. Links and child-control
// references are optional whatever `presence` says.
template <class C, class R>
void Reference(TIvcMetadataClass& cls, const char* name, R* C::*member, TIvcReferenceKind kind,
               Presence presence = Presence::Optional) {
  TIvcMetadataObjectAttribute::Create(cls, name, TIvcMetadataAttributeAccessorDirect::Create(member),
                                      &R::classRecord, kind,
                                      presence == Presence::Optional ? ivcAttributeOptional : std::uint8_t{0});
}

template <class C, class R>
void Link(TIvcMetadataClass& cls, const char* name, R* C::*member) {
  Reference(cls, name, member, TIvcReferenceKind::Link);
}

// Describes the class T: `attributes` creates its own attributes (none when unset).
template <class T>
void Describe(TIvcMetadataCatalogue& catalogue, TIvcMetadataClass::TRegisterMethod attributes = {},
              std::uint8_t flags = 0) {
  TIvcMetadataClass::Create<T>(catalogue, attributes, flags);
}

} // namespace Ivra::PresentationDescribe
