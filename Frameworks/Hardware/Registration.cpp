/*
 * Runs the hardware layer's start-up registrations once per process. The management parts go
 * first, then the hardware resources, the conventional communicators and the Halvane resources,
 * and after these come the icon ids and file blocks.
 */
#include "Frameworks/Hardware/Registration.h"

#include <mutex>

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Hardware/CaHalvane/Files.h"
#include "Frameworks/Hardware/Conventional/Application/Communicators.h"
#include "Frameworks/Hardware/Conventional/Application/Devices.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/Local.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"

namespace Ivra {

void registerHardwareResources();
void registerHalvaneResources();

void registerHardwareModules() {
  static std::once_flag once;
  // Callers that arrive during the first run wait until it ends. If a step throws, the flag stays
  // unset and the next call starts again from the first step, repeating those that had succeeded.
  std::call_once(once, [] {
    // Each module of the layer that registers something is called from here,
    // in the order its dependencies need.
    registerManagementManager();
    registerManagementConnectionsLocal();
    registerHardwareResources();
    Conventional::registerConventionalCommunicators();
    registerHalvaneResources();
    TIvaClassIconIds::Register(&TIvhNativeDevice::classRecord, "Ivra.Hardware.Application.Device");
    TIvaClassIconIds::Register(&TIvhNativeDeviceItem::classRecord, "Ivra.Hardware.Application.Device");
    TIvaClassIconIds::Register(&TIvhNativeDeviceItemCommunicatorGsm::classRecord, "Ivra.Hardware.Application.Communicator");
    TIvaClassIconIds::Register(&TIvhNativeDeviceItemCommunicatorSrd::classRecord, "Ivra.Hardware.Application.Communicator");
    RegisterHalvaneClassIcons();
    RegisterHalvaneFileBlocks();
  });
}

} // namespace Ivra
