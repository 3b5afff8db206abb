// The translucent cover a renderer puts over its control while the control's
// object is locked: a dimmed picture of the control as it was when locked.
// The control is disabled meanwhile, so neither it nor anything inside it
// takes input; the cover is a child of the control and takes none either,
// so nothing meant for another control or window ever reaches it.
#pragma once

#include <cstdint>

#include <QColor>
#include <QImage>
#include <QWidget>

namespace Ivra {

class TIvrControlLocker : public QWidget {
public:
  // Covers `owner` (which must be set) and disables it.
  explicit TIvrControlLocker(QWidget* owner);
  // Enables the control again, unless it had been disabled before it was locked.
  ~TIvrControlLocker() override;

  // Each channel shown: ((100 - Percent) x Color's + the picture's x Percent) / 100.
  std::uint8_t Percent = 50;
  QColor Color = Qt::black;

  [[nodiscard]] const QImage& Snapshot() const noexcept { return snapshot_; }

protected:
  void paintEvent(QPaintEvent* event) override;
  // Follows the control's size, and stays above children added to it later.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* covered_;
  bool wasDisabled_;
  QImage snapshot_;  // 24-bit
  QImage buffer_;    // 24-bit
};

} // namespace Ivra
