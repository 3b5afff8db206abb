/*
 * Shows days as rows over a horizontal time axis running from 0 to 1, and lets the mouse mark a
 * block of days and times or pick one interval. The grid owns its day lines and each line owns its
 * intervals; both report changes through OnChange callbacks that the owner installs. TimeToX and
 * PositionAt convert between pixels and positions for painting and for the mouse. A drag runs from
 * press through moves to release, while a timer scrolls when the mouse rests near the upper or
 * lower edge; topRow_ is the first day in view.
 */
#include "Frameworks/PresentationRendering/Widgets/TimeGrid.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "Frameworks/PresentationRendering/Widgets/Definitions.h"

namespace Ivra {
namespace {
// Milliseconds: the first scroll step waits longer, so that brushing the edge does not scroll at
// once; later steps follow faster.
constexpr int kFirstAutoScrollDelay = 500;
constexpr int kAutoScrollDelay = 200;
constexpr int kLabelEvery = 3;  // hours
} // namespace

// --- intervals and lines ------------------------------------------------------

void TIvrInterval::SetRange(double start, double finish) {
  // An unchanged range stays silent, which spares the owners a needless update.
  if (start == start_ && finish == finish_) return;
  start_ = start;
  finish_ = finish;
  if (OnChange) OnChange();
}

TIvrInterval* TIvrTimeLine::Add(double start, double finish, TIvpScheduleInterval* source) {
  auto interval = std::make_unique<TIvrInterval>(start, finish, source);
  // The callback keeps the line's address, so a line must not move in memory while it has
  // intervals; the grid holds lines by unique_ptr for that.
  interval->OnChange = [this] { Changed(); };
  intervals_.push_back(std::move(interval));
  Changed();
  // The pointer stays valid while the list grows, since only the unique_ptr moves. It ends with
  // Remove or with the line.
  return intervals_.back().get();
}

void TIvrTimeLine::Remove(TIvrInterval* interval) {
  const auto found = std::find_if(intervals_.begin(), intervals_.end(),
                                  [&](const std::unique_ptr<TIvrInterval>& each) { return each.get() == interval; });
  if (found == intervals_.end()) return;
  intervals_.erase(found);
  // The interval is already destroyed here; the grid's check only compares addresses and does not
  // look into it. A pointer this line does not hold changes nothing and reports nothing.
  Changed();
}

// Where ranges overlap, the one added first wins.
TIvrInterval* TIvrTimeLine::IntervalAt(double t) const {
  for (const std::unique_ptr<TIvrInterval>& interval : intervals_)
    if (interval->Contains(t)) return interval.get();
  return nullptr;
}

// --- grid ---------------------------------------------------------------------

TIvrTimeGrid::TIvrTimeGrid(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::ClickFocus);
  scrollBar_ = new QScrollBar(Qt::Vertical, this);
  scrollBar_->hide();
  // Scrolling goes through the bar: code that wants another top row sets the bar's value, and
  // topRow_ follows here.
  QObject::connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
    topRow_ = value;
    update();
  });
  autoScrollTimer_ = new QTimer(this);
  QObject::connect(autoScrollTimer_, &QTimer::timeout, this, [this] { AutoScrollTick(); });
}

TIvrTimeGrid::~TIvrTimeGrid() = default;

TIvrTimeLine* TIvrTimeGrid::AddDay(const QString& caption) {
  days_.push_back(std::make_unique<TIvrTimeLine>(caption));
  TIvrTimeLine* line = days_.back().get();
  line->OnChange = [this] { Changed(); };
  UpdateScrollBar();
  Changed();
  return line;
}

void TIvrTimeGrid::ClearDays() {
  // The intervals die with their lines, so the pointer to one of them is dropped first.
  clickedInterval_ = nullptr;
  days_.clear();
  UpdateScrollBar();
  Changed();
}

