/*
 * Decides whether the value held by an edit control can be taken, keeping no state between calls.
 * Validate picks a helper by the editor description's class; the helper reads the value and tests
 * it against bounds or intervals, and strings, date-times and durations are also put to a core
 * value editor built from the same description. A refusal goes through rejected, which puts the
 * old value back before the result is returned. AllowedText words the bounds with the same
 * functions as a refusal, so both read alike.
 */
#include "Frameworks/PresentationRendering/Renderers/Validation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QStringList>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Editors.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/PresentationRendering/Widgets/DurationEdit.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.Editors";

constexpr std::int64_t kSecondsPerDay = 86400;

using TOutcome = TIvrValidation::TOutcome;

// Overwrites value with oldValue, so a caller can return the result at once. allowed stays empty
// for a value that could not be read, and Reason then leaves out the brackets.
TIvrValidation rejected(QVariant& value, const QVariant& oldValue, std::string message, const QString& allowed = {}) {
  value = oldValue;
  const QByteArray text = allowed.toUtf8();
  return {TOutcome::Rejected, std::move(message), std::string(text.constData(), static_cast<std::size_t>(text.size()))};
}

// Type 0 is written in decimal. Other types show the low 32 bits in upper-case hexadecimal without
// a prefix: 255 is FF and -1 is FFFFFFFF.
QString numberText(std::int64_t number, std::uint8_t valueType) {
  if (valueType == 0) return QString::number(number);
  return QString::number(static_cast<std::uint32_t>(number), 16).toUpper();
}

// "1025..65535", "1..10, 20..30".
QString intervalsText(TIvcStorageAbstractClient& client, const TIvpEditorIntegerLine& editor) {
  QStringList pieces;
  for (const TIvpEditorIntegerInterval* interval : TIvrValuesValidator::IntervalsOf(client, editor))
    pieces.append(numberText(interval->Start, editor.ValueType) + QStringLiteral("..") +
                  numberText(interval->Finish, editor.ValueType));
  return pieces.join(QStringLiteral(", "));
}

TIvcEditorBoundKind boundKind(std::uint8_t type);

// "from A to B", "after A", "before B": the bounds as words.
QString boundsText(TIvcEditorBoundKind minKind, const QString& min, TIvcEditorBoundKind maxKind, const QString& max) {
  // A bound of kind None adds no words, whatever its text holds, so callers may format both bounds
  // without looking at the kinds first.
  QStringList words;
  if (minKind == TIvcEditorBoundKind::Inclusive) words.append(QStringLiteral("from ") + min);
  if (minKind == TIvcEditorBoundKind::Exclusive) words.append(QStringLiteral("after ") + min);
  if (maxKind == TIvcEditorBoundKind::Inclusive) words.append(QStringLiteral("to ") + max);
  if (maxKind == TIvcEditorBoundKind::Exclusive) words.append(QStringLiteral("before ") + max);
  return words.join(QLatin1Char(' '));
}

