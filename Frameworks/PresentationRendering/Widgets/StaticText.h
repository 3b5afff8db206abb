// A message panel: an icon beside lines of text on a vertical gradient.
// Clickable, each line is a link: the line under the mouse is underlined,
// the cursor is a pointing hand, and a click reports the line's index.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

namespace Ivra {

class TIvrStaticText : public QWidget {
public:
  // Lines of Text are separated by these two characters, in this order.
  static constexpr std::string_view kLineBreak = "\n\r";
  // Space around the text and the icon, in pixels.
  static constexpr int kMargin = 8;

  explicit TIvrStaticText(QWidget* owner);

  // Rebuilds the lines and the height when the text changed.
  void SetText(const std::string& text);
  void SetClickable(bool value);
  void SetTopColor(const QColor& color);
  void SetBottomColor(const QColor& color);
  // A copy of `icon`; a null pixmap leaves no icon.
  void SetIcon(const QPixmap& icon);

  [[nodiscard]] const std::string& Text() const noexcept { return text_; }
  [[nodiscard]] const std::vector<std::string>& Lines() const noexcept { return lines_; }
  [[nodiscard]] bool Clickable() const noexcept { return clickable_; }
  [[nodiscard]] int HotLine() const noexcept { return hotLine_; }
  [[nodiscard]] QColor TopColor() const noexcept { return topColor_; }
  [[nodiscard]] QColor BottomColor() const noexcept { return bottomColor_; }
  [[nodiscard]] const QPixmap& Icon() const noexcept { return icon_; }

  // 0 without text; else the text's wrapped height with the margins.
  [[nodiscard]] int TotalHeight() const;
  [[nodiscard]] QRect TextRect() const;
  [[nodiscard]] QRect IconRect() const;
  // One rectangle per line, the next below the previous.
  [[nodiscard]] std::vector<QRect> LineRects() const;

  // Called on a click on a line, with its index.
  std::function<void(int lineIndex)> OnLineClick;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  [[nodiscard]] int wrappedHeight(const QString& text, int width) const;
  [[nodiscard]] QString shownText() const;
  void setHotLine(int line);
  void updateHeight();

  QPixmap icon_;
  bool clickable_ = false;
  std::string text_;
  std::vector<std::string> lines_;
  std::vector<QString> shownLines_;
  int hotLine_ = -1;
  QColor topColor_;
  // The gradient runs from top to bottom, the only direction drawn.
  QColor bottomColor_;
};

} // namespace Ivra
