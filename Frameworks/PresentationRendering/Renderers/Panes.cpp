#include "Frameworks/PresentationRendering/Renderers/Panes.h"

#include "Frameworks/PresentationRendering/Renderers/Splitter.h"

namespace Ivra {

void registerPaneRenderers() {
  TIvrSplitterRenderer::Register();
}

} // namespace Ivra
