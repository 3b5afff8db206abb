/*
 * Builds one window pane for a device and keeps its settings, its jobs and its buttons in step.
 * Initialize makes a private store with a single client, puts the device in it, then builds the
 * layout, the job controller and the actions, in that order. A press on an action goes through a
 * method that starts a job on the controller; the job's notices come back to JobNotification,
 * which changes the flags and status text and then lets RefreshActions work out again which
 * actions are open. Edits in the store come in through subscriptions and mark the pane modified,
 * unless the pane or a job made them. Validation messages from the client feed a strip below the
 * parts and also decide whether settings may be written or saved. The destructor takes all this
 * down in a fixed order, callbacks and watchers before what they watch.
 */
#include "Products/Varnholt/Presentation/CaDevicePanes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "Frameworks/Application/Registration.h"
#include "Frameworks/Application/Setups/Setups.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/MetaContainers/Stateful.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/MetaContainers/Users.h"
#include "Frameworks/Core/Metadata/Validation.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Rtl/ModuleInfo.h"
#include "Frameworks/Core/Rtl/Registry.h"
#include "Frameworks/Core/Rtl/Utils.h"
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
#include "Frameworks/Application/Classes/Catalogs.h"
#include "Frameworks/Application/Classes/Filters.h"
#include "Frameworks/Application/Classes/Grids.h"
#include "Frameworks/Application/Classes/Icons.h"
#include "Frameworks/Application/Classes/Persons.h"
#include "Frameworks/Application/Classes/ShortCuts.h"
#include "Frameworks/Application/Classes/Users.h"
#include "Frameworks/Hardware/Conventional/Application/Events.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "Frameworks/PresentationServer/Classes/EditControls.h"
#include "Frameworks/PresentationServer/Classes/Forms.h"
#include "Frameworks/PresentationServer/Classes/Grids.h"
#include "Frameworks/PresentationServer/Classes/ToolBars.h"
#include "Frameworks/PresentationServer/Classes/UnitListConfigurations.h"
#include "Frameworks/PresentationServer/Classes/ModeController.h"
#include "Frameworks/PresentationServer/Classes/Trees.h"
#include "Frameworks/PresentationServer/Classes/UnitLists.h"
#include "Products/Varnholt/Presentation/Actions.h"
#include "Products/Varnholt/Presentation/FormsEventsLog.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.Hardware.Presentation.So.CaDevicePanes";

using Kind = TIvhCaDeviceIOJobNotification;

// Heads the list that refusalText builds; one line per refused value follows it.
constexpr const char* kSettingsRefused = "The settings hold values the device would not take:";
// saveRequested compares the status text with this constant and the next to recognise its own
// note, so ContainerRefusal has to return them unaltered.
constexpr const char* kContainerNeedsAccount =
    "An EEPROM container needs the device's account: give one in the device's Account field";
constexpr const char* kContainerNeedsSerial =
    "An EEPROM container needs the device's serial number: connect to the device first";

// The icon is given by its last part: "Save" becomes "Ivra.Hardware.Presentation.Action.Save". The
// fourth member stays 0 for each button made here.
TIvsActionButton::TAppearance button(std::string caption, std::string hint, std::string icon, bool separated = false) {
  return {std::move(caption), std::move(hint), "Ivra.Hardware.Presentation.Action." + std::move(icon), 0, separated};
}
TIvsAction::TAppearance place(std::string category, std::string group, std::uint8_t order) {
  return {std::move(category), std::move(group), order, kIvsActionDefaultMenu};
}

// Tells whether a job moves the progress bar, so that its start and its end put the bar back to 0.
// A null job gives false.
bool isProgressJob(const TIvhCaDeviceIOControllerJob* job) {
  return dynamic_cast<const TIvhCaDeviceIOControllerJobProgress*>(job) != nullptr;
}

// The reasons worth telling the user; a broken invariant is not one.
std::string reasonOf(const std::exception& error) { return error.what(); }

// A share kept in the program key as thousandths; a missing, damaged or
// whole-width value leaves the default.
double storedShare(const TIvcRegistryKey& key, const char* name, double fallback) {
  std::uint32_t value = 0;
  if (!key.ReadDword(name, value)) return fallback;
  // A stored 250 gives 0.25, while 1000 gives 1.0 and falls back. The number is unsigned, so the
  // share cannot be negative, and a stored 0 is taken as it is.
  const double share = value / 1000.0;
  return share >= 1 ? fallback : share;
}

// One line of the validation strip; a secret's value is not shown.
std::string stripLine(const TIvcMetadataValidationMessage& message, bool secret) {
  // Both the attribute and the instance are used without a test, so a message needs both. Instance
  // "Zone 3", attribute "Delay", value 70 and text "too long" give "Zone 3, Delay[70]: too long";
  // for a secret the bracket is left out altogether.
  const TIvcMetadataAttribute& attribute = *message.Attribute;
  std::string text = message.Instance->ToString();
  // An object with no text of its own gives an empty string or its bare class name. Neither helps
  // the user, so the caption from the metadata takes its place, and the class name stays only when
  // the catalogue does not know the class.
  if (text.empty() || text == message.Instance->className()) {
    const TIvcMetadataClass* cls =
        attribute.Owner().Catalogue().FindMetadataByInstanceClass(message.Instance->classType());
    text = cls ? cls->Caption : std::string(message.Instance->className());
  }
  text += ", " + attribute.Caption;
  // A message without a value has none to show: the visualizer would print
  // its placeholder for it.
  if (!secret && !message.Value.IsEmpty()) {
    // The visualizer rewrites the container it is handed, and the message is const, so the
    // conversion works on a local container.
    TIvcDataContainer display = message.Value;
    attribute.Visualizer().ToText(display);
    const std::string value = display.ToText(TIvcTextMode::Display);
    if (!value.empty()) text += "[" + value + "]";
  }
  return text + ": " + message.Text;
}

// Stricter than the match in ValidationMessageChanged, which goes by instance and attribute alone:
// here a new text or value counts as a difference too, because the strip would then read
// differently.
bool sameMessage(const TIvcMetadataValidationMessage& a, const TIvcMetadataValidationMessage& b) {
  return a.Instance == b.Instance && a.Attribute == b.Attribute && a.Text == b.Text && a.Value.Equals(b.Value);
}
} // namespace

// The device-information group: string entries that the pane fills and
// shows; the action itself is never enabled.
class TIvhSoActionDeviceInformation : public TIvsAction {
  IVRA_CLASS(TIvhSoActionDeviceInformation)

  explicit TIvhSoActionDeviceInformation(TIvsApplication& application)
      : TIvsAction(application, place("", "Device information", 20)) {}
  // The entries before the editors they show; the action goes last.
  ~TIvhSoActionDeviceInformation() override {
    TIvcStorageAbstractClient& client = Application().PresentationClient();
    for (TIvpActionControl* control : controls_) client.Delete(control);
    for (TIvpEditor* editor : editors_) client.Delete(editor);
  }

