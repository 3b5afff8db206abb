/*
 * Accepts TCP connections and carries their byte streams to and from a UDP port object, which does
 * the parsing and is told when sends complete. An accepted socket belongs to the listener until
 * Adopt gives it a connection parser; if that does not happen before its timer expires, it is
 * dropped. Sends are copied into output_, written as far as the kernel takes them and continued on
 * EPOLLOUT. Calls into the port can destroy the socket that made them, so the code holds a weak
 * reference to self_ and checks it before touching members again.
 */
#include "Frameworks/Hardware/Conventional/Management/Connections/TCP.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/UDP.h"

namespace Ivra {

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Management.Connections.TCP";

// Reads and accepts per readiness event: a busy peer cannot starve the rest
// of the worker; the level-triggered watch brings the loop back for more.
constexpr int kTurnsPerEvent = 16;
} // namespace

IVRA_DEFINE_CLASS(TIvhMcSocketTCP, TObject, "Ivra.Hardware.Management.Connections.TCP");
IVRA_DEFINE_CLASS(TIvhMcServerTCP, TObject, "Ivra.Hardware.Management.Connections.TCP");

// The field is emptied before the close, so a second reset finds nothing to do even if the close
// failed.
void SocketHandle::reset() noexcept {
  if (fd_ < 0) return;
  if (::close(std::exchange(fd_, -1)) != 0)
    WriteEngineLog("Socket close failed", std::strerror(errno), 2);
}

std::string socketAddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return fmt::format("{}:{}", text, ntohs(address.sin_port));
}

// Asking for the mask already held keeps the existing watch with its earlier callback, and the new
// proc is not used. A different mask replaces the watch.
void SocketWatch::Set(int fd, std::uint32_t events, ThreadLoop::WatchProc proc) {
  if (events == Events) return;
  Clear();
  Token = ThreadLoop::current().watch(fd, events, std::move(proc));
  Events = events;
}

// A nonzero Events marks a held watch, which makes repeated calls harmless.
void SocketWatch::Clear() noexcept {
  if (Events) ThreadLoop::current().unwatch(Token);
  Token = ThreadLoop::kNoWatch;
  Events = 0;
}

// ---------------------------------------------------------------- sockets

TIvhMcSocketTCP::TIvhMcSocketTCP(TIvhMcServerTCP* listener, SocketHandle socket, const sockaddr_in& peer)
    : port_(listener->Port()),
      listener_(listener),
      socket_(std::move(socket)),
      peer_(peer),
      self_(std::make_shared<TIvhMcSocketTCP*>(this)) {
  streamParsers_ = port_->CreateStreamParsers();
  watchFor(EPOLLIN);
  // Limits how long a peer may stay connected without being adopted; Adopt stops this timer.
  if (int error = dropTimer_.Start(port_->Manager()->RealTime(TIvhMcServerTCP::kWaitingTime), {}, false,
                                   TIvcWaitableTimer::THandler::bind<&TIvhMcSocketTCP::dropTimerExpired>(this)))
    WriteEngineLog("Tcp socket timer failed", std::strerror(error), 2);
}

// self_ goes first so that calls queued through later find it expired. A send still pending is
// reported here, since its queued completion can no longer run; the flag is cleared beforehand so
// that nothing called from the port can report it twice.
TIvhMcSocketTCP::~TIvhMcSocketTCP() {
  self_.reset();
  dropTimer_.Close();
  watch_.Clear();
  ::shutdown(socket_.get(), SHUT_WR);
  socket_.reset();
  if (sendPending_) {
    sendPending_ = false;
    port_->StreamSendCompleted(this);
  }
}

// Runs f on a later turn, and only if the socket still exists then. This is what lets f capture a
// plain this.
template <class F>
void TIvhMcSocketTCP::later(F f) {
  port_->QueueToWorker([self = std::weak_ptr<TIvhMcSocketTCP*>(self_), f] {
    if (self.lock()) f();
  });
}

void TIvhMcSocketTCP::watchFor(std::uint32_t events) {
  watch_.Set(socket_.get(), events, [this](std::uint32_t happened) { ready(happened); });
}

