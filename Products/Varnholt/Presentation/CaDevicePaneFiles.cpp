// The device pane's files: settings templates and EEPROM containers opened
// into a new pane, and saved from one.
#include <strings.h>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Hardware/Application/Files/Template.h"
#include "Frameworks/Hardware/Conventional/Application/Devices.h"
#include "Frameworks/Hardware/Native/Conventional/Management/RemoteEeprom.h"
#include "Frameworks/PresentationServer/Classes/Actions.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Products/Varnholt/Presentation/CaDevicePanes.h"
#include "Products/Varnholt/Presentation/DevicePaneFactory.h"

namespace Ivra {
namespace {
constexpr const char* kUnknownFileType = "Unknown file type";
constexpr const char* kDamagedFile = "The settings file is damaged or cut short, or was made with another key";
} // namespace

bool TIvhSoCaDevicePane::AcceptsIdentity(std::uint16_t, const std::string& serial) const {
  std::array<std::uint8_t, 6> bytes{};
  return TextToMacAddress(bytes, serial) != TextToMacAddressResult::invalid;
}

std::unique_ptr<TIvhSoCaDevicePane> TIvhSoCaDevicePane::CreateFromFile(TIvsApplication& application,
                                                                       std::span<const std::uint8_t> bytes,
                                                                       const std::string& fileName) {
  const TIvhSoDevicePaneFactory& factory = TIvhSoDevicePaneFactory::Instance();
  std::unique_ptr<TIvhSoCaDevicePane> pane;
  std::uint16_t typeId = 0;
  if (TIvhNativeMdRemoteEeprom::Probe(bytes, typeId)) {
    pane = factory.CreatePane(typeId, application);
    pane->eeprom_ = TIvhNativeMdRemoteEeprom::CreateFromBytes(bytes);
    const TIvhNativeMdRemoteEeprom& eeprom = *pane->eeprom_;
    const std::string serial = MacAddressToText(eeprom.Serial);
    if (!pane->AcceptsIdentity(eeprom.Account, serial)) throw Exception(kUnknownFileType);
    TIvcStorageClient& client = pane->DomainClient();
    // The container's identity is the device's: saved again, it keeps both.
    pane->LoadSettings([&] {
      pane->LoadMap(eeprom.Image);
      pane->device_->Serial = serial;
      pane->device_->Account = eeprom.Account;
      pane->device_->Default = false;
      client.Post(pane->device_);
    });
    // Saving writes a container again.
    if (pane->saveTemplateAction_)
      IvsChangeBlock(pane->Application().PresentationClient(), [&] {
        pane->refreshSaveFilters();
        pane->saveTemplateAction_->SetFilterIndex(1);
      });
  } else if (TIvhCaFileReader::IsTemplateFile(bytes)) {
    TIvhCaFileReader reader(bytes);
    pane = factory.CreatePane(reader.DeviceTypeId(), application);
    pane->LoadSettings([&] { reader.Read(pane->DomainClient(), *pane->device_); });
    if (!pane->AcceptsIdentity(pane->device_->Account, pane->device_->Serial)) throw Exception(kUnknownFileType);
  } else if (TIvhCaFileReader::IsDamagedTemplateFile(bytes)) {
    // One of ours by its header, whose body does not check out under our key:
    // "unknown" would send the user looking for another program.
    throw Exception(kDamagedFile);
  } else if (TIvhSoDevicePaneFactory::TDevicePaneDescriptor raw;
             factory.FindByMemorySize(static_cast<std::int32_t>(bytes.size()), raw)) {
    // A bare memory image, known by its size: private builds only.
    pane = factory.CreatePane(DeviceDescriptorTypeId(raw.DeviceDescriptor), application);
    if (!pane->PrivateBuild()) throw Exception(kUnknownFileType);
    TIvcStorageClient& client = pane->DomainClient();
    pane->LoadSettings([&] {
      pane->LoadMap(bytes);
      pane->device_->Default = false;
      client.Post(pane->device_);
    });
  } else {
    throw Exception(kUnknownFileType);
  }
  pane->OpenedFrom(fileName);
  return pane;
}

void TIvhSoCaDevicePane::OpenedFrom(const std::string& fileName) {
  SetFileName(fileName);
  // What the file held is no edit: the pane opens unmodified.
  SetState(static_cast<std::uint8_t>((flags_ | kFlagFromFile) & ~kFlagModified), statusText_, false);
  RefreshActions();
}

void TIvhSoCaDevicePane::SaveTemplateBytes(const std::string& filterCaption, std::vector<std::uint8_t>& bytes) {
  // The container's line: the dialog's, or none at all (the line a dialog
  // without texts would hand back).
  if (filterCaption.empty() || ::strcasecmp(filterCaption.c_str(), kContainerFilter) == 0) {
    if (device_->Account == 0) throw Exception("Invalid account value");
    if (!eeprom_) {
      TIvhNativeMdRemoteEeprom::TSerial serial{};
      if (TextToMacAddress(serial, device_->Serial) == TextToMacAddressResult::invalid)
        throw Exception("Invalid device serial number: " + device_->Serial);
      eeprom_ = std::make_unique<TIvhNativeMdRemoteEeprom>(device_->TypeId, device_->Account, serial,
                                                           std::vector<std::uint8_t>{});
    }
    std::vector<std::uint8_t> image;
    GetMap(image);
    if (image.empty()) throw Exception("The device's settings make no memory image");
    eeprom_->Account = device_->Account;
    eeprom_->Image = std::move(image);
    eeprom_->SaveToBytes(bytes);
  } else if (::strcasecmp(filterCaption.c_str(), kTemplateFilter) == 0) {
    TIvhCaFileWriter::WriteToBytes(*client_, device_, bytes);
  } else {
    throw Exception(kUnknownFileType);
  }
}

void TIvhSoCaDevicePane::SaveTemplate(const std::string& filterCaption, const std::string& fileName) {
  try {
    // The dialog may answer after a value on the page went wrong: the file
    // would not hold what the page shows.
    if (!DecideActions(Situation()).SaveTemplate) throw Exception(refusalText());
    std::vector<std::uint8_t> bytes;
    SaveTemplateBytes(filterCaption, bytes);
    // Whole or not at all: a temporary file beside the target, renamed over it.
    SaveSettingsFile(fileName, bytes);
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const std::exception& error) {
    showError(std::string("The file was not saved: ") + error.what());
    return;
  }
  IvsChangeBlock(Application().PresentationClient(), [&] {
    SetFileName(fileName);
    SetState(flags_ & ~kFlagModified, statusText_, false);
    RefreshActions();
  });
}

} // namespace Ivra