  // Inside a presentation change block: a hidden entry of width 120.
  TIvpActionControl* AddEntry(std::string caption, std::string hint, std::uint8_t order) {
    // The client takes over both released objects, and the vectors keep plain pointers so that the
    // destructor can delete them through it. The editor goes in before the control that refers to
    // it. The returned pointer is good only as long as this action lives.
    TIvcStorageAbstractClient& client = Application().PresentationClient();
    auto editor = std::make_unique<TIvpEditorString>();
    editors_.push_back(editor.get());
    client.Insert(editor.release());
    auto control = std::make_unique<TIvpActionControl>(Action(), std::move(caption), editors_.back(), std::move(hint),
                                                       0, order, false, nullptr, 120, false, false);
    controls_.push_back(control.get());
    client.Insert(control.release());
    return controls_.back();
  }

private:
  // Not owning: the objects belong to the presentation client, and these lists only tell the
  // destructor what to delete there.
  std::vector<TIvpActionControl*> controls_;
  std::vector<TIvpEditor*> editors_;
};

IVRA_DEFINE_CLASS(TIvhSoActionDeviceInformation, TIvsAction, "Ivra.Hardware.Presentation.So.CaDevicePanes");

// "Save template": the pane hears of the press before the dialog opens.
class TIvhSoActionSaveSettings : public TIvsActionFileSave {
  IVRA_CLASS(TIvhSoActionSaveSettings)

  TIvhSoActionSaveSettings(TIvhSoCaDevicePane& pane, TIvsApplication& application,
                           std::span<const std::string> filters, std::string defaultFileName,
                           const TIvsAction::TAppearance& appearance,
                           const TIvsActionButton::TAppearance& buttonAppearance)
      : TIvsActionFileSave(application, filters, std::move(defaultFileName), appearance, buttonAppearance),
        pane_(&pane) {}

  // The order matters: saveRequested puts its note in the status bar first, so it already stands
  // there when the base class opens the dialog.
  void Execute() override {
    pane_->saveRequested();
    TIvsActionFileSave::Execute();
  }

private:
  // Borrowed. The pane owns this action and frees it in its own destructor, so the pointer holds
  // for the action's whole life.
  TIvhSoCaDevicePane* pane_;
};

IVRA_DEFINE_CLASS(TIvhSoActionSaveSettings, TIvsActionFileSave, "Ivra.Hardware.Presentation.So.CaDevicePanes");

IVRA_DEFINE_CLASS(TIvhSoCaDevicePane, TIvsSplitterCustom, "Ivra.Hardware.Presentation.So.CaDevicePanes");

// A stacked splitter bound to no configuration: the parts (the first
// control) fill the pane, and the validation strip (the second, when there
// is one) takes its own height below them. The parts may not be the sized
// child: a resizable splitter without a stored share gives it no width.
TIvhSoCaDevicePane::TIvhSoCaDevicePane(TIvsApplication& application, std::uint8_t connectChannel)
    : TIvsSplitterCustom(application, 1, 1, false, 0), connectChannel_(connectChannel) {}

// Returns the catalogue unprepared; Initialize calls Prepare before a store is made from it.
// Classes of the framework are registered first and the device's own last, through
// RegisterNativeDeviceMetadata. A class whose objects are to live in the pane's store has to be
// registered here or there.
std::unique_ptr<TIvcMetadataCatalogue> TIvhSoCaDevicePane::BuildCatalogue() {
  auto catalogue = std::make_unique<TIvcMetadataCatalogue>(TIvcVersion{3, 1, 3619});
  TIvcMetadataCatalogue& c = *catalogue;
  TIvcUser::RegisterMetadata(c);
  TIvaPerson::RegisterMetadata(c);
  TIvaShortCut::RegisterMetadata(c);
  TIvaShortCutList::RegisterMetadata(c);
  TIvaUser::RegisterMetadata(c);
  TIvaObject::RegisterMetadata(c);
  TIvaDomainObject::RegisterMetadata(c);
  TIvaBinaryObject::RegisterMetadata(c);
  TIvaIcon::RegisterMetadata(c);
  // The filter and grid class lists are process-wide: the pane keeps what
  // the program set.
  const std::span<const TClass> filterTargets = TIvaFilter::TargetClasses();
  TIvaFilter::RegisterMetadata(c, std::vector<TClass>(filterTargets.begin(), filterTargets.end()));
  TIvaCatalog::RegisterMetadata(c);
  TIvaCatalogStatic::RegisterMetadata(c);
  TIvaCatalogStaticItem::RegisterMetadata(c);
  const std::span<const TClass> gridClasses = TIvaGrid::InstanceClasses();
  TIvaGrid::RegisterMetadata(c, std::vector<TClass>(gridClasses.begin(), gridClasses.end()));
  TIvaGridColumn::RegisterMetadata(c);
  TIvsConfigurationObject::RegisterMetadata(c);
  TIvsConfigurationObjectId::RegisterMetadata(c);
  TIvsConfigurationExplorerBar::RegisterMetadata(c);
  TIvsConfigurationExplorerBarItem::RegisterMetadata(c);
  TIvsConfigurationNavigationBar::RegisterMetadata(c);
  TIvsSoConfigurationUnitListView::RegisterMetadata(c);
  TIvsSoConfigurationUnitList::RegisterMetadata(c);
  TIvhState::RegisterMetadata(c);
  TIvhStateDescriptor::RegisterMetadata(c);
  TIvhEvent::RegisterMetadata(c);
  TIvhEventSource::RegisterMetadata(c);
  RegisterNativeDeviceMetadata(c);
  return catalogue;
}

// Fills the fresh store with what the pages need besides the device: the layout of the event
// history grid and the event states. It has to run inside a change block of the client, which
// Initialize provides through LoadSettings.
void TIvhSoCaDevicePane::CreateSetup() {
  TIvcStorageAbstractClient& client = *client_;
  TIvaGrid& grid = TIvsGrid::CreateConfiguration(client, &TIvhEvent::classRecord, kEventHistoryGridId,
                                                 "Event history", "", 0, "", "");
  // SortingIndex gives the column's rank in the sort order, and -1 keeps it out. The events are
  // sorted by $.[Issued] first and by $.[Id] second, which settles the order of events with the
  // same issue value.
  struct Column {
    const char* Expression;
    std::int32_t Width;
    std::int32_t SortingIndex;
  };
  static constexpr Column kColumns[] = {{"$.[Issued]", 10, 1}, {"$.[Text]", 30, -1},  {"$.[Code]", 5, -1},
                                        {"$.[Account]", 6, -1}, {"$.[Serial]", 13, -1}, {"$.[Source]", 15, -1},
                                        {"$.[Id]", 5, 2},       {"$.[Aux]", 10, -1},    {"$.[Channel]", 6, -1}};
  // The nine columns get the positions 2 to 10, in the order of the table, so moving a row in
  // kColumns moves the column on the page.
  std::int32_t position = 2;
  for (const Column& column : kColumns) {
    const std::uint8_t direction = column.SortingIndex > 0 ? 1 : 0;
    TIvsGridColumn::CreateConfiguration(client, grid, column.Expression, 0, position++, "", 0, column.SortingIndex,
                                        direction, -1, 0, column.Width, true, false);
  }
  // The states every event source of the pane shows.
  const TClass setupItems[] = {&TIvhSetupStates::classRecord};
  TIvaSetup(client_.get(), setupItems).Execute();
}

