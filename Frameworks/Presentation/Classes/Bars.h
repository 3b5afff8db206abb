// Navigation and explorer bars: containers of groups (bar items), each group
// holding one control, ordered by Order.
#pragma once

#include <cstdint>
#include <string>

#include "Frameworks/Presentation/Classes/Definitions.h"

namespace Ivra {

class TIvpIcon;

// A group of a bar (its Parent); its Control is the group's content.
class TIvpBarItem : public TIvpSimpleContainer {
  IVRA_CLASS(TIvpBarItem)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::string Caption;
  TIvpIcon* Icon = nullptr;
  std::int32_t Order = 0;
};

class TIvpExplorerBar : public TIvpContainer {
  IVRA_CLASS(TIvpExplorerBar)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

class TIvpExplorerBarItem : public TIvpBarItem {
  IVRA_CLASS(TIvpExplorerBarItem)

  TIvpExplorerBarItem() = default;
  explicit TIvpExplorerBarItem(TIvpExplorerBar* bar) { SetParent(bar); }

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  bool Collapsed = false;
  bool Collapsable = true;
};

class TIvpNavigationBar : public TIvpContainer {
  IVRA_CLASS(TIvpNavigationBar)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  // Fixed by the navigation-bar renderer.
  std::uint8_t Behaviour = 0;
  bool Collapsable = false;
  bool Collapsed = false;
  TIvpBarItem* SelectedItem = nullptr;
};

class TIvpNavigationBarItem : public TIvpBarItem {
  IVRA_CLASS(TIvpNavigationBarItem)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

} // namespace Ivra