void TIvrTimeGrid::EndUpdate() {
  // Only the call that brings the count to 0 repaints: from 2, the first call leaves 1 and does
  // nothing more. A surplus call is ignored and the count stays at 0.
  if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

void TIvrTimeGrid::Changed() {
  // A range removed under a click selection must not be left behind as a dangling pointer.
  if (clickedInterval_) {
    bool present = false;
    for (const auto& day : days_)
      for (const auto& interval : day->Intervals()) present = present || interval.get() == clickedInterval_;
    if (!present) clickedInterval_ = nullptr;
  }
  // An open update holds back just the repaint; the check of the clicked interval above runs
  // regardless.
  if (updateCount_ == 0) update();
}

void TIvrTimeGrid::SelectionChanged() {
  if (OnSelectionChanged) OnSelectionChanged();
}

// Day and time are taken separately, since the two ends may be any opposite corners: {1, 0.75} and
// {3, 0.25} have the minimum {1, 0.25} and the maximum {3, 0.75}.
TIvrGridPosition TIvrTimeGrid::SelectionMin() const {
  return {std::min(selStart_.Day, selFinish_.Day), std::min(selStart_.Time, selFinish_.Time)};
}

TIvrGridPosition TIvrTimeGrid::SelectionMax() const {
  return {std::max(selStart_.Day, selFinish_.Day), std::max(selStart_.Time, selFinish_.Time)};
}

void TIvrTimeGrid::SetSelectionStart(std::int32_t day, double time) {
  const TIvrGridPosition position{day, time};
  if (position == selStart_) return;
  // Painting rounds to snapStep_, so an hour step left from a drag would show a time set by code
  // in the wrong place.
  snapStep_ = kMinuteStep;
  selStart_ = position;
  if (hasSelection_) update();
}

void TIvrTimeGrid::SetSelectionFinish(std::int32_t day, double time) {
  const TIvrGridPosition position{day, time};
  if (position == selFinish_) return;
  snapStep_ = kMinuteStep;
  selFinish_ = position;
  if (hasSelection_) update();
}

void TIvrTimeGrid::SetHasSelection(bool value) {
  if (value == hasSelection_) return;
  hasSelection_ = value;
  update();
  SelectionChanged();
}

// isVisibleTo answers whether the bar would show along with the grid, so the width is right even
// before the grid itself is on screen.
int TIvrTimeGrid::ScrollBarWidth() const { return scrollBar_->isVisibleTo(this) ? scrollBar_->width() : 0; }

// One row height goes to the time scale on top: a height of 210 with rows of 20 gives 10 - 1 = 9
// rows.
int TIvrTimeGrid::VisibleRows() const { return std::max(height() / kRowHeight - 1, 0); }

// For a width of 505 without a scroll bar the scale is 480 pixels, and time 0.5 lies 240 pixels
// right of the caption column. The minimum of 1 keeps the scale positive in a very narrow grid.
int TIvrTimeGrid::TimeToX(double t) const {
  int scale = width() - ScrollBarWidth() - 25;
  if (scale <= 0) scale = 1;
  return static_cast<int>(std::lround(t * scale)) + kCaptionWidth;
}

TIvrGridPosition TIvrTimeGrid::PositionAt(QPoint point) const {
  if (days_.empty()) return {};
  // Band 0 is the time scale, so band 1 is topRow_: with topRow_ 2, a point in band 3 is day 2 - 1
  // + 3 = 4. Points on the scale count as the first visible row, points below the last day as that
  // day.
  const int day = std::min(topRow_ - 1 + std::max(point.y(), kRowHeight) / kRowHeight, DayCount() - 1);
  const int free = width() - ScrollBarWidth();
  const double scale = free - 25 <= 0 ? 2 : free - 24;
  // Points left of the axis give 0 and points right of it give 1, so a drag may leave the grid.
  const double time = std::min(1.0, (std::max(point.x(), kCaptionWidth - 1) - (kCaptionWidth - 1)) / scale);
  return {std::max(day, 0), time};
}

// Rounds to the nearest multiple of step: 0.26 by 0.25 gives 0.25. In the default rounding mode a
// tie goes to the even multiple, so 0.625 gives 0.5.
double TIvrTimeGrid::Snap(double t, double step) { return step * std::nearbyint(t / step); }

void TIvrTimeGrid::UpdateScrollBar() {
  if (!parentWidget()) return;
  const bool wasShown = scrollBar_->isVisibleTo(this);
  scrollBar_->hide();
  const bool needed = VisibleRows() < DayCount();
  if (needed) {
    // The range comes before the value, because the bar clamps to it. If days were removed, a bar
    // at 8 with 5 days left drops to 4 and its signal takes topRow_ along.
    scrollBar_->setRange(0, DayCount() - 1);
    scrollBar_->setPageStep(std::max(VisibleRows(), 1));
    const int barWidth = scrollBar_->sizeHint().width();
    scrollBar_->setGeometry(width() - barWidth, 0, barWidth, height());
    scrollBar_->setValue(topRow_);
    scrollBar_->show();
  } else {
    topRow_ = 0;
  }
  // The bar takes width from the time axis, so its coming or going shifts every x position.
  if (wasShown != needed) update();
}

void TIvrTimeGrid::resizeEvent(QResizeEvent*) { UpdateScrollBar(); }

QColor TIvrTimeGrid::HeaderColor() const { return palette().color(QPalette::Button); }

QColor TIvrTimeGrid::HeaderTextColor() const { return palette().color(QPalette::ButtonText); }

void TIvrTimeGrid::UpdateSnapStep(Qt::KeyboardModifiers modifiers) {
  const double step = modifiers.testFlag(Qt::ShiftModifier) ? kMinuteStep : kHourStep;
  if (step == snapStep_) return;
  // The selection is painted rounded to this step, so pressing or releasing Shift during a drag
  // shows at the next move.
  snapStep_ = step;
  update();
}

void TIvrTimeGrid::mousePressEvent(QMouseEvent* event) {
  if (readOnly_ || event->button() != Qt::LeftButton) return;
  // The press grabs the mouse by itself until the release.
  setFocus(Qt::MouseFocusReason);
  dragging_ = true;
  UpdateSnapStep(event->modifiers());
  downPoint_ = lastPoint_ = event->position().toPoint();
  selStart_ = PositionAt(downPoint_);
  SetHasSelection(false);
  clickedInterval_ = nullptr;
  // Holds until the mouse leaves the pressed point, and returning there does not restore it.
  isClick_ = true;
}

void TIvrTimeGrid::mouseMoveEvent(QMouseEvent* event) {
  if (readOnly_ || !dragging_) return;
  const QPoint point = event->position().toPoint();
  lastPoint_ = point;
  if (point != downPoint_) isClick_ = false;
  UpdateSnapStep(event->modifiers());
  UpdateAutoScroll(point);
  // Only sideways movement spans time; straight above or below the pressed point there is nothing
  // to select.
  if (point.x() != downPoint_.x()) {
    selFinish_ = PositionAt(point);
    // The start is rounded here rather than at the press, because Shift may have changed the step
    // since.
    selStart_.Time = Snap(selStart_.Time, snapStep_);
    selFinish_.Time = Snap(selFinish_.Time, snapStep_);
    SelectionChanged();
    update();
    SetHasSelection(true);
  } else {
    SetHasSelection(false);
  }
}

void TIvrTimeGrid::mouseReleaseEvent(QMouseEvent* event) {
  if (readOnly_ || !dragging_ || event->button() != Qt::LeftButton) return;
  autoScrollTimer_->stop();
  dragging_ = false;
  if (isClick_) {
    const TIvrGridPosition at = PositionAt(event->position().toPoint());
    TIvrInterval* interval = at.Day < DayCount() && !days_.empty() ? GetDay(at.Day)->IntervalAt(at.Time) : nullptr;
    if (interval) {
      selStart_ = {at.Day, interval->Start()};
      selFinish_ = {at.Day, interval->Finish()};
      clickedInterval_ = interval;
      // The fields are set directly, not through SetHasSelection, so that listeners get one report
      // below with everything in place.
      hasSelection_ = true;
      // The interval's own times must not be rounded to hours when painted.
      snapStep_ = kMinuteStep;
    } else {
      selStart_ = selFinish_ = {};
      hasSelection_ = false;
    }
    update();
    SelectionChanged();
  } else if (hasSelection_) {
    selStart_.Time = Snap(selStart_.Time, snapStep_);
    selFinish_.Time = Snap(selFinish_.Time, snapStep_);
    // Both corners are computed before either end is overwritten, since each of them reads both
    // ends.
    const TIvrGridPosition low = SelectionMin();
    const TIvrGridPosition high = SelectionMax();
    selStart_ = low;
    selFinish_ = high;
    // A drag whose ends round to the same time, say both to 0.25, leaves no selection.
    hasSelection_ = selStart_.Time != selFinish_.Time;
    SelectionChanged();
    update();
  }
}

void TIvrTimeGrid::UpdateAutoScroll(QPoint point) {
  const bool nearBottom = point.y() >= height() - kEdgeZone && topRow_ + VisibleRows() < DayCount();
  const bool nearTop = point.y() < kEdgeZone;
  if (scrollBar_->isVisibleTo(this) && (nearBottom || nearTop)) {
    // A running timer is left alone: restarting it at every move would keep putting off the first
    // step.
    if (!autoScrollTimer_->isActive()) autoScrollTimer_->start(kFirstAutoScrollDelay);
  } else {
    autoScrollTimer_->stop();
  }
}

void TIvrTimeGrid::AutoScrollTick() {
  bool moved = false;
  if (scrollBar_->isVisibleTo(this)) {
    const int before = scrollBar_->value();
    // A mouse held still sends no move events, so the last known point decides.
    if (lastPoint_.y() >= height() - kEdgeZone && topRow_ + VisibleRows() < DayCount())
      scrollBar_->setValue(before + scrollBar_->singleStep());
    else if (lastPoint_.y() < kEdgeZone)
      scrollBar_->setValue(before - scrollBar_->singleStep());
    // The bar stops at its ends, so an unchanged value means there is nothing left to scroll and
    // the timer can stop.
    moved = scrollBar_->value() != before;
  }
  if (moved)
    autoScrollTimer_->setInterval(kAutoScrollDelay);
  else
    autoScrollTimer_->stop();
}

void TIvrTimeGrid::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.fillRect(rect(), HeaderColor());
  const TIvrSkin* skin = CurrentSkin();
  const TIvrSkinElement* header = skin ? skin->Element(QStringLiteral("Common"), QStringLiteral("Header")) : nullptr;
  const TIvrSkinElement* marked =
      skin ? skin->Element(QStringLiteral("Scheduler"), QStringLiteral("TimeGridHeaderSelected")) : nullptr;
  const auto drawHeader = [&](const QRect& cell) {
    if (header) {
      header->Draw(painter, cell, 0);
    } else {
      painter.fillRect(cell, HeaderColor());
      painter.setPen(palette().color(QPalette::Mid));
      painter.drawRect(cell.adjusted(0, 0, -1, -1));
    }
  };

  const int right = width() - ScrollBarWidth();
  // Near the end fewer days remain than fit: with topRow_ 8 of 10 days, two rows are drawn.
  const int rows = std::min(VisibleRows(), DayCount() - topRow_);
  const QColor border = palette().color(QPalette::Mid);
  for (int r = 0; r < rows; ++r) {
    const TIvrTimeLine* line = GetDay(topRow_ + r);
    const int top = kRowHeight + r * kRowHeight;
    // Built from two corners, both included, the row is one pixel taller than kRowHeight, so its
    // bottom line falls on the next row's top line.
    const QRect row(QPoint(kCaptionWidth, top), QPoint(right - 1, top + kRowHeight));
    painter.fillRect(row, palette().color(QPalette::Base));
    painter.setPen(border);
    painter.drawRect(row);
    for (int hour = 0; hour < 24; ++hour) {
      const int x = TimeToX(hour / 24.0);
      painter.drawLine(x, top, x, top + kRowHeight);
    }
    for (const auto& interval : line->Intervals()) {
      if (interval->Empty()) continue;
      // One pixel is left free above and below, so the row's border lines stay visible.
      const QRect range(QPoint(TimeToX(interval->Start()), top + 1),
                        QPoint(TimeToX(interval->Finish()), top + kRowHeight - 1));
      if (marked)
        marked->Draw(painter, range, 0);
      else
        painter.fillRect(range, palette().color(QPalette::Highlight));
    }
  }
  // Captions come in a second pass, on top of the row borders drawn before.
  for (int r = 0; r < rows; ++r) {
    const QRect cell(0, kRowHeight + r * kRowHeight, kCaptionWidth, kRowHeight + 1);
    drawHeader(cell);
    painter.setPen(HeaderTextColor());
    painter.drawText(cell, Qt::AlignCenter, GetDay(topRow_ + r)->Caption());
  }

  const QRect scale(QPoint(0, 0), QPoint(TimeToX(1), kRowHeight - 1));
  drawHeader(scale);
  painter.setPen(HeaderTextColor());
  for (int hour = 0; hour < 24; ++hour) {
    const int x = TimeToX(hour / 24.0);
    const bool labelled = hour % kLabelEvery == 0;
    if (labelled) {
      const QString label = QString::number(hour);
      const int half = painter.fontMetrics().horizontalAdvance(label) / 2;
      // A label that would stick out of the widget is left out rather than cut; its tick is still
      // drawn.
      if (x - half >= 0 && x + half <= width())
        painter.drawText(QRect(x - half - 1, 2, 2 * half + 2, kRowHeight - 2), Qt::AlignHCenter | Qt::AlignTop, label);
    }
    const int tick = labelled ? 5 : 2;
    painter.drawLine(x, kRowHeight - tick, x, kRowHeight - 1);
  }

  if (!hasSelection_) return;
  const TIvrGridPosition low = SelectionMin();
  const TIvrGridPosition high = SelectionMax();
  // Days become visible rows: with topRow_ 4, days 2 to 6 give rows 0 to 2. A selection scrolled
  // wholly out of view ends with first above last and is not drawn.
  const int firstRow = std::max(low.Day - topRow_, 0);
  const int lastRow = std::min(high.Day - topRow_, rows - 1);
  if (firstRow > lastRow) return;
  const int left = std::clamp(TimeToX(Snap(low.Time, snapStep_)), kCaptionWidth, right);
  const int rightEdge = std::clamp(TimeToX(Snap(high.Time, snapStep_)), kCaptionWidth, right);
  const QRect selection(QPoint(left, kRowHeight + firstRow * kRowHeight),
                        QPoint(rightEdge, kRowHeight + (lastRow + 1) * kRowHeight));
  // Each channel at 60 % of itself: 40 % black over it.
  painter.fillRect(selection, QColor(0, 0, 0, 102));
  painter.setPen(Qt::black);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(selection);
}

} // namespace Ivra
