/*
 * Lays out labelled controls in a row on a bar, moves left-aligned ones that do not fit into a
 * popup, and shows a delayed hint for the item under the mouse. Items enter the bar's list as they
 * are constructed, and SetControl hooks their widgets to the bar's event filter. Arrange turns
 * that list into positions stored in each item's left_, which painting, hit testing and hints then
 * read; -1 there means not placed on the bar. Between BeginUpdate and the last EndUpdate, button
 * sizing and the setters' own calls to Arrange are put off. Mouse moves over the bar and over its
 * controls both end in hover, which drives the hint timer.
 */
#include "Frameworks/PresentationRendering/Widgets/ToolBar.h"

#include <algorithm>

#include <QAbstractButton>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/PresentationRendering/Widgets/Definitions.h"
#include "Frameworks/PresentationRendering/Widgets/Hooks.h"
#include "Frameworks/PresentationRendering/Widgets/PopupMenu.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Widgets.ToolBar";

// A label is the glyph, or the caption, with this much room around it.
constexpr int kLabelRoom = 8;
// A button: this much beside its text, and this much for its glyph.
constexpr int kButtonRoom = 10;
constexpr int kButtonGlyph = 16;

// The height is that of the band to centre in, measured from y = 0, so the overflow menu can pass
// a band that is not its own height. A 16 pixel glyph has a label width of 24: it is drawn at left
// + 4, which leaves 4 pixels before the control.
void drawLabel(QPainter& painter, const TIvrToolItem& item, int left, int height) {
  const QWidget* control = item.Control();
  if (!control || item.IsButton() || item.LabelWidth() == 0) return;
  if (!item.Glyph().isNull()) {
    painter.drawPixmap(left + kLabelRoom / 2, (height - item.Glyph().height()) / 2, item.Glyph());
    return;
  }
  // The colours come from the control, so the caption is greyed along with a disabled control.
  const QPalette& palette = control->palette();
  painter.setPen(palette.color(control->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(QRect(left + kLabelRoom / 2, 0, item.LabelWidth() - kLabelRoom / 2, height),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, item.Caption());
}

} // namespace

// --- tool item ---------------------------------------------------------------

TIvrToolItem::TIvrToolItem(TIvrToolBar* toolBar, bool rightAligned, bool beginGroup, const QString& hint,
                           const QString& caption, const QPixmap& glyph)
    : QObject(toolBar), toolBar_(toolBar), caption_(caption), hint_(hint), glyph_(glyph), beginGroup_(beginGroup),
      rightAligned_(rightAligned) {
  IVC_ASSERT_MSG(toolBar, "A tool item needs its tool bar");
  toolBar_->addItem(this, rightAligned);
}

// The bar clears toolBar_ in its own destructor, so an item freed as the bar's child skips
// removeItem. The keyboard entry goes while the control still exists.
TIvrToolItem::~TIvrToolItem() {
  if (toolBar_) toolBar_->removeItem(this);
  if (QWidget* control = control_.data()) {
    TIvrKeyboard::Instance().RemoveControl(control);
    delete control;
  }
}

void TIvrToolItem::SetControl(QWidget* control) {
  if (control == control_) return;
  if (QWidget* old = control_.data()) {
    TIvrKeyboard::Instance().RemoveControl(old);
    // Deleting the old control emits destroyed, which runs controlDestroyed and possibly Arrange
    // in the middle of this method; by then the item must count as having no control.
    control_ = nullptr;
    delete old;
  }
  control_ = control;
  if (control) {
    if (auto* button = qobject_cast<QAbstractButton*>(control); button && !glyph_.isNull()) button->setIcon(glyph_);
    // The bar shows its own hint for the item, so a tooltip set by the caller is dropped.
    control->setToolTip(QString());
    connect(control, &QObject::destroyed, this, &TIvrToolItem::controlDestroyed);
    if (toolBar_) toolBar_->controlAttached(this);
    TIvrKeyboard::Instance().AddShortCut(control, shortCut_);
    ResizeButton();
  }
  if (toolBar_ && !toolBar_->Updating()) toolBar_->Arrange();
}

void TIvrToolItem::SetCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  // Resizes buttons only; a label's width is measured afresh on each call. The repaint requested
  // below runs Arrange, which moves the neighbours to suit the new width.
  ResizeButton();
  if (toolBar_) toolBar_->update();
}

