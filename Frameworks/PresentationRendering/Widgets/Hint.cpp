/*
 * Shows the tooltip of the widget with the keyboard focus, not the one under the mouse, in a small
 * rounded window. Whenever the event loop is about to wait, IdleHint looks at the focus and calls
 * ShowFor or HideHint. ShowFor stores the text and sizes the window for it, and paintEvent draws
 * that stored text. While the window shows, the application-wide event filter holds back ordinary
 * tooltips.
 */
#include "Frameworks/PresentationRendering/Widgets/Hint.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/PresentationRendering/Widgets/ScreenFit.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Widgets.Hint";

TIvrApplicationHint* instance = nullptr;

// Corners of the window's outline: 6 x 6 ellipses.
constexpr qreal kCornerRadius = 3;

} // namespace

TIvrApplicationHint::TIvrApplicationHint(QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint) {
  IVC_ASSERT_MSG(instance == nullptr, "There is one application hint");
  instance = this;
  // It only shows: clicks go to what lies below, and it never takes the focus.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setForegroundRole(QPalette::ToolTipText);
  setBackgroundRole(QPalette::ToolTipBase);
  setAutoFillBackground(true);
  qApp->installEventFilter(this);
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
    idle_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { IdleHint(); });
}

TIvrApplicationHint::~TIvrApplicationHint() {
  QObject::disconnect(idle_);
  qApp->removeEventFilter(this);
  instance = nullptr;
}

TIvrApplicationHint* TIvrApplicationHint::Instance() noexcept {
  return instance;
}

// Focus may be null, as when another application is active; the hint then goes away too.
void TIvrApplicationHint::IdleHint() {
  QWidget* focused = QApplication::focusWidget();
  if (focused && !focused->toolTip().isEmpty())
    ShowFor(focused);
  else if (showing_)
    HideHint();
}

void TIvrApplicationHint::ShowFor(QWidget* control) {
  // Runs on every idle pass, so an unchanged control must not be laid out and repainted again.
  if (showing_ && control_ == control) return;
  control_ = control;
  // Only the part before the first bar is shown: "Save|Save the file" gives "Save".
  text_ = control->toolTip().section(QLatin1Char('|'), 0, 0);
  QRect bounds = QFontMetrics(font()).boundingRect(QRect(0, 0, kTextWidth, 0), Qt::TextWordWrap, text_);
  // For a control 20 pixels high at (100, 200) the text starts at (103, 225); the margins then
  // grow outwards around it.
  bounds.moveTopLeft(control->mapToGlobal(QPoint(0, 0)) + QPoint(3, control->height() + 5));
  bounds.adjust(-kMarginX, -kMarginY, kMarginX, kMarginY);
  bounds = FitOnScreen(bounds, QRect(control->mapToGlobal(QPoint(0, 0)), control->size()));
  setGeometry(bounds);
  QPainterPath outline;
  outline.addRoundedRect(QRectF(0, 0, bounds.width(), bounds.height()), kCornerRadius, kCornerRadius);
  setMask(QRegion(outline.toFillPolygon().toPolygon()));
  show();
  // When the window is already visible for another control, show() does nothing, so the new text
  // needs its own repaint.
  update();
  showing_ = true;
}

void TIvrApplicationHint::HideHint() {
  control_ = nullptr;
  text_.clear();
  hide();
  showing_ = false;
}

bool TIvrApplicationHint::eventFilter(QObject* watched, QEvent* event) {
  if (showing_ && event->type() == QEvent::ToolTip) return true;
  return QWidget::eventFilter(watched, event);
}

void TIvrApplicationHint::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::ToolTipText));
  // Takes off the margins ShowFor added, so the text wraps at the width it was measured for.
  painter.drawText(rect().adjusted(kMarginX, kMarginY, -kMarginX, -kMarginY),
                   Qt::TextWordWrap | Qt::AlignVCenter, text_);
}

} // namespace Ivra
