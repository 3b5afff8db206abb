#include "Frameworks/Hardware/Conventional/Management/Connections/UDP.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Management.Connections.UDP";

bool isUnfixedAddress(std::uint32_t address) {
  return address == INADDR_ANY || address == INADDR_BROADCAST;
}
} // namespace

IVRA_DEFINE_CLASS(TIvhMcPortUDP, TIvhMcPort, "Ivra.Hardware.Management.Connections.UDP");
IVRA_DEFINE_CLASS(TIvhMcConnectionUDP, TIvhMcConnectionLocal, "Ivra.Hardware.Management.Connections.UDP");
IVRA_DEFINE_CLASS(TIvhMcEventConnectionUDPChanged, TIvhMcEventConnectionChanged,
                  "Ivra.Hardware.Management.Connections.UDP");
IVRA_DEFINE_CLASS(TIvhMcEventConnectionUDPSabotage, TIvhMcEventExternal, "Ivra.Hardware.Management.Connections.UDP");

sockaddr_in makeSocketAddress(std::uint32_t address, std::uint16_t port) noexcept {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  result.sin_addr.s_addr = htonl(address);
  return result;
}

// ---------------------------------------------------------------- port

TIvhMcPortUDP::TIvhMcPortUDP(std::uint16_t portNumber)
    : requestedPortNumber_(portNumber), portNumber_(portNumber), turnToken_(std::make_shared<int>(0)) {}

TIvhMcPortUDP::~TIvhMcPortUDP() = default;

void TIvhMcPortUDP::Open() {
  ++generation_;
  // A number the system picks is free for UDP only: when TCP has it in use,
  // the listener cannot take it, and another pick will do.
  constexpr int kPicks = 8;
  for (int pick = 1;; ++pick) {
    SocketHandle socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) {
      DeactivateOnError(errno);
      return;
    }
    sockaddr_in address = makeSocketAddress(INADDR_ANY, requestedPortNumber_);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      DeactivateOnError(errno);
      return;
    }
    socklen_t length = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      DeactivateOnError(errno);
      return;
    }
    portNumber_ = ntohs(address.sin_port);
    try {
      // Any other failure raises out of Open, which deactivates the port with its text.
      listener_ = std::make_unique<TIvhMcServerTCP>(portNumber_, this);
    } catch (const std::system_error& e) {
      if (requestedPortNumber_ != 0 || e.code().value() != EADDRINUSE || pick == kPicks) throw;
      continue;
    }
    buffer_.resize(kBufferSize);
    socket_ = std::move(socket);
    watchFor(EPOLLIN);
    return;
  }
}

void TIvhMcPortUDP::Close() {
  ++generation_;
  listener_.reset();
  watch_.Clear();
  socket_.reset();
  outputPending_ = false;
  completionPending_ = false;
  output_.clear();
  sendSocket_ = nullptr;
  deliveringSocket_ = nullptr;
  turnToken_ = std::make_shared<int>(0);
}

void TIvhMcPortUDP::watchFor(std::uint32_t events) {
  watch_.Set(socket_.get(), events, [this](std::uint32_t happened) { ready(happened); });
}

void TIvhMcPortUDP::ready(std::uint32_t events) {
  const std::uint32_t generation = generation_;
  if (events & EPOLLOUT) flush();
  if (generation == generation_ && (events & (EPOLLIN | EPOLLERR))) receive();
}

void TIvhMcPortUDP::receive() {
  const std::uint32_t generation = generation_;
  // A fast device answers before the queued completion of the send has run:
  // the request counts as sent before its reply is read.
  completeSend();
  if (generation != generation_) return;
  // One datagram per readiness event: the watch is level-triggered, so
  // datagrams that piled up bring the loop back here at once, one by one,
  // with the other watches served in between; and a device that answers one
  // request at a time costs one read per reply, never a second one that
  // finds the socket empty.
  sockaddr_in from{};
  iovec buffer{buffer_.data(), buffer_.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &buffer;
  message.msg_iovlen = 1;
  ssize_t length;
  // MSG_TRUNC answers the datagram's whole size, so a longer one is seen.
  do {
    length = ::recvmsg(socket_.get(), &message, MSG_TRUNC);
  } while (length < 0 && errno == EINTR);
  if (length < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) Deactivate(std::strerror(errno));
    return;
  }
  // A datagram longer than any packet is nobody's; any host could send one,
  // so it must not take the port down.
  if (static_cast<std::size_t>(length) > kBufferSize) {
    WriteEngineLog("Datagram too long, dropped", socketAddressText(from), 1);
    return;
  }
  sender_ = from;
  deliveringSocket_ = nullptr;
  deliveryCounter_ = 0;
  {
    const ReadingScope reading(readingDatagram_);
    FeedParsers(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(length)));
  }
  // What the datagram made the port send (the next request, most often) has
  // gone out: its completion runs now, past the call that sent it, with no
  // call queued for it.
  if (generation == generation_ && completionPending_) completeSend();
}