QString dateTimeText(std::uint8_t dateTimeType, double days) {
  // Types 2 to 7 are times and go through whole seconds; the rest count days from midnight on 30
  // December 1899.
  if (dateTimeType >= 2 && dateTimeType <= 7)
    return TIvrValuesValidator::FormatTimeText(dateTimeType, std::llround(days * 86400.0));
  const QDateTime moment = QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(std::llround(days * 86400000.0));
  return moment.toString(dateTimeType == 1 ? QStringLiteral("dd.MM.yyyy") : QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

QString allowedDateTime(const TIvpEditorDateTime& editor) {
  return boundsText(boundKind(editor.MinBoundType), dateTimeText(editor.DateTimeType, editor.MinValue),
                    boundKind(editor.MaxBoundType), dateTimeText(editor.DateTimeType, editor.MaxValue));
}

QString allowedDuration(const TIvpEditorDuration& editor) {
  return boundsText(boundKind(editor.MinBoundType), QString::fromStdString(editor.MinValue.ToString()),
                    boundKind(editor.MaxBoundType), QString::fromStdString(editor.MaxValue.ToString()));
}

// The pieces and the seconds each piece counts, by date-time type.
struct TimeForm {
  int pieces;
  // Entries past pieces are 0 and are not read. The last used one is the finest step the text can
  // show, 60 seconds for type 3.
  std::int64_t units[3];
};
std::optional<TimeForm> timeForm(std::uint8_t type) {
  switch (type) {
    case 2: return TimeForm{3, {3600, 60, 1}};
    case 3: return TimeForm{2, {3600, 60, 0}};
    case 4: return TimeForm{1, {3600, 0, 0}};
    case 5: return TimeForm{2, {60, 1, 0}};
    case 6: return TimeForm{1, {60, 0, 0}};
    case 7: return TimeForm{1, {1, 0, 0}};
    default: return std::nullopt;
  }
}

TIvcEditorBoundKind boundKind(std::uint8_t type) {
  switch (type) {
    case 1: return TIvcEditorBoundKind::Exclusive;
    case 2: return TIvcEditorBoundKind::Inclusive;
    default: return TIvcEditorBoundKind::None;
  }
}

// Rounds towards minus infinity, where C++ division rounds towards zero: -90 / 60 gives -1, and
// the remainder with differing signs takes off one more, giving -2. b must not be 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The value brought inside the bounds, in steps of `step` (the finest change
// the value's text can show). The minimum is tested first; when it corrects,
// the maximum is not tested. An exclusive bound is never the result.
std::int64_t clampToBounds(std::int64_t v, TIvcEditorBoundKind minKind, std::int64_t min, TIvcEditorBoundKind maxKind,
                           std::int64_t max, std::int64_t step) {
  switch (minKind) {
    case TIvcEditorBoundKind::Exclusive:
      // The first step strictly above the bound: with step 60, a minimum of 90 gives 120 and one
      // of 120 gives 180.
      if (v <= min) return (floorDiv(min, step) + 1) * step;
      break;
    case TIvcEditorBoundKind::Inclusive:
      // Negating before and after the division turns rounding down into rounding up: with step 60,
      // a minimum of 90 gives 120 and one of 120 stays 120.
      if (v < min) return -floorDiv(-min, step) * step;
      break;
    case TIvcEditorBoundKind::None: break;
  }
  switch (maxKind) {
    case TIvcEditorBoundKind::Exclusive:
      // The last step strictly below the bound, found by rounding up and taking one off: with step
      // 60, maximums of 90 and 120 both give 60.
      if (v >= max) return (-floorDiv(-max, step) - 1) * step;
      break;
    case TIvcEditorBoundKind::Inclusive:
      if (v > max) return floorDiv(max, step) * step;
      break;
    case TIvcEditorBoundKind::None: break;
  }
  // Returned as it is, even when it is not a multiple of step, so a caller can tell an unbroken
  // value by equality.
  return v;
}

// Bounds and values are compared in whole seconds, because most times of day have no exact double.
// 0.5 gives 43200.
std::int64_t toSeconds(double days) { return std::llround(days * static_cast<double>(kSecondsPerDay)); }

TIvrValidation validateDateTime(QVariant& value, const QVariant& oldValue, const TIvpEditorDateTime& editor) {
  const TIvcEditorBoundKind minKind = boundKind(editor.MinBoundType);
  const TIvcEditorBoundKind maxKind = boundKind(editor.MaxBoundType);
  std::int64_t seconds = 0;
  std::int64_t step = 1;
  const bool timeText = editor.DateTimeType >= 2 && editor.DateTimeType <= 7;
  if (timeText) {
    if (!TIvrValuesValidator::ParseTimeText(editor.DateTimeType, value.toString(), seconds))
      return rejected(value, oldValue, kInvalidTime);
    // The parse above succeeds for types 2 to 7 alone, so the form exists and may be dereferenced.
    const TimeForm form = *timeForm(editor.DateTimeType);
    step = form.units[form.pieces - 1];
  } else {
    bool ok = false;
    const double days = value.toDouble(&ok);
    // Infinity and NaN convert without an error, and rounding them to an integer gives no
    // meaningful result, so they are stopped before toSeconds.
    if (!ok || !std::isfinite(days)) return rejected(value, oldValue, kInvalidTime);
    seconds = toSeconds(days);
    step = editor.DateTimeType == 1 ? kSecondsPerDay : 1;
  }
  // A value the bounds would move (in the steps its text can show) lies outside them.
  if (clampToBounds(seconds, minKind, toSeconds(editor.MinValue), maxKind, toSeconds(editor.MaxValue), step) !=
      seconds)
    return rejected(value, oldValue, kValueOutOfBounds, allowedDateTime(editor));
  // The value editors of the attribute have the last word, on the value as it will be stored.
  auto check = makeIntrusive<TIvcEditorDateTime>(nullptr, nullptr, false);
  check->MinKind = minKind;
  check->Min = editor.MinValue;
  check->MaxKind = maxKind;
  check->Max = editor.MaxValue;
  std::string message;
  // The day count is rebuilt from whole seconds, so 43200 seconds is checked as exactly 0.5. A
  // message left empty counts as acceptance.
  check->Validate(TIvcDataContainer::Make<TIvcDataAccessorDateTime>(static_cast<double>(seconds) /
                                                                    static_cast<double>(kSecondsPerDay)),
                  message);
  if (!message.empty()) return rejected(value, oldValue, message, allowedDateTime(editor));
  return {};
}

// The fewest units of `unit` at or above (strictly above when `strict`) `bound`.
std::optional<std::int64_t> countAbove(const TIvcDuration& bound, TIvcDurationUnit unit, bool strict) {
  // The search only climbs, so CountIn must not start above the answer. For a bound of 90 seconds
  // counted in minutes, 1 is too little and 2 is returned.
  std::int64_t count = bound.CountIn(unit);
  for (;; ++count) {
    // A count is stored in 16 bits. Testing before the cast keeps 65536 from wrapping to 0 and
    // makes the loop end with no answer.
    if (count > 0xFFFF) return std::nullopt;
    const int compared = TIvcDuration::Compare(TIvcDuration::Create(static_cast<std::uint16_t>(count), unit), bound);
    if (strict ? compared > 0 : compared >= 0) return count;
  }
}

// The most units of `unit` at or below (strictly below when `strict`) `bound`.
std::optional<std::int64_t> countBelow(const TIvcDuration& bound, TIvcDurationUnit unit, bool strict) {
  // Capped before the cast to 16 bits, then lowered until the bound is met. CountIn must not start
  // below the answer.
  std::int64_t count = std::min<std::int64_t>(bound.CountIn(unit), 0xFFFF);
  for (; count >= 0; --count) {
    const int compared = TIvcDuration::Compare(TIvcDuration::Create(static_cast<std::uint16_t>(count), unit), bound);
    if (strict ? compared < 0 : compared <= 0) return count;
  }
  // Reached when even 0 units is too much, as with a strict bound of 0.
  return std::nullopt;
}

TIvrValidation validateDuration(QWidget* edit, QVariant& value, const QVariant& oldValue,
                                const TIvpEditorDuration& editor) {
  // The control's present unit goes to the parser with the text, so edit must be the duration
  // editor itself; null or another widget fails the assertion.
  auto* durationEdit = dynamic_cast<TIvrDurationEdit*>(edit);
  IVC_ASSERT_MSG(durationEdit, "A duration is edited in a duration editor");
  TIvcDuration parsed;
  if (!TIvrDurationEdit::ParseDuration(value.toString(), durationEdit->Value().Unit, parsed))
    return rejected(value, oldValue, kInvalidDuration);
  const TIvcEditorBoundKind minKind = boundKind(editor.MinBoundType);
  const TIvcEditorBoundKind maxKind = boundKind(editor.MaxBoundType);
  // Holds the typed count until a broken bound replaces it, minimum before maximum. With an
  // inclusive maximum of 90 seconds, 2 minutes is counted back to 1, and the difference marks the
  // value as refused.
  std::optional<std::int64_t> count = parsed.Count;
  const int toMin = TIvcDuration::Compare(parsed, editor.MinValue);
  const int toMax = TIvcDuration::Compare(parsed, editor.MaxValue);
  if (minKind == TIvcEditorBoundKind::Exclusive && toMin <= 0)
    count = countAbove(editor.MinValue, parsed.Unit, true);
  else if (minKind == TIvcEditorBoundKind::Inclusive && toMin < 0)
    count = countAbove(editor.MinValue, parsed.Unit, false);
  else if (maxKind == TIvcEditorBoundKind::Exclusive && toMax >= 0)
    count = countBelow(editor.MaxValue, parsed.Unit, true);
  else if (maxKind == TIvcEditorBoundKind::Inclusive && toMax > 0)
    count = countBelow(editor.MaxValue, parsed.Unit, false);
  // A count the bounds would move, or none inside them, lies outside them.
  if (!count || *count != parsed.Count) return rejected(value, oldValue, kValueOutOfBounds, allowedDuration(editor));
  auto check = makeIntrusive<TIvcEditorDuration>(minKind, editor.MinValue, maxKind, editor.MaxValue, nullptr, nullptr,
                                                 false);
  std::string message;
  check->Validate(TIvcDataContainer::Make<TIvcDataAccessorDuration>(parsed), message);
  if (!message.empty()) return rejected(value, oldValue, message, allowedDuration(editor));
  return {};
}

TIvrValidation validateIntegerLine(TIvcStorageAbstractClient& client, QVariant& value, const QVariant& oldValue,
                                   const TIvpEditorIntegerLine& editor) {
  IVC_ASSERT_MSG(editor.ValueType <= 2, "Unknown integer-line value type");
  const QString typed = value.toString().trimmed();
  std::int64_t number = 0;
  bool ok = false;
  if (editor.ValueType == 0) {
    number = typed.toLongLong(&ok, 10);
  } else {
    // Hexadecimal of up to 32 bits; the bits are the number's.
    const qulonglong bits = typed.toULongLong(&ok, 16);
    // The parser reads up to 64 bits. Without this limit the cast below would drop the upper ones
    // and take 1FFFFFFFF for FFFFFFFF.
    ok = ok && bits <= 0xFFFFFFFFull;
    // Bits from 80000000 up become negative, FFFFFFFF being -1, so the intervals are compared with
    // a signed number.
    number = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
  }
  if (!ok) return rejected(value, oldValue, kInvalidNumber);

  // No intervals: any number of the line's kind.
  const std::vector<const TIvpEditorIntegerInterval*> intervals = TIvrValuesValidator::IntervalsOf(client, editor);
  const bool inside = intervals.empty() || std::any_of(intervals.begin(), intervals.end(), [&](const auto* interval) {
                        return number >= interval->Start && number <= interval->Finish;
                      });
  if (!inside) return rejected(value, oldValue, kValueOutOfBounds, intervalsText(client, editor));
  const std::int64_t result = number;

  if (editor.ValueType == 0) {
    // An accepted decimal changes value from text to a number, so the caller has to read value
    // back even when the outcome is Accepted.
    value = static_cast<qlonglong>(result);
    return {};
  }
  const QString hex = QString::number(static_cast<std::uint32_t>(result), 16).toUpper();
  // A difference in case alone is left as typed: ff is accepted, while 00ff differs from FF and is
  // rewritten as Corrected.
  if (hex.compare(typed, Qt::CaseInsensitive) == 0) return {};
  value = hex;
  return {TOutcome::Corrected, {}, {}};
}

// No rule is tested here: the core editor judges the text, and its message becomes the refusal's.
// No allowed text goes with it.
TIvrValidation validateString(QVariant& value, const QVariant& oldValue, const TIvpEditorString& editor) {
  const QByteArray text = value.toString().toUtf8();
  const auto container = TIvcDataContainer::Make<TIvcDataAccessorString>(std::string(text.constData(), text.size()));
  std::string message;
  if (const auto* extended = dynamic_cast<const TIvpEditorStringExtended*>(&editor)) {
    makeIntrusive<TIvcEditorStringExtended>(editor.Emptyness, extended->StringType, extended->MaxLength, nullptr,
                                            nullptr, false)
        ->Validate(container, message);
  } else {
    makeIntrusive<TIvcEditorString>(editor.Emptyness, nullptr, nullptr, false)->Validate(container, message);
  }
  if (!message.empty()) return rejected(value, oldValue, message);
  return {};
}

} // namespace

TIvrValidation TIvrValuesValidator::Validate(TIvcStorageAbstractClient& client, QWidget* edit, QVariant& value,
                                             const QVariant& oldValue, const TIvpEditor* editor) {
  if (!editor) return {};
  if (const auto* string = dynamic_cast<const TIvpEditorString*>(editor)) return validateString(value, oldValue, *string);
  if (dynamic_cast<const TIvpEditorIPAddress*>(editor)) {
    std::int32_t address = 0;
    const QString text = value.toString();
    // Empty text passes without being parsed. The parsed number is dropped, since value keeps the
    // text.
    if (!text.isEmpty() && !ParseIPAddress(text, address)) return rejected(value, oldValue, kInvalidIPAddress);
    return {};
  }
  if (const auto* line = dynamic_cast<const TIvpEditorIntegerLine*>(editor))
    return validateIntegerLine(client, value, oldValue, *line);
  if (const auto* dateTime = dynamic_cast<const TIvpEditorDateTime*>(editor))
    return validateDateTime(value, oldValue, *dateTime);
  if (const auto* duration = dynamic_cast<const TIvpEditorDuration*>(editor))
    return validateDuration(edit, value, oldValue, *duration);
  return {};
}

QString TIvrValidation::Reason() const {
  const QString message = QString::fromStdString(Message);
  return Allowed.empty() ? message : message + QStringLiteral(" (") + QString::fromStdString(Allowed) + QLatin1Char(')');
}

QString TIvrValuesValidator::AllowedText(TIvcStorageAbstractClient& client, const TIvpEditor* editor) {
  if (!editor) return {};
  if (const auto* extended = dynamic_cast<const TIvpEditorStringExtended*>(editor); extended && extended->MaxLength > 0)
    return QStringLiteral("at most %1 characters").arg(extended->MaxLength);
  if (dynamic_cast<const TIvpEditorIPAddress*>(editor))
    return QStringLiteral("four numbers from 0 to 255 with dots between them");
  if (const auto* line = dynamic_cast<const TIvpEditorIntegerLine*>(editor)) return intervalsText(client, *line);
  if (const auto* dateTime = dynamic_cast<const TIvpEditorDateTime*>(editor)) return allowedDateTime(*dateTime);
  if (const auto* duration = dynamic_cast<const TIvpEditorDuration*>(editor)) return allowedDuration(*duration);
  return {};
}

// seconds is written on success alone, so a refused text leaves the caller's number as it was.
bool TIvrValuesValidator::ParseTimeText(std::uint8_t dateTimeType, const QString& text, std::int64_t& seconds) {
  const std::optional<TimeForm> form = timeForm(dateTimeType);
  if (!form) return false;
  const QStringList pieces = text.split(QLatin1Char(':'));
  if (pieces.size() != form->pieces) return false;
  std::int64_t total = 0;
  for (int i = 0; i < form->pieces; ++i) {
    const QString piece = pieces[i].trimmed();
    // The integer parser would take a leading plus, so signs are ruled out first; spaces around a
    // piece are allowed.
    bool ok = !piece.isEmpty() && piece[0] != QLatin1Char('+') && piece[0] != QLatin1Char('-');
    const std::uint32_t number = ok ? piece.toUInt(&ok, 10) : 0;
    if (!ok) return false;
    // Pieces have no upper limit of 59 or 23: for type 3, 1:90 is 3600 + 5400 = 9000 seconds. The
    // 64-bit sum cannot overflow from 32-bit pieces.
    total += form->units[i] * number;
  }
  seconds = total;
  return true;
}

QString TIvrValuesValidator::FormatTimeText(std::uint8_t dateTimeType, std::int64_t seconds) {
  // 3725 seconds splits into h = 1, m = 62 - 60 = 2 and s = 5, which type 2 shows as 01:02:05.
  const std::int64_t h = seconds / 3600;
  const std::int64_t m = seconds / 60 - h * 60;
  const std::int64_t s = seconds % 60;
  const auto two = [](std::int64_t n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  switch (dateTimeType) {
    case 2: return two(h) + ':' + two(m) + ':' + two(s);
    case 3: return two(h) + ':' + two(m);
    // What this form cannot show is cut off, not rounded: 3725 gives 01.
    case 4: return two(h);
    case 5: return two(m) + ':' + two(s);
    case 6: return two(m);
    case 7: return QString::number(seconds);
    default: return {};
  }
}

bool TIvrValuesValidator::ParseIPAddress(const QString& text, std::int32_t& address) {
  const QStringList pieces = text.split(QLatin1Char('.'));
  if (pieces.size() != 4) return false;
  std::uint32_t result = 0;
  for (int i = 0; i < 4; ++i) {
    const QString& piece = pieces[i];
    if (piece.isEmpty() || piece.size() > 3) return false;
    for (QChar c : piece)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    const uint number = piece.toUInt();
    if (number > 255) return false;
    result |= number << (8 * i);
  }
  // A last number of 128 or more sets the sign bit and makes the address negative; FormatIPAddress
  // goes back to unsigned before it takes the bytes apart.
  address = static_cast<std::int32_t>(result);
  return true;
}

QString TIvrValuesValidator::FormatIPAddress(std::int32_t address) {
  const auto bits = static_cast<std::uint32_t>(address);
  return QStringLiteral("%1.%2.%3.%4")
      .arg(bits & 0xFF)
      .arg((bits >> 8) & 0xFF)
      .arg((bits >> 16) & 0xFF)
      .arg((bits >> 24) & 0xFF);
}

std::vector<const TIvpEditorIntegerInterval*> TIvrValuesValidator::IntervalsOf(TIvcStorageAbstractClient& client,
                                                                           const TIvpEditorIntegerLine& editor) {
  std::vector<const TIvpEditorIntegerInterval*> intervals;
  // Reads the intervals of every editor in the client and keeps this line's, so the cost grows
  // with their total number.
  for (TObject* object : TIvcQueryBuilder::Select(&TIvpEditorIntegerInterval::classRecord).From(&client).ToArray()) {
    const auto* interval = static_cast<const TIvpEditorIntegerInterval*>(object);
    // Matched by address, so editor must be the object the intervals refer to, not a copy.
    if (interval->Editor == &editor) intervals.push_back(interval);
  }
  // Equal starts keep the order of the query. The vector owns none of the objects it points to.
  std::stable_sort(intervals.begin(), intervals.end(),
                   [](const auto* a, const auto* b) { return a->Start < b->Start; });
  return intervals;
}

} // namespace Ivra
