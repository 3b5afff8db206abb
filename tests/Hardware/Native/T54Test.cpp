// The T54 framing and its protocol over the in-memory port.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/Random.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T54.h"
#include "Hardware/Management/LinkFixture.h"
#include "Hardware/Native/RejectionLog.h"

namespace Ivra {
namespace {

using testing_support::kSucceeded;
using testing_support::MemoryCommand;
using testing_support::MemoryPort;
using testing_support::MemoryTask;

const TIvhNativeMcSerial kSerial{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};

// Different seeds give different keys: seed 1 starts 37, 42, 47 and seed 2 starts 74, 79, 84.
// Values above 255 wrap in the cast, as at the end of the key of seed 3.
std::array<std::uint8_t, 32> keyBytes(std::uint8_t seed) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 37 + i * 5);
  return key;
}

std::uint32_t fixedRandom() {
  return 0xA5;  // filler 0xA5, and 5 bytes of random tail
}

// Puts the value together byte by byte, low byte first, so it needs neither an aligned pointer nor
// a given byte order of the machine.
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Checks the T54 encoder and decoders directly, without a port. The random source is global to the
// transport, so each test sets the fixed one and takes it out again; otherwise later tests would
// get the same fillers. The key bytes are declared before the ciphers because members are
// initialised in the order of declaration and the ciphers are built from them.
class T54Packets : public testing::Test {
protected:
  void SetUp() override { SetTransportRandomSource(&fixedRandom); }
  void TearDown() override { SetTransportRandomSource(nullptr); }

  std::array<std::uint8_t, 32> k1 = keyBytes(1), k2 = keyBytes(2);
  TIvcGost key1{k1, kIvcGostDesSubstitutionBox}, key2{k2, kIvcGostDesSubstitutionBox};
};

// Content goes seven bytes to an eight-byte cipher block, and the length and CRC add 4 bytes to
// the payload. A payload of 3 fills one block exactly; 871 makes 875 bytes, which are 125 blocks
// or 1,000 bytes. With 12 header bytes, a tail of 5 and the body CRC that is a packet of 1,019
// bytes. Under a limit of 1,016 only 2 bytes remain for the tail.
TEST_F(T54Packets, WorkstationPacketsLaidOutByteForByte) {
  struct Case {
    std::size_t payload, maxPacket, tail;
  };
  const Case cases[] = {
      {0, 1024, 5},    // still one block: length, CRC, fillers
      {3, 1024, 5},
      {871, 1024, 5},  // the largest payload of a 1,024-byte packet
      {871, 1016, 2},  // the random tail is cut to the limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    std::vector<std::uint8_t> payload(c.payload);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 3);
    std::vector<std::uint8_t> out(2048);
    const std::size_t length = EncodeT54Packet(key1, 9, 0x7F, 0x81, 0x01020304, nullptr, payload, c.maxPacket, out);
    // Adding 6 before the division rounds up to whole blocks: a payload of 0 gives 10 / 7 = 1
    // block, so 8 bytes.
    const std::size_t blocks = (c.payload + 4 + 6) / 7 * 8;
    ASSERT_EQ(length, 12 + blocks + c.tail + 2);
    ASSERT_LE(length, c.maxPacket);
    // Marker, destination, source, flags, then the packet id and the body length, both low byte
    // first. For 871 bytes with a tail of 5 the body length is 1,005, written as ED 03.
    const std::uint8_t header[] = {0x54, 9, 0x7F, 0x81, 0x04, 0x03, 0x02, 0x01,
                                   static_cast<std::uint8_t>(blocks + c.tail),
                                   static_cast<std::uint8_t>((blocks + c.tail) >> 8)};
    EXPECT_TRUE(std::equal(std::begin(header), std::end(header), out.begin()));
    EXPECT_EQ(le16(&out[10]), TIvcHashCrc16::Default().Compute(out.data(), 10));
    const std::size_t bodyLength = blocks + c.tail;
    // This CRC covers the body as it is sent, enciphered blocks and tail, so it can be checked
    // without a key. The CRC of the payload itself lies inside the enciphered content.
    EXPECT_EQ(le16(&out[12 + bodyLength]), TIvcHashCrc16::Default().Compute(&out[12], bodyLength));
    // Content: length, payload, CRC; a filler after every seven bytes and after the end.
    std::vector<std::uint8_t> content = {static_cast<std::uint8_t>(c.payload), static_cast<std::uint8_t>(c.payload >> 8)};
    content.insert(content.end(), payload.begin(), payload.end());
    const std::uint16_t crc = TIvcHashCrc16::Default().Compute(payload.data(), payload.size());
    content.push_back(static_cast<std::uint8_t>(crc));
    content.push_back(static_cast<std::uint8_t>(crc >> 8));
    // Only the blocks are copied and deciphered. The tail is sent in the clear, which is why the
    // last loop compares it directly in the output.
    std::vector<std::uint8_t> plain(out.begin() + 12, out.begin() + 12 + static_cast<std::ptrdiff_t>(blocks));
    key1.DecryptEcb(plain.data(), plain.size());
    for (std::size_t i = 0; i < blocks; ++i) {
      // Maps a body byte back to its place in the content, leaving out one filler for each earlier
      // block: byte 9 is content byte 8. The last byte of a block has to be tested first, since
      // its index would already name the first content byte of the next block.
      const std::size_t index = i / 8 * 7 + i % 8;
      const std::uint8_t expected = i % 8 == 7 || index >= content.size() ? 0xA5 : content[index];
      ASSERT_EQ(plain[i], expected) << "body byte " << i;
    }
    for (std::size_t i = 0; i < c.tail; ++i) EXPECT_EQ(out[12 + blocks + i], 0xA5);
  }
  std::vector<std::uint8_t> tooLong(879), out(2048);  // 126 blocks hold 878 bytes and their length and CRC
  // 879 bytes would need 127 blocks, 1,016 bytes, and with header and body CRC a packet of 1,030.
  // The encoder returns 0 for a payload that cannot fit.
  EXPECT_EQ(EncodeT54Packet(key1, 9, 0x7F, 0x81, 1, nullptr, tooLong, 1024, out), 0u);
}

