/*
 * Turns editor descriptions and cell values into edit properties, builds Qt controls from those
 * properties, and carries what the user entered back into the cell. For display, SetCell fills the
 * properties and a QVariant in the form CreateEditor expects; for editing, CreateEditProperties
 * picks them from the editor's class. EditorValue then reads the control, and ConvertValue uses
 * the variant's type as well as the editor's class, so a change in what one returns must be
 * matched in the other. WriteValue runs that conversion inside the application's change callback.
 * The functions keep no state between calls except one password routine, which must be set before
 * a non-empty password is converted.
 */
#include "Frameworks/PresentationRendering/Renderers/Editors.h"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Editors.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/Icons.h"
#include "Frameworks/Presentation/Classes/Sounds.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Renderers/Validation.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.Editors";

// The toolkit's date value for "no date".
constexpr double kEmptyDate = -700000;
// A double, so that products and quotients with it keep fractions of a day.
constexpr double kSecondsPerDay = 86400;
constexpr const char* kUndefinedColor = "Undefined color";

// Holds the one routine that SetPasswordRoutine writes and ConvertValue calls. Returned by
// reference so that the setter can assign to it; null until then.
TIvrPasswordRoutine& passwordRoutine() {
  static TIvrPasswordRoutine routine = nullptr;
  return routine;
}

// The length is passed explicitly, so a text with a null character inside is not cut short there.
std::string utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Relies on the order of the enumerators: a kind inserted between these two would count as an
// integer.
bool isInteger(TIvcDataKind kind) { return kind >= TIvcDataKind::Ordinal8U && kind <= TIvcDataKind::Ordinal32S; }

// Day 0 is 30 December 1899 and the fraction is the time of day: 1.25 gives 108,000,000 ms, which
// is 06:00 on 31 December 1899. Rounding matters because most times have no exact binary fraction,
// and truncation could lose a millisecond.
QDateTime toDateTime(double days) {
  return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(std::llround(days * kSecondsPerDay * 1000));
}
// The inverse of toDateTime, from the same starting day; the two must change together.
double toDays(const QDateTime& moment) {
  return static_cast<double>(QDateTime(QDate(1899, 12, 30), QTime(0, 0)).msecsTo(moment)) / (kSecondsPerDay * 1000);
}

// The duration in the largest unit that holds it whole ("10 s", not "10000
// ms"): the same time reads the same whether it came from the device, a
// file or the editor. A two-part text keeps the form it was given.
TIvcDuration inWholeUnits(TIvcDuration duration) {
  // Zero is equal in all units and would climb to days, so it keeps the unit it came with.
  if (duration.Compound || duration.Count == 0) return duration;
  // Climbs one unit at a time and keeps the last exact step: 10000 ms becomes 10 s, then stops
  // because 10 s is no whole minute.
  for (TIvcDuration coarser; duration.Unit != TIvcDurationUnit::d; duration = coarser) {
    // Adding 1 reaches the next larger unit only while the enumerators stay in ascending order
    // with days as the end of the climb.
    const auto next = static_cast<TIvcDurationUnit>(static_cast<std::uint8_t>(duration.Unit) + 1);
    // The comparison catches a conversion that succeeds but changes the length of time; such a
    // result is dropped.
    if (!duration.TryConvertTo(next, coarser) || TIvcDuration::Compare(coarser, duration) != 0) break;
  }
  return duration;
}

// A spin box that takes every number its kind holds as it is typed, so
// that no digit is dropped on the way to a number the check at the end
// refuses with its reason; its arrows step only within the editor's range.
class TIvrSpinEdit : public QSpinBox {
public:
  TIvrSpinEdit(QWidget* parent, bool ranged, qint64 minimum, qint64 maximum)
      : QSpinBox(parent), ranged_(ranged), minimum_(minimum), maximum_(maximum) {
    // With the editor's own limits here, Qt would clamp a stored 250 to 100 under a maximum of
    // 100, and the user would see a value the cell does not hold.
    setRange(INT32_MIN, INT32_MAX);
  }

