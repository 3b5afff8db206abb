// Model colours as Qt colours. A model colour holds red in its low byte,
// green in the next and blue in the third; kIvpDefaultColor stands for the
// control's own colour.
#pragma once

#include <cstdint>

#include <QColor>

namespace Ivra {

[[nodiscard]] inline QColor ModelColor(std::uint32_t color) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>(color >> 8 & 0xFF),
                static_cast<int>(color >> 16 & 0xFF));
}

} // namespace Ivra
