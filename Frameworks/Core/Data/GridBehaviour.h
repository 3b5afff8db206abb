// How a grid shows its rows. Stored grid definitions and the presentation
// grid share these values, and one program includes both, so the type is
// declared once, here, below both layers.
#pragma once

#include <cstdint>

namespace Ivra {

enum class TIvpGridBehaviour : std::uint8_t { Table = 0, SingleCard = 1, MultipleCards = 2, TableAsSingleCard = 3 };

} // namespace Ivra
