// The T54 port parser fed any stream, cut into reads of any size, with two
// test keys known to the engine. The harness enciphers what the fuzzer
// writes, so the deciphered content (its length, marker byte, serial and
// CRC) is reached as well as the framing; the packets found go to a
// connection with a fixed key and address or to one that learns both.
//
// Input: a cut (seed: 2 bytes, largest chunk - 1: 1 byte), the connections
// (see ReadStreamConnections), the fixed connection's bus address, then
// pieces of the stream until the input ends, each an operation byte and its
// operands (operation modulo 5):
//   0  raw bytes: a length byte and the bytes
//   1  a device packet: key (0, 1 known, 2 unknown), destination, source,
//      packet id (4), serial (choice byte: 0 to 2 a fixed one, else 6 bytes),
//      a 16-bit length and the payload
//   2  a device packet from its plain content: key, destination, source,
//      flags, packet id (4), tail length, "fix the payload CRC" flag, a
//      16-bit length and the content (payload length, 0x06, serial, payload,
//      CRC: whatever the fuzzer wrote there)
//   3  a packet as 1, then one byte at (16-bit position) XOR-ed with a value byte
//   4  a packet as 1, cut after (16-bit length) bytes
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Gost.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T54.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"
#include "Frameworks/Hardware/Native/Torvix/Management/Classes.h"
#include "fuzz/Support/Engine.h"
#include "fuzz/Support/Input.h"
#include "fuzz/Support/Process.h"
#include "fuzz/Support/Streams.h"
#include "fuzz/Support/TestKeys.h"

namespace Ivra::fuzzing {
namespace {

constexpr std::size_t kBlock = 8;
constexpr std::size_t kGroup = 7;
// Where the payload starts in a device packet's content: length, 0x06, serial.
constexpr std::size_t kPayloadAt = 9;

const TIvhNativeMcSerial kSerials[] = {
    {{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}},  // the fixed connection's device
    {{0x10, 0x20, 0x30, 0x40, 0x50, 0x61}},
    {},
};

class Ciphers {
public:
  // A key byte: 0 and 1 the engine's keys, 2 one it does not hold.
  [[nodiscard]] static std::size_t Choose(FuzzInput& in) { return in.Byte() % 3; }
  const TIvcGost& operator[](std::size_t key) const { return gost_[key]; }

private:
  std::array<TIvcGost, 3> gost_{TIvcGost(kTestKeys[0], kIvcGostDesSubstitutionBox),
                                TIvcGost(kTestKeys[1], kIvcGostDesSubstitutionBox),
                                TIvcGost(kTestKeys[2], kIvcGostDesSubstitutionBox)};
};

TIvhNativeMcSerial readSerial(FuzzInput& in) {
  const std::uint8_t choice = in.Byte();
  if (choice < std::size(kSerials)) return kSerials[choice];
  TIvhNativeMcSerial serial;
  const auto bytes = in.Bytes(serial.Bytes.size());
  std::copy(bytes.begin(), bytes.end(), serial.Bytes.begin());
  return serial;
}

// What a reader must find in a device packet besides its bytes: the serial,
// the id, the source and the payload.
std::vector<std::uint8_t> decoded(const TIvhNativeMcSerial& serial, std::uint32_t id, std::uint8_t source,
                                  std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out(serial.Bytes.begin(), serial.Bytes.end());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(id >> shift));
  out.push_back(source);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Keeps the packet in `written` when a reader must find it as written: under
// the key the reader tries first (a packet under the second may, rarely,
// pass the first key's checks as well and be read as something else).
std::vector<std::uint8_t> wellFormed(FuzzInput& in, const Ciphers& ciphers, std::vector<WrittenPacket>* written) {
  const std::size_t key = Ciphers::Choose(in);
  const std::uint8_t destination = in.Byte();
  const std::uint8_t source = in.Byte();
  const std::uint32_t id = in.Le32();
  const TIvhNativeMcSerial serial = readSerial(in);
  const auto payload = in.Counted16();
  std::vector<std::uint8_t> packet(kT54HeaderSize + kT54MaxBody + 2);
  packet.resize(EncodeT54Packet(ciphers[key], destination, source, 0xC0, id, &serial, payload, packet.size(), packet));
  if (written && key == 0 && !packet.empty())
    written->push_back({packet, decoded(serial, id, source, payload)});
  return packet;
}

// The content cut into groups of seven, each followed by a filler byte,
// enciphered block by block, then the tail; both CRCs right.
std::vector<std::uint8_t> fromContent(FuzzInput& in, const Ciphers& ciphers) {
  const TIvcGost& cipher = ciphers[Ciphers::Choose(in)];
  std::vector<std::uint8_t> packet(kT54HeaderSize);
  packet[0] = kT54Marker;
  packet[1] = in.Byte();
  packet[2] = in.Byte();
  packet[3] = in.Byte();
  storeLe32(packet.data() + 4, in.Le32());
  const std::size_t tail = in.Byte() % kBlock;
  const bool fixCrc = in.Flag();
  const auto given = in.Counted16();
  std::vector<std::uint8_t> content(given.begin(), given.begin() + std::min(given.size(), kT54MaxBody / kBlock * kGroup));
  if (fixCrc && content.size() >= 2) {
    const std::size_t length = loadLe16(content.data());
    if (kPayloadAt + length + 2 <= content.size())
      storeLe16(content.data() + kPayloadAt + length,
                TIvcHashCrc16::Default().Compute(content.data() + kPayloadAt, length));
  }
  const std::size_t blocks = (content.size() + kGroup - 1) / kGroup;
  std::vector<std::uint8_t> body(blocks * kBlock + tail, 0xA5);
  for (std::size_t i = 0; i < content.size(); ++i) body[i / kGroup * kBlock + i % kGroup] = content[i];
  cipher.EncryptEcb(body.data(), blocks * kBlock);
  storeLe16(packet.data() + 8, static_cast<std::uint16_t>(body.size()));
  storeLe16(packet.data() + 10, TIvcHashCrc16::Default().Compute(packet.data(), 10));
  packet.insert(packet.end(), body.begin(), body.end());
  packet.resize(packet.size() + 2);
  storeLe16(packet.data() + packet.size() - 2, TIvcHashCrc16::Default().Compute(body.data(), body.size()));
  return packet;
}

std::vector<std::uint8_t> buildStream(FuzzInput& in, std::vector<WrittenPacket>& written) {
  static const Ciphers ciphers;
  std::vector<std::uint8_t> stream;
  while (!in.Empty()) {
    std::vector<std::uint8_t> piece;
    switch (in.Byte() % 5) {
      case 0: {
        const auto raw = in.Counted();
        piece.assign(raw.begin(), raw.end());
        break;
      }
      case 1:
        piece = wellFormed(in, ciphers, &written);
        break;
      case 2:
        piece = fromContent(in, ciphers);
        break;
      case 3:
        piece = wellFormed(in, ciphers, nullptr);
        if (!piece.empty()) {
          const std::uint16_t at = in.Le16();
          piece[at % piece.size()] ^= in.Byte();
        }
        break;
      default:
        piece = wellFormed(in, ciphers, nullptr);
        if (!piece.empty()) piece.resize(in.Le16() % piece.size());
        break;
    }
    stream.insert(stream.end(), piece.begin(), piece.end());
  }
  return stream;
}

} // namespace
} // namespace Ivra::fuzzing

