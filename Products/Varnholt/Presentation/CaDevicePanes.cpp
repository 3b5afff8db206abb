#include "Products/Varnholt/Presentation/CaDevicePanes.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "Frameworks/Application/Registration.h"
#include "Frameworks/Application/Setups/Setups.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Hardware/Application/IO/Jobs.h"
#include "Frameworks/Hardware/Conventional/Application/Devices.h"
#include "Frameworks/Hardware/Conventional/Application/Setups/States.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Conventional/Management/RemoteEeprom.h"
#include "Frameworks/Presentation/Classes/Actions.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/PresentationServer/Classes/Actions.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Dialogs.h"
#include "Frameworks/PresentationServer/Classes/Forms.h"
#include "Frameworks/PresentationServer/Classes/ModeController.h"
#include "Frameworks/PresentationServer/Classes/Trees.h"
#include "Frameworks/PresentationServer/Classes/UnitLists.h"
#include "Products/Varnholt/Presentation/Actions.h"
#include "Products/Varnholt/Presentation/FormsEventsLog.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.Hardware.Presentation.So.CaDevicePanes";

using Kind = TIvhCaDeviceIOJobNotification;

constexpr const char* kSaveFilters[] = {TIvhSoCaDevicePane::kTemplateFilter, ""};

TIvsActionButton::TAppearance button(std::string caption, std::string hint, std::string icon, bool separated = false) {
  return {std::move(caption), std::move(hint), "Ivra.Hardware.Presentation.Action." + std::move(icon), 0, separated};
}
TIvsAction::TAppearance place(std::string category, std::string group, std::uint8_t order) {
  return {std::move(category), std::move(group), order, kIvsActionDefaultMenu};
}

bool isProgressJob(const TIvhCaDeviceIOControllerJob* job) {
  return dynamic_cast<const TIvhCaDeviceIOControllerJobProgress*>(job) != nullptr;
}

// The reasons worth telling the user; a broken invariant is not one.
std::string reasonOf(const std::exception& error) { return error.what(); }
} // namespace

IVRA_DEFINE_CLASS(TIvhSoCaDevicePane, TIvsSplitterCustom, "Ivra.Hardware.Presentation.So.CaDevicePanes");

// A horizontal, resizable splitter bound to no configuration: the pane lays
// out its parts itself.
TIvhSoCaDevicePane::TIvhSoCaDevicePane(TIvsApplication& application, std::uint8_t connectChannel)
    : TIvsSplitterCustom(application, 0, 0, true, 0), connectChannel_(connectChannel) {}

std::unique_ptr<TIvcMetadataCatalogue> TIvhSoCaDevicePane::BuildCatalogue() {
  auto catalogue = std::make_unique<TIvcMetadataCatalogue>(TIvcVersion{3, 1, 3619});
  registerCoreMetadata(*catalogue);
  registerApplicationMetadata(*catalogue);
  registerHardwareMetadata(*catalogue);
  return catalogue;
}

void TIvhSoCaDevicePane::CreateSetup() {
  // The states every event source of the pane shows.
  const TClass setupItems[] = {&TIvhSetupStates::classRecord};
  TIvaSetup(client_.get(), setupItems).Execute();
}

void TIvhSoCaDevicePane::Initialize() {
  std::unique_ptr<TIvcMetadataCatalogue> catalogue = BuildCatalogue();
  catalogue->Prepare();
  storage_ = std::make_unique<TIvcStorage>(std::move(catalogue));
  client_ = std::make_unique<TIvcStorageClient>(*storage_, TIvcStorageClientMode::Ordinary, nullptr);
  // From here on the pane and its parts work in a child application that
  // sees the pane's store.
  paneApplication_ = &TIvsApplication::CreateChild(*this, Application(), client_.get(), false);

  IvsChangeBlock(*client_, [&] {
    CreateSetup();
    device_ = CreateDevice();
    IVC_ASSERT(device_);
    client_->Post(device_);
  });

  buildLayout();
  controller_ = std::make_unique<TIvhCaDeviceIOController>(client_.get(), device_);
  controller_->OnJob = TIvhCaDeviceIOControllerJobEvent::bind<&TIvhSoCaDevicePane::JobNotification>(this);
  createActions();
  subscribe();
  TIvcLog::Instance().WriteMessage(std::string(className()) + " open", {}, 0, ivcLogInformation);
  DefaultFileName();
  RefreshActions();
}

