// The TE1 framing, its packet ids and key change, over the in-memory port.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/TE1.h"
#include "Hardware/Management/LinkFixture.h"
#include "Hardware/Native/RejectionLog.h"

namespace Ivra {
namespace {

using testing::ElementsAreArray;
using testing_support::kSucceeded;
using testing_support::MemoryCommand;
using testing_support::MemoryPort;
using testing_support::MemoryTask;

// The connection and the device packets of fromDevice share these ids by default, so a test that
// passes another idA, such as 9, makes a packet that does not belong to the connection.
constexpr std::uint8_t kIdA = 2;
constexpr std::uint8_t kIdB = 0;
constexpr std::uint8_t kDataAddress = 2;
const TIvhNativeMcSerial kSerial{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
// Differs from kSerial in its last byte alone, so a comparison that stopped short of the sixth
// byte would take the two for one device.
const TIvhNativeMcSerial kOtherSerial{{0x11, 0x22, 0x33, 0x44, 0x55, 0x67}};

// Repeatable test keys: byte i is seed * 31 + i * 7, cut to eight bits. Seed 1 gives 31, 38, 45
// and so on, and seed 2 gives 62, 69, 76, so different small seeds give different keys.
std::array<std::uint8_t, 32> keyBytes(std::uint8_t seed) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return key;
}

// A constant in place of a random source makes the token predictable, so a test can send it back
// as a packet id.
std::uint32_t fixedRandom() {
  return 0x12345679;  // the token keeps it below 2^31 and even: 0x12345678
}

// Joins the real TE1 transport to an in-memory command protocol. The unchecked casts in Protocol()
// and Commands() hold because the constructor installs exactly those two types; replacing either
// there means changing its accessor as well.
class TE1Connection : public TIvhMcConnectionLocal {
  IVRA_CLASS(TE1Connection)

  TE1Connection(TIvhMcPort* port, TIvhMcDevice* device, std::vector<TIvhTE1McKey*> keys, std::uint8_t idA)
      : TIvhMcConnectionLocal(port, true, testing_support::EngineTime(std::chrono::milliseconds(200)), {},
                              std::make_unique<MemoryCommand>(),
                              std::make_unique<TIvhTE1McProtocol>(keys, 1024, kDataAddress, kIdB, idA), device) {}

