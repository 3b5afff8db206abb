/*
 * Edits a duration as text of one or two numbers with their units, and draws a slider that can
 * show its value in its thumb. In the editor, keys change the text, and PostEditValue parses it
 * back into value_ and calls OnValueChanged when the duration differs. SetValue goes the other
 * way, from value_ to the text, without that call. Caret moves and edits depend on which part of
 * the text the caret is in, found by counting spaces. The slider reports a drag once, at its
 * release, and other value changes at once.
 */
#include "Frameworks/PresentationRendering/Widgets/DurationEdit.h"

#include <algorithm>
#include <optional>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionSlider>
#include <QToolButton>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/PresentationRendering/Widgets/PopupMenu.h"

namespace Ivra {
namespace {

// The rows are indexed by the numeric value of TIvcDurationUnit, so their order must follow that
// enumeration. The limits are strings because typing is checked digit by digit. A count has 16
// bits, hence 65535, and minutes shown with seconds stop at 1092, as 65535 / 60 is 1092 whole
// minutes.
constexpr TIvrDurationUnitInfo kUnits[] = {
    {"Microseconds", "Milliseconds, microseconds", 1000, 3, "999", "65535", "64"},
    {"Milliseconds", "Seconds, milliseconds", 1000, 3, "999", "65535", "64"},
    {"Seconds", "Minutes, seconds", 60, 2, "59", "65535", "1092"},
    {"Minutes", "Hours, minutes", 60, 2, "59", "65535", "1092"},
    {"Hours", "Days, hours", 24, 2, "23", "65535", "2849"},
    {"Days", nullptr, 1, 1, "0", "65535", "65535"},
};

// Must equal the number of rows in kUnits; the loops and the clamp in DurationUnitInfo rely on it.
constexpr int kUnitCount = 6;

// The duration type keeps the two-part form for s, min and h only: the
// microsecond and millisecond two-part entries are never offered.
bool compoundAllowed(TIvcDurationUnit unit) {
  return unit == TIvcDurationUnit::s || unit == TIvcDurationUnit::min || unit == TIvcDurationUnit::h;
}

// Puts units and their two-part forms on one scale, the two-part form just above its plain unit:
// minutes give 6, minutes with seconds 5, seconds 4.
int pairRank(TIvcDurationUnit unit, bool compound) { return static_cast<int>(unit) * 2 + (compound ? 1 : 0); }

// The match is exact, including case, and an unknown word gives nullopt.
std::optional<TIvcDurationUnit> unitNamed(const QString& word) {
  for (int u = 0; u < kUnitCount; ++u) {
    const auto unit = static_cast<TIvcDurationUnit>(u);
    const std::string_view name = DurationUnitName(unit);
    if (word == QLatin1String(name.data(), static_cast<qsizetype>(name.size()))) return unit;
  }
  return std::nullopt;
}

bool decimal(const QString& text, std::uint32_t& value) {
  // Nine digits at most, so the largest value, 999999999, fits 32 bits and the loop cannot
  // overflow. Signs are refused as non-digits.
  if (text.isEmpty() || text.size() > 9) return false;
  value = 0;
  for (QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    value = value * 10 + static_cast<std::uint32_t>(c.unicode() - '0');
  }
  return true;
}

QString textOf(TIvcDuration value) { return QString::fromStdString(value.ToString()); }

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

} // namespace

const TIvrDurationUnitInfo& DurationUnitInfo(TIvcDurationUnit unit) {
  // A unit beyond the table gets the last row, that of days.
  return kUnits[std::min(static_cast<int>(unit), kUnitCount - 1)];
}

// --- properties ---

void TIvrDurationEditProperties::SetBounds(TIvcDuration minValue, TIvcDuration maxValue, bool hasMax, bool hasMin) {
  MinValue = minValue;
  MaxValue = maxValue;
  HasMax = hasMax;
  HasMin = hasMin;
}

// Compares only units and forms, not counts. With a maximum in plain hours (rank 8), minutes with
// seconds (rank 5) pass, but days (rank 10) do not.
bool TIvrDurationEditProperties::IsUnitAllowed(TIvcDurationUnit unit, bool compound) const {
  if (compound && !compoundAllowed(unit)) return false;
  const int rank = pairRank(unit, compound);
  if (HasMin && rank < pairRank(MinValue.Unit, MinValue.Compound)) return false;
  if (HasMax && rank > pairRank(MaxValue.Unit, MaxValue.Compound)) return false;
  return true;
}

QString TIvrDurationEditProperties::DisplayText(TIvcDuration value, bool focused) {
  // An unfocused zero is a bare "0"; with the focus it shows its full text, so that the user sees
  // the unit being edited.
  return value.Count != 0 || focused ? textOf(value) : QStringLiteral("0");
}

int TIvrDurationValueType::Compare(std::int32_t a, std::int32_t b) {
  // Packed values are unpacked first, so the order is that of the durations and not of the
  // integers that carry them.
  return TIvcDuration::Compare(TIvcDataAccessorDuration::Unpacked(a), TIvcDataAccessorDuration::Unpacked(b));
}

// --- the editor ---

TIvrDurationEdit::TIvrDurationEdit(QWidget* parent)
    : QLineEdit(parent), unitMenu_(std::make_unique<TIvrPopupMenu>(this)), ellipsis_(new QToolButton(this)) {
  // Only the numbers are edited here: no paste, no drop, no context menu.
  setContextMenuPolicy(Qt::NoContextMenu);
  setAcceptDrops(false);
  ellipsis_->setText(QStringLiteral("..."));
  // A click on the button must not take the focus, or focusOutEvent would run and redraw the text.
  // The menu's buttons are set the same way.
  ellipsis_->setFocusPolicy(Qt::NoFocus);
  ellipsis_->setCursor(Qt::ArrowCursor);
  connect(ellipsis_, &QToolButton::clicked, this, [this] { showUnitMenu(); });

  unitMenu_->BeginUpdate();
  int index = 0;
  for (int u = 0; u < kUnitCount; ++u) {
    const auto unit = static_cast<TIvcDurationUnit>(u);
    for (bool compound : {false, true}) {
      const char* caption = compound ? kUnits[u].CompoundCaption : kUnits[u].Caption;
      if (!caption) continue;
      QPushButton* button = unitMenu_->AddButton(QString::fromLatin1(caption));
      button->setFocusPolicy(Qt::NoFocus);
      // The index is captured by value, before the increment below, so each button keeps the
      // number of its own entry. Days have no two-part caption, which leaves 11 entries for six
      // units.
      connect(button, &QPushButton::clicked, this, [this, index] { UnitChosen(index); });
      entries_[static_cast<std::size_t>(index++)] = {unit, compound, button};
    }
  }
  unitMenu_->EndUpdate();
  // Comes last because it goes through all of entries_ and uses their buttons.
  PropertiesChanged();
}

TIvrDurationEdit::~TIvrDurationEdit() = default;

void TIvrDurationEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  const int side = height();
  ellipsis_->setGeometry(width() - side, 0, side, side);
  // Keeps the text clear of the square button that covers the right end.
  setTextMargins(0, 0, side, 0);
}

