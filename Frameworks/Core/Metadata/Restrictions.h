// The integer range restriction: a value refused unless Min <= v <= Max.
#pragma once

#include <cstdint>

#include "Frameworks/Core/Metadata/Qualifiers.h"

namespace Ivra {

class TIvcMetadataAttributeRestrictionInteger : public TIvcMetadataAttributeRestriction {
  IVRA_CLASS(TIvcMetadataAttributeRestrictionInteger)

  // Only for integers of up to 32 bits (a broken invariant otherwise).
  static TIvcMetadataAttributeRestrictionInteger& Create(TIvcMetadataAttribute& attribute, TIvcMetadataClass& cls,
                                                         std::int32_t min, std::int32_t max);

  // Raises EIvcMetadataAttributeValidationError "Value is out of bounds" for
  // a value outside Min..Max (an empty value counts as 0).
  void CheckRange(TObject* container, TObject* instance, TIvcDataContainer& value);

  std::int32_t Min;
  std::int32_t Max;

private:
  TIvcMetadataAttributeRestrictionInteger(std::int32_t min, std::int32_t max);
};

} // namespace Ivra
