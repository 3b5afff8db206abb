// Saves what a grid renderer shows to a file: every record in the order
// shown (groups expanded), the visible columns in their shown order, the
// texts as the cells display them. The toolbar's "save as" buttons call this.
//
// Formats and their extensions: Excel "xlsx" (the current spreadsheet
// format: nothing on this platform writes the old binary one), XML "xml",
// HTML "html", text "csv" with ";" between the values and nothing before or
// after a line. A file name without the format's extension gets it.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace Ivra {

class TIvrAbstractRenderer;

enum class TIvrGridExportFormat : std::uint8_t { Excel = 0, Xml = 1, Html = 2, Text = 3 };

struct TIvrGridExportResult {
  // The file written (the name with its extension); empty when nothing was.
  std::string FileName;
  // Why nothing was written; empty on success.
  std::string Error;

  [[nodiscard]] bool Succeeded() const noexcept { return Error.empty(); }
};

// The extension a format's files get, without the dot ("xlsx", "xml", "html", "csv").
[[nodiscard]] const char* GridExportExtension(TIvrGridExportFormat format) noexcept;

// Writes the grid shown by `renderer` to `fileName` in `format`. A renderer
// that shows no grid, or a file that cannot be written, gives an error text
// and leaves no partial file behind.
[[nodiscard]] TIvrGridExportResult ExportGrid(TIvrAbstractRenderer& renderer, TIvrGridExportFormat format,
                                              const std::string& fileName);

} // namespace Ivra