  [[nodiscard]] bool IsNetwork() const override { return true; }
  [[nodiscard]] TIvhTE1McProtocol& Protocol() const { return static_cast<TIvhTE1McProtocol&>(*Transport()); }
  [[nodiscard]] MemoryCommand& Commands() const { return static_cast<MemoryCommand&>(*Command()); }
};
IVRA_DEFINE_CLASS(TE1Connection, TIvhMcConnectionLocal, "Tests.Native.TE1");

// ---------------------------------------------------------------- packets

// The plain body of a workstation packet, written out field by field.
std::vector<std::uint8_t> plainBody(std::uint8_t type, std::uint32_t id, std::vector<std::uint8_t> items) {
  // The fixed part is 13 bytes: one of type, four of id, six of serial and two of communicator
  // ids. The vector starts zeroed, which is what leaves the serial bytes at 0.
  std::vector<std::uint8_t> body(13 + items.size());
  body[0] = type;
  // The id goes in low byte first: 0x12345679 becomes 79 56 34 12.
  for (int i = 0; i < 4; ++i) body[1 + i] = static_cast<std::uint8_t>(id >> (8 * i));
  // bytes 5 to 10: no host serial
  body[11] = 0xFF;
  // The bytes at 11 and 12 are the two ids in the order EncodeTE1Packet takes them. The
  // workstation sends 0xFF in the first place, where a device packet carries its idA.
  body[12] = 0x00;
  std::copy(items.begin(), items.end(), body.begin() + 13);
  return body;
}

// Checks the header byte by byte and answers the deciphered body.
std::vector<std::uint8_t> openPacket(const TIvcGost& cipher, std::span<const std::uint8_t> packet) {
  EXPECT_GE(packet.size(), kTE1HeaderSize);
  // EXPECT_GE does not end the function, so this return is what keeps the subtraction below from
  // wrapping on a packet shorter than the header.
  if (packet.size() < kTE1HeaderSize) return {};
  const std::size_t length = packet.size() - kTE1HeaderSize;
  std::vector<std::uint8_t> body(packet.begin() + kTE1HeaderSize, packet.end());
  std::uint64_t iv = 0;
  // The cipher's start value is the eight header bytes read as a little-endian number: byte 7 is
  // shifted in first and ends up on top. A change to the header therefore also changes how the
  // body deciphers.
  for (int i = 7; i >= 0; --i) iv = (iv << 8) | packet[static_cast<std::size_t>(i)];
  cipher.DecryptCfb(body.data(), body.size(), iv);
  // The CRC-16 covers the plain body, so it can be computed only after deciphering.
  const std::uint16_t crc = TIvcHashCrc16::Default().Compute(body.data(), body.size());
  // Length and body CRC are stored low byte first. A 19-byte body gives E1 13 00, then the two CRC
  // bytes, then 7E 00; byte 7 is the CRC-8 of those seven.
  const std::uint8_t header[7] = {0xE1, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8), 0x7E, 0x00};
  EXPECT_THAT(packet.first(7), ElementsAreArray(header));
  EXPECT_EQ(packet[7], TIvcHashCrc8::Default().Compute(header, 7));
  return body;
}

TEST(TE1Packets, WrittenAndReadBackUnderTheirKeyOnly) {
  const std::array<std::uint8_t, 32> k1 = keyBytes(1), k2 = keyBytes(2);
  const TIvcGost key1(k1, kIvcGostDesSubstitutionBox), key2(k2, kIvcGostDesSubstitutionBox);
  const std::uint8_t address = 2;
  const std::uint8_t payload[] = {0x10, 0x20, 0x30};
  // The item's content comes in two pieces, the address and the payload, which are written one
  // after the other under a single item header.
  const TIvhTE1McItem data[] = {{TIvhTE1McTag::Data, std::span(&address, 1), payload}};
  std::array<std::uint8_t, 64> out{};
  const std::size_t length =
      EncodeTE1Packet(key1, TIvhTE1McPacketType::Request, 4, {}, 0xFF, 0x00, data, out);
  // 8 bytes of header, 13 of fixed body, 2 of item header and 4 of content (one address byte and
  // three of payload) make 27.
  ASSERT_EQ(length, 8u + 13 + 2 + 4);
  const std::span<const std::uint8_t> packet(out.data(), length);
  // An item header is a little-endian word with the length in its low ten bits and the tag above
  // them: 04 08 is 0x0804, so tag 2 and length 4.
  EXPECT_EQ(openPacket(key1, packet), plainBody(1, 4, {0x04, 0x08, 0x02, 0x10, 0x20, 0x30}));

  std::array<std::uint8_t, kTE1MaxBody> plain{};
  TIvhTE1McPacket read;
  ASSERT_TRUE(DecodeTE1Packet(key1, packet, plain, read));
  EXPECT_EQ(read.Type, TIvhTE1McPacketType::Request);
  EXPECT_EQ(read.Id, 4u);
  ASSERT_TRUE(read.Item(TIvhTE1McTag::Data).has_value());
  EXPECT_THAT(*read.Item(TIvhTE1McTag::Data), ElementsAreArray({0x02, 0x10, 0x20, 0x30}));
  EXPECT_FALSE(read.Item(TIvhTE1McTag::Token).has_value());
  EXPECT_FALSE(DecodeTE1Packet(key2, packet, plain, read));  // wrong key

  std::vector<std::uint8_t> corrupt(packet.begin(), packet.end());
  corrupt[3] ^= 1;  // body CRC
  EXPECT_FALSE(DecodeTE1Packet(key1, corrupt, plain, read));
  corrupt = {packet.begin(), packet.end() - 1};  // shorter than its length says
  EXPECT_FALSE(DecodeTE1Packet(key1, corrupt, plain, read));
}

TEST(TE1Packets, AnItemRunningPastTheBodyIsNeverRead) {
  // A first item claiming 1,000 bytes hides the token behind it.
  std::vector<std::uint8_t> body = plainBody(3, 1, {0xE8, 0x07, 1, 2, 0x04, 0x04, 9, 9, 9, 9});
  TIvhTE1McPacket packet;
  // The body is set directly, without DecodeTE1Packet, so the item search is tested apart from the
  // header and CRC checks.
  packet.Body = body;
  // The first header, 0x07E8, itself has the token's tag, 1, with length 1,000. The search must
  // check that length before it answers a match, and must not carry on to the well-formed token at
  // body offset 17.
  EXPECT_FALSE(packet.Item(TIvhTE1McTag::Token).has_value());
  EXPECT_FALSE(packet.Item(TIvhTE1McTag::Data).has_value());
}

// ---------------------------------------------------------------- protocol

class TE1 : public testing_support::LinkFixture {
protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // The source is set through a free function and not on a connection, so it outlives the test's
    // objects until TearDown puts nullptr back.
    SetTransportRandomSource(&fixedRandom);
    // The raw bytes stay in the fixture beside the key objects because the key change test
    // compares a sent packet with k2_.
    k1_ = keyBytes(1);
    k2_ = keyBytes(2);
    key1 = TIvhTE1McKey::Create(manager.get(), 0, kIvcGostDesSubstitutionBox, k1_);
    key2 = TIvhTE1McKey::Create(manager.get(), 0, kIvcGostDesSubstitutionBox, k2_);
    port = makePort();
  }
  void TearDown() override {
    SetTransportRandomSource(nullptr);
    LinkFixture::TearDown();
  }

