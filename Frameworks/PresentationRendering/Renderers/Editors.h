// From editor descriptions to edit controls and back. A grid column shows a
// cell's value by the column's view type and the value's kind; the cell
// being edited gets an in-place editor made from its editor description; the
// value entered goes back into the cell as a typed value. The edit
// properties say what a control is to be, so that the grid and the edit
// controls make the same control for the same description.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>
#include <QVariant>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/PresentationRendering/Widgets/DurationEdit.h"

class QLineEdit;
class QWidget;

namespace Ivra {

class TIvcStorageAbstractClient;
class TIvpEditor;
class TIvpGridItemField;
class TIvrApplication;
enum class TIvpGridFieldViewType : std::uint8_t;

enum class TIvrEditKind : std::uint8_t {
  Text,
  Memo,
  Masked,
  Spin,
  Lookup,
  CheckBox,
  DateTime,  // date and time
  Date,
  Time,      // a time text through a mask
  Duration,
  ShortCut,  // a text edit that captures keyboard shortcuts
  Color,
  Image,     // an icon's image
  Buttons,   // a sound: buttons only, no text
  Progress,
  Integer,
};

// A button of a button edit; index 1 is the first.
struct TIvrEditButton {
  QString Caption;
  QString Glyph;  // the name of a glyph in the icons manager's 16-pixel list
  bool Visible = false;
  int Width = 0;  // 0: the control's choice
  bool Stretch = true;
};

// The masks of integer, hexadecimal, octal-looking and IP address texts.
inline constexpr const char* kMaskHex32 = "[0-7]{0,1}(\\d|[a-f]|[A-F]){0,7}";
inline constexpr const char* kMaskHex16 = "(\\d|[a-f]|[A-F]){0,4}";
inline constexpr const char* kMaskDigits = "[0-7]{0,1}\\d{0,7}";
inline constexpr const char* kMaskIPAddress =
    "((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\.){3}(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])";
// Masks of the time texts: hours, minutes and seconds; two pieces; one piece.
inline constexpr const char* kMaskTime3 = "(0?\\d|\\d\\d):[0-5]\\d:[0-5]\\d";
inline constexpr const char* kMaskTime2 = "(0?\\d|\\d\\d):[0-5]\\d";
inline constexpr const char* kMaskTime1 = "(0?\\d|\\d\\d)";

// The colour that stands for the control's default.
inline constexpr std::int32_t kDefaultColor = 0x20000000;

struct TIvrEditProperties {
  TIvrEditKind Kind = TIvrEditKind::Text;
  bool ReadOnly = false;
  bool ImmediatePost = false;
  bool Password = false;
  int MaxLength = 0;      // 0: none
  int VisibleLines = 0;   // of a memo
  QString Mask;           // a whole-text regular expression
  bool HasRange = false;  // of a spin edit
  qint64 Minimum = 0;
  qint64 Maximum = 0;
  QStringList Items;      // of a lookup, in the order shown
  int DropDownRows = 0;
  bool TimeShown = false;     // of a date
  std::uint8_t DateTimeType = 0;
  TIvrDurationEditProperties Duration;
  std::vector<TIvrEditButton> Buttons;
  bool ShowEditButtons = false;  // always, not only while editing
  bool AlignInPlace = false;     // a check box keeps its place while edited
  // Colours: the extra entries offered (value, name) and the text of an unknown colour.
  std::vector<std::pair<std::int32_t, QString>> ColorEntries;
  QString DefaultColorDescription;
  // What the editor takes, as the user reads it ("1025..65535"); said when
  // a key or a value is refused. Empty when it takes any value of its kind.
  QString Allowed;
};

// Turns a typed password into what is stored for it; the program sets the
// user class's routine.
using TIvrPasswordRoutine = void (*)(std::string_view text, std::string& stored);

class TIvrGridItemFieldsRenderer {
public:
  // What a column shows for `cell`: the display properties (always read
  // only) and the value they show.
  static void SetCell(TIvcStorageAbstractClient& client, TIvpGridFieldViewType viewType, bool cardBehaviour,
                      const TIvpGridItemField& cell, TIvrEditProperties& properties, QVariant& shown);
  // The in-place edit properties for `editor`; null for a null editor.
  [[nodiscard]] static std::unique_ptr<TIvrEditProperties> CreateEditProperties(TIvcStorageAbstractClient& client,
                                                                                const TIvpGridItemField* cell,
                                                                                const TIvpEditor* editor);
  // The control the properties describe, showing `value`.
  [[nodiscard]] static QWidget* CreateEditor(const TIvrEditProperties& properties, const QVariant& value,
                                             QWidget* parent);
  // The value the control now holds, as Validate and WriteValue take it.
  [[nodiscard]] static QVariant EditorValue(const TIvrEditProperties& properties, QWidget* editor);
  // What the control shows, as the user typed it.
  [[nodiscard]] static QString EditorText(QWidget* editor);
  // Converts `value` by the editor's class into a new value of the cell and
  // reports the cell updated through the host, also when nothing changed.
  // False when the conversion or the server refused it: the cell keeps its
  // value, and the host has shown why.
  static bool WriteValue(TIvrApplication& application, const QVariant& value, TIvpGridItemField& cell,
                         const TIvpEditor* editor);
  // The same conversion without the store.
  [[nodiscard]] static TIvcDataContainer ConvertValue(const QVariant& value, const TIvcDataContainer& old,
                                                      const TIvpEditor& editor);

  // Six hidden buttons: 1 and 4 load, 2 and 5 remove.
  static void CreateButtons(TIvrEditProperties& properties);
  // Buttons only: 3 plays (">"), 4 loads, 5 clears.
  static void SetUpSoundButtons(TIvrEditProperties& properties);

  // Null: a password cannot be stored (it is never stored as typed).
  static void SetPasswordRoutine(TIvrPasswordRoutine routine);
};

} // namespace Ivra
