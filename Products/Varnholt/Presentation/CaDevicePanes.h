// The device pane: the editor of one device type, with its settings, its
// connection and its operations. Family panes derive from it and register
// with the device pane factory, which makes them through their virtual
// constructor.
//
// A pane has a domain store of its own with the family's device object in
// it. It turns its actions into jobs of its device I/O controller, and their
// notifications into state flags, a status text, progress and error boxes,
// which its host (the main form) follows through the changed handlers.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/PresentationServer/Classes/Splitters.h"

namespace Ivra {

class TIvcMetadataAttribute;
class TIvcMetadataCatalogue;
class TIvcStorage;
class TIvcStorageCachingClient;
class TIvcStorageClient;
class TIvhCaDeviceIOController;
class TIvhCaDeviceIOControllerJob;
class TIvhCaDeviceIOControllerJobConnection;
class TIvhCaDeviceIOControllerJobGetLog;
class TIvhCaDeviceIOControllerJobRegisterExpansions;
class TIvhNativeDevice;
class TIvhNativeMdFirmware;
class TIvhNativeMdRemoteEeprom;
class TIvhSoActionDeviceConnect;
class TIvpActionControl;
class TIvsAction;
class TIvsActionButton;
class TIvsActionButtonBoolean;
class TIvsActionButtonConfirmation;
class TIvsActionFileOpen;
class TIvsActionFileSave;
class TIvsSoModeController;
class TIvsStaticText;
class TIvhSoFormEventsLog;
class TIvcMetadataValidationTree;
struct TIvcMetadataValidationMessage;
enum class TIvcStorageClientState : std::uint8_t;
enum class TIvhCaDeviceIOJobNotification : std::uint8_t;

class TIvhSoCaDevicePane;

// A pane class's virtual constructor. connectChannel: 1 when the pane is
// opened for a serial port that the scanner found, 2 for the network, 0
// when it is opened without a connection.
using TIvhSoCaDevicePaneCreate = std::unique_ptr<TIvhSoCaDevicePane> (*)(TIvsApplication& application,
                                                                       std::uint8_t connectChannel);

// A class reference to a pane class: its record and its virtual constructor.
struct TIvhSoCaDevicePaneClass {
  TClass Class = nullptr;
  TIvhSoCaDevicePaneCreate Create = nullptr;
};

// What the pane's actions depend on: its link, its jobs and its settings.
struct TIvhSoCaDevicePaneSituation {
  bool Connected = false;
  // A job other than the connection and log jobs runs (or is being started).
  bool Busy = false;
  bool ReadingEvents = false;  // "Read events" is switched on
  bool Scanning = false;       // "Scan expansions" is switched on
  // The domain client's state: 0 unchanged, 1 changed and valid, 2 changed
  // with validation messages, 3 out of sync.
  TIvcStorageClientState Settings{};
};

// Which of the pane's actions are enabled.
struct TIvhSoCaDevicePaneActionStates {
  bool Connect = false;
  bool SaveTemplate = false;
  bool Read = false;
  bool Write = false;
  bool FactorySettings = false;
  bool ReadEvents = false;
  bool Restart = false;
  bool SetTime = false;
  bool FirmwareUpdate = false;
  bool ScanExpansions = false;
  bool SaveDeviceMap = false;
  bool SaveConfiguratorMap = false;
  bool operator==(const TIvhSoCaDevicePaneActionStates&) const = default;
};

// What a pane tells its host about.
enum class TIvhSoCaDevicePaneChange : std::uint8_t { Caption = 0, State = 1, Progress = 2 };
using TIvhSoCaDevicePaneChangedEvent = Delegate<void(TIvhSoCaDevicePane& pane, TIvhSoCaDevicePaneChange change)>;

class TIvhSoCaDevicePane : public TIvsSplitterCustom {
  IVRA_CLASS(TIvhSoCaDevicePane)

  // Flags.
  static constexpr std::uint8_t kFlagConnected = 0x01;
  static constexpr std::uint8_t kFlagBusy = 0x02;  // a job other than the connection and log jobs runs
  static constexpr std::uint8_t kFlagModified = 0x04;
  static constexpr std::uint8_t kFlagFromFile = 0x08;
  static constexpr std::uint8_t kFlagReadingLog = 0x10;
  // Features.
  static constexpr std::uint8_t kFeatureDeviceInformation = 0x01;
  static constexpr std::uint8_t kFeatureSaveTemplate = 0x02;
  static constexpr std::uint8_t kFeatureRawMaps = 0x04;

