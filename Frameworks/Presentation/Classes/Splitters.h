// A two-part splitter: two child slots and the position of the bar between
// them.
#pragma once

#include <cstdint>

#include "Frameworks/Presentation/Classes/Definitions.h"

namespace Ivra {

class TIvpSplitter : public TIvpContainer {
  IVRA_CLASS(TIvpSplitter)

  TIvpSplitter() = default;
  TIvpSplitter(std::uint8_t orientation, std::uint8_t alignment, bool resizable)
      : Orientation(orientation), Alignment(alignment), Resizable(resizable) {}

  // The slot rules of TIvpContainer::SetChildControl, then the splitter is
  // reported changed.
  void SetFirstControl(TIvcStorageAbstractClient& client, TIvpControl* control);
  void SetSecondControl(TIvcStorageAbstractClient& client, TIvpControl* control);

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpControl* FirstControl = nullptr;
  TIvpControl* SecondControl = nullptr;
  // Orientation, Alignment and the sign of Position are fixed by the
  // splitter renderer and the server objects that set them.
  std::uint8_t Orientation = 0;
  std::uint8_t Alignment = 0;
  bool Resizable = false;
  // Written back by the renderer when the user drags the bar.
  double Position = 0;
};

} // namespace Ivra
