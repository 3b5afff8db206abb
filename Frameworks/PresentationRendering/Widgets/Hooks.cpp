#include "Frameworks/PresentationRendering/Widgets/Hooks.h"

#include <algorithm>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QWheelEvent>

#include "Frameworks/Core/Rtl/Singletons.h"

namespace Ivra {
namespace {

constinit TIvcSingleton<TIvrMouse> mouseSingleton;
constinit TIvcSingleton<TIvrKeyboard> keyboardSingleton;

// A wheel notch is 120 eighths of a degree.
constexpr int kWheelNotch = 120;

// The kind of a button event: the left, right and middle buttons' kinds
// come in runs of double click, down, up (the middle button's up in the
// client area excepted).
TIvrMouseEventKind buttonKind(Qt::MouseButton button, int offset, bool nonClient) {
  int first;
  switch (button) {
  case Qt::LeftButton:
    first = nonClient ? 14 : 4;
    break;
  case Qt::RightButton:
    first = nonClient ? 17 : 7;
    break;
  case Qt::MiddleButton:
    if (!nonClient && offset == 2) return TIvrMouseEventKind::Other;
    first = nonClient ? 20 : 10;
    break;
  default:
    return TIvrMouseEventKind::Other;
  }
  return static_cast<TIvrMouseEventKind>(first + offset);
}

bool isNonClient(TIvrMouseEventKind kind) {
  return kind >= TIvrMouseEventKind::NonClientMove;
}

bool isMouseEvent(QEvent::Type type) {
  switch (type) {
  case QEvent::MouseMove:
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
  case QEvent::Wheel:
  case QEvent::Leave:
  case QEvent::NonClientAreaMouseMove:
  case QEvent::NonClientAreaMouseButtonPress:
  case QEvent::NonClientAreaMouseButtonRelease:
  case QEvent::NonClientAreaMouseButtonDblClick:
    return true;
  default:
    return false;
  }
}

TIvrShiftState shiftStateOf(Qt::KeyboardModifiers modifiers) {
  TIvrShiftState shift = 0;
  if (modifiers & Qt::ShiftModifier) shift |= kIvrShift;
  if (modifiers & Qt::AltModifier) shift |= kIvrAlt;
  if (modifiers & Qt::ControlModifier) shift |= kIvrCtrl;
  return shift;
}

} // namespace

// ---------------------------------------------------------------------------
// Mouse

TIvrMouse::TIvrMouse() {
  subscriptions_.Init(2, 0, 2, 1);
}

TIvrMouse::~TIvrMouse() {
  setHooked(false);
}

TIvrMouse& TIvrMouse::Instance() {
  return mouseSingleton.Instance();
}

void TIvrMouse::Subscribe(TIvrMouseEventKinds kinds, TIvrMouseEventHandler handler) {
  if (!handler) return;
  subscriptions_.Add({handler, kinds});
  setHooked(true);
}

void TIvrMouse::Unsubscribe(TIvrMouseEventHandler handler) {
  const auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                                  [&](const TIvrMouseActionSubscription& s) { return s.Handler == handler; });
  if (found == subscriptions_.end()) return;
  subscriptions_.Delete(static_cast<std::int32_t>(found - subscriptions_.begin()));
  if (subscriptions_.Count == 0) setHooked(false);
}

void TIvrMouse::setHooked(bool hooked) {
  if (hooked == hooked_) return;
  hooked_ = hooked;
  if (!qApp) return;
  if (hooked)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
}

bool TIvrMouse::subscribed(const TIvrMouseEventHandler& handler) const {
  return std::any_of(subscriptions_.begin(), subscriptions_.end(),
                     [&](const TIvrMouseActionSubscription& s) { return s.Handler == handler; });
}

TIvrMouseEventKind TIvrMouse::KindOf(const QEvent& event) {
  switch (event.type()) {
  case QEvent::MouseMove:
    return TIvrMouseEventKind::Move;
  case QEvent::NonClientAreaMouseMove:
    return TIvrMouseEventKind::NonClientMove;
  case QEvent::Leave:
    return TIvrMouseEventKind::Leave;
  case QEvent::Wheel:
    return TIvrMouseEventKind::Wheel;
  case QEvent::MouseButtonDblClick:
  case QEvent::NonClientAreaMouseButtonDblClick:
  case QEvent::MouseButtonPress:
  case QEvent::NonClientAreaMouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::NonClientAreaMouseButtonRelease: {
    const QEvent::Type type = event.type();
    const bool nonClient = type == QEvent::NonClientAreaMouseButtonDblClick ||
                           type == QEvent::NonClientAreaMouseButtonPress ||
                           type == QEvent::NonClientAreaMouseButtonRelease;
    const int offset = type == QEvent::MouseButtonDblClick || type == QEvent::NonClientAreaMouseButtonDblClick ? 0
                       : type == QEvent::MouseButtonPress || type == QEvent::NonClientAreaMouseButtonPress  ? 1
                                                                                                             : 2;
    return buttonKind(static_cast<const QMouseEvent&>(event).button(), offset, nonClient);
  }
  default:
    return TIvrMouseEventKind::Other;
  }
}

// A widget that ignores a mouse event has a copy of it handed to its parent
// (and so on up), and every copy passes the application's filters again.
// The copies keep the event's type, time stamp and screen position, and go
// to the parent of the widget that had the event before.
bool TIvrMouse::isPropagation(QWidget* receiver, const QEvent& event) {
  const auto* input = dynamic_cast<const QSinglePointEvent*>(&event);
  if (!input) {
    last_ = {};
    return false;
  }
  const bool copy = last_.receiver && last_.receiver->parentWidget() == receiver && last_.type == event.type() &&
                    last_.timestamp == input->timestamp() && last_.global == input->globalPosition();
  last_ = {receiver, event.type(), input->timestamp(), input->globalPosition()};
  return copy;
}

