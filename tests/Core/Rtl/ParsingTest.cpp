#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Parsing.h"

namespace Ivra {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A small framing: marker AA 55, one length byte, the body, and a trailer
// byte making the sum of the packet zero. Bodies up to 10 bytes.
constexpr std::uint8_t kM0 = 0xAA, kM1 = 0x55;
constexpr std::uint32_t kMaxBody = 10;

bool sumIsZero(const std::uint8_t* p, size_t n) {
  std::uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return sum == 0;
}

Bytes packet(Bytes body, int lengthDelta = 0) {
  Bytes p = {kM0, kM1, std::uint8_t(body.size() + lengthDelta)};
  p.insert(p.end(), body.begin(), body.end());
  std::uint8_t sum = 0;
  for (auto b : p) sum += b;
  p.push_back(std::uint8_t(-sum));
  return p;
}

struct Output {
  std::vector<Bytes> packets;
  Bytes garbage;
  bool operator==(const Output&) const = default;
  friend void PrintTo(const Output& o, std::ostream* os) {
    *os << o.packets.size() << " packets, garbage";
    for (auto b : o.garbage) *os << ' ' << int(b);
  }
};

class TestParser : public TIvcParserMhdf {
public:
  explicit TestParser(Output& out)
      : TIvcParserMhdf(PacketEvent::bind<&TestParser::packet>(this), GarbageEvent::bind<&TestParser::garbage>(this)),
        out_(out) {}
  int garbageCalls = 0;

protected:
  size_t GetMarker(std::uint8_t* buffer) override {
    buffer[0] = kM0;
    buffer[1] = kM1;
    return 2;
  }
  size_t HeaderSize() override { return 3; }
  size_t TrailerSize() override { return 1; }
  std::uint32_t MaxBodySize() override { return kMaxBody; }
  bool CheckHeader(const std::uint8_t* b, size_t, std::uint32_t& bodyLength) override {
    bodyLength = b[2];
    return true;
  }
  bool CheckPacket(const std::uint8_t* b, size_t n) override { return sumIsZero(b, n); }

private:
  void packet(TIvcParserMhdf&, const std::uint8_t* p, size_t n) { out_.packets.emplace_back(p, p + n); }
  void garbage(TIvcParserMhdf&, const std::uint8_t* p, size_t n) {
    ++garbageCalls;
    out_.garbage.insert(out_.garbage.end(), p, p + n);
  }
  Output& out_;
};

// The framing rule written the plain way: at each position, is there a whole
// valid packet here? If so take it, else the byte is garbage. A stream that
// ends inside a possible packet leaves those bytes unreported.
Output reference(const Bytes& s) {
  Output out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != kM0) {
      out.garbage.push_back(s[i++]);
      continue;
    }
    if (i + 1 >= s.size()) break;
    if (s[i + 1] != kM1) {
      out.garbage.push_back(s[i++]);
      continue;
    }
    if (i + 2 >= s.size()) break;
    const size_t body = s[i + 2];
    if (body > kMaxBody) {
      out.garbage.push_back(s[i++]);
      continue;
    }
    const size_t total = 3 + body + 1;
    if (i + total > s.size()) break;
    if (!sumIsZero(&s[i], total)) {
      out.garbage.push_back(s[i++]);
      continue;
    }
    out.packets.emplace_back(s.begin() + i, s.begin() + i + total);
    i += total;
  }
  return out;
}

Output parseInChunks(const Bytes& s, const std::vector<size_t>& chunks, int* garbageCalls = nullptr) {
  Output out;
  TestParser parser(out);
  size_t at = 0;
  for (size_t c : chunks) {
    parser.Feed(s.data() + at, c);
    at += c;
  }
  parser.Feed(s.data() + at, s.size() - at);
  if (garbageCalls) *garbageCalls = parser.garbageCalls;
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(ParserMhdf, FramingCases) {
  const Bytes a = packet({1, 2, 3}), b = packet({}), big = packet(Bytes(kMaxBody, 7));
  Bytes corruptOuter = packet({9, 9, 0xAA, 0x55, 0, 0x01, 9});  // holds AA 55 00 01, a valid empty packet
  corruptOuter.back() ^= 1;
  struct Case {
    const char* name;
    Bytes stream;
    Output expected;
  } cases[] = {
      {"one packet", a, {{a}, {}}},
      {"two packets in order", concat({a, b}), {{a, b}, {}}},
      {"garbage then packet", concat({{1, 2, 3}, a}), {{a}, {1, 2, 3}}},
      {"marker's second byte wrong; the next byte starts one", concat({{kM0}, a}), {{a}, {kM0}}},
      {"body above the maximum", concat({{kM0, kM1, kMaxBody + 1}, big}), {{big}, {kM0, kM1, kMaxBody + 1}}},
      {"valid packet inside a corrupt one",
       corruptOuter,
       {{{0xAA, 0x55, 0, 0x01}}, {0xAA, 0x55, 7, 9, 9, corruptOuter[9], corruptOuter[10]}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reference(c.stream), c.expected) << c.name;
    EXPECT_EQ(parseInChunks(c.stream, {}), c.expected) << c.name;
    // Byte by byte gives the same.
    EXPECT_EQ(parseInChunks(c.stream, std::vector<size_t>(c.stream.size(), 1)), c.expected) << c.name;
  }

  int calls = 0;
  parseInChunks(concat({{1, 2, 3}, a}), {}, &calls);
  EXPECT_EQ(calls, 1) << "leading garbage comes in one report";
}

// Random streams of packets, damaged packets, marker fragments and noise, cut
// into random chunks, give exactly the plain rule's packets and garbage.
TEST(ParserMhdf, AnySplitMatchesThePlainRule) {
  std::mt19937 rng(12345);
  auto pick = [&](int n) { return int(rng() % n); };
  for (int round = 0; round < 2000; ++round) {
    Bytes s;
    const int pieces = 1 + pick(12);
    for (int i = 0; i < pieces; ++i) {
      Bytes body(pick(kMaxBody + 1));
      for (auto& x : body) x = std::uint8_t(pick(3) == 0 ? kM0 : pick(4) == 0 ? kM1 : rng());
      Bytes p = packet(body);
      switch (pick(6)) {
      case 0: p[pick(int(p.size()))] ^= std::uint8_t(1 + pick(255)); break;  // damaged
      case 1: p.resize(pick(int(p.size()))); break;                         // cut short
      case 2: p = {std::uint8_t(pick(2) ? kM0 : rng())}; break;             // noise
      default: break;
      }
      s.insert(s.end(), p.begin(), p.end());
    }
    std::vector<size_t> chunks;
    for (size_t left = s.size(); left > 0;) {
      size_t c = std::min<size_t>(left, 1 + pick(8));
      chunks.push_back(c);
      left -= c;
    }
    ASSERT_EQ(parseInChunks(s, chunks), reference(s)) << "round " << round;
  }
}

// Hostile input: a long run of damaged headers re-read again and again must
// neither recurse nor lose count.
TEST(ParserMhdf, LongHostileStreamsAreHandledIteratively) {
  Bytes s;
  for (int i = 0; i < 200000; ++i) {
    s.push_back(kM0);
    s.push_back(kM0);
  }
  Bytes tail = concat({{kM0, kM1, 3, kM0, kM1, 3}, packet({1})});
  s.insert(s.end(), tail.begin(), tail.end());
  Output out = parseInChunks(s, {});
  EXPECT_EQ(out, reference(s));
  ASSERT_EQ(out.packets.size(), 1u);
  EXPECT_EQ(out.garbage.size(), 400000u + 6u);
}

} // namespace
} // namespace Ivra
