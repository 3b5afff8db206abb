// The locker, the hint and the container on Qt's offscreen platform.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/PresentationRendering/Widgets/Definitions.h"
#include "Frameworks/PresentationRendering/Widgets/Hint.h"
#include "Frameworks/PresentationRendering/Widgets/Translucent.h"

namespace Ivra {
namespace {

// A window holding a panel with a button in it, and a button beside the panel.
struct Window {
  // The panel fills its background with a plain known colour, so a pixel clear of the button, such
  // as (140, 100), tells whether the panel is dimmed.
  Window() {
    top.resize(300, 120);
    panel = new QWidget(&top);
    panel->setGeometry(0, 0, 150, 120);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, QColor(200, 100, 40));
    panel->setPalette(palette);
    inside = new QPushButton("inside", panel);
    inside->setGeometry(10, 10, 100, 30);
    outside = new QPushButton("outside", &top);
    outside->setGeometry(170, 10, 100, 30);
    QObject::connect(inside, &QPushButton::clicked, [this] { ++insideClicks; });
    QObject::connect(outside, &QPushButton::clicked, [this] { ++outsideClicks; });
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
  }

  QWidget top;
  QWidget* panel;
  QPushButton* inside;
  QPushButton* outside;
  int insideClicks = 0;
  int outsideClicks = 0;
};

// grab renders the widget with its children, so a cover that is a child of the panel is in the
// picture.
QRgb pixelOf(QWidget& widget, QPoint at) {
  return widget.grab().toImage().pixel(at);
}

TEST(ControlLocker, ALockedPanelIsADimmedInertPictureOfItself) {
  Window window;
  const QRgb before = pixelOf(*window.panel, QPoint(140, 100));
  ASSERT_EQ(QColor(before), QColor(200, 100, 40));

  auto locker = std::make_unique<TIvrControlLocker>(window.panel);
  EXPECT_EQ(locker->geometry(), window.panel->rect());
  EXPECT_FALSE(window.panel->isEnabled());
  // Black at 50: half the brightness.
  EXPECT_EQ(QColor(pixelOf(*window.panel, QPoint(140, 100))), QColor(100, 50, 20));

  // The picture does not follow later changes of the panel.
  QPalette palette = window.panel->palette();
  palette.setColor(QPalette::Window, QColor(0, 0, 255));
  window.panel->setPalette(palette);
  // The panel beneath is blue by now, so the unchanged pixel comes from the picture taken when the
  // lock began.
  EXPECT_EQ(QColor(pixelOf(*window.panel, QPoint(140, 100))), QColor(100, 50, 20));

  QTest::mouseClick(window.inside, Qt::LeftButton);
  EXPECT_EQ(window.insideClicks, 0);

  locker.reset();
  EXPECT_TRUE(window.panel->isEnabled());
  QTest::mouseClick(window.inside, Qt::LeftButton);
  EXPECT_EQ(window.insideClicks, 1);
  EXPECT_EQ(QColor(pixelOf(*window.panel, QPoint(140, 100))), QColor(0, 0, 255));
}

TEST(ControlLocker, InputMeantForOtherControlsAndWindowsStillArrives) {
  Window window;
  QWidget other;
  auto* edit = new QLineEdit(&other);
  other.resize(200, 50);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));

  TIvrControlLocker locker(window.panel);
  QTest::mouseClick(window.outside, Qt::LeftButton);
  EXPECT_EQ(window.outsideClicks, 1);
  // Clicks on the cover itself, where it lies over the panel's button, go nowhere.
  QTest::mouseClick(&locker, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(window.insideClicks, 0);

  other.activateWindow();
  edit->setFocus();
  QTest::keyClicks(edit, "typed");
  EXPECT_EQ(edit->text(), "typed");
}