// Has to run once before the pane is used: the constructor makes neither the client nor the
// device, and most methods reach for them without a test. Each step needs the ones before it: the
// store needs the prepared catalogue, the client the store, the child application the client, and
// the layout and controller the device.
void TIvhSoCaDevicePane::Initialize() {
  std::unique_ptr<TIvcMetadataCatalogue> catalogue = BuildCatalogue();
  catalogue->Prepare();
  // The store takes the catalogue over, so the local pointer is empty from here on.
  storage_ = std::make_unique<TIvcStorage>(std::move(catalogue));
  // One client for every part of the pane: the jobs, the files and the
  // page's editors all see the same objects, so what a device reports is
  // never taken for an edit made elsewhere, and what the page shows is what
  // Write and the saves take. It applies itself after each change block
  // whose changes pass validation; its messages make the strip.
  client_ = std::make_unique<TIvcStorageCachingClient>(
      *storage_, TIvcStorageClientMode::Ordinary, nullptr, true,
      TIvcMetadataValidationTree::TOnChange::bind<&TIvhSoCaDevicePane::ValidationMessageChanged>(this));
  // From here on the pane and its parts work in a child application that
  // sees the pane's store; the actions stay the host's, where the window's
  // commands live.
  hostApplication_ = &Application();
  paneApplication_ = &TIvsApplication::CreateChild(*this, Application(), client_.get(), false);

  // The validation callback is already bound, so messages can come in while this block runs.
  // refreshStrip makes its control in the pane's application, which is why that application has to
  // exist before anything is loaded.
  LoadSettings([&] {
    CreateSetup();
    device_ = CreateDevice();
    IVC_ASSERT(device_);
    client_->Post(device_);
    // What the pane makes for itself (the device, its parts, the layouts of
    // its pages) is the system's: no page may delete it (the server refuses
    // that before anything goes), and the layouts are no settings of the
    // user's to be validated.
    auto* system = static_cast<TIvcUser*>(client_->WorkingCopy().TranslateFromMaster(storage_->GetSystemUser(true)));
    // The query names the root class and no condition, so it takes in the setup objects as well as
    // the device. It has to stay last in the block: what is created after it is not given to the
    // system user here.
    for (TObject* instance :
         TIvcQueryBuilder::Select(&TObject::classRecord).From(client_.get()).Where(nullptr).ToArray())
      client_->SetInstanceOwner(instance, system);
  });
  // Bound only after the first load, so filling the store does not run RefreshActions before there
  // are actions. The call at the end of Initialize sets their first states instead.
  client_->OnStateChanged = TIvcStorageClientEvent::bind<&TIvhSoCaDevicePane::clientStateChanged>(this);

  buildLayout();
  // Works on the same client and the same device object as the pages. Its callback is bound before
  // createActions, so no action can start a job whose notices would be lost.
  controller_ = std::make_unique<TIvhCaDeviceIOController>(client_.get(), device_);
  controller_->OnJob = TIvhCaDeviceIOControllerJobEvent::bind<&TIvhSoCaDevicePane::JobNotification>(this);
  createActions();
  subscribe();
  TIvcLog::Instance().WriteMessage(std::string(className()) + " open", {}, 0, ivcLogInformation);
  // Has to come after createActions. setFileName hands the name to the save actions and returns
  // early when the name has not changed, so a name set before they existed would not reach them on
  // a second call.
  DefaultFileName();
  RefreshActions();
}

// The device's parts: the tree beside a splitter of the item list and the
// detail pane. The family made the parts; the splitters own them.
void TIvhSoCaDevicePane::buildLayout() {
  // The defaults stand when the program key cannot be opened, and storedShare keeps them when a
  // single value is missing or out of range. The key is opened without being created, so showing a
  // pane leaves no trace in the registry.
  double folderTree = kFolderTreeDefault;
  double unitList = kUnitListDefault;
  TIvcRegistryKey key;
  key.Init(TIvcRegistryRoot::CurrentUser, kRegistryReadAccess);
  if (key.OpenProgramKey(false)) {
    folderTree = storedShare(key, kFolderTreeValue, folderTree);
    unitList = storedShare(key, kUnitListValue, unitList);
  }

  modeController_ = CreateModeController();
  IVC_ASSERT(modeController_);
  TIvsSoModeController& modes = *modeController_;
  TIvsApplication& app = PaneApplication();
  TIvpToolBar* listTools = modes.UnitList().ToolBar().ToolBar();
  if (!listTools->Hidden) {
    listTools->Hidden = true;
    app.PresentationClient().Post(listTools);
  }
  auto units = TIvsObject::Create<TIvsSplitter>(app, 0, 0, true, 0);
  // A share of the width is handed to the splitter as a negative position: a stored 250 becomes
  // 0.25 and goes in as -0.25. savePositions takes the absolute value on the way back.
  units->SetPosition(-unitList);
  // Wrapping the address in a unique_ptr hands the part to the splitter, which frees it. Each part
  // may be wrapped only once, and the mode controller has to be gone before the splitters are.
  units->SetFirstControl(std::unique_ptr<TIvsControl>(&modes.UnitList()));
  units->SetSecondControl(std::unique_ptr<TIvsControl>(&modes.DetailPane()));
  auto folders = TIvsObject::Create<TIvsSplitter>(app, 0, 0, true, 0);
  folders->SetPosition(-folderTree);
  folders->SetFirstControl(std::unique_ptr<TIvsControl>(&modes.TreePane()));
  // Taken before the move below empties the local pointer. This one and folderTreeSplitter_ are
  // plain pointers for savePositions, valid until the destructor drops the first control.
  unitListSplitter_ = units.get();
  folders->SetSecondControl(std::move(units));
  folderTreeSplitter_ = folders.get();
  SetFirstControl(std::move(folders));
  modes.Activate();
}

// A failed write loses the positions, nothing more: it is logged, never
// raised out of the destructor.
void TIvhSoCaDevicePane::savePositions() noexcept {
  // Nothing to save when the pane is destroyed before buildLayout ran. The destructor has to call
  // this while the splitters still exist.
  if (!folderTreeSplitter_ || !unitListSplitter_) return;
  const auto thousandths = [](double position) {
    // A position of -0.25 is stored as 250 and one of -0.3337 as 333, since the fraction is cut
    // off. storedShare divides by 1000 to get the share back.
    return static_cast<std::uint32_t>(std::trunc(std::abs(position) * 1000));
  };
  try {
    const double folderTree = folderTreeSplitter_->Position();
    const double unitList = unitListSplitter_->Position();
    TIvcRegistryKey key;
    key.Init(TIvcRegistryRoot::CurrentUser, kRegistryWriteAccess);
    // True as long as nothing has failed. A position that is skipped leaves it true, so only a
    // failed open or write leads to the warning, and after one failure the remaining writes are
    // not tried.
    bool written = key.OpenProgramKey(true);
    // A position that is no share of the width (a pixel size) is not kept.
    if (written && IvsIsSplitterShare(folderTree)) written = key.WriteDword(kFolderTreeValue, thousandths(folderTree));
    if (written && IvsIsSplitterShare(unitList)) written = key.WriteDword(kUnitListValue, thousandths(unitList));
    if (!written)
      TIvcLog::Instance().WriteMessage(std::string("The pane positions were not saved: ") + std::strerror(errno), {},
                                       0, ivcLogWarning);
  } catch (const std::exception& error) {
    TIvcLog::Instance().WriteMessage(std::string("The pane positions were not saved: ") + error.what(), {}, 0,
                                     ivcLogWarning);
  }
}

