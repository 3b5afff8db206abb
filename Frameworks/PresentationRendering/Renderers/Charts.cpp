/*
 * Calls each renderer class's own Register; a renderer left out here is not entered by this
 * function.
 */
#include "Frameworks/PresentationRendering/Renderers/Charts.h"

#include "Frameworks/PresentationRendering/Renderers/Schedule.h"
#include "Frameworks/PresentationRendering/Renderers/Statistics.h"

namespace Ivra {

void registerChartRenderers() {
  TIvrAbstractStatisticsRenderer::Register();
  TIvrScheduleRenderer::Register();
}

} // namespace Ivra
