// The RTF reader and writer: round trips of what the rich edit keeps, RTF
// written elsewhere, hostile RTF, and the conversion to and from the
// toolkit's text document.
#include <string>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gmock/gmock.h>

#include "Frameworks/PresentationRendering/Widgets/RichText.h"
#include "Frameworks/PresentationRendering/Widgets/RichTextDocument.h"

namespace Ivra {
namespace {

using testing::SizeIs;

// Flags b, i and u: bold, italic, underline.
TIvrRtfFormat format(std::string_view flags, std::optional<TIvrRtfColor> color = {}, std::uint16_t halfPoints = 0) {
  // The flags may come in any order, and other letters are ignored. No colour means the automatic
  // one, and sizes are half points, as RTF counts them: 22 is 11 point.
  TIvrRtfFormat result;
  result.Bold = flags.find('b') != std::string_view::npos;
  result.Italic = flags.find('i') != std::string_view::npos;
  result.Underline = flags.find('u') != std::string_view::npos;
  result.Color = color;
  result.HalfPoints = halfPoints;
  return result;
}

TIvrRtfRun run(std::u32string text, TIvrRtfFormat format = {}) { return TIvrRtfRun{format, std::move(text)}; }

TIvrRtfFormat bold() { return format("b"); }

std::u32string plain(std::string_view rtf) { return ReadRtf(rtf).PlainText(); }

TEST(RichText, DocumentsOfTheSubsetSurviveWriteAndRead) {
  const TIvrRtfColor red{255, 0, 0};
  const TIvrRtfColor teal{0, 128, 128};
  TIvrRtfDocument empty;
  TIvrRtfDocument mixed;
  // The last two texts hold what the writer has to escape: braces, backslash, tab, line separator,
  // and characters beyond ASCII, one of them outside the 16-bit range. The accented e followed by
  // 1 checks that the digit isn't read as part of the escape.
  mixed.Paragraphs = {
      TIvrRtfParagraph{TIvrRtfAlignment::Left,
                       {run(U"plain "), run(U"bold", bold()), run(U" italic", format("i")),
                        run(U" under", format("u"))}},
      TIvrRtfParagraph{TIvrRtfAlignment::Center,
                       {run(U"red 14", format("", red, 28)), run(U"teal", format("", teal)),
                        run(U"red again", format("b", red))}},
      TIvrRtfParagraph{},
      TIvrRtfParagraph{TIvrRtfAlignment::Right, {run(U"braces {} \\ tab\tline\u2028end")}},
      TIvrRtfParagraph{TIvrRtfAlignment::Justify,
                       {run(U"\u00e9t\u00e9 \u0416\u0443\u043a \u20ac \U0001F600 \u00a0digits after escape: \u00e91")}},
  };
  for (const TIvrRtfDocument& document : {empty, mixed}) {
    const std::string rtf = WriteRtf(document);
    // char may be signed, and then a byte such as 0xE9 would be negative and pass as below 0x80;
    // the cast prevents that.
    for (const char c : rtf) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << rtf;
    EXPECT_EQ(ReadRtf(rtf), document) << rtf;
  }
}

// The table holds the automatic colour and 255 others: the colours beyond
// come back as the nearest of those, never as no colour.
TEST(RichText, ColoursBeyondTheTableComeBackAsTheirNearest) {
  const int kept = static_cast<int>(kIvrRtfMaxColors) - 1;
  TIvrRtfDocument many;
  TIvrRtfDocument expected;
  for (int i = 0; i < kept + 45; ++i) {
    // The first ones shades of red; then each a little blue off one of them.
    const bool folded = i >= kept;
    // Folded shades run from (255 - 255) * 5 = 0 to (299 - 255) * 5 = 220, which fits a byte and
    // is a red already in the table. With blue 3 the distance to that entry is 3, while any other
    // shade differs in red as well, so the nearest one is unique.
    const auto red = static_cast<std::uint8_t>(folded ? (i - kept) * 5 : i);
    many.Append(format("", TIvrRtfColor{red, 0, static_cast<std::uint8_t>(folded ? 3 : 0)}), U"x");
    expected.Append(format("", TIvrRtfColor{red, 0, 0}), U"x");
  }
  EXPECT_EQ(ReadRtf(WriteRtf(many)), expected);
}

TEST(RichText, RtfOfOtherWritersIsRead) {
  // Written as the common word processors write it: tables of fonts and
  // styles, ignorable destinations, code-page escapes, \plain and \pard.
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1 Other;}}\r\n"
      "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\r\n"
      "{\\*\\generator Some writer 1.0;}{\\info{\\author Someone}}\\viewkind4\\uc1\r\n"
      "\\pard\\sa200\\sl276\\slmult1\\qc\\f0\\fs22 Caf\\'e9 \\b bold\\b0  \\cf1 red\\cf0  "
      "\\ul under\\ulnone  \\i it\\i0\\par\r\n"
      "\\pard{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}\\~\\emdash\\par\r\n"
      "\\plain\\cf2\\u1046?\\u-3?\\par}";
  const TIvrRtfDocument document = ReadRtf(rtf);
  ASSERT_THAT(document.Paragraphs, SizeIs(4));
  EXPECT_EQ(document.Paragraphs[0].Alignment, TIvrRtfAlignment::Center);
  // The font table, generator and info groups give no text, and of the field only its result
  // stays. The escape e9 is an accented e in code page 1252, and a negative Unicode number has
  // 65536 added: -3 becomes 65533, which is U+FFFD.
  EXPECT_EQ(document.PlainText(), U"Caf\u00e9 bold red under it\nlink\u00a0\u2014\n\u0416\uFFFD\n");
  const std::vector<TIvrRtfRun>& first = document.Paragraphs[0].Runs;
  // One space after a control word only ends the word; a second one is text. So the spaces between
  // the words form runs of their own: the first word with its space, bold, space, red, space,
  // under, space, it.
  ASSERT_THAT(first, SizeIs(8));
  EXPECT_EQ(first[1], run(U"bold", format("b", {}, 22)));
  EXPECT_EQ(first[3], run(U"red", format("", TIvrRtfColor{255, 0, 0}, 22)));
  EXPECT_EQ(first[5].Format.Underline, true);
  // \pard sets the alignment back; otherwise the centring of the first paragraph would carry on.
  EXPECT_EQ(document.Paragraphs[1].Alignment, TIvrRtfAlignment::Left);
  EXPECT_EQ(document.Paragraphs[2].Runs[0].Format.Color, (TIvrRtfColor{0, 0, 255}));
  // The last paragraph mark opens an empty paragraph, as a text document's last line break does.
  EXPECT_THAT(document.Paragraphs[3].Runs, testing::IsEmpty());
}

