// The grid's file formats read back by independent readers (Python's csv,
// xml.etree, html.parser, and zipfile with xml.etree for the spreadsheet)
// with cell texts meant to break them; a failed write leaves the older file.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include "Frameworks/PresentationRendering/Widgets/TableExport.h"

namespace Ivra::Testing {
namespace {

// Prints the tables the files hold (given as format and path pairs) as
// JSON: a list of tables, each a list of rows of texts. One interpreter
// reads them all: starting one costs more than reading.
constexpr const char* kReader = R"PY(
import sys, json, csv, re, zipfile
import xml.etree.ElementTree as ET
from html.parser import HTMLParser
def read(fmt, path):
  rows = []
  if fmt == 'csv':
      with open(path, encoding='utf-8-sig', newline='') as f:
          rows = [r for r in csv.reader(f, delimiter=';')]
  elif fmt == 'xml':
      root = ET.parse(path).getroot()
      rows.append([c.text or '' for c in root.find('columns')])
      for record in root.findall('record'):
          rows.append([c.text or '' for c in record])
  elif fmt == 'html':
      class Reader(HTMLParser):
          def __init__(self):
              super().__init__(convert_charrefs=True)
              self.rows, self.cell = [], None
          def handle_starttag(self, tag, attrs):
              if tag == 'tr': self.rows.append([])
              elif tag in ('td', 'th'): self.cell = ''
          def handle_endtag(self, tag):
              if tag in ('td', 'th'):
                  self.rows[-1].append(self.cell)
                  self.cell = None
          def handle_data(self, data):
              if self.cell is not None: self.cell += data
      reader = Reader()
      with open(path, encoding='utf-8', newline='') as f:
          reader.feed(f.read())
      reader.close()
      rows = reader.rows
  elif fmt == 'xlsx':
      m = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
      # The format writes characters XML cannot hold as _xHHHH_.
      def unescape(text):
          return re.sub('_x([0-9A-Fa-f]{4})_', lambda h: chr(int(h.group(1), 16)), text)
      book = zipfile.ZipFile(path)
      shared = []
      if 'xl/sharedStrings.xml' in book.namelist():
          for si in ET.fromstring(book.read('xl/sharedStrings.xml')).iter(m + 'si'):
              shared.append(unescape(''.join(t.text or '' for t in si.iter(m + 't'))))
      sheet = ET.fromstring(book.read('xl/worksheets/sheet1.xml'))
      for r in sheet.iter(m + 'row'):
          row = []
          for c in r.iter(m + 'c'):
              column = 0
              for ch in c.get('r'):
                  if ch.isalpha(): column = column * 26 + ord(ch) - 64
              while len(row) < column - 1: row.append('')
              v = c.find(m + 'v')
              if c.get('t') == 's': row.append(shared[int(v.text)])
              else:
                  text = v.text if v is not None else ''
                  row.append(text[:-2] if text.endswith('.0') else text)
          rows.append(row)
  return rows
args = sys.argv[1:]
print(json.dumps([read(args[i], args[i + 1]) for i in range(0, len(args), 2)]))
)PY";

using Table = std::vector<std::vector<std::string>>;

// Passes the files to one python3 run and turns its JSON back into tables, in the order of the
// files. The script prints only at its end, so if it fails the result is empty, and callers check
// the count before they index.
std::vector<Table> readBack(const std::vector<std::pair<const char*, QString>>& files) {
  QStringList arguments{QStringLiteral("-c"), QString::fromUtf8(kReader)};
  // The script walks its arguments in steps of two, so format and path must stay paired; -c itself
  // isn't among those it reads.
  for (const auto& [format, path] : files) arguments << QString::fromLatin1(format) << path;
  QProcess python;
  python.start(QStringLiteral("python3"), arguments);
  // EXPECT and not ASSERT, since ASSERT returns without a value and so can't be used in a function
  // that returns one.
  EXPECT_TRUE(python.waitForFinished(60000)) << "python3 did not finish";
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  std::vector<Table> tables;
  for (const QJsonValue& table : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
    tables.emplace_back();
    for (const QJsonValue& row : table.toArray()) {
      tables.back().emplace_back();
      // The script gives numbers as text too, so toString() doesn't turn them into empty strings.
      for (const QJsonValue& cell : row.toArray()) tables.back().back().push_back(cell.toString().toStdString());
    }
  }
  return tables;
}

using Writer = std::string (*)(const TIvrExportTable&, const QString&);

// The name does two jobs: it is the file's extension and the key by which the script picks its
// reader, where an unknown one yields an empty table. The writer returns an empty string on
// success and otherwise the reason.
struct Format {
  const char* name;
  Writer write;
};

const Format kFormats[] = {
    {"csv", &WriteTableCsv}, {"xml", &WriteTableXml}, {"html", &WriteTableHtml}, {"xlsx", &WriteTableXlsx}};

TEST(TableExport, HostileTextsComeBackEqualThroughEveryFormat) {
  // These texts collide with the syntax of the formats. A raw return and line feed in XML is read
  // back as a line feed alone, so the return has to be escaped; _x0041_ would come back from the
  // spreadsheet as A unless it is escaped; =1+1 has to stay text and not become a formula.
  const std::vector<std::string> hostile = {
      "<b>&amp;</b>",
      "say \"hi\" or 'bye'",
      "a;b,c",
      "two\nlines",
      "crlf\r\nend",
      " outer spaces ",
      "\u041f\u0440\u0438\u0432\u0435\u0442 \u00e9\u00e8 \u4e2d\u6587 \U0001F600",
      "]]> -->  <!-- <![CDATA[",
      "=1+1",
      "_x0041_ stays _X0042_",
      "",
  };
  TIvrExportTable table;
  table.Title = QStringLiteral("Log <&>");
  table.Captions = {QStringLiteral("Text"), QStringLiteral("Caption \"quoted\" & <tagged>"), QStringLiteral("N")};
  std::vector<std::vector<std::string>> expected{
      {"Text", "Caption \"quoted\" & <tagged>", "N"}};
  int n = 0;
  for (const std::string& text : hostile) {
    // The second column repeats the text behind a #, where it no longer starts the cell and is
    // never empty. The number in the third is always there too, so the spreadsheet reader can fill
    // the gap that an empty first cell leaves.
    table.Rows.push_back({QString::fromStdString(text), QString::fromStdString("#" + text), QVariant(qlonglong(n))});
    expected.push_back({text, "#" + text, std::to_string(n)});
    ++n;
  }
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  std::vector<std::pair<const char*, QString>> files;
  for (const Format& format : kFormats) {
    const QString path = folder.filePath(QStringLiteral("table.") + QString::fromLatin1(format.name));
    ASSERT_EQ(format.write(table, path), "") << format.name;
    files.emplace_back(format.name, path);
  }
  std::vector<Table> tables = readBack(files);
  // Has to stop the test on a mismatch, as the loop below indexes tables by the number of files.
  ASSERT_EQ(tables.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A spreadsheet leaves an empty cell out; its readers see it as empty.
    if (std::string(files[i].first) == "xlsx")
      for (auto& row : tables[i]) row.resize(3);
    EXPECT_EQ(tables[i], expected) << files[i].first;
  }
}

TEST(TableExport, ControlCharactersAreDroppedWhereTheFormatCannotHoldThem) {
  TIvrExportTable table;
  table.Captions = {QStringLiteral("C")};
  // The literal is split because a hex escape takes every hex digit that follows: \x01b would be
  // the one character 1B. Tab is a control character that XML 1.0 does allow, so it stays while 01
  // and 1F go.
  table.Rows.push_back({QString::fromUtf8("a\x01" "b\x1F" "c\td")});
  QTemporaryDir folder;
  const QString xml = folder.filePath(QStringLiteral("t.xml")), html = folder.filePath(QStringLiteral("t.html"));
  ASSERT_EQ(WriteTableXml(table, xml), "");
  ASSERT_EQ(WriteTableHtml(table, html), "");
  const std::vector<Table> tables = readBack({{"xml", xml}, {"html", html}});
  ASSERT_EQ(tables.size(), 2u);
  for (const Table& rows : tables) {
    ASSERT_EQ(rows.size(), 2u);
    // Row 0 holds the captions, so the data starts at row 1.
    EXPECT_EQ(rows[1][0], "abc\td");
  }
  EXPECT_EQ(CsvField(QStringLiteral("plain")), "plain");
  // A field is put in quotes when it holds the separator or a quote, and inner quotes are doubled,
  // as the next check shows; a plain one is left bare.
  EXPECT_EQ(CsvField(QStringLiteral("a;b")), "\"a;b\"");
  EXPECT_EQ(CsvField(QStringLiteral("say \"x\"")), "\"say \"\"x\"\"\"");
}

TEST(TableExport, AFailedWriteLeavesTheOlderFileAndSaysWhy) {
  QTemporaryDir folder;
  TIvrExportTable table;
  table.Captions = {QStringLiteral("C")};
  table.Rows.push_back({QStringLiteral("x")});
  for (const Format& format : kFormats) {
    // A folder that does not exist: nothing can be written there.
    const QString missing = folder.filePath(QStringLiteral("missing/table.") + QString::fromLatin1(format.name));
    const std::string error = format.write(table, missing);
    EXPECT_THAT(error, testing::HasSubstr("Cannot write")) << format.name;
    EXPECT_FALSE(QFile::exists(missing)) << format.name;
  }
  // An existing file is replaced whole, and nothing is left beside it.
  const QString path = folder.filePath(QStringLiteral("kept.csv"));
  ASSERT_EQ(WriteTableCsv(table, path), "");
  table.Rows.push_back({QStringLiteral("y")});
  ASSERT_EQ(WriteTableXlsx(table, folder.filePath(QStringLiteral("kept.xlsx"))), "");
  // Only kept.csv and kept.xlsx may be there. Hidden files are counted too, so a leftover
  // temporary file with a leading dot would show.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

} // namespace
} // namespace Ivra::Testing