  // A value outside the range moves to the nearest bound when stepped towards it: with 10..20, one
  // step down from 25 gives 24, clamped to 20. The minimum must not exceed the maximum, as
  // std::clamp requires.
  void stepBy(int steps) override {
    if (!ranged_) return QSpinBox::stepBy(steps);
    // Added in 64 bits, since a step from the largest int would overflow before the clamp.
    const qint64 stepped = std::clamp<qint64>(static_cast<qint64>(value()) + steps, minimum_, maximum_);
    setValue(static_cast<int>(stepped));
    // Leaves the new number selected, so that the next digit typed replaces it.
    selectAll();
  }

protected:
  // Qt would judge by the full int range set in the constructor, so the arrows are decided here
  // from the editor's bounds. A value above the maximum can only step down, one below the minimum
  // only up.
  StepEnabled stepEnabled() const override {
    if (!ranged_ || isReadOnly()) return QSpinBox::stepEnabled();
    StepEnabled enabled = StepNone;
    if (value() < maximum_) enabled |= StepUpEnabled;
    if (value() > minimum_) enabled |= StepDownEnabled;
    return enabled;
  }

private:
  bool ranged_;
  qint64 minimum_;
  qint64 maximum_;
};

// Also sets the kind to Masked, so a caller that wants another kind with a mask must assign it
// afterwards.
void setMask(TIvrEditProperties& properties, const char* mask) {
  properties.Kind = TIvrEditKind::Masked;
  properties.Mask = QString::fromLatin1(mask);
}

} // namespace

// Takes effect for later conversions throughout the program. While none is set, only an empty
// password can be converted.
void TIvrGridItemFieldsRenderer::SetPasswordRoutine(TIvrPasswordRoutine routine) { passwordRoutine() = routine; }

// --- buttons ---

void TIvrGridItemFieldsRenderer::CreateButtons(TIvrEditProperties& properties) {
  // Replaces whatever buttons were there, so positions 0 to 5 exist for the callers that fill them
  // in by index.
  properties.Buttons.assign(6, TIvrEditButton{});
  // The numbers count from 1, as in the header; the vector counts from 0.
  for (int index : {1, 4}) properties.Buttons[index - 1].Glyph = QStringLiteral("EDITORS.LOAD");
  for (int index : {2, 5}) properties.Buttons[index - 1].Glyph = QStringLiteral("EDITORS.REMOVE");
}

void TIvrGridItemFieldsRenderer::SetUpSoundButtons(TIvrEditProperties& properties) {
  properties.Kind = TIvrEditKind::Buttons;
  CreateButtons(properties);
  // Replaces the whole button, in field order: caption, no glyph, visible, 30 pixels wide, no
  // stretch. The two buttons after it are changed field by field and so keep the glyphs
  // CreateButtons gave them.
  properties.Buttons[2] = {QStringLiteral(">"), {}, true, 30, false};
  properties.Buttons[3].Caption = QStringLiteral("Load");
  properties.Buttons[3].Visible = true;
  properties.Buttons[4].Caption = QStringLiteral("Clear");
  properties.Buttons[4].Visible = true;
}

// --- what a column shows ---

