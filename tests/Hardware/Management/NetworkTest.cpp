// The UDP port, UDP connections and TCP sockets over real loopback sockets.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/UDP.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Hardware/Management/EngineFixture.h"
#include "Hardware/Management/MemoryLink.h"
#include "Hardware/Management/NetworkLink.h"
#include "Hardware/Management/TaskTreeFixture.h"

namespace Ivra {
namespace {

using testing::HasSubstr;
using testing_support::LogCapture;
using testing_support::LoopDevice;
using testing_support::LoopParser;
using testing_support::LoopTransport;
using testing_support::MemoryCommand;
using testing_support::MemoryDevice;
using testing_support::MemoryTask;

constexpr std::uint8_t kDeviceId = 7;
constexpr std::uint32_t kLoopback = INADDR_LOOPBACK;
constexpr std::uint32_t kOtherLoopback = INADDR_LOOPBACK + 1;  // 127.0.0.2

class Network : public testing_support::EngineFixture {
protected:
  // An engine second lasts 10 ms: the 7-second reply time-out is 70 ms, so
  // that time-outs, re-activation and the TCP minute pass quickly.
  static constexpr double kScale = 0.01;
  // What requests that must be answered wait instead: a device thread on a
  // busy machine may well take longer than 70 ms, and a resend would be
  // counted as a second request.
  static constexpr std::chrono::milliseconds kAnswerWait = testing_support::EngineTime(std::chrono::seconds(10), kScale);

  struct Seen {
    TClass Class;
    std::uint8_t AcceptOutgoing = 0;
    std::uint32_t Address = 0;  // host order: the remote, or the saboteur
    std::uint16_t Port = 0;
    int JobState = -1;
    TObject* Source = nullptr;
  };

  void SetUp() override {
    TIvcMainThread::Instance().UseCoreLoop();
    manager = std::make_unique<TIvhMcManager>(kScale);
    SetEngineLogWriter(&LogCapture::write);
    LogCapture::instance().take();
    TIvcSubscriptionRequest request;
    request.Init(nullptr, &TIvhMcEventExternal::classRecord, TIvcInstanceState::ivcInstanceCreated,
                 ivcSourceOwnClient, false, nullptr, TIvcNotificationHandler::bind<&Network::onEvent>(this));
    ASSERT_TRUE(manager->Subscribe(request, subscription_));
  }
  void TearDown() override {
    if (!parsers_.empty()) releaseParsers();
    manager->Unsubscribe(subscription_);
    EngineFixture::TearDown();
    SetEngineLogWriter(nullptr);
  }

  void onEvent(TObject*, const TIvcNotification& notification) {
    auto* event = static_cast<TIvhMcEventExternal*>(notification.Instance);
    Seen s{event->classType()};
    s.Source = event->Source();
    if (auto* changed = dynamic_cast<TIvhMcEventConnectionUDPChanged*>(event)) {
      s.AcceptOutgoing = changed->AcceptOutgoing;
      s.Address = changed->RemoteAddress;
      s.Port = changed->RemotePort;
    } else if (auto* sabotage = dynamic_cast<TIvhMcEventConnectionUDPSabotage*>(event)) {
      s.Address = ntohl(sabotage->SenderAddress.sin_addr.s_addr);
      s.Port = ntohs(sabotage->SenderAddress.sin_port);
    } else if (auto* finished = dynamic_cast<TIvhMcEventJobFinished*>(event)) {
      s.JobState = static_cast<int>(finished->State);
    }
    seen.push_back(s);
  }

  std::vector<Seen> seenOf(TClass cls) const {
    std::vector<Seen> result;
    for (const Seen& s : seen)
      if (s.Class == cls) result.push_back(s);
    return result;
  }

