// The T53 framing under the marker 0x5B, which the serial-port probes and the
// bootloader speak.
#pragma once

#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T53.h"

namespace Ivra {

class TIvhT5BMcProtocol : public TIvhT53McProtocol {
  IVRA_CLASS(TIvhT5BMcProtocol)

  using TIvhT53McProtocol::TIvhT53McProtocol;

  [[nodiscard]] const TIvhT53McPacketParserClass& PacketParserClass() const override {
    return kIvhT5BMcPacketParserClass;
  }
};

} // namespace Ivra
