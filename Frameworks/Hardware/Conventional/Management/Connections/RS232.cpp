#include "Frameworks/Hardware/Conventional/Management/Connections/RS232.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Synchronization.h"

namespace Ivra {

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Management.Connections.RS232";
// Reads in one readiness turn before the loop gives others their turn; the
// descriptor is level-triggered, so what is left is read on the next turn.
constexpr int kReadsPerTurn = 16;
// Why a port whose line hung up was deactivated, as its waiting tasks tell it.
constexpr std::string_view kHungUp = "The line hung up";
} // namespace

IVRA_DEFINE_CLASS(TIvhMcPortRS232, TIvhMcPort, "Ivra.Hardware.Management.Connections.RS232");
IVRA_DEFINE_CLASS(TIvhMcConnectionRS232, TIvhMcConnectionLocal, "Ivra.Hardware.Management.Connections.RS232");

TIvhMcPortRS232::TIvhMcPortRS232(std::uint32_t baudRate, std::int32_t portNumber, std::string path)
    : baudRate_(baudRate), portNumber_(portNumber), path_(std::move(path)), turnToken_(std::make_shared<int>(0)) {}

TIvhMcPortRS232::~TIvhMcPortRS232() {
  if (writeFd_ >= 0) ::close(writeFd_);
}

TIvhMcPortRS232* TIvhMcPortRS232::Create(TIvhMcManager* manager, std::uint32_t baudRate, std::int32_t portNumber,
                                         std::string path) {
  return Make<TIvhMcPortRS232>(manager, baudRate, portNumber, std::move(path));
}

void TIvhMcPortRS232::Open() {
  if (const int error = line_.open(path_, baudRate_)) {
    DeactivateOnError(error);
    return;
  }
  writeFd_ = ::fcntl(line_.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (writeFd_ < 0) {
    DeactivateOnError(errno);
    return;
  }
  readWatch_ = ThreadLoop::current().watch(line_.descriptor(), EPOLLIN,
                                           [this](std::uint32_t events) { readable(events); });
  readWatched_ = true;
}

void TIvhMcPortRS232::Close() {
  // Unwatching also drops an event of the line already fetched in the
  // loop's current batch: the port may be freed before that batch is through.
  stopWriteWatch();
  if (std::exchange(readWatched_, false)) ThreadLoop::current().unwatch(readWatch_);
  if (writeFd_ >= 0) ::close(std::exchange(writeFd_, -1));
  if (line_.isOpen())
    if (const int error = line_.close()) WriteEngineLog("Serial port close failed", std::strerror(error), 2);
  sendLength_ = sent_ = 0;
  completionPending_ = false;
  turnToken_ = std::make_shared<int>(0);
}

void TIvhMcPortRS232::readable(std::uint32_t events) {
  // A device that answers at once beats the queued completion of the send:
  // the request must count as sent before its reply is read, or the reply
  // finds its task not yet waiting and is lost.
  if (completionPending_) {
    const std::weak_ptr<int> token(turnToken_);
    completeSend();
    if (token.expired() || !line_.isOpen()) return;
  }
  const ReadingScope reading(readingLine_);
  bool readNothing = true;
  bool failedAsHungUp = false;
  for (int i = 0; i < kReadsPerTurn && line_.isOpen(); ++i) {
    const std::ptrdiff_t n = line_.read(receiveBuffer_.data(), receiveBuffer_.size());
    if (n < 0) {
      // A terminal whose far end hung up (or whose device went) may answer a
      // read with an error rather than with nothing, depending on when the
      // read comes: the same hang-up either way.
      if (errno == EIO || errno == ENXIO || errno == ENODEV) {
        failedAsHungUp = true;
        break;
      }
      DeactivateOnError(errno);
      return;
    }
    if (n == 0) break;
    readNothing = false;
    FeedParsers(std::span<const std::uint8_t>(receiveBuffer_.data(), static_cast<std::size_t>(n)));
    if (static_cast<std::size_t>(n) < receiveBuffer_.size()) break;
  }
  // A line that hung up (its device unplugged, the far end of a terminal
  // pair closed) stays readable and reads nothing for ever: the loop would
  // call here again at once, and the connection would look alive. What it
  // still held was read above; the port goes now.
  if (line_.isOpen() &&
      (failedAsHungUp || (events & (EPOLLHUP | EPOLLERR)) || (readNothing && line_.hungUp()))) {
    WriteEngineLog("Serial line hung up", path_, 2);
    Deactivate(kHungUp);
    return;
  }
  // What the packets just read made the port send (the acknowledgement of a
  // reply) has gone out whole: its completion runs now, past the call that
  // sent it, and the next request goes out in this turn rather than after
  // another look at the line that finds nothing; that one's completion too.
  while (completionPending_ && line_.isOpen()) completeSend();
}

void TIvhMcPortRS232::Send(std::span<const std::uint8_t> buffer, TIvhMcConnectionLocal*) {
  IVC_ASSERT(buffer.size() <= sendBuffer_.size() && line_.isOpen());
  std::memcpy(sendBuffer_.data(), buffer.data(), buffer.size());
  sendLength_ = buffer.size();
  sent_ = 0;
  if (!writeSome()) return;
  if (sent_ == sendLength_) {
    // The completion runs on a later turn, never inside the call that sent,
    // unless the reply comes first; a write made while the line is read
    // completes once the reading is through (see readable).
    completionPending_ = true;
    if (readingLine_) return;
    QueueToWorker([this, token = std::weak_ptr<int>(turnToken_)] {
      if (!token.expired() && completionPending_) completeSend();
    });
    return;
  }
  writeWatch_ = ThreadLoop::current().watch(writeFd_, EPOLLOUT, [this](std::uint32_t events) { writable(events); });
  writeWatched_ = true;
}

bool TIvhMcPortRS232::writeSome() {
  while (sent_ < sendLength_) {
    const std::ptrdiff_t n = line_.write(sendBuffer_.data() + sent_, sendLength_ - sent_);
    if (n < 0) {
      DeactivateOnError(errno);
      return false;
    }
    if (n == 0) break;
    sent_ += static_cast<std::size_t>(n);
  }
  return true;
}

void TIvhMcPortRS232::writable(std::uint32_t) {
  if (!writeSome() || sent_ < sendLength_) return;
  stopWriteWatch();
  completeSend();
}

void TIvhMcPortRS232::completeSend() {
  completionPending_ = false;
  sendLength_ = sent_ = 0;
  SendCompleted();
}

void TIvhMcPortRS232::stopWriteWatch() noexcept {
  if (!writeWatched_) return;
  writeWatched_ = false;
  ThreadLoop::current().unwatch(writeWatch_);
}

TIvhMcConnectionRS232::TIvhMcConnectionRS232(TIvhMcPortRS232* port, std::chrono::milliseconds activityTimeout,
                                             std::unique_ptr<TIvhMcProtocolCommand> command,
                                             std::unique_ptr<TIvhMcProtocolTransport> transport, TIvhMcDevice* device)
    : TIvhMcConnectionLocal(port, true, kReplyTimeout, activityTimeout, std::move(command), std::move(transport),
                            device) {}

} // namespace Ivra
