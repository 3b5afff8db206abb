/*
 * Runs the main window of a device configuration tool, whose splitter shows either a start text or
 * one device pane. The scanner's reports give each New action a port or take it away; executing an
 * action then opens a pane and connects it where a port is known. The pane reports back through
 * PaneChanged, which feeds the title, the unsaved-changes flag and the status bar. Replacing the
 * pane and closing the window both pass the busy test and the question about unsaved changes,
 * whose answer comes later through a stored callback.
 */
#include "Products/Varnholt/MainForm.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/ModuleInfo.h"
#include "Frameworks/Core/Rtl/Registry.h"
#include "Frameworks/Hardware/Application/IO/Bootloader.h"
#include "Frameworks/Hardware/Application/IO/SerialPortsScanner.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"
#include "Frameworks/Presentation/Classes/Actions.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Forms.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Dialogs.h"
#include "Frameworks/PresentationServer/Classes/EditControls.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"
#include "Frameworks/PresentationServer/Classes/Splitters.h"
#include "Products/Varnholt/Presentation/Actions.h"

namespace Ivra {

namespace {

constexpr const char* ivraModule = "Ivra.Varnholt.MainForm";
// Registry value that carries the chosen filter index from OpenActionExecuted to the next
// construction of the form. Under another name the stored choice would no longer be found.
constexpr const char* kOpenFileFilter = "OpenFileFilter";
constexpr const char* kIconNew = "Ivra.Hardware.Presentation.Action.New";
constexpr const char* kIconConnect = "Ivra.Hardware.Presentation.Action.Connect";
constexpr const char* kIconOpen = "Ivra.Hardware.Presentation.Action.Open";
constexpr std::uint8_t kBootloaderOrder = 2;

TIvhCaDeviceIOSerialPortsScanner& scanner() { return TIvhCaDeviceIOSerialPortsScanner::Instance(); }

// Binary mode keeps newline translation away from the bytes. The fallback codes make sure the
// error carries a nonzero code where the stream left errno at zero. An empty file is no error and
// gives an empty vector.
std::vector<std::uint8_t> readWholeFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) raiseOsError(errno ? errno : ENOENT, "open " + fileName);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) raiseOsError(errno ? errno : EIO, "read " + fileName);
  return bytes;
}

} // namespace

IVRA_DEFINE_CLASS(TIvhToolsMainForm, TIvsMainForm, "Ivra.Varnholt.MainForm");
IVRA_DEFINE_CLASS(TIvhToolsMainForm::TActionCreateDevice, TIvsAction, "Ivra.Varnholt.MainForm");

// ---------------------------------------------------------------------------
// TActionCreateDevice

TIvhToolsMainForm::TActionCreateDevice::TActionCreateDevice(
    TIvhToolsMainForm& mainForm, const TIvhSoDevicePaneFactory::TDevicePaneDescriptor& descriptor, std::uint8_t order,
    bool separated)
    : TIvsAction(mainForm.Application(), {"New", "File", order, kIvsActionDefaultMenu}), descriptor_(descriptor) {
  IVC_ASSERT(descriptor.DeviceDescriptor);
  TIvpEditor* editor = insertControlEditor(std::make_unique<TIvpEditorButton>());
  const std::string model = ModelCaption();
  auto control = std::make_unique<TIvpActionControl>(Action(), model, editor, "Start configure " + model, 1, 0,
                                                     separated, resourceIcon(kIconNew), 100, true, true);
  // The plain pointer is taken before release() gives the control away, because SetPort has to
  // change this same control later.
  control_ = control.get();
  Application().PresentationClient().Insert(control.release());
  OnExecute = TIvsActionExecuteEvent::bind<&TIvhToolsMainForm::CreateDevicePane>(&mainForm);
}

std::string TIvhToolsMainForm::TActionCreateDevice::ModelCaption() const {
  std::string caption;
  DeviceDescriptorCaption(descriptor_.DeviceDescriptor, caption);
  return caption;
}

