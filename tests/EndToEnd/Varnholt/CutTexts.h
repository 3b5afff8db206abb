// Texts a window shows only in part: a label, a field, a button, a cell or a
// caption whose text is wider than the room its widget gives it, measured
// with the widget's own font and style as they draw it; and a window or a
// hint that reaches past its screen.
#pragma once

#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTableView>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeView>

namespace Ivra::EndToEnd {

namespace cut_texts {

inline std::string describe(const QWidget& widget, const QString& text, int needed, int room) {
  QString name = widget.objectName();
  if (name.isEmpty()) name = QString::fromLatin1(widget.metaObject()->className());
  return QStringLiteral("%1 \"%2\": %3 of %4 pixels").arg(name, text).arg(room).arg(needed).toStdString();
}

// The widest line of a text.
inline int widest(const QFontMetrics& metrics, const QString& text) {
  int width = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) width = std::max(width, metrics.horizontalAdvance(line));
  return width;
}

inline void label(const QLabel& label, std::vector<std::string>& found) {
  const QString text = label.text();
  if (text.isEmpty() || label.wordWrap() || Qt::mightBeRichText(text)) return;
  const int room = label.contentsRect().width() - 2 * label.margin();
  const int needed = widest(label.fontMetrics(), text);
  if (needed > room) found.push_back(describe(label, text, needed, room));
}

inline void lineEdit(const QLineEdit& edit, std::vector<std::string>& found) {
  const QString text = edit.displayText();
  if (text.isEmpty()) return;
  QStyleOptionFrame option;
  option.initFrom(&edit);
  option.rect = edit.rect();
  option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  // The edit keeps two pixels either side of its text.
  const QRect contents =
      edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit).marginsRemoved(edit.textMargins());
  const int room = contents.width() - 4;
  const int needed = edit.fontMetrics().horizontalAdvance(text);
  if (needed > room) found.push_back(describe(edit, text, needed, room));
}

inline void comboBox(const QComboBox& combo, std::vector<std::string>& found) {
  if (combo.isEditable()) return;  // its line edit is looked at on its own
  const QString text = combo.currentText();
  if (text.isEmpty()) return;
  QStyleOptionComboBox option;
  option.initFrom(&combo);
  option.editable = false;
  option.frame = combo.hasFrame();
  option.currentText = text;
  QRect field = combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &combo);
  int room = field.width() - 2;
  if (!combo.itemIcon(combo.currentIndex()).isNull()) room -= combo.iconSize().width() + 4;
  const int needed = combo.fontMetrics().horizontalAdvance(text);
  if (needed > room) found.push_back(describe(combo, text, needed, room));
}

inline void button(const QAbstractButton& button, std::vector<std::string>& found) {
  const QString text = QString(button.text()).remove(QLatin1Char('&'));
  if (text.isEmpty()) return;
  if (const auto* push = qobject_cast<const QPushButton*>(&button)) {
    QStyleOptionButton option;
    option.initFrom(push);
    option.text = push->text();
    option.icon = push->icon();
    option.iconSize = push->iconSize();
    if (push->isFlat()) option.features |= QStyleOptionButton::Flat;
    int room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push).width();
    if (!push->icon().isNull()) room -= push->iconSize().width() + 4;
    const int needed = widest(push->fontMetrics(), text);
    if (needed > room) found.push_back(describe(*push, text, needed, room));
    return;
  }
  // A tool button, check box or radio button asks for no more than it shows.
  const int needed = button.sizeHint().width();
  if (button.width() < needed) found.push_back(describe(button, text, needed, button.width()));
}

inline void header(const QHeaderView& header, std::vector<std::string>& found) {
  const QAbstractItemModel* model = header.model();
  if (!model || !header.isVisible()) return;
  const int margin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
  for (int visual = 0; visual < header.count(); ++visual) {
    const int logical = header.logicalIndex(visual);
    if (header.isSectionHidden(logical) || header.sectionSize(logical) == 0) continue;
    const QString text = model->headerData(logical, header.orientation(), Qt::DisplayRole).toString();
    if (text.isEmpty()) continue;
    const QVariant font = model->headerData(logical, header.orientation(), Qt::FontRole);
    const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : header.font());
    int needed = widest(metrics, text) + 2 * margin;
    if (header.isSortIndicatorShown() && header.sortIndicatorSection() == logical)
      needed += header.style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, &header) + margin;
    const int room = header.orientation() == Qt::Horizontal ? header.sectionSize(logical) : header.width();
    if (needed > room) found.push_back(describe(header, text, needed, room));
  }
}

