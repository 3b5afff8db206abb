// The Halvane family's variant of the base native command set: its own log
// request and reply codes, and a log that can be locked.
#pragma once

#include <cstdint>

#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"

namespace Ivra {

class TIvhHalvaneMcProtocol : public TIvhSembrikMcProtocol {
  IVRA_CLASS(TIvhHalvaneMcProtocol)

  TIvhHalvaneMcProtocol() = default;

  [[nodiscard]] std::uint8_t LogCommand() const override { return SembrikCode::kHalvaneLogGet; }
  [[nodiscard]] std::uint8_t LogReplyCode() const override { return SembrikCode::kHalvaneLogReply; }
  [[nodiscard]] bool SupportsLogLock() const override { return true; }
};

} // namespace Ivra
