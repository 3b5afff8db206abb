/*
 * Shows a stored grid in a Qt table view and keeps the view in step with the storage. Data runs
 * from the stored fields, items and cells into a model, through a proxy that sorts and searches
 * and, for the card behaviours, through a transposing proxy to the view. CreateControl makes the
 * frame, model and proxy; InitializeControl then builds the view, fills it and connects the
 * signals last. Notifications change the model at once but leave search, row heights, border and
 * focus to one PerformUpdate. Two members are shared throughout: inUpdate_ marks an open batch,
 * arranging_ marks header changes made by the code itself.
 */
#include "Frameworks/PresentationRendering/Renderers/Grid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <unordered_map>

#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTableView>
#include <QTransposeProxyModel>
#include <QVBoxLayout>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Classes/Colors.h"
#include "Frameworks/PresentationRendering/Renderers/GridEvents.h"
#include "Frameworks/PresentationRendering/Renderers/GridRenderers.h"
#include "Frameworks/PresentationRendering/Widgets/GridModel.h"
#include "Frameworks/PresentationRendering/Widgets/GridSort.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.Grids";

// The frame shown around a grid that is searched or highlighted (a model colour).
constexpr std::uint32_t kFrameColor = 0x0057BEF7;
// In pixels on each side of the view, so a searched or highlighted grid asks for 10 more in height
// (PreferredHeight).
constexpr int kHighlightBorder = 5;
// More runs of deleted records than this go by a reset of the model.
constexpr int kSeparateRemovals = 4;
// What an automatic card width adds to the widest text.
constexpr int kCardTextMargin = 12;
constexpr int kCardLines = 4;

// The factory that Register hands to the application for grid definitions.
TIvrAbstractRenderer* makeGridRenderer(TIvrApplication& host, TIvpObject& definition, TIvrAbstractRenderer* parent) {
  return TIvrAbstractRenderer::Make<TIvrGridRenderer>(host, &definition, parent);
}

// Works for classes with a Grid attribute, here fields and items. Cells reach their grid through
// their item and are filtered by hand instead. The query asks for no order, so callers that need
// one sort the result.
TIvcInstanceDynArray objectsOfGrid(TIvcStorageClient& client, TClass cls, TIvpGrid* grid) {
  return TIvcQueryBuilder::Select(cls)
      .From(&client)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Grid").EqualsInstance(grid))
      .ToArray();
}

// Columns of other view types are left out of the list ApplySearch gives the proxy.
bool searchable(TIvpGridFieldViewType viewType) {
  return viewType == TIvpGridFieldViewType::Undefined || viewType == TIvpGridFieldViewType::Progress ||
         viewType == TIvpGridFieldViewType::Memo || viewType == TIvpGridFieldViewType::IPAddress;
}

// Any direction other than Descending counts as ascending.
Qt::SortOrder sortOrder(TIvpSortingDirection direction) {
  return direction == TIvpSortingDirection::Descending ? Qt::DescendingOrder : Qt::AscendingOrder;
}

// Fields by ColIndex, then RowIndex: the order of a card's rows.
void sortForCards(std::vector<TIvpGridField*>& fields) {
  // Stable, so fields that share both indices keep the order the query gave them.
  std::stable_sort(fields.begin(), fields.end(), [](const TIvpGridField* a, const TIvpGridField* b) {
    return a->ColIndex != b->ColIndex ? a->ColIndex < b->ColIndex : a->RowIndex < b->RowIndex;
  });
}

} // namespace

void registerGridRenderers() { TIvrGridRenderer::Register(); }

// Takes the fields by value because it filters and sorts its own copy. A band is a run of
// neighbours in row 0 with the same FullHeight. With A (column 0, full height), B and C (columns 1
// and 2, not full height) in row 0 and D (column 2) in row 1, the bands start at 0 and 1. D then
// gets band 1, column 1, row 1, and lineCount is 2.
std::vector<TIvrBandPosition> ArrangeBands(std::vector<TIvpGridField*> fields, int& lineCount) {
  std::erase_if(fields, [](const TIvpGridField* field) { return field->IsSection; });
  std::stable_sort(fields.begin(), fields.end(), [](const TIvpGridField* a, const TIvpGridField* b) {
    return a->RowIndex != b->RowIndex ? a->RowIndex < b->RowIndex : a->ColIndex < b->ColIndex;
  });
  std::vector<TIvrBandPosition> positions;
  // After the sort the last field has the highest RowIndex. Empty rows in between count too:
  // fields in rows 0 and 2 give 3 lines.
  lineCount = fields.empty() ? 0 : fields.back()->RowIndex + 1;
  if (fields.empty()) return positions;
  struct Band {
    int Start;
    bool FullHeight;
  };
  // The first band starts at 0 even if its first field does not: a first field with ColIndex 2
  // gets column 2 within the band.
  std::vector<Band> bands{{0, fields.front()->FullHeight}};
  for (TIvpGridField* field : fields) {
    std::size_t band = bands.size() - 1;
    // Only row 0 opens bands. It sorts before the rows below it, so their fields find the bands
    // complete.
    if (field->RowIndex == 0) {
      if (field->FullHeight != bands.back().FullHeight) {
        bands.push_back({field->ColIndex, field->FullHeight});
        band = bands.size() - 1;
      }
    } else {
      // The loop tests the bands that have a successor, whose start is their upper limit. A field
      // that fits none of them keeps the preset last band, which has no limit to the right.
      for (std::size_t i = 0; i + 1 < bands.size(); ++i)
        if (field->ColIndex >= bands[i].Start && field->ColIndex < bands[i + 1].Start) band = i;
      IVC_ASSERT_MSG(field->ColIndex >= bands[band].Start, "A field lies before its band");
    }
    // The FullHeight passed on is the band's, not the field's own, so a field in a lower row takes
    // it over from row 0.
    positions.push_back({field, static_cast<int>(band), field->ColIndex - bands[band].Start, field->RowIndex,
                         bands[band].FullHeight});
  }
  return positions;
}

IVRA_DEFINE_CLASS(TIvrGridRenderer, TIvrAbstractRenderer, "Ivra.PresentationRendering.Renderers.Grids");

TIvrGridRenderer::TIvrGridRenderer(TIvrApplication& application, TIvpObject* definition,
                                   TIvrAbstractRenderer* parentRenderer)
    : TIvrAbstractRenderer(application, definition, parentRenderer) {}