// A null listener_ is the mark of an adopted socket: it sends Drop to closeCall_ and makes a late
// timer expiry do nothing. Adoption can happen while the socket's own parsers are reading a chunk,
// so they are left in place here and cleared by receive afterwards.
void TIvhMcSocketTCP::Adopt(std::unique_ptr<TIvhMcConnectionParser> parser, TCloseCall closeCall) {
  IVC_ASSERT(listener_);
  listener_ = nullptr;
  connectionParser_ = std::move(parser);
  closeCall_ = closeCall;
  dropTimer_.Stop(false);
}

// May destroy this object, so callers must return without using members afterwards.
void TIvhMcSocketTCP::Drop() {
  if (listener_)
    listener_->DropSocket(this);
  else
    closeCall_(this);
}

void TIvhMcSocketTCP::dropTimerExpired(std::uint32_t, std::uint32_t) {
  if (!listener_) return;
  WriteEngineLog("Tcp socket forcibly deactivated [" + PeerText() + "]", {}, 1);
  Drop();
}

// Output goes first, and the token is checked before reading. EPOLLHUP and EPOLLERR also lead to
// receive, where recv returns the remaining data, the end of the stream or the error, and the
// latter two drop the socket.
void TIvhMcSocketTCP::ready(std::uint32_t events) {
  const std::weak_ptr<TIvhMcSocketTCP*> self(self_);
  if ((events & EPOLLOUT) && !flush()) return;
  if (!self.lock()) return;
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) receive();
}

// Answers false once the socket has been dropped or destroyed, and true when it is still there,
// whether the data ran out or the turns did.
bool TIvhMcSocketTCP::receive() {
  const std::weak_ptr<TIvhMcSocketTCP*> self(self_);
  std::uint8_t buffer[TIvhMcPortUDP::kBufferSize];
  for (int turn = 0; turn < kTurnsPerEvent; ++turn) {
    // The request counts as sent before its reply is read, even when the
    // reply beat the queued completion.
    if (sendPending_ && output_.empty()) {
      finishSend();
      if (!self.lock()) return false;
    }
    const ssize_t count = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      WriteEngineLog("Tcp receive failed [" + PeerText() + "]", std::strerror(errno), 2);
      Drop();
      return false;
    }
    // On a stream socket zero means the peer has closed its sending side, not that nothing has
    // arrived yet; that case is EAGAIN above.
    if (count == 0) {
      WriteEngineLog("Tcp transferred size is zero [" + PeerText() + "]", {}, 2);
      Drop();
      return false;
    }
    port_->DeliverStream(this, std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(count)));
    if (!self.lock()) return false;
    // The chunk that got the socket adopted was still read by the socket's
    // own parsers; from now on the connection's parser reads alone.
    if (connectionParser_ && !streamParsers_.empty()) streamParsers_.clear();
  }
  return true;
}

void TIvhMcSocketTCP::Send(std::span<const std::uint8_t> data) {
  // For example, with 60 of 100 bytes written, a further 40 make output_ 140 long while
  // outputSent_ stays 60, so writing resumes at byte 60.
  if (sendPending_ && outputSent_ < output_.size()) {
    // Still writing a send that the port gave up on when it closed: the
    // stream keeps both in order and completes once.
    output_.insert(output_.end(), data.begin(), data.end());
    return;
  }
  output_.assign(data.begin(), data.end());
  outputSent_ = 0;
  sendPending_ = true;
  // Even a send that goes out at once completes on a later turn.
  const std::weak_ptr<TIvhMcSocketTCP*> self(self_);
  if (!flush() || !self.lock()) return;
  // EPOLLOUT is watched only while bytes are left over. An idle socket is nearly always writable,
  // so a level-triggered watch would otherwise wake the loop continually.
  if (outputSent_ < output_.size()) watchFor(EPOLLIN | EPOLLOUT);
}