  // The order of keys matters: the first is the one the connection prefers, so {key2, key1} makes
  // it ask for a change when the device speaks key1. The device is kept in the fixture for tests
  // that read its serial afterwards.
  TE1Connection* connect(std::vector<TIvhTE1McKey*> keys, std::uint8_t idA = kIdA,
                         const TIvhNativeMcSerial& serial = kSerial) {
    device = TIvhNativeMcDevice::Create(manager.get(), 0, serial);
    auto* connection = TIvhMcObjectExternal::Make<TE1Connection>(manager.get(), port, device, std::move(keys), idA);
    // An empty turn of the worker lets work queued by the creation run before the test feeds its
    // first packet.
    inWorker([] {});
    return connection;
  }

  // A device packet, fed to the port.
  void fromDevice(TIvhTE1McKey* key, TIvhTE1McPacketType type, std::uint32_t id,
                  std::vector<TIvhTE1McItem> items = {}, const TIvhNativeMcSerial& serial = kSerial,
                  std::uint8_t idA = kIdA) {
    std::array<std::uint8_t, 256> out{};
    const std::size_t length = EncodeTE1Packet(key->Cipher(), type, id, serial, idA, kIdB, items, out);
    // This ASSERT leaves the helper and not the test: a packet that could not be encoded is
    // reported and nothing is fed, while the calling test goes on.
    ASSERT_NE(length, 0u);
    // The span refers to the local buffer, which works because inWorker returns after the function
    // has run.
    inWorker([&] { port->FeedParsers(std::span<const std::uint8_t>(out.data(), length)); });
    inWorker([] {});  // raw packets go out on a later turn
  }

