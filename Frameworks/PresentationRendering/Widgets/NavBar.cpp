/*
 * Keeps the groups in an ordered vector and works out the place and visibility of their widgets by
 * hand. The setters store a value and call Arrange, which runs the layout of the current view.
 * Clicks on a caption go through headerClicked, while an event filter on captions and controls
 * watches for drags and for size or visibility changes made from outside; both end in Arrange
 * again. A flag keeps the changes Arrange makes itself from starting it anew. A group's control
 * reports a new width through a posted event, so the answer comes after the running layout.
 */
#include "Frameworks/PresentationRendering/Widgets/NavBar.h"

#include <algorithm>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace Ivra {
namespace {

constexpr QEvent::Type kWidthChangedEvent = static_cast<QEvent::Type>(QEvent::User + 1);
constexpr int kHeaderHeight = 24;
constexpr int kCaptionHeight = 28;
constexpr int kOverflowHeight = 24;

} // namespace

// --- group controls ---

TIvrBarGroupControl::TIvrBarGroupControl() = default;

// During Arrange the bar's filter ignores resizes, so a height the owner set right here would not
// move the groups below. The posted event arrives when that layout is over, and the owner's resize
// then starts a new one.
void TIvrBarGroupControl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The group's content fills it.
  for (QObject* child : children())
    if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow()) widget->setGeometry(rect());
  // Answered later: the owner may resize this control in its answer.
  QCoreApplication::postEvent(this, new QEvent(kWidthChangedEvent));
}

bool TIvrBarGroupControl::event(QEvent* event) {
  if (event->type() != kWidthChangedEvent) return QWidget::event(event);
  // Several resizes may have queued several events; the first one handled takes the current width
  // and the others find nothing changed. LastWidth is stored before the call, so an answer that
  // changes only the height queues an event that ends here. Without a handler LastWidth stays as
  // it was, so a handler set later is still told at the next resize.
  if (OnWidthChanged && width() != LastWidth) {
    LastWidth = width();
    OnWidthChanged();
  }
  return true;
}

// --- the bar ---

TIvrNavBar::TIvrNavBar(QWidget* owner) : QWidget(owner) {
  paneHeader_ = new QLabel(this);
  paneHeader_->setIndent(6);
  paneHeader_->setAutoFillBackground(true);
  paneHeader_->setBackgroundRole(QPalette::Mid);
  collapseButton_ = new QToolButton(this);
  collapseButton_->setAutoRaise(true);
  collapseButton_->setArrowType(Qt::LeftArrow);
  QObject::connect(collapseButton_, &QToolButton::clicked, this, [this] {
    if (collapsible_) SetCollapsed(!collapsed_);
  });
  overflowPanel_ = new QWidget(this);
  overflowPanel_->setAutoFillBackground(true);
  overflowPanel_->setBackgroundRole(QPalette::Mid);
  scrollArea_ = new QScrollArea(this);
  scrollArea_->setFrameShape(QFrame::NoFrame);
  scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  explorerContent_ = new QWidget;
  // The scroll area takes ownership of the content widget. With automatic resizing off, the
  // content keeps the size arrangeExplorer gives it, and that size decides how far the area
  // scrolls.
  scrollArea_->setWidget(explorerContent_);
  scrollArea_->setWidgetResizable(false);
  // Must come last: it calls Arrange, which uses all the widgets made above.
  SetView(TView::NavigationPane);
}

TIvrNavBar::~TIvrNavBar() {
  // Controls still attached belong to their renderers, which free them.
  for (const auto& group : groups_)
    if (group->Control) group->Control->removeEventFilter(this);
}

void TIvrNavBar::SetView(TView view) {
  view_ = view;
  const bool pane = view == TView::NavigationPane;
  QWidget* site = pane ? static_cast<QWidget*>(this) : explorerContent_;
  for (const auto& group : groups_) {
    // Qt hides a widget when its parent changes; the Arrange below shows again those that belong
    // in the new view. The active group and the expanded states are kept across the switch.
    group->Header->setParent(site);
    if (group->Control) group->Control->setParent(site);
  }
  scrollArea_->setVisible(!pane);
  Arrange();
}