TIvrGridRenderer::~TIvrGridRenderer() = default;

void TIvrGridRenderer::Register() { TIvrApplication::RegisterRenderer(&TIvpGrid::classRecord, &makeGridRenderer); }

// The behaviours in which a record is a column of the view. TableAsSingleCard is not among them:
// it shows a property list, one record per row, without transposing.
bool TIvrGridRenderer::Cards() const {
  return grid_->Behaviour == TIvpGridBehaviour::SingleCard || grid_->Behaviour == TIvpGridBehaviour::MultipleCards;
}

// ---------------------------------------------------------------- construction

void TIvrGridRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpGrid::classRecord), "A grid renderer shows a grid");
  // Set before the model is made below, since Cards() reads it.
  grid_ = static_cast<TIvpGrid*>(definition);
  // Without a parent control the grid lies directly on the application's own widget.
  QWidget* parent = ParentControl() ? ParentControl() : &Application();
  frame_ = new QFrame(parent);
  frame_->setGeometry(parent->rect());
  auto* layout = new QVBoxLayout(frame_);
  layout->setContentsMargins(0, 0, 0, 0);
  // The model, the proxy and the event filter are children of the frame and are deleted with it.
  // Whether the model serves cards is settled here, once.
  model_ = new TIvrGridModel(Application().Client(), Application().StyleMapper(), Cards(), frame_);
  sorted_ = new TIvrGridSortFilter(frame_);
  sorted_->setSourceModel(model_);
  events_ = new TIvrGridEvents(*this, frame_);
  control = frame_;
}

void TIvrGridRenderer::InitializeControl() {
  TIvrAbstractRenderer::InitializeControl();
  // The view has to exist before an update is scheduled, because UpdateScheduled turns off its
  // painting, and before the fill, because a cell can add a column to it.
  BuildView();
  ScheduleUpdate();
  if (grid_->Behaviour == TIvpGridBehaviour::TableAsSingleCard) BuildPropertyList();
  else FillRows();
}

// Queries the storage anew at each call and returns hidden fields and sections too; leaving those
// out is up to the caller.
std::vector<TIvpGridField*> TIvrGridRenderer::GridFields() const {
  std::vector<TIvpGridField*> fields;
  for (TObject* object : objectsOfGrid(Application().Client(), &TIvpGridField::classRecord, grid_))
    fields.push_back(static_cast<TIvpGridField*>(object));
  return fields;
}

void TIvrGridRenderer::ComputeRelativeWidthBase() {
  int width = frame_->width();
  if (grid_->Behaviour == TIvpGridBehaviour::Table) {
    // The columns fill the width the rows leave them: the row indicator and
    // a vertical scroll bar take theirs first. Shared out of the whole
    // width, the last column would reach past a view that cannot scroll
    // sideways, and a cell edited there would push the first one out of sight.
    if (view_) width = view_->viewport()->width();
    int absolute = 0;
    for (const TIvpGridField* field : GridFields())
      if (field->Visible && field->WidthType == TIvpGridFieldWidthType::Absolute) absolute += field->Width;
    // Hidden columns take no room. In a view 600 wide with visible absolute columns of 150 and 50,
    // the relative ones share 400. Absolute columns that fill the view or exceed it are not
    // subtracted, so the base stays positive and the relative columns keep a share of the full
    // width.
    if (absolute < width) width -= absolute;
  }
  relativeWidthBase_ = width;
}

// Width is in pixels for an absolute field and in percent of relativeWidthBase_ for a relative
// one: 25 of a base of 400 gives 100. The base must therefore be computed before the first column
// is added.
int TIvrGridRenderer::ColumnWidth(const TIvpGridField& field) const {
  switch (field.WidthType) {
    case TIvpGridFieldWidthType::Absolute:
      return field.Width;
    case TIvpGridFieldWidthType::Relative:
      return static_cast<int>(std::lround(relativeWidthBase_ / 100.0 * field.Width));
  }
  IVC_ASSERT_MSG(false, "Unknown width type");
  return 0;
}

void TIvrGridRenderer::BuildView() {
  delete view_;
  transposed_ = nullptr;
  model_->Clear();
  model_->Mapper().ClearFields();
  model_->SetReadOnly(grid_->ReadOnly);
  model_->SetPropertyList(grid_->Behaviour == TIvpGridBehaviour::TableAsSingleCard);
  ComputeRelativeWidthBase();

  view_ = new QTableView(frame_);
  frame_->layout()->addWidget(view_);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setWordWrap(true);
  // A table and a single card fit their columns to the width; BuildCards turns the bar on again,
  // since cards can run past the edge.
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setEditTriggers(grid_->ReadOnly ? QAbstractItemView::NoEditTriggers
                                         : QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                                               QAbstractItemView::EditKeyPressed |
                                               QAbstractItemView::AnyKeyPressed);
  // The look-and-feel's editor background behind every record without a colour of its own.
  QPalette palette = view_->palette();
  // Setting a colour without naming a group sets it for all of them, so a disabled or inactive
  // view keeps the active background.
  palette.setColor(QPalette::Base, palette.color(QPalette::Active, QPalette::Base));
  view_->setPalette(palette);
  delegate_ = new TIvrGridDelegate(*this, view_);
  view_->setItemDelegate(delegate_);
  // The transposing proxy lies on top of the sorting one, so sorting and search work on records as
  // rows in every behaviour. The view needs its model before the switch below, since hiding or
  // sizing a column takes a header section, and the header has those only for what its model
  // reports.
  if (Cards()) {
    transposed_ = new QTransposeProxyModel(view_);
    transposed_->setSourceModel(sorted_);
    view_->setModel(transposed_);
  } else {
    view_->setModel(sorted_);
  }
  // An item view gets its mouse events through the viewport, so the filter has to be there.
  // AttachEvents puts the same filter on the frame.
  view_->viewport()->installEventFilter(events_);

  switch (grid_->Behaviour) {
    case TIvpGridBehaviour::Table:
      BuildBandedTable();
      break;
    case TIvpGridBehaviour::SingleCard: {
      BuildWideCard();
      std::vector<TIvpGridField*> fields = GridFields();
      sortForCards(fields);
      // Fields become model columns in card order, and the transposing proxy shows these columns
      // as the card's rows.
      for (TIvpGridField* field : fields) AddField(field);
      break;
    }
    case TIvpGridBehaviour::MultipleCards:
      BuildCards();
      break;
    case TIvpGridBehaviour::TableAsSingleCard:
      // No fields are added here: a property list gets its contents from BuildPropertyList, and
      // AddField asserts against it.
      BuildWideCard();
      break;
  }
}

