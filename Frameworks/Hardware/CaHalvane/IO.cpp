#include "Frameworks/Hardware/CaHalvane/IO.h"

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.CaHalvane.IO";

constexpr std::uint32_t kPageSize = 4096;

std::unique_ptr<TIvhSembrikMcProtocol> makeProtocol(TClass protocolClass) {
  IVC_ASSERT(protocolClass && protocolClass->inheritsFrom(&TIvhSembrikMcProtocol::classRecord));
  std::unique_ptr<TObject> object = protocolClass->create();
  return std::unique_ptr<TIvhSembrikMcProtocol>(static_cast<TIvhSembrikMcProtocol*>(object.release()));
}

PIvhNativeMdDeviceDescriptorExtended rowOf(const TIvhCaDeviceIOController* controller) {
  IVC_ASSERT(controller->Device());
  return controller->Device()->DeviceDescriptor();
}

} // namespace

IVRA_DEFINE_CLASS(TIvhCaHalvaneIOJobConnection, TIvhCaDeviceIOControllerJobConnection, "Ivra.Hardware.CaHalvane.IO");
IVRA_DEFINE_CLASS(TIvhCaHalvaneIOJobGetLog, TIvhCaDeviceIOControllerJobGetLog, "Ivra.Hardware.CaHalvane.IO");
IVRA_DEFINE_CLASS(TIvhCaHalvaneIOJobGetSettings, TIvhCaDeviceIOControllerJobGetSettings, "Ivra.Hardware.CaHalvane.IO");
IVRA_DEFINE_CLASS(TIvhCaHalvaneIOJobSetSettings, TIvhCaDeviceIOControllerJobProgress, "Ivra.Hardware.CaHalvane.IO");

TIvhCaHalvaneIOJobConnection* TIvhCaHalvaneIOJobConnection::CreateSerial(TIvhCaDeviceIOController* controller,
                                                                         TClass protocolClass, std::int32_t comPort,
                                                                         std::string path) {
  const PIvhNativeMdDeviceDescriptorExtended row = rowOf(controller);
  // The transport before the command protocol: a missing key stops here.
  auto transport = TIvhCaDeviceIOManager::Instance().CreateTransport(row, kIvhCaLinkSerial);
  return TIvhCaDeviceIOControllerJobConnection::CreateSerial<TIvhCaHalvaneIOJobConnection>(
      controller, std::move(transport), makeProtocol(protocolClass), comPort, std::move(path),
      DeviceDescriptorBaudRate(row));
}

TIvhCaHalvaneIOJobConnection* TIvhCaHalvaneIOJobConnection::CreateNetwork(TIvhCaDeviceIOController* controller,
                                                                          TClass protocolClass, std::uint32_t remoteIp,
                                                                          std::uint16_t localPort,
                                                                          std::uint16_t remotePort) {
  auto transport = TIvhCaDeviceIOManager::Instance().CreateTransport(rowOf(controller), kIvhCaLinkNetwork);
  return TIvhCaDeviceIOControllerJobConnection::CreateNetwork<TIvhCaHalvaneIOJobConnection>(
      controller, std::move(transport), makeProtocol(protocolClass), remoteIp, localPort, remotePort);
}

std::unique_ptr<TIvhMcTask> TIvhCaHalvaneIOJobGetLog::CreateLogTask(TIvhSembrikMcProtocol* protocol, std::uint32_t) {
  return std::make_unique<TIvhSembrikMcTaskLogGetEx>(protocol);
}

std::uint32_t TIvhCaHalvaneIOJobGetLog::TaskLogIndex(TIvhMcTask*) const { return 0; }

TIvhCaHalvaneIOJobGetSettings* TIvhCaHalvaneIOJobGetSettings::Create(TIvhCaDeviceIOController* controller) {
  return CreateWithTask<TIvhCaHalvaneIOJobGetSettings>(
      controller, std::make_unique<TIvhSembrikMcTaskEepromGetEx>(ConnectionJobOf(controller).Protocol(),
                                                                 HalvaneMap::kAddress,
                                                                 static_cast<std::uint32_t>(HalvaneMap::kSize),
                                                                 kPageSize));
}

TIvhCaHalvaneIOJobSetSettings* TIvhCaHalvaneIOJobSetSettings::Create(TIvhCaDeviceIOController* controller) {
  TIvhSembrikMcProtocol* protocol = ConnectionJobOf(controller).Protocol();
  auto* device = dynamic_cast<TIvhHalvane*>(controller->Device());
  IVC_ASSERT(device && controller->Client());
  auto job = std::make_unique<TIvhCaHalvaneIOJobSetSettings>(controller);
  TIvhCaHalvaneIOMemorymapGenerator::Generate(*controller->Client(), *device, job->image_);
  job->AttachJob(CreateDeviceJob(
      controller, std::make_unique<TIvhSembrikMcTaskEepromSetEx>(protocol, false, SembrikState::kModeOperating,
                                                                 HalvaneMap::kAddress, job->image_, kPageSize)));
  return controller->Adopt(std::move(job));
}

} // namespace Ivra