  struct Sent {
    TIvhTE1McPacketType Type;
    std::uint32_t Id;
    std::vector<std::uint8_t> Body;
  };
  // What the workstation sent from `from` on, read under the key.
  std::vector<Sent> sent(TIvhTE1McKey* key, std::size_t from = 0) {
    std::vector<Sent> result;
    const std::vector<MemoryPort::Sent> packets = sentOn(port);
    for (std::size_t i = from; i < packets.size(); ++i) {
      std::array<std::uint8_t, kTE1MaxBody> plain{};
      TIvhTE1McPacket packet;
      if (!DecodeTE1Packet(key->Cipher(), packets[i].Bytes, plain, packet)) {
        // A packet that does not open under the key is kept as a blank entry, so indexes match the
        // port's own list and a packet under another key still counts.
        result.push_back({TIvhTE1McPacketType{}, 0, {}});
        continue;
      }
      // The body is copied out because plain lives for one pass of the loop.
      result.push_back({packet.Type, packet.Id, {packet.Body.begin(), packet.Body.end()}});
    }
    return result;
  }

  std::array<std::uint8_t, 32> k1_{}, k2_{};
  TIvhTE1McKey* key1 = nullptr;
  TIvhTE1McKey* key2 = nullptr;
  MemoryPort* port = nullptr;
  TIvhNativeMcDevice* device = nullptr;
};

TEST_F(TE1, StatusIsAcknowledgedWithItsIdPlusOneAndRepeatsAreIgnored) {
  connect({key1});
  fromDevice(key1, TIvhTE1McPacketType::Status, 1);
  fromDevice(key1, TIvhTE1McPacketType::Status, 1);  // the same packet again
  // Both statuses have id 1, but after the first the device's next id is 3. The repeat gets
  // neither a second acknowledgement nor a token, unlike the unexpected id in the next test.
  const std::vector<Sent> out = sent(key1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Type, TIvhTE1McPacketType::Acknowledgement);
  EXPECT_EQ(out[0].Id, 2u);
  EXPECT_EQ(out[0].Body, plainBody(5, 2, {}));
}

TEST_F(TE1, UnexpectedIdGetsATokenThatTheNextPacketMustCarry) {
  TE1Connection* connection = connect({key1});
  // A new connection expects id 1, so 7 is out of step.
  fromDevice(key1, TIvhTE1McPacketType::Status, 7);
  std::vector<Sent> out = sent(key1);
  ASSERT_EQ(out.size(), 1u);
  // The token packet is type 3 with the offending id plus one, 8. Its item, 0x0404, is tag 1 with
  // four bytes, the token low byte first.
  EXPECT_EQ(out[0].Body, plainBody(3, 8, {0x04, 0x04, 0x78, 0x56, 0x34, 0x12}));
  fromDevice(key1, TIvhTE1McPacketType::Status, 0x12345678);
  out = sent(key1, 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Type, TIvhTE1McPacketType::Acknowledgement);
  EXPECT_EQ(out[0].Id, 0x12345679u);
  // The acknowledgement used the token plus one, so the device's next packet is expected at the
  // token plus two.
  std::uint32_t next = 0;
  inWorker([&] { next = connection->Protocol().NextExpectedId(); });
  EXPECT_EQ(next, 0x1234567Au);
}

TEST_F(TE1, NotificationReachesTheCommandProtocolAndItsReplyAnswersIt) {
  TE1Connection* connection = connect({key1});
  const std::uint8_t address = kDataAddress;
  const std::uint8_t news[] = {'N', 'w'};
  fromDevice(key1, TIvhTE1McPacketType::Request, 1, {{TIvhTE1McTag::Data, std::span(&address, 1), news}});
  // A status comes before the command protocol answers: the answer still
  // names the notification.
  fromDevice(key1, TIvhTE1McPacketType::Status, 3);
  std::vector<std::string> unsolicited;
  inWorker([&] {
    unsolicited = connection->Commands().Unsolicited;
    const std::uint8_t reply[] = {'o', 'k'};
    connection->Commands().SendRaw(reply);
  });
  // The transport has removed the address byte before handing the payload on; the reply below gets
  // it back in front.
  EXPECT_EQ(unsolicited, std::vector<std::string>{"Nw"});
  ASSERT_TRUE(runUntil([&] { return sent(key1).size() == 2; }));
  const std::vector<Sent> out = sent(key1);
  // The acknowledgement goes out first, though its packet arrived second. The reply, sent later,
  // carries id 2, the notification's id plus one, and not a number that follows the status.
  EXPECT_EQ(out[0].Id, 4u);  // the status's acknowledgement
  EXPECT_EQ(out[1].Body, plainBody(2, 2, {0x03, 0x08, kDataAddress, 'o', 'k'}));
}

