// The configurator layer's registrations, called by the program's main and by
// its test executable, after those of the layers below.
#pragma once

namespace Ivra {

class TIvhSoDevicePaneFactory;

void registerVarnholtModules();

// The ten device panes with the pane factory. The program's main calls it
// after the layers' registrations (the hardware layer's carry the panes'
// settings template blocks) and before the main window exists; once a
// process (later calls do nothing).
void registerVarnholtPanes();
// The same ten registrations, made with the factory given.
void registerVarnholtPanes(TIvhSoDevicePaneFactory& factory);

} // namespace Ivra
