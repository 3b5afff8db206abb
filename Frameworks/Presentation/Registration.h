// The presentation layer's explicit registrations; called once by main and
// by the layer's test program, after the core's.
#pragma once

namespace Ivra {

void registerPresentationModules();

} // namespace Ivra
