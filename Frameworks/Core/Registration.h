// The core layer's module registrations (container descriptions, script
// functions and the like). Called once, in order, by every program's main and
// by every test program's main, before anything else of the layer is used;
// nothing here starts a thread or reads a file.
#pragma once

namespace Ivra {

void registerCoreModules();

} // namespace Ivra
