// The server side of the configurator's main window: one "New" action per
// registered device pane, "Open" for settings files, the start page's
// bootloader firmware update, and at most one device pane. The window title
// and the status bar follow the open pane.
//
// The window (the program's own) makes the form inside a change block of
// the presentation client, asks it before closing (QueryExit), and frees it
// inside a change block again. Main thread only.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Frameworks/PresentationServer/Classes/Actions.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Products/Varnholt/Presentation/DevicePaneFactory.h"

namespace Ivra {

class TIvcStorageAbstractClient;
class TIvhCaBootloaderFirmwareUpdate;
class TIvhNativeMdFirmware;
class TIvhSoActionDeviceBootloaderFirmwareUpdate;
class TIvpActionControl;
class TIvpStatusItem;
class TIvsActionFileOpen;
class TIvsDialogConfirmation;
class TIvsSplitter;
class TIvsStaticText;
struct TIvcModuleVersionInfo;
enum class TIvpDialogResult : std::uint8_t;

class TIvhToolsMainForm : public TIvsMainForm {
  IVRA_CLASS(TIvhToolsMainForm)

public:
  static constexpr const char* kProgramName = "Varnholt";
  static constexpr const char* kExitQuestion = "Settings not saved.\n\rDo you want to exit without saving?";
  static constexpr const char* kReplaceQuestion = "Settings not saved.\n\rDo you want to close them without saving?";
  static constexpr const char* kBusyMessage = "The device is busy: wait for the running operation to finish";
  // What the start page says before any pane is open.
  static constexpr const char* kStartText =
      "To configure a device, choose its type under New: a device found on a serial port is listed there with "
      "its port, and connects at once.\n\rTo work on saved settings, choose Open.\n\rTo load firmware into a "
      "device's bootloader, choose its serial port here and press Firmware update.";
  static constexpr const char* kNoDeviceFound = "No device found on the serial ports";

  // A "New" action: opens the pane of its device type, and connects it on
  // the port where the scanner found that type.
  class TActionCreateDevice : public TIvsAction {
    IVRA_CLASS(TActionCreateDevice)

  public:
    // Inside a presentation change block.
    TActionCreateDevice(TIvhToolsMainForm& mainForm, const TIvhSoDevicePaneFactory::TDevicePaneDescriptor& descriptor,
                        std::uint8_t order, bool separated);

    // Caption, hint and icon for the port (0: none), posted when they change.
    void SetPort(std::uint8_t port);

    [[nodiscard]] const TIvhSoDevicePaneFactory::TDevicePaneDescriptor& Descriptor() const noexcept {
      return descriptor_;
    }
    [[nodiscard]] TIvpActionControl* Control() const noexcept { return control_; }
    [[nodiscard]] std::uint8_t Port() const noexcept { return port_; }
    // The device type's model caption.
    [[nodiscard]] std::string ModelCaption() const;

  private:
    TIvhSoDevicePaneFactory::TDevicePaneDescriptor descriptor_;
    TIvpActionControl* control_ = nullptr;
    std::uint8_t port_ = 0;
  };

  // Called with true when the user chose to leave without saving.
  using TExitAnswered = std::function<void(bool exit)>;

  // Inside a change block of the presentation client. `arguments` are the
  // command line's, without the program's name; the first names a file to
  // open. A file that cannot be read or placed raises.
  TIvhToolsMainForm(TIvcStorageAbstractClient& presentationClient, std::vector<std::string> arguments);
  // Inside a change block of the presentation client. A bootloader update
  // still running is stopped; the open pane goes with the splitter.
  ~TIvhToolsMainForm() override;

  // The open pane has unsaved changes.
  [[nodiscard]] bool Modified() const noexcept { return modified_; }
  // The open pane or the bootloader update has work running: neither the
  // pane nor the window may go now.
  [[nodiscard]] bool Busy() const;

  // The window's close path; outside any change block. True: the window may
  // close now. Otherwise the user is told why not (work runs; `answered` is
  // never called) or asked the exit question; `answered` then gets the answer.
  bool QueryExit(TExitAnswered answered);

  // ---- what the actions and the scanner call; public for the window and tests
  // Opens the pane of the action's device type (connecting when it has a port).
  void CreateDevicePane(TIvsAction& action);
  // Opens the file's pane in place of the open one. Raises "Unknown file
  // type" or "Unknown device type" and keeps the open pane.
  void OpenFile(const std::string& fileName, std::span<const std::uint8_t> bytes);
  // "Varnholt", " " and the text when there is one, then the version.
  void SetTitle(const std::string& text);
  void SetStatusText(const std::string& text);
  void SetProgress(std::int32_t value, bool hide);

