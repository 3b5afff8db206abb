/*
 * Checks how Wendral event records become native log records, in two layers. The first tests build
 * raw records and pass them straight to FillLogRecordFromEvent, which fills the log record and
 * puts outgoing task results and remote states in a separate effects structure. The later ones
 * wrap such records in packets for a live connection over a memory transport, then look at what
 * the subscribers received and which acknowledgements went out. Packets are handled on the worker,
 * so the list of remote states is touched just there, and tests that expect a result wait for the
 * acknowledgement before reading it.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/DateTimes.h"
#include "Frameworks/Hardware/Native/Wendral/Management/Classes.h"
#include "Hardware/Management/LinkFixture.h"

namespace Ivra {
namespace {

using Bytes = std::vector<std::uint8_t>;
using R = TIvhNativeMcLogRecord;

// A 20-byte event record; the stamp is 2024-02-05 06:45:59.
Bytes eventRecord(std::uint8_t code, std::uint16_t number = 0, std::uint32_t index = 0) {
  Bytes r(kWendralEventRecordSize, 0);
  // Low byte first: 0x0102 is stored as 02 01. The index below is laid out the same way, so 7
  // becomes 07 00 00 00.
  r[2] = number & 0xFF;
  r[3] = number >> 8;
  r[5] = code;
  r[12] = 0x70, r[13] = 0x8A, r[14] = 0x6B, r[15] = 0x7B;
  for (int i = 0; i < 4; ++i) r[16 + i] = static_cast<std::uint8_t>(index >> (8 * i));
  return r;
}

TEST(WendralEventRecord, PlainCodeCarriesNumberIndexAndTime) {
  TIvhNativeMcLogRecord record;
  TIvhWendralMcEventEffects effects;
  FillLogRecordFromEvent(eventRecord(0x53, 12, 7), record, effects);
  EXPECT_EQ(record.EventCode, 0x02005300);
  EXPECT_EQ(record.Word0, 12);
  EXPECT_EQ(record.RecordIndex, 7);
  // Compared as a whole, so a flag too many fails as well. The channel kind counts as present even
  // with channel byte 0.
  EXPECT_EQ(record.Flags, R::ivhWord0 | R::ivhRecordIndex | R::ivhChannelKind);
  EXPECT_EQ(DecodeDateTime(record.DateTime), (TCivilDateTime{2024, 2, 5, 6, 45, 59, 0}));
  EXPECT_FALSE(effects.Outgoing || effects.Remote);
}

// Code 0x36 takes the event code from the data word and puts it under 0x03000000, so bytes 34 12
// give 0x03001234 and 0x36 itself disappears.
TEST(WendralEventRecord, CodeSpecificFields) {
  Bytes r = eventRecord(0x36, 0x0102);
  r[0] = 9;                      // party
  r[6] = 0x34, r[7] = 0x12;      // data word: the event code
  r[8] = 0x05, r[9] = 0x00;      // second word: word 3
  r[10] = 0x11, r[11] = 0x22;    // third word: word 2
  TIvhNativeMcLogRecord record;
  TIvhWendralMcEventEffects effects;
  FillLogRecordFromEvent(r, record, effects);
  EXPECT_EQ(record.EventCode, 0x03001234);
  EXPECT_EQ(record.Word3, 5);
  EXPECT_EQ(record.Word2, 0x2211);
  EXPECT_EQ(record.Word0, 0x0102);
  EXPECT_EQ(record.Byte1, 9);
  EXPECT_EQ(record.Flags, R::ivhWord0 | R::ivhByte1 | R::ivhWord3 | R::ivhWord2 | R::ivhRecordIndex | R::ivhChannelKind);

  // Code 0x52 keeps its place in bits 8 to 15 and adds byte 6 as the low byte: 0x52 and 0x4C give
  // 0x0200524C.
  r = eventRecord(0x52);
  r[6] = 0x4C;
  record = {};
  FillLogRecordFromEvent(r, record, effects);
  EXPECT_EQ(record.EventCode, 0x0200524C);

  // Phone digits from record bytes 1, 4, 6 to 11, ended by nibble 15.
  r = eventRecord(0x55);
  // High nibble first; 10 reads as '*' and 11 as '+'. So 12 34 56 AB 9F gives 1 2 3 4 5 6 * + 9,
  // and the final F ends the number.
  r[1] = 0x12, r[4] = 0x34, r[6] = 0x56, r[7] = 0xAB, r[8] = 0x9F;
  record = {};
  FillLogRecordFromEvent(r, record, effects);
  EXPECT_EQ(CountedDigitsToString(record.PhoneDigits), "123456*+9");
  EXPECT_TRUE(record.Flags & R::ivhPhoneDigits);
}

// Byte 1 picks the kind: 7, 8 and 10 have one of their own, while 0 and 9 fall back to kind 0.
TEST(WendralEventRecord, ChannelKinds) {
  const std::pair<std::uint8_t, std::uint8_t> kinds[] = {{7, 2}, {8, 1}, {10, 3}, {0, 0}, {9, 0}};
  for (auto [channel, kind] : kinds) {
    Bytes r = eventRecord(0x01);
    r[1] = channel;
    TIvhNativeMcLogRecord record;
    TIvhWendralMcEventEffects effects;
    FillLogRecordFromEvent(r, record, effects);
    EXPECT_EQ(record.ChannelKind, kind) << int(channel);
  }
}

// Success is read from byte 6, but its sense depends on the code: 1 is success for 0x61, whereas
// for 0x62 it is 0. For 0x6E, byte 8 chooses between kinds 3 and 4.
TEST(WendralEventRecord, OutgoingTaskResults) {
  const struct {
    std::uint8_t code, byte6, byte8;
    bool success;
    std::uint8_t kind;
  } cases[] = {
      {0x61, 1, 0, true, 2},  {0x61, 0, 0, false, 2}, {0x6A, 1, 0, true, 0}, {0x6D, 1, 0, true, 6},
      {0x6F, 2, 0, false, 1}, {0x62, 0, 0, true, 5},  {0x62, 1, 0, false, 5}, {0x6E, 1, 0, true, 3},
      {0x6E, 1, 1, true, 4},
  };
  for (const auto& c : cases) {
    Bytes r = eventRecord(c.code);
    r[0] = 3, r[6] = c.byte6, r[7] = 0x44, r[8] = c.byte8;
    TIvhNativeMcLogRecord record;
    TIvhWendralMcEventEffects effects;
    FillLogRecordFromEvent(r, record, effects);
    ASSERT_TRUE(effects.Outgoing) << int(c.code);
    EXPECT_EQ(effects.Outgoing->Success, c.success) << int(c.code);
    EXPECT_EQ(effects.Outgoing->Kind, c.kind) << int(c.code);
    EXPECT_EQ(effects.Outgoing->Party, 3);
    EXPECT_EQ(effects.Outgoing->RecordByte7, 0x44);
    // The shift binds tighter than the bar, so 0x61 gives 0x02006100. Unlike with 0x52, byte 6
    // stays out of the code.
    EXPECT_EQ(record.EventCode, 0x02000000 | c.code << 8);
  }
}

TEST(WendralEventRecord, RemoteStatesStopAtTheEndOfThePayload) {
  // Four 2-bit fields fit in the record's data word.
  Bytes r = eventRecord(0x65, 77);
  // With byte 4 at 0 the states count as reported, with 1 they do not. Byte 6 is the number of
  // fields, which start at byte 7.
  r[4] = 0;
  r[6] = 4, r[7] = 0b11'10'01'00;
  TIvhNativeMcLogRecord record;
  TIvhWendralMcEventEffects effects;
  FillLogRecordFromEvent(r, record, effects);
  ASSERT_TRUE(effects.Remote);
  EXPECT_TRUE(effects.Remote->Reported);
  EXPECT_EQ(effects.Remote->Number, 77);
  EXPECT_EQ(effects.Remote->States.size(), 4u);

  // 255 fields would need 64 bytes after the count: the record and the rest
  // of the payload hold 13, so the event goes without states.
  r[4] = 1;
  r[6] = 255;
  effects = {};
  FillLogRecordFromEvent(r, record, effects);
  ASSERT_TRUE(effects.Remote);
  EXPECT_FALSE(effects.Remote->Reported);
  EXPECT_TRUE(effects.Remote->States.empty());
  // ... unless the payload goes on far enough.
  r.resize(6 + 1 + 64, 0);
  // Cleared before the call, so that the states can come from this payload alone: the count at
  // byte 6, then bytes 7 to 70 for 255 fields.
  effects = {};
  FillLogRecordFromEvent(r, record, effects);
  EXPECT_EQ(effects.Remote->States.size(), 255u);
}

// ---------------------------------------------------------------- the protocol's event packets

class WendralConnection : public TIvhMcConnectionLocal {
public:
  WendralConnection(TIvhMcPort* port, TIvhMcDevice* device)
      : TIvhMcConnectionLocal(port, true, std::chrono::seconds(1), {}, std::make_unique<TIvhWendralMcProtocol>(),
                              std::make_unique<testing_support::MemoryTransport>(), device) {}
  [[nodiscard]] bool IsNetwork() const override { return false; }
};

class WendralProtocol : public testing_support::LinkFixture {
protected:
  // The base comes first because it provides the manager used below. Log records are subscribed to
  // from the test's thread, the internal remote state event from the worker, where its handler's
  // list belongs.
  void SetUp() override {
    LinkFixture::SetUp();
    port = makePort();
    connection = makeWendralConnection();
    TIvcSubscriptionRequest request;
    request.Init(nullptr, &TIvhNativeMcEventLogPublish::classRecord, TIvcInstanceState::ivcInstanceCreated,
                 ivcSourceOwnClient, false, nullptr, TIvcNotificationHandler::bind<&WendralProtocol::onLog>(this));
    ASSERT_TRUE(manager->Subscribe(request, logs_));
    inWorker([&] {
      TIvcSubscriptionRequest internal;
      internal.Init(nullptr, &TIvhWendralMcEventRemoteStateNotified::classRecord,
                    TIvcInstanceState::ivcInstanceCreated, ivcSourceOwnClient, false, nullptr,
                    TIvcNotificationHandler::bind<&WendralProtocol::onRemote>(this));
      ASSERT_TRUE(manager->Subscribe(internal, remote_));
    });
  }
  // Each subscription is dropped on the side that made it, while the manager is still there.
  void TearDown() override {
    manager->Unsubscribe(logs_);
    inWorker([&] { manager->Unsubscribe(remote_); });
    LinkFixture::TearDown();
  }
  WendralConnection* makeWendralConnection() {
    auto* made = TIvhMcObjectExternal::Make<WendralConnection>(manager.get(), port, makeDevice(1));
    inWorker([] {});
    return made;
  }
  // One notification may bring several records; they are flattened, so published.size() counts
  // records.
  void onLog(TObject*, const TIvcNotification& notification) {
    for (const auto& r : static_cast<TIvhNativeMcEventLogPublish*>(notification.Instance)->Records) published.push_back(r);
  }
  void onRemote(TObject*, const TIvcNotification& notification) {
    remoteStates.push_back(static_cast<TIvhWendralMcEventRemoteStateNotified*>(notification.Instance)->States.size());
  }
  // Hands the payload to the protocol as a packet that is no reply.
  void receive(const Bytes& payload) {
    inWorker([&] { connection->Command()->HandlePacket({payload, payload}); });
  }
  int acks() {
    // Counts from the beginning on every call, so a test waits for a running total: 1 after its
    // first packet, 2 after its second.
    int n = 0;
    for (const auto& sent : sentOn(port)) n += testing_support::sentPayload(sent) == "\x81";
    return n;
  }

  testing_support::MemoryPort* port = nullptr;
  WendralConnection* connection = nullptr;
  std::vector<TIvhNativeMcLogRecord> published;
  std::vector<std::size_t> remoteStates;  // the worker's: written and read there

private:
  TIvcSubscriptionId logs_, remote_;
};

// The code, five bytes, the record, cut or padded to `size`.
Bytes eventPacket(std::uint8_t code, const Bytes& record, std::size_t size) {
  // Sized for the larger of the two so that the copy fits even when the packet is to be cut. For
  // size 25 a 20-byte record is copied to bytes 6 to 25, then the last byte is dropped.
  Bytes payload(std::max(size, kWendralEventRecordOffset + record.size()), 0);
  payload[0] = code;
  std::copy(record.begin(), record.end(), payload.begin() + kWendralEventRecordOffset);
  payload.resize(size);
  return payload;
}

// A whole 0xBF packet is 26 bytes, 6 before the record and 20 in it. 0xC4 adds 6 for the serial,
// which makes 32.
TEST_F(WendralProtocol, EventPacketsArePublishedThenAcknowledged) {
  receive(eventPacket(0xBF, eventRecord(0x53, 12, 7), 26));
  ASSERT_TRUE(runUntil([&] { return acks() == 1; }));
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].EventCode, 0x02005300);
  EXPECT_EQ(published[0].Word0, 12);
  EXPECT_EQ(published[0].RecordIndex, 7);
  EXPECT_FALSE(published[0].Flags & R::ivhSerial);

  // 0xC4 carries the sender's serial, reversed on the wire.
  Bytes withSerial = eventPacket(0xC4, eventRecord(0x01), 32);
  // Bytes 26 to 31 run from 0x60 down to 0x5B, and the published serial has to run upwards.
  for (int i = 0; i < 6; ++i) withSerial[26 + i] = static_cast<std::uint8_t>(0x60 - i);
  receive(withSerial);
  ASSERT_TRUE(runUntil([&] { return acks() == 2; }));
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].Serial, (std::array<std::uint8_t, 6>{0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60}));
  EXPECT_TRUE(published[1].Flags & R::ivhSerial);
}

// Each packet is one byte short. The 0xC4 one still holds its full record, yet without a complete
// serial it is neither published nor acknowledged.
TEST_F(WendralProtocol, ShortEventPacketsAreIgnored) {
  receive(eventPacket(0xBF, eventRecord(0x53), 25));
  receive(eventPacket(0xC4, eventRecord(0x53), 31));
  inWorker([] {});
  // The condition never holds, so this uses up its time limit and gives an unwanted record or
  // acknowledgement the chance to appear.
  runUntil([] { return false; }, 50);
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(acks(), 0);
}

TEST_F(WendralProtocol, RemoteStatesRaiseTheirInternalEvent) {
  Bytes record = eventRecord(0x65);
  record[6] = 4, record[7] = 0xFF;
  receive(eventPacket(0xBF, record, 26));
  // A count beyond the payload: the event comes without states.
  record[6] = 200;
  // 200 fields of 2 bits need 50 bytes. The packet is published and acknowledged all the same, and
  // the internal event carries 0 states.
  receive(eventPacket(0xBF, record, 26));
  ASSERT_TRUE(runUntil([&] { return acks() == 2; }));
  inWorker([&] { EXPECT_EQ(remoteStates, (std::vector<std::size_t>{4, 0})); });
  EXPECT_EQ(published.size(), 2u);
}

} // namespace
} // namespace Ivra
