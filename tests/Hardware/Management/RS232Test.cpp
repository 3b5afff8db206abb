#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "Frameworks/Hardware/Conventional/Management/Connections/RS232.h"
#include "Hardware/Management/LinkFixture.h"

namespace Ivra {
namespace {

using testing_support::kSucceeded;
using testing_support::LinkFixture;
using testing_support::MemoryCommand;
using testing_support::MemoryDevice;
using testing_support::MemoryTask;
using testing_support::MemoryTransport;

// Every byte the port received, in order.
class CollectingParser : public TIvhMcPortParser {
public:
  using TIvhMcPortParser::TIvhMcPortParser;
  void Parse(std::span<const std::uint8_t> data) override { Bytes.insert(Bytes.end(), data.begin(), data.end()); }
  std::vector<std::uint8_t> Bytes;
};


// The test holds the master side of a pseudo-terminal; the port opens the
// slave by name, as it would a real line.
class RS232 : public LinkFixture {
protected:
  void SetUp() override {
    LinkFixture::SetUp();
    char name[256];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // What another program might have left: 9600 7E2 with XON/XOFF and CR/LF translation.
    termios t;
    ASSERT_EQ(::tcgetattr(slave_, &t), 0);
    t.c_iflag |= IXON | IXOFF | ICRNL;
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
    ::cfsetspeed(&t, B9600);
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &t), 0);
    ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    SetEngineLogWriter(nullptr);
    if (parser_) inWorker([&] { parser_.reset(); });
    LinkFixture::TearDown();
    ::close(master_);
    ::close(slave_);
  }

  TIvhMcPortRS232* openPort(const std::string& path) {
    port_ = TIvhMcPortRS232::Create(manager.get(), 115200, 3, path);
    inWorker([&] { parser_ = std::make_unique<CollectingParser>(port_); });
    device_ = makeDevice(1);
    connection_ = TIvhMcObjectExternal::Make<TIvhMcConnectionRS232>(
        manager.get(), port_, std::chrono::milliseconds::zero(), std::make_unique<MemoryCommand>(), std::make_unique<MemoryTransport>(),
        device_);
    inWorker([] {});
    return port_;
  }
  std::vector<std::uint8_t> received() {
    std::vector<std::uint8_t> bytes;
    inWorker([&] { bytes = parser_->Bytes; });
    return bytes;
  }
  termios now() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }

  int master_ = -1, slave_ = -1;
  std::string path_;
  termios before_{};
  TIvhMcPortRS232* port_ = nullptr;
  MemoryDevice* device_ = nullptr;
  TIvhMcConnectionRS232* connection_ = nullptr;
  std::unique_ptr<CollectingParser> parser_;
};

TEST_F(RS232, RawWhileOpenAndThePreviousSettingsAfterClose) {
  openPort(path_);
  // The activation event is made in the worker and reaches this thread on a later turn.
  ASSERT_TRUE(runUntil([&] { return count(&TIvhMcEventPortActivated::classRecord, port_) == 1; }));
  EXPECT_FALSE(connection_->IsNetwork());
  EXPECT_EQ(connection_->ReplyTimeout(), std::chrono::seconds(1));
  const termios open = now();
  EXPECT_EQ(::cfgetospeed(&open), speed_t(B115200));
  EXPECT_EQ(open.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
  EXPECT_EQ(open.c_iflag & (IXON | IXOFF | ICRNL), 0u);

  connection_->Release();  // the port's last connection: the port closes
  ASSERT_TRUE(runUntil([&] { return count(&TIvhMcEventPortDeactivated::classRecord, port_) == 1; }));
  const termios after = now();
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before_));
  EXPECT_EQ(after.c_cflag, before_.c_cflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
}

