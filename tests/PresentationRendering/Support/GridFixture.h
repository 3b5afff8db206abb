// The pane fixture with the grid renderer entered: a grid shown in a form,
// its fields, rows and cells made through the server's client, and what the
// grid shows read back in the order shown.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>

#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/PresentationRendering/Renderers/Grid.h"
#include "Frameworks/PresentationRendering/Renderers/GridRenderers.h"
#include "Frameworks/PresentationRendering/Widgets/GridModel.h"
#include "PresentationRendering/Support/PaneFixture.h"

namespace Ivra::Testing {

// A cell's value: a text, a number or any value.
struct GridValue {
  GridValue(const char* text) : value(TIvcDataContainer::Make<TIvcDataAccessorString>(std::string(text))) {}
  GridValue(int number) : value(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(number)) {}
  GridValue(TIvcDataContainer made) : value(std::move(made)) {}
  TIvcDataContainer value;
};

class GridFixture : public PaneFixture {
protected:
  GridFixture() { registerGridRenderers(); }
  ~GridFixture() override { TIvrApplication::RegisterRenderer(&TIvpGrid::classRecord, nullptr); }

  // Shows a grid made by `configure`; `content` runs in the same commit,
  // so that the renderer finds what it makes already there.
  void showGrid(const std::function<void(TIvpGrid&)>& configure = {}, const std::function<void()>& content = {}) {
    auto made = std::make_unique<TIvpGrid>();
    if (configure) configure(*made);
    gridObject = made.get();
    serverChange([&] {
      tree = insertForm(std::move(made));
      if (content) content();
    });
    reveal();
    ASSERT_NE(renderer(), nullptr);
  }
  TIvrGridRenderer* renderer() const { return rendererOf<TIvrGridRenderer>(gridObject); }

  template <class T>
  T* add(std::unique_ptr<T> object) {
    T* raw = nullptr;
    serverChange([&] { raw = insert(std::move(object)); });
    return raw;
  }

  // Made inside a server change; a third of the width unless told.
  TIvpGridField* field(std::string caption, std::int32_t colIndex, std::int32_t width = 30,
                       TIvpGridFieldWidthType widthType = TIvpGridFieldWidthType::Relative) {
    auto made = std::make_unique<TIvpGridField>(gridObject, false);
    made->Caption = std::move(caption);
    made->ColIndex = colIndex;
    made->Width = width;
    made->WidthType = widthType;
    return insert(std::move(made));
  }
  TIvpGridItem* row(const std::vector<std::pair<TIvpGridField*, GridValue>>& cells, std::int32_t order = 0) {
    auto made = std::make_unique<TIvpGridItem>(gridObject);
    made->Order = order;
    TIvpGridItem* item = insert(std::move(made));
    for (const auto& [field, value] : cells) {
      auto cell = std::make_unique<TIvpGridItemField>(item, field);
      cell->SetValue(value.value);
      insert(std::move(cell));
    }
    return item;
  }
  TIvpGridItemField* cellOf(const TIvpGridItem* item, const TIvpGridField* field) {
    for (TObject* object : TIvcQueryBuilder::Select(&TIvpGridItemField::classRecord).From(&server).ToArray()) {
      auto* cell = static_cast<TIvpGridItemField*>(object);
      if (cell->GridItem == item && cell->GridField == field) return cell;
    }
    return nullptr;
  }
  void setCell(const TIvpGridItem* item, const TIvpGridField* field, GridValue value) {
    TIvpGridItemField* cell = cellOf(item, field);
    ASSERT_NE(cell, nullptr);
    cell->SetValue(value.value);
    server.Update(cell);
  }
  TIvpGridItem* firstItemNamed(const TIvpGridField* field, const std::string& text) {
    for (TObject* object : TIvcQueryBuilder::Select(&TIvpGridItemField::classRecord).From(&server).ToArray()) {
      auto* cell = static_cast<TIvpGridItemField*>(object);
      if (cell->GridField == field && cell->Value.ToText(TIvcTextMode::Plain) == text) return cell->GridItem;
    }
    return nullptr;
  }
  void search(std::string text) {
    serverChange([&] {
      gridObject->SearchText = std::move(text);
      server.Update(gridObject);
    });
  }

  // The records of a table in the order shown, each its visible cells in
  // the order shown, joined by "|".
  std::vector<std::string> shown() const {
    const QTableView* view = renderer()->View();
    const QAbstractItemModel* model = view->model();
    const QHeaderView* header = view->horizontalHeader();
    std::vector<std::string> lines;
    for (int row = 0; row < model->rowCount(); ++row) {
      std::string line;
      bool first = true;
      for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (view->isColumnHidden(column)) continue;
        if (!first) line += "|";
        first = false;
        line += model->index(row, column).data().toString().toStdString();
      }
      lines.push_back(line);
    }
    return lines;
  }
  std::vector<std::string> column(const TIvpGridField* field) const {
    const QAbstractItemModel* model = renderer()->View()->model();
    const int column = renderer()->Model()->ColumnOf(field);
    std::vector<std::string> texts;
    for (int row = 0; row < model->rowCount(); ++row)
      texts.push_back(model->index(row, column).data().toString().toStdString());
    return texts;
  }

  // Opens the cell's in-place editor as a double click would.
  QLineEdit* edit(const TIvpGridItem* item, const TIvpGridField* field) {
    QTableView* view = renderer()->View();
    const QModelIndex index = renderer()->ViewIndex(item, field);
    if (!index.isValid()) return nullptr;
    view->setCurrentIndex(index);
    QWidget* before = renderer()->OpenedEditor();
    view->edit(index);
    QWidget* opened = renderer()->OpenedEditor();
    return opened == before ? nullptr : qobject_cast<QLineEdit*>(opened);
  }
  // Enter in the editor: the value goes to the model and the editor closes.
  void commit(QWidget* editor) {
    QAbstractItemDelegate* delegate = renderer()->View()->itemDelegate();
    emit delegate->commitData(editor);
    emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    pump();
  }

  std::vector<TIvpGridItem*> doubleClicks() {
    std::vector<TIvpGridItem*> items;
    for (TObject* object : TIvcQueryBuilder::Select(&TIvpGridDoubleClickEvent::classRecord).From(&server).ToArray())
      items.push_back(static_cast<TIvpGridDoubleClickEvent*>(object)->ClickedGridItem);
    return items;
  }

  TIvpGrid* gridObject = nullptr;
};

} // namespace Ivra::Testing