// An action is made only when the device's capability bits or the pane's feature bits ask for it.
// Code elsewhere therefore has to expect a null pointer for an action, unless it can be reached
// only through that action. The actions are created in the host application, not in the pane's
// child application.
void TIvhSoCaDevicePane::createActions() {
  TIvsApplication& app = *hostApplication_;
  const std::uint16_t row = DeviceDescriptorCapabilities(device_->DeviceDescriptor());
  const std::uint8_t features = Features();
  // Binds the handler and leaves the action disabled. RefreshActions opens it once the connection
  // and the settings allow.
  const auto hook = [](TIvsAction& action, TIvsActionExecuteEvent handler) {
    action.OnExecute = handler;
    action.SetEnabled(false);
  };
  using E = TIvsActionExecuteEvent;
  using P = TIvhSoCaDevicePane;

  // With no channel there is no connect action, and so no way for ConnectExecuted to make the
  // connection job that startJob asks for.
  if (const std::uint8_t channels = ConnectChannelsOf(row)) {
    connectAction_ = std::make_unique<TIvhSoActionDeviceConnect>(app, 11, channels, connectChannel_);
    connectAction_->AfterConstruction();
    connectAction_->OnExecute = TIvsActionExecuteEvent::bind<&TIvhSoCaDevicePane::ConnectExecuted>(this);
  }
  if (features & kFeatureSaveTemplate) {
    // Both lines are offered here only to begin with: refreshSaveFilters replaces the list, and
    // drops the container line while the account or serial number for it is missing.
    const std::vector<std::string> filters = {kTemplateFilter, kContainerFilter};
    std::string typeCaption;
    device_->TypeCaption(typeCaption);
    saveTemplateAction_ = std::make_unique<TIvhSoActionSaveSettings>(
        *this, app, std::span<const std::string>(filters), typeCaption, place("Save", "File", 10),
        button("Save template", "Save current configuration to file", "Save"));
    // Actions built with make_unique get their AfterConstruction called by hand, before the events
    // are bound. The same goes for the connect action and the two map actions.
    saveTemplateAction_->AfterConstruction();
    saveTemplateAction_->OnSaveFile =
        TIvsActionFileSave::TSaveFileEvent::bind<&TIvhSoCaDevicePane::SaveTemplate>(this);
    saveTemplateAction_->SetEnabled(false);
  }
  if (features & kFeatureDeviceInformation) {
    // Filled as a local and stored last, so that whenever deviceInfoAction_ is set its three
    // controls are set as well. refreshDeviceInformation tests only the action and then uses all
    // three.
    auto information = TIvsObject::Create<TIvhSoActionDeviceInformation>(app);
    information->SetEnabled(false);
    serialNumberControl_ = information->AddEntry("Serial number", "Device serial number", 0);
    versionControl_ = information->AddEntry("Version", "Firmware version", 1);
    additionalInfoControl_ = information->AddEntry("Additional", "Additional device information", 2);
    deviceInfoAction_ = std::move(information);
  }
  // Needs both the feature bit and a private build. The two actions work differently: the first
  // hands the chosen file to SaveDeviceMap, the second asks configuratorMapData for the bytes and
  // does the writing itself.
  if ((features & kFeatureRawMaps) && PrivateBuild()) {
    const std::vector<std::string> filters = {kMapFilter, "All files (*.*)|*.*"};
    std::string typeCaption;
    device_->TypeCaption(typeCaption);
    saveDeviceMapAction_ = std::make_unique<TIvsActionFileSave>(
        app, std::span<const std::string>(filters), typeCaption, place("Save", "File", 19),
        button("Save device \"map\"", "Download and save to disk raw device settings", "Download.Debug"));
    saveDeviceMapAction_->AfterConstruction();
    saveDeviceMapAction_->OnSaveFile = TIvsActionFileSave::TSaveFileEvent::bind<&P::SaveDeviceMap>(this);
    saveDeviceMapAction_->SetEnabled(false);
    saveConfiguratorMapAction_ = std::make_unique<TIvsActionFileSave>(
        app, std::span<const std::string>(filters), typeCaption, place("Save", "File", 20),
        button("Save configurator \"map\"", "Export raw prepared settings", "Export"));
    saveConfiguratorMapAction_->AfterConstruction();
    saveConfiguratorMapAction_->OnGetData = TIvsActionFileSave::TGetDataEvent::bind<&P::configuratorMapData>(this);
    saveConfiguratorMapAction_->SetEnabled(false);
  }
  if (row & kIvhCapabilitySettings) {
    readAction_ = TIvsObject::Create<TIvsActionButton>(app, place("", "Device management", 12),
                                                       button("Read", "Read device settings", "Read"));
    hook(*readAction_, E::bind<&P::ReadExecuted>(this));
    writeAction_ = TIvsObject::Create<TIvsActionButton>(app, place("", "Device management", 13),
                                                        button("Write", "Save changes", "Write"));
    hook(*writeAction_, E::bind<&P::WriteExecuted>(this));
    // Nested on purpose of the bits: a device row with the factory reset bit but without the
    // settings bit gets no such button.
    if (row & kIvhCapabilityFactoryReset) {
      factorySettingsAction_ = TIvsObject::Create<TIvsActionButtonConfirmation>(
          app, place("", "Additional", 16),
          button("Factory settings", "Restore device to factory settings", "FactorySettings"),
          "Restore device to factory settings?");
      hook(*factorySettingsAction_, E::bind<&P::FactorySettingsExecuted>(this));
    }
  }
  if (row & kIvhCapabilityEventLog) {
    // Two looks for one button, for the unchecked and the checked state. ReadEventsExecuted and
    // finishJob keep the check mark in line with the running job, so the button offers to stop
    // while a log is being read.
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
    // A file action, so its execute event comes with the file already loaded: FirmwareFileChosen
    // finds the content in FileData.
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

// Runs after the first load, so objects the pane made for itself are not reported. Own changes are
// asked for as well as those of other clients, because the pages and the jobs all work through
// this one client. The destructor has to unsubscribe each id that is filled here.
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
  // Every change of the settings; storeChanged tells the user's edits from
  // what the pane and the jobs load.
  const auto any = TIvcSubscriptionBuilder::ForClass(&TObject::classRecord).On(client_.get());
  const auto handler = TIvcNotificationHandler::bind<&TIvhSoCaDevicePane::storeChanged>(this);
  const std::uint8_t sources = ivcSourceOwnClient | ivcSourceOtherClients;
  any.When(TIvcInstanceState::ivcInstanceCreated).Sources(sources).Subscribe(handler, createdSubscription_);
  any.When(TIvcInstanceState::ivcInstanceChanged).Sources(sources).Subscribe(handler, changedSubscription_);
  any.When(TIvcInstanceState::ivcInstanceDestroyed).Sources(sources).Subscribe(handler, destroyedSubscription_);
}

// The order is the point here. Watchers and callbacks go before the objects they watch, and the
// client and store go last. Both tests of client_ let a pane be destroyed whose Initialize never
// got as far as making one.
TIvhSoCaDevicePane::~TIvhSoCaDevicePane() {
  BeforeDestruction();
  savePositions();
  deviceInfoAction_.reset();
  // The action has just deleted these controls, so the pointers are dropped with it.
  serialNumberControl_ = versionControl_ = additionalInfoControl_ = nullptr;
  if (client_) {
    // Done before the controller and the parts go, so that no store notice reaches a pane that is
    // half taken down.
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
  saveDeviceMapAction_.reset();
  saveConfiguratorMapAction_.reset();
  if (client_) {
    // The parts freed below may still touch the client. With both callbacks cleared, that can
    // neither refresh actions that are gone nor rebuild the strip.
    client_->OnStateChanged = {};
    if (TIvcMetadataValidationTree* tree = client_->ValidationTree()) tree->OnChange = {};
  }
  validationMessages_.clear();
  shownMessages_.clear();
  // The controller before its parts; the parts (they watch the store) before the store.
  modeController_.reset();
  folderTreeSplitter_ = unitListSplitter_ = nullptr;
  SetFirstControl(nullptr);
  SetSecondControl(nullptr);
  // The pane's application watches the client; it goes later, with the pane.
  if (paneApplication_) paneApplication_->ReleaseDomainClient();
  // The client works on the store, so it has to go first.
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
  // A handler added during this walk first hears of the next change.
  for (const auto& handler : handlers) handler(*this, change);
}

std::string TIvhSoCaDevicePane::GetCaption() const {
  std::string caption;
  device_->TypeCaption(caption);
  // Only the last part of the path is shown, and only for a name the user chose: type "Panel" with
  // "/tmp/hall.cfg" gives "Panel - hall.cfg". With a name made by DefaultFileName the caption
  // shows the serial number instead, if there is one.
  const std::string name = std::filesystem::path(fileName_).filename().string();
  if (fileChosen_ && !name.empty())
    caption += " - " + name;
  else if (!device_->Serial.empty())
    caption += " " + device_->Serial;
  return caption;
}

// Text for the link picked in the connect action. It is empty when there is no such action, when
// no serial port is chosen (port 0) or for another channel, and ConnectionText then leaves out the
// "to" part.
std::string TIvhSoCaDevicePane::chosenLink() const {
  if (!connectAction_) return {};
  switch (connectAction_->GetChannel()) {
    case kIvhSoChannelCom:
      return connectAction_->GetComPort() ? SerialPortCaption(connectAction_->GetComPort()) : std::string();
    case kIvhSoChannelUdp: {
      // The address's first number is its lowest byte.
      const std::uint32_t ip = connectAction_->GetIp();
      // The value 0x04030201 prints its numbers in the order 1, 2, 3, 4. The shifts bind tighter
      // than the masks, so no brackets are needed.
      return fmt::format("{}.{}.{}.{}:{}", ip & 0xFF, ip >> 8 & 0xFF, ip >> 16 & 0xFF, ip >> 24 & 0xFF,
                         connectAction_->GetPort());
    }
    default:
      return {};
  }
}

std::string TIvhSoCaDevicePane::ConnectionText() const {
  // The job's presence and the flag together give three states: no job is "not connected", a job
  // without kFlagConnected is still connecting, and a job with it is connected.
  if (!connectionJob_) return kNotConnected;
  const std::string to = link_.empty() ? std::string() : " to " + link_;
  return (flags_ & kFlagConnected ? "Connected" : "Connecting") + to;
}

void TIvhSoCaDevicePane::ConnectOnPort(std::uint8_t port) {
  // ConnectExecuted works as a toggle and would end a running connection, hence the early return.
  // Connected() is already true during an attempt, because JobNotification sets it when the
  // connection job starts.
  if (!connectAction_ || connectAction_->Connected()) return;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    connectAction_->SelectComPort(port);
    ConnectExecuted(*connectAction_);
  });
}

