/*
 * Keeps the records of a grid as rows of cells and answers a Qt view's questions about them by
 * role. The mapper holds the item, the order and the style of a record under the same number as
 * its row in `records_`, so both have to grow and shrink together. Between BeginFill and EndFill
 * records gather unannounced, and `shownRows_` tells how many the views know of. Removal takes two
 * steps: ForgetRecord lets go of an item that may be freed, and RemoveForgotten later takes its
 * row out. Input that an editor refused lies beside the cells, keyed by the address of the item's
 * cell, and covers the stored value until it is cleared.
 */
#include "Frameworks/PresentationRendering/Widgets/GridModel.h"

#include <algorithm>
#include <climits>

#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/PresentationRendering/Classes/Colors.h"
#include "Frameworks/PresentationRendering/Mappers/CellStyle.h"
#include "Frameworks/PresentationRendering/Mappers/Style.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Widgets.GridModel";

// What a password cell shows instead of its text.
const QString kPasswordText = QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022");

// A heading row of a card (a section: a caption without a field) reads as
// a heading, not as an empty field: bold, on a band of the ribbon's pale
// blue across its caption and its cell.
const QColor kHeadingBand(0xDF, 0xE9, 0xF5);
// Input the editor refused, kept as typed: the error colours of the program.
const QColor kRefusedBand(0xFB, 0xE3, 0xE3);
const QColor kRefusedText(0xC0, 0x10, 0x10);
const QColor kHeadingText(0x1E, 0x39, 0x5B);
// Built from the application's font at each call, so a heading follows a later change of that
// font.
QFont headingFont() {
  QFont font = QGuiApplication::font();
  font.setBold(true);
  return font;
}

// Counted at line feeds; most texts have none, and are only looked through.
std::uint16_t linesOf(const QString& text) {
  if (!text.contains(QLatin1Char('\n'))) return 1;
  // The cap keeps the cast from wrapping: 70000 line feeds give 65535 lines, where the bare cast
  // would leave 4465.
  return static_cast<std::uint16_t>(std::min<qsizetype>(text.count(QLatin1Char('\n')) + 1, UINT16_MAX));
}

QIcon colorSwatch(std::uint32_t color) {
  QPixmap swatch(16, 16);
  swatch.fill(ModelColor(color));
  return QIcon(swatch);
}

} // namespace

TIvrGridModel::TIvrGridModel(TIvcStorageAbstractClient& client, TIvrStyleMapper& styles, bool cards,
                             QObject* parent)
    : QAbstractTableModel(parent), client_(client), styles_(styles), cards_(cards) {}

// The styles belong to the host, which may be gone by now: the renderer
// gives them back with Clear while it lives.
TIvrGridModel::~TIvrGridModel() = default;

// The expected number is a hint for reserving memory, added to what is there already; more or
// fewer records may follow. Until EndFill, AddRecord and SetCell send no signal for the new rows.
void TIvrGridModel::BeginFill(int expectedRecords) {
  filling_ = true;
  mapper_.Reserve(expectedRecords);
  records_.reserve(static_cast<std::size_t>(std::max(expectedRecords, 0)) + records_.size());
}

// Announces the gathered records as one insertion: with 10 rows shown and 25 records held, rows 10
// to 24. A fill that added nothing returns early, since an insertion must not end before its first
// row.
void TIvrGridModel::EndFill() {
  if (!filling_) return;
  filling_ = false;
  const int count = static_cast<int>(records_.size());
  if (count == shownRows_) return;
  // The records are in place already; views and proxies read them only
  // after the insertion ends.
  beginInsertRows({}, shownRows_, count - 1);
  // rowCount answers from this number, so it changes between the begin and end calls: views must
  // find the old count before the insertion and the new one after it.
  shownRows_ = count;
  endInsertRows();
}

