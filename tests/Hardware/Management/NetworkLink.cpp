/*
 * Carries length-prefixed packets between the engine and a simulated device over real loopback
 * sockets. Incoming bytes collect in a pending buffer, are cut into whole packets and end in
 * LoopTransport::Deliver, directly for a connection's own stream or by way of the device
 * identifier in LoopParser. The simulated device polls its sockets on its own thread, records
 * requests under a mutex and replies on the channel they came on. Tests read a port's state
 * through the worker with openPortNumber.
 */
#include "Hardware/Management/NetworkLink.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>

namespace Ivra::testing_support {

IVRA_DEFINE_CLASS(LoopTransport, TIvhMcProtocolTransport, "Tests.Management.NetworkLink");
IVRA_DEFINE_CLASS(LoopParser, TIvhMcPortParser, "Tests.Management.NetworkLink");

namespace {

// The connection's own stream: every packet is its connection's.
class LoopConnectionParser : public TIvhMcConnectionParser {
public:
  explicit LoopConnectionParser(LoopTransport* transport) : transport_(transport) {}
  void Parse(std::span<const std::uint8_t> data) override {
    pending_.insert(pending_.end(), data.begin(), data.end());
    // The length is the third byte, so 7, 1, 3, 'o', 'n', 'e' is a packet of 2 + 1 + 3 = 6 bytes.
    // An incomplete tail stays in pending_ for the next chunk. The spans point into pending_ and
    // hold only during the callback.
    splitLoopPackets(pending_, 2, [&](std::span<const std::uint8_t> packet) { transport_->Deliver(packet); });
  }

private:
  // Not owned; the parser must not be used after its transport is gone.
  LoopTransport* transport_;
  std::vector<std::uint8_t> pending_;
};

} // namespace

std::unique_ptr<TIvhMcConnectionParser> LoopTransport::CreateConnectionParser() {
  return std::make_unique<LoopConnectionParser>(this);
}

bool LoopTransport::Encode(std::span<const std::uint8_t> payload, bool isRequest, std::size_t& outLength,
                           std::span<std::uint8_t> out) {
  // The length has to fit one byte: 300 would be written as 44 and the receiver would cut the
  // packet in the wrong place.
  if (payload.size() > 255 || payload.size() + 2 > out.size()) return false;
  out[0] = isRequest ? 'Q' : 'A';
  out[1] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), out.begin() + 2);
  outLength = payload.size() + 2;
  return true;
}

void LoopTransport::Deliver(std::span<const std::uint8_t> packet) {
  // A packet the connection turns down goes no further, so its payload is never seen by the
  // command or a waiting task.
  if (!Connection()->AcceptIncomingPacket(true)) return;
  Received(packet, packet[1], packet.subspan(3));
}

void LoopParser::Parse(std::span<const std::uint8_t> data) {
  // Otherwise the rest of a cut-off datagram would be taken for the start of the next one.
  if (!stream_) pending_.clear();  // a datagram stands alone
  pending_.insert(pending_.end(), data.begin(), data.end());
  splitLoopPackets(pending_, 2, [&](std::span<const std::uint8_t> packet) { route(packet); });
}

std::unique_ptr<TIvhMcPortParser> LoopParser::CreateStreamParser() {
  // Plain new, because std::make_unique cannot reach the private stream constructor.
  return std::unique_ptr<TIvhMcPortParser>(new LoopParser(Port(), TStreamOnly{}));
}

void LoopParser::route(std::span<const std::uint8_t> packet) {
  auto* devices =
      static_cast<TIvhMcDeviceManager*>(Port()->Manager()->FindInternalObject(&TIvhMcDeviceManager::classRecord));
  // The splitter hands over at least the three header bytes, so the fixed indexes here and in
  // Deliver stay in range even with an empty payload.
  TIvhMcDevice* device = devices ? devices->FindDevice(packet[0]) : nullptr;
  if (!device) return;
  const TIvhMcReceivedPacket received{packet.subspan(3), packet};
  auto* transport = static_cast<LoopTransport*>(FindTransport(device, &LoopTransport::classRecord, received));
  bool deliver = false;
  // When several parsers find the same connection, the claim keeps a datagram from being delivered
  // once by each.
  Claim(transport, deliver);
  if (transport && deliver) transport->Deliver(packet);
}

std::vector<std::uint8_t> loopPacket(std::uint8_t deviceId, std::uint8_t kind, std::string_view payload) {
  std::vector<std::uint8_t> packet(payload.size() + 3);
  packet[0] = deviceId;
  packet[1] = kind;
  // Payloads must not exceed 255 bytes, the most this byte can tell. Identifier 7, kind 0 and
  // "Rok" give 7, 0, 3, 'R', 'o', 'k'.
  packet[2] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), packet.begin() + 3);
  return packet;
}

// ---------------------------------------------------------------- device

