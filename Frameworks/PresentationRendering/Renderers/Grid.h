// The grid renderer: a TIvpGrid shown without a data source of its own.
// Every grid item is a record, every field a column (a card row in the card
// layouts), every item field a cell. The grid's Behaviour picks the layout:
// a banded table, one wide card, several cards, or a property list (one row
// per item: its label and its value).
//
// The renderer follows the grid's fields, items and cells through class
// subscriptions; a commit's many changes cost one deferred view update. It
// writes the user's choices back: the focused record into SelectedItem, the
// cell being edited into EditingItemField, entered values into their cells,
// column widths, positions and sorting into the fields. Double clicks and
// the icon and sound buttons of a cell become events for the server.
//
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include <QColor>
#include <QPointer>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/PresentationRendering/Renderers/Definitions.h"
#include "Frameworks/PresentationRendering/Renderers/Validation.h"

class QAbstractItemView;
class QFrame;
class QModelIndex;
class QTableView;
class QTransposeProxyModel;

namespace Ivra {

class TIvpGrid;
class TIvpGridField;
class TIvpGridItem;
class TIvpGridItemField;
class TIvrGridDelegate;
class TIvrGridModel;
class TIvrGridSortFilter;
struct TIvrEditProperties;
struct TIvrExportTable;

// Where a field's column lies in a banded table: its band, its column
// within the band and its row; a full-height band's columns span every row.
struct TIvrBandPosition {
  TIvpGridField* Field = nullptr;
  int Band = 0;
  int Column = 0;
  int Row = 0;
  bool FullHeight = false;
};

// The non-section fields laid out in bands: by RowIndex, then ColIndex; a
// field of row 0 whose FullHeight differs from the open band's opens a new
// band at its ColIndex; a field of a lower row goes to the band whose range
// holds its ColIndex. Answers the positions in that order and the number of
// rows (LineCount).
std::vector<TIvrBandPosition> ArrangeBands(std::vector<TIvpGridField*> fields, int& lineCount);

class TIvrGridRenderer : public TIvrAbstractRenderer {
  IVRA_CLASS(TIvrGridRenderer)

  TIvrGridRenderer(TIvrApplication& application, TIvpObject* definition, TIvrAbstractRenderer* parentRenderer);
  ~TIvrGridRenderer() override;

  // Enters the renderer in the host's factory for TIvpGrid.
  static void Register();

  void Release() override;
  [[nodiscard]] int PreferredHeight() const override;

  [[nodiscard]] TIvpGrid* Grid() const noexcept { return grid_; }
  // The table, the card view (a transposed table: a column per card) or the property list.
  [[nodiscard]] QTableView* View() const noexcept { return view_; }
  [[nodiscard]] TIvrGridModel* Model() const noexcept { return model_; }
  [[nodiscard]] TIvrGridSortFilter* Sorted() const noexcept { return sorted_; }
  [[nodiscard]] int RelativeWidthBase() const noexcept { return relativeWidthBase_; }
  [[nodiscard]] bool AutoCardWidth() const noexcept { return autoCardWidth_; }
  // The width of a card (Behaviour 2), of every card column.
  [[nodiscard]] int CardWidth() const noexcept { return cardWidth_; }
  // The border shown around a searched or highlighted grid, and its colour.
  [[nodiscard]] int BorderWidth() const;
  [[nodiscard]] static QColor FrameColor();
  // The pixels of a field's column (or card row).
  [[nodiscard]] int ColumnWidth(const TIvpGridField& field) const;
  // Where the table shows each field, in the order the columns were made.
  [[nodiscard]] const std::vector<TIvrBandPosition>& Bands() const noexcept { return bands_; }

  // The view's index of an item's cell in a field's column (in a property
  // list: the item's value); invalid when not shown.
  [[nodiscard]] QModelIndex ViewIndex(const TIvpGridItem* item, const TIvpGridField* field) const;
  // The model's record and column of a view index; false elsewhere.
  bool ModelPosition(const QModelIndex& viewIndex, int& record, int& column) const;
  // The item of a view index; null where there is none.
  [[nodiscard]] TIvpGridItem* ItemAt(const QModelIndex& viewIndex) const;
  // The grid item field a view index shows; null where there is none.
  [[nodiscard]] TIvpGridItemField* CellAt(const QModelIndex& viewIndex) const;
  // The records in the order shown, the visible columns in their order:
  // what a saved file holds.
  [[nodiscard]] TIvrExportTable ExportTable() const;

