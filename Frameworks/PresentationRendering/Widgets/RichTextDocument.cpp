/*
 * Carries rich text between the plain RTF structures and a QTextDocument. Each paragraph becomes a
 * text block and each run an insert with its own character format; on the way back, blocks become
 * paragraphs and the fragments inside them runs. The two text-level functions chain these
 * conversions with ReadRtf and WriteRtf and keep no state of their own.
 */
#include "Frameworks/PresentationRendering/Widgets/RichTextDocument.h"

#include <cmath>

#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace Ivra {
namespace {

Qt::Alignment alignmentOf(TIvrRtfAlignment alignment) {
  switch (alignment) {
  case TIvrRtfAlignment::Center: return Qt::AlignHCenter;
  case TIvrRtfAlignment::Right: return Qt::AlignRight;
  case TIvrRtfAlignment::Justify: return Qt::AlignJustify;
  default: return Qt::AlignLeft;
  }
}

// The flags are tested one by one because the value can also hold vertical bits; with none of the
// three set, the paragraph counts as left aligned.
TIvrRtfAlignment alignmentOf(Qt::Alignment alignment) {
  if (alignment & Qt::AlignHCenter) return TIvrRtfAlignment::Center;
  if (alignment & Qt::AlignRight) return TIvrRtfAlignment::Right;
  if (alignment & Qt::AlignJustify) return TIvrRtfAlignment::Justify;
  return TIvrRtfAlignment::Left;
}

// Weight, italic and underline are set even when off, while colour and size are left out when
// unset, so that the document's defaults apply to them.
QTextCharFormat charFormatOf(const TIvrRtfFormat& format) {
  QTextCharFormat result;
  result.setFontWeight(format.Bold ? QFont::Bold : QFont::Normal);
  result.setFontItalic(format.Italic);
  result.setFontUnderline(format.Underline);
  if (format.Color) result.setForeground(QColor(format.Color->Red, format.Color->Green, format.Color->Blue));
  if (format.HalfPoints > 0) result.setFontPointSize(format.HalfPoints / 2.0);
  return result;
}

TIvrRtfFormat formatOf(const QTextCharFormat& format) {
  TIvrRtfFormat result;
  // A heavier weight than bold comes back as bold, a lighter one such as demi-bold as plain.
  result.Bold = format.fontWeight() >= QFont::Bold;
  result.Italic = format.fontItalic();
  result.Underline = format.fontUnderline();
  if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush) {
    const QColor color = format.foreground().color();
    result.Color = TIvrRtfColor{static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
                                static_cast<std::uint8_t>(color.blue())};
  }
  if (format.hasProperty(QTextFormat::FontPointSize)) {
    // 10.5 points give 21 half points. A size outside 2 to 3276 leaves HalfPoints at 0, meaning
    // unset.
    const double halfPoints = std::round(format.fontPointSize() * 2);
    if (halfPoints >= 2 && halfPoints <= 3276) result.HalfPoints = static_cast<std::uint16_t>(halfPoints);
  }
  return result;
}

} // namespace

void LoadRtfDocument(const TIvrRtfDocument& rtf, QTextDocument& document) {
  document.clear();
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  bool first = true;
  for (const TIvrRtfParagraph& paragraph : rtf.Paragraphs) {
    QTextBlockFormat blockFormat;
    blockFormat.setAlignment(alignmentOf(paragraph.Alignment));
    // A cleared document still has one empty block, which takes the first paragraph; inserting a
    // block here would leave an empty one ahead of the text.
    if (first)
      cursor.setBlockFormat(blockFormat);
    else
      cursor.insertBlock(blockFormat, QTextCharFormat());
    first = false;
    for (const TIvrRtfRun& run : paragraph.Runs) {
      // U+2028 is the toolkit's line break inside a paragraph too.
      cursor.insertText(QString::fromStdU32String(run.Text), charFormatOf(run.Format));
    }
  }
  cursor.endEditBlock();
}

TIvrRtfDocument SaveRtfDocument(const QTextDocument& document) {
  TIvrRtfDocument rtf;
  rtf.Paragraphs.clear();
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    // Append writes to the last paragraph, so the paragraph must exist before its fragments are
    // read. A block without fragments stays as an empty paragraph.
    rtf.Paragraphs.emplace_back();
    rtf.Paragraphs.back().Alignment = alignmentOf(block.blockFormat().alignment());
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      QString text = fragment.text();
      // This character stands in the text for an embedded object such as an image. If nothing else
      // is left, Append ignores the fragment.
      text.remove(QChar::ObjectReplacementCharacter);
      rtf.Append(formatOf(fragment.charFormat()), text.toStdU32String());
    }
  }
  if (rtf.Paragraphs.empty()) rtf.Paragraphs.emplace_back();
  return rtf;
}

void LoadRtfText(std::string_view rtf, QTextDocument& document) { LoadRtfDocument(ReadRtf(rtf), document); }

std::string SaveRtfText(const QTextDocument& document) { return WriteRtf(SaveRtfDocument(document)); }

} // namespace Ivra
