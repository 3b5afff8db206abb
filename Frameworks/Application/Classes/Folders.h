// Folders users group their objects in.
#pragma once

#include "Frameworks/Application/Classes/Definitions.h"

namespace Ivra {

class TIvaFolder : public TIvaDomainObject {
  IVRA_CLASS(TIvaFolder)

  using TIvaDomainObject::TIvaDomainObject;
  TIvaFolder() = default;

  // "Folder".
  void DefaultCaption(std::string& caption) const override;
};

} // namespace Ivra
