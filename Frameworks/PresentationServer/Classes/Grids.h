// Grids: domain objects shown as the rows of a presentation grid. Rows are
// the items of an application item manager over the row class; columns
// compute their cells from query-language expressions over the row object.
// With dependency tracking every value a cell read is recorded against its
// row, so a commit refreshes exactly the rows whose values it touched, and
// a grid of any size costs only what changed.
//
// A row keeps its own cells: finding them by a query over every cell of the
// store would make each row update cost the size of the grid.
//
// A tooled grid puts Add, Delete, Up and Down over a grid.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/PresentationServer/Classes/Classes.h"
#include "Frameworks/PresentationServer/Classes/ToolBars.h"

namespace Ivra {

class TIvaGrid;
class TIvaGridColumn;
class TIvcInstanceFactory;
class TIvcInstanceFilter;
class TIvcScriptVariableList;
class TIvcStorageAbstractClient;
class TIvcMetadataAttribute;
class TIvcMetadataClass;
class TIvcScriptExpression;
class TIvpGrid;
class TIvpGridField;
class TIvpGridItem;
class TIvpGridItemField;
class TIvsEditor;
class TIvsGrid;
class TIvsGridColumn;
class TIvsTooledGrid;

// Grid flags.
inline constexpr std::int32_t ivsGridReadOnly = 1;
inline constexpr std::int32_t ivsGridCustomRowStyle = 2;
inline constexpr std::int32_t ivsGridNoCellEdits = 4;
inline constexpr std::int32_t ivsGridNoDependencyTracking = 8;

inline constexpr const char* kIvsGridAddHint = "Add an item to the table";
inline constexpr const char* kIvsGridDeleteHint = "Delete the selected item from the table";

class TIvsGridItem : public TIvsItem {
  IVRA_CLASS(TIvsGridItem)

  TIvsGridItem() = default;
  // Unless the grid is going: a selected row clears the selection first,
  // then its cells and its model row are deleted.
  ~TIvsGridItem() override;

  void CreateDefinition(TIvpObject*& definition) override;
  void PositionChanged() override;
  void DependencyChanged() override;
  void ObjectUpdated() override;

  // Colours, highlight and Order from the row's object and position; true
  // (and written) when any differed.
  bool UpdateStyle();
  // Recomputes every cell, posting those that changed.
  void UpdateCells();

  [[nodiscard]] TIvsGrid& Grid() const;
  [[nodiscard]] TIvpGridItem* Row() const noexcept { return row_; }
  // The row's cell of the field; null when there is none.
  [[nodiscard]] TIvpGridItemField* CellOf(const TIvpGridField* field) const;

private:
  friend class TIvsGrid;
  friend class TIvsGridColumn;

  TIvpGridItem* row_ = nullptr;
  std::vector<TIvpGridItemField*> cells_;
};

class TIvsGridColumn : public TIvsItem {
  IVRA_CLASS(TIvsGridColumn)

  TIvsGridColumn() = default;
  // Unless the grid is going, the column's cells leave their rows and its
  // field is deleted (the store takes the cells with it).
  ~TIvsGridColumn() override;

  // The editor of this column's cell in the row; null when it is not editable.
  [[nodiscard]] virtual std::unique_ptr<TIvsEditor> CellEditor(TIvsGridItem& row) = 0;
  virtual void ComputeValue(TIvsGridItem& row, TIvcDataContainer& value) = 0;

  // Value and hint of the cell; written when either differs. True when it changed.
  bool UpdateCell(TIvsGridItem& row, TIvpGridItemField& cell);
  // Makes, computes and inserts the row's cell of this column.
  void CreateCell(TIvsGridItem& row);

  [[nodiscard]] TIvsGrid& Grid() const noexcept { return *grid_; }
  [[nodiscard]] TIvpGridField* Field() const noexcept { return field_; }

