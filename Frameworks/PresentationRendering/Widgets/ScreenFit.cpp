/*
 * Flips a rectangle above its anchor if it fits there, then clamps it to the screen's available
 * area.
 */
#include "Frameworks/PresentationRendering/Widgets/ScreenFit.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>

namespace Ivra {

QRect FitOnScreen(QRect bounds, const QRect& anchor) {
  const QScreen* screen = QGuiApplication::screenAt(anchor.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return bounds;
  const QRect area = screen->availableGeometry();
  if (bounds.bottom() > area.bottom() && anchor.top() - bounds.height() >= area.top())
    bounds.moveBottom(anchor.top() - 1);
  // The outer max wins, so a rectangle wider than the area starts at its left edge.
  bounds.moveLeft(std::max(area.left(), std::min(bounds.left(), area.right() - bounds.width() + 1)));
  bounds.moveTop(std::max(area.top(), std::min(bounds.top(), area.bottom() - bounds.height() + 1)));
  return bounds;
}

} // namespace Ivra