  static constexpr const char* kTemplateFilter = "Configuration (*.vrx)|*.vrx";
  // The EEPROM container's line of the save and open dialogs. A line needs a
  // text for the dialog to offer it; the container has no extension of its own.
  static constexpr const char* kContainerFilter = "EEPROM container (*.*)|*.*";
  static constexpr const char* kMapFilter = "Memory maps (*.map)|*.map";
  // The grid configuration of the event history.
  static constexpr std::int32_t kEventHistoryGridId = 16001;
  // The splitters' shares of the pane's width, and the registry values of
  // the program key that keep them.
  static constexpr double kFolderTreeDefault = 0.16;
  static constexpr double kUnitListDefault = 0.4;
  static constexpr const char* kFolderTreeValue = "FolderTreePosition";
  static constexpr const char* kUnitListValue = "UnitListPosition";
  // How many validation messages the strip shows.
  static constexpr std::size_t kShownMessageCount = 3;
  static constexpr const char* kActionFail = "Action fail";
  static constexpr const char* kNotConnected = "Not connected";

  ~TIvhSoCaDevicePane() override;

  // The one rule of what the pane offers: what writes or saves the settings
  // needs settings without validation messages (it sends or saves exactly
  // what the page shows, or nothing); what talks to the device needs the
  // link and no other operation running; the two switches may always be
  // switched off.
  [[nodiscard]] static TIvhSoCaDevicePaneActionStates DecideActions(const TIvhSoCaDevicePaneSituation& situation);
  // The pane's situation now.
  [[nodiscard]] TIvhSoCaDevicePaneSituation Situation() const;

  // The class reference of a pane class T, made through T(application,
  // connectChannel), then set up (Initialize) and marked alive; inside a
  // presentation change block.
  template <class T>
  [[nodiscard]] static constexpr TIvhSoCaDevicePaneClass ClassOf() {
    return {&T::classRecord, [](TIvsApplication& application, std::uint8_t connectChannel) {
              auto pane = std::make_unique<T>(application, connectChannel);
              pane->Initialize();
              pane->AfterConstruction();
              return std::unique_ptr<TIvhSoCaDevicePane>(std::move(pane));
            }};
  }

  // A pane for the file: an EEPROM container or a settings template (the
  // pane of its device type, through the factory). Raises "Unknown file
  // type" for other bytes, "Unknown device type" for a type without a pane,
  // and refuses a file whose account or serial the device would refuse.
  // Inside a presentation change block.
  [[nodiscard]] static std::unique_ptr<TIvhSoCaDevicePane> CreateFromFile(TIvsApplication& application,
                                                                          std::span<const std::uint8_t> bytes,
                                                                          const std::string& fileName);

  // Only the host subscribes.
  void SubscribeChanged(TIvhSoCaDevicePaneChangedEvent handler);
  // The type's caption, and " - " with the name of the file the settings
  // came from or went to; before there is one, the device's serial when
  // known (the name the pane proposes for a file repeats the type).
  [[nodiscard]] std::string GetCaption() const;
  // The link as the status bar shows it: "Connected to ttyUSB0",
  // "Connecting to 192.168.0.20:30001", "Not connected". Follows the state
  // reports.
  [[nodiscard]] std::string ConnectionText() const;
  // Connects on the serial port when not connected; inside no change block.
  void ConnectOnPort(std::uint8_t port);

  [[nodiscard]] std::uint8_t ConnectChannel() const noexcept { return connectChannel_; }
  [[nodiscard]] std::uint8_t Flags() const noexcept { return flags_; }
  [[nodiscard]] bool Modified() const noexcept { return (flags_ & kFlagModified) != 0; }
  [[nodiscard]] const std::string& StatusText() const noexcept { return statusText_; }
  [[nodiscard]] std::int32_t Progress() const noexcept { return progress_; }
  [[nodiscard]] const std::string& FileName() const noexcept { return fileName_; }
  [[nodiscard]] std::uint32_t LastLogIndex() const noexcept { return lastLogIndex_; }

  [[nodiscard]] TIvcStorage& Storage() const noexcept { return *storage_; }
  // The client every part of the pane reads and writes through, the page's
  // editors included: a working copy that applies itself after each change
  // block and validates what changed, its messages shown in the strip.
  [[nodiscard]] TIvcStorageClient& DomainClient() const noexcept;
  [[nodiscard]] TIvhNativeDevice* Device() const noexcept { return device_; }
  [[nodiscard]] TIvhCaDeviceIOController& Controller() const noexcept { return *controller_; }
  [[nodiscard]] TIvhNativeMdRemoteEeprom* Eeprom() const noexcept { return eeprom_.get(); }

