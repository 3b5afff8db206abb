/*
 * Feeds Sembrik device bytes to the decoders and checks the records, events, acknowledgements and
 * log lines that result. The first half calls the state stream, packed field and log record
 * parsers directly. The second half sends whole packets through a port's parser in the worker,
 * where the protocol handles them, and collects the events that reach the owner thread in
 * Received. Tests on that path wait for acknowledgements or events before checking, and call
 * settle before claiming that nothing more happened. Random packets with fixed seeds run through
 * both levels.
 */
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/DateTimes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Classes.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"
#include "Hardware/Management/LinkFixture.h"

namespace Ivra {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The engine takes a plain function as its log writer, which cannot carry an object, so the
// current target is kept in this global. While it is null, messages are dropped.
std::vector<std::string>* capturedLog = nullptr;
void captureLog(std::string_view message, std::string_view argument, int severity) {
  if (capturedLog)
    capturedLog->push_back(std::string(message) + "|" + std::string(argument) + "|" + std::to_string(severity));
}

// Captures what the engine writes to the process log while it lives.
struct LogCapture {
  // The target is set before the writer is installed, and the destructor goes the other way round,
  // so a message arriving in between has a live vector to go to. Captures must not overlap: a
  // second one takes over the global and clears it when it ends.
  LogCapture() {
    capturedLog = &lines;
    SetEngineLogWriter(&captureLog);
  }
  ~LogCapture() {
    SetEngineLogWriter(nullptr);
    capturedLog = nullptr;
  }
  std::vector<std::string> lines;
};

// Lists the set bits from 0 to 39 in rising order, so expected lists must be sorted too. A bit of
// 40 or more would go unnoticed.
std::vector<int> bitsOf(const TIvhNativeMcSourceState& state) {
  std::vector<int> bits;
  for (int bit = 0; bit < 40; ++bit)
    if (state.StateBit(bit)) bits.push_back(bit);
  return bits;
}

// ---------------------------------------------------------------- state stream

struct Expected {
  // Holds the part of a state record that the tables compare: kind, index and bits. Values such as
  // ValueA are left out and have a test of their own.
  int Kind;
  int Index;
  std::vector<int> Bits;
  friend bool operator==(const Expected&, const Expected&) = default;
};

// GoogleTest finds this operator through the type's namespace and prints readable records on a
// mismatch in place of raw bytes.
std::ostream& operator<<(std::ostream& os, const Expected& e) {
  os << "{kind " << e.Kind << ", index " << e.Index << ", bits";
  for (int bit : e.Bits) os << ' ' << bit;
  return os << '}';
}

// Keeps the order of the records, so a comparison also checks the sequence in which the decoder
// made them.
std::vector<Expected> summarize(const TIvhNativeMcSourceStateGrowArray& states) {
  std::vector<Expected> result;
  for (const TIvhNativeMcSourceState& s : states) result.push_back({s.SourceKind, s.SourceIndex, bitsOf(s)});
  return result;
}

TIvhNativeMcSourceStateGrowArray decode(const Bytes& stream, bool& ok, bool recordsHaveSource = true) {
  // The array is returned even when decoding fails, so callers must look at ok before relying on
  // the records.
  TIvhNativeMcSourceStateGrowArray states = CreateSourceStateArray(2);  // small, so that decoding grows it
  ok = DecodeStateStream(stream, states, recordsHaveSource);
  return states;
}

TEST(SembrikStateStream, ElementsGiveTheirRecordsAndBits) {
  struct Case {
    const char* Name;
    Bytes Stream;
    std::vector<Expected> Records;
  };
  // A stream starts with bare elements, each a code with a layout fixed by that code. Code 25
  // switches to items of code, length and data. Packed lists run from the low bits up: 21, 5,
  // 0x91, 0x01 holds five 2-bit values 1, 0, 1, 2, 1, where 1 sets bit 18, 2 sets bit 19 and 0
  // sets none. For code 18 the highest flag decides: 7 gives bit 7, 3 gives bit 27, 1 gives bit 8
  // and 0 gives bit 0.
  const std::vector<Case> cases = {
      {"mode 0", {6, 0}, {{0, 0, {13}}}},
      {"unknown mode leaves a bare device record", {6, 3}, {{0, 0, {}}}},
      {"device elements share one record", {5, 6, 21, 14, 15, 1, 0, 0, 0}, {{0, 0, {20, 24, 31}}}},
      {"a word makes a record of its own", {5, 23, 1, 2}, {{0, 0, {20}}, {0, 0, {}}}},
      {"byte list", {2, 3, 0x00, 0x05, 0x02}, {{1, 0, {1}}, {1, 1, {0, 29}}, {1, 2, {28}}}},
      {"two flag bytes, third skipped",
       {3, 0x11, 0x62, 0xFF},
       {{9, 0, {17, 18, 26}}, {9, 1, {11, 19}}}},
      {"flag byte group replaced", {3, 0x70, 0x12, 0}, {{9, 0, {11, 17, 18, 19}}, {9, 1, {18}}}},
      {"b 1, b 2, b other", {7, 1, 7, 2, 7, 9}, {{5, 0, {7}}, {5, 0, {8}}, {5, 0, {0}}}},
      {"bit list", {9, 3, 0b101}, {{11, 0, {7}}, {11, 1, {}}, {11, 2, {7}}}},
      {"nibble list", {11, 3, 0x31, 0x02}, {{12, 0, {22}}, {12, 1, {7, 22}}, {12, 2, {7}}}},
      {"2-bit list across bytes",
       {21, 5, 0x91, 0x01},
       {{14, 0, {18}}, {14, 1, {}}, {14, 2, {18}}, {14, 3, {19}}, {14, 4, {18}}}},
      {"empty lists", {2, 0, 9, 0, 21, 0}, {}},
      {"signal and its absence", {16, 10, 17}, {{8, 0, {}}, {8, 0, {10}}}},
      {"flags by priority", {18, 0x07, 1, 18, 0x03, 1, 18, 0x01, 1, 18, 0, 1},
       {{4, 0, {7}}, {4, 0, {27}}, {4, 0, {8}}, {4, 0, {0}}}},
      {"zero and non-zero", {22, 0, 22, 5}, {{6, 0, {0}}, {6, 0, {6}}}},
      {"indexed bit", {24, 9}, {{15, 9, {30}}}},
      {"raw value with source", {0, 7, 1, 2, 3, 4, 5}, {{10, 7, {}}}},
      {"item list", {25, 26, 2, 5, 0x81}, {{3, 5, {0, 6}}}},
      {"item flags", {25, 26, 3, 0, 0xFE, 0x02}, {{3, 0, {2, 4, 6, 9, 11, 27, 29}}, {3, 1, {2}}}},
      {"fixed elements, then items", {6, 0, 25, 26, 2, 1, 0}, {{0, 0, {13}}, {3, 1, {1}}}},
      {"pairs",
       {25, 28, 9, 4, 0x4A, 7, 0x18, 0, 0x20, 0, 0x00, 0},
       {{2, 4, {32, 33, 35}}, {2, 5, {4, 11, 35}}, {2, 6, {0}}, {2, 7, {36}}}},
      {"pair priorities", {25, 28, 7, 0, 0x03, 0, 0x81, 0, 0x04, 0},
       {{2, 0, {33}}, {2, 1, {4, 11, 29}}, {2, 2, {34}}}},
      {"value bits", {25, 27, 2, 8, 0x03}, {{5, 0, {7}}, {4, 0, {7}}}},
      {"value bits clear", {25, 27, 2, 8, 0x00}, {}},
      {"indexed value", {25, 31, 6, 3, 0, 0x22, 0x11, 0x33, 0x44}, {{16, 3, {}}}},
      {"short items pass", {25, 31, 5, 3, 0, 1, 2, 3, 32, 1, 4, 33, 3, 1, 2, 3, 34, 0}, {}},
      {"second item list", {25, 32, 4, 10, 0x82, 0x81, 0x01}, {{12, 10, {7}}, {12, 11, {22}}, {12, 12, {23}}}},
      {"summary", {25, 33, 4, 0x1F, 0xFE, 7, 9},
       {{1, 0, {1}}, {6, 0, {6}}, {5, 0, {7}}, {4, 0, {7}}, {13, 0, {27}}}},
      {"summary, alternate", {25, 33, 4, 0xC8, 0, 0, 0},
       {{1, 0, {0}}, {6, 0, {0}}, {5, 0, {0}}, {4, 0, {8}}, {13, 0, {9}}}},
      {"summary without bit", {25, 33, 4, 0x60, 0, 0, 0},
       {{1, 0, {0}}, {6, 0, {0}}, {5, 0, {0}}, {4, 0, {0}}, {13, 0, {}}}},
      {"text", {25, 34, 2, 'h', 'i'}, {{0, 0, {37}}}},
      {"empty text", {25, 34, 1, 0, 34, 0}, {}},
  };
  for (const Case& c : cases) {
    bool ok = false;
    const TIvhNativeMcSourceStateGrowArray states = decode(c.Stream, ok);
    // Both checks are non-fatal and carry the case name, so one wrong row does not hide the rows
    // after it.
    EXPECT_TRUE(ok) << c.Name;
    EXPECT_EQ(summarize(states), c.Records) << c.Name;
  }
}

TEST(SembrikStateStream, RecordValues) {
  bool ok = false;
  // One stream holds all the value-bearing elements, and the records are then addressed by
  // position. The summary item (code 33) makes five records, numbers 9 to 13, which puts the text
  // last at 14.
  TIvhNativeMcSourceStateGrowArray states = decode(
      {0, 7, 1, 2, 3, 4, 5,              // raw value
       15, 0x78, 0x56, 0x34, 0x12,       // device: value C
       16, 10, 16, 100,                  // signal levels
       18, 0, 5,                         // value A x 100
       20, 0x34, 0x12, 0x78, 0x56,       // two little-endian numbers
       23, 0x12, 0x34,                   // big-endian word
       25, 31, 6, 3, 0, 0x22, 0x11, 0x33, 0x44,
       28, 3, 0, 0x01, 0x2A,             // extra byte
       33, 4, 0x00, 0xFE, 7, 9,          // signed value B
       34, 2, 'h', 'i'},
      ok);
  ASSERT_TRUE(ok);
  // Fatal, because the lines below index up to record 14.
  ASSERT_EQ(states.Count, 15);
  using S = TIvhNativeMcSourceState;
  EXPECT_EQ(states[0].RawValue, (std::array<std::uint8_t, 5>{1, 2, 3, 4, 5}));
  EXPECT_EQ(states[0].Flags, S::ivhRawValue);
  EXPECT_EQ(states[1].ValueC, 0x12345678);
  EXPECT_EQ(states[1].Flags, S::ivhValueC);
  // The two levels agree with -113 + 2 x level: 10 gives -93. The level 100 gives -51, the same
  // result as 31, which shows an upper limit.
  EXPECT_EQ(states[2].ValueA, -93);
  EXPECT_EQ(states[3].ValueA, -51);
  EXPECT_EQ(states[4].ValueA, 500);
  EXPECT_EQ(states[5].ValueA, 0x1234);
  EXPECT_EQ(states[5].ValueB, 0x5678);
  EXPECT_EQ(states[6].Word, 0x1234);
  EXPECT_EQ(states[6].Flags, S::ivhWord);
  // The four bytes 0x22, 0x11, 0x33, 0x44 do not come out in plain little-endian order: the first
  // two are swapped, giving 0x44332211 from 11 22 33 44.
  EXPECT_EQ(states[7].ValueA, 0x44332211);
  EXPECT_EQ(states[8].ExtraByte, 0x2A);
  // Tested as a single bit and not by equality, so the record may carry further flags beside the
  // extra byte.
  EXPECT_TRUE(states[8].Flags & S::ivhExtraByte);
  EXPECT_EQ(states[12].ValueA, 7);       // the kind-4 record of the summary
  EXPECT_EQ(states[13].ValueA, 9);
  // The byte 0xFE is read as signed, hence -2 and not 254.
  EXPECT_EQ(states[13].ValueB, -2);
  EXPECT_EQ(states[14].GetText(), "hi");

  // Without source bytes a raw value is five bytes for index 0.
  states = decode({1, 9, 8, 7, 6, 5, 6, 0}, ok, false);
  ASSERT_TRUE(ok);
  // The second record comes from the trailing 6, 0. It proves that exactly five bytes were taken
  // for the raw value; reading a source byte as well would have shifted everything after it.
  ASSERT_EQ(states.Count, 2);
  EXPECT_EQ(states[0].SourceIndex, 0);
  EXPECT_EQ(states[0].RawValue, (std::array<std::uint8_t, 5>{9, 8, 7, 6, 5}));
}

TEST(SembrikStateStream, MalformedStreamsAreRefused) {
  // Packed lists round up to whole bytes: 9 bits, 3 nibbles and 5 fields of 2 bits each need two
  // bytes, and these streams supply one.
  const std::vector<Bytes> cases = {
      {4},                                  // no such element
      {25 + 1},                             // an item code in fixed mode
      {6},                                  // data missing
      {0, 7, 1, 2, 3, 4},                   // raw value cut short
      {2, 3, 0, 0},                         // fewer bytes than counted
      {9, 9, 0xFF},                         // 9 bits need two bytes
      {11, 3, 0x31},                        // 3 nibbles need two bytes
      {21, 5, 0x91},                        // 5 fields need two bytes
      {21, 255},                            // a count and nothing after it
      {25, 26},                             // item without its length
      {25, 26, 5, 1},                       // item longer than the stream
      {25, 28, 2, 0, 0x01},                 // pairs need an odd length
      {25, 27, 1, 16},                      // two value bytes announced, none there
  };
  for (const Bytes& stream : cases) {
    // Starts as true so that a decoder returning without a verdict would not pass for a refusal.
    bool ok = true;
    (void)decode(stream, ok);
    EXPECT_FALSE(ok) << testing::PrintToString(stream);
  }
}

TEST(SembrikStateStream, UnknownItemsAreSkippedAndLogged) {
  LogCapture log;
  bool ok = false;
  // An item carries its length, so code 40 can be stepped over and item 26 behind it is still
  // decoded. Bare elements have no length, which is why an unknown one ends decoding in the test
  // above. The log shows the skipped item whole: 0x28 is code 40, 01 the length, AA the data.
  const TIvhNativeMcSourceStateGrowArray states = decode({25, 40, 1, 0xAA, 26, 2, 1, 0}, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(summarize(states), (std::vector<Expected>{{3, 1, {1}}}));
  EXPECT_EQ(log.lines, std::vector<std::string>{"Unknown state descriptor received 40|2801AA|1"});
}

TEST(SembrikPackedFields, TakeChecksWhatRemains) {
  const Bytes data = {0xFF, 0x1E, 0xA5};
  TIvhSembrikPackedFields fields;
  std::size_t offset = 1;
  EXPECT_FALSE(TIvhSembrikPackedFields::Take(data, offset, 2, 3, fields));   // no such width
  EXPECT_FALSE(TIvhSembrikPackedFields::Take(data, offset, 5, 4, fields));   // 3 bytes, 2 left
  // A count this large would wrap around when multiplied by the width and could then look small
  // enough to fit.
  EXPECT_FALSE(TIvhSembrikPackedFields::Take(data, offset, SIZE_MAX, 2, fields));
  std::size_t pastEnd = 4;
  // An offset beyond the data is refused even for zero fields. With unsigned sizes, 3 - 4 would
  // otherwise become a huge remainder.
  EXPECT_FALSE(TIvhSembrikPackedFields::Take(data, pastEnd, 0, 1, fields));
  // Failed calls leave the offset where it was, so a caller can still tell where the trouble
  // began.
  EXPECT_EQ(offset, 1u);

  // Three nibbles from 0x1E and 0xA5, low nibble first: E, 1, 5. The unused high nibble A is
  // skipped along with its byte and must not show up as a fourth field.
  ASSERT_TRUE(TIvhSembrikPackedFields::Take(data, offset, 3, 4, fields));
  EXPECT_EQ(offset, 3u);  // after the last byte touched
  EXPECT_EQ(fields.Count(), 3u);
  EXPECT_EQ(fields[0], 0xE);
  EXPECT_EQ(fields[1], 0x1);
  EXPECT_EQ(fields[2], 0x5);
  EXPECT_EQ(fields[3], 0);  // beyond the count

  offset = 2;
  // 0xA5 is 10100101 in binary and field 0 is the lowest bit, so fields 0 and 7 are 1 and field 1
  // is 0.
  ASSERT_TRUE(TIvhSembrikPackedFields::Take(data, offset, 8, 1, fields));
  EXPECT_EQ(fields[0], 1);
  EXPECT_EQ(fields[1], 0);
  EXPECT_EQ(fields[7], 1);
}

// Random device bytes: every decoder answers, none reads past the data (the
// sanitizer build watches) and none reaches an assertion.
Bytes randomBytes(std::mt19937& random, std::uint8_t first) {
  // At least one byte, since the first is overwritten with the packet code on the next line. The
  // others stay below 40, so that many of them work as element codes, item codes and lengths that
  // fit the data.
  Bytes bytes(1 + random() % 48);
  bytes[0] = first;
  for (std::size_t i = 1; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(random() % 40);
  return bytes;
}

TEST(SembrikDecoders, RandomInputNeverFaults) {
  LogCapture log;  // unknown items would flood the test's output
  // The fixed seed repeats the same inputs on each run. The standard defines this generator's
  // output exactly, so a failure can be reproduced on another platform.
  std::mt19937 random(20261217);
  for (int i = 0; i < 20000; ++i) {
    // First bytes run from 0 to 25, which includes the switch to items, so both parts of the
    // stream grammar are reached.
    const Bytes stream = randomBytes(random, static_cast<std::uint8_t>(random() % 26));
    TIvhNativeMcSourceStateGrowArray states = CreateSourceStateArray(1);
    (void)DecodeStateStream(stream, states, i % 2 == 0);
    TIvhNativeMcLogRecordDynArray records;
    bool more = false;
    (void)ParseLogRecords75(randomBytes(random, 0x75), records, kNativeBaseYear, more);
    (void)ParseLogRecordsC9(randomBytes(random, 0xC9), records, kNativeBaseYear, more);
  }
}

// ---------------------------------------------------------------- log records

TDateTime civil(int y, int mo, int d, int h, int mi, int s) {
  TDateTime value = 0;
  // A non-fatal check, because the fatal ASSERT macros cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, s, 0}, value));
  return value;
}

// 2024-02-05 06:45:59 in the 6-byte and the packed form.
const Bytes kTime6 = {6, 45, 59, 5, 2, 28};
// The year offset is in the five bits below the top one: 0x70 >> 2 = 28, the same 28 that ends the
// 6-byte form.
const Bytes kStamp = {0x70, 0x8A, 0x6B, 0x7B};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes result;
  for (const Bytes& part : parts) result.insert(result.end(), part.begin(), part.end());
  return result;
}

TEST(SembrikLogRecords, VariableLengthRecordsAreReadToTheEnd) {
  using R = TIvhNativeMcLogRecord;
  TIvhNativeMcLogRecordDynArray records;
  // Starts as true, so the check for false shows that the parser writes the flag even when the
  // packet's second byte is 0.
  bool more = true;

  // One record of code 0x81 with its 5-byte value: 12 bytes.
  ASSERT_TRUE(ParseLogRecords75(concat({{0x75, 0}, {0x81}, kTime6, {1, 0, 0, 0, 9}}), records, kNativeBaseYear, more));
  EXPECT_FALSE(more);
  ASSERT_EQ(records.size(), 1u);
  // The top bit of the code byte announces the 5-byte value and is not part of the event: 0x81
  // becomes event 1, with 0x01000000 added. The value is a little-endian 32-bit number followed by
  // a single byte.
  EXPECT_EQ(records[0].EventCode, 0x01000001);
  EXPECT_EQ(records[0].Flags, R::ivhValue5);
  EXPECT_EQ(records[0].Value5Int, 1);
  EXPECT_EQ(records[0].Value5Byte, 9);
  EXPECT_EQ(records[0].DateTime, civil(2024, 2, 5, 6, 45, 59));

  // Records of 7, 9, 10 and 14 bytes in one packet.
  records.clear();
  // The code alone fixes a record's length: code and time take 7 bytes, the top bit adds 5, codes
  // 60 and 61 add a 2-byte word, and 126 adds 3. The last record has both extras, 7 + 5 + 2 = 14,
  // with the value ahead of the word. One length misjudged would misplace the records after it.
  const Bytes packet = concat({{0x75, 1},
                               {5}, kTime6,
                               {60}, kTime6, {0x12, 0x34},
                               {126}, kTime6, {1, 2, 3},
                               {0x80 | 61}, kTime6, {0xFF, 0xFF, 0xFF, 0xFF, 0}, {0xAB, 0xCD}});
  ASSERT_TRUE(ParseLogRecords75(packet, records, kNativeBaseYear, more));
  EXPECT_TRUE(more);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].EventCode, 0x01000005);
  EXPECT_EQ(records[0].Flags, 0);
  EXPECT_EQ(records[1].Word1, 0x1234);
  EXPECT_EQ(records[1].Flags, R::ivhWord1);
  // The three bytes are stored in reverse of their order in the packet.
  EXPECT_EQ(records[2].ThreeBytes, (std::array<std::uint8_t, 3>{3, 2, 1}));
  EXPECT_EQ(records[2].Flags, R::ivhThreeBytes);
  EXPECT_EQ(records[3].EventCode, 0x01000000 | 61);
  EXPECT_EQ(records[3].Flags, R::ivhValue5 | R::ivhWord1);
  EXPECT_EQ(records[3].Value5Int, -1);
  EXPECT_EQ(records[3].Word1, 0xABCD);

