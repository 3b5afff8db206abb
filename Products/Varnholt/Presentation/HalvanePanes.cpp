/*
 * Implements the device pane of the Halvane family: it creates the device, writes the page
 * configuration, makes the mode controller and creates the jobs that talk to the device. The model
 * panes choose a type and a channel mask in CreateDevice; two of them also preset a field, and the
 * Culvane writes a shorter page. Settings travel as a memory image, which BuildMap generates from
 * the device object and LoadMap parses back into it. The pane's flags tie the operations together:
 * saving the device's map needs a connection and marks the pane busy. Validation results reach the
 * communication page through UpdateGroups.
 */
#include "Products/Varnholt/Presentation/HalvanePanes.h"

#include <random>

#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Validation.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Hardware/Application/IO/SerialPortsScanner.h"
#include "Frameworks/Hardware/CaHalvane/IO.h"
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Classes.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Dialogs.h"
#include "Frameworks/PresentationServer/Classes/Forms.h"
#include "Frameworks/PresentationServer/Classes/ModeController.h"
#include "Products/Varnholt/Presentation/Actions.h"
#include "Products/Varnholt/Presentation/HalvaneController.h"
#include "Products/Varnholt/Presentation/HalvaneFormsCommunication.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.Hardware.CaHalvane.Presentation.So";

constexpr std::uint8_t kBothChannels = TIvhSoCaHalvanePane::kChannelsEthernet | TIvhSoCaHalvanePane::kChannelsWifi;
constexpr std::uint16_t kTrelvinPort = 28002;
constexpr std::int64_t kPratmorHeartBeatSeconds = 30;
// The tree follows the active page; the item list may be edited.
constexpr std::uint8_t kControllerFlags = ivsSoModeTreeFollowsPage | ivsSoModeEditableList;

using CardRow = TIvhHalvaneSoFormCommunication::TCardRow;
constexpr std::uint8_t kIpAddressView = static_cast<std::uint8_t>(TIvpGridFieldViewType::IPAddress);

// The Culvane's page: one server, and no second gateway.
constexpr CardRow kCulvaneGenericRows[] = {
    {4, "Server 1", "", 0},
    {5, "", "$.[ServerName1]", 0},
    {6, "", "$.[ServerAddress1]", kIpAddressView},
    {7, "Write Port", "$.[ServerPort1]", 0},
    // No setting of the device's image: the EEPROM container carries it, and
    // it is given here when the device has none.
    {12, "", "$.[Account]", 0},
};
// The positions are those of the full page: 3, the second gateway, is left out and the rows after
// it keep 4 and 5.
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

TIvhHalvane& TIvhSoCaHalvanePane::Halvane() const {
  // Needs a device, so it must not be called before CreateDevice has delivered one. The cast holds
  // because every CreateDevice in the family returns what CreateHalvane made.
  IVC_ASSERT(Device());
  return static_cast<TIvhHalvane&>(*Device());
}

// Kept apart from CreateSetup so that a model can replace the layout alone, as the Culvane does.
void TIvhSoCaHalvanePane::CreateUiConfiguration() { TIvhHalvaneSoFormCommunication::CreateConfiguration(DomainClient()); }

TClass TIvhSoCaHalvanePane::ProtocolClass() const { return &TIvhHalvaneMcProtocol::classRecord; }

TIvhHalvane* TIvhSoCaHalvanePane::CreateHalvane(std::uint16_t typeId, std::uint8_t channelMask) {
  // Gives up ownership: CreateDevice passes the bare pointer on to the pane, and a model may still
  // change fields in between.
  return TIvhHalvane::Create(&DomainClient(), typeId, channelMask).release();
}

TIvhNativeDevice* TIvhSoCaHalvanePane::CreateDevice() { return CreateHalvane(kType, kBothChannels); }

std::unique_ptr<TIvcMetadataCatalogue> TIvhSoCaHalvanePane::BuildCatalogue() {
  std::unique_ptr<TIvcMetadataCatalogue> catalogue = TIvhSoCaDevicePane::BuildCatalogue();
  RegisterHalvaneMetadata(*catalogue);
  return catalogue;
}

void TIvhSoCaHalvanePane::CreateSetup() {
  TIvhSoCaDevicePane::CreateSetup();
  CreateUiConfiguration();
}

// The controller gets the address of the device, so the device must exist by now; Halvane()
// asserts it.
std::unique_ptr<TIvsSoModeController> TIvhSoCaHalvanePane::CreateModeController() {
  return TIvsSoModeController::Create<TIvhSoCaHalvaneController>(PaneApplication(), kControllerFlags, &Halvane());
}