TEST(ControlLocker, CoversThePanelAsItGrowsAndStaysAboveNewChildren) {
  Window window;
  // The locker is a child of the panel yet lives on the stack. Declared after window, it is
  // destroyed first and leaves the panel's children; the other way round the panel would delete a
  // stack object.
  TIvrControlLocker locker(window.panel);
  window.panel->resize(200, 150);
  EXPECT_EQ(locker.geometry(), QRect(0, 0, 200, 150));
  auto* later = new QPushButton("later", window.panel);
  later->show();
  const QObjectList& children = window.panel->children();
  // Qt stacks children in list order, the last on top. The new button joins the list after the
  // cover, so the cover must raise itself again to be last.
  EXPECT_EQ(children.indexOf(&locker), children.size() - 1) << "the cover is not on top";
  // Beyond the picture, the dimmed background.
  EXPECT_EQ(QColor(pixelOf(*window.panel, QPoint(190, 140))), QColor(100, 50, 20));
}

TEST(ControlLocker, APanelDisabledBeforeStaysDisabledAndAnOwnerIsNeeded) {
  Window window;
  window.panel->setEnabled(false);
  { TIvrControlLocker locker(window.panel); }
  // The panel was disabled before the lock, so the end of the lock must restore that state and not
  // simply enable the panel.
  EXPECT_FALSE(window.panel->isEnabled());
  EXPECT_THROW(TIvrControlLocker(nullptr), EAssertionFailed);
}

class ApplicationHint : public testing::Test {
protected:
  void SetUp() override {
    window.resize(300, 200);
    auto* layout = new QHBoxLayout(&window);
    withHint = new QLineEdit(&window);
    // The vertical bar splits the tip: the part before it is the short text the hint shows.
    withHint->setToolTip("Name of the zone|The name shown in lists and in the log");
    withoutHint = new QLineEdit(&window);
    layout->addWidget(withHint);
    layout->addWidget(withoutHint);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A widget gets the keyboard focus only in the active window, and the hint follows the focus.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  // Lets the event loop run until it waits: the idle moment.
  static void idle() {
    // The timer ends the loop after 50 ms; until then the loop handles pending events and can come
    // to rest, which is when the hint looks at the focus.
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
  }

  QWidget window;
  QLineEdit* withHint;
  QLineEdit* withoutHint;
  // Declared last, the hint is destroyed before the window and its controls. Just one may exist at
  // a time, and the fixture makes a new one for each test.
  TIvrApplicationHint hint;
};

TEST_F(ApplicationHint, TheFocusedControlsShortHintShowsBelowIt) {
  withHint->setFocus();
  idle();
  ASSERT_TRUE(hint.Showing());
  EXPECT_TRUE(hint.isVisible());
  EXPECT_EQ(hint.Control(), withHint);
  EXPECT_EQ(hint.Text(), "Name of the zone");
  const QPoint origin = withHint->mapToGlobal(QPoint(0, 0));
  // The text starts 3 pixels right of the control's left edge and 5 below its bottom, so 25 below
  // the top of a control 20 high. The margins are subtracted because the geometry is that of the
  // whole hint.
  EXPECT_EQ(hint.geometry().topLeft(),
            origin + QPoint(3 - TIvrApplicationHint::kMarginX, withHint->height() + 5 - TIvrApplicationHint::kMarginY));
  EXPECT_LE(hint.width(), TIvrApplicationHint::kTextWidth + 2 * TIvrApplicationHint::kMarginX);
  // The rounded outline leaves the corners out.
  EXPECT_FALSE(hint.mask().contains(QPoint(0, 0)));
  EXPECT_TRUE(hint.mask().contains(QPoint(hint.width() / 2, hint.height() / 2)));
  EXPECT_EQ(QApplication::focusWidget(), withHint) << "the hint took the focus";
}

// A control at the screen's right edge or bottom still has its hint whole
// on the screen: moved left, and above the control when there is no room below.
TEST_F(ApplicationHint, AtTheScreensEdgesTheHintStaysWholeOnTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The window is 300 wide, so the first position puts much of it beyond the right edge. The
  // second puts its middle about 15 pixels above the bottom, and the controls lie around that
  // middle.
  const QPoint corners[] = {
      {screen.right() - 60, screen.top() + 20},                          // the control at the right edge
      {screen.left() + 20, screen.bottom() - window.height() / 2 - 15},  // the control just above the bottom
  };
  for (const QPoint& at : corners) {
    window.move(at);
    // The focus leaves withHint first, since focusing a control that already has it changes
    // nothing; the second focus then makes the hint choose its place anew.
    withoutHint->setFocus();
    idle();
    withHint->setFocus();
    idle();
    ASSERT_TRUE(hint.Showing());
    const QRect control(withHint->mapToGlobal(QPoint(0, 0)), withHint->size());
    EXPECT_TRUE(screen.contains(hint.geometry())) << "window at " << at.x() << "," << at.y();
    EXPECT_FALSE(hint.geometry().intersects(control)) << "the hint covers its control";
  }
  // This stands after the loop and so speaks of the last position; a position added behind it
  // would change what is checked here.
  EXPECT_LT(hint.geometry().bottom(), withHint->mapToGlobal(QPoint(0, 0)).y()) << "at the bottom it goes above";
}

TEST_F(ApplicationHint, MovingToAControlWithoutHintHidesItAtTheNextIdleMoment) {
  withHint->setFocus();
  idle();
  ASSERT_TRUE(hint.Showing());
  withoutHint->setFocus();
  // The hint is still up straight after the focus change, as no event loop has run since.
  EXPECT_TRUE(hint.Showing());
  idle();
  EXPECT_FALSE(hint.Showing());
  EXPECT_FALSE(hint.isVisible());
  EXPECT_EQ(hint.Control(), nullptr);
}

TEST_F(ApplicationHint, MouseHintsStayAwayOnlyWhileTheHintShows) {
  auto toolTipReaches = [&] {
    bool reached = false;
    struct Probe : QObject {
      bool& reached;
      explicit Probe(bool& r) : reached(r) {}
      // Returning false lets the event go on. Qt asks filters on the application before those on
      // the receiver, so a tip stopped there never gets to this probe.
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ToolTip) reached = true;
        return false;
      }
    } probe(reached);
    withoutHint->installEventFilter(&probe);
    QHelpEvent event(QEvent::ToolTip, QPoint(1, 1), withoutHint->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(withoutHint, &event);
    withoutHint->removeEventFilter(&probe);
    return reached;
  };
  EXPECT_TRUE(toolTipReaches());
  withHint->setFocus();
  idle();
  ASSERT_TRUE(hint.Showing());
  EXPECT_FALSE(toolTipReaches());
}

