/*
 * Refuses integers outside an inclusive range. Create asserts the attribute's value type and
 * passes ownership to the class's entry through Attach; from then on the inherited Check delegate
 * leads to CheckRange.
 */
#include "Frameworks/Core/Metadata/Restrictions.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Core.Metadata.Restrictions";
} // namespace

IVRA_DEFINE_CLASS(TIvcMetadataAttributeRestrictionInteger, TIvcMetadataAttributeRestriction, kUnit);

TIvcMetadataAttributeRestrictionInteger::TIvcMetadataAttributeRestrictionInteger(std::int32_t min, std::int32_t max)
    : TIvcMetadataAttributeRestriction({}), Min(min), Max(max) {
  // Bound in the body because the delegate needs `this`. It keeps that address, which moving the
  // unique_ptr leaves unchanged.
  Check = TCheck::bind<&TIvcMetadataAttributeRestrictionInteger::CheckRange>(this);
}

TIvcMetadataAttributeRestrictionInteger& TIvcMetadataAttributeRestrictionInteger::Create(
    TIvcMetadataAttribute& attribute, TIvcMetadataClass& cls, std::int32_t min, std::int32_t max) {
  std::unique_ptr<TIvcMetadataAttributeRestrictionInteger> restriction(
      new TIvcMetadataAttributeRestrictionInteger(min, max));
  // Must precede Attach: the qualifier has no entry yet, so the attribute is passed in.
  restriction->CheckValueType(attribute, {&TIvcDataAccessorOrdinal8U::Instance, &TIvcDataAccessorOrdinal8S::Instance,
                                          &TIvcDataAccessorOrdinal16U::Instance, &TIvcDataAccessorOrdinal16S::Instance,
                                          &TIvcDataAccessorOrdinal32U::Instance, &TIvcDataAccessorOrdinal32S::Instance});
  return Attach(std::move(restriction), attribute, cls);
}

void TIvcMetadataAttributeRestrictionInteger::CheckRange(TObject*, TObject*, TIvcDataContainer& value) {
  // Compared in 64 bits, so an unsigned 4000000000 exceeds any Max instead of wrapping to a
  // negative number.
  const std::int64_t v = value.AsInteger();
  if (v < Min || v > Max) throw EIvcMetadataAttributeValidationError("Value is out of bounds");
}

} // namespace Ivra
