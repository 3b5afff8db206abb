// The check every framing harness makes before its stream reaches the ports:
// what a framing parser finds in a stream must not depend on how the stream
// was cut into reads. A parser fed the whole stream at once and one fed the
// harness's chunks must deliver the same packets, byte for byte, in the same
// order, and drop the same number of bytes as garbage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Frameworks/Core/Rtl/Parsing.h"
#include "fuzz/Support/Input.h"

namespace Ivra::fuzzing {

struct ParsedStream {
  std::vector<std::vector<std::uint8_t>> Packets;
  std::size_t Garbage = 0;

  void packet(TIvcParserMhdf&, const std::uint8_t* bytes, std::size_t length) {
    Packets.emplace_back(bytes, bytes + length);
  }
  void garbage(TIvcParserMhdf&, const std::uint8_t*, std::size_t count) { Garbage += count; }

  [[nodiscard]] TIvcParserMhdf::PacketEvent OnPacket() {
    return TIvcParserMhdf::PacketEvent::bind<&ParsedStream::packet>(this);
  }
  [[nodiscard]] TIvcParserMhdf::GarbageEvent OnGarbage() {
    return TIvcParserMhdf::GarbageEvent::bind<&ParsedStream::garbage>(this);
  }
  friend bool operator==(const ParsedStream&, const ParsedStream&) = default;
};

// `make(result)` makes a parser that reports to `result`.
template <class Make>
void CheckCutDoesNotMatter(std::span<const std::uint8_t> stream,
                           const std::vector<std::span<const std::uint8_t>>& chunks, Make make) {
  ParsedStream whole, cut;
  {
    std::unique_ptr<TIvcParserMhdf> parser = make(whole);
    parser->Feed(stream.data(), stream.size());
  }
  {
    std::unique_ptr<TIvcParserMhdf> parser = make(cut);
    for (std::span<const std::uint8_t> chunk : chunks) parser->Feed(chunk.data(), chunk.size());
  }
  Check(whole.Packets == cut.Packets, "the packets found depend on how the stream was cut");
  Check(whole.Garbage == cut.Garbage, "the garbage reported depends on how the stream was cut");
}

} // namespace Ivra::fuzzing