void TIvrNavBar::SetShowCaptions(bool value) {
  showCaptions_ = value;
  Arrange();
}

void TIvrNavBar::SetShowOverflowPanel(bool value) {
  showOverflow_ = value;
  Arrange();
}

void TIvrNavBar::SetShowHeader(bool value) {
  showHeader_ = value;
  Arrange();
}

TIvrNavBarGroup* TIvrNavBar::AddGroup() {
  auto group = std::make_unique<TIvrNavBarGroup>();
  QWidget* site = view_ == TView::NavigationPane ? static_cast<QWidget*>(this) : explorerContent_;
  group->Header = new QToolButton(site);
  group->Header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  group->Header->setAutoRaise(true);
  group->Header->setCheckable(true);
  group->Header->installEventFilter(this);
  // The group lives on the heap, so this pointer stays valid when the vector grows or is
  // reordered. The connection ends with the header, which RemoveGroup deletes before the group.
  TIvrNavBarGroup* raw = group.get();
  QObject::connect(group->Header, &QToolButton::clicked, this, [this, raw] { headerClicked(raw); });
  groups_.push_back(std::move(group));
  Arrange();
  return raw;
}

// Frees the group, so the caller's pointer is dead afterwards. A group that is not in the bar is
// ignored. Removing the active group leaves none active and does not call OnActiveGroupChanged.
void TIvrNavBar::RemoveGroup(TIvrNavBarGroup* group) {
  const int index = GroupIndex(group);
  if (index < 0) return;
  if (group->Control) group->Control->removeEventFilter(this);
  delete group->Header;
  if (active_ == group) active_ = nullptr;
  if (pressed_ == group) pressed_ = nullptr;
  groups_.erase(groups_.begin() + index);
  Arrange();
}

// Both pointers must be valid. The filter lets the bar lay itself out again when the control's
// size or visibility is changed from outside.
void TIvrNavBar::AttachControl(TIvrNavBarGroup* group, TIvrBarGroupControl* control) {
  group->Control = control;
  control->setParent(view_ == TView::NavigationPane ? static_cast<QWidget*>(this) : explorerContent_);
  control->installEventFilter(this);
  Arrange();
}

TIvrNavBarGroup* TIvrNavBar::Group(int index) const {
  return index >= 0 && index < GroupCount() ? groups_[static_cast<std::size_t>(index)].get() : nullptr;
}

// Compares addresses without reading the group, so null or a group already removed gives -1.
int TIvrNavBar::GroupIndex(const TIvrNavBarGroup* group) const {
  const auto found = std::find_if(groups_.begin(), groups_.end(), [group](const auto& g) { return g.get() == group; });
  return found == groups_.end() ? -1 : static_cast<int>(found - groups_.begin());
}

void TIvrNavBar::SetGroupIndex(TIvrNavBarGroup* group, int index) {
  const int from = GroupIndex(group);
  if (from < 0 || index < 0 || index >= GroupCount() || from == index) return;
  auto moving = std::move(groups_[static_cast<std::size_t>(from)]);
  groups_.erase(groups_.begin() + from);
  // The index is the group's final place, counted after the erase: with A B C D, moving A to 2
  // leaves B C D and then gives B C A D.
  groups_.insert(groups_.begin() + index, std::move(moving));
  Arrange();
}

void TIvrNavBar::GroupChanged(TIvrNavBarGroup* group) {
  group->Header->setText(group->Caption);
  group->Header->setIcon(QIcon(group->Image));
  Arrange();
}

void TIvrNavBar::SetGroupExpanded(TIvrNavBarGroup* group, bool expanded) {
  group->Expanded = expanded;
  Arrange();
}

// Null is allowed and leaves no group active. The layout is done before the callback, which
// therefore sees the new group in place.
void TIvrNavBar::SetActiveGroup(TIvrNavBarGroup* group) {
  if (group == active_ || (group && GroupIndex(group) < 0)) return;
  active_ = group;
  Arrange();
  if (OnActiveGroupChanged) OnActiveGroupChanged();
}

void TIvrNavBar::SetCollapsible(bool value) {
  collapsible_ = value;
  // Opens a collapsed pane first, since the button that would open it is about to disappear;
  // OnCollapsedChanged then reports that too.
  if (!value) SetCollapsed(false);
  Arrange();
}

