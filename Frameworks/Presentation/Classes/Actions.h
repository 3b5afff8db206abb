// Window-level commands: the action manager of the renderer gathers actions
// into the ribbon and menus by category, group, menu and order; an action's
// controls are its visual entries (button, toggle, lookup, editor).
// Executing an action posts a TIvpActionExecuteEvent; toggles and lookups
// are reported by the renderer writing the control's Value.
#pragma once

#include <cstdint>
#include <string>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Presentation/Classes/Events.h"

namespace Ivra {

class TIvpEditor;
class TIvpIcon;

class TIvpAction : public TIvpObject {
  IVRA_CLASS(TIvpAction)

  TIvpAction() = default;
  TIvpAction(std::string group, std::uint8_t order, std::string category, std::string menu, bool visible,
             bool enabled)
      : Category(std::move(category)), Enabled(enabled), Group(std::move(group)), Menu(std::move(menu)),
        Order(order), Visible(visible) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::string Category;
  bool Enabled = false;
  std::string Group;
  std::string Menu;
  std::uint8_t Order = 0;
  bool Visible = false;
};

class TIvpActionControl : public TIvpObject {
  IVRA_CLASS(TIvpActionControl)

  TIvpActionControl() = default;
  // An action must be given.
  TIvpActionControl(TIvpAction* action, std::string caption, TIvpEditor* editor, std::string hint,
                    std::uint8_t behaviour, std::uint8_t order, bool separated, TIvpIcon* icon, std::int32_t width,
                    bool enabled, bool visible);

  // Copies the value; the copy shares its contents with `value`.
  void SetValue(const TIvcDataContainer& value) { Value = value; }

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpAction* Action = nullptr;
  std::uint8_t Behaviour = 0;
  std::string Caption;
  // The kind of entry: a button, a toggle, a lookup, a string editor ...
  TIvpEditor* Editor = nullptr;
  bool Enabled = false;
  std::string Hint;
  TIvpIcon* Icon = nullptr;
  std::uint8_t Order = 0;
  bool Separated = false;
  TIvcDataContainer Value;
  bool Visible = false;
  std::int32_t Width = 0;
};

// Executes the action that is the Sender.
class TIvpActionExecuteEvent : public TIvpEvent {
  IVRA_CLASS(TIvpActionExecuteEvent)
  using TIvpEvent::TIvpEvent;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

} // namespace Ivra
