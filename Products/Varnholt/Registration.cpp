#include "Products/Varnholt/Registration.h"

#include <mutex>

namespace Ivra {

// Generated from the Resources folder.
void registerVarnholtResources();

void registerVarnholtModules() {
  static std::once_flag once;
  std::call_once(once, [] { registerVarnholtResources(); });
}

} // namespace Ivra