  // No records at all.
  records.clear();
  // The two header bytes alone make a valid packet with an empty list, which is different from a
  // truncated one.
  ASSERT_TRUE(ParseLogRecords75(Bytes{0x75, 0}, records, kNativeBaseYear, more));
  EXPECT_TRUE(records.empty());
}

TEST(SembrikLogRecords, ElevenByteRecords) {
  using R = TIvhNativeMcLogRecord;
  TIvhNativeMcLogRecordDynArray records;
  bool more = false;
  // Each record has a leading byte, the code, a 4-byte packed stamp and 5 data bytes, 11 in all.
  // The data area is there whatever the code, and the code decides how much of it is used, so
  // records can be stepped over without knowing their event.
  const Bytes packet = concat({{0xC9, 1},
                               {3, 126}, kStamp, {1, 2, 3, 4, 5},
                               {4, 5}, kStamp, {0x10, 0, 0, 0, 7},
                               {5, 160}, kStamp, {0x12, 0x34, 0, 0, 0},
                               {6, 50}, kStamp, {1, 2, 3, 4, 5}});
  ASSERT_TRUE(ParseLogRecordsC9(packet, records, kNativeBaseYear, more));
  EXPECT_TRUE(more);
  ASSERT_EQ(records.size(), 4u);
  for (const R& r : records) EXPECT_EQ(r.DateTime, civil(2024, 2, 5, 6, 45, 59));
  EXPECT_EQ(records[0].Byte1, 3);
  EXPECT_EQ(records[0].EventCode, 0x01000000 | 126);
  EXPECT_EQ(records[0].ThreeBytes, (std::array<std::uint8_t, 3>{3, 2, 1}));
  EXPECT_EQ(records[0].Flags, R::ivhByte1 | R::ivhThreeBytes);
  // Code 5 carries a value here although its top bit is clear. In the variable-length format the
  // same code has no data.
  EXPECT_EQ(records[1].Value5Int, 0x10);
  EXPECT_EQ(records[1].Value5Byte, 7);
  EXPECT_EQ(records[1].Flags, R::ivhByte1 | R::ivhValue5);
  // Code 160 takes its first two data bytes as a big-endian word.
  EXPECT_EQ(records[2].Word1, 0x1234);
  EXPECT_EQ(records[2].Flags, R::ivhByte1 | R::ivhWord1);
  // Code 50 has data bytes in the packet, but none are marked as present in the record.
  EXPECT_EQ(records[3].Flags, R::ivhByte1);
}