// Port 0 means that no device is known: bare model caption, "Start configure" hint and the New
// icon. For any other port the caption is the model with the port's caption in parentheses, and
// the hint and icon speak of connecting.
void TIvhToolsMainForm::TActionCreateDevice::SetPort(std::uint8_t port) {
  port_ = port;
  const std::string model = ModelCaption();
  std::string caption = port ? model + " (" + SerialPortCaption(port) + ")" : model;
  std::string hint = (port ? "Establish device connection " : "Start configure ") + model;
  TIvpIcon* icon = resourceIcon(port ? kIconConnect : kIconNew);
  // port_ is already stored by now, so leaving here saves just the update of a control that would
  // look the same.
  if (caption == control_->Caption && hint == control_->Hint && icon == control_->Icon) return;
  control_->Caption = std::move(caption);
  control_->Hint = std::move(hint);
  control_->Icon = icon;
  Application().PresentationClient().Update(control_);
}

// ---------------------------------------------------------------------------
// TIvhToolsMainForm

TIvhToolsMainForm::TIvhToolsMainForm(TIvcStorageAbstractClient& presentationClient, std::vector<std::string> arguments)
    : TIvsMainForm(presentationClient, nullptr, nullptr) {
  TIvsApplication& app = Application();
  auto splitter = TIvsObject::Create<TIvsSplitter>(app, 0, 0, true, 0);
  splitter_ = splitter.get();
  SetContent(std::move(splitter));

  const TIvhSoDevicePaneFactory::TDescriptors& descriptors = TIvhSoDevicePaneFactory::Instance().GetSorted();
  for (std::int32_t index = 0; index < descriptors.Count; ++index) {
    const auto& descriptor = descriptors.Items[static_cast<std::size_t>(index)];
    // Compares with the descriptor before: kinds A, A, B put a separator at index 2 only, and
    // index 0 never has one.
    const bool separated = index > 0 && descriptor.Kind != descriptors.Items[static_cast<std::size_t>(index - 1)].Kind;
    auto action = std::make_unique<TActionCreateDevice>(*this, descriptor, static_cast<std::uint8_t>(index), separated);
    // Called by hand because make_unique runs the constructor and nothing more.
    action->AfterConstruction();
    createDeviceActions_.push_back(std::move(action));
  }

  const std::string filters[] = {TIvhSoCaDevicePane::kTemplateFilter, TIvhSoCaDevicePane::kContainerFilter,
                                 "All files (*.*)|*.*"};
  openAction_ = TIvsObject::Create<TIvsActionFileOpen>(
      app, std::span<const std::string>(filters), TIvsAction::TAppearance{"", "File", 1, kIvsActionDefaultMenu},
      TIvsActionButton::TAppearance{"Open", "Open settings from file", kIconOpen, 0, false});
  // Stays 0 when the program key cannot be opened, so the dialog then starts with the first index.
  std::uint32_t filterIndex = 0;
  TIvcRegistryKey key;
  key.Init(TIvcRegistryRoot::CurrentUser, kRegistryReadAccess);
  if (key.OpenProgramKey(false)) (void)key.ReadDword(kOpenFileFilter, filterIndex);
  openAction_->SetFilterIndex(static_cast<std::int32_t>(filterIndex));
  openAction_->OnExecute = TIvsActionExecuteEvent::bind<&TIvhToolsMainForm::OpenActionExecuted>(this);

  // The bootloader update is offered only on a start without arguments. Otherwise the first
  // argument is opened as a file and further ones are ignored; if it cannot be read or placed, the
  // exception leaves the constructor and no form comes up.
  if (arguments.empty()) {
    bootloaderAction_ = TIvsObject::Create<TIvhSoActionDeviceBootloaderFirmwareUpdate>(app, kBootloaderOrder);
    bootloaderAction_->OnStart = TIvhSoBootloaderStartEvent::bind<&TIvhToolsMainForm::StartBootloaderUpdate>(this);
    bootloaderAction_->OnRefused = TIvhSoBootloaderRefusedEvent::bind<&TIvhToolsMainForm::bootloaderRefused>(this);
    SetTitle({});
    // The start page says what to do; the first pane takes its place.
    splitter_->SetSecondControl(TIvsObject::Create<TIvsStaticText>(app, kStartText, TIvpStaticTextType::Information));
  } else {
    const std::vector<std::uint8_t> bytes = readWholeFile(arguments.front());
    OpenFile(arguments.front(), bytes);
  }

  // Subscribed after the file was opened, because no destructor runs for a constructor that
  // throws: an earlier subscription would leave the scanner calling a form that is gone.
  scanner().SubscribePortsChanged(TIvhCaDeviceIOSerialPortsScannerChange::bind<&TIvhToolsMainForm::PortsChanged>(this));
  scanner().SubscribeDeviceFound(
      TIvhCaDeviceIOSerialPortsScannerDeviceFound::bind<&TIvhToolsMainForm::DeviceFound>(this));
  subscribed_ = true;
  // Fills the device panel once by hand, so that it does not wait for the first scanner report.
  refreshDeviceStatus();
}