void TIvrGridRenderer::BuildBandedTable() {
  IVC_ASSERT_MSG(view_, "The table has no view");
  // A read-only table marks whole records, an editable one the single cell to be edited.
  view_->setSelectionBehavior(grid_->ReadOnly ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
  view_->setShowGrid(false);
  view_->verticalHeader()->setVisible(true);  // the row indicator
  // Rows of one height, but those with a text of several lines, which grow
  // up to ItemTextMaxLineCount lines (ApplyRowHeights): measuring every cell
  // of a long log to size its row costs more than the whole grid's making.
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // One line of text and 6 pixels, so a font 16 high gives rows of 22. ApplyRowHeights reads this
  // size back as the height of a one-line row.
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
  // The bar is needed only where the height is set from elsewhere. Otherwise PreferredHeight asks
  // for room for all the rows.
  view_->setVerticalScrollBarPolicy(grid_->OccupyRestSpace || grid_->ItemsHeight != 0 ? Qt::ScrollBarAsNeeded
                                                                                        : Qt::ScrollBarAlwaysOff);
  QHeaderView* header = view_->horizontalHeader();
  header->setSectionsMovable(true);
  // Clicking a caption sorts, unless the items' Order decides.
  header->setSectionsClickable(!grid_->Ordered);
  header->setDefaultAlignment(Qt::AlignCenter);
  header->setHighlightSections(false);
  int lineCount = 0;
  // ArrangeBands returns the fields by row, then by column, and they are added in that order, so
  // bands_[i] describes model column i. The sort below relies on this when it uses indices into
  // bands_ as header sections.
  bands_ = ArrangeBands(GridFields(), lineCount);
  for (const TIvrBandPosition& position : bands_) AddField(position.Field);
  // The table shows the bands side by side, each band's rows one after another.
  std::vector<std::size_t> shown(bands_.size());
  for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = i;
  // Takes band first, then row. If A and B in row 0 open two bands and C and D lie below them in
  // row 1, bands_ holds A, B, C, D and shown becomes 0, 2, 1, 3: A and C side by side, then B and
  // D.
  std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
    const TIvrBandPosition &x = bands_[a], &y = bands_[b];
    if (x.Band != y.Band) return x.Band < y.Band;
    if (x.Row != y.Row) return x.Row < y.Row;
    return x.Column < y.Column;
  });
  // Raised wherever the code itself moves, hides or sizes sections or sets the sort indicator, so
  // that such changes can be told from the user's. It is a count, so these stretches may nest.
  ++arranging_;
  // Fills the places from left to right. The section wanted next lies at or to the right of its
  // place, so a move shifts only sections not yet placed. The current place is asked for anew each
  // time because earlier moves change it.
  for (std::size_t visual = 0; visual < shown.size(); ++visual)
    header->moveSection(header->visualIndex(static_cast<int>(shown[visual])), static_cast<int>(visual));
  --arranging_;
  // An ordered grid is sorted by its items' Order alone.
  header->setSortIndicatorShown(!grid_->Ordered);
  // No column carries the sort arrow until ApplySorting picks one from the fields.
  header->setSortIndicator(-1, Qt::AscendingOrder);
}