// Handlers are told only when the flags or the text really change, but the error box opens
// whenever it is asked for. Callers pass statusText_ itself to keep the present text, and an empty
// string to clear it.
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
  // device_ is held as a plain pointer here and was handed to the controller too, so neither could
  // go on without the object.
  IVC_ASSERT_MSG(false, "The device of a pane must never be deleted");
}

// The connection learns the serial and version after it reported itself
// connected: the information entries follow the device, not only the jobs.
void TIvhSoCaDevicePane::deviceChanged(TObject*, const TIvcNotification&) {
  // Account and serial number are part of the default name, so it is worked out again on each
  // change of the device. Unlike storeChanged, this handler also acts on what jobs and loads
  // write.
  DefaultFileName();
  IvsChangeBlock(Application().PresentationClient(), [&] {
    refreshDeviceInformation();
    refreshSaveFilters();
  });
}

// An edit of the user's: the first marks the pane modified. What the pane
// loads (a device's settings, a file) and what a job writes of the device's
// news are no edits, nor are changes of the page's own layout.
void TIvhSoCaDevicePane::storeChanged(TObject*, const TIvcNotification& notification) {
  // One edit is enough, so later ones stop here at once. SaveTemplate and OpenedFrom clear the
  // flag, and the next edit sets it again.
  if (flags_ & kFlagModified) return;
  // Two sources are left out: ownChanges_ is above zero while LoadSettings runs, and the
  // controller answers for what its jobs write.
  if (ownChanges_ > 0 || (controller_ && controller_->Changing())) return;
  if (!notification.Instance || !HoldsSettings(notification.Instance)) return;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    SetState(flags_ | kFlagModified, statusText_, false);
    RefreshActions();
  });
}

void TIvhSoCaDevicePane::SetFileName(const std::string& fileName) { setFileName(fileName, true); }

void TIvhSoCaDevicePane::setFileName(const std::string& fileName, bool chosen) {
  // The chosen mark is compared too: when the user picks the very name that was suggested, the
  // name stays the same but the caption has to change from the serial number to the file.
  if (fileName == fileName_ && chosen == fileChosen_) return;
  fileName_ = fileName;
  fileChosen_ = chosen;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    if (saveTemplateAction_) saveTemplateAction_->SetFileName(fileName);
    if (saveDeviceMapAction_ || saveConfiguratorMapAction_) {
      // The map actions share the base name but get their own ending: "hall.cfg" becomes
      // "hall.map".
      const std::string mapName = std::filesystem::path(fileName).replace_extension(".map").string();
      if (saveDeviceMapAction_) saveDeviceMapAction_->SetFileName(mapName);
      if (saveConfiguratorMapAction_) saveConfiguratorMapAction_->SetFileName(mapName);
    }
  });
  report(TIvhSoCaDevicePaneChange::Caption);
}

void TIvhSoCaDevicePane::DefaultFileName() {
  // A pane opened from a file keeps that file's name, whatever the device's account or serial
  // number becomes later.
  if (flags_ & kFlagFromFile) return;
  std::string name;
  device_->TypeCaption(name);
  // Account 42 adds "-002A"; account 0 means none and adds nothing. In the serial number the
  // colons become dashes, since Windows does not allow a colon in a file name: "00:1A:2B:3C:4D:5E"
  // adds "-00-1A-2B-3C-4D-5E".
  if (device_->Account != 0) name += fmt::format("-{:04X}", device_->Account);
  if (!device_->Serial.empty()) {
    std::string serial = device_->Serial;
    std::replace(serial.begin(), serial.end(), ':', '-');
    name += "-" + serial;
  }
  setFileName(name, false);
}

