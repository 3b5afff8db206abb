/*
 * Writes a table as CSV, XML, HTML or a spreadsheet and answers an error text, empty once the file
 * is in place. The three text formats are built whole in memory, encoded as UTF-8 and passed to
 * saveText, which commits them in one go. The spreadsheet is written by libxlsxwriter to a
 * temporary file that is renamed at the end. Each format puts its own escaping between a cell's
 * text and the output, and only the spreadsheet stores numbers as numbers.
 */
#include "Frameworks/PresentationRendering/Widgets/TableExport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>

#include <xlsxwriter.h>

namespace Ivra {
namespace {

constexpr QChar kCsvSeparator = u';';
// The longest text a spreadsheet cell holds; a longer one is cut.
constexpr qsizetype kXlsxMaxText = 32767;

std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

std::string fileError(const QString& fileName, const QString& reason) {
  // The two-argument arg() fills both places in one pass, so a "%2" inside the file name is not
  // taken for a placeholder.
  return utf8(QStringLiteral("Cannot write %1: %2").arg(fileName, reason));
}

// Numbers in the C locale, whatever the user's.
QString textOf(const QVariant& value) {
  // Fifteen significant digits hide binary rounding: 0.1 + 0.2 is written as 0.3.
  if (value.typeId() == QMetaType::Double) return QString::number(value.toDouble(), 'g', 15);
  return value.toString();
}

// The characters XML 1.0 can hold. The gaps are the other control characters, the surrogates and
// U+FFFE and U+FFFF; a numeric reference cannot carry them either, so XmlEscaped drops them.
bool xmlAllowed(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Spreadsheet readers take "_xHHHH_" for an escaped character: a text
// holding one literally has its underscore escaped, so it reads back as written.
QString xlsxEscaped(const QString& text) {
  // "_x0041_" becomes "_x005F_x0041_": the reader decodes "_x005F_" to an underscore and leaves
  // the rest, which gives the literal text again.
  static const QRegularExpression escape(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
  if (!text.contains(u'_')) return text;
  QString escaped = text;
  escaped.replace(escape, QStringLiteral("_x005F_\\1"));
  return escaped;
}

// Writes the whole text through a save file: the target changes only on commit.
std::string saveText(const QString& fileName, const QByteArray& bytes) {
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly)) return fileError(fileName, file.errorString());
  if (file.write(bytes) != bytes.size()) {
    // The reason is read before cancelWriting, while it still describes the failed write.
    const QString reason = file.errorString();
    file.cancelWriting();
    return fileError(fileName, reason);
  }
  if (!file.commit()) return fileError(fileName, file.errorString());
  return {};
}

} // namespace

// Goes by the stored type, not by the content: a string "42" is text, and so is a bool.
bool IsNumberValue(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
      return true;
    default:
      return false;
  }
}

// The text a;b becomes "a;b" in quotes, and 5" becomes "5""". Outer spaces are quoted because a
// reader may trim them from a bare field.
QString CsvField(const QString& text) {
  const bool quoted = text.contains(kCsvSeparator) || text.contains(u'"') || text.contains(u'\n') ||
                      text.contains(u'\r') || (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
  if (!quoted) return text;
  QString field = text;
  // Inner quotes are doubled before the outer pair is added, or that pair would be doubled too.
  field.replace(u'"', QStringLiteral("\"\""));
  return u'"' + field + u'"';
}

QString XmlEscaped(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 8);
  // Walks code points, not UTF-16 units: U+1F600 is stored as two surrogates, and xmlAllowed would
  // reject each of them on its own.
  for (char32_t c : text.toUcs4()) {
    switch (c) {
      case '<': out += QStringLiteral("&lt;"); break;
      case '>': out += QStringLiteral("&gt;"); break;
      case '&': out += QStringLiteral("&amp;"); break;
      case '"': out += QStringLiteral("&quot;"); break;
      case '\'': out += QStringLiteral("&#39;"); break;
      // Readers turn a bare carriage return into a line feed, and line
      // breaks in attributes into spaces: written as references, both stay.
      case '\r': out += QStringLiteral("&#13;"); break;
      case '\n': out += QStringLiteral("&#10;"); break;
      case '\t': out += QStringLiteral("&#9;"); break;
      default:
        if (xmlAllowed(c)) out += QString::fromUcs4(&c, 1);
        break;
    }
  }
  return out;
}

std::string WriteTableCsv(const TIvrExportTable& table, const QString& fileName) {
  QString text;
  // Serves the caption list and the value rows alike, with toText making a string of either
  // element type. Values 1 and x;y come out as 1;"x;y" and a line end.
  const auto line = [&](const auto& values, auto&& toText) {
    for (qsizetype i = 0; i < static_cast<qsizetype>(values.size()); ++i) {
      if (i > 0) text += kCsvSeparator;
      text += CsvField(toText(values[i]));
    }
    text += QStringLiteral("\r\n");
  };
  line(table.Captions, [](const QString& caption) { return caption; });
  for (const auto& row : table.Rows) line(row, [](const QVariant& value) { return textOf(value); });
  // The byte-order mark tells spreadsheet programs the text is UTF-8.
  return saveText(fileName, QByteArray("\xEF\xBB\xBF") + text.toUtf8());
}

