// The engine's enciphered transports against the device simulator, over its
// pseudo-terminal, UDP and its own TCP connection; the simulator's side of
// TE1 spoken to byte by byte; and its fault knobs.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Hardware/Conventional/Management/Connections/RS232.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/UDP.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T54.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T5B.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/TE1.h"
#include "Hardware/Management/LinkFixture.h"
#include "Hardware/Management/NetworkLink.h"
#include "Hardware/SimulatorProcess.h"
#include "Tools/DeviceSimulator/Model.h"

namespace Ivra {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;
using testing_support::kFailed;
using testing_support::kSucceeded;
using testing_support::MemoryCommand;
using testing_support::SimulatorProcess;

// Device types by the transport of their row in the device-type table.
constexpr std::uint16_t kTE1Type = 582;
constexpr std::uint16_t kT54Type = 85;
const TIvhNativeMcSerial kSerial{{0x00, 0x18, 0x01, 0x02, 0x03, 0x04}};
constexpr const char* kSerialText = "00:18:01:02:03:04";
constexpr std::uint8_t kDataAddress = 2;

using Key = testing_support::SimulatorKey;
using testing_support::SimulatorFolder;

Key keyBytes(std::uint8_t seed) { return testing_support::simulatorKey(seed); }
const Key kTE1Key = keyBytes(1);
const Key kTE1NewKey = keyBytes(2);
const Key kT54Key = keyBytes(3);

// The device-type query, answered by 71, the type (little-endian) and the version.
std::vector<std::uint8_t> typeAnswer(std::uint16_t type) {
  return {0x71, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8), 1, 0};
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

// ---------------------------------------------------------------- the simulator's own side of TE1

// The workstation's side, written by hand on a UDP socket of the test's.
class Workstation {
public:
  struct Received {
    TIvhTE1McPacketType Type{};
    std::uint32_t Id = 0;
    TIvhNativeMcSerial Serial;
    std::uint8_t IdA = 0, IdB = 0;
    std::vector<std::uint8_t> Data, Token;
  };

  explicit Workstation(std::uint16_t devicePort) : to_(makeSocketAddress(INADDR_LOOPBACK, devicePort)) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in any = makeSocketAddress(INADDR_LOOPBACK, 0);
    ::bind(socket_, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  }
  ~Workstation() { ::close(socket_); }
  Workstation(const Workstation&) = delete;
  Workstation& operator=(const Workstation&) = delete;

  void send(const Key& key, TIvhTE1McPacketType type, std::uint32_t id, std::span<const TIvhTE1McItem> items = {}) {
    const TIvcGost cipher(key, kIvcGostDesSubstitutionBox);
    std::array<std::uint8_t, 256> out{};
    const std::size_t length = EncodeTE1Packet(cipher, type, id, {}, 0xFF, 0x00, items, out);
    ASSERT_GT(length, 0u);
    ::sendto(socket_, out.data(), length, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
  }
  void request(const Key& key, std::uint32_t id) {
    const std::uint8_t query[] = {0x02};
    const TIvhTE1McItem items[] = {{TIvhTE1McTag::Data, std::span(&kDataAddress, 1), query}};
    send(key, TIvhTE1McPacketType::Request, id, items);
  }
  // The next datagram, read under the key; none when nothing came in time
  // or it does not decipher.
  std::optional<Received> receive(const Key& key, int timeoutMs = 3000) {
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
    std::array<std::uint8_t, 2048> datagram{};
    const ssize_t n = ::recv(socket_, datagram.data(), datagram.size(), 0);
    std::array<std::uint8_t, kTE1MaxBody> plain{};
    TIvhTE1McPacket packet;
    const TIvcGost cipher(key, kIvcGostDesSubstitutionBox);
    if (n <= 0 || !DecodeTE1Packet(cipher, std::span(datagram.data(), static_cast<std::size_t>(n)), plain, packet))
      return std::nullopt;
    Received r{packet.Type, packet.Id, packet.Serial, packet.IdA, packet.IdB, {}, {}};
    if (auto data = packet.Item(TIvhTE1McTag::Data)) r.Data.assign(data->begin(), data->end());
    if (auto token = packet.Item(TIvhTE1McTag::Token)) r.Token.assign(token->begin(), token->end());
    return r;
  }

private:
  int socket_;
  sockaddr_in to_;
};

TEST(SimulatorTE1Device, KeepsPacketIdsSynchronisationAndKeyChangeAsADevice) {
  SimulatorFolder folder(kTE1Key, kT54Key);
  auto simulator = folder.Start({"--udp", "0", "--serial", kSerialText});
  const std::vector<std::string> ready = words(simulator->readLine());
  ASSERT_EQ(ready.size(), 2u);
  Workstation workstation(static_cast<std::uint16_t>(std::stoi(ready[1])));
  std::vector<std::uint8_t> answer = typeAnswer(kTE1Type);
  answer.insert(answer.begin(), kDataAddress);

  // A request is answered with its id + 1; a first peer is then greeted
  // with a status packet carrying the device's first id.
  workstation.request(kTE1Key, 0);
  auto reply = workstation.receive(kTE1Key);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Type, TIvhTE1McPacketType::Reply);
  EXPECT_EQ(reply->Id, 1u);
  EXPECT_EQ(reply->Data, answer);
  EXPECT_EQ(reply->Serial, kSerial);
  EXPECT_EQ(reply->IdA, 2);
  EXPECT_EQ(reply->IdB, 0);
  auto status = workstation.receive(kTE1Key);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Type, TIvhTE1McPacketType::Status);
  EXPECT_EQ(status->Id, 1u);

