#include "Tools/DeviceSimulator/Device.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T5B.h"

namespace Ivra::Simulator {

IVRA_DEFINE_CLASS(LinkPort, TIvhMcPort, "Ivra.Tools.DeviceSimulator.Device");
IVRA_DEFINE_CLASS(DeviceCommand, TIvhNativeMcProtocolCommand, "Ivra.Tools.DeviceSimulator.Device");
IVRA_DEFINE_CLASS(DeviceConnection, TIvhMcConnectionLocal, "Ivra.Tools.DeviceSimulator.Device");

namespace {

// The bus address the program's serial probes and the bootloader talk to.
constexpr std::uint8_t kBusAddress = 1;

// A request the device sends once, without waiting for an answer.
class AnswerTask : public TIvhMcProtocolTask {
public:
  AnswerTask(TIvhMcConnectionLocal* connection, std::span<const std::uint8_t> payload)
      : TIvhMcProtocolTask(connection) {
    SetPayload(payload);
  }
  [[nodiscard]] int RetryCount() const override { return 0; }
};

} // namespace

// ---------------------------------------------------------------- link port

LinkPort::~LinkPort() {
  if (writeFd_ >= 0) ::close(writeFd_);
}

void LinkPort::Open() {
  writeFd_ = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
  if (writeFd_ < 0) {
    DeactivateOnError(errno);
    return;
  }
  readWatch_ = ThreadLoop::current().watch(descriptor_, EPOLLIN, [this](std::uint32_t events) { readable(events); });
}

void LinkPort::Close() {
  ThreadLoop& loop = ThreadLoop::current();
  if (readWatch_) loop.unwatch(std::exchange(readWatch_, 0));
  if (writeWatch_) loop.unwatch(std::exchange(writeWatch_, 0));
  if (writeFd_ >= 0) ::close(std::exchange(writeFd_, -1));
  pending_.clear();
  written_ = 0;
  turnToken_ = std::make_shared<int>(0);
}

void LinkPort::readable(std::uint32_t events) {
  const ssize_t n = ::read(descriptor_, buffer_.data(), buffer_.size());
  if (n > 0) {
    FeedParsers(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n)));
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // EIO: nobody has the terminal open any more. The link stays; the program
  // may open it again, so the port waits for that and retries.
  (void)events;
  DeactivateOnError(n < 0 ? errno : EIO);
}

void LinkPort::Send(std::span<const std::uint8_t> buffer, TIvhMcConnectionLocal*) {
  pending_.assign(buffer.begin(), buffer.end());
  written_ = 0;
  if (!writeSome()) return;
  if (written_ == pending_.size()) {
    QueueToWorker([this, token = std::weak_ptr<int>(turnToken_)] {
      if (!token.expired()) SendCompleted();
    });
    return;
  }
  writeWatch_ = ThreadLoop::current().watch(writeFd_, EPOLLOUT, [this](std::uint32_t events) { writable(events); });
}

bool LinkPort::writeSome() {
  while (written_ < pending_.size()) {
    const ssize_t n = ::write(descriptor_, pending_.data() + written_, pending_.size() - written_);
    if (n > 0) {
      written_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    DeactivateOnError(n < 0 ? errno : EIO);
    return false;
  }
  return true;
}

void LinkPort::writable(std::uint32_t) {
  if (!writeSome() || written_ < pending_.size()) return;
  ThreadLoop::current().unwatch(std::exchange(writeWatch_, 0));
  SendCompleted();
}

// ---------------------------------------------------------------- command set

void DeviceCommand::HandlePacket(const TIvhMcReceivedPacket& packet) {
  for (const DevicePayload& reply : model_.Handle(packet.Payload)) answer(reply);
}

void DeviceCommand::answer(std::span<const std::uint8_t> payload) {
  TIvhMcObjectExternal::Make<TIvhMcJob>(Connection()->Manager(),
                                        std::make_unique<AnswerTask>(Connection(), payload));
}

DeviceConnection::DeviceConnection(TIvhMcPort* port, TIvhMcDevice* device, DeviceModel& model)
    : TIvhMcConnectionLocal(port, true, 1000, 0, std::make_unique<DeviceCommand>(model),
                            std::make_unique<TIvhT5BMcProtocol>(kBusAddress), device) {}

} // namespace Ivra::Simulator