void TIvhMcPortUDP::ClaimPacket(TIvhMcConnectionLocal* connection, bool& deliver) {
  if (TIvhMcSocketTCP* socket = deliveringSocket_) {
    deliver = connection && connection->inheritsFrom(&TIvhMcConnectionUDP::classRecord) &&
              static_cast<TIvhMcConnectionUDP*>(connection)->ClaimSocket(socket);
    return;
  }
  deliver = ++deliveryCounter_ == 1;
}

void TIvhMcPortUDP::DeliverStream(TIvhMcSocketTCP* socket, std::span<const std::uint8_t> data) {
  sender_ = socket->Peer();
  deliveringSocket_ = socket;
  try {
    if (TIvhMcConnectionParser* parser = socket->ConnectionParser()) {
      parser->Parse(data);
    } else {
      // By index: adopting the socket during delivery keeps these parsers
      // alive until the chunk is through.
      const auto& parsers = socket->StreamParsers();
      for (std::size_t i = 0; i < parsers.size(); ++i) parsers[i]->Parse(data);
    }
  } catch (const std::exception& e) {
    WriteEngineLog("Packet parsing failed", e.what(), 2);
  }
  deliveringSocket_ = nullptr;
}

std::vector<std::unique_ptr<TIvhMcPortParser>> TIvhMcPortUDP::CreateStreamParsers() {
  std::vector<std::unique_ptr<TIvhMcPortParser>> result;
  for (TIvhMcPortParser* parser : Parsers())
    if (std::unique_ptr<TIvhMcPortParser> twin = parser->CreateStreamParser()) result.push_back(std::move(twin));
  return result;
}

void TIvhMcPortUDP::Send(std::span<const std::uint8_t> buffer, TIvhMcConnectionLocal* connection) {
  IVC_ASSERT(connection->inheritsFrom(&TIvhMcConnectionUDP::classRecord));
  auto* udp = static_cast<TIvhMcConnectionUDP*>(connection);
  if (TIvhMcSocketTCP* socket = udp->Socket()) {
    sendSocket_ = socket;
    socket->Send(buffer);
    return;
  }
  output_.assign(buffer.begin(), buffer.end());
  outputAddress_ = udp->Remote();
  outputPending_ = true;
  flush();
}

void TIvhMcPortUDP::flush() {
  if (!outputPending_) return;
  ssize_t count;
  do {
    count = ::sendto(socket_.get(), output_.data(), output_.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&outputAddress_), sizeof outputAddress_);
  } while (count < 0 && errno == EINTR);
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    watchFor(EPOLLIN | EPOLLOUT);
    return;
  }
  if (count < 0) {
    outputPending_ = false;
    DeactivateOnError(errno);
    return;
  }
  outputPending_ = false;
  watchFor(EPOLLIN);
  // Completions come on a later turn, never inside the call that sent; a send
  // made while a datagram is read completes once the parsers are through.
  completionPending_ = true;
  if (readingDatagram_) return;
  QueueToWorker([this, token = std::weak_ptr<int>(turnToken_)] {
    if (!token.expired()) completeSend();
  });
}

void TIvhMcPortUDP::completeSend() {
  if (!completionPending_) return;
  completionPending_ = false;
  SendCompleted();
}

void TIvhMcPortUDP::StreamSendCompleted(TIvhMcSocketTCP* socket) {
  if (socket != sendSocket_) return;
  sendSocket_ = nullptr;
  SendCompleted();
}