// A button shows its caption at exactly 1, while a label shows it at anything but 0. With 2, a
// combo box keeps its caption and a button loses it.
void TIvrToolItem::SetShowCaption(std::uint8_t showCaption) {
  if (showCaption == showCaption_) return;
  showCaption_ = showCaption;
  ResizeButton();
  if (toolBar_) toolBar_->update();
}

// Without a control the text is just stored, and SetControl registers it later.
void TIvrToolItem::SetShortCut(const QString& shortCut) {
  if (shortCut == shortCut_) return;
  shortCut_ = shortCut;
  if (QWidget* control = control_.data()) {
    TIvrKeyboard::Instance().RemoveControl(control);
    TIvrKeyboard::Instance().AddShortCut(control, shortCut_);
  }
}

void TIvrToolItem::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (toolBar_ && !toolBar_->Updating()) toolBar_->Arrange();
}

bool TIvrToolItem::IsButton() const { return qobject_cast<QAbstractButton*>(control_.data()) != nullptr; }

// An item without a control takes no place, whatever SetVisible was told.
bool TIvrToolItem::Visible() const { return visible_ && control_; }

// A glyph wins over the caption. Buttons return 0 because they carry their icon and text
// themselves.
int TIvrToolItem::LabelWidth() const {
  if (!control_ || IsButton()) return 0;
  if (!glyph_.isNull()) return glyph_.width() + kLabelRoom;
  if (showCaption_ != 0 && !caption_.isEmpty() && toolBar_)
    return toolBar_->fontMetrics().horizontalAdvance(caption_) + kLabelRoom;
  return 0;
}

int TIvrToolItem::Width() const { return LabelWidth() + (control_ ? control_->width() : 0); }

QString TIvrToolItem::HintTitle() const {
  return shortCut_.isEmpty() ? caption_ : caption_ + QStringLiteral(" (") + shortCut_ + QStringLiteral(")");
}

// With a 30 pixel caption and a glyph the width is 10 + 30 + 16 = 56; with the glyph alone it is
// 26. The height is left as it is. A call during an update does nothing, as EndUpdate resizes the
// buttons.
void TIvrToolItem::ResizeButton() {
  auto* button = qobject_cast<QAbstractButton*>(control_.data());
  if (!button || (toolBar_ && toolBar_->Updating())) return;
  const QString text = showCaption_ == 1 ? caption_ : QString();
  button->setText(text);
  int width = kButtonRoom;
  if (!text.isEmpty()) width += button->fontMetrics().horizontalAdvance(text);
  if (!glyph_.isNull()) width += kButtonGlyph;
  button->resize(width, button->height());
}

void TIvrToolItem::controlDestroyed(QObject* control) {
  // Destroyed by somebody else: the keyboard watcher's guarded pointer
  // drops it by itself; only our reference goes.
  if (control_ == control || control_.isNull()) control_ = nullptr;
  // Closes the gap the control leaves. This also runs when the item itself deletes its control.
  if (toolBar_ && !toolBar_->Updating()) toolBar_->Arrange();
}

// --- tool bar ----------------------------------------------------------------

TIvrToolBar::TIvrToolBar(QWidget* owner) : QWidget(owner) {
  resize(owner ? owner->width() : 200, 26);
  // Hovering needs move events while no mouse button is held.
  setMouseTracking(true);
  setToolTip(QString());
  overflowMenu_ = new TIvrOverflowMenu(this);
  hint_ = std::make_unique<TIvrPopupHint>(this);
  hint_->Timeout = kHintHideMs;
  hint_->OnCanHide = TIvrPopupHint::TCanHideEvent::bind<&TIvrToolBar::hintCanHide>(this);
  hint_->OnHide = TIvrPopupHint::THideEvent::bind<&TIvrToolBar::hintHidden>(this);
  loadSkin();
}

