#include "Frameworks/PresentationRendering/Renderers/Tools.h"

#include "Frameworks/PresentationRendering/Renderers/ToolBar.h"

namespace Ivra {

void registerToolRenderers() {
  TIvrToolBarRenderer::Register();
}

} // namespace Ivra