std::string WriteTableXml(const TIvrExportTable& table, const QString& fileName) {
  QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<table title=\"%1\">\n")
                     .arg(XmlEscaped(table.Title));
  text += QStringLiteral("  <columns>\n");
  for (const QString& caption : table.Captions)
    text += QStringLiteral("    <column>%1</column>\n").arg(XmlEscaped(caption));
  text += QStringLiteral("  </columns>\n");
  for (const auto& row : table.Rows) {
    text += QStringLiteral("  <record>\n");
    // The column attribute is the zero-based place of the caption in the columns list. The cell
    // text is inserted last, so a "%1" in it stays as it is.
    for (std::size_t i = 0; i < row.size(); ++i)
      text += QStringLiteral("    <cell column=\"%1\">%2</cell>\n").arg(i).arg(XmlEscaped(textOf(row[i])));
    text += QStringLiteral("  </record>\n");
  }
  text += QStringLiteral("</table>\n");
  return saveText(fileName, text.toUtf8());
}

std::string WriteTableHtml(const TIvrExportTable& table, const QString& fileName) {
  // Well-formed XML as well as HTML, so both kinds of reader take it; the
  // cells keep their line breaks as written.
  QString text = QStringLiteral(
                     "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\"/>\n<title>%1</title>\n"
                     "<style>td, th { white-space: pre-wrap; border: 1px solid #c0c0c0; }</style>\n"
                     "</head>\n<body>\n<table>\n<thead>\n<tr>")
                     .arg(XmlEscaped(table.Title));
  for (const QString& caption : table.Captions) text += QStringLiteral("<th>%1</th>").arg(XmlEscaped(caption));
  text += QStringLiteral("</tr>\n</thead>\n<tbody>\n");
  for (const auto& row : table.Rows) {
    text += QStringLiteral("<tr>");
    // The references for tabs and line breaks decode to the characters themselves; the pre-wrap
    // style makes a browser show them instead of collapsing them into spaces.
    for (const QVariant& value : row) text += QStringLiteral("<td>%1</td>").arg(XmlEscaped(textOf(value)));
    text += QStringLiteral("</tr>\n");
  }
  text += QStringLiteral("</tbody>\n</table>\n</body>\n</html>\n");
  return saveText(fileName, text.toUtf8());
}

std::string WriteTableXlsx(const TIvrExportTable& table, const QString& fileName) {
  // The caption row takes one sheet row, hence the + 1. Checking first keeps the record index
  // within the library's row type when it is cast below.
  if (table.Rows.size() + 1 > LXW_ROW_MAX || table.Captions.size() > LXW_COL_MAX)
    return fileError(fileName, QStringLiteral("too many rows or columns for a spreadsheet"));
  // The workbook is written beside the target and renamed over it at the end.
  const QFileInfo target(fileName);
  // Created in the target's directory, because a rename cannot cross file systems. Until
  // auto-remove is turned off, each early return deletes the file through the destructor.
  QTemporaryFile temporary(target.absolutePath() + QStringLiteral("/.XXXXXX.xlsx"));
  if (!temporary.open()) return fileError(fileName, temporary.errorString());
  // Only the unique name is needed from here on: closing keeps the file, and the library opens it
  // again by name.
  temporary.close();
  const std::string temporaryName = QFile::encodeName(temporary.fileName()).toStdString();

  lxw_workbook* workbook = workbook_new(temporaryName.c_str());
  if (!workbook) return fileError(fileName, QStringLiteral("the workbook cannot be created"));
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
  lxw_format* bold = workbook_add_format(workbook);
  format_set_bold(bold);
  lxw_error error = LXW_NO_ERROR;
  const auto writeText = [&](lxw_row_t row, lxw_col_t column, const QString& text, lxw_format* format) {
    // The first error sticks: later writes are skipped and that error is the one reported.
    if (error != LXW_NO_ERROR) return;
    error = worksheet_write_string(sheet, row, column, utf8(xlsxEscaped(text.left(kXlsxMaxText))).c_str(), format);
  };
  for (qsizetype i = 0; i < table.Captions.size(); ++i)
    writeText(0, static_cast<lxw_col_t>(i), table.Captions[i], bold);
  for (std::size_t r = 0; r < table.Rows.size(); ++r) {
    const auto& row = table.Rows[r];
    for (std::size_t c = 0; c < row.size(); ++c) {
      // Sheet row 0 holds the captions, so record 0 goes to row 1.
      const auto sheetRow = static_cast<lxw_row_t>(r + 1);
      const auto sheetColumn = static_cast<lxw_col_t>(c);
      if (IsNumberValue(row[c])) {
        // Spreadsheet numbers are doubles, so integers are exact up to 2^53.
        if (error == LXW_NO_ERROR) error = worksheet_write_number(sheet, sheetRow, sheetColumn, row[c].toDouble(), nullptr);
      } else if (const QString text = textOf(row[c]); !text.isEmpty()) {
        // An empty text is not written, which leaves the cell blank.
        writeText(sheetRow, sheetColumn, text, nullptr);
      }
    }
  }
  // Closing writes the file and frees the workbook, also after an error.
  const lxw_error closed = workbook_close(workbook);
  // An earlier write error outranks the result of closing, being nearer to the cause.
  if (error == LXW_NO_ERROR) error = closed;
  if (error != LXW_NO_ERROR) return fileError(fileName, QString::fromUtf8(lxw_strerror(error)));
  // rename() replaces an older file in one step.
  if (std::rename(temporaryName.c_str(), QFile::encodeName(fileName).constData()) != 0)
    return fileError(fileName, QString::fromLocal8Bit(std::strerror(errno)));
  // The file now lives under the target's name, so nothing is left for the destructor to remove.
  temporary.setAutoRemove(false);
  return {};
}

} // namespace Ivra
