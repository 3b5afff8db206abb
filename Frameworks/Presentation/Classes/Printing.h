// The print command: the renderer prints the control that is the Sender.
#pragma once

#include "Frameworks/Presentation/Classes/Events.h"

namespace Ivra {

class TIvpPrintControlEvent : public TIvpEvent {
  IVRA_CLASS(TIvpPrintControlEvent)
  using TIvpEvent::TIvpEvent;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

} // namespace Ivra
