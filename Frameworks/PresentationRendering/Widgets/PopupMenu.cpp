/*
 * Runs two popup windows, a column of buttons and a timed hint, painted with the element from
 * ScreenTipElement or with a plain palette colour. In the menu, adding a button measures it and
 * stacks the column again, unless an update is open; Popup then just places and shows the window.
 * For the hint, ShowHint computes the text rectangles that painting uses later and starts a timer,
 * which asks OnCanHide at each tick until hiding is allowed.
 */
#include "Frameworks/PresentationRendering/Widgets/PopupMenu.h"

#include <algorithm>
#include <climits>

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>
#include <QTimerEvent>

#include "Frameworks/PresentationRendering/Widgets/Definitions.h"
#include "Frameworks/PresentationRendering/Widgets/ScreenFit.h"

namespace Ivra {
namespace {

// A caption is cut when its 50th character would be read and at least two
// remain: so 50 characters stay whole, and a longer caption keeps 49.
constexpr qsizetype kCaptionCutAt = 49;

void paintBackground(QWidget& widget, QPainter& painter, const TIvrSkinElement* background, QPalette::ColorRole role) {
  // The colour comes from the active group because the hint is a disabled window, whose own group
  // would give greyed colours.
  if (background)
    background->Draw(painter, widget.rect(), 0);
  else
    painter.fillRect(widget.rect(), widget.palette().color(QPalette::Active, role));
}

} // namespace

// ---------------------------------------------------------------------------

TIvrPopupMenu::TIvrPopupMenu(QWidget* owner) : QWidget(nullptr, Qt::Popup), owner_(owner) {
  if (owner) QObject::connect(owner, &QObject::destroyed, this, [this] { close(); });
}

TIvrPopupMenu::~TIvrPopupMenu() = default;

QString TIvrPopupMenu::NormalizeCaption(const QString& caption) {
  QString result;
  result.reserve(caption.size());
  const qsizetype length = caption.size();
  for (qsizetype i = 0; i < length;) {
    // Positions count in the source, where a two-character break is one step: a long caption with
    // one such break early on has 48 characters before the dots.
    if (i >= kCaptionCutAt && length - i >= 2) {
      result += QStringLiteral("...");
      break;
    }
    const QChar c = caption[i];
    // The null character at the end lets a lone trailing backslash through as it is.
    const QChar next = i + 1 < length ? caption[i + 1] : QChar();
    if ((c == u'\\' && next == u'n') || (c == u'\n' && next == u'\r')) {
      result += u' ';
      i += 2;
    } else {
      result += c == u'\n' ? QChar(u' ') : c;
      ++i;
    }
  }
  return result;
}

QPushButton* TIvrPopupMenu::AddButton(const QString& caption) {
  auto* button = new QPushButton(NormalizeCaption(caption), this);
  button->setFlat(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setAutoFillBackground(false);
  const int width = button->fontMetrics().horizontalAdvance(button->text()) + kCaptionRoom;
  // The height set here is read back by layoutButtons; the width gives way there to the widest
  // button's.
  button->resize(width, button->sizeHint().height());
  maxButtonWidth_ = std::max(maxButtonWidth_, width);
  layoutButtons();
  return button;
}

void TIvrPopupMenu::EndUpdate() {
  // Updates are not counted: one EndUpdate closes however many BeginUpdate calls came before it.
  if (!updating_) return;
  updating_ = false;
  layoutButtons();
  update();
}

void TIvrPopupMenu::Popup(const QPoint& globalPos) {
  move(globalPos);
  show();
}

void TIvrPopupMenu::layoutButtons() {
  if (updating_) return;
  const QList<QPushButton*> buttons = findChildren<QPushButton*>(Qt::FindDirectChildrenOnly);
  if (buttons.isEmpty()) return;
  int top = kGap;
  for (QPushButton* button : buttons) {
    // Asking for isVisible would skip all the buttons while the menu itself is still closed.
    if (button->isHidden()) continue;
    button->setGeometry(kGap, top, maxButtonWidth_, button->height());
    top += button->height() + kGap;
  }
  // By now top includes the closing gap: two buttons 24 high lie at 2 and 28, and the window is 54
  // high.
  resize(maxButtonWidth_ + 2 * kGap, top);
}

void TIvrPopupMenu::showEvent(QShowEvent* event) {
  // The skin may have changed since the menu was made.
  background_ = ScreenTipElement();
  QWidget::showEvent(event);
}

void TIvrPopupMenu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBackground(*this, painter, background_, QPalette::Window);
}

// ---------------------------------------------------------------------------

TIvrPopupHint::TIvrPopupHint(QWidget* owner)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus) {
  // It only shows: the mouse passes through it and it never takes the focus.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setEnabled(false);
  setBackgroundRole(QPalette::ToolTipBase);
  background_ = ScreenTipElement();
  if (owner) QObject::connect(owner, &QObject::destroyed, this, [this] { ownerGone(); });
}

