// The jobs of a pane's device I/O controller: the connection, and one job per
// user operation on a connected device (log, settings read, clock, factory
// settings, restart, expansion registration, firmware update). Each builds a
// task tree from the native command set and runs it as an engine job on the
// connection's engine; every job but the log read runs its tree under the
// logical lock of the connection's device, so that no two jobs' requests to
// one device interleave.
//
// The connection job writes what the device reports (its serial and firmware
// version, log records, source states) into the pane's domain device, each
// report in one change block of the pane's client. It does so only once the
// device has answered with the pane's type: a device of another type is never
// reported connected and changes nothing in the pane.
//
// Everything here runs on the main thread, the engine's owner thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Frameworks/Hardware/Application/IO.h"
#include "Frameworks/Hardware/Conventional/Management/Tasks.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"

namespace Ivra {

class TIvhMcConnectionLocal;
class TIvhMcPort;
class TIvhNativeDevice;
class TIvhNativeMdFirmware;
class TIvhSembrikMcProtocol;
class TIvhSembrikMcTaskTypeGet;
class TIvhTorvixMcTaskLogGetExRegardlessPresence;

// ---------------------------------------------------------------- connection

class TIvhCaDeviceIOControllerJobConnection;

// The root task of a connection: the first type query (publishing), the
// memory read and the state read when the type asks for them, then a
// keep-alive of type queries for as long as the device answers.
class TIvhCaDeviceIOTaskConnection : public TIvhMcTaskBlock {
  IVRA_CLASS(TIvhCaDeviceIOTaskConnection)

  // `readMemory`: the whole settings memory is read after the type query.
  TIvhCaDeviceIOTaskConnection(TIvhSembrikMcProtocol* protocol, PIvhNativeMdDeviceDescriptorExtended descriptor,
                               bool readMemory);

  // A first type answer of another type fails the connection; a memory read
  // that succeeded hands its image to the owner thread (an image event).
  void Evaluate(TIvhMcTask* child, TIvhMcTaskState& result) override;

  [[nodiscard]] PIvhNativeMdDeviceDescriptorExtended Descriptor() const noexcept { return descriptor_; }
  [[nodiscard]] TIvhSembrikMcTaskTypeGet* TypeQuery() const noexcept { return typeQuery_; }
  [[nodiscard]] TIvhMcTask* MemoryRead() const noexcept { return memoryRead_; }

private:
  PIvhNativeMdDeviceDescriptorExtended descriptor_;
  TIvhSembrikMcTaskTypeGet* typeQuery_ = nullptr;
  TIvhMcTask* memoryRead_ = nullptr;
};

// The memory image read at connect, for the owner thread. Source: the
// connection's engine device.
class TIvhCaDeviceIOEventConnectionImage : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhCaDeviceIOEventConnectionImage)

  TIvhCaDeviceIOEventConnectionImage(TIvhMcObjectExternal* device, std::vector<std::uint8_t> image)
      : TIvhMcEventExternal(device, {}), Image(std::move(image)) {}

  const std::vector<std::uint8_t> Image;
};

// Whether a type a device answered with is the row's: its own code or the
// second code it answers to.
[[nodiscard]] bool DeviceTypeMatchesRow(PIvhNativeMdDeviceDescriptorExtended row, std::uint16_t typeId) noexcept;

class TIvhCaDeviceIOControllerJobConnection : public TIvhCaDeviceIOControllerJob {
  IVRA_CLASS(TIvhCaDeviceIOControllerJobConnection)

