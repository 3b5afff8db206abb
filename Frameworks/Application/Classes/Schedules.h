// Schedule definitions: kept for the classes that list them; only their default
// captions take part in this program.
#pragma once

#include "Frameworks/Application/Classes/Definitions.h"

namespace Ivra {

class TIvaSchedule : public TIvaDomainObject {
  IVRA_CLASS(TIvaSchedule)
  using TIvaDomainObject::TIvaDomainObject;
  TIvaSchedule() = default;

  // "Schedule".
  void DefaultCaption(std::string& caption) const override;
};

} // namespace Ivra
