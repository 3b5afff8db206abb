// Toolbars placed inside forms and panes: a bar of sections, a section of
// groups, a group of tool items (buttons, toggles, value editors, an export
// button). The ribbon is a container of ribbon tabs, which are toolbars.
//
// A tool group and a tool item lie inside exactly what their Parent lies
// inside, so neither counts as inside its own Parent alone.
#pragma once

#include <cstdint>
#include <string>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Presentation/Classes/Events.h"

namespace Ivra {

class TIvpEditor;
class TIvpEditorLookup;
class TIvpEditorLookupItem;
class TIvpIcon;

class TIvpToolBar : public TIvpContainer {
  IVRA_CLASS(TIvpToolBar)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::string Caption;
};

class TIvpToolSection : public TIvpContainer {
  IVRA_CLASS(TIvpToolSection)

  TIvpToolSection() = default;
  TIvpToolSection(TIvpToolBar* bar, std::int32_t order, bool visible) : Order(order) {
    SetParent(bar);
    Hidden = !visible;
  }

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::string Caption;
  std::int32_t Order = 0;
};

class TIvpToolGroup : public TIvpContainer {
  IVRA_CLASS(TIvpToolGroup)

  TIvpToolGroup() = default;
  TIvpToolGroup(TIvpToolSection* section, std::int32_t order) : Order(order) { SetParent(section); }

  [[nodiscard]] bool IsDescendantOf(const TIvpObject* container) const override;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::int32_t Order = 0;
};

class TIvpToolItem : public TIvpControl {
  IVRA_CLASS(TIvpToolItem)

  TIvpToolItem() = default;
  explicit TIvpToolItem(TIvpToolGroup* group) { SetParent(group); }

  [[nodiscard]] bool IsDescendantOf(const TIvpObject* container) const override;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::int32_t Order = 0;
  std::string Caption;
  bool ShowCaption = false;
  std::string Hint;
  TIvpIcon* Icon = nullptr;
  std::string ShortCut;  // the shortcut's text form
};

class TIvpToolButton : public TIvpToolItem {
  IVRA_CLASS(TIvpToolButton)
  using TIvpToolItem::TIvpToolItem;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  // Its items form the button's drop-down.
  TIvpEditorLookup* Lookup = nullptr;
};

class TIvpToolBoolean : public TIvpToolItem {
  IVRA_CLASS(TIvpToolBoolean)
  using TIvpToolItem::TIvpToolItem;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  bool Value = false;  // written back by the renderer
};

class TIvpToolEditor : public TIvpToolItem {
  IVRA_CLASS(TIvpToolEditor)
  using TIvpToolItem::TIvpToolItem;

  // Copies the value; the copy shares its contents with `value`.
  void SetValue(const TIvcDataContainer& value) { Value = value; }

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpEditor* Editor = nullptr;
  bool ReadOnly = false;
  std::uint8_t Size = 0;
  TIvcDataContainer Value;  // written back by the renderer
};

// Exports the data of Control (a grid) under FileName; disabled while it has
// no control.
class TIvpToolButtonSaveAs : public TIvpToolItem {
  IVRA_CLASS(TIvpToolButtonSaveAs)

  TIvpToolButtonSaveAs() { Disabled = true; }
  explicit TIvpToolButtonSaveAs(TIvpToolGroup* group) : TIvpToolItem(group) { Disabled = true; }

  void SetControl(TIvpControl* control) {
    Control = control;
    Disabled = control == nullptr;
  }

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpControl* Control = nullptr;
  std::string FileName;
};

class TIvpRibbon : public TIvpContainer {
  IVRA_CLASS(TIvpRibbon)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

class TIvpRibbonTab : public TIvpToolBar {
  IVRA_CLASS(TIvpRibbonTab)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::int32_t Order = 0;
};

// A tool button clicked, with the item chosen from its drop-down when there
// is one.
class TIvpToolButtonClickEvent : public TIvpEvent {
  IVRA_CLASS(TIvpToolButtonClickEvent)

  TIvpToolButtonClickEvent() = default;
  TIvpToolButtonClickEvent(TIvpObject* sender, TIvpToolButton* button, TIvpEditorLookupItem* selected)
      : TIvpEvent(sender), Button(button), Selected(selected) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpToolButton* Button = nullptr;
  TIvpEditorLookupItem* Selected = nullptr;
};

} // namespace Ivra