  // A connection over the serial port (its number and its tty) at the baud
  // rate, with the transport and command protocol given; handed to the
  // controller, which must have none (asserted).
  template <class J = TIvhCaDeviceIOControllerJobConnection>
  static J* CreateSerial(TIvhCaDeviceIOController* controller, std::unique_ptr<TIvhMcProtocolTransport> transport,
                         std::unique_ptr<TIvhSembrikMcProtocol> protocol, std::int32_t comPort, std::string path,
                         std::uint32_t baudRate) {
    auto job = std::make_unique<J>(controller);
    job->OpenSerial(std::move(transport), std::move(protocol), comPort, std::move(path), baudRate);
    return controller->AdoptConnection(std::move(job));
  }
  // The same over UDP from a local port (0: one the system picks) to the
  // device's address and port, both in host order.
  template <class J = TIvhCaDeviceIOControllerJobConnection>
  static J* CreateNetwork(TIvhCaDeviceIOController* controller, std::unique_ptr<TIvhMcProtocolTransport> transport,
                          std::unique_ptr<TIvhSembrikMcProtocol> protocol, std::uint32_t remoteIp,
                          std::uint16_t localPort, std::uint16_t remotePort) {
    auto job = std::make_unique<J>(controller);
    job->OpenNetwork(std::move(transport), std::move(protocol), remoteIp, localPort, remotePort);
    return controller->AdoptConnection(std::move(job));
  }

  // Asserts that the controller has no connection; keeps the domain
  // device's serial, to put it back at the end.
  explicit TIvhCaDeviceIOControllerJobConnection(TIvhCaDeviceIOController* controller);
  // Puts back a serial that changed (and resets the device's state), lets the
  // engine objects go, and reports the end when it was not reported yet.
  ~TIvhCaDeviceIOControllerJobConnection() override;

  // Reports Data (the image read at connect, or nothing) and then Connected.
  virtual void OnConnected();
  // The root task over the controller device's row.
  [[nodiscard]] virtual std::unique_ptr<TIvhMcTask> CreateConnectionTask(TIvhSembrikMcProtocol* protocol);
  // A master device of the engine, with the domain device's type as its
  // address code and no serial yet.
  [[nodiscard]] virtual TIvhNativeMcDeviceMaster* CreateDevice();
  // Every engine event: the device's own reports go to the domain device; the
  // loss of the port ends the connection.
  virtual void HandleEvent(TObject* sender, const TIvcNotification& notification);

  void AttachJob(TIvhMcJob* job) override;
  // The shared engine.
  [[nodiscard]] TIvhMcManager* Manager() const override;
  [[nodiscard]] std::string LinkName() const override { return linkName_; }

  [[nodiscard]] bool Connected() const noexcept { return connected_; }
  // Whether the connection ended because its port went: the line hung up, or
  // could not be opened or used.
  [[nodiscard]] bool PortLost() const noexcept { return portLost_; }
  [[nodiscard]] TIvhMcConnectionLocal* Connection() const noexcept { return connection_; }
  [[nodiscard]] TIvhNativeMcDeviceMaster* Device() const noexcept { return device_; }
  [[nodiscard]] TIvhMcPort* Port() const noexcept { return port_; }
  [[nodiscard]] TIvhSembrikMcProtocol* Protocol() const noexcept { return protocol_; }
  [[nodiscard]] const std::string& SavedSerial() const noexcept { return savedSerial_; }
  // The image read at connect; empty when none was.
  [[nodiscard]] std::span<const std::uint8_t> Image() const noexcept { return image_; }

protected:
  // The pane's device; null when the controller has none (or another kind).
  [[nodiscard]] TIvhNativeDevice* DomainDevice() const;

  void OpenSerial(std::unique_ptr<TIvhMcProtocolTransport> transport, std::unique_ptr<TIvhSembrikMcProtocol> protocol,
                  std::int32_t comPort, std::string path, std::uint32_t baudRate);
  void OpenNetwork(std::unique_ptr<TIvhMcProtocolTransport> transport, std::unique_ptr<TIvhSembrikMcProtocol> protocol,
                   std::uint32_t remoteIp, std::uint16_t localPort, std::uint16_t remotePort);

private:
  // Reports that arrive before the device has answered with the pane's type
  // wait here; a device of another type never gets them applied.
  struct Pending {
    std::optional<std::string> Serial;
    std::vector<TIvhNativeMcLogRecord> LogRecords;
    std::vector<TIvhNativeMcSourceState> States;
  };