TEST(SembrikLogRecords, TruncatedPacketsFail) {
  // Each row stops inside a different part of a record, and the first lacks the second header
  // byte. The last row has one complete record, showing that a good start does not rescue a packet
  // with a broken tail.
  const std::vector<Bytes> cases75 = {
      {0x75},
      concat({{0x75, 0}, {5}, {6, 45, 59, 5, 2}}),             // the time cut short
      concat({{0x75, 0}, {0x81}, kTime6, {1, 0, 0}}),          // the value cut short
      concat({{0x75, 0}, {60}, kTime6, {0x12}}),               // the word cut short
      concat({{0x75, 0}, {126}, kTime6, {1, 2}}),              // the three bytes cut short
      concat({{0x75, 0}, {5}, kTime6, {5}}),                   // a second record begun
  };
  for (const Bytes& packet : cases75) {
    TIvhNativeMcLogRecordDynArray records;
    bool more = false;
    EXPECT_FALSE(ParseLogRecords75(packet, records, kNativeBaseYear, more)) << testing::PrintToString(packet);
  }
  // The second packet has 10 of the 11 bytes its record needs.
  const std::vector<Bytes> casesC9 = {{0xC9}, concat({{0xC9, 0}, {3, 5}, kStamp, {1, 2, 3, 4}})};
  for (const Bytes& packet : casesC9) {
    TIvhNativeMcLogRecordDynArray records;
    bool more = false;
    EXPECT_FALSE(ParseLogRecordsC9(packet, records, kNativeBaseYear, more)) << testing::PrintToString(packet);
  }
}