  // A UDP port on a number the system chose, with one loop parser, open by
  // the time it answers. Further parsers on request.
  TIvhMcPortUDP* makePort(int parsers = 1, std::uint16_t number = 0) {
    auto* port = TIvhMcObjectExternal::Make<TIvhMcPortUDP>(manager.get(), number);
    inWorker([&] {
      for (int i = 0; i < parsers; ++i) parsers_.push_back(std::make_unique<LoopParser>(port));
    });
    return port;
  }
  // The port opens with its first connection; by default this waits until it has.
  TIvhMcConnectionUDP* makeConnection(TIvhMcPortUDP* port, std::uint32_t address, std::uint16_t remotePort,
                                      bool waitOpen = true) {
    if (!device_) {
      device_ = TIvhMcObjectExternal::Make<MemoryDevice>(manager.get());
      inWorker([&] { device_->AddIdentifier(kDeviceId); });
    }
    auto* connection = TIvhMcObjectExternal::Make<TIvhMcConnectionUDP>(
        manager.get(), port, address, remotePort, std::chrono::milliseconds::zero(), std::make_unique<MemoryCommand>(),
        std::make_unique<LoopTransport>(), device_);
    inWorker([] {});
    if (waitOpen) portNumber(port);
    return connection;
  }
  // The number the open port is bound to.
  std::uint16_t portNumber(TIvhMcPortUDP* port) {
    const std::uint16_t number = testing_support::openPortNumber(*manager, port);
    EXPECT_NE(number, 0) << "the port did not open";
    return number;
  }
  std::vector<std::string> unsolicited(TIvhMcConnectionUDP* connection) {
    std::vector<std::string> result;
    inWorker([&] { result = static_cast<MemoryCommand*>(connection->Command())->Unsolicited; });
    return result;
  }
  // A request that waits `replyWait` for its reply (zero: the connection's
  // reply time-out).
  static std::unique_ptr<MemoryTask> get(TIvhMcConnectionUDP* connection, std::chrono::milliseconds replyWait = kAnswerWait) {
    auto task = std::make_unique<MemoryTask>(connection, "get");
    task->ReplyWait = replyWait;
    return task;
  }
  // Runs a request to the end; answers the job's final state (-1: none came).
  int request(TIvhMcConnectionUDP* connection, TIvhMcJob** jobOut = nullptr,
              std::chrono::milliseconds replyWait = kAnswerWait) {
    seen.clear();
    auto* job = TIvhMcObjectExternal::Make<TIvhMcJob>(manager.get(), get(connection, replyWait));
    if (jobOut) *jobOut = job;
    int state = -1;
    runUntil([&] {
      for (const Seen& s : seen)
        if (s.Source == job && s.JobState >= 0) state = s.JobState;
      return state >= 0;
    });
    return state;
  }
  std::string jobText(TIvhMcJob* job) {
    std::string text;
    inWorker([&] { text = job->GetText(); });
    return text;
  }
  // Whether a record starting with the text was written since the last look.
  static bool logged(std::string_view start) {
    for (const auto& record : LogCapture::instance().take())
      if (record.message.starts_with(start)) return true;
    return false;
  }

  std::vector<Seen> seen;
  std::vector<std::unique_ptr<LoopParser>> parsers_;  // freed in the worker before the port goes
  MemoryDevice* device_ = nullptr;

