// The serial-port chooser and the device actions built on it: the device
// pane's connect action (channel, serial port or network address, and the
// Connect/Disconnect button) and the start page's bootloader firmware update.
//
// Ports are listed as the serial-port scanner reports them, by the names
// users know (ttyUSB0, or a link's name); inside the program a port is its
// number. A chooser never switches to a newly found port under the user: it
// takes one only while none is chosen. Nor does it switch to another port
// when the chosen one goes (a device unplugged, or its connection lost): it
// stays on that port, which cannot be used meanwhile, so that the device is
// chosen again when it comes back there. A port found meanwhile takes its
// place (a device may come back under another name), unless the chooser is
// held, as it is while its connection is up.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/PresentationServer/Classes/Actions.h"
#include "Frameworks/PresentationServer/Classes/Editors.h"

namespace Ivra {

// What users call a port: its Linux name (ttyUSB0, or a link's name), or
// "COM" and its number when the scanner does not know it.
[[nodiscard]] std::string SerialPortCaption(std::uint8_t port);

class TIvpDialogFileOpen;
class TIvpEditorIntegerLine;
class TIvpEditorLookupItem;
class TIvhNativeMdFirmware;

// ---------------------------------------------------------------- the port chooser

// A lookup of the workstation's serial ports: one item per port, its Order
// the port's number and its caption the port's name.
class TIvhEditorHostSerialPorts : public TIvsEditor {
  IVRA_CLASS(TIvhEditorHostSerialPorts)

  // Inside a presentation change block; the ports present are listed at once.
  explicit TIvhEditorHostSerialPorts(TIvsControl& control);
  ~TIvhEditorHostSerialPorts() override;

  // The lookup is this editor's own, deleted with it whatever its owner does:
  // it belongs to no control's definition that could take it along.
  [[nodiscard]] TIvpEditor* Definition() const override;
  [[nodiscard]] TIvpEditorLookup* Lookup() const noexcept { return lookup_; }
  [[nodiscard]] TIvpEditorLookupItem* SelectedItem() const;
  // The item of the port; null when it is not listed.
  [[nodiscard]] TIvpEditorLookupItem* FindItem(std::uint8_t port) const noexcept { return items_[port]; }
  // The chosen port's number; 0 when none is chosen, or when the chosen port
  // is gone.
  [[nodiscard]] std::uint8_t ChosenPort() const;
  // Chooses the item (or none) and posts the lookup when it differs; OnChange
  // runs whenever the choice differs from the one last reported.
  void Select(TIvpEditorLookupItem* item);
  // While held, the port list changes no choice.
  void Hold(bool held) noexcept { held_ = held; }

  // The choice changed, or the chosen port went or came back (the user's or
  // the port list's doing).
  Delegate<void()> OnChange;

private:
  void portsChanged(const std::bitset<256>& found, const std::bitset<256>& lost);
  void lookupChanged(TObject* sender, const TIvcNotification& notification);
  void reportChange();
  // Drops the item of the port that went, unless it is still chosen.
  void forgetGone();

  TIvpEditorLookup* lookup_ = nullptr;
  std::array<TIvpEditorLookupItem*, 256> items_{};
  // The chosen port that went: its item stays while it is chosen. 0 for none.
  std::uint8_t gone_ = 0;
  bool held_ = false;
  // What OnChange last reported.
  TIvpEditorLookupItem* reported_ = nullptr;
  std::uint8_t reportedPort_ = 0;
  TIvcSubscriptionId lookupSubscription_;
};

// The "Serial port" entry of an action, over a port lookup.
class TIvhSoActionControlHostSerialPortsLookup : public TIvsObject {
  IVRA_CLASS(TIvhSoActionControlHostSerialPortsLookup)

  // Inside a presentation change block. The lookup lives on the
  // application's root control; the entry is a control of `action`.
  TIvhSoActionControlHostSerialPortsLookup(TIvsApplication& application, bool separated, std::uint8_t order,
                                           TIvsAction& action);
  // Deletes the entry, then its lookup.
  ~TIvhSoActionControlHostSerialPortsLookup() override;