void TIvrNavBar::SetCollapsed(bool value) {
  if (value == collapsed_) return;
  collapsed_ = value;
  // A collapsed pane is a narrow strip whatever its parent asks.
  setMaximumWidth(value ? kCollapsedWidth : QWIDGETSIZE_MAX);
  collapseButton_->setArrowType(value ? Qt::RightArrow : Qt::LeftArrow);
  Arrange();
  if (OnCollapsedChanged) OnCollapsedChanged();
}

QScrollBar* TIvrNavBar::ScrollBar() const { return scrollArea_->verticalScrollBar(); }

void TIvrNavBar::DropGroup(TIvrNavBarGroup* group, TIvrNavBarGroup* target) {
  if (!group || !target || group == target || GroupIndex(group) < 0 || GroupIndex(target) < 0) return;
  // The target moves one place toward the gap the group left, whichever direction the drag took.
  SetGroupIndex(group, GroupIndex(target));
  if (OnGroupDropped) OnGroupDropped();
}

TIvrNavBarGroup* TIvrNavBar::GroupAt(QPoint global) const {
  const auto covers = [global](const QWidget* widget) {
    // Hidden widgets keep their old geometry, so without the visibility test a closed group's
    // control could still be hit.
    return widget && widget->isVisible() && widget->rect().contains(widget->mapFromGlobal(global));
  };
  for (const auto& group : groups_)
    if (covers(group->Header) || covers(group->Control)) return group.get();
  return nullptr;
}

TIvrNavBarGroup* TIvrNavBar::groupOfHeader(const QObject* header) const {
  for (const auto& group : groups_)
    if (group->Header == header) return group.get();
  return nullptr;
}

void TIvrNavBar::headerClicked(TIvrNavBarGroup* group) {
  if (view_ == TView::NavigationPane) {
    SetActiveGroup(group);
  } else if (group->Expandable) {
    SetGroupExpanded(group, !group->Expanded);
    if (OnGroupExpansionChanged) OnGroupExpansionChanged(group);
  }
  // A checkable button flips its own check mark on a click. When the click changed nothing, as on
  // the active group's caption or on a group that can't be expanded, this puts the mark back.
  Arrange();
}

void TIvrNavBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Arrange();
}

bool TIvrNavBar::eventFilter(QObject* watched, QEvent* event) {
  if (TIvrNavBarGroup* group = groupOfHeader(watched)) {
    // A caption dragged onto another group's moves its group there.
    auto* mouse = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (mouse->button() == Qt::LeftButton) {
        pressed_ = group;
        pressedAt_ = mouse->globalPosition().toPoint();
        dragging_ = false;
      }
      break;
    case QEvent::MouseMove:
      // The distance is the horizontal plus the vertical way: 6 right and 5 down make 11, which is
      // a drag if the start distance is 10. Once set, the drag stays on even if the mouse comes
      // back.
      if (pressed_ &&
          (mouse->globalPosition().toPoint() - pressedAt_).manhattanLength() >= QApplication::startDragDistance())
        dragging_ = true;
      break;
    case QEvent::MouseButtonRelease:
      if (pressed_ && dragging_) {
        // Cleared before the drop, so that OnGroupDropped runs with no drag pending.
        TIvrNavBarGroup* dragged = std::exchange(pressed_, nullptr);
        dragging_ = false;
        // The button saw the press but will not see this release, so it has to be raised by hand.
        // Returning true keeps the drag from also counting as a click, even when it ended over no
        // group.
        static_cast<QToolButton*>(watched)->setDown(false);
        DropGroup(dragged, GroupAt(mouse->globalPosition().toPoint()));
        return true;
      }
      pressed_ = nullptr;
      break;
    default:
      break;
    }
    return QWidget::eventFilter(watched, event);
  }
  // A control shown, hidden or resized by its renderer changes the others' places.
  switch (event->type()) {
  case QEvent::ShowToParent:
  case QEvent::HideToParent:
  case QEvent::Resize:
    if (!arranging_) Arrange();
    break;
  default:
    break;
  }
  return QWidget::eventFilter(watched, event);
}

