#include "Products/Varnholt/Presentation/HalvanePanes.h"

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Hardware/Application/IO/SerialPortsScanner.h"
#include "Frameworks/Hardware/CaHalvane/IO.h"
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Classes.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Products/Varnholt/Presentation/Actions.h"
#include "Products/Varnholt/Presentation/HalvaneFormsCommunication.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.Hardware.CaHalvane.Presentation.So";

constexpr std::uint8_t kBothChannels = TIvhSoCaHalvanePane::kChannelsEthernet | TIvhSoCaHalvanePane::kChannelsWifi;
constexpr std::uint16_t kTrelvinPort = 28002;
constexpr std::int64_t kPratmorHeartBeatSeconds = 30;

using CardRow = TIvhHalvaneSoFormCommunication::TCardRow;
constexpr std::uint8_t kIpAddressView = static_cast<std::uint8_t>(TIvpGridFieldViewType::IPAddress);

// The Culvane's page: one server, and no second gateway.
constexpr CardRow kCulvaneGenericRows[] = {
    {4, "Server 1", "", 0},
    {5, "", "$.[ServerName1]", 0},
    {6, "", "$.[ServerAddress1]", kIpAddressView},
    {7, "Write Port", "$.[ServerPort1]", 0},
};
constexpr CardRow kCulvaneEthernetRows[] = {
    {0, "", "$.[IpAddress]", kIpAddressView}, {1, "", "$.[SubnetMask]", kIpAddressView},
    {2, "", "$.[Gateway1]", kIpAddressView},  {4, "", "$.[DNServer1]", kIpAddressView},
    {5, "", "$.[DNServer2]", kIpAddressView},
};
} // namespace

IVRA_DEFINE_CLASS(TIvhSoCaHalvanePane, TIvhSoCaDevicePane, "Ivra.Hardware.CaHalvane.Presentation.So");
IVRA_DEFINE_CLASS(TIvhSoCaMarquellPane, TIvhSoCaHalvanePane, "Ivra.Hardware.CaHalvane.Presentation.So");
IVRA_DEFINE_CLASS(TIvhSoCaElvornPane, TIvhSoCaHalvanePane, "Ivra.Hardware.CaHalvane.Presentation.So");
IVRA_DEFINE_CLASS(TIvhSoCaGusmarPane, TIvhSoCaHalvanePane, "Ivra.Hardware.CaHalvane.Presentation.So");
IVRA_DEFINE_CLASS(TIvhSoCaTrelvinPane, TIvhSoCaHalvanePane, "Ivra.Hardware.CaHalvane.Presentation.So");
IVRA_DEFINE_CLASS(TIvhSoCaVaskelPane, TIvhSoCaHalvanePane, "Ivra.Hardware.CaHalvane.Presentation.So");
IVRA_DEFINE_CLASS(TIvhSoCaDormikPane, TIvhSoCaHalvanePane, "Ivra.Hardware.CaHalvane.Presentation.So");
IVRA_DEFINE_CLASS(TIvhSoCaYostrenPane, TIvhSoCaHalvanePane, "Ivra.Hardware.CaHalvane.Presentation.So");
IVRA_DEFINE_CLASS(TIvhSoCaCulvanePane, TIvhSoCaHalvanePane, "Ivra.Hardware.CaHalvane.Presentation.So");
IVRA_DEFINE_CLASS(TIvhSoCaPratmorPane, TIvhSoCaHalvanePane, "Ivra.Hardware.CaHalvane.Presentation.So");

// ---------------------------------------------------------------- the family pane

TIvhHalvane& TIvhSoCaHalvanePane::Halvane() const { return static_cast<TIvhHalvane&>(*Device()); }

void TIvhSoCaHalvanePane::CreateUiConfiguration() { TIvhHalvaneSoFormCommunication::CreateConfiguration(DomainClient()); }

TClass TIvhSoCaHalvanePane::ProtocolClass() const { return &TIvhHalvaneMcProtocol::classRecord; }

TIvhHalvane* TIvhSoCaHalvanePane::CreateHalvane(std::uint16_t typeId, std::uint8_t channelMask) {
  return TIvhHalvane::Create(&DomainClient(), typeId, channelMask).release();
}

TIvhNativeDevice* TIvhSoCaHalvanePane::CreateDevice() { return CreateHalvane(kType, kBothChannels); }

void TIvhSoCaHalvanePane::RegisterFamilyMetadata(TIvcMetadataCatalogue& catalogue) {
  RegisterHalvaneMetadata(catalogue);
}

