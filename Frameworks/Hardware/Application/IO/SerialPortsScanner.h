// The serial-port scanner: keeps the set of the workstation's serial ports,
// tells its subscribers which ports appeared and which went away, probes every
// new port once for a device (a device-type query at 115,200 baud over T5B,
// sent once) and reports the device type that answered on each port.
//
// The ports are the hardware ttys that have a UART behind them plus the links
// in the folder named by IVRA_SERIAL_DIR. Inside the program a port is known
// by its number (1..255), which it keeps for the life of the process; what
// users see is its name (ttyUSB0, or the link's name).
//
// A watcher thread waits for change notifications of the port list and asks
// the main thread to rescan; the list, the descriptors, the subscriptions and
// the probes live on the main thread only.
#pragma once

#include <sys/types.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Native/Conventional/Application/Descriptors.h"

namespace Ivra {

class TIvhCaDeviceIOSerialPortsScanDevice;
class TIvhCaDeviceIOSerialPortsScanDeviceTask;
class TIvhMcConnectionRS232;
class TIvhMcJob;
class TIvhMcManager;
class TIvhMcPortRS232;
class TIvhNativeMcDevice;

// Port numbers 0..255; 0 is never a port.
using TIvhCaDeviceIOSerialPortsSet = std::bitset<256>;

using TIvhCaDeviceIOSerialPortsScannerChange =
    Delegate<void(const TIvhCaDeviceIOSerialPortsSet& found, const TIvhCaDeviceIOSerialPortsSet& lost)>;
using TIvhCaDeviceIOSerialPortsScannerDeviceFound =
    Delegate<void(std::uint8_t portIndex, PIvhNativeMdDeviceDescriptorExtended descriptor)>;

// ---------------------------------------------------------------- the port list

struct SerialPortEntry {
  std::string Name;  // what users see
  std::string Path;  // what is opened

  friend bool operator==(const SerialPortEntry&, const SerialPortEntry&) = default;
};

// Where the port list is read from; the defaults are the system's.
struct SerialPortSources {
  std::string ClassFolder = "/sys/class/tty";
  std::string DeviceFolder = "/dev";
  std::string LinkFolder;  // IVRA_SERIAL_DIR; empty for none
};

// The serial ports present: the ttys of the class folder that have a device
// behind them (a port whose UART type reads 0 is a placeholder and left out)
// and a character device in the device folder, sorted by name; then the
// entries of the link folder that lead to a character device, sorted by name.
// Empty when the class folder cannot be read.
[[nodiscard]] std::optional<std::vector<SerialPortEntry>> listSerialPorts(const SerialPortSources& sources);

// The port numbers. A path keeps its number for the life of the process, so a
// port that goes and comes back is the same port to the program. A new path
// takes the lowest number never given; when none is left, the lowest number
// whose path is absent. With 255 ports present there is no number left, and
// a further port is left out rather than given another port's number.
class SerialPortNumbers {
public:
  // The number of each port listed, in order; 0 for a port left without one.
  std::vector<std::uint8_t> Assign(std::span<const SerialPortEntry> ports);
  // The port last given the number; null when none was.
  [[nodiscard]] const SerialPortEntry* Find(std::uint8_t number) const noexcept;
  // The number the path was last given; 0 when none was.
  [[nodiscard]] std::uint8_t NumberOf(const std::string& path) const noexcept;

private:
  std::array<std::optional<SerialPortEntry>, 256> ports_{};
  std::unordered_map<std::string, std::uint8_t> byPath_;
};

// ---------------------------------------------------------------- the scanner

// The paths of ports that went, noted by the watcher thread for the next rescan.
struct SerialPortGonePaths;

class TIvhCaDeviceIOSerialPortsScanner : public TObject {
  IVRA_CLASS(TIvhCaDeviceIOSerialPortsScanner)

  // The process singleton; the first call starts the watcher thread, whose
  // first act is to have the port list read.
  static TIvhCaDeviceIOSerialPortsScanner& Instance();
  // Where the system's own ports are read and watched (the class and device
  // folders of the sources; the link folder always comes from IVRA_SERIAL_DIR).
  // Tests and benchmarks point them at empty folders, so that they never
  // probe the workstation's serial ports. Main thread, before Instance.
  static void SetSystemFolders(std::string classFolder, std::string deviceFolder);
  // Stops and waits for the watcher thread. Probes still running go on
  // without reporting, and free themselves when their job ends.
  ~TIvhCaDeviceIOSerialPortsScanner() override;
  // At exit, before any singleton is freed: stops and waits for the watcher.
  static void stopSingleton(TIvhCaDeviceIOSerialPortsScanner* scanner) { scanner->stopWatcher(); }

  // A handler registered already is left as it is. A new change handler is
  // told at once of the ports present (as found); a new device-found handler
  // of every present port with a known device, in ascending order.
  void SubscribePortsChanged(TIvhCaDeviceIOSerialPortsScannerChange handler);
  void SubscribeDeviceFound(TIvhCaDeviceIOSerialPortsScannerDeviceFound handler);
  // Remove every registration of the handler.
  void UnsubscribePortsChanged(TIvhCaDeviceIOSerialPortsScannerChange handler);
  void UnsubscribeDeviceFound(TIvhCaDeviceIOSerialPortsScannerDeviceFound handler);