  [[nodiscard]] TIvhSoActionDeviceConnect* ConnectAction() const noexcept { return connectAction_.get(); }
  [[nodiscard]] TIvsActionFileSave* SaveTemplateAction() const noexcept { return saveTemplateAction_.get(); }
  [[nodiscard]] TIvsActionButton* ReadAction() const noexcept { return readAction_.get(); }
  [[nodiscard]] TIvsActionButton* WriteAction() const noexcept { return writeAction_.get(); }
  [[nodiscard]] TIvsActionButtonConfirmation* FactorySettingsAction() const noexcept {
    return factorySettingsAction_.get();
  }
  [[nodiscard]] TIvsActionButtonBoolean* ReadEventsAction() const noexcept { return readEventsAction_.get(); }
  [[nodiscard]] TIvsActionButtonConfirmation* RestartAction() const noexcept { return restartAction_.get(); }
  [[nodiscard]] TIvsActionButton* SetTimeAction() const noexcept { return setTimeAction_.get(); }
  [[nodiscard]] TIvsActionFileOpen* FirmwareUpdateAction() const noexcept { return firmwareUpdateAction_.get(); }
  [[nodiscard]] TIvsActionButtonBoolean* ScanExpansionsAction() const noexcept { return scanExpansionsAction_.get(); }
  [[nodiscard]] TIvsAction* DeviceInfoAction() const noexcept { return deviceInfoAction_.get(); }
  [[nodiscard]] TIvsActionFileSave* SaveDeviceMapAction() const noexcept { return saveDeviceMapAction_.get(); }
  [[nodiscard]] TIvsActionFileSave* SaveConfiguratorMapAction() const noexcept {
    return saveConfiguratorMapAction_.get();
  }
  [[nodiscard]] TIvpActionControl* SerialNumberControl() const noexcept { return serialNumberControl_; }
  [[nodiscard]] TIvpActionControl* VersionControl() const noexcept { return versionControl_; }
  [[nodiscard]] TIvpActionControl* AdditionalInfoControl() const noexcept { return additionalInfoControl_; }

  // The application of the pane's parts: a child of the host's with the
  // pane's domain client.
  [[nodiscard]] TIvsApplication& PaneApplication() const noexcept { return *paneApplication_; }
  [[nodiscard]] TIvsSoModeController* ModeController() const noexcept { return modeController_.get(); }
  [[nodiscard]] TIvsSplitter* FolderTreeSplitter() const noexcept { return folderTreeSplitter_; }
  [[nodiscard]] TIvsSplitter* UnitListSplitter() const noexcept { return unitListSplitter_; }

  // The validation messages of the pane's objects as their validation
  // reports them (1 added, 2 changed, 3 removed); the first three are shown
  // in a strip below the parts, the pane's second control.
  void ValidationMessageChanged(TIvcMetadataValidationTree& tree, const TIvcMetadataValidationMessage& message,
                                TIvcInstanceState kind);
  [[nodiscard]] const std::vector<TIvcMetadataValidationMessage>& ValidationMessages() const noexcept {
    return validationMessages_;
  }
  // Null while no message is shown.
  [[nodiscard]] TIvsStaticText* ValidationStrip() const;

protected:
  // Inside a presentation change block. Virtual set-up follows in Initialize.
  TIvhSoCaDevicePane(TIvsApplication& application, std::uint8_t connectChannel);

  // The set-up that calls the family's operations: the store, the device,
  // the controller, the actions and the subscriptions; then RefreshActions.
  virtual void Initialize();