// Shared by every behaviour but Table. BuildCards calls it first and then overrides the scroll
// bars and the column sizing.
void TIvrGridRenderer::BuildWideCard() {
  view_->setSelectionBehavior(QAbstractItemView::SelectItems);
  view_->setShowGrid(grid_->Behaviour == TIvpGridBehaviour::MultipleCards);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->horizontalHeader()->setVisible(false);
  view_->horizontalHeader()->setStretchLastSection(true);
  // A single card or property list takes the full width of the view.
  view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Card rows show their captions; a property list has its label column.
  view_->verticalHeader()->setVisible(grid_->Behaviour != TIvpGridBehaviour::TableAsSingleCard);
  view_->verticalHeader()->setSectionsMovable(false);
  // Rows size themselves to their contents here, so ApplyRowHeights has work only in a table.
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  view_->verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// Several cards lie side by side at a fixed width and may outgrow the view both ways, so
// stretching is turned off and both bars come back when needed.
void TIvrGridRenderer::BuildCards() {
  BuildWideCard();
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view_->horizontalHeader()->setStretchLastSection(false);
  view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  ArrangeCardRows(true);
}

// The card's width is the sum, over its ColIndex values, of the widest field in each. Fields of 80
// and 120 in column 0 and one of 60 in column 1 make a card of 180. With create set, the fields
// also become model columns; without it, only the widths are worked out again.
void TIvrGridRenderer::ArrangeCardRows(bool create) {
  std::vector<TIvpGridField*> fields = GridFields();
  sortForCards(fields);
  std::map<int, int> widest;  // per ColIndex
  for (TIvpGridField* field : fields) {
    if (create) AddField(field);
    int& width = widest[field->ColIndex];
    width = std::max(width, ColumnWidth(*field));
  }
  int sum = 0;
  for (const auto& [column, width] : widest) sum += width;
  // If no field asks for a width, the card is sized by its texts: cardWidth_ keeps its value here
  // and WidenAutoCard lets it grow.
  autoCardWidth_ = sum == 0;
  if (sum != 0) cardWidth_ = sum;
  // Cards still to come take the default size, and the loop below sizes those already there.
  view_->horizontalHeader()->setDefaultSectionSize(std::max(cardWidth_, 1));
  for (int card = 0; card < view_->horizontalHeader()->count(); ++card)
    view_->horizontalHeader()->resizeSection(card, std::max(cardWidth_, 1));
}

void TIvrGridRenderer::AddField(TIvpGridField* field) {
  IVC_ASSERT_MSG(grid_->Behaviour != TIvpGridBehaviour::TableAsSingleCard, "A property list has no field columns");
  if (grid_->Behaviour == TIvpGridBehaviour::Table) {
    IVC_ASSERT_MSG(!field->IsSection, "A table has no sections");
    IVC_ASSERT_MSG(view_, "The table has no view");
    view_->horizontalHeader()->setVisible(!field->HideCaption);
  }
  // The model gives the new column its number; visibility and width are then set on the view under
  // that number.
  const int column = model_->AddColumn(field);
  ApplyColumnVisibility(column);
  // Only a table has a width per field. Cards get one width for the whole card in ArrangeCardRows.
  // Sizing after hiding is fine, as a header keeps the size given to a hidden section for when it
  // is shown.
  if (grid_->Behaviour == TIvpGridBehaviour::Table) {
    ++arranging_;
    view_->setColumnWidth(column, ColumnWidth(*field));
    --arranging_;
  }
}

void TIvrGridRenderer::ApplyColumnVisibility(int column) {
  const TIvpGridField* field = model_->Mapper().FieldAt(column);
  // A column without a field stays visible.
  const bool hidden = field && !field->Visible;
  // Hiding a column resizes it to nothing: not the user's width.
  ++arranging_;
  // Under the transposing proxy a model column is a row of the view.
  if (transposed_) view_->setRowHidden(column, hidden);
  else view_->setColumnHidden(column, hidden);
  --arranging_;
}

void TIvrGridRenderer::ApplyColumnWidths() {
  if (grid_->Behaviour == TIvpGridBehaviour::MultipleCards) {
    // Cards have no width per column, so the width of the whole card is worked out again.
    ArrangeCardRows(false);
    return;
  }
  if (grid_->Behaviour != TIvpGridBehaviour::Table) return;
  ++arranging_;
  int total = 0;
  int lastRelative = -1;
  for (int column = 0; column < model_->columnCount(); ++column) {
    const TIvpGridField* field = model_->Mapper().FieldAt(column);
    if (!field) continue;
    // Hidden columns get their width too, ready for when they are shown, but do not count towards
    // the total.
    view_->setColumnWidth(column, ColumnWidth(*field));
    if (!field->Visible) continue;
    total += ColumnWidth(*field);
    if (field->WidthType == TIvpGridFieldWidthType::Relative) lastRelative = column;
  }
  // Shares rounded each to the nearest pixel may add up to a few more than
  // the room: the last relative column gives them back.
  const int over = total - view_->viewport()->width();
  // With a base of 205 and shares of 33, 33 and 34 percent, the widths round to 68, 68 and 70,
  // which is 206, so the last column drops to 69. An excess as wide as that column or wider, as
  // from large absolute columns, is left alone, since taking it off would leave no column.
  if (over > 0 && lastRelative >= 0 && over < view_->columnWidth(lastRelative))
    view_->setColumnWidth(lastRelative, view_->columnWidth(lastRelative) - over);
  --arranging_;
}

void TIvrGridRenderer::ApplySorting() {
  if (grid_->Behaviour == TIvpGridBehaviour::TableAsSingleCard) {
    // A property list has no sort keys; its rows follow the items' Order.
    sorted_->SetSortKeys({}, true);
    return;
  }
  std::vector<std::pair<int, TIvrGridSortFilter::TSortKey>> keys;
  for (int column = 0; column < model_->columnCount(); ++column) {
    const TIvpGridField* field = model_->Mapper().FieldAt(column);
    // A SortingIndex of -1 marks a field that takes no part in sorting.
    if (field && field->SortingIndex != -1)
      keys.push_back({field->SortingIndex, {column, sortOrder(field->SortingDirection)}});
  }
  // The lowest SortingIndex becomes the leading key. If column 0 has index 1 and column 3 has
  // index 0, rows are sorted by column 3 first, then by column 0. Equal indices keep the column
  // order.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TIvrGridSortFilter::TSortKey> sortKeys;
  for (const auto& [index, key] : keys) sortKeys.push_back(key);
  ++arranging_;
  // In the card behaviours the horizontal header's sections are records, so no arrow is set. In a
  // table the arrow can show the leading key only. Setting it emits sortIndicatorChanged, which is
  // connected to SortingChanged, hence the raised arranging_.
  if (!transposed_) {
    QHeaderView* header = view_->horizontalHeader();
    if (grid_->Ordered || sortKeys.empty()) header->setSortIndicator(-1, Qt::AscendingOrder);
    else header->setSortIndicator(sortKeys.front().Column, sortKeys.front().Order);
  }
  // The keys are moved away here, so the indicator has to be set first.
  sorted_->SetSortKeys(grid_->Ordered ? std::vector<TIvrGridSortFilter::TSortKey>{} : std::move(sortKeys),
                       grid_->Ordered);
  --arranging_;
}

void TIvrGridRenderer::FillRows() {
  // Cells cannot be queried by grid, so all the client's cells are read and those of other grids
  // are skipped in the loop. The count used below for the room is therefore an upper estimate.
  TIvcStorageClient& client = Application().Client();
  const TIvcInstanceDynArray cells =
      TIvcQueryBuilder::Select(&TIvpGridItemField::classRecord).From(&client).ToArray();
  // At most one record per cell of the first column: room made once.
  model_->BeginFill(static_cast<int>(cells.size() / std::max<std::size_t>(model_->columnCount(), 1)));
  // Each item takes the next record when its first cell comes; the cells of
  // one item come together, so its record is looked up once.
  const TIvpGridItem* lastItem = nullptr;
  int record = -1;
  for (TObject* object : cells) {
    auto* cell = static_cast<TIvpGridItemField*>(object);
    if (!cell->GridItem || cell->GridItem->Grid != grid_) continue;
    if (cell->GridItem != lastItem) {
      lastItem = cell->GridItem;
      // Should an item's cells come in several stretches after all, the lookup finds the record
      // made for the first one.
      record = model_->Mapper().Find(lastItem);
      if (record < 0) record = model_->AddRecord(cell->GridItem);
    }
    const int column = model_->ColumnOf(cell->GridField);
    // The usual case is handled inline. A cell whose field has no column yet goes to AddCell,
    // which adds the column or drops the cell.
    if (record < 0 || column < 0) {
      AddCell(*cell);
      continue;
    }
    model_->SetCell(record, column, *cell);
    // Testing autoCardWidth_ here as well saves making the display text of each cell when no card
    // width depends on it.
    if (autoCardWidth_) WidenAutoCard(TIvrGridModel::DisplayText(*model_->CellAt(record, column)));
  }
  // The signals are connected last, so the fill and the first sort cause no Relayout and do not
  // pass for the user's doing.
  model_->EndFill();
  ApplySorting();
  AttachEvents();
}

void TIvrGridRenderer::BuildPropertyList() {
  model_->BeginFill();
  TIvcStorageClient& client = Application().Client();
  std::vector<TIvpGridItem*> items;
  for (TObject* object : objectsOfGrid(client, &TIvpGridItem::classRecord, grid_))
    items.push_back(static_cast<TIvpGridItem*>(object));
  std::stable_sort(items.begin(), items.end(),
                   [](const TIvpGridItem* a, const TIvpGridItem* b) { return a->Order < b->Order; });
  // The cells are grouped by item in one pass, so no item has to search the cells of the whole
  // client.
  std::unordered_map<const TIvpGridItem*, std::vector<TIvpGridItemField*>> cells;
  for (TObject* object : TIvcQueryBuilder::Select(&TIvpGridItemField::classRecord).From(&client).ToArray()) {
    auto* cell = static_cast<TIvpGridItemField*>(object);
    if (cell->GridItem && cell->GridItem->Grid == grid_) cells[cell->GridItem].push_back(cell);
  }
  for (TIvpGridItem* item : items) {
    const auto& own = cells[item];
    // A property's cells are told apart by their field's ColIndex: 0 is the label, 1 the value. If
    // two cells share an index, the first one counts.
    const auto withColumn = [&](int colIndex) -> TIvpGridItemField* {
      for (TIvpGridItemField* cell : own)
        if (cell->GridField && cell->GridField->ColIndex == colIndex) return cell;
      return nullptr;
    };
    TIvpGridItemField* label = withColumn(0);
    IVC_ASSERT_MSG(label, "A property has no label");
    TIvpGridItemField* value = withColumn(1);
    IVC_ASSERT_MSG(value, "A property has no value");
    const int record = model_->AddRecord(item);
    // The label goes into the model as plain text, while the value stays tied to its cell in
    // column 1. CellChanged therefore updates values only.
    model_->SetLabel(record, QString::fromStdString(label->Value.ToText(TIvcTextMode::Display)));
    model_->SetCell(record, 1, *value);
    // The mapper is told of the value's field directly, since AddField does not accept a property
    // list.
    model_->Mapper().AddField(value->GridField);
  }
  model_->EndFill();
  ApplySorting();
  AttachEvents();
}

// The caller has checked that the cell has an item and that the item belongs to this grid.
// FillRows and CellCreated both do so before calling.
void TIvrGridRenderer::AddCell(TIvpGridItemField& cell) {
  int record = model_->Mapper().Find(cell.GridItem);
  // A cell heard of before its item makes the item's record.
  if (record < 0) record = model_->AddRecord(cell.GridItem);
  int column = model_->ColumnOf(cell.GridField);
  // A cell can also come before its field, which then gets its column here; FieldCreated finds it
  // later and adds no second one. A cell without a field, with a field of another grid or with a
  // section is dropped, but the record made for its item stays.
  if (column < 0) {
    TIvpGridField* field = cell.GridField;
    if (!field || field->Grid != grid_ || field->IsSection) return;
    AddField(field);
    column = model_->ColumnOf(field);
  }
  model_->SetCell(record, column, cell);
  WidenAutoCard(TIvrGridModel::DisplayText(*model_->CellAt(record, column)));
}

// The width only grows. With cardWidth_ at 100, a text 90 pixels wide asks for 102 and widens all
// cards, while one of 60 asks for 72 and changes nothing.
void TIvrGridRenderer::WidenAutoCard(const QString& text) {
  if (!autoCardWidth_ || grid_->Behaviour != TIvpGridBehaviour::MultipleCards) return;
  const int width = view_->fontMetrics().horizontalAdvance(text) + kCardTextMargin;
  if (width <= cardWidth_) return;
  cardWidth_ = width;
  view_->horizontalHeader()->setDefaultSectionSize(cardWidth_);
  for (int card = 0; card < view_->horizontalHeader()->count(); ++card)
    view_->horizontalHeader()->resizeSection(card, cardWidth_);
}

void TIvrGridRenderer::AttachEvents() {
  QHeaderView* header = view_->horizontalHeader();
  // Naming view_ as the context ends these connections with the view and lets Release cut them by
  // that receiver. The selection model exists only once the view has its model, so this cannot run
  // before BuildView.
  QObject::connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, view_,
                   [this] { FocusedRecordChanged(); });
  // While a batch is open the layout can wait, since PerformUpdate calls Relayout once for all its
  // changes. The same holds for inserted and removed rows.
  QObject::connect(model_, &QAbstractItemModel::modelReset, view_, [this] {
    if (!inUpdate_) Relayout();
  });
  QObject::connect(model_, &QAbstractItemModel::rowsInserted, view_, [this] {
    if (!inUpdate_) Relayout();
  });
  QObject::connect(model_, &QAbstractItemModel::rowsRemoved, view_, [this] {
    if (!inUpdate_) Relayout();
  });
  // Outside a table the horizontal header is hidden and its sections do not stand for fields, so
  // there is no sorting, moving or sizing to follow.
  if (grid_->Behaviour == TIvpGridBehaviour::Table) {
    QObject::connect(header, &QHeaderView::sortIndicatorChanged, view_,
                     [this](int column, Qt::SortOrder order) { SortingChanged(column, order); });
    QObject::connect(header, &QHeaderView::sectionMoved, view_, [this] { ColumnPositionChanged(); });
    QObject::connect(header, &QHeaderView::sectionResized, view_,
                     [this](int column, int oldWidth, int newWidth) { ColumnSizeChanged(column, oldWidth, newWidth); });
  }
  frame_->installEventFilter(events_);
}

