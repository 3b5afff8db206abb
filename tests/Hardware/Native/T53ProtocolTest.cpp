#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Durations.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T5B.h"
#include "Hardware/Management/LinkFixture.h"

namespace Ivra {
namespace {

using testing_support::kFailed;
using testing_support::kSucceeded;
using testing_support::LinkFixture;
using testing_support::MemoryCommand;
using testing_support::MemoryDevice;
using testing_support::MemoryPort;
using testing_support::MemoryTask;

using Bytes = std::vector<std::uint8_t>;

Bytes packet(std::uint8_t marker, std::uint8_t address, Bytes payload) {
  Bytes out(payload.size() + 8);
  out.resize(EncodeT53Packet(marker, address, payload, out.data()));
  return out;
}

class SerialConnection : public TIvhMcConnectionLocal {
public:
  SerialConnection(TIvhMcPort* port, TIvhMcDevice* device, std::unique_ptr<TIvhT53McProtocol> protocol,
                   std::chrono::milliseconds replyTimeout = std::chrono::seconds(1))
      : TIvhMcConnectionLocal(port, true, replyTimeout, {}, std::make_unique<MemoryCommand>(), std::move(protocol),
                              device) {}
  [[nodiscard]] bool IsNetwork() const override { return false; }
  MemoryCommand& command() const { return static_cast<MemoryCommand&>(*Command()); }
  TIvhT53McProtocol& protocol() const { return static_cast<TIvhT53McProtocol&>(*Transport()); }
};

class T53Protocol : public LinkFixture {
protected:
  template <class Protocol = TIvhT53McProtocol>
  SerialConnection* connect(MemoryPort* port, std::uint8_t busAddress,
                            std::chrono::milliseconds replyTimeout = std::chrono::seconds(1)) {
    auto* connection = TIvhMcObjectExternal::Make<SerialConnection>(
        manager.get(), port, makeDevice(++devices_), std::make_unique<Protocol>(busAddress), replyTimeout);
    inWorker([] {});
    return connection;
  }
  void feed(MemoryPort* port, const Bytes& bytes) {
    inWorker([&] { port->FeedParsers(bytes); });
  }
  std::uint64_t rejections(SerialConnection* connection, TIvhMcRejection reason) {
    std::uint64_t n = 0;
    inWorker([&] { n = connection->Rejections()[reason]; });
    return n;
  }
  std::vector<std::string> unsolicited(SerialConnection* connection) {
    std::vector<std::string> result;
    inWorker([&] { result = connection->command().Unsolicited; });
    return result;
  }
  std::vector<Bytes> sent(MemoryPort* port) {
    std::vector<Bytes> result;
    for (const MemoryPort::Sent& s : sentOn(port)) result.push_back(s.Bytes);
    return result;
  }

  std::uint8_t devices_ = 0;
};

// A device on the far end of a memory port that answers T53 requests in the
// order they came, one answer every `service`, except that it is busy when
// the first request comes: it answers that one only once it was sent again,
// and then answers both sends. Its answer to a request is `answer(payload)`.
class BusyAtFirstDevice {
public:
  using Clock = std::chrono::steady_clock;

