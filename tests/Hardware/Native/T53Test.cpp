/*
 * These tests check the T53 framing without a port or connection: they encode packets, feed byte
 * streams to the packet parsers and compare what comes out. The same framing with the marker 0x5B
 * is tested beside the one with 0x53. Received collects the parser's two outputs, whole packets
 * and rejections with their reason, and parse() connects it to a new parser for each stream. The
 * tests then compare these lists whole, so an extra packet fails as surely as a lost one.
 */
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T53.h"

namespace Ivra {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The buffer has room for the 7 header bytes, the payload and its check byte; the resize then
// trims it to the length the encoder returns.
Bytes encode(std::uint8_t marker, std::uint8_t address, Bytes payload) {
  Bytes out(payload.size() + 8);
  out.resize(EncodeT53Packet(marker, address, payload, out.data()));
  return out;
}

struct Received {
  struct Rejected {
    TIvhMcRejection Reason;
    Bytes Data;
  };
  std::vector<Bytes> packets;
  std::vector<Rejected> rejected;
  // Both handlers copy the bytes, so the results do not depend on the parser's buffers.
  void packet(TIvcParserMhdf&, const std::uint8_t* p, size_t n) { packets.emplace_back(p, p + n); }
  void reject(const TIvhMcRejectionReport& r) { rejected.push_back({r.Reason, Bytes(r.Bytes.begin(), r.Bytes.end())}); }
  [[nodiscard]] std::vector<TIvhMcRejection> reasons() const {
    std::vector<TIvhMcRejection> result;
    for (const Rejected& r : rejected) result.push_back(r.Reason);
    return result;
  }
};

// Feeds the chunks one after another to one parser.
template <class Parser>
Received parse(const std::vector<Bytes>& chunks) {
  // Declared before the parser, which holds its address in both events and so must be destroyed
  // first.
  Received r;
  Parser parser(TIvcParserMhdf::PacketEvent::bind<&Received::packet>(&r),
                TIvhNativeMcFramingParser::RejectEvent::bind<&Received::reject>(&r));
  for (const Bytes& chunk : chunks) parser.Feed(chunk.data(), chunk.size());
  return r;
}

// Each check byte brings its part to a sum of 0 modulo 256. The header 53 01 7E 7E 7F 01 sums to
// 0x1D0, so its check is 0x30; the payload 02 gets 0xFE.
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

  Received a = parse<TIvhT53McPacketParser>({both});
  ASSERT_EQ(a.packets, (std::vector<Bytes>{t53}));
  // The other framing's packet is one run of bytes outside any packet.
  ASSERT_EQ(a.reasons(), std::vector<TIvhMcRejection>{TIvhMcRejection::Garbage});
  EXPECT_EQ(a.rejected[0].Data, t5b);
  EXPECT_EQ(TIvhT53McPacketParser::Address(a.packets[0].data()), 5);
  const auto payload = TIvhT53McPacketParser::Payload(a.packets[0].data());
  EXPECT_EQ(Bytes(payload.begin(), payload.end()), (Bytes{1, 2, 3}));

  Received b = parse<TIvhT5BMcPacketParser>({both});
  EXPECT_EQ(b.packets, (std::vector<Bytes>{t5b}));
}

TEST(T53Framing, EachRejectedPacketSaysWhy) {
  const Bytes good = encode(kT53Marker, 1, {9});
  Bytes badHeader = good, badPayload = good;
  badHeader[6] ^= 1;
  badPayload.back() ^= 1;
  // A header announcing 248 bytes, with a correct header check.
  Bytes tooLong = {0x53, 1, 0x7E, 0x7E, 0x7F, 248, 0};
  // The first six bytes sum to 0x2C7, which makes the check 0x39. With a correct check, only the
  // length is left to cause the rejection.
  tooLong[6] = std::uint8_t(-(0x53 + 1 + 0x7E + 0x7E + 0x7F + 248));
  const struct {
    const char* name;
    Bytes bad;
    TIvhMcRejection reason;
  } cases[] = {
      {"header check", badHeader, TIvhMcRejection::BadHeader},
      {"payload check", badPayload, TIvhMcRejection::BadCheck},
      {"oversize length", tooLong, TIvhMcRejection::BadHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = c.bad;
    stream.insert(stream.end(), good.begin(), good.end());
    Received r = parse<TIvhT53McPacketParser>({stream});
    // The parser starts over at the byte after the rejected marker and
    // still finds the good packet behind it.
    EXPECT_EQ(r.packets, (std::vector<Bytes>{good}));
    ASSERT_FALSE(r.rejected.empty());
    EXPECT_EQ(r.rejected[0].Reason, c.reason);
    EXPECT_EQ(r.rejected[0].Data[0], kT53Marker);
    // What follows the rejected marker holds no other 0x53 before the good packet, so it can only
    // be reported as garbage.
    for (std::size_t i = 1; i < r.rejected.size(); ++i) EXPECT_EQ(r.rejected[i].Reason, TIvhMcRejection::Garbage);
  }
}

TEST(T53Framing, ARunOfStrayBytesIsOneRejectionHoweverItArrives) {
  const Bytes good = encode(kT53Marker, 1, {9});
  // 3,000 bytes without a marker, in reads of 7, then a packet, then more.
  std::vector<Bytes> chunks;
  for (int i = 0; i < 3000 / 7; ++i) chunks.push_back(Bytes(7, 0x11));
  chunks.push_back(good);
  chunks.push_back(Bytes(5, 0x22));
  Received r = parse<TIvhT53McPacketParser>(chunks);
  EXPECT_EQ(r.packets, (std::vector<Bytes>{good}));
  // One report stands for the 428 reads before the packet and one for the 5 bytes after it. The
  // packet between them ends the first run.
  EXPECT_EQ(r.reasons(), (std::vector<TIvhMcRejection>{TIvhMcRejection::Garbage, TIvhMcRejection::Garbage}));
}

} // namespace
} // namespace Ivra