// ---------------------------------------------------------------- subscriptions

void TIvrGridRenderer::Subscribe() {
  TIvrAbstractRenderer::Subscribe();
  TIvcStorageClient& client = Application().Client();
  // Asks only for changes made by other clients, so what this client writes does not come back as
  // a notification. Each id is filled by reference and kept for Unsubscribe.
  const auto subscribe = [&](TClass cls, TIvcInstanceState state, TIvcNotificationHandler handler,
                             TIvcSubscriptionId& id, bool ofGrid) {
    const auto sources =
        TIvcSubscriptionBuilder::ForClass(cls).On(&client).When(state).Sources(ivcSourceOtherClients);
    // A cell names its grid only through its item: cells are checked as they come.
    if (ofGrid)
      sources.Where(TIvcScriptExpressionBuilder::Instance().Attribute("Grid").EqualsInstance(grid_))
          .Subscribe(handler, id);
    else
      sources.Subscribe(handler, id);
  };
  using H = TIvcNotificationHandler;
  using S = TIvcInstanceState;
  subscribe(&TIvpGridItemField::classRecord, S::ivcInstanceChanged, H::bind<&TIvrGridRenderer::CellChanged>(this),
            cellChangedSubscription_, false);
  // A property list is made once: the server makes a new grid for new rows.
  if (grid_->Behaviour == TIvpGridBehaviour::TableAsSingleCard) return;
  subscribe(&TIvpGridField::classRecord, S::ivcInstanceChanged, H::bind<&TIvrGridRenderer::FieldChanged>(this),
            fieldChangedSubscription_, true);
  subscribe(&TIvpGridField::classRecord, S::ivcInstanceCreated, H::bind<&TIvrGridRenderer::FieldCreated>(this),
            fieldCreatedSubscription_, true);
  subscribe(&TIvpGridField::classRecord, S::ivcInstanceDestroyed, H::bind<&TIvrGridRenderer::FieldDestroyed>(this),
            fieldDestroyedSubscription_, true);
  subscribe(&TIvpGridItem::classRecord, S::ivcInstanceCreated, H::bind<&TIvrGridRenderer::ItemCreated>(this),
            itemCreatedSubscription_, true);
  subscribe(&TIvpGridItem::classRecord, S::ivcInstanceChanged, H::bind<&TIvrGridRenderer::ItemChanged>(this),
            itemChangedSubscription_, true);
  subscribe(&TIvpGridItem::classRecord, S::ivcInstanceDestroyed, H::bind<&TIvrGridRenderer::ItemDestroyed>(this),
            itemDestroyedSubscription_, true);
  subscribe(&TIvpGridItemField::classRecord, S::ivcInstanceCreated, H::bind<&TIvrGridRenderer::CellCreated>(this),
            cellCreatedSubscription_, false);
}

