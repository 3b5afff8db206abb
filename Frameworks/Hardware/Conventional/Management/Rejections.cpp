/*
 * Turns rejected packets into log lines and totals. Write takes a report, limits lines per window,
 * builds the argument from the report's values and first bytes, and hands it to WriteEngineLog
 * under the text RejectionText gives for the reason. The rate limit rests on plain members without
 * a lock, so calls on one log object must not overlap.
 */
#include "Frameworks/Hardware/Conventional/Management/Rejections.h"

#include <algorithm>
#include <chrono>
#include <numeric>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"

namespace Ivra {

std::string_view RejectionText(TIvhMcRejection reason) noexcept {
  switch (reason) {
    case TIvhMcRejection::Garbage: return "bytes outside any packet";
    case TIvhMcRejection::BadHeader: return "bad header";
    case TIvhMcRejection::BadCheck: return "bad check";
    case TIvhMcRejection::WrongKey: return "wrong key";
    case TIvhMcRejection::WrongAddress: return "wrong address";
    case TIvhMcRejection::WrongSerial: return "wrong serial";
    case TIvhMcRejection::UnexpectedId: return "unexpected id";
    case TIvhMcRejection::UnexpectedReply: return "unexpected reply";
    case TIvhMcRejection::TooShort: return "too short";
    case TIvhMcRejection::UnknownCode: return "unknown code";
    case TIvhMcRejection::Malformed: return "malformed";
    case TIvhMcRejection::NotAccepted: return "not accepted";
    case TIvhMcRejection::Unrouted: return "no connection takes it";
  }
  // Reached for a value outside the enumeration. Without a default label, a compiler that warns
  // about switches can point out a reason added without its text.
  return "unknown reason";
}

// Hexadecimal numbers are not padded: 16 and 12 give "expected 0x10, received 0xC", or "expected
// 16, received 12" when hex is false.
std::string ExpectedReceived(std::uint64_t expected, std::uint64_t received, bool hex) {
  return hex ? fmt::format("expected 0x{:X}, received 0x{:X}", expected, received)
             : fmt::format("expected {}, received {}", expected, received);
}

std::uint64_t TIvhMcRejectionCounts::Total() const noexcept {
  // The 64-bit start value fixes the type of the sum; a plain 0 would add in int.
  return std::accumulate(counts_.begin(), counts_.end(), std::uint64_t{0});
}

void TIvhMcRejectionLog::Write(const TIvhMcRejectionReport& report) noexcept {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  // A window opens with the first rejection after the last one ran out. Of 25 rejections within
  // one window 20 are written, and the first line of the next window reports the other 5.
  if (!started_ || now - windowStart_ >= 1'000'000'000) {
    started_ = true;
    windowStart_ = now;
    written_ = 0;
  }
  if (written_ >= kLinesPerSecond) {
    ++unwritten_;
    ++unwrittenTotal_;
    return;
  }
  // Counted before the text is built, so a line that fails to build still uses up its place.
  ++written_;
  try {
    const std::span<const std::uint8_t> shown = report.Bytes.first(std::min(report.Bytes.size(), kBytesShown));
    std::string argument = fmt::format("{}: {}; {} bytes: {}{}", report.Source, report.Values, report.Bytes.size(),
                                       BytesToHex(shown), shown.size() < report.Bytes.size() ? " ..." : "");
    if (unwritten_ > 0) argument += fmt::format(" ({} more rejected before, not written)", unwritten_);
    // Cleared after the number is in the text; a throw before this point keeps it for a later
    // line.
    unwritten_ = 0;
    const int severity = report.Reason == TIvhMcRejection::Garbage ? ivcLogInformation : ivcLogWarning;
    WriteEngineLog(fmt::format("Packet rejected: {}", RejectionText(report.Reason)), argument, severity);
  } catch (...) {
    // A line that cannot be built is one line less, never a fault of the link.
  }
}

} // namespace Ivra
