/*
 * Registers the state descriptors of the five communicator classes in kCommunicatorClasses and
 * hands out one shared specification for each. That list drives both: registration walks it, and
 * the lookup uses a class's place in it as the index into the specifications. The GSM communicator
 * has its own state type and state table.
 */
#include "Frameworks/Hardware/Conventional/Application/Communicators.h"

#include <array>
#include <utility>

namespace Ivra::Conventional {
namespace {

constexpr std::array<TClass, 5> kCommunicatorClasses{
    &TIvhCommunicatorEthernet::classRecord, &TIvhCommunicatorGprs::classRecord, &TIvhCommunicatorPstn::classRecord,
    &TIvhCommunicatorSerial::classRecord, &TIvhCommunicatorGsm::classRecord};

std::array<TIvhDeviceItemSpecification, kCommunicatorClasses.size()>& specifications() {
  // Built on the first call and kept until the program ends, so the pointers
  // CommunicatorSpecification returns stay valid between calls.
  static std::array<TIvhDeviceItemSpecification, kCommunicatorClasses.size()> held;
  return held;
}

} // namespace

IVRA_DEFINE_CLASS(TIvhCommunicator, TIvhDeviceItem, "Ivra.Hardware.Application.Communicators");
IVRA_DEFINE_CLASS(TIvhCommunicatorIp, TIvhCommunicator, "Ivra.Hardware.Application.Communicators");
IVRA_DEFINE_CLASS(TIvhCommunicatorEthernet, TIvhCommunicatorIp, "Ivra.Hardware.Application.Communicators");
IVRA_DEFINE_CLASS(TIvhCommunicatorGprs, TIvhCommunicatorIp, "Ivra.Hardware.Application.Communicators");
IVRA_DEFINE_CLASS(TIvhCommunicatorGsm, TIvhCommunicator, "Ivra.Hardware.Application.Communicators");
IVRA_DEFINE_CLASS(TIvhCommunicatorPstn, TIvhCommunicator, "Ivra.Hardware.Application.Communicators");
IVRA_DEFINE_CLASS(TIvhCommunicatorSerial, TIvhCommunicator, "Ivra.Hardware.Application.Communicators");
IVRA_DEFINE_CLASS(TIvhCommunicatorGsmState, TIvhState, "Ivra.Hardware.Application.Communicators");

std::unique_ptr<TIvhState> TIvhCommunicatorGsm::CreateState() {
  return std::make_unique<TIvhCommunicatorGsmState>(this);
}

void TIvhCommunicatorGsmState::Update(std::int32_t, std::int32_t, std::int32_t newValue) {
  // Needs Value to still hold the earlier value: Signal is reset only when the signal bits go from
  // some set to none.
  if ((Value & kSignalBits) != 0 && (newValue & kSignalBits) == 0) Signal = kNoSignal;
}

void registerConventionalCommunicators() {
  for (TClass cls : kCommunicatorClasses) {
    const auto table = cls == &TIvhCommunicatorGsm::classRecord ? GsmCommunicatorStateTable() : CommunicatorStateTable();
    RegisterStateDescriptors(cls, static_cast<int>(table.size()), table.data(), 1);
  }
}

TIvhDeviceItemSpecification* CommunicatorSpecification(TClass cls) {
  // The match is exact: a base such as TIvhCommunicatorIp is not in the list and gets null.
  for (std::size_t i = 0; i < kCommunicatorClasses.size(); ++i)
    if (kCommunicatorClasses[i] == cls) return &specifications()[i];
  return nullptr;
}

} // namespace Ivra::Conventional