TEST(SembrikLogRecords, TheProtocolParsesByReplyCode) {
  TIvhHalvaneMcProtocol halvane;
  // Three leftover entries make the difference between replacing and appending visible: appending
  // would give 4.
  TIvhNativeMcLogRecordDynArray records(3);
  bool more = false;
  // LogReplyCode supplies the protocol's own code, and the record built after it is of the 11-byte
  // kind. The second protocol below is given the variable-length kind.
  ASSERT_TRUE(halvane.ParseLogRecords(concat({{halvane.LogReplyCode(), 0}, {3, 5}, kStamp, {0, 0, 0, 0, 0}}),
                                      records, kNativeBaseYear, more));
  EXPECT_EQ(records.size(), 1u);  // replaced, not appended

  TIvhSembrikMcProtocol sembrik;
  ASSERT_TRUE(sembrik.ParseLogRecords(concat({{sembrik.LogReplyCode(), 0}, {5}, kTime6}), records, kNativeBaseYear,
                                      more));
  EXPECT_EQ(records.size(), 1u);
  // A code that is not a log reply counts as success with no records, and the record from the call
  // before is cleared. An empty packet has no code to look at and fails.
  ASSERT_TRUE(sembrik.ParseLogRecords(Bytes{0x42, 1, 2, 3}, records, kNativeBaseYear, more));
  EXPECT_TRUE(records.empty());
  EXPECT_FALSE(sembrik.ParseLogRecords(Bytes{}, records, kNativeBaseYear, more));
}