void TIvrDurationEdit::PropertiesChanged() {
  // While the editor has the focus its text may be half typed, so it is not rewritten from value_.
  if (!hasFocus()) refreshDisplay();
  setCursorPosition(static_cast<int>(text().size()));
  for (const TUnitEntry& entry : entries_)
    entry.Button->setVisible(properties_.IsUnitAllowed(entry.Unit, entry.Compound));
  setReadOnly(properties_.ReadOnly);
}

std::int32_t TIvrDurationEdit::EditValue() const { return TIvcDataAccessorDuration::Packed(value_); }

void TIvrDurationEdit::SetEditValue(std::int32_t packed) { SetValue(TIvcDataAccessorDuration::Unpacked(packed)); }

void TIvrDurationEdit::SetValue(TIvcDuration value) {
  // A zero in a unit below the minimum takes the minimum's unit and form, so digits typed next
  // count in an allowed unit. Other values are stored as given, even outside the bounds.
  if (value.Count == 0 && properties_.HasMin && value.Unit < properties_.MinValue.Unit) {
    value.Unit = properties_.MinValue.Unit;
    value.Compound = properties_.MinValue.Compound;
  }
  value_ = value;
  refreshDisplay();
}

void TIvrDurationEdit::refreshDisplay() { setText(TIvrDurationEditProperties::DisplayText(value_, hasFocus())); }

// Brings value_ in line with the text, and does nothing when they already agree. Text that cannot
// be parsed counts as a default duration. Two zeros are equal whatever their units, so a mere "0"
// does not raise a change.
void TIvrDurationEdit::PostEditValue() {
  TIvcDuration parsed;
  if (!ParseDuration(text(), value_.Unit, parsed)) parsed = TIvcDuration();
  const bool bothZero = parsed.Count == 0 && value_.Count == 0;
  const bool changed = !bothZero && (parsed.Count != value_.Count || parsed.Unit != value_.Unit ||
                                     parsed.Compound != value_.Compound);
  if (!changed) return;
  value_ = parsed;
  if (OnValueChanged) OnValueChanged(*this);
}