void TIvrGridRenderer::Unsubscribe() {
  TIvcStorageClient& client = Application().Client();
  // All eight ids go through the same call, also for a property list, which subscribed to changed
  // cells only.
  for (TIvcSubscriptionId* id :
       {&fieldChangedSubscription_, &fieldCreatedSubscription_, &fieldDestroyedSubscription_,
        &itemCreatedSubscription_, &itemChangedSubscription_, &itemDestroyedSubscription_, &cellCreatedSubscription_,
        &cellChangedSubscription_})
    TIvcSubscriptionId::Unsubscribe(*id, &client);
  TIvrAbstractRenderer::Unsubscribe();
}

void TIvrGridRenderer::FieldChanged(TObject*, const TIvcNotification& notification) {
  auto* field = static_cast<TIvpGridField*>(notification.Instance);
  const int column = model_->ColumnOf(field);
  // A field without a column, such as a section in a table, has nothing to refresh.
  if (column < 0) return;
  ScheduleUpdate();
  // Showing or hiding an absolute column changes what is left for the relative ones, so the base
  // is moved by its width. If a column of 80 is hidden, a base of 400 becomes 480 and a share of
  // 25 percent grows from 100 to 120.
  if (field->WidthType == TIvpGridFieldWidthType::Absolute && grid_->Behaviour == TIvpGridBehaviour::Table &&
      AttributeChanged(notification, "Visible"))
    relativeWidthBase_ += field->Visible ? -field->Width : field->Width;
  ApplyColumnVisibility(column);
  model_->RefreshColumn(column);
  ApplySorting();
  // Comes after the new base and visibility, since widths depend on the first and their total on
  // the second.
  ApplyColumnWidths();
}

void TIvrGridRenderer::FieldCreated(TObject*, const TIvcNotification& notification) {
  ScheduleUpdate();
  auto* field = static_cast<TIvpGridField*>(notification.Instance);
  // A cell of this field may have come first and made the column through AddCell.
  if (model_->ColumnOf(field) >= 0) return;
  // AddField would fail its assertion on a section in a table; card behaviours take sections as
  // rows.
  if (grid_->Behaviour == TIvpGridBehaviour::Table && field->IsSection) return;
  AddField(field);
  ApplySorting();
  // A new field can widen the cards.
  if (grid_->Behaviour == TIvpGridBehaviour::MultipleCards) ArrangeCardRows(false);
}

void TIvrGridRenderer::FieldDestroyed(TObject*, const TIvcNotification& notification) {
  ScheduleUpdate();
  int column = -1;
  if (!model_->Mapper().IndexOfField(static_cast<TIvpGridField*>(notification.Instance), column)) return;
  model_->RemoveColumn(column);
  // Sort keys hold column numbers, and the columns behind the removed one move up, so the keys
  // must be built anew.
  ApplySorting();
}

void TIvrGridRenderer::ItemCreated(TObject*, const TIvcNotification& notification) {
  ScheduleUpdate();
  auto* item = static_cast<TIvpGridItem*>(notification.Instance);
  // Read with the rows already when the renderer was made in the same commit.
  if (model_->Mapper().Find(item) >= 0) return;
  // The record starts without cells; they follow one by one through CellCreated.
  model_->AddRecord(item);
}

void TIvrGridRenderer::ItemChanged(TObject*, const TIvcNotification& notification) {
  ScheduleUpdate();
  const auto* item = static_cast<const TIvpGridItem*>(notification.Instance);
  if (model_->Mapper().Find(item) < 0) return;
  if (model_->RefreshRecord(item)) view_->viewport()->update();
}

void TIvrGridRenderer::ItemDestroyed(TObject*, const TIvcNotification& notification) {
  ScheduleUpdate();
  const auto* item = static_cast<const TIvpGridItem*>(notification.Instance);
  // The record goes in the update, with every other deleted in the commit.
  if (model_->Mapper().Find(item) >= 0) model_->ForgetRecord(item);
}

void TIvrGridRenderer::CellCreated(TObject*, const TIvcNotification& notification) {
  auto* cell = static_cast<TIvpGridItemField*>(notification.Instance);
  // The subscription covers cells of all grids, so the grid is checked here, before an update is
  // scheduled for nothing.
  if (!cell->GridItem || cell->GridItem->Grid != grid_) return;
  ScheduleUpdate();
  AddCell(*cell);
}

