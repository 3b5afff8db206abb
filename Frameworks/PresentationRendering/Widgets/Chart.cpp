/*
 * Draws a pie chart with a legend and reports clicks on legend entries. An item enters itself in
 * its chart when constructed and leaves when destroyed; the chart keeps the items sorted and their
 * values totalled, and deletes those that remain when it goes. The layout is worked out afresh
 * from the widget's size for each paint and mouse move, so drawing and hit testing use the same
 * rectangles. A mouse move sets the hot item, which painting highlights and a release of the left
 * button hands to OnItemClick.
 */
#include "Frameworks/PresentationRendering/Widgets/Chart.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace Ivra {
namespace {
constexpr int kMargin = 8;
constexpr int kMinLegendWidth = 100;
constexpr int kMarkerSize = 8;
// Tall enough that wrapped text is measured in full.
constexpr int kUnboundedHeight = 100000;

// Angles as the chart counts them (degrees, clockwise from 3 o'clock) to
// QPainter's sixteenths of a degree, counter-clockwise.
int painterAngle(int degrees) { return -degrees * 16; }
} // namespace

// --- items ------------------------------------------------------------------

TIvrChartItem::TIvrChartItem(TIvrChart* chart) : chart_(chart) { chart_->ItemAdded(this); }

TIvrChartItem::~TIvrChartItem() { chart_->ItemRemoved(this); }

void TIvrChartItem::SetCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  chart_->update();
}

void TIvrChartItem::SetValue(std::int32_t value) {
  if (value == value_) return;
  value_ = value;
  // The slices are shares of the total, so it has to be right before the repaint.
  chart_->Recount();
  chart_->update();
}

void TIvrChartItem::SetColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  chart_->update();
}

void TIvrChartItem::SetTextColor(const QColor& color) {
  if (color == textColor_) return;
  textColor_ = color;
  chart_->update();
}

void TIvrChartItem::SetOrder(std::int32_t order) {
  if (order == order_) return;
  order_ = order;
  chart_->Sort();
  chart_->update();
}

// --- chart ------------------------------------------------------------------

TIvrChart::TIvrChart(QWidget* parent) : QWidget(parent) {
  // Without tracking, Qt sends move events only while a button is held, and the entry under the
  // pointer would not light up.
  setMouseTracking(true);
  items_.reserve(16);
}

TIvrChart::~TIvrChart() {
  // Set before the loop because each delete calls back into ItemRemoved, which would otherwise
  // erase from the vector being walked.
  destroying_ = true;
  for (TIvrChartItem* item : items_) delete item;
}

void TIvrChart::SetShowLegend(bool show) {
  if (show == showLegend_) return;
  showLegend_ = show;
  update();
}

void TIvrChart::SetShowValues(bool show) {
  if (show == showValues_) return;
  showValues_ = show;
  update();
}

void TIvrChart::ItemAdded(TIvrChartItem* item) {
  items_.push_back(item);
  Sort();
  Recount();
}

void TIvrChart::ItemRemoved(TIvrChartItem* item) {
  if (destroying_) return;
  std::erase(items_, item);
  // The hand cursor goes with the entry it pointed at.
  if (hotItem_ == item) SetHotItem(nullptr);
  Sort();
  Recount();
  update();
}

void TIvrChart::Sort() {
  // Stable, so items of equal order keep their sequence and do not swap slices.
  std::stable_sort(items_.begin(), items_.end(),
                   [](const TIvrChartItem* a, const TIvrChartItem* b) { return a->Order() < b->Order(); });
}

void TIvrChart::Recount() {
  total_ = 0;
  for (const TIvrChartItem* item : items_) total_ += item->Value();
}

void TIvrChart::SetHotItem(TIvrChartItem* item) {
  if (item == hotItem_) return;
  hotItem_ = item;
  if (item)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  update();
}

// --- pie --------------------------------------------------------------------

TIvrChartPie::TIvrChartPie(QWidget* parent) : TIvrChart(parent) {}

void TIvrChartPie::SetMaxRadius(int maxRadius) {
  if (maxRadius == maxRadius_) return;
  maxRadius_ = maxRadius;
  update();
}

void TIvrChartPie::SetPieOnLeft(bool pieOnLeft) {
  if (pieOnLeft == pieOnLeft_) return;
  pieOnLeft_ = pieOnLeft;
  update();
}

int TIvrChartPie::Diameter(int width, int height) const {
  // A margin is kept on both sides, and a maxRadius_ of 0 sets no limit: 300 by 200 gives 184, or
  // 100 with a maximum radius of 50.
  int diameter = std::min(width - 2 * kMargin, height - 2 * kMargin);
  if (maxRadius_ != 0) diameter = std::min(diameter, 2 * maxRadius_);
  return std::max(diameter, 0);
}