  [[nodiscard]] bool isOwnEvent(const TIvhMcEventExternal* event) const noexcept;
  void typeAnswered(std::uint16_t typeId, std::uint16_t version);
  void connect();
  void applyPending();
  void applySerial(const std::string& serial);
  void applyLog(std::span<const TIvhNativeMcLogRecord> records);
  void applyStates(std::span<const TIvhNativeMcSourceState> states, TIvhNativeMcEventSourceStatePublish* event);
  void finishConnection(std::unique_ptr<TIvhMcTask> root);

  bool connected_ = false;
  bool portLost_ = false;
  bool typeMatched_ = false;
  bool awaitingImage_ = false;
  TIvhMcConnectionLocal* connection_ = nullptr;
  TIvhNativeMcDeviceMaster* device_ = nullptr;
  TIvhMcPort* port_ = nullptr;
  std::string savedSerial_;
  TIvhSembrikMcProtocol* protocol_ = nullptr;  // the connection's
  std::vector<std::uint8_t> image_;
  std::string linkName_;
  Pending pending_;
};

// ---------------------------------------------------------------- other jobs

// Reads the device's log; the records reach the domain device through the
// connection, as the device publishes them. Runs without the device lock.
class TIvhCaDeviceIOControllerJobGetLog : public TIvhCaDeviceIOControllerJob {
  IVRA_CLASS(TIvhCaDeviceIOControllerJobGetLog)

  template <class J = TIvhCaDeviceIOControllerJobGetLog>
  static J* Create(TIvhCaDeviceIOController* controller, std::uint32_t fromIndex) {
    auto job = std::make_unique<J>(controller);
    job->Start(fromIndex);
    return controller->Adopt(std::move(job));
  }

  explicit TIvhCaDeviceIOControllerJobGetLog(TIvhCaDeviceIOController* controller)
      : TIvhCaDeviceIOControllerJob(controller, 0) {}

  // The log reading task of the family; the base reads from a record index.
  [[nodiscard]] virtual std::unique_ptr<TIvhMcTask> CreateLogTask(TIvhSembrikMcProtocol* protocol,
                                                                  std::uint32_t fromIndex);
  // The index the task reached.
  [[nodiscard]] virtual std::uint32_t TaskLogIndex(TIvhMcTask* task) const;

  // Where the next read starts: the index reached, 0 without a task. Read it
  // once Finished has been reported.
  [[nodiscard]] std::uint32_t LastLogIndex() const;
  [[nodiscard]] TIvhMcTask* LogTask() const noexcept { return logTask_; }

protected:
  void Start(std::uint32_t fromIndex);

private:
  TIvhMcTask* logTask_ = nullptr;
};

// Reads the settings memory; on success reports Data with the image, then
// Finished.
class TIvhCaDeviceIOControllerJobGetSettings : public TIvhCaDeviceIOControllerJobProgress {
  IVRA_CLASS(TIvhCaDeviceIOControllerJobGetSettings)

  // The whole memory of the device type, from address 0.
  static TIvhCaDeviceIOControllerJobGetSettings* Create(TIvhCaDeviceIOController* controller);
  // Over the read task given (asserted present); the state is read first
  // when the device type asks for it.
  template <class J = TIvhCaDeviceIOControllerJobGetSettings>
  static J* CreateWithTask(TIvhCaDeviceIOController* controller, std::unique_ptr<TIvhMcTask> readTask) {
    auto job = std::make_unique<J>(controller);
    job->Start(std::move(readTask));
    return controller->Adopt(std::move(job));
  }

  explicit TIvhCaDeviceIOControllerJobGetSettings(TIvhCaDeviceIOController* controller)
      : TIvhCaDeviceIOControllerJobProgress(controller, 0) {}

  void OnFinished(TIvhMcTaskState state) override;

  [[nodiscard]] TIvhMcTask* ReadTask() const noexcept { return readTask_; }
  // The image read; empty before the read succeeded.
  [[nodiscard]] std::span<const std::uint8_t> Image() const;

protected:
  void Start(std::unique_ptr<TIvhMcTask> readTask);

private:
  TIvhMcTask* readTask_ = nullptr;
};

