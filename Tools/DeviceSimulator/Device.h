// The simulated device's side of its links: the transports it frames its
// answers in (the plain T5B probe framing, TE1 and T54 with their packet ids,
// synchronisation and key change as a device keeps them), the faults it
// commits on purpose, and the cutting of a byte stream into packets whose
// first byte tells the framing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Frameworks/Core/Rtl/Gost.h"
#include "Frameworks/Core/Rtl/Keys.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Tools/DeviceSimulator/Model.h"

namespace Ivra::Simulator {

// What the device does wrong on purpose, for tests.
struct DeviceFaults {
  std::uint32_t Drop = 0;  // requests still to be ignored as if never received
  std::chrono::milliseconds Delay{0};  // every packet leaves this late
  bool Corrupt = false;  // the next answer to a request goes out with a bad check
  bool WrongKey = false;  // the device holds another key than the key file's
  std::uint32_t After = 0;  // the drop and corrupt faults spare this many requests first
};

using Packet = std::vector<std::uint8_t>;

// Where packets go back: one link, and on a datagram link one peer.
class PacketSink {
public:
  virtual ~PacketSink() = default;
  virtual void Write(std::span<const std::uint8_t> packet) = 0;
};
using SinkRef = std::shared_ptr<PacketSink>;

class Session;

// The device as every link sees it: its model, its faults, the packets on
// their way out (late ones wait here, in order), and which transport last
// heard from the program.
class Device {
public:
  Device(DeviceModel& model, const DeviceFaults& faults);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  [[nodiscard]] const DeviceIdentity& Identity() const noexcept { return model_.Identity(); }
  [[nodiscard]] DeviceModel& Model() noexcept { return model_; }
  // The transport key the device holds: the key file's, or with the wrong-key
  // fault every bit of it inverted.
  [[nodiscard]] TIvcCipherKey HeldKey(const TIvcCipherKey& fileKey) const noexcept;

  // Whether this request is one of those to be ignored (and counts it);
  // every request the device hears passes here once.
  bool DropRequest() noexcept;
  // Sends the packet now or after the delay; an answer to a request may be
  // the one that the corrupt fault spoils. A sink gone meanwhile gets nothing.
  void Send(const SinkRef& sink, std::span<const std::uint8_t> packet, bool answer);

  // A packet of the device's own, sent to the program it last heard from,
  // in that transport; nothing before the program has spoken.
  void Push(std::span<const std::uint8_t> payload);
  // Told by a session for every packet of the program it takes.
  void Heard(Session* session, const SinkRef& back);

private:
  struct Late {
    std::chrono::steady_clock::time_point Due;
    std::weak_ptr<PacketSink> Sink;
    Packet Bytes;
  };
  void sendLate();
  void armLate();

  DeviceModel& model_;
  DeviceFaults faults_;
  std::deque<Late> late_;
  TIvcWaitableTimer lateTimer_;
  Session* lastHeard_ = nullptr;
  std::weak_ptr<PacketSink> lastSink_;
  std::uint32_t requestsSeen_ = 0;  // counted up to faults_.After
  bool armed_ = true;               // the last request heard is past the spared ones
};

// A device-side transport: what it frames, how a packet of it is recognised,
// and what the device does with one.
class Session {
public:
  explicit Session(Device& device) : device_(device) {}
  virtual ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  [[nodiscard]] virtual std::uint8_t Marker() const = 0;
  [[nodiscard]] virtual std::size_t HeaderSize() const = 0;
  [[nodiscard]] virtual std::size_t TrailerSize() const = 0;
  [[nodiscard]] virtual bool CheckHeader(const std::uint8_t* header, std::uint32_t& bodyLength) const = 0;
  // A whole packet whose header checked. False when it fails its other
  // checks, so that the stream is searched again from its next byte.
  virtual bool Receive(std::span<const std::uint8_t> packet, const SinkRef& back) = 0;
  // A link just opened to the program, or a peer first heard from: the
  // device makes itself known when its transport has a packet for it.
  virtual void Greet(const SinkRef&) {}
  // Sends a packet of the device's own (a state, a log push).
  virtual void Push(std::span<const std::uint8_t> payload, const SinkRef& back) = 0;

protected:
  // Asks the model, unless the device is silent or ignores the request.
  [[nodiscard]] std::optional<std::vector<Packet>> answer(std::span<const std::uint8_t> request);
  // True once after each restart of the device.
  bool restarted() noexcept;

