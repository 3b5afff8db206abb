#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T53.h"

namespace Ivra {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(std::uint8_t marker, std::uint8_t address, Bytes payload) {
  Bytes out(payload.size() + 8);
  out.resize(EncodeT53Packet(marker, address, payload, out.data()));
  return out;
}

struct Received {
  std::vector<Bytes> packets;
  Bytes garbage;
  void packet(TIvcParserMhdf&, const std::uint8_t* p, size_t n) { packets.emplace_back(p, p + n); }
  void junk(TIvcParserMhdf&, const std::uint8_t* p, size_t n) { garbage.insert(garbage.end(), p, p + n); }
};

template <class Parser>
Received parse(const Bytes& stream) {
  Received r;
  Parser parser(TIvcParserMhdf::PacketEvent::bind<&Received::packet>(&r),
                TIvcParserMhdf::GarbageEvent::bind<&Received::junk>(&r));
  parser.Feed(stream.data(), stream.size());
  return r;
}

TEST(T53Framing, PacketBytes) {
  EXPECT_EQ(encode(kT53Marker, 1, {0x02}), (Bytes{0x53, 0x01, 0x7E, 0x7E, 0x7F, 0x01, 0x30, 0x02, 0xFE}));
  EXPECT_EQ(encode(kT5BMarker, 1, {0x02}), (Bytes{0x5B, 0x01, 0x7E, 0x7E, 0x7F, 0x01, 0x28, 0x02, 0xFE}));
  // An acknowledgement to address 0x21: bytes 0 to 6 sum to 0.
  const Bytes ack = encode(kT53Marker, 0x21, {kT53Acknowledgement});
  EXPECT_EQ(ack, (Bytes{0x53, 0x21, 0x7E, 0x7E, 0x7F, 0x01, std::uint8_t(0x100 - ((0x53 + 0x21 + 0x7E + 0x7E + 0x7F + 1) & 0xFF)), 0x80, 0x80}));
}

TEST(T53Framing, ParsersTakeTheirOwnMarkerOnly) {
  const Bytes t53 = encode(kT53Marker, 5, {1, 2, 3}), t5b = encode(kT5BMarker, 5, {1, 2, 3});
  Bytes both = t53;
  both.insert(both.end(), t5b.begin(), t5b.end());

  Received a = parse<TIvhT53McPacketParser>(both);
  ASSERT_EQ(a.packets, (std::vector<Bytes>{t53}));
  EXPECT_EQ(a.garbage, t5b);
  EXPECT_EQ(TIvhT53McPacketParser::Address(a.packets[0].data()), 5);
  const auto payload = TIvhT53McPacketParser::Payload(a.packets[0].data());
  EXPECT_EQ(Bytes(payload.begin(), payload.end()), (Bytes{1, 2, 3}));

  Received b = parse<TIvhT5BMcPacketParser>(both);
  EXPECT_EQ(b.packets, (std::vector<Bytes>{t5b}));
}

TEST(T53Framing, DamagedPacketsAreDropped) {
  const Bytes good = encode(kT53Marker, 1, {9});
  Bytes badHeader = good, badPayload = good;
  badHeader[6] ^= 1;
  badPayload.back() ^= 1;
  // A header announcing 248 bytes, with a correct header check, is refused.
  Bytes tooLong = {0x53, 1, 0x7E, 0x7E, 0x7F, 248, 0};
  tooLong[6] = std::uint8_t(-(0x53 + 1 + 0x7E + 0x7E + 0x7F + 248));
  tooLong.resize(tooLong.size() + 249, 0);
  for (const Bytes& bad : {badHeader, badPayload, tooLong}) {
    Bytes stream = bad;
    stream.insert(stream.end(), good.begin(), good.end());
    Received r = parse<TIvhT53McPacketParser>(stream);
    EXPECT_EQ(r.packets, (std::vector<Bytes>{good}));
    EXPECT_EQ(r.garbage, bad);
  }
}

} // namespace
} // namespace Ivra
