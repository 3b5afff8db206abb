// The main form and the panels of its status bar.
#pragma once

#include <cstdint>
#include <string>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Presentation/Classes/Definitions.h"

namespace Ivra {

class TIvpIcon;

// A window. Its Control is the window's content; a request to close it
// arrives as a TIvpCloseQueryEvent whose Sender is the form.
class TIvpForm : public TIvpSimpleContainer {
  IVRA_CLASS(TIvpForm)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::string Caption;
  TIvpIcon* Icon = nullptr;
};

// A panel of the main window's status bar.
class TIvpStatusItem : public TIvpControl {
  IVRA_CLASS(TIvpStatusItem)

  TIvpStatusItem() = default;
  TIvpStatusItem(std::int32_t order, std::uint8_t viewType, bool rightSnap)
      : Order(order), RightSnap(rightSnap), ViewType(viewType) {}

  // Copies the value; the copy shares its contents with `value`.
  void SetValue(const TIvcDataContainer& value) { Value = value; }

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::int32_t Order = 0;
  bool RightSnap = false;
  TIvcDataContainer Value;
  // How the value is shown; fixed by the application renderer.
  std::uint8_t ViewType = 0;
};

} // namespace Ivra
