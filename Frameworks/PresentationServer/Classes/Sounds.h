// The items of an application's sound manager: each mirrors one stored sound
// as a presentation sound holding its bytes, and deletes it when it goes.
#pragma once

#include "Frameworks/PresentationServer/Classes/ItemManager.h"

namespace Ivra {

class TIvpSound;

class TIvsItemSound : public TIvsItem {
  IVRA_CLASS(TIvsItemSound)

  TIvsItemSound() = default;
  ~TIvsItemSound() override;

  void CreateDefinition(TIvpObject*& definition) override;

  TIvpSound* Sound = nullptr;
};

} // namespace Ivra
