/*
 * Exercises the free helper functions of the runtime library: a callback-driven array sort, text
 * joining and splitting, hex and bit arithmetic, and the conversion of MAC addresses and counted
 * text. The tests share no state, so they can run in any order. Sorting is judged against
 * std::sort and by its number of comparisons, and the random input comes from generators with
 * fixed seeds, so a failure can be repeated. Several out parameters start with a value that
 * differs from the expected one, which shows whether a call wrote to them.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Utils.h"

namespace Ivra {
namespace {

// Counts comparisons, so that a quadratic sort shows up as a number and not as a slow test.
struct CountingCompare {
  long calls = 0;
  // Static, so that it fits a plain function pointer; the counter travels through the sort as the
  // opaque data argument. It compares instead of subtracting because x - y can overflow for
  // distant ints.
  static int compare(void* data, const void* a, const void* b) {
    ++static_cast<CountingCompare*>(data)->calls;
    const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
};

TEST(SortArray, SortsWordsInFewComparisonsWhateverTheInputOrder) {
  constexpr int n = 20000;
  std::mt19937 random(5);
  std::vector<int> shuffled(n);
  // Values run from -10000 to 9999, so a compare that ignored the sign would be caught.
  std::iota(shuffled.begin(), shuffled.end(), -n / 2);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  std::vector<int> sorted(shuffled);
  std::sort(sorted.begin(), sorted.end());
  std::vector<int> reversed(sorted.rbegin(), sorted.rend());
  std::vector<int> organPipe(sorted);
  // The first half rises from -10000 to -1, then the second falls from 9999 to 0: an order that
  // tends to give naive pivot choices lopsided partitions.
  std::reverse(organPipe.begin() + n / 2, organPipe.end());
  std::vector<int> fewValues(n);
  for (int& v : fewValues)
    v = static_cast<int>(random() % 3);

  const std::pair<const char*, std::vector<int>> inputs[] = {
      {"shuffled", shuffled},     {"sorted", sorted},          {"reversed", reversed},
      {"organ pipe", organPipe}, {"few values", fewValues}, {"all equal", std::vector<int>(n, 42)},
  };
  for (const auto& [name, input] : inputs) {
    std::vector<int> values(input);
    CountingCompare counter;
    SortArray(values.data(), values.size(), sizeof(int), &CountingCompare::compare, &counter);
    std::vector<int> expected(input);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(values, expected) << name;
    // n log2 n is about 286,000 here; a quadratic pass would need 10^8.
    EXPECT_LT(counter.calls, 3 * 286'000L) << name;
  }
}

struct Record {
  std::uint16_t key;
  char name[13];
};

TEST(SortArray, OddAndLargeElementSizesAndTinyCounts) {
  std::mt19937 random(9);
  std::vector<Record> records(500);
  for (Record& r : records) {
    // 500 records share at most 100 keys, so duplicate keys are certain.
    r.key = static_cast<std::uint16_t>(random() % 100);
    // The longest name is 'n', ten digits and the terminator: 12 of the 13 bytes, so nothing is
    // cut off.
    std::snprintf(r.name, sizeof r.name, "n%u", static_cast<unsigned>(random()));
  }
  const auto byKey = [](void*, const void* a, const void* b) {
    // Both keys are promoted to int before the subtraction, so the result can be negative and
    // cannot overflow.
    return static_cast<const Record*>(a)->key - static_cast<const Record*>(b)->key;
  };
  std::vector<Record> copy(records);
  SortArray(copy.data(), copy.size(), sizeof(Record), byKey, nullptr);
  // Looks at keys only: records with equal keys may come out in any order.
  EXPECT_TRUE(std::is_sorted(copy.begin(), copy.end(), [](const Record& a, const Record& b) { return a.key < b.key; }));
  // A permutation: every record is still there, whole.
  const auto byAll = [](const Record& a, const Record& b) {
    return a.key != b.key ? a.key < b.key : std::strcmp(a.name, b.name) < 0;
  };
  // Ties are broken by name here, which puts both vectors into one comparable order however
  // SortArray left the equal keys.
  std::sort(copy.begin(), copy.end(), byAll);
  std::sort(records.begin(), records.end(), byAll);
  EXPECT_EQ(0, std::memcmp(copy.data(), records.data(), records.size() * sizeof(Record)));

  // Elements larger than the inline scratch space.
  using Big = std::array<double, 100>;
  std::vector<Big> bigs(50);
  // 37 and 50 have no common factor, so the fills are 0 to 49, each once, in scattered order: 0,
  // 37, 24, 11 and so on.
  for (std::size_t i = 0; i < bigs.size(); ++i)
    bigs[i].fill(static_cast<double>((i * 37) % 50));
  SortArray(bigs.data(), bigs.size(), sizeof(Big),
            [](void*, const void* a, const void* b) {
              // Reads the last of the 100 doubles; the full comparison below then shows that the
              // other 99 moved along with it.
              const double x = (*static_cast<const Big*>(a))[99], y = (*static_cast<const Big*>(b))[99];
              return x < y ? -1 : x > y ? 1 : 0;
            },
            nullptr);
  for (std::size_t i = 0; i < bigs.size(); ++i) {
    Big expected;
    expected.fill(static_cast<double>(i));
    EXPECT_EQ(bigs[i], expected) << i;
  }
}

TEST(SortArray, InconsistentCompareStaysInsideTheArray) {
  std::mt19937 random(3);
  // Counts 0 and 1 leave nothing to sort, and the small ones leave little room for partitioning.
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 17u, 1000u}) {
    // Guard elements around the array catch any write outside it.
    std::vector<int> buffer(n + 2, -1);
    std::iota(buffer.begin() + 1, buffer.end() - 1, 0);
    // The answers -1, 0 and 1 are drawn at random and ignore the elements, so no final order can
    // be expected, only intact contents.
    SortArray(buffer.data() + 1, n, sizeof(int),
              [](void* data, const void*, const void*) { return static_cast<int>((*static_cast<std::mt19937*>(data))() % 3) - 1; },
              &random);
    EXPECT_EQ(buffer.front(), -1);
    EXPECT_EQ(buffer.back(), -1);
    // Once put in order, the elements must be exactly 0 to n - 1; a lost or doubled one shows up
    // as a gap or a repeat.
    std::sort(buffer.begin() + 1, buffer.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_EQ(buffer[i + 1], static_cast<int>(i));
  }
}

TEST(TextHelpers, AppendJoinAndSplit) {
  std::string text;
  // An empty piece adds neither text nor separator, whether it comes first or between two others.
  AppendWithSeparator(text, ", ", "");
  EXPECT_EQ(text, "");
  AppendWithSeparator(text, ", ", "a");
  AppendWithSeparator(text, ", ", "");
  AppendWithSeparator(text, ", ", "b");
  EXPECT_EQ(text, "a, b");

  EXPECT_EQ(JoinNonEmpty({"a", "", "b"}, ", "), "a, b");
  EXPECT_EQ(JoinNonEmpty({"", "", ""}, ", "), "");
  const std::vector<std::string> strings{"", "x", "", "y", ""};
  EXPECT_EQ(JoinNonEmpty(strings, "/"), "x/y");

  struct Case {
    const char* text;
    const char* separator;
    const char* head;
    const char* rest;
  };
  // Only the first separator splits, so later ones stay in rest. When the separator is missing or
  // empty, the whole text moves to head and rest becomes empty.
  for (const Case& c : {Case{"key=value=more", "=", "key", "value=more"}, Case{"a::b", "::", "a", "b"},
                        Case{"no separator", "=", "no separator", ""}, Case{"=x", "=", "", "x"},
                        Case{"x=", "=", "x", ""}, Case{"empty separator", "", "empty separator", ""}}) {
    std::string rest = c.text, head = "old";
    SplitAtFirst(rest, c.separator, head);
    EXPECT_EQ(head, c.head) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

TEST(HexText, DigitsAndBytes) {
  std::uint8_t value = 99;
  for (const auto& [c, expected] : {std::pair{'0', 0}, {'9', 9}, {'A', 10}, {'f', 15}, {'F', 15}})
    EXPECT_TRUE(HexDigitValue(c, value) && value == expected) << c;
  // These include the direct neighbours of the valid ranges: '/' and ':' around the digits, '@'
  // and 'G' around the capitals, '`' and 'g' around the small letters.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'})
    EXPECT_FALSE(HexDigitValue(c, value)) << c;
  const std::uint8_t bytes[] = {0x00, 0x1A, 0xFF, 0x80};
  EXPECT_EQ(BytesToHex(bytes), "001AFF80");
  EXPECT_EQ(BytesToHex({}), "");
}

TEST(Arithmetic, DivisionAndBitOrder) {
  std::uint32_t remainder = 0;
  EXPECT_EQ(DivMod(10u, 4u, remainder), 2u);
  EXPECT_EQ(remainder, 2u);
  EXPECT_EQ(DivCeil(10u, 4u), 3u);
  EXPECT_EQ(DivCeil(8u, 4u), 2u);
  EXPECT_EQ(DivCeil(0u, 4u), 0u);
  // Rounding up by adding divisor - 1 first would wrap here: 0xFFFFFFFF + 1 is 0 in 32 bits, and
  // the quotient would be 0.
  EXPECT_EQ(DivCeil(0xFFFFFFFFu, 2u), 0x80000000u);
  EXPECT_THROW((void)DivCeil(1u, 0u), EAssertionFailed);
  EXPECT_THROW((void)DivMod(1u, 0u, remainder), EAssertionFailed);

  EXPECT_EQ(ReverseBits8(0x01), 0x80);
  EXPECT_EQ(ReverseBits8(0xA0), 0x05);
  EXPECT_EQ(ReverseBits16(0x0001), 0x8000);
  // In bits, 0001 0010 0011 0100 read backwards is 0010 1100 0100 1000, which is 0x2C48.
  EXPECT_EQ(ReverseBits16(0x1234), 0x2C48);
  EXPECT_EQ(ReverseBits32(0x00000001u), 0x80000000u);
  EXPECT_EQ(ReverseBits32(0x12345678u), 0x1E6A2C48u);
  EXPECT_EQ(SwapBytes16(0x1234), 0x3412);
  EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
  std::uint8_t bytes[] = {1, 2, 3, 4, 5};
  ReverseBytes(bytes);
  EXPECT_EQ((std::vector<std::uint8_t>(bytes, bytes + 5)), (std::vector<std::uint8_t>{5, 4, 3, 2, 1}));
}

TEST(Status, OnlyKindZeroWithCodeZeroIsSuccess) {
  EXPECT_TRUE(IsStatusOk(TIvcStatus{}));
  EXPECT_FALSE(IsStatusOk(TIvcStatus{0, 5}));
  EXPECT_FALSE(IsStatusOk(TIvcStatus{2, 0}));
}

TEST(MacAddressText, WritesAndReads) {
  const std::array<std::uint8_t, 6> address{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  EXPECT_EQ(MacAddressToText(address), "00:1A:2B:3C:4D:5E");

  using R = TextToMacAddressResult;
  struct Case {
    const char* text;
    R result;
  };
  // Pairs may be split by dashes, colons or blanks, or not at all, but one text cannot mix these
  // styles. Blanks around pairs and colons are ignored, while a blank inside a pair is an error.
  // Text made only of blanks counts as empty, not as invalid.
  const Case cases[] = {
      {"00-1a-2B-3c-4D-5e", R::valid},
      {"001A2B3C4D5E", R::valid},
      {"00:1A:2B:3C:4D:5E", R::valid},
      {"  00 : 1A:2B :3C: 4D  :  5E  ", R::valid},
      {" 00 1A 2B 3C 4D 5E ", R::valid},
      {"", R::empty},
      {"    ", R::empty},
      {"xyz", R::invalid},
      {"00:1A-2B:3C:4D:5E", R::invalid},
      {"001A:2B:3C:4D:5E", R::invalid},
      {"00:1A:2B:3C:4D", R::invalid},
      {"00:1A:2B:3C:4D:5E:6F", R::invalid},
      {"0 0:1A:2B:3C:4D:5E", R::invalid},
      {"00:1A:2B:3C:4D:5", R::invalid},
      {"00::1A:2B:3C:4D:5E", R::invalid},
      {"00:1A:2B:3C:4D:5E:", R::invalid},
      {":00:1A:2B:3C:4D:5E", R::invalid},
      {"00:1G:2B:3C:4D:5E", R::invalid},
  };
  for (const Case& c : cases) {
    // The nines reveal any write: on an empty or invalid result the output must be left as it was,
    // even when the bad digit comes after pairs that could be read.
    std::array<std::uint8_t, 6> bytes{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(TextToMacAddress(bytes, c.text), c.result) << '"' << c.text << '"';
    if (c.result == R::valid)
      EXPECT_EQ(bytes, address) << c.text;
    else
      EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{9, 9, 9, 9, 9, 9})) << c.text;
  }
}

TEST(CountedText, StoresAtMostEightyBytes) {
  std::vector<std::uint8_t> source(100);
  std::iota(source.begin(), source.end(), 1);
  // One count byte followed by room for 80 bytes of text; of the 100 source bytes, the last 20 are
  // dropped.
  std::array<std::uint8_t, 81> dest{};
  CopyCountedText(dest, source);
  EXPECT_EQ(dest[0], 80);
  EXPECT_TRUE(std::equal(dest.begin() + 1, dest.end(), source.begin()));

  dest.fill(0xEE);
  const std::uint8_t shortText[] = {'a', 'b', 'c'};
  CopyCountedText(dest, shortText);
  EXPECT_EQ(dest[0], 3);
  // Text starts at index 1, so the third character lands at index 3.
  EXPECT_EQ(dest[3], 'c');
  CopyCountedText(dest, {});
  EXPECT_EQ(dest[0], 0);
}

} // namespace
} // namespace Ivra
