// The base of the native framing parsers (T53, T5B, T54, TE1): a framing
// parser that says why it rejects. Each failed check names its reason and the
// values that decided it, and the parser hands the rejection, with the bytes
// it dropped, to its owner (a port parser or a connection parser), which
// writes it to the log and counts it. Stray bytes skipped while the parser
// hunts for a marker are one rejection per run, however long the run and
// however many reads it spans: a run ends where a marker starts a header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Core/Rtl/Parsing.h"
#include "Frameworks/Hardware/Conventional/Management/Rejections.h"

namespace Ivra {

class TIvhNativeMcFramingParser : public TIvcParserMhdf {
public:
  // The report and its bytes are valid during the call only.
  using RejectEvent = Delegate<void(const TIvhMcRejectionReport& report)>;

  TIvhNativeMcFramingParser(PacketEvent onPacket, RejectEvent onReject) noexcept;

  // The framing's name in log lines ("T54").
  [[nodiscard]] virtual std::string_view Name() const = 0;

protected:
  // The framing's checks: the header (its marker and fixed part) with the
  // body length it gives, and the whole packet.
  [[nodiscard]] virtual TIvhMcVerdict ExamineHeader(const std::uint8_t* header, std::uint32_t& bodyLength) = 0;
  [[nodiscard]] virtual TIvhMcVerdict ExaminePacket(std::span<const std::uint8_t> packet) = 0;

  // Reports a rejection of bytes that the parser does not drop itself (a
  // packet that passed the framing's checks but is refused later).
  void Reject(TIvhMcRejection reason, std::string_view values, std::span<const std::uint8_t> bytes);

private:
  bool CheckHeader(const std::uint8_t* buffer, std::size_t length, std::uint32_t& bodyLength) final;
  bool CheckPacket(const std::uint8_t* buffer, std::size_t length) final;
  bool judge(const TIvhMcVerdict& verdict, std::span<const std::uint8_t> bytes);
  void garbage(TIvcParserMhdf& sender, const std::uint8_t* bytes, std::size_t count);

  RejectEvent onReject_;
  // A failed check drops the packet's first byte through the garbage event;
  // that byte belongs to the rejection already reported.
  bool dropReported_ = false;
  bool inGarbageRun_ = false;
};

} // namespace Ivra