TIvrToolBar::~TIvrToolBar() {
  stopHintTimer();
  // The hint is freed after this body, so its handlers are cut first to keep it from calling into
  // a bar that is being destroyed.
  hint_->OnCanHide = {};
  hint_->OnHide = {};
  // The items go with the bar's children, after this body: they must not
  // come back to a bar that is half gone.
  for (TIvrToolItem* item : items_) item->toolBar_ = nullptr;
  items_.clear();
}

// splitIndex_ is the number of left-aligned items and so the index of the first right-aligned one.
// With two left and one right, a new left item goes in at index 2 and the split becomes 3.
void TIvrToolBar::addItem(TIvrToolItem* item, bool rightAligned) {
  if (rightAligned) {
    items_.push_back(item);
  } else {
    items_.insert(items_.begin() + splitIndex_, item);
    ++splitIndex_;
  }
}

// The bar holds plain pointers to its items, so each one that may name this item is cleared here.
// The remaining items close up at the repaint, which runs Arrange.
void TIvrToolBar::removeItem(TIvrToolItem* item) noexcept {
  const auto found = std::find(items_.begin(), items_.end(), item);
  if (found == items_.end()) return;
  if (found - items_.begin() < splitIndex_) --splitIndex_;
  items_.erase(found);
  if (hoverItem_ == item) hoverItem_ = nullptr;
  if (hintItem_ == item) {
    hintItem_ = nullptr;
    stopHintTimer();
  }
  if (suppressedItem_ == item) suppressedItem_ = nullptr;
  update();
}

void TIvrToolBar::controlAttached(TIvrToolItem* item) {
  QWidget* control = item->Control();
  if (control->parentWidget() != this && control->parentWidget() != overflowMenu_) control->setParent(this);
  // Its mouse moves and presses tell the bar which item the mouse is over.
  control->setMouseTracking(true);
  control->installEventFilter(this);
  // Inner widgets, such as the edit inside a combo box, receive the mouse events themselves, so
  // they are watched too.
  for (QWidget* child : control->findChildren<QWidget*>()) {
    child->setMouseTracking(true);
    child->installEventFilter(this);
  }
}

void TIvrToolBar::EndUpdate() {
  if (updateCount_ > 0) --updateCount_;
  if (updateCount_ > 0) return;
  // Button widths feed the layout, so they are brought up to date before Arrange.
  for (TIvrToolItem* item : items_) item->ResizeButton();
  Arrange();
  update();
}

QSize TIvrToolBar::partSize(TSkinPart part) const {
  if (skinned_) return skinElements_[part]->Size();
  switch (part) {
  case Grip: return kGripSize;
  case OverflowButton: return kOverflowSize;
  case Separator: return kSeparatorSize;
  default: return QSize(0, height());
  }
}

int TIvrToolBar::OverflowButtonWidth() const { return partSize(OverflowButton).width(); }

void TIvrToolBar::loadSkin() {
  const TIvrSkin* skin = CurrentSkin();
  // The order must match TSkinPart, whose values index skinElements_.
  static const char* const names[] = {"BarDragGrip", "Bar", "BarCustomize", "BarSeparator"};
  skinned_ = skin != nullptr;
  for (std::size_t i = 0; i < skinElements_.size(); ++i) {
    skinElements_[i] = skin ? skin->Element(QStringLiteral("Bars"), QString::fromLatin1(names[i])) : nullptr;
    // All or nothing: one missing element makes the whole bar use the unskinned drawing and sizes.
    skinned_ = skinned_ && skinElements_[i];
  }
}

