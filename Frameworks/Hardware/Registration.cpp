#include "Frameworks/Hardware/Registration.h"

#include <mutex>

#include "Frameworks/Hardware/Conventional/Management/Connections/Local.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"

namespace Ivra {

void registerHardwareModules() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each module of the layer that registers something is called from here,
    // in the order its dependencies need.
    registerManagementManager();
    registerManagementConnectionsLocal();
  });
}

} // namespace Ivra
