#include "Frameworks/PresentationRendering/Renderers/Panes.h"

#include "Frameworks/PresentationRendering/Renderers/Splitter.h"
#include "Frameworks/PresentationRendering/Renderers/StaticText.h"

namespace Ivra {

void registerPaneRenderers() {
  TIvrSplitterRenderer::Register();
  TIvrStaticTextRenderer::Register();
}

} // namespace Ivra
