// The T5B framing parser on a clean stream of packets, and on hostile input
// built so that every resynchronisation finds another plausible header: the
// cost per byte must stay the same however long the input is.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T53.h"

namespace {

using Ivra::EncodeT53Packet;
using Ivra::kT53MaxPayload;
using Ivra::kT5BMarker;
using Ivra::TIvcParserMhdf;
using Ivra::TIvhT5BMcPacketParser;

struct Counter {
  std::size_t packets = 0;
  void packet(TIvcParserMhdf&, const std::uint8_t*, std::size_t) { ++packets; }
};

std::vector<std::uint8_t> cleanStream(std::size_t size) {
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> payload(kT53MaxPayload);
  std::uint8_t packet[kT53MaxPayload + 8];
  for (std::size_t i = 0; stream.size() < size; ++i) {
    payload.resize(i % 2 ? kT53MaxPayload : 16);
    for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<std::uint8_t>(i + k);
    const std::size_t length = EncodeT53Packet(kT5BMarker, 1, payload, packet);
    stream.insert(stream.end(), packet, packet + length);
  }
  return stream;
}

// One hostile packet: a valid header announcing the longest payload, whose
// payload is itself made of valid headers (each announcing the longest
// payload again) and whose check byte is wrong. After the outer packet fails,
// each inner header makes the parser read a whole packet's length again.
std::vector<std::uint8_t> hostilePacket() {
  std::vector<std::uint8_t> payload(kT53MaxPayload);
  std::uint8_t header[kT53MaxPayload + 8];
  EncodeT53Packet(kT5BMarker, 1, payload, header);  // a header for L = 247
  for (std::size_t at = 0; at + 7 <= payload.size(); at += 7)
    std::copy(header, header + 7, payload.begin() + static_cast<std::ptrdiff_t>(at));
  std::vector<std::uint8_t> packet(kT53MaxPayload + 8);
  EncodeT53Packet(kT5BMarker, 1, payload, packet.data());
  packet.back() ^= 0xFF;  // the payload check fails
  return packet;
}

void feed(benchmark::State& state, const std::vector<std::uint8_t>& stream) {
  Counter counter;
  TIvhT5BMcPacketParser parser(TIvcParserMhdf::PacketEvent::bind<&Counter::packet>(&counter), {});
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += 4096)
      parser.Feed(stream.data() + at, std::min<std::size_t>(4096, stream.size() - at));
    benchmark::DoNotOptimize(counter.packets);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void BM_T5BParseClean(benchmark::State& state) {
  feed(state, cleanStream(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_T5BParseClean)->Arg(64 << 10)->Arg(1 << 20);

// Hostile packets back to back: bytes per second should not fall with length.
void BM_T5BParseHostile(benchmark::State& state) {
  const std::vector<std::uint8_t> one = hostilePacket();
  std::vector<std::uint8_t> stream;
  while (stream.size() < static_cast<std::size_t>(state.range(0))) stream.insert(stream.end(), one.begin(), one.end());
  feed(state, stream);
}
BENCHMARK(BM_T5BParseHostile)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

// The worst case time of one hostile packet, fed whole.
void BM_T5BOneHostilePacket(benchmark::State& state) {
  feed(state, hostilePacket());
}
BENCHMARK(BM_T5BOneHostilePacket);

} // namespace
