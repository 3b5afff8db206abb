// The TE1 port parser fed any stream, cut into reads of any size, with two
// test keys known to the engine (one named by a connection, one offered to
// every connection). The harness enciphers what the fuzzer writes, so the
// plain body (packet type, id, serial, communicator ids, items) is reached as
// well as the framing; the packets found go to a connection with fixed ids
// and key or to one that learns them.
//
// Input: a cut (seed: 2 bytes, largest chunk - 1: 1 byte), the connections
// (see ReadStreamConnections), then pieces of the stream until the input
// ends, each an operation byte and its operands (operation modulo 5):
//   0  raw bytes: a length byte and the bytes
//   1  a packet: key (0, 1 known, 2 unknown), type, packet id (4), serial
//      (choice byte: 0 to 2 a fixed one, else 6 bytes), ids A and B, an item
//      count (0 to 3) and the items, each a tag byte and a 16-bit length and
//      its bytes
//   2  a packet from its plain body: key, a 16-bit length and the body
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
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/TE1.h"
#include "Frameworks/Hardware/Native/Torvix/Management/Classes.h"
#include "Frameworks/Hardware/Native/Wendral/Management/Classes.h"
#include "fuzz/Support/Engine.h"
#include "fuzz/Support/Input.h"
#include "fuzz/Support/Process.h"
#include "fuzz/Support/Streams.h"
#include "fuzz/Support/TestKeys.h"

namespace Ivra::fuzzing {
namespace {

constexpr std::uint8_t kDataAddress = 2;

const TIvhNativeMcSerial kSerials[] = {
    {{0x10, 0x20, 0x30, 0x40, 0x50, 0x60}},  // the fixed connection's device
    {{0x10, 0x20, 0x30, 0x40, 0x50, 0x61}},
    {},
};
const TIvhNativeMcSerial kHostSerial{{0x70, 0x71, 0x72, 0x73, 0x74, 0x75}};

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

// The plain body a reader must find: type, id, serial, ids A and B, then
// each item's word (tag and length) and bytes.
std::vector<std::uint8_t> plainBody(std::uint8_t type, std::uint32_t id, const TIvhNativeMcSerial& serial,
                                    std::uint8_t idA, std::uint8_t idB, std::span<const TIvhTE1McItem> items) {
  std::vector<std::uint8_t> body{type};
  for (int shift = 0; shift < 32; shift += 8) body.push_back(static_cast<std::uint8_t>(id >> shift));
  body.insert(body.end(), serial.Bytes.begin(), serial.Bytes.end());
  body.push_back(idA);
  body.push_back(idB);
  for (const TIvhTE1McItem& item : items) {
    const auto word = static_cast<std::uint16_t>(static_cast<unsigned>(item.Tag) << 10 | item.Head.size());
    body.push_back(static_cast<std::uint8_t>(word));
    body.push_back(static_cast<std::uint8_t>(word >> 8));
    body.insert(body.end(), item.Head.begin(), item.Head.end());
  }
  return body;
}

// Keeps the packet in `written` when a reader must find it as written: under
// the key the reader tries first (a packet under the second may, rarely,
// pass the first key's checks as well and be read as something else).
std::vector<std::uint8_t> wellFormed(FuzzInput& in, const Ciphers& ciphers, std::vector<WrittenPacket>* written) {
  const std::size_t key = Ciphers::Choose(in);
  const std::uint8_t type = in.Byte();
  const std::uint32_t id = in.Le32();
  const TIvhNativeMcSerial serial = readSerial(in);
  const std::uint8_t idA = in.Byte();
  const std::uint8_t idB = in.Byte();
  std::vector<TIvhTE1McItem> items(in.Byte() % 4);
  for (TIvhTE1McItem& item : items) {
    item.Tag = static_cast<TIvhTE1McTag>(in.Byte() & 0x3F);
    item.Head = in.Counted16();
  }
  std::vector<std::uint8_t> packet(kTE1HeaderSize + kTE1MaxBody);
  packet.resize(EncodeTE1Packet(ciphers[key], static_cast<TIvhTE1McPacketType>(type), id, serial, idA, idB, items,
                                packet));
  if (written && key == 0 && !packet.empty())
    written->push_back({packet, plainBody(type, id, serial, idA, idB, items)});
  return packet;
}

std::vector<std::uint8_t> fromBody(FuzzInput& in, const Ciphers& ciphers) {
  const TIvcGost& cipher = ciphers[Ciphers::Choose(in)];
  const auto body = in.Counted16();
  std::vector<std::uint8_t> packet(kTE1HeaderSize);
  packet[0] = kTE1Marker;
  storeLe16(packet.data() + 1, static_cast<std::uint16_t>(body.size()));
  storeLe16(packet.data() + 3, TIvcHashCrc16::Default().Compute(body.data(), body.size()));
  packet[5] = 0x7E;
  packet[6] = 0x00;
  packet[7] = TIvcHashCrc8::Default().Compute(packet.data(), 7);
  packet.insert(packet.end(), body.begin(), body.end());
  cipher.EncryptCfb(packet.data() + kTE1HeaderSize, body.size(), loadLe64(packet.data()));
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
        piece = fromBody(in, ciphers);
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
  std::vector<WrittenPacket> written;
  const std::vector<std::uint8_t> stream = buildStream(in, written);
  const auto chunks = CutIntoChunks(stream, seed, largest);

  FuzzSession session;
  // The first key is named by the fixed connection; the second goes into
  // every connection's list.
  const auto key = [](std::size_t i) { return std::span<const std::uint8_t, 32>(kTestKeys[i]); };
  auto* named = session.Make<TIvhTE1McKey>(std::uint8_t{0}, kIvcGostDesSubstitutionBox, key(0));
  session.Make<TIvhTE1McKey>(std::uint8_t{1}, kIvcGostDesSubstitutionBox, key(1));
  session.Make<TIvhNativeMcHost>(std::uint16_t{0}, kHostSerial);
  TIvhTE1McKey* const fixedKeys[] = {named};
  if (connections.Identified)
    session.Connect(session.Make<TIvhNativeMcDevice>(std::uint16_t{0}, kSerials[0]),
                    std::make_unique<TIvhWendralMcProtocol>(),
                    std::make_unique<TIvhTE1McProtocol>(fixedKeys, 1024, kDataAddress, 0, kTE1IdANetwork), true);
  if (connections.Learning)
    session.Connect(session.Make<TIvhNativeMcDeviceMaster>(std::uint16_t{0}, TIvhNativeMcSerial{}),
                    std::make_unique<TIvhTorvixMcProtocol>(),
                    std::make_unique<TIvhTE1McProtocol>(std::span<TIvhTE1McKey* const>(), 1024, kDataAddress, 0, 255),
                    true);
  session.InWorker([&] {
    auto* keyManager = session.Port()->FindOrCreateOwnerObject<TIvhTE1McKeyManager>();
    CheckFraming(
        stream, chunks, written,
        [&](auto& result) -> std::unique_ptr<TIvcParserMhdf> {
          return std::make_unique<TIvhTE1McPacketParser>(keyManager, result.OnPacket(), result.OnReject());
        },
        [](TIvcParserMhdf& parser, std::span<const std::uint8_t>) {
          return static_cast<TIvhTE1McPacketParser&>(parser).Packet().Body;
        });
    for (std::span<const std::uint8_t> chunk : chunks) session.Port()->FeedParsers(chunk);
  });
  return 0;
}