// ---------------------------------------------------------------- unsolicited packets

using testing_support::LinkFixture;
using testing_support::MemoryPort;
using testing_support::MemoryTransport;

// Serials differ in their last byte alone, so a lookup that ignored it would confuse the devices.
TIvhNativeMcSerial serialOf(std::uint8_t last) { return {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, last}}; }

class SembrikConnection : public TIvhMcConnectionLocal {
public:
  // Joins the protocol under test to a transport in memory. Both are handed over as unique
  // pointers, so the connection owns them, while port and device are passed as plain pointers.
  SembrikConnection(TIvhMcPort* port, TIvhMcDevice* device)
      : TIvhMcConnectionLocal(port, true, std::chrono::seconds(1), {}, std::make_unique<TIvhSembrikMcProtocol>(),
                              std::make_unique<MemoryTransport>(), device) {}
  [[nodiscard]] bool IsNetwork() const override { return false; }
};

// What the owner thread received, copied out of the events.
struct Received {
  std::vector<std::int32_t> UserCodes;
  struct States {
    // Kept for comparing identity; the tests never follow this pointer.
    TObject* Source;
    int Kind;
    std::vector<Expected> Records;
  };
  std::vector<States> Published;
  std::vector<TIvhNativeMcAnnounceRecord> Announced;
  std::vector<std::vector<Expected>> AnnouncedStates;
  std::vector<TObject*> AnnounceSources;
  std::vector<std::size_t> Logs;