  [[nodiscard]] const TIvhCaDeviceIOSerialPortsSet& Ports() const noexcept { return ports_; }
  // The device found on the port; null when none is known.
  [[nodiscard]] PIvhNativeMdDeviceDescriptorExtended Descriptor(std::uint8_t port) const noexcept {
    return descriptors_[port];
  }
  // What users see for the port, and what is opened for it; empty for a
  // number that was never a port's. A port that went away keeps both.
  [[nodiscard]] std::string PortName(std::uint8_t port) const;
  [[nodiscard]] std::string PortPath(std::uint8_t port) const;

  // --- main thread; queued by the watcher thread ---
  // Reads the port list: lost ports lose their descriptor and pending
  // report, every new port is probed, and every change handler is told. A
  // port that the watcher saw go since the last rescan and that is there
  // again is another device, or the same one plugged in again: it is told
  // lost, then found, and probed afresh.
  void Rescan();
  // Tells every device-found handler of the devices found since the last report.
  void ReportFound();
  // A probe identified the device on the port.
  void DeviceFound(std::uint8_t portIndex, PIvhNativeMdDeviceDescriptorExtended descriptor);

private:
  friend class TIvcSingleton<TIvhCaDeviceIOSerialPortsScanner>;
  TIvhCaDeviceIOSerialPortsScanner();

  void Execute(void*);
  void stopWatcher();
  // The ports present become `present`: the lost and the found are told.
  void change(const TIvhCaDeviceIOSerialPortsSet& present);
  // The ports of the paths that went since the last rescan.
  [[nodiscard]] TIvhCaDeviceIOSerialPortsSet takeGone();
  void startProbe(std::uint8_t port);
  void probeDone(TIvhCaDeviceIOSerialPortsScanDevice* probe);
  // A probe whose port went, or whose scanner goes, reports nothing more.
  void detachProbe(std::uint8_t port);

  std::array<PIvhNativeMdDeviceDescriptorExtended, 256> descriptors_{};
  TIvhCaDeviceIOSerialPortsSet pendingFound_;
  Event deviceFoundEvent_{false, false};
  Event rescanEvent_{false, false};
  Event changeEvent_{true, false};
  Event stopEvent_{false, false};
  TIvcGrowArray<TIvhCaDeviceIOSerialPortsScannerChange> changeHandlers_;
  TIvcGrowArray<TIvhCaDeviceIOSerialPortsScannerDeviceFound> deviceFoundHandlers_;
  TIvhCaDeviceIOSerialPortsSet ports_;
  SerialPortNumbers numbers_;
  // The probe running on each port (not owned: a probe frees itself).
  std::array<TIvhCaDeviceIOSerialPortsScanDevice*, 256> probes_{};
  ThreadHandle thread_;
  pid_t threadId_ = 0;
  std::unique_ptr<SerialPortGonePaths> gone_;
};

// ---------------------------------------------------------------- probes

// One probe: a device-type query at 115,200 baud over T5B (bus address 1),
// sent once, on the shared engine. It frees itself when its job has finished,
// after telling OnFound of a device that answered; or, when the engine stops
// first, once the engine has let its job go.
class TIvhCaDeviceIOSerialPortsScanDevice : public TObject {
  IVRA_CLASS(TIvhCaDeviceIOSerialPortsScanDevice)

  TIvhCaDeviceIOSerialPortsScanDevice(std::uint8_t portIndex, TIvhCaDeviceIOSerialPortsScannerDeviceFound onFound);
  // Unsubscribes, then lets the job, the connection, the port and the device go.
  ~TIvhCaDeviceIOSerialPortsScanDevice() override;
  TIvhCaDeviceIOSerialPortsScanDevice(const TIvhCaDeviceIOSerialPortsScanDevice&) = delete;
  TIvhCaDeviceIOSerialPortsScanDevice& operator=(const TIvhCaDeviceIOSerialPortsScanDevice&) = delete;

  // Makes the engine objects for the tty at `path` and starts the job. What
  // was made before a failure goes with the probe.
  void Start(const std::string& path);

  [[nodiscard]] std::uint8_t PortIndex() const noexcept { return portIndex_; }

  TIvhCaDeviceIOSerialPortsScannerDeviceFound OnFound;
  // Called just before the probe frees itself.
  Delegate<void(TIvhCaDeviceIOSerialPortsScanDevice* probe)> OnDone;

private:
  void HandleJobFinished(TObject* sender, const TIvcNotification& notification);
  void HandleInstanceFinalized(TObject* sender, const TIvcNotification& notification);
  void finish();

  TIvhMcConnectionRS232* connection_ = nullptr;
  TIvhMcJob* job_ = nullptr;
  TIvhNativeMcDevice* device_ = nullptr;
  TIvhMcPortRS232* port_ = nullptr;
  TIvhCaDeviceIOSerialPortsScanDeviceTask* task_ = nullptr;
  std::uint8_t portIndex_;
  TIvhMcManager* manager_ = nullptr;
  TIvcSubscriptionId finishedSubscription_;
  TIvcSubscriptionId finalizedSubscription_;
  // The engine stopped and let the objects go itself.
  bool released_ = false;
};

} // namespace Ivra