// Drops the records but keeps the columns. The tall and refused sets are keyed by addresses of
// items and cells, so they must go too: a later item at a reused address would otherwise inherit
// their entries.
void TIvrGridModel::Clear() {
  beginResetModel();
  mapper_.ClearItems();
  records_.clear();
  tall_.clear();
  forgotten_.clear();
  refused_.clear();
  shownRows_ = 0;
  endResetModel();
}

// A null `field` makes a column without a caption. The caption, section flag and view type are
// copied here, so a later change of the field does not reach the column by itself.
int TIvrGridModel::AddColumn(TIvpGridField* field) {
  IVC_ASSERT_MSG(!propertyList_, "A property list has its two columns");
  const int column = static_cast<int>(columns_.size());
  TColumn made;
  if (field) {
    made.Caption = QString::fromStdString(field->Caption);
    made.Section = field->IsSection;
    made.ViewType = field->ViewType;
  }
  IVC_ASSERT_MSG(!filling_, "Columns are added outside a fill");
  beginInsertColumns({}, column, column);
  columns_.push_back(made);
  // A section shows no field: null keeps the column indices aligned.
  mapper_.AddField(made.Section ? nullptr : field);
  // Records already present get an empty cell for the new column, as lookups expect a cell per
  // column.
  for (auto& cells : records_) cells.resize(columns_.size());
  endInsertColumns();
  return column;
}

void TIvrGridModel::RemoveColumn(int column) {
  IVC_ASSERT_MSG(column >= 0 && column < columnCount(), "No such column");
  beginRemoveColumns({}, column, column);
  columns_.erase(columns_.begin() + column);
  int removed = 0;
  if (TIvpGridField* field = mapper_.FieldAt(column)) mapper_.RemoveField(field, removed);
  for (auto& cells : records_)
    if (static_cast<std::size_t>(column) < cells.size()) {
      // The refusal goes first, while the cell still holds the address it is filed under.
      refused_.erase(cells[static_cast<std::size_t>(column)].Cell);
      cells.erase(cells.begin() + column);
    }
  // The column may have held a record's only tall cell.
  std::erase_if(tall_, [this](const TIvpGridItem* item) { return RecordLines(mapper_.IndexOf(item)) == 1; });
  endRemoveColumns();
}

// Takes over a changed caption only; the section flag and the view type stay as AddColumn read
// them. A column without a mapped field is left alone.
void TIvrGridModel::RefreshColumn(int column) {
  TIvpGridField* field = mapper_.FieldAt(column);
  if (!field) return;
  columns_[static_cast<std::size_t>(column)].Caption = QString::fromStdString(field->Caption);
  emit headerDataChanged(Qt::Horizontal, column, column);
}

// A property list answers -1 for any field, since there SetCell puts every value into column 1.
int TIvrGridModel::ColumnOf(const TIvpGridField* field) const {
  int column = -1;
  if (propertyList_ || !mapper_.IndexOfField(field, column)) return -1;
  return column;
}

// The mapper's count before the addition becomes the record's number, which is also its index in
// `records_`. The cells start empty and are filled by SetCell.
int TIvrGridModel::AddRecord(TIvpGridItem* item) {
  const int record = mapper_.Count();
  if (!filling_) beginInsertRows({}, record, record);
  mapper_.Add(item, styles_, TIvrStyleMapper::KeyOfGridItem(*item));
  records_.emplace_back(static_cast<std::size_t>(columnCount()));
  if (!filling_) {
    shownRows_ = static_cast<int>(records_.size());
    endInsertRows();
  }
  return record;
}

// The item must still be alive during this call. Its record keeps its number and its row, so other
// record numbers stay valid until RemoveForgotten.
void TIvrGridModel::ForgetRecord(const TIvpGridItem* item) {
  IVC_ASSERT_MSG(!filling_ && !propertyList_, "Records are removed outside a fill, from a table or cards");
  tall_.erase(item);
  const int record = mapper_.Forget(item);
  // Nothing of the item is read from here on (it may be freed), but what
  // the record showed stays until it goes: the views and the sorting see
  // no change, and a change would cost a sorted view the grid's size.
  for (TCell& cell : records_[static_cast<std::size_t>(record)]) {
    refused_.erase(cell.Cell);
    cell.Cell = nullptr;
  }
  forgotten_.push_back(record);
}

