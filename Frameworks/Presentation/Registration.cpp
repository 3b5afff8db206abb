#include "Frameworks/Presentation/Registration.h"

#include <mutex>

namespace Ivra {

// Defined by the source the build generates from the layer's resource folder.
void registerPresentationResources();

void registerPresentationModules() {
  static std::once_flag once;
  std::call_once(once, [] { registerPresentationResources(); });
}

} // namespace Ivra