TEST(RichText, TextWithoutHeaderIsPlainTextOneParagraphALine) {
  // Without an RTF header the bytes are taken as UTF-8: C3 A9 is one accented e, and FF, which
  // UTF-8 never uses, becomes U+FFFD. A return with its line feed counts as one break, and the
  // break at the end opens a third, empty paragraph.
  const TIvrRtfDocument document = ReadRtf("first line\r\nsecond \xc3\xa9\xff\n");
  EXPECT_EQ(document.PlainText(), U"first line\nsecond \u00e9\uFFFD\n");
  EXPECT_THAT(document.Paragraphs, SizeIs(3));
  EXPECT_EQ(ReadRtf(""), TIvrRtfDocument{});
}

TEST(RichText, HostileRtfIsReadWithoutFailing) {
  // A reader that called itself for each group could run out of stack here. The b after the
  // closing braces must still be read, so the groups have to be counted even while their text is
  // dropped.
  const std::string deep = "{\\rtf1 a" + std::string(100000, '{') + "hidden" + std::string(100000, '}') + "b}";
  const std::string manyColours = [] {
    std::string rtf = "{\\rtf1{\\colortbl;";
    for (int i = 0; i < 5000; ++i) rtf += "\\red1\\green2\\blue3;";
    return rtf + "}\\cf4999 x\\cf255 y}";
  }();
  struct Case {
    const char* name;
    std::string rtf;
    std::u32string text;
  };
  const Case cases[] = {
      {"unclosed groups", "{\\rtf1 one{\\b two{\\i three", U"onetwothree"},
      {"closing more than opened", "{\\rtf1 one}}} two}", U"one"},
      {"deep nesting is skipped, not followed", deep, U"ab"},
      {"huge parameters saturate", "{\\rtf1\\fs99999999999999999999999999 a\\cf-99999999999999999 b\\uc99999999999 \\u65?c}",
       U"abA"},
      {"Unicode escapes out of range", "{\\rtf1\\u70000?\\u-70000?\\u0?x}", U"\uFFFD\uFFFDx"},
      {"lone surrogates", "{\\rtf1\\u-10240?a\\u-9216?b\\u-10179?\\u-8704?}", U"\uFFFDa\uFFFDb\U0001F600"},
      {"unknown control words and symbols", "{\\rtf1\\zzz\\q\\xyz-5 a\\|\\:\\-b\\qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq c}",
       U"abc"},
      {"ignorable destinations vanish", "{\\rtf1 a{\\*\\unknown{nested}text}b{\\pict 0102}c}", U"abc"},
      {"binary data is skipped, also when too long", "{\\rtf1 a\\bin3 xyzb\\bin999999 tail", U"ab"},
      {"truncated escapes", "{\\rtf1 a\\'e", U"a"},
      {"bad hex escape", "{\\rtf1 a\\'zzb}", U"azzb"},
      {"control characters dropped", std::string("{\\rtf1 a\x01\x7f", 10) + "\\u13?b}", U"ab"},
      {"a backslash at the end", "{\\rtf1 a\\", U"a"},
      {"text after the document", "{\\rtf1 a}b", U"a"},
      {"colour table of thousands", manyColours, U"xy"},
      {"second colour table ignored", "{\\rtf1{\\colortbl;\\red1;}{\\colortbl;\\red2;}\\cf1 x}", U"x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TIvrRtfDocument document = ReadRtf(c.rtf);
    EXPECT_EQ(document.PlainText(), c.text);
    // What was read from damaged input must itself be a document the writer can express: writing
    // and reading it again changes nothing.
    EXPECT_EQ(ReadRtf(WriteRtf(document)), document);
  }
  EXPECT_EQ(ReadRtf(manyColours).Paragraphs[0].Runs[0].Format.Color, std::nullopt)
      << "entries past the table's limit are not taken";
  EXPECT_EQ(ReadRtf("{\\rtf1{\\colortbl;\\red1;}{\\colortbl;\\red2;}\\cf1 x}").Paragraphs[0].Runs[0].Format.Color,
            (TIvrRtfColor{1, 0, 0}));
}

TEST(RichText, UnicodeFallbacksAreSkippedAsTheDocumentSays) {
  EXPECT_EQ(plain("{\\rtf1\\uc2\\u1046??x\\uc0\\u1046 y}"), U"\u0416x\u0416y");
  EXPECT_EQ(plain("{\\rtf1\\uc1\\u1046\\'3fx}"), U"\u0416x") << "an escape is one fallback character";
  EXPECT_EQ(plain("{\\rtf1\\uc3\\u1046{b}c}"), U"\u0416bc") << "a group ends the fallback";
}

TEST(RichText, TextDocumentKeepsTheSubset) {
  TIvrRtfDocument rtf;
  rtf.Paragraphs = {
      TIvrRtfParagraph{TIvrRtfAlignment::Right,
                       {run(U"big", format("b", {}, 48)), run(U" blue\tline\u2028two", format("", TIvrRtfColor{0, 0, 255}))}},
      TIvrRtfParagraph{},
      TIvrRtfParagraph{TIvrRtfAlignment::Center, {run(U"x", format("iu"))}},
  };
  QTextDocument document;
  LoadRtfDocument(rtf, document);
  ASSERT_EQ(document.blockCount(), 3);
  EXPECT_EQ(document.firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  EXPECT_EQ(document.firstBlock().text(), QString::fromStdU32String(U"big blue\tline\u2028two"));
  EXPECT_EQ(document.lastBlock().text(), "x");
  EXPECT_EQ(SaveRtfDocument(document), rtf);

  // Edited in the document: the selection made bold is saved as its own run.
  QTextCursor cursor(&document);
  cursor.movePosition(QTextCursor::End);
  // Inserted text takes the format in front of the cursor, italic and underlined; the merge then
  // changes the weight alone, so y ends up bold, italic and underlined beside the unchanged x.
  cursor.insertText("y");
  cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor);
  QTextCharFormat bolder;
  bolder.setFontWeight(QFont::Bold);
  cursor.mergeCharFormat(bolder);
  const TIvrRtfDocument saved = ReadRtf(SaveRtfText(document));
  ASSERT_THAT(saved.Paragraphs, SizeIs(3));
  EXPECT_EQ(saved.Paragraphs[2].Runs.back(), run(U"y", format("biu")));
}

} // namespace
} // namespace Ivra