  // In-place editing, for the view's delegate. Opening an editor makes the
  // cell the grid's editing cell (the server answers with Grid.Editor);
  // closing it checks the value and writes an accepted or corrected one.
  [[nodiscard]] QWidget* OpenEditor(QWidget* parent, const QModelIndex& viewIndex);
  void CloseEditor(QWidget* editor, const QModelIndex& viewIndex);
  [[nodiscard]] const TIvrEditProperties* EditProperties() const noexcept { return editProperties_.get(); }
  [[nodiscard]] QWidget* OpenedEditor() const noexcept { return openedEditor_; }
  // What the last check of an entered value said.
  [[nodiscard]] const TIvrValidation& LastValidation() const noexcept { return lastValidation_; }
  // A button of an icon or sound cell, by its index (1-based).
  void CellButtonClick(int button);
  // A key the open editor's field did not take: a hint by the field says
  // what the editor takes.
  void SayRefusedKey(QWidget* field);

protected:
  void CreateControl(TIvpObject* definition, QWidget*& control) override;
  void InitializeControl() override;
  void Subscribe() override;
  void Unsubscribe() override;
  void UpdateScheduled() override;
  void PerformUpdate() override;
  void DefinitionChanged(TObject* sender, const TIvcNotification& notification) override;

private:
  friend class TIvrGridEvents;

  void BuildView();
  void BuildBandedTable();
  void BuildWideCard();
  void BuildCards();
  void BuildPropertyList();
  void FillRows();
  void ArrangeCardRows(bool create);
  void AddField(TIvpGridField* field);
  void AddCell(TIvpGridItemField& cell);
  void AttachEvents();
  void ComputeRelativeWidthBase();
  void ApplyColumnWidths();
  void ApplySorting();
  void ApplySearch();
  void ApplyBorder();
  void ApplyColumnVisibility(int column);
  void FocusSelectedItem();
  void RemoveDeletedRecords();
  void ApplyRowHeights();
  void WidenAutoCard(const QString& text);
  [[nodiscard]] std::vector<TIvpGridField*> GridFields() const;
  [[nodiscard]] QModelIndex ViewIndexOf(int record, int column) const;
  [[nodiscard]] bool Cards() const;

  // The control's and the view's handlers.
  void FocusedRecordChanged();
  void CellDoubleClick(const QModelIndex& viewIndex);
  void SortingChanged(int viewColumn, Qt::SortOrder order);
  void ColumnPositionChanged();
  void ColumnSizeChanged(int viewColumn, int oldWidth, int newWidth);
  void Resized();
  bool ShortCutKey(QWidget* editor, int key, Qt::KeyboardModifiers modifiers);

  // The store's notifications.
  void FieldChanged(TObject* sender, const TIvcNotification& notification);
  void FieldCreated(TObject* sender, const TIvcNotification& notification);
  void FieldDestroyed(TObject* sender, const TIvcNotification& notification);
  void ItemCreated(TObject* sender, const TIvcNotification& notification);
  void ItemChanged(TObject* sender, const TIvcNotification& notification);
  void ItemDestroyed(TObject* sender, const TIvcNotification& notification);
  void CellCreated(TObject* sender, const TIvcNotification& notification);
  void CellChanged(TObject* sender, const TIvcNotification& notification);

  TIvpGrid* grid_ = nullptr;
  QFrame* frame_ = nullptr;
  QTableView* view_ = nullptr;
  TIvrGridModel* model_ = nullptr;
  TIvrGridSortFilter* sorted_ = nullptr;
  QTransposeProxyModel* transposed_ = nullptr;
  TIvrGridDelegate* delegate_ = nullptr;
  QObject* events_ = nullptr;
  std::vector<TIvrBandPosition> bands_;
  int relativeWidthBase_ = 0;
  bool autoCardWidth_ = false;
  int cardWidth_ = 0;
  bool inUpdate_ = false;
  bool focusAttached_ = false;
  // Set while the renderer itself sizes, moves or sorts columns.
  int arranging_ = 0;
  // The items whose rows are taller than one line now.
  std::unordered_set<const TIvpGridItem*> heightened_;
  bool rowHeightsStale_ = false;
  std::unique_ptr<TIvrEditProperties> editProperties_;
  QPointer<QWidget> openedEditor_;
  TIvrValidation lastValidation_;
  TIvcSubscriptionId fieldChangedSubscription_;
  TIvcSubscriptionId fieldCreatedSubscription_;
  TIvcSubscriptionId fieldDestroyedSubscription_;
  TIvcSubscriptionId itemCreatedSubscription_;
  TIvcSubscriptionId itemChangedSubscription_;
  TIvcSubscriptionId itemDestroyedSubscription_;
  TIvcSubscriptionId cellCreatedSubscription_;
  TIvcSubscriptionId cellChangedSubscription_;
};

} // namespace Ivra
