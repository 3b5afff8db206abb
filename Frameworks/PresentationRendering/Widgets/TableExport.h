// The file formats a grid is saved in, written from a plain table of texts:
// spreadsheet (.xlsx), XML, HTML and ";"-separated text. Every writer
// escapes what its format needs escaped, so a cell's text reads back equal
// through a standard reader of the format; XML and HTML cannot carry control
// characters other than tab, line feed and carriage return, and drop them.
//
// Each writer writes a temporary file beside the target and renames it over
// the target only when everything was written: a failed export leaves no
// partial file and keeps an older file of the same name.
#pragma once

#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QVariant>

namespace Ivra {

struct TIvrExportTable {
  QString Title;
  QStringList Captions;
  // One entry per record, one value per caption: numbers stay numbers (the
  // spreadsheet stores them as such), everything else is its text.
  std::vector<std::vector<QVariant>> Rows;
};

// Whether a cell value is a number (integer or floating): saved as a number
// and sorted by value; every other value counts as its text.
[[nodiscard]] bool IsNumberValue(const QVariant& value);

// Each answers the error text, empty on success.
[[nodiscard]] std::string WriteTableCsv(const TIvrExportTable& table, const QString& fileName);
[[nodiscard]] std::string WriteTableXml(const TIvrExportTable& table, const QString& fileName);
[[nodiscard]] std::string WriteTableHtml(const TIvrExportTable& table, const QString& fileName);
[[nodiscard]] std::string WriteTableXlsx(const TIvrExportTable& table, const QString& fileName);

// The pieces, for their own tests: one CSV field (quoted when it holds the
// separator, a quote, a line break or outer spaces); text content and
// attribute values of XML (and of HTML, which shares the rules).
[[nodiscard]] QString CsvField(const QString& text);
[[nodiscard]] QString XmlEscaped(const QString& text);

} // namespace Ivra
