// Enters the grid renderer in the host's factory.
#pragma once

namespace Ivra {

void registerGridRenderers();

} // namespace Ivra
