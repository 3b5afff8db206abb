// The conventional model's communicators and the registration of their
// state tables, the one part of the conventional model the program runs.
#pragma once

#include <cstdint>
#include <memory>

#include "Frameworks/Hardware/Conventional/Application/Equipments.h"
#include "Frameworks/Hardware/Conventional/Application/States.h"

namespace Ivra::Conventional {

class TIvhCommunicator : public TIvhDeviceItem {
  IVRA_CLASS(TIvhCommunicator)
};
class TIvhCommunicatorIp : public TIvhCommunicator {
  IVRA_CLASS(TIvhCommunicatorIp)
};
class TIvhCommunicatorEthernet : public TIvhCommunicatorIp {
  IVRA_CLASS(TIvhCommunicatorEthernet)
};
class TIvhCommunicatorGprs : public TIvhCommunicatorIp {
  IVRA_CLASS(TIvhCommunicatorGprs)
};
class TIvhCommunicatorGsm : public TIvhCommunicator {
  IVRA_CLASS(TIvhCommunicatorGsm)
  // A GSM state, which follows the signal.
  [[nodiscard]] std::unique_ptr<TIvhState> CreateState() override;
};
class TIvhCommunicatorPstn : public TIvhCommunicator {
  IVRA_CLASS(TIvhCommunicatorPstn)
};
class TIvhCommunicatorSerial : public TIvhCommunicator {
  IVRA_CLASS(TIvhCommunicatorSerial)
};

class TIvhCommunicatorGsmState : public TIvhState {
  IVRA_CLASS(TIvhCommunicatorGsmState)
  using TIvhState::TIvhState;

  // The bits after which the signal reading no longer holds.
  static constexpr std::int32_t kSignalBits = 0x1001A;
  static constexpr std::int32_t kNoSignal = -113;

  // When the state leaves every signal bit, the signal is unknown again.
  void Update(std::int32_t oldValue, std::int32_t mask, std::int32_t newValue) override;

  std::int32_t Signal = kNoSignal;  // dBm
};

// The state tables of the communicator classes (value 1), and a device-item
// description (TIvhDeviceItemSpecification) for each, held for the life of
// the process. Once.
void registerConventionalCommunicators();

// The item description registered for a communicator class; null for another class.
[[nodiscard]] TIvhDeviceItemSpecification* CommunicatorSpecification(TClass cls);

} // namespace Ivra::Conventional
