/*
 * Holds just the class definition; the protocol's behaviour is in the header.
 */
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T5B.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvhT5BMcProtocol, TIvhT53McProtocol, "Ivra.Hardware.Native.Management.T5B");

} // namespace Ivra
