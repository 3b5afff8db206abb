#include "Frameworks/Hardware/Native/Conventional/Management/Transport/Framing.h"

#include <fmt/format.h>

namespace Ivra {

TIvhNativeMcFramingParser::TIvhNativeMcFramingParser(PacketEvent onPacket, RejectEvent onReject) noexcept
    : TIvcParserMhdf(onPacket, GarbageEvent::bind<&TIvhNativeMcFramingParser::garbage>(this)), onReject_(onReject) {}

void TIvhNativeMcFramingParser::Reject(TIvhMcRejection reason, std::string_view values,
                                       std::span<const std::uint8_t> bytes) {
  if (onReject_) onReject_({reason, Name(), values, bytes});
}

bool TIvhNativeMcFramingParser::judge(const TIvhMcVerdict& verdict, std::span<const std::uint8_t> bytes) {
  if (verdict.Accepted()) return true;
  // The parser drops the first byte and searches the rest again: what it
  // skips up to the next marker is part of this rejection, not a run of its own.
  dropReported_ = true;
  inGarbageRun_ = true;
  Reject(verdict.Reason(), verdict.Values(), bytes);
  return false;
}

bool TIvhNativeMcFramingParser::CheckHeader(const std::uint8_t* buffer, std::size_t length,
                                            std::uint32_t& bodyLength) {
  // A marker with a whole header behind it ends a run of stray bytes.
  inGarbageRun_ = false;
  const std::span<const std::uint8_t> header(buffer, length);
  TIvhMcVerdict verdict = ExamineHeader(buffer, bodyLength);
  // The framings' own limits are below the buffer's; this holds them to it all the same.
  if (verdict.Accepted() && bodyLength > MaxBodySize())
    verdict = {TIvhMcRejection::BadHeader, fmt::format("body length {} above {}", bodyLength, MaxBodySize())};
  return judge(verdict, header);
}

bool TIvhNativeMcFramingParser::CheckPacket(const std::uint8_t* buffer, std::size_t length) {
  const std::span<const std::uint8_t> packet(buffer, length);
  return judge(ExaminePacket(packet), packet);
}

void TIvhNativeMcFramingParser::garbage(TIvcParserMhdf&, const std::uint8_t* bytes, std::size_t count) {
  if (dropReported_) {
    // The first byte of the packet whose rejection was just reported: the
    // search goes on from the byte after it.
    dropReported_ = false;
    ++bytes;
    --count;
  }
  if (count == 0 || inGarbageRun_) return;
  inGarbageRun_ = true;
  Reject(TIvhMcRejection::Garbage, "skipped looking for a packet's marker", std::span(bytes, count));
}

} // namespace Ivra