TIvhToolsMainForm::~TIvhToolsMainForm() {
  BeforeDestruction();
  // The scanner is cut off before anything is freed, since DeviceFound and PortsChanged walk
  // createDeviceActions_, which is emptied below.
  if (subscribed_) {
    scanner().UnsubscribeDeviceFound(
        TIvhCaDeviceIOSerialPortsScannerDeviceFound::bind<&TIvhToolsMainForm::DeviceFound>(this));
    scanner().UnsubscribePortsChanged(
        TIvhCaDeviceIOSerialPortsScannerChange::bind<&TIvhToolsMainForm::PortsChanged>(this));
  }
  // An update still running stops here and reports nothing more; one that
  // has reported its end frees itself.
  delete std::exchange(bootloaderUpdate_, nullptr);
  question_.reset();
  retiredQuestions_.clear();
  openAction_.reset();
  bootloaderAction_.reset();
  while (!createDeviceActions_.empty()) createDeviceActions_.pop_back();
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  // Going through the members' addresses lets each one be nulled as its item is deleted; a panel
  // that was never made is skipped.
  for (TIvpStatusItem** item : {&statusText_, &statusProgress_, &statusDevice_})
    if (*item) client.Delete(std::exchange(*item, nullptr));
  // The pane goes last, while this form can still hear it (it is deaf now).
  splitter_->SetSecondControl(nullptr);
}

// Worked out from what the splitter shows instead of being kept in a member, so it cannot go
// stale. Null while the start text is up.
TIvhSoCaDevicePane* TIvhToolsMainForm::Pane() const {
  TIvsControl* shown = splitter_->SecondControl();
  return shown && shown->inheritsFrom(&TIvhSoCaDevicePane::classRecord) ? static_cast<TIvhSoCaDevicePane*>(shown)
                                                                         : nullptr;
}

TIvsStaticText* TIvhToolsMainForm::StartText() const {
  TIvsControl* shown = splitter_->SecondControl();
  return shown && shown->inheritsFrom(&TIvsStaticText::classRecord) ? static_cast<TIvsStaticText*>(shown) : nullptr;
}

// The form is busy during a bootloader update, which lasts until its final report clears
// bootloaderUpdate_, or while the open pane carries its busy flag.
bool TIvhToolsMainForm::Busy() const {
  const TIvhSoCaDevicePane* pane = Pane();
  return bootloaderUpdate_ || (pane && (pane->Flags() & TIvhSoCaDevicePane::kFlagBusy));
}

// ---- the close path

bool TIvhToolsMainForm::QueryExit(TExitAnswered answered) {
  // There are three outcomes. A busy form refuses at once and `answered` is not called; an
  // unmodified one agrees at once, also without calling it; a modified one returns false for now
  // and hands the user's choice to `answered` later.
  if (Busy()) {
    IvsChangeBlock(Application().PresentationClient(), [&] { showMessage(kBusyMessage, true); });
    return false;
  }
  if (!modified_) return true;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    ask(kExitQuestion, [answered = std::move(answered)](bool yes) {
      if (answered) answered(yes);
    });
  });
  return false;
}

void TIvhToolsMainForm::CloseQuery(TObject*, const TIvcNotification& notification) {
  TObject* query = notification.Instance;
  // False can mean refused or still being asked. Busy() tells the two apart below, since a busy
  // form does not ask.
  const bool now = QueryExit([this, query](bool exit) { answerCloseQuery(query, exit); });
  // A refusal takes the query now; a question answers it later.
  IvsChangeBlock(Application().PresentationClient(), [&] {
    if (now || Busy()) answerCloseQuery(query, now);
  });
}

// ---- panes

