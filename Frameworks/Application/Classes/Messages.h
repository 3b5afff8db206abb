// Messages, and the assignment of objects to a domain.
#pragma once

#include "Frameworks/Application/Classes/Definitions.h"

namespace Ivra {

class TIvaMessage : public TIvaObject {
  IVRA_CLASS(TIvaMessage)
};

class TIvaDomainAssignment : public TIvaObject {
  IVRA_CLASS(TIvaDomainAssignment)
};

} // namespace Ivra