  // Sorts events by class. The casts are unchecked, so each relies on the inheritsFrom test before
  // it, and events of other classes are passed over without a trace.
  void onEvent(TObject*, const TIvcNotification& notification) {
    TObject* event = notification.Instance;
    if (event->inheritsFrom(&TIvhSembrikMcEventUserCodeAnnouncement::classRecord)) {
      UserCodes.push_back(static_cast<TIvhSembrikMcEventUserCodeAnnouncement*>(event)->UserCode);
    } else if (event->inheritsFrom(&TIvhNativeMcEventSourceStatePublish::classRecord)) {
      auto* e = static_cast<TIvhNativeMcEventSourceStatePublish*>(event);
      States s{e->Source(), e->Kind, {}};
      for (const auto& state : e->States) s.Records.push_back({state.SourceKind, state.SourceIndex, bitsOf(state)});
      Published.push_back(s);
    } else if (event->inheritsFrom(&TIvhNativeMcEventDeviceAnnounce::classRecord)) {
      auto* e = static_cast<TIvhNativeMcEventDeviceAnnounce*>(event);
      // The record is copied for its fields, while its source states are also reduced to kind,
      // index and bits further down so that they can be compared with a table.
      Announced.push_back(e->Record);
      AnnounceSources.push_back(e->Source());
      std::vector<Expected> states;
      for (const auto& state : e->Record.SourceStates)
        states.push_back({state.SourceKind, state.SourceIndex, bitsOf(state)});
      AnnouncedStates.push_back(states);
    } else if (event->inheritsFrom(&TIvhNativeMcEventLogPublish::classRecord)) {
      Logs.push_back(static_cast<TIvhNativeMcEventLogPublish*>(event)->Records.size());
    }
  }
};

class SembrikProtocol : public LinkFixture {
protected:
  void SetUp() override {
    // The base fixture comes first because it provides the manager that everything below is made
    // with.
    LinkFixture::SetUp();
    TIvcSubscriptionRequest request;
    // Subscribes before the device and connection exist, so no event they cause can be missed. The
    // handler is bound to the address of received, which must stay in place until TearDown
    // unsubscribes.
    request.Init(nullptr, &TIvhMcEventExternal::classRecord, TIvcInstanceState::ivcInstanceCreated,
                 ivcSourceOwnClient, false, nullptr, TIvcNotificationHandler::bind<&Received::onEvent>(&received));
    ASSERT_TRUE(manager->Subscribe(request, subscription_));
    device = TIvhNativeMcDeviceMaster::Create(manager.get(), 0, serialOf(1));
    port = makePort();
    connection = TIvhMcObjectExternal::Make<SembrikConnection>(manager.get(), port, device);
    // Gives the device the address that deliver puts into its packets, which ties them to this
    // device. Engine objects are touched in the worker, here and in the helpers below.
    inWorker([&] { device->AddIdentifier(kDeviceId); });
  }
  void TearDown() override {
    // Unsubscribed while the manager is still there, so that nothing raised during the base
    // fixture's teardown is written into received.
    manager->Unsubscribe(subscription_);
    LinkFixture::TearDown();
  }

  static constexpr std::uint8_t kDeviceId = 9;

  // The payload arrives at the port as a packet the device sent on its own.
  void deliver(const Bytes& payload) {
    // Built from iterators, so zero bytes inside the payload are kept.
    const std::string text(payload.begin(), payload.end());
    inWorker([&] { port->Parser->Parse(testing_support::incomingPacket(kDeviceId, 1, text)); });
  }
  // The acknowledgements sent so far, as hex text.
  std::vector<std::string> sent() {
    std::vector<std::string> result;
    // The lambda fills a local vector by reference, which works because inWorker returns after the
    // job has run.
    inWorker([&] {
      for (const MemoryPort::Sent& s : port->SentPackets) {
        const std::string payload = testing_support::sentPayload(s);
        result.push_back(BytesToHex({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}));
      }
    });
    return result;
  }
  bool sentBecomes(const std::vector<std::string>& expected) {
    // Compares the complete list, so an acknowledgement too many, too few or out of order fails.
    // Expected lists therefore grow through a test and repeat the earlier entries.
    return runUntil([&] { return sent() == expected; });
  }
  // Lets events raised so far reach the owner thread.
  void settle() {
    // The empty job waits for work already queued in the worker. The condition that is never true
    // then makes runUntil use up its limit of 20, which gives late events time to arrive before a
    // test claims there are none.
    inWorker([] {});
    runUntil([] { return false; }, 20);
  }

  Received received;
  TIvhNativeMcDeviceMaster* device = nullptr;
  MemoryPort* port = nullptr;
  SembrikConnection* connection = nullptr;

private:
  TIvcSubscriptionId subscription_;
};

TEST_F(SembrikProtocol, UserCodesAreAnnouncedOrRefused) {
  // Digits are packed two to a byte, lowest first: 0x21 gives 1 and 20, 0x43 gives 300 and 4000,
  // together 4321. The reply 81 accepts the code; 82 00 refuses it.
  deliver({0x3E, 0x21, 0x43});
  ASSERT_TRUE(sentBecomes({"81"}));
  ASSERT_TRUE(runUntil([&] { return received.UserCodes.size() == 1; }));
  EXPECT_EQ(received.UserCodes[0], 4321);

  deliver({0x3E, 0x2A, 0x43});  // not a decimal digit
  ASSERT_TRUE(sentBecomes({"81", "8200"}));
  deliver({0x3E, 0x21});        // too short
  ASSERT_TRUE(sentBecomes({"81", "8200", "8200"}));
  // The acknowledgements alone do not show that no event followed, so the count is checked after a
  // pause.
  settle();
  EXPECT_EQ(received.UserCodes.size(), 1u);
}

TEST_F(SembrikProtocol, DeviceStatesArePublishedAndAcknowledged) {
  // The bytes after the code 0xB2 are a state stream as in the decoder tests: 6, 0 sets bit 13 of
  // the device record.
  deliver({0xB2, 6, 0});
  ASSERT_TRUE(sentBecomes({"81"}));
  ASSERT_TRUE(runUntil([&] { return received.Published.size() == 1; }));
  EXPECT_EQ(received.Published[0].Source, device);
  EXPECT_EQ(received.Published[0].Kind, 1);
  EXPECT_EQ(received.Published[0].Records, (std::vector<Expected>{{0, 0, {13}}}));

  deliver({0xB2});  // nothing to publish, still acknowledged
  deliver({0xB4});
  deliver({0x55, 1, 2});  // not ours: ignored
  // Three acknowledgements for four packets: the one with code 0x55 gets no answer.
  ASSERT_TRUE(sentBecomes({"81", "81", "81"}));
  settle();
  EXPECT_EQ(received.Published.size(), 1u);
}

