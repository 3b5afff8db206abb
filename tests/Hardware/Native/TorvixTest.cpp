#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Hardware/Native/Torvix/Management/Classes.h"

namespace Ivra {
namespace {

using Bytes = std::vector<std::uint8_t>;
using R = TIvhNativeMcLogRecord;

std::vector<TIvhNativeMcSourceState> decode(std::uint8_t code, const Bytes& data, bool& ok) {
  TIvhNativeMcSourceStateGrowArray states = CreateSourceStateArray();
  ok = DecodeTorvixEventStates(code, data, states);
  return {states.Items.begin(), states.Items.begin() + states.Count};
}

// The state bits set in a record, lowest first.
std::vector<int> bitsOf(const TIvhNativeMcSourceState& state) {
  std::vector<int> bits;
  for (int bit = 0; bit < 40; ++bit)
    if (state.StateBit(bit)) bits.push_back(bit);
  return bits;
}

TEST(TorvixLog, ReplyRecordsCountUpFromTheFirstIndex) {
  const Bytes reply = {0x92, 0x25, 0x00, 0x06, 0x01, 10, 0, 0, 0,
                       0x01, 0x02, 0xAB, 0xCD, 0x07, 0x03, 0x04,   // record 10
                       0x00, 0x09, 0x00, 0x10, 0xFF, 0x00, 0x01};  // record 11
  TIvhTorvixMcLogReply parsed;
  ASSERT_TRUE(ParseTorvixLogReply(reply, parsed));
  EXPECT_TRUE(parsed.More);
  EXPECT_EQ(parsed.FirstIndex, 10);
  ASSERT_EQ(parsed.Records.size(), 2u);
  const R& first = parsed.Records[0];
  EXPECT_EQ(first.Word0, 0x0102);
  EXPECT_EQ(first.EventCode, 0x0300ABCD);
  EXPECT_EQ(first.Word3, 0x07);
  EXPECT_EQ(first.Word2, 0x0304);
  EXPECT_EQ(first.RecordIndex, 10);
  EXPECT_EQ(first.Flags, R::ivhWord0 | R::ivhWord3 | R::ivhWord2 | R::ivhRecordIndex);
  EXPECT_EQ(first.DateTime, 0.0);  // the family's records carry no time
  EXPECT_EQ(parsed.Records[1].RecordIndex, 11);
  EXPECT_EQ(parsed.Records[1].Word3, 0xFF);
}

TEST(TorvixLog, RecordAreaMustBeWholeRecords) {
  Bytes header = {0x92, 0x25, 0x00, 0x06, 0x00, 3, 0, 0, 0};
  TIvhTorvixMcLogReply parsed;
  EXPECT_TRUE(ParseTorvixLogReply(header, parsed));  // no records
  EXPECT_TRUE(parsed.Records.empty());
  Bytes thirteen = header;
  thirteen.resize(header.size() + 13);
  EXPECT_FALSE(ParseTorvixLogReply(thirteen, parsed));
  EXPECT_FALSE(ParseTorvixLogReply(Bytes(header.begin(), header.end() - 1), parsed));
}

TEST(TorvixStates, CountedPairsGiveOneRecordPerField) {
  bool ok = false;
  // 0x65: fields 1, 2, 3, 0 from the lowest bits up.
  auto states = decode(0x65, {4, 0b00'11'10'01}, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(states[0].SourceKind, 2);
  EXPECT_EQ(states[0].SourceIndex, 0);
  EXPECT_EQ(bitsOf(states[0]), std::vector<int>{11});
  EXPECT_EQ(bitsOf(states[1]), std::vector<int>{4});
  EXPECT_EQ(bitsOf(states[2]), (std::vector<int>{4, 11}));
  EXPECT_TRUE(bitsOf(states[3]).empty());
  EXPECT_EQ(states[3].SourceIndex, 3);

  // 0x63 and 0x64 start at their first index; five fields reach a second byte.
  const std::vector<int> inputs[] = {{}, {1}, {2}, {3}};
  const std::vector<int> outputs[] = {{}, {5}, {6}, {7}};
  for (std::uint8_t code : {0x63, 0x64}) {
    states = decode(code, {5, 20, 0b11'10'01'00, 0b01}, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(states.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(states[i].SourceKind, code == 0x63 ? 1 : 3);
      EXPECT_EQ(states[i].SourceIndex, 20 + i);
      EXPECT_EQ(bitsOf(states[i]), (code == 0x63 ? inputs : outputs)[i < 4 ? i : 1]) << int(code) << " " << i;
    }
  }
}

TEST(TorvixStates, SignalLevelAndLinkFlags) {
  bool ok = false;
  struct Level {
    std::uint8_t b;
    std::int32_t value;
  };
  for (const Level& level : {Level{10, -93}, Level{31, -51}, Level{200, -51}}) {
    auto states = decode(0x70, {level.b}, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].SourceKind, 8);
    EXPECT_EQ(states[0].SourceIndex, 1);
    EXPECT_EQ(states[0].ValueA, level.value);
    EXPECT_TRUE(states[0].Flags & TIvhNativeMcSourceState::ivhValueA);
  }

  // f bits 0, 1, 3 and 5: bit 3 wins over bit 1 for the second record.
  auto states = decode(0x66, {0x00, 0b10'1011}, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].SourceKind, 5);
  EXPECT_EQ(bitsOf(states[0]), std::vector<int>{7});
  EXPECT_EQ(states[1].SourceKind, 4);
  EXPECT_EQ(bitsOf(states[1]), std::vector<int>{7});
  EXPECT_EQ(states[2].SourceKind, 6);
  EXPECT_EQ(bitsOf(states[2]), std::vector<int>{6});
  states = decode(0x66, {0x00, 0b10}, ok);
  EXPECT_EQ(bitsOf(states[1]), std::vector<int>{8});
  EXPECT_TRUE(bitsOf(states[0]).empty() && bitsOf(states[2]).empty());
  for (const auto& state : states) EXPECT_EQ(state.SourceIndex, 1);
}

// A count taken from the record must never read past what arrived.
TEST(TorvixStates, ShortDataAddsNothing) {
  const struct {
    std::uint8_t code;
    Bytes data;
  } cases[] = {
      {0x65, {}},
      {0x65, {5, 0xFF}},         // five fields need two bytes
      {0x63, {1}},               // no first index
      {0x64, {9, 0, 0xFF, 0xFF}},  // nine fields need three bytes
      {0x70, {}},
      {0x66, {0x01}},
      {0x99, {1, 2, 3}},         // not a state code
  };
  for (const auto& c : cases) {
    bool ok = true;
    EXPECT_TRUE(decode(c.code, c.data, ok).empty()) << int(c.code);
    EXPECT_FALSE(ok) << int(c.code);
  }
  bool ok = false;
  EXPECT_TRUE(decode(0x65, {0}, ok).empty());  // no fields at all is well formed
  EXPECT_TRUE(ok);
}

} // namespace
} // namespace Ivra