void TIvrGridItemFieldsRenderer::SetCell(TIvcStorageAbstractClient&, TIvpGridFieldViewType viewType,
                                         bool cardBehaviour, const TIvpGridItemField& cell,
                                         TIvrEditProperties& properties, QVariant& shown) {
  const TIvcDataContainer& value = cell.Value;
  // Clears what an earlier cell left in the caller's object; the cases below set only what differs
  // from the defaults.
  properties = {};
  // The display text stands for the views and kinds that set no value of their own, such as memos
  // and plain strings.
  shown = QString::fromStdString(value.ToText(TIvcTextMode::Display));
  switch (viewType) {
    case TIvpGridFieldViewType::Color:
      properties.Kind = TIvrEditKind::Color;
      shown = static_cast<qlonglong>(value.AsInteger());
      break;
    case TIvpGridFieldViewType::Icon: {
      IVC_ASSERT_MSG(value.Kind == TIvcDataKind::Instance, "An icon column shows objects");
      properties.Kind = TIvrEditKind::Image;
      properties.ShowEditButtons = true;
      TIvcByteDynArray image;
      // A null object or one of another class fails the cast and leaves the image empty, so the
      // cell shows an empty byte array.
      if (const auto* icon = dynamic_cast<const TIvpIcon*>(static_cast<const TObject*>(value.Get<TObject*>())))
        TIvpIcon::ExtractImage(icon->Data, TIvpIconSizeClass::Size32, image);
      // This constructor copies the bytes, so the variant stays valid after the local array is
      // gone.
      shown = QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size()));
      break;
    }
    // As with icons, a null object or one that is no sound gives empty bytes, and the sound's data
    // is copied into the variant.
    case TIvpGridFieldViewType::Sound: {
      IVC_ASSERT_MSG(value.Kind == TIvcDataKind::Instance, "A sound column shows objects");
      SetUpSoundButtons(properties);
      properties.ShowEditButtons = true;
      QByteArray bytes;
      if (const auto* sound = dynamic_cast<const TIvpSound*>(static_cast<const TObject*>(value.Get<TObject*>())))
        bytes = QByteArray(reinterpret_cast<const char*>(sound->Data.data()),
                           static_cast<qsizetype>(sound->Data.size()));
      shown = bytes;
      break;
    }
    case TIvpGridFieldViewType::Progress:
      properties.Kind = TIvrEditKind::Progress;
      shown = static_cast<qlonglong>(value.AsInteger());
      break;
    case TIvpGridFieldViewType::Memo:
      IVC_ASSERT_MSG(value.Kind == TIvcDataKind::String, "A memo column shows text");
      properties.Kind = TIvrEditKind::Memo;
      properties.VisibleLines = 3;
      break;
    case TIvpGridFieldViewType::Password:
      IVC_ASSERT_MSG(value.Kind == TIvcDataKind::String, "A password column shows text");
      properties.Password = true;
      break;
    case TIvpGridFieldViewType::IPAddress:
      IVC_ASSERT_MSG(value.Kind == TIvcDataKind::Ordinal32S, "An IP address column shows 32-bit values");
      setMask(properties, kMaskIPAddress);
      shown = TIvrValuesValidator::FormatIPAddress(value.Get<std::int32_t>());
      break;
    // With no view type given, the value's kind decides. Kinds not tested here remain a text edit
    // with the display text.
    case TIvpGridFieldViewType::Undefined:
      if (isInteger(value.Kind)) {
        properties.Kind = TIvrEditKind::Integer;
        shown = static_cast<qlonglong>(value.AsInteger());
      } else if (value.Kind == TIvcDataKind::Boolean) {
        properties.Kind = TIvrEditKind::CheckBox;
        properties.AlignInPlace = cardBehaviour;
        shown = value.AsInteger() != 0 ? 1 : 0;
      } else if (value.Kind == TIvcDataKind::DateTime) {
        const double days = value.Get<double>();
        properties.Kind = TIvrEditKind::Date;
        // A whole number of days has no time of day: 45000 shows the date alone, 45000.5 also
        // shows 12:00:00.
        properties.TimeShown = days != std::floor(days);
        // Day 0 stands for no date in the cell and is exchanged for the toolkit's value;
        // CreateEditor recognises both.
        shown = days == 0 ? kEmptyDate : days;
      } else if (value.Kind == TIvcDataKind::Duration) {
        properties.Kind = TIvrEditKind::Duration;
        // Packed into one integer, the form CreateEditor hands to the duration control.
        shown = TIvcDataAccessorDuration::Packed(inWholeUnits(value.Get<TIvcDuration>()));
      }
      break;
  }
  // Set after the switch, so it holds for all views, whatever a case assigned.
  properties.ReadOnly = true;
}