  // The same id again is ignored, with no synchronisation.
  workstation.request(kTE1Key, 0);
  EXPECT_FALSE(workstation.receive(kTE1Key, 300));

  // An id out of order gets an even token below 2^31, bound to that id;
  // the request carrying the token is answered.
  workstation.request(kTE1Key, 8);
  auto sync = workstation.receive(kTE1Key);
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->Type, TIvhTE1McPacketType::IdSync);
  EXPECT_EQ(sync->Id, 9u);
  ASSERT_EQ(sync->Token.size(), 4u);
  const std::uint32_t token = sync->Token[0] | (sync->Token[1] << 8) | (sync->Token[2] << 16) |
                              (std::uint32_t{sync->Token[3]} << 24);
  EXPECT_EQ(token % 2, 0u);
  EXPECT_LT(token, 0x80000000u);
  workstation.request(kTE1Key, token);
  reply = workstation.receive(kTE1Key);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Id, token + 1);

  // A key change is confirmed under the new key, which the device then speaks.
  const TIvhTE1McItem newKey[] = {{TIvhTE1McTag::NewKey, kTE1NewKey, {}}};
  workstation.send(kTE1Key, TIvhTE1McPacketType::KeyChange, token + 2, newKey);
  auto confirmation = workstation.receive(kTE1NewKey);
  ASSERT_TRUE(confirmation);
  EXPECT_EQ(confirmation->Type, TIvhTE1McPacketType::KeyChangeConfirmation);
  EXPECT_EQ(confirmation->Id, token + 3);
  workstation.request(kTE1NewKey, token + 4);
  reply = workstation.receive(kTE1NewKey);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Id, token + 5);

  // The program's token for the device's own ids: the next status (to a new
  // peer) carries it.
  const std::uint8_t ownToken[] = {0x00, 0x01, 0x00, 0x00};
  const TIvhTE1McItem tokenItem[] = {{TIvhTE1McTag::Token, ownToken, {}}};
  workstation.send(kTE1NewKey, TIvhTE1McPacketType::IdSync, 2, tokenItem);
  Workstation other(static_cast<std::uint16_t>(std::stoi(ready[1])));
  other.send(kTE1NewKey, TIvhTE1McPacketType::Acknowledgement, 2);
  status = other.receive(kTE1NewKey);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Type, TIvhTE1McPacketType::Status);
  EXPECT_EQ(status->Id, 0x100u);
}

// ---------------------------------------------------------------- the engine against the simulator

