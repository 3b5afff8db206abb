// The Halvane family's controller jobs: its connection (the family's command
// protocol over the transport of the device type), its log read (always from
// the device's own log position), the read and write of its settings image
// (499 bytes at address 512, laid out in MemoryMap.h), and the download of
// that image as it is, into a file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Hardware/Application/IO/Jobs.h"
#include "Frameworks/Hardware/CaHalvane/MemoryMap.h"

namespace Ivra {

class TIvcStorageAbstractClient;

class TIvhCaHalvaneIOJobConnection : public TIvhCaDeviceIOControllerJobConnection {
  IVRA_CLASS(TIvhCaHalvaneIOJobConnection)

  using TIvhCaDeviceIOControllerJobConnection::TIvhCaDeviceIOControllerJobConnection;

  // The protocol class must be the native command set or one of its family
  // variants (asserted). The transport is the device type's, for the link.
  static TIvhCaHalvaneIOJobConnection* CreateSerial(TIvhCaDeviceIOController* controller, TClass protocolClass,
                                                    std::int32_t comPort, std::string path);
  static TIvhCaHalvaneIOJobConnection* CreateNetwork(TIvhCaDeviceIOController* controller, TClass protocolClass,
                                                     std::uint32_t remoteIp, std::uint16_t localPort,
                                                     std::uint16_t remotePort);
};

// Reads the log from the device's own position, whatever index is given.
class TIvhCaHalvaneIOJobGetLog : public TIvhCaDeviceIOControllerJobGetLog {
  IVRA_CLASS(TIvhCaHalvaneIOJobGetLog)

  using TIvhCaDeviceIOControllerJobGetLog::TIvhCaDeviceIOControllerJobGetLog;

  static TIvhCaHalvaneIOJobGetLog* Create(TIvhCaDeviceIOController* controller) {
    return TIvhCaDeviceIOControllerJobGetLog::Create<TIvhCaHalvaneIOJobGetLog>(controller, 0);
  }

  [[nodiscard]] std::unique_ptr<TIvhMcTask> CreateLogTask(TIvhSembrikMcProtocol* protocol,
                                                          std::uint32_t fromIndex) override;
  [[nodiscard]] std::uint32_t TaskLogIndex(TIvhMcTask* task) const override;
};

// Reads the settings image; Data carries its 499 bytes.
class TIvhCaHalvaneIOJobGetSettings : public TIvhCaDeviceIOControllerJobGetSettings {
  IVRA_CLASS(TIvhCaHalvaneIOJobGetSettings)

  using TIvhCaDeviceIOControllerJobGetSettings::TIvhCaDeviceIOControllerJobGetSettings;

  static TIvhCaHalvaneIOJobGetSettings* Create(TIvhCaDeviceIOController* controller);
};

// Writes the image of the pane's settings: the device is put into programming
// mode, the image written page by page, and the device put back into
// operating mode, which restarts it; the connection is dropped on success.
class TIvhCaHalvaneIOJobSetSettings : public TIvhCaDeviceIOControllerJobProgress {
  IVRA_CLASS(TIvhCaHalvaneIOJobSetSettings)

  // Raises, before anything is sent, what the generator raises.
  static TIvhCaHalvaneIOJobSetSettings* Create(TIvhCaDeviceIOController* controller);

  explicit TIvhCaHalvaneIOJobSetSettings(TIvhCaDeviceIOController* controller)
      : TIvhCaDeviceIOControllerJobProgress(controller, kDropConnectionOnSuccess) {}

  [[nodiscard]] const TIvhHalvaneMemoryImage& Image() const noexcept { return image_; }

private:
  TIvhHalvaneMemoryImage image_{};
};

// Reads the settings image as the device holds it and hands it, unchanged,
// to its caller with the file name the user chose: the pane saves it. The
// pane's domain objects are left alone.
class TIvhCaHalvaneIOJobDownloadSettings : public TIvhCaDeviceIOControllerJobProgress {
  IVRA_CLASS(TIvhCaHalvaneIOJobDownloadSettings)

  // The image read, valid during the call. What it raises fails the job,
  // its text saying why.
  using TDownloadedEvent = Delegate<void(const std::string& fileName, std::span<const std::uint8_t> image)>;

  // Needs the controller's connection (asserted) and a handler.
  static TIvhCaHalvaneIOJobDownloadSettings* Create(TIvhCaDeviceIOController* controller, std::string fileName,
                                                    TDownloadedEvent onDownloaded);

  TIvhCaHalvaneIOJobDownloadSettings(TIvhCaDeviceIOController* controller, std::string fileName,
                                     TDownloadedEvent onDownloaded)
      : TIvhCaDeviceIOControllerJobProgress(controller, 0), fileName_(std::move(fileName)),
        onDownloaded_(onDownloaded) {}

  // On success the image goes to the handler before the end is reported.
  void OnFinished(TIvhMcTaskState state) override;

  [[nodiscard]] const std::string& FileName() const noexcept { return fileName_; }
  [[nodiscard]] TIvhMcTask* ReadTask() const noexcept { return readTask_; }

private:
  std::string fileName_;
  TDownloadedEvent onDownloaded_;
  TIvhMcTask* readTask_ = nullptr;
};

} // namespace Ivra