// The numbers are kept in the order of forgetting; the sorted copy lets RemoveForgotten find
// neighbouring rows.
std::vector<int> TIvrGridModel::ForgottenRecords() const {
  std::vector<int> records = forgotten_;
  std::sort(records.begin(), records.end());
  return records;
}

// With `reset` the records are closed up in one pass and views start anew; without it, each run of
// neighbouring rows is removed with its own signals, so that views can keep their state for the
// rest.
void TIvrGridModel::RemoveForgotten(bool reset) {
  if (forgotten_.empty()) return;
  const std::vector<int> records = ForgottenRecords();
  forgotten_.clear();
  if (reset) {
    beginResetModel();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      // A record whose item the mapper no longer has is a forgotten one; the others move down in
      // their old order.
      if (!mapper_.ItemAt(static_cast<int>(i))) continue;
      // The test avoids moving a row onto itself, which could lose its cells.
      if (kept != i) records_[kept] = std::move(records_[i]);
      ++kept;
    }
    records_.resize(kept);
    // The mapper closes up only after the loop, which still asks it by the old record numbers.
    mapper_.RemoveForgotten();
    shownRows_ = static_cast<int>(records_.size());
    endResetModel();
    return;
  }
  // Runs from the last: the earlier ones keep their places meanwhile.
  std::size_t end = records.size();
  while (end > 0) {
    // Widens the run downwards while the numbers are adjacent. Forgotten records 2, 5, 6, 7 and 9
    // go as 9, then 5 to 7, then 2.
    std::size_t begin = end - 1;
    while (begin > 0 && records[begin - 1] == records[begin] - 1) --begin;
    const int first = records[begin];
    const int count = static_cast<int>(end - begin);
    beginRemoveRows({}, first, first + count - 1);
    records_.erase(records_.begin() + first, records_.begin() + first + count);
    mapper_.RemoveForgotten(first, count);
    shownRows_ = static_cast<int>(records_.size());
    endRemoveRows();
    end = begin;
  }
}

// Answers whether the style changed, as the mapper reports it; the row is announced to the views
// in either case.
bool TIvrGridModel::RefreshRecord(const TIvpGridItem* item) {
  bool changed = false;
  const int record =
      mapper_.UpdateStyle(const_cast<TIvpGridItem*>(item), styles_, changed, TIvrStyleMapper::KeyOfGridItem(*item));
  // The Order may have changed too, and sorting reads it through the model.
  if (record < shownRows_) emit dataChanged(index(record, 0), index(record, columnCount() - 1));
  return changed;
}

// For writers: a wrong place is an assertion failure, where CellAt answers null. A row shorter
// than the column count is widened first, so the reference lasts only until the row or the records
// are next resized.
TIvrGridModel::TCell& TIvrGridModel::cellRef(int record, int column) {
  IVC_ASSERT_MSG(record >= 0 && record < static_cast<int>(records_.size()) && column >= 0 && column < columnCount(),
                 "No such cell");
  auto& cells = records_[static_cast<std::size_t>(record)];
  if (cells.size() < static_cast<std::size_t>(columnCount())) cells.resize(static_cast<std::size_t>(columnCount()));
  return cells[static_cast<std::size_t>(column)];
}

