// The simulated device inside the simulator's engine: the far end of the
// serial link (the master side of a pseudo-terminal) as a port, and the
// device's command set answering over the same framing the program speaks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Frameworks/Hardware/Conventional/Management/Connections/Local.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Tools/DeviceSimulator/Model.h"

namespace Ivra::Simulator {

// A port over a descriptor the simulator already holds (the pseudo-terminal's
// master side): nothing to open or restore, reads in the worker's loop.
class LinkPort : public TIvhMcPort {
  IVRA_CLASS(LinkPort)

  explicit LinkPort(int descriptor) : descriptor_(descriptor) {}
  ~LinkPort() override;

  void Open() override;
  void Close() override;
  void Send(std::span<const std::uint8_t> buffer, TIvhMcConnectionLocal* connection) override;
  [[nodiscard]] bool ReleaseWhileAwaitingReply() const override { return false; }

private:
  void readable(std::uint32_t events);
  void writable(std::uint32_t events);
  bool writeSome();

  int descriptor_;
  int writeFd_ = -1;  // watched for room only while a write is unfinished
  std::uint64_t readWatch_ = 0;
  std::uint64_t writeWatch_ = 0;
  TIvhMcPacketBuffer buffer_;
  std::vector<std::uint8_t> pending_;
  std::size_t written_ = 0;
  std::shared_ptr<int> turnToken_ = std::make_shared<int>(0);
};

// The device's command set: requests from the program go to the device
// model; its answers go back as one-shot tasks, after the framing's
// acknowledgement.
class DeviceCommand : public TIvhNativeMcProtocolCommand {
  IVRA_CLASS(DeviceCommand)

  explicit DeviceCommand(DeviceModel& model) : model_(model) {}

  void HandlePacket(const TIvhMcReceivedPacket& packet) override;
  // Sends a packet of the device's own (a state or a log push). Worker only.
  void Push(std::span<const std::uint8_t> payload) { answer(payload); }

private:
  void answer(std::span<const std::uint8_t> payload);

  DeviceModel& model_;
};

// The connection from the device to the program over the link.
class DeviceConnection : public TIvhMcConnectionLocal {
  IVRA_CLASS(DeviceConnection)

  DeviceConnection(TIvhMcPort* port, TIvhMcDevice* device, DeviceModel& model);

  [[nodiscard]] bool IsNetwork() const override { return false; }
};

} // namespace Ivra::Simulator