TIvrPopupHint::~TIvrPopupHint() {
  killHideTimer();
}

void TIvrPopupHint::ShowHint(const QPoint& globalPos, const QString& title, const QString& text) {
  // The earlier timer goes first, so the new hint gets its full time and timer_ holds the one
  // running id.
  killHideTimer();
  timer_ = startTimer(Timeout);
  title_ = title;
  description_ = text;
  if (title.isEmpty() && text.isEmpty()) return;

  QFont bold = font();
  bold.setBold(true);
  const QFontMetrics titleMetrics(bold);
  // Measured in the same bold font that paintEvent draws with; the two must stay alike.
  titleRect_ = QRect(kMargin, kMargin, titleMetrics.horizontalAdvance(title), titleMetrics.height());
  // Edges as the window's: right and bottom are one past the last pixel.
  const int titleRight = titleRect_.x() + titleRect_.width();
  const int titleBottom = titleRect_.y() + titleRect_.height();
  // A title 100 wide ends at 108, so the minimum of 180 applies: the description gets 156 and the
  // window 188. A title 300 wide gives 316, 292 and 324.
  const int hintWidth = std::max(titleRight + kMargin, kMinWidth);
  const int descriptionWidth = hintWidth - 2 * kMargin - kMargin;
  const int descriptionHeight =
      text.isEmpty() ? 0
                     : fontMetrics().boundingRect(QRect(0, 0, descriptionWidth, INT_MAX), Qt::TextWordWrap, text).height();
  descriptionRect_ = QRect(kMargin, titleBottom + kMargin, descriptionWidth, descriptionHeight);
  const int bottom = text.isEmpty() ? titleBottom : descriptionRect_.y() + descriptionHeight;

  // Beside the pointer, on the screen.
  setGeometry(FitOnScreen(QRect(globalPos.x(), globalPos.y(), hintWidth + kMargin, bottom + kMargin),
                          QRect(globalPos, QSize(1, 1))));
  // A tool tip window stays above the others by itself.
  show();
  // A hint already shown in the same place would otherwise keep its old text.
  update();
}

void TIvrPopupHint::HideHint() {
  // Hidden first, so OnHide finds the hint no longer showing.
  hide();
  if (OnHide) OnHide(this);
}

void TIvrPopupHint::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_) return QWidget::timerEvent(event);
  bool canHide = true;
  if (OnCanHide) OnCanHide(this, canHide);
  // The timer repeats, so a refusal means being asked again after another interval.
  if (!canHide) return;
  // Stopped before OnHide can run: a handler that shows the hint again starts a new timer, which
  // must survive.
  killHideTimer();
  HideHint();
}

void TIvrPopupHint::changeEvent(QEvent* event) {
  // The hint takes its background once when made, so a change of style or palette must fetch it
  // again.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) background_ = ScreenTipElement();
  QWidget::changeEvent(event);
}

void TIvrPopupHint::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBackground(*this, painter, background_, QPalette::ToolTipBase);
  // The window is disabled only so that it takes no input: draw as enabled.
  painter.setPen(palette().color(QPalette::Active, QPalette::ToolTipText));
  painter.setBrush(Qt::NoBrush);
  QFont bold = font();
  bold.setBold(true);
  painter.setFont(bold);
  painter.drawText(titleRect_, Qt::TextSingleLine | Qt::TextDontClip, title_);
  if (description_.isEmpty()) return;
  // The rectangle was made to hold the whole wrapped text.
  painter.setFont(font());
  painter.drawText(descriptionRect_, Qt::TextWordWrap, description_);
}

void TIvrPopupHint::killHideTimer() {
  // Zero means no timer, so a second call does nothing.
  if (timer_ == 0) return;
  killTimer(timer_);
  timer_ = 0;
}

void TIvrPopupHint::ownerGone() {
  killHideTimer();
  // With the handlers gone, a later ShowHint hides at its first tick and tells nobody, unless new
  // ones are set.
  OnCanHide = {};
  OnHide = {};
  hide();
}

} // namespace Ivra
