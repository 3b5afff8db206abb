/*
 * Checks the Torvix decoders on literal bytes, then runs memory and log tasks as jobs against a
 * scripted device. In the task tests a request goes through the connection to the in-memory port,
 * whose send handler records it, passes it to the test's device function and queues the answer
 * back to the worker. Log records come back by another way, through a subscription that collects
 * their indexes. A test sets the device function before it runs a task, and reads the recorded
 * requests in the worker, which fills them.
 */
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Frameworks/Hardware/Native/Torvix/Management/Classes.h"
#include "Hardware/Management/LinkFixture.h"

namespace Ivra {
namespace {

using Bytes = std::vector<std::uint8_t>;
using R = TIvhNativeMcLogRecord;

std::vector<TIvhNativeMcSourceState> decode(std::uint8_t code, const Bytes& data, bool& ok) {
  TIvhNativeMcSourceStateGrowArray states = CreateSourceStateArray();
  ok = DecodeTorvixEventStates(code, data, states);
  // Count says how many entries were filled, so the copy stops there and not at the end of Items.
  return {states.Items.begin(), states.Items.begin() + states.Count};
}

// The state bits set in a record, lowest first.
std::vector<int> bitsOf(const TIvhNativeMcSourceState& state) {
  std::vector<int> bits;
  for (int bit = 0; bit < 40; ++bit)
    if (state.StateBit(bit)) bits.push_back(bit);
  return bits;
}

// The term i >> 8 is what tells 256-byte pages apart. i * 7 alone repeats every 256 bytes, so data
// read from a wrong page would look right; with it, offset 0 holds 0 and offset 0x100 holds 1.
Bytes bytePatternOf(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  return b;
}

// The device's record counter is 32 bits wide and wraps; so do the indexes
// counted up from a reply's first one.
TEST(TorvixLog, RecordIndexesWrapAsTheDevicesCounter) {
  const struct {
    std::uint32_t first;
    std::uint32_t second;
  } cases[] = {{0x7FFFFFFF, 0x80000000}, {0xFFFFFFFF, 0}};
  // The two starts cover the step into the sign bit, 0x7FFFFFFF to 0x80000000, and the step past
  // the end, 0xFFFFFFFF to 0.
  for (const auto& c : cases) {
    Bytes reply = {0x92, 0x25, 0x00, 0x06, 0x00, static_cast<std::uint8_t>(c.first),
                   static_cast<std::uint8_t>(c.first >> 8), static_cast<std::uint8_t>(c.first >> 16),
                   static_cast<std::uint8_t>(c.first >> 24)};
    // Two all-zero records are enough, as this test looks at the numbering alone.
    reply.resize(reply.size() + 2 * kTorvixLogRecordSize);
    TIvhTorvixMcLogReply parsed;
    ASSERT_TRUE(ParseTorvixLogReply(reply, parsed));
    EXPECT_EQ(parsed.FirstIndex, c.first);
    ASSERT_EQ(parsed.Records.size(), 2u);
    // Compared as unsigned, because indexes from 0x80000000 on are negative in a signed 32-bit
    // field.
    EXPECT_EQ(static_cast<std::uint32_t>(parsed.Records[0].RecordIndex), c.first);
    EXPECT_EQ(static_cast<std::uint32_t>(parsed.Records[1].RecordIndex), c.second);
  }
}

TEST(TorvixLog, ReplyRecordsCountUpFromTheFirstIndex) {
  // The nine bytes before the records end with the flag for more records, here 1, and the first
  // index, low byte first.
  const Bytes reply = {0x92, 0x25, 0x00, 0x06, 0x01, 10, 0, 0, 0,
                       0x01, 0x02, 0xAB, 0xCD, 0x07, 0x03, 0x04,   // record 10
                       0x00, 0x09, 0x00, 0x10, 0xFF, 0x00, 0x01};  // record 11
  TIvhTorvixMcLogReply parsed;
  ASSERT_TRUE(ParseTorvixLogReply(reply, parsed));
  EXPECT_TRUE(parsed.More);
  EXPECT_EQ(parsed.FirstIndex, 10u);
  ASSERT_EQ(parsed.Records.size(), 2u);
  const R& first = parsed.Records[0];
  // Inside a record the two-byte values are high byte first, unlike the index in the header: 01 02
  // reads as 0x0102 and 03 04 as 0x0304.
  EXPECT_EQ(first.Word0, 0x0102);
  EXPECT_EQ(first.EventCode, 0x0300ABCD);
  EXPECT_EQ(first.Word3, 0x07);
  EXPECT_EQ(first.Word2, 0x0304);
  EXPECT_EQ(first.RecordIndex, 10);
  // Flags name the fields that carry a value. The date is not among them, so its 0.0 means absent
  // and not a moment in time.
  EXPECT_EQ(first.Flags, R::ivhWord0 | R::ivhWord3 | R::ivhWord2 | R::ivhRecordIndex);
  EXPECT_EQ(first.DateTime, 0.0);  // the family's records carry no time
  EXPECT_EQ(parsed.Records[1].RecordIndex, 11);
  EXPECT_EQ(parsed.Records[1].Word3, 0xFF);
}

TEST(TorvixLog, RecordAreaMustBeWholeRecords) {
  // Exactly the nine header bytes. This is a valid reply with no records, while one byte less, as
  // in the last check, is refused.
  Bytes header = {0x92, 0x25, 0x00, 0x06, 0x00, 3, 0, 0, 0};
  TIvhTorvixMcLogReply parsed;
  EXPECT_TRUE(ParseTorvixLogReply(header, parsed));  // no records
  EXPECT_TRUE(parsed.Records.empty());
  Bytes thirteen = header;
  // 13 bytes are one record of 7 and 6 bytes of another; the reply fails as a whole instead of
  // giving the one complete record.
  thirteen.resize(header.size() + 13);
  EXPECT_FALSE(ParseTorvixLogReply(thirteen, parsed));
  EXPECT_FALSE(ParseTorvixLogReply(Bytes(header.begin(), header.end() - 1), parsed));
}

TEST(TorvixStates, CountedPairsGiveOneRecordPerField) {
  bool ok = false;
  // 0x65: fields 1, 2, 3, 0 from the lowest bits up.
  auto states = decode(0x65, {4, 0b00'11'10'01}, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(states.size(), 4u);
  // The data holds a count and then two-bit fields. In a field the low bit sets state bit 11 and
  // the high bit sets state bit 4, so 3 sets both. A field of 0 still gives a record, with no
  // bits, so indexes follow the field positions.
  EXPECT_EQ(states[0].SourceKind, 2);
  EXPECT_EQ(states[0].SourceIndex, 0);
  EXPECT_EQ(bitsOf(states[0]), std::vector<int>{11});
  EXPECT_EQ(bitsOf(states[1]), std::vector<int>{4});
  EXPECT_EQ(bitsOf(states[2]), (std::vector<int>{4, 11}));
  EXPECT_TRUE(bitsOf(states[3]).empty());
  EXPECT_EQ(states[3].SourceIndex, 3);

  // 0x63 and 0x64 start at their first index; five fields reach a second byte.
  const std::vector<int> inputs[] = {{}, {1}, {2}, {3}};
  // For 0x63 a field value is the number of the state bit itself; for 0x64 it is that plus 4, so
  // 1, 2 and 3 become bits 5, 6 and 7. Zero sets nothing in either.
  const std::vector<int> outputs[] = {{}, {5}, {6}, {7}};
  for (std::uint8_t code : {0x63, 0x64}) {
    // The data is the count 5, the first index 20 and two bytes of fields. The first byte gives 0,
    // 1, 2, 3 from its low end, and the fifth field, 1, is the lowest pair of the second byte.
    states = decode(code, {5, 20, 0b11'10'01'00, 0b01}, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(states.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(states[i].SourceKind, code == 0x63 ? 1 : 3);
      EXPECT_EQ(states[i].SourceIndex, 20 + i);
      // The fifth field repeats the value 1, hence the index 1 for i = 4.
      EXPECT_EQ(bitsOf(states[i]), (code == 0x63 ? inputs : outputs)[i < 4 ? i : 1]) << int(code) << " " << i;
    }
  }
}

TEST(TorvixStates, SignalLevelAndLinkFlags) {
  bool ok = false;
  struct Level {
    std::uint8_t b;
    std::int32_t value;
  };
  // The value is twice the byte less 113: 10 gives -93 and 31 gives -51. The byte 200 gives -51 as
  // well, so the result is held at the level for 31.
  for (const Level& level : {Level{10, -93}, Level{31, -51}, Level{200, -51}}) {
    auto states = decode(0x70, {level.b}, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].SourceKind, 8);
    EXPECT_EQ(states[0].SourceIndex, 1);
    EXPECT_EQ(states[0].ValueA, level.value);
    EXPECT_TRUE(states[0].Flags & TIvhNativeMcSourceState::ivhValueA);
  }

  // f bits 0, 1, 3 and 5: bit 3 wins over bit 1 for the second record.
  auto states = decode(0x66, {0x00, 0b10'1011}, ok);
  // One flag byte gives three records, whatever its bits are, in the fixed order of kinds 5, 4 and
  // 6.
  ASSERT_TRUE(ok);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].SourceKind, 5);
  EXPECT_EQ(bitsOf(states[0]), std::vector<int>{7});
  EXPECT_EQ(states[1].SourceKind, 4);
  EXPECT_EQ(bitsOf(states[1]), std::vector<int>{7});
  EXPECT_EQ(states[2].SourceKind, 6);
  EXPECT_EQ(bitsOf(states[2]), std::vector<int>{6});
  // With bit 1 alone the second record shows state 8; above, bit 3 was set too and the record
  // showed 7 without 8.
  states = decode(0x66, {0x00, 0b10}, ok);
  EXPECT_EQ(bitsOf(states[1]), std::vector<int>{8});
  EXPECT_TRUE(bitsOf(states[0]).empty() && bitsOf(states[2]).empty());
  for (const auto& state : states) EXPECT_EQ(state.SourceIndex, 1);
}

// A count taken from the record must never read past what arrived.
TEST(TorvixStates, ShortDataAddsNothing) {
  const struct {
    std::uint8_t code;
    Bytes data;
  } cases[] = {
      {0x65, {}},
      {0x65, {5, 0xFF}},         // five fields need two bytes
      {0x63, {1}},               // no first index
      {0x64, {9, 0, 0xFF, 0xFF}},  // nine fields need three bytes
      {0x70, {}},
      {0x66, {0x01}},
      {0x99, {1, 2, 3}},         // not a state code
  };
  for (const auto& c : cases) {
    // Starts as true, so the decoder must write false itself for the check to pass.
    bool ok = true;
    EXPECT_TRUE(decode(c.code, c.data, ok).empty()) << int(c.code);
    EXPECT_FALSE(ok) << int(c.code);
  }
  bool ok = false;
  // A count of 0 differs from the empty data in the first case above: the count byte is there and
  // asks for nothing more.
  EXPECT_TRUE(decode(0x65, {0}, ok).empty());  // no fields at all is well formed
  EXPECT_TRUE(ok);
}

// ---------------------------------------------------------------- addressed tasks

using testing_support::kFailed;
using testing_support::kSucceeded;
using testing_support::MemoryPort;

// Stands in the second byte of requests and replies, and the device object in SetUp is created
// with it.
constexpr std::uint8_t kAddressCode = 0x25;

// A serial-sized link: 247 payload bytes.
class SerialSizedTransport : public testing_support::MemoryTransport {
public:
  // This limit is what splits a long memory read: a memory reply has 7 bytes before its data,
  // which leaves 247 - 7 = 240 bytes for each request.
  [[nodiscard]] int MaxPayload() const override { return 247; }
};

class TorvixConnection : public TIvhMcConnectionLocal {
public:
  TorvixConnection(TIvhMcPort* port, TIvhMcDevice* device)
      : TIvhMcConnectionLocal(port, true, std::chrono::seconds(1), {}, std::make_unique<TIvhTorvixMcProtocol>(),
                              std::make_unique<SerialSizedTransport>(), device) {}
  [[nodiscard]] bool IsNetwork() const override { return false; }
  // Hands out the protocol installed by the constructor as the type the tasks take. The cast is
  // not checked at run time, so it must change along with the constructor.
  TIvhSembrikMcProtocol* protocol() const { return static_cast<TIvhSembrikMcProtocol*>(Command()); }
};

// A device played by a function from request payload to reply payload (no
// reply when it answers an empty one).
class TorvixTasks : public testing_support::LinkFixture {
protected:
  using Device = std::function<Bytes(const Bytes& request)>;

  void SetUp() override {
    LinkFixture::SetUp();
    port = makePort(true, [this](MemoryPort& p) {
      p.OnSend = [this](MemoryPort& sender, const MemoryPort::Sent& sent) {
        // Packets without the leading 'Q' are not requests for the scripted device and get no
        // answer. The mark is dropped, so offsets in the tests count from the request's own first
        // byte.
        if (sent.Bytes.empty() || sent.Bytes[0] != 'Q') return;
        const Bytes request(sent.Bytes.begin() + 1, sent.Bytes.end());
        // Recorded before the device is asked, so requests left without a reply are counted too.
        requests.push_back(request);
        // Calling an unset std::function throws, so a test must assign device before it starts a
        // task.
        const Bytes reply = device(request);
        if (reply.empty()) return;
        // The reply is queued for the worker and not fed here, so the send that caused it returns
        // first. The packet is built now and stored in the queued function.
        sender.QueueToWorker([&sender, packet = testing_support::incomingPacket(
                                            1, 0, std::string(reply.begin(), reply.end()))] { sender.FeedParsers(packet); });
      };
    });
    auto* native = TIvhNativeMcDevice::Create(manager.get(), kAddressCode);
    inWorker([&] { native->AddIdentifier(1); });
    connection = TIvhMcObjectExternal::Make<TorvixConnection>(manager.get(), port, native);
    inWorker([] {});
    // The subscription is limited to log publish events, which is what makes the cast in onLog
    // valid.
    TIvcSubscriptionRequest request;
    request.Init(nullptr, &TIvhNativeMcEventLogPublish::classRecord, TIvcInstanceState::ivcInstanceCreated,
                 ivcSourceOwnClient, false, nullptr, TIvcNotificationHandler::bind<&TorvixTasks::onLog>(this));
    ASSERT_TRUE(manager->Subscribe(request, logs_));
  }
  void TearDown() override {
    // The handler is bound to this fixture, so it is taken off before the base class is torn down.
    manager->Unsubscribe(logs_);
    LinkFixture::TearDown();
  }
  void onLog(TObject*, const TIvcNotification& notification) {
    for (const auto& r : static_cast<TIvhNativeMcEventLogPublish*>(notification.Instance)->Records)
      publishedIndexes.push_back(r.RecordIndex);
  }
  // Runs the task as a job; answers its final state. `inspect` sees the task
  // in the worker before the job goes.
  template <class T>
  int run(std::unique_ptr<T> task, const std::function<void(T&)>& inspect = {}) {
    // startJob takes ownership of the task, so a plain pointer is kept for inspect. It must not be
    // used once the job has let the task go.
    T* raw = task.get();
    // The job is stored in the fixture so that a test can still read its log with jobText(job)
    // after run has returned.
    job = startJob(std::move(task));
    const int state = waitFinished(job);
    // Called for a failed job too, so a test has to check the state before it relies on what
    // inspect saw.
    if (inspect) inWorker([&] { inspect(*raw); });
    return state;
  }

  static Bytes logReply(bool more, std::uint32_t first, std::size_t records, std::size_t extra = 0) {
    Bytes reply = {0x92, kAddressCode, 0x00, 0x06, static_cast<std::uint8_t>(more), static_cast<std::uint8_t>(first),
                   static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first >> 16),
                   static_cast<std::uint8_t>(first >> 24)};
    // resize keeps the header and fills what it adds with 0x11. A nonzero extra makes a part
    // record: 1 record and 6 extra bytes give an area of 13.
    reply.resize(reply.size() + records * kTorvixLogRecordSize + extra, 0x11);
    return reply;
  }
  // The index is in bytes 4 to 7, low byte first, so callers check the request's length before the
  // call. The top byte is widened to unsigned before its shift, since as an int a value of 0x80 or
  // more would run into the sign bit.
  static std::uint32_t requestedIndex(const Bytes& r) { return r[4] | r[5] << 8 | r[6] << 16 | std::uint32_t(r[7]) << 24; }

  MemoryPort* port = nullptr;
  TorvixConnection* connection = nullptr;
  TIvhMcJob* job = nullptr;
  Device device;
  std::vector<Bytes> requests;  // the worker's
  std::vector<std::int32_t> publishedIndexes;

private:
  TIvcSubscriptionId logs_;
};

TEST_F(TorvixTasks, MemoryIsReadInRequestsThatFitTheLink) {
  const Bytes memory = bytePatternOf(0x10000);
  device = [&](const Bytes& r) -> Bytes {
    // The device answers nothing but a well-formed read of its own address code, so a wrongly
    // built request ends in a failed job.
    if (r.size() != 7 || r[0] != 0x91 || r[1] != kAddressCode || r[3] != 0x0A) return {};
    const std::size_t address = r[4] | r[5] << 8, length = r[6];
    // The reply repeats the address and length asked for, which the task compares with its
    // request.
    Bytes reply = {0x92, kAddressCode, 0x00, 0x0B, r[4], r[5], r[6]};
    reply.insert(reply.end(), memory.begin() + address, memory.begin() + address + length);
    return reply;
  };
  Bytes data;
  // The task type is written out because a lambda does not let the compiler deduce T through the
  // std::function parameter. Calls without inspect can leave it to the first argument.
  ASSERT_EQ(run<TIvhTorvixMcTaskEepromGetEx>(
                std::make_unique<TIvhTorvixMcTaskEepromGetEx>(connection->protocol(), 1000, 0x100),
                [&](TIvhTorvixMcTaskEepromGetEx& task) { data = task.Data(); }),
            kSucceeded)
      << jobText(job);
  EXPECT_EQ(data, Bytes(memory.begin() + 0x100, memory.begin() + 0x100 + 1000));
  inWorker([&] {
    // 1000 bytes are four requests of 240 and one of 40, at 0x100, 0x1F0, 0x2E0, 0x3D0 and 0x4C0.
    // The ASSERT leaves this lambda only, but it still guards the indexing below.
    ASSERT_EQ(requests.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(requests[i][4] | requests[i][5] << 8, int(0x100 + 240 * i));
      EXPECT_EQ(requests[i][6], i < 4 ? 240 : 40);
    }
  });
}

TEST_F(TorvixTasks, MemoryReplyForAnotherAddressOrTooShortIsRejected) {
  // Fault 0 answers for address 0x41 instead of 0x40; fault 1 gives a length of 15 instead of 16.
  // Since every request gets the same wrong answer, asking again cannot succeed.
  for (const int fault : {0, 1}) {
    device = [fault](const Bytes& r) -> Bytes {
      Bytes reply = {0x92, kAddressCode, 0x00, 0x0B, static_cast<std::uint8_t>(r[4] + (fault == 0)), r[5],
                     static_cast<std::uint8_t>(r[6] - (fault == 1))};
      // The data itself has the full requested length in both cases, so the fault is in the
      // reply's header alone.
      reply.resize(reply.size() + r[6], 0);
      return reply;
    };
    EXPECT_EQ(run(std::make_unique<TIvhTorvixMcTaskEepromGet>(connection->protocol(), 16, 0x40)), kFailed) << fault;
    // The job's log says which.
    EXPECT_NE(jobText(job).find(fault == 0 ? "Reply rejected: wrong address. memory address: expected 0x40, received 0x41"
                                           : "Reply rejected: too short. length: expected 16, received 15"),
              std::string::npos)
        << jobText(job);
  }
}

TEST_F(TorvixTasks, LogIsReadFromTheIndexWhileTheDeviceHoldsMore) {
  // Records 10 to 14, two a reply.
  device = [](const Bytes& r) -> Bytes {
    if (r.size() != 8 || r[3] != 0x05) return {};
    const std::uint32_t first = requestedIndex(r);
    // Record 14 is the last: a request from 10 or 12 gets two records and the flag for more, and
    // one from 14 gets a single record and no flag.
    const std::size_t count = std::min<std::uint32_t>(2, 15 - first);
    return logReply(first + count < 15, first, count);
  };
  std::uint32_t index = 0;
  ASSERT_EQ(run<TIvhTorvixMcTaskLogGetEx>(std::make_unique<TIvhTorvixMcTaskLogGetEx>(connection->protocol(), 10),
                                          [&](TIvhTorvixMcTaskLogGetEx& task) { index = task.Index(); }),
            kSucceeded)
      << jobText(job);
  // The index ends one past the last record read, which is where a later read would begin.
  EXPECT_EQ(index, 15u);
  EXPECT_EQ(publishedIndexes, (std::vector<std::int32_t>{10, 11, 12, 13, 14}));
  inWorker([&] {
    std::vector<std::uint32_t> asked;
    for (const Bytes& r : requests) asked.push_back(requestedIndex(r));
    // Each request starts where the reply before it ended, so no record is asked for twice.
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{10, 12, 14}));
  });
}

TEST_F(TorvixTasks, TheNextIndexWrapsAsTheDevicesCounter) {
  // Three records from the index asked for, then no more.
  device = [](const Bytes& r) -> Bytes {
    if (r.size() != 8 || r[3] != 0x05) return {};
    return logReply(false, requestedIndex(r), 3);
  };
  // Three records move the index by 3 modulo 2^32: 0x7FFFFFFF goes to 0x80000002, and 0xFFFFFFFF
  // goes through 0 and 1 to 2.
  const struct {
    std::uint32_t start, next;
  } cases[] = {{0x7FFFFFFF, 0x80000002}, {0xFFFFFFFF, 2}};
  for (const auto& c : cases) {
    std::uint32_t index = 0;
    ASSERT_EQ(run<TIvhTorvixMcTaskLogGetEx>(
                  std::make_unique<TIvhTorvixMcTaskLogGetEx>(connection->protocol(), c.start),
                  [&](TIvhTorvixMcTaskLogGetEx& task) { index = task.Index(); }),
              kSucceeded)
        << jobText(job);
    EXPECT_EQ(index, c.next) << c.start;
  }
}

TEST_F(TorvixTasks, LogReplyWithAPartRecordIsRejected) {
  device = [](const Bytes&) { return logReply(false, 10, 1, 6); };  // 13 bytes of records
  EXPECT_EQ(run(std::make_unique<TIvhTorvixMcTaskLogGetEx>(connection->protocol(), 10)), kFailed);
  // The complete first record is not published either, because the reply is refused before its
  // records are used.
  EXPECT_TRUE(publishedIndexes.empty());
  EXPECT_NE(jobText(job).find("Reply rejected: malformed. a record area of 13 bytes is not whole records of 7"),
            std::string::npos)
      << jobText(job);
}

// The state reply's log id (value C of the device record, element 15)
// decides whether and from where the log is read.
TEST_F(TorvixTasks, LogReadRegardlessOfPresenceFollowsTheLogId) {
  // The device function holds these two by reference, so the loop changes its answers without
  // setting it again.
  std::uint32_t logId = 0;
  bool withLogId = true;
  device = [&](const Bytes& r) -> Bytes {
    if (r == Bytes{0x04}) {
      // A state reply that has another element but not number 15, so it carries no log id.
      if (!withLogId) return {0x73, 5};
      return {0x73, 15, static_cast<std::uint8_t>(logId), static_cast<std::uint8_t>(logId >> 8), 0, 0};
    }
    if (r.size() == 8 && r[3] == 0x05) {
      const std::uint32_t first = requestedIndex(r);
      // The log id is one past the newest record. A request from 10 with log id 13 gets 10, 11 and
      // 12, and one at or beyond the log id gets an empty reply.
      return logReply(false, first, logId > first ? logId - first : 0);
    }
    return {};
  };
  const struct {
    std::uint32_t logId;
    std::uint32_t start;
    std::vector<std::int32_t> published;
    std::uint32_t index;
  } cases[] = {
      {12, 12, {}, 12},              // nothing new: no log request
      {13, 10, {10, 11, 12}, 13},    // read from the index on
      {2, 7, {0, 1}, 2},             // the device's log was cleared: from 0
  };
  for (const auto& c : cases) {
    logId = c.logId;
    // The subscription keeps adding to the list, so records of the case before must go first.
    publishedIndexes.clear();
    // Starts at a value that no case expects, so an index that was not written cannot pass.
    std::uint32_t index = 0xFFFFFFFF;
    EXPECT_EQ(run<TIvhTorvixMcTaskLogGetExRegardlessPresence>(
                  std::make_unique<TIvhTorvixMcTaskLogGetExRegardlessPresence>(connection->protocol(), c.start),
                  [&](TIvhTorvixMcTaskLogGetExRegardlessPresence& task) { index = task.Index(); }),
              kSucceeded)
        << jobText(job);
    EXPECT_EQ(publishedIndexes, c.published) << c.logId;
    EXPECT_EQ(index, c.index) << c.logId;
  }

  withLogId = false;
  // Without a log id the job fails, even with a start of 0, instead of reading the log from the
  // index it was given.
  EXPECT_EQ(run(std::make_unique<TIvhTorvixMcTaskLogGetExRegardlessPresence>(connection->protocol(), 0)), kFailed);
  EXPECT_NE(jobText(job).find("Cannot find log id"), std::string::npos) << jobText(job);
}

} // namespace
} // namespace Ivra