TEST_F(TE1, RequestIsAnsweredOnlyByAReplyWithItsIdPlusOne) {
  TE1Connection* connection = connect({key1});
  const std::uint8_t address = kDataAddress;
  std::uint32_t replyId = 5;  // not the request's id + 1 at first
  inWorker([&] {
    port->OnSend = [&](MemoryPort& p, const MemoryPort::Sent&) {
      std::array<std::uint8_t, 64> out{};
      const std::uint8_t payload[] = {'R', 'x'};
      const TIvhTE1McItem items[] = {{TIvhTE1McTag::Data, std::span(&address, 1), payload}};
      const std::size_t length =
          EncodeTE1Packet(key1->Cipher(), TIvhTE1McPacketType::Reply, replyId, kSerial, kIdA, kIdB, items, out);
      // The reply is queued and not fed from inside the send, so the send finishes first. The
      // bytes are captured by value because out is gone by the time the queued function runs.
      p.QueueToWorker([&p, bytes = std::vector<std::uint8_t>(out.begin(), out.begin() + length)] {
        p.FeedParsers(bytes);
      });
      replyId = 3;  // the resend's id + 1
    };
  });
  // The first reply (wrong id) is not the task's; it resends after the time-out.
  TIvhMcJob* job = startJob(std::make_unique<MemoryTask>(connection, "get"));
  // The task's first request has id 0 and wants a reply with 1, so the reply with 5 is dropped.
  // After the time-out the resend goes out with id 2, and the reply with 3 completes the job.
  EXPECT_EQ(waitFinished(job, 3000), kSucceeded);
  const std::vector<Sent> out = sent(key1);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0].Body, plainBody(1, 0, {0x04, 0x08, kDataAddress, 'g', 'e', 't'}));
  EXPECT_EQ(out[1].Id, 2u);  // a resend is framed again with a new id
  // The handler refers to this function's locals, so it is removed before they end.
  inWorker([&] { port->OnSend = nullptr; });
}

TEST_F(TE1, PreferredKeyIsTakenWithAKeyChange) {
  TE1Connection* connection = connect({key2, key1});
  fromDevice(key1, TIvhTE1McPacketType::Status, 1);
  // The acknowledgement of the status goes first and the key change follows it, both readable
  // under key1, the key the device still uses.
  ASSERT_TRUE(runUntil([&] { return sent(key1).size() >= 2; }));
  const std::vector<Sent> out = sent(key1);
  EXPECT_EQ(out[0].Type, TIvhTE1McPacketType::Acknowledgement);
  std::vector<std::uint8_t> change = {0x20, 0x0C};  // tag 3, 32 bytes
  change.insert(change.end(), k2_.begin(), k2_.end());
  EXPECT_EQ(out[1].Body, plainBody(6, 0, change));

  // The confirmation is enciphered with the new key and its id is that of the key change, 0, plus
  // one.
  fromDevice(key2, TIvhTE1McPacketType::KeyChangeConfirmation, 1);
  TIvhTE1McKey* current = nullptr;
  // Key and task are read in one turn of the worker, so the key belongs to the same moment in
  // which the task is seen to be gone.
  ASSERT_TRUE(runUntil([&] {
    TIvhTE1McTaskKeyChange* task = nullptr;
    inWorker([&] {
      current = connection->Protocol().CurrentKey();
      task = connection->Protocol().KeyChangeTask();
    });
    return !task;
  }));
  EXPECT_EQ(current, key2);
  // Took the device's key1, then key2.
  EXPECT_TRUE(runUntil([&] { return count(&TIvhTE1McEventProtocolChanged::classRecord) == 2; }));
}

