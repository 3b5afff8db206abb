// The configurator layer's registrations, called by the program's main and by
// its test executable, after those of the layers below.
#pragma once

namespace Ivra {

void registerVarnholtModules();

// The device panes with the pane factory, each followed by the settings
// template blocks of its device type. The program's main calls it before
// the main window exists; once a process (later calls do nothing).
void registerVarnholtPanes();

} // namespace Ivra
