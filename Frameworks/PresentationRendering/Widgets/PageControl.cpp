/*
 * Keeps a bar of tabs and a stack of sheets in step and decides which sheet shows. Press, wheel
 * and key events on the bar raise userChange_, and the bar's currentChanged then leads to
 * SetActivePage; changes made by the program run under settingActive_, which that handler ignores.
 * SetActivePage records the sheet in active_ and fires OnChange, and the bar's painting reads the
 * active page, colour and highlight back from the control. Sheet order follows the bar through
 * tabMoved, while the stack keeps its own order and is addressed by widget.
 */
#include "Frameworks/PresentationRendering/Widgets/PageControl.h"

#include <algorithm>
#include <utility>

#include <QBoxLayout>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QStackedWidget>
#include <QTimer>

namespace Ivra {
namespace {

// One flip per interval, so a full on and off cycle takes 800 ms.
constexpr int kBlinkMs = 400;
// How much of the page colour shows over the tab (of 255).
constexpr int kColorOpacity = 160;

// Programmatic changes of the tab bar are not the user's.
class Guard {
public:
  // The earlier value is kept, not assumed false: a guard nested in another on the same flag
  // leaves it raised until the outer one goes.
  explicit Guard(bool& flag) : flag_(flag), previous_(std::exchange(flag, true)) {}
  ~Guard() { flag_ = previous_; }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

private:
  bool& flag_;
  bool previous_;
};

} // namespace

// --- sheets ---

TIvrTabSheet::TIvrTabSheet() {
  blinkTimer_ = new QTimer(this);
  blinkTimer_->setInterval(kBlinkMs);
  QObject::connect(blinkTimer_, &QTimer::timeout, this, [this] { SetHighlighted(!highlighted_); });
}

void TIvrTabSheet::SetHighlighted(bool value) {
  if (value == highlighted_) return;
  highlighted_ = value;
  // The sheet lies inside the control's stack, so the control is not its direct parent. The
  // nearest one up is repainted; a sheet outside a control just keeps the state.
  for (QWidget* parent = parentWidget(); parent; parent = parent->parentWidget())
    if (auto* control = dynamic_cast<TIvrPageControl*>(parent)) {
      control->TabBar()->update();
      break;
    }
}

bool TIvrTabSheet::Blinking() const noexcept { return blinkTimer_->isActive(); }

void TIvrTabSheet::StartBlinking() {
  // Starting a running timer would restart its interval, and calls less than 400 ms apart would
  // keep it from firing.
  if (!blinkTimer_->isActive()) blinkTimer_->start();
}

void TIvrTabSheet::StopBlinking() {
  blinkTimer_->stop();
  // The timer may have stopped in the lit half of the cycle.
  SetHighlighted(false);
}

void TIvrTabSheet::fill() {
  for (QObject* child : children())
    if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow()) widget->setGeometry(rect());
}

void TIvrTabSheet::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fill();
}

void TIvrTabSheet::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  // When a child is merely added it may still be under construction; once polished it is a
  // complete widget that can be sized.
  if (event->type() == QEvent::ChildPolished) fill();
}

// --- the tab bar ---

TIvrTabBar::TIvrTabBar(TIvrPageControl* control) : QTabBar(control), control_(control) {
  setMouseTracking(true);
  setDrawBase(false);
  // Tabs keep their own width rather than sharing out the bar.
  setExpanding(false);
}

QSize TIvrTabBar::tabSizeHint(int index) const {
  QSize size = QTabBar::tabSizeHint(index);
  // At the sides a tab's length runs down the bar, so the two settings swap: the defaults give 56
  // by 21 above the sheets and 21 by 56 beside them.
  const bool vertical = shape() == QTabBar::RoundedWest || shape() == QTabBar::RoundedEast;
  if (vertical) {
    size.setWidth(TabHeight);
    if (TabWidth > 0) size.setHeight(TabWidth);
  } else {
    size.setHeight(TabHeight);
    if (TabWidth > 0) size.setWidth(TabWidth);
  }
  return size;
}