LoopDevice::LoopDevice(const char* address, std::uint8_t id) : id_(id) {
  in_addr parsed{};
  ::inet_pton(AF_INET, address, &parsed);
  address_ = ntohl(parsed.s_addr);
  udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local = makeSocketAddress(address_, 0);
  if (udp_ < 0 || ::bind(udp_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    throw std::runtime_error("the device's UDP socket cannot be bound");
  // The socket was bound to port 0, which lets the system choose; the number it chose is read back
  // here.
  socklen_t length = sizeof local;
  ::getsockname(udp_, reinterpret_cast<sockaddr*>(&local), &length);
  udpPort_ = ntohs(local.sin_port);
  // Started last, since run() uses the bound socket and the other members at once.
  thread_ = std::thread([this] { run(); });
}

LoopDevice::~LoopDevice() {
  // The thread must have ended before the descriptors are closed, or it could poll a number
  // already reused. It notices the flag after at most one 5 ms poll, plus the work in hand.
  stop_ = true;
  thread_.join();
  ::close(udp_);
  if (tcp_ >= 0) ::close(tcp_);
}

void LoopDevice::SendUdp(std::uint16_t port, std::span<const std::uint8_t> bytes) const {
  const sockaddr_in to = makeSocketAddress(INADDR_LOOPBACK, port);
  ::sendto(udp_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool LoopDevice::ConnectTcp(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in local = makeSocketAddress(address_, 0);
  const sockaddr_in to = makeSocketAddress(INADDR_LOOPBACK, port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  // Published only once connected; the thread picks it up on its next round.
  tcp_ = fd;
  return true;
}

// Called from the test's thread and, for replies, from the device's. MSG_NOSIGNAL turns a send on
// a closed connection into an error instead of a SIGPIPE that would end the process.
void LoopDevice::SendTcp(std::span<const std::uint8_t> bytes) const {
  ::send(tcp_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void LoopDevice::CloseTcp() const {
  // Shut down only: the thread may be polling the descriptor; it is closed
  // with the device.
  ::shutdown(tcp_, SHUT_RDWR);
}

std::vector<LoopDevice::Request> LoopDevice::Requests() const {
  std::lock_guard lock(mutex_);
  // The copy is made while the lock is held, so the caller can read it while the thread goes on
  // recording.
  return requests_;
}

void LoopDevice::run() {
  std::uint8_t buffer[10000];
  while (!stop_) {
    pollfd fds[2] = {{udp_, POLLIN, 0}, {tcp_.load(), POLLIN, 0}};
    // An ended stream stays readable, and its descriptor stays open until destruction, so polling
    // it further would make the loop spin.
    const nfds_t count = fds[1].fd >= 0 && !tcpEnded_ ? 2 : 1;
    if (::poll(fds, count, 5) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      // handle() skips two header bytes, so shorter datagrams are dropped here.
      if (n >= 2) handle(false, std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), from);
    }
    // Hang-ups and errors count as well as data; recv then reports them with a result of 0 or
    // less.
    if (count == 2 && fds[1].revents) {
      const ssize_t n = ::recv(fds[1].fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        tcpEnded_ = true;
        continue;
      }
      tcpPending_.insert(tcpPending_.end(), buffer, buffer + n);
      // Packets from the engine have their length in the second byte: 'Q', 3, 'g', 'e', 't' is 5
      // bytes. No sender is needed, as the reply goes back on the stream.
      splitLoopPackets(tcpPending_, 1, [&](std::span<const std::uint8_t> packet) { handle(true, packet, {}); });
    }
  }
}

void LoopDevice::handle(bool tcp, std::span<const std::uint8_t> packet, const sockaddr_in& from) {
  if (packet[0] != 'Q') return;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({tcp, std::string(packet.begin() + 2, packet.end())});
  }
  // Checked after recording, so unanswered requests and their resends can still be counted.
  if (!Answer) return;
  const std::vector<std::uint8_t> reply = loopPacket(id_, 0, "Rok");
  if (tcp)
    SendTcp(reply);
  else
    ::sendto(udp_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
}

std::uint16_t openPortNumber(TIvhMcManager& manager, TIvhMcPortUDP* port, int timeoutMs) {
  std::uint16_t number = 0;
  const bool open = runLoopUntil(
      [&] {
        // The state belongs to the worker; the call is waited for, so its
        // captures outlive it.
        auto done = std::make_shared<std::atomic<bool>>(false);
        bool active = false;
        manager.QueueToWorker([&, done] {
          active = port->PortState() == TIvhMcPortState::Active;
          number = port->PortNumber();
          // Stored last: once the caller sees it, both results are written. The lambda holds its
          // own share of the flag, which thus outlives the caller's.
          done->store(true);
        });
        // A time-out here only starts another wait; leaving early would let the worker write to
        // variables that are gone.
        while (!runLoopUntil([&] { return done->load(); }, timeoutMs)) {
        }
        return active;
      },
      timeoutMs);
  // The number is also read while the port is inactive, so it counts only if the port was seen
  // active.
  return open ? number : 0;
}

} // namespace Ivra::testing_support
