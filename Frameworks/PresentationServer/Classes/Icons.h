// The items of an application's icon manager: each mirrors one stored icon as
// a presentation icon built from its bytes, and deletes that icon when it goes.
#pragma once

#include "Frameworks/PresentationServer/Classes/ItemManager.h"

namespace Ivra {

class TIvpIcon;

class TIvsItemIcon : public TIvsItem {
  IVRA_CLASS(TIvsItemIcon)

  TIvsItemIcon() = default;
  // The icon leaves the presentation store whatever the state of the item's owner.
  ~TIvsItemIcon() override;

  void CreateDefinition(TIvpObject*& definition) override;

  TIvpIcon* Icon = nullptr;
};

} // namespace Ivra