// For example, take a 200 pixel unskinned bar with three left items 60 wide and one right item 40
// wide. The left items start at 10, 74 and 138 and end at 70, 134 and 198. The right item starts
// at 156, so the limit is 152 and the third does not fit. Making room for the overflow button
// moves the right item to 143 and the limit to 139: the first two stay and the third goes to the
// menu.
void TIvrToolBar::Arrange() {
  // Moving, reparenting and showing controls can lead back here; a nested call must not disturb
  // the positions being worked out.
  if (arranging_) return;
  arranging_ = true;
  const int gripWidth = partSize(Grip).width();
  const int overflowWidth = partSize(OverflowButton).width();
  const int clientWidth = width();

  std::vector<TIvrToolItem*> left;
  std::vector<TIvrToolItem*> right;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    TIvrToolItem* item = items_[i];
    item->left_ = -1;
    if (!item->Visible()) continue;
    (static_cast<int>(i) < splitIndex_ ? left : right).push_back(item);
  }

  // Left-aligned items from the grip on, each after the one before.
  const TIvrToolItem* previous = nullptr;
  for (TIvrToolItem* item : left) {
    item->left_ = previous ? previous->left_ + previous->Width() + (item->beginGroup_ ? kGroupGap : kItemGap) : gripWidth;
    previous = item;
  }
  // Right-aligned items from the right edge, without the overflow button's
  // room until something overflows.
  auto placeRight = [&](bool overflow) {
    int edge = clientWidth - kItemGap - (overflow ? overflowWidth : 0);
    for (auto it = right.rbegin(); it != right.rend(); ++it) {
      (*it)->left_ = edge - (*it)->Width();
      edge = (*it)->left_;
    }
  };
  // Without right-aligned items the overflow button's room is kept free from the start, so the
  // limit is the same before and after an overflow.
  auto limit = [&] { return right.empty() ? clientWidth - overflowWidth : right.front()->left_ - kItemGap; };
  auto fits = [&](const TIvrToolItem* item) { return item->left_ + item->Width() <= limit(); };
  placeRight(false);
  const bool overflow = !std::all_of(left.begin(), left.end(), fits);
  if (overflow) placeRight(true);

  std::vector<TIvrToolItem*> overflowed;
  for (TIvrToolItem* item : items_) {
    QWidget* control = item->Control();
    if (!control) continue;
    // Tested against the final limit, after any second placeRight. Positions grow along the row,
    // so once one left item does not fit, the visible left items after it do not either.
    // Right-aligned items stay on the bar even when space runs out.
    const bool inMenu = item->Visible() && !item->rightAligned_ && !fits(item);
    if (inMenu) {
      overflowed.push_back(item);
      continue;
    }
    // Brings back a control from the menu when there is room again. setParent hides a widget,
    // hence the show() further down.
    if (control->parentWidget() != this) control->setParent(this);
    if (!item->Visible()) {
      control->hide();
      continue;
    }
    control->move(item->left_ + item->LabelWidth(), (height() - control->height()) / 2);
    control->show();
  }
  // Keeps ItemAt and the label painting away from items whose controls are now in the menu.
  for (TIvrToolItem* item : overflowed) item->left_ = -1;
  overflowShown_ = !overflowed.empty();
  overflowMenu_->Arrange(overflowed);
  if (!overflowShown_) overflowMenu_->hide();
  arranging_ = false;
}

std::vector<TIvrToolItem*> TIvrToolBar::OverflowItems() const {
  std::vector<TIvrToolItem*> result;
  for (TIvrToolItem* item : items_)
    if (item->Control() && item->Control()->parentWidget() == overflowMenu_) result.push_back(item);
  return result;
}

// The label counts as part of the item, but vertically just the control's own height does.
// QRect::right() is the last pixel inside, hence the inclusive comparison.
TIvrToolItem* TIvrToolBar::ItemAt(const QPoint& point) const {
  for (TIvrToolItem* item : items_) {
    const QWidget* control = item->Control();
    if (item->left_ < 0 || !control || control->parentWidget() != this) continue;
    const QRect geometry = control->geometry();
    if (point.x() >= item->left_ && point.x() <= geometry.right() && point.y() >= geometry.top() &&
        point.y() <= geometry.bottom())
      return item;
  }
  return nullptr;
}

void TIvrToolBar::OpenOverflowMenu() {
  if (!overflowShown_) return;
  // Lines up the right edges: a 120 pixel menu under a 300 pixel bar opens at x = 180. A menu
  // wider than the bar starts at the bar's left edge instead.
  overflowMenu_->move(mapToGlobal(QPoint(std::max(0, width() - overflowMenu_->width()), height())));
  overflowMenu_->show();
}

void TIvrToolBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Arrange();
}

void TIvrToolBar::paintEvent(QPaintEvent*) {
  // Must come before the drawing, which reads left_ and overflowShown_. Callers that merely ask
  // for a repaint, such as SetCaption and removeItem, rely on this call for the new layout.
  Arrange();
  QPainter painter(this);
  const int gripWidth = partSize(Grip).width();
  const int overflowWidth = partSize(OverflowButton).width();
  const QRect barRect(gripWidth, 0, width() - gripWidth - (overflowShown_ ? overflowWidth : 0), height());
  const QRect gripRect(0, 0, gripWidth, height());
  const QRect overflowRect(width() - overflowWidth, 0, overflowWidth, height());
  if (skinned_) {
    skinElements_[Bar]->Draw(painter, barRect, 0);
    skinElements_[Grip]->Draw(painter, gripRect, 0);
    if (overflowShown_) skinElements_[OverflowButton]->Draw(painter, overflowRect, overflowHot_ ? 1 : 0);
  } else {
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // The grip: a column of dots.
    painter.setPen(palette().color(QPalette::Mid));
    for (int y = 5; y < height() - 5; y += 3) painter.drawPoint(gripWidth / 2, y);
    if (overflowShown_) {
      if (overflowHot_) painter.fillRect(overflowRect, palette().color(QPalette::Midlight));
      painter.setPen(palette().color(QPalette::WindowText));
      painter.drawText(overflowRect, Qt::AlignCenter, QStringLiteral("\u00bb"));
    }
  }
  bool first = true;
  for (const TIvrToolItem* item : items_) {
    if (item->left_ < 0 || !item->Control() || item->Control()->parentWidget() != this) continue;
    drawLabel(painter, *item, item->left_, height());
    // Centred 5 pixels left of the item, inside the 11 pixel group gap: for an item at 100, a
    // separator 7 wide covers 92 to 98. The first item shown gets none.
    if (skinned_ && item->beginGroup_ && !first)
      skinElements_[Separator]->Draw(painter, QRect(item->left_ - 5 - partSize(Separator).width() / 2, 3,
                                                    partSize(Separator).width(), height() - 6),
                                     0);
    first = false;
  }
}

void TIvrToolBar::mouseMoveEvent(QMouseEvent* event) {
  const bool hot = overflowShown_ && event->position().x() >= width() - OverflowButtonWidth();
  if (hot != overflowHot_) {
    overflowHot_ = hot;
    update();
  }
  hover(event->position().toPoint());
  QWidget::mouseMoveEvent(event);
}

void TIvrToolBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && overflowShown_ && event->position().x() >= width() - OverflowButtonWidth())
    OpenOverflowMenu();
  QWidget::mouseReleaseEvent(event);
}

void TIvrToolBar::leaveEvent(QEvent* event) {
  mouseInside_ = false;
  hoverItem_ = nullptr;
  if (overflowHot_) {
    overflowHot_ = false;
    update();
  }
  stopHintTimer();
  if (hint_->IsShowing()) hint_->HideHint();
  QWidget::leaveEvent(event);
}

// Only observes: it returns false throughout, so the control still handles its events.
bool TIvrToolBar::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget) return false;
  TIvrToolItem* owner = nullptr;
  for (TIvrToolItem* item : items_)
    if (item->Control() && (item->Control() == widget || item->Control()->isAncestorOf(widget))) owner = item;
  if (!owner) return false;
  if (event->type() == QEvent::MouseMove) {
    // Controls in the overflow menu belong to another window, where a mouse position says nothing
    // about the items on the bar.
    if (widget->window() == window())
      hover(mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint()));
  } else if (event->type() == QEvent::MouseButtonPress) {
    pressed(owner);
  }
  return false;
}