TEST_F(RS232, ABurstLargerThanOneReadArrivesWhole) {
  openPort(path_);
  std::vector<std::uint8_t> burst(30'000);
  for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<std::uint8_t>(i * 7 % 251);
  std::size_t written = 0;
  ASSERT_TRUE(runUntil(
      [&] {
        const ssize_t n = ::write(master_, burst.data() + written, burst.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        return written == burst.size() && received().size() == burst.size();
      },
      10'000));
  EXPECT_EQ(received(), burst);
}

TEST_F(RS232, WritesTheLineDoesNotTakeAtOnceFinishLater) {
  openPort(path_);
  // Three requests of 9,001 framed bytes, more than the terminal buffers
  // while nobody reads: each finishes only as the far end reads.
  std::vector<TIvhMcJob*> jobs;
  std::string expected;
  for (char c : {'a', 'b', 'c'}) {
    const std::string payload(9000, c);
    jobs.push_back(startJob(std::make_unique<MemoryTask>(connection_, payload, 0)));
    expected += 'Q' + payload;
  }
  runUntil([] { return false; }, 50);
  std::string got;
  ASSERT_TRUE(runUntil(
      [&] {
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        return got.size() >= expected.size();
      },
      10'000));
  EXPECT_EQ(got, expected);
  for (TIvhMcJob* job : jobs) EXPECT_EQ(waitFinished(job), kSucceeded);
}

// The port is the first descriptor its engine's worker watches. Closing it
// must drop an event of its line that the worker fetched in the same batch as
// the call that closed it: the port is freed on this thread meanwhile.
TEST_F(RS232, AnInputEventFetchedWithTheCloseNeverRunsOnTheFreedPort) {
  openPort(path_);
  ASSERT_TRUE(runUntil([&] { return count(&TIvhMcEventPortActivated::classRecord, port_) == 1; }));
  // Relaxed on purpose: the worker's waits must not order it after what this
  // thread frees, so that a sanitizer sees what the product would do.
  std::atomic<bool> waiting{false}, closing{false}, freed{false};
  const auto waitFor = [](std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_relaxed)) std::this_thread::yield();
  };
  manager->QueueToWorker([&] {
    waiting.store(true, std::memory_order_relaxed);
    waitFor(closing);
  });
  waitFor(waiting);
  // Queued while the worker waits, so that one turn of its loop fetches the
  // wake for these calls and, after it, the line's input.
  connection_->Release();
  manager->QueueToWorker([&] { parser_.reset(); });
  port_->Release();
  manager->QueueToWorker([&] { waitFor(freed); });
  const char input[] = "late";
  ASSERT_EQ(::write(master_, input, sizeof input), static_cast<ssize_t>(sizeof input));
  // Readable at the line, as the port's descriptor will find it (not read here).
  pollfd line{slave_, POLLIN, 0};
  ASSERT_EQ(::poll(&line, 1, testing_support::kWaitMs), 1);
  closing.store(true, std::memory_order_relaxed);
  ASSERT_TRUE(runUntil([&] { return count(&TIvhMcEventInstanceFinalized::classRecord, port_) == 1; }));
  freed.store(true, std::memory_order_relaxed);
  inWorker([] {});
}

TEST_F(RS232, AMissingPortIsRetriedUntilItAppears) {
  testing_support::LogCapture::instance().take();
  SetEngineLogWriter(&testing_support::LogCapture::write);
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("ivra-rs232-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path link = folder / "ttyLater";
  openPort(link.string());
  // Re-activation every 10 engine seconds: 10 ms here.
  ASSERT_TRUE(runUntil([&] { return count(&TIvhMcEventPortDeactivated::classRecord, port_) >= 3; }));
  {
    const auto log = testing_support::LogCapture::instance().take();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().message + ": " + log.front().argument, "Port I/O failed: 2 No such file or directory");
  }
  std::filesystem::create_symlink(path_, link);
  EXPECT_TRUE(runUntil([&] { return count(&TIvhMcEventPortActivated::classRecord, port_) == 1; }));
  std::filesystem::remove_all(folder);
}

// A line whose far end hangs up, in real time: the port's reply time-out
// and re-activation must not be what ends the connection.
class RS232HangUp : public RS232 {
protected:
  [[nodiscard]] double timeScale() const override { return 1.0; }

  // The CPU time the engine's worker has used so far.
  std::chrono::nanoseconds workerCpu() {
    pthread_t worker{};
    inWorker([&] { worker = ::pthread_self(); });
    clockid_t clock{};
    timespec used{};
    if (::pthread_getcpuclockid(worker, &clock) != 0 || ::clock_gettime(clock, &used) != 0) {
      ADD_FAILURE() << "the worker's CPU time cannot be read";
      return {};
    }
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
  }

  // The far end closes with the line idle, or when the device has begun its
  // answer to a request: the port goes within a second, the request fails
  // with it, and the worker sleeps until the port is tried again 10 s on.
  void hangUp(bool midReply) {
    testing_support::LogCapture::instance().take();
    SetEngineLogWriter(&testing_support::LogCapture::write);
    openPort(path_);
    ASSERT_TRUE(runUntil([&] { return count(&TIvhMcEventPortActivated::classRecord, port_) == 1; }));
    TIvhMcJob* job = nullptr;
    if (midReply) {
      // Its reply waited for longer than the test waits for the port to go.
      auto task = std::make_unique<MemoryTask>(connection_, "ping", 1);
      task->ReplyWait = std::chrono::seconds(5);
      job = startJob(std::move(task));
      std::string request;
      ASSERT_TRUE(runUntil([&] {
        char buffer[64];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) request.append(buffer, static_cast<std::size_t>(n));
        return request.size() >= 5;
      }));
      ASSERT_EQ(::write(master_, "Rpo", 3), 3);
      ASSERT_TRUE(runUntil([&] { return received().size() == 3; }));
    }

    const auto closed = std::chrono::steady_clock::now();
    ::close(std::exchange(master_, -1));
    EXPECT_TRUE(runUntil([&] { return count(&TIvhMcEventPortDeactivated::classRecord, port_) == 1; }, 1000))
        << "the port stays open on a line that hung up";
    if (job) {
      EXPECT_EQ(waitFinished(job, 1000), testing_support::kFailed);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(1));
    std::vector<std::string> lines;
    for (const auto& entry : testing_support::LogCapture::instance().take())
      lines.push_back(entry.message + ": " + entry.argument);
    EXPECT_THAT(lines, testing::Contains("Serial line hung up: " + path_));
    if (job) {
      EXPECT_THAT(jobText(job), testing::HasSubstr("The line hung up"));
    }

    const std::chrono::nanoseconds before = workerCpu();
    runUntil([] { return false; }, 1000);
    EXPECT_LT(workerCpu() - before, std::chrono::milliseconds(50)) << "the worker spins";
  }
};

TEST_F(RS232HangUp, AnIdleLineEndsThePortAtOnce) { hangUp(false); }
TEST_F(RS232HangUp, ALineThatHangsUpMidReplyFailsTheRequestAtOnce) { hangUp(true); }

} // namespace
} // namespace Ivra
