/*
 * Keeps a tree of owned items and presents it to Qt views as a one-column model. Each index
 * carries its item's pointer, which ItemAt gives back, while rows are looked up among the siblings
 * when needed. Changes to the structure go through AddItem, RemoveItem and MoveItem, which
 * announce them to the views before and after touching the vectors. Values are written straight
 * into an item, and ItemChanged must then be called for views to notice.
 */
#include "Frameworks/PresentationRendering/Widgets/TreeModel.h"

#include <algorithm>

#include <QFont>

namespace Ivra {

TIvrTreeModel::TIvrTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

TIvrTreeModel::~TIvrTreeModel() = default;

std::vector<std::unique_ptr<TIvrTreeItem>>& TIvrTreeModel::childrenOf(TIvrTreeItem* parent) {
  return parent ? parent->Children : roots_;
}

// A linear search, as items don't store their row. The result is -1 when the item is not in the
// list its Parent points to.
int TIvrTreeModel::rowOf(const TIvrTreeItem* item) const {
  const auto& siblings = item->Parent ? item->Parent->Children : roots_;
  const auto found =
      std::find_if(siblings.begin(), siblings.end(), [item](const auto& sibling) { return sibling.get() == item; });
  return found == siblings.end() ? -1 : static_cast<int>(found - siblings.begin());
}

QModelIndex TIvrTreeModel::IndexOf(const TIvrTreeItem* item) const {
  if (!item) return {};
  const int row = rowOf(item);
  return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<TIvrTreeItem*>(item));
}

TIvrTreeItem* TIvrTreeModel::ItemAt(const QModelIndex& index) const {
  return index.isValid() && index.model() == this ? static_cast<TIvrTreeItem*>(index.internalPointer()) : nullptr;
}

TIvrTreeItem* TIvrTreeModel::AddItem(TIvrTreeItem* parent, TIvpTreeNode* node) {
  auto& siblings = childrenOf(parent);
  const int row = static_cast<int>(siblings.size());
  // Views must hear of the row before it exists: the first child gets row 0, the next row 1.
  beginInsertRows(IndexOf(parent), row, row);
  auto item = std::make_unique<TIvrTreeItem>();
  item->Parent = parent;
  item->Node = node;
  TIvrTreeItem* raw = item.get();
  siblings.push_back(std::move(item));
  endInsertRows();
  return raw;
}

void TIvrTreeModel::RemoveItem(TIvrTreeItem* item) {
  const int row = rowOf(item);
  if (row < 0) return;
  beginRemoveRows(IndexOf(item->Parent), row, row);
  auto& siblings = childrenOf(item->Parent);
  // Erasing the owner destroys the item with its whole subtree, so pointers to any of them dangle
  // from here on.
  siblings.erase(siblings.begin() + row);
  endRemoveRows();
}

void TIvrTreeModel::MoveItem(TIvrTreeItem* item, TIvrTreeItem* parent) {
  const int row = rowOf(item);
  // An item already under this parent keeps its place; it is not moved to the end.
  if (row < 0 || item->Parent == parent) return;
  for (const TIvrTreeItem* up = parent; up; up = up->Parent)
    if (up == item) return;  // never under itself
  auto& target = childrenOf(parent);
  const int to = static_cast<int>(target.size());
  // Qt wants the destination row as counted before the move. The two parents differ here, so
  // taking the item out does not shift it: with three children in the target, the item lands at
  // row 3.
  beginMoveRows(IndexOf(item->Parent), row, row, IndexOf(parent), to);
  auto& source = childrenOf(item->Parent);
  // Only the owning pointer changes lists. The item keeps its address, so pointers to it and to
  // its children stay valid.
  std::unique_ptr<TIvrTreeItem> moving = std::move(source[static_cast<std::size_t>(row)]);
  source.erase(source.begin() + row);
  moving->Parent = parent;
  target.push_back(std::move(moving));
  endMoveRows();
}

void TIvrTreeModel::ItemChanged(TIvrTreeItem* item) {
  const QModelIndex index = IndexOf(item);
  if (index.isValid()) emit dataChanged(index, index);
}

QModelIndex TIvrTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const auto& siblings = parent.isValid() ? ItemAt(parent)->Children : roots_;
  if (row >= static_cast<int>(siblings.size())) return {};
  return createIndex(row, 0, siblings[static_cast<std::size_t>(row)].get());
}

QModelIndex TIvrTreeModel::parent(const QModelIndex& child) const {
  const TIvrTreeItem* item = ItemAt(child);
  return item ? IndexOf(item->Parent) : QModelIndex();
}

int TIvrTreeModel::rowCount(const QModelIndex& parent) const {
  // Only column 0 has children, as Qt expects of a tree.
  if (parent.column() > 0) return 0;
  return static_cast<int>(parent.isValid() ? ItemAt(parent)->Children.size() : roots_.size());
}

int TIvrTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TIvrTreeModel::data(const QModelIndex& index, int role) const {
  const TIvrTreeItem* item = ItemAt(index);
  if (!item) return {};
  switch (role) {
  case Qt::DisplayRole:
  case Qt::ToolTipRole: return item->Caption;
  // An empty variant for an unset image or colour leaves the view to its own default.
  case Qt::DecorationRole: return item->Image.isNull() ? QVariant() : QVariant(item->Image);
  case Qt::BackgroundRole: return item->Color.isValid() ? QVariant(item->Color) : QVariant();
  case Qt::FontRole: {
    QFont font;
    font.setBold(item->Bold);
    return font;
  }
  case kOrderRole: return item->Order;
  default: return {};
  }
}

Qt::ItemFlags TIvrTreeModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace Ivra
