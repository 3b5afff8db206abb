// A framing for exercising the UDP port and TCP sockets on loopback, and a
// device on its own thread that answers through real sockets.
//
// Packets towards the engine: device identifier, kind (0, 1 or 2), payload
// length, payload. Packets from the engine: 'Q' (request) or 'A', payload
// length, payload. The device answers every request with the reply "Rok".
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Frameworks/Hardware/Conventional/Management/Connections/UDP.h"

namespace Ivra::testing_support {

// The packets from the engine, as a device sees them.
class LoopTransport : public TIvhMcProtocolTransport {
  IVRA_CLASS(LoopTransport)

  std::unique_ptr<TIvhMcConnectionParser> CreateConnectionParser() override;
  [[nodiscard]] int MaxPayload() const override { return 255; }
  bool Encode(std::span<const std::uint8_t> payload, bool isRequest, std::size_t& outLength,
              std::span<std::uint8_t> out) override;

  // A packet found for this connection: checked by the connection, then received.
  void Deliver(std::span<const std::uint8_t> packet);
};

// Routes packets by their device identifier; reads each datagram on its own
// and keeps partial packets of a stream.
class LoopParser : public TIvhMcPortParser {
  IVRA_CLASS(LoopParser)

  explicit LoopParser(TIvhMcPort* port) : TIvhMcPortParser(port) {}
  void Parse(std::span<const std::uint8_t> data) override;
  std::unique_ptr<TIvhMcPortParser> CreateStreamParser() override;

private:
  LoopParser(TIvhMcPort* port, TStreamOnly) : TIvhMcPortParser(port, TStreamOnly{}), stream_(true) {}
  void route(std::span<const std::uint8_t> packet);

  bool stream_ = false;
  std::vector<std::uint8_t> pending_;
};

// The number a UDP port is bound to once it is open, waiting for that while
// running the calling thread's loop; 0 when it did not open in time. A number
// the system chose for UDP may be taken for TCP by another program; the port
// then opens again on another one 10 engine seconds later.
std::uint16_t openPortNumber(TIvhMcManager& manager, TIvhMcPortUDP* port, int timeoutMs = 5000);

// Splits a byte stream into loop packets: complete ones are taken out of
// `pending` and handed to `packet`.
template <class F>
void splitLoopPackets(std::vector<std::uint8_t>& pending, std::size_t lengthOffset, F packet) {
  std::size_t start = 0;
  while (pending.size() - start > lengthOffset) {
    const std::size_t size = lengthOffset + 1 + pending[start + lengthOffset];
    if (pending.size() - start < size) break;
    packet(std::span<const std::uint8_t>(pending.data() + start, size));
    start += size;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(start));
}

[[nodiscard]] std::vector<std::uint8_t> loopPacket(std::uint8_t deviceId, std::uint8_t kind, std::string_view payload);

// A device at a loopback address with a UDP socket and, when asked, a TCP
// connection to the engine's port. Its thread answers requests on the
// channel they came on while Answer is set.
class LoopDevice {
public:
  struct Request {
    bool Tcp;
    std::string Payload;
  };

  LoopDevice(const char* address, std::uint8_t id);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  [[nodiscard]] std::uint16_t UdpPort() const noexcept { return udpPort_; }
  [[nodiscard]] std::uint32_t Address() const noexcept { return address_; }
  void SendUdp(std::uint16_t port, std::span<const std::uint8_t> bytes) const;
  // Connects from the device's address; false when the connection failed.
  bool ConnectTcp(std::uint16_t port);
  void SendTcp(std::span<const std::uint8_t> bytes) const;
  void CloseTcp() const;
  // Whether the engine closed the TCP connection.
  [[nodiscard]] bool TcpClosedByPeer() const noexcept { return tcpEnded_.load(); }

  [[nodiscard]] std::vector<Request> Requests() const;

  std::atomic<bool> Answer{true};

private:
  void run();
  void handle(bool tcp, std::span<const std::uint8_t> packet, const sockaddr_in& from);

  std::uint8_t id_;
  std::uint32_t address_;
  int udp_ = -1;
  std::atomic<int> tcp_{-1};
  std::uint16_t udpPort_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> tcpEnded_{false};
  std::vector<std::uint8_t> tcpPending_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

} // namespace Ivra::testing_support