// --- in-place editors ---

std::unique_ptr<TIvrEditProperties> TIvrGridItemFieldsRenderer::CreateEditProperties(
    TIvcStorageAbstractClient& client, const TIvpGridItemField*, const TIvpEditor* editor) {
  if (!editor) return nullptr;
  auto properties = std::make_unique<TIvrEditProperties>();
  TIvrEditProperties& p = *properties;
  // The first cast that succeeds decides, so a class must be tested before any of its base
  // classes.
  if (const auto* masked = dynamic_cast<const TIvpEditorStringMasked*>(editor)) {
    p.Kind = TIvrEditKind::Masked;
    p.Mask = QString::fromStdString(masked->Mask);
    p.Password = masked->EchoMode == TIvpEchoMode::Password;
  } else if (const auto* extended = dynamic_cast<const TIvpEditorStringExtended*>(editor)) {
    // Other string types keep the default kind, a single-line text.
    if (extended->StringType == 2) {
      p.Kind = TIvrEditKind::Memo;
      p.VisibleLines = 3;
    }
    // A negative length becomes 0, which means no limit.
    p.MaxLength = std::max(extended->MaxLength, 0);
    p.Password = extended->StringType == TIvpEditorStringExtended::kPassword;
  } else if (dynamic_cast<const TIvpEditorString*>(editor)) {
    p.Kind = TIvrEditKind::Text;
  } else if (const auto* line = dynamic_cast<const TIvpEditorIntegerLine*>(editor)) {
    const auto intervals = TIvrValuesValidator::IntervalsOf(client, *line);
    switch (line->ValueType) {
      case 0:
        p.Kind = TIvrEditKind::Spin;
        // The spin edit knows one range only, from the first interval's start to the last one's
        // finish: 1..5 and 10..20 give 1..20. The gap is not excluded here, and the intervals must
        // come in ascending order.
        if (!intervals.empty()) {
          p.HasRange = true;
          p.Minimum = intervals.front()->Start;
          p.Maximum = intervals.back()->Finish;
        }
        break;
      case 1:
        // The short mask needs a known upper limit: a last finish of 255 gives four hexadecimal
        // digits, no intervals give the long mask. The emptiness test must come first, as back()
        // on an empty vector is undefined.
        setMask(p, !intervals.empty() && intervals.back()->Finish <= 0xFFFF ? kMaskHex16 : kMaskHex32);
        break;
      default: setMask(p, kMaskDigits); break;
    }
  } else if (const auto* lookup = dynamic_cast<const TIvpEditorLookup*>(editor)) {
    p.Kind = TIvrEditKind::Lookup;
    p.DropDownRows = 28;
    p.ImmediatePost = true;
    for (const TIvpEditorLookupItem* item : lookup->GetItems(client)) p.Items.append(QString::fromStdString(item->Caption));
  } else if (dynamic_cast<const TIvpEditorBoolean*>(editor)) {
    p.Kind = TIvrEditKind::CheckBox;
    p.ImmediatePost = true;
  } else if (const auto* dateTime = dynamic_cast<const TIvpEditorDateTime*>(editor)) {
    p.DateTimeType = dateTime->DateTimeType;
    switch (dateTime->DateTimeType) {
      case 0:
        p.Kind = TIvrEditKind::DateTime;
        p.TimeShown = true;
        break;
      case 1: p.Kind = TIvrEditKind::Date; break;
      case 2: setMask(p, kMaskTime3); break;
      case 3:
      case 5: setMask(p, kMaskTime2); break;
      default: setMask(p, kMaskTime1); break;
    }
    // setMask left the kind at Masked for types 2 and up. It must be replaced after the switch,
    // while the mask itself stays.
    if (dateTime->DateTimeType >= 2) p.Kind = TIvrEditKind::Time;
  } else if (const auto* duration = dynamic_cast<const TIvpEditorDuration*>(editor)) {
    p.Kind = TIvrEditKind::Duration;
    p.Duration.SetBounds(duration->MinValue, duration->MaxValue, duration->MaxBoundType != 0,
                         duration->MinBoundType != 0);
  } else if (dynamic_cast<const TIvpEditorShortCut*>(editor)) {
    p.Kind = TIvrEditKind::ShortCut;
  } else if (dynamic_cast<const TIvpEditorIPAddress*>(editor)) {
    setMask(p, kMaskIPAddress);
  } else if (dynamic_cast<const TIvpEditorColor*>(editor)) {
    p.Kind = TIvrEditKind::Color;
    p.ImmediatePost = true;
    p.DefaultColorDescription = QString::fromLatin1(kUndefinedColor);
    // The one colour on offer by name; CreateEditor adds an entry for any other colour the cell
    // holds.
    p.ColorEntries.emplace_back(kDefaultColor, QString::fromLatin1(kUndefinedColor));
  } else if (dynamic_cast<const TIvpEditorIcon*>(editor)) {
    p.Kind = TIvrEditKind::Image;
    // Must come before the captions, because it replaces the whole button list.
    CreateButtons(p);
    p.Buttons[0].Caption = QStringLiteral("Load");
    p.Buttons[0].Visible = true;
    p.Buttons[1].Caption = QStringLiteral("Clear");
    p.Buttons[1].Visible = true;
  } else if (dynamic_cast<const TIvpEditorSound*>(editor)) {
    SetUpSoundButtons(p);
  } else {
    // An editor class not handled above also gives null, so a caller must test the result even
    // when it passed an editor.
    return nullptr;
  }
  // Reached by all recognised editors, so no branch has to fill in the text itself.
  p.Allowed = TIvrValuesValidator::AllowedText(client, editor);
  return properties;
}