void TIvrTabBar::paintEvent(QPaintEvent*) {
  // Each tab in three layers: its shape, the page's colour band (and the
  // blinking mark), then its label in black, bold for the active side tab.
  QStylePainter painter(this);
  const bool vertical = shape() == QTabBar::RoundedWest || shape() == QTabBar::RoundedEast;
  const QFont regular = font();
  for (int i = 0; i < count(); ++i) {
    if (!isTabVisible(i)) continue;
    QStyleOptionTab option;
    initStyleOption(&option, i);
    // The bar can have a current tab while no sheet is active, or one it chose by itself after a
    // tab was hidden. Comparing with the active page keeps such a tab from looking active.
    const bool active = i == currentIndex() && control_->ActivePage() == control_->Sheet(i);
    if (!active || !control_->MarkActivePage) option.state &= ~QStyle::State_Selected;
    painter.drawControl(QStyle::CE_TabBarTabShape, option);
    if (const TIvrTabSheet* sheet = control_->Sheet(i)) {
      // Inset so that the tab's outline stays uncovered: a 56 by 21 tab on top gets a band of 53
      // by 19.
      const QRect band = vertical ? option.rect.adjusted(0, 1, -2, 0) : option.rect.adjusted(1, 1, -2, -1);
      if (sheet->Color.isValid()) {
        QColor color = sheet->Color;
        color.setAlpha(kColorOpacity);
        painter.fillRect(band, color);
      }
      if (sheet->Highlighted()) {
        QColor mark = palette().color(QPalette::Highlight);
        mark.setAlpha(kColorOpacity);
        painter.fillRect(band, mark);
      }
    }
    option.palette.setColor(QPalette::WindowText, Qt::black);
    option.palette.setColor(QPalette::ButtonText, Qt::black);
    QFont label = regular;
    label.setBold(vertical && active);
    painter.setFont(label);
    painter.drawControl(QStyle::CE_TabBarTabLabel, option);
  }
}

void TIvrTabBar::mousePressEvent(QMouseEvent* event) {
  // The bar emits currentChanged from within its own handler, so the flag must be up around that
  // call and down again after it.
  Guard user(control_->userChange_);
  QTabBar::mousePressEvent(event);
}

void TIvrTabBar::wheelEvent(QWheelEvent* event) {
  Guard user(control_->userChange_);
  QTabBar::wheelEvent(event);
}

void TIvrTabBar::keyPressEvent(QKeyEvent* event) {
  Guard user(control_->userChange_);
  QTabBar::keyPressEvent(event);
}

void TIvrTabBar::mouseReleaseEvent(QMouseEvent* event) {
  QTabBar::mouseReleaseEvent(event);
  if (control_->OnTabMouseUp) control_->OnTabMouseUp(event->button(), event->position().toPoint());
}

void TIvrTabBar::mouseMoveEvent(QMouseEvent* event) {
  QTabBar::mouseMoveEvent(event);
  if (control_->OnTabMouseMove) control_->OnTabMouseMove(event->position().toPoint());
}

void TIvrTabBar::leaveEvent(QEvent* event) {
  QTabBar::leaveEvent(event);
  if (control_->OnTabMouseLeave) control_->OnTabMouseLeave();
}

// --- the control ---

TIvrPageControl::TIvrPageControl(QWidget* owner) : QWidget(owner) {
  tabBar_ = new TIvrTabBar(this);
  stack_ = new QStackedWidget(this);
  // Shown while no sheet is active. It takes the first place in the stack, so a stack index is not
  // a sheet index.
  emptyPage_ = new QWidget(stack_);
  stack_->addWidget(emptyPage_);
  layout_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  layout_->addWidget(tabBar_);
  layout_->addWidget(stack_, 1);
  QObject::connect(tabBar_, &QTabBar::currentChanged, this, [this](int index) { currentTabChanged(index); });
  QObject::connect(tabBar_, &QTabBar::tabMoved, this, [this](int from, int to) { tabMoved(from, to); });
}

TIvrTabSheet* TIvrPageControl::Sheet(int index) const {
  return index >= 0 && index < SheetCount() ? sheets_[static_cast<std::size_t>(index)] : nullptr;
}

int TIvrPageControl::PageIndex(const TIvrTabSheet* sheet) const {
  const auto found = std::find(sheets_.begin(), sheets_.end(), sheet);
  return found == sheets_.end() ? -1 : static_cast<int>(found - sheets_.begin());
}

void TIvrPageControl::AddSheet(TIvrTabSheet* sheet) {
  // The first tab added becomes the bar's current one; the guard keeps that from activating its
  // sheet.
  Guard guard(settingActive_);
  sheets_.push_back(sheet);
  stack_->addWidget(sheet);
  const int index = tabBar_->addTab(QString());
  tabBar_->setTabVisible(index, false);
  stack_->setCurrentWidget(active_ ? static_cast<QWidget*>(active_) : emptyPage_);
}

