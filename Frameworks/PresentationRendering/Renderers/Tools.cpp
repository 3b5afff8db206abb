#include "Frameworks/PresentationRendering/Renderers/Tools.h"

#include "Frameworks/PresentationRendering/Renderers/EditControl.h"
#include "Frameworks/PresentationRendering/Renderers/ImageList.h"
#include "Frameworks/PresentationRendering/Renderers/ToolBar.h"

namespace Ivra {

void registerToolRenderers() {
  TIvrToolBarRenderer::Register();
  TIvrEditControlRenderer::Register();
  TIvrImageListRenderer::Register();
}

} // namespace Ivra
