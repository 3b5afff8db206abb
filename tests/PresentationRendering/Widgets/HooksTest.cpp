// The mouse and keyboard watchers on Qt's offscreen platform.
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QWheelEvent>

#include <gmock/gmock.h>

#include "Frameworks/PresentationRendering/Widgets/Hooks.h"

namespace Ivra {
namespace {

using Kind = TIvrMouseEventKind;

// A subscriber that keeps what it was told.
struct Listener {
  // Copies of the events, since the tests look at them after delivery is over.
  std::vector<TIvrMouseEvent> events;
  void onMouse(const TIvrMouseEvent& event) { events.push_back(event); }
  // Builds a new handler at each call, but handlers bound to the same object and method count as
  // equal, so Unsubscribe finds the one that was subscribed. It points to this listener, which
  // must therefore stay in place while it is subscribed.
  [[nodiscard]] TIvrMouseEventHandler handler() { return TIvrMouseEventHandler::bind<&Listener::onMouse>(this); }
  [[nodiscard]] std::vector<Kind> kinds() const {
    std::vector<Kind> result;
    for (const TIvrMouseEvent& event : events) result.push_back(event.Kind);
    return result;
  }
};

// A window with a plain panel (which lets mouse presses pass to its parent)
// and a button beside it.
struct Window {
  // Waits until the window is on screen before any mouse event is sent. It uses EXPECT because an
  // ASSERT returns from its function and cannot be used in a constructor.
  Window() {
    top.resize(300, 120);
    panel = new QWidget(&top);
    panel->setGeometry(10, 10, 100, 80);
    button = new QPushButton("Read", &top);
    button->setGeometry(150, 10, 100, 30);
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
  }
  QWidget top;
  // Both children belong to `top`, which deletes them.
  QWidget* panel;
  QPushButton* button;
};

TEST(Mouse, ASubscriberHearsOnlyTheKindsItAskedForOncePerEvent) {
  Window window;
  Listener listener;
  TIvrMouse& mouse = TIvrMouse::Instance();
  // Double clicks and presses of the left and right buttons.
  const TIvrMouseEventKinds kinds = MouseKindBit(Kind::LeftDoubleClick) | MouseKindBit(Kind::LeftDown) |
                                    MouseKindBit(Kind::RightDoubleClick) | MouseKindBit(Kind::RightDown);
  // The sum 0x10 + 0x20 + 0x80 + 0x100: one separate bit for each of the four kinds.
  ASSERT_EQ(kinds, 0x1B0u);
  mouse.Subscribe(kinds, listener.handler());

  QTest::mouseClick(window.panel, Qt::LeftButton, {}, QPoint(5, 6));
  QTest::mouseDClick(window.button, Qt::LeftButton);
  QTest::mouseClick(window.button, Qt::RightButton);
  QTest::mouseDClick(window.panel, Qt::RightButton);
  // The middle button was not asked for, so this press and its release must leave no event.
  QTest::mousePress(window.panel, Qt::MiddleButton);
  QTest::mouseRelease(window.panel, Qt::MiddleButton);
  // The watcher is one object for the whole process, so the handler has to be taken out before the
  // listener goes out of scope.
  mouse.Unsubscribe(listener.handler());

  // The panel ignores its presses, which then go on to the window: still one report each.
  EXPECT_THAT(listener.kinds(), testing::Contains(Kind::LeftDoubleClick).Times(1));
  EXPECT_THAT(listener.kinds(), testing::Contains(Kind::RightDoubleClick).Times(1));
  EXPECT_THAT(listener.kinds(), testing::Each(testing::AnyOf(Kind::LeftDown, Kind::LeftDoubleClick, Kind::RightDown,
                                                             Kind::RightDoubleClick)));
  ASSERT_FALSE(listener.events.empty());
  const TIvrMouseEvent& first = listener.events.front();
  EXPECT_EQ(first.Kind, Kind::LeftDown);
  EXPECT_EQ(first.Window, window.panel);
  // The position is reported in screen coordinates, so the point clicked in the panel is mapped
  // before it is compared.
  EXPECT_EQ(QPoint(first.X, first.Y), window.panel->mapToGlobal(QPoint(5, 6)));
  EXPECT_EQ(first.HitTest, TIvrMouseHitTest::Client);
  const auto onButton = std::count_if(listener.events.begin(), listener.events.end(),
                                      [&](const TIvrMouseEvent& e) { return e.Window == window.button; });
  const auto onPanel = std::count_if(listener.events.begin(), listener.events.end(),
                                     [&](const TIvrMouseEvent& e) { return e.Window == window.panel; });
  // If both counts add up to the total, no event names the top window, which also received the
  // presses that the panel let pass.
  EXPECT_EQ(onButton + onPanel, static_cast<long>(listener.events.size())) << "a report for the window itself";
}

TEST(Mouse, KindsFollowTheButtonAndTheArea) {
  // A release of the middle button has a kind of its own only in the window's frame; inside the
  // window it counts as Other, as does a button beyond the three.
  const struct {
    QEvent::Type type;
    Qt::MouseButton button;
    Kind kind;
  } cases[] = {
      {QEvent::MouseMove, Qt::NoButton, Kind::Move},
      {QEvent::MouseButtonRelease, Qt::LeftButton, Kind::LeftUp},
      {QEvent::MouseButtonRelease, Qt::RightButton, Kind::RightUp},
      {QEvent::MouseButtonPress, Qt::MiddleButton, Kind::MiddleDown},
      {QEvent::MouseButtonDblClick, Qt::MiddleButton, Kind::MiddleDoubleClick},
      {QEvent::MouseButtonRelease, Qt::MiddleButton, Kind::Other},
      {QEvent::MouseButtonPress, Qt::BackButton, Kind::Other},
      {QEvent::NonClientAreaMouseMove, Qt::NoButton, Kind::NonClientMove},
      {QEvent::NonClientAreaMouseButtonDblClick, Qt::LeftButton, Kind::NonClientLeftDoubleClick},
      {QEvent::NonClientAreaMouseButtonPress, Qt::RightButton, Kind::NonClientRightDown},
      {QEvent::NonClientAreaMouseButtonRelease, Qt::MiddleButton, Kind::NonClientMiddleUp},
  };
  for (const auto& c : cases) {
    // The event is only built, never sent: the kind depends on its type and button, so no window
    // or subscriber is needed.
    const QMouseEvent event(c.type, QPointF(1, 1), QPointF(1, 1), c.button, c.button, Qt::NoModifier);
    EXPECT_EQ(TIvrMouse::KindOf(event), c.kind) << static_cast<int>(c.type) << " " << c.button;
  }
  // Leaving is a plain QEvent and has no button, so its type alone decides.
  EXPECT_EQ(TIvrMouse::KindOf(QEvent(QEvent::Leave)), Kind::Leave);
}

TEST(Mouse, TheWheelCountsWholeNotchesWithTheirSign) {
  Window window;
  Listener listener;
  TIvrMouse::Instance().Subscribe(MouseKindBit(Kind::Wheel), listener.handler());
  // One notch of the wheel is 120 units. The division drops the rest towards zero, so -240 gives
  // -2 while 60 and -119 give 0. The remainders are not saved up for the next event.
  for (const int delta : {120, -120, -240, 60, -119}) {
    const QPoint global = window.panel->mapToGlobal(QPoint(4, 4));
    QWheelEvent wheel(QPointF(4, 4), global, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(window.panel, &wheel);
  }
  TIvrMouse::Instance().Unsubscribe(listener.handler());
  std::vector<int> steps;
  for (const TIvrMouseEvent& event : listener.events) steps.push_back(event.WheelSteps);
  // All five events are here: a turn of less than a notch is still reported, with 0 steps.
  EXPECT_THAT(steps, testing::ElementsAre(1, -1, -2, 0, 0));
}

// Hooked() follows the number of subscribers: it turns true with the first one, stays true while
// one is left and turns false with the last.
TEST(Mouse, WatchesOnlyWhileSomebodyListens) {
  Window window;
  TIvrMouse& mouse = TIvrMouse::Instance();
  Listener first, second;
  mouse.Subscribe(MouseKindBit(Kind::LeftDown), TIvrMouseEventHandler());
  EXPECT_FALSE(mouse.Hooked()) << "an empty handler was taken";
  mouse.Subscribe(MouseKindBit(Kind::LeftDown), first.handler());
  mouse.Subscribe(MouseKindBit(Kind::LeftDown), second.handler());
  EXPECT_TRUE(mouse.Hooked());
  mouse.Unsubscribe(first.handler());
  EXPECT_TRUE(mouse.Hooked());
  mouse.Unsubscribe(second.handler());
  EXPECT_FALSE(mouse.Hooked());
  QTest::mouseClick(window.button, Qt::LeftButton);
  // The click came while nobody was subscribed, so it left nothing behind.
  EXPECT_TRUE(first.events.empty());

  // Subscribing again after the last one left must start the watch anew.
  mouse.Subscribe(MouseKindBit(Kind::LeftDown), second.handler());
  EXPECT_TRUE(mouse.Hooked());
  QTest::mouseClick(window.button, Qt::LeftButton);
  EXPECT_EQ(second.events.size(), 1u);
  mouse.Unsubscribe(second.handler());
}

// A subscriber that leaves, and sends another away, while it is told.
struct Leaver {
  // Has to be set before the first event, because onMouse uses it without a check.
  Listener* other = nullptr;
  int calls = 0;
  void onMouse(const TIvrMouseEvent&) {
    ++calls;
    // Unsubscribes itself from within its own call, so the watcher has to cope with a list that
    // changes while it goes through it.
    TIvrMouse::Instance().Unsubscribe(TIvrMouseEventHandler::bind<&Leaver::onMouse>(this));
    TIvrMouse::Instance().Unsubscribe(other->handler());
  }
};

// The three are told in the order in which they subscribed. At the first click the one in the
// middle removes itself and the last, which must not be called although it was subscribed when the
// click came.
TEST(Mouse, ASubscriberSentAwayDuringAnEventIsNotCalledForIt) {
  Window window;
  Listener before, after;
  Leaver leaver{&after};
  TIvrMouse& mouse = TIvrMouse::Instance();
  mouse.Subscribe(MouseKindBit(Kind::LeftDown), before.handler());
  mouse.Subscribe(MouseKindBit(Kind::LeftDown), TIvrMouseEventHandler::bind<&Leaver::onMouse>(&leaver));
  mouse.Subscribe(MouseKindBit(Kind::LeftDown), after.handler());
  QTest::mouseClick(window.button, Qt::LeftButton);
  // The second click shows that the removal lasts: the leaver stays at one call, while the first
  // subscriber hears both clicks.
  QTest::mouseClick(window.button, Qt::LeftButton);
  EXPECT_EQ(before.events.size(), 2u);
  EXPECT_EQ(leaver.calls, 1);
  EXPECT_TRUE(after.events.empty());
  mouse.Unsubscribe(before.handler());
  EXPECT_FALSE(mouse.Hooked());
}

// A control that keeps the keys it receives.
class KeyRecorder : public QWidget {
public:
  // A plain QWidget takes no focus by default, and without focus it would not get the keys under
  // test.
  explicit KeyRecorder(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
  std::vector<int> pressed, released;

protected:
  // The base handler is not called, since it would ignore the event and let the key travel on to
  // the parent.
  void keyPressEvent(QKeyEvent* event) override {
    if (!modifier(event->key())) pressed.push_back(event->key());
  }
  void keyReleaseEvent(QKeyEvent* event) override {
    if (!modifier(event->key())) released.push_back(event->key());
  }
  // QTest sends Ctrl, Shift and Alt as keys of their own around a key with modifiers. They are
  // left out so that the lists hold only the keys the test means.
  static bool modifier(int key) { return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt; }
};

class Keyboard : public testing::Test {
protected:
  // Done here and not in a constructor so that the ASSERTs can end the test. The window must be
  // active before setFocus(), or the recorder would not really have the keyboard focus.
  void SetUp() override {
    window.resize(300, 200);
    focused = new KeyRecorder(&window);
    focused->setGeometry(0, 0, 100, 30);
    save = new QPushButton("Save", &window);
    save->setGeometry(0, 40, 100, 30);
    saveToo = new QPushButton("Save too", &window);
    saveToo->setGeometry(0, 80, 100, 30);
    QObject::connect(save, &QPushButton::clicked, [this] { ++saveClicks; });
    QObject::connect(saveToo, &QPushButton::clicked, [this] { ++saveTooClicks; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    focused->setFocus();
  }
  // The keyboard object is shared by all tests in the process, so the buttons are taken out before
  // the window deletes them. This runs after a failed ASSERT too. The shortcuts themselves stay
  // registered, which is why the tests use different keys.
  void TearDown() override {
    keyboard.RemoveControl(save);
    keyboard.RemoveControl(saveToo);
  }

  TIvrKeyboard& keyboard = TIvrKeyboard::Instance();
  QWidget window;
  KeyRecorder* focused;
  QPushButton* save;
  QPushButton* saveToo;
  int saveClicks = 0;
  int saveTooClicks = 0;
};

TEST_F(Keyboard, OneShortcutServesEveryControlAndTheKeyGoesNoFurther) {
  keyboard.AddShortCut(save, "Ctrl+S");
  keyboard.AddShortCut(saveToo, "Ctrl+S");
  ASSERT_NE(keyboard.Find(Qt::Key_S, kIvrCtrl), nullptr);
  // Both calls ended in one registration with two controls, not in two registrations.
  EXPECT_EQ(keyboard.Find(Qt::Key_S, kIvrCtrl)->Controls.Count, 2);

  // The window's own shortcut for the same keys is not reached either.
  int windowShortcut = 0;
  QShortcut shortcut(QKeySequence("Ctrl+S"), &window);
  QObject::connect(&shortcut, &QShortcut::activated, [&] { ++windowShortcut; });

  // Pressed and released in separate steps, to show that the clicks come with the press.
  QTest::keyPress(focused, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(saveClicks, 1);
  EXPECT_EQ(saveTooClicks, 1);
  // Releasing is swallowed without a second click.
  QTest::keyRelease(focused, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(saveClicks, 1);
  EXPECT_TRUE(focused->pressed.empty());
  EXPECT_TRUE(focused->released.empty());
  EXPECT_EQ(windowShortcut, 0);
  // Other keys and other shift states pass.
  QTest::keyClick(focused, Qt::Key_S);
  // The modifiers must match exactly: Ctrl+Shift+S is not Ctrl+S, so this key goes on to the
  // focused control.
  QTest::keyClick(focused, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(focused->pressed, (std::vector<int>{Qt::Key_S, Qt::Key_S}));
  EXPECT_EQ(saveClicks, 1);
}

TEST_F(Keyboard, ControlsFreedWithoutRemovalDropOutOfTheRegistrations) {
  auto* gone = new QPushButton("Gone", &window);
  keyboard.AddShortCut(gone, "Ctrl+F11");
  // Deleted without RemoveControl on purpose.
  delete gone;
  keyboard.AddShortCut(save, "Ctrl+F11");
  ASSERT_NE(keyboard.Find(Qt::Key_F11, kIvrCtrl), nullptr);
  // One and not two: the deleted button no longer counts once another control is added for the
  // same keys.
  EXPECT_EQ(keyboard.Find(Qt::Key_F11, kIvrCtrl)->Controls.Count, 1);
}

TEST_F(Keyboard, OnlyShownEnabledControlsAreServedAndOthersTakeTheFocus) {
  auto* edit = new QLineEdit(&window);
  edit->setGeometry(0, 120, 100, 30);
  // A child made after its window was shown stays hidden until it is shown itself.
  edit->show();
  auto* label = new QWidget(&window);  // takes no focus
  label->show();
  keyboard.AddShortCut(save, "Alt+F3");
  keyboard.AddShortCut(saveToo, "Alt+F3");
  keyboard.AddShortCut(label, "Alt+F3");
  keyboard.AddShortCut(edit, "Alt+F3");
  // Changed after the registration, so the state must be looked at when the key is pressed, not
  // when the control is added.
  save->setEnabled(false);
  saveToo->hide();

  QTest::keyClick(focused, Qt::Key_F3, Qt::AltModifier);
  EXPECT_EQ(saveClicks, 0);
  EXPECT_EQ(saveTooClicks, 0);
  // An edit line cannot be clicked like a button, so being served means getting the focus. The
  // label takes no focus and is passed over.
  EXPECT_EQ(QApplication::focusWidget(), edit);
  EXPECT_TRUE(focused->pressed.empty());
  // TearDown removes only the two buttons, so the test removes what it added itself.
  keyboard.RemoveControl(edit);
  keyboard.RemoveControl(label);
}

TEST_F(Keyboard, ActionsRunBeforeTheControlsAreServed) {
  struct Action {
    const int* clicks;
    // Still -1 if the action never ran. A 0 means that it ran before the button was clicked, a 1
    // that it ran after.
    int clicksSeen = -1;
    void run() { clicksSeen = *clicks; }
  } action{&saveClicks};
  keyboard.AddShortCut(save, "Ctrl+Shift+P");
  TIvrKeyboardSubscription* subscription = keyboard.Find(Qt::Key_P, kIvrCtrl | kIvrShift);
  ASSERT_NE(subscription, nullptr);
  subscription->Actions.Add(TIvrKeyboardActionEvent::bind<&Action::run>(&action));
  QTest::keyClick(focused, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(action.clicksSeen, 0);
  EXPECT_EQ(saveClicks, 1);
  // The registration outlives the test, while the action it points to is a local of this one.
  subscription->Actions.Clear();
}

// A shortcut whose controls are gone, freed or removed, swallows nothing:
// the key reaches the focused control and the window's own shortcut.
TEST_F(Keyboard, AShortcutWithNothingToServePassesTheKeyOn) {
  // Counts how often the window's own shortcut runs, which it can do only when the watcher lets
  // the key pass.
  int windowShortcut = 0;
  QShortcut shortcut(QKeySequence("Ctrl+R"), &window);
  QObject::connect(&shortcut, &QShortcut::activated, [&] { ++windowShortcut; });

  auto* doomed = new QPushButton("Restart", &window);
  doomed->show();
  keyboard.AddShortCut(doomed, "Ctrl+R");
  // The first way to be left with nothing to serve: the control is deleted while still registered.
  // The second, below, is RemoveControl.
  delete doomed;
  QTest::keyClick(focused, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(windowShortcut, 1);

  keyboard.AddShortCut(save, "Ctrl+R");
  keyboard.RemoveControl(save);
  // Removing the last control leaves an empty registration, so the key passes because nobody is
  // left to serve and not because the shortcut is unknown.
  EXPECT_NE(keyboard.Find(Qt::Key_R, kIvrCtrl), nullptr) << "the shortcut itself stays";
  QTest::keyClick(focused, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(windowShortcut, 2);
  EXPECT_EQ(saveClicks, 0);

  // Without a window shortcut, the focused control has the key.
  shortcut.setEnabled(false);
  QTest::keyClick(focused, Qt::Key_R, Qt::ControlModifier);
  // Only the last press arrived here, as the two before it went to the window's shortcut.
  EXPECT_EQ(focused->pressed, std::vector<int>{Qt::Key_R});
  // The window's shortcut took only the presses before.
  EXPECT_EQ(focused->released, (std::vector<int>{Qt::Key_R, Qt::Key_R, Qt::Key_R}));
}

TEST_F(Keyboard, InvalidShortcutsAndMissingControlsAreIgnored) {
  // In turn: no text, a modifier without a key, an unknown modifier, and a sequence of two
  // strokes.
  for (const char* text : {"", "Ctrl+", "Nonsense+Q", "Ctrl+K, Ctrl+C"}) {
    keyboard.AddShortCut(save, text);
    // Matters for the last text, whose first stroke must not be registered alone. Registrations
    // stay for the life of the process, so no other test may use Ctrl+K or Ctrl+J.
    EXPECT_EQ(keyboard.Find(Qt::Key_K, kIvrCtrl), nullptr) << text;
  }
  keyboard.AddShortCut(nullptr, "Ctrl+J");
  EXPECT_EQ(keyboard.Find(Qt::Key_J, kIvrCtrl), nullptr);
  // The text with the unknown modifier must not have been taken as Ctrl+Q.
  QTest::keyClick(focused, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(saveClicks, 0);
}

} // namespace
} // namespace Ivra