// The device-type query with a reply time-out in real time.
class TypeQuery : public TIvhMcProtocolTask {
public:
  // A zero time-out keeps the connection's.
  TypeQuery(TIvhMcConnectionLocal* connection, std::chrono::milliseconds replyTimeout, std::vector<std::uint8_t>* reply)
      : TIvhMcProtocolTask(connection), replyTimeout_(replyTimeout), reply_(reply) {
    const std::uint8_t request[] = {0x02};
    SetPayload(request);
  }
  [[nodiscard]] int MinReplyLength() const override { return 5; }
  [[nodiscard]] std::chrono::milliseconds ReplyTimeout() const override {
    return replyTimeout_ > replyTimeout_.zero() ? replyTimeout_ : TIvhMcProtocolTask::ReplyTimeout();
  }
  bool IsMyReply(const TIvhMcReceivedPacket& packet) override { return packet.Payload[0] == 0x71; }
  bool AcceptReply(const TIvhMcReceivedPacket& packet) override {
    if (reply_) reply_->assign(packet.Payload.begin(), packet.Payload.end());
    return true;
  }

private:
  std::chrono::milliseconds replyTimeout_;
  std::vector<std::uint8_t>* reply_;
};

class SimulatorTransport : public testing_support::LinkFixture {
protected:
  // An engine second lasts 50 ms: UDP's 7-second reply time-out is 350 ms,
  // long enough for another process to answer on a busy machine.
  static constexpr double kScale = 0.05;
  [[nodiscard]] double timeScale() const override { return kScale; }

  // Starts the simulator; answers what its ready line names after "ready".
  std::vector<std::string> start(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--serial", kSerialText});
    simulator_ = folder_.Start(arguments);
    std::vector<std::string> ready = words(simulator_->readLine());
    EXPECT_FALSE(ready.empty());
    if (!ready.empty()) ready.erase(ready.begin());
    return ready;
  }

  // The program's transport for the type, as the configurator makes it.
  std::unique_ptr<TIvhMcProtocolTransport> transport(std::uint16_t type, bool serial,
                                                     std::vector<TIvhTE1McKey*> te1Keys = {},
                                                     std::optional<std::uint8_t> idA = {}) {
    if (type == kT54Type) {
      auto* key = TIvhT54McKey::Create(manager.get(), kIvcGostDesSubstitutionBox, kT54Key);
      return std::make_unique<TIvhT54McProtocol>(key, serial ? 248 : 1036, 1);
    }
    if (te1Keys.empty()) te1Keys = {te1Key(kTE1Key)};
    return std::make_unique<TIvhTE1McProtocol>(te1Keys, serial ? 256 : 1047, kDataAddress, 0,
                                               idA.value_or(serial ? 9 : 2));
  }
  TIvhTE1McKey* te1Key(const Key& key) {
    return TIvhTE1McKey::Create(manager.get(), 0, kIvcGostDesSubstitutionBox, key);
  }
  TIvhNativeMcDevice* device() { return TIvhNativeMcDevice::Create(manager.get(), 0, kSerial); }

  TIvhMcConnectionLocal* connectSerial(const std::string& link, std::unique_ptr<TIvhMcProtocolTransport> transport) {
    serialPort_ = TIvhMcPortRS232::Create(manager.get(), 115200, 1, link);
    auto* connection = TIvhMcObjectExternal::Make<TIvhMcConnectionRS232>(
        manager.get(), serialPort_, std::chrono::milliseconds::zero(), std::make_unique<MemoryCommand>(), std::move(transport), device());
    inWorker([] {});
    return connection;
  }
  TIvhMcPortUDP* udpPort() {
    auto* port = TIvhMcObjectExternal::Make<TIvhMcPortUDP>(manager.get(), 0);
    inWorker([] {});
    return port;
  }
  TIvhMcConnectionUDP* connectUdp(TIvhMcPortUDP* port, std::uint16_t remotePort,
                                  std::unique_ptr<TIvhMcProtocolTransport> transport) {
    auto* connection = TIvhMcObjectExternal::Make<TIvhMcConnectionUDP>(
        manager.get(), port, INADDR_LOOPBACK, remotePort, std::chrono::milliseconds::zero(), std::make_unique<MemoryCommand>(),
        std::move(transport), device());
    inWorker([] {});
    return connection;
  }
  std::uint16_t portNumber(TIvhMcPortUDP* port) {
    const std::uint16_t number = testing_support::openPortNumber(*manager, port);
    EXPECT_NE(number, 0) << "the port did not open";
    return number;
  }

