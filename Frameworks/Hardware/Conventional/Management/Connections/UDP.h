// The network port: a UDP socket bound on all interfaces to one local port
// number, with a TCP listener on the same number for devices that connect
// towards the workstation. Datagrams and TCP data both reach the port's
// parsers. A UDP connection talks to one device address and port; it may
// learn both from the device's packets, and takes a TCP socket from its
// device as its way back to it.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Frameworks/Hardware/Conventional/Management/Connections/Local.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/TCP.h"

namespace Ivra {

class TIvhMcConnectionUDP;

// A 4-byte IPv4 address and port, both in host order, as an IPv4 socket address.
[[nodiscard]] sockaddr_in makeSocketAddress(std::uint32_t address, std::uint16_t port) noexcept;

class TIvhMcPortUDP : public TIvhMcPort {
  IVRA_CLASS(TIvhMcPortUDP)

  // Port number 0 lets the system choose one when the port opens.
  explicit TIvhMcPortUDP(std::uint16_t portNumber);
  ~TIvhMcPortUDP() override;

  void Open() override;
  void Close() override;
  // A datagram goes to the first claim it gets; a TCP chunk's packets each go
  // to their connection when that connection may take the socket.
  void ClaimPacket(TIvhMcConnectionLocal* connection, bool& deliver) override;
  void Send(std::span<const std::uint8_t> buffer, TIvhMcConnectionLocal* connection) override;
  [[nodiscard]] bool ReleaseWhileAwaitingReply() const override { return true; }

  // --- worker side ---
  // The sender of what is being delivered: the datagram's, or the TCP peer's.
  [[nodiscard]] const sockaddr_in& SenderAddress() const noexcept { return sender_; }
  // The TCP socket whose data is being delivered; null for a datagram.
  [[nodiscard]] TIvhMcSocketTCP* DeliveringSocket() const noexcept { return deliveringSocket_; }
  // The number the port is bound to while open, else the one it was made with.
  [[nodiscard]] std::uint16_t PortNumber() const noexcept { return portNumber_; }
  [[nodiscard]] TIvhMcServerTCP* Listener() const noexcept { return listener_.get(); }

  // From the TCP sockets.
  void DeliverStream(TIvhMcSocketTCP* socket, std::span<const std::uint8_t> data);
  void StreamSendCompleted(TIvhMcSocketTCP* socket);
  [[nodiscard]] std::vector<std::unique_ptr<TIvhMcPortParser>> CreateStreamParsers();

  // The largest datagram taken; longer ones are dropped.
  static constexpr std::size_t kBufferSize = kIvhMcPacketBufferSize;

private:
  void watchFor(std::uint32_t events);
  void ready(std::uint32_t events);
  // Reads and delivers one datagram.
  void receive();
  void flush();
  void completeSend();

  std::uint16_t requestedPortNumber_;
  std::uint16_t portNumber_;
  SocketHandle socket_;
  SocketWatch watch_;
  std::unique_ptr<TIvhMcServerTCP> listener_;
  sockaddr_in sender_{};
  TIvhMcSocketTCP* deliveringSocket_ = nullptr;
  int deliveryCounter_ = 0;
  // A datagram the socket could not take at once, sent when it can.
  std::vector<std::uint8_t> output_;
  sockaddr_in outputAddress_{};
  bool outputPending_ = false;
  bool completionPending_ = false;  // a sent datagram whose completion has not run
  bool readingDatagram_ = false;    // its parsers run: receive completes what they send
  TIvhMcSocketTCP* sendSocket_ = nullptr;  // the socket carrying the port's send
  // Counts opens and closes: a handler that ran the port's parsers finds it
  // changed when they closed the port.
  std::uint32_t generation_ = 0;
  // Completions queued to a later turn hold a weak reference, never the port
  // itself: closing the port replaces it, so a completion queued before the
  // port was finalized (and freed) never runs.
  std::shared_ptr<int> turnToken_;
  std::vector<std::uint8_t> buffer_;  // kBufferSize bytes: the datagram read
};

class TIvhMcConnectionUDP : public TIvhMcConnectionLocal {
  IVRA_CLASS(TIvhMcConnectionUDP)

  static constexpr std::chrono::milliseconds kReplyTimeout{7'000};

  // Address and port in host order. An address of 0.0.0.0 or
  // 255.255.255.255 is learnt from the device's packets, and so is port 0.
  TIvhMcConnectionUDP(TIvhMcPortUDP* port, std::uint32_t remoteAddress, std::uint16_t remotePort,
                      std::chrono::milliseconds activityTimeout, std::unique_ptr<TIvhMcProtocolCommand> command,
                      std::unique_ptr<TIvhMcProtocolTransport> transport, TIvhMcDevice* device);
  ~TIvhMcConnectionUDP() override;

  void Finalize() override;
  [[nodiscard]] bool IsNetwork() const override { return true; }
  // Refuses (with a sabotage event) a packet from another address than a
  // fixed one; otherwise learns what is not fixed.
  bool AcceptIncomingPacket(bool acceptOutgoing) override;

  // Whether a packet that came on the socket goes to this connection: only
  // when the socket is (or now becomes) this connection's, which needs the
  // peer to be the device's fixed address. A foreign peer raises a sabotage
  // event. Worker only.
  bool ClaimSocket(TIvhMcSocketTCP* socket);

  [[nodiscard]] const sockaddr_in& Remote() const noexcept { return remote_; }
  [[nodiscard]] bool AddressFixed() const noexcept { return addressFixed_; }
  [[nodiscard]] bool PortFixed() const noexcept { return portFixed_; }
  [[nodiscard]] TIvhMcSocketTCP* Socket() const noexcept { return socket_.get(); }

private:
  void socketClosed(TIvhMcSocketTCP* socket);
  void raiseChanged();

  sockaddr_in remote_;
  bool addressFixed_;
  bool portFixed_;
  std::unique_ptr<TIvhMcSocketTCP> socket_;
};

// The connection's address, port or accept-outgoing flag changed.
class TIvhMcEventConnectionUDPChanged : public TIvhMcEventConnectionChanged {
  IVRA_CLASS(TIvhMcEventConnectionUDPChanged)

  explicit TIvhMcEventConnectionUDPChanged(TIvhMcConnectionUDP* source);

  std::uint32_t RemoteAddress;  // host order
  std::uint16_t RemotePort;     // host order
};

// A packet for the connection came from another address than its device's.
class TIvhMcEventConnectionUDPSabotage : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhMcEventConnectionUDPSabotage)

  TIvhMcEventConnectionUDPSabotage(TIvhMcConnectionUDP* source, const sockaddr_in& sender)
      : TIvhMcEventExternal(source, {}), ConnectionAddress(source->Remote()), SenderAddress(sender) {}

  sockaddr_in ConnectionAddress;
  sockaddr_in SenderAddress;
};

} // namespace Ivra