// Keeps the address of `cell`, not a copy, for later texts, hints and refusals. The item's cell
// must therefore stay in place until the record is forgotten, the column removed or the model
// cleared.
void TIvrGridModel::SetCell(int record, int column, TIvpGridItemField& cell) {
  const int shownColumn = propertyList_ ? 1 : column;
  TCell& shown = cellRef(record, shownColumn);
  const TIvpGridFieldViewType viewType = cell.GridField ? cell.GridField->ViewType : TIvpGridFieldViewType::Undefined;
  // The cell takes a value again: what its editor refused no longer stands.
  if (!refused_.empty()) refused_.erase(&cell);
  shown.Cell = &cell;
  // Read before the new count overwrites it: updateTall needs to know whether the cell was tall
  // until now.
  const int before = shown.Lines;
  if (viewType == TIvpGridFieldViewType::Undefined && cell.Value.Kind == TIvcDataKind::String) {
    // Most cells are plain texts: shown as the column would show them,
    // without making display properties for each.
    const std::string text = cell.Value.ToText(TIvcTextMode::Display);
    shown.Kind = TIvrEditKind::Text;
    shown.Password = false;
    shown.Shown = QString::fromStdString(text);
    shown.Lines = text.find('\n') == std::string::npos ? 1 : linesOf(shown.Shown.toString());
  } else {
    // One properties object serves all calls, which spares making one per cell; what is needed
    // later is copied into the cell below.
    TIvrEditProperties& properties = scratch_;
    TIvrGridItemFieldsRenderer::SetCell(client_, viewType, cards_ || propertyList_, cell, properties, shown.Shown);
    shown.Cell = &cell;
    shown.Kind = properties.Kind;
    shown.Password = properties.Password;
    // DisplayText reads the kind and the password flag, so both are set before this. A password
    // counts as one line, like the mask shown for it.
    shown.Lines = shown.Password ? 1 : linesOf(DisplayText(shown));
  }
  if (before > 1 || shown.Lines > 1) updateTall(record, before, shown.Lines);
  if (record < shownRows_) emit dataChanged(index(record, shownColumn), index(record, shownColumn));
}

// Keeps `tall_` as the set of items with a cell of more than one line. When a cell shrinks from 3
// lines to 1, the item leaves only if RecordLines finds no other tall cell, so the cell's new
// count must be stored before the call.
void TIvrGridModel::updateTall(int record, int before, int lines) {
  const TIvpGridItem* item = mapper_.ItemAt(record);
  if (!item) return;
  if (lines > 1) tall_.insert(item);
  else if (before > 1 && RecordLines(record) == 1) tall_.erase(item);
}

// The tallest cell decides; a record number out of range counts as one line.
int TIvrGridModel::RecordLines(int record) const {
  if (record < 0 || record >= static_cast<int>(records_.size())) return 1;
  int lines = 1;
  for (const TCell& cell : records_[static_cast<std::size_t>(record)]) lines = std::max<int>(lines, cell.Lines);
  return lines;
}

// In a property list the label fills column 0, which SetCell leaves alone there, so the cell has
// no item cell behind it and shows this text as it is.
void TIvrGridModel::SetLabel(int record, const QString& label) {
  TCell& shown = cellRef(record, 0);
  shown.Shown = label;
  if (record < shownRows_) emit dataChanged(index(record, 0), index(record, 0));
}

// Kinds drawn as a box, buttons, a swatch or a picture have no text. A progress of 40 reads "40
// %".
QString TIvrGridModel::DisplayText(const TCell& cell) {
  switch (cell.Kind) {
    case TIvrEditKind::CheckBox:
    case TIvrEditKind::Buttons:
    case TIvrEditKind::Color:
    case TIvrEditKind::Image:
      return {};
    case TIvrEditKind::Progress:
      return QStringLiteral("%1 %").arg(cell.Shown.toLongLong());
    case TIvrEditKind::Duration:
      // As the column shows it: in the unit chosen for it.
      return QString::fromStdString(TIvcDataAccessorDuration::Unpacked(cell.Shown.toInt()).ToString());
    default:
      // A secret shows that it is there, never what it is; an empty one shows empty.
      if (cell.Password) return cell.Shown.toString().isEmpty() ? QString() : kPasswordText;
      // Values that are not strings take their text from the item's cell. After ForgetRecord that
      // cell is gone, and the stored value's own text stands in.
      if (cell.Shown.typeId() == QMetaType::QString || !cell.Cell) return cell.Shown.toString();
      return QString::fromStdString(cell.Cell->Value.ToText(TIvcTextMode::Display));
  }
}