// `value` must be in the form SetCell gives for the same kind: a packed integer for a duration,
// days for a date, an integer for a colour. The control belongs to `parent` by Qt's ownership;
// with a null parent the caller must delete it.
QWidget* TIvrGridItemFieldsRenderer::CreateEditor(const TIvrEditProperties& properties, const QVariant& value,
                                                  QWidget* parent) {
  QWidget* editor = nullptr;
  switch (properties.Kind) {
    case TIvrEditKind::Memo: {
      auto* memo = new QPlainTextEdit(value.toString(), parent);
      memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      // SetCell and CreateEditProperties ask for 3 lines: at a line spacing of 16 pixels that is 3
      // * 16 + 8 = 56. At least one line is kept when the count was left at 0.
      memo->setFixedHeight(memo->fontMetrics().lineSpacing() * std::max(properties.VisibleLines, 1) + 8);
      memo->setReadOnly(properties.ReadOnly);
      editor = memo;
      break;
    }
    case TIvrEditKind::Spin:
    case TIvrEditKind::Integer: {
      auto* spin = new TIvrSpinEdit(parent, properties.HasRange, properties.Minimum, properties.Maximum);
      spin->setValue(value.toInt());
      spin->setReadOnly(properties.ReadOnly);
      editor = spin;
      break;
    }
    case TIvrEditKind::Lookup:
    case TIvrEditKind::Color: {
      auto* combo = new QComboBox(parent);
      combo->setMaxVisibleItems(std::max(properties.DropDownRows, 1));
      if (properties.Kind == TIvrEditKind::Lookup) {
        combo->addItems(properties.Items);
        combo->setCurrentText(value.toString());
      } else {
        // The number travels as item data because EditorValue returns the data, not the name, for
        // a colour.
        for (const auto& [colour, name] : properties.ColorEntries) combo->addItem(name, colour);
        int index = combo->findData(value.toInt());
        // A colour outside the entries gets its own item, so the control can show it and return it
        // unchanged: 255 appears as "$000000ff". The unsigned cast keeps negative values to eight
        // digits.
        if (index < 0) {
          combo->addItem(QStringLiteral("$%1").arg(static_cast<uint>(value.toInt()), 8, 16, QLatin1Char('0')),
                         value.toInt());
          index = combo->count() - 1;
        }
        combo->setCurrentIndex(index);
      }
      combo->setEnabled(!properties.ReadOnly);
      editor = combo;
      break;
    }
    case TIvrEditKind::CheckBox: {
      auto* box = new QCheckBox(parent);
      box->setTristate(false);
      box->setChecked(value.toInt() != 0);
      box->setEnabled(!properties.ReadOnly);
      editor = box;
      break;
    }
    case TIvrEditKind::Date:
    case TIvrEditKind::DateTime: {
      auto* edit = new QDateTimeEdit(parent);
      edit->setCalendarPopup(true);
      edit->setDisplayFormat(properties.TimeShown ? QStringLiteral("dd.MM.yyyy HH:mm:ss") : QStringLiteral("dd.MM.yyyy"));
      const double days = value.toDouble();
      // Both forms of no date are skipped, which leaves the control at its initial date.
      if (days != 0 && days != kEmptyDate) edit->setDateTime(toDateTime(days));
      edit->setReadOnly(properties.ReadOnly);
      editor = edit;
      break;
    }
    case TIvrEditKind::Duration: {
      auto* edit = new TIvrDurationEdit(parent);
      edit->Properties() = properties.Duration;
      // Set after the copy, which would otherwise overwrite it with the duration properties' own
      // flag.
      edit->Properties().ReadOnly = properties.ReadOnly;
      edit->SetEditValue(value.toInt());
      edit->PropertiesChanged();
      editor = edit;
      break;
    }
    case TIvrEditKind::Progress: {
      auto* bar = new QProgressBar(parent);
      bar->setRange(0, 100);
      // QProgressBar ignores a value outside its range, so 130 would leave the bar unset; clamped,
      // it shows 100.
      bar->setValue(std::clamp(value.toInt(), 0, 100));
      bar->setTextVisible(true);
      editor = bar;
      break;
    }
    case TIvrEditKind::Image:
    case TIvrEditKind::Buttons: {
      // The frame holds the buttons alone; `value` is not used for these two kinds.
      auto* frame = new QWidget(parent);
      auto* layout = new QHBoxLayout(frame);
      layout->setContentsMargins(0, 0, 0, 0);
      for (std::size_t i = 0; i < properties.Buttons.size(); ++i) {
        const TIvrEditButton& button = properties.Buttons[i];
        auto* push = new QPushButton(button.Caption, frame);
        // Names count from 1, so button 3 of the header is "button3" and can be found by that
        // name.
        push->setObjectName(QStringLiteral("button%1").arg(i + 1));
        // Hidden buttons are made too, which keeps the numbering. Hiding them explicitly stops Qt
        // from showing them along with the frame.
        push->setVisible(button.Visible);
        if (button.Width > 0) push->setFixedWidth(button.Width);
        layout->addWidget(push, button.Stretch ? 1 : 0);
      }
      editor = frame;
      break;
    }
    case TIvrEditKind::Text:
    case TIvrEditKind::Masked:
    case TIvrEditKind::Time:
    case TIvrEditKind::ShortCut: {
      auto* line = new QLineEdit(value.toString(), parent);
      if (properties.Password) line->setEchoMode(QLineEdit::Password);
      // Qt cuts a text that is already longer than the limit, so this also shortens the value
      // shown.
      if (properties.MaxLength > 0) line->setMaxLength(properties.MaxLength);
      // The pattern is anchored to cover the whole text, with its alternatives grouped. A
      // beginning of a match can still be typed: "12:5" is accepted on the way to "12:59". The
      // validator is a child of the line edit and is deleted with it.
      if (!properties.Mask.isEmpty())
        line->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QRegularExpression::anchoredPattern(properties.Mask)), line));
      line->setReadOnly(properties.ReadOnly);
      editor = line;
      break;
    }
  }
  return editor;
}

