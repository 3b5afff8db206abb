// A clock control.
#pragma once

#include "Frameworks/Presentation/Classes/Definitions.h"

namespace Ivra {

// Holds three display flags as plain data, all off until set, and adds no behaviour.
class TIvpClock : public TIvpControl {
  IVRA_CLASS(TIvpClock)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  bool ShowTime = false;
  bool ShowDate = false;
  bool Highlighted = false;
};

} // namespace Ivra
