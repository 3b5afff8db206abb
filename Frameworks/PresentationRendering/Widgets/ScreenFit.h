// Where a window shown beside something (a hint, a popup) goes so that it
// shows whole: inside the screen's free area, and above what it belongs to
// when there is no room below it.
#pragma once

#include <QPoint>
#include <QRect>

namespace Ivra {

// `bounds` (global) moved inside the available area of the screen at
// `anchor`'s centre: shifted left from the right edge and right from the
// left one; when it reaches below the bottom it goes above `anchor` instead.
// A window larger than the screen keeps its top left corner on it.
[[nodiscard]] QRect FitOnScreen(QRect bounds, const QRect& anchor);

} // namespace Ivra
