/*
 * Carries the simulated device's packets over a pseudo-terminal, a UDP socket and a TCP
 * connection, the last two on the loopback address. Each link feeds what it reads to a
 * PacketSplitter, together with the sink that answers go back to: the stream itself, or the UDP
 * peer that sent the datagram. The serial and TCP links share StreamLink for reading, queued
 * writing and closing. Watches are set and removed through ThreadLoop::current(), so a link has to
 * be started, used and destroyed on the same thread. The functions that open a link return an
 * empty string on success and otherwise the error's text.
 */
#include "Tools/DeviceSimulator/Links.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "Frameworks/Core/Rtl/Log.h"

namespace Ivra::Simulator {

namespace {

// StreamLink's read and write loops end on EAGAIN and would block the thread on a descriptor
// without O_NONBLOCK.
void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

constexpr std::size_t kMaxPeers = 16;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// One peer of the UDP socket.
class UdpPeer : public PacketSink {
public:
  // The socket belongs to the link, which closes it; a peer only borrows the descriptor.
  UdpPeer(int socket, const sockaddr_in& address) : socket_(socket), address_(address) {}

  void Write(std::span<const std::uint8_t> packet) override {
    // A datagram that cannot go now is lost, as it would be on the wire.
    ::sendto(socket_, packet.data(), packet.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address_),
             sizeof address_);
  }
  // Both sides are in network byte order, so they compare without conversion.
  [[nodiscard]] bool Is(const sockaddr_in& address) const noexcept {
    return address.sin_addr.s_addr == address_.sin_addr.s_addr && address.sin_port == address_.sin_port;
  }

private:
  int socket_;
  sockaddr_in address_;
};

} // namespace

// ---------------------------------------------------------------- streams

StreamLink::StreamLink(int descriptor, std::vector<Session*> sessions)
    : descriptor_(descriptor), splitter_(std::move(sessions)) {}

StreamLink::~StreamLink() {
  stop();
}

void StreamLink::Start(std::function<void()> closed) {
  closed_ = std::move(closed);
  readWatch_ = ThreadLoop::current().watch(descriptor_, EPOLLIN, [this](std::uint32_t) { readable(); });
}

// Each member is reset as it is released, so a second call, such as the destructor's after the
// stream ended, does nothing. The watches go before the descriptor is closed, as its number may be
// given out again.
void StreamLink::stop() {
  ThreadLoop& loop = ThreadLoop::current();
  if (readWatch_) loop.unwatch(std::exchange(readWatch_, 0));
  if (writeWatch_) loop.unwatch(std::exchange(writeWatch_, 0));
  if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
}

void StreamLink::readable() {
  // The link may lose its last owner in a packet's handling; it lives to the
  // end of this call.
  std::shared_ptr<StreamLink> self = shared_from_this();
  std::uint8_t chunk[4096];
  while (descriptor_ >= 0) {
    const ssize_t n = ::read(descriptor_, chunk, sizeof chunk);
    if (n > 0) {
      splitter_.Feed(std::span(chunk, static_cast<std::size_t>(n)), self);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Everything that had arrived is read; the watch calls again when more comes.
    if (n < 0 && errno == EAGAIN) return;
    // The end of the stream, or an error: the other end has gone.
    TIvcLog::Instance().WriteMessage("Device link closed", {TIvcLogArgument(std::int32_t{n < 0 ? errno : 0})}, 0,
                                     ivcLogInformation);
    stop();
    // Taken out of the member before it runs, so it is called once at most. It may drop the
    // owner's reference, which self outlasts.
    if (closed_) std::exchange(closed_, nullptr)();
    return;
  }
}

void StreamLink::Write(std::span<const std::uint8_t> packet) {
  if (descriptor_ < 0) return;
  // New bytes go behind those still waiting, so packets never overtake or cut into each other.
  backlog_.insert(backlog_.end(), packet.begin(), packet.end());
  flush();
}

// If 100 bytes wait and the descriptor takes 60 before EAGAIN, those 60 are erased and the other
// 40 stay until it can be written again.
void StreamLink::flush() {
  std::size_t written = 0;
  while (written < backlog_.size()) {
    const ssize_t n = ::write(descriptor_, backlog_.data() + written, backlog_.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) backlog_.clear();  // the reader will see the end of the stream
    break;
  }
  // After an error the backlog is already empty while written may not be zero, hence the smaller
  // of the two.
  backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<std::ptrdiff_t>(std::min(written, backlog_.size())));
  ThreadLoop& loop = ThreadLoop::current();
  // Writing is watched only while bytes wait, so an idle link does not wake the loop.
  if (!backlog_.empty() && !writeWatch_)
    writeWatch_ = loop.watch(descriptor_, EPOLLOUT, [this](std::uint32_t) { writable(); });
  else if (backlog_.empty() && writeWatch_)
    loop.unwatch(std::exchange(writeWatch_, 0));
}