  // Inside a change block of the client: a stored column of the grid. Without
  // a caption, the name of the attribute the expression ends in.
  static TIvaGridColumn& CreateConfiguration(TIvcStorageAbstractClient& client, TIvaGrid& grid,
                                             const std::string& expressionText, std::int32_t rowIndex,
                                             std::int32_t colIndex, const std::string& caption,
                                             std::uint8_t viewType, std::int32_t sortingIndex,
                                             std::uint8_t sortingDirection, std::int32_t groupingIndex,
                                             std::uint8_t widthType, std::int32_t width, bool visible,
                                             bool hideCaption);
  static TIvaGridColumn& CreateConfigurationShort(TIvcStorageAbstractClient& client, TIvaGrid& grid,
                                                  const std::string& expressionText, std::int32_t rowIndex,
                                                  std::int32_t colIndex, std::uint8_t widthType, std::int32_t width);
  static TIvaGridColumn& CreateConfigurationSorted(TIvcStorageAbstractClient& client, TIvaGrid& grid,
                                                   const std::string& expressionText, std::int32_t rowIndex,
                                                   std::int32_t colIndex, std::int32_t sortingIndex,
                                                   std::uint8_t sortingDirection, std::uint8_t widthType,
                                                   std::int32_t width);

protected:
  // Inserts the field and hands the column to the grid's columns, then
  // gives every existing row its cell.
  static void attach(std::unique_ptr<TIvsGridColumn> column, TIvsGrid& grid, std::unique_ptr<TIvpGridField> field);
  // For columns an application manager makes.
  void bind(TIvsGrid& grid, TIvpGridField* field) noexcept {
    grid_ = &grid;
    field_ = field;
  }

private:
  TIvsGrid* grid_ = nullptr;
  TIvpGridField* field_ = nullptr;
};

class TIvsGridColumnExpression : public TIvsGridColumn {
  IVRA_CLASS(TIvsGridColumnExpression)

  TIvsGridColumnExpression() = default;

  // Inside a presentation change block: a column after the grid's others
  // (ColIndex = their count) over the expression parsed for the row class.
  // A text that does not parse gives a column without caption or values.
  static TIvsGridColumnExpression& Create(TIvsGrid& grid, std::string caption, std::string_view expressionText);

  [[nodiscard]] std::unique_ptr<TIvsEditor> CellEditor(TIvsGridItem& row) override;
  // An object value shows the object's text, except icon and sound
  // references, which show the icon or sound.
  void ComputeValue(TIvsGridItem& row, TIvcDataContainer& value) override;
  // Parses a new text; false when it is the kept one. A parse error leaves
  // the column empty and clears its caption.
  bool Reparse(std::string_view text, TIvcScriptVariableList* variables = nullptr);

  [[nodiscard]] const TIvcMetadataAttribute* Attribute() const noexcept { return attribute_; }
  [[nodiscard]] TIvcScriptExpression* Expression() const noexcept { return expression_.get(); }
  [[nodiscard]] const std::string& ExpressionText() const noexcept { return expressionText_; }

private:
  void evaluate(TIvsGridItem& row, TIvcDataContainer& value, bool display);
  [[nodiscard]] bool mediaColumn() const;

  bool parsed_ = false;
  const TIvcMetadataAttribute* attribute_ = nullptr;
  IntrusivePtr<TIvcScriptExpression> expression_;
  std::string expressionText_;
};

// A column configured by a stored TIvaGridColumn, kept in step with it both
// ways: configuration edits show at once, and the user's layout changes in
// the renderer are written back.
class TIvsGridColumnReport : public TIvsGridColumnExpression {
  IVRA_CLASS(TIvsGridColumnReport)

  TIvsGridColumnReport() = default;

  void CreateDefinition(TIvpObject*& definition) override;
  void DefinitionUpdated(TObject* sender, const TIvcNotification& notification) override;
  void ObjectUpdated() override;
  [[nodiscard]] std::unique_ptr<TIvsEditor> CellEditor(TIvsGridItem& row) override;

  // Configuration to field; true (and written) when anything differed.
  bool CopyLayout();
  [[nodiscard]] TIvaGridColumn& Configuration() const;
};

using TIvsGridEvent = Delegate<void(TIvsGrid& grid)>;
using TIvsGridRowEvent = Delegate<void(TIvsGridItem& row)>;
using TIvsGridCellHintEvent = Delegate<void(TIvsGridItem& row, TIvsGridColumn& column, std::string& hint)>;

class TIvsGrid : public TIvsControl {
  IVRA_CLASS(TIvsGrid)

  // Inside a presentation change block: the model grid, inserted, and the
  // subscriptions to the renderer's double clicks, grid changes and (unless
  // ivsGridNoCellEdits) cell edits. Rows come with SetRows.
  TIvsGrid(TIvsApplication& application, std::int32_t flags);
  ~TIvsGrid() override;