  // The chosen port's number; 0 when none is chosen, or when the chosen port
  // is gone.
  [[nodiscard]] std::uint8_t GetPort() const;
  // Chooses the port when it is listed and not chosen already.
  void SelectPort(std::uint8_t port);
  // Each posts the entry only on change. A disabled entry holds its choice.
  void SetEnabled(bool value);
  void SetVisible(bool value);

  [[nodiscard]] TIvpActionControl* Control() const noexcept { return control_; }
  [[nodiscard]] TIvhEditorHostSerialPorts& Editor() const noexcept { return *editor_; }

  // The choice changed; the entry's Value shows it already.
  Delegate<void()> OnChange;

private:
  // The entry's Value := the chosen port's name (empty for none), then OnChange.
  void SyncValue();

  TIvpActionControl* control_ = nullptr;
  std::unique_ptr<TIvhEditorHostSerialPorts> editor_;
};

// Why a serial port cannot be opened, for the user: a port they lack the
// permission for names the group that may open it (the device's group,
// dialout on Debian) and how to join it; any other error is its own text.
[[nodiscard]] std::string DescribeSerialPortOpenError(const std::string& name, const std::string& path, int error);
// The same for a port this user may not read and write; nothing when they
// may (or when the port is missing, which the connection reports itself).
[[nodiscard]] std::optional<std::string> SerialPortAccessProblem(const std::string& name, const std::string& path);

// ---------------------------------------------------------------- connect

// Channels of the connect action: the Order of the channel items.
inline constexpr std::uint8_t kIvhSoChannelNone = 0;
inline constexpr std::uint8_t kIvhSoChannelCom = 1;
inline constexpr std::uint8_t kIvhSoChannelUdp = 2;
// A set of channels: bit 1 COM, bit 2 UDP.
inline constexpr std::uint8_t kIvhSoChannelsCom = 1u << kIvhSoChannelCom;
inline constexpr std::uint8_t kIvhSoChannelsUdp = 1u << kIvhSoChannelUdp;
// The channels a device-type row offers (capabilities 0x001 and 0x002).
[[nodiscard]] std::uint8_t ConnectChannelsOf(std::uint16_t capabilities) noexcept;

class TIvhSoActionDeviceConnect : public TIvsAction {
  IVRA_CLASS(TIvhSoActionDeviceConnect)

  static constexpr std::uint32_t kDefaultDevicePort = 30001;

  // Inside a presentation change block. initialChannel: the channel chosen
  // at first when offered; 0 chooses the last channel offered.
  TIvhSoActionDeviceConnect(TIvsApplication& application, std::uint8_t order, std::uint8_t channels,
                            std::uint8_t initialChannel);
  ~TIvhSoActionDeviceConnect() override;

  // Runs OnExecute (the pane's connect or disconnect) only while the button
  // may be pressed: never for a channel without a port or an address.
  void Execute() override;
  // Follows the pane's connection. Becoming connected on UDP stores the
  // address and port as last used; a write that fails is logged.
  void SetConnected(bool connected);
  // Tells the user why connecting failed: the reason given, or, for a serial
  // port this user may not open, which group may.
  void ShowConnectionFailure(const std::string& reason);
  // Tells the user that a connection that was up ended: "Connection lost: "
  // and what went (the link's name, or why the device no longer answers).
  void ShowConnectionLost(const std::string& what);

  [[nodiscard]] bool Connected() const noexcept { return connected_; }
  [[nodiscard]] std::uint8_t GetChannel() const;
  [[nodiscard]] std::uint8_t GetComPort() const;
  [[nodiscard]] std::uint32_t GetIp() const;
  [[nodiscard]] std::uint16_t GetPort() const;
  void SelectComPort(std::uint8_t port);
  // Whether the button may be pressed now.
  [[nodiscard]] bool CanExecute() const;