// ---------------------------------------------------------------- actions

TIvhSoCaDevicePaneActionStates TIvhSoCaDevicePane::DecideActions(const TIvhSoCaDevicePaneSituation& s) {
  // Depends on nothing but the situation passed in, so handlers can ask again at the moment of a
  // press. Reading the log does not count as busy, so the other device actions stay open beside
  // it.
  const bool ready = s.Connected && !s.Busy;
  // Unchanged and Changed are the two states in which the settings may leave the page. In any
  // other state writing and both saves that use the page's settings are closed, while reading from
  // the device stays possible.
  const bool valid =
      s.Settings == TIvcStorageClientState::Unchanged || s.Settings == TIvcStorageClientState::Changed;
  TIvhSoCaDevicePaneActionStates a;
  a.Connect = !s.Busy;
  a.SaveTemplate = valid;
  a.Read = ready;
  a.Write = ready && valid;
  a.FactorySettings = ready;
  // While events are being read this button is the way to stop, so it stays open even if another
  // job makes the pane busy. ScanExpansions follows the same rule, and needs it more: a scan job
  // itself sets the busy flag.
  a.ReadEvents = s.Connected && (s.ReadingEvents || !s.Busy);
  a.Restart = ready;
  a.SetTime = ready;
  a.FirmwareUpdate = ready;
  a.ScanExpansions = s.Connected && (s.Scanning || !s.Busy);
  a.SaveDeviceMap = ready;
  a.SaveConfiguratorMap = valid;
  return a;
}

TIvhSoCaDevicePaneSituation TIvhSoCaDevicePane::Situation() const {
  TIvhSoCaDevicePaneSituation s;
  s.Connected = (flags_ & kFlagConnected) != 0;
  s.Busy = (flags_ & kFlagBusy) != 0;
  s.ReadingEvents = readEventsAction_ && readEventsAction_->Checked();
  s.Scanning = scanExpansionsAction_ && scanExpansionsAction_->Checked();
  // Without a client there are no settings that could be refused, so the state counts as
  // unchanged.
  s.Settings = client_ ? client_->State() : TIvcStorageClientState::Unchanged;
  return s;
}

void TIvhSoCaDevicePane::RefreshActions() {
  IvsChangeBlock(Application().PresentationClient(), [&] {
    const TIvhSoCaDevicePaneActionStates a = DecideActions(Situation());
    // Generic because the actions have different types. An action that createActions left out is
    // passed over.
    const auto set = [](auto& action, bool enabled) {
      if (action) action->SetEnabled(enabled);
    };
    set(connectAction_, a.Connect);
    set(saveTemplateAction_, a.SaveTemplate);
    set(readAction_, a.Read);
    set(writeAction_, a.Write);
    set(factorySettingsAction_, a.FactorySettings);
    set(readEventsAction_, a.ReadEvents);
    set(restartAction_, a.Restart);
    set(setTimeAction_, a.SetTime);
    set(firmwareUpdateAction_, a.FirmwareUpdate);
    set(scanExpansionsAction_, a.ScanExpansions);
    set(saveDeviceMapAction_, a.SaveDeviceMap);
    set(saveConfiguratorMapAction_, a.SaveConfiguratorMap);
    refreshSaveFilters();
    refreshDeviceInformation();
  });
}

void TIvhSoCaDevicePane::clientStateChanged(TIvcStorageAbstractClient&) { RefreshActions(); }

// Returns an empty text when a container can be written, otherwise the reason why not.
// refreshSaveFilters and saveRequested both go by it, so the offered file types and the note in
// the status bar agree. The serial number is checked first, so with both missing the user reads
// about that one.
std::string TIvhSoCaDevicePane::ContainerRefusal() const {
  TIvhNativeMdRemoteEeprom::TSerial serial{};
  // A serial number whose bytes are all zero counts as unknown. A container already held in
  // eeprom_ brings its own serial number, so then only the account can stand in the way.
  const bool knownSerial = TextToMacAddress(serial, device_->Serial) == TextToMacAddressResult::valid &&
                           std::any_of(serial.begin(), serial.end(), [](std::uint8_t b) { return b != 0; });
  if (!eeprom_ && !knownSerial) return kContainerNeedsSerial;
  if (device_->Account == 0) return kContainerNeedsAccount;
  return {};
}

void TIvhSoCaDevicePane::refreshSaveFilters() {
  if (!saveTemplateAction_) return;
  // The template line stays first and the container line, when allowed, second. CreateFromFile
  // picks the container by that position, so the order must not change.
  std::vector<std::string> filters = {kTemplateFilter};
  if (ContainerRefusal().empty()) filters.push_back(kContainerFilter);
  saveTemplateAction_->SetFilters(filters);
}

// Said in the status bar, where it stays until the next operation: the
// dialog that follows offers the template only.
void TIvhSoCaDevicePane::saveRequested() {
  const std::string refusal = ContainerRefusal();
  // Only a note of this method's own is cleared once the reason is gone. Another status, such as a
  // failed action, stays where it is.
  const bool noted = statusText_ == kContainerNeedsAccount || statusText_ == kContainerNeedsSerial;
  if (!refusal.empty())
    SetState(flags_, refusal, false);
  else if (noted)
    SetState(flags_, "", false);
}

TIvcStorageClient& TIvhSoCaDevicePane::DomainClient() const noexcept { return *client_; }

// Runs the load as one change block whose changes are not taken for the user's edits. The count,
// rather than a plain flag, lets one load run inside another, and it goes down only after the
// block has closed, so that notices sent at its close are covered too.
void TIvhSoCaDevicePane::LoadSettings(const std::function<void()>& load) {
  ++ownChanges_;
  try {
    IvsChangeBlock(*client_, load);
  } catch (...) {
    // The count has to go down on failure as well: if it stayed up, storeChanged would ignore each
    // later edit and the pane would not show as modified again.
    --ownChanges_;
    throw;
  }
  --ownChanges_;
}

bool TIvhSoCaDevicePane::IsSecret(const TIvcMetadataAttribute&) const { return false; }

bool TIvhSoCaDevicePane::HoldsSettings(const TObject* instance) const {
  // Changes to other objects, such as the grid layouts, do not make the pane modified. Apart from
  // the device itself the instance is dereferenced, so callers must not pass null.
  return instance == device_ || instance->inheritsFrom(&TIvhNativeDeviceItem::classRecord);
}