// Shows the text as an error with an Ok button, in a change block of its own. The dialog frees
// itself, so no pointer to it is kept.
void TIvhSoCaHalvanePane::tell(const std::string& text) {
  IvsChangeBlock(Application().PresentationClient(), [&] {
    TIvsDialogConfirmation::CreateAutoFree(Application(), text, TIvpDialogMessageType::Error, TIvpDialogButtons::Ok,
                                           TIvpDialogDefaultButton::Ok)
        .Execute();
  });
}

// Starts the download and leaves the saving to saveDownloaded, which gets the file name back from
// the job together with the bytes. The busy flag is cleared here only when creating the job fails;
// otherwise it is still set on return.
void TIvhSoCaHalvanePane::SaveDeviceMap(const std::string&, const std::string& fileName) {
  // The save dialog may answer after the button was withdrawn.
  if (Flags() & kFlagBusy) return tell("The device is busy: wait for the running operation to finish");
  if (!(Flags() & kFlagConnected) || !Controller().Connection()) return tell("The device is not connected");
  // Changes the busy bit alone and keeps the others, such as kFlagConnected, then refreshes the
  // actions so that they match the new state.
  const auto busy = [&](bool value) {
    IvsChangeBlock(Application().PresentationClient(), [&] {
      SetState(value ? (Flags() | kFlagBusy) : (Flags() & ~kFlagBusy), "", false);
      RefreshActions();
    });
  };
  // Busy from here on, as every operation of the pane: a second press before
  // the job has started finds the pane busy.
  busy(true);
  // A failed assertion is a programming error and goes on to the caller, so it is caught ahead of
  // the general handler, which turns other errors into a message for the user. Both handlers clear
  // the busy flag first, or the pane would refuse the next attempt as busy.
  try {
    TIvhCaHalvaneIOJobDownloadSettings::Create(
        &Controller(), fileName,
        TIvhCaHalvaneIOJobDownloadSettings::TDownloadedEvent::bind<&TIvhSoCaHalvanePane::saveDownloaded>(this));
  } catch (const EAssertionFailed&) {
    busy(false);
    throw;
  } catch (const std::exception& error) {
    busy(false);
    tell(error.what());
  }
}

// The device's bytes as they are, in a file of their own: the renderer asks
// before it replaces one.
void TIvhSoCaHalvanePane::saveDownloaded(const std::string& fileName, std::span<const std::uint8_t> image) {
  IvsChangeBlock(Application().PresentationClient(), [&] {
    // The span does not own its bytes, so they are copied into the command, which lives on after
    // this call.
    auto command = std::make_unique<TIvpDialogSaveExecute>(
        fileName, std::vector<std::uint8_t>(image.begin(), image.end()), TIvpDialogSaveMode::AskBeforeReplacing);
    Application().PresentationClient().Insert(command.release());
  });
}

void TIvhSoCaHalvanePane::GetConfiguratorMap(std::vector<std::uint8_t>& bytes) { GetMap(bytes); }

// The Ethernet settings are an object of their own beside the device, so they are added to what
// the base accepts. Halvane() is reached only when the base says no, and then needs a device.
bool TIvhSoCaHalvanePane::HoldsSettings(const TObject* instance) const {
  return TIvhSoCaDevicePane::HoldsSettings(instance) || instance == Halvane().Ethernet;
}

// Goes by the attribute's name alone, whatever class it belongs to. If the Wi-Fi key is renamed,
// this name and the page's expression $.[SecurityKey] must change together.
bool TIvhSoCaHalvanePane::IsSecret(const TIvcMetadataAttribute& attribute) const {
  return attribute.Name() == "SecurityKey";
}

// The object is ignored because the settings have a single page. The groups are updated after the
// page is shown, so that the one with the refused value appears even if the channel would hide it.
// No change block is opened here, so the caller must hold one. A null page fails the cast and is
// skipped.
void TIvhSoCaHalvanePane::ShowInvalidObject(TObject*) {
  TIvsForm* page = ModeController()->DetailPane().FormManager().ShowFormById(kIvhNativeTreeCommunication);
  if (auto* communication = dynamic_cast<TIvhHalvaneSoFormCommunication*>(page)) communication->UpdateGroups();
}

// A group that holds a value the page refuses is shown whatever the channel:
// the user must be able to put it right.
void TIvhSoCaHalvanePane::ValidationMessagesChanged() {
  // Without a mode controller there is no detail pane and so no page to update.
  if (!ModeController()) return;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    for (TIvsForm* form : ModeController()->DetailPane().FormManager().Forms())
      if (auto* communication = dynamic_cast<TIvhHalvaneSoFormCommunication*>(form)) communication->UpdateGroups();
  });
}

