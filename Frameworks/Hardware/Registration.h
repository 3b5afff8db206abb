// The hardware layer's explicit registrations, in dependency order; called
// once by main and by the layer's test program, after the core's.
#pragma once

namespace Ivra {

void registerHardwareModules();

} // namespace Ivra
