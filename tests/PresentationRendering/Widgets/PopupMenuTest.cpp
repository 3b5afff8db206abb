// The popup menu and the popup hint on Qt's offscreen platform.
#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>

#include "Frameworks/PresentationRendering/Widgets/Definitions.h"
#include "Frameworks/PresentationRendering/Widgets/PopupMenu.h"

namespace Ivra {
namespace {

// A caption of up to 50 characters is kept whole; a longer one is shown as its first 49 and three
// dots, so 51 characters come out as 52. A line break, whether a real line feed or a backslash
// followed by n, turns into one space, and a return right after a line feed goes with it.
TEST(PopupMenu, CaptionsLoseTheirLineBreaksAndLongOnesAreCut) {
  const QString fifty(50, u'x');
  const QString sixty = QString(49, u'a') + QString(11, u'b');
  const struct {
    const char* name;
    QString caption;
    QString shown;
  } cases[] = {
      {"escaped line break", "Read\\nsettings", "Read settings"},
      {"line feed and return", "Read\n\rsettings", "Read settings"},
      {"line feed alone", "Read\nsettings", "Read settings"},
      {"return and line feed keeps the return", "Read\r\nsettings", "Read\r settings"},
      {"escaped break at the end", "Read\\n", "Read "},
      {"lone backslash", "C:\\dir", "C:\\dir"},
      {"fifty characters", fifty, fifty},
      {"sixty characters", sixty, QString(49, u'a') + "..."},
      {"fifty-one characters", fifty + "y", QString(49, u'x') + "..."},
      // Characters read count, not characters shown: the break is never reached.
      {"break at the cut", QString(49, u'a') + "\\n", QString(49, u'a') + "..."},
      {"break before the cut", QString(47, u'a') + "\\nb", QString(47, u'a') + " b"},
  };
  for (const auto& c : cases) EXPECT_EQ(TIvrPopupMenu::NormalizeCaption(c.caption), c.shown) << c.name;
}

// The menu lays its visible buttons in one column, 2 pixels from the edges and 2 apart, at one
// common width. With buttons 20 high, the second starts at 2 + 20 + 2 = 24 and the menu is 24 + 20
// + 2 = 46 high.
TEST(PopupMenu, ButtonsStackFromTheTopAtTheWidestWidth) {
  TIvrPopupMenu menu(nullptr);
  QPushButton* shortOne = menu.AddButton("CSV");
  QPushButton* hidden = menu.AddButton("Not offered at all, and wide enough to count");
  QPushButton* longOne = menu.AddButton("Comma separated values (*.csv)");
  const int longWidth = longOne->fontMetrics().horizontalAdvance(longOne->text()) + TIvrPopupMenu::kCaptionRoom;
  // The hidden button still counts for the width: the widest so far.
  const int hiddenWidth = hidden->fontMetrics().horizontalAdvance(hidden->text()) + TIvrPopupMenu::kCaptionRoom;
  // The button is hidden after it was measured; the empty update that follows makes the menu lay
  // itself out again without a row for it.
  hidden->hide();
  menu.BeginUpdate();
  menu.EndUpdate();

  EXPECT_EQ(menu.MaxButtonWidth(), std::max(longWidth, hiddenWidth));
  EXPECT_EQ(shortOne->geometry(), QRect(2, 2, menu.MaxButtonWidth(), shortOne->height()));
  EXPECT_EQ(longOne->geometry(), QRect(2, 2 + shortOne->height() + 2, menu.MaxButtonWidth(), longOne->height()));
  EXPECT_EQ(menu.size(), QSize(menu.MaxButtonWidth() + 4, 2 + shortOne->height() + 2 + longOne->height() + 2));
  EXPECT_EQ(shortOne->focusPolicy(), Qt::NoFocus);
}

TEST(PopupMenu, LayoutWaitsForTheEndOfAnUpdate) {
  TIvrPopupMenu menu(nullptr);
  menu.AddButton("First");
  const QSize oneButton = menu.size();
  menu.BeginUpdate();
  QPushButton* second = menu.AddButton("Second, and wider than the first");
  EXPECT_EQ(menu.size(), oneButton);
  menu.EndUpdate();
  EXPECT_EQ(menu.width(), menu.MaxButtonWidth() + 4);
  // QRect::bottom() is the last row inside the rectangle, so 1 leads to the button's lower edge
  // and 2 more make the margin: bottom 43 gives a height of 46.
  EXPECT_EQ(menu.height(), second->geometry().bottom() + 1 + 2);
}

// The menu is a popup: Escape closes it, and so does its owner's going
// (a tool bar freed while its drop-down is open).
TEST(PopupMenu, ClosesOnEscapeAndWhenItsOwnerGoes) {
  QWidget window;
  window.resize(200, 100);
  // Made with new because the test deletes it before the window goes; a deleted child leaves its
  // parent's list, so the window doesn't delete it again.
  auto* owner = new QPushButton("Export", &window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  TIvrPopupMenu menu(owner);
  EXPECT_EQ(menu.Owner(), owner);
  menu.AddButton("XML (*.xml)");
  menu.Popup(owner->mapToGlobal(QPoint(0, owner->height())));
  ASSERT_TRUE(menu.isVisible());
  QTest::keyClick(&menu, Qt::Key_Escape);
  EXPECT_FALSE(menu.isVisible());

  menu.Popup(QPoint(10, 10));
  ASSERT_TRUE(menu.isVisible());
  delete owner;
  EXPECT_FALSE(menu.isVisible());
  EXPECT_EQ(menu.Owner(), nullptr);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// A skin whose screen tip is one plain colour.
struct PlainSkin : TIvrSkin {
  struct Tip : TIvrSkinElement {
    QSize Size() const override { return {4, 4}; }
    void Draw(QPainter& painter, const QRect& rect, int) const override { painter.fillRect(rect, QColor(10, 200, 30)); }
  } tip;
  // Only the screen tip is supplied; for other names the result is null. The pointer leads into
  // this object, so the skin has to outlive its time as the current one.
  const TIvrSkinElement* Element(const QString& group, const QString& name) const override {
    return group == "Bars" && name == "ScreenTipWindow" ? &tip : nullptr;
  }
};

// The skin is declared before the menu and withdrawn before the test ends, so the global setting
// never refers to a skin that is gone. The second opening also shows that the earlier skin isn't
// remembered.
TEST(PopupMenu, DrawsTheSkinsScreenTipWhenShown) {
  PlainSkin skin;
  TIvrPopupMenu menu(nullptr);
  menu.AddButton("Minutes");
  // The skin is looked up as the menu opens, not when it is made.
  SetCurrentSkin(&skin);
  menu.Popup(QPoint(0, 0));
  // The last pixel lies in the 2-pixel margin, where no button covers the background.
  EXPECT_EQ(QColor(menu.grab().toImage().pixel(menu.width() - 1, menu.height() - 1)), QColor(10, 200, 30));
  menu.close();
  SetCurrentSkin(nullptr);
  menu.Popup(QPoint(0, 0));
  EXPECT_NE(QColor(menu.grab().toImage().pixel(menu.width() - 1, menu.height() - 1)), QColor(10, 200, 30));
}

// Each hint test gets a window that is shown and active, with the keyboard focus in its line edit,
// so a hint that took either would be noticed. A failed ASSERT in SetUp makes GoogleTest skip the
// test's body.
class PopupHint : public testing::Test {
protected:
  void SetUp() override {
    window.resize(300, 200);
    edit = new QLineEdit(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
  }

  // The owner's side of the hint: counts the questions and answers as told.
  struct Owner {
    int asked = 0;
    int hidden = 0;
    bool letHide = false;
    void canHide(TIvrPopupHint*, bool& canHide) {
      ++asked;
      canHide = letHide;
    }
    void onHide(TIvrPopupHint*) { ++hidden; }
  };

  static QFont bold(const QWidget& widget) {
    QFont font = widget.font();
    font.setBold(true);
    return font;
  }

  QWidget window;
  QLineEdit* edit;
};

// Both widths agree with max(180, 8 + title width + 8) + 8: "Save" gets 180 + 8 = 188, while a
// title 400 wide gets 416 + 8 = 424 and leaves its description 424 - 8 - 24 = 392.
TEST_F(PopupHint, IsAtLeast188PixelsWideAndGrowsWithItsTitle) {
  TIvrPopupHint hint(&window);
  hint.ShowHint(QPoint(40, 50), "Save", QString());
  ASSERT_TRUE(hint.IsShowing());
  const QFontMetrics titleMetrics(bold(hint));
  EXPECT_EQ(hint.geometry(), QRect(40, 50, 188, 8 + titleMetrics.height() + 8));

  const QString longTitle = "Save the settings of the device into a template file on this computer";
  hint.ShowHint(QPoint(40, 50), longTitle, "Writes every setting that the pane shows, as it shows it now, "
                                           "so that another device can be given the same settings later.");
  const int titleWidth = titleMetrics.horizontalAdvance(longTitle);
  // Guards the next check: with a title too short for this, the minimum width would decide.
  ASSERT_GT(8 + titleWidth + 8, 180);
  EXPECT_EQ(hint.width(), 8 + titleWidth + 8 + 8);
  // The description starts 8 below the title, wraps 24 short of the right
  // edge, and the window ends 8 below it.
  const QRect description = hint.DescriptionRect();
  EXPECT_EQ(description.topLeft(), QPoint(8, 8 + titleMetrics.height() + 8));
  EXPECT_EQ(description.width(), hint.width() - 8 - 24);
  EXPECT_GT(description.height(), hint.fontMetrics().height()) << "the description should wrap";
  EXPECT_EQ(hint.height(), description.y() + description.height() + 8);
}

// At each timeout the hint asks OnCanHide. A no leaves it shown and the question is put again; a
// yes hides it, calls OnHide once and stops the timer.
TEST_F(PopupHint, TheOwnerKeepsItShownUntilItLetsGo) {
  Owner owner;
  TIvrPopupHint hint(&window);
  hint.Timeout = 20;
  hint.OnCanHide = TIvrPopupHint::TCanHideEvent::bind<&Owner::canHide>(&owner);
  hint.OnHide = TIvrPopupHint::THideEvent::bind<&Owner::onHide>(&owner);
  hint.ShowHint(QPoint(0, 0), "Connect", "Opens the connection");
  EXPECT_TRUE(QTest::qWaitFor([&] { return owner.asked >= 3; }, 5000)) << "asked " << owner.asked;
  EXPECT_TRUE(hint.IsShowing());
  EXPECT_EQ(owner.hidden, 0);

  owner.letHide = true;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !hint.IsShowing(); }, 5000));
  EXPECT_EQ(owner.hidden, 1);
  EXPECT_FALSE(hint.TimerRunning());
  const int asked = owner.asked;
  // Three times the Timeout value, so a timer left running would have asked again by now.
  QTest::qWait(60);
  EXPECT_EQ(owner.asked, asked) << "a hidden hint was still asking";
}

TEST_F(PopupHint, WithNothingToShowItStaysHiddenButStillTimesOut) {
  Owner owner;
  owner.letHide = true;
  TIvrPopupHint hint(&window);
  hint.Timeout = 20;
  // OnCanHide stays unset, and then the timeout ends the hint without a question; OnHide is called
  // although no window appeared.
  hint.OnHide = TIvrPopupHint::THideEvent::bind<&Owner::onHide>(&owner);
  hint.ShowHint(QPoint(0, 0), QString(), QString());
  EXPECT_FALSE(hint.IsShowing());
  EXPECT_TRUE(hint.TimerRunning());
  EXPECT_TRUE(QTest::qWaitFor([&] { return owner.hidden == 1; }, 5000));
}

TEST_F(PopupHint, NeverTakesTheMouseOrTheFocus) {
  TIvrPopupHint hint(&window);
  const QPoint over = window.mapToGlobal(QPoint(10, 10));
  hint.ShowHint(over, "Read", "Reads the settings");
  ASSERT_TRUE(hint.IsShowing());
  EXPECT_EQ(QApplication::focusWidget(), edit);
  EXPECT_EQ(QApplication::activeWindow(), &window);
  EXPECT_TRUE(hint.testAttribute(Qt::WA_TransparentForMouseEvents));
  // The point is 5 pixels inside the hint, which starts at the given position, yet the lookup
  // passes through it to what lies below.
  EXPECT_NE(QApplication::widgetAt(over + QPoint(5, 5)), &hint);
}

TEST_F(PopupHint, ItsOwnersGoingHidesItWithoutAskingOrTelling) {
  Owner owner;
  auto* toolBar = new QWidget(&window);
  // The hint is read again after toolBar is deleted, so toolBar must not own it as a Qt parent
  // would: the hint lives on the stack and would be deleted twice.
  TIvrPopupHint hint(toolBar);
  hint.Timeout = 20;
  hint.OnCanHide = TIvrPopupHint::TCanHideEvent::bind<&Owner::canHide>(&owner);
  hint.OnHide = TIvrPopupHint::THideEvent::bind<&Owner::onHide>(&owner);
  hint.ShowHint(QPoint(0, 0), "Write", QString());
  ASSERT_TRUE(hint.IsShowing());
  delete toolBar;
  EXPECT_FALSE(hint.IsShowing());
  EXPECT_FALSE(hint.TimerRunning());
  QTest::qWait(60);
  EXPECT_EQ(owner.asked, 0);
  EXPECT_EQ(owner.hidden, 0);
}

TEST_F(PopupHint, DrawsTheSkinsScreenTipUnderItsText) {
  PlainSkin skin;
  SetCurrentSkin(&skin);
  TIvrPopupHint hint(&window);
  hint.ShowHint(QPoint(0, 0), "Read", QString());
  // Two pixels in from the corner is within the 8-pixel margin, so the title can't cover the
  // background there.
  EXPECT_EQ(QColor(hint.grab().toImage().pixel(hint.width() - 2, hint.height() - 2)), QColor(10, 200, 30));
  SetCurrentSkin(nullptr);
}

} // namespace
} // namespace Ivra
