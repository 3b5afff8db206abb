/*
 * Shows domain objects as rows and expressions as columns of a presentation grid, and carries the
 * user's input back to the domain. A cell is made by whichever side of its row and column pair
 * arrives last: a new row walks the columns, a new column walks the rows. Changes in the domain
 * recompute styles and cells, and only what differs is sent to the presentation client. Selection,
 * double clicks and cell edits from other presentation clients arrive through subscriptions, and
 * an edit passes through the current cell editor into a domain change block. The report grid takes
 * its columns, order and predicate from a stored configuration, while the tooled grid derives its
 * button states from selection, rights and row rank. The column manager must stand before the rows
 * are set, and the rows are set once.
 */
#include "Frameworks/PresentationServer/Classes/Grids.h"

#include <algorithm>
#include <span>

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Application/Classes/Grids.h"
#include "Frameworks/Application/Classes/Icons.h"
#include "Frameworks/Application/Classes/Sounds.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Core/Scripting/Expressions.h"
#include "Frameworks/Core/Scripting/Parsers/Parser.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/Icons.h"
#include "Frameworks/Presentation/Classes/Sounds.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "Frameworks/PresentationServer/Classes/Editors.h"
#include "Frameworks/PresentationServer/Classes/InstanceFactory.h"
#include "Frameworks/PresentationServer/Classes/Input.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvsGridItem, TIvsItem, "Ivra.PresentationServer.Grids");
IVRA_DEFINE_CLASS(TIvsGridColumn, TIvsItem, "Ivra.PresentationServer.Grids");
IVRA_DEFINE_CLASS(TIvsGridColumnExpression, TIvsGridColumn, "Ivra.PresentationServer.Grids");
IVRA_DEFINE_CLASS(TIvsGridColumnReport, TIvsGridColumnExpression, "Ivra.PresentationServer.Grids");
IVRA_DEFINE_CLASS(TIvsGrid, TIvsControl, "Ivra.PresentationServer.Grids");
IVRA_DEFINE_CLASS(TIvsGridReport, TIvsGrid, "Ivra.PresentationServer.Grids");
IVRA_DEFINE_CLASS(TIvsTooledGrid, TIvsTooledControl, "Ivra.PresentationServer.Grids");

namespace {

constexpr const char* ivraModule = "Ivra.PresentationServer.Grids";

constexpr const char* kAddIcon = "Ivra.PresentationServer.Forms.Common.ToolButtonAdd";
constexpr const char* kDeleteIcon = "Ivra.PresentationServer.Forms.Common.ToolButtonRemove";
constexpr const char* kUpIcon = "Ivra.PresentationServer.Forms.Common.ToolButtonUp";
constexpr const char* kDownIcon = "Ivra.PresentationServer.Forms.Common.ToolButtonDown";

// The destructors of rows and columns ask this, so that they skip removing their own presentation
// objects when the whole grid is being destroyed.
bool gridGoing(const TIvsGrid& grid) { return grid.LifeState() == TIvsLifeState::Destroying; }

// The function of a call that parsed: the name the text begins with, as the
// text writes it (a call of a function is a name and its arguments).
std::string calledFunction(const std::string& text) {
  // Only the first token is read: "Count(Items)" gives "Count", and a text that begins with a
  // number or a bracket gives an empty string.
  TIvcScriptLexicalParser lexer(text);
  const TIvcScriptToken& token = lexer.Next();
  return token.Kind == TIvcScriptTokenKind::Name ? std::string(lexer.TokenValue(token)) : std::string();
}

} // namespace

// ---------------------------------------------------------------- TIvsGridItem

TIvsGrid& TIvsGridItem::Grid() const { return static_cast<TIvsGrid&>(Manager->Owner()); }

// Removes the row's presentation objects while the grid lives on. The order matters: first the
// selection lets go of the row, then the cells are deleted, then the row item they refer to.
TIvsGridItem::~TIvsGridItem() {
  // Without a row item no definition was ever made, so there is nothing to take back.
  if (!Manager || !row_) return;
  TIvsGrid& grid = Grid();
  if (gridGoing(grid)) return;
  // Done while row_ still exists, because SetSelected clears the grid's SelectedItem, which may
  // point at it, and then runs the selection handler.
  if (grid.selected_ == this) grid.SetSelected(nullptr);
  TIvcStorageAbstractClient& client = Manager->PresentationClient();
  for (TIvpGridItemField* cell : cells_) client.Delete(cell);
  client.Delete(row_);
}

// A linear search over the row's cells. Null means that the row has no cell for this field, and
// the caller has to test for it.
TIvpGridItemField* TIvsGridItem::CellOf(const TIvpGridField* field) const {
  for (TIvpGridItemField* cell : cells_)
    if (cell->GridField == field) return cell;
  return nullptr;
}

// Makes the row item and one cell for each column present now. A column that is added later makes
// its own cells for the existing rows.
void TIvsGridItem::CreateDefinition(TIvpObject*& definition) {
  TIvsGrid& grid = Grid();
  auto row = std::make_unique<TIvpGridItem>(grid.grid_);
  row_ = row.get();
  // Style and order are written before the insertion, so the item enters the store complete and
  // its returned difference needs no update.
  UpdateStyle();
  // The client takes ownership here; row_ stays behind as a plain pointer for later updates and
  // for the deletion in the destructor.
  Manager->PresentationClient().Insert(row.release());
  definition = row_;
  auto walk = grid.columns_->GetEnumerator();
  while (walk->MoveNext()) static_cast<TIvsGridColumn*>(walk->Current())->CreateCell(*this);
}

// Brings the row item's style and order up to date and returns whether anything differed; sending
// the update is left to the caller. Without the custom style flag only the order can differ:
// Position 3 against Order 2 returns true and stores 3.
bool TIvsGridItem::UpdateStyle() {
  // The current values are the starting point, so whatever GetRowStyle leaves untouched keeps its
  // present value.
  std::uint32_t background = row_->BackgroundColor;
  bool highlighted = row_->Highlighted;
  std::uint32_t text = row_->TextColor;
  TIvsGrid& grid = Grid();
  if (grid.customRowStyle_) grid.GetRowStyle(KeyObject, background, highlighted, text);
  const bool differs = background != row_->BackgroundColor || highlighted != row_->Highlighted ||
                       text != row_->TextColor || Position != row_->Order;
  row_->BackgroundColor = background;
  row_->Highlighted = highlighted;
  row_->TextColor = text;
  row_->Order = Position;
  return differs;
}

void TIvsGridItem::PositionChanged() {
  if (row_->Order != Position) {
    row_->Order = Position;
    Manager->PresentationClient().Update(row_);
  }
  // Refreshed even when the order number is unchanged, because Up and Down depend on the rank of
  // the selected row among the others, which a move elsewhere can shift.
  if (TIvsTooledGrid* host = Grid().toolHost_) host->UpdateButtonStates();
}

void TIvsGridItem::DependencyChanged() {
  if (UpdateStyle()) Manager->PresentationClient().Update(row_);
}

