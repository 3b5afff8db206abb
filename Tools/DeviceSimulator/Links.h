// The simulator's links to the program, all served in the main thread's
// loop: the pseudo-terminal of its serial link, its UDP socket, and the TCP
// connection it opens to the program's port.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Tools/DeviceSimulator/Device.h"

namespace Ivra::Simulator {

// A byte stream in both directions over a non-blocking descriptor that the
// link owns: what is read goes through the splitter; what cannot be written
// at once waits for room.
class StreamLink : public PacketSink, public std::enable_shared_from_this<StreamLink> {
public:
  StreamLink(int descriptor, std::vector<Session*> sessions);
  ~StreamLink() override;
  StreamLink(const StreamLink&) = delete;
  StreamLink& operator=(const StreamLink&) = delete;

  // Starts reading; `closed` runs once when the other end has gone.
  void Start(std::function<void()> closed = {});
  void Write(std::span<const std::uint8_t> packet) override;

private:
  void readable();
  void writable();
  void flush();
  void stop();

  int descriptor_;
  PacketSplitter splitter_;
  std::vector<std::uint8_t> backlog_;
  std::uint64_t readWatch_ = 0;
  std::uint64_t writeWatch_ = 0;
  std::function<void()> closed_;
};

// The pseudo-terminal and the link to its slave side in the serial folder;
// the link goes when the simulator does.
class SerialLink {
public:
  SerialLink() = default;
  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Answers an error text, empty on success.
  std::string Create(const std::string& name, std::vector<Session*> sessions);
  [[nodiscard]] const std::string& Path() const noexcept { return link_; }

private:
  int slave_ = -1;
  std::string link_;
  std::shared_ptr<StreamLink> stream_;
};

// Datagrams on 127.0.0.1: each is read whole, and answered to its sender.
class UdpLink {
public:
  UdpLink() = default;
  ~UdpLink();
  UdpLink(const UdpLink&) = delete;
  UdpLink& operator=(const UdpLink&) = delete;

  // Answers an error text, empty on success; the port bound is Port().
  std::string Open(std::uint16_t port, std::vector<Session*> sessions, Session* greeter);
  [[nodiscard]] std::uint16_t Port() const noexcept { return port_; }

private:
  void readable();

  int socket_ = -1;
  std::uint16_t port_ = 0;
  std::unique_ptr<PacketSplitter> splitter_;
  Session* greeter_ = nullptr;
  // Every peer heard from, greeted once; kept so that late answers still go.
  std::vector<std::shared_ptr<PacketSink>> peers_;
  std::uint64_t watch_ = 0;
};

// The device's own TCP connection to the program's port on 127.0.0.1,
// greeted as soon as it stands. When the program closes it, the device goes
// on over its other links.
class TcpLink {
public:
  // Answers an error text, empty on success.
  std::string Connect(std::uint16_t port, std::vector<Session*> sessions, Session* greeter);

private:
  std::shared_ptr<StreamLink> stream_;
};

} // namespace Ivra::Simulator