TEST_F(SembrikProtocol, CorruptStatesAndLogsAreLoggedAndNotAcknowledged) {
  LogCapture log;
  // Withholding the acknowledgement tells the device that the packet was not taken. Each packet
  // breaks at a different level: the stream itself, an entry's length, the serial, a log record or
  // an item's length.
  deliver({0xB2, 4});
  deliver({0xB2, 9, 9, 0xFF});
  deliver({0xCF, 127, 5, 6, 0});             // the entry runs past the end
  deliver({0xCF, 127, 2, 6, 0, 127, 1, 4});  // a malformed second entry: nothing of the packet goes out
  deliver({0xE8, 1, 2, 3});                  // the serial cut short
  deliver({0xD0, 0, 3, 5, 0x70});            // a record cut short
  deliver({0xE9, 1, 6, 1, 2, 3});            // an item running past the end
  settle();
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(received.Published.empty());
  EXPECT_TRUE(received.Announced.empty());
  // Each line is the message, the packet or its description in hex, and the severity, in the order
  // of delivery.
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "Corrupted sembrik state received|B204|1",
                           "Corrupted sembrik state received|B20909FF|1",
                           "Corrupted sembrik state received|CF7F050600|1",
                           "Corrupted sembrik state received|CF7F0206007F0104|1",
                           "Corrupted sembrik state received|E8010203|1",
                           "Corrupted sembrik log received|D000030570|1",
                           "Packet rejected: malformed|TIvhSembrikMcProtocol: the item at offset 1 runs past the "
                           "end; 6 bytes: E90106010203|1",
                       }));
  std::uint64_t malformed = 0;
  inWorker([&] { malformed = connection->Rejections()[TIvhMcRejection::Malformed]; });
  // One for each of the seven packets, including those whose log line speaks of corruption and not
  // of rejection.
  EXPECT_EQ(malformed, 7u);
}

TEST_F(SembrikProtocol, PacketsOfNoKnownCodeAreRejectedWithTheirReason) {
  LogCapture log;
  const struct {
    Bytes payload;
    TIvhMcRejection reason;
  } cases[] = {
      {{0x5A, 1, 2}, TIvhMcRejection::UnknownCode},
      {{0x73, 6, 0}, TIvhMcRejection::UnexpectedReply},  // a state reply no request awaits
      {{0xBF, 1, 2}, TIvhMcRejection::UnknownCode},      // the Wendral family's, not the base's
      {{0x3E, 0x21}, TIvhMcRejection::TooShort},         // and answered 82 00
      {{0x3E, 0x2A, 0x43}, TIvhMcRejection::Malformed},
  };
  // All packets are delivered before anything is checked, and the log lines are then matched to
  // the cases by position. This requires exactly one line per packet.
  for (const auto& c : cases) deliver(c.payload);
  settle();
  ASSERT_EQ(log.lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The closing bar makes the whole reason text match, so a reason that merely begins with the
    // expected words is not enough.
    EXPECT_TRUE(log.lines[i].starts_with("Packet rejected: " + std::string(RejectionText(cases[i].reason)) + "|"))
        << log.lines[i];
    std::uint64_t counted = 0;
    inWorker([&] { counted = connection->Rejections()[cases[i].reason]; });
    // At least one and not exactly one, because two of the cases share the UnknownCode counter.
    EXPECT_GE(counted, 1u) << log.lines[i];
  }
}

TEST_F(SembrikProtocol, RandomPacketsNeverFault) {
  LogCapture log;
  std::mt19937 random(17);
  const std::uint8_t codes[] = {0x3E, 0xB2, 0xB4, 0xCF, 0xD0, 0xE8, 0xE9};
  // Runs all packets in a single worker job. The test has no expectations of its own: it passes if
  // parsing neither crashes nor trips an assertion or sanitizer.
  inWorker([&] {
    for (int i = 0; i < 2000; ++i) {
      // The code is drawn from those the protocol handles, so packets get past the dispatch and
      // into the individual decoders.
      Bytes packet = randomBytes(random, codes[random() % std::size(codes)]);
      // Addresses and lengths small enough to be met now and then.
      for (std::size_t j = 1; j < packet.size(); j += 3) packet[j] = static_cast<std::uint8_t>(random() % 8);
      const std::string text(packet.begin(), packet.end());
      port->Parser->Parse(testing_support::incomingPacket(kDeviceId, 1, text));
    }
  });
  settle();
}

TEST_F(SembrikProtocol, SourceStatesGoToTheDeviceAndItsSubDevices) {
  TIvhNativeMcDevice* sub = TIvhNativeMcDevice::Create(manager.get(), 0);
  // Number 3 is the source under which packets address the sub-device.
  inWorker([&] { device->AddSubDevice(3, sub); });
  // Each entry is a source, a length and a state stream. 127 means the device itself, giving 6, 0;
  // source 9 has the one byte 5; source 3 has 22, 1. An unknown source is passed over without
  // spoiling the packet or its acknowledgement.
  deliver({0xCF, 127, 2, 6, 0, 9, 1, 5, 3, 2, 22, 1});  // source 9 is nobody's
  ASSERT_TRUE(sentBecomes({"81"}));
  ASSERT_TRUE(runUntil([&] { return received.Published.size() == 2; }));
  // Events are expected in the order of the entries, each with the addressed device as its source.
  EXPECT_EQ(received.Published[0].Source, device);
  EXPECT_EQ(received.Published[0].Records, (std::vector<Expected>{{0, 0, {13}}}));
  EXPECT_EQ(received.Published[1].Source, sub);
  EXPECT_EQ(received.Published[1].Records, (std::vector<Expected>{{6, 0, {6}}}));
}