void TIvrGridRenderer::CellChanged(TObject*, const TIvcNotification& notification) {
  auto* cell = static_cast<TIvpGridItemField*>(notification.Instance);
  if (!cell->GridItem || cell->GridItem->Grid != grid_) return;
  const int record = model_->Mapper().Find(cell->GridItem);
  // Unlike a created cell, a changed one does not make a missing record.
  if (record < 0) return;
  ScheduleUpdate();
  if (model_->PropertyList()) {
    // Only the cell shown as the value matters. The label was copied as text when the list was
    // built.
    const TIvrGridModel::TCell* shown = model_->CellAt(record, 1);
    if (!shown || shown->Cell != cell) return;
    model_->SetCell(record, 1, *cell);
  } else {
    const int column = model_->ColumnOf(cell->GridField);
    if (column < 0) return;
    model_->SetCell(record, column, *cell);
  }
  // If this cell is being edited, the open editor has to show the new value too, not only the
  // model.
  if (cell == grid_->EditingItemField && openedEditor_) ShowInEditor(*this, *cell);
}

// ---------------------------------------------------------------- deferred update

void TIvrGridRenderer::UpdateScheduled() {
  // The first change of a batch stops the painting, and PerformUpdate starts it again. Further
  // changes join the open batch.
  if (!inUpdate_) {
    inUpdate_ = true;
    view_->setUpdatesEnabled(false);
  }
  // Stays false until PerformUpdate has put the selection back, so that changes of the current
  // cell on the way there can be told from the user's.
  focusAttached_ = false;
}

void TIvrGridRenderer::PerformUpdate() {
  if (!inUpdate_) return;
  // Cleared first, so a second call without a new change returns at once.
  inUpdate_ = false;
  view_->setUpdatesEnabled(true);
  // The order matters. Deleted records go before the rest is sorted and searched, and row heights
  // need the final row positions. Rows and border both count in PreferredHeight, so Relayout comes
  // after them.
  RemoveDeletedRecords();
  sorted_->SortAgain();
  ApplySearch();
  ApplyRowHeights();
  ApplyBorder();
  Relayout();
  QItemSelectionModel* selection = view_->selectionModel();
  // FocusSelectedItem leaves the selection alone when the grid has no selected item or a search
  // hides it, so the old selection must be cleared here.
  selection->clearCurrentIndex();
  selection->clearSelection();
  FocusSelectedItem();
  focusAttached_ = true;
}

void TIvrGridRenderer::RemoveDeletedRecords() {
  if (!model_->HasForgotten()) return;
  // Few runs of neighbours, in the model and as shown, go as row removals,
  // each of which costs the views the grid's size; more go by a reset,
  // which costs that once.
  const std::vector<int> records = model_->ForgottenRecords();
  std::vector<int> shown;
  shown.reserve(records.size());
  // The shown rows have to be looked up before the removal, while the records still have their
  // indices. A record hidden by the search has no shown row and is left out.
  for (int record : records)
    if (const QModelIndex index = sorted_->mapFromSource(model_->index(record, 0)); index.isValid())
      shown.push_back(index.row());
  std::sort(shown.begin(), shown.end());
  // Counts stretches of consecutive numbers in an ascending list: 2, 3, 4, 9 has two.
  const auto runs = [](const std::vector<int>& rows) {
    int count = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (i == 0 || rows[i] != rows[i - 1] + 1) ++count;
    return count;
  };
  // Records that are neighbours in the model can be scattered once sorted, and the other way
  // round, so either count can call for the reset. Deleting records 1, 3, 5, 7 and 9 makes five
  // runs, one above the limit.
  const bool reset = runs(records) > kSeparateRemovals || runs(shown) > kSeparateRemovals;
  model_->RemoveForgotten(reset);
  // A reset leaves the rows' heights where they were, not with their records.
  if (reset) rowHeightsStale_ = true;
}

void TIvrGridRenderer::ApplyRowHeights() {
  if (grid_->Behaviour != TIvpGridBehaviour::Table) return;
  QHeaderView* rows = view_->verticalHeader();
  const int single = rows->defaultSectionSize();
  const int lineSpacing = view_->fontMetrics().lineSpacing();
  // A limit of zero or less means no limit.
  const int maxLines = grid_->ItemTextMaxLineCount > 0 ? grid_->ItemTextMaxLineCount : INT_MAX;
  // Gives -1 for a record the search hides, as an invalid index has row -1.
  const auto viewRow = [this](int record) { return sorted_->mapFromSource(model_->index(record, 0)).row(); };
  if (rowHeightsStale_) {
    rowHeightsStale_ = false;
    heightened_.clear();
    // Every row back to one line (setting the default resizes them all).
    rows->setDefaultSectionSize(single);
  }
  // Rows that held several lines and hold one now, or went.
  for (auto it = heightened_.begin(); it != heightened_.end();) {
    // The set holds items, not rows, because sorting and removals change row numbers. Each item is
    // looked up again to find where its row is now, if it still has one.
    const int record = model_->Mapper().Find(*it);
    if (record >= 0 && model_->TallItems().contains(*it)) {
      ++it;
      continue;
    }
    // A hidden row cannot be resized, but its item still leaves the set.
    if (record >= 0)
      if (const int row = viewRow(record); row >= 0) rows->resizeSection(row, single);
    it = heightened_.erase(it);
  }
  // Only rows with a text of several lines are measured: a long grid of
  // one-line rows costs nothing here.
  for (const TIvpGridItem* item : model_->TallItems()) {
    const int record = model_->Mapper().Find(item);
    const int row = record >= 0 ? viewRow(record) : -1;
    if (row < 0) continue;
    const int lines = std::min(model_->RecordLines(record), maxLines);
    // With one-line rows of 22 and a line spacing of 17, three lines give 22 + 2 * 17 = 56; a
    // limit of two lines makes it 39.
    rows->resizeSection(row, single + (lines - 1) * lineSpacing);
    heightened_.insert(item);
  }
}

void TIvrGridRenderer::DefinitionChanged(TObject* sender, const TIvcNotification& notification) {
  TIvrAbstractRenderer::DefinitionChanged(sender, notification);
  // Other attributes (the editor the server answers with, among them) must
  // not disturb an open editor with an update.
  if (AttributeChanged(notification, "SearchText") || AttributeChanged(notification, "SelectedItem") ||
      AttributeChanged(notification, "Highlighted"))
    ScheduleUpdate();
}