// ---------------------------------------------------------------- connection

TIvhMcConnectionUDP::TIvhMcConnectionUDP(TIvhMcPortUDP* port, std::uint32_t remoteAddress, std::uint16_t remotePort,
                                         std::chrono::milliseconds activityTimeout,
                                         std::unique_ptr<TIvhMcProtocolCommand> command,
                                         std::unique_ptr<TIvhMcProtocolTransport> transport, TIvhMcDevice* device)
    : TIvhMcConnectionLocal(port, !isUnfixedAddress(remoteAddress) && remotePort != 0, kReplyTimeout,
                            activityTimeout, std::move(command), std::move(transport), device),
      remote_(makeSocketAddress(remoteAddress, remotePort)),
      addressFixed_(!isUnfixedAddress(remoteAddress)),
      portFixed_(remotePort != 0) {}

TIvhMcConnectionUDP::~TIvhMcConnectionUDP() = default;

void TIvhMcConnectionUDP::Finalize() {
  TIvhMcConnectionLocal::Finalize();
  // After leaving the port: a send pending on the socket completes now, and
  // the port must not pick this connection for the next one.
  socket_.reset();
}

void TIvhMcConnectionUDP::raiseChanged() {
  TIvhMcEventExternal::Raise<TIvhMcEventConnectionUDPChanged>(this);
}

bool TIvhMcConnectionUDP::AcceptIncomingPacket(bool acceptOutgoing) {
  auto* port = static_cast<TIvhMcPortUDP*>(Port());
  const sockaddr_in& sender = port->SenderAddress();
  bool changed = false;
  if (sender.sin_addr.s_addr != remote_.sin_addr.s_addr) {
    if (addressFixed_) {
      TIvhMcEventExternal::Raise<TIvhMcEventConnectionUDPSabotage>(this, sender);
      return false;
    }
    remote_.sin_addr = sender.sin_addr;
    changed = true;
  }
  // A TCP peer's port is its own end of the stream, not the device's UDP port.
  if (!portFixed_ && !port->DeliveringSocket() && sender.sin_port != remote_.sin_port) {
    remote_.sin_port = sender.sin_port;
    changed = true;
  }
  changed |= ChangeAcceptOutgoing(acceptOutgoing);
  if (changed) raiseChanged();
  return true;
}

bool TIvhMcConnectionUDP::ClaimSocket(TIvhMcSocketTCP* socket) {
  if (socket_.get() == socket) return true;
  // Another connection's, or a device address still to be learnt: a socket
  // is taken only from the device it must come from.
  if (socket->Adopted() || !addressFixed_) return false;
  if (socket->Peer().sin_addr.s_addr != remote_.sin_addr.s_addr) {
    TIvhMcEventExternal::Raise<TIvhMcEventConnectionUDPSabotage>(this, socket->Peer());
    return false;
  }
  std::unique_ptr<TIvhMcSocketTCP> adopted = socket->Listener()->Release(socket);
  adopted->Adopt(Transport()->CreateConnectionParser(),
                 TIvhMcSocketTCP::TCloseCall::bind<&TIvhMcConnectionUDP::socketClosed>(this));
  std::unique_ptr<TIvhMcSocketTCP> previous = std::exchange(socket_, std::move(adopted));
  if (ChangeAcceptOutgoing(true)) raiseChanged();
  // Its pending send, if any, completes as it goes.
  previous.reset();
  return true;
}

void TIvhMcConnectionUDP::socketClosed(TIvhMcSocketTCP* socket) {
  IVC_ASSERT(socket_.get() == socket);
  std::unique_ptr<TIvhMcSocketTCP> gone = std::move(socket_);
  if (ChangeAcceptOutgoing(false)) raiseChanged();
  gone.reset();
}

// ---------------------------------------------------------------- events

TIvhMcEventConnectionUDPChanged::TIvhMcEventConnectionUDPChanged(TIvhMcConnectionUDP* source)
    : TIvhMcEventConnectionChanged(source),
      RemoteAddress(ntohl(source->Remote().sin_addr.s_addr)),
      RemotePort(ntohs(source->Remote().sin_port)) {}

} // namespace Ivra