// Each entry is posted only when its value or visibility changed.
void TIvhSoCaDevicePane::refreshDeviceInformation() {
  if (!deviceInfoAction_) return;
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  // A null value means "leave the text alone and set only the visibility". The entry for
  // additional information uses that, as its text is not filled in by this method.
  const auto show = [&](TIvpActionControl* control, const std::string* value, bool visible) {
    bool changed = control->Visible != visible;
    if (value) {
      const TIvcDataContainer text = TIvcDataContainer::Make<TIvcDataAccessorString>(*value);
      if (!control->Value.Equals(text)) {
        control->SetValue(text);
        changed = true;
      }
    }
    control->Visible = visible;
    if (changed) client.Post(control);
  };
  const bool connected = flags_ & kFlagConnected;
  show(serialNumberControl_, &device_->Serial, !device_->Serial.empty());
  // The high part is the major number and the low byte the minor one: 0x010A reads "1.10". The
  // version shows only while connected, whereas a known serial number shows without a connection
  // too.
  const std::string version = fmt::format("{}.{}", device_->FirmwareVersion >> 8, device_->FirmwareVersion & 0xFF);
  show(versionControl_, &version, connected);
  show(additionalInfoControl_, nullptr,
       connected && !additionalInfoControl_->Value.ToText(TIvcTextMode::Plain).empty());
}

bool TIvhSoCaDevicePane::PrivateBuild() const {
  return (TIvcModuleInfo::Instance().VersionInfo().FileFlags & moduleFileFlagPrivateBuild) != 0;
}

void TIvhSoCaDevicePane::configuratorMapData(const std::string&, std::vector<std::uint8_t>& data) {
  GetConfiguratorMap(data);
}

// ---------------------------------------------------------------- validation strip

void TIvhSoCaDevicePane::ValidationMessageChanged(TIvcMetadataValidationTree&,
                                                  const TIvcMetadataValidationMessage& message,
                                                  TIvcInstanceState kind) {
  // Instance and attribute together identify a message. Text and value are left out of the match,
  // because they are just what a change notice brings anew.
  const auto same = std::find_if(validationMessages_.begin(), validationMessages_.end(), [&](const auto& kept) {
    return kept.Instance == message.Instance && kept.Attribute == message.Attribute;
  });
  switch (kind) {
    case TIvcInstanceState::ivcInstanceCreated:
      // New messages go to the end, so the list keeps the order of arrival. refreshStrip and
      // refusalText both show its beginning, and a new message therefore does not push an older
      // one out.
      validationMessages_.push_back(message);
      break;
    case TIvcInstanceState::ivcInstanceChanged:
      // A message whose text or value changed stays in its place.
      if (same != validationMessages_.end()) *same = message;
      break;
    case TIvcInstanceState::ivcInstanceDestroyed:
      if (same != validationMessages_.end()) validationMessages_.erase(same);
      break;
    case TIvcInstanceState::ivcInstanceUnchanged:
      return;
  }
  refreshStrip();
  ValidationMessagesChanged();
}

TIvsStaticText* TIvhSoCaDevicePane::ValidationStrip() const {
  // The cast holds because refreshStrip puts nothing but its static text into the second place.
  // Another control set there would break it. Null means there is no strip.
  return static_cast<TIvsStaticText*>(SecondControl());
}

void TIvhSoCaDevicePane::refreshStrip() {
  // Only the first kShownMessageCount messages are shown. When there are none the strip is removed
  // altogether, so the parts get its height back.
  const std::size_t count = std::min(kShownMessageCount, validationMessages_.size());
  const std::vector<TIvcMetadataValidationMessage> shown(validationMessages_.begin(),
                                                         validationMessages_.begin() + static_cast<std::ptrdiff_t>(count));
  if (shown.empty()) {
    shownMessages_.clear();
    if (SecondControl()) IvsChangeBlock(Application().PresentationClient(), [&] { SetSecondControl(nullptr); });
    return;
  }
  // Leaves the control alone when the visible lines are the same, for instance when a message
  // beyond the shown ones came or went. This form of std::equal also compares the lengths, so a
  // shorter or longer list counts as different.
  if (std::equal(shown.begin(), shown.end(), shownMessages_.begin(), shownMessages_.end(), sameMessage)) return;
  std::string text;
  for (const TIvcMetadataValidationMessage& message : shown) {
    // One message makes one line, because stripClicked uses the line number as an index into
    // shownMessages_. A message that broke over two lines would shift the ones after it.
    if (!text.empty()) text += "\n\r";
    text += stripLine(message, IsSecret(*message.Attribute));
  }
  IvsChangeBlock(Application().PresentationClient(), [&] {
    auto strip = TIvsObject::Create<TIvsStaticText>(PaneApplication(), text, TIvpStaticTextType::Error);
    strip->SetOnClick(TIvsStaticTextClickEvent::bind<&TIvhSoCaDevicePane::stripClicked>(this));
    SetSecondControl(std::move(strip));
  });
  // Kept as the counterpart of what the strip now shows: for the comparison above on the next
  // change, and for finding the object behind a clicked line.
  shownMessages_ = shown;
}

// A line opens its message's object in the detail pane.
void TIvhSoCaDevicePane::stripClicked(std::int32_t lineIndex) {
  // Lines count from 0. The number comes from outside, so one that matches no shown message is
  // ignored.
  if (lineIndex < 0 || static_cast<std::size_t>(lineIndex) >= shownMessages_.size()) return;
  TObject* instance = shownMessages_[static_cast<std::size_t>(lineIndex)].Instance;
  IvsChangeBlock(Application().PresentationClient(), [&] { ShowInvalidObject(instance); });
}

void TIvhSoCaDevicePane::ShowInvalidObject(TObject* instance) {
  modeController_->DetailPane().FormManager().ShowForm(instance);
}

// Common path of the device operations: it refuses when busy or not connected, marks the pane busy
// and calls make, which creates the job. On success the busy flag stays set after this method
// returns, and finishJob clears it when the job reports its end.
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
    // No job came to be, so no end will be reported that could clear the flag. Without this the
    // pane would stay busy and its device actions closed. A failed assertion goes on to the
    // caller, while other errors end in a box.
    busy(false);
    throw;
  } catch (const std::exception& error) {
    busy(false);
    showError(reasonOf(error));
  }
}

// A toggle: with a connection job, running or still trying, a press ends it; without one it starts
// a new connection. The end comes before the busy test, so a link can be dropped while an
// operation runs if the press still gets here.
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
    // Taken down at the moment of connecting, so ConnectionText names the link in use even if the
    // user picks another one in the action later.
    link_ = chosenLink();
    connectionJob_ = CreateConnectionJob(*connectAction_);
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const std::exception& error) {
    connectionJob_ = nullptr;
    // Puts the button back to its unconnected look. The message goes through the action's own
    // failure box instead of showError.
    IvsChangeBlock(Application().PresentationClient(), [&] { connectAction_->SetConnected(false); });
    connectAction_->ShowConnectionFailure(reasonOf(error));
  }
}

void TIvhSoCaDevicePane::ReadExecuted(TIvsAction&) {
  startJob([&] { CreateGetSettingsJob(); });
}

// A press the renderer sent before the button was withdrawn sends nothing
// while a value on the page is refused; the box says which.
void TIvhSoCaDevicePane::WriteExecuted(TIvsAction&) {
  // Only the case of refused values is answered here. When the pane is busy or not connected the
  // press goes on to startJob, which has the right message for each of these.
  if (!DecideActions(Situation()).Write && (flags_ & kFlagConnected) && !(flags_ & kFlagBusy)) {
    showError(refusalText());
    return;
  }
  startJob([&] { CreateSetSettingsJob(); });
}