// The row item and its cells are separate presentation objects, so each is compared and updated on
// its own. The cells are recomputed even when the style is the same.
void TIvsGridItem::ObjectUpdated() {
  if (UpdateStyle()) {
    Manager->PresentationClient().Update(row_);
    if (TIvsTooledGrid* host = Grid().toolHost_) host->UpdateButtonStates();
  }
  UpdateCells();
}

// Recomputes the row's cells and sends those whose value or hint changed. The column is found
// through the cell's field, which is the column's definition.
void TIvsGridItem::UpdateCells() {
  TIvsGrid& grid = Grid();
  for (TIvpGridItemField* cell : cells_) {
    TIvsItem* column = nullptr;
    // A cell whose field has no column in the manager is passed over.
    if (!grid.columns_->FindItem(cell->GridField, column)) continue;
    if (static_cast<TIvsGridColumn*>(column)->UpdateCell(*this, *cell)) Manager->PresentationClient().Update(cell);
  }
}

// ---------------------------------------------------------------- TIvsGridColumn

TIvsGridColumn::~TIvsGridColumn() {
  // A column that was never attached has no grid or field to clear. With the grid itself going,
  // the per-row cleanup is skipped.
  if (!grid_ || gridGoing(*grid_) || !field_) return;
  if (TIvsItemManagerApplication* rows = grid_->Rows()) {
    auto walk = rows->GetEnumerator();
    // The rows hold plain pointers to the cells of this column. They must forget them before the
    // field is deleted, or a later UpdateCells or row destructor would use them.
    while (walk->MoveNext()) std::erase_if(static_cast<TIvsGridItem*>(walk->Current())->cells_,
                                           [&](const TIvpGridItemField* cell) { return cell->GridField == field_; });
  }
  Manager->PresentationClient().Delete(field_);
}

// Joins a new column to its grid: the column learns its grid and field, the field goes into the
// store, and the column manager takes the column with that field as its definition.
void TIvsGridColumn::attach(std::unique_ptr<TIvsGridColumn> column, TIvsGrid& grid,
                            std::unique_ptr<TIvpGridField> field) {
  column->grid_ = &grid;
  column->field_ = field.get();
  grid.Application().PresentationClient().Insert(field.release());
  // The object stays where it is when the pointer is moved, so this reference still reaches the
  // field in the call below, whatever the order in which the arguments are evaluated.
  TIvsGridColumn& made = *column;
  TIvsItem::Init(std::move(column), *grid.columns_, made.field_, 0);
}

// Writes the new value and hint into the cell and returns whether either changed. It does not
// touch the store: CreateCell inserts the cell afterwards, and the other callers send an update
// when this returns true.
bool TIvsGridColumn::UpdateCell(TIvsGridItem& row, TIvpGridItemField& cell) {
  TIvcDataContainer value;
  ComputeValue(row, value);
  std::string hint;
  // Without a handler the hint stays empty, which also clears a hint left from an earlier handler.
  if (grid_->OnCellHint) grid_->OnCellHint(row, *this, hint);
  // Identical, not equal: text compares equal ignoring case, yet a change of
  // case is a change of what the user sees.
  if (ValuesIdentical(value, cell.Value) && hint == cell.Hint) return false;
  cell.SetValue(value);
  cell.Hint = std::move(hint);
  return true;
}

// To be called once for each pair of row and column, since it does not look for an existing cell.
// The value is computed before the insertion, so the cell never appears empty first.
void TIvsGridColumn::CreateCell(TIvsGridItem& row) {
  auto cell = std::make_unique<TIvpGridItemField>(row.row_, field_);
  UpdateCell(row, *cell);
  // The row remembers the cell before the pointer is released to the client that owns it from then
  // on.
  row.cells_.push_back(cell.get());
  grid_->Application().PresentationClient().Insert(cell.release());
}

// ---------------------------------------------------------------- TIvsGridColumnExpression

TIvsGridColumnExpression& TIvsGridColumnExpression::Create(TIvsGrid& grid, std::string caption,
                                                           std::string_view expressionText) {
  auto field = std::make_unique<TIvpGridField>(grid.GridDefinition(), expressionText.empty());
  field->Caption = std::move(caption);
  // The count is taken before the column joins the manager, so the new column goes last: with two
  // columns present it gets index 2.
  field->ColIndex = static_cast<std::int32_t>(grid.Columns().Count());
  std::unique_ptr<TIvsGridColumnExpression> column = grid.Columns().NewItem<TIvsGridColumnExpression>();
  TIvsGridColumnExpression& made = *column;
  // Attached before the parse, because Reparse finds the row class, the domain client and the
  // field through the grid and field set here.
  attach(std::move(column), grid, std::move(field));
  made.Reparse(expressionText);
  if (TIvsItemManagerApplication* rows = grid.Rows()) {
    // Runs after the parse, so rows that already exist get their cells with real values at once.
    auto walk = rows->GetEnumerator();
    while (walk->MoveNext()) made.CreateCell(*static_cast<TIvsGridItem*>(walk->Current()));
  }
  return made;
}

// Returns true when the expression was replaced, also by an empty or a broken one, and tells the
// caller that the cells are out of date. The same text again returns false and keeps the parsed
// expression, even if other variables are passed.
bool TIvsGridColumnExpression::Reparse(std::string_view text, TIvcScriptVariableList* variables) {
  // The flag lets the first call through when the text is empty and so equals the initial
  // expressionText_.
  if (parsed_ && text == expressionText_) return false;
  parsed_ = true;
  // Both are dropped before parsing, so that a failure cannot leave the attribute of the former
  // text behind.
  attribute_ = nullptr;
  expression_ = nullptr;
  expressionText_ = std::string(text);
  TClass rowClass = Grid().RowClass();
  // An empty text or a grid without a row class leaves the column without an expression; its cells
  // then compute to an empty value.
  if (text.empty() || !rowClass) return true;
  TIvcStorageAbstractClient* client = Grid().Application().DomainClient();
  try {
    expression_ = TIvcScriptParser::ParseExpression(text, rowClass, false, variables, client);
  } catch (const EIvcScriptParser&) {
    // A broken expression leaves the column empty rather than failing the grid.
    if (!Field()->Caption.empty()) {
      Field()->Caption.clear();
      Grid().Application().PresentationClient().Update(Field());
    }
    return true;
  }
  // Set only when the whole expression is an attribute access. A computed expression leaves
  // attribute_ null, and the column then has no enumeration display, no media display and no cell
  // editor.
  if (const auto* access = dynamic_cast<const TIvcScriptExpressionAttribute*>(expression_.get()))
    attribute_ = access->Attribute;
  return true;
}

// Decided by the declared class of the referenced object, not by the value in a row, so the answer
// is the same for rows where the reference is null.
bool TIvsGridColumnExpression::mediaColumn() const {
  const auto* reference = dynamic_cast<const TIvcMetadataObjectAttribute*>(attribute_);
  if (!reference) return false;
  const TClass referenced = reference->ReferencedClass().InstanceClass();
  return referenced->inheritsFrom(&TIvaIcon::classRecord) || referenced->inheritsFrom(&TIvaSound::classRecord);
}

