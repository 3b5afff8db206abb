// Formatted text as the rich edit stores it in a value: a small RTF reader
// and writer over plain structures of our own (paragraphs of runs, each run
// with its attributes), without the toolkit, so that the reader can be
// fuzzed on its own. RichTextDocument.h converts to and from the toolkit's
// text document.
//
// What is kept: plain runs, bold, italic, underline, the text colour (from
// the colour table), the font size, paragraphs with their alignment, line
// breaks and tabs, Unicode escapes and the ANSI code page's escapes. RTF
// comes from outside: everything else is skipped (destinations are dropped
// with their content, unknown control words alone), groups nest only so
// deep, numbers saturate, and no input makes the reader fail.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ivra {

struct TIvrRtfColor {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
  friend bool operator==(const TIvrRtfColor&, const TIvrRtfColor&) = default;
};

// The attributes a run of text carries. Unset colour and size: the
// document's defaults.
struct TIvrRtfFormat {
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  std::optional<TIvrRtfColor> Color;
  std::uint16_t HalfPoints = 0;  // font size in half points; 0 unset
  friend bool operator==(const TIvrRtfFormat&, const TIvrRtfFormat&) = default;
};

struct TIvrRtfRun {
  TIvrRtfFormat Format;
  // Code points; U+2028 is a line break inside the paragraph.
  std::u32string Text;
  friend bool operator==(const TIvrRtfRun&, const TIvrRtfRun&) = default;
};

enum class TIvrRtfAlignment : std::uint8_t { Left = 0, Center = 1, Right = 2, Justify = 3 };

struct TIvrRtfParagraph {
  TIvrRtfAlignment Alignment = TIvrRtfAlignment::Left;
  // Never two neighbours with the same format, never an empty run.
  std::vector<TIvrRtfRun> Runs;
  friend bool operator==(const TIvrRtfParagraph&, const TIvrRtfParagraph&) = default;
};

// At least one paragraph: an empty text is one empty paragraph.
struct TIvrRtfDocument {
  std::vector<TIvrRtfParagraph> Paragraphs{TIvrRtfParagraph{}};
  friend bool operator==(const TIvrRtfDocument&, const TIvrRtfDocument&) = default;

  // Appends text to the last paragraph, merged into its last run when the
  // format is the same. Nothing for empty text.
  void Append(const TIvrRtfFormat& format, std::u32string_view text);
  // All the text, paragraphs separated by line feeds.
  [[nodiscard]] std::u32string PlainText() const;
};

inline constexpr char32_t kIvrRtfLineBreak = U'\u2028';
inline constexpr char32_t kIvrRtfReplacement = U'\uFFFD';

// Groups nested deeper than this are skipped with all they hold.
inline constexpr int kIvrRtfMaxDepth = 64;
// Entries of the colour table beyond this are ignored. The first entry is
// the automatic colour: a written document keeps this many colours less
// one, and writes any further colour as the nearest of those.
inline constexpr std::size_t kIvrRtfMaxColors = 256;

// True when the text starts (after white space) with an RTF header.
[[nodiscard]] bool IsRtfText(std::string_view text) noexcept;

// Reads RTF; text without an RTF header is read as plain UTF-8 text, one
// paragraph a line. Never fails; invalid code points become U+FFFD.
[[nodiscard]] TIvrRtfDocument ReadRtf(std::string_view text);

// Writes the document as 7-bit RTF that ReadRtf reads back as the same
// document (after its runs are merged as ReadRtf merges them), its colours
// beyond the table's room folded to their nearest.
[[nodiscard]] std::string WriteRtf(const TIvrRtfDocument& document);

} // namespace Ivra