TEST_F(ApplicationHint, ThereIsOnlyOne) {
  EXPECT_EQ(TIvrApplicationHint::Instance(), &hint);
  EXPECT_THROW(TIvrApplicationHint second, EAssertionFailed);
  EXPECT_EQ(TIvrApplicationHint::Instance(), &hint);
}

TEST(Container, IsAPlainFrameOnItsOwner) {
  QWidget owner;
  auto* container = new TIvrContainer(&owner);
  EXPECT_EQ(container->parentWidget(), &owner);
  EXPECT_TRUE(container->autoFillBackground());
  EXPECT_EQ(container->backgroundRole(), QPalette::Window);
  EXPECT_THROW(TIvrContainer(nullptr), EAssertionFailed);
}

TEST(Skin, TheScreenTipElementComesFromTheCurrentSkinOnly) {
  struct Element : TIvrSkinElement {
    QSize Size() const override { return {4, 4}; }
    void Draw(QPainter&, const QRect&, int) const override {}
  } screenTip;
  struct Skin : TIvrSkin {
    const TIvrSkinElement* tip;
    // The tip is handed out for this one pair of names, so a lookup under other names would give
    // null and fail the test.
    const TIvrSkinElement* Element(const QString& group, const QString& name) const override {
      return group == "Bars" && name == "ScreenTipWindow" ? tip : nullptr;
    }
  } skin;
  skin.tip = &screenTip;
  EXPECT_EQ(CurrentSkin(), nullptr);
  EXPECT_EQ(ScreenTipElement(), nullptr);
  SetCurrentSkin(&skin);
  EXPECT_EQ(CurrentSkin(), &skin);
  EXPECT_EQ(ScreenTipElement(), &screenTip);
  // The current skin is a global pointer to a local object. It is cleared before skin goes out of
  // scope, or later code would follow a dangling pointer and the null check at the start would
  // fail on a repeated run.
  SetCurrentSkin(nullptr);
}

} // namespace
} // namespace Ivra
