// Report definitions: kept for the classes that list them; only their default
// captions take part in this program.
#pragma once

#include "Frameworks/Application/Classes/Definitions.h"

namespace Ivra {

class TIvaReport : public TIvaDomainObject {
  IVRA_CLASS(TIvaReport)
  using TIvaDomainObject::TIvaDomainObject;
  TIvaReport() = default;

  // "Report".
  void DefaultCaption(std::string& caption) const override;
};

} // namespace Ivra
