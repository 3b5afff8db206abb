// How a grid cell looks: what one shared style gives every row that looks the same.
#pragma once

#include <QColor>
#include <QFont>

namespace Ivra {

struct TIvrCellStyle {
  QColor Color;      // background
  QColor TextColor;  // text and font
  QFont Font;
};

} // namespace Ivra
