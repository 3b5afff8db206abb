// Code pages at the system's edges. The system's own text is UTF-8; a device
// or a file that keeps its texts one byte a character is read and written in
// its code page, converted here, where the bytes leave or enter the system.
//
// Windows-1252 leaves five bytes unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D).
// Here they stand for the C1 controls of the same numbers, so that every
// byte reads as a character and that character writes back as the same byte:
// a text read from a device goes back to it unchanged, whatever wrote it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Ivra {

enum class TIvcCodePage : std::uint16_t {
  Windows1252 = 1252,
  Utf8 = 65001,  // the system's own text
};

// Appends the character, a Unicode scalar value, as UTF-8.
void AppendUtf8(std::string& text, char32_t character);

// The UTF-8 text of the bytes. In a single-byte code page every byte is one
// character, 0x00 included; from UTF-8 a malformed sequence becomes U+FFFD.
[[nodiscard]] std::string CodePageToUtf8(TIvcCodePage page, std::span<const std::uint8_t> bytes);

// The bytes of the UTF-8 text in the code page, into `bytes`. False when a
// character has no byte there, or the text is not UTF-8: `refused` (when
// given) then holds the first such character as UTF-8 (the offending bytes
// for a malformed sequence), and `bytes` is unspecified. A single-byte code
// page gives one byte for each character.
[[nodiscard]] bool Utf8ToCodePage(TIvcCodePage page, std::string_view text, std::string& bytes,
                                  std::string* refused = nullptr);

} // namespace Ivra