TIvrChartPie::TLayout TIvrChartPie::Layout() const {
  const QRect client = rect();
  const int width = client.width();
  const int diameter = Diameter(width, client.height());
  TLayout layout;
  // The legend goes beside the pie when 100 pixels remain. With no maximum radius, 300 by 200
  // leaves 300 - 184 - 16 = 100 and just qualifies; a width of 299 puts it below.
  layout.LegendBeside = width - diameter - 2 * kMargin >= kMinLegendWidth;
  const int bottom = client.top() + client.height() - kMargin;
  int pieLeft = client.left() + (width - diameter) / 2;
  if (ShowLegend()) {
    int left = 0;
    int right = 0;
    int top = client.top() + kMargin;
    const int clientRight = client.left() + width;
    if (layout.LegendBeside && pieOnLeft_) {
      left = client.left() + diameter + 2 * kMargin;
      right = clientRight - kMargin;
      pieLeft = client.left() + kMargin;
    } else if (layout.LegendBeside) {
      left = client.left() + kMargin;
      right = clientRight - diameter - 2 * kMargin;
      pieLeft = client.left() + width - diameter - kMargin;
    } else {
      left = client.left() + kMargin;
      right = clientRight - kMargin;
      top = client.top() + diameter + 2 * kMargin;
    }
    // right and bottom lie one past the edge, while a QRect made of two points includes its second
    // point, hence the - 1.
    layout.Legend = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
  }
  layout.Pie = QRect(pieLeft, client.top() + kMargin, diameter, diameter);
  return layout;
}

std::vector<int> TIvrChartPie::Sweeps() const {
  std::vector<int> sweeps;
  sweeps.reserve(Items().size());
  // Shares are rounded to whole degrees one by one: 1 of 8 is 45, and 1 of 16 is 22.5, which the
  // default rounding mode takes to the even 22.
  for (const TIvrChartItem* item : Items())
    // Without a total there are no shares to draw: every slice stays empty.
    sweeps.push_back(Total() == 0 ? 0
                                  : static_cast<int>(std::nearbyint(static_cast<double>(item->Value()) /
                                                                    static_cast<double>(Total()) * 360.0)));
  return sweeps;
}

QString TIvrChartPie::ItemText(int index) const {
  const TIvrChartItem* item = Items().at(static_cast<std::size_t>(index));
  return ShowValues() ? QStringLiteral("%1 - %2").arg(item->Caption()).arg(item->Value()) : item->Caption();
}

QRect TIvrChartPie::TextRectIn(int index, int top, int left, int right) const {
  // Leaves room for the marker before the text and a margin after it: from 200 to 292 the text
  // starts at 216 and is 68 wide.
  const QRect bounds(left + 2 * kMargin, top, std::max(right - kMargin - left - 2 * kMargin, 1), kUnboundedHeight);
  const QRect needed = fontMetrics().boundingRect(bounds, Qt::TextWordWrap, ItemText(index));
  // The full column width is kept, so the pointer also hits an entry beyond the end of a short
  // caption.
  return QRect(bounds.left(), top, bounds.width(), needed.height());
}

QRect TIvrChartPie::ItemTextRect(int index, int top) const {
  const QRect legend = Layout().Legend;
  return TextRectIn(index, top, legend.left(), legend.left() + legend.width());
}

QRect TIvrChartPie::MarkerRect(const QRect& textRect) const {
  const int left = textRect.left() - 2 * kMargin;
  const int top = (textRect.top() + textRect.top() + textRect.height() - kMarkerSize) / 2;
  return QRect(left, top, kMarkerSize, kMarkerSize);
}

std::vector<QRect> TIvrChartPie::StackEntries(int left, int right, int top) const {
  // One rectangle per item in the order of Items, so both share an index. Nothing is cut at the
  // bottom: entries may run past the legend.
  std::vector<QRect> rects;
  rects.reserve(Items().size());
  for (int i = 0; i < static_cast<int>(Items().size()); ++i) {
    const QRect text = TextRectIn(i, top, left, right);
    rects.push_back(text);
    top = text.top() + text.height() + kMargin;
  }
  return rects;
}

std::vector<QRect> TIvrChartPie::LegendTextRects() const {
  // No rectangles while the legend is hidden, so no entry can become hot.
  if (!ShowLegend()) return {};
  const QRect legend = Layout().Legend;
  return StackEntries(legend.left(), legend.left() + legend.width(), legend.top());
}

int TIvrChartPie::PreferredHeight() const {
  const int width = rect().width();
  // The height is what is being asked, so the width alone sets the diameter. Without a maximum
  // radius the pie takes the whole width, and the legend counts as below it.
  int diameter = std::max(width - 2 * kMargin, 0);
  if (maxRadius_ != 0) diameter = std::min(diameter, 2 * maxRadius_);
  int height = diameter + 2 * kMargin;
  // Also guards back() below, which needs at least one rectangle.
  if (!ShowLegend() || Items().empty()) return height;
  const bool beside = width - diameter - 2 * kMargin >= kMinLegendWidth;
  int left = kMargin;
  int right = width - kMargin;
  int top = diameter + 2 * kMargin;
  if (beside) {
    top = 0;
    if (pieOnLeft_)
      left = diameter + 2 * kMargin;
    else
      right = width - diameter - 2 * kMargin;
  }
  const QRect last = StackEntries(left, right, top).back();
  return std::max(height, last.top() + last.height() + kMargin);
}