// The device's parts: the tree beside a splitter of the item list and the
// detail pane. The family made the parts; the splitters own them.
void TIvhSoCaDevicePane::buildLayout() {
  modeController_ = CreateModeController();
  IVC_ASSERT(modeController_);
  TIvsSoModeController& modes = *modeController_;
  TIvsApplication& app = PaneApplication();
  auto units = TIvsObject::Create<TIvsSplitter>(app, 0, 0, true, 0);
  units->SetFirstControl(std::unique_ptr<TIvsControl>(&modes.UnitList()));
  units->SetSecondControl(std::unique_ptr<TIvsControl>(&modes.DetailPane()));
  auto folders = TIvsObject::Create<TIvsSplitter>(app, 0, 0, true, 0);
  folders->SetFirstControl(std::unique_ptr<TIvsControl>(&modes.TreePane()));
  unitListSplitter_ = units.get();
  folders->SetSecondControl(std::move(units));
  folderTreeSplitter_ = folders.get();
  SetFirstControl(std::move(folders));
  modes.Activate();
}

void TIvhSoCaDevicePane::createActions() {
  TIvsApplication& app = Application();
  const std::uint16_t row = DeviceDescriptorCapabilities(device_->DeviceDescriptor());
  const std::uint8_t features = Features();
  const auto hook = [](TIvsAction& action, TIvsActionExecuteEvent handler) {
    action.OnExecute = handler;
    action.SetEnabled(false);
  };
  using E = TIvsActionExecuteEvent;
  using P = TIvhSoCaDevicePane;

  if (const std::uint8_t channels = ConnectChannelsOf(row)) {
    connectAction_ = std::make_unique<TIvhSoActionDeviceConnect>(app, 11, channels, connectChannel_);
    connectAction_->AfterConstruction();
    connectAction_->OnExecute = TIvsActionExecuteEvent::bind<&TIvhSoCaDevicePane::ConnectExecuted>(this);
  }
  if (features & kFeatureSaveTemplate) {
    const std::vector<std::string> filters(std::begin(kSaveFilters), std::end(kSaveFilters));
    std::string typeCaption;
    device_->TypeCaption(typeCaption);
    saveTemplateAction_ = std::make_unique<TIvsActionFileSave>(
        app, std::span<const std::string>(filters), typeCaption, place("Save", "File", 10),
        button("Save template", "Save current configuration to file", "Save"));
    saveTemplateAction_->AfterConstruction();
    saveTemplateAction_->OnSaveFile =
        TIvsActionFileSave::TSaveFileEvent::bind<&TIvhSoCaDevicePane::SaveTemplate>(this);
    saveTemplateAction_->SetEnabled(false);
  }
  if (row & kIvhCapabilitySettings) {
    readAction_ = TIvsObject::Create<TIvsActionButton>(app, place("", "Device management", 12),
                                                       button("Read", "Read device settings", "Read"));
    hook(*readAction_, E::bind<&P::ReadExecuted>(this));
    writeAction_ = TIvsObject::Create<TIvsActionButton>(app, place("", "Device management", 13),
                                                        button("Write", "Save changes", "Write"));
    hook(*writeAction_, E::bind<&P::WriteExecuted>(this));
    if (row & kIvhCapabilityFactoryReset) {
      factorySettingsAction_ = TIvsObject::Create<TIvsActionButtonConfirmation>(
          app, place("", "Additional", 16),
          button("Factory settings", "Restore device to factory settings", "FactorySettings"),
          "Restore device to factory settings?");
      hook(*factorySettingsAction_, E::bind<&P::FactorySettingsExecuted>(this));
    }
  }
  if (row & kIvhCapabilityEventLog) {
    const TIvsActionButtonBoolean::TAppearance looks = {
        button("Read events", "Read device events log", "ReadLog", true),
        button("Terminate reading", "Terminate events log reading", "Stop", true)};
    readEventsAction_ =
        TIvsObject::Create<TIvsActionButtonBoolean>(app, place("", "Device management", 15), looks);
    hook(*readEventsAction_, E::bind<&P::ReadEventsExecuted>(this));
  }
  if (row & kIvhCapabilityRestart) {
    restartAction_ = TIvsObject::Create<TIvsActionButtonConfirmation>(
        app, place("", "Additional", 18), button("Restart", "Restart device", "Restart"),
        "Do you want to restart device?");
    hook(*restartAction_, E::bind<&P::RestartExecuted>(this));
  }
  if (row & kIvhCapabilityClock) {
    setTimeAction_ = TIvsObject::Create<TIvsActionButton>(app, place("", "Additional", 17),
                                                          button("Set time", "Synchronize device time", "SetTime"));
    hook(*setTimeAction_, E::bind<&P::SetTimeExecuted>(this));
  }
  if (row & kIvhCapabilityFirmwareUpdate) {
    const std::vector<std::string> filters = {"Firmware files (*.bin)|*.bin"};
    firmwareUpdateAction_ = TIvsObject::Create<TIvsActionFileOpen>(
        app, std::span<const std::string>(filters), place("", "Device management", 21),
        button("Firmware update", "Update device firmware", "UploadFirmware"));
    hook(*firmwareUpdateAction_, E::bind<&P::FirmwareFileChosen>(this));
  }
  if (row & kIvhCapabilityExpansionScan) {
    const TIvsActionButtonBoolean::TAppearance looks = {
        button("Scan expansions and sensors", "Put the device to expansions registeration mode", "RegisterExpansions",
               true),
        button("Stop scanning", "Terminate expansions registeration mode", "Stop", true)};
    scanExpansionsAction_ =
        TIvsObject::Create<TIvsActionButtonBoolean>(app, place("", "Device management", 14), looks);
    hook(*scanExpansionsAction_, E::bind<&P::ScanExpansionsExecuted>(this));
  }
}