// The header CRC and the body CRC are right whatever key is tried, since both are computed over
// the bytes as sent. Only the deciphered content can show that the key is wrong.
TEST_F(T54Packets, DevicePacketsReadUnderTheirKeyOnly) {
  const std::uint8_t payload[] = {7, 8, 9};
  std::array<std::uint8_t, 64> out{};
  const std::size_t length = EncodeT54Packet(key1, 0x7F, 5, 0xC0, 77, &kSerial, payload, 1024, out);
  const std::span<const std::uint8_t> packet(out.data(), length);
  std::array<std::uint8_t, kT54MaxBody> content{};
  TIvhT54McPacket read;
  ASSERT_TRUE(DecodeT54DevicePacket(key1, packet, content, read));
  // These checks come before the next decode, which is given the same content buffer and the same
  // packet.
  EXPECT_EQ(read.Source, 5);
  EXPECT_EQ(read.Id, 77u);
  EXPECT_EQ(read.Serial, kSerial);
  EXPECT_THAT(read.Payload, testing::ElementsAre(7, 8, 9));
  EXPECT_FALSE(DecodeT54DevicePacket(key2, packet, content, read));
  EXPECT_FALSE(DecodeT54WorkstationPacket(key1, packet, content, read));  // no 0x06 expected there, CRC fails
}

// ---------------------------------------------------------------- protocol

class T54Connection : public TIvhMcConnectionLocal {
  IVRA_CLASS(T54Connection)

  T54Connection(TIvhMcPort* port, TIvhMcDevice* device, TIvhT54McKey* key, std::uint8_t address)
      : TIvhMcConnectionLocal(port, true, testing_support::EngineTime(std::chrono::milliseconds(200)), {},
                              std::make_unique<MemoryCommand>(),
                              std::make_unique<TIvhT54McProtocol>(key, 1024, address), device) {}

  [[nodiscard]] bool IsNetwork() const override { return false; }
  // The casts here and in Commands() hold because the constructor passes exactly these types to
  // the base class. Change them together.
  [[nodiscard]] TIvhT54McProtocol& Protocol() const { return static_cast<TIvhT54McProtocol&>(*Transport()); }
  [[nodiscard]] MemoryCommand& Commands() const { return static_cast<MemoryCommand&>(*Command()); }
};
IVRA_DEFINE_CLASS(T54Connection, TIvhMcConnectionLocal, "Tests.Native.T54");