QVariant TIvrGridItemFieldsRenderer::EditorValue(const TIvrEditProperties& properties, QWidget* editor) {
  // Tested before the Qt classes, so that none of them can claim it as a base. It yields text,
  // which ConvertValue parses, not the packed integer.
  if (auto* duration = dynamic_cast<TIvrDurationEdit*>(editor)) return duration->text();
  if (auto* memo = dynamic_cast<QPlainTextEdit*>(editor)) return memo->toPlainText();
  // The text rather than the number, so that the check sees what was typed.
  if (auto* spin = dynamic_cast<QSpinBox*>(editor)) return spin->text();
  if (auto* combo = dynamic_cast<QComboBox*>(editor))
    return properties.Kind == TIvrEditKind::Color ? combo->currentData() : QVariant(combo->currentText());
  if (auto* box = dynamic_cast<QCheckBox*>(editor)) return box->isChecked() ? 1 : 0;
  // The double tells ConvertValue that this is a finished date; a time typed through a mask
  // arrives as text instead.
  if (auto* date = dynamic_cast<QDateTimeEdit*>(editor)) return toDays(date->dateTime());
  if (auto* line = dynamic_cast<QLineEdit*>(editor)) return line->text();
  // Button frames and progress bars hold no value to read, so the variant is invalid.
  return {};
}

