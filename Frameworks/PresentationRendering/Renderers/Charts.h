// Enters the renderers that draw values in the host's factory: the
// statistics (pie chart or table) and the schedule's time grid.
#pragma once

namespace Ivra {

void registerChartRenderers();

} // namespace Ivra