// Runs the protocol over an in-memory port, with two keys held by the manager. The helpers encode
// packets as a device would and feed them to the port's parsers in the worker, where the
// connection's counters and received payloads are read too.
class T54 : public testing_support::LinkFixture {
protected:
  void SetUp() override {
    // Comes first because the keys and the port below need the manager the base fixture sets up.
    LinkFixture::SetUp();
    key1 = TIvhT54McKey::Create(manager.get(), kIvcGostDesSubstitutionBox, k1_);
    key2 = TIvhT54McKey::Create(manager.get(), kIvcGostDesSubstitutionBox, k2_);
    port = makePort();
  }

  // A null key with kT54LearnAddress makes a protocol that has yet to learn both; other arguments
  // fix them. The device gets the serial that the helpers put into their packets.
  T54Connection* connect(TIvhT54McKey* key, std::uint8_t address) {
    auto* device = TIvhNativeMcDevice::Create(manager.get(), 0, kSerial);
    auto* connection = TIvhMcObjectExternal::Make<T54Connection>(manager.get(), port, device, key, address);
    // Waits for a turn of the worker before the test uses the connection.
    inWorker([] {});
    return connection;
  }
  // Encodes and feeds in one step. Keep payloads short: the buffer holds 128 bytes although the
  // packet limit passed is 1,024. The lambda may refer to locals because inWorker returns only
  // after running it.
  void fromDevice(TIvhT54McKey* key, std::uint8_t source, std::uint32_t id, std::vector<std::uint8_t> payload) {
    std::array<std::uint8_t, 128> out{};
    const std::size_t length = EncodeT54Packet(key->Cipher(), 0x7F, source, 0xC0, id, &kSerial, payload, 1024, out);
    inWorker([&] { port->FeedParsers(std::span<const std::uint8_t>(out.data(), length)); });
  }
  // Takes a cipher instead of a key of the manager, so a test can also build packets under a key
  // the engine does not hold. The bytes are returned, not fed, so that they can be altered first.
  std::vector<std::uint8_t> devicePacket(const TIvcGost& cipher, std::uint8_t source, std::uint32_t id,
                                         std::vector<std::uint8_t> payload) {
    std::vector<std::uint8_t> out(128);
    out.resize(EncodeT54Packet(cipher, 0x7F, source, 0xC0, id, &kSerial, payload, 1024, out));
    return out;
  }
  void feed(const std::vector<std::uint8_t>& bytes) {
    inWorker([&] { port->FeedParsers(bytes); });
  }
  // The counters belong to the worker, so they are read there and handed back as a copy.
  std::uint64_t rejections(T54Connection* connection, TIvhMcRejection reason) {
    std::uint64_t n = 0;
    inWorker([&] { n = connection->Rejections()[reason]; });
    return n;
  }
  std::vector<std::string> unsolicited(T54Connection* connection) {
    std::vector<std::string> result;
    inWorker([&] { result = connection->Commands().Unsolicited; });
    return result;
  }

  std::array<std::uint8_t, 32> k1_ = keyBytes(1), k2_ = keyBytes(2);
  TIvhT54McKey* key1 = nullptr;
  TIvhT54McKey* key2 = nullptr;
  MemoryPort* port = nullptr;
};

TEST_F(T54, UnfixedProtocolLearnsAddressAndKeyBeforeItCanSend) {
  T54Connection* connection = connect(nullptr, kT54LearnAddress);
  // Starts as true so that the check below passes only if Encode ran and refused.
  bool framed = true;
  inWorker([&] {
    std::array<std::uint8_t, 64> out{};
    std::size_t length = 0;
    framed = connection->Protocol().Encode(std::span<const std::uint8_t>(), true, length, out);
  });
  EXPECT_FALSE(framed);
  // One packet teaches both halves: its source gives the address 5, and the key that deciphers it
  // becomes the key of the protocol. Its payload is still delivered, as the check for "hi" shows.
  fromDevice(key2, 5, 1, {'h', 'i'});  // deciphers under the manager's second key
  std::uint8_t address = 0;
  TIvhT54McKey* key = nullptr;
  inWorker([&] {
    address = connection->Protocol().BusAddress();
    key = connection->Protocol().Key();
  });
  EXPECT_EQ(address, 5);
  EXPECT_EQ(key, key2);
  EXPECT_EQ(unsolicited(connection), std::vector<std::string>{"hi"});
  EXPECT_TRUE(runUntil([&] { return count(&TIvhT54McEventProtocolChanged::classRecord) == 1; }));
}