  // The title for the text and the program's version information.
  [[nodiscard]] static std::string TitleOf(std::string_view text, const TIvcModuleVersionInfo& version);

  [[nodiscard]] TIvsSplitter& Splitter() const noexcept { return *splitter_; }
  // The open pane; null when none is open.
  [[nodiscard]] TIvhSoCaDevicePane* Pane() const;
  [[nodiscard]] TIvsActionFileOpen& OpenAction() const noexcept { return *openAction_; }
  [[nodiscard]] TIvhSoActionDeviceBootloaderFirmwareUpdate* BootloaderAction() const noexcept {
    return bootloaderAction_.get();
  }
  [[nodiscard]] const std::vector<std::unique_ptr<TActionCreateDevice>>& CreateDeviceActions() const noexcept {
    return createDeviceActions_;
  }
  [[nodiscard]] TIvpStatusItem* StatusText() const noexcept { return statusText_; }
  // The device's panel of the status bar: the open pane's link, or the
  // devices the scanner found while no pane is open.
  [[nodiscard]] TIvpStatusItem* StatusDevice() const noexcept { return statusDevice_; }
  // The start page's text; null once a pane is open.
  [[nodiscard]] TIvsStaticText* StartText() const;
  [[nodiscard]] TIvpStatusItem* StatusProgress() const noexcept { return statusProgress_; }
  // The bootloader update while it runs (until its last report).
  [[nodiscard]] TIvhCaBootloaderFirmwareUpdate* BootloaderUpdate() const noexcept { return bootloaderUpdate_; }

protected:
  // A close query of the renderer's is answered as QueryExit decides.
  void CloseQuery(TObject* sender, const TIvcNotification& notification) override;

private:
  void OpenActionExecuted(TIvsAction& action);
  void StartBootloaderUpdate(std::uint8_t comPort, std::int32_t baudRate, std::uint8_t busId,
                             std::int32_t waitSeconds, const TIvhNativeMdFirmware& firmware);
  void BootloaderProgress(std::uint8_t flags, std::int32_t value, std::string_view text);
  void PaneChanged(TIvhSoCaDevicePane& pane, TIvhSoCaDevicePaneChange change);
  void PortsChanged(const std::bitset<256>& found, const std::bitset<256>& lost);
  void DeviceFound(std::uint8_t portIndex, PIvhNativeMdDeviceDescriptorExtended descriptor);

  // Whether the open pane may be replaced now: refused while it works, asked
  // when it has unsaved changes (`replace` then runs on yes).
  bool mayReplacePane(std::function<void()> replace);
  // The first "New" action whose type the found device's row belongs to.
  [[nodiscard]] TActionCreateDevice* actionFor(PIvhNativeMdDeviceDescriptorExtended descriptor) const;
  void ClosePane();
  void showPane(std::unique_ptr<TIvhSoCaDevicePane> pane);
  void showMessage(const std::string& text, bool error);
  void ask(const std::string& question, std::function<void(bool yes)> answered);
  void questionAnswered(TIvsDialogConfirmation& sender, TIvpDialogResult result);
  void setActionsEnabled(bool enabled);
  void refreshDeviceStatus();
  void showInPanel(TIvpStatusItem*& panel, std::int32_t order, std::uint8_t viewType, bool rightSnap,
                   const TIvcDataContainer& value);
  void bootloaderRefused(const std::string& reason);

  TIvsSplitter* splitter_ = nullptr;
  std::unique_ptr<TIvsActionFileOpen> openAction_;
  std::unique_ptr<TIvhSoActionDeviceBootloaderFirmwareUpdate> bootloaderAction_;
  std::vector<std::unique_ptr<TActionCreateDevice>> createDeviceActions_;
  TIvpStatusItem* statusText_ = nullptr;
  TIvpStatusItem* statusProgress_ = nullptr;
  TIvpStatusItem* statusDevice_ = nullptr;
  bool modified_ = false;
  bool subscribed_ = false;
  TIvhCaBootloaderFirmwareUpdate* bootloaderUpdate_ = nullptr;
  // The question open (exit or replace), and what its yes does.
  std::unique_ptr<TIvsDialogConfirmation> question_;
  std::function<void(bool yes)> questionAnswered_;
  std::vector<std::unique_ptr<TIvsDialogConfirmation>> retiredQuestions_;
  bool answering_ = false;
};

} // namespace Ivra