// Writes until output_ is through or the kernel takes no more. An empty output_ with sendPending_
// still set means written but not yet reported, the state receive looks for. A failed send also
// answers true, because the drop is queued and the socket outlives this call.
bool TIvhMcSocketTCP::flush() {
  while (outputSent_ < output_.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it SIGPIPE would by
    // default end the process.
    const ssize_t count =
        ::send(socket_.get(), output_.data() + outputSent_, output_.size() - outputSent_, MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      // Dropped on a later turn, never inside the call that started the send.
      WriteEngineLog("Tcp send failed [" + PeerText() + "]", std::strerror(errno), 2);
      output_.clear();
      outputSent_ = 0;
      later([this] { Drop(); });
      return true;
    }
    outputSent_ += static_cast<std::size_t>(count);
  }
  if (!output_.empty()) {
    output_.clear();
    outputSent_ = 0;
    watchFor(EPOLLIN);
    later([this] { finishSend(); });
  }
  return true;
}

// Reached from the queued call and from receive; a call that finds the flag already cleared does
// nothing.
void TIvhMcSocketTCP::finishSend() {
  if (!sendPending_) return;
  sendPending_ = false;
  port_->StreamSendCompleted(this);
}

// ---------------------------------------------------------------- listener

TIvhMcServerTCP::TIvhMcServerTCP(std::uint16_t portNumber, TIvhMcPortUDP* udpPort) : port_(udpPort) {
  socket_ = SocketHandle(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket_) raiseLastOsError("socket");
  // Lets the port reopen while connections of its previous life linger in
  // TIME_WAIT; two listeners on one number are still refused.
  const int on = 1;
  if (::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) raiseLastOsError("setsockopt");
  const sockaddr_in address = makeSocketAddress(INADDR_ANY, portNumber);
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    raiseLastOsError("bind");
  if (::listen(socket_.get(), SOMAXCONN) != 0) raiseLastOsError("listen");
  // Watched only after every step that can throw for the socket itself, so a failed setup leaves
  // no callback pointing at this object.
  watch_.Set(socket_.get(), EPOLLIN, [this](std::uint32_t events) { acceptReady(events); });
}

// Accepting stops first. Destroying a waiting socket may report a pending send, so port_ must
// still be usable here.
TIvhMcServerTCP::~TIvhMcServerTCP() {
  watch_.Clear();
  sockets_.clear();
}

void TIvhMcServerTCP::acceptReady(std::uint32_t) {
  for (int turn = 0; turn < kTurnsPerEvent; ++turn) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    SocketHandle accepted(
        ::accept4(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!accepted) {
      // An interrupted call or a connection that went away before it was accepted says nothing
      // about the next in the queue, so the loop tries again, using up one turn.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) WriteEngineLog("Tcp accept failed", std::strerror(errno), 2);
      return;
    }
    // Checked after accepting, because a connection left in the queue would keep the
    // level-triggered watch firing. Sockets handed out by Release no longer count.
    if (sockets_.size() >= kMaxWaitingSockets) {
      WriteEngineLog("Tcp socket refused, too many waiting [" + socketAddressText(peer) + "]", {}, 1);
      continue;
    }
    // A failure to set up one socket is logged and the listener carries on with the next.
    try {
      sockets_.push_back(std::make_unique<TIvhMcSocketTCP>(this, std::move(accepted), peer));
    } catch (const std::exception& e) {
      WriteEngineLog("Tcp socket failed", e.what(), 2);
    }
  }
}

// Hands ownership to the caller; the socket must still be in the waiting list. Letting the result
// go destroys the socket.
std::unique_ptr<TIvhMcSocketTCP> TIvhMcServerTCP::Release(TIvhMcSocketTCP* socket) {
  auto found = std::find_if(sockets_.begin(), sockets_.end(), [&](const auto& s) { return s.get() == socket; });
  IVC_ASSERT(found != sockets_.end());
  std::unique_ptr<TIvhMcSocketTCP> result = std::move(*found);
  sockets_.erase(found);
  return result;
}

void TIvhMcServerTCP::DropSocket(TIvhMcSocketTCP* socket) {
  // The socket leaves the list before its destructor runs, so calls that the destructor makes into
  // the port find the list already consistent.
  std::unique_ptr<TIvhMcSocketTCP> gone = Release(socket);
}

} // namespace Ivra