bool TIvrMouse::eventFilter(QObject* watched, QEvent* event) {
  // Events reach the window first and its widget after: only the widget's count.
  if (!isMouseEvent(event->type()) || !watched->isWidgetType()) return false;
  auto* receiver = static_cast<QWidget*>(watched);
  if (isPropagation(receiver, *event)) return false;

  TIvrMouseEvent record;
  record.Kind = KindOf(*event);
  record.Window = receiver;
  record.HitTest = isNonClient(record.Kind) ? TIvrMouseHitTest::NonClient : TIvrMouseHitTest::Client;
  if (const auto* input = dynamic_cast<const QSinglePointEvent*>(event)) {
    const QPoint global = input->globalPosition().toPoint();
    record.X = global.x();
    record.Y = global.y();
  } else {
    const QPoint global = QCursor::pos();
    record.X = global.x();
    record.Y = global.y();
  }
  if (record.Kind == TIvrMouseEventKind::Wheel) {
    const QPoint delta = static_cast<const QWheelEvent*>(event)->angleDelta();
    record.WheelSteps = (delta.y() != 0 ? delta.y() : delta.x()) / kWheelNotch;
  }

  const TIvrMouseEventKinds bit = MouseKindBit(record.Kind);
  // A handler may subscribe or unsubscribe others (or itself): work on a
  // copy, and call only those still subscribed when their turn comes.
  const std::vector<TIvrMouseActionSubscription> current(subscriptions_.begin(), subscriptions_.end());
  for (const TIvrMouseActionSubscription& subscription : current)
    if ((subscription.Kinds & bit) && subscribed(subscription.Handler)) subscription.Handler(record);
  // The event always goes on to its widget.
  return false;
}

// ---------------------------------------------------------------------------
// Keyboard

TIvrKeyboardSubscription::TIvrKeyboardSubscription(int key, TIvrShiftState shift) : Key(key), Shift(shift) {
  Actions.Init(16, 0, 2, 1);
  Controls.Init(16, 0, 2, 1);
}

bool TIvrKeyboardSubscription::HasWork() const {
  return Actions.Count > 0 ||
         std::any_of(Controls.begin(), Controls.end(), [](const QPointer<QWidget>& control) { return !control.isNull(); });
}

TIvrKeyboard::TIvrKeyboard() {
  subscriptions_.Init(32, 0, 2, 1);
  if (qApp) qApp->installEventFilter(this);
}

TIvrKeyboard::~TIvrKeyboard() {
  if (qApp) qApp->removeEventFilter(this);
}

TIvrKeyboard& TIvrKeyboard::Instance() {
  return keyboardSingleton.Instance();
}

void TIvrKeyboard::AddShortCut(QWidget* control, const QString& shortCutText) {
  if (!control || shortCutText.isEmpty()) return;
  const QKeySequence sequence = QKeySequence::fromString(shortCutText, QKeySequence::PortableText);
  if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown) return;
  const int key = sequence[0].key();
  const TIvrShiftState shift = shiftStateOf(sequence[0].keyboardModifiers());
  TIvrKeyboardSubscription* subscription = Find(key, shift);
  if (!subscription) {
    subscriptions_.Add(std::make_unique<TIvrKeyboardSubscription>(key, shift));
    subscription = subscriptions_[subscriptions_.Count - 1].get();
  }
  // Controls freed without being removed (a tool bar's, freed before their
  // items) would otherwise pile up here with every control made again.
  auto& controls = subscription->Controls;
  for (std::int32_t i = controls.Count - 1; i >= 0; --i)
    if (controls[i].isNull()) controls.Delete(i);
  controls.Add(QPointer<QWidget>(control));
}

void TIvrKeyboard::RemoveControl(QWidget* control) {
  for (auto& subscription : subscriptions_) {
    auto& controls = subscription->Controls;
    for (std::int32_t i = controls.Count - 1; i >= 0; --i)
      if (controls[i] == control) controls.Delete(i);
  }
}

TIvrKeyboardSubscription* TIvrKeyboard::Find(int key, TIvrShiftState shift) const {
  for (const auto& subscription : subscriptions_)
    if (subscription->Key == key && subscription->Shift == shift) return subscription.get();
  return nullptr;
}

void TIvrKeyboard::serve(TIvrKeyboardSubscription& subscription) {
  // Actions and clicks may change the registrations (or free controls):
  // work on copies, and on guarded controls.
  const std::vector<TIvrKeyboardActionEvent> actions(subscription.Actions.begin(), subscription.Actions.end());
  const std::vector<QPointer<QWidget>> controls(subscription.Controls.begin(), subscription.Controls.end());
  for (const TIvrKeyboardActionEvent& action : actions)
    if (action) action();
  for (const QPointer<QWidget>& control : controls) {
    if (!control || !control->isVisible() || !control->isEnabled()) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(control.data()))
      button->click();
    else if (control->focusPolicy() != Qt::NoFocus)
      control->setFocus(Qt::ShortcutFocusReason);
  }
}

bool TIvrKeyboard::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
  // A key reaches the window first and its focused widget after: only the widget's count.
  if (!watched->isWidgetType()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  TIvrKeyboardSubscription* subscription = Find(key->key(), shiftStateOf(key->modifiers()));
  if (!subscription || !subscription->HasWork()) return false;
  key->accept();
  // Claiming the override keeps the key from the window's own shortcuts, so
  // that it comes here as a key press.
  if (type == QEvent::KeyPress) serve(*subscription);
  return true;
}

} // namespace Ivra
