#include "Frameworks/PresentationRendering/Renderers/Panes.h"

#include "Frameworks/PresentationRendering/Renderers/NavBar.h"
#include "Frameworks/PresentationRendering/Renderers/PageList.h"
#include "Frameworks/PresentationRendering/Renderers/Splitter.h"
#include "Frameworks/PresentationRendering/Renderers/StaticText.h"
#include "Frameworks/PresentationRendering/Renderers/Tree.h"

namespace Ivra {

void registerPaneRenderers() {
  registerBarRenderers();
  TIvrPageListRenderer::Register();
  TIvrSplitterRenderer::Register();
  TIvrStaticTextRenderer::Register();
  TIvrTreeRenderer::Register();
}

} // namespace Ivra
