/*
 * Defines the class record of TIvhHalvaneMcProtocol, with TIvhSembrikMcProtocol as its parent.
 */
#include "Frameworks/Hardware/Native/Halvane/Management/Classes.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvhHalvaneMcProtocol, TIvhSembrikMcProtocol, "Ivra.Hardware.Native.Halvane.Management.Classes");

} // namespace Ivra
