// The order and the search of a shown grid, over its item model. Records
// are sorted by any number of columns, each ascending or descending, the
// first key deciding first; an ordered grid sorts by its items' Order
// instead. Equal records keep the order they were added in. The search
// keeps the records where any of the searched columns holds the text,
// ignoring case.
#pragma once

#include <vector>

#include <QSortFilterProxyModel>

namespace Ivra {

class TIvrGridSortFilter : public QSortFilterProxyModel {
public:
  struct TSortKey {
    int Column = 0;
    Qt::SortOrder Order = Qt::AscendingOrder;
    friend bool operator==(const TSortKey&, const TSortKey&) = default;
  };

  explicit TIvrGridSortFilter(QObject* parent);

  void setSourceModel(QAbstractItemModel* model) override;
  // Sorts again when a later key's column changed since the last sort.
  void SortAgain();

  // Sorts again when the keys differ from the present ones.
  void SetSortKeys(std::vector<TSortKey> keys, bool byOrder);
  [[nodiscard]] const std::vector<TSortKey>& SortKeys() const noexcept { return keys_; }
  [[nodiscard]] bool SortedByOrder() const noexcept { return byOrder_; }
  // An empty text keeps every record.
  void SetSearch(const QString& text, std::vector<int> columns);
  [[nodiscard]] const QString& SearchText() const noexcept { return search_; }

protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
  void applySort();

  std::vector<TSortKey> keys_;
  bool byOrder_ = false;
  QString search_;
  std::vector<int> searchColumns_;
  bool resortDue_ = false;
};

} // namespace Ivra