// Reads one to four pieces split at spaces, such as "90", "90 s", "1 min 30" or "1 min 30 s".
// Blank text is a valid zero in the given unit. The result is written on failure too, so callers
// must look at the returned flag first.
bool TIvrDurationEdit::ParseDuration(const QString& text, TIvcDurationUnit unit, TIvcDuration& result) {
  const QStringList pieces = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  result = TIvcDuration();
  if (pieces.isEmpty()) {
    result.Unit = unit;
    return true;
  }
  std::uint32_t first = 0;
  if (!decimal(pieces[0], first)) return false;
  try {
    switch (pieces.size()) {
      case 1: result = TIvcDuration::FromCount(unit, true, first); return true;
      case 2: {
        const std::optional<TIvcDurationUnit> named = unitNamed(pieces[1]);
        // Checked before the cast, which would otherwise silently drop the high bits.
        if (!named || first > 0xFFFF) return false;
        result = TIvcDuration::Create(static_cast<std::uint16_t>(first), *named);
        return true;
      }
      case 3:
      case 4: {
        // "1 min 30 s" names its units; "1 min 30" counts the rest in `unit`.
        std::uint32_t rest = 0;
        if (!decimal(pieces[2], rest)) return false;
        TIvcDurationUnit small = unit;
        if (pieces.size() == 4) {
          const std::optional<TIvcDurationUnit> named = unitNamed(pieces[3]);
          if (!named) return false;
          small = *named;
        }
        if (!compoundAllowed(small)) return false;
        const std::optional<TIvcDurationUnit> big = unitNamed(pieces[1]);
        // The first unit must be the one directly above the second: "1 h 30 min" passes, "1 h 30
        // s" does not.
        if (!big || static_cast<int>(*big) != static_cast<int>(small) + 1) return false;
        // "1 min 30 s" gives 1 * 60 + 30 = 90 seconds. The remainder may exceed the ratio, so "1
        // min 90 s" gives 150. The product needs 64 bits because the first number can have nine
        // digits.
        const std::uint64_t count = std::uint64_t{first} * DurationUnitInfo(small).CompoundRatio + rest;
        if (count > 0xFFFF) return false;
        result = TIvcDuration::Create(static_cast<std::uint16_t>(count), small, true);
        return true;
      }
      default: return false;
    }
  } catch (const EIntOverflow&) {
    // An overflow while the duration is made is treated as text that does not parse.
    result = TIvcDuration();
    return false;
  }
}

// Tells the part by the spaces before the position: 0 first number, 1 its unit, 2 second number, 3
// its unit. In "12 min 30 s" positions 0 to 2 are part 0, 3 to 6 part 1, 7 to 9 part 2 and 10 on
// part 3. The position right after a number still belongs to it.
int TIvrDurationEdit::PartAt(int position) const {
  const QString shown = text();
  const int end = std::min(position, static_cast<int>(shown.size()));
  int spaces = 0;
  for (int i = 0; i < end; ++i)
    if (shown[i] == QLatin1Char(' ')) ++spaces;
  return std::min(spaces, 3);
}

std::pair<int, int> TIvrDurationEdit::firstNumber() const {
  const QString shown = text();
  const qsizetype space = shown.indexOf(QLatin1Char(' '));
  return {0, static_cast<int>(space < 0 ? shown.size() : space)};
}

// The range is half open, [7, 9) in "12 min 30 s". Without a second number it is empty and lies at
// the end of the text.
std::pair<int, int> TIvrDurationEdit::secondNumber() const {
  const QString shown = text();
  qsizetype start = shown.indexOf(QLatin1Char(' '));
  if (start >= 0) start = shown.indexOf(QLatin1Char(' '), start + 1);
  if (start < 0) return {static_cast<int>(shown.size()), static_cast<int>(shown.size())};
  ++start;
  qsizetype end = shown.indexOf(QLatin1Char(' '), start);
  if (end < 0) end = shown.size();
  return {static_cast<int>(start), static_cast<int>(end)};
}

