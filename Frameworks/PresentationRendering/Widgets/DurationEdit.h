// A text editor of durations and a track bar that shows its position on
// the thumb.
//
// The duration editor shows its value as the duration's own text ("15 s",
// "1 min 30 s") and lets the user change only the numbers in it: digits are
// typed over or inserted within what the unit allows, Up and Down step the
// number under the caret, and the unit (with the two-part form) is picked
// from a menu behind the ellipsis button. Typed text with unit words is read
// back as the same duration. Parsing never raises: text that does not parse
// stands for the zero duration.
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <QLineEdit>
#include <QSlider>
#include <QString>

#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Core/Rtl/Durations.h"

class QPushButton;
class QToolButton;

namespace Ivra {

class TIvrPopupMenu;

// What one unit allows in the editor.
struct TIvrDurationUnitInfo {
  const char* Caption;          // of the simple entry
  const char* CompoundCaption;  // of the two-part entry; null when there is none
  std::uint16_t CompoundRatio;  // second-number units in one first-number unit
  int SecondDigits;
  const char* SecondMax;
  const char* FirstMax;
  const char* FirstMaxCompound;
};
[[nodiscard]] const TIvrDurationUnitInfo& DurationUnitInfo(TIvcDurationUnit unit);

class TIvrDurationEditProperties {
public:
  TIvcDuration MinValue;
  TIvcDuration MaxValue;
  bool HasMax = false;
  bool HasMin = false;
  // Every change is told at once, not only when editing ends.
  bool ImmediatePost = false;
  bool ReadOnly = false;

  void SetBounds(TIvcDuration minValue, TIvcDuration maxValue, bool hasMax, bool hasMin);
  void Assign(const TIvrDurationEditProperties& source) { *this = source; }

  // (unit, compound), ordered by unit and then by the flag, lies within the
  // bounds' own (unit, compound) pairs.
  [[nodiscard]] bool IsUnitAllowed(TIvcDurationUnit unit, bool compound) const;

  // The value's text when its count is not 0 or the editor has the focus;
  // otherwise "0".
  [[nodiscard]] static QString DisplayText(TIvcDuration value, bool focused);
};

// Compares durations travelling as their packed 32-bit edit values.
struct TIvrDurationValueType {
  // 0 equal, -1 when `a` is smaller, 1 otherwise; exact across units.
  [[nodiscard]] static int Compare(std::int32_t a, std::int32_t b);
};

class TIvrDurationEdit : public QLineEdit {
public:
  // The menu's entries: each unit, then its two-part form.
  struct TUnitEntry {
    TIvcDurationUnit Unit;
    bool Compound;
    QPushButton* Button;
  };
  static constexpr int kUnitEntries = 11;

  explicit TIvrDurationEdit(QWidget* parent = nullptr);
  ~TIvrDurationEdit() override;

  [[nodiscard]] TIvrDurationEditProperties& Properties() noexcept { return properties_; }
  // To be called after the properties changed: refreshes the text (unless
  // focused), puts the caret at the end and shows only the allowed units.
  void PropertiesChanged();

  [[nodiscard]] TIvcDuration Value() const noexcept { return value_; }
  // The packed duration.
  [[nodiscard]] std::int32_t EditValue() const;
  // A zero count in a unit below the minimum's takes the minimum's unit and form.
  void SetEditValue(std::int32_t packed);
  void SetValue(TIvcDuration value);
  // Reads the shown text into the value (the edit value is posted).
  void PostEditValue();

  // Empty text gives the zero count of `unit`. Digits alone count in
  // `unit` (moving to a coarser unit where the count asks for it); "N unit"
  // and "N big M small" name their units themselves. False for anything else.
  [[nodiscard]] static bool ParseDuration(const QString& text, TIvcDurationUnit unit, TIvcDuration& result);
  // Whether `digit` may go in at `position` (1-based: the character after the caret).
  [[nodiscard]] bool CanInsertDigit(QChar digit, int position) const;
  // Converts the value to the entry's unit and form; raises "Duration value
  // overflow" when the count does not fit.
  void UnitChosen(int entry);
  // Steps the number under the caret by `direction` (+1 or -1).
  void Step(int direction);

  [[nodiscard]] TIvrPopupMenu& UnitMenu() const noexcept { return *unitMenu_; }
  [[nodiscard]] const std::array<TUnitEntry, kUnitEntries>& UnitEntries() const noexcept { return entries_; }
  [[nodiscard]] QToolButton& EllipsisButton() const noexcept { return *ellipsis_; }
  [[nodiscard]] int AnchorPosition() const noexcept { return anchorPosition_; }
  // Whether the user changed the value since it was last read.
  [[nodiscard]] bool Modified() const noexcept { return modified_; }
  void ClearModified() noexcept { modified_ = false; }

  // The value changed by the user.
  Delegate<void(TIvrDurationEdit& sender)> OnValueChanged;

  // The text part at a caret position: 0 first number, 1 its unit, 2 second
  // number, 3 the last unit.
  [[nodiscard]] int PartAt(int position) const;

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void refreshDisplay();
  void showUnitMenu();
  // The text was edited by the user: the value follows it.
  void textEdited(const QString& text, int caret);
  void erase(bool backward);
  // [start, end) of the first and of the second number (empty when none).
  [[nodiscard]] std::pair<int, int> firstNumber() const;
  [[nodiscard]] std::pair<int, int> secondNumber() const;

  TIvrDurationEditProperties properties_;
  TIvcDuration value_;
  std::unique_ptr<TIvrPopupMenu> unitMenu_;
  std::array<TUnitEntry, kUnitEntries> entries_{};
  QToolButton* ellipsis_;
  int anchorPosition_ = 0;
  bool modified_ = false;
};

// Options of the track bar as its creator sets them.
struct TIvrTrackBarProperties {
  bool AutoSize = false;
  bool ShowTicks = false;
  bool CustomThumb = true;
  bool ShowTrack = true;
};

// A horizontal track bar whose thumb shows the position as a number. While
// the thumb is dragged nothing is posted; the release posts the final value
// once.
class TIvrTrackBar : public QSlider {
public:
  explicit TIvrTrackBar(QWidget* parent = nullptr);

  TIvrTrackBarProperties Properties;
  // The value posted (by the release of a drag, or by a step of the keyboard or a page click).
  Delegate<void(TIvrTrackBar& sender, int value)> OnPostEditValue;

  // The thumb's box within `thumb` (the slider's own thumb rectangle).
  [[nodiscard]] QRect ThumbBox(const QRect& thumb) const;
  [[nodiscard]] bool Modified() const noexcept { return modified_; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void post();

  bool modified_ = false;
};

} // namespace Ivra