const TIvrGridModel::TCell* TIvrGridModel::CellAt(int record, int column) const {
  if (record < 0 || record >= static_cast<int>(records_.size()) || column < 0) return nullptr;
  const auto& cells = records_[static_cast<std::size_t>(record)];
  if (static_cast<std::size_t>(column) >= cells.size()) return nullptr;
  return &cells[static_cast<std::size_t>(column)];
}

// Counts the announced rows, not the records held, so a running fill stays unseen. A valid parent
// has no children, as in any table.
int TIvrGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shownRows_;
}

int TIvrGridModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return propertyList_ ? 2 : static_cast<int>(columns_.size());
}

// The order of the tests sets the precedence: the order role answers for any column, a heading
// gives nothing but its band, a refusal covers the stored value, and then come the record's style
// and the cell itself.
QVariant TIvrGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int record = index.row();
  if (record >= mapper_.Count()) return {};
  if (role == kOrderRole) return mapper_.OrderAt(record);
  if (Heading(index.column())) {
    if (role == Qt::BackgroundRole) return kHeadingBand;
    return {};
  }
  const TCell* cell = CellAt(record, index.column());
  if (!cell) return {};
  // Roles not named in this switch fall through to the stored value, so sorting and export still
  // work with the last accepted one.
  if (const TRefused* refused = refusedOf(*cell)) {
    switch (role) {
      case Qt::DisplayRole: return refused->Typed;
      case kRefusedRole: return refused->Why;
      case Qt::BackgroundRole: return kRefusedBand;
      case Qt::ForegroundRole: return kRefusedText;
      case Qt::ToolTipRole:
        return cell->Cell->Hint.empty() ? refused->Why
                                        : refused->Why + QLatin1Char('\n') + QString::fromStdString(cell->Cell->Hint);
      case kEditValueRole:
        // The editor starts again from what was typed, where it takes text.
        switch (cell->Kind) {
          case TIvrEditKind::Text:
          case TIvrEditKind::Memo:
          case TIvrEditKind::Masked:
          case TIvrEditKind::Integer:
          case TIvrEditKind::Time:
          case TIvrEditKind::ShortCut:
            return refused->Typed;
          default:
            return cell->Shown;
        }
      default:
        break;
    }
  }
  if (role == Qt::BackgroundRole || role == Qt::ForegroundRole || role == Qt::FontRole) {
    const TIvrStyle* style = nullptr;
    if (!mapper_.StyleAt(record, style)) return {};
    if (role == Qt::FontRole) return style->Style().Font;
    const QColor& color = role == Qt::BackgroundRole ? style->Style().Color : style->Style().TextColor;
    // An unset colour gives an empty answer, which leaves the choice to the view.
    return color.isValid() ? QVariant(color) : QVariant();
  }
  switch (role) {
    case Qt::DisplayRole:
      return DisplayText(*cell);
    case Qt::CheckStateRole:
      if (cell->Kind != TIvrEditKind::CheckBox) return {};
      return cell->Shown.toInt() != 0 ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole:
      // Made as painted: few cells show images, and only those in view are asked.
      if (cell->Kind == TIvrEditKind::Color) return colorSwatch(static_cast<std::uint32_t>(cell->Shown.toLongLong()));
      if (cell->Kind == TIvrEditKind::Image) {
        QPixmap image;
        if (image.loadFromData(cell->Shown.toByteArray())) return QIcon(image);
      }
      return {};
    case Qt::ToolTipRole:
      if (!cell->Cell || cell->Cell->Hint.empty()) return {};
      return QString::fromStdString(cell->Cell->Hint);
    case kEditValueRole:
    case kStoredValueRole:
      return cell->Shown;
    case kSortRole:
      // Values are handed over raw so that they can compare as such: as numbers 9 comes before 10,
      // as texts "10" comes before "9".
      switch (cell->Kind) {
        case TIvrEditKind::Integer:
        case TIvrEditKind::Progress:
        case TIvrEditKind::CheckBox:
        case TIvrEditKind::Date:
        case TIvrEditKind::Duration:
          return cell->Shown;
        default:
          return DisplayText(*cell);
      }
    case kExportRole:
      // Numbers leave without decoration, a progress as 40 and not "40 %". Check boxes and colours
      // have an empty display text, so the item's own text is taken. A password text goes out as
      // its mask.
      switch (cell->Kind) {
        case TIvrEditKind::Integer:
        case TIvrEditKind::Progress:
          return cell->Shown;
        case TIvrEditKind::CheckBox:
        case TIvrEditKind::Color:
          return cell->Cell ? QString::fromStdString(cell->Cell->Value.ToText(TIvcTextMode::Display)) : QString();
        default:
          return DisplayText(*cell);
      }
    default:
      return {};
  }
}