  void releaseParsers() {
    inWorker([&] { parsers_.clear(); });
  }

private:
  TIvcSubscriptionId subscription_;
};

constexpr int kSucceeded = static_cast<int>(TIvhMcTaskState::Succeeded);
constexpr int kFailed = static_cast<int>(TIvhMcTaskState::Failed);

// ---------------------------------------------------------------- UDP

TEST_F(Network, RequestAnsweredOverUdp) {
  LoopDevice device("127.0.0.1", kDeviceId);
  TIvhMcPortUDP* port = makePort();
  TIvhMcConnectionUDP* connection = makeConnection(port, kLoopback, device.UdpPort());
  EXPECT_EQ(request(connection), kSucceeded);
  ASSERT_EQ(device.Requests().size(), 1u);
  EXPECT_FALSE(device.Requests()[0].Tcp);
  EXPECT_EQ(device.Requests()[0].Payload, "get");
}

TEST_F(Network, RepliesFasterThanSendCompletionsAreNeverLost) {
  // The device answers each request at once, often before the worker has
  // run the completion of the send, and while it is still delivering the
  // reply before.
  LoopDevice device("127.0.0.1", kDeviceId);
  TIvhMcPortUDP* port = makePort();
  TIvhMcConnectionUDP* connection = makeConnection(port, kLoopback, device.UdpPort());
  TIvhMcTaskDynArray children;
  for (int i = 0; i < 200; ++i) children.push_back(get(connection));
  seen.clear();
  auto* job = TIvhMcObjectExternal::Make<TIvhMcJob>(
      manager.get(), std::make_unique<TIvhMcTaskBlock>(std::move(children), TIvhMcTaskBlockMode::RunAll));
  int state = -1;
  ASSERT_TRUE(runUntil([&] {
    for (const Seen& s : seen)
      if (s.Source == job && s.JobState >= 0) state = s.JobState;
    return state >= 0;
  }, 30'000));
  EXPECT_EQ(state, kSucceeded);
  EXPECT_THAT(jobText(job), testing::Not(HasSubstr("Retrying")));
  EXPECT_EQ(device.Requests().size(), 200u);
}

TEST_F(Network, UnansweredRequestIsSentThreeTimesThenTimesOut) {
  LoopDevice device("127.0.0.1", kDeviceId);
  device.Answer = false;
  TIvhMcPortUDP* port = makePort();
  TIvhMcConnectionUDP* connection = makeConnection(port, kLoopback, device.UdpPort());
  const std::int64_t start = performanceCounter();
  TIvhMcJob* job = nullptr;
  EXPECT_EQ(request(connection, &job, {}), kFailed);
  EXPECT_GE(std::chrono::nanoseconds(performanceCounter() - start),
            3 * manager->RealTime(TIvhMcConnectionUDP::kReplyTimeout));
  EXPECT_THAT(jobText(job), HasSubstr("Timeout exhausted\r\n"));
  EXPECT_TRUE(runUntil([&] { return device.Requests().size() >= 3; }, 500));
  EXPECT_EQ(device.Requests().size(), 3u);
}

TEST_F(Network, FixedAddressRefusesOtherSendersWithASabotageEvent) {
  LoopDevice device("127.0.0.1", kDeviceId);
  LoopDevice intruder("127.0.0.2", kDeviceId);
  TIvhMcPortUDP* port = makePort();
  TIvhMcConnectionUDP* connection = makeConnection(port, kLoopback, device.UdpPort());
  const std::uint16_t number = portNumber(port);
  intruder.SendUdp(number, testing_support::loopPacket(kDeviceId, 1, "evil"));
  ASSERT_TRUE(runUntil([&] { return !seenOf(&TIvhMcEventConnectionUDPSabotage::classRecord).empty(); }));
  const Seen sabotage = seenOf(&TIvhMcEventConnectionUDPSabotage::classRecord)[0];
  EXPECT_EQ(sabotage.Address, kOtherLoopback);
  EXPECT_EQ(sabotage.Port, intruder.UdpPort());
  device.SendUdp(number, testing_support::loopPacket(kDeviceId, 1, "news"));
  EXPECT_TRUE(runUntil([&] { return !unsolicited(connection).empty(); }));
  EXPECT_EQ(unsolicited(connection), std::vector<std::string>{"news"});
}

TEST_F(Network, UnfixedConnectionLearnsTheDeviceFromItsPackets) {
  for (const std::uint32_t address : {std::uint32_t{INADDR_ANY}, std::uint32_t{INADDR_BROADCAST}}) {
    SCOPED_TRACE(address);
    seen.clear();
    LoopDevice device("127.0.0.2", kDeviceId);
    TIvhMcPortUDP* port = makePort();
    TIvhMcConnectionUDP* connection = makeConnection(port, address, 0);
    inWorker([&] { EXPECT_FALSE(connection->AcceptOutgoing()); });
    device.SendUdp(portNumber(port), testing_support::loopPacket(kDeviceId, 1, "hello"));
    ASSERT_TRUE(runUntil([&] { return !seenOf(&TIvhMcEventConnectionUDPChanged::classRecord).empty(); }));
    const Seen changed = seenOf(&TIvhMcEventConnectionUDPChanged::classRecord)[0];
    EXPECT_EQ(changed.Address, kOtherLoopback);
    EXPECT_EQ(changed.Port, device.UdpPort());
    EXPECT_EQ(changed.AcceptOutgoing, 1);
    EXPECT_TRUE(seenOf(&TIvhMcEventConnectionUDPSabotage::classRecord).empty());
    EXPECT_EQ(request(connection), kSucceeded);  // sent to what it learnt
    connection->Release();
    releaseParsers();
    port->Release();
    ASSERT_TRUE(runUntil([&] { return seenOf(&TIvhMcEventInstanceFinalized::classRecord).size() >= 2; }));
  }
}

TEST_F(Network, ADatagramGoesToTheFirstClaimOnlyAndOversizedOnesAreDropped) {
  LoopDevice device("127.0.0.1", kDeviceId);
  TIvhMcPortUDP* port = makePort(2);  // both parsers find the connection
  TIvhMcConnectionUDP* connection = makeConnection(port, kLoopback, device.UdpPort());
  const std::uint16_t number = portNumber(port);
  device.SendUdp(number, std::vector<std::uint8_t>(TIvhMcPortUDP::kBufferSize + 1, kDeviceId));
  device.SendUdp(number, testing_support::loopPacket(kDeviceId, 1, "once"));
  ASSERT_TRUE(runUntil([&] { return !unsolicited(connection).empty(); }));
  inWorker([&] { EXPECT_EQ(port->PortState(), TIvhMcPortState::Active); });
  EXPECT_EQ(unsolicited(connection), std::vector<std::string>{"once"});
}

// Datagrams that pile up while the worker is busy are every one delivered, in
// the order sent, and an oversized one among them drops alone.
TEST_F(Network, ADatagramBurstIsDeliveredWholeAndInOrder) {
  LoopDevice device("127.0.0.1", kDeviceId);
  TIvhMcPortUDP* port = makePort();
  TIvhMcConnectionUDP* connection = makeConnection(port, kLoopback, device.UdpPort());
  const std::uint16_t number = portNumber(port);
  std::atomic<bool> sent{false};
  manager->QueueToWorker([&] {
    while (!sent.load()) std::this_thread::yield();
  });
  constexpr int kBurst = 70;
  std::vector<std::string> expected;
  for (int i = 0; i < kBurst; ++i) {
    if (i == 10)
      device.SendUdp(number, std::vector<std::uint8_t>(TIvhMcPortUDP::kBufferSize + 1, kDeviceId));
    expected.push_back("n" + std::to_string(i));
    device.SendUdp(number, testing_support::loopPacket(kDeviceId, 1, expected.back()));
  }
  sent.store(true);
  ASSERT_TRUE(runUntil([&] { return unsolicited(connection).size() >= expected.size(); }));
  EXPECT_EQ(unsolicited(connection), expected);
  EXPECT_TRUE(logged("Datagram too long, dropped"));
  inWorker([&] { EXPECT_EQ(port->PortState(), TIvhMcPortState::Active); });
}

// A datagram sent just before the port is let go: its completion, queued to
// a later turn, must not run on the port, which this thread frees meanwhile.
TEST_F(Network, ASendCompletionQueuedAsThePortGoesNeverRunsOnIt) {
  LoopDevice device("127.0.0.1", kDeviceId);
  TIvhMcPortUDP* port = makePort();
  TIvhMcConnectionUDP* connection = makeConnection(port, kLoopback, device.UdpPort());
  // Relaxed on purpose: the worker's waits must not order it after what this
  // thread frees, so that a sanitizer sees what the product would do.
  std::atomic<bool> released{false}, freed{false};
  const auto waitFor = [](std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_relaxed)) std::this_thread::yield();
  };
  static const std::vector<std::uint8_t> packet = testing_support::loopPacket(kDeviceId, 1, "raw");
  manager->QueueToWorker([&] {
    waitFor(released);
    connection->QueueRaw(packet);  // sent at once; its completion follows the calls queued below
    parsers_.clear();
  });
  connection->Release();
  port->Release();
  manager->QueueToWorker([&] { waitFor(freed); });
  released.store(true, std::memory_order_relaxed);
  ASSERT_TRUE(runUntil([&] {
    for (const Seen& s : seen)
      if (s.Class == &TIvhMcEventInstanceFinalized::classRecord && s.Source == port) return true;
    return false;
  }));
  freed.store(true, std::memory_order_relaxed);
  inWorker([] {});
}

TEST_F(Network, AddressInUseDeactivatesThePortUntilItIsFree) {
  auto blocker = std::make_unique<LoopDevice>("0.0.0.0", kDeviceId);
  TIvhMcPortUDP* port = makePort(1, blocker->UdpPort());
  makeConnection(port, kLoopback, 9, false);
  EXPECT_TRUE(runUntil([&] { return !seenOf(&TIvhMcEventPortDeactivated::classRecord).empty(); }));
  bool inUse = false;
  for (const auto& record : LogCapture::instance().take())
    inUse |= record.message == "Port I/O failed" && record.argument.ends_with(" Address already in use");
  EXPECT_TRUE(inUse);
  blocker.reset();
  // Retried every 10 engine seconds.
  EXPECT_TRUE(runUntil([&] { return !seenOf(&TIvhMcEventPortActivated::classRecord).empty(); }));
}

// ---------------------------------------------------------------- TCP

TEST_F(Network, DeviceTcpConnectionCarriesRepliesUntilItCloses) {
  LoopDevice device("127.0.0.1", kDeviceId);
  TIvhMcPortUDP* port = makePort();
  TIvhMcConnectionUDP* connection = makeConnection(port, kLoopback, device.UdpPort());
  const std::uint16_t number = portNumber(port);
  ASSERT_TRUE(device.ConnectTcp(number));
  // Two packets in one chunk both arrive.
  std::vector<std::uint8_t> chunk = testing_support::loopPacket(kDeviceId, 1, "one");
  const std::vector<std::uint8_t> second = testing_support::loopPacket(kDeviceId, 1, "two");
  chunk.insert(chunk.end(), second.begin(), second.end());
  device.SendTcp(chunk);
  ASSERT_TRUE(runUntil([&] { return unsolicited(connection).size() == 2; }));
  EXPECT_EQ(unsolicited(connection), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(request(connection), kSucceeded);
  ASSERT_EQ(device.Requests().size(), 1u);
  EXPECT_TRUE(device.Requests()[0].Tcp);

  seen.clear();
  device.CloseTcp();
  ASSERT_TRUE(runUntil([&] { return !seenOf(&TIvhMcEventConnectionUDPChanged::classRecord).empty(); }));
  EXPECT_EQ(seenOf(&TIvhMcEventConnectionUDPChanged::classRecord)[0].AcceptOutgoing, 0);
  EXPECT_TRUE(logged("Tcp transferred size is zero [127.0.0.1:"));
  // The device speaks over UDP again; the next request goes that way.
  device.SendUdp(number, testing_support::loopPacket(kDeviceId, 1, "back"));
  ASSERT_TRUE(runUntil([&] {
    const auto changes = seenOf(&TIvhMcEventConnectionUDPChanged::classRecord);
    return !changes.empty() && changes.back().AcceptOutgoing == 1;
  }));
  EXPECT_EQ(request(connection), kSucceeded);
  ASSERT_EQ(device.Requests().size(), 2u);
  EXPECT_FALSE(device.Requests()[1].Tcp);
}

TEST_F(Network, TcpFromAnotherHostIsRefusedAndDroppedAfterAMinute) {
  LoopDevice device("127.0.0.1", kDeviceId);
  LoopDevice intruder("127.0.0.2", kDeviceId);
  TIvhMcPortUDP* port = makePort();
  TIvhMcConnectionUDP* connection = makeConnection(port, kLoopback, device.UdpPort());
  ASSERT_TRUE(intruder.ConnectTcp(portNumber(port)));
  intruder.SendTcp(testing_support::loopPacket(kDeviceId, 1, "evil"));
  ASSERT_TRUE(runUntil([&] { return !seenOf(&TIvhMcEventConnectionUDPSabotage::classRecord).empty(); }));
  EXPECT_EQ(seenOf(&TIvhMcEventConnectionUDPSabotage::classRecord)[0].Address, kOtherLoopback);
  EXPECT_TRUE(unsolicited(connection).empty());
  EXPECT_EQ(connection->Socket(), nullptr);
  // 60 engine seconds: 600 ms here.
  EXPECT_TRUE(runUntil([&] { return intruder.TcpClosedByPeer(); }, 3000));
  EXPECT_TRUE(logged("Tcp socket forcibly deactivated [127.0.0.2:"));
  // The device's own request still goes over UDP.
  EXPECT_EQ(request(connection), kSucceeded);
  EXPECT_FALSE(device.Requests().at(0).Tcp);
}

TEST_F(Network, WaitingTcpSocketsAreCapped) {
  TIvhMcPortUDP* port = makePort();
  makeConnection(port, kLoopback, 9);
  const std::uint16_t number = portNumber(port);
  std::vector<int> clients;
  for (std::size_t i = 0; i <= TIvhMcServerTCP::kMaxWaitingSockets; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = makeSocketAddress(kLoopback, number);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    clients.push_back(fd);
  }
  std::size_t waiting = 0;
  EXPECT_TRUE(runUntil([&] {
    inWorker([&] { waiting = port->Listener()->WaitingSockets(); });
    return waiting == TIvhMcServerTCP::kMaxWaitingSockets;
  }));
  EXPECT_TRUE(runUntil([&] { return logged("Tcp socket refused, too many waiting [127.0.0.1:"); }));
  // The one over the cap was closed: it reads the end of the stream.
  char byte;
  timeval wait{1, 0};
  ::setsockopt(clients.back(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  EXPECT_EQ(::recv(clients.back(), &byte, 1, 0), 0);
  for (int fd : clients) ::close(fd);
}

} // namespace
} // namespace Ivra
