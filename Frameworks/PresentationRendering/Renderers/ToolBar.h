// The tool bar renderer: a TIvpToolBar as a stack of tool bar controls, one
// per section, holding the section's groups and items. Tool values are
// written back, button clicks posted, drop-down choices offered, and the
// export button writes its grid into a file under the user's documents
// folder and opens it.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QDateTime>
#include <QString>

#include "Frameworks/PresentationRendering/Renderers/Definitions.h"

class QComboBox;
class QPushButton;

namespace Ivra {

class TIvpControl;
class TIvpEditorLookupItem;
class TIvpToolBar;
class TIvpToolButton;
class TIvpToolButtonSaveAs;
class TIvpToolEditor;
class TIvpToolGroup;
class TIvpToolItem;
class TIvpToolSection;
class TIvrContainer;
class TIvrPopupMenu;
class TIvrToolBar;
class TIvrToolItem;

// The formats the export button offers, in the order of its menu.
enum class TIvrExportFormat : std::uint8_t { Excel = 0, Xml = 1, Html = 2, Csv = 3 };

// What an export wrote: the file (its name as written), or why nothing was.
struct TIvrExportOutcome {
  QString FileName;
  QString Error;
};
// Writes the grid shown for `grid` into the file; the grid renderer's.
using TIvrGridExporter = TIvrExportOutcome (*)(TIvrApplication& host, TIvpControl& grid, TIvrExportFormat format,
                                               const QString& fileName);
// Opens a written file with the program the desktop associates with it.
using TIvrFileOpener = void (*)(const QString& fileName);
using TIvrClock = QDateTime (*)();

class TIvrToolBarRenderer : public TIvrAbstractRenderer {
  IVRA_CLASS(TIvrToolBarRenderer)

  // Bars of sections, and the height of a button.
  static constexpr int kBarHeight = 28;
  static constexpr int kButtonHeight = 24;
  // A lookup combo: at most this wide, this much wider than its widest caption.
  static constexpr int kMaxComboWidth = 390;
  static constexpr int kComboRoom = 25;
  // Items of a group with this Order sit at the bar's right end.
  static constexpr std::int32_t kRightAlignedOrder = 2147483647;

  TIvrToolBarRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer);
  ~TIvrToolBarRenderer() override;

  // Enters the renderer in the host's factory for TIvpToolBar.
  static void Register();
  // Null restores the default: no exporter (nothing is written), the
  // desktop's opener, the system clock.
  static void SetGridExporter(TIvrGridExporter exporter) noexcept;
  static void SetFileOpener(TIvrFileOpener opener) noexcept;
  static void SetClock(TIvrClock clock) noexcept;

  // The folder exports go to: "IVRA" in the user's documents folder.
  [[nodiscard]] static QString ExportFolder();
  // "<folder>/<name> (<year_month_day_hours_minutes_seconds>).<extension>",
  // with " (2)", " (3)" ... before the extension while such a file exists.
  [[nodiscard]] static QString ExportFileName(const QString& folder, const QString& name, TIvrExportFormat format,
                                              const QDateTime& now);
  // Width scaled by the tool editor's Size: 1 doubles, 2 halves, 3 quarters.
  [[nodiscard]] static int ScaleWidth(const TIvpToolEditor& item, int width) noexcept;

  [[nodiscard]] TIvpToolBar* ToolBarDefinition() const noexcept { return toolBarDefinition_; }
  [[nodiscard]] TIvrToolBar* BarOf(const TIvpToolSection* section) const;
  [[nodiscard]] TIvrToolItem* ItemOf(const TIvpToolItem* item) const;
  // The open drop-down or export menu.
  [[nodiscard]] TIvrPopupMenu* Popup() const noexcept { return popup_.get(); }

  // The export menu's entry, as if chosen (the menu must be open). The
  // export itself runs in the host's next batch, where a failure is shown
  // in the host's error box.
  void ExportClicked(TIvrExportFormat format);

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void Subscribe() override;
  void Unsubscribe() override;
  void PerformUpdate() override;

private:
  void AddItem(TIvrToolBar* bar, TIvpToolItem* item, bool beginGroup, bool rightAligned);
  void UpdateItem(TIvpToolItem* item);
  void FillLookup(TIvpToolEditor* item, TIvrToolItem* toolItem);

  void EditorValueChanged(TIvpToolEditor* item);
  void EditorValidate(TIvpToolEditor* item);
  void DateChanged(TIvpToolEditor* item);
  void LookupChanged(TIvpToolEditor* item);
  void BooleanClicked(TIvpToolItem* item);
  void ButtonClicked(TIvpToolButton* item);
  void ShowLookupMenu(TIvpToolButton* item);
  void LookupItemClicked(TIvpToolButton* item, TIvpEditorLookupItem* lookupItem);
  void ShowExportMenu(TIvpToolButtonSaveAs* item);

  void ItemCreated(TObject* sender, const TIvcNotification& notification);
  void ItemChanged(TObject* sender, const TIvcNotification& notification);
  void ItemDestroyed(TObject* sender, const TIvcNotification& notification);
  void GroupChanged(TObject* sender, const TIvcNotification& notification);
  void SectionChanged(TObject* sender, const TIvcNotification& notification);

  [[nodiscard]] bool OwnSection(const TIvpObject* section) const;
  void runExport(TObject*);

  TIvpToolBar* toolBarDefinition_ = nullptr;
  TIvrContainer* container_ = nullptr;
  std::unique_ptr<TIvrPopupMenu> popup_;
  // The export chosen, waiting for the host's next batch.
  struct TPendingExport {
    TIvpToolButtonSaveAs* Item = nullptr;
    TIvrExportFormat Format = TIvrExportFormat::Excel;
  };
  std::vector<TPendingExport> pendingExports_;
  TIvcSubscriptionId itemChanged_;
  TIvcSubscriptionId itemCreated_;
  TIvcSubscriptionId itemDestroyed_;
  TIvcSubscriptionId groupChanged_;
  TIvcSubscriptionId sectionChanged_;
};

} // namespace Ivra
