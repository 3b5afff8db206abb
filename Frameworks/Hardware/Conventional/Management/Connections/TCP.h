// TCP connections that devices open towards the workstation on the number of
// a UDP port. The listener and every socket live in the engine's worker loop
// on non-blocking descriptors.
//
// An accepted socket waits for its first packet with parsers of its own (one
// per framing of the port); the UDP connection that the packet is for adopts
// it as its way back to the device when the socket's peer is that device.
// A socket that no connection adopts within a minute is dropped, and only a
// few may wait at a time, so that any host that can reach the port cannot
// pile up descriptors.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Core/Rtl/Synchronization.h"

namespace Ivra {

class TIvhMcConnectionParser;
class TIvhMcPortParser;
class TIvhMcPortUDP;
class TIvhMcServerTCP;

// A socket descriptor, closed when it goes (a failed close is logged).
class SocketHandle {
public:
  SocketHandle() = default;
  explicit SocketHandle(int fd) noexcept : fd_(fd) {}
  ~SocketHandle() { reset(); }
  SocketHandle(SocketHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SocketHandle& operator=(SocketHandle&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  void reset() noexcept;
  [[nodiscard]] int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

private:
  int fd_ = -1;
};

// "a.b.c.d:port", the dotted address and the decimal port.
[[nodiscard]] std::string socketAddressText(const sockaddr_in& address);

// A socket watched in the calling thread's loop for a set of events that
// changes (reading, or reading and writing while output waits).
struct SocketWatch {
  std::uint64_t Token = ThreadLoop::kNoWatch;  // Events tells whether one is held
  std::uint32_t Events = 0;

  // Watches `fd` for `events` with `proc` unless it is watched so already.
  void Set(int fd, std::uint32_t events, ThreadLoop::WatchProc proc);
  void Clear() noexcept;
};

class TIvhMcSocketTCP : public TObject {
  IVRA_CLASS(TIvhMcSocketTCP)

  using TCloseCall = Delegate<void(TIvhMcSocketTCP* socket)>;

  // Worker only: watches the socket and arms the drop timer.
  TIvhMcSocketTCP(TIvhMcServerTCP* listener, SocketHandle socket, const sockaddr_in& peer);
  // Completes the port's send when one was pending here.
  ~TIvhMcSocketTCP() override;
  TIvhMcSocketTCP(const TIvhMcSocketTCP&) = delete;
  TIvhMcSocketTCP& operator=(const TIvhMcSocketTCP&) = delete;

  // The socket leaves its listener for a connection: the connection's parser
  // (null keeps the socket's own parsers) takes the data from the next chunk
  // on, the close call tells the connection when the socket is dropped, and
  // the drop timer stops.
  void Adopt(std::unique_ptr<TIvhMcConnectionParser> parser, TCloseCall closeCall);
  // Sends a copy of the data; the port hears of the completion on a later
  // turn of the worker, or when the socket goes.
  void Send(std::span<const std::uint8_t> data);
  // Ends the socket: an adopted one through its close call, a waiting one
  // through its listener. The object is gone afterwards.
  void Drop();

  [[nodiscard]] const sockaddr_in& Peer() const noexcept { return peer_; }
  [[nodiscard]] std::string PeerText() const { return socketAddressText(peer_); }
  [[nodiscard]] TIvhMcServerTCP* Listener() const noexcept { return listener_; }
  [[nodiscard]] bool Adopted() const noexcept { return !listener_; }
  [[nodiscard]] bool SendPending() const noexcept { return sendPending_; }
  [[nodiscard]] TIvhMcConnectionParser* ConnectionParser() const noexcept { return connectionParser_.get(); }
  [[nodiscard]] const std::vector<std::unique_ptr<TIvhMcPortParser>>& StreamParsers() const noexcept {
    return streamParsers_;
  }

private:
  void watchFor(std::uint32_t events);
  void ready(std::uint32_t events);
  // Answers false when the socket was dropped.
  bool receive();
  bool flush();
  void finishSend();
  void dropTimerExpired(std::uint32_t, std::uint32_t);
  // Runs `f` on a later turn of the worker unless the socket has gone.
  template <class F>
  void later(F f);

  TIvhMcPortUDP* port_;
  TIvhMcServerTCP* listener_;
  SocketHandle socket_;
  sockaddr_in peer_;
  SocketWatch watch_;
  std::vector<std::unique_ptr<TIvhMcPortParser>> streamParsers_;
  std::unique_ptr<TIvhMcConnectionParser> connectionParser_;
  TCloseCall closeCall_;
  TIvcWaitableTimer dropTimer_;
  std::vector<std::uint8_t> output_;
  std::size_t outputSent_ = 0;
  bool sendPending_ = false;
  // Shared with the calls queued for later turns: they find it expired once
  // the socket is gone.
  std::shared_ptr<TIvhMcSocketTCP*> self_;
};

// Listens on a UDP port's number for devices that connect; owns the sockets
// until a connection adopts them.
class TIvhMcServerTCP : public TObject {
  IVRA_CLASS(TIvhMcServerTCP)

  // Sockets waiting for their first claimed packet; further ones are closed
  // as they come.
  static constexpr std::size_t kMaxWaitingSockets = 16;
  // How long an accepted socket may wait for a connection (engine time).
  static constexpr std::chrono::seconds kWaitingTime{60};

  // Worker only. Binds all interfaces on the port number and listens;
  // raises the operating system's error.
  TIvhMcServerTCP(std::uint16_t portNumber, TIvhMcPortUDP* udpPort);
  ~TIvhMcServerTCP() override;
  TIvhMcServerTCP(const TIvhMcServerTCP&) = delete;
  TIvhMcServerTCP& operator=(const TIvhMcServerTCP&) = delete;

  // Hands a waiting socket over to its adopter.
  [[nodiscard]] std::unique_ptr<TIvhMcSocketTCP> Release(TIvhMcSocketTCP* socket);
  // Frees a waiting socket.
  void DropSocket(TIvhMcSocketTCP* socket);

  [[nodiscard]] TIvhMcPortUDP* Port() const noexcept { return port_; }
  [[nodiscard]] std::size_t WaitingSockets() const noexcept { return sockets_.size(); }

private:
  void acceptReady(std::uint32_t events);

  TIvhMcPortUDP* port_;
  SocketHandle socket_;
  SocketWatch watch_;
  std::vector<std::unique_ptr<TIvhMcSocketTCP>> sockets_;
};

} // namespace Ivra
