/*
 * Passes the clock's renderer to the factory through one registration call.
 */
#include "Frameworks/PresentationRendering/Renderers/Periphery.h"

#include "Frameworks/PresentationRendering/Renderers/Clock.h"

namespace Ivra {

void registerPeripheryRenderers() { TIvrClockRenderer::Register(); }

} // namespace Ivra