  // Runs the type query to its end, waiting for the reply as long as `realTimeout`
  // (zero: the connection's time-out); answers the job's final state.
  int query(TIvhMcConnectionLocal* connection, std::vector<std::uint8_t>* reply = nullptr, std::string* text = nullptr,
            std::chrono::milliseconds realTimeout = {}) {
    const std::chrono::milliseconds timeout = testing_support::EngineTime(realTimeout, kScale);
    TIvhMcJob* job = startJob(std::make_unique<TypeQuery>(connection, timeout, reply));
    const int state = waitFinished(job, 10'000);
    if (text) *text = jobText(job);
    return state;
  }

  SimulatorFolder folder_{kTE1Key, kT54Key};
  std::unique_ptr<SimulatorProcess> simulator_;
  TIvhMcPortRS232* serialPort_ = nullptr;
};

// --- each transport over each link

// Cases print as their names, which name the ctest cases too.
struct LinkCase {
  const char* Name;
  std::uint16_t Type;
  bool Serial;
};
void PrintTo(const LinkCase& c, std::ostream* out) {
  *out << c.Name;
}

class SimulatorLinks : public SimulatorTransport, public testing::WithParamInterface<LinkCase> {};

TEST_P(SimulatorLinks, AnswerTheEnginesTransportAndOnTheSerialLineThePlainProbeToo) {
  const LinkCase c = GetParam();
  std::vector<std::uint8_t> reply;
  if (c.Serial) {
    const std::vector<std::string> ready = start({"--type", std::to_string(c.Type), "--serial-link", "ttySim"});
    ASSERT_EQ(ready.size(), 1u);
    TIvhMcConnectionLocal* connection = connectSerial(ready[0], transport(c.Type, true));
    ASSERT_EQ(query(connection, &reply, nullptr, std::chrono::seconds(1)), kSucceeded);
    EXPECT_EQ(reply, typeAnswer(c.Type));
    // The plain probe on the same line: the first byte tells the framings apart.
    auto* probe = TIvhMcObjectExternal::Make<TIvhMcConnectionRS232>(
        manager.get(), serialPort_, std::chrono::milliseconds::zero(), std::make_unique<MemoryCommand>(), std::make_unique<TIvhT5BMcProtocol>(1),
        makeDevice(1));
    inWorker([] {});
    reply.clear();
    ASSERT_EQ(query(probe, &reply, nullptr, std::chrono::seconds(1)), kSucceeded);
    EXPECT_EQ(reply, typeAnswer(c.Type));
    reply.clear();
    EXPECT_EQ(query(connection, &reply, nullptr, std::chrono::seconds(1)), kSucceeded);
  } else {
    const std::vector<std::string> ready = start({"--type", std::to_string(c.Type), "--udp", "0"});
    ASSERT_EQ(ready.size(), 1u);
    TIvhMcConnectionUDP* connection =
        connectUdp(udpPort(), static_cast<std::uint16_t>(std::stoi(ready[0])), transport(c.Type, false));
    ASSERT_EQ(query(connection, &reply), kSucceeded);
  }
  EXPECT_EQ(reply, typeAnswer(c.Type));
}

INSTANTIATE_TEST_SUITE_P(Simulator, SimulatorLinks,
                         testing::Values(LinkCase{"TE1OverSerial", kTE1Type, true},
                                         LinkCase{"TE1OverUdp", kTE1Type, false},
                                         LinkCase{"T54OverSerial", kT54Type, true},
                                         LinkCase{"T54OverUdp", kT54Type, false}));

// With no option but its link the simulator plays a device the program
// takes: one with a serial, which the program's new device learns.
TEST_F(SimulatorTransport, TheDefaultsPlayADeviceTheProgramAccepts) {
  simulator_ = folder_.Start({"--udp", "0"});
  const std::vector<std::string> ready = words(simulator_->readLine());
  ASSERT_EQ(ready.size(), 2u);
  auto* newDevice = TIvhNativeMcDevice::Create(manager.get(), 0);
  auto* connection = TIvhMcObjectExternal::Make<TIvhMcConnectionUDP>(
      manager.get(), udpPort(), INADDR_LOOPBACK, static_cast<std::uint16_t>(std::stoi(ready[1])), std::chrono::milliseconds::zero(),
      std::make_unique<MemoryCommand>(), transport(kTE1Type, false), newDevice);
  inWorker([] {});
  std::vector<std::uint8_t> reply;
  std::string text;
  ASSERT_EQ(query(connection, &reply, &text), kSucceeded) << text;
  EXPECT_EQ(reply, typeAnswer(kTE1Type));
  TIvhNativeMcSerial serial;
  inWorker([&] { serial = newDevice->Serial(); });
  EXPECT_EQ(serial, Simulator::kDefaultSerial);
}

// --- TCP opened by the device

struct TypeCase {
  const char* Name;
  std::uint16_t Type;
};
void PrintTo(const TypeCase& c, std::ostream* out) {
  *out << c.Name;
}

class SimulatorTcp : public SimulatorTransport, public testing::WithParamInterface<TypeCase> {};

TEST_P(SimulatorTcp, TheDevicesConnectionIsAdoptedAndCarriesTheTalk) {
  TIvhMcPortUDP* port = udpPort();
  // The device's UDP port is not known: its TCP connection teaches it.
  const std::uint16_t type = GetParam().Type;
  TIvhMcConnectionUDP* connection = connectUdp(port, 0, transport(type, false));
  start({"--type", std::to_string(type), "--tcp-to", std::to_string(portNumber(port))});
  ASSERT_TRUE(runUntil([&] {
    bool adopted = false;
    inWorker([&] { adopted = connection->Socket() != nullptr; });
    return adopted;
  }));
  std::vector<std::uint8_t> reply;
  EXPECT_EQ(query(connection, &reply), kSucceeded);
  EXPECT_EQ(reply, typeAnswer(type));
  // The device going closes its connection; the program lets the socket go.
  simulator_->signal(SIGTERM);
  EXPECT_EQ(simulator_->wait(), 0);
  EXPECT_TRUE(runUntil([&] {
    bool dropped = false;
    inWorker([&] { dropped = connection->Socket() == nullptr; });
    return dropped;
  }));
}

INSTANTIATE_TEST_SUITE_P(Simulator, SimulatorTcp, testing::Values(TypeCase{"TE1", kTE1Type}, TypeCase{"T54", kT54Type}));

// --- TE1's own exchanges

TEST_F(SimulatorTransport, PreferredKeyIsTakenWithAKeyChangeAfterTheDevicesTokenIsAdopted) {
  const std::vector<std::string> ready = start({"--udp", "0"});
  ASSERT_EQ(ready.size(), 1u);
  // The preferred key first; the device holds the second.
  TIvhTE1McKey* preferred = te1Key(kTE1NewKey);
  TIvhTE1McKey* held = te1Key(kTE1Key);
  TIvhMcConnectionUDP* connection =
      connectUdp(udpPort(), static_cast<std::uint16_t>(std::stoi(ready[0])), transport(kTE1Type, false, {preferred, held}));
  auto& protocol = static_cast<TIvhTE1McProtocol&>(*connection->Transport());

  // The request under the preferred key goes unread, but the device greets
  // under its own; the resend under that key has an id the device does not
  // expect, and its token then carries the request through.
  std::string text;
  ASSERT_EQ(query(connection, nullptr, &text), kSucceeded) << text;
  EXPECT_THAT(text, HasSubstr("Packet id synchronization"));
  // The status started a key change, confirmed under the preferred key.
  EXPECT_TRUE(runUntil([&] {
    TIvhTE1McKey* current = nullptr;
    inWorker([&] { current = protocol.CurrentKey(); });
    return current == preferred;
  }));
  // The events of the change reach this thread in their own time.
  EXPECT_TRUE(runUntil([&] { return count(&TIvhTE1McEventProtocolChanged::classRecord, connection) >= 2; }));
  EXPECT_EQ(count(&TIvhTE1McEventProtocolSabotageKey::classRecord), 0);
  EXPECT_EQ(query(connection, nullptr, &text), kSucceeded) << text;
  EXPECT_THAT(text, Not(HasSubstr("Retrying")));
}

TEST_F(SimulatorTransport, IdsAreAdoptedFromTheDeviceWhenIdAIs255) {
  const std::vector<std::string> ready = start({"--udp", "0"});
  ASSERT_EQ(ready.size(), 1u);
  TIvhMcConnectionUDP* connection =
      connectUdp(udpPort(), static_cast<std::uint16_t>(std::stoi(ready[0])), transport(kTE1Type, false, {}, 255));
  auto& protocol = static_cast<TIvhTE1McProtocol&>(*connection->Transport());
  bool identified = true;
  inWorker([&] { identified = protocol.DeviceIdentified(); });
  EXPECT_FALSE(identified);
  ASSERT_EQ(query(connection), kSucceeded);
  std::uint8_t idA = 0;
  inWorker([&] { idA = protocol.IdA(); });
  EXPECT_EQ(idA, 2);
  EXPECT_EQ(count(&TIvhTE1McEventProtocolSabotageCommunicatorId::classRecord), 0);
}

// --- fault knobs

struct FaultCase {
  const char* Name;
  std::uint16_t Type;
  std::vector<std::string> Arguments;
  int State;
  const char* TextHas;      // in the job's text
  const char* TextHasNot;  // null: anything goes
  std::chrono::milliseconds AtLeast;  // the query lasts at least this long (real time)
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.Name;
}

class SimulatorFaults : public SimulatorTransport, public testing::WithParamInterface<FaultCase> {};

TEST_P(SimulatorFaults, EachKnobDoesWhatItSays) {
  const FaultCase& c = GetParam();
  std::vector<std::string> arguments{"--type", std::to_string(c.Type), "--udp", "0"};
  arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
  const std::vector<std::string> ready = start(arguments);
  ASSERT_EQ(ready.size(), 1u);
  TIvhMcConnectionUDP* connection =
      connectUdp(udpPort(), static_cast<std::uint16_t>(std::stoi(ready[0])), transport(c.Type, false));
  const std::int64_t begin = performanceCounter();
  std::string text;
  std::vector<std::uint8_t> reply;
  EXPECT_EQ(query(connection, &reply, &text), c.State) << text;
  EXPECT_GE(std::chrono::nanoseconds(performanceCounter() - begin), c.AtLeast);
  EXPECT_THAT(text, HasSubstr(c.TextHas));
  if (c.TextHasNot) {
    EXPECT_THAT(text, Not(HasSubstr(c.TextHasNot)));
  }
  if (c.State == kSucceeded) {
    EXPECT_EQ(reply, typeAnswer(c.Type));
  }
}

// The reply time-out is 350 ms here; three sends fail a query.
const FaultCase kFaultCases[] = {
    // A lost request: the resend's id is unexpected and synchronised first.
    {"TE1Drop", kTE1Type, {"--drop", "1"}, kSucceeded, "Packet id synchronization", "Timeout exhausted\r\n", 350ms},
    {"T54Drop", kT54Type, {"--drop", "2"}, kSucceeded, "Timeout exhausted. Retrying", "Timeout exhausted\r\n", 700ms},
    // A spoilt reply is dropped by the engine and the request sent again.
    {"TE1Corrupt", kTE1Type, {"--corrupt"}, kSucceeded, "Timeout exhausted. Retrying", "synchronization", 350ms},
    {"T54Corrupt", kT54Type, {"--corrupt"}, kSucceeded, "Timeout exhausted. Retrying", "Timeout exhausted\r\n", 350ms},
    {"TE1WrongKey", kTE1Type, {"--wrong-key"}, kFailed, "Timeout exhausted\r\n", nullptr, 1050ms},
    {"T54WrongKey", kT54Type, {"--wrong-key"}, kFailed, "Timeout exhausted\r\n", nullptr, 1050ms},
    // Late, but within the time-out: answered on the first send.
    {"TE1Delay", kTE1Type, {"--delay", "150"}, kSucceeded, "", "Retrying", 150ms},
    {"T54Delay", kT54Type, {"--delay", "150"}, kSucceeded, "", "Retrying", 150ms},
};

INSTANTIATE_TEST_SUITE_P(Simulator, SimulatorFaults, testing::ValuesIn(kFaultCases));

} // namespace
} // namespace Ivra