// The cells shown in the viewport, under the view's root and, in a tree,
// under every expanded row; a view of many rows is looked at as far as it shows.
inline void cells(const QAbstractItemView& view, const QModelIndex& parent, std::vector<std::string>& found) {
  const QAbstractItemModel* model = view.model();
  const QRect viewport = view.viewport()->rect();
  const auto* table = qobject_cast<const QTableView*>(&view);
  const auto* tree = qobject_cast<const QTreeView*>(&view);
  const bool wraps = (table && table->wordWrap()) || (tree && tree->wordWrap());
  const int textMargin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
  // A view without a horizontal scroll bar cannot bring a cell beyond its
  // sides back: only what shows counts.
  const bool scrollsSideways = view.horizontalScrollBar() && view.horizontalScrollBar()->isVisible();
  for (int row = 0; row < model->rowCount(parent) && row < 500; ++row)
    for (int column = 0; column < model->columnCount(parent); ++column) {
      const QModelIndex index = model->index(row, column, parent);
      if (tree && column == 0 && tree->isExpanded(index)) cells(view, index, found);
      const QRect rect = view.visualRect(index);
      if (rect.isEmpty() || !rect.intersects(viewport)) continue;
      if (tree && tree->isColumnHidden(column)) continue;
      if (table && (table->isColumnHidden(column) || table->isRowHidden(row))) continue;
      const QString text = index.data(Qt::DisplayRole).toString();
      if (text.isEmpty() || view.indexWidget(index)) continue;
      if (!scrollsSideways && rect.left() < viewport.left()) {
        found.push_back(describe(view, text, rect.width(), rect.right() - viewport.left()) + " (its start is out of sight)");
        continue;
      }
      const QVariant font = index.data(Qt::FontRole);
      const QFontMetrics metrics(font.isValid() ? font.value<QFont>() : view.font());
      const int right = scrollsSideways ? rect.right() : std::min(rect.right(), viewport.right());
      int room = right - rect.left() + 1 - 2 * textMargin;
      if (!index.data(Qt::DecorationRole).isNull()) room -= view.iconSize().isValid() ? view.iconSize().width() + 4 : 20;
      if (index.data(Qt::CheckStateRole).isValid())
        room -= view.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &view) + 2 * textMargin;
      if (!wraps) {
        const int needed = widest(metrics, text);
        if (needed > room) found.push_back(describe(view, text, needed, room));
        continue;
      }
      // A wrapped text is cut below when its lines need more height than the row has.
      const QRect needed = metrics.boundingRect(QRect(0, 0, std::max(room, 1), 100000),
                                                Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
      if (needed.width() > room || needed.height() > rect.height())
        found.push_back(describe(view, text, needed.width(), room) +
                        QStringLiteral(" (%1 of %2 high)").arg(rect.height()).arg(needed.height()).toStdString());
    }
}

inline void tabs(const QTabBar& bar, std::vector<std::string>& found) {
  const int space = bar.style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, &bar);
  for (int tab = 0; tab < bar.count(); ++tab) {
    if (!bar.isTabVisible(tab)) continue;
    const QString text = QString(bar.tabText(tab)).remove(QLatin1Char('&'));
    const int needed = bar.fontMetrics().horizontalAdvance(text) + space;
    if (needed > bar.tabRect(tab).width()) found.push_back(describe(bar, text, needed, bar.tabRect(tab).width()));
  }
}

} // namespace cut_texts

// Every text of the window (and of the widgets inside it) that shows cut,
// one description each; empty when all show whole.
inline std::vector<std::string> CutTexts(const QWidget& window) {
  std::vector<std::string> found;
  QList<const QWidget*> widgets{&window};
  for (const QWidget* child : window.findChildren<const QWidget*>()) widgets.push_back(child);
  for (const QWidget* widget : widgets) {
    if (!widget->isVisible() || widget->width() <= 0) continue;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) cut_texts::label(*label, found);
    else if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) cut_texts::lineEdit(*edit, found);
    else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) cut_texts::comboBox(*combo, found);
    else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) cut_texts::button(*button, found);
    else if (const auto* header = qobject_cast<const QHeaderView*>(widget)) cut_texts::header(*header, found);
    else if (const auto* view = qobject_cast<const QAbstractItemView*>(widget); view && view->model())
      cut_texts::cells(*view, view->rootIndex(), found);
    else if (const auto* bar = qobject_cast<const QTabBar*>(widget)) cut_texts::tabs(*bar, found);
  }
  // A window or a hint reaching past its screen shows only part of itself.
  if (window.isWindow() && window.screen()) {
    const QRect screen = window.screen()->geometry();
    const QRect frame = window.frameGeometry();
    if (!screen.contains(frame))
      found.push_back(QStringLiteral("%1 at %2,%3 %4x%5 reaches past the screen")
                          .arg(QString::fromLatin1(window.metaObject()->className()))
                          .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                          .toStdString());
  }
  return found;
}

} // namespace Ivra::EndToEnd
