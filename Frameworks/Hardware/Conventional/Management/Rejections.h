// Why the device layer rejects what it receives: one reason for every packet
// (or run of stray bytes) that a framing parser, a transport or a command set
// drops, so that a drop always leaves a trace. Connections count their
// rejections by reason; each rejection writes one line to the process log,
// and a log line says which reason and what decided it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Ivra {

enum class TIvhMcRejection : std::uint8_t {
  Garbage,          // bytes that start no packet, skipped looking for one (a run counts once)
  BadHeader,        // the header's check, or a length or flag it holds, is wrong
  BadCheck,         // the packet's own check (sum, CRC) is wrong
  WrongKey,         // no key reads it, or not the key the connection is bound to
  WrongAddress,     // from or to another address (bus address, communicator ids) than the connection's
  WrongSerial,      // it carries a serial the connection's device may not take
  UnexpectedId,     // its packet id is not the one awaited
  UnexpectedReply,  // a reply that no request awaits
  TooShort,         // shorter than its kind needs
  UnknownCode,      // a code the command set does not know
  Malformed,        // its content does not decode
  NotAccepted,      // the connection does not take packets now
  Unrouted,         // no connection of the port takes it
};
inline constexpr std::size_t kIvhMcRejectionCount = static_cast<std::size_t>(TIvhMcRejection::Unrouted) + 1;

// "bad header", "wrong key", ...: what log lines call the reason.
[[nodiscard]] std::string_view RejectionText(TIvhMcRejection reason) noexcept;

// What a check of received bytes found: nothing wrong, or the reason and the
// values that decided it ("expected 0x1234, received 0x1235"). Deliberately
// not a truth value, so that no caller mistakes one for the other.
class TIvhMcVerdict {
public:
  TIvhMcVerdict() = default;  // accepted
  TIvhMcVerdict(TIvhMcRejection reason, std::string values) : rejected_(true), reason_(reason), values_(std::move(values)) {}

  [[nodiscard]] bool Accepted() const noexcept { return !rejected_; }
  [[nodiscard]] bool Rejected() const noexcept { return rejected_; }
  [[nodiscard]] TIvhMcRejection Reason() const noexcept { return reason_; }
  [[nodiscard]] const std::string& Values() const noexcept { return values_; }

private:
  bool rejected_ = false;
  TIvhMcRejection reason_ = TIvhMcRejection::Garbage;
  std::string values_;
};

// "expected X, received Y", numbers in hexadecimal where the wire holds bytes.
[[nodiscard]] std::string ExpectedReceived(std::uint64_t expected, std::uint64_t received, bool hex = true);

// One rejection as the log sees it: the reason and its values, the framing
// or command set that rejected it, and the bytes (the first of them are
// written in hexadecimal).
struct TIvhMcRejectionReport {
  TIvhMcRejection Reason;
  std::string_view Source;  // "T54", "TE1", "Sembrik", ...
  std::string_view Values;
  std::span<const std::uint8_t> Bytes;
};

// Rejections by reason.
class TIvhMcRejectionCounts {
public:
  void Add(TIvhMcRejection reason) noexcept { ++counts_[static_cast<std::size_t>(reason)]; }
  [[nodiscard]] std::uint64_t operator[](TIvhMcRejection reason) const noexcept {
    return counts_[static_cast<std::size_t>(reason)];
  }
  [[nodiscard]] std::uint64_t Total() const noexcept;

private:
  std::array<std::uint64_t, kIvhMcRejectionCount> counts_{};
};

// Writes one process-log line per rejection: "Packet rejected: <reason>",
// with the source, the values and the first bytes as its argument. A link
// flooded with garbage must not flood the log: past kLinesPerSecond lines in
// a second the rest of that second's rejections go unwritten, and the next
// line written says how many did.
class TIvhMcRejectionLog {
public:
  static constexpr std::uint32_t kLinesPerSecond = 20;
  // Bytes of a rejected packet written out.
  static constexpr std::size_t kBytesShown = 16;

  void Write(const TIvhMcRejectionReport& report) noexcept;

  // Rejections not written since the log began.
  [[nodiscard]] std::uint64_t Unwritten() const noexcept { return unwrittenTotal_; }

private:
  std::int64_t windowStart_ = 0;  // monotonic nanoseconds
  std::uint32_t written_ = 0;     // lines in the current second
  std::uint64_t unwritten_ = 0;   // since the last line written
  std::uint64_t unwrittenTotal_ = 0;
  bool started_ = false;
};

} // namespace Ivra