  // Once: the rows (an application manager over TIvsGridItem whose owner is
  // this grid). Flags for it: see RowManagerFlags.
  void SetRows(std::unique_ptr<TIvsItemManagerApplication> rows);
  // Item-manager flags for the rows: definition map, and dependency
  // tracking unless the grid says otherwise.
  [[nodiscard]] std::uint8_t RowManagerFlags() const;

  void SetSelected(TIvsGridItem* row);
  [[nodiscard]] TObject* GetSelectedObject() const;
  void SetHighlighted(bool value);

  virtual void WriteCellValue(const TIvcDataContainer& value);
  [[nodiscard]] virtual std::unique_ptr<TIvsEditor> CellEditor(TIvsGridItem& row, TIvpGridField& field);
  virtual void GetRowStyle(TObject* object, std::uint32_t& backgroundColor, bool& highlighted,
                           std::uint32_t& textColor);

  [[nodiscard]] TIvpGrid* GridDefinition() const noexcept { return grid_; }
  [[nodiscard]] TIvsItemManagerApplication* Rows() const noexcept { return rows_.get(); }
  [[nodiscard]] TIvsItemManager& Columns() const noexcept { return *columns_; }
  [[nodiscard]] TIvsGridItem* Selected() const noexcept { return selected_; }
  [[nodiscard]] TIvsEditor* CurrentCellEditor() const noexcept { return cellEditor_.get(); }
  [[nodiscard]] std::int32_t Flags() const noexcept { return flags_; }
  // The class of the row objects.
  [[nodiscard]] TClass RowClass() const noexcept { return rowClass_; }

  // Inside a change block of the client: a stored grid with the system
  // user's configuration identifier.
  static TIvaGrid& CreateConfiguration(TIvcStorageAbstractClient& client, TClass instanceClass,
                                       std::int32_t configurationId, const std::string& caption,
                                       const std::string& frameCaption, std::uint8_t behaviour,
                                       const std::string& orderExpressionText, const std::string& predicateText);
  [[nodiscard]] TIvsTooledGrid* ToolHost() const noexcept { return toolHost_; }

  TIvsGridEvent OnSelectionChanged;
  TIvsGridRowEvent OnDoubleClick;
  TIvsGridCellHintEvent OnCellHint;

private:
  friend class TIvsGridItem;
  friend class TIvsGridColumn;
  friend class TIvsTooledGrid;
  friend class TIvsGridReport;

  void doubleClicked(TObject* sender, const TIvcNotification& notification);
  void gridUpdated(TObject* sender, const TIvcNotification& notification);
  void cellUpdated(TObject* sender, const TIvcNotification& notification);
  [[nodiscard]] TIvsGridItem* rowOf(const TIvpGridItem* item) const;
  void dropCellEditor();

  TIvpGrid* grid_ = nullptr;
  std::unique_ptr<TIvsItemManagerApplication> rows_;
  std::unique_ptr<TIvsItemManager> columns_;
  TClass rowClass_ = nullptr;
  TIvsGridItem* selected_ = nullptr;
  std::unique_ptr<TIvsEditor> cellEditor_;
  // The editing cell the server last saw, to tell an edit's start from
  // other grid changes.
  TIvpGridItemField* editingCell_ = nullptr;
  bool customRowStyle_ = false;
  std::int32_t flags_ = 0;
  TIvsTooledGrid* toolHost_ = nullptr;
  const TIvcMetadataClass* rowMetadata_ = nullptr;
  TIvcSubscriptionId doubleClickSubscription_;
  TIvcSubscriptionId cellEditSubscription_;
  TIvcSubscriptionId gridUpdateSubscription_;
};

// A grid built from a stored TIvaGrid and its columns.
class TIvsGridReport : public TIvsGrid {
  IVRA_CLASS(TIvsGridReport)

  // Inside a presentation change block. Rows: the objects of `itemClass`
  // the predicate accepts (the grid's PredicateText without one), or, with
  // `manual`, those the caller adds.
  TIvsGridReport(TIvsApplication& application, TIvaGrid& grid, TClass itemClass,
                 IntrusivePtr<TIvcInstanceFilter> predicate, TIvcScriptVariableList* context, std::int32_t flags,
                 bool manual);
  ~TIvsGridReport() override;