void StreamLink::writable() {
  flush();
}

// ---------------------------------------------------------------- serial

SerialLink::~SerialLink() {
  stream_.reset();
  // link_ is set only after the symbolic link was made, so a Create that failed on an existing
  // name does not remove that entry here.
  if (!link_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
  }
  if (slave_ >= 0) ::close(slave_);
}

std::string SerialLink::Create(const std::string& name, std::vector<Session*> sessions) {
  const char* folder = std::getenv("IVRA_SERIAL_DIR");
  if (!folder || !*folder) return "IVRA_SERIAL_DIR is not set";
  int master = -1;
  char slaveName[256];
  if (::openpty(&master, &slave_, slaveName, nullptr, nullptr) != 0)
    return std::string("openpty: ") + std::strerror(errno);
  // The simulator keeps the slave open, so that the master never reads a
  // hang-up between two programs' uses; raw, so nothing is echoed back.
  termios raw;
  if (::tcgetattr(slave_, &raw) == 0) {
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
  }
  setNonBlocking(master);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // The stream owns the master from here on, so a failure below needs no close of its own.
  stream_ = std::make_shared<StreamLink>(master, std::move(sessions));
  const std::filesystem::path link = std::filesystem::path(folder) / name;
  std::error_code error;
  std::filesystem::create_symlink(slaveName, link, error);
  if (error) return "cannot create " + link.string() + ": " + error.message();
  link_ = link.string();
  stream_->Start();
  return {};
}

// ---------------------------------------------------------------- UDP

UdpLink::~UdpLink() {
  if (watch_) ThreadLoop::current().unwatch(watch_);
  if (socket_ >= 0) ::close(socket_);
}

std::string UdpLink::Open(std::uint16_t port, std::vector<Session*> sessions, Session* greeter) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  socklen_t size = sizeof address;
  // The tests stop at the first call that fails, so errno still belongs to it. The socket is left
  // to the destructor.
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return "udp port " + std::to_string(port) + ": " + std::strerror(errno);
  // Asked for port 0, the system picks a free one, and getsockname has put its number here.
  port_ = ntohs(address.sin_port);
  splitter_ = std::make_unique<PacketSplitter>(std::move(sessions));
  greeter_ = greeter;
  watch_ = ThreadLoop::current().watch(socket_, EPOLLIN, [this](std::uint32_t) { readable(); });
  return {};
}

void UdpLink::readable() {
  std::uint8_t datagram[kIvhMcPacketBufferSize];
  for (;;) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    // An empty datagram gives 0, which is no error: it feeds nothing, yet its sender becomes a
    // peer and is greeted.
    const ssize_t n = ::recvfrom(socket_, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    auto peer = std::find_if(peers_.begin(), peers_.end(),
                             [&](const std::shared_ptr<PacketSink>& p) { return static_cast<UdpPeer&>(*p).Is(from); });
    const bool known = peer != peers_.end();
    // With 16 peers kept, a new one takes the place of the one that was added first. Should that
    // one speak again, it counts as new and is greeted again.
    if (!known) {
      // Every sender is a peer, so they are not kept without bound.
      if (peers_.size() == kMaxPeers) peers_.erase(peers_.begin());
      peer = peers_.insert(peers_.end(), std::make_shared<UdpPeer>(socket_, from));
    }
    const SinkRef sink = *peer;
    splitter_->Reset();
    splitter_->Feed(std::span(datagram, static_cast<std::size_t>(n)), sink);
    // Greeted after its datagram is handled, so a reply to that goes out before the greeting.
    if (!known && greeter_) greeter_->Greet(sink);
  }
}

// ---------------------------------------------------------------- TCP

std::string TcpLink::Connect(std::uint16_t port, std::vector<Session*> sessions, Session* greeter) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = loopback(port);
  if (fd < 0) return std::string("tcp socket: ") + std::strerror(errno);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(fd);
    return "tcp connection to port " + std::to_string(port) + ": " + std::strerror(error);
  }
  // Only now, so that the connect above waits for its result instead of returning while still in
  // progress.
  setNonBlocking(fd);
  stream_ = std::make_shared<StreamLink>(fd, std::move(sessions));
  // When the program closes it, the link is let go (its read holds it to the end).
  stream_->Start([this] { stream_.reset(); });
  if (greeter) greeter->Greet(stream_);
  return {};
}

} // namespace Ivra::Simulator
