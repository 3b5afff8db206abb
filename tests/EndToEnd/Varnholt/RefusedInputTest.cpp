// Input the program refuses, in its real window: a port typed into the
// "Communication" page's grid and refused while its change is committed is
// shown in an error box, the cell keeps its stored value and the window
// goes on (the next value typed there is written). And the focus hint: a
// focused field of the ribbon shows its hint below it.
#include <memory>

#include <QAbstractItemView>
#include <QEventLoop>
#include <QHelpEvent>
#include <QHeaderView>
#include <QTableView>
#include <QToolTip>
#include <QTreeView>

#include "EndToEnd/Varnholt/Fixture.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"
#include "Frameworks/Presentation/Classes/Actions.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/PresentationRendering/Widgets/Hint.h"
#include "Products/Varnholt/Presentation/CaDevicePanes.h"

namespace Ivra {
namespace EndToEnd {
namespace {

// The server's side of a refusal: a handler of the presentation store that
// refuses one value written into a grid cell. It raises while the renderer's
// change is committed, after the server's own handlers took it, as the
// server's editors raise for a value they refuse; the store then rolls the
// commit back, and the server's handlers are told of that too.
class CellRefuser {
public:
  static constexpr const char* kRefused = "4321";
  static constexpr const char* kReason = "Port 4321 is reserved";

  explicit CellRefuser(TIvcStorage& storage) : client_(storage, TIvcStorageClientMode::Reactional, nullptr) {
    TIvcSubscriptionBuilder::ForClass(&TIvpGridItemField::classRecord)
        .On(&client_)
        .When(TIvcInstanceState::ivcInstanceChanged)
        .Sources(ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&CellRefuser::changed>(this), id_);
  }
  ~CellRefuser() { TIvcSubscriptionId::Unsubscribe(id_, &client_); }
  CellRefuser(const CellRefuser&) = delete;
  CellRefuser& operator=(const CellRefuser&) = delete;

  int refused = 0;

private:
  void changed(TObject*, const TIvcNotification& notification) {
    if (static_cast<TIvpGridItemField*>(notification.Instance)->Value.ToText(TIvcTextMode::Plain) != kRefused) return;
    ++refused;
    throw Exception(kReason);
  }

  TIvcStorageClient client_;
  TIvcSubscriptionId id_;
};

class RefusedInput : public ProgramWindow {
protected:
  [[nodiscard]] TIvhSoCaDevicePane* pane() const { return window->MainForm() ? mainForm().Pane() : nullptr; }

  // A new pane of the first model, with no device behind it.
  void openPane() {
    ASSERT_FALSE(mainForm().CreateDeviceActions().empty());
    const QString caption = QString::fromStdString(mainForm().CreateDeviceActions().front()->Control()->Caption);
    ASSERT_TRUE(waitFor([&] { return button(caption) != nullptr; })) << caption.toStdString() << " is not shown";
    click(caption);
    ASSERT_TRUE(waitFor([&] { return pane() != nullptr; })) << "no pane opened";
  }

  // The shown view of that kind whose rows (a card's fields) have a caption of that text, and the row.
  template <class View>
  View* viewWithRow(const QString& caption, int& row) const {
    for (View* view : window->findChildren<View*>()) {
      if (!view->isVisible() || !view->model()) continue;
      const QAbstractItemModel& model = *view->model();
      for (int r = 0; r < model.rowCount(); ++r)
        if (model.headerData(r, Qt::Vertical).toString() == caption) {
          row = r;
          return view;
        }
    }
    return nullptr;
  }
  // The tree's node of that caption, clicked as the user clicks it.
  bool clickNode(const QString& caption) {
    for (QTreeView* tree : window->findChildren<QTreeView*>()) {
      if (!tree->isVisible() || !tree->model()) continue;
      const QModelIndexList found =
          tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, caption, 1, Qt::MatchRecursive);
      if (found.isEmpty()) continue;
      tree->scrollTo(found.front());
      QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(found.front()).center());
      return true;
    }
    return false;
  }
  // Types `text` into the cell as the user does: a double click opens its
  // editor, the text replaces what it shows, Enter ends it.
  void type(QTableView& view, const QModelIndex& cell, const QString& text) {
    // The keyboard is the window's, as the desktop gives it back once a box
    // closes (Xvfb has no window manager to do so).
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    view.scrollTo(cell);
    const QPoint at = view.visualRect(cell).center();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, at);
    QWidget* editor = nullptr;
    ASSERT_TRUE(waitFor([&] { return (editor = view.indexWidget(cell)) && editor->hasFocus(); })) << "no editor opened";
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
  }
  // A new pane's Communication page, and the row of its Read Port.
  void showReadPort(QTableView*& page, int& row) {
    ASSERT_NO_FATAL_FAILURE(openPane());
    ASSERT_TRUE(waitFor([&] { return clickNode(QStringLiteral("Communication")); })) << "no Communication node";
    ASSERT_TRUE(waitFor([&] { return (page = viewWithRow<QTableView>(QStringLiteral("Read Port"), row)) != nullptr; }))
        << "no Read Port shown";
  }
};