bool TIvhToolsMainForm::mayReplacePane(std::function<void()> replace) {
  // On true the caller carries out the replacement itself. On false it must not: either the form
  // is busy and `replace` is dropped, or `replace` runs later if the user says yes.
  if (Busy()) {
    showMessage(kBusyMessage, true);
    return false;
  }
  if (!modified_ || !Pane()) return true;
  ask(kReplaceQuestion, [replace = std::move(replace)](bool yes) {
    if (yes) replace();
  });
  return false;
}

// The pane itself is not touched here; it goes when showPane gives the splitter its next control.
// Resetting an empty pointer does nothing, so this can run again for every later pane.
void TIvhToolsMainForm::ClosePane() { bootloaderAction_.reset(); }

void TIvhToolsMainForm::showPane(std::unique_ptr<TIvhSoCaDevicePane> pane) {
  // Taken before the pane is moved into the splitter, as `pane` is empty afterwards.
  TIvhSoCaDevicePane& shown = *pane;
  ClosePane();
  modified_ = false;
  splitter_->SetSecondControl(std::move(pane));
  // Whatever the pane changed before this subscription went unheard, so its caption, modified flag
  // and status text are read directly in the lines that follow.
  shown.SubscribeChanged(TIvhSoCaDevicePaneChangedEvent::bind<&TIvhToolsMainForm::PaneChanged>(this));
  SetTitle(shown.GetCaption());
  modified_ = shown.Modified();
  SetStatusText(shown.StatusText());
  // Removes a progress bar that the previous pane may have left.
  SetProgress(0, true);
  refreshDeviceStatus();
}

void TIvhToolsMainForm::CreateDevicePane(TIvsAction& sender) {
  // The constructor of TActionCreateDevice binds this handler to its own OnExecute, so the sender
  // is such an action.
  auto& action = static_cast<TActionCreateDevice&>(sender);
  IvsChangeBlock(Application().PresentationClient(), [&] {
    // The question's yes comes later: the action is found again by its type,
    // as the port may have changed meanwhile.
    auto open = [this, descriptor = action.Descriptor().DeviceDescriptor] {
      for (const auto& candidate : createDeviceActions_) {
        if (candidate->Descriptor().DeviceDescriptor != descriptor) continue;
        const std::uint8_t port = candidate->Port();
        // Without a port the pane opens on no channel, for configuring with no device attached.
        // ConnectOnPort waits until showPane is through, so the form already hears what the
        // connection reports.
        showPane(candidate->Descriptor().PaneClass.Create(Application(), port ? kIvhSoChannelCom : kIvhSoChannelNone));
        if (port) Pane()->ConnectOnPort(port);
        return;
      }
    };
    if (mayReplacePane(open)) open();
  });
}

// Asks nothing about a busy form or unsaved changes; OpenActionExecuted does that first, and in
// the constructor there is no pane to lose. Errors go to the caller.
void TIvhToolsMainForm::OpenFile(const std::string& fileName, std::span<const std::uint8_t> bytes) {
  IvsChangeBlock(Application().PresentationClient(), [&] {
    // Made first: a file that cannot be placed leaves the open pane alone.
    showPane(TIvhSoCaDevicePane::CreateFromFile(Application(), bytes, fileName));
  });
}

void TIvhToolsMainForm::OpenActionExecuted(TIvsAction&) {
  // A filter the registry would not take costs the user nothing but the
  // next run's default: it is logged and said, and the file still opens.
  TIvcRegistryKey key;
  key.Init(TIvcRegistryRoot::CurrentUser, kRegistryWriteAccess);
  if (!key.OpenProgramKey(true) ||
      !key.WriteDword(kOpenFileFilter, static_cast<std::uint32_t>(openAction_->GetFilterIndex()))) {
    // Read first, before the log or the message box can change errno.
    const std::string reason = std::system_category().message(errno);
    WriteEngineLog("The open file filter was not stored", reason, 2);
    showMessage("The chosen file filter was not stored: " + reason, true);
  }
  const std::string fileName = openAction_->GetFileName();
  std::vector<std::uint8_t> bytes(openAction_->FileData.begin(), openAction_->FileData.end());
  // The lambda owns the name and the bytes, because a yes may arrive long after this handler has
  // returned and the action may hold another file by then.
  auto open = [this, fileName, bytes = std::move(bytes)] {
    // Caught inside the lambda so that a bad file ends in an error box both when it opens at once
    // and when it opens after the question.
    try {
      OpenFile(fileName, bytes);
    } catch (const std::exception& error) {
      showMessage(error.what(), true);
    }
  };
  if (mayReplacePane(open)) open();
}

