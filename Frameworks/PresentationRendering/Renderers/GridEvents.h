// The grid renderer's hands on its controls: the delegate that opens and
// closes in-place editors through the renderer, and one event filter for
// the frame (resizing), the view's viewport (double clicks, the empty text)
// and shortcut editors (keys). Used by the grid renderer's sources only.
#pragma once

#include <QObject>
#include <QStyledItemDelegate>

namespace Ivra {

class TIvpGridItemField;
class TIvrGridRenderer;

class TIvrGridDelegate : public QStyledItemDelegate {
public:
  TIvrGridDelegate(TIvrGridRenderer& renderer, QObject* parent) : QStyledItemDelegate(parent), renderer_(renderer) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The editor is made showing its value.
  void setEditorData(QWidget*, const QModelIndex&) const override {}
  // A cell holding refused input is framed in the error colour, so that the
  // mark shows on a selected cell too.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

protected:
  // Enter in a field whose text its pattern does not take yet leaves the
  // editor open, as the view does; here it also says what the field takes.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  TIvrGridRenderer& renderer_;
};

class TIvrGridEvents : public QObject {
public:
  TIvrGridEvents(TIvrGridRenderer& renderer, QObject* parent) : QObject(parent), renderer_(renderer) {}

  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  TIvrGridRenderer& renderer_;
};

// The open editor shows the cell's present value.
void ShowInEditor(TIvrGridRenderer& renderer, const TIvpGridItemField& cell);

} // namespace Ivra