void TIvrChartPie::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), palette().color(QPalette::Base));
  const QColor lineColor = palette().color(QPalette::ButtonText);
  const QPen thin(lineColor, 1);
  const QPen thick(lineColor, 3);
  const TLayout layout = Layout();
  const QRect& pie = layout.Pie;
  const int diameter = pie.width();

  painter.setPen(thin);
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(pie);

  const std::vector<int> sweeps = Sweeps();
  const int count = static_cast<int>(Items().size());
  // 270 degrees clockwise from 3 o'clock is 12 o'clock, so the first slice starts at the top.
  int start = 270;
  for (int i = 0; i < count; ++i) {
    const TIvrChartItem* item = Items()[static_cast<std::size_t>(i)];
    painter.setPen(Qt::NoPen);
    painter.setBrush(item->Color());
    painter.drawPie(pie, painterAngle(start), painterAngle(sweeps[static_cast<std::size_t>(i)]));
    if (item == HotItem()) {
      painter.setPen(thick);
      painter.setBrush(Qt::NoBrush);
      painter.drawArc(pie, painterAngle(start), painterAngle(sweeps[static_cast<std::size_t>(i)]));
    }
    start += sweeps[static_cast<std::size_t>(i)];
  }

  // Borders come after the slices, whose fill would cover them. A single slice needs no border,
  // and without a total the lines would fall on each other.
  if (count >= 2 && Total() != 0) {
    const QPoint centre(pie.left() + diameter / 2, pie.top() + diameter / 2);
    const double radius = diameter / 2;
    int angle = 270;
    for (int i = 0; i < count; ++i) {
      angle += sweeps[static_cast<std::size_t>(i)];
      // Widget y grows downwards, so growing angles run clockwise, matching the slices.
      const double radians = angle * std::numbers::pi / 180.0;
      const QPoint end(centre.x() + static_cast<int>(std::lround(radius * std::cos(radians))),
                       centre.y() + static_cast<int>(std::lround(radius * std::sin(radians))));
      // The line after the last item borders the first.
      const TIvrChartItem* before = Items()[static_cast<std::size_t>(i)];
      const TIvrChartItem* after = Items()[static_cast<std::size_t>((i + 1) % count)];
      const bool hot = HotItem() && (before == HotItem() || after == HotItem());
      painter.setPen(hot ? thick : thin);
      painter.drawLine(centre, end);
    }
  }

  if (!ShowLegend()) return;
  const std::vector<QRect> texts = LegendTextRects();
  for (int i = 0; i < count; ++i) {
    const TIvrChartItem* item = Items()[static_cast<std::size_t>(i)];
    const QRect& text = texts[static_cast<std::size_t>(i)];
    painter.setPen(thin);
    painter.setBrush(item->Color());
    painter.drawRect(MarkerRect(text));
    // Starts from the widget's font in each round, so the underline does not pass on to the next
    // entry.
    QFont font = this->font();
    font.setUnderline(item == HotItem());
    painter.setFont(font);
    painter.setPen(item == HotItem() ? QColor(Qt::blue) : QColor(Qt::black));
    painter.setBrush(Qt::NoBrush);
    // Cut to the legend's area: the last line that does not fit ends in an ellipsis.
    const QRect visible = text.intersected(layout.Legend);
    const QFontMetrics metrics(font);
    QString shown = ItemText(i);
    if (visible.height() < text.height()) {
      // The text is cut as one line as long as the visible lines together: 45 pixels at a spacing
      // of 15 hold 3 lines, and a width of 68 gives 204.
      const int lines = std::max(visible.height() / std::max(metrics.lineSpacing(), 1), 1);
      shown = metrics.elidedText(shown, Qt::ElideRight, visible.width() * lines);
    }
    painter.drawText(visible, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, shown);
  }
}

void TIvrChartPie::mouseMoveEvent(QMouseEvent* event) {
  TIvrChartItem* hot = nullptr;
  const QPoint at = event->position().toPoint();
  const std::vector<QRect> texts = LegendTextRects();
  // The marker counts as part of its entry. A miss leaves hot null, which clears the old
  // highlight.
  for (std::size_t i = 0; i < texts.size() && !hot; ++i)
    if (texts[i].contains(at) || MarkerRect(texts[i]).contains(at)) hot = Items()[i];
  SetHotItem(hot);
}

void TIvrChartPie::mouseReleaseEvent(QMouseEvent* event) {
  // The entry comes from the last move or leave, not from this event's position.
  if (event->button() == Qt::LeftButton && HotItem() && OnItemClick) OnItemClick(HotItem());
}

// No further move arrives once the pointer is outside, so the highlight is cleared here.
void TIvrChartPie::leaveEvent(QEvent*) { SetHotItem(nullptr); }

} // namespace Ivra