void TIvhSoCaDevicePane::subscribe() {
  const auto device = TIvcSubscriptionBuilder::ForInstance(device_).On(client_.get());
  device.When(TIvcInstanceState::ivcInstanceDestroyed)
      .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvhSoCaDevicePane::deviceDestroyed>(this),
                 deviceDestroyedSubscription_);
  device.When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvhSoCaDevicePane::deviceChanged>(this),
                 deviceChangedSubscription_);
  // What the pane's own client does (the jobs, reads and files) is the
  // device's or the file's state, not an edit; the editors work through
  // clients of their own.
  const auto any = TIvcSubscriptionBuilder::ForClass(&TObject::classRecord).On(client_.get());
  const auto handler = TIvcNotificationHandler::bind<&TIvhSoCaDevicePane::storeChanged>(this);
  any.When(TIvcInstanceState::ivcInstanceCreated).Sources(ivcSourceOtherClients).Subscribe(handler, createdSubscription_);
  any.When(TIvcInstanceState::ivcInstanceChanged).Sources(ivcSourceOtherClients).Subscribe(handler, changedSubscription_);
  any.When(TIvcInstanceState::ivcInstanceDestroyed)
      .Sources(ivcSourceOtherClients)
      .Subscribe(handler, destroyedSubscription_);
}

