/*
 * Lays out and paints a word-wrapped text panel whose height follows from its width. SetText
 * splits the text once into two parallel lists, one of plain strings and one of QStrings for
 * measuring and drawing. No layout is cached: painting and hit testing both work out the
 * rectangles afresh from the current width, font and icon, so they agree. When clickable, a mouse
 * move sets hotLine_, painting underlines that line and a left-button release reports it.
 */
#include "Frameworks/PresentationRendering/Widgets/StaticText.h"

#include <climits>

#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include "Frameworks/Core/Rtl/Utils.h"

namespace Ivra {
namespace {

constexpr int kTextFlags = Qt::TextWordWrap | Qt::TextDontClip | Qt::AlignLeft | Qt::AlignTop;

} // namespace

TIvrStaticText::TIvrStaticText(QWidget* owner) : QWidget(owner) {
  // Without tracking, Qt sends move events only while a button is held, and no line would turn hot
  // under a hovering mouse.
  setMouseTracking(true);
  updateHeight();
}

void TIvrStaticText::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  lines_.clear();
  shownLines_.clear();
  std::string rest = text;
  while (!rest.empty()) {
    std::string line;
    SplitAtFirst(rest, kLineBreak, line);
    lines_.push_back(line);
    shownLines_.push_back(QString::fromStdString(line));
  }
  // A shorter text may no longer have the hot line; an index that still exists stays hot.
  if (hotLine_ >= static_cast<int>(lines_.size())) hotLine_ = -1;
  updateHeight();
  update();
}

void TIvrStaticText::SetClickable(bool value) {
  if (value == clickable_) return;
  clickable_ = value;
  if (!value) setHotLine(-1);
  update();
}

void TIvrStaticText::SetTopColor(const QColor& color) {
  if (color == topColor_) return;
  topColor_ = color;
  update();
}

void TIvrStaticText::SetBottomColor(const QColor& color) {
  if (color == bottomColor_) return;
  bottomColor_ = color;
  update();
}

void TIvrStaticText::SetIcon(const QPixmap& icon) {
  icon_ = icon.isNull() ? QPixmap() : icon.copy();
  // The icon's width narrows the text, which may then wrap into more rows.
  updateHeight();
  update();
}

QString TIvrStaticText::shownText() const {
  QString text;
  for (std::size_t i = 0; i < shownLines_.size(); ++i) {
    if (i) text += QLatin1Char('\n');
    text += shownLines_[i];
  }
  return text;
}

// Measures with the same flags the painting uses. The rectangle is practically unlimited in
// height, so only the width restricts the text.
int TIvrStaticText::wrappedHeight(const QString& text, int width) const {
  return fontMetrics().boundingRect(QRect(0, 0, std::max(width, 1), INT_MAX / 2), kTextFlags, text).height();
}

// With a 32 pixel wide icon and a panel width of 200 the text starts at 32 + 2 * 8 = 48 and is 192
// - 48 = 144 wide; without an icon it starts at 8 and is 184 wide.
QRect TIvrStaticText::TextRect() const {
  const int left = icon_.isNull() || icon_.width() == 0 ? kMargin : icon_.width() + 2 * kMargin;
  const int right = width() - kMargin;
  const int textWidth = std::max(right - left, 1);
  return {left, kMargin, textWidth, text_.empty() ? 0 : wrappedHeight(shownText(), textWidth)};
}

int TIvrStaticText::TotalHeight() const {
  if (text_.empty()) return 0;
  const QRect rect = TextRect();
  return rect.top() + rect.height() + kMargin;
}

QRect TIvrStaticText::IconRect() const {
  return {kMargin, (TotalHeight() - icon_.height()) / 2, icon_.width(), icon_.height()};
}

// Each line is measured alone, so a wrapped one gets a taller rectangle: heights 15 and 30 give
// tops 8 and 23. Entry i belongs to line i of both lists.
std::vector<QRect> TIvrStaticText::LineRects() const {
  const QRect text = TextRect();
  std::vector<QRect> rects;
  int top = kMargin;
  for (const QString& line : shownLines_) {
    const int height = wrappedHeight(line, text.width());
    rects.emplace_back(text.left(), top, text.width(), height);
    top += height;
  }
  return rects;
}

void TIvrStaticText::updateHeight() {
  const int total = TotalHeight();
  // resize() leads back here through resizeEvent; the total depends on the width alone, so the
  // second pass finds it equal and the recursion ends.
  if (height() != total) resize(width(), total);
}

void TIvrStaticText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The height follows the width: wrapping changes with it.
  updateHeight();
}

void TIvrStaticText::paintEvent(QPaintEvent*) {
  if (text_.empty()) return;
  QPainter painter(this);
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, topColor_);
  gradient.setColorAt(1, bottomColor_);
  painter.fillRect(rect(), gradient);
  if (!icon_.isNull()) painter.drawPixmap(IconRect(), icon_);
  painter.setPen(palette().color(QPalette::WindowText));
  // Plain text is drawn as one block; links go line by line, since the underline belongs to a
  // single line's font.
  if (!clickable_) {
    painter.drawText(TextRect(), kTextFlags, shownText());
    return;
  }
  const std::vector<QRect> rects = LineRects();
  for (std::size_t i = 0; i < rects.size(); ++i) {
    QFont font = this->font();
    font.setUnderline(static_cast<int>(i) == hotLine_);
    painter.setFont(font);
    painter.drawText(rects[i], kTextFlags, shownLines_[i]);
  }
}

void TIvrStaticText::setHotLine(int line) {
  if (line == hotLine_) return;
  hotLine_ = line;
  if (line >= 0)
    setCursor(Qt::PointingHandCursor);
  else
    unsetCursor();
  update();
}

void TIvrStaticText::mouseMoveEvent(QMouseEvent* event) {
  QWidget::mouseMoveEvent(event);
  if (!clickable_) return;
  const QPoint at = event->position().toPoint();
  const std::vector<QRect> rects = LineRects();
  int line = -1;
  for (std::size_t i = 0; i < rects.size() && line < 0; ++i)
    if (rects[i].contains(at)) line = static_cast<int>(i);
  setHotLine(line);
}

void TIvrStaticText::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (clickable_) setHotLine(-1);
}

void TIvrStaticText::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (!clickable_ || event->button() != Qt::LeftButton) return;
  // The line reported is the one the last mouse move made hot, not one looked up from the release
  // point.
  if (OnLineClick && hotLine_ >= 0 && hotLine_ < static_cast<int>(lines_.size())) OnLineClick(hotLine_);
}

} // namespace Ivra