TEST_F(TE1, AKeyChangeNeverConfirmedFailsByTimeOutAndKeepsTheKey) {
  TE1Connection* connection = connect({key2, key1});
  fromDevice(key1, TIvhTE1McPacketType::Status, 1);
  // The device never confirms: the change is sent again after each reply time-out, then fails.
  ASSERT_TRUE(runUntil([&] {
    for (const Seen& s : seen)
      if (s.Class == &TIvhMcEventJobFinished::classRecord && s.State == testing_support::kFailed) return true;
    return false;
  }));
  TIvhTE1McTaskKeyChange* task = nullptr;
  TIvhTE1McKey* current = nullptr;
  inWorker([&] {
    task = connection->Protocol().KeyChangeTask();
    current = connection->Protocol().CurrentKey();
  });
  EXPECT_EQ(task, nullptr);
  EXPECT_EQ(current, key1);
  // Packets are read under key1, so one sent under key2 would come out blank and fail the type
  // check below.
  const std::vector<Sent> out = sent(key1);
  ASSERT_GE(out.size(), 3u);  // the acknowledgement, the change and at least one resend
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i].Type, TIvhTE1McPacketType::KeyChange);
}

TEST_F(TE1, UnlistedKeysAreSabotageAndOtherIdsAnAnnouncement) {
  // key2 exists in the engine but is not in this connection's list, which is what makes a packet
  // under it a sabotage event.
  connect({key1});
  fromDevice(key2, TIvhTE1McPacketType::Status, 1);
  EXPECT_TRUE(runUntil([&] { return count(&TIvhTE1McEventProtocolSabotageKey::classRecord) == 1; }));
  // The device's serial with other communicator ids is some other party.
  fromDevice(key1, TIvhTE1McPacketType::Status, 1, {}, kSerial, 9);
  EXPECT_TRUE(runUntil([&] { return count(&TIvhNativeMcEventDeviceAnnounce::classRecord) == 1; }));
  // Blank entries count too, so this shows that nothing at all was sent, under whichever key.
  EXPECT_TRUE(sent(key1).empty());
}

TEST_F(TE1, UnfixedIdsAreLearntAndASecondSerialIsRefused) {
  // Id 255 and an all-zero serial leave both open, to be filled from the first packet the
  // connection takes.
  TE1Connection* connection = connect({key1}, 255, {});
  bool identified = true;
  inWorker([&] { identified = connection->Protocol().DeviceIdentified(); });
  EXPECT_FALSE(identified);
  fromDevice(key1, TIvhTE1McPacketType::Status, 1, {}, kSerial, 5);
  std::uint8_t idA = 0;
  inWorker([&] { idA = connection->Protocol().IdA(); });
  EXPECT_EQ(idA, 5);
  EXPECT_EQ(device->Serial(), kSerial);
  ASSERT_EQ(sent(key1).size(), 1u);
  // Id 3 is the right next id, so the refusal is due to the serial. It stays right for the second
  // offer because a refused packet does not move the ids. Once a serial is learnt, an all-zero one
  // is refused as well.
  for (const TIvhNativeMcSerial& offered : {kOtherSerial, TIvhNativeMcSerial{}}) {
    fromDevice(key1, TIvhTE1McPacketType::Status, 3, {}, offered, 5);
    EXPECT_EQ(device->Serial(), kSerial);
  }
  EXPECT_EQ(sent(key1).size(), 1u);  // neither was acknowledged
  EXPECT_TRUE(runUntil([&] { return count(&TIvhNativeMcEventDeviceSerialSabotage::classRecord) == 2; }));
}

// The header's CRC-8 made right again after a header byte was changed.
std::vector<std::uint8_t> withHeaderCrc(std::vector<std::uint8_t> packet) {
  // Without this, a packet with a changed length would fail on its CRC-8, and the check of the
  // length itself would not be reached.
  packet[7] = TIvcHashCrc8::Default().Compute(packet.data(), 7);
  return packet;
}