  Device& device_;

private:
  std::uint32_t restarts_ = 0;
};

// The plain framing of the serial probes: every packet but an
// acknowledgement is acknowledged, then answered at the address it came to.
class T5BSession : public Session {
public:
  using Session::Session;

  [[nodiscard]] std::uint8_t Marker() const override;
  [[nodiscard]] std::size_t HeaderSize() const override;
  [[nodiscard]] std::size_t TrailerSize() const override { return 1; }
  [[nodiscard]] bool CheckHeader(const std::uint8_t* header, std::uint32_t& bodyLength) const override;
  bool Receive(std::span<const std::uint8_t> packet, const SinkRef& back) override;
  // At the address the program last spoke to.
  void Push(std::span<const std::uint8_t> payload, const SinkRef& back) override;

private:
  std::uint8_t address_ = 1;
};

// TE1 as the device speaks it: its own odd packet ids from 1, the
// workstation's even ones expected in order (anything else but a repeat is
// answered with a synchronisation token), replies carrying the request's id
// + 1, and a key change confirmed under the new key, the old one still held.
class TE1Session : public Session {
public:
  // idA: the communicator id the device's packets carry (the program expects
  // 9 on a serial link, 2 on the network).
  TE1Session(Device& device, const TIvcCipherKey& key, std::uint8_t idA);

  [[nodiscard]] std::uint8_t Marker() const override;
  [[nodiscard]] std::size_t HeaderSize() const override;
  [[nodiscard]] std::size_t TrailerSize() const override { return 0; }
  [[nodiscard]] bool CheckHeader(const std::uint8_t* header, std::uint32_t& bodyLength) const override;
  bool Receive(std::span<const std::uint8_t> packet, const SinkRef& back) override;
  // A status packet (the device's keep-alive) with the next own id.
  void Greet(const SinkRef& back) override;
  // A notification with the next own id.
  void Push(std::span<const std::uint8_t> payload, const SinkRef& back) override;

private:
  bool acceptId(std::uint32_t id, const SinkRef& back);
  void send(std::uint8_t type, std::uint32_t id, std::span<const std::uint8_t> tokenItem, std::uint8_t address,
            std::span<const std::uint8_t> data, const SinkRef& back, bool answer);
  void startAfresh() noexcept;

  std::vector<TIvcGost> keys_;  // the current key first, then the one it replaced
  std::uint8_t idA_;
  std::uint32_t nextOwnId_ = 1;
  std::uint32_t expected_ = 0;  // the workstation's next packet id
  std::uint8_t address_ = 2;  // the data address the program last used
};

// T54 as the device speaks it at bus address 1: a packet to that address is
// answered with the request's packet id and the device's serial; what it
// sends on its own counts its own ids.
class T54Session : public Session {
public:
  T54Session(Device& device, const TIvcCipherKey& key, std::uint32_t maxPacketSize);

  [[nodiscard]] std::uint8_t Marker() const override;
  [[nodiscard]] std::size_t HeaderSize() const override;
  [[nodiscard]] std::size_t TrailerSize() const override { return 2; }
  [[nodiscard]] bool CheckHeader(const std::uint8_t* header, std::uint32_t& bodyLength) const override;
  bool Receive(std::span<const std::uint8_t> packet, const SinkRef& back) override;
  // The "nothing to report" packet (B4), which the program acknowledges.
  void Greet(const SinkRef& back) override;
  void Push(std::span<const std::uint8_t> payload, const SinkRef& back) override;

  static constexpr std::uint8_t kBusAddress = 1;

private:
  void send(std::uint32_t id, std::span<const std::uint8_t> payload, const SinkRef& back, bool answer);

  TIvcGost key_;
  std::uint32_t maxPacketSize_;
  std::uint32_t ownId_ = 0;
};

// Cuts a byte stream into packets: at each packet boundary the first byte
// picks the session whose marker it is; bytes that start no packet are
// skipped one at a time.
class PacketSplitter {
public:
  explicit PacketSplitter(std::vector<Session*> sessions) : sessions_(std::move(sessions)) {}

  void Feed(std::span<const std::uint8_t> data, const SinkRef& back);
  // A datagram ends what it carried: nothing waits for the next one.
  void Reset() noexcept { buffer_.clear(); }

private:
  std::vector<Session*> sessions_;
  std::vector<std::uint8_t> buffer_;
};

} // namespace Ivra::Simulator