class TIvhCaDeviceIOControllerJobRestart : public TIvhCaDeviceIOControllerJob {
  IVRA_CLASS(TIvhCaDeviceIOControllerJobRestart)

  // Drops the connection when the device has taken the request.
  static TIvhCaDeviceIOControllerJobRestart* Create(TIvhCaDeviceIOController* controller);
  explicit TIvhCaDeviceIOControllerJobRestart(TIvhCaDeviceIOController* controller)
      : TIvhCaDeviceIOControllerJob(controller, kDropConnectionOnSuccess) {}
};

class TIvhCaDeviceIOControllerJobSetDateTime : public TIvhCaDeviceIOControllerJob {
  IVRA_CLASS(TIvhCaDeviceIOControllerJobSetDateTime)

  // The workstation's local time, taken as the request is built.
  static TIvhCaDeviceIOControllerJobSetDateTime* Create(TIvhCaDeviceIOController* controller);
  explicit TIvhCaDeviceIOControllerJobSetDateTime(TIvhCaDeviceIOController* controller)
      : TIvhCaDeviceIOControllerJob(controller, 0) {}
};

class TIvhCaDeviceIOControllerJobSetFactorySettings : public TIvhCaDeviceIOControllerJob {
  IVRA_CLASS(TIvhCaDeviceIOControllerJobSetFactorySettings)

  // Drops the connection when the device has taken the request.
  static TIvhCaDeviceIOControllerJobSetFactorySettings* Create(TIvhCaDeviceIOController* controller);
  explicit TIvhCaDeviceIOControllerJobSetFactorySettings(TIvhCaDeviceIOController* controller)
      : TIvhCaDeviceIOControllerJob(controller, kDropConnectionOnSuccess) {}
};

// Starts or stops the device's registration of expansion modules; on success
// the domain device shows the registration mode (or no longer does).
class TIvhCaDeviceIOControllerJobRegisterExpansions : public TIvhCaDeviceIOControllerJob {
  IVRA_CLASS(TIvhCaDeviceIOControllerJobRegisterExpansions)

  static TIvhCaDeviceIOControllerJobRegisterExpansions* CreateStart(TIvhCaDeviceIOController* controller);
  static TIvhCaDeviceIOControllerJobRegisterExpansions* CreateStop(TIvhCaDeviceIOController* controller);

  TIvhCaDeviceIOControllerJobRegisterExpansions(TIvhCaDeviceIOController* controller, bool start)
      : TIvhCaDeviceIOControllerJob(controller, 0), start_(start) {}

  void OnFinished(TIvhMcTaskState state) override;

  [[nodiscard]] bool Start() const noexcept { return start_; }

private:
  bool start_;
};

// Sends a firmware image through the running firmware; drops the connection
// when the device has taken it. A file made for another device type is
// refused (raised) before anything is sent.
class TIvhCaDeviceIOControllerJobFirmwareUpdate : public TIvhCaDeviceIOControllerJobProgress {
  IVRA_CLASS(TIvhCaDeviceIOControllerJobFirmwareUpdate)

  static TIvhCaDeviceIOControllerJobFirmwareUpdate* Create(TIvhCaDeviceIOController* controller,
                                                           const TIvhNativeMdFirmware& firmware);
  explicit TIvhCaDeviceIOControllerJobFirmwareUpdate(TIvhCaDeviceIOController* controller)
      : TIvhCaDeviceIOControllerJobProgress(controller, kDropConnectionOnSuccess) {}
};

// The controller's connection job; asserts that there is one.
[[nodiscard]] TIvhCaDeviceIOControllerJobConnection& ConnectionJobOf(TIvhCaDeviceIOController* controller);
// An engine job over the root on the controller's connection, holding the
// connection device's lock around it unless `unlocked`.
[[nodiscard]] TIvhMcJob* CreateDeviceJob(TIvhCaDeviceIOController* controller, std::unique_ptr<TIvhMcTask> root,
                                         bool unlocked = false);

} // namespace Ivra