// hoverItem_ is the item under the mouse, hintItem_ the one whose hint is pending or showing, and
// suppressedItem_ the one last pressed, which gets no hint until the mouse moves off it to another
// item or to none.
void TIvrToolBar::hover(const QPoint& point) {
  mouseInside_ = true;
  TIvrToolItem* item = ItemAt(point);
  if (item != hoverItem_ && suppressedItem_ && suppressedItem_ != item) suppressedItem_ = nullptr;
  hoverItem_ = item;
  if (!item) {
    stopHintTimer();
    if (hint_->IsShowing()) hint_->HideHint();
    return;
  }
  // Further moves over the same item leave the running delay alone instead of restarting it.
  if (item == hintItem_ || item == suppressedItem_) return;
  hintItem_ = item;
  // A hint already on screen switches to the new item at once, without the delay.
  if (hint_->IsShowing()) {
    showHint();
  } else {
    stopHintTimer();
    hintTimer_ = startTimer(kHintDelayMs);
  }
}

void TIvrToolBar::pressed(TIvrToolItem* item) {
  suppressedItem_ = item;
  stopHintTimer();
  if (hint_->IsShowing()) hint_->HideHint();
}

void TIvrToolBar::showHint() {
  if (!hintItem_) return;
  hint_->ShowHint(mapToGlobal(QPoint(std::max(hintItem_->left_, 0), height())), hintItem_->HintTitle(),
                  hintItem_->Hint());
}

void TIvrToolBar::stopHintTimer() {
  if (hintTimer_ == 0) return;
  killTimer(hintTimer_);
  hintTimer_ = 0;
}

void TIvrToolBar::timerEvent(QTimerEvent* event) {
  if (event->timerId() != hintTimer_) return QWidget::timerEvent(event);
  // Qt timers repeat, so the first tick stops this one.
  stopHintTimer();
  // The mouse may have gone elsewhere during the delay.
  if (hintItem_ && hintItem_ == hoverItem_) showHint();
}

void TIvrToolBar::hintCanHide(TIvrPopupHint*, bool& canHide) { canHide = !mouseInside_; }

// Lets hover start a new delay for the same item.
void TIvrToolBar::hintHidden(TIvrPopupHint*) { hintItem_ = nullptr; }

void TIvrToolBar::changeEvent(QEvent* event) {
  // The elements are plain pointers taken from the current skin, so they are fetched again when
  // the style or palette changes.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) loadSkin();
  QWidget::changeEvent(event);
}

// --- overflow menu -------------------------------------------------------------

TIvrOverflowMenu::TIvrOverflowMenu(TIvrToolBar* toolBar) : QWidget(toolBar, Qt::Popup), toolBar_(toolBar) {
  background_ = ScreenTipElement();
}

// Two controls 22 high land at y = 4 and 30 and give a height of 56. The list is kept as guarded
// pointers, so an item freed before the next paint reads as null. An empty list clears out the
// previous items.
void TIvrOverflowMenu::Arrange(const std::vector<TIvrToolItem*>& items) {
  items_.assign(items.begin(), items.end());
  int width = 0;
  int top = kMargin;
  for (TIvrToolItem* item : items) {
    QWidget* control = item->Control();
    if (control->parentWidget() != this) control->setParent(this);
    const int labelWidth = item->LabelWidth();
    control->move(kMargin + labelWidth, top);
    control->show();
    width = std::max(width, kMargin + labelWidth + control->width() + kMargin);
    top += control->height() + kMargin;
  }
  resize(std::max(width, 1), std::max(top, 1));
  update();
}

void TIvrOverflowMenu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (background_)
    background_->Draw(painter, rect(), 0);
  else
    painter.fillRect(rect(), palette().color(QPalette::Window));
  // The band height 2 * y + h puts the label's centre on the control's: at y = 30 and h = 22 it is
  // 82, and a 16 pixel glyph is drawn at 33, which is 3 below the control's top. The left offset
  // cancels the room drawLabel adds, so labels start at kMargin.
  for (const QPointer<TIvrToolItem>& item : items_)
    if (item && item->Control() && item->Control()->parentWidget() == this)
      drawLabel(painter, *item, kMargin - kLabelRoom / 2, 2 * item->Control()->y() + item->Control()->height());
}

} // namespace Ivra