// ---- what the pane tells

void TIvhToolsMainForm::PaneChanged(TIvhSoCaDevicePane& pane, TIvhSoCaDevicePaneChange change) {
  // While the form is being destroyed its status items are already deleted, and a report would
  // make them anew. Reports from a pane that is not the one shown are dropped too.
  if (LifeState() == TIvsLifeState::Destroying || &pane != Pane()) return;
  switch (change) {
    case TIvhSoCaDevicePaneChange::Caption:
      SetTitle(pane.GetCaption());
      break;
    case TIvhSoCaDevicePaneChange::State:
      // QueryExit and mayReplacePane read this copy, not the pane, so it has to follow every State
      // report.
      modified_ = pane.Modified();
      SetStatusText(pane.StatusText());
      refreshDeviceStatus();
      // A job that ends without a last progress report leaves no bar behind.
      if (!(pane.Flags() & TIvhSoCaDevicePane::kFlagBusy) && statusProgress_) SetProgress(0, true);
      break;
    case TIvhSoCaDevicePaneChange::Progress:
      SetProgress(pane.Progress(), !(pane.Flags() & TIvhSoCaDevicePane::kFlagBusy));
      break;
  }
}

// Text "Pump" and a private build with build number 57 give the program name followed by " Pump
// (Internal Build 57)". Other valid versions are appended in full, and without valid version
// information that part is left out.
std::string TIvhToolsMainForm::TitleOf(std::string_view text, const TIvcModuleVersionInfo& version) {
  std::string title = kProgramName;
  if (!text.empty()) title.append(" ").append(text);
  if (version.Valid) {
    if (version.FileFlags & moduleFileFlagPrivateBuild)
      title += " (Internal Build " + std::to_string(version.FileVersion.Build) + ")";
    else
      title += " " + version.FileVersion.ToString();
  }
  return title;
}

void TIvhToolsMainForm::SetTitle(const std::string& text) {
  std::string title = TitleOf(text, TIvcModuleInfo::Instance().VersionInfo());
  TIvpForm* form = Form();
  if (form->Caption == title) return;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    form->Caption = std::move(title);
    Application().PresentationClient().Update(form);
  });
}

// Writes a status panel's value, making the panel on its first use.
void TIvhToolsMainForm::showInPanel(TIvpStatusItem*& panel, std::int32_t order, std::uint8_t viewType,
                                    bool rightSnap, const TIvcDataContainer& value) {
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  IvsChangeBlock(client, [&] {
    // `panel` refers to the form's own member, so a new item is remembered there and the next call
    // just updates it. Whoever deletes the item must null the member, or the next call would write
    // to a freed item.
    if (!panel) {
      auto item = std::make_unique<TIvpStatusItem>(order, viewType, rightSnap);
      panel = item.get();
      client.Insert(item.release());
    }
    panel->SetValue(value);
    client.Update(panel);
  });
}

void TIvhToolsMainForm::SetStatusText(const std::string& text) {
  showInPanel(statusText_, 0, 0, false, TIvcDataContainer::Make<TIvcDataAccessorString>(text));
}

// Hiding deletes the panel and ignores `value`; the next visible value makes a new one. Hiding a
// bar that is not there does nothing.
void TIvhToolsMainForm::SetProgress(std::int32_t value, bool hide) {
  if (!hide) {
    showInPanel(statusProgress_, 1, 1, true, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(value));
    return;
  }
  if (!statusProgress_) return;
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  IvsChangeBlock(client, [&] { client.Delete(std::exchange(statusProgress_, nullptr)); });
}