std::uint8_t TIvhSoCaHalvanePane::Features() const {
  return kFeatureDeviceInformation | kFeatureSaveTemplate | kFeatureRawMaps;
}

std::uint16_t TIvhSoCaHalvanePane::newLocalPort() {
  std::uniform_int_distribution<std::uint32_t> pick(0, kLocalPortCount - 1);
  std::uint16_t port = 0;
  // Random, and never the last one again.
  do port = static_cast<std::uint16_t>(kLocalPortFirst + pick(random_));
  while (port == lastLocalPort_);
  lastLocalPort_ = port;
  return port;
}

TIvhCaDeviceIOControllerJobConnection* TIvhSoCaHalvanePane::CreateConnectionJob(TIvhSoActionDeviceConnect& action) {
  switch (action.GetChannel()) {
    case kIvhSoChannelCom: {
      const std::uint8_t port = action.GetComPort();
      return TIvhCaHalvaneIOJobConnection::CreateSerial(&Controller(), ProtocolClass(), port,
                                                        TIvhCaDeviceIOSerialPortsScanner::Instance().PortPath(port));
    }
    case kIvhSoChannelUdp:
      return TIvhCaHalvaneIOJobConnection::CreateNetwork(&Controller(), ProtocolClass(), action.GetIp(),
                                                         newLocalPort(), action.GetPort());
    default:
      return nullptr;
  }
}

TIvhCaDeviceIOControllerJob* TIvhSoCaHalvanePane::CreateGetSettingsJob() {
  return TIvhCaHalvaneIOJobGetSettings::Create(&Controller());
}

TIvhCaDeviceIOControllerJob* TIvhSoCaHalvanePane::CreateSetSettingsJob() {
  return TIvhCaHalvaneIOJobSetSettings::Create(&Controller());
}

TIvhCaDeviceIOControllerJobGetLog* TIvhSoCaHalvanePane::CreateGetLogJob(std::uint32_t) {
  return TIvhCaHalvaneIOJobGetLog::Create(&Controller());
}

void TIvhSoCaHalvanePane::BuildMap(std::vector<std::uint8_t>& bytes) {
  TIvhHalvaneMemoryImage image{};
  TIvhCaHalvaneIOMemorymapGenerator::Generate(DomainClient(), Halvane(), image);
  bytes.assign(image.begin(), image.end());
}

void TIvhSoCaHalvanePane::LoadMap(std::span<const std::uint8_t> bytes) {
  TIvhCaHalvaneIOMemorymapParser::Parse(DomainClient(), Halvane(), bytes);
}

// ---------------------------------------------------------------- the models

TIvhNativeDevice* TIvhSoCaMarquellPane::CreateDevice() { return CreateHalvane(kType, kBothChannels); }
TIvhNativeDevice* TIvhSoCaElvornPane::CreateDevice() { return CreateHalvane(kType, kChannelsEthernet); }
TIvhNativeDevice* TIvhSoCaGusmarPane::CreateDevice() { return CreateHalvane(kType, kChannelsWifi); }
TIvhNativeDevice* TIvhSoCaVaskelPane::CreateDevice() { return CreateHalvane(kType, kChannelsEthernet); }
TIvhNativeDevice* TIvhSoCaDormikPane::CreateDevice() { return CreateHalvane(kType, kChannelsEthernet); }
TIvhNativeDevice* TIvhSoCaYostrenPane::CreateDevice() { return CreateHalvane(kType, kChannelsEthernet); }
TIvhNativeDevice* TIvhSoCaCulvanePane::CreateDevice() { return CreateHalvane(kType, kChannelsEthernet); }

// The pane posts the device once it is made.
TIvhNativeDevice* TIvhSoCaTrelvinPane::CreateDevice() {
  TIvhHalvane* device = CreateHalvane(kType, kChannelsEthernet);
  device->Port = kTrelvinPort;
  return device;
}

TIvhNativeDevice* TIvhSoCaPratmorPane::CreateDevice() {
  TIvhHalvane* device = CreateHalvane(kType, kChannelsEthernet);
  device->HeartBeat = TIvcDuration::Create(kPratmorHeartBeatSeconds, TIvcDurationUnit::s);
  return device;
}

void TIvhSoCaCulvanePane::CreateUiConfiguration() {
  TIvhHalvaneSoFormCommunication::CreateConfiguration(DomainClient(), kCulvaneGenericRows, kCulvaneEthernetRows);
}

} // namespace Ivra