// Each of the first two packets differs from the fixed pair in one respect, the address or the
// key, and each raises its own event. The third matches both and is the only one delivered, which
// also shows that the drops did not disturb the link.
TEST_F(T54, PacketsFromAnotherAddressOrKeyThanTheFixedOnesAreDropped) {
  T54Connection* connection = connect(key1, 1);
  fromDevice(key1, 2, 1, {'a'});
  fromDevice(key2, 1, 2, {'b'});
  fromDevice(key1, 1, 3, {'c'});
  EXPECT_EQ(unsolicited(connection), std::vector<std::string>{"c"});
  EXPECT_TRUE(runUntil([&] {
    return count(&TIvhT54McEventProtocolSabotageBusId::classRecord) == 1 &&
           count(&TIvhT54McEventProtocolSabotageKey::classRecord) == 1;
  }));
}

// The header CRC made right again after a header byte was changed.
std::vector<std::uint8_t> withHeaderCrc(std::vector<std::uint8_t> packet) {
  // The CRC covers header bytes 0 to 9 and is stored behind them, low byte first. Without this
  // repair every altered header would fail here and never reach the check a case is meant for.
  const std::uint16_t crc = TIvcHashCrc16::Default().Compute(packet.data(), 10);
  packet[10] = static_cast<std::uint8_t>(crc);
  packet[11] = static_cast<std::uint8_t>(crc >> 8);
  return packet;
}

TEST_F(T54, EachRejectedPacketSaysWhyAndTheConnectionCountsIt) {
  // Fixed fillers: a rejected packet's bytes are searched again for a
  // marker, and random ones could hold one.
  struct FixedRandom {
    // A guard object, so the random source is also taken out when a failed ASSERT leaves the test
    // early. It must exist before the first packet is encoded.
    FixedRandom() { SetTransportRandomSource(&fixedRandom); }
    ~FixedRandom() { SetTransportRandomSource(nullptr); }
  } fixed;
  T54Connection* connection = connect(key1, 1);
  const std::vector<std::uint8_t> good = devicePacket(key1->Cipher(), 1, 1, {'g'});
  // Works on a copy, so the good packet stays intact for the other cases and for the last step of
  // the test.
  auto changed = [&](std::size_t at, std::uint8_t value) {
    std::vector<std::uint8_t> p = good;
    p[at] = value;
    return p;
  };
  // The body length is stored low byte first, so F3 03 is 0x03F3, one more than a packet of 1,024
  // bytes can carry beside its 12 header bytes and 2 CRC bytes.
  std::vector<std::uint8_t> tooLong = changed(8, 0xF3);  // 1,011
  tooLong[9] = 0x03;
  // A body of one block (and its CRC): shorter than any device content.
  std::vector<std::uint8_t> shortBody = withHeaderCrc(changed(8, 8));
  // The body is cut to the 8 bytes the header now announces and gets a new CRC. With both CRCs
  // right, its size alone is left to reject it.
  shortBody.resize(kT54HeaderSize + 8);
  const std::uint16_t crc = TIvcHashCrc16::Default().Compute(shortBody.data() + kT54HeaderSize, 8);
  shortBody.push_back(static_cast<std::uint8_t>(crc));
  shortBody.push_back(static_cast<std::uint8_t>(crc >> 8));
  const std::array<std::uint8_t, 32> k3 = keyBytes(3);
  // This key is never created in the manager, so no key the engine can try deciphers its packets.
  const TIvcGost unknownKey(k3, kIvcGostDesSubstitutionBox);
  // Each row breaks one rule and keeps the checks that come earlier valid, so that the expected
  // reason is the one reported. When you add a row, repair the header CRC if you change a header
  // byte.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    TIvhMcRejection reason;
  } cases[] = {
      {"header CRC", changed(11, static_cast<std::uint8_t>(good[11] ^ 1)), TIvhMcRejection::BadHeader},
      {"workstation flags", withHeaderCrc(changed(3, 0x81)), TIvhMcRejection::BadHeader},
      {"body length above 1,010", withHeaderCrc(tooLong), TIvhMcRejection::BadHeader},
      {"body CRC", changed(good.size() - 1, static_cast<std::uint8_t>(good.back() ^ 1)), TIvhMcRejection::BadCheck},
      {"body shorter than the content", shortBody, TIvhMcRejection::TooShort},
      {"a key the engine does not hold", devicePacket(unknownKey, 1, 2, {'k'}), TIvhMcRejection::WrongKey},
      {"another key than the fixed one", devicePacket(key2->Cipher(), 1, 3, {'k'}), TIvhMcRejection::WrongKey},
      {"another bus address", devicePacket(key1->Cipher(), 2, 4, {'a'}), TIvhMcRejection::WrongAddress},
  };
  testing_support::RejectionLog log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The connection is shared by all rows and some reasons occur more than once, so the test
    // compares the growth of the counter, not its value.
    const std::uint64_t before = rejections(connection, c.reason);
    feed(c.bytes);
    EXPECT_EQ(rejections(connection, c.reason), before + 1);
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, testing_support::RejectedLine(c.reason));
    EXPECT_THAT(lines[0].argument, testing::StartsWith("T54: "));
  }
  EXPECT_THAT(log.Take(), testing::IsEmpty());
  feed(good);  // the link is none the worse
  EXPECT_EQ(unsolicited(connection), std::vector<std::string>{"g"});
}

