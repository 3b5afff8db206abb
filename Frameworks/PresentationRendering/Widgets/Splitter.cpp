/*
 * Lays out children along the edges of a container and lets a bar resize the child next to it. The
 * container keeps an ordered list of aligned children, and each Realign hands out the remaining
 * space in that order. The bar is itself an entry in that list: a drag resizes its control, then
 * has the container realign. When the container is resized, it calls OnResized, through which the
 * bar recomputes the control's size from Position. Position is rewritten only when a move
 * completes.
 */
#include "Frameworks/PresentationRendering/Widgets/Splitter.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QMouseEvent>
#include <QResizeEvent>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Widgets.Splitter";

constexpr int kBarThickness = 4;

int truncated(double value) { return static_cast<int>(std::trunc(value)); }

} // namespace

// --- the container ---

TIvrAlignedContainer::TIvrAlignedContainer(QWidget* owner) : TIvrContainer(owner) {}

TIvrAlignedContainer::~TIvrAlignedContainer() {
  // A bar clears OnResized when it goes: it must go while OnResized still exists.
  for (TIvrSplitter* bar : findChildren<TIvrSplitter*>(Qt::FindDirectChildrenOnly)) delete bar;
}

// The order of the list decides who gets space first. Changing the alignment of a listed child
// keeps its place; setting None and aligning it again moves it to the end.
void TIvrAlignedContainer::SetAlign(QWidget* child, TIvrAlign align) {
  IVC_ASSERT_MSG(child && child->parentWidget() == this, "Only a child of the container is aligned");
  auto found = std::find_if(aligned_.begin(), aligned_.end(), [&](const auto& entry) { return entry.first == child; });
  if (align == TIvrAlign::None) {
    if (found != aligned_.end()) {
      aligned_.erase(found);
      child->removeEventFilter(this);
    }
  } else if (found != aligned_.end()) {
    found->second = align;
  } else {
    aligned_.emplace_back(child, align);
    child->installEventFilter(this);
  }
  Realign();
}

TIvrAlign TIvrAlignedContainer::AlignOf(const QWidget* child) const {
  for (const auto& [widget, align] : aligned_)
    if (widget == child) return align;
  return TIvrAlign::None;
}

// In a contents area 200 wide, a left child of 50 takes x 0 to 49, a left bar of 4 takes 50 to 53,
// and the client gets 54 to 199.
void TIvrAlignedContainer::Realign() {
  if (realigning_) return;
  // setGeometry sends Resize events that come back through eventFilter; the flag keeps them from
  // starting a nested layout over a half-used rest.
  realigning_ = true;
  std::erase_if(aligned_, [this](const auto& entry) { return !entry.first || entry.first->parentWidget() != this; });
  QRect rest = contentsRect();
  for (const auto& [widget, align] : aligned_) {
    // Hidden on purpose; a child not shown yet still takes its place.
    if (!widget->isVisibleTo(this)) continue;
    // Sizes are cut to the space left, and to 0 once it is used up, so a later child cannot
    // overlap earlier ones.
    const int w = std::min(widget->width(), std::max(rest.width(), 0));
    const int h = std::min(widget->height(), std::max(rest.height(), 0));
    switch (align) {
    case TIvrAlign::Left:
      widget->setGeometry(rest.left(), rest.top(), w, rest.height());
      rest.setLeft(rest.left() + w);
      break;
    case TIvrAlign::Right:
      widget->setGeometry(rest.right() + 1 - w, rest.top(), w, rest.height());
      rest.setRight(rest.right() - w);
      break;
    case TIvrAlign::Top:
      widget->setGeometry(rest.left(), rest.top(), rest.width(), h);
      rest.setTop(rest.top() + h);
      break;
    case TIvrAlign::Bottom:
      widget->setGeometry(rest.left(), rest.bottom() + 1 - h, rest.width(), h);
      rest.setBottom(rest.bottom() - h);
      break;
    default:
      break;
    }
  }
  // Clients wait for a second pass because rest is final only after all edge children, wherever
  // the client stands in the list.
  for (const auto& [widget, align] : aligned_)
    if (align == TIvrAlign::Client && widget->isVisibleTo(this)) widget->setGeometry(rest);
  realigning_ = false;
}

void TIvrAlignedContainer::resizeEvent(QResizeEvent* event) {
  TIvrContainer::resizeEvent(event);
  // This runs before Realign so that the layout works with the control size the bar has just set.
  if (OnResized) OnResized();
  Realign();
}

bool TIvrAlignedContainer::eventFilter(QObject* watched, QEvent* event) {
  // A child shown, hidden or resized by its own renderer changes the space of the others.
  switch (event->type()) {
  case QEvent::ShowToParent:
  case QEvent::HideToParent:
  case QEvent::Resize:
    if (!realigning_) Realign();
    break;
  default:
    break;
  }
  return TIvrContainer::eventFilter(watched, event);
}

// --- the bar ---

TIvrSplitter::TIvrSplitter(TIvrAlignedContainer* container) : QWidget(container), container_(container) {
  resize(kBarThickness, kBarThickness);
  setCursor(savedCursor_);
}

TIvrSplitter::~TIvrSplitter() {
  if (control_) container_->OnResized = nullptr;
}

bool TIvrSplitter::horizontal() const noexcept {
  return alignment_ == TIvrAlign::Left || alignment_ == TIvrAlign::Right;
}