TIvhSoCaDevicePane::~TIvhSoCaDevicePane() {
  BeforeDestruction();
  if (client_) {
    for (TIvcSubscriptionId* id : {&deviceDestroyedSubscription_, &deviceChangedSubscription_, &createdSubscription_,
                                   &changedSubscription_, &destroyedSubscription_})
      TIvcSubscriptionId::Unsubscribe(*id, client_.get());
  }
  connectAction_.reset();
  firmwareUpdateAction_.reset();
  readAction_.reset();
  writeAction_.reset();
  saveTemplateAction_.reset();
  readEventsAction_.reset();
  // The controller clears its callback first: the jobs it frees report nothing here.
  controller_.reset();
  eeprom_.reset();
  setTimeAction_.reset();
  factorySettingsAction_.reset();
  restartAction_.reset();
  scanExpansionsAction_.reset();
  deviceInfoAction_.reset();
  // The controller before its parts; the parts (they watch the store) before the store.
  modeController_.reset();
  folderTreeSplitter_ = unitListSplitter_ = nullptr;
  SetFirstControl(nullptr);
  SetSecondControl(nullptr);
  client_.reset();
  storage_.reset();
}

// ---------------------------------------------------------------- host

void TIvhSoCaDevicePane::SubscribeChanged(TIvhSoCaDevicePaneChangedEvent handler) {
  changedHandlers_.push_back(handler);
}

void TIvhSoCaDevicePane::report(TIvhSoCaDevicePaneChange change) {
  // A handler may subscribe another; the copy keeps the walk sound.
  const std::vector<TIvhSoCaDevicePaneChangedEvent> handlers = changedHandlers_;
  for (const auto& handler : handlers) handler(*this, change);
}

std::string TIvhSoCaDevicePane::GetCaption() const {
  std::string caption;
  device_->TypeCaption(caption);
  const std::string name = std::filesystem::path(fileName_).filename().string();
  if (!name.empty()) caption += " - " + name;
  return caption;
}

void TIvhSoCaDevicePane::ConnectOnPort(std::uint8_t port) {
  if (!connectAction_ || connectAction_->Connected()) return;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    connectAction_->SelectComPort(port);
    ConnectExecuted(*connectAction_);
  });
}

void TIvhSoCaDevicePane::SetState(std::uint8_t flags, const std::string& text, bool showError) {
  if (flags != flags_ || text != statusText_) {
    flags_ = flags;
    statusText_ = text;
    report(TIvhSoCaDevicePaneChange::State);
  }
  if (showError) this->showError(text);
}

void TIvhSoCaDevicePane::SetProgress(std::int32_t progress) {
  if (progress == progress_) return;
  progress_ = progress;
  report(TIvhSoCaDevicePaneChange::Progress);
}

void TIvhSoCaDevicePane::showError(const std::string& text) {
  IvsChangeBlock(Application().PresentationClient(), [&] {
    TIvsDialogConfirmation::CreateAutoFree(Application(), text, TIvpDialogMessageType::Error, TIvpDialogButtons::Ok,
                                           TIvpDialogDefaultButton::Ok)
        .Execute();
  });
}

// The status bar says "Action fail"; the box says why, when the job knows.
void TIvhSoCaDevicePane::showFailure(const TIvhCaDeviceIOControllerJob* job) {
  const std::string& reason = job->FailureText();
  showError(reason.empty() ? std::string(kActionFail) : std::string(kActionFail) + ": " + reason);
}

void TIvhSoCaDevicePane::deviceDestroyed(TObject*, const TIvcNotification&) {
  IVC_ASSERT_MSG(false, "The device of a pane must never be deleted");
}

void TIvhSoCaDevicePane::deviceChanged(TObject*, const TIvcNotification&) { DefaultFileName(); }

// An edit of the user's: the first marks the pane modified.
void TIvhSoCaDevicePane::storeChanged(TObject*, const TIvcNotification&) {
  if (flags_ & kFlagModified) return;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    SetState(flags_ | kFlagModified, statusText_, false);
    RefreshActions();
  });
}

void TIvhSoCaDevicePane::SetFileName(const std::string& fileName) {
  if (fileName == fileName_) return;
  fileName_ = fileName;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    if (saveTemplateAction_) saveTemplateAction_->SetFileName(fileName);
  });
  report(TIvhSoCaDevicePaneChange::Caption);
}

