// The tool bar control: item positions, the overflow menu at several widths,
// button sizes, the delayed hint with its shortcut, and items and controls
// that go.
#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>

#include "Frameworks/PresentationRendering/Widgets/Hooks.h"
#include "Frameworks/PresentationRendering/Widgets/PopupMenu.h"
#include "Frameworks/PresentationRendering/Widgets/ToolBar.h"

namespace Ivra {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// No parent yet: SetControl later puts the frame under the bar, and the item frees it. The
// overflow menu's expected sizes rest on the height of 20.
QWidget* frame(int width) {
  auto* made = new QFrame;
  made->resize(width, 20);
  return made;
}

// The event is handled before the call returns, so checks can follow at once.
void moveMouse(QWidget* widget, QPoint at) {
  QMouseEvent event(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// Three left-aligned controls 100 wide (the third begins a group) and one
// right-aligned control 50 wide; none has a label.
struct Bar {
  Bar() {
    window.resize(400, 40);
    bar = new TIvrToolBar(&window);
    for (int i = 0; i < 3; ++i) {
      left[i] = new TIvrToolItem(bar, false, i == 2, {}, {}, {});
      left[i]->SetShowCaption(0);
      left[i]->SetControl(frame(100));
    }
    right = new TIvrToolItem(bar, true, true, {}, {}, {});
    right->SetControl(frame(50));
    window.show();
  }
  // Arrange is called directly, so positions are current on return without the event loop.
  void setWidth(int width) {
    bar->resize(width, bar->height());
    bar->Arrange();
  }

  QWidget window;
  TIvrToolBar* bar;
  TIvrToolItem* left[3];
  TIvrToolItem* right;
};

// The right item's left edge is width - 4 - 50, less 13 when something overflows: 400 gives 346,
// 380 gives 313, 250 gives 183 and 100 gives 33. At 250 the second item would run from 114 to 214,
// past 183, so it leaves with the third, while the first ends at 110 and stays.
TEST(ToolBarLayout, OverflowHoldsExactlyTheLeftItemsThatDoNotFit) {
  Bar b;
  // Left items at 10, 114 and 225 (a group gap before the third); the right
  // item ends 4 pixels before the edge, 13 more while the overflow button shows.
  const struct {
    int width;
    std::vector<int> overflowed;
    int rightLeft;
  } cases[] = {
      {400, {}, 346},
      {380, {2}, 313},
      {250, {1, 2}, 183},
      {100, {0, 1, 2}, 33},
      {400, {}, 346},  // widened again: everything comes back
  };
  // One bar goes through the widths in order; the last case relies on that to show controls coming
  // back from the menu.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    b.setWidth(c.width);
    std::vector<TIvrToolItem*> expected;
    for (int index : c.overflowed) expected.push_back(b.left[index]);
    EXPECT_THAT(b.bar->OverflowItems(), ElementsAreArray(expected));
    EXPECT_EQ(b.bar->OverflowShown(), !expected.empty());
    EXPECT_EQ(b.right->Left(), c.rightLeft);
    EXPECT_EQ(b.right->Control()->parentWidget(), b.bar) << "a right-aligned item never overflows";
    for (int i = 0; i < 3; ++i) {
      const bool overflowed = std::find(expected.begin(), expected.end(), b.left[i]) != expected.end();
      // An overflowed control gets the menu as its parent; comparing the two booleans also catches
      // a control moved there wrongly.
      EXPECT_EQ(b.left[i]->Control()->parentWidget() == b.bar->OverflowMenu(), overflowed) << i;
      const int lefts[] = {10, 114, 225};
      if (!overflowed) {
        EXPECT_EQ(b.left[i]->Control()->x(), lefts[i]);
      }
    }
  }
}

TEST(ToolBarLayout, OverflowButtonOpensTheMenuOfTheControlsLeftOut) {
  Bar b;
  b.setWidth(250);
  // At width 250 the right item ends at 183 + 50 = 233, so x = 247 falls in the strip beyond it
  // where the overflow button shows.
  const int x = b.bar->width() - 3;
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(x, 5), b.bar->mapToGlobal(QPointF(x, 5)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(b.bar, &release);
  TIvrOverflowMenu* menu = b.bar->OverflowMenu();
  EXPECT_TRUE(menu->isVisible());
  // Top-down, 4 pixels in and between.
  EXPECT_EQ(b.left[1]->Control()->pos(), QPoint(4, 4));
  // The second control starts at 4 + 20 + 4 = 28. The menu is 4 + 100 + 4 = 108 wide and 4 + 20 +
  // 4 + 20 + 4 = 52 high.
  EXPECT_EQ(b.left[2]->Control()->pos(), QPoint(4, 28));
  EXPECT_EQ(menu->size(), QSize(108, 52));
  menu->hide();
}

TEST(ToolBarLayout, HiddenItemsTakeNoPlaceAndLabelsComeBeforeTheirControls) {
  Bar b;
  b.left[0]->SetVisible(false);
  EXPECT_TRUE(b.left[0]->Control()->isHidden());
  // No Arrange comes before this check: hiding an item must lay out the bar by itself, so the
  // second item takes the first place.
  EXPECT_EQ(b.left[1]->Control()->x(), 10);
  // A captioned non-button control gets its caption as a label.
  b.left[1]->SetShowCaption(1);
  b.left[1]->SetCaption("Find");
  b.bar->Arrange();
  // The label is measured with the bar's own font, so the test does not depend on which font that
  // is. If "Find" were 24 pixels wide, the label would take 32, the control would start at 42 and
  // the third item at 42 + 100 + 11 = 153.
  const int label = b.bar->fontMetrics().horizontalAdvance("Find") + 8;
  EXPECT_EQ(b.left[1]->LabelWidth(), label);
  EXPECT_EQ(b.left[1]->Control()->x(), 10 + label);
  EXPECT_EQ(b.left[2]->Left(), 10 + label + 100 + 11);
}

TEST(ToolBarItems, ButtonsAreSizedByCaptionAndGlyph) {
  QWidget window;
  auto* bar = new TIvrToolBar(&window);
  QPixmap glyph(16, 16);
  glyph.fill(Qt::red);
  auto* item = new TIvrToolItem(bar, false, false, "hint", "Save", glyph);
  auto* button = new QToolButton;
  item->SetControl(button);
  const int text = button->fontMetrics().horizontalAdvance("Save");
  EXPECT_EQ(button->text(), "Save");
  // 10 pixels are added to the text and the 16-pixel glyph; without the caption 26 remain.
  EXPECT_EQ(button->width(), 10 + text + 16);
  EXPECT_EQ(item->LabelWidth(), 0) << "buttons carry their own glyph";
  item->SetShowCaption(0);
  EXPECT_EQ(button->text(), "");
  EXPECT_EQ(button->width(), 10 + 16);
  // Held back while the bar is in an update.
  bar->BeginUpdate();
  item->SetShowCaption(1);
  // Outside an update SetShowCaption resizes the button at once; inside one the old width stays
  // until EndUpdate.
  EXPECT_EQ(button->width(), 10 + 16);
  bar->EndUpdate();
  EXPECT_EQ(button->width(), 10 + text + 16);
}

TEST(ToolBarItems, ItemsAndControlsThatGoAreForgotten) {
  QWidget window;
  auto* bar = new TIvrToolBar(&window);
  auto* first = new TIvrToolItem(bar, false, false, {}, {}, {});
  auto* right = new TIvrToolItem(bar, true, false, {}, {}, {});
  auto* second = new TIvrToolItem(bar, false, false, {}, {}, {});
  // Left-aligned items stay before the right-aligned ones.
  EXPECT_THAT(bar->Items(), ElementsAre(first, second, right));
  // The split index is where the right-aligned items begin. The item named second was made last
  // but goes in before right, so the split is at 2.
  EXPECT_EQ(bar->SplitIndex(), 2);

  auto* edit = new QLineEdit;
  first->SetControl(edit);
  first->SetShortCut("Ctrl+Shift+F11");
  ASSERT_NE(TIvrKeyboard::Instance().Find(Qt::Key_F11, kIvrCtrl | kIvrShift), nullptr);
  const auto& controls = TIvrKeyboard::Instance().Find(Qt::Key_F11, kIvrCtrl | kIvrShift)->Controls;
  EXPECT_EQ(controls.Count, 1);
  // The control is freed without telling the item, which must drop its pointer, or the Arrange
  // below would work on a dead widget.
  delete edit;
  EXPECT_EQ(first->Control(), nullptr);
  bar->Arrange();

  // QPointer becomes null when its object is destroyed, which makes the check after the delete
  // possible.
  QPointer<QWidget> control = new QLineEdit;
  second->SetControl(control);
  delete second;
  EXPECT_TRUE(control.isNull()) << "an item frees its control";
  EXPECT_THAT(bar->Items(), ElementsAre(first, right));
  EXPECT_EQ(bar->SplitIndex(), 1);
}

TEST(ToolBarHints, ShowTheShortcutAfterTheDelayAndSwitchAtOnce) {
  QWidget window;
  window.resize(400, 40);
  auto* bar = new TIvrToolBar(&window);
  bar->resize(400, 26);
  auto* save = new TIvrToolItem(bar, false, false, "Save the list", "Save", {});
  save->SetControl(frame(60));
  save->SetShortCut("Ctrl+S");
  auto* load = new TIvrToolItem(bar, false, false, "Load a list", "Load", {});
  load->SetControl(frame(60));
  window.show();
  bar->Arrange();
  TIvrPopupHint* hint = bar->Hint();

  const QPoint overSave = save->Control()->geometry().center();
  const QPoint overLoad = load->Control()->geometry().center();
  moveMouse(bar, overSave);
  EXPECT_EQ(bar->HintItem(), save);
  EXPECT_TRUE(bar->HintTimerRunning());
  EXPECT_FALSE(hint->IsShowing());
  // Waiting runs the event loop, without which the hint's timer could not fire; 3000 ms is the
  // limit, not the delay.
  EXPECT_TRUE(QTest::qWaitFor([&] { return hint->IsShowing(); }, 3000));
  EXPECT_EQ(hint->Title(), "Save (Ctrl+S)");
  EXPECT_EQ(hint->Description(), "Save the list");
  EXPECT_EQ(hint->pos(), bar->mapToGlobal(QPoint(save->Left(), bar->height())));

  // A neighbour while the hint shows: at once, no delay.
  moveMouse(load->Control(), load->Control()->mapFromParent(overLoad));
  // The move went to the control itself, in its own coordinates, while the one before went to the
  // bar; the bar must follow both.
  EXPECT_EQ(bar->HintItem(), load);
  EXPECT_FALSE(bar->HintTimerRunning());
  EXPECT_EQ(hint->Title(), "Load");

  // Pressing a control hides its hint until the mouse reaches another item.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), load->Control()->mapToGlobal(QPointF(5, 5)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(load->Control(), &press);
  EXPECT_FALSE(hint->IsShowing());
  EXPECT_EQ(bar->HintItem(), nullptr);
  moveMouse(bar, overLoad + QPoint(1, 0));
  // One pixel further is still the same item, so the press keeps the hint away; reaching save
  // starts the delay again.
  EXPECT_FALSE(bar->HintTimerRunning());
  moveMouse(bar, overSave);
  EXPECT_TRUE(bar->HintTimerRunning());

  // Leaving the bar forgets the hover and stops the hint.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(bar, &leave);
  EXPECT_EQ(bar->HoverItem(), nullptr);
  EXPECT_FALSE(bar->HintTimerRunning());
  // Empty space hides as well.
  moveMouse(bar, QPoint(390, 2));
  EXPECT_EQ(bar->HoverItem(), nullptr);
}

} // namespace
} // namespace Ivra