TEST_F(TE1, EachRejectedPacketSaysWhyAndTheConnectionCountsIt) {
  TE1Connection* connection = connect({key1});
  fromDevice(key1, TIvhTE1McPacketType::Status, 1);  // the device's next id is 3
  const std::uint8_t address = kDataAddress;
  const std::uint8_t payload[] = {'x'};
  const TIvhTE1McItem data[] = {{TIvhTE1McTag::Data, std::span(&address, 1), payload}};
  auto packet = [&](const TIvcGost& cipher, TIvhTE1McPacketType type, std::uint32_t id,
                    std::span<const TIvhTE1McItem> items = {}) {
    std::vector<std::uint8_t> out(256);
    out.resize(EncodeTE1Packet(cipher, type, id, kSerial, kIdA, kIdB, items, out));
    return out;
  };
  // Taken as it stands, this packet would be accepted, so the copies below are rejected for the
  // one thing changed in them.
  const std::vector<std::uint8_t> good = packet(key1->Cipher(), TIvhTE1McPacketType::Status, 3);
  std::vector<std::uint8_t> badCrc = good, tooShort = good, tooLong = good;
  badCrc[7] ^= 1;
  tooShort[1] = 12;  // below the body's fixed part
  tooShort[2] = 0;
  // 4A 04 is 0x044A, 1,098, one above the longest body taken.
  tooLong[1] = 0x4A;  // 1,098
  tooLong[2] = 0x04;
  // No key object is created from these bytes, whereas key2 is held by the engine and merely not
  // listed. The two cases must end in the same reason.
  const std::array<std::uint8_t, 32> k3 = keyBytes(3);
  const TIvcGost unknownKey(k3, kIvcGostDesSubstitutionBox);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    TIvhMcRejection reason;
  } cases[] = {
      {"header CRC", badCrc, TIvhMcRejection::BadHeader},
      {"body shorter than its fixed part", withHeaderCrc(tooShort), TIvhMcRejection::TooShort},
      {"body length above 1,097", withHeaderCrc(tooLong), TIvhMcRejection::BadHeader},
      {"a key the engine does not hold", packet(unknownKey, TIvhTE1McPacketType::Status, 3), TIvhMcRejection::WrongKey},
      {"a key the connection does not list", packet(key2->Cipher(), TIvhTE1McPacketType::Status, 3),
       TIvhMcRejection::WrongKey},
      {"a reply to no request", packet(key1->Cipher(), TIvhTE1McPacketType::Reply, 7, data),
       TIvhMcRejection::UnexpectedId},
      {"the previous status again", packet(key1->Cipher(), TIvhTE1McPacketType::Status, 1),
       TIvhMcRejection::UnexpectedId},
      {"an acknowledgement from the device", packet(key1->Cipher(), TIvhTE1McPacketType::Acknowledgement, 3),
       TIvhMcRejection::UnknownCode},
  };
  testing_support::RejectionLog log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counters run on through the loop, and BadHeader, WrongKey and UnexpectedId come up twice, so
    // the difference is compared and not the total.
    std::uint64_t before = 0, after = 0;
    inWorker([&] { before = connection->Rejections()[c.reason]; });
    inWorker([&] { port->FeedParsers(c.bytes); });
    inWorker([&] { after = connection->Rejections()[c.reason]; });
    EXPECT_EQ(after, before + 1);
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, testing_support::RejectedLine(c.reason));
    EXPECT_THAT(lines[0].argument, testing::StartsWith("TE1: "));
  }
  // None of them moved the packet ids: the device's next status is taken.
  fromDevice(key1, TIvhTE1McPacketType::Status, 3);
  // The acknowledgement with 4 proves that 3 was still the expected id after all the rejections.
  EXPECT_EQ(sent(key1).back().Id, 4u);
  EXPECT_THAT(log.Take(), testing::IsEmpty());
}

} // namespace
} // namespace Ivra