  BusyAtFirstDevice(std::uint8_t address, Clock::duration service, std::function<std::string(std::string_view)> answer)
      : state_(std::make_shared<State>()) {
    state_->Address = address;
    state_->Service = service;
    state_->Answer = std::move(answer);
  }
  ~BusyAtFirstDevice() {
    {
      std::lock_guard lock(state_->Mutex);
      state_->Stop = true;
    }
    state_->Wake.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  BusyAtFirstDevice(const BusyAtFirstDevice&) = delete;
  BusyAtFirstDevice& operator=(const BusyAtFirstDevice&) = delete;

  // Before the port is attached.
  void Listen(MemoryPort& port) {
    std::shared_ptr<State> state = state_;
    port.OnSend = [state](MemoryPort&, const MemoryPort::Sent& sent) { state->Take(sent.Bytes); };
    thread_ = std::thread([state, &port] { state->Run(port); });
  }

private:
  struct State {
    std::uint8_t Address = 0;
    Clock::duration Service{};
    std::function<std::string(std::string_view)> Answer;
    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<std::pair<std::string, Clock::time_point>> Owed;  // answers and when their requests came
    int Requests = 0;
    bool Stop = false;

    // In the worker: a packet sent by the engine (its acknowledgements are not requests).
    void Take(const Bytes& bytes) {
      if (bytes.size() < kT53HeaderSize + 1) return;
      const auto payload = TIvhT53McPacketParser::Payload(bytes.data());
      if (payload.size() == 1 && payload[0] == kT53Acknowledgement) return;
      {
        std::lock_guard lock(Mutex);
        Owed.emplace_back(Answer(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size())),
                          Clock::now());
        ++Requests;
      }
      Wake.notify_all();
    }
    void Run(MemoryPort& port) {
      std::unique_lock lock(Mutex);
      Clock::time_point lastAnswer{};
      while (!Stop) {
        if (Owed.empty() || Requests < 2) {
          Wake.wait(lock);
          continue;
        }
        const Clock::time_point due = std::max(lastAnswer, Owed.front().second) + Service;
        if (Wake.wait_until(lock, due, [this] { return Stop; })) break;
        const std::string answer = std::move(Owed.front().first);
        Owed.pop_front();
        lastAnswer = Clock::now();
        const Bytes framed = packet(kT53Marker, Address, Bytes(answer.begin(), answer.end()));
        port.QueueToWorker([&port, framed] { port.FeedParsers(framed); });
      }
    }
  };

  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Keeps the replies it accepted.
class RecordingTask : public MemoryTask {
public:
  RecordingTask(TIvhMcConnectionLocal* connection, std::string_view payload, std::vector<std::string>* replies)
      : MemoryTask(connection, payload), replies_(replies) {}
  bool AcceptReply(const TIvhMcReceivedPacket& packet) override {
    replies_->emplace_back(packet.Payload.begin(), packet.Payload.end());
    return MemoryTask::AcceptReply(packet);
  }

private:
  std::vector<std::string>* replies_;
};

std::atomic<int> lateAnswers{0};
void countLateAnswers(std::string_view message, std::string_view, int) {
  if (message == "Late answer to a resent request not taken as a reply") ++lateAnswers;
}

TEST_F(T53Protocol, RequestsAreFramedWithTheMarkerOfTheProtocol) {
  struct Case {
    std::unique_ptr<TIvhT53McProtocol> protocol;
    Bytes framed;
  };
  Case cases[] = {
      {std::make_unique<TIvhT53McProtocol>(1), {0x53, 0x01, 0x7E, 0x7E, 0x7F, 0x01, 0x30, 0x02, 0xFE}},
      {std::make_unique<TIvhT5BMcProtocol>(1), {0x5B, 0x01, 0x7E, 0x7E, 0x7F, 0x01, 0x28, 0x02, 0xFE}},
  };
  for (Case& c : cases) {
    Bytes out(300);
    std::size_t length = 0;
    const std::uint8_t request[] = {0x02};
    ASSERT_TRUE(c.protocol->Encode(request, true, length, out));
    out.resize(length);
    EXPECT_EQ(out, c.framed);
    EXPECT_EQ(c.protocol->MaxPayload(), 247);
    EXPECT_TRUE(c.protocol->DeviceIdentified());
    const Bytes tooLong(248);
    EXPECT_FALSE(c.protocol->Encode(tooLong, true, length, out));
  }
  TIvhT53McProtocol learning(126);
  Bytes out(16);
  std::size_t length = 0;
  EXPECT_FALSE(learning.Encode(Bytes{0x02}, true, length, out));
  EXPECT_FALSE(learning.DeviceIdentified());
}

TEST_F(T53Protocol, DevicePacketsAreAcknowledgedAndDeliveredAcknowledgementsAreNot) {
  MemoryPort* port = makePort(false);
  SerialConnection* connection = connect(port, 0x21);

  feed(port, packet(kT53Marker, 0x21, {'X', 'y'}));
  feed(port, packet(kT53Marker, 0x21, {kT53Acknowledgement}));
  ASSERT_TRUE(runUntil([&] { return sent(port).size() == 1; }));
  const std::uint8_t check = static_cast<std::uint8_t>(0x100 - ((0x53 + 0x21 + 0x7E + 0x7E + 0x7F + 1) & 0xFF));
  EXPECT_EQ(sent(port)[0], (Bytes{0x53, 0x21, 0x7E, 0x7E, 0x7F, 0x01, check, 0x80, 0x80}));
  EXPECT_EQ(unsolicited(connection), std::vector<std::string>{"Xy"});

  // A payload of 248 bytes fails the receiver's header check: nothing arrives.
  Bytes oversize = packet(kT53Marker, 0x21, Bytes(247, 1));
  oversize.insert(oversize.begin() + 7, 1);
  oversize[5] = 248;
  oversize[6] = static_cast<std::uint8_t>(oversize[6] - 1);
  feed(port, oversize);
  runUntil([] { return false; }, 20);
  EXPECT_EQ(unsolicited(connection).size(), 1u);
  EXPECT_EQ(sent(port).size(), 1u);
  EXPECT_EQ(rejections(connection, TIvhMcRejection::BadHeader), 1u);
}

TEST_F(T53Protocol, ALearningProtocolSendsOnlyOnceADevicePacketTaughtItTheAddress) {
  MemoryPort* port = makePort(false);
  SerialConnection* connection = connect(port, kT53LearnAddress);

  TIvhMcJob* early = startJob(std::make_unique<MemoryTask>(connection, "\x02", 0));
  EXPECT_EQ(waitFinished(early), kFailed);
  EXPECT_NE(jobText(early).find("Request cannot be prepared"), std::string::npos);

  feed(port, packet(kT53Marker, 9, {0x71}));
  ASSERT_TRUE(runUntil([&] { return count(&TIvhT53McEventProtocolChanged::classRecord, connection) == 1; }));
  EXPECT_EQ(connection->protocol().BusAddress(), 9);
  EXPECT_FALSE(connection->protocol().DeviceIdentified());

  TIvhMcJob* later = startJob(std::make_unique<MemoryTask>(connection, "\x02", 0));
  EXPECT_EQ(waitFinished(later), kSucceeded);
  const std::vector<Bytes> out = sent(port);
  ASSERT_EQ(out.size(), 2u);  // the acknowledgement, then the request
  EXPECT_EQ(out[0], packet(kT53Marker, 9, {kT53Acknowledgement}));
  EXPECT_EQ(out[1], packet(kT53Marker, 9, {0x02}));

  // Once learnt, another device's packet is dropped, never a reason to stop.
  feed(port, packet(kT53Marker, 4, {0x55}));
  runUntil([] { return false; }, 20);
  EXPECT_EQ(connection->protocol().BusAddress(), 9);
  EXPECT_EQ(unsolicited(connection), std::vector<std::string>{"\x71"});
  EXPECT_EQ(rejections(connection, TIvhMcRejection::WrongAddress), 1u);
}

TEST_F(T53Protocol, PacketsGoToTheProtocolOfTheirAddressAndMarker) {
  MemoryPort* port = makePort(false);
  SerialConnection* one = connect(port, 1);
  SerialConnection* two = connect(port, 2);
  SerialConnection* probe = connect<TIvhT5BMcProtocol>(port, 2);

  Bytes stream = packet(kT53Marker, 2, {'a'});
  for (const Bytes& more : {packet(kT5BMarker, 2, {'b'}), packet(kT53Marker, 1, {'c'}), packet(kT53Marker, 7, {'d'})})
    stream.insert(stream.end(), more.begin(), more.end());
  feed(port, stream);
  runUntil([&] { return sent(port).size() == 3; });
  EXPECT_EQ(unsolicited(one), std::vector<std::string>{"c"});
  EXPECT_EQ(unsolicited(two), std::vector<std::string>{"a"});
  EXPECT_EQ(unsolicited(probe), std::vector<std::string>{"b"});
  // Nobody answers to address 7: counted on the connections of its marker only.
  EXPECT_EQ(rejections(one, TIvhMcRejection::Unrouted), 1u);
  EXPECT_EQ(rejections(two, TIvhMcRejection::Unrouted), 1u);
  EXPECT_EQ(rejections(probe, TIvhMcRejection::Unrouted), 0u);
  // Both markers share the port; one port parser each.
  int parsers = 0;
  inWorker([&] {
    for (TIvhMcPortParser* parser : port->Parsers()) parsers += parser->inheritsFrom(&TIvhT53McPortParser::classRecord);
  });
  EXPECT_EQ(parsers, 2);

  // The last protocol of a marker takes its parser with it.
  probe->Release();
  ASSERT_TRUE(runUntil([&] { return count(&TIvhMcEventInstanceFinalized::classRecord, probe) == 1; }));
  parsers = 0;
  inWorker([&] {
    for (TIvhMcPortParser* parser : port->Parsers()) parsers += parser->inheritsFrom(&TIvhT53McPortParser::classRecord);
  });
  EXPECT_EQ(parsers, 1);
}

TEST_F(T53Protocol, APacketFromAnUnknownAddressGoesToTheFirstLearningConnection) {
  MemoryPort* port = makePort(false);
  SerialConnection* learning = connect(port, kT53LearnAddress);
  feed(port, packet(kT53Marker, 7, {'d'}));
  EXPECT_TRUE(runUntil([&] { return unsolicited(learning) == std::vector<std::string>{"d"}; }));

  // A stream of its own goes through the connection parser straight to the protocol.
  std::unique_ptr<TIvhMcConnectionParser> parser;
  inWorker([&] {
    parser = learning->protocol().CreateConnectionParser();
    const Bytes bytes = packet(kT53Marker, 7, {'e'});
    for (std::uint8_t b : bytes) parser->Parse(std::span(&b, 1));  // a byte at a time
  });
  EXPECT_EQ(unsolicited(learning), (std::vector<std::string>{"d", "e"}));
}

// T53 replies do not name their request: when the device answers both sends
// of a resent request, the second answer would complete the next request,
// and so on down to the last one, whose refusal would never be seen.
TEST_F(T53Protocol, EveryRequestGetsItsOwnAnswerWhenAResentOneIsAnsweredTwice) {
  // 300 ms, answers 10 ms apart: far apart enough for a loaded machine.
  constexpr std::chrono::milliseconds realReplyTimeout(300);
  // It refuses the last request, "c", and takes the others.
  BusyAtFirstDevice device(1, std::chrono::milliseconds(10), [](std::string_view request) {
    return std::string(request == "c" ? "N" : "R").append(request);
  });
  MemoryPort* port = makePort(false, [&](MemoryPort& p) { device.Listen(p); });
  SerialConnection* connection = connect(port, 1, testing_support::EngineTime(realReplyTimeout));
  lateAnswers = 0;
  SetEngineLogWriter(&countLateAnswers);

  std::vector<std::string> replies;
  TIvhMcTaskDynArray requests;
  for (const char* payload : {"a", "b", "c"})
    requests.push_back(std::make_unique<RecordingTask>(connection, payload, &replies));
  TIvhMcJob* job = startJob(std::make_unique<TIvhMcTaskBlock>(std::move(requests), TIvhMcTaskBlockMode::UntilFailure));
  const int state = waitFinished(job);
  SetEngineLogWriter(nullptr);

  EXPECT_EQ(state, kFailed);
  EXPECT_NE(jobText(job).find("Reply is fail. Reason: c"), std::string::npos) << jobText(job);
  inWorker([&] { EXPECT_EQ(replies, (std::vector<std::string>{"Ra", "Rb"})); });
  // The late answer is logged and left to the command protocol, as any packet no task takes.
  EXPECT_EQ(lateAnswers, 1);
  EXPECT_EQ(unsolicited(connection), std::vector<std::string>{"Ra"});

  // The requests as the device got them, without the acknowledgements.
  std::vector<MemoryPort::Sent> sent;
  std::string order;
  for (const MemoryPort::Sent& s : sentOn(port)) {
    const std::uint8_t first = TIvhT53McPacketParser::Payload(s.Bytes.data())[0];
    if (first == kT53Acknowledgement) continue;
    sent.push_back(s);
    order += static_cast<char>(first);
  }
  ASSERT_EQ(order, "aabc");
  // The request after the twice-answered one waited a reply time-out; the one
  // after a request answered at its first send did not.
  EXPECT_GE(std::chrono::nanoseconds(sent[2].Time - sent[1].Time), realReplyTimeout);
  EXPECT_LT(std::chrono::nanoseconds(sent[3].Time - sent[2].Time), realReplyTimeout);
}

} // namespace
} // namespace Ivra
