/*
 * Turns one fuzzer input into a stream of raw bytes and intact, altered or shortened packets, then
 * uses it twice. CheckFraming first runs it through standalone parsers, and the same chunks then
 * go to the port of a session with up to two connections. The input is read strictly front to
 * back, so the order of the reads is the input format: moving one changes what a saved input
 * means.
 */
#include "fuzz/Support/T53Streams.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T53.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T5B.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"
#include "Frameworks/Hardware/Native/Wendral/Management/Classes.h"
#include "fuzz/Support/Engine.h"
#include "fuzz/Support/Input.h"
#include "fuzz/Support/Streams.h"

namespace Ivra::fuzzing {

namespace {

std::vector<std::uint8_t> buildStream(FuzzInput& in, std::uint8_t ownMarker, std::uint8_t otherMarker,
                                      std::vector<WrittenPacket>& written) {
  std::vector<std::uint8_t> stream;
  while (!in.Empty()) {
    const std::uint8_t op = in.Byte() % 4;
    if (op == 0) {
      const auto raw = in.Counted();
      stream.insert(stream.end(), raw.begin(), raw.end());
      continue;
    }
    const std::uint8_t marker = in.Flag() ? otherMarker : ownMarker;
    const std::uint8_t address = in.Byte();
    const auto given = in.Counted();
    // A length byte can ask for up to 255 bytes; those past the limit are taken from the input but
    // never sent.
    const auto payload = given.first(std::min(given.size(), kT53MaxPayload));
    std::vector<std::uint8_t> packet(kT53HeaderSize + kT53MaxPayload + 1);
    packet.resize(EncodeT53Packet(marker, address, payload, packet.data()));
    // Packets with the other marker stay out of `written`, since CheckFraming demands that
    // everything in it is found.
    if (op == 1 && marker == ownMarker) written.push_back({packet, {payload.begin(), payload.end()}});
    if (op == 2) {
      // Read in its own statement: `^=` evaluates its right side first, so a position read inside
      // the index would come after the value byte.
      const std::uint8_t at = in.Byte();
      packet[at % packet.size()] ^= in.Byte();
    } else if (op == 3) {
      // The remainder is below the size, so at least the last byte goes: of 12 bytes, 30 keeps 6
      // and 24 keeps none.
      packet.resize(in.Byte() % packet.size());
    }
    stream.insert(stream.end(), packet.begin(), packet.end());
  }
  return stream;
}

} // namespace

int RunT53Stream(const std::uint8_t* data, std::size_t size, bool t5b) {
  FuzzInput in(data, size);
  const std::uint16_t seed = in.Le16();
  // 0 to 255 becomes 1 to 256, so the limit is never zero.
  const std::size_t largest = std::size_t{in.Byte()} + 1;
  const StreamConnections connections = ReadStreamConnections(in.Byte());
  // Read even when no connection uses it, so that the connections byte does not shift the rest of
  // the input.
  const std::uint8_t fixedAddress = in.Byte();
  const std::uint8_t ownMarker = t5b ? kT5BMarker : kT53Marker;
  std::vector<WrittenPacket> written;
  const std::vector<std::uint8_t> stream = buildStream(in, ownMarker, t5b ? kT53Marker : kT5BMarker, written);
  const auto chunks = CutIntoChunks(stream, seed, largest);

  const TIvhT53McPacketParserClass& parserClass = t5b ? kIvhT5BMcPacketParserClass : kIvhT53McPacketParserClass;
  CheckFraming(
      stream, chunks, written,
      [&](auto& result) -> std::unique_ptr<TIvcParserMhdf> {
        return parserClass.Create(result.OnPacket(), result.OnReject());
      },
      [](TIvcParserMhdf&, std::span<const std::uint8_t> packet) { return TIvhT53McPacketParser::Payload(packet.data()); });

  // The port's parser routes to a connection with a fixed address or to one
  // still learning its address; their command protocols read what the
  // packets carry.
  const auto protocol = [t5b](std::uint8_t address) -> std::unique_ptr<TIvhT53McProtocol> {
    if (t5b) return std::make_unique<TIvhT5BMcProtocol>(address);
    return std::make_unique<TIvhT53McProtocol>(address);
  };
  FuzzSession session;
  if (connections.Identified)
    session.Connect(session.Make<TIvhNativeMcDevice>(std::uint16_t{fixedAddress}, TIvhNativeMcSerial{}),
                    std::make_unique<TIvhSembrikMcProtocol>(), protocol(fixedAddress));
  // The address byte from the input plays no part here; it affects only the identified connection.
  if (connections.Learning)
    session.Connect(session.Make<TIvhNativeMcDeviceMaster>(std::uint16_t{0}, TIvhNativeMcSerial{}),
                    std::make_unique<TIvhWendralMcProtocol>(), protocol(kT53LearnAddress));
  session.InWorker([&] {
    for (std::span<const std::uint8_t> chunk : chunks) session.Port()->FeedParsers(chunk);
  });
  return 0;
}

} // namespace Ivra::fuzzing
