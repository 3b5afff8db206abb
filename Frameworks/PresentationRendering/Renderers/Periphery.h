// Enters the renderers of the periphery (the clock) in the host's factory.
// The plugins host is no renderer: the program makes a TIvrPluginsManager
// beside its rendering host.
#pragma once

namespace Ivra {

void registerPeripheryRenderers();

} // namespace Ivra
