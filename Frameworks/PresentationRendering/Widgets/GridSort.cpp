#include "Frameworks/PresentationRendering/Widgets/GridSort.h"

#include "Frameworks/PresentationRendering/Widgets/GridModel.h"
#include "Frameworks/PresentationRendering/Widgets/TableExport.h"

namespace Ivra {
namespace {

// Numbers before texts; numbers by value, texts ignoring case.
int compareValues(const QVariant& a, const QVariant& b) {
  const bool numberA = IsNumberValue(a), numberB = IsNumberValue(b);
  if (numberA && numberB) {
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (numberA != numberB) return numberA ? -1 : 1;
  return QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
}

} // namespace

TIvrGridSortFilter::TIvrGridSortFilter(QObject* parent) : QSortFilterProxyModel(parent) {
  setDynamicSortFilter(true);
  setSortRole(TIvrGridModel::kSortRole);
}

void TIvrGridSortFilter::setSourceModel(QAbstractItemModel* model) {
  QSortFilterProxyModel::setSourceModel(model);
  // The proxy re-sorts by itself what changes in its sort column (the first
  // key); a change in a later key's column waits for SortAgain.
  connect(model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            if (byOrder_ || keys_.size() < 2) return;
            for (std::size_t i = 1; i < keys_.size(); ++i)
              if (keys_[i].Column >= topLeft.column() && keys_[i].Column <= bottomRight.column()) resortDue_ = true;
          });
}

void TIvrGridSortFilter::SortAgain() {
  if (!resortDue_) return;
  resortDue_ = false;
  applySort();
}

void TIvrGridSortFilter::SetSortKeys(std::vector<TSortKey> keys, bool byOrder) {
  if (keys == keys_ && byOrder == byOrder_ && (sortColumn() >= 0) == (byOrder || !keys.empty())) return;
  keys_ = std::move(keys);
  byOrder_ = byOrder;
  applySort();
}

void TIvrGridSortFilter::applySort() {
  // Column 0 stands for all keys: lessThan reads them itself. -1 restores
  // the order the records were added in.
  resortDue_ = false;
  if (byOrder_ || !keys_.empty()) {
    // The first key's column is the proxy's sort column, so that a change
    // there re-sorts the changed records alone.
    invalidate();
    sort(byOrder_ ? 0 : keys_.front().Column, Qt::AscendingOrder);
  } else {
    sort(-1);
  }
}

void TIvrGridSortFilter::SetSearch(const QString& text, std::vector<int> columns) {
  if (text == search_ && columns == searchColumns_) return;
  search_ = text;
  searchColumns_ = std::move(columns);
  invalidateRowsFilter();
}

bool TIvrGridSortFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QAbstractItemModel* model = sourceModel();
  if (byOrder_) {
    const int a = model->index(left.row(), 0).data(TIvrGridModel::kOrderRole).toInt();
    const int b = model->index(right.row(), 0).data(TIvrGridModel::kOrderRole).toInt();
    return a != b ? a < b : left.row() < right.row();
  }
  for (const TSortKey& key : keys_) {
    if (key.Column >= model->columnCount()) continue;
    const int c = compareValues(model->index(left.row(), key.Column).data(TIvrGridModel::kSortRole),
                                model->index(right.row(), key.Column).data(TIvrGridModel::kSortRole));
    if (c != 0) return key.Order == Qt::AscendingOrder ? c < 0 : c > 0;
  }
  // Equal: the order of addition decides, so that equal records never swap.
  return left.row() < right.row();
}

bool TIvrGridSortFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  if (search_.isEmpty()) return true;
  const QAbstractItemModel* model = sourceModel();
  for (int column : searchColumns_) {
    if (column >= model->columnCount()) continue;
    if (model->index(sourceRow, column).data(Qt::DisplayRole).toString().contains(search_, Qt::CaseInsensitive))
      return true;
  }
  return false;
}

} // namespace Ivra