bool TIvrDurationEdit::CanInsertDigit(QChar digit, int position) const {
  // The position passed in is the one after the typed digit, so the caret is one less.
  const int caret = position - 1;
  const TIvrDurationUnitInfo& info = DurationUnitInfo(value_.Unit);
  const QString shown = text();
  switch (PartAt(caret)) {
    case 0: {
      const QString max = QString::fromLatin1(value_.Compound ? info.FirstMaxCompound : info.FirstMax);
      const auto [start, end] = firstNumber();
      // A number at least two digits shorter than the limit can take another digit without
      // reaching the limit's length.
      if (end - start < max.size() - 1 || hasSelectedText()) return true;
      if (caret <= 0 || caret >= max.size()) return false;
      // Compares the digits before the caret and the typed digit with the limit at the same
      // places: after "6553" a 5 is accepted and a 6 refused.
      return shown.left(caret).toUInt() <= max.left(caret).toUInt() && digit <= max[caret];
    }
    case 2: {
      const QString max = QString::fromLatin1(info.SecondMax);
      const auto [start, end] = secondNumber();
      // Digits are lined up with the limit from the right. With "30" and the limit "59", the caret
      // before the 3 allows up to 5, and before the 0 up to 9. At the end there is no digit to
      // replace, so nothing is accepted.
      const int fromRight = end - caret;
      if (fromRight <= 0) return false;
      const qsizetype place = max.size() - fromRight;
      return place >= 0 && digit <= max[place];
    }
    default: return false;
  }
}

void TIvrDurationEdit::UnitChosen(int entry) {
  unitMenu_->close();
  const TUnitEntry& chosen = entries_.at(static_cast<std::size_t>(entry));
  TIvcDuration value = value_;
  value.ConvertTo(chosen.Unit);
  value.Compound = chosen.Compound && compoundAllowed(chosen.Unit);
  SetValue(value);
  setCursorPosition(0);
  // For a zero only the unit shown changes, so no change is reported.
  if (value.Count != 0) {
    modified_ = true;
    if (OnValueChanged) OnValueChanged(*this);
  }
}

void TIvrDurationEdit::showUnitMenu() {
  // Typed text is posted before the menu opens, so the chosen unit converts what the user sees.
  PostEditValue();
  // The width must be final before the next line uses it to align the menu with the editor's right
  // edge.
  unitMenu_->adjustSize();
  unitMenu_->Popup(mapToGlobal(QPoint(width() - unitMenu_->width(), height())));
}

void TIvrDurationEdit::textEdited(const QString& newText, int caret) {
  setText(newText);
  // setText leaves the caret at the end, so it is put back. It is set again after posting because
  // a change handler may replace the text, perhaps with a shorter one.
  setCursorPosition(caret);
  modified_ = true;
  PostEditValue();
  // The value may now be shown in another form; the caret stays where it was.
  setCursorPosition(std::min(caret, static_cast<int>(text().size())));
}

void TIvrDurationEdit::Step(int direction) {
  TIvcDuration current;
  // Steps from the text as it stands, or from the last value when the text does not parse.
  if (!ParseDuration(text(), value_.Unit, current)) current = value_;
  const int part = PartAt(cursorPosition());
  int delta = 0;
  // In a two-part value the first number counts in whole larger units: up on the minutes of "1 min
  // 30 s" turns 90 seconds into 150. The second number steps by 1 and carries into the first
  // through the shared count. On a unit word nothing happens.
  if (part == 0) delta = current.Compound ? DurationUnitInfo(current.Unit).CompoundRatio : 1;
  else if (part == 2) delta = 1;
  if (delta == 0) return;
  const int count = current.Count + direction * delta;
  // A step that leaves 0 to 65535 is dropped, not clamped.
  if (count < 0 || count > 0xFFFF) return;
  current.Count = static_cast<std::uint16_t>(count);
  setText(textOf(current));
  modified_ = true;
  PostEditValue();
  // The part was read before setText moved the caret. Selecting the stepped number leaves the
  // caret at its end, so the next step acts on the same number.
  if (part == 0) {
    const auto [start, end] = firstNumber();
    setSelection(start, end - start);
  } else {
    const auto [start, end] = secondNumber();
    setSelection(start, end - start);
  }
}