  // The current user's grid of that configuration id, over its InstanceClass.
  [[nodiscard]] static std::unique_ptr<TIvsGridReport> Create(TIvsApplication& application,
                                                              std::int32_t configurationId,
                                                              IntrusivePtr<TIvcInstanceFilter> predicate,
                                                              TIvcScriptVariableList* context, std::int32_t flags);
  [[nodiscard]] static std::unique_ptr<TIvsGridReport> CreateForGrid(TIvsApplication& application, TClass itemClass,
                                                                     TIvaGrid& grid,
                                                                     IntrusivePtr<TIvcInstanceFilter> predicate,
                                                                     TIvcScriptVariableList* context,
                                                                     std::int32_t flags);
  [[nodiscard]] static std::unique_ptr<TIvsGridReport> CreateManual(TIvsApplication& application,
                                                                    std::int32_t configurationId, std::int32_t flags);

  [[nodiscard]] TIvaGrid& Configuration() const noexcept { return *configuration_; }
  // Only while the report is being built.
  [[nodiscard]] TIvcScriptVariableList* ParseContext() const noexcept { return parseContext_; }

private:
  bool ownColumn(TObject* context, TObject* instance);

  TIvaGrid* configuration_;
  TIvcScriptVariableList* parseContext_;
};

// Sender is the tooled grid; a row set by the handler becomes selected.
using TIvsTooledGridAddEvent = Delegate<void(TIvsTooledGrid& sender, TIvsGridItem*& row)>;

class TIvsTooledGrid : public TIvsTooledControl {
  IVRA_CLASS(TIvsTooledGrid)

  // Inside a presentation change block: Add and Delete (group 1), Up and
  // Down (group 2), captions hidden; everything allowed.
  explicit TIvsTooledGrid(TIvsApplication& application);
  ~TIvsTooledGrid() override;

  // Made, with the buttons' states and visibility set.
  [[nodiscard]] static std::unique_ptr<TIvsTooledGrid> Create(TIvsApplication& application);

  // The grid becomes the content; the class's management strings give the
  // hints and the delete question.
  virtual void SetGrid(std::unique_ptr<TIvsGrid> grid);
  virtual void UpdateButtonStates();
  virtual void UpdateButtonVisibility();
  // An idle factory of the application's domain client; Add is enabled
  // only while its prototype is complete.
  void SetInstanceFactory(std::unique_ptr<TIvcInstanceFactory> factory);
  void SetAllowAdd(bool value);
  void SetAllowDelete(bool value);
  void SetAllowMove(bool value);
  void SetReadOnly(bool value);

  [[nodiscard]] TIvsGrid* Grid() const noexcept { return grid_; }
  [[nodiscard]] TIvsToolButton& AddButton() const noexcept { return *add_; }
  [[nodiscard]] TIvsToolButton& DeleteButton() const noexcept { return *delete_; }
  [[nodiscard]] TIvsToolButton& UpButton() const noexcept { return *up_; }
  [[nodiscard]] TIvsToolButton& DownButton() const noexcept { return *down_; }
  [[nodiscard]] TIvcInstanceFactory* InstanceFactory() const noexcept { return factory_.get(); }

  TIvsTooledGridAddEvent OnAdd;

private:
  void takeClassStrings(TClass cls);
  void updateAddState();
  void factoryStateChanged(TIvcInstanceFactory& factory);
  void addClicked(TIvsToolItem& sender);
  void deleteClicked(TIvsToolItem& sender);
  void upClicked(TIvsToolItem& sender);
  void downClicked(TIvsToolItem& sender);

  TIvsGrid* grid_ = nullptr;
  bool readOnly_ = false;
  TIvsToolGroup* editGroup_ = nullptr;
  TIvsToolGroup* moveGroup_ = nullptr;
  TIvsToolButton* add_ = nullptr;
  TIvsToolButton* delete_ = nullptr;
  TIvsToolButton* up_ = nullptr;
  TIvsToolButton* down_ = nullptr;
  bool allowAdd_ = true;
  bool allowDelete_ = true;
  bool allowMove_ = true;
  std::unique_ptr<TIvcInstanceFactory> factory_;
};

} // namespace Ivra