  [[nodiscard]] TIvpActionControl* ChannelControl() const noexcept { return channelControl_; }
  [[nodiscard]] TIvpActionControl* ButtonControl() const noexcept { return buttonControl_; }
  [[nodiscard]] TIvpActionControl* IpControl() const noexcept { return ipControl_; }
  [[nodiscard]] TIvpActionControl* PortControl() const noexcept { return portControl_; }
  [[nodiscard]] TIvhSoActionControlHostSerialPortsLookup* PortsLookup() const noexcept { return portsLookup_.get(); }

private:
  void RefreshControls();
  void controlsChanged(TObject* sender, const TIvcNotification& notification);
  TIvpActionControl* insertControl(TIvpEditor* editor, std::string caption, std::string hint,
                                   std::uint8_t behaviour, std::uint8_t order, bool separated, std::int32_t width);
  void storeLastUsed();
  TIvpEditor* insertEditor(std::unique_ptr<TIvpEditor> editor);

  TIvpActionControl* channelControl_ = nullptr;
  TIvpEditorLookup* channelLookup_ = nullptr;
  TIvpActionControl* buttonControl_ = nullptr;
  TIvpActionControl* ipControl_ = nullptr;
  TIvpActionControl* portControl_ = nullptr;
  std::unique_ptr<TIvhSoActionControlHostSerialPortsLookup> portsLookup_;
  bool connected_ = false;
  // The controls and editors made here, deleted controls first.
  std::vector<TIvpObject*> controls_;
  std::vector<TIvpObject*> editors_;
  TIvcSubscriptionId channelSubscription_;
  TIvcSubscriptionId ipSubscription_;
  TIvcSubscriptionId portSubscription_;
};

// ---------------------------------------------------------------- bootloader

using TIvhSoBootloaderStartEvent = Delegate<void(std::uint8_t comPort, std::int32_t baudRate, std::uint8_t busId,
                                                 std::int32_t waitSeconds, const TIvhNativeMdFirmware& firmware)>;
using TIvhSoBootloaderRefusedEvent = Delegate<void(const std::string& reason)>;

class TIvhSoActionDeviceBootloaderFirmwareUpdate : public TIvsAction {
  IVRA_CLASS(TIvhSoActionDeviceBootloaderFirmwareUpdate)

  static constexpr std::uint8_t kBusIdHost = 127;

  // Inside a presentation change block.
  TIvhSoActionDeviceBootloaderFirmwareUpdate(TIvsApplication& application, std::uint8_t order);
  ~TIvhSoActionDeviceBootloaderFirmwareUpdate() override;

  // Shows the file dialog; the update starts once a file is chosen.
  void Execute() override;

  [[nodiscard]] TIvpActionControl* ButtonControl() const noexcept { return buttonControl_; }
  [[nodiscard]] TIvpActionControl* BaudControl() const noexcept { return baudControl_; }
  [[nodiscard]] TIvpActionControl* BusControl() const noexcept { return busControl_; }
  [[nodiscard]] TIvpActionControl* WaitControl() const noexcept { return waitControl_; }
  [[nodiscard]] TIvhSoActionControlHostSerialPortsLookup& PortsLookup() const noexcept { return *portsLookup_; }
  [[nodiscard]] TIvpDialogFileOpen* Dialog() const noexcept { return dialog_; }

  // Starts the update with the chosen values; optional.
  TIvhSoBootloaderStartEvent OnStart;
  // A chosen file was refused before anything started (the box says why too); optional.
  TIvhSoBootloaderRefusedEvent OnRefused;

private:
  void FileChosen(TObject* sender, const TIvcNotification& notification);
  void UpdateButton();
  void startUpdate(const std::vector<std::uint8_t>& data);
  TIvpEditor* insertEditor(std::unique_ptr<TIvpEditor> editor);
  TIvpActionControl* insertControl(TIvpEditor* editor, std::string caption, std::string hint, std::uint8_t order,
                                   bool separated, std::int32_t width);

  TIvpActionControl* buttonControl_ = nullptr;
  TIvpActionControl* baudControl_ = nullptr;
  TIvpActionControl* busControl_ = nullptr;
  TIvpEditorLookup* busLookup_ = nullptr;
  std::unique_ptr<TIvhSoActionControlHostSerialPortsLookup> portsLookup_;
  TIvpActionControl* waitControl_ = nullptr;
  TIvpDialogFileOpen* dialog_ = nullptr;
  std::vector<TIvpObject*> controls_;
  std::vector<TIvpObject*> editors_;
  TIvcSubscriptionId resultSubscription_;
};

} // namespace Ivra
