// The item model over a shown grid: one row per record (grid item), one
// column per mapped field, one cell per grid item field, the record's shared
// style for its colours and font. The banded table shows it as it is, the
// cards transposed (a card per record, a row per field), the property list
// as two columns (label and value) with one row per item.
//
// The model keeps what each cell shows (its display text and the value an
// editor starts from) and how many lines its text has; the grid renderer
// fills and changes it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QAbstractTableModel>
#include <QString>
#include <QVariant>

#include "Frameworks/PresentationRendering/Mappers/Grid.h"
#include "Frameworks/PresentationRendering/Renderers/Editors.h"

namespace Ivra {

class TIvcStorageAbstractClient;
class TIvpGridField;
class TIvpGridItem;
class TIvpGridItemField;
class TIvrStyleMapper;
enum class TIvpGridFieldViewType : std::uint8_t;

class TIvrGridModel : public QAbstractTableModel {
public:
  enum TRole : int {
    kOrderRole = Qt::UserRole + 1,  // the record's item's Order
    kSortRole,                      // what sorting compares: numbers as numbers, else the text
    kExportRole,                    // what a saved file holds
    kEditValueRole,                 // the value an in-place editor starts from (refused input as typed)
    kStoredValueRole,               // the stored value, as an editor shows it
    kRefusedRole,                   // why the cell's typed input was refused; none for a cell without
  };

  // Kept small: a long grid holds one per record and column. The text
  // shown is made from these when asked for.
  struct TCell {
    TIvpGridItemField* Cell = nullptr;  // null for a label or a cell not shown yet
    QVariant Shown;
    TIvrEditKind Kind = TIvrEditKind::Text;
    bool Password = false;
    std::uint16_t Lines = 1;  // of its text, counted at its line breaks
  };
  struct TColumn {
    QString Caption;
    bool Section = false;  // a caption row of a card; no field
    TIvpGridFieldViewType ViewType{};
  };

  TIvrGridModel(TIvcStorageAbstractClient& client, TIvrStyleMapper& styles, bool cards, QObject* parent);
  ~TIvrGridModel() override;

  [[nodiscard]] TIvrGridMapper& Mapper() noexcept { return mapper_; }
  [[nodiscard]] const TIvrGridMapper& Mapper() const noexcept { return mapper_; }

  // Two columns, label and value, with one row per item.
  void SetPropertyList(bool propertyList) { propertyList_ = propertyList; }
  [[nodiscard]] bool PropertyList() const noexcept { return propertyList_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

  // Many rows at once: records added between these reach the views as one
  // insertion at the end. Columns are never added while filling.
  void BeginFill(int expectedRecords = 0);
  void EndFill();
  // No records left; the styles go back to the mapper.
  void Clear();

  // Columns (not in a property list). A section field makes a column without a field.
  int AddColumn(TIvpGridField* field);
  void RemoveColumn(int column);
  // The caption follows the field.
  void RefreshColumn(int column);
  [[nodiscard]] const TColumn& Column(int column) const { return columns_[static_cast<std::size_t>(column)]; }

  // Records follow the mapper's items.
  int AddRecord(TIvpGridItem* item);
  // The record of a deleted item forgets the item and its cells at once,
  // but keeps its place (and what it showed) until RemoveForgotten: a
  // commit deleting many items moves the records, and the views above,
  // once.
  void ForgetRecord(const TIvpGridItem* item);
  [[nodiscard]] bool HasForgotten() const noexcept { return !forgotten_.empty(); }
  // The forgotten records, ascending.
  [[nodiscard]] std::vector<int> ForgottenRecords() const;
  // Removes the forgotten records: as one row removal per run of neighbours,
  // or, with `reset`, by resetting the model (views then know nothing of
  // their old rows).
  void RemoveForgotten(bool reset);
  // The record's style (and Order) follow its item; true when it looks different now.
  bool RefreshRecord(const TIvpGridItem* item);
  // Shows `cell` in the record's column (in a property list: column 1, and
  // column 0 shows `label`).
  void SetCell(int record, int column, TIvpGridItemField& cell);
  void SetLabel(int record, const QString& label);
  [[nodiscard]] const TCell* CellAt(int record, int column) const;
  // What a cell shows as text; empty for a cell that shows none.
  [[nodiscard]] static QString DisplayText(const TCell& cell);
  // The most lines a cell of the record shows.
  [[nodiscard]] int RecordLines(int record) const;
  // The items of the records with a cell of more than one line.
  [[nodiscard]] const std::unordered_set<const TIvpGridItem*>& TallItems() const noexcept { return tall_; }
  // Input the cell's editor refused: the cell shows it as typed, marked,
  // with why in its hint, until the cell takes a value again (an accepted
  // input, or a change of its stored value) or it is cleared.
  void Refuse(int record, int column, const QString& typed, const QString& why);
  void ClearRefused(int record, int column);
  [[nodiscard]] bool Refused(int record, int column) const;

  // The column showing `field`'s cells; -1 when none.
  [[nodiscard]] int ColumnOf(const TIvpGridField* field) const;
  // Whether the column is a card's heading (a section: a caption, no field).
  [[nodiscard]] bool Heading(int column) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
  TCell& cellRef(int record, int column);
  // The record's place among the tall ones after its cell took `lines`
  // instead of `before`.
  void updateTall(int record, int before, int lines);

  // Made once: what SetCell asks the column's view type for, per cell.
  TIvrEditProperties scratch_;
  TIvcStorageAbstractClient& client_;
  TIvrStyleMapper& styles_;
  TIvrGridMapper mapper_;
  std::vector<TColumn> columns_;
  // Parallel to the mapper's items: the cells of each record by column.
  std::vector<std::vector<TCell>> records_;
  bool cards_ = false;
  bool propertyList_ = false;
  bool readOnly_ = false;
  bool filling_ = false;
  // Records the views know of; the rest are being filled.
  int shownRows_ = 0;
  std::unordered_set<const TIvpGridItem*> tall_;
  std::vector<int> forgotten_;
  struct TRefused {
    QString Typed;
    QString Why;
  };
  // Few at a time: looked up only while there are any.
  std::unordered_map<const TIvpGridItemField*, TRefused> refused_;
  [[nodiscard]] const TRefused* refusedOf(const TCell& cell) const;
};

} // namespace Ivra