TEST_F(T54, AFloodOfGarbageIsCountedInFullButWrittenAtABoundedRate) {
  T54Connection* connection = connect(key1, 1);
  testing_support::RejectionLog log;
  // Random bytes hold a marker every 256 bytes or so: each starts a header
  // that fails, and the bytes between are runs of their own.
  std::uint32_t state = 12345;
  std::vector<std::uint8_t> noise(1 << 16);
  // A fixed start value gives the same noise in every run, so the number of rejections does not
  // vary. The unsigned state wraps on overflow, and bits 16 to 23 of it make the byte.
  for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 16);
  const auto start = std::chrono::steady_clock::now();
  // 65,536 bytes go in as 64 reads of 1,024; the size is a multiple of the step, so the last read
  // ends exactly at the end.
  for (std::size_t at = 0; at < noise.size(); at += 1024)
    feed(std::vector<std::uint8_t>(noise.begin() + static_cast<std::ptrdiff_t>(at),
                                   noise.begin() + static_cast<std::ptrdiff_t>(at + 1024)));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::uint64_t counted = 0;
  inWorker([&] { counted = connection->Rejections().Total(); });
  const std::size_t written = log.Take().size();
  EXPECT_GT(counted, 200u);
  // Whole seconds drop the fraction, and the run can begin and end within a second, hence the 2. A
  // run of 0.4 seconds counts as 0 and is allowed the lines of two seconds.
  EXPECT_LE(written, TIvhMcRejectionLog::kLinesPerSecond * static_cast<std::size_t>(seconds + 2));
  EXPECT_GE(written, 1u);
}

// The device answers one request twice, first under the next id and then under the right one. If
// the id were ignored, the task would take the first answer and "R2" would not be left over as
// unsolicited.
TEST_F(T54, OnlyAPacketWithTheRequestsIdAnswersIt) {
  T54Connection* connection = connect(key1, 1);
  inWorker([&] {
    // Set in the worker, where the port calls it. A failed ASSERT inside leaves only this handler,
    // and the request then gets no answer.
    port->OnSend = [this](MemoryPort& p, const MemoryPort::Sent& sent) {
      std::array<std::uint8_t, kT54MaxBody> content{};
      TIvhT54McPacket request;
      ASSERT_TRUE(DecodeT54WorkstationPacket(key1->Cipher(), sent.Bytes, content, request));
      for (const std::uint32_t id : {request.Id + 1, request.Id}) {
        std::array<std::uint8_t, 128> out{};
        // The id becomes one digit in the payload, so the check below can tell the answers apart;
        // this works for ids up to 9.
        const std::uint8_t reply[] = {'R', static_cast<std::uint8_t>('0' + id)};
        const std::size_t length = EncodeT54Packet(key1->Cipher(), 0x7F, 1, 0xC0, id, &kSerial, reply, 1024, out);
        // The bytes are copied into the queued function because the buffer is gone before it runs.
        // Queueing also keeps the answers from being parsed while the request is still being sent.
        p.QueueToWorker([&p, bytes = std::vector<std::uint8_t>(out.begin(), out.begin() + length)] {
          p.FeedParsers(bytes);
        });
      }
    };
  });
  TIvhMcJob* job = startJob(std::make_unique<MemoryTask>(connection, "get"));
  EXPECT_EQ(waitFinished(job), kSucceeded);
  // "R1" is missing from the list because the task took it as its reply.
  EXPECT_EQ(unsolicited(connection), std::vector<std::string>{"R2"});  // the first request has id 1
  // The handler refers to this fixture, so it is removed before the test ends.
  inWorker([&] { port->OnSend = nullptr; });
}

} // namespace
} // namespace Ivra