  // ---- the family's operations, in this order
  // The controller of the device's parts, made inside a presentation change
  // block in PaneApplication() with its tree, item list and detail pane. The
  // pane takes those three parts over into its splitters (the family keeps
  // no ownership of them) and owns the controller, which it frees first.
  [[nodiscard]] virtual std::unique_ptr<TIvsSoModeController> CreateModeController() = 0;
  // The handler of "Save device "map"": reads the device's raw memory and
  // writes it to the file.
  virtual void SaveDeviceMap(const std::string& filterCaption, const std::string& fileName) = 0;
  // The data of "Save configurator "map"": the raw image of the settings.
  virtual void GetConfiguratorMap(std::vector<std::uint8_t>& bytes) = 0;
  virtual TIvhCaDeviceIOControllerJob* CreateGetSettingsJob();
  virtual TIvhCaDeviceIOControllerJob* CreateSetSettingsJob() = 0;
  // The pane catalogue, not yet sealed: a family adds its classes to the
  // base's and the pane seals the result before it makes the store.
  [[nodiscard]] virtual std::unique_ptr<TIvcMetadataCatalogue> BuildCatalogue();
  // Inside a change block of the domain client: the event-history grid and
  // the native states.
  virtual void CreateSetup();
  // The device object, made in the pane's store (inside its change block).
  [[nodiscard]] virtual TIvhNativeDevice* CreateDevice() = 0;
  // The events-log form open in the detail pane's form manager, else a new
  // one there (the log is then read from its beginning); null while the pane
  // has no connection to read from.
  virtual TIvhSoFormEventsLog* ShowEventsLogForm();
  virtual TIvhCaDeviceIOControllerJobConnection* CreateConnectionJob(TIvhSoActionDeviceConnect& action) = 0;
  virtual TIvhCaDeviceIOControllerJob* CreateFirmwareUpdateJob(const TIvhNativeMdFirmware& firmware);
  virtual TIvhCaDeviceIOControllerJobGetLog* CreateGetLogJob(std::uint32_t fromIndex);
  // The settings image of the domain objects; empty in the base.
  virtual void BuildMap(std::vector<std::uint8_t>& bytes);
  virtual void GetMap(std::vector<std::uint8_t>& bytes) { BuildMap(bytes); }
  // Inside a change block of the domain client: the image into the domain
  // objects. Nothing in the base.
  virtual void LoadMap(std::span<const std::uint8_t> bytes);
  [[nodiscard]] virtual std::uint8_t Features() const = 0;
  virtual void RefreshActions();
  // Whether the device takes the account and serial a file carries; a file
  // with others is refused as an unknown file. The base takes a serial that
  // is empty or a MAC address, and any account.
  [[nodiscard]] virtual bool AcceptsIdentity(std::uint16_t account, const std::string& serial) const;
  // Whether the program's version information marks a private build, which
  // offers the raw-map saves.
  [[nodiscard]] virtual bool PrivateBuild() const;
  // Whether the object holds settings of the device (an edit of it makes the
  // pane modified): the device and its items in the base.
  [[nodiscard]] virtual bool HoldsSettings(const TObject* instance) const;
  // A line of the validation strip was clicked: the object of its message is
  // shown. The base opens it in the detail pane's form manager.
  virtual void ShowInvalidObject(TObject* instance);
  // Whether the attribute holds a secret: the strip names it without its value.
  [[nodiscard]] virtual bool IsSecret(const TIvcMetadataAttribute& attribute) const;
  // The validation messages changed; a family may show what holds them.
  virtual void ValidationMessagesChanged() {}
  // Why the EEPROM container cannot be saved now; empty when it can.
  [[nodiscard]] std::string ContainerRefusal() const;

  // ---- what the pane does
  // Runs f in one change block of the domain client, as the pane's own
  // change: loading what a device or a file holds is no edit of the user's.
  void LoadSettings(const std::function<void()>& load);
  void SetState(std::uint8_t flags, const std::string& text, bool showError);
  void SetProgress(std::int32_t progress);
  void SetFileName(const std::string& fileName);

  // The handlers of the actions.
  void ConnectExecuted(TIvsAction& sender);
  void ReadExecuted(TIvsAction& sender);
  void WriteExecuted(TIvsAction& sender);
  void FactorySettingsExecuted(TIvsAction& sender);
  void RestartExecuted(TIvsAction& sender);
  void SetTimeExecuted(TIvsAction& sender);
  void ReadEventsExecuted(TIvsAction& sender);
  void ScanExpansionsExecuted(TIvsAction& sender);
  void FirmwareFileChosen(TIvsAction& sender);
  // Writes the file whole (temporary file, then rename); a failure says why
  // and leaves the pane modified.
  void SaveTemplate(const std::string& filterCaption, const std::string& fileName);
  // The bytes of the file SaveTemplate writes for that filter.
  void SaveTemplateBytes(const std::string& filterCaption, std::vector<std::uint8_t>& bytes);