TEST_F(RefusedInput, ARefusedCellValueIsShownAndTheNextOneIsWritten) {
  start();
  QTableView* page = nullptr;
  int row = -1;
  ASSERT_NO_FATAL_FAILURE(showReadPort(page, row));
  const QModelIndex port = page->model()->index(row, 0);
  const QString before = port.data().toString();
  // The cell's editor keeps to the port's range and the server's editor
  // refuses nothing else: the refusal is the store's (CellRefuser).
  auto refuser = std::make_unique<CellRefuser>(*window->Storage());

  QString error;
  answerWhenAsked("OK", &error);
  type(*page, port, QString::fromLatin1(CellRefuser::kRefused));
  ASSERT_TRUE(waitFor([&] { return !error.isEmpty(); })) << "no error shown";
  EXPECT_EQ(error.toStdString(), CellRefuser::kReason);
  EXPECT_EQ(refuser->refused, 1);
  EXPECT_EQ(port.data().toString(), before) << "the cell shows the stored port again";
  EXPECT_TRUE(page->isEnabled() && window->isVisible());

  // The window goes on: the next port typed is written and shown.
  type(*page, port, QStringLiteral("28555"));
  ASSERT_TRUE(waitFor([&] { return port.data().toString() == QStringLiteral("28555"); })) << "the next edit was lost";
  screenshot(*window, "refused-input");
  EXPECT_EQ(refuser->refused, 1);
  refuser.reset();
  // The typed port is an unsaved edit: leaving without saving is confirmed.
  answerWhenAsked("Yes");
  EXPECT_TRUE(close());
}

// A port outside the editor's range, typed into the page's cell: no digit
// goes missing, and the cell keeps it as typed, marked, with the editor's
// message and the range in its hint; nothing is written until a port in
// range is typed. A key the cell does not take says what it takes.
TEST_F(RefusedInput, AnOutOfRangeValueStaysAsTypedAndSaysWhy) {
  start();
  QTableView* page = nullptr;
  int row = -1;
  ASSERT_NO_FATAL_FAILURE(showReadPort(page, row));
  const QModelIndex port = page->model()->index(row, 0);
  const std::uint16_t stored = static_cast<TIvhHalvane*>(pane()->Device())->Port;

  for (const char* typed : {"70000", "80"}) {
    type(*page, port, QString::fromLatin1(typed));
    ASSERT_TRUE(waitFor([&] { return port.data().toString() == QString::fromLatin1(typed); }))
        << typed << ": the cell shows " << port.data().toString().toStdString();
    EXPECT_EQ(port.data(Qt::ToolTipRole).toString(), "Value is out of bounds (1025..65535)") << typed;
    EXPECT_TRUE(port.data(Qt::BackgroundRole).isValid()) << typed << " is not marked";
    EXPECT_EQ(static_cast<TIvhHalvane*>(pane()->Device())->Port, stored) << typed << " was written";
  }
  // The cell's hint, as the pointer over it brings it up.
  const QPoint over = page->visualRect(port).center();
  QHelpEvent hover(QEvent::ToolTip, over, page->viewport()->mapToGlobal(over));
  QCoreApplication::sendEvent(page->viewport(), &hover);
  ASSERT_TRUE(waitFor([] { return QToolTip::isVisible() && QToolTip::text().startsWith("Value is out of bounds"); }))
      << "the cell's hint does not show";
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible() && top->inherits("QTipLabel")) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(top));
    }
  QTest::qWait(100);  // drawn once shown
  screenshotWithHints("refused-value");
  QToolTip::hideText();

  // A letter in a number: not taken, and the field says what it takes.
  type(*page, port, QStringLiteral("2x"));
  EXPECT_TRUE(waitFor([] { return QToolTip::isVisible() && QToolTip::text().contains("1025..65535"); }))
      << "no sign of the key refused";
  ASSERT_TRUE(waitFor([&] { return port.data().toString() == QStringLiteral("2"); }));

  type(*page, port, QStringLiteral("28555"));
  ASSERT_TRUE(waitFor([&] { return static_cast<TIvhHalvane*>(pane()->Device())->Port == 28555; }));
  EXPECT_EQ(port.data().toString(), "28555");
  EXPECT_FALSE(port.data(Qt::ToolTipRole).isValid()) << "the mark stays";
  answerWhenAsked("Yes");
  EXPECT_TRUE(close());
}

TEST_F(RefusedInput, TheFocusedFieldsHintShowsBelowIt) {
  start();
  ASSERT_NO_FATAL_FAILURE(openPane());
  // A field of the ribbon with a hint, focused from the keyboard's side.
  QWidget* field = nullptr;
  QString hint;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& item : ribbon()->Items()) {
      if (item->Kind() != TIvrRibbonItemKind::Combo && item->Kind() != TIvrRibbonItemKind::Edit) continue;
      QWidget* frame = item->PeekWidget();
      if (!frame || !frame->isVisible() || item->Hint().isEmpty()) continue;
      for (QWidget* child : frame->findChildren<QWidget*>())
        if (child->focusPolicy() & Qt::TabFocus && child->isEnabled()) {
          field = child;
          hint = item->Hint();
          return true;
        }
    }
    return false;
  })) << "no ribbon field with a hint";
  ASSERT_NE(TIvrApplicationHint::Instance(), nullptr) << "the program made no focus hint";
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  field->setFocus(Qt::TabFocusReason);
  // The hint follows the focus when the loop has nothing left to do.
  const auto idle = [] {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    return TIvrApplicationHint::Instance()->Showing();
  };
  ASSERT_TRUE(waitFor(idle)) << "no hint shown";
  EXPECT_EQ(TIvrApplicationHint::Instance()->Control(), field);
  EXPECT_EQ(TIvrApplicationHint::Instance()->Text(), hint.section(QLatin1Char('|'), 0, 0));
  const QPoint below = field->mapToGlobal(QPoint(0, field->height()));
  EXPECT_GE(TIvrApplicationHint::Instance()->geometry().top(), below.y());
  screenshot(*window, "focus-hint");
  EXPECT_TRUE(close());
}

} // namespace
} // namespace EndToEnd
} // namespace Ivra
