/*
 * Brings the registration of the pane renderers together in one call, with the embedded resources
 * registered ahead of them.
 */
#include "Frameworks/PresentationRendering/Renderers/Panes.h"

#include <mutex>

#include "Frameworks/PresentationRendering/Renderers/NavBar.h"
#include "Frameworks/PresentationRendering/Renderers/PageList.h"
#include "Frameworks/PresentationRendering/Renderers/Splitter.h"
#include "Frameworks/PresentationRendering/Renderers/StaticText.h"
#include "Frameworks/PresentationRendering/Renderers/Tree.h"

namespace Ivra {

// The rendering layer's embedded resources (the static text's severity marks).
void registerRenderingResources();

void registerPaneRenderers() {
  static std::once_flag once;
  // The flag lets the resources be registered once per process, even with calls from several
  // threads; the renderer registrations below run again on each call.
  std::call_once(once, [] { registerRenderingResources(); });
  registerBarRenderers();
  TIvrPageListRenderer::Register();
  TIvrSplitterRenderer::Register();
  TIvrStaticTextRenderer::Register();
  TIvrTreeRenderer::Register();
}

} // namespace Ivra