void TIvhSoCaDevicePane::DefaultFileName() {
  if (flags_ & kFlagFromFile) return;
  std::string name;
  device_->TypeCaption(name);
  if (device_->Account != 0) name += fmt::format("-{:04X}", device_->Account);
  if (!device_->Serial.empty()) {
    std::string serial = device_->Serial;
    std::replace(serial.begin(), serial.end(), ':', '-');
    name += "-" + serial;
  }
  SetFileName(name);
}

// ---------------------------------------------------------------- actions

void TIvhSoCaDevicePane::RefreshActions() {
  IvsChangeBlock(Application().PresentationClient(), [&] {
    const bool connected = flags_ & kFlagConnected;
    const bool busy = flags_ & kFlagBusy;
    const bool ready = connected && !busy;
    if (connectAction_) connectAction_->SetEnabled(!busy);
    if (saveTemplateAction_) saveTemplateAction_->SetEnabled((flags_ & kFlagModified) != 0);
    if (readAction_) readAction_->SetEnabled(ready);
    if (writeAction_) writeAction_->SetEnabled(ready);
    if (factorySettingsAction_) factorySettingsAction_->SetEnabled(ready);
    if (readEventsAction_) readEventsAction_->SetEnabled(connected && (readEventsAction_->Checked() || !busy));
    if (restartAction_) restartAction_->SetEnabled(ready);
    if (setTimeAction_) setTimeAction_->SetEnabled(ready);
    if (firmwareUpdateAction_) firmwareUpdateAction_->SetEnabled(ready);
    if (scanExpansionsAction_)
      scanExpansionsAction_->SetEnabled(connected && (scanExpansionsAction_->Checked() || !busy));
  });
}

template <class F>
void TIvhSoCaDevicePane::startJob(F&& make) {
  if (flags_ & kFlagBusy) {
    showError("The device is busy: wait for the running operation to finish");
    return;
  }
  if (!(flags_ & kFlagConnected) || !connectionJob_) {
    showError("The device is not connected");
    return;
  }
  // Busy from the press on, not from the job's start: a second press that
  // comes before the engine has started the first job finds the pane busy.
  const auto busy = [&](bool value) {
    IvsChangeBlock(Application().PresentationClient(), [&] {
      SetState(value ? (flags_ | kFlagBusy) : (flags_ & ~kFlagBusy), "", false);
      RefreshActions();
    });
  };
  busy(true);
  try {
    std::forward<F>(make)();
  } catch (const EAssertionFailed&) {
    busy(false);
    throw;
  } catch (const std::exception& error) {
    busy(false);
    showError(reasonOf(error));
  }
}

void TIvhSoCaDevicePane::ConnectExecuted(TIvsAction&) {
  if (connectionJob_) {
    // Freeing the job reports its end, which forgets it.
    controller_->FreeConnection();
    IVC_ASSERT(connectionJob_ == nullptr);
    return;
  }
  if (flags_ & kFlagBusy) {
    showError("The device is busy: wait for the running operation to finish");
    return;
  }
  try {
    connectionJob_ = CreateConnectionJob(*connectAction_);
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const std::exception& error) {
    connectionJob_ = nullptr;
    IvsChangeBlock(Application().PresentationClient(), [&] { connectAction_->SetConnected(false); });
    connectAction_->ShowConnectionFailure(reasonOf(error));
  }
}

void TIvhSoCaDevicePane::ReadExecuted(TIvsAction&) {
  startJob([&] { CreateGetSettingsJob(); });
}

void TIvhSoCaDevicePane::WriteExecuted(TIvsAction&) {
  startJob([&] { CreateSetSettingsJob(); });
}

void TIvhSoCaDevicePane::FactorySettingsExecuted(TIvsAction&) {
  startJob([&] { TIvhCaDeviceIOControllerJobSetFactorySettings::Create(controller_.get()); });
}

void TIvhSoCaDevicePane::RestartExecuted(TIvsAction&) {
  startJob([&] { TIvhCaDeviceIOControllerJobRestart::Create(controller_.get()); });
}