// Evaluates the expression for one row, either as the raw value or, with display, as what the user
// reads. With a dependency tree the reads are recorded; without one the raw value takes the direct
// way through Eval.
void TIvsGridColumnExpression::evaluate(TIvsGridItem& row, TIvcDataContainer& value, bool display) {
  auto* rows = static_cast<TIvsItemManagerApplication*>(row.Manager);
  if (TIvcInstanceValueDependencyTree* tree = rows->DependencyTree()) {
    // Every value read is recorded against the row, so that a change of any
    // of them refreshes exactly this row.
    TIvcScriptEvaluationContext context;
    // ComputeValue may evaluate a row twice, raw and then for display; both runs work on the row's
    // own dependency chain.
    context.Init(row.KeyObject, tree, &row, row.DependencyChain, display);
    expression_->Evaluate(context);
    value = context.Value;
    return;
  }
  if (!display) {
    expression_->Eval(&rows->DomainClient(), row.KeyObject, value);
    return;
  }
  // The context wants a chain variable even when nothing is tracked, so it gets an empty local one
  // together with a null tree.
  TIvcInstanceValueDependency* none = nullptr;
  TIvcScriptEvaluationContext context;
  context.Init(row.KeyObject, nullptr, &row, none, true);
  expression_->Evaluate(context);
  value = context.Value;
}

// Picks the form in which a value is shown. An enumeration shows its name, a plain value is taken
// as it is, a referenced icon or sound becomes its presentation object, and another referenced
// object becomes text.
void TIvsGridColumnExpression::ComputeValue(TIvsGridItem& row, TIvcDataContainer& value) {
  // Cleared first, so a column without an expression yields an empty value and not what the
  // container held before.
  value.Init();
  if (!expression_) return;
  // A value known by its names (a channel, a mode) shows its name, as its
  // editor lists it: the stored number means nothing to the user.
  if (attribute_ && attribute_->Visualizer().inheritsFrom(&TIvcMetadataAttributeVisualizerEnumeration::classRecord)) {
    evaluate(row, value, true);
    return;
  }
  // The raw value comes first because only its kind tells whether an object has to be turned into
  // text or into a presentation object.
  evaluate(row, value, false);
  if (value.Kind != TIvcDataKind::Instance) return;
  if (!mediaColumn()) {
    // Any other object shows as its text, which is tracked as well.
    evaluate(row, value, true);
    return;
  }
  TObject* object = value.Get<TObject*>();
  // An empty icon or sound reference stays a null instance; there is nothing to add to a media
  // manager.
  if (!object) return;
  TIvsApplication& application = Grid().Application();
  // Chosen by the class of the actual object. What is not an icon here is taken as a sound,
  // because mediaColumn lets only these two kinds of reference through.
  TIvsItemManagerManual& media = object->inheritsFrom(&TIvaIcon::classRecord) ? application.IconItemManager()
                                                                                : application.SoundItemManager();
  bool added = false;
  TIvsItem& item = media.AddObject(object, 0, added);
  // The cell refers to the presentation object that stands for the icon or sound. The cellUpdated
  // handler makes the opposite step from that object to the KeyObject when the user picks another
  // one.
  value = TIvcDataContainer::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(item.Definition));
}

// Makes the editor for the attribute behind the cell, on the object that really holds it. Null
// means that the cell cannot be edited.
std::unique_ptr<TIvsEditor> TIvsGridColumnExpression::CellEditor(TIvsGridItem& row) {
  if (!attribute_ || !expression_) return nullptr;
  // The cast holds because attribute_ is set only when Reparse found expression_ to be an
  // attribute access.
  const auto& access = static_cast<const TIvcScriptExpressionAttribute&>(*expression_);
  TObject* holder = row.KeyObject;
  // For an attribute reached through another object the edit belongs to that object: in a column
  // "Owner.Name" the editor changes the owner's name, not the row object. If the path leads to no
  // object, there is no editor.
  if (!access.OnCurrentObject() && access.Object) {
    TIvcDataContainer object;
    access.Object->Eval(Grid().Application().DomainClient(), row.KeyObject, object);
    holder = object.Kind == TIvcDataKind::Instance ? object.Get<TObject*>() : nullptr;
  }
  if (!holder) return nullptr;
  return TIvsEditor::CreateForAttribute(Grid(), holder, *attribute_);
}

// ---------------------------------------------------------------- TIvsGrid

TIvsGrid::TIvsGrid(TIvsApplication& application, std::int32_t flags)
    : TIvsControl(&application), customRowStyle_((flags & ivsGridCustomRowStyle) != 0), flags_(flags) {
  // Read-only is a property of the presentation grid itself. Whether cell edits are listened to is
  // a separate flag, tested further down.
  auto grid = std::make_unique<TIvpGrid>((flags & ivsGridReadOnly) != 0);
  grid_ = grid.get();
  setDefinition(grid_);
  TIvcStorageAbstractClient& client = application.PresentationClient();
  client.Insert(grid.release());
  // A plain manager to which columns are added by hand. The report grid replaces it, while still
  // empty, with one that follows stored columns.
  columns_ = std::make_unique<TIvsItemManagerWrapper>(this, &TIvsGridColumn::classRecord, 0);
  // The subscriptions here take changes of other clients only, so what the grid writes itself does
  // not come back as user input.
  TIvcSubscriptionBuilder::ForClass(&TIvpGridDoubleClickEvent::classRecord)
      .On(&client)
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Sources(ivcSourceOtherClients)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Sender").EqualsInstance(grid_))
      .Subscribe(TIvcNotificationHandler::bind<&TIvsGrid::doubleClicked>(this), doubleClickSubscription_);
  TIvcSubscriptionBuilder::ForInstance(grid_)
      .On(&client)
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsGrid::gridUpdated>(this), gridUpdateSubscription_);
  // This one covers the cells of all grids in the store, and cellUpdated sorts out the foreign
  // ones. A grid that takes no edits saves itself these calls.
  if (!(flags & ivsGridNoCellEdits))
    TIvcSubscriptionBuilder::ForClass(&TIvpGridItemField::classRecord)
        .On(&client)
        .When(TIvcInstanceState::ivcInstanceChanged)
        .Sources(ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&TIvsGrid::cellUpdated>(this), cellEditSubscription_);
}