void TIvrGridRenderer::ApplySearch() {
  // Only visible columns of a searchable view type are named. For a property list the column list
  // stays empty.
  std::vector<int> columns;
  if (!model_->PropertyList()) {
    for (int column = 0; column < model_->columnCount(); ++column) {
      const TIvpGridField* field = model_->Mapper().FieldAt(column);
      if (field && field->Visible && searchable(field->ViewType)) columns.push_back(column);
    }
  }
  sorted_->SetSearch(QString::fromStdString(grid_->SearchText), std::move(columns));
}

QColor TIvrGridRenderer::FrameColor() { return ModelColor(kFrameColor); }

// A search text and a highlight share one border, so both together are no wider than either.
int TIvrGridRenderer::BorderWidth() const {
  return !grid_->SearchText.empty() || grid_->Highlighted ? kHighlightBorder : 0;
}

void TIvrGridRenderer::ApplyBorder() {
  const int border = BorderWidth();
  // The margin holds the view back from the frame's edge, which leaves the strip for the border
  // free.
  frame_->layout()->setContentsMargins(border, border, border, border);
  frame_->update();
}

void TIvrGridRenderer::FocusSelectedItem() {
  // Without a selected item, or with one that has no record yet, nothing is focused.
  const int record = grid_->SelectedItem ? model_->Mapper().Find(grid_->SelectedItem) : -1;
  if (record < 0) return;
  int column = 0;
  // Takes the first column that has a field, or the value column of a property list. If no column
  // has one, the number runs past the end and the index below is invalid.
  if (!model_->PropertyList())
    while (column < model_->columnCount() && !model_->Mapper().FieldAt(column)) ++column;
  else
    column = 1;
  const QModelIndex index = ViewIndexOf(record, column);
  if (!index.isValid()) return;
  // Selects the whole record: a row in the tables, but a column where the cards are transposed.
  const auto flags = QItemSelectionModel::ClearAndSelect |
                     (transposed_ ? QItemSelectionModel::Columns : QItemSelectionModel::Rows);
  view_->selectionModel()->setCurrentIndex(index, flags);
}

// ---------------------------------------------------------------- positions

QModelIndex TIvrGridRenderer::ViewIndexOf(int record, int column) const {
  if (record < 0 || column < 0) return {};
  QModelIndex index = sorted_->mapFromSource(model_->index(record, column));
  if (transposed_) index = transposed_->mapFromSource(index);
  return index;
}

QModelIndex TIvrGridRenderer::ViewIndex(const TIvpGridItem* item, const TIvpGridField* field) const {
  const int record = model_->Mapper().Find(item);
  // A property list has a single value column, so the field is ignored there.
  return ViewIndexOf(record, model_->PropertyList() ? 1 : model_->ColumnOf(field));
}

// The way back from the view to the model, passing the proxies in the opposite order to
// ViewIndexOf. On false, record and column are left as they were.
bool TIvrGridRenderer::ModelPosition(const QModelIndex& viewIndex, int& record, int& column) const {
  if (!viewIndex.isValid()) return false;
  QModelIndex index = transposed_ ? transposed_->mapToSource(viewIndex) : viewIndex;
  index = sorted_->mapToSource(index);
  if (!index.isValid()) return false;
  record = index.row();
  column = index.column();
  return true;
}

TIvpGridItem* TIvrGridRenderer::ItemAt(const QModelIndex& viewIndex) const {
  int record = 0, column = 0;
  if (!ModelPosition(viewIndex, record, column)) return nullptr;
  return model_->Mapper().ItemAt(record);
}

TIvpGridItemField* TIvrGridRenderer::CellAt(const QModelIndex& viewIndex) const {
  int record = 0, column = 0;
  if (!ModelPosition(viewIndex, record, column)) return nullptr;
  const TIvrGridModel::TCell* cell = model_->CellAt(record, column);
  // Null stands both for a position outside the model and for one that has no cell.
  return cell ? cell->Cell : nullptr;
}

// ---------------------------------------------------------------- size and release

int TIvrGridRenderer::PreferredHeight() const {
  // -1 means no height of its own: the grid takes what space is left.
  if (grid_->OccupyRestSpace) return -1;
  IVC_ASSERT_MSG(frame_ && frame_->parentWidget(), "A grid is measured inside its parent");
  int height = 48;
  if (grid_->Behaviour == TIvpGridBehaviour::Table) {
    if (grid_->ItemsHeight > 0) {
      height = grid_->ItemsHeight;
    } else {
      const QHeaderView* header = view_->horizontalHeader();
      // isHidden tells whether the header was hidden on purpose, so it also gives the right answer
      // before the window is on screen.
      height = header->isHidden() ? 0 : header->sizeHint().height();
      // An empty table still asks for about one row. Otherwise the rows' real heights count, the
      // taller ones included: a header of 24 and three rows of 22 make 90, or 100 with the border.
      if (model_->rowCount() == 0) height += view_->fontMetrics().height() + 5;
      else height += view_->verticalHeader()->length();
    }
  } else {
    // The visible rows of the card (or of the tallest card): a card is a column.
    height = view_->verticalHeader()->length() + 2;
  }
  return height + 2 * BorderWidth();
}

void TIvrGridRenderer::Release() {
  // A second call, or one before the view was built, skips straight to the base class.
  if (!Released() && Control() && view_) {
    if (inUpdate_) {
      // Drops the open batch. A PerformUpdate that still comes finds inUpdate_ false and returns
      // at once.
      inUpdate_ = false;
      view_->setUpdatesEnabled(true);
    }
    focusAttached_ = false;
    // The signals are cut before the model is cleared. With inUpdate_ now false, the changes from
    // Clear would otherwise call Relayout on a grid being released.
    QObject::disconnect(view_->selectionModel(), nullptr, view_, nullptr);
    QObject::disconnect(view_->horizontalHeader(), nullptr, view_, nullptr);
    QObject::disconnect(model_, nullptr, view_, nullptr);
    view_->viewport()->removeEventFilter(events_);
    frame_->removeEventFilter(events_);
    model_->Clear();
  }
  TIvrAbstractRenderer::Release();
}

} // namespace Ivra