void TIvhSoCaDevicePane::SetTimeExecuted(TIvsAction&) {
  startJob([&] { TIvhCaDeviceIOControllerJobSetDateTime::Create(controller_.get()); });
}

void TIvhSoCaDevicePane::FirmwareFileChosen(TIvsAction&) {
  startJob([&] {
    const TIvcByteDynArray& data = firmwareUpdateAction_->FileData;
    const TIvhNativeMdFirmware firmware(data.data(), data.size());
    CreateFirmwareUpdateJob(firmware);
  });
}

void TIvhSoCaDevicePane::ScanExpansionsExecuted(TIvsAction&) {
  const bool start = scanExpansionsAction_->Checked();
  if (!connectionJob_ || (start && (flags_ & kFlagBusy))) {
    // A press the renderer sent before the button was withdrawn.
    IvsChangeBlock(Application().PresentationClient(), [&] { scanExpansionsAction_->SetChecked(!start); });
    showError(connectionJob_ ? "The device is busy: wait for the running operation to finish"
                             : "The device is not connected");
    return;
  }
  try {
    expansionsJob_ = start ? TIvhCaDeviceIOControllerJobRegisterExpansions::CreateStart(controller_.get())
                           : TIvhCaDeviceIOControllerJobRegisterExpansions::CreateStop(controller_.get());
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const std::exception& error) {
    IvsChangeBlock(Application().PresentationClient(), [&] { scanExpansionsAction_->SetChecked(!start); });
    showError(reasonOf(error));
  }
}

TIvhSoFormEventsLog* TIvhSoCaDevicePane::ShowEventsLogForm() {
  TIvsFormManager& forms = modeController_->DetailPane().FormManager();
  for (TIvsForm* form : forms.Forms())
    if (auto* log = dynamic_cast<TIvhSoFormEventsLog*>(form)) return log;
  TIvhMcManager* engine = connectionJob_ ? connectionJob_->Manager() : nullptr;
  if (!engine) return nullptr;
  auto& log = TIvsForm::Make<TIvhSoFormEventsLog>(forms, *engine);
  log.Activate();
  // A new form lists the log from its beginning.
  lastLogIndex_ = 0;
  return &log;
}

void TIvhSoCaDevicePane::ReadEventsExecuted(TIvsAction&) {
  IvsChangeBlock(Application().PresentationClient(), [&] {
    TIvhSoFormEventsLog* form = ShowEventsLogForm();
    if (logJob_) {
      logJob_->Finish(TIvhMcTaskState::Cancelled);
      IVC_ASSERT(logJob_ == nullptr);
      return;
    }
    if (!connectionJob_) {
      readEventsAction_->SetChecked(false);
      showError("The device is not connected");
      return;
    }
    try {
      logJob_ = CreateGetLogJob(lastLogIndex_);
      readEventsAction_->SetChecked(true);
      if (form) form->Activate();
    } catch (const EAssertionFailed&) {
      throw;
    } catch (const std::exception& error) {
      readEventsAction_->SetChecked(false);
      showError(reasonOf(error));
    }
  });
}

// ---------------------------------------------------------------- jobs

TIvhCaDeviceIOControllerJob* TIvhSoCaDevicePane::CreateGetSettingsJob() {
  return TIvhCaDeviceIOControllerJobGetSettings::Create(controller_.get());
}

TIvhCaDeviceIOControllerJob* TIvhSoCaDevicePane::CreateFirmwareUpdateJob(const TIvhNativeMdFirmware& firmware) {
  return TIvhCaDeviceIOControllerJobFirmwareUpdate::Create(controller_.get(), firmware);
}

TIvhCaDeviceIOControllerJobGetLog* TIvhSoCaDevicePane::CreateGetLogJob(std::uint32_t fromIndex) {
  return TIvhCaDeviceIOControllerJobGetLog::Create(controller_.get(), fromIndex);
}

void TIvhSoCaDevicePane::BuildMap(std::vector<std::uint8_t>& bytes) { bytes.clear(); }