  void JobNotification(TIvhCaDeviceIOControllerJob* job, TIvhCaDeviceIOJobNotification kind, std::intptr_t value);

private:
  void createActions();
  // The rest of opening a file, on the pane made for it.
  void OpenedFrom(const std::string& fileName);
  void subscribe();
  // Starts a job of the pane, refusing it while another runs; a job that
  // cannot be made says why.
  template <class F>
  void startJob(F&& make);
  void deviceChanged(TObject* sender, const TIvcNotification& notification);
  void clientStateChanged(TIvcStorageAbstractClient& client);
  void deviceDestroyed(TObject* sender, const TIvcNotification& notification);
  void storeChanged(TObject* sender, const TIvcNotification& notification);
  void showError(const std::string& text);
  void showFailure(const TIvhCaDeviceIOControllerJob* job);
  void DefaultFileName();
  void setFileName(const std::string& fileName, bool chosen);
  // The link the connect action names now (a port, or an address and port).
  [[nodiscard]] std::string chosenLink() const;
  void report(TIvhSoCaDevicePaneChange change);
  void finishJob(TIvhCaDeviceIOControllerJob* job, std::intptr_t value);
  void buildLayout();
  void savePositions() noexcept;
  void refreshDeviceInformation();
  void refreshStrip();
  // Why nothing is written or saved: the messages the strip shows.
  [[nodiscard]] std::string refusalText() const;
  // The save dialog offers the container only while one can be made.
  void refreshSaveFilters();
  // Before the save dialog opens: says why no container is offered.
  void saveRequested();
  friend class TIvhSoActionSaveSettings;
  void stripClicked(std::int32_t lineIndex);
  void configuratorMapData(const std::string& filterCaption, std::vector<std::uint8_t>& data);

  std::uint8_t connectChannel_;
  std::unique_ptr<TIvhSoActionDeviceConnect> connectAction_;
  TIvpActionControl* additionalInfoControl_ = nullptr;
  TIvpActionControl* serialNumberControl_ = nullptr;
  TIvpActionControl* versionControl_ = nullptr;
  std::unique_ptr<TIvsAction> deviceInfoAction_;
  std::unique_ptr<TIvsActionFileSave> saveDeviceMapAction_;
  std::unique_ptr<TIvsActionFileSave> saveConfiguratorMapAction_;
  std::unique_ptr<TIvsActionFileOpen> firmwareUpdateAction_;
  std::unique_ptr<TIvsActionButtonBoolean> readEventsAction_;
  std::unique_ptr<TIvsActionButton> readAction_;
  std::unique_ptr<TIvsActionButtonBoolean> scanExpansionsAction_;
  std::unique_ptr<TIvsActionButtonConfirmation> restartAction_;
  std::unique_ptr<TIvsActionFileSave> saveTemplateAction_;
  std::unique_ptr<TIvsActionButton> writeAction_;
  std::unique_ptr<TIvsActionButtonConfirmation> factorySettingsAction_;
  std::unique_ptr<TIvsActionButton> setTimeAction_;
  std::unique_ptr<TIvcStorage> storage_;
  std::unique_ptr<TIvcStorageCachingClient> client_;
  // Depth of the pane's own changes of its settings (LoadSettings).
  std::int32_t ownChanges_ = 0;
  TIvhNativeDevice* device_ = nullptr;
  std::unique_ptr<TIvhNativeMdRemoteEeprom> eeprom_;
  std::string fileName_;
  // The file name is one of a file opened or saved, not the one proposed.
  bool fileChosen_ = false;
  // What the connection job was made for, as users name it.
  std::string link_;
  std::unique_ptr<TIvhCaDeviceIOController> controller_;
  TIvhCaDeviceIOControllerJobConnection* connectionJob_ = nullptr;
  TIvhCaDeviceIOControllerJobGetLog* logJob_ = nullptr;
  std::uint32_t lastLogIndex_ = 0;
  TIvhCaDeviceIOControllerJobRegisterExpansions* expansionsJob_ = nullptr;
  std::unique_ptr<TIvsSoModeController> modeController_;
  TIvsApplication* paneApplication_ = nullptr;
  TIvsApplication* hostApplication_ = nullptr;
  // Owned by the pane's first part and by that splitter.
  TIvsSplitter* folderTreeSplitter_ = nullptr;
  TIvsSplitter* unitListSplitter_ = nullptr;
  // A job whose settings the pane refused, and why.
  TIvhCaDeviceIOControllerJob* refusedData_ = nullptr;
  std::string refusedReason_;
  std::vector<TIvhSoCaDevicePaneChangedEvent> changedHandlers_;
  // The messages the strip shows, as last shown.
  std::vector<TIvcMetadataValidationMessage> shownMessages_;
  std::vector<TIvcMetadataValidationMessage> validationMessages_;
  std::int32_t progress_ = 0;
  std::uint8_t flags_ = 0;
  std::string statusText_;
  TIvcSubscriptionId deviceDestroyedSubscription_;
  TIvcSubscriptionId deviceChangedSubscription_;
  TIvcSubscriptionId createdSubscription_;
  TIvcSubscriptionId changedSubscription_;
  TIvcSubscriptionId destroyedSubscription_;
};

} // namespace Ivra
