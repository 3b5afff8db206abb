// The checks every framing harness makes on its framing parser before the
// stream reaches the port:
// - what a parser finds must not depend on how the stream was cut into
//   reads: one fed the whole stream at once and one fed the harness's chunks
//   deliver the same packets, byte for byte, in the same order, and reject
//   as many times for each reason;
// - the well-formed packets the harness wrote for the parser, sent alone one
//   after another, are each found whole, in order, and read back as the
//   payload they were written with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "Frameworks/Core/Rtl/Parsing.h"
#include "Frameworks/Hardware/Conventional/Management/Rejections.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/Framing.h"
#include "fuzz/Support/Input.h"

namespace Ivra::fuzzing {

// A packet as the harness wrote it, and the payload a reader must find in it.
struct WrittenPacket {
  std::vector<std::uint8_t> Bytes;
  std::vector<std::uint8_t> Payload;
};

// What a parser delivered; `payloadOf(sender)` reads the payload of the
// packet just delivered, as the framing has it.
template <class PayloadOf>
struct ParsedStream {
  explicit ParsedStream(PayloadOf payloadOf) : payloadOf_(payloadOf) {}

  std::vector<WrittenPacket> Packets;
  std::map<TIvhMcRejection, std::size_t> Rejections;

  void packet(TIvcParserMhdf& sender, const std::uint8_t* bytes, std::size_t length) {
    const auto payload = payloadOf_(sender, std::span<const std::uint8_t>(bytes, length));
    Packets.push_back({{bytes, bytes + length}, {payload.begin(), payload.end()}});
  }
  void reject(const TIvhMcRejectionReport& report) { ++Rejections[report.Reason]; }

  [[nodiscard]] TIvcParserMhdf::PacketEvent OnPacket() {
    return TIvcParserMhdf::PacketEvent::bind<&ParsedStream::packet>(this);
  }
  [[nodiscard]] TIvhNativeMcFramingParser::RejectEvent OnReject() {
    return TIvhNativeMcFramingParser::RejectEvent::bind<&ParsedStream::reject>(this);
  }

private:
  PayloadOf payloadOf_;
};

inline bool operator==(const WrittenPacket& a, const WrittenPacket& b) {
  return a.Bytes == b.Bytes && a.Payload == b.Payload;
}

// `make(result)` makes a parser that reports to `result`.
template <class Make, class PayloadOf>
void CheckFraming(std::span<const std::uint8_t> stream, const std::vector<std::span<const std::uint8_t>>& chunks,
                  const std::vector<WrittenPacket>& written, Make make, PayloadOf payloadOf) {
  using Parsed = ParsedStream<PayloadOf>;
  const auto parse = [&](std::span<const std::span<const std::uint8_t>> pieces) {
    Parsed result(payloadOf);
    std::unique_ptr<TIvcParserMhdf> parser = make(result);
    for (std::span<const std::uint8_t> piece : pieces) parser->Feed(piece.data(), piece.size());
    return result;
  };
  const Parsed whole = parse(std::span(&stream, 1));
  const Parsed cut = parse(chunks);
  Check(whole.Packets == cut.Packets, "the packets found depend on how the stream was cut");
  Check(whole.Rejections == cut.Rejections, "the rejections reported depend on how the stream was cut");

  std::vector<std::uint8_t> alone;
  for (const WrittenPacket& packet : written) alone.insert(alone.end(), packet.Bytes.begin(), packet.Bytes.end());
  const std::span<const std::uint8_t> all(alone);
  const Parsed found = parse(std::span(&all, 1));
  Check(found.Packets == written, "well-formed packets sent alone were not read back as written");
}

} // namespace Ivra::fuzzing
