// The configurator layer's registrations, called by the program's main and by
// its test executable, after those of the layers below.
#pragma once

namespace Ivra {

void registerVarnholtModules();

} // namespace Ivra