TEST_F(SembrikProtocol, SerialEntriesPublishOrAnnounce) {
  TIvhNativeMcDevice* other = TIvhNativeMcDevice::Create(manager.get(), 0, serialOf(2));
  // Waits for the worker to get through its queue, so that the new device can be found by its
  // serial when the packet arrives.
  inWorker([] {});
  const TIvhNativeMcSerial stranger = serialOf(3);
  Bytes packet = {0xE8};
  // Appends six serial bytes, a one-byte length and the stream, so a stream may have at most 255
  // bytes.
  const auto entry = [&](const TIvhNativeMcSerial& serial, const Bytes& stream) {
    packet.insert(packet.end(), serial.Bytes.begin(), serial.Bytes.end());
    packet.push_back(static_cast<std::uint8_t>(stream.size()));
    packet.insert(packet.end(), stream.begin(), stream.end());
  };
  entry(serialOf(1), {6, 0});
  // The length still shows where the next entry begins, so decoding can go on behind a bad stream.
  // Packets with code 0xCF are stricter: there one malformed entry discards the whole packet.
  entry(serialOf(2), {4});  // malformed: this entry alone is passed over
  entry(serialOf(2), {14});
  entry(stranger, {22, 1});
  deliver(packet);
  ASSERT_TRUE(sentBecomes({"81"}));
  // Four entries give two publications and one announcement, as the malformed one leaves nothing
  // behind.
  ASSERT_TRUE(runUntil([&] { return received.Published.size() == 2 && received.Announced.size() == 1; }));
  EXPECT_EQ(received.Published[0].Source, device);
  EXPECT_EQ(received.Published[0].Records, (std::vector<Expected>{{0, 0, {13}}}));
  EXPECT_EQ(received.Published[1].Source, other);
  EXPECT_EQ(received.Published[1].Records, (std::vector<Expected>{{0, 0, {24}}}));
  // No device has the third serial, so the announcement comes from the device that delivered the
  // packet and carries the unknown serial and its states in the record.
  EXPECT_EQ(received.AnnounceSources[0], device);
  EXPECT_EQ(received.Announced[0].Serial, stranger);
  EXPECT_EQ(received.Announced[0].Flags, TIvhNativeMcAnnounceRecord::ivhSerial | TIvhNativeMcAnnounceRecord::ivhSourceStates);
  EXPECT_EQ(received.AnnouncedStates[0], (std::vector<Expected>{{6, 0, {6}}}));
}

TEST_F(SembrikProtocol, AnnouncementsTakeEachFieldOnce) {
  using A = TIvhNativeMcAnnounceRecord;
  // Items are a tag, a length and data. The first valid item of a tag wins, and items with an
  // unknown tag or an unfitting length are skipped, since their length still leads to the next
  // one.
  deliver({0xE9,
           1, 6, 1, 2, 3, 4, 5, 6,    // serial
           1, 6, 9, 9, 9, 9, 9, 9,    // a second serial: ignored
           2, 2, 0x34, 0x12,          // word 1, little-endian
           3, 2, 0x12, 0x34,          // word 2, big-endian
           4, 2, 'o', 'k',            // text
           5, 1, 0x2A,                // address byte
           5, 2, 1, 1,                // wrong length: ignored
           9, 0});                    // unknown tag
  ASSERT_TRUE(sentBecomes({"81"}));
  ASSERT_TRUE(runUntil([&] { return received.Announced.size() == 1; }));
  // Refers into the vector, so it must not be used once another announcement may have been added
  // and moved the elements.
  const A& record = received.Announced[0];
  EXPECT_EQ(received.AnnounceSources[0], device);
  EXPECT_EQ(record.Flags, A::ivhSerial | A::ivhWord1 | A::ivhWord2 | A::ivhText | A::ivhAddressByte);
  EXPECT_EQ(record.Serial, (TIvhNativeMcSerial{{1, 2, 3, 4, 5, 6}}));
  EXPECT_EQ(record.Word1, 0x1234);
  // Equal to word 1 although the bytes were sent in the opposite order, which shows that the two
  // fields differ in byte order.
  EXPECT_EQ(record.Word2, 0x1234);
  // The text is stored with its length in element 0, so the characters start at 1.
  EXPECT_EQ(record.Text[0], 2);
  EXPECT_EQ(record.Text[1], 'o');
  EXPECT_EQ(record.AddressByte, 0x2A);

  // An item announcing more than the packet holds spoils it all.
  deliver({0xE9, 5, 1, 0x2A, 4, 9, 'x'});
  settle();
  // Still the single acknowledgement and announcement from before: the address byte ahead of the
  // overlong item was valid, yet nothing of it goes out.
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(received.Announced.size(), 1u);
}

TEST_F(SembrikProtocol, LogPacketsArePublishedThenAcknowledged) {
  // The same 11-byte layout as in the record tests, now behind the code 0xD0 and a flag byte.
  const Bytes record = concat({{3, 5}, kStamp, {0, 0, 0, 0, 0}});
  deliver(concat({{0xD0, 1}, record, record}));
  ASSERT_TRUE(runUntil([&] { return received.Logs.size() == 1; }));
  // Both records arrive together in one event, not as an event for each.
  EXPECT_EQ(received.Logs[0], 2u);
  ASSERT_TRUE(sentBecomes({"81"}));

  // An empty log: the device's log-empty event and an acknowledgement at once.
  deliver({0xD0, 0});
  ASSERT_TRUE(sentBecomes({"81", "81"}));
  settle();
  // The empty log raises no further publication, so listeners are not handed an empty list.
  EXPECT_EQ(received.Logs.size(), 1u);
}

} // namespace
} // namespace Ivra