void TIvrNavBar::Arrange() {
  // Showing or resizing a control below sends events that come back here through eventFilter; the
  // flag ends that recursion.
  if (arranging_) return;
  arranging_ = true;
  if (view_ == TView::NavigationPane)
    arrangePane();
  else
    arrangeExplorer();
  arranging_ = false;
}

void TIvrNavBar::arrangePane() {
  const int w = width();
  const int h = height();
  paneHeader_->setVisible(showHeader_);
  collapseButton_->setVisible(showHeader_ && collapsible_);
  overflowPanel_->setVisible(!collapsed_ && showOverflow_);
  int top = 0;
  if (showHeader_) {
    // The button is a square at the right end, or has no width when the pane can't collapse. The
    // header stays in a collapsed pane, so the button can open it again.
    const int button = collapsible_ ? kHeaderHeight : 0;
    paneHeader_->setGeometry(0, 0, std::max(w - button, 0), kHeaderHeight);
    paneHeader_->setText(active_ && !collapsed_ ? active_->Caption : QString());
    collapseButton_->setGeometry(w - button, 0, button, kHeaderHeight);
    top = kHeaderHeight;
  }
  int bottom = h;
  if (!collapsed_ && showOverflow_) {
    overflowPanel_->setGeometry(0, h - kOverflowHeight, w, kOverflowHeight);
    bottom -= kOverflowHeight;
  }
  // Captions are stacked upward from the foot, so going backward puts the last group lowest and
  // keeps the order from top to bottom. With height 400, the overflow panel and three captions,
  // bottom ends at 400 - 24 - 84 = 292, and the active control gets 292 - 24 = 268 below the
  // header.
  for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
    TIvrNavBarGroup& group = **it;
    const bool captionShown = !collapsed_ && showCaptions_ && group.Visible;
    group.Header->setVisible(captionShown);
    // Setting the check mark in code does not emit clicked, so this never leads back to
    // headerClicked.
    group.Header->setChecked(&group == active_);
    if (captionShown) {
      bottom -= kCaptionHeight;
      group.Header->setGeometry(0, bottom, w, kCaptionHeight);
    }
  }
  for (const auto& group : groups_) {
    if (!group->Control) continue;
    const bool shown = !collapsed_ && group.get() == active_ && group->Visible;
    // In a pane too low for its captions the height would be negative, hence the limit at 0.
    if (shown) group->Control->setGeometry(0, top, w, std::max(bottom - top, 0));
    group->Control->setVisible(shown);
  }
}

void TIvrNavBar::arrangeExplorer() {
  scrollArea_->setGeometry(rect());
  const int w = scrollArea_->viewport()->width();
  const int viewHeight = scrollArea_->viewport()->height();
  // First pass: adds up what is taken by captions and by controls that keep their own height. In a
  // view 300 high, three captions and one open control of 100 take 172, which leaves 128 to share
  // out.
  int fixed = 0;
  for (const auto& group : groups_) {
    if (!group->Visible) continue;
    fixed += kHeaderHeight;
    if (group->Expanded && group->Control && !group->UseRestSpace) fixed += group->Control->height();
  }
  // When the groups need more than the view, nothing is left over; the content grows past the view
  // and scrolls.
  int rest = std::max(viewHeight - fixed, 0);
  int y = 0;
  for (const auto& group : groups_) {
    group->Header->setVisible(group->Visible);
    group->Header->setChecked(group->Expanded);
    group->Header->setArrowType(group->Expandable ? (group->Expanded ? Qt::DownArrow : Qt::RightArrow) : Qt::NoArrow);
    const bool controlShown = group->Visible && group->Expanded && group->Control;
    if (group->Visible) {
      group->Header->setGeometry(0, y, w, kHeaderHeight);
      y += kHeaderHeight;
    }
    if (!group->Control) continue;
    if (controlShown) {
      // The first group that takes the rest takes all of it.
      const int height = group->UseRestSpace ? std::exchange(rest, 0) : group->Control->height();
      group->Control->setGeometry(0, y, w, height);
      y += height;
    }
    group->Control->setVisible(controlShown);
  }
  // The sum of all shown captions and controls becomes the content's height, which sets the range
  // of the scroll bar.
  explorerContent_->resize(w, y);
}

} // namespace Ivra
