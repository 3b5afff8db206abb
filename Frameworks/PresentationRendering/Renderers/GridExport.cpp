/*
 * Turns the grid on screen into a table of captions and rows and hands it to the writer of the
 * chosen format. ExportGrid checks the renderer and the file name, completes the extension, asks
 * the renderer for its ExportTable, and takes the writer's returned text as the error, empty
 * meaning success. ExportTable gets the column order from the view's header, the row order from
 * the sorting and searching proxy, and the values from the model's export role.
 */
#include "Frameworks/PresentationRendering/Renderers/GridExport.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QTableView>

#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/PresentationRendering/Renderers/Grid.h"
#include "Frameworks/PresentationRendering/Widgets/GridModel.h"
#include "Frameworks/PresentationRendering/Widgets/GridSort.h"
#include "Frameworks/PresentationRendering/Widgets/TableExport.h"

namespace Ivra {

const char* GridExportExtension(TIvrGridExportFormat format) noexcept {
  switch (format) {
    case TIvrGridExportFormat::Excel: return "xlsx";
    case TIvrGridExportFormat::Xml: return "xml";
    case TIvrGridExportFormat::Html: return "html";
    case TIvrGridExportFormat::Text: return "csv";
  }
  // Reached only by a value outside the enumeration; ExportGrid then ends in its default case with
  // an error.
  return "";
}

TIvrExportTable TIvrGridRenderer::ExportTable() const {
  TIvrExportTable table;
  // The columns in the order shown: a card view lists them down its rows.
  std::vector<int> columns;
  if (model_->PropertyList()) {
    columns = {0, 1};
    table.Captions = {QString(), QString()};
  } else {
    // A transposed view has the fields down its side, so the vertical header knows their order.
    const QHeaderView* header = transposed_ ? view_->verticalHeader() : view_->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
      // Moving a column changes its visual place, not its logical index: with columns 0, 1, 2
      // shown as 2, 0, 1, place 0 gives column 2.
      const int column = header->logicalIndex(visual);
      const TIvpGridField* field = model_->Mapper().FieldAt(column);
      if (!field || !field->Visible) continue;
      columns.push_back(column);
      table.Captions.push_back(model_->Column(column).Caption);
    }
  }
  // Every record the search leaves, in the order shown.
  table.Rows.reserve(static_cast<std::size_t>(sorted_->rowCount()));
  for (int row = 0; row < sorted_->rowCount(); ++row) {
    const int record = sorted_->mapToSource(sorted_->index(row, 0)).row();
    // A deleted item's record waits for the next update to go.
    if (!model_->Mapper().ItemAt(record)) continue;
    std::vector<QVariant> values;
    values.reserve(columns.size());
    // Read from the model by record, in the order of `columns`, so that each value stands under
    // its caption.
    for (int column : columns) values.push_back(model_->index(record, column).data(TIvrGridModel::kExportRole));
    table.Rows.push_back(std::move(values));
  }
  return table;
}

TIvrGridExportResult ExportGrid(TIvrAbstractRenderer& renderer, TIvrGridExportFormat format,
                                const std::string& fileName) {
  TIvrGridExportResult result;
  auto* grid = dynamic_cast<TIvrGridRenderer*>(&renderer);
  if (!grid || renderer.Released() || !grid->View()) {
    result.Error = "The control shows no grid";
    return result;
  }
  const QString extension = QString::fromLatin1(GridExportExtension(format));
  QString target = QString::fromStdString(fileName);
  if (target.isEmpty()) {
    result.Error = "No file name";
    return result;
  }
  // For Excel, "report.XLSX" stays as it is and "report.csv" becomes "report.csv.xlsx", whose
  // title is then "report.csv".
  if (QFileInfo(target).suffix().compare(extension, Qt::CaseInsensitive) != 0) target += u'.' + extension;
  TIvrExportTable table = grid->ExportTable();
  table.Title = QFileInfo(target).completeBaseName();
  switch (format) {
    case TIvrGridExportFormat::Excel: result.Error = WriteTableXlsx(table, target); break;
    case TIvrGridExportFormat::Xml: result.Error = WriteTableXml(table, target); break;
    case TIvrGridExportFormat::Html: result.Error = WriteTableHtml(table, target); break;
    case TIvrGridExportFormat::Text: result.Error = WriteTableCsv(table, target); break;
    default: result.Error = "Unknown export format"; break;
  }
  if (result.Succeeded()) result.FileName = target.toStdString();
  return result;
}

} // namespace Ivra
