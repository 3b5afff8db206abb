// The items of a tree control as a Qt item model: one column, each item with
// its caption, order, image, colour and weight. Items are addressed by
// pointer, never by row: rows shift when items come and go above them.
#pragma once

#include <memory>
#include <vector>

#include <QAbstractItemModel>
#include <QColor>
#include <QPixmap>
#include <QString>

namespace Ivra {

class TIvpTreeNode;

struct TIvrTreeItem {
  TIvrTreeItem* Parent = nullptr;
  std::vector<std::unique_ptr<TIvrTreeItem>> Children;
  TIvpTreeNode* Node = nullptr;
  QString Caption;
  int Order = 0;
  QPixmap Image;
  QColor Color;
  bool Bold = false;
};

class TIvrTreeModel : public QAbstractItemModel {
public:
  // The order, for sorting by it.
  static constexpr int kOrderRole = Qt::UserRole + 1;

  explicit TIvrTreeModel(QObject* parent);
  ~TIvrTreeModel() override;

  // A new last child of `parent` (null: a top-level item).
  TIvrTreeItem* AddItem(TIvrTreeItem* parent, TIvpTreeNode* node);
  // The item and everything below it go.
  void RemoveItem(TIvrTreeItem* item);
  // The item becomes the last child of `parent`.
  void MoveItem(TIvrTreeItem* item, TIvrTreeItem* parent);
  // Its values were changed: views draw it again.
  void ItemChanged(TIvrTreeItem* item);

  [[nodiscard]] QModelIndex IndexOf(const TIvrTreeItem* item) const;
  // Null for an invalid index.
  [[nodiscard]] TIvrTreeItem* ItemAt(const QModelIndex& index) const;

  [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent) const override;
  [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
  [[nodiscard]] int rowCount(const QModelIndex& parent) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
  [[nodiscard]] std::vector<std::unique_ptr<TIvrTreeItem>>& childrenOf(TIvrTreeItem* parent);
  [[nodiscard]] int rowOf(const TIvrTreeItem* item) const;

  std::vector<std::unique_ptr<TIvrTreeItem>> roots_;
};

} // namespace Ivra
