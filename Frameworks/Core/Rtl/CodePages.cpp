/*
 * Converts text between UTF-8 and a code page one character at a time, with the Unicode code point
 * as the middle step. Reading turns bytes into code points and appends them as UTF-8; writing
 * decodes the UTF-8 strictly and, for the single-byte page, looks up the byte of each character.
 * The two directions treat malformed input differently: reading replaces it and goes on, writing
 * stops at the first case and reports it.
 */
#include "Frameworks/Core/Rtl/CodePages.h"

#include <algorithm>
#include <array>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Rtl.CodePages";

constexpr char32_t kReplacement = 0xFFFD;

// Bytes 0x80..0x9F of Windows-1252; the rest of the page is Latin-1. The
// unassigned five map to themselves (see the header).
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

char32_t windows1252Character(std::uint8_t byte) noexcept {
  return byte >= 0x80 && byte <= 0x9F ? kWindows1252High[byte - 0x80] : byte;
}

// The byte of a character, or -1 when the page has none.
int windows1252Byte(char32_t c) noexcept {
  // The range 0x80..0x9F is left to the table, because those code points belong to the page only
  // where the table holds them: U+0081 is found and gives 0x81, U+0080 is not and gives -1.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  const auto found = std::find(kWindows1252High.begin(), kWindows1252High.end(), c);
  return found == kWindows1252High.end() ? -1 : 0x80 + static_cast<int>(found - kWindows1252High.begin());
}


// The character at `at` and the bytes it takes; 0 bytes for a malformed
// sequence (a stray continuation byte, a cut sequence, an overlong form, a
// surrogate or a value above U+10FFFF).
std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t& c) noexcept {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  std::size_t length;
  char32_t min;
  if (lead < 0x80) {
    c = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // min is the smallest value that needs this length: C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    length = 2, min = 0x80, c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, c = lead & 0x07;
  } else {
    return 0;
  }
  // Checked before the continuation bytes are read, so a sequence cut at the end never reads past
  // the text.
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

} // namespace

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then 6 and 6.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string CodePageToUtf8(TIvcCodePage page, std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  switch (page) {
    case TIvcCodePage::Windows1252:
      for (const std::uint8_t byte : bytes) AppendUtf8(text, windows1252Character(byte));
      return text;
    case TIvcCodePage::Utf8: {
      const std::string_view in(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      for (std::size_t at = 0; at < in.size();) {
        char32_t c = 0;
        const std::size_t length = decodeUtf8(in, at, c);
        AppendUtf8(text, length ? c : kReplacement);
        // A malformed sequence costs one byte and decoding resumes at the next: E2 82 41 gives two
        // U+FFFD and then A.
        at += length ? length : 1;
      }
      return text;
    }
  }
  IVC_ASSERT_MSG(false, "Unknown code page");
  return text;
}

bool Utf8ToCodePage(TIvcCodePage page, std::string_view text, std::string& bytes, std::string* refused) {
  IVC_ASSERT_MSG(page == TIvcCodePage::Windows1252 || page == TIvcCodePage::Utf8, "Unknown code page");
  // The text must not point into this buffer, which is emptied before the text is read.
  bytes.clear();
  bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t c = 0;
    const std::size_t length = decodeUtf8(text, at, c);
    // For UTF-8 the 0 only means accepted, and the input bytes are copied below; -1 covers both a
    // malformed sequence and a character the page lacks.
    const int byte = length == 0 ? -1 : page == TIvcCodePage::Utf8 ? 0 : windows1252Byte(c);
    if (byte < 0) {
      if (refused) *refused = std::string(text.substr(at, std::max<std::size_t>(length, 1)));
      return false;
    }
    if (page == TIvcCodePage::Utf8)
      bytes.append(text.substr(at, length));
    else
      bytes += static_cast<char>(byte);
    at += length;
  }
  return true;
}

} // namespace Ivra
