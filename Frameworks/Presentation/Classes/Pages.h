// Page lists and their pages: a tab control whose pages each hold one control.
#pragma once

#include <cstdint>
#include <string>

#include "Frameworks/Presentation/Classes/Definitions.h"

namespace Ivra {

class TIvpIcon;
class TIvpPage;

// The toolkit's own default colour, not a colour of its own.
inline constexpr std::uint32_t kIvpDefaultColor = 0x20000000u;

enum class TIvpPagesPosition : std::uint8_t { Top = 0, Bottom = 1, Left = 2, Right = 3 };

class TIvpPageList : public TIvpContainer {
  IVRA_CLASS(TIvpPageList)

  TIvpPageList() = default;
  TIvpPageList(std::uint8_t behaviour, bool allowPagesReorder, bool allowPagesAutoActivate, bool allowMarkActivePage)
      : AllowMarkActivePage(allowMarkActivePage), AllowPagesAutoActivate(allowPagesAutoActivate),
        AllowPagesReorder(allowPagesReorder), Behaviour(behaviour) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpPage* ActivePage = nullptr;
  bool AllowMarkActivePage = false;
  bool AllowPagesAutoActivate = false;
  bool AllowPagesReorder = false;
  // Fixed by the page-list renderer.
  std::uint8_t Behaviour = 0;
  TIvpPagesPosition PagesPosition = TIvpPagesPosition::Top;
};

// A page of a page list (its Parent); pages are shown in Order.
class TIvpPage : public TIvpSimpleContainer {
  IVRA_CLASS(TIvpPage)

  TIvpPage() = default;
  explicit TIvpPage(TIvpPageList* pageList) { SetParent(pageList); }

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::string Caption;
  std::uint32_t Color = kIvpDefaultColor;
  bool Highlighted = false;
  TIvpIcon* Icon = nullptr;
  std::int32_t Order = 0;
};

} // namespace Ivra