using namespace Ivra;
using namespace Ivra::fuzzing;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UsePrivateFolders();
  SetUpEngineProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint16_t seed = in.Le16();
  const std::size_t largest = std::size_t{in.Byte()} + 1;
  const StreamConnections connections = ReadStreamConnections(in.Byte());
  const std::uint8_t fixedAddress = in.Byte();
  std::vector<WrittenPacket> written;
  const std::vector<std::uint8_t> stream = buildStream(in, written);
  const auto chunks = CutIntoChunks(stream, seed, largest);

  FuzzSession session;
  TIvhT54McKey* keys[kKnownTestKeys];
  for (std::size_t i = 0; i < kKnownTestKeys; ++i)
    keys[i] = session.Make<TIvhT54McKey>(kIvcGostDesSubstitutionBox, std::span<const std::uint8_t, 32>(kTestKeys[i]));
  if (connections.Identified)
    session.Connect(session.Make<TIvhNativeMcDevice>(std::uint16_t{fixedAddress}, kSerials[0]),
                    std::make_unique<TIvhTorvixMcProtocol>(),
                    std::make_unique<TIvhT54McProtocol>(keys[0], 1024, fixedAddress));
  if (connections.Learning)
    session.Connect(session.Make<TIvhNativeMcDeviceMaster>(std::uint16_t{0}, TIvhNativeMcSerial{}),
                    std::make_unique<TIvhSembrikMcProtocol>(),
                    std::make_unique<TIvhT54McProtocol>(nullptr, 1024, kT54LearnAddress));
  session.InWorker([&] {
    auto* keyManager = session.Port()->FindOrCreateOwnerObject<TIvhT54McKeyManager>();
    CheckFraming(
        stream, chunks, written,
        [&](auto& result) -> std::unique_ptr<TIvcParserMhdf> {
          return std::make_unique<TIvhT54McPacketParser>(keyManager, result.OnPacket(), result.OnReject());
        },
        [](TIvcParserMhdf& parser, std::span<const std::uint8_t>) {
          const TIvhT54McPacket& packet = static_cast<TIvhT54McPacketParser&>(parser).Packet();
          return decoded(packet.Serial, packet.Id, packet.Source, packet.Payload);
        });
    for (std::span<const std::uint8_t> chunk : chunks) session.Port()->FeedParsers(chunk);
  });
  return 0;
}
