/*
 * Runs the Sembrik tasks against an in-memory link and checks the bytes they send, how they take
 * replies and what they leave in the job's log. The fixture's link() builds a device, a port and a
 * connection. Each sent packet that starts with 'Q' goes without that byte to the test's script,
 * whose answers are queued to the worker and fed to the parsers as packets from the device.
 * Composite tasks are checked twice over: by listing their children before anything is sent, and
 * by running them as a job against a small simulated memory, log or firmware target. link() has to
 * come first, because tasks are built on the protocol it returns and requests() reads the port it
 * made.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"
#include "Hardware/Management/LinkFixture.h"
#include "Hardware/Native/FirmwareFiles.h"

namespace Ivra {
namespace {

using testing_support::LinkFixture;
using testing_support::MemoryPort;
using testing_support::MemoryTransport;
using Bytes = std::vector<std::uint8_t>;

// Both the identifier given to the device and the sender id stamped on scripted replies, so the
// two must stay equal for a reply to reach this device.
constexpr std::uint8_t kDeviceId = 7;
// Appears low byte first in addressed replies, as 25 00.
constexpr std::uint16_t kAddressCode = 0x25;

std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
Bytes bytesOf(std::span<const std::uint8_t> span) { return {span.begin(), span.end()}; }

// A transport of the memory link with the payload limit of a real one.
class SizedTransport : public MemoryTransport {
public:
  explicit SizedTransport(int maxPayload) : maxPayload_(maxPayload) {}
  [[nodiscard]] int MaxPayload() const override { return maxPayload_; }

private:
  int maxPayload_;
};

// A protocol whose device can lock its log.
class LockingProtocol : public TIvhSembrikMcProtocol {
public:
  [[nodiscard]] bool SupportsLogLock() const override { return true; }
};

// Tests override single fields with designated initialisers. The large default payload leaves
// chunk sizes to the tasks' own limits unless a test lowers it.
struct LinkOptions {
  int MaxPayload = 9000;
  bool Network = false;
  bool LogLock = false;
  std::chrono::milliseconds ReplyTimeout = testing_support::EngineTime(std::chrono::seconds(1));  // replies always come first
};

// A local connection whose payload limit, log lock and network answer are dictated by the test, so
// each branch of the composite tasks can be reached without real hardware.
class SembrikConnection : public TIvhMcConnectionLocal {
public:
  // Protocol and transport are handed to the base as unique pointers, so the base owns them. The
  // conditional yields a pointer to the base protocol in both branches, because the locking
  // variant converts to it.
  SembrikConnection(TIvhMcPort* port, TIvhMcDevice* device, const LinkOptions& options)
      : TIvhMcConnectionLocal(port, true, options.ReplyTimeout, {},
                              options.LogLock ? std::make_unique<LockingProtocol>()
                                              : std::make_unique<TIvhSembrikMcProtocol>(),
                              std::make_unique<SizedTransport>(options.MaxPayload), device),
        network_(options.Network) {}
  // The log-emptying task chooses by this answer: false makes it read the log itself, true makes
  // it wait until the log has become empty.
  [[nodiscard]] bool IsNetwork() const override { return network_; }

private:
  bool network_;
};

// What the scripted far end answers to a request: any number of payloads.
using Script = std::function<std::vector<std::string>(const Bytes& request)>;

// Holds the link of the current test. The pointers are null until link() runs, and a further
// link() call redirects them to a new device, port and connection.
class SembrikTasks : public LinkFixture {
protected:
  TIvhSembrikMcProtocol* link(const LinkOptions& options = {}) {
    device = TIvhNativeMcDevice::Create(manager.get(), kAddressCode);
    // Device state is touched in the worker rather than on the test's thread; the tests read task
    // results the same way.
    inWorker([&] { device->AddIdentifier(kDeviceId); });
    port = makePort(true, [this](MemoryPort& p) {
      p.OnSend = [this](MemoryPort& sender, const MemoryPort::Sent& sent) {
        // Packets with another first byte, such as the 'A' acknowledgements, are not requests and
        // get no answer. With no script set a request also stays unanswered.
        if (sent.Bytes.empty() || sent.Bytes[0] != 'Q' || !script) return;
        // The script runs during the send, but its replies are queued and fed to the parsers
        // later, one call for each packet. The packet is captured by value because the reply
        // string is gone by then, while the port is captured by reference and must outlive the
        // queued call.
        for (const std::string& reply : script(Bytes(sent.Bytes.begin() + 1, sent.Bytes.end())))
          sender.QueueToWorker(
              [&sender, packet = testing_support::incomingPacket(kDeviceId, 0, reply)] { sender.FeedParsers(packet); });
      };
    });
    connection = TIvhMcObjectExternal::Make<SembrikConnection>(manager.get(), port, device, options);
    // An empty trip through the worker, giving work already queued there its turn before the test
    // goes on.
    inWorker([] {});
    // The cast holds because SembrikConnection installs either the plain protocol or
    // LockingProtocol, which derives from it.
    return static_cast<TIvhSembrikMcProtocol*>(connection->Command());
  }

  // Runs the task as a job's root; answers the job's final state.
  int run(std::unique_ptr<TIvhMcTask> task) {
    // The job takes the task over. Tests that inspect the task afterwards keep a raw pointer from
    // before this call and rely on the finished job still holding it; the job itself is kept so
    // that its log can be read.
    job = startJob(std::move(task));
    return waitFinished(job);
  }

  // The payloads of the requests sent so far.
  std::vector<Bytes> requests() {
    // The list covers everything sent on the current port, earlier runs included, so a test with
    // several runs has to compare against a count taken before.
    std::vector<Bytes> out;
    for (const MemoryPort::Sent& sent : sentOn(port))
      if (!sent.Bytes.empty() && sent.Bytes[0] == 'Q') out.emplace_back(sent.Bytes.begin() + 1, sent.Bytes.end());
    return out;
  }

  TIvhNativeMcDevice* device = nullptr;
  MemoryPort* port = nullptr;
  SembrikConnection* connection = nullptr;
  TIvhMcJob* job = nullptr;
  Script script;
};

// Every request of a composite, in order.
std::vector<Bytes> childPayloads(const TIvhMcTaskBlock& block) {
  // Looks at direct children alone. A child that is not a protocol task adds nothing, so the
  // result can be shorter than ChildCount(), and requests inside a nested block are not gathered.
  std::vector<Bytes> out;
  for (std::int32_t i = 0; i < block.ChildCount(); ++i)
    if (auto* request = dynamic_cast<TIvhMcProtocolTask*>(block.Child(i))) out.push_back(bytesOf(request->Payload()));
  return out;
}

// Complements childPayloads() where a child is itself a composite and has no payload of its own to
// compare.
std::vector<std::string> childClasses(const TIvhMcTaskBlock& block) {
  std::vector<std::string> out;
  for (std::int32_t i = 0; i < block.ChildCount(); ++i) out.emplace_back(block.Child(i)->className());
  return out;
}

// ---------------------------------------------------------------- chunking

TEST(SembrikMemoryChunks, NeverCrossAPageAndCoverTheRangeInOrder) {
  using C = TIvhSembrikMcMemoryChunk;
  // An expected chunk reads as address, offset into the range, length. A page of 0 means that
  // there are no page borders to respect.
  struct Case {
    std::uint32_t address, length, largest, page;
    std::vector<C> chunks;
  };
  // Second row traced: from 4000 the border at 4096 is 96 bytes away, so the first chunk is 96
  // long. The next takes the full 255 from 4096, and the last takes the remaining 600 - 96 - 255 =
  // 249 at 4351.
  const std::vector<Case> cases = {
      {512, 499, 255, 4096, {{512, 0, 255}, {767, 255, 244}}},
      {4000, 600, 255, 4096, {{4000, 0, 96}, {4096, 96, 255}, {4351, 351, 249}}},
      {0, 1000, 240, 0, {{0, 0, 240}, {240, 240, 240}, {480, 480, 240}, {720, 720, 240}, {960, 960, 40}}},
      {0x1000, 100, 1000, 64, {{0x1000, 0, 64}, {0x1040, 64, 36}}},
      {4086, 200, 1000, 64, {{4086, 0, 10}, {4096, 10, 64}, {4160, 74, 64}, {4224, 138, 62}}},
      {4095, 2, 255, 4096, {{4095, 0, 1}, {4096, 1, 1}}},   // one byte either side of a page boundary
      {4096, 255, 255, 4096, {{4096, 0, 255}}},             // a whole chunk at a page's start
      {10, 0, 255, 4096, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChunkMemoryRange(c.address, c.length, c.largest, c.page), c.chunks)
        << c.address << "+" << c.length << " by " << c.largest << " in pages of " << c.page;
}

TEST(SembrikMemoryChunks, CountAgreesWithTheClosedFormEverywhere) {
  // The closed form of the chunk count, against chunks built one by one over
  // a grid of addresses, lengths, chunk and page sizes.
  auto ceilDiv = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
  // The grid mixes chunk sizes below, equal to and above the page size, and addresses just before,
  // on and after a border, so that every branch of the formula below is used.
  for (std::uint32_t page : {0u, 64u, 256u})
    for (std::uint32_t largest : {1u, 7u, 64u, 100u, 255u})
      for (std::uint32_t address : {0u, 1u, 63u, 64u, 200u, 4095u})
        for (std::uint32_t length : {0u, 1u, 63u, 64u, 65u, 300u, 1000u}) {
          const auto chunks = ChunkMemoryRange(address, length, largest, page);
          // The position where the next chunk must begin. Comparing each chunk with it rules out
          // gaps, overlaps and reordering.
          std::uint64_t at = address, offset = 0;
          for (const TIvhSembrikMcMemoryChunk& c : chunks) {
            ASSERT_EQ(c.Address, at);
            ASSERT_EQ(c.Offset, offset);
            ASSERT_GT(c.Length, 0u);
            ASSERT_LE(c.Length, largest);
            // Compares the pages of the first and the last byte. Using the end address without the
            // -1 would wrongly flag a chunk that stops exactly at a border.
            if (page) {
              ASSERT_EQ(c.Address / page, (c.Address + c.Length - 1) / page) << "crosses a page";
            }
            at += c.Length, offset += c.Length;
          }
          // Together with the walk above this proves that the range is fully covered. For length 0
          // it holds because there is no chunk at all.
          ASSERT_EQ(offset, length);

          std::uint64_t expected = 0;
          if (length == 0) {
            expected = 0;
          } else if (!page || address / page == (address + length - 1) / page) {
            // Without a border inside the range only the chunk size cuts it: 300 bytes by 255 give
            // 2 chunks.
            expected = ceilDiv(length, largest);
          } else if (largest >= page) {
            // A chunk may hold a whole page, so each page touched costs exactly one. Address 63
            // with length 300 in pages of 64 ends at byte 362, on page 5, which makes 5 - 0 + 1 =
            // 6 chunks.
            expected = (address + length - 1) / page - address / page + 1;
          } else {
            // A page needs several chunks here, so the partial first page, the whole pages and the
            // last page are counted apart. Address 200, length 1000, chunks of 100, pages of 256:
            // first is 56, last is 1200 % 256 = 176, full is 768 / 256 = 3, and the total is 1 + 3
            // * 3 + 2 = 12.
            const std::uint64_t first = page - address % page;
            // A range that ends on a border has a remainder of 0 but a whole last page. Taking the
            // page size then keeps that page out of the full count.
            const std::uint64_t last = (address + length) % page ? (address + length) % page : page;
            const std::uint64_t full = (length - first - last) / page;
            expected = ceilDiv(first, largest) + full * ceilDiv(page, largest) + ceilDiv(last, largest);
          }
          ASSERT_EQ(chunks.size(), expected) << address << "+" << length << " by " << largest << " pages " << page;
        }
}

// ---------------------------------------------------------------- state set

TEST(SembrikStateSet, EncodesEachKindsStatesAsStreamElements) {
  // Builds a source record with just the listed state bits raised. ValueA matters for kParameter,
  // whose value it carries.
  auto record = [](std::uint8_t kind, std::int32_t index, std::initializer_list<int> bits, std::int32_t valueA = 0) {
    TIvhNativeMcSourceState r(kind, index);
    for (int bit : bits) r.SetStateBit(bit);
    r.ValueA = valueA;
    return r;
  };
  // Elements follow the order of the records. A device gives 6 and a mode byte, and for kParameter
  // 12, 5 and the low byte of ValueA, so 0x105 goes out as 5. The other encoded kinds give a kind
  // byte, the index and a state byte, repeated for each state sent. Where states conflict one
  // wins: normal beats bypassed on an input, and disarmed beats armed on a partition.
  struct Case {
    std::vector<TIvhNativeMcSourceState> records;
    Bytes encoded;
  };
  namespace S = SembrikState;
  using namespace SembrikSource;
  // The elements as the device reads them, byte for byte.
  const std::vector<Case> cases = {
      {{record(kDevice, 0, {S::kModeProgramming})}, {6, 0}},
      {{record(kDevice, 0, {S::kModeFirmwareUpdate})}, {6, 4}},
      {{record(kDevice, 0, {S::kMode24, S::kMode15})}, {6, 15}},  // the first mode bit in order wins
      {{record(kDevice, 0, {S::kModeEtherDiscovery})}, {6, 21}},
      {{record(kDevice, 0, {S::kParameter}, 0x105)}, {12, 5, 5}},
      {{record(kDevice, 0, {S::kMode20, S::kParameter}, 3)}, {6, 20, 12, 5, 3}},
      {{record(kDevice, 0, {S::kNormal})}, {}},  // no mode bit
      {{record(kDevice, 0, {S::kMode2})}, {}},   // a mode never asked for
      {{record(kInput, 3, {S::kNormal, S::kBypassed})}, {2, 3, 0}},
      {{record(kInput, 3, {S::kBypassed})}, {2, 3, 1}},
      {{record(kPartition, 2, {S::kNormal, S::kDisarmed, S::kArmed})}, {3, 2, 5, 3, 2, 1}},
      {{record(kPartition, 2, {S::kArmed, S::kPartArmed})}, {3, 2, 3, 3, 2, 4}},
      {{record(kPartition, 2, {S::kDisarmed})}, {3, 2, 1}},
      {{record(kRelay, 300, {S::kNormal})}, {11, 44, 2}},  // the index's low byte
      {{record(kRelay, 1, {S::kOn})}, {11, 1, 1}},
      {{record(kBattery, 1, {S::kNormal, S::kTrouble})}, {}},
      {{TIvhNativeMcSourceState(kDevice, 0)}, {}},  // no state set at all
      {{record(kInput, 0, {S::kNormal}), record(kDevice, 0, {S::kMode1}), record(kRelay, 2, {S::kOn})},
       {2, 0, 0, 6, 1, 11, 2, 1}},
  };
  // The cases have no names, so the expected bytes are printed to identify a failing one.
  for (const Case& c : cases) EXPECT_EQ(EncodeStateSet(c.records), c.encoded) << testing::PrintToString(c.encoded);

  EXPECT_TRUE(DeviceStateRecord(S::kModeProgramming).StateBit(S::kModeProgramming));
  // A record made for kNone keeps the state-set flag down, which marks it as carrying no state.
  EXPECT_FALSE(DeviceStateRecord(S::kNone).Flags & TIvhNativeMcSourceState::ivhStateSet);
}

// ---------------------------------------------------------------- requests

TEST_F(SembrikTasks, RequestPayloads) {
  // Nothing is sent in this test, but the tasks need a protocol to be built on, and the last check
  // needs the connection's timeout.
  TIvhSembrikMcProtocol* protocol = link();
  const TIvhNativeMcSourceState states[] = {DeviceStateRecord(SembrikState::kMode1)};
  const Bytes data = {0xDE, 0xAD};
  struct Case {
    std::unique_ptr<TIvhSembrikMcTask> task;
    Bytes payload;
  };
  // A plain array, since a vector's initialiser list would have to copy the unique pointers.
  // Numbers wider than a byte are sent low byte first: address 0x123456 becomes 56 34 12 and the
  // CRC 0xBEEF becomes EF BE.
  Case cases[] = {
      {std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, false), {0x02}},
      {std::make_unique<TIvhSembrikMcTaskStateGet>(protocol, false), {0x04}},
      {std::make_unique<TIvhSembrikMcTaskStateSet>(protocol, states), {0x2E, 6, 1}},
      {std::make_unique<TIvhSembrikMcTaskEepromGet>(protocol, 0x123456, 255), {0x0E, 0x56, 0x34, 0x12, 0xFF}},
      {std::make_unique<TIvhSembrikMcTaskEepromSet>(protocol, 0x000200, data), {0x2C, 0x00, 0x02, 0x00, 0xDE, 0xAD}},
      {std::make_unique<TIvhSembrikMcTaskFactorySettingsSet>(protocol), {0xA0}},
      {std::make_unique<TIvhSembrikMcTaskReboot>(protocol), {0xA1}},
      {std::make_unique<TIvhSembrikMcTaskFirmwareUpdateStart>(protocol), {0xBA, 0x01}},
      {std::make_unique<TIvhSembrikMcTaskFirmwareUpdateData>(protocol, data, 0xFFFFFD),
       {0xBA, 0x02, 0xFD, 0xFF, 0xFF, 0xDE, 0xAD}},
      {std::make_unique<TIvhSembrikMcTaskFirmwareUpdateCrc>(protocol, 0xBEEF), {0xBA, 0x03, 0xEF, 0xBE}},
      {std::make_unique<TIvhSembrikMcTaskLogGet>(protocol, 1), {0x06, 0x01}},
      {std::make_unique<TIvhSembrikMcTaskLogLock>(protocol), {0x06, 0x05}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bytesOf(c.task->Payload()), c.payload) << c.task->className();

  // A range that would run past the 24-bit address space is never sent cut short.
  EXPECT_THROW(TIvhSembrikMcTaskFirmwareUpdateData(protocol, data, 0xFFFFFF), EAssertionFailed);
  // The length travels in a single byte, so 255 is the most one read can ask for; a request for
  // 256 is refused in the constructor.
  EXPECT_THROW(TIvhSembrikMcTaskEepromGet(protocol, 0, 256), EAssertionFailed);

  // A factory reset takes the device a second longer.
  EXPECT_EQ(TIvhSembrikMcTaskFactorySettingsSet(protocol).ReplyTimeout(), connection->ReplyTimeout() + std::chrono::seconds(1));
}

TEST_F(SembrikTasks, TheClockIsTakenWhenTheRequestIsSent) {
  TIvhSembrikMcProtocol* protocol = link();
  script = [](const Bytes&) { return std::vector<std::string>{"\x81"}; };
  // Clocks taken before and after the run bracket the one in the request, since the exact moment
  // of sending is not known to the test.
  const TIvhNativeDeviceClock before = DeviceClockOf(NowUtc());
  ASSERT_EQ(run(std::make_unique<TIvhSembrikMcTaskDateTimeSet>(protocol, true)), testing_support::kSucceeded);
  const TIvhNativeDeviceClock after = DeviceClockOf(NowUtc());
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  // One command byte and seven clock bytes.
  ASSERT_EQ(sent[0].size(), 8u);
  EXPECT_EQ(sent[0][0], 0x22);
  const Bytes clock(sent[0].begin() + 1, sent[0].end());
  // Vectors compare from the first byte on. Equality has to pass on both sides, as the clock need
  // not advance during so short a run.
  EXPECT_GE(clock, Bytes(before.begin(), before.end()));
  EXPECT_LE(clock, Bytes(after.begin(), after.end()));
}

// ---------------------------------------------------------------- replies

TEST_F(SembrikTasks, ReplyHandling) {
  TIvhSembrikMcProtocol* protocol = link();
  // One scripted reply for a task and the outcome it must lead to, both for the job and for the
  // task itself.
  struct Case {
    const char* name;
    // A factory instead of a ready task, because the table is const and a unique pointer could not
    // be moved out of it.
    std::function<std::unique_ptr<TIvhSembrikMcTask>()> make;
    std::string reply;
    int state;
    TIvhMcProtocolTaskResult result;
    std::string logged;  // a line the job's log must hold
  };
  // The minimum length follows the request: a type reply needs its code and four bytes, and a read
  // of 3 bytes needs 1 + 3 = 4. A reply of 82 is a refusal whose second byte is the reason, taken
  // as 00 when absent. The literal "\x7E" is kept apart from "abc" because a hex escape swallows
  // all hex digits that follow it.
  const std::vector<Case> cases = {
      {"type", [&] { return std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, true); },
       std::string("\x71\xE3\x01\x02\x05", 5), testing_support::kSucceeded, TIvhMcProtocolTaskResult::None, ""},
      {"short type", [&] { return std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, true); },
       std::string("\x71\xE3\x01\x02", 4), testing_support::kFailed, TIvhMcProtocolTaskResult::Rejected,
       "Reply packet too short. Expected at least: 5, received: 4"},
      {"write refused", [&] { return std::make_unique<TIvhSembrikMcTaskEepromSet>(protocol, 512, Bytes{1}); },
       "\x82\x0A", testing_support::kFailed, TIvhMcProtocolTaskResult::FailReply, "Reply is fail. Reason: 0A"},
      {"refused without its code", [&] { return std::make_unique<TIvhSembrikMcTaskReboot>(protocol); }, "\x82",
       testing_support::kFailed, TIvhMcProtocolTaskResult::FailReply, "Reply is fail. Reason: 00"},
      {"memory", [&] { return std::make_unique<TIvhSembrikMcTaskEepromGet>(protocol, 16, 3); }, "\x7E" "abc",
       testing_support::kSucceeded, TIvhMcProtocolTaskResult::None, ""},
      {"short memory", [&] { return std::make_unique<TIvhSembrikMcTaskEepromGet>(protocol, 16, 3); }, "\x7E" "ab",
       testing_support::kFailed, TIvhMcProtocolTaskResult::Rejected,
       "Reply packet too short. Expected at least: 4, received: 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = [&c](const Bytes&) { return std::vector<std::string>{c.reply}; };
    std::unique_ptr<TIvhSembrikMcTask> task = c.make();
    // Taken before ownership moves into the job, to read the result and error code afterwards.
    TIvhSembrikMcTask* raw = task.get();
    EXPECT_EQ(run(std::move(task)), c.state);
    inWorker([&] { EXPECT_EQ(raw->Result(), c.result); });
    if (!c.logged.empty()) {
      EXPECT_NE(jobText(job).find(c.logged), std::string::npos) << jobText(job);
    }
    if (c.result == TIvhMcProtocolTaskResult::FailReply) {
      // The cast avoids a sign problem: a plain char may be signed, while the error code is an
      // unsigned byte.
      EXPECT_EQ(raw->ErrorCode(), static_cast<std::uint8_t>(c.reply.size() > 1 ? c.reply[1] : 0));
    }
  }
  // Two cases ask for the type to be published, but just the complete reply leads to an event; the
  // short one is rejected first.
  EXPECT_EQ(count(&TIvhNativeMcEventTypePublish::classRecord, device), 1);
}

TEST_F(SembrikTasks, TypeReplyIsReadAndAnOtherPacketIsLeftToTheProtocol) {
  TIvhSembrikMcProtocol* protocol = link();
  // An unsolicited keep-alive first, then the answer.
  script = [](const Bytes&) { return std::vector<std::string>{"\xB4", std::string("\x71\xE3\x01\x02\x05", 5)}; };
  auto task = std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, false);
  TIvhSembrikMcTaskTypeGet* raw = task.get();
  ASSERT_EQ(run(std::move(task)), testing_support::kSucceeded);
  // The type is sent low byte first, so E3 01 reads as 0x01E3.
  EXPECT_EQ(raw->TypeId(), 0x01E3);
  // The version has the opposite order to the type: 02 05 reads as 0x0205.
  EXPECT_EQ(raw->Version(), 0x0205);
  // The task was built with publishing off, so reading the type must leave no event behind.
  EXPECT_EQ(count(&TIvhNativeMcEventTypePublish::classRecord), 0);
  // The protocol acknowledged the keep-alive on its own.
  const auto sent = sentOn(port);
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const MemoryPort::Sent& s) { return text(s.Bytes) == "A\x81"; }));
}

TEST_F(SembrikTasks, AddressedRepliesMatchTheDeviceAndTheSubCode) {
  // The smallest concrete addressed task: it supplies just the sub-code to expect, and IsMyReply()
  // is called on it directly without running a job.
  class SubCodeGet : public TIvhSembrikMcTaskSpecificGet {
  public:
    using TIvhSembrikMcTaskSpecificGet::TIvhSembrikMcTaskSpecificGet;
    [[nodiscard]] std::uint8_t ReplyCode() const override { return 0x0B; }
  };
  TIvhSembrikMcProtocol* protocol = link();
  SubCodeGet task(protocol);
  // An addressed reply holds 92, the address code low byte first, then the sub-code. Both the
  // address and the sub-code have to match, and a packet that ends before the sub-code is not
  // claimed.
  auto mine = [&](std::string payload) {
    const Bytes bytes(payload.begin(), payload.end());
    return task.IsMyReply({bytes, bytes});
  };
  EXPECT_TRUE(mine(std::string("\x92\x25\x00\x0B", 4)));
  EXPECT_FALSE(mine(std::string("\x92\x26\x00\x0B", 4)));  // another device's
  EXPECT_FALSE(mine(std::string("\x92\x25\x00\x0C", 4)));
  EXPECT_FALSE(mine(std::string("\x92\x25\x00", 3)));      // too short to tell
  EXPECT_FALSE(mine("\x0B"));
  EXPECT_EQ(task.AddressCode(), kAddressCode);
}

TEST_F(SembrikTasks, StateRepliesAreDecodedAndAMalformedStreamIsRejected) {
  TIvhSembrikMcProtocol* protocol = link();
  // A reply code with nothing after it is a valid answer with no records, whereas an unknown or
  // cut element fails the task and leaves no records.
  struct Case {
    std::string reply;
    int state;
    std::size_t records;
  };
  // The first reply is given with its length because it contains a zero byte. Built from the bare
  // literal it would stop there and turn into the last case.
  const std::vector<Case> cases = {
      {std::string("\x73\x06\x00", 3), testing_support::kSucceeded, 1},
      {"\x73", testing_support::kSucceeded, 0},
      {"\x73\xFF", testing_support::kFailed, 0},
      {"\x73\x06", testing_support::kFailed, 0},  // the mode byte is missing
  };
  for (const Case& c : cases) {
    script = [&c](const Bytes&) { return std::vector<std::string>{c.reply}; };
    auto task = std::make_unique<TIvhSembrikMcTaskStateGet>(protocol, true);
    TIvhSembrikMcTaskStateGet* raw = task.get();
    EXPECT_EQ(run(std::move(task)), c.state) << testing::PrintToString(c.reply);
    inWorker([&] {
      // A fatal assertion returns from this lambda only, which is still enough to keep the index
      // below from reading an empty list.
      ASSERT_EQ(raw->States().size(), c.records);
      if (c.records) {
        EXPECT_TRUE(raw->States()[0].StateBit(SembrikState::kModeProgramming));
      }
      if (c.state == testing_support::kFailed) {
        EXPECT_EQ(raw->Result(), TIvhMcProtocolTaskResult::Rejected);
      }
    });
  }
  // Published once: the empty answer publishes nothing.
  ASSERT_TRUE(runUntil([&] { return count(&TIvhNativeMcEventSourceStatePublish::classRecord, device) == 1; }));
}

// ---------------------------------------------------------------- memory

TEST_F(SembrikTasks, MemoryIsReadPageByPageIntoOneImageAndWrittenBack) {
  // A link with the payload limit of the enciphered UDP transport.
  TIvhSembrikMcProtocol* protocol = link({.MaxPayload = 871});
  // Two pages of 4096 bytes, so the write further down can cross the border between them.
  Bytes memory(8192);
  // i * 7 alone repeats every 256 bytes. Adding i / 256 makes equal places in neighbouring blocks
  // differ, so data read from an address wrong by 256 would be noticed.
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  std::vector<std::string> modes;
  script = [&](const Bytes& r) -> std::vector<std::string> {
    // The address is in bytes 1 to 3, low byte first. Shorter requests, such as a three-byte mode
    // set, have none and get 0.
    const std::uint32_t address = r.size() >= 4 ? r[1] | r[2] << 8 | r[3] << 16 : 0;
    switch (r[0]) {
      case 0x0E:
        return {"\x7E" + text(Bytes(memory.begin() + address, memory.begin() + address + r[4]))};
      case 0x2C:
        std::copy(r.begin() + 4, r.end(), memory.begin() + address);
        return {"\x81"};
      case 0x2E:
        // Keeps the state sets in order of arrival, to show that one came before the write and one
        // after it.
        modes.push_back(text(r));
        return {"\x81"};
      default:
        // A request that the simulated memory does not know is refused, which fails the job
        // instead of passing unnoticed.
        return {"\x82\x01"};
    }
  };

  auto read = std::make_unique<TIvhSembrikMcTaskEepromGetEx>(protocol, 512, 499, 4096);
  TIvhSembrikMcTaskEepromGetEx* reader = read.get();
  std::int32_t last = -1;
  // Asks for the last child that belongs to the chunk starting at child 0; with two reads that is
  // index 1.
  reader->GetLastChunkIndex(0, last);
  EXPECT_EQ(last, 1);
  // The split comes from the one-byte read length, not from the 871-byte link: 499 = 255 + 244,
  // and the second read starts at 512 + 255 = 767, sent as FF 02 00.
  EXPECT_EQ(childPayloads(*reader), (std::vector<Bytes>{{0x0E, 0x00, 0x02, 0x00, 255}, {0x0E, 0xFF, 0x02, 0x00, 244}}));
  ASSERT_EQ(run(std::move(read)), testing_support::kSucceeded);
  const Bytes image = reader->Data();
  EXPECT_EQ(image, Bytes(memory.begin() + 512, memory.begin() + 1011));

  // Written back changed, across a page boundary, with the device's mode set around it.
  Bytes changed(600);
  for (std::size_t i = 0; i < changed.size(); ++i) changed[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  // The 12 is the state bit to set once the data is written; it shows up below as mode byte 0F.
  // The write starts at 4000.
  auto write = std::make_unique<TIvhSembrikMcTaskEepromSetEx>(protocol, false, 12, 4000, changed, 4096);
  std::vector<Bytes> writes;
  // Leaves out the two state sets that surround the data.
  for (const Bytes& p : childPayloads(*write))
    if (p[0] == 0x2C) writes.push_back(p);
  ASSERT_EQ(writes.size(), 2u);  // 96 bytes to the page's end, then 504 (871 - 4 at most)
  EXPECT_EQ(writes[0].size(), 4u + 96);
  EXPECT_EQ(writes[1].size(), 4u + 504);
  ASSERT_EQ(run(std::move(write)), testing_support::kSucceeded);
  EXPECT_EQ(Bytes(memory.begin() + 4000, memory.begin() + 4600), changed);
  // Mode 0 is set before the data and mode 15 after it. The first string needs its explicit length
  // because it ends in a zero byte.
  EXPECT_EQ(modes, (std::vector<std::string>{std::string("\x2E\x06\x00", 3), "\x2E\x06\x0F"}));

  // A refused chunk stops the write there.
  script = [](const Bytes& r) { return std::vector<std::string>{r[0] == 0x2C ? "\x82\x0A" : "\x81"}; };
  // The port still lists the requests of the earlier runs, so only the difference belongs to the
  // refused write.
  const std::size_t before = requests().size();
  EXPECT_EQ(run(std::make_unique<TIvhSembrikMcTaskEepromSetEx>(protocol, false, 40, 0, changed, 64)),
            testing_support::kFailed);
  EXPECT_EQ(requests().size(), before + 2);  // the mode, then the first chunk
}

TEST_F(SembrikTasks, WriteWithoutAFinalStateBitSendsAnEmptyStateSet) {
  TIvhSembrikMcProtocol* protocol = link({.MaxPayload = 20});
  const Bytes data(20, 0x11);
  // Four bytes of each payload go to the command and address, leaving 16 of the 20 for data, so 20
  // bytes need requests of 16 and 4. State bit 40 gives no stream element.
  TIvhSembrikMcTaskEepromSetEx write(protocol, false, 40, 0, data, 0);
  const auto payloads = childPayloads(write);
  ASSERT_EQ(payloads.size(), 4u);  // mode, 16 + 4 bytes, final state
  EXPECT_EQ(payloads.front(), (Bytes{0x2E, 6, 0}));
  EXPECT_EQ(payloads[1].size(), 20u);
  EXPECT_EQ(payloads[2].size(), 8u);
  // The closing state set is still part of the sequence, reduced to its bare command byte.
  EXPECT_EQ(payloads.back(), (Bytes{0x2E}));
}

// ---------------------------------------------------------------- log emptying

TEST_F(SembrikTasks, EmptyingTheLogReadsItOverSerialAndWaitsForItOverANetwork) {
  // Pairs a kind of link with the steps expected on it. A device that can lock its log gets the
  // lock request ahead of the read.
  struct Case {
    LinkOptions options;
    std::vector<std::string> classes;
  };
  const std::vector<Case> cases = {
      {{}, {"TIvhSembrikMcTaskLogGetFull", "TIvhSembrikMcTaskStateSet"}},
      {{.Network = true}, {"TIvhNativeMcTaskLogWaitEmpty", "TIvhSembrikMcTaskStateSet"}},
      {{.LogLock = true}, {"TIvhSembrikMcTaskLogLock", "TIvhSembrikMcTaskLogGetFull", "TIvhSembrikMcTaskStateSet"}},
  };
  for (const Case& c : cases) {
    // Each round builds a new link, since the options are fixed when the connection is made.
    TIvhSembrikMcProtocol* protocol = link(c.options);
    TIvhSembrikMcTaskLogEnsureEmpty task(protocol, 21);
    EXPECT_EQ(childClasses(task), c.classes);
    // The block ends by setting the state bit it was given: bit 21 is sent as mode 4.
    EXPECT_EQ(bytesOf(static_cast<TIvhMcProtocolTask*>(task.Child(task.ChildCount() - 1))->Payload()),
              (Bytes{0x2E, 6, 4}));
    std::int32_t last = -1;
    task.GetLastChunkIndex(0, last);
    // The chunk that begins at child 0 reaches to the end of the block.
    EXPECT_EQ(last, task.ChildCount() - 1);
  }

  TIvhSembrikMcProtocol* protocol = link();
  // With the second argument true, emptying the log comes ahead of the mode change and the data.
  TIvhSembrikMcTaskEepromSetEx write(protocol, true, 12, 0, Bytes(4), 0);
  EXPECT_EQ(write.Child(0)->className(), "TIvhSembrikMcTaskLogEnsureEmpty");
}

// A device log of 7-byte records served one at a time; a record is dropped
// once the workstation says it took it.
struct DeviceLog {
  // Event codes of the records still held, oldest first; the front one is served next.
  std::vector<std::uint8_t> codes;
  // Each request is noted in full, so tests can check the exact exchange.
  std::vector<Bytes> requests;

  std::vector<std::string> answer(const Bytes& r) {
    requests.push_back(r);
    if (r[0] != 0x06) return {"\x82\x01"};
    if (r[1] == 0x01) {
      if (codes.empty()) return {std::string("\x75\x00", 2)};
      // Event code, then 12:30:15 on 5 March 2024.
      const Bytes record = {codes.front(), 12, 30, 15, 5, 3, 28};
      // The byte after 75 tells whether more records follow this one. It is 0 for the last record,
      // which lets the reader stop without asking again.
      return {std::string("\x75") + (codes.size() > 1 ? '\x01' : '\x00') + text(record)};
    }
    // The count of records taken is sent low byte first, so 6, 3, 1, 0 drops one. The minimum
    // keeps a count larger than the log from erasing past its end.
    if (r[1] == 0x03 && r.size() == 4)
      codes.erase(codes.begin(), codes.begin() + std::min<std::size_t>(codes.size(), r[2] | r[3] << 8));
    // Other log requests are acknowledged without change. That includes 6, 4, so a record the
    // owner refused stays at the front and is served again.
    return {"\x81"};
  }
};

TEST_F(SembrikTasks, TheLogIsReadToItsEndAndEachRecordIsAnsweredAfterTheOwnerTookIt) {
  TIvhSembrikMcProtocol* protocol = link();
  DeviceLog log{{5, 9, 17}, {}};
  script = [&log](const Bytes& r) { return log.answer(r); };

  // The owner refuses the second record once: the device is told so and
  // keeps it, and it comes again.
  struct Owner {
    // Codes of the records the owner accepted; a refused call throws before it adds anything.
    std::vector<std::int32_t> codes;
    int calls = 0;
    // Numbers of the calls to refuse, counted from 1 because calls is raised before the lookup.
    std::vector<int> refused = {2};
    void onEvent(TObject*, const TIvcNotification& notification) {
      auto* event = static_cast<TIvhNativeMcEventLogPublish*>(notification.Instance);
      // The exception is how an owner signals that it did not take the records, and the reading
      // task has to turn it into an answer to the device.
      if (std::find(refused.begin(), refused.end(), ++calls) != refused.end())
        throw Exception("owner refused the records");
      for (const TIvhNativeMcLogRecord& record : event->Records) codes.push_back(record.EventCode);
    }
  } owner;
  TIvcSubscriptionRequest request;
  request.Init(nullptr, &TIvhNativeMcEventLogPublish::classRecord, TIvcInstanceState::ivcInstanceCreated,
               ivcSourceOwnClient, false, nullptr, TIvcNotificationHandler::bind<&Owner::onEvent>(&owner));
  TIvcSubscriptionId id;
  ASSERT_TRUE(manager->Subscribe(request, id));

  EXPECT_EQ(run(std::make_unique<TIvhSembrikMcTaskLogGetFull>(protocol)), testing_support::kSucceeded);
  manager->Unsubscribe(id);
  inWorker([] {});  // the device's bookkeeping is read in the worker

  // Published event codes carry this bit above the device's own one-byte code, so code 5 arrives
  // as 0x1000005.
  const std::int32_t tag = std::int32_t{1} << 24;
  EXPECT_EQ(owner.codes, (std::vector<std::int32_t>{tag | 5, tag | 9, tag | 17}));
  // Record 5 is read and confirmed with 6, 3. Record 9 is read, refused with 6, 4, then read again
  // and confirmed. Record 17 comes with a zero follow-on byte, so the exchange ends after its
  // confirmation.
  const std::vector<Bytes> expected = {{6, 1}, {6, 3, 1, 0}, {6, 1}, {6, 4}, {6, 1}, {6, 3, 1, 0}, {6, 1}, {6, 3, 1, 0}};
  EXPECT_EQ(requests(), expected);
  EXPECT_TRUE(log.codes.empty());

  // The refusal is in the job's log (a loop's next round drops the lines of
  // the round before, so one round on its own shows it).
  log.codes = {33};
  // Aims at the next call, whatever number the first part has reached.
  owner.refused = {owner.calls + 1};
  ASSERT_TRUE(manager->Subscribe(request, id));
  // A refusal by the owner does not fail the job; it shows in the log text and in the answer sent
  // to the device.
  EXPECT_EQ(run(std::make_unique<TIvhSembrikMcTaskLogGetEx>(protocol)), testing_support::kSucceeded);
  manager->Unsubscribe(id);
  EXPECT_NE(jobText(job).find("TIvhSembrikMcTaskLogPublish: Log publish failed. Reason: owner refused the records"),
            std::string::npos)
      << jobText(job);
  EXPECT_EQ(log.requests.back(), (Bytes{6, 4}));
  // The record was not confirmed, so the device must still have it.
  EXPECT_EQ(log.codes.size(), 1u);

  // An empty log ends the read at once; a cut record rejects the reply.
  log.codes.clear();
  EXPECT_EQ(run(std::make_unique<TIvhSembrikMcTaskLogGetFull>(protocol)), testing_support::kSucceeded);
  // After the follow-on byte there are 3 of a record's 7 bytes, and the reply must be rejected
  // whole, without a partial record in the result.
  script = [](const Bytes&) { return std::vector<std::string>{std::string("\x75\x00\x05\x0C\x1E", 5)}; };
  auto get = std::make_unique<TIvhSembrikMcTaskLogGet>(protocol, 1);
  TIvhSembrikMcTaskLogGet* raw = get.get();
  EXPECT_EQ(run(std::move(get)), testing_support::kFailed);
  inWorker([&] {
    EXPECT_EQ(raw->Result(), TIvhMcProtocolTaskResult::Rejected);
    EXPECT_TRUE(raw->Records().empty());
  });
}

// ---------------------------------------------------------------- firmware

// A format-2 firmware file for the device type holding the blocks.
Bytes firmwareFile(std::uint32_t deviceType, std::initializer_list<Bytes> blocks) {
  return testing_support::firmwareVersion2(blocks, deviceType);
}
using testing_support::firmwareBlock;

// Callers pass a temporary file and go on using the firmware after it is gone, so they depend on
// the result not pointing into these bytes.
TIvhNativeMdFirmware firmwareOf(const Bytes& file) { return TIvhNativeMdFirmware(file.data(), file.size()); }

TEST_F(SembrikTasks, FirmwareIsSentHeaderFirstThenPageByPageAndCheckedByCrc) {
  // 64 bytes of data a request at most.
  TIvhSembrikMcProtocol* protocol = link({.MaxPayload = 69});
  Bytes data(32 + 100);  // a kind-2 block: a 32-byte header, then a 100-byte image
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
  // The block starts at 0x1000 for device type 499, the same type that the update is told to
  // expect.
  const TIvhNativeMdFirmware firmware = firmwareOf(firmwareFile(499, {firmwareBlock(2, 0x1000, data)}));

  // The target's memory for this block. Addresses are taken relative to 0x1000, the block's start.
  Bytes received(data.size());
  std::vector<Bytes> others;
  script = [&](const Bytes& r) {
    if (r.size() > 5 && r[0] == 0xBA && r[1] == 0x02) {
      const std::uint32_t address = r[2] | r[3] << 8 | r[4] << 16;
      std::copy(r.begin() + 5, r.end(), received.begin() + (address - 0x1000));
    } else {
      // Everything that is not a data request: two state sets, the start and the CRC, which makes
      // the four counted at the end.
      others.push_back(r);
    }
    return std::vector<std::string>{"\x81"};
  };
  // The arguments after the protocol ask for the mode set to be kept, the log to be left alone and
  // pages of 64 bytes.
  auto update = std::make_unique<TIvhSembrikMcTaskFirmwareUpdate>(protocol, false, 0, 64, firmware, 499);
  const std::vector<Bytes> payloads = childPayloads(*update);
  // Two state sets, the start, the header, two image chunks and the CRC.
  ASSERT_EQ(payloads.size(), 7u);
  EXPECT_EQ(payloads[0], (Bytes{0x2E, 12, 5, 0}));
  EXPECT_EQ(payloads[1], (Bytes{0x2E, 6, 4}));
  EXPECT_EQ(payloads[2], (Bytes{0xBA, 0x01}));
  EXPECT_EQ(Bytes(payloads[3].begin(), payloads[3].begin() + 5), (Bytes{0xBA, 0x02, 0x00, 0x10, 0x00}));
  EXPECT_EQ(payloads[3].size(), 5u + 32);
  // The image's chunks follow the pages of the block's address and go past the header.
  EXPECT_EQ(Bytes(payloads[4].begin(), payloads[4].begin() + 5), (Bytes{0xBA, 0x02, 0x20, 0x10, 0x00}));
  // The limit of 69 leaves 64 data bytes after the 5 of command and address. The 100-byte image is
  // therefore cut into 64 and 36, the second chunk starting at 0x1020 + 0x40 = 0x1060.
  EXPECT_EQ(payloads[4].size(), 5u + 64);
  EXPECT_EQ(Bytes(payloads[5].begin(), payloads[5].begin() + 5), (Bytes{0xBA, 0x02, 0x60, 0x10, 0x00}));
  EXPECT_EQ(payloads[5].size(), 5u + 36);
  // The checksum runs over header and image together, as stored in the block, and is sent low byte
  // first.
  const std::uint16_t crc = TIvcHashCrc16::Default().Compute(data.data(), data.size());
  EXPECT_EQ(payloads[6], (Bytes{0xBA, 0x03, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)}));

  ASSERT_EQ(run(std::move(update)), testing_support::kSucceeded);
  EXPECT_EQ(received, data);
  EXPECT_EQ(others.size(), 4u);

  // The log is emptied before the transfer (mode 1) or after the data (mode 2);
  // with the mode set skipped the transfer starts at the bit-21 state.
  struct Variant {
    bool skipModeSet;
    int logMode;
    std::vector<std::string> head, tail;
  };
  const std::vector<Variant> variants = {
      {true, 0, {"TIvhSembrikMcTaskStateSet", "TIvhSembrikMcTaskFirmwareUpdateStart"}, {"TIvhSembrikMcTaskFirmwareUpdateData", "TIvhSembrikMcTaskFirmwareUpdateCrc"}},
      {false, 1, {"TIvhSembrikMcTaskStateSet", "TIvhSembrikMcTaskLogEnsureEmpty", "TIvhSembrikMcTaskStateSet"}, {"TIvhSembrikMcTaskFirmwareUpdateData", "TIvhSembrikMcTaskFirmwareUpdateCrc"}},
      {true, 2, {"TIvhSembrikMcTaskStateSet", "TIvhSembrikMcTaskFirmwareUpdateStart"}, {"TIvhSembrikMcTaskLogEnsureEmpty", "TIvhSembrikMcTaskFirmwareUpdateCrc"}},
  };
  for (const Variant& v : variants) {
    // The expected device type is left out here, so the file's own type does not stop the update
    // from being built.
    TIvhSembrikMcTaskFirmwareUpdate task(protocol, v.skipModeSet, v.logMode, 64, firmware);
    const auto classes = childClasses(task);
    EXPECT_EQ(std::vector<std::string>(classes.begin(), classes.begin() + v.head.size()), v.head);
    EXPECT_EQ(std::vector<std::string>(classes.end() - v.tail.size(), classes.end()), v.tail);
  }
}

TEST_F(SembrikTasks, AFirmwareFileThatCannotBeSentWholeAndRightIsRefusedBeforeAnythingIsSent) {
  TIvhSembrikMcProtocol* protocol = link();
  // 48 bytes: a 32-byte header and a 16-byte image.
  const Bytes data(48, 0x5A);
  struct Case {
    Bytes file;
    // 0 stands for a type that is not known, which switches the comparison off. Otherwise the low
    // 16 bits are compared, so a file for 0x10000 + 499 suits a device that reports 499.
    std::uint32_t expectedType;
    std::string message;  // empty: accepted
  };
  // In the last row the block starts 16 bytes below the end of the 24-bit address space, so its 48
  // bytes cannot fit, and the file is refused although the type check is off.
  const std::vector<Case> cases = {
      {firmwareFile(499, {firmwareBlock(2, 0, data)}), 0, ""},       // type unknown: no check
      {firmwareFile(499, {firmwareBlock(2, 0, data)}), 499, ""},
      {firmwareFile(0x10000 + 499, {firmwareBlock(2, 0, data)}), 499, ""},  // devices report 16 bits
      {firmwareFile(6882, {firmwareBlock(2, 0, data)}), 499,
       "Firmware file is made for device type 6882, not for this device's type 499"},
      {firmwareFile(499, {firmwareBlock(2, 0, data), firmwareBlock(2, 0x8000, data)}), 499,
       "Firmware file has 2 blocks; only a file of one block can be sent whole"},
      {firmwareFile(499, {firmwareBlock(2, 0xFFFFF0, data)}), 0, "Firmware block lies beyond the device's address range"},
  };
  for (const Case& c : cases) {
    const TIvhNativeMdFirmware firmware = firmwareOf(c.file);
    // The checks happen in the constructor, so building the task is enough and no job is run.
    try {
      TIvhSembrikMcTaskFirmwareUpdate task(protocol, false, 0, 64, firmware, c.expectedType);
      // Reached when the file was accepted, which is right just for rows without a message. A
      // failed expectation does not throw, so it cannot end up in the handler below.
      EXPECT_EQ(c.message, "");
    } catch (const Exception& e) {
      // An unexpected refusal fails here too, as its text differs from the empty message.
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // Covers all the cases at once, since they share a single port.
  EXPECT_TRUE(requests().empty());
}

} // namespace
} // namespace Ivra