// Erases the selection or one digit, within a single number. Digits of the first number are
// removed; those of the second become zeros, so its width stays fixed for overtyping.
void TIvrDurationEdit::erase(bool backward) {
  QString shown = text();
  int start = hasSelectedText() ? selectionStart() : (backward ? cursorPosition() - 1 : cursorPosition());
  int end = hasSelectedText() ? selectionEnd() : start + 1;
  if (start < 0 || start >= shown.size()) return;
  const int part = PartAt(start);
  // The digit test is needed besides the part test, because the space right after a number still
  // counts as part of that number.
  if (part == 1 || part == 3 || !isDigit(shown[start])) return;
  // One number only: the first space after the start ends the range.
  for (int i = start; i < end && i < shown.size(); ++i)
    if (shown[i] == QLatin1Char(' ')) {
      end = i;
      break;
    }
  end = std::min(end, static_cast<int>(shown.size()));
  if (part == 0) {
    shown.remove(start, end - start);
    // firstNumber still reads the old text here, as the removal was done on a copy. A number left
    // without digits becomes "0".
    if (firstNumber().second - (end - start) <= 0) shown.insert(0, QLatin1Char('0'));
  } else {
    for (int i = start; i < end; ++i) shown[i] = QLatin1Char('0');
  }
  textEdited(shown, start);
}

void TIvrDurationEdit::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::Copy) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  // These are swallowed even when the editor is read-only; only copying reaches the base class
  // before that check.
  if (event == QKeySequence::Paste || event == QKeySequence::Cut ||
      (event->key() == Qt::Key_Insert && event->modifiers() & Qt::ShiftModifier))
    return;
  if (isReadOnly()) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const int caret = cursorPosition();
  const int part = PartAt(caret);
  const auto [firstStart, firstEnd] = firstNumber();
  const auto [secondStart, secondEnd] = secondNumber();
  switch (event->key()) {
    case Qt::Key_Backspace: erase(true); return;
    case Qt::Key_Delete: erase(false); return;
    case Qt::Key_Home:
      if (part == 0) setCursorPosition(firstStart);
      else if (part == 2) setCursorPosition(secondStart);
      return;
    case Qt::Key_End:
      if (part == 0) setCursorPosition(firstEnd);
      else if (part == 2) setCursorPosition(secondEnd);
      return;
    case Qt::Key_Left:
      // At the start of the second number, Left jumps over the unit word and selects the first
      // number. With Ctrl or a selection it only drops the selection and stays.
      if (caret == secondStart && value_.Compound) {
        if (ctrl || hasSelectedText()) setCursorPosition(secondStart);
        else setSelection(firstStart, firstEnd - firstStart);
      } else if (caret > firstStart && (part == 0 || part == 2)) {
        setCursorPosition(caret - 1);
      }
      return;
    case Qt::Key_Right:
      // The mirror of Left: from the end of the first number, Right selects the second. If
      // something is selected, the first press only clears it and the next one jumps.
      if (caret == firstEnd) {
        if (ctrl || hasSelectedText() || !value_.Compound) setCursorPosition(firstEnd);
        else setSelection(secondStart, secondEnd - secondStart);
      } else if ((part == 0 && caret < firstEnd) || (part == 2 && caret < secondEnd)) {
        setCursorPosition(caret + 1);
      }
      return;
    case Qt::Key_Up: Step(1); return;
    case Qt::Key_Down: Step(-1); return;
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    // Ignored so that the parent gets the key, for instance to close or leave the editor.
    case Qt::Key_Enter: event->ignore(); return;
    default: break;
  }
  const QString typed = event->text();
  // Keys without a single printable character, such as shortcuts, go to the base class; printable
  // ones are handled below and must be digits.
  if (typed.size() != 1 || !typed[0].isPrint()) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  const QChar digit = typed[0];
  if (!isDigit(digit) || !CanInsertDigit(digit, caret + 1)) {
    // Said as a line edit says a key its validator refuses.
    emit inputRejected();
    return;
  }
  QString shown = text();
  int at = caret;
  if (part == 0) {
    if (hasSelectedText()) {
      // The selection is replaced, within the first number only.
      at = selectionStart();
      shown.remove(at, std::min(selectionEnd(), firstEnd) - at);
      shown.insert(at, digit);
    } else if (at == 0 && firstEnd - firstStart == 1) {
      // Thus typing 5 before a lone "0" gives "5" and not "50".
      shown[0] = digit;  // a lone digit is typed over
    } else {
      shown.insert(at, digit);
    }
  } else if (at < shown.size() && isDigit(shown[at])) {
    // The second number is overtyped, which keeps its width.
    shown[at] = digit;
  } else {
    return;
  }
  textEdited(shown, at + 1);
}

