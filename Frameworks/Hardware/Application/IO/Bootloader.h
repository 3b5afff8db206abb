// Loads a firmware image into a device that runs its serial bootloader. Such
// a device has no connection in the configurator, so the update builds an
// engine of its own with a serial port, a connection (Wendral command set
// over T5B framing, bus address 1) and a device, runs the bootloader transfer
// as one job, reports start, progress and end to one callback, and then
// frees itself, engine and all. Its owner ends the updates still alive
// before it goes (EndAll).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

class TIvhMcConnectionRS232;
class TIvhMcJob;
class TIvhMcManager;
class TIvhMcPortRS232;
class TIvhNativeMcDevice;
class TIvhNativeMdFirmware;

class TIvhCaBootloaderFirmwareUpdate : public TObject {
  IVRA_CLASS(TIvhCaBootloaderFirmwareUpdate)

public:
  // Flags: 1 started (value 0), 2 progress (value in per cent), 20 ended in
  // Succeeded, 28 ended otherwise (value 0). The text of an end is the final
  // state's name; a failure's also says why, as "Failed: no answer from the
  // device on ttyUSB0", since the user has nothing else to go by.
  static constexpr std::uint8_t kReportStarted = 1;
  static constexpr std::uint8_t kReportProgress = 2;
  static constexpr std::uint8_t kReportSucceeded = 0x14;
  static constexpr std::uint8_t kReportFailed = 0x1C;
  using TReport = Delegate<void(std::uint8_t flags, std::int32_t value, std::string_view text)>;

  // Starts the update on serial port `comPort`, opened through `path` (the
  // tty the serial-port list gives for that number). The firmware is checked
  // first: a file that the transfer could not send whole, or one made for
  // another device type than `deviceType` (0: not known), raises before
  // anything is built or sent. The caller may free the firmware once this
  // returns; the object frees itself after its end has been reported. The
  // time scale multiplies the engine's durations (1 in the program).
  static TIvhCaBootloaderFirmwareUpdate* Create(std::uint8_t comPort, std::string path, std::uint32_t baudRate,
                                                std::uint8_t busId, const TIvhNativeMdFirmware& firmware,
                                                std::uint32_t deviceType, std::chrono::seconds waitSeconds,
                                                TReport onReport, double timeScale = 1.0);

  // Frees every update still alive, engine and all, for an owner about to
  // go, and with it what updates rely on (at the end of the program, the
  // queue of calls to the owner thread). An update still running stops at
  // once and reports nothing more. Owner thread only, outside the reports.
  static void EndAll();

  ~TIvhCaBootloaderFirmwareUpdate() override;
  TIvhCaBootloaderFirmwareUpdate(const TIvhCaBootloaderFirmwareUpdate&) = delete;
  TIvhCaBootloaderFirmwareUpdate& operator=(const TIvhCaBootloaderFirmwareUpdate&) = delete;

  // The device's address code in the bootloader.
  static constexpr std::uint16_t kBootloaderAddressCode = 37;
  static constexpr std::uint32_t kPageSize = 64;

private:
  TIvhCaBootloaderFirmwareUpdate();

  void build(std::uint8_t comPort, std::string path, std::uint32_t baudRate, std::uint8_t busId,
             const TIvhNativeMdFirmware& firmware, std::chrono::seconds waitSeconds, double timeScale);
  void onStarted(TObject* sender, const TIvcNotification& notification);
  void onProgress(TObject* sender, const TIvcNotification& notification);
  void onFinished(TObject* sender, const TIvcNotification& notification);
  void report(std::uint8_t flags, std::int32_t value, std::string_view text);
  void freeLater() noexcept;

  TIvhMcConnectionRS232* connection_ = nullptr;
  TIvhMcJob* job_ = nullptr;
  TIvhNativeMcDevice* device_ = nullptr;
  std::unique_ptr<TIvhMcManager> manager_;
  TReport onReport_;
  TIvhMcPortRS232* port_ = nullptr;
  // The port as the user names it (the tty's or the link's name).
  std::string portName_;
  TIvcSubscriptionId finishedSubscription_;
  TIvcSubscriptionId progressSubscription_;
  TIvcSubscriptionId startedSubscription_;
  bool ended_ = false;
  // Looked at by the call that frees the object after its end: an owner that
  // ended the object before (EndAll) has freed it already.
  std::shared_ptr<const char> life_ = std::make_shared<const char>();
};

} // namespace Ivra