std::uint8_t TIvhSoCaHalvanePane::Features() const {
  return kFeatureDeviceInformation | kFeatureSaveTemplate | kFeatureRawMaps;
}

std::uint16_t TIvhSoCaHalvanePane::newLocalPort() {
  // Main thread only, as every pane.
  static std::minstd_rand random{std::random_device{}()};
  // Both ends are included: the pick runs from 0 to kLocalPortCount - 1 and the port from
  // kLocalPortFirst to kLocalPortFirst + kLocalPortCount - 1, which must fit in 16 bits. The count
  // must be at least 2, since with a single port the loop below could not find a different one.
  std::uniform_int_distribution<std::uint32_t> pick(0, kLocalPortCount - 1);
  std::uint16_t port = 0;
  // Random, and never the last one again.
  do port = static_cast<std::uint16_t>(kLocalPortFirst + pick(random));
  while (port == lastLocalPort_);
  lastLocalPort_ = port;
  return port;
}

// Turns the channel chosen in the action into a connection job. The result is null for a channel
// other than COM and UDP, so the caller has to expect that.
TIvhCaDeviceIOControllerJobConnection* TIvhSoCaHalvanePane::CreateConnectionJob(TIvhSoActionDeviceConnect& action) {
  switch (action.GetChannel()) {
    case kIvhSoChannelCom: {
      const std::uint8_t port = action.GetComPort();
      // The job gets the port twice, as the number the user chose and as the path the scanner has
      // for it.
      return TIvhCaHalvaneIOJobConnection::CreateSerial(&Controller(), ProtocolClass(), port,
                                                        TIvhCaDeviceIOSerialPortsScanner::Instance().PortPath(port));
    }
    case kIvhSoChannelUdp:
      // Each attempt takes a new local port, which differs from the one used just before; the
      // address and the port from the action name the other end.
      return TIvhCaHalvaneIOJobConnection::CreateNetwork(&Controller(), ProtocolClass(), action.GetIp(),
                                                         newLocalPort(), action.GetPort());
    default:
      return nullptr;
  }
}

TIvhCaDeviceIOControllerJob* TIvhSoCaHalvanePane::CreateGetSettingsJob() {
  return TIvhCaHalvaneIOJobGetSettings::Create(&Controller());
}

// The pane refuses the press while a value is refused: the generator raises
// only what it cannot write at all.
TIvhCaDeviceIOControllerJob* TIvhSoCaHalvanePane::CreateSetSettingsJob() {
  return TIvhCaHalvaneIOJobSetSettings::Create(&Controller());
}

// The argument is not used: the job gets the controller and nothing to limit what it reads.
TIvhCaDeviceIOControllerJobGetLog* TIvhSoCaHalvanePane::CreateGetLogJob(std::uint32_t) {
  return TIvhCaHalvaneIOJobGetLog::Create(&Controller());
}

void TIvhSoCaHalvanePane::BuildMap(std::vector<std::uint8_t>& bytes) {
  // The braces give the whole image a defined start value, so a byte the generator leaves alone is
  // not random. The assign below replaces whatever the caller's vector held.
  TIvhHalvaneMemoryImage image{};
  TIvhCaHalvaneIOMemorymapGenerator::Generate(DomainClient(), Halvane(), image);
  bytes.assign(image.begin(), image.end());
}

// The way back from BuildMap: the bytes are parsed into the existing device, so no new one is
// made.
void TIvhSoCaHalvanePane::LoadMap(std::span<const std::uint8_t> bytes) {
  TIvhCaHalvaneIOMemorymapParser::Parse(DomainClient(), Halvane(), bytes);
}

// ---------------------------------------------------------------- the models

TIvhNativeDevice* TIvhSoCaMarquellPane::CreateDevice() { return CreateHalvane(kType, kBothChannels); }
// kType is looked up in the class of each pane, which is why the models repeat this line instead
// of sharing one. The mask sets the channels: Ethernet alone here, Wi-Fi alone for the Gusmar,
// both for the Marquell.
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
  // Replaces the heartbeat the new device came with by 30 seconds, before the pane posts the
  // device.
  device->HeartBeat = TIvcDuration::Create(kPratmorHeartBeatSeconds, TIvcDurationUnit::s);
  return device;
}

// Only the generic and Ethernet rows differ from the family's page. The Wi-Fi and RS485 groups and
// grids are still written, because the form looks up all four groups whatever the model.
void TIvhSoCaCulvanePane::CreateUiConfiguration() {
  TIvhHalvaneSoFormCommunication::CreateConfiguration(DomainClient(), kCulvaneGenericRows, kCulvaneEthernetRows);
}

} // namespace Ivra