// What the device's panel says: the open pane's link; without one, where
// the scanner found devices, so that a device found shows without opening
// the New drop-down.
void TIvhToolsMainForm::refreshDeviceStatus() {
  std::string text;
  if (const TIvhSoCaDevicePane* pane = Pane()) {
    text = pane->ConnectionText();
  } else {
    // Actions with port 0 are skipped. Two with ports give "Found: " and the first model with its
    // port, then a comma and the second.
    for (const auto& action : createDeviceActions_) {
      if (!action->Port()) continue;
      text += (text.empty() ? "Found: " : ", ") + action->ModelCaption() + " on " + SerialPortCaption(action->Port());
    }
    if (text.empty()) text = kNoDeviceFound;
  }
  // An unchanged text sends nothing to the client. Before the panel exists the comparison is
  // skipped, so the first call makes it.
  if (statusDevice_ && statusDevice_->Value.ToText(TIvcTextMode::Plain) == text) return;
  // At the right end, before the progress bar that comes and goes.
  showInPanel(statusDevice_, 2, 0, true, TIvcDataContainer::Make<TIvcDataAccessorString>(text));
}

// ---- the scanner

TIvhToolsMainForm::TActionCreateDevice* TIvhToolsMainForm::actionFor(
    PIvhNativeMdDeviceDescriptorExtended descriptor) const {
  // Compared by DeviceDescriptorMatches and not by address as in CreateDevicePane. Null means that
  // no action offers this type, and DeviceFound then ignores the device.
  for (const auto& action : createDeviceActions_)
    if (DeviceDescriptorMatches(action->Descriptor().DeviceDescriptor, descriptor)) return action.get();
  return nullptr;
}

void TIvhToolsMainForm::DeviceFound(std::uint8_t portIndex, PIvhNativeMdDeviceDescriptorExtended descriptor) {
  TActionCreateDevice* found = actionFor(descriptor);
  if (!found) return;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    // Another device on that port before: its action has no port any more.
    for (const auto& action : createDeviceActions_)
      if (action.get() != found && action->Port() == portIndex) action->SetPort(0);
    // An action holds one port and the latest find wins: with one device on port 3 and another of
    // the same type found on port 5, the action moves to 5. Should 5 be lost, PortsChanged can go
    // back to 3.
    found->SetPort(portIndex);
  });
  refreshDeviceStatus();
}

void TIvhToolsMainForm::PortsChanged(const std::bitset<256>& found, const std::bitset<256>& lost) {
  (void)found;  // a port that comes back is probed anew, and DeviceFound says what answers
  if (lost.none()) return;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    for (const auto& action : createDeviceActions_) {
      if (!action->Port() || !lost.test(action->Port())) continue;
      // Every action on a lost port is refreshed: back to a port where the
      // scanner still knows a device of its type, or to none.
      std::uint8_t other = 0;
      // Starts at 1 because 0 means no port, and stops at the first match. The counter is an int
      // since a std::uint8_t wraps before 256 and the loop would not end. If port 3 is lost and
      // the scanner still knows a matching device on port 7, `other` becomes 7.
      for (int port = 1; port < 256 && !other; ++port) {
        const PIvhNativeMdDeviceDescriptorExtended seen = scanner().Descriptor(static_cast<std::uint8_t>(port));
        if (!lost.test(port) && scanner().Ports().test(port) && seen && actionFor(seen) == action.get())
          other = static_cast<std::uint8_t>(port);
      }
      action->SetPort(other);
    }
  });
  refreshDeviceStatus();
}

// ---- the bootloader update

void TIvhToolsMainForm::StartBootloaderUpdate(std::uint8_t comPort, std::int32_t baudRate, std::uint8_t busId,
                                              std::int32_t waitSeconds, const TIvhNativeMdFirmware& firmware) {
  // bootloaderUpdate_ is the form's one hold on the running update, so a second start throws
  // before it could be overwritten.
  if (bootloaderUpdate_) throw Exception(kBusyMessage);
  // Null when the scanner knows no device on this port; the update is then created with type id 0.
  const PIvhNativeMdDeviceDescriptorExtended seen = scanner().Descriptor(comPort);
  bootloaderUpdate_ = TIvhCaBootloaderFirmwareUpdate::Create(
      comPort, scanner().PortPath(comPort), static_cast<std::uint32_t>(baudRate), busId, firmware,
      seen ? static_cast<std::uint32_t>(DeviceDescriptorTypeId(seen)) : 0, std::chrono::seconds(waitSeconds),
      TIvhCaBootloaderFirmwareUpdate::TReport::bind<&TIvhToolsMainForm::BootloaderProgress>(this));
}