// A property list has no headers. Vertical headers number the rows from 1.
QVariant TIvrGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (propertyList_) return {};
  if (orientation == Qt::Vertical) return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
  if (section < 0 || section >= columnCount()) return {};
  if (Heading(section)) {
    if (role == Qt::FontRole) return headingFont();
    if (role == Qt::BackgroundRole) return kHeadingBand;
    if (role == Qt::ForegroundRole) return kHeadingText;
  }
  if (role != Qt::DisplayRole) return {};
  const TIvpGridField* field = mapper_.FieldAt(section);
  // A card hides the caption of a field that asks; a table's header row goes as a whole.
  if (cards_ && field && field->HideCaption) return QString();
  return columns_[static_cast<std::size_t>(section)].Caption;
}

// Leaves the stored value untouched and replaces an earlier refusal of the same cell. A cell that
// SetCell never filled, or whose record was forgotten, has no address to file it under and is
// passed over.
void TIvrGridModel::Refuse(int record, int column, const QString& typed, const QString& why) {
  const TCell* cell = CellAt(record, propertyList_ ? 1 : column);
  if (!cell || !cell->Cell) return;
  refused_[cell->Cell] = {typed, why};
  const int shownColumn = propertyList_ ? 1 : column;
  if (record < shownRows_) emit dataChanged(index(record, shownColumn), index(record, shownColumn));
}

// Signals only when there was a refusal to drop.
void TIvrGridModel::ClearRefused(int record, int column) {
  const TCell* cell = CellAt(record, propertyList_ ? 1 : column);
  if (!cell || refused_.erase(cell->Cell) == 0) return;
  const int shownColumn = propertyList_ ? 1 : column;
  if (record < shownRows_) emit dataChanged(index(record, shownColumn), index(record, shownColumn));
}

bool TIvrGridModel::Refused(int record, int column) const {
  const TCell* cell = CellAt(record, propertyList_ ? 1 : column);
  return cell && refusedOf(*cell);
}

const TIvrGridModel::TRefused* TIvrGridModel::refusedOf(const TCell& cell) const {
  // The empty test comes first because views ask for data constantly and refusals are rare.
  if (refused_.empty() || !cell.Cell) return nullptr;
  const auto found = refused_.find(cell.Cell);
  return found == refused_.end() ? nullptr : &found->second;
}

// Checks the range itself, so callers may pass any column.
bool TIvrGridModel::Heading(int column) const {
  return !propertyList_ && column >= 0 && column < static_cast<int>(columns_.size()) &&
         columns_[static_cast<std::size_t>(column)].Section;
}

Qt::ItemFlags TIvrGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // A heading is read, never chosen or edited.
  if (Heading(index.column())) return Qt::ItemIsEnabled;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // In a table or cards a column is editable only with a field mapped to it; in a property list
  // only the value column is, never the labels.
  const bool valueColumn = propertyList_ ? index.column() == 1 : mapper_.FieldAt(index.column()) != nullptr;
  if (!readOnly_ && valueColumn) flags |= Qt::ItemIsEditable;
  return flags;
}

} // namespace Ivra