void TIvrPageControl::RemoveSheet(TIvrTabSheet* sheet) {
  const int index = PageIndex(sheet);
  if (index < 0) return;
  Guard guard(settingActive_);
  // If this was the current tab the bar picks a neighbour, which the guard keeps from becoming the
  // active page.
  tabBar_->removeTab(index);
  sheets_.erase(sheets_.begin() + index);
  stack_->removeWidget(sheet);
  if (active_ == sheet) active_ = nullptr;
  stack_->setCurrentWidget(active_ ? static_cast<QWidget*>(active_) : emptyPage_);
}

void TIvrPageControl::SetPageIndex(TIvrTabSheet* sheet, int index) {
  const int from = PageIndex(sheet);
  if (from < 0 || index < 0 || index >= SheetCount() || from == index) return;
  Guard guard(settingActive_);
  // The bar's tabMoved moves the sheet too.
  tabBar_->moveTab(from, index);
}

void TIvrPageControl::tabMoved(int from, int to) {
  // The target counts places after the removal: moving 0 to 2 in A B C D leaves B C D, then B C A
  // D.
  TIvrTabSheet* sheet = sheets_[static_cast<std::size_t>(from)];
  sheets_.erase(sheets_.begin() + from);
  sheets_.insert(sheets_.begin() + to, sheet);
}

void TIvrPageControl::SetTabVisible(TIvrTabSheet* sheet, bool visible) {
  const int index = PageIndex(sheet);
  if (index < 0) return;
  // Hiding the current tab makes the bar jump to another, which must not switch pages. The active
  // sheet stays shown even with its tab hidden.
  Guard guard(settingActive_);
  tabBar_->setTabVisible(index, visible);
}

bool TIvrPageControl::TabVisible(const TIvrTabSheet* sheet) const {
  const int index = PageIndex(sheet);
  return index >= 0 && tabBar_->isTabVisible(index);
}

void TIvrPageControl::currentTabChanged(int index) {
  // The user picked a tab.
  if (userChange_ && !settingActive_) SetActivePage(Sheet(index));
}

void TIvrPageControl::SetActivePage(TIvrTabSheet* sheet) {
  // A sheet that is not here counts as none, and the empty page shows.
  if (sheet && PageIndex(sheet) < 0) sheet = nullptr;
  {
    Guard guard(settingActive_);
    if (sheet) tabBar_->setCurrentIndex(PageIndex(sheet));
    stack_->setCurrentWidget(sheet ? static_cast<QWidget*>(sheet) : emptyPage_);
    // A page renderer shows its sheet when its page stops being hidden:
    // only the active sheet may stay shown.
    for (TIvrTabSheet* other : sheets_)
      if (other != sheet) other->hide();
  }
  // With no sheet the bar's current index stays as it was, so the bar would not repaint by itself.
  tabBar_->update();
  // active_ is replaced before the call, so OnChange already sees the new page. Choosing the same
  // sheet again stays silent.
  if (std::exchange(active_, sheet) != sheet && OnChange) OnChange();
}

void TIvrPageControl::SetTabPosition(QTabBar::Shape shape) {
  tabBar_->setShape(shape);
  switch (shape) {
  case QTabBar::RoundedSouth: layout_->setDirection(QBoxLayout::BottomToTop); break;
  case QTabBar::RoundedWest: layout_->setDirection(QBoxLayout::LeftToRight); break;
  case QTabBar::RoundedEast: layout_->setDirection(QBoxLayout::RightToLeft); break;
  default: layout_->setDirection(QBoxLayout::TopToBottom); break;
  }
}

void TIvrPageControl::SetTabsHidden(bool hidden) { tabBar_->setVisible(!hidden); }

int TIvrPageControl::TabAt(QPoint barPoint) const { return tabBar_->tabAt(barPoint); }

QRect TIvrPageControl::PageArea() const {
  if (sheets_.empty()) return {};
  // Raising the top also adds to the height: an area 100 high at y 50 becomes 103 high at y 47.
  return QRect(stack_->mapToGlobal(QPoint(0, 0)), stack_->size()).adjusted(0, -3, 0, 0);
}

} // namespace Ivra