// A chosen firmware file the start page refused (not a firmware image, made
// for another type, a port this user may not open) is the outcome of the
// newest operation: it takes the status bar, where the last update's stood.
void TIvhToolsMainForm::bootloaderRefused(const std::string& reason) { SetStatusText(reason); }

void TIvhToolsMainForm::setActionsEnabled(bool enabled) {
  for (const auto& action : createDeviceActions_) action->SetEnabled(enabled);
  openAction_->SetEnabled(enabled);
  // Null once a pane has been shown, as ClosePane drops this action.
  if (bootloaderAction_) bootloaderAction_->SetEnabled(enabled);
}

// The flags combine: 0x01 starts, 0x02 carries a progress value, 0x04 and 0x08 carry text, 0x08
// also opens an error box, and 0x10 ends the update. So 0x18 enables the actions, removes the bar
// and shows the text both in the status bar and in a box.
void TIvhToolsMainForm::BootloaderProgress(std::uint8_t flags, std::int32_t value, std::string_view text) {
  // The last report: the update frees itself once this returns.
  if (flags & 0x10) bootloaderUpdate_ = nullptr;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    if (flags & 0x01) {
      setActionsEnabled(false);
      SetStatusText({});
    }
    if (flags & 0x10) setActionsEnabled(true);
    if (flags & 0x02) SetProgress(value, false);
    // Must follow the progress line above: a last report with flags 0x12 would otherwise bring the
    // bar back after its removal.
    if (flags & 0x10) SetProgress(0, true);
    if (flags & 0x0C) SetStatusText(std::string(text));
    if (flags & 0x08) showMessage(std::string(text), true);
  });
}

// ---- boxes

void TIvhToolsMainForm::showMessage(const std::string& text, bool error) {
  // Opens its own change block because OpenActionExecuted calls it without one; for callers
  // already inside a block it simply nests.
  IvsChangeBlock(Application().PresentationClient(), [&] {
    TIvsDialogConfirmation::CreateAutoFree(Application(), text,
                                           error ? TIvpDialogMessageType::Error : TIvpDialogMessageType::Information,
                                           TIvpDialogButtons::Ok, TIvpDialogDefaultButton::Ok)
        .Execute();
  });
}

void TIvhToolsMainForm::ask(const std::string& question, std::function<void(bool yes)> answered) {
  // A question still open is withdrawn: only the latest is answered.
  if (question_) retiredQuestions_.push_back(std::move(question_));
  // While an answer is being carried out, the answered box lies in this list and is still on the
  // call stack, so clearing the list would free it in the middle of its own call.
  if (!answering_) retiredQuestions_.clear();
  // Replaces the callback of a withdrawn question, which therefore never runs.
  questionAnswered_ = std::move(answered);
  question_ = TIvsObject::Create<TIvsDialogConfirmation>(
      Application(), question, TIvpDialogMessageType::Warning, TIvpDialogButtons::YesNo, TIvpDialogDefaultButton::Yes,
      TIvsDialogResultEvent::bind<&TIvhToolsMainForm::questionAnswered>(this), false);
  // Comes after question_ is set, because questionAnswered accepts an answer only from the box
  // that question_ holds.
  question_->Execute();
}

void TIvhToolsMainForm::questionAnswered(TIvsDialogConfirmation& sender, TIvpDialogResult result) {
  // A late answer from a withdrawn box would otherwise run the callback of the newer question.
  if (&sender != question_.get()) return;
  // The answered box is still delivering: it is freed at the next question
  // or with the form.
  retiredQuestions_.push_back(std::move(question_));
  // Moved out before the call because the callback may ask again, which stores a new one in the
  // member. The member is then emptied explicitly, as a moved-from std::function has no specified
  // content.
  auto answered = std::move(questionAnswered_);
  questionAnswered_ = nullptr;
  answering_ = true;
  // answering_ has to drop back even when the callback throws; left true, it would keep ask from
  // ever freeing the retired boxes.
  try {
    if (answered) answered(result == TIvpDialogResult::Yes);
  } catch (...) {
    answering_ = false;
    throw;
  }
  answering_ = false;
}

} // namespace Ivra