void TIvrSplitter::SetResizable(bool value) {
  if (value == resizable_) return;
  // The current shape is kept before the arrow replaces it, so that making the bar resizable again
  // restores it.
  if (resizable_) savedCursor_ = cursor().shape();
  resizable_ = value;
  if (value)
    setCursor(savedCursor_);
  else
    setCursor(Qt::ArrowCursor);
}

void TIvrSplitter::SetAlignment(TIvrAlign alignment) {
  alignment_ = alignment;
  savedCursor_ = horizontal() ? Qt::SplitHCursor : Qt::SplitVCursor;
  if (resizable_) setCursor(savedCursor_);
  container_->SetAlign(this, alignment);
}

// The control should be aligned before this call: the bar goes to the end of the list, and so
// after only those children already in it.
void TIvrSplitter::SetControl(QWidget* control) {
  control_ = control;
  // The bar lies next to its control: it is placed after it.
  container_->SetAlign(this, TIvrAlign::None);
  container_->SetAlign(this, alignment_);
  if (control)
    container_->OnResized = [this] { ParentResized(); };
  else
    container_->OnResized = nullptr;
}

int TIvrSplitter::span() const {
  const QWidget* parent = control_ ? control_->parentWidget() : nullptr;
  if (!parent) return 0;
  return horizontal() ? parent->width() : parent->height();
}

int TIvrSplitter::controlExtent() const {
  if (!control_) return 0;
  return horizontal() ? control_->width() : control_->height();
}

int TIvrSplitter::ControlSize() const {
  int size = 0;
  if (!Relative) {
    size = truncated(std::abs(Position));
  } else {
    const double share = std::abs(Position);
    const bool leading = alignment_ == TIvrAlign::Left || alignment_ == TIvrAlign::Top;
    // The sign says which side the share belongs to; the control may lie on the other.
    const bool ownShare = (Position <= 0) == leading;
    size = truncated(span() * (ownShare ? share : 1 - share));
  }
  return std::max(size, MinSize);
}

// The size comes from Position each time, not from the control's current size, so rounding does
// not build up over repeated resizes.
void TIvrSplitter::ParentResized() {
  if (!resizable_ || !control_) return;
  const int size = ControlSize();
  if (horizontal())
    control_->resize(size, control_->height());
  else
    control_->resize(control_->width(), size);
  const QRect c = control_->geometry();
  switch (alignment_) {
  case TIvrAlign::Left: move(c.right() + 1, y()); break;
  case TIvrAlign::Right: move(c.left() - width(), y()); break;
  case TIvrAlign::Top: move(x(), c.bottom() + 1); break;
  case TIvrAlign::Bottom: move(x(), c.top() - height()); break;
  default: break;
  }
}

bool TIvrSplitter::CanResize(int& /*newSize*/) { return resizable_; }

bool TIvrSplitter::resizeControl(int size) {
  if (!control_) return false;
  const int thickness = horizontal() ? width() : height();
  // With a span of 300, a bar of 4 and a MinSize of 30, the size stays within 30 to 296. The inner
  // max keeps the upper bound from falling below the lower one, which std::clamp requires; in a
  // tiny container MinSize wins.
  size = std::clamp(size, MinSize, std::max(MinSize, span() - thickness));
  // CanResize gets the size by reference after the clamp, so a value changed there would be
  // applied as it is.
  if (!CanResize(size)) return false;
  if (horizontal())
    control_->resize(size, control_->height());
  else
    control_->resize(control_->width(), size);
  container_->Realign();
  return true;
}

// True means the size was accepted, even if nothing changed; only a real change stores Position
// and calls OnMoved.
bool TIvrSplitter::DragTo(int size) {
  const int before = controlExtent();
  if (!resizeControl(size)) return false;
  if (controlExtent() != before) moved();
  return true;
}

void TIvrSplitter::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !control_ || !resizable_) return QWidget::mousePressEvent(event);
  dragging_ = true;
  // Global coordinates are needed because the bar moves under the pointer during the drag, which
  // would shift local ones.
  const QPoint at = event->globalPosition().toPoint();
  dragStart_ = horizontal() ? at.x() : at.y();
  dragStartSize_ = controlExtent();
}

void TIvrSplitter::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseMoveEvent(event);
  const QPoint at = event->globalPosition().toPoint();
  const int delta = (horizontal() ? at.x() : at.y()) - dragStart_;
  const bool leading = alignment_ == TIvrAlign::Left || alignment_ == TIvrAlign::Top;
  // Starting from 100, a move of +20 gives 120 for a left or top control and 80 for a right or
  // bottom one.
  resizeControl(dragStartSize_ + (leading ? delta : -delta));
}

void TIvrSplitter::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseReleaseEvent(event);
  // The release point is applied as a last move, and only then is the outcome stored and reported
  // once for the whole drag.
  mouseMoveEvent(event);
  dragging_ = false;
  if (controlExtent() != dragStartSize_) moved();
}

// This is the inverse of ControlSize: a left control of 100 in a span of 400 stores -0.25, a right
// one 0.25, and both read back as 100. A relative share needs a positive span to divide by,
// otherwise the old Position stays.
void TIvrSplitter::storePosition() {
  if (!control_ || !resizable_) return;
  const int size = controlExtent();
  const int whole = span();
  if (Relative && whole <= 0) return;
  const double value = Relative ? static_cast<double>(size) / whole : size;
  const bool leading = alignment_ == TIvrAlign::Left || alignment_ == TIvrAlign::Top;
  Position = leading ? -value : value;
}

void TIvrSplitter::moved() {
  storePosition();
  if (OnMoved) OnMoved();
}

} // namespace Ivra