QString TIvrGridItemFieldsRenderer::EditorText(QWidget* editor) {
  if (auto* memo = dynamic_cast<QPlainTextEdit*>(editor)) return memo->toPlainText();
  // The common base class covers date edits as well as number edits.
  if (auto* spin = dynamic_cast<QAbstractSpinBox*>(editor)) return spin->text();
  if (auto* combo = dynamic_cast<QComboBox*>(editor)) return combo->currentText();
  if (auto* line = dynamic_cast<QLineEdit*>(editor)) return line->text();
  return {};
}

// --- writing back ---

TIvcDataContainer TIvrGridItemFieldsRenderer::ConvertValue(const QVariant& value, const TIvcDataContainer& old,
                                                           const TIvpEditor& editor) {
  // Empty when the variant has no text form; the branches below choose between it and the typed
  // value.
  const QString text = value.toString();
  if (dynamic_cast<const TIvpEditorIPAddress*>(&editor)) {
    std::int32_t address = 0;
    // An unreadable address becomes 0 instead of throwing, unlike numbers, times and durations
    // below. The reset discards anything the parser may have written.
    if (!TIvrValuesValidator::ParseIPAddress(text, address)) address = 0;
    return TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(address);
  }
  // Must stand before the branches that store plain text, so that a typed password reaches the
  // routine and not the cell.
  if (const auto* extended = dynamic_cast<const TIvpEditorStringExtended*>(&editor);
      extended && extended->StringType == TIvpEditorStringExtended::kPassword) {
    std::string stored;
    // An empty password is stored as an empty string, without calling the routine or needing one.
    if (!text.isEmpty()) {
      IVC_ASSERT_MSG(passwordRoutine(), "No password routine: a password is never stored as typed");
      passwordRoutine()(utf8(text), stored);
    }
    return TIvcDataContainer::Make<TIvcDataAccessorString>(stored);
  }
  if (dynamic_cast<const TIvpEditorBoolean*>(&editor))
    return TIvcDataContainer::Make<TIvcDataAccessorBoolean>(value.toInt() != 0);
  if (dynamic_cast<const TIvpEditorLookup*>(&editor) || dynamic_cast<const TIvpEditorString*>(&editor) ||
      dynamic_cast<const TIvpEditorShortCut*>(&editor))
    return TIvcDataContainer::Make<TIvcDataAccessorString>(utf8(text));
  if (const auto* line = dynamic_cast<const TIvpEditorIntegerLine*>(&editor)) {
    bool ok = false;
    std::int64_t number = 0;
    if (line->ValueType == 0) {
      number = value.toLongLong(&ok);
    } else {
      // Read as hexadecimal, then reinterpreted as signed 32 bits: "1F" gives 31, "FFFFFFFF" gives
      // -1.
      number = static_cast<std::int32_t>(static_cast<std::uint32_t>(text.toULongLong(&ok, 16)));
    }
    // An empty text also ends here, since it converts to no number.
    if (!ok) throw Exception(kInvalidNumber);
    // An empty cell has no kind to preserve, so the number is stored as signed 32-bit.
    if (old.IsEmpty()) return TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(static_cast<std::int32_t>(number));
    // The cell keeps its kind; its own accessor converts the number.
    TIvcDataContainer result = TIvcDataContainer::Make<TIvcDataAccessorOrdinal64S>(number);
    // Anything but a completed conversion is refused, so the cell's kind does not change and no
    // partial result is returned.
    if (result.ConvertTo(old.Kind) != TIvcConvertResult::Done) throw Exception(kValueOutOfBounds);
    return result;
  }
  if (dynamic_cast<const TIvpEditorColor*>(&editor))
    return TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(static_cast<std::int32_t>(value.toLongLong()));
  if (const auto* dateTime = dynamic_cast<const TIvpEditorDateTime*>(&editor)) {
    // A double comes from a date control and is already in days; anything else is a time text.
    if (value.typeId() == QMetaType::Double)
      return TIvcDataContainer::Make<TIvcDataAccessorDateTime>(value.toDouble());
    std::int64_t seconds = 0;
    if (!TIvrValuesValidator::ParseTimeText(dateTime->DateTimeType, text, seconds)) throw Exception(kInvalidTime);
    // A time alone is a fraction of day 0: 21600 seconds / 86400 = 0.25.
    return TIvcDataContainer::Make<TIvcDataAccessorDateTime>(static_cast<double>(seconds) / kSecondsPerDay);
  }
  if (dynamic_cast<const TIvpEditorDuration*>(&editor)) {
    // An int is a packed duration as SetCell makes it; the text from a duration control goes to
    // the parser below.
    if (value.typeId() == QMetaType::Int)
      return TIvcDataContainer::Make<TIvcDataAccessorDuration>(TIvcDataAccessorDuration::Unpacked(value.toInt()));
    // The parser is given the old value's unit, or microseconds when the cell holds no duration.
    const TIvcDurationUnit unit =
        old.Kind == TIvcDataKind::Duration ? old.Get<TIvcDuration>().Unit : TIvcDurationUnit::us;
    TIvcDuration duration;
    if (!TIvrDurationEdit::ParseDuration(text, unit, duration)) throw Exception(kInvalidDuration);
    return TIvcDataContainer::Make<TIvcDataAccessorDuration>(duration);
  }
  // Editor classes not tested above store their text as it is.
  return TIvcDataContainer::Make<TIvcDataAccessorString>(utf8(text));
}

bool TIvrGridItemFieldsRenderer::WriteValue(TIvrApplication& application, const QVariant& value,
                                            TIvpGridItemField& cell, const TIvpEditor* editor) {
  IVC_ASSERT_MSG(editor, "A cell is written through its editor");
  // A text the editor cannot convert is refused like a value the server refuses.
  return application.Change([&](TIvcStorageClient& client) {
    // The conversion finishes before SetValue starts, so an exception leaves the old value in
    // place and skips the update. The old value is passed in because it decides the kind of a
    // number and the unit of a duration.
    cell.SetValue(ConvertValue(value, cell.Value, *editor));
    client.Update(&cell);
  });
}

} // namespace Ivra
