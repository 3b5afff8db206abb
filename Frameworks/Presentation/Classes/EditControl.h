// The stand-alone edit control with its validation message, and the static
// text control whose lines can be clicked.
#pragma once

#include <cstdint>
#include <string>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Presentation/Classes/Events.h"

namespace Ivra {

class TIvpEditor;
class TIvpIcon;

// Key presses in it are reported as TIvpKeyPressEvent; the edited value is
// written into Value.
class TIvpEditControl : public TIvpControl {
  IVRA_CLASS(TIvpEditControl)

  // Copies the value; the copy shares its contents with `value`. The
  // renderer calls it when the user edits.
  void SetValue(const TIvcDataContainer& value) { Value = value; }

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpEditor* Editor = nullptr;
  bool ReadOnly = false;
  TIvcDataContainer Value;
};

// Not a model object, yet declared in the catalogue: the renderer shows those
// that appear, coloured by Severity (0 to 3). Nothing in the system makes one.
class TIvpEditControlValidationMessage : public TObject {
  IVRA_CLASS(TIvpEditControlValidationMessage)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpEditControl* EditControl = nullptr;
  std::uint8_t Severity = 0;
  std::string Hint;
};

enum class TIvpStaticTextType : std::uint8_t { Custom = 0, Information = 1, Warning = 2, Error = 3 };

class TIvpStaticText : public TIvpControl {
  IVRA_CLASS(TIvpStaticText)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::string Text;  // lines separated by line breaks
  TIvpStaticTextType TextType = TIvpStaticTextType::Custom;
  TIvpIcon* CustomIcon = nullptr;
  std::uint32_t CustomColorTop = 0;
  std::uint32_t CustomColorBottom = 0;
  // Lines are clickable when false.
  bool ReadOnly = false;
};

// Line LineIndex (counted from 0) of the static text that is the Sender was clicked.
class TIvpStaticTextClickEvent : public TIvpEvent {
  IVRA_CLASS(TIvpStaticTextClickEvent)

  TIvpStaticTextClickEvent() = default;
  TIvpStaticTextClickEvent(TIvpStaticText* staticText, std::int32_t lineIndex)
      : TIvpEvent(staticText), LineIndex(lineIndex) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::int32_t LineIndex = 0;
};

} // namespace Ivra