TIvsGrid::~TIvsGrid() {
  // Comes first, because the destructors of rows and columns ask the grid's life state and would
  // otherwise delete their presentation objects one by one.
  BeforeDestruction();
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  // Unsubscribed before anything is released, so no handler can run on a grid that has lost its
  // editor, rows or columns.
  TIvcSubscriptionId::Unsubscribe(doubleClickSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(gridUpdateSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(cellEditSubscription_, &client);
  // Released explicitly, not left to the order of the members: the editor first, then the rows,
  // then the columns that the rows' cells were made from.
  cellEditor_.reset();
  rows_.reset();
  columns_.reset();
}

// Dependency tracking is on unless the grid was made with the flag against it; the other two flags
// are fixed.
std::uint8_t TIvsGrid::RowManagerFlags() const {
  return ivsItemManagerWatchDefinitions | ivsItemManagerDefinitionMap |
         ((flags_ & ivsGridNoDependencyTracking) ? 0 : ivsItemManagerTrackDependencies);
}

void TIvsGrid::SetRows(std::unique_ptr<TIvsItemManagerApplication> rows) {
  // The rows are set once and never exchanged. The manager must have this grid as its owner, since
  // each row finds its grid through Manager->Owner().
  IVC_ASSERT(!rows_ && rows);
  IVC_ASSERT(&rows->Owner() == this);
  rows_ = std::move(rows);
  // The report grid has set its item class before this point and keeps it; other grids take the
  // class of the manager.
  if (!rowClass_) rowClass_ = rows_->DomainClass();
  rowMetadata_ = &Application().DomainClient()->Catalogue().GetMetadataByInstanceClass(rows_->DomainClass());
}

// Finds the row for an item named by the presentation side. Null when no rows are set, when the
// item is null, or when the manager does not know it.
TIvsGridItem* TIvsGrid::rowOf(const TIvpGridItem* item) const {
  if (!rows_ || !item) return nullptr;
  TIvsItem* row = nullptr;
  return rows_->FindItem(item, row) ? static_cast<TIvsGridItem*>(row) : nullptr;
}

// Selects a row from the program's side, with null for none. The field is set first, so a listener
// that asks for the same row again returns at once.
void TIvsGrid::SetSelected(TIvsGridItem* row) {
  if (row == selected_) return;
  selected_ = row;
  TIvpGridItem* item = row ? row->Row() : nullptr;
  // The presentation grid is updated only when it shows another row.
  if (grid_->SelectedItem != item) {
    grid_->SelectedItem = item;
    Application().PresentationClient().Update(grid_);
  }
  // An editor belongs to the cell edited under the former selection, so it goes before the buttons
  // and the listener learn of the new row.
  dropCellEditor();
  if (toolHost_) toolHost_->UpdateButtonStates();
  if (OnSelectionChanged) OnSelectionChanged(*this);
}

TObject* TIvsGrid::GetSelectedObject() const { return selected_ ? selected_->KeyObject : nullptr; }

void TIvsGrid::SetHighlighted(bool value) {
  if (grid_->Highlighted == value) return;
  grid_->Highlighted = value;
  Application().PresentationClient().Update(grid_);
}

void TIvsGrid::dropCellEditor() {
  // Held until the end of the function, so that the presentation grid has let go of the editor's
  // definition before the editor is freed.
  std::unique_ptr<TIvsEditor> previous = std::move(cellEditor_);
  // Only the definition of our own editor is cleared, or whatever is left when no editor is held;
  // another editor's definition stays.
  if (grid_->Editor && (!previous || grid_->Editor == previous->Definition())) {
    grid_->Editor = nullptr;
    Application().PresentationClient().Update(grid_);
  }
}

void TIvsGrid::WriteCellValue(const TIvcDataContainer& value) {
  if (cellEditor_) cellEditor_->ApplyValue(value);
}

std::unique_ptr<TIvsEditor> TIvsGrid::CellEditor(TIvsGridItem& row, TIvpGridField& field) {
  return static_cast<TIvsGridColumn&>(columns_->GetItem(&field)).CellEditor(row);
}

void TIvsGrid::GetRowStyle(TObject* object, std::uint32_t& backgroundColor, bool& highlighted,
                           std::uint32_t& textColor) {
  // Before SetRows there is no metadata, and the style is left as it was passed in.
  if (rowMetadata_)
    rowMetadata_->GetInstanceStyle(Application().DomainClient(), object, backgroundColor, highlighted, textColor);
}

// Follows a change another client made to the grid. One change can move both the edited cell and
// the selection, so the editor is brought in line first and then kept or dropped according to the
// selected row.
void TIvsGrid::gridUpdated(TObject*, const TIvcNotification&) {
  IvsTakeInput(*this, nullptr, [&] {
    if (grid_->EditingItemField != editingCell_) {
      editingCell_ = grid_->EditingItemField;
      // The old editor lives on until the grid shows the definition of the new one or none; it is
      // freed after the update below.
      std::unique_ptr<TIvsEditor> previous = std::move(cellEditor_);
      TIvsGridItem* row = editingCell_ ? rowOf(editingCell_->GridItem) : nullptr;
      // Without a known row, a field or an editor offered by the column, cellEditor_ stays null
      // and the grid's Editor is cleared.
      if (row && editingCell_->GridField) cellEditor_ = CellEditor(*row, *editingCell_->GridField);
      TIvpEditor* editor = cellEditor_ ? cellEditor_->Definition() : nullptr;
      if (grid_->Editor != editor) {
        grid_->Editor = editor;
        Application().PresentationClient().Update(grid_);
      }
      previous.reset();
    }
    TIvsGridItem* selected = rowOf(grid_->SelectedItem);
    if (selected == selected_) return;
    // Keep the editor the renderer asked for in this same change: the
    // selection moves with the cell being edited.
    selected_ = selected;
    // With a cell of row 4 being edited, selecting row 4 keeps the editor, while selecting row 5
    // or nothing drops it.
    if (!(editingCell_ && selected && editingCell_->GridItem == selected->Row())) {
      std::unique_ptr<TIvsEditor> editing = std::move(cellEditor_);
      if (editing && grid_->Editor == editing->Definition()) {
        grid_->Editor = nullptr;
        Application().PresentationClient().Update(grid_);
      }
    }
    if (toolHost_) toolHost_->UpdateButtonStates();
    // A copy of the delegate is called, so the handler may replace OnSelectionChanged or free the
    // grid while it runs. Nothing of the grid is used after it.
    if (const TIvsGridEvent handler = OnSelectionChanged) handler(*this);
  });
}

// Two handlers may run: the selection's, which may free the grid or change
// its rows, and then the double click's, only while the grid and the row
// still stand.
void TIvsGrid::doubleClicked(TObject*, const TIvcNotification& notification) {
  // Read from the event before the event is handed on. The pointer then serves only as a key for
  // rowOf, which answers null when the row has gone.
  const TIvpGridItem* const clicked = static_cast<TIvpGridDoubleClickEvent*>(notification.Instance)->ClickedGridItem;
  IvsTakeInput(*this, notification.Instance, [&] {
    TIvsGridItem* row = rowOf(clicked);
    if (!row) return;
    // A double click on a row that is not selected selects it first, so the selection handler runs
    // before the double click handler.
    if (row != selected_) {
      const TIvsLifeGuard guard = LifeGuard();
      selected_ = row;
      if (toolHost_) toolHost_->UpdateButtonStates();
      if (const TIvsGridEvent handler = OnSelectionChanged) handler(*this);
      if (!guard.Alive()) return;
      row = rowOf(clicked);
      if (!row) return;
    }
    if (const TIvsGridRowEvent handler = OnDoubleClick) handler(*row);
  });
}

// Takes a value another client wrote into a cell and passes it to the editor open for that cell.
void TIvsGrid::cellUpdated(TObject*, const TIvcNotification& notification) {
  auto* cell = static_cast<TIvpGridItemField*>(notification.Instance);
  // The subscription covers the whole class, so cells of other grids arrive here too and are
  // ignored.
  if (!cell->GridItem || cell->GridItem->Grid != grid_) return;
  IVC_ASSERT(cell == grid_->EditingItemField);
  // The column may have offered no editor, for instance for a computed value; the change then has
  // no target in the domain.
  if (!cellEditor_) return;
  // Worked on as a copy, so translating an icon or a sound does not alter the cell.
  TIvcDataContainer value = cell->Value;
  if (value.Kind == TIvcDataKind::Instance && value.Get<TObject*>()) {
    // The renderer shows icons and sounds by their presentation objects;
    // the store holds the application's.
    auto* shown = static_cast<TIvpObject*>(value.Get<TObject*>());
    TIvsItemManagerManual* media = nullptr;
    if (shown->inheritsFrom(&TIvpIcon::classRecord)) media = &Application().IconItemManager();
    else if (shown->inheritsFrom(&TIvpSound::classRecord)) media = &Application().SoundItemManager();
    TIvsItem* item = nullptr;
    if (media && media->FindItem(shown, item))
      value = TIvcDataContainer::Make<TIvcDataAccessorInstance>(item->KeyObject);
  }
  // Everything the editor writes for one cell edit falls into a single domain change block.
  IvsTakeInput(*this, nullptr, [&] { IvsChangeBlock(*Application().DomainClient(), [&] { WriteCellValue(value); }); });
}

// ---------------------------------------------------------------- configurations

TIvaGrid& TIvsGrid::CreateConfiguration(TIvcStorageAbstractClient& client, TClass instanceClass,
                                        std::int32_t configurationId, const std::string& caption,
                                        const std::string& frameCaption, std::uint8_t behaviour,
                                        const std::string& orderExpressionText, const std::string& predicateText) {
  auto grid = std::make_unique<TIvaGrid>(instanceClass, static_cast<TIvpGridBehaviour>(behaviour),
                                         orderExpressionText, predicateText);
  TIvaGrid& made = *grid;
  // Inserted before the configuration id is made, since that refers to the grid. The returned
  // reference is to an object the client now owns.
  client.Insert(grid.release());
  TIvsConfigurationObjectId::Create(client, &made, configurationId, caption, frameCaption, nullptr, true);
  return made;
}

TIvaGridColumn& TIvsGridColumn::CreateConfiguration(TIvcStorageAbstractClient& client, TIvaGrid& grid,
                                                    const std::string& expressionText, std::int32_t rowIndex,
                                                    std::int32_t colIndex, const std::string& caption,
                                                    std::uint8_t viewType, std::int32_t sortingIndex,
                                                    std::uint8_t sortingDirection, std::int32_t groupingIndex,
                                                    std::uint8_t widthType, std::int32_t width, bool visible,
                                                    bool hideCaption) {
  auto column = std::make_unique<TIvaGridColumn>(&grid);
  column->ExpressionText = expressionText;
  column->RowIndex = rowIndex;
  column->ColIndex = colIndex;
  column->Caption = caption;
  // An empty caption is derived from the expression: the caption or name of an attribute, the name
  // of a method, or the name a function call begins with. Other expressions, such as a sum, leave
  // it empty, and so does a grid without an instance class.
  if (caption.empty() && grid.InstanceClass) {
    try {
      const auto expression =
          TIvcScriptParser::ParseExpression(expressionText, grid.InstanceClass, false, nullptr, &client);
      if (const auto* access = dynamic_cast<const TIvcScriptExpressionAttribute*>(expression.get())) {
        // What users read: the attribute's caption, its name only where it has none.
        if (access->Attribute)
          column->Caption = access->Attribute->Caption.empty() ? access->Attribute->Name() : access->Attribute->Caption;
      } else if (const auto* method = dynamic_cast<const TIvcScriptExpressionMethod*>(expression.get())) {
        // The name comes from the method itself where the expression has resolved it, and
        // otherwise from the name kept in the expression.
        column->Caption = method->Method ? method->Method->Name : method->MethodName;
      } else if (expression && expression->inheritsFrom(&TIvcScriptExpressionFunction::classRecord)) {
        // The name is taken from the text and not from the parsed expression, so it keeps the
        // spelling of whoever wrote it.
        column->Caption = calledFunction(expressionText);
      }
    } catch (const EIvcScriptParser&) {
      // No caption for an expression that does not parse.
    }
  }
  column->ViewType = viewType;
  column->SortingIndex = sortingIndex;
  column->SortingDirection = sortingDirection;
  column->GroupingIndex = groupingIndex;
  column->WidthType = widthType;
  column->Width = width;
  column->Visible = visible;
  column->HideCaption = hideCaption;
  TIvaGridColumn& made = *column;
  client.Insert(column.release());
  return made;
}

TIvaGridColumn& TIvsGridColumn::CreateConfigurationShort(TIvcStorageAbstractClient& client, TIvaGrid& grid,
                                                         const std::string& expressionText, std::int32_t rowIndex,
                                                         std::int32_t colIndex, std::uint8_t widthType,
                                                         std::int32_t width) {
  // The empty caption asks for one derived from the expression. The column takes no part in
  // sorting or grouping, is visible and shows its caption.
  return CreateConfiguration(client, grid, expressionText, rowIndex, colIndex, std::string(), 0, -1, 0, -1,
                             widthType, width, true, false);
}

TIvaGridColumn& TIvsGridColumn::CreateConfigurationSorted(TIvcStorageAbstractClient& client, TIvaGrid& grid,
                                                          const std::string& expressionText, std::int32_t rowIndex,
                                                          std::int32_t colIndex, std::int32_t sortingIndex,
                                                          std::uint8_t sortingDirection, std::uint8_t widthType,
                                                          std::int32_t width) {
  // Like the short form, with the sorting index and direction given by the caller; the caption is
  // derived here too.
  return CreateConfiguration(client, grid, expressionText, rowIndex, colIndex, std::string(), 0, sortingIndex,
                             sortingDirection, -1, widthType, width, true, false);
}

// ---------------------------------------------------------------- TIvsGridColumnReport

TIvaGridColumn& TIvsGridColumnReport::Configuration() const { return *static_cast<TIvaGridColumn*>(KeyObject); }

void TIvsGridColumnReport::CreateDefinition(TIvpObject*& definition) {
  // Asked from the manager, because the column's own link to the grid is only made by bind below.
  auto& grid = static_cast<TIvsGrid&>(Manager->Owner());
  auto field = std::make_unique<TIvpGridField>(grid.GridDefinition(), Configuration().ExpressionText.empty());
  bind(grid, field.get());
  // Needs the field from bind, and runs before the insertion so that the field enters the store
  // with its layout; the returned difference is of no use here.
  CopyLayout();
  Manager->PresentationClient().Insert(field.release());
  definition = Field();
  // The variables exist only while the report grid is being constructed, because its constructor
  // clears them afterwards. A column added later is parsed without them.
  TIvcScriptVariableList* context =
      grid.inheritsFrom(&TIvsGridReport::classRecord) ? static_cast<TIvsGridReport&>(grid).ParseContext() : nullptr;
  Reparse(Configuration().ExpressionText, context);
  // While the report grid is being constructed there are no rows yet, and the rows make the cells
  // themselves later. For a column added to a running grid the cells are made here.
  if (TIvsItemManagerApplication* rows = grid.Rows()) {
    auto walk = rows->GetEnumerator();
    while (walk->MoveNext()) CreateCell(*static_cast<TIvsGridItem*>(walk->Current()));
  }
}

// Copies the stored layout to the field and returns whether anything differed. A new layout
// property has to be added to the comparison and to the copy, and to DefinitionUpdated if the user
// can change it.
bool TIvsGridColumnReport::CopyLayout() {
  const TIvaGridColumn& c = Configuration();
  TIvpGridField& f = *Field();
  // The configuration keeps these as plain bytes, so they are converted once for both the
  // comparison and the copy.
  const auto direction = static_cast<TIvpSortingDirection>(c.SortingDirection);
  const auto widthType = static_cast<TIvpGridFieldWidthType>(c.WidthType);
  const auto viewType = static_cast<TIvpGridFieldViewType>(c.ViewType);
  const bool differs = f.Caption != c.Caption || f.RowIndex != c.RowIndex || f.ColIndex != c.ColIndex ||
                       f.SortingIndex != c.SortingIndex || f.SortingDirection != direction ||
                       f.GroupingIndex != c.GroupingIndex || f.WidthType != widthType || f.Width != c.Width ||
                       f.FullHeight != c.FullHeight || f.HideCaption != c.HideCaption || f.ViewType != viewType ||
                       f.Visible != c.Visible;
  if (!differs) return false;
  f.Caption = c.Caption;
  f.RowIndex = c.RowIndex;
  f.ColIndex = c.ColIndex;
  f.SortingIndex = c.SortingIndex;
  f.SortingDirection = direction;
  f.GroupingIndex = c.GroupingIndex;
  f.WidthType = widthType;
  f.Width = c.Width;
  f.FullHeight = c.FullHeight;
  f.HideCaption = c.HideCaption;
  f.ViewType = viewType;
  f.Visible = c.Visible;
  return true;
}

void TIvsGridColumnReport::DefinitionUpdated(TObject*, const TIvcNotification&) {
  // The user moved, resized, sorted, grouped or hid the column: the stored
  // layout follows. The view type is the configuration's alone.
  TIvcStorageAbstractClient& domain = *Grid().Application().DomainClient();
  TIvaGridColumn& c = Configuration();
  const TIvpGridField& f = *Field();
  // The change comes back through ObjectUpdated, where CopyLayout finds both sides equal and sends
  // nothing, so the two directions do not chase each other.
  IvsChangeBlock(domain, [&] {
    c.Caption = f.Caption;
    c.RowIndex = f.RowIndex;
    c.ColIndex = f.ColIndex;
    c.SortingIndex = f.SortingIndex;
    c.SortingDirection = static_cast<std::uint8_t>(f.SortingDirection);
    c.GroupingIndex = f.GroupingIndex;
    c.WidthType = static_cast<std::uint8_t>(f.WidthType);
    c.Width = f.Width;
    c.FullHeight = f.FullHeight;
    c.HideCaption = f.HideCaption;
    c.Visible = f.Visible;
    domain.Modified(&c);
  });
}

void TIvsGridColumnReport::ObjectUpdated() {
  TIvcStorageAbstractClient& presentation = Manager->PresentationClient();
  if (CopyLayout()) presentation.Update(Field());
  // A change of layout alone ends here. The cells are recomputed only when the expression text is
  // another one.
  if (!Reparse(Configuration().ExpressionText)) return;
  TIvsItemManagerApplication* rows = Grid().Rows();
  if (!rows) return;
  auto walk = rows->GetEnumerator();
  while (walk->MoveNext()) {
    auto& row = *static_cast<TIvsGridItem*>(walk->Current());
    // A row without a cell for this field is skipped; no cells are made here, only existing ones
    // refreshed.
    if (TIvpGridItemField* cell = row.CellOf(Field()))
      if (UpdateCell(row, *cell)) presentation.Update(cell);
  }
}

std::unique_ptr<TIvsEditor> TIvsGridColumnReport::CellEditor(TIvsGridItem& row) {
  // The configuration can forbid editing for a column whose expression would otherwise allow it.
  if (Configuration().ReadOnly) return nullptr;
  return TIvsGridColumnExpression::CellEditor(row);
}

// ---------------------------------------------------------------- TIvsGridReport

TIvsGridReport::TIvsGridReport(TIvsApplication& application, TIvaGrid& grid, TClass itemClass,
                               IntrusivePtr<TIvcInstanceFilter> predicate, TIvcScriptVariableList* context,
                               std::int32_t flags, bool manual)
    : TIvsGrid(application, flags), configuration_(&grid), parseContext_(context) {
  IVC_ASSERT(itemClass);
  // Set before the columns are made, because they parse their expressions against this class and
  // would stay without an expression if it were null.
  rowClass_ = itemClass;
  TIvcStorageAbstractClient* domain = application.DomainClient();
  // Stays null without an order text. The same null then marks the presentation grid as not
  // ordered and hides Up and Down in a tooled grid.
  IntrusivePtr<TIvcScriptExpression> order;
  if (!grid.OrderExpressionText.empty())
    order = TIvcScriptParser::ParseExpression(grid.OrderExpressionText, itemClass, false, context, domain);
  TIvpGrid* shown = GridDefinition();
  // The base constructor has already stored the presentation grid, so a difference must be sent as
  // an update.
  if (shown->Behaviour != grid.Behaviour || shown->Ordered != (order != nullptr)) {
    shown->Behaviour = grid.Behaviour;
    shown->Ordered = order != nullptr;
    application.PresentationClient().Update(shown);
  }
  // The columns follow the stored ones for the report's whole life.
  IVC_ASSERT(columns_ && columns_->Count() == 0);
  // The columns come before the rows, so each row finds them and makes all its cells when it is
  // created.
  columns_ = std::make_unique<TIvsItemManagerMonitored>(
      this, &TIvsGridColumnReport::classRecord, &TIvaGridColumn::classRecord,
      makeIntrusive<TIvcInstanceFilter>(TIvcInstanceFilterMethod::bind<&TIvsGridReport::ownColumn>(this)), nullptr,
      TIvsItemEvent{}, ivsItemManagerWatchDefinitions | ivsItemManagerDefinitionMap);
  // A predicate from the caller wins over the stored text. A manual grid ignores the stored one,
  // because its rows are chosen by the program.
  if (!predicate && !manual && !grid.PredicateText.empty())
    predicate = TIvcScriptParser::ParsePredicate(grid.PredicateText, itemClass, false, context, domain);
  // The caller's variables are needed only for the parsing above, and the grid keeps no pointer to
  // them past its construction.
  parseContext_ = nullptr;
  // A manual grid shows the objects the program adds; otherwise the manager follows the domain
  // objects that pass the predicate, or the whole item class when there is none.
  if (manual)
    SetRows(std::make_unique<TIvsItemManagerManual>(this, &TIvsGridItem::classRecord, itemClass, order,
                                                    RowManagerFlags()));
  else
    SetRows(std::make_unique<TIvsItemManagerMonitored>(this, &TIvsGridItem::classRecord, itemClass,
                                                       std::move(predicate), order, TIvsItemEvent{},
                                                       RowManagerFlags()));
}

TIvsGridReport::~TIvsGridReport() { BeforeDestruction(); }

// The manager sees the stored columns of all grids, and this filter keeps those of this grid's
// configuration. The cast holds because the manager was made for that class.
bool TIvsGridReport::ownColumn(TObject*, TObject* instance) {
  return static_cast<TIvaGridColumn*>(instance)->Grid == configuration_;
}

std::unique_ptr<TIvsGridReport> TIvsGridReport::Create(TIvsApplication& application, std::int32_t configurationId,
                                                       IntrusivePtr<TIvcInstanceFilter> predicate,
                                                       TIvcScriptVariableList* context, std::int32_t flags) {
  TObject* found = application.GetConfiguration(configurationId);
  // The id must name an existing grid configuration; null or an object of another class is an
  // error of the caller.
  IVC_ASSERT(found && found->inheritsFrom(&TIvaGrid::classRecord));
  auto& grid = *static_cast<TIvaGrid*>(found);
  return TIvsObject::Create<TIvsGridReport>(application, grid, grid.InstanceClass, std::move(predicate), context,
                                            flags, false);
}

std::unique_ptr<TIvsGridReport> TIvsGridReport::CreateForGrid(TIvsApplication& application, TClass itemClass,
                                                              TIvaGrid& grid,
                                                              IntrusivePtr<TIvcInstanceFilter> predicate,
                                                              TIvcScriptVariableList* context, std::int32_t flags) {
  // The rows' class comes from the caller here and not from the configuration, so one stored grid
  // can serve another class.
  return TIvsObject::Create<TIvsGridReport>(application, grid, itemClass, std::move(predicate), context, flags,
                                            false);
}

std::unique_ptr<TIvsGridReport> TIvsGridReport::CreateManual(TIvsApplication& application,
                                                             std::int32_t configurationId, std::int32_t flags) {
  TObject* found = application.GetConfiguration(configurationId);
  IVC_ASSERT(found && found->inheritsFrom(&TIvaGrid::classRecord));
  auto& grid = *static_cast<TIvaGrid*>(found);
  // No predicate and no variables are passed on, as the rows come from the program alone.
  return TIvsObject::Create<TIvsGridReport>(application, grid, grid.InstanceClass, nullptr, nullptr, flags, true);
}

// ---------------------------------------------------------------- TIvsTooledGrid

TIvsTooledGrid::TIvsTooledGrid(TIvsApplication& application) : TIvsTooledControl(application) {
  // The buttons are made before there is a grid. Their states and visibility are worked out by
  // Create once the object is complete, and again with each SetGrid.
  TIvsResourceIconManager& icons = application.ResourceIconManager();
  editGroup_ = &TIvsToolGroup::Create(Section());
  editGroup_->SetOrder(1);
  add_ = &editGroup_->Add<TIvsToolButton>("Add", icons.GetIcon(kAddIcon, false), kIvsGridAddHint, 0, false);
  delete_ = &editGroup_->Add<TIvsToolButton>("Delete", icons.GetIcon(kDeleteIcon, false), kIvsGridDeleteHint, 0, false);
  moveGroup_ = &TIvsToolGroup::Create(Section());
  moveGroup_->SetOrder(2);
  up_ = &moveGroup_->Add<TIvsToolButton>("Up", icons.GetIcon(kUpIcon, false), "Move the selected item up", 0, false);
  down_ =
      &moveGroup_->Add<TIvsToolButton>("Down", icons.GetIcon(kDownIcon, false), "Move the selected item down", 0, false);
  add_->OnClick = TIvsToolItemEvent::bind<&TIvsTooledGrid::addClicked>(this);
  delete_->OnClick = TIvsToolItemEvent::bind<&TIvsTooledGrid::deleteClicked>(this);
  up_->OnClick = TIvsToolItemEvent::bind<&TIvsTooledGrid::upClicked>(this);
  down_->OnClick = TIvsToolItemEvent::bind<&TIvsTooledGrid::downClicked>(this);
}

TIvsTooledGrid::~TIvsTooledGrid() {
  BeforeDestruction();
  // The grid is the content and can outlast this destructor body. Without this its rows would
  // still call for button updates on a host that is going.
  if (grid_) grid_->toolHost_ = nullptr;
  // The factory's state handler is bound to this object, so the factory goes before the rest is
  // taken down.
  factory_.reset();
}

std::unique_ptr<TIvsTooledGrid> TIvsTooledGrid::Create(TIvsApplication& application) {
  auto tooled = TIvsObject::Create<TIvsTooledGrid>(application);
  tooled->UpdateButtonStates();
  tooled->UpdateButtonVisibility();
  return tooled;
}

// Puts a grid under the toolbar, or none when null is passed. The toolbar keeps a plain pointer,
// and the content owns the grid.
void TIvsTooledGrid::SetGrid(std::unique_ptr<TIvsGrid> grid) {
  if (grid.get() == grid_) return;
  // The former grid loses its host before SetContent replaces it, so that its own teardown does
  // not reach the buttons.
  if (grid_) grid_->toolHost_ = nullptr;
  grid_ = grid.get();
  SetContent(std::move(grid));
  if (grid_) {
    grid_->toolHost_ = this;
    // A grid whose rows are not set yet does not bring its class strings; the present hints then
    // stay.
    if (grid_->Rows()) takeClassStrings(grid_->RowClass());
  }
  UpdateButtonStates();
  UpdateButtonVisibility();
}

// Sets the hints and the delete question for a class. A class without strings gets the general
// ones, and all three are reset so that nothing of the former class remains. An empty question
// means deletion without asking.
void TIvsTooledGrid::takeClassStrings(TClass cls) {
  std::string addHint;
  std::string deleteHint;
  std::string question;
  if (TIvaClassManagementStrings::Find(cls, addHint, deleteHint, question)) {
    add_->SetHint(addHint);
    delete_->SetHint(deleteHint);
    delete_->SetConfirmation(question.empty() ? std::nullopt : std::optional<std::string>(question));
  } else {
    add_->SetHint(kIvsGridAddHint);
    delete_->SetHint(kIvsGridDeleteHint);
    delete_->SetConfirmation(std::nullopt);
  }
}

// Without a factory, Add depends on the flags and the grid alone, as OnAdd may do the work. With a
// factory it also waits until an object is ready to be extracted.
void TIvsTooledGrid::updateAddState() {
  const bool enabled = !readOnly_ && allowAdd_ && grid_ &&
                       (!factory_ || factory_->State() == TIvcInstanceFactoryState::Complete);
  add_->SetDisabled(!enabled);
}

// Works out all four buttons from the present state, so it may be called at any time, also without
// a grid or a selection. It is the common answer to a changed selection, position or permission.
void TIvsTooledGrid::UpdateButtonStates() {
  updateAddState();
  TIvsGridItem* selected = grid_ ? grid_->Selected() : nullptr;
  // The rights are asked for the selected object itself, so Delete can change from row to row
  // within one grid.
  const bool deletable = !readOnly_ && allowDelete_ && selected &&
                         (grid_->Application().DomainClient()->GetInstanceRights(selected->KeyObject) & ivcRightDelete);
  delete_->SetDisabled(!deletable);
  // By rank: positions may have gaps where rows went.
  const bool movable = !readOnly_ && allowMove_ && selected;
  // With three rows at positions 10, 20 and 40 the last has rank 2: Up is enabled, and since 2 + 1
  // is not below 3, Down is disabled.
  const std::size_t count = movable ? grid_->Rows()->Count() : 0;
  const std::size_t rank = movable ? grid_->Rows()->Rank(*selected) : 0;
  up_->SetDisabled(!(movable && rank > 0));
  down_->SetDisabled(!(movable && rank + 1 < count));
}

// Visibility depends on what the grid can do, not on the selection: without an order expression
// there is nothing to move by, and a read-only grid shows none of the four buttons.
void TIvsTooledGrid::UpdateButtonVisibility() {
  const bool ordered = grid_ && grid_->Rows() && grid_->Rows()->OrderExpression();
  up_->SetHidden(readOnly_ || !ordered);
  down_->SetHidden(readOnly_ || !ordered);
  add_->SetHidden(readOnly_ || !grid_);
  delete_->SetHidden(readOnly_ || !grid_);
}

void TIvsTooledGrid::SetInstanceFactory(std::unique_ptr<TIvcInstanceFactory> factory) {
  if (factory.get() == factory_.get()) return;
  // The former factory goes first, so it can no longer report a state while the new one is taken
  // over.
  factory_.reset();
  if (factory) {
    // The factory must come unstarted, since it is started here, and must work for this
    // application's domain client, into which addClicked inserts its objects.
    IVC_ASSERT(factory->State() == TIvcInstanceFactoryState::Idle);
    IVC_ASSERT(&factory->Client() == Application().DomainClient());
    factory_ = std::move(factory);
    // Bound before Start, so a state reported during the start is not missed.
    factory_->OnStateChanged = TIvcInstanceFactoryEvent::bind<&TIvsTooledGrid::factoryStateChanged>(this);
    factory_->Start();
    // Hints follow whichever was set last, the factory or the grid: a later SetGrid with rows
    // overwrites what is taken here.
    if (TClass cls = factory_->InstanceClass()) takeClassStrings(cls);
  }
  updateAddState();
}

void TIvsTooledGrid::factoryStateChanged(TIvcInstanceFactory&) {
  // The factory reports from outside the toolbar's own calls, so the button change opens its own
  // presentation change block.
  IvsChangeBlock(Application().PresentationClient(), [&] { updateAddState(); });
}

void TIvsTooledGrid::SetAllowAdd(bool value) {
  if (allowAdd_ == value) return;
  allowAdd_ = value;
  updateAddState();
}

void TIvsTooledGrid::SetAllowDelete(bool value) {
  if (allowDelete_ == value) return;
  allowDelete_ = value;
  UpdateButtonStates();
}

void TIvsTooledGrid::SetAllowMove(bool value) {
  if (allowMove_ == value) return;
  allowMove_ = value;
  UpdateButtonStates();
}

// Touches both states and visibility, because read-only disables the buttons and also hides them;
// the other permissions only disable.
void TIvsTooledGrid::SetReadOnly(bool value) {
  if (readOnly_ == value) return;
  readOnly_ = value;
  UpdateButtonStates();
  UpdateButtonVisibility();
}

// A program handler takes precedence and replaces the factory way completely. Otherwise the
// prepared object is stored, initialised and selected, and the factory starts on the next one.
void TIvsTooledGrid::addClicked(TIvsToolItem&) {
  if (!grid_) return;
  if (const TIvsTooledGridAddEvent add = OnAdd) {
    // The program's handler may free this grid; the row it made is selected
    // only while the grid stands.
    const TIvsLifeGuard guard = LifeGuard();
    TIvsGridItem* row = nullptr;
    add(*this, row);
    if (row && guard.Alive() && grid_) grid_->SetSelected(row);
    return;
  }
  if (!factory_) return;
  TIvcStorageAbstractClient& domain = *Application().DomainClient();
  TObject* object = nullptr;
  IvsChangeBlock(domain, [&] {
    std::unique_ptr<TObject> made = factory_->Extract();
    // Nothing is inserted when the factory has no object to give; object then stays null and the
    // selection is left alone.
    if (!made) return;
    object = made.get();
    domain.Insert(made.release());
    // Runs after the insertion, as it works on the stored object, and in the same block, so that
    // inserting and initialising form one change.
    TIvcInstanceFactory::InitializeStored(domain, object);
  });
  // Looked up after the block has ended. The grid's predicate may keep the new object out, and
  // then there is no row to select.
  if (object && grid_->Rows())
    if (TIvsItem* row = grid_->Rows()->FindItemByObject(object)) grid_->SetSelected(static_cast<TIvsGridItem*>(row));
  // Prepares the object for the next click; Add stays disabled until the factory reports that it
  // is complete.
  factory_->Start();
  updateAddState();
}

// Only the domain object is deleted, through the application. The row is not removed here but goes
// with its object by way of the row manager.
void TIvsTooledGrid::deleteClicked(TIvsToolItem&) {
  TObject* object = grid_ ? grid_->GetSelectedObject() : nullptr;
  if (!object) return;
  TObject* const instances[] = {object};
  grid_->Application().DeleteInstances(instances);
}

void TIvsTooledGrid::upClicked(TIvsToolItem&) {
  // A selected row implies that rows are set, so Rows() needs no test. The new position comes back
  // through PositionChanged, which also refreshes the buttons.
  if (TIvsGridItem* row = grid_ ? grid_->Selected() : nullptr) grid_->Rows()->MoveUp(*row);
}

void TIvsTooledGrid::downClicked(TIvsToolItem&) {
  if (TIvsGridItem* row = grid_ ? grid_->Selected() : nullptr) grid_->Rows()->MoveDown(*row);
}

} // namespace Ivra
