// Enters the renderers of tool bars, edit controls and image lists in the
// host's factory.
#pragma once

namespace Ivra {

void registerToolRenderers();

} // namespace Ivra