void TIvrDurationEdit::mousePressEvent(QMouseEvent* event) {
  // The base class places the caret first. A click in a unit word then moves it back to the end of
  // the number before that word, and the result becomes the anchor for dragging.
  QLineEdit::mousePressEvent(event);
  const int caret = cursorPosition();
  switch (PartAt(caret)) {
    case 1: setCursorPosition(firstNumber().second); break;
    case 3: setCursorPosition(secondNumber().second); break;
    default: break;
  }
  anchorPosition_ = cursorPosition();
}

void TIvrDurationEdit::mouseMoveEvent(QMouseEvent* event) {
  QLineEdit::mouseMoveEvent(event);
  if (!(event->buttons() & Qt::LeftButton) || !hasSelectedText()) return;
  const int anchorPart = PartAt(anchorPosition_);
  const int caret = cursorPosition();
  std::pair<int, int> allowed;
  if (anchorPart == 0) allowed = firstNumber();
  else if (anchorPart == 2) allowed = secondNumber();
  else return;
  // The selection stays in the number where the drag began: from 0 to 8 in "12 min 30 s" it ends
  // at 2. The length below is negative when dragging left, which selects backwards.
  const int clamped = std::clamp(caret, allowed.first, allowed.second);
  if (clamped != caret) setSelection(anchorPosition_, clamped - anchorPosition_);
}

void TIvrDurationEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  QLineEdit::mouseDoubleClickEvent(event);
  const QString selected = selectedText();
  // A trailing space picked up with the word is dropped, so the selection covers the word only.
  if (selected.endsWith(QLatin1Char(' '))) setSelection(selectionStart(), static_cast<int>(selected.size()) - 1);
}

void TIvrDurationEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // Rewrites the text now that the focus is here, as a zero then shows its unit; the selection has
  // to follow because setText clears it.
  refreshDisplay();
  const auto [start, end] = firstNumber();
  setSelection(start, end - start);
}

void TIvrDurationEdit::focusOutEvent(QFocusEvent* event) {
  // Must precede refreshDisplay, which overwrites the typed text with value_.
  PostEditValue();
  QLineEdit::focusOutEvent(event);
  refreshDisplay();
}

// --- the track bar ---

TIvrTrackBar::TIvrTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setTickPosition(QSlider::NoTicks);
  connect(this, &QSlider::valueChanged, this, [this](int) {
    // During a drag the changes are held back; the release posts the final value, even when it
    // equals the one before the drag.
    if (!isSliderDown()) post();
  });
  connect(this, &QSlider::sliderReleased, this, [this] { post(); });
}

void TIvrTrackBar::post() {
  // The flag is set only while the handler runs.
  modified_ = true;
  if (OnPostEditValue) OnPostEditValue(*this, value());
  modified_ = false;
}

QRect TIvrTrackBar::ThumbBox(const QRect& thumb) const {
  const QFontMetrics metrics = fontMetrics();
  // The wider of the two end values sets the width, so the box keeps its size as the value
  // changes.
  const int width = std::max(metrics.horizontalAdvance(QString::number(minimum())),
                             metrics.horizontalAdvance(QString::number(maximum()))) +
                    2;
  QRect box(thumb.center().x() - width / 2, thumb.top(), width, thumb.height() + 1);
  // One pixel more above and below: a thumb at top 5 with height 20 gives a box at top 4 with
  // height 23.
  return box.adjusted(0, -1, 0, 1);
}

void TIvrTrackBar::paintEvent(QPaintEvent* event) {
  if (!Properties.CustomThumb) {
    QSlider::paintEvent(event);
    return;
  }
  QPainter painter(this);
  QStyleOptionSlider option;
  initStyleOption(&option);
  // The style still decides where the handle is; only its drawing is replaced.
  const QRect thumb = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  if (Properties.ShowTrack) {
    option.subControls = QStyle::SC_SliderGroove;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
  }
  const QRect box = ThumbBox(thumb);
  QColor colour = palette().color(QPalette::Button);
  if (!isEnabled()) colour = palette().color(QPalette::Dark);
  else if (isSliderDown() || underMouse()) colour = palette().color(QPalette::Highlight);
  painter.setPen(Qt::black);
  painter.setBrush(colour);
  // The outline pen adds a pixel at the right and bottom, so the rectangle is drawn one smaller to
  // stay inside the box.
  painter.drawRect(box.adjusted(0, 0, -1, -1));
  painter.setPen(palette().color(QPalette::ButtonText));
  painter.setBrush(Qt::NoBrush);
  painter.drawText(box, Qt::AlignCenter, QString::number(value()));
}

} // namespace Ivra
