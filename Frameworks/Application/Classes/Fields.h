// Field definitions: kept for the classes that list them; only their default
// captions take part in this program.
#pragma once

#include "Frameworks/Application/Classes/Definitions.h"

namespace Ivra {

class TIvaField : public TIvaDomainObject {
  IVRA_CLASS(TIvaField)
  using TIvaDomainObject::TIvaDomainObject;
  TIvaField() = default;

  // "Field".
  void DefaultCaption(std::string& caption) const override;
};

// The fields a domain class shows.
class TIvaDomainClassFields : public TIvaDomainObject {
  IVRA_CLASS(TIvaDomainClassFields)
  using TIvaDomainObject::TIvaDomainObject;
  TIvaDomainClassFields() = default;
};

} // namespace Ivra
