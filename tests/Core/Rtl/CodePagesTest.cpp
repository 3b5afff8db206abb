// Code pages: the whole Windows-1252 table both ways against a table written
// out here, the characters a page refuses, and the UTF-8 page's handling of
// malformed text.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/CodePages.h"

namespace Ivra {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes 0x80..0x9F as UTF-8; the five unassigned bytes stand for the C1
// controls of their own numbers.
const std::array<const char*, 32> kHigh = {
    "\u20AC", "\u0081", "\u201A", "\u0192", "\u201E", "\u2026", "\u2020", "\u2021",  //
    "\u02C6", "\u2030", "\u0160", "\u2039", "\u0152", "\u008D", "\u017D", "\u008F",  //
    "\u0090", "\u2018", "\u2019", "\u201C", "\u201D", "\u2022", "\u2013", "\u2014",  //
    "\u02DC", "\u2122", "\u0161", "\u203A", "\u0153", "\u009D", "\u017E", "\u0178",
};

// The character of a Windows-1252 byte, as UTF-8.
std::string expectedCharacter(std::uint8_t byte) {
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  if (byte < 0xA0) return kHigh[byte - 0x80];
  return {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};  // Latin-1
}

std::string repeat(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

TEST(CodePages, EveryWindows1252ByteIsOneCharacterAndWritesBackAsItself) {
  Bytes all;
  std::string allText;
  for (int b = 0; b <= 0xFF; ++b) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b);
    const auto byte = static_cast<std::uint8_t>(b);
    const std::string text = CodePageToUtf8(TIvcCodePage::Windows1252, Bytes{byte});
    EXPECT_EQ(text, expectedCharacter(byte));
    std::string back;
    ASSERT_TRUE(Utf8ToCodePage(TIvcCodePage::Windows1252, text, back));
    EXPECT_EQ(back, std::string(1, static_cast<char>(byte)));
    all.push_back(byte);
    allText += text;
  }
  // The whole page at once, in both directions.
  EXPECT_EQ(CodePageToUtf8(TIvcCodePage::Windows1252, all), allText);
  std::string back;
  ASSERT_TRUE(Utf8ToCodePage(TIvcCodePage::Windows1252, allText, back));
  EXPECT_EQ(Bytes(back.begin(), back.end()), all);
}

TEST(CodePages, Windows1252RefusesWhatItCannotHold) {
  const struct {
    const char* name;
    std::string text;
    std::string bytes;    // when held
    std::string refused;  // otherwise, the first character refused
  } cases[] = {
      {"the euro sign is 0x80", "1 \u20AC", "1 \x80", {}},
      {"32 e-acutes are 32 bytes", repeat("\u00E9", 32), std::string(32, '\xE9'), {}},
      {"a CJK character", "ab\u65E5c", {}, "\u65E5"},
      {"U+0080, whose byte is the euro sign's", "\u0080", {}, "\u0080"},
      {"a C1 control other than the five", "\u0085", {}, "\u0085"},
      {"just past Latin-1", "\u0100", {}, "\u0100"},
      {"beyond 16 bits", "key \U0001F511", {}, "\U0001F511"},
      {"the replacement character", "\uFFFD", {}, "\uFFFD"},
      {"a stray continuation byte", "a\x80z", {}, "\x80"},
      {"a sequence cut short", "a\xC3", {}, "\xC3"},
      {"an overlong slash", "\xC0\xAF", {}, "\xC0"},
      {"a surrogate", "\xED\xA0\x80", {}, "\xED"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {}, "\xF4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes, refused;
    const bool held = Utf8ToCodePage(TIvcCodePage::Windows1252, c.text, bytes, &refused);
    EXPECT_EQ(held, c.refused.empty());
    if (held) {
      EXPECT_EQ(bytes, c.bytes);
    } else {
      EXPECT_EQ(refused, c.refused);
    }
  }
}

TEST(CodePages, Utf8IsTheSystemsOwnText) {
  const std::string text = "caf\u00E9 \u65E5 \U0001F511";
  std::string bytes;
  ASSERT_TRUE(Utf8ToCodePage(TIvcCodePage::Utf8, text, bytes));
  EXPECT_EQ(bytes, text);
  EXPECT_EQ(CodePageToUtf8(TIvcCodePage::Utf8, Bytes(text.begin(), text.end())), text);
  // Malformed bytes read as U+FFFD, one for each byte that starts nothing whole,
  // and are refused on the way out.
  const std::string malformed = "a\xC3z\x80";
  EXPECT_EQ(CodePageToUtf8(TIvcCodePage::Utf8, Bytes(malformed.begin(), malformed.end())), "a\uFFFDz\uFFFD");
  std::string refused;
  EXPECT_FALSE(Utf8ToCodePage(TIvcCodePage::Utf8, malformed, bytes, &refused));
  EXPECT_EQ(refused, "\xC3");
}

} // namespace
} // namespace Ivra
