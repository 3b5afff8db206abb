/*
 * Grabs a picture of a control, disables the control and lies over it as its child, showing that
 * picture blended with Color. The constructor does all the setting up. Afterwards the event filter
 * follows the control's size and stacking, and each paint mixes the untouched snapshot afresh into
 * a reused buffer, so dimming never builds up.
 */
#include "Frameworks/PresentationRendering/Widgets/Translucent.h"

#include <QChildEvent>
#include <QEvent>
#include <QPainter>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Widgets.Translucent";

QWidget* checkedOwner(QWidget* owner) {
  IVC_ASSERT_MSG(owner, "A locker needs a control to cover");
  return owner;
}

} // namespace

TIvrControlLocker::TIvrControlLocker(QWidget* owner)
    : QWidget(checkedOwner(owner)), covered_(owner), wasDisabled_(owner->testAttribute(Qt::WA_Disabled)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Not shown yet, so the picture is the control's alone.
  snapshot_ = covered_->grab().toImage().convertToFormat(QImage::Format_RGB888);
  setGeometry(0, 0, covered_->width(), covered_->height());
  covered_->setEnabled(false);
  covered_->installEventFilter(this);
  show();
  raise();
}

TIvrControlLocker::~TIvrControlLocker() {
  covered_->removeEventFilter(this);
  if (!wasDisabled_) covered_->setEnabled(true);
}

bool TIvrControlLocker::eventFilter(QObject* watched, QEvent* event) {
  if (watched == covered_) {
    if (event->type() == QEvent::Resize)
      setGeometry(0, 0, covered_->width(), covered_->height());
    else if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child() != this)
      raise();
  }
  return QWidget::eventFilter(watched, event);
}

void TIvrControlLocker::paintEvent(QPaintEvent*) {
  if (buffer_.size() != size()) buffer_ = QImage(size(), QImage::Format_RGB888);
  // Beyond the picture (the control grew since it was locked) its background shows.
  buffer_.fill(covered_->palette().color(QPalette::Window));
  {
    // The block ends this painter before the loop below writes to the buffer's bytes directly.
    QPainter copy(&buffer_);
    copy.drawImage(QPoint(0, 0), snapshot_);
  }
  // Above 100 the colour's share, 100 - percent, would turn negative. At 50 with black, a channel
  // of 200 becomes (50 x 0 + 200 x 50) / 100 = 100.
  const int percent = Percent > 100 ? 100 : Percent;
  const int cover[3] = {Color.red(), Color.green(), Color.blue()};
  for (int y = 0; y < buffer_.height(); ++y) {
    // Rows are padded to 32 bits: 5 pixels take 16 bytes, not 15, so each row's start is fetched
    // anew.
    std::uint8_t* pixel = buffer_.scanLine(y);
    for (int x = 0; x < buffer_.width(); ++x, pixel += 3)
      for (int channel = 0; channel < 3; ++channel)
        pixel[channel] = static_cast<std::uint8_t>(((100 - percent) * cover[channel] + pixel[channel] * percent) / 100);
  }
  QPainter(this).drawImage(QPoint(0, 0), buffer_);
}

} // namespace Ivra