std::string TIvhSoCaDevicePane::refusalText() const {
  std::string text = kSettingsRefused;
  const std::size_t count = std::min(kShownMessageCount, validationMessages_.size());
  for (std::size_t i = 0; i < count; ++i)
    text += "\n\r" + stripLine(validationMessages_[i], IsSecret(*validationMessages_[i].Attribute));
  // With two messages more than kShownMessageCount, the last line reads "... (2)".
  if (validationMessages_.size() > count) text += fmt::format("\n\r... ({})", validationMessages_.size() - count);
  return text;
}

void TIvhSoCaDevicePane::FactorySettingsExecuted(TIvsAction&) {
  // The created job is not kept here, so finishJob does not know it by pointer and handles its end
  // in the last branch. Restart and SetTime work the same way.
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
    // Made inside the job's lambda, so a file it does not accept raises its error within startJob,
    // which clears the busy flag and shows the reason. The object ends with the lambda: a job has
    // to take what it needs from it during the call.
    const TIvhNativeMdFirmware firmware(data.data(), data.size());
    CreateFirmwareUpdateJob(firmware);
  });
}

void TIvhSoCaDevicePane::ScanExpansionsExecuted(TIvsAction&) {
  // The press has already flipped the check mark, so checked means "start" and unchecked "stop".
  // Each way out that starts nothing has to flip it back, or the button would offer the wrong
  // action next.
  const bool start = scanExpansionsAction_->Checked();
  if (!connectionJob_ || (start && (flags_ & kFlagBusy))) {
    // A press the renderer sent before the button was withdrawn.
    IvsChangeBlock(Application().PresentationClient(), [&] { scanExpansionsAction_->SetChecked(!start); });
    showError(connectionJob_ ? "The device is busy: wait for the running operation to finish"
                             : "The device is not connected");
    return;
  }
  try {
    // Goes around startJob, because stopping has to work while the pane is busy with the scan. The
    // pointer is kept so that finishJob can tell this job's end from others.
    expansionsJob_ = start ? TIvhCaDeviceIOControllerJobRegisterExpansions::CreateStart(controller_.get())
                           : TIvhCaDeviceIOControllerJobRegisterExpansions::CreateStop(controller_.get());
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const std::exception& error) {
    IvsChangeBlock(Application().PresentationClient(), [&] { scanExpansionsAction_->SetChecked(!start); });
    showError(reasonOf(error));
  }
}

// Returns the open log form if there is one, else makes one, which needs the manager of a live
// connection. Without a connection the result is null, so callers have to test it. With a form
// found, lastLogIndex_ keeps its value and reading goes on from there.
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
    // Has to come before the job is created: making a new form sets lastLogIndex_ back to 0, and
    // the job starts reading from that index.
    TIvhSoFormEventsLog* form = ShowEventsLogForm();
    if (logJob_) {
      // Finishing the job reports its end at once, and finishJob then clears logJob_, as the
      // assertion checks. The state is Cancelled, so no failure box opens.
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

// Clears whatever the caller passed in, so no old bytes can pass for an image.
void TIvhSoCaDevicePane::BuildMap(std::vector<std::uint8_t>& bytes) { bytes.clear(); }

void TIvhSoCaDevicePane::LoadMap(std::span<const std::uint8_t>) {}


void TIvhSoCaDevicePane::JobNotification(TIvhCaDeviceIOControllerJob* job, TIvhCaDeviceIOJobNotification kind,
                                         std::intptr_t value) {
  // Loaded settings are handled apart from the other notices: they change the store, in a change
  // block of the client, and touch no flags. The image comes from a read job or from the
  // connection itself; a value of 0, another kind of job or an empty image loads nothing.
  if (kind == Kind::Data) {
    if (value == 0) return;
    std::span<const std::uint8_t> image;
    if (auto* read = dynamic_cast<TIvhCaDeviceIOControllerJobGetSettings*>(job))
      image = read->Image();
    else if (auto* connection = dynamic_cast<TIvhCaDeviceIOControllerJobConnection*>(job))
      image = connection->Image();
    if (image.empty()) return;
    try {
      LoadSettings([&] {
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
      // Copied as text, because the exception is gone by the time the job ends and finishJob shows
      // the reason.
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
          // Set when the attempt starts, not when the link is up, so that the button already
          // offers to end it.
          connectAction_->SetConnected(true);
          // A new operation: the last one's status no longer stands, and
          // the host shows the link being made.
          SetState(flags_, "", false);
          report(TIvhSoCaDevicePaneChange::State);
        } else if (job == logJob_) {
          // The log has a flag of its own instead of the busy flag, so other operations stay
          // possible while it is read. The status text is kept as well.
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
        // Handled and returned above; the case is here so that the switch names each kind.
        break;
    }
    // One refresh for whichever notice came, after the flags and check marks it goes by have been
    // changed.
    RefreshActions();
  });
}

void TIvhSoCaDevicePane::finishJob(TIvhCaDeviceIOControllerJob* job, std::intptr_t value) {
  // The job is recognised by its pointer, and the special ones are forgotten here, so that the
  // next press finds no running job. What a branch still needs from the job it has to read now.
  const auto state = static_cast<TIvhMcTaskState>(value);
  if (job == connectionJob_) {
    // Cleared before the state is reported: a handler may ask for ConnectionText, which goes by
    // this pointer.
    connectionJob_ = nullptr;
    connectAction_->SetConnected(false);
    if (scanExpansionsAction_) scanExpansionsAction_->SetChecked(false);
    SetState(flags_ & ~kFlagConnected, statusText_, false);
    // The link's text changes even when the flags do not (a link never made).
    report(TIvhSoCaDevicePaneChange::State);
    if (state == TIvhMcTaskState::Failed) {
      // A connection that was up is lost, not refused: the user needs the link it was on.
      const auto* connection = static_cast<const TIvhCaDeviceIOControllerJobConnection*>(job);
      if (!connection->Connected())
        connectAction_->ShowConnectionFailure(job->FailureText());
      else
        connectAction_->ShowConnectionLost(connection->PortLost() ? connection->LinkName() : job->FailureText());
    }
  } else if (job == logJob_) {
    // The index never goes back: with 120 reached, a job that ends at 0 leaves 120, and the next
    // read starts from there. It has to be read before the pointer is cleared.
    lastLogIndex_ = std::max(lastLogIndex_, logJob_->LastLogIndex());
    logJob_ = nullptr;
    readEventsAction_->SetChecked(false);
    SetState(flags_ & ~kFlagReadingLog, statusText_, false);
    if (state == TIvhMcTaskState::Failed) showFailure(job);
  } else if (job == expansionsJob_) {
    expansionsJob_ = nullptr;
    // The button was switched at the press, so a failed start or stop switches it back. When the
    // connection has ended, the branch above has already unchecked it, and switching again would
    // show a scan that is not running.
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
    // A cancelled job is neither succeeded nor failed: the status bar says the action failed, but
    // no box opens.
    const bool succeeded = state == TIvhMcTaskState::Succeeded;
    SetState(flags_ & ~kFlagBusy, succeeded ? std::string() : std::string(kActionFail), false);
    if (isProgressJob(job)) SetProgress(0);
    if (state == TIvhMcTaskState::Failed) showFailure(job);
  }
}

} // namespace Ivra
