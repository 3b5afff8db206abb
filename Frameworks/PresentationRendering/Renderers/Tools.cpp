/*
 * Connects tool bar exports to the grid export code and enters the tool renderers with the host.
 * An export passes the grid's definition object, which is mapped to its renderer and handed to
 * ExportGrid, and the result travels back as a file name or an error text.
 */
#include "Frameworks/PresentationRendering/Renderers/Tools.h"

#include <QString>

#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Mappers/Instance.h"
#include "Frameworks/PresentationRendering/Renderers/EditControl.h"
#include "Frameworks/PresentationRendering/Renderers/GridExport.h"
#include "Frameworks/PresentationRendering/Renderers/ImageList.h"
#include "Frameworks/PresentationRendering/Renderers/ToolBar.h"

namespace Ivra {

namespace {

// The toolbar's save-as buttons write the grid that the host shows for the
// button's control.
TIvrExportOutcome exportShownGrid(TIvrApplication& host, TIvpControl& grid, TIvrExportFormat format,
                                  const QString& fileName) {
  TIvrAbstractRenderer* renderer = nullptr;
  // A failed lookup and a null renderer end alike: FileName stays empty, Error holds the text, and
  // ExportGrid is not reached.
  if (!host.InstanceMapper().TryGet(&grid, renderer) || !renderer)
    return {{}, QStringLiteral("The grid to save is not shown")};
  // The cast below converts by number, so both enums must agree value for value: Csv, 3, arrives
  // as Text. Renumbering one enum alone stops the build here.
  static_assert(static_cast<int>(TIvrExportFormat::Excel) == static_cast<int>(TIvrGridExportFormat::Excel) &&
                static_cast<int>(TIvrExportFormat::Xml) == static_cast<int>(TIvrGridExportFormat::Xml) &&
                static_cast<int>(TIvrExportFormat::Html) == static_cast<int>(TIvrGridExportFormat::Html) &&
                static_cast<int>(TIvrExportFormat::Csv) == static_cast<int>(TIvrGridExportFormat::Text));
  const TIvrGridExportResult result =
      ExportGrid(*renderer, static_cast<TIvrGridExportFormat>(format), fileName.toStdString());
  return {QString::fromStdString(result.FileName), QString::fromStdString(result.Error)};
}

} // namespace

void registerToolRenderers() {
  // Without this the tool bar keeps its default of no exporter, and exports write nothing.
  TIvrToolBarRenderer::SetGridExporter(&exportShownGrid);
  TIvrToolBarRenderer::Register();
  TIvrEditControlRenderer::Register();
  TIvrImageListRenderer::Register();
}

} // namespace Ivra
