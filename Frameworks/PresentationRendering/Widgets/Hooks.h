// Two process-wide watchers of input on the user-interface thread, each an
// event filter of the whole application:
//
// - TIvrMouse reports mouse events in any of the program's windows to the
//   subscribers that asked for their kind (hover previews, the application
//   renderer). It watches only while somebody subscribes.
// - TIvrKeyboard turns keyboard shortcuts into actions on controls (tool
//   bar items register theirs): a shortcut clicks its buttons, focuses its
//   other controls and calls its actions, and the key goes no further.
//   A shortcut with nothing left to serve (its controls gone) is not
//   swallowed: the key reaches the window as if nobody had registered it.
//
// Both are singletons of the framework: made on first use, freed at exit.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

template <class T>
class TIvcSingleton;

// Kinds of mouse events; every mouse event not listed is Other. A release
// of the middle button in the client area has no kind of its own.
enum class TIvrMouseEventKind : std::uint8_t {
  Other = 0,
  Move = 1,
  Leave = 2,
  Wheel = 3,
  LeftDoubleClick = 4,
  LeftDown = 5,
  LeftUp = 6,
  RightDoubleClick = 7,
  RightDown = 8,
  RightUp = 9,
  MiddleDoubleClick = 10,
  MiddleDown = 11,
  NonClientMove = 12,
  NonClientLeave = 13,
  NonClientLeftDoubleClick = 14,
  NonClientLeftDown = 15,
  NonClientLeftUp = 16,
  NonClientRightDoubleClick = 17,
  NonClientRightDown = 18,
  NonClientRightUp = 19,
  NonClientMiddleDoubleClick = 20,
  NonClientMiddleDown = 21,
  NonClientMiddleUp = 22,
};

// A set of kinds: bit n stands for kind n; only kinds 0 to 31 can be asked for.
using TIvrMouseEventKinds = std::uint32_t;
[[nodiscard]] constexpr TIvrMouseEventKinds MouseKindBit(TIvrMouseEventKind kind) noexcept {
  return TIvrMouseEventKinds{1} << static_cast<unsigned>(kind);
}

// Where a mouse event happened, as far as the window can tell.
enum class TIvrMouseHitTest : std::int32_t { Nowhere = 0, Client = 1, NonClient = 2 };

struct TIvrMouseEvent {
  TIvrMouseEventKind Kind = TIvrMouseEventKind::Other;
  std::int32_t X = 0;  // screen coordinates
  std::int32_t Y = 0;
  QWidget* Window = nullptr;  // the control the event is for
  TIvrMouseHitTest HitTest = TIvrMouseHitTest::Nowhere;
  // Wheel only: whole notches, signed (the delta over 120, toward zero).
  std::int32_t WheelSteps = 0;
};

using TIvrMouseEventHandler = Delegate<void(const TIvrMouseEvent& event)>;

struct TIvrMouseActionSubscription {
  TIvrMouseEventHandler Handler;
  TIvrMouseEventKinds Kinds = 0;
};

class TIvrMouse : public QObject {
public:
  [[nodiscard]] static TIvrMouse& Instance();

  // Nothing when the handler is empty. The first subscription starts the watch.
  void Subscribe(TIvrMouseEventKinds kinds, TIvrMouseEventHandler handler);
  // Removes the first subscription of that handler; the last one to go
  // stops the watch. A handler may unsubscribe while it is being called.
  void Unsubscribe(TIvrMouseEventHandler handler);

  [[nodiscard]] bool Hooked() const noexcept { return hooked_; }

  // Which kind a Qt event is (Other for events that are no mouse events).
  [[nodiscard]] static TIvrMouseEventKind KindOf(const QEvent& event);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  friend class TIvcSingleton<TIvrMouse>;
  TIvrMouse();
  ~TIvrMouse() override;

  void setHooked(bool hooked);
  [[nodiscard]] bool subscribed(const TIvrMouseEventHandler& handler) const;
  [[nodiscard]] bool isPropagation(QWidget* receiver, const QEvent& event);

  TIvcGrowArray<TIvrMouseActionSubscription> subscriptions_;
  bool hooked_ = false;
  // The last event seen, so that its copies handed on to the parents of
  // its receiver (when the receiver ignores it) are not reported again.
  struct Seen {
    QPointer<QWidget> receiver;
    int type = 0;
    std::uint64_t timestamp = 0;
    QPointF global;
  } last_;
};

using TIvrKeyboardActionEvent = Delegate<void()>;

// Shift state of a shortcut: 1 Shift, 2 Alt, 4 Ctrl.
using TIvrShiftState = std::uint16_t;
inline constexpr TIvrShiftState kIvrShift = 1;
inline constexpr TIvrShiftState kIvrAlt = 2;
inline constexpr TIvrShiftState kIvrCtrl = 4;

// The actions and controls one shortcut serves. Key is Qt's key code.
class TIvrKeyboardSubscription {
public:
  TIvrKeyboardSubscription(int key, TIvrShiftState shift);

  [[nodiscard]] bool HasWork() const;

  TIvcGrowArray<TIvrKeyboardActionEvent> Actions;
  // Guarded: a control freed without being removed simply drops out.
  TIvcGrowArray<QPointer<QWidget>> Controls;
  int Key;
  TIvrShiftState Shift;
};

class TIvrKeyboard : public QObject {
public:
  [[nodiscard]] static TIvrKeyboard& Instance();

  // Nothing for an empty or invalid shortcut text (as "Ctrl+S" is written)
  // or no control; otherwise the control serves that shortcut too.
  void AddShortCut(QWidget* control, const QString& shortCutText);
  // The control serves no shortcut any more; the shortcuts themselves stay.
  void RemoveControl(QWidget* control);
  // The first subscription for that key and shift state, or null.
  [[nodiscard]] TIvrKeyboardSubscription* Find(int key, TIvrShiftState shift) const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  friend class TIvcSingleton<TIvrKeyboard>;
  TIvrKeyboard();
  ~TIvrKeyboard() override;

  static void serve(TIvrKeyboardSubscription& subscription);

  TIvcGrowArray<std::unique_ptr<TIvrKeyboardSubscription>> subscriptions_;
};

} // namespace Ivra
