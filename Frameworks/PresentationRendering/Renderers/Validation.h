// Checks a value the user entered in an editor before it is accepted, by
// the editor description's class: a value that cannot be read, that lies
// past a bound or between the intervals of an integer line, or that the
// value editors of the stored attribute would refuse, is refused with the
// reason and, where the editor knows it, what it takes. Nothing is moved to
// the nearest value allowed: a refused value is said, never silently
// changed. (A hexadecimal number is only written in its own form.)
//
// The values travel as the edit controls hold them: text for strings, IP
// addresses, integer lines, times and durations; a number of days for dates
// and date-times.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>
#include <QVariant>

class QWidget;

namespace Ivra {

class TIvcStorageAbstractClient;
class TIvpEditor;
class TIvpEditorIntegerInterval;
class TIvpEditorIntegerLine;

// The reasons a value is refused when it cannot be read at all.
inline constexpr const char* kInvalidNumber = "Value is not a valid number";
inline constexpr const char* kInvalidTime = "Value is not a valid time";
inline constexpr const char* kInvalidDuration = "Value is not a valid duration";
inline constexpr const char* kInvalidIPAddress = "Value is not a valid IP address";

struct TIvrValidation {
  enum class TOutcome : std::uint8_t { Accepted, Corrected, Rejected };
  TOutcome Outcome = TOutcome::Accepted;
  // Why a value was rejected; empty otherwise.
  std::string Message;
  // What the editor takes ("1025..65535"), when a rejected value lay outside it.
  std::string Allowed;

  // The message, and what is allowed in brackets when known: what the cell's hint says.
  [[nodiscard]] QString Reason() const;
};

class TIvrValuesValidator {
public:
  // Checks `value` as `editor` describes; a rejected value becomes
  // `oldValue` (the caller keeps what was typed if it shows it), a
  // corrected one the correction. `edit` is the control that
  // holds the value (a duration editor for duration editors). A null editor,
  // or one of a class without checks, accepts every value.
  static TIvrValidation Validate(TIvcStorageAbstractClient& client, QWidget* edit, QVariant& value,
                                 const QVariant& oldValue, const TIvpEditor* editor);

  // What the editor takes, as the user reads it ("1025..65535", "from 5 s
  // to 2 min"); empty when it takes any value of its kind.
  [[nodiscard]] static QString AllowedText(TIvcStorageAbstractClient& client, const TIvpEditor* editor);

  // An integer line's intervals by ascending Start.
  [[nodiscard]] static std::vector<const TIvpEditorIntegerInterval*> IntervalsOf(TIvcStorageAbstractClient& client,
                                                                                const TIvpEditorIntegerLine& editor);

  // Time texts of date-time types 2 to 7 ("h:m:s", "h:m", "h", "m:s", "m",
  // "s"): exactly that many integer pieces, none negative. False for any
  // other type or text.
  [[nodiscard]] static bool ParseTimeText(std::uint8_t dateTimeType, const QString& text, std::int64_t& seconds);
  // Empty for a type without a time text.
  [[nodiscard]] static QString FormatTimeText(std::uint8_t dateTimeType, std::int64_t seconds);

  // IPv4 in dotted form as the 32-bit value stored for it (the first number
  // in the lowest byte); false for anything else.
  [[nodiscard]] static bool ParseIPAddress(const QString& text, std::int32_t& address);
  [[nodiscard]] static QString FormatIPAddress(std::int32_t address);
};

} // namespace Ivra
