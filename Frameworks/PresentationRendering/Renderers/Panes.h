// Enters the renderers that lay out a pane (splitters, page lists,
// navigation and explorer bars, trees, static text) in the host's factory.
#pragma once

namespace Ivra {

void registerPaneRenderers();

} // namespace Ivra