void TIvhSoCaDevicePane::LoadMap(std::span<const std::uint8_t>) {}


void TIvhSoCaDevicePane::JobNotification(TIvhCaDeviceIOControllerJob* job, TIvhCaDeviceIOJobNotification kind,
                                         std::intptr_t value) {
  if (kind == Kind::Data) {
    if (value == 0) return;
    std::span<const std::uint8_t> image;
    if (auto* read = dynamic_cast<TIvhCaDeviceIOControllerJobGetSettings*>(job))
      image = read->Image();
    else if (auto* connection = dynamic_cast<TIvhCaDeviceIOControllerJobConnection*>(job))
      image = connection->Image();
    if (image.empty()) return;
    try {
      IvsChangeBlock(*client_, [&] {
        LoadMap(image);
        device_->Default = false;
        client_->Post(device_);
      });
    } catch (const EAssertionFailed&) {
      throw;
    } catch (const std::exception& error) {
      // Settings the pane cannot take are no success of the job that read
      // them: its end reports the failure.
      refusedData_ = job;
      refusedReason_ = error.what();
    }
    return;
  }
  IvsChangeBlock(Application().PresentationClient(), [&] {
    switch (kind) {
      case Kind::Connected:
        connectAction_->SetConnected(true);
        SetState(flags_ | kFlagConnected, statusText_, false);
        break;
      case Kind::Started:
        if (job == connectionJob_) {
          connectAction_->SetConnected(true);
        } else if (job == logJob_) {
          SetState(flags_ | kFlagReadingLog, statusText_, false);
        } else {
          // A new operation: the last one's failure no longer stands.
          SetState(flags_ | kFlagBusy, "", false);
          if (isProgressJob(job)) SetProgress(0);
        }
        break;
      case Kind::Finished:
        finishJob(job, value);
        break;
      case Kind::Progress:
        SetProgress(static_cast<std::int32_t>(value));
        break;
      case Kind::Data:
        break;
    }
    RefreshActions();
  });
}

void TIvhSoCaDevicePane::finishJob(TIvhCaDeviceIOControllerJob* job, std::intptr_t value) {
  const auto state = static_cast<TIvhMcTaskState>(value);
  if (job == connectionJob_) {
    connectionJob_ = nullptr;
    connectAction_->SetConnected(false);
    if (scanExpansionsAction_) scanExpansionsAction_->SetChecked(false);
    SetState(flags_ & ~kFlagConnected, statusText_, false);
    if (state == TIvhMcTaskState::Failed) connectAction_->ShowConnectionFailure(job->FailureText());
  } else if (job == logJob_) {
    lastLogIndex_ = std::max(lastLogIndex_, logJob_->LastLogIndex());
    logJob_ = nullptr;
    readEventsAction_->SetChecked(false);
    SetState(flags_ & ~kFlagReadingLog, statusText_, false);
    if (state == TIvhMcTaskState::Failed) showFailure(job);
  } else if (job == expansionsJob_) {
    expansionsJob_ = nullptr;
    if ((flags_ & kFlagConnected) && state == TIvhMcTaskState::Failed)
      scanExpansionsAction_->SetChecked(!scanExpansionsAction_->Checked());
    SetState(flags_ & ~kFlagBusy, statusText_, false);
    if (state == TIvhMcTaskState::Failed) showFailure(job);
  } else if (job == refusedData_) {
    refusedData_ = nullptr;
    SetState(flags_ & ~kFlagBusy, kActionFail, false);
    if (isProgressJob(job)) SetProgress(0);
    showError(std::string(kActionFail) + ": " + refusedReason_);
  } else {
    const bool succeeded = state == TIvhMcTaskState::Succeeded;
    SetState(flags_ & ~kFlagBusy, succeeded ? std::string() : std::string(kActionFail), false);
    if (isProgressJob(job)) SetProgress(0);
    if (state == TIvhMcTaskState::Failed) showFailure(job);
  }
}

} // namespace Ivra
