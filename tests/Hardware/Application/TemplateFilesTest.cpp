// Settings template files with the Halvane blocks: round trips through a
// second store, whatever a device's image held, the layout a file has once
// deciphered here, the choice of block versions, settings outside their
// editors read (validation shows them), every damaged file refused with its
// reason and the store left as it was, and a save killed half-way.
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Gost.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Core/Rtl/Paths.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Hardware/Application/Files/Template.h"
#include "Frameworks/Hardware/CaHalvane/Files.h"
#include "Frameworks/Hardware/CaHalvane/MemoryMap.h"
#include "Hardware/Application/HalvaneSettings.h"
#include "Support/FileAccessOverride.h"

namespace Ivra {
namespace {

namespace F = TemplateFile;
using testing::HasSubstr;
using testing_support::HalvaneStore;
using Bytes = std::vector<std::uint8_t>;

// The type of the fixture's device and of sealed files, unless a test names another.
constexpr std::uint16_t kType = 577;

// Each byte is cut to its low eight bits. Seed 1 starts 32, 39, 46 and seed 2 starts 61, 68, 75;
// neighbouring seeds differ by 29 at each position, so their keys share no byte at the same place.
TIvcCipherKey testKey(std::uint8_t seed) {
  TIvcCipherKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 29 + i * 7 + 3);
  return key;
}
const TIvcCipherKey kKey = testKey(1);

// ---------------------------------------------------------------- the file, by hand

// The plain file: header unmasked, body deciphered.
Bytes openFile(Bytes file, const TIvcCipherKey& key = kKey) {
  // The IV is the two stored checks as they lie in the file, still masked, so it must be taken
  // before the loop below unmasks them. The file must hold at least the 64 header bytes; the
  // length passed to the cipher would wrap around otherwise.
  const std::uint64_t iv = loadLe32(file.data() + 56) | (std::uint64_t{loadLe32(file.data() + 60)} << 32);
  for (std::size_t i = 0; i < 64; ++i) file[i] ^= F::kHeaderMask;
  TIvcGost(key, kIvcGostDesSubstitutionBox).DecryptCfb(file.data() + 64, file.size() - 64, iv);
  return file;
}

// A file around a plain body, its checks correct.
Bytes sealFile(const Bytes& body, std::uint16_t type = kType, std::uint32_t version = 1) {
  // The filler 0x11 stays in bytes 6 to 55, where a written file has random bytes. They need no
  // particular value here, because the header's check is computed over whatever they hold.
  Bytes file(64, 0x11);
  storeLe32(file.data(), version);
  storeLe16(file.data() + 4, type);
  file.insert(file.end(), body.begin(), body.end());
  const auto& crc = TIvcHashCrc32::Default();
  // The body's check covers the plain body, so it is computed before enciphering. It has to be
  // stored before the next line, since the header's check covers the first 60 bytes and with them
  // this value.
  storeLe32(file.data() + 56, crc.Compute(file.data() + 64, body.size()));
  storeLe32(file.data() + 60, crc.Compute(file.data(), 60));
  for (std::size_t i = 0; i < 64; ++i) file[i] ^= F::kHeaderMask;
  // Read after masking, to match openFile, which takes the IV from the bytes as stored. Swapping
  // this with the loop above would give a body that deciphers to noise.
  const std::uint64_t iv = loadLe32(file.data() + 56) | (std::uint64_t{loadLe32(file.data() + 60)} << 32);
  TIvcGost(kKey, kIvcGostDesSubstitutionBox).EncryptCfb(file.data() + 64, body.size(), iv);
  return file;
}

// Block bodies field by field.
struct Body {
  // The fields gathered so far, without a block header until block() adds one. The writers append
  // here and return the same object, so calls chain in the order of the layout.
  Bytes bytes;
  Body& u8(std::uint8_t v) { return bytes.push_back(v), *this; }
  // Low byte first: 0x1234 is appended as 34 12. The wider numbers are built from this, so they
  // follow the same order.
  Body& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)); }
  Body& u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16)); }
  // Copies the bits of the double rather than converting its value, so a NaN reaches the file too.
  Body& f64(double v) {
    std::uint64_t raw;
    std::memcpy(&raw, &v, 8);
    return u32(static_cast<std::uint32_t>(raw)).u32(static_cast<std::uint32_t>(raw >> 32));
  }
  // The length counts characters, not bytes, and each character takes two bytes: "net" becomes 4 +
  // 3 * 2 = 10 bytes. Text beyond ASCII needs the overload below.
  Body& text(std::string_view ascii) {
    u32(static_cast<std::uint32_t>(ascii.size()));
    for (char c : ascii) u16(static_cast<std::uint8_t>(c));
    return *this;
  }
  // The length counts 16-bit units, so a character made of a surrogate pair counts as two.
  Body& text(std::u16string_view units) {
    u32(static_cast<std::uint32_t>(units.size()));
    for (char16_t u : units) u16(u);
    return *this;
  }
  // Device settings: version 2 when serverPort2 is given.
  static Body device(std::uint16_t port, double heartBeatSeconds = 20, std::uint8_t busId = 3,
                     std::int32_t serverPort2 = -1, std::string_view name1 = "a.example", std::uint8_t channel = 1) {
    Body b;
    // The heart beat is stored as a fraction of a day: 20 seconds become 20 / 86400.
    b.f64(heartBeatSeconds / 86400).u16(port).u8(busId).u8(channel).u32(0x0100007F).u32(0x0200007F);
    b.text(name1).text("").u16(30000);
    for (std::uint32_t ip : {1u, 2u, 3u, 4u, 5u, 0x00FFFFFFu}) b.u32(ip);
    // The one difference between the two versions. The caller must give block() the matching
    // version number, as nothing here records which form was built.
    if (serverPort2 >= 0) b.u16(static_cast<std::uint16_t>(serverPort2));
    return b;
  }
  // An infrastructure WPA2 profile unless told otherwise.
  static Body wifi(std::int32_t id, std::string_view key = "passphrase", std::string_view ssid = "net",
                   std::uint8_t network = 0, std::uint8_t mode = 2) {
    // Takes 15 bytes plus two for each character of the key and the SSID; the defaults give 15 +
    // 20 + 6 = 41. Several records are joined with + into the body of one block.
    Body b;
    b.u32(static_cast<std::uint32_t>(id)).u8(network).u8(mode).u8(1).text(key).text(ssid);
    return b;
  }
  // Appends a 16-byte header and then the body. The length in the header counts the body alone and
  // is taken from its actual size, so a body shortened or extended by a test still gets a header
  // that agrees with it.
  Body& block(std::uint8_t kind, std::int32_t version, const Body& body) {
    u32(kind).u32(static_cast<std::uint32_t>(version)).u32(static_cast<std::uint32_t>(body.bytes.size())).u32(0);
    bytes.insert(bytes.end(), body.bytes.begin(), body.bytes.end());
    return *this;
  }
  // Leaves both operands as they are, unlike block(), which appends in place. Tests can therefore
  // reuse one good body in many cases.
  Body operator+(const Body& other) const {
    Body b = *this;
    b.bytes.insert(b.bytes.end(), other.bytes.begin(), other.bytes.end());
    return b;
  }
};

struct BlockSeen {
  std::uint32_t kind;
  std::int32_t version;
  std::uint32_t length;
  bool operator==(const BlockSeen&) const = default;
};

// Lists the block headers of a deciphered file without looking into the bodies. Expects the plain
// form that openFile returns.
std::vector<BlockSeen> blocksOf(const Bytes& plain) {
  std::vector<BlockSeen> blocks;
  // Starts after the file header and steps over a block header and its body: a block at 64 with 54
  // bytes of body puts the next at 64 + 16 + 54 = 134. The walk ends when fewer than 16 bytes are
  // left.
  for (std::size_t p = 64; p + 16 <= plain.size(); p += 16 + loadLe32(plain.data() + p + 8))
    blocks.push_back({loadLe32(plain.data() + p), static_cast<std::int32_t>(loadLe32(plain.data() + p + 4)),
                      loadLe32(plain.data() + p + 8)});
  return blocks;
}

// ---------------------------------------------------------------- fixture

class TemplateFiles : public testing::Test {
protected:
  void SetUp() override { device = store.addDevice(kType, 7); }

  Bytes write(HalvaneStore& s, TIvhHalvane* d, const TIvcCipherKey& key = kKey) {
    Bytes bytes;
    TIvhCaFileWriter::WriteToBytes(s.client, d, bytes, key);
    return bytes;
  }
  void read(const Bytes& file, HalvaneStore& s, TIvhHalvane* d, const TIvcCipherKey& key = kKey) {
    TIvhCaFileReader(file, key).Read(s.client, *d);
  }
  // The reason a file is refused; empty when it is read.
  std::string refusal(const Bytes& file, const TIvcCipherKey& key = kKey) {
    // Returns the detailed Reason, because the message is the same for each refusal. An exception
    // of another type is not caught and fails the test.
    try {
      read(file, store, device, key);
    } catch (const EIvhCaFileUnknownType& e) {
      EXPECT_STREQ(e.what(), "Unknown file type");
      return e.Reason;
    }
    return {};
  }
  // Values of a settled device, to compare a store before and after a refusal.
  std::string summary(TIvhHalvane* d, HalvaneStore& s) {
    // Prints the settings as one line of text, so that a failed comparison shows which value
    // differs.
    std::string text = fmt::format("{} {} {} {} {} {} {} {} {} {} | ", d->HeartBeat.CountIn(TIvcDurationUnit::s),
                                   d->Port, d->RS485BusId, d->SelectedChannel, d->ServerAddress1, d->ServerAddress2,
                                   d->ServerName1, d->ServerName2, d->ServerPort1, d->ServerPort2);
    const TIvhHalvaneEthernet& e = *d->Ethernet;
    text += fmt::format("{} {} {} {} {} {} |", e.DNServer1, e.DNServer2, e.Gateway1, e.Gateway2, e.IpAddress,
                        e.SubnetMask);
    // A profile that is absent adds nothing, so a removed or added one changes the text as well.
    // Ids outside 1 to 3 are not looked at.
    for (std::int32_t id = 1; id <= 3; ++id)
      if (const TIvhHalvaneWifi* w = s.wifi(d, id))
        text += fmt::format(" {}:{}/{}/{}/{}/{}", id, w->NetworkType, w->SecurityMode, w->ScanType, w->SecurityKey,
                            w->SsId);
    return text + (d->Default ? " default" : "");
  }

  // Gives the fields values that mostly differ from each other, so two fields swapped on the way
  // through a file would show in the summary. The negative addresses and port 65535 use the top
  // bit of their fields, which a wrong sign or width would damage.
  void giveValues(HalvaneStore& s, TIvhHalvane* d) {
    s.change([&] {
      d->HeartBeat = TIvcDuration::Create(200, TIvcDurationUnit::s);
      d->Port = 1025;
      d->RS485BusId = 31;
      d->SelectedChannel = 2;
      d->ServerAddress1 = -2;
      d->ServerAddress2 = 0x0A000001;
      d->ServerName1 = "server-1.example";
      d->ServerName2 = "s2";
      d->ServerPort1 = 65535;
      d->ServerPort2 = 40000;
      s.client.Post(d);
      TIvhHalvaneEthernet& e = *d->Ethernet;
      e.DNServer1 = 1, e.DNServer2 = 2, e.Gateway1 = 3, e.Gateway2 = 4, e.IpAddress = 0x6401A8C0, e.SubnetMask = -256;
      s.client.Post(&e);
      TIvhHalvaneWifi* w1 = s.wifi(d, 1);
      w1->SetNetworkType(s.client, 0);
      w1->SetSecurityMode(s.client, 2);
      w1->SecurityKey = "a passphrase \xC3\xA9\xF0\x9F\x94\x91";  // é and a key sign beyond 16 bits
      w1->SsId = "home";
      w1->ScanType = 1;
      s.client.Post(w1);
      TIvhHalvaneWifi* w2 = s.wifi(d, 2);
      w2->SetNetworkType(s.client, 1);
      w2->SetSecurityMode(s.client, 3);
      w2->SecurityKey = "12345";
      // 32 characters is the longest SSID these tests treat as valid; 33 is reported by validation
      // further down.
      w2->SsId = std::string(32, 's');
      s.client.Post(w2);
    });
  }

  HalvaneStore store;
  TIvhHalvane* device = nullptr;
};

// ---------------------------------------------------------------- round trips

TEST_F(TemplateFiles, EveryBlockRoundTripsIntoAnotherStore) {
  giveValues(store, device);
  const Bytes file = write(store, device);

  HalvaneStore other;
  TIvhHalvane* copy = other.addDevice(kType, 7);
  // Makes sure the flag is set beforehand, or its being cleared by the read would prove nothing.
  ASSERT_TRUE(copy->Default);
  EXPECT_TRUE(TIvhCaFileReader::IsTemplateFile(file, kKey));
  TIvhCaFileReader reader(file, kKey);
  EXPECT_EQ(reader.DeviceTypeId(), kType);
  reader.Read(other.client, *copy);

  EXPECT_FALSE(copy->Default);
  // The summary includes this flag, which reading clears on the copy, so it is set to the source's
  // value before the two are compared.
  copy->Default = device->Default;
  EXPECT_EQ(summary(copy, other), summary(device, store));
  // The WEP key of the ad-hoc profile stays although its type and mode were
  // set after the item was made.
  EXPECT_EQ(other.wifi(copy, 2)->SecurityKey, "12345");
}

TEST_F(TemplateFiles, AFileIsLaidOutAsDocumented) {
  const Bytes file = write(store, device);
  const Bytes plain = openFile(file);
  EXPECT_EQ(loadLe32(plain.data()), 1u);
  EXPECT_EQ(loadLe16(plain.data() + 4), kType);
  // These bytes lie between the type id and the two checks. The writer fills them at random but
  // never with 255.
  for (std::size_t i = 6; i < 56; ++i) EXPECT_LE(plain[i], 254) << i;
  // Device settings 1 and 2 (two 2-byte ports apart), then two Wi-Fi records.
  const std::uint32_t settings1 = 8 + 2 + 1 + 1 + 4 + 4 + 4 + 4 + 2 + 6 * 4;
  // An empty profile: id, three single bytes and two empty texts of four bytes each, 15 bytes in
  // all. With 54 for settings1 the three blocks hold 54, 56 and 30 bytes.
  const std::uint32_t wifi = 4 + 3 + 4 + 4;
  EXPECT_EQ(blocksOf(plain), (std::vector<BlockSeen>{{43, 1, settings1}, {43, 2, settings1 + 2}, {44, 3, 2 * wifi}}));
  // A new device's server names are empty: four zero bytes each.
  const std::size_t names = 64 + 16 + 8 + 2 + 1 + 1 + 4 + 4;
  EXPECT_EQ(Bytes(plain.begin() + names, plain.begin() + names + 8), Bytes(8, 0));
  // 64 + 48 + 108 + 2 + 30 = 252 bytes, so nothing follows the last block.
  EXPECT_EQ(plain.size(), 64 + 3 * 16 + 2 * settings1 + 2 + 2 * wifi);
  // Two writes of the same settings differ in their random bytes, and so in
  // every enciphered byte.
  EXPECT_NE(write(store, device), file);
}

// The Wi-Fi block lists profile 2 alone. Profile 1, which it leaves out, has to be gone afterwards
// instead of keeping its earlier settings.
TEST_F(TemplateFiles, ATemplateWithOneProfileReplacesBoth) {
  read(sealFile(Body().block(43, 2, Body::device(2000, 20, 3, 3000)).block(44, 3, Body::wifi(2)).bytes), store,
       device);
  EXPECT_EQ(store.wifi(device, 1), nullptr);
  ASSERT_NE(store.wifi(device, 2), nullptr);
  EXPECT_EQ(store.wifi(device, 2)->SecurityKey, "passphrase");
  EXPECT_EQ(store.wifi(device, 2)->SecurityMode, 2);
  EXPECT_EQ(device->Port, 2000);
  EXPECT_EQ(device->ServerPort2, 3000);
}

// ---------------------------------------------------------------- versions

TEST_F(TemplateFiles, TheHighestRegisteredVersionOfEachKindIsRead) {
  // Types of this test's own: one that knows only version 2, one only version 1.
  constexpr std::uint16_t kOnly2 = 9002, kOnly1 = 9001;
  // The registry is shared by the whole program and refuses the same version twice for one type,
  // so these numbers must not be registered anywhere else.
  TIvhCaFile::RegisterBlock<TIvhCaHalvaneFileBlockDeviceSettings2>(43, 2, kOnly2);
  TIvhCaFile::RegisterBlock<TIvhCaHalvaneFileBlockDeviceSettings>(43, 1, kOnly1);

  // The port tells which block was read: 1111 stands in version 1 and 2222 in version 2. The last
  // two blocks have to be skipped by their lengths, since no reader is registered for them.
  const Body blocks = Body()
                          .block(43, 1, Body::device(1111))
                          .block(43, 2, Body::device(2222, 20, 3, 3333))
                          .block(50, 7, Body().u32(12345))  // a kind no type here knows
                          .block(43, 3, Body().u8(0));      // a version nobody registered
  const struct {
    std::uint16_t type;
    std::uint16_t port;
    std::uint16_t serverPort2;
  } cases[] = {{kType, 2222, 3333}, {kOnly2, 2222, 3333}, {kOnly1, 1111, TIvhHalvane::kDefaultServerPort}};
  // The same blocks are sealed again for each type, so the type id in the header alone decides
  // which version is taken. For kOnly1 the second server port keeps its default, because version 1
  // has no such field.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    HalvaneStore s;
    TIvhHalvane* d = s.addDevice(c.type, 7);
    read(sealFile(blocks.bytes, c.type), s, d);
    EXPECT_EQ(d->Port, c.port);
    EXPECT_EQ(d->ServerPort2, c.serverPort2);
    EXPECT_FALSE(d->Default);
  }
  // Written for the type that knows version 1 alone: that block alone.
  HalvaneStore s;
  TIvhHalvane* d = s.addDevice(kOnly1, 7);
  EXPECT_EQ(blocksOf(openFile(write(s, d))).size(), 1u);
}

TEST_F(TemplateFiles, MisusesAssert) {
  try {
    // The version is already registered for this type, which is why the file tests above can read
    // it. Reaching the next line means that the second registration went through.
    TIvhCaFile::RegisterBlock<TIvhCaHalvaneFileBlockDeviceSettings2>(43, 2, kType);
    FAIL() << "registered twice";
  } catch (const EAssertionFailed& e) {
    EXPECT_THAT(e.what(), HasSubstr("TIvhCaHalvaneFileBlockDeviceSettings2[2] is already registered"));
  }
  Bytes bytes;
  EXPECT_THROW(TIvhCaFileWriter::WriteToBytes(store.client, nullptr, bytes, kKey), EAssertionFailed);
  // A block written for a type it is not registered for.
  HalvaneStore s;
  // A type for which this test program registers no block, so the block object can be made but not
  // written.
  TIvhHalvane* d = s.addDevice(9003, 7);
  TIvhCaHalvaneFileBlockWifis3 block(s.client, *d);
  std::size_t position = 0;
  EXPECT_THROW(block.Write(bytes, position), EAssertionFailed);
}

TEST_F(TemplateFiles, EveryHalvaneTypeWritesAllThreeBlocks) {
  for (std::uint16_t type : kIvhHalvaneFileDeviceTypes) {
    SCOPED_TRACE(type);
    HalvaneStore s;
    TIvhHalvane* d = s.addDevice(type, 7);
    std::vector<std::pair<std::uint32_t, std::int32_t>> kinds;
    // Lengths are left out, so that a difference between types in the size of their settings does
    // not matter here.
    for (const BlockSeen& b : blocksOf(openFile(write(s, d)))) kinds.emplace_back(b.kind, b.version);
    EXPECT_EQ(kinds, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{43, 1}, {43, 2}, {44, 3}}));
  }
}

// ---------------------------------------------------------------- refused files

TEST_F(TemplateFiles, DamagedFilesAreRefusedAndChangeNothing) {
  // Moves the device away from its defaults first, so a refusal that reset the settings would show
  // in the summary.
  giveValues(store, device);
  const Bytes good = write(store, device);
  const std::string before = summary(device, store);

  // Changes the lowest bit of one byte in a copy; the good file is reused by the other cases.
  auto flipped = [&](std::size_t at) {
    Bytes b = good;
    b[at] ^= 0x01;
    return b;
  };
  // The header is checked before the body, which decides the reason. A changed byte 57 spoils the
  // body's check value and the IV, yet is reported for the header, whose check covers it. The
  // header is masked but not enciphered, so it passes under another key and the body fails
  // instead. The version 2 file has correct checks and is refused for its version alone.
  const struct {
    const char* name;
    Bytes file;
    TIvcCipherKey key;
    const char* reason;
  } cases[] = {
      {"version byte", flipped(0), kKey, "header's check"},
      {"type id", flipped(4), kKey, "header's check"},
      {"random byte", flipped(30), kKey, "header's check"},
      {"body CRC (the IV too)", flipped(57), kKey, "header's check"},
      {"header CRC (the IV too)", flipped(63), kKey, "header's check"},
      {"first body byte", flipped(64), kKey, "body's check"},
      {"last body byte", flipped(good.size() - 1), kKey, "body's check"},
      {"another key", good, testKey(2), "body's check"},
      {"one byte short of a header", Bytes(good.begin(), good.begin() + 63), kKey, "shorter than the header"},
      {"empty", Bytes(), kKey, "shorter than the header"},
      {"cut", Bytes(good.begin(), good.end() - 1), kKey, "body's check"},
      {"format version 2", sealFile(Body().block(43, 2, Body::device(2000, 20, 3, 3000)).bytes, kType, 2), kKey,
       "format version 2"},
  };
  // Covers each byte of the file, the random ones included, as the header's check covers those
  // too.
  for (std::size_t at = 0; at < good.size(); ++at)
    EXPECT_FALSE(TIvhCaFileReader::IsTemplateFile(flipped(at), kKey)) << "byte " << at;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(TIvhCaFileReader::IsTemplateFile(c.file, c.key));
    // Only a file with our header is told damaged rather than unknown.
    EXPECT_EQ(TIvhCaFileReader::IsDamagedTemplateFile(c.file, c.key), std::string(c.reason) == "body's check");
    EXPECT_THAT(refusal(c.file, c.key), HasSubstr(c.reason));
    EXPECT_EQ(summary(device, store), before);
  }
  // Version 0 is read.
  EXPECT_EQ(refusal(sealFile(Body().block(43, 2, Body::device(2000, 20, 3, 3000)).bytes, kType, 0)), "");
}

TEST_F(TemplateFiles, DamagedBlocksAreRefusedAndChangeNothing) {
  const std::string before = summary(device, store);
  const Body good1 = Body::wifi(1), good2 = Body::wifi(2);
  auto device2 = [](std::uint16_t port, double heartBeat = 20, std::uint8_t channel = 1) {
    return Body().block(43, 2, Body::device(port, heartBeat, 3, 3000, "a.example", channel));
  };
  // A claimed length of 2147483647 units would take 4294967294 bytes, which overflows a signed
  // 32-bit size. The reader has to refuse the text by what is left in the block, not by a sum that
  // wrapped.
  Body longText = Body().u32(0x7FFFFFFF);  // a server name "longer" than the file
  Body shortBlock = Body::device(2000, 20, 3, 3000);
  // Drops the high byte of the second server port, the last field. The block header still agrees
  // with the shortened body, so the fault shows only when the reader asks for two bytes and finds
  // one.
  shortBlock.bytes.pop_back();
  Body longBlock = Body::device(2000, 20, 3, 3000);
  // One byte after the last field. All values can be read, and the refusal comes from comparing
  // what the reader took with the block's length.
  longBlock.u8(0);

  // Most cases break one rule inside a block whose header is right; two break the header itself.
  // One of those holds 8 of its 16 bytes, the other claims 1000 bytes with none following. Each
  // reason is a part of the text, enough to tell which check refused the file.
  const struct {
    const char* name;
    Body body;
    const char* reason;
  } cases[] = {
      {"negative heart beat", device2(2000, -1), "HeartBeat"},
      {"a heart beat that is no number", device2(2000, std::nan("")), "HeartBeat: not a finite number"},
      // An enumeration's value beyond its names is no setting at all.
      {"a channel beyond the three", device2(2000, 20, 3), "SelectedChannel: Value is out of bounds"},
      {"a network type beyond the two", Body().block(44, 3, Body::wifi(1, "passphrase", "net", 2)),
       "NetworkType: Value is out of bounds"},
      {"a text longer than the block",
       Body().block(43, 1, Body().f64(0).u16(2000).u8(0).u8(0).u32(0).u32(0) + longText), "ServerName1"},
      {"profile 1 twice", Body().block(44, 3, good1 + good1), "profile 1 twice"},
      {"a profile cut short", Body().block(44, 3, good2 + Body().u32(1).u8(0)), "needs"},
      {"a block whose reader stops short", Body().block(43, 2, longBlock), "its reader took"},
      {"a block that ends inside its values", Body().block(43, 2, shortBlock), "needs 2 bytes"},
      {"a block header past the end", device2(2000) + Body().u32(44).u32(3), "runs past the end"},
      {"a block length past the end", Body().u32(43).u32(2).u32(1000).u32(0), "claims 1000 bytes"},
      // After good blocks: the store must be left as it was, not half read.
      {"a bad block after good ones", device2(2000) + Body().block(44, 3, good2 + Body::wifi(7) + Body::wifi(7)),
       "profile 7 twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // sealFile makes both checks correct, so the refusal has to come from reading the blocks and
    // not from the damage checks before them.
    EXPECT_THAT(refusal(sealFile(c.body.bytes)), HasSubstr(c.reason));
    EXPECT_EQ(summary(device, store), before);
  }
}

// A setting outside what its editor offers is read as it is, as it would be
// from a device; validation names it, and nothing else.
TEST_F(TemplateFiles, SettingsOutsideTheirEditorsAreReadAndValidationNamesThem) {
  using Check = std::function<void(HalvaneStore&, TIvhHalvane*)>;
  // Raises no message on a type that has Wi-Fi, so in the cases that add profiles to it the
  // messages come from the profiles.
  const Body device2 = Body().block(43, 2, Body::device(2000, 20, 3, 3000));
  // Each case names the messages it expects and a check that the odd value itself was kept,
  // neither clipped nor replaced by a default. Profiles 0 and 3 give two messages, one for each
  // id.
  const struct {
    const char* name;
    std::uint16_t type;
    std::uint8_t channels;
    Body body;
    std::vector<std::string> messages;  // each the start of one
    Check check;
  } cases[] = {
      {"a port below 1025", kType, 3, Body().block(43, 2, Body::device(1024, 20, 3, 3000)), {"device.Port: "},
       [](HalvaneStore&, TIvhHalvane* d) { EXPECT_EQ(d->Port, 1024); }},
      {"server port 2 of 80", kType, 3, Body().block(43, 2, Body::device(2000, 20, 3, 80)), {"device.ServerPort2: "},
       [](HalvaneStore&, TIvhHalvane* d) { EXPECT_EQ(d->ServerPort2, 80); }},
      {"a heart beat of 256 s", kType, 3, Body().block(43, 2, Body::device(2000, 256, 3, 3000)), {"device.HeartBeat: "},
       [](HalvaneStore&, TIvhHalvane* d) { EXPECT_EQ(d->HeartBeat.CountIn(TIvcDurationUnit::s), 256u); }},
      {"bus id 32", kType, 3, Body().block(43, 2, Body::device(2000, 20, 32, 3000)), {"device.RS485BusId: "},
       [](HalvaneStore&, TIvhHalvane* d) { EXPECT_EQ(d->RS485BusId, 32); }},
      // Made elsewhere for an Ethernet-only type.
      {"Wi-Fi on type 601", 601, 1, device2, {"device.SelectedChannel: "},
       [](HalvaneStore&, TIvhHalvane* d) { EXPECT_EQ(d->SelectedChannel, 1); }},
      {"a server name of 33", kType, 3,
       Body().block(43, 2, Body::device(2000, 20, 3, 3000, std::string(33, 'n'))), {"device.ServerName1: "},
       [](HalvaneStore&, TIvhHalvane* d) { EXPECT_EQ(d->ServerName1, std::string(33, 'n')); }},
      {"a key of 65", kType, 3, device2 + Body().block(44, 3, Body::wifi(1, std::string(65, 'k'))),
       {"wifi1.SecurityKey: "},
       [](HalvaneStore& s, TIvhHalvane* d) { EXPECT_EQ(s.wifi(d, 1)->SecurityKey, std::string(65, 'k')); }},
      {"an SSID of 33", kType, 3, device2 + Body().block(44, 3, Body::wifi(1, "passphrase", std::string(33, 's'))),
       {"wifi1.SsId: "}, [](HalvaneStore& s, TIvhHalvane* d) { EXPECT_EQ(s.wifi(d, 1)->SsId, std::string(33, 's')); }},
      {"an SSID the device cannot keep", kType, 3,
       device2 + Body().block(44, 3, Body().u32(2).u8(0).u8(0).u8(0).text("").text(u"\u65E5\u672C")),
       {"wifi2.SsId: Value cannot contain \"\u65E5\""},
       [](HalvaneStore& s, TIvhHalvane* d) { EXPECT_EQ(s.wifi(d, 2)->SsId, "\u65E5\u672C"); }},
      {"an ad-hoc network with WPA2", kType, 3, device2 + Body().block(44, 3, Body::wifi(2, "passphrase", "net", 1, 2)),
       {"wifi2.SecurityMode: "},
       [](HalvaneStore& s, TIvhHalvane* d) { EXPECT_EQ(s.wifi(d, 2)->SecurityMode, 2); }},
      {"profiles 0 and 3", kType, 3, device2 + Body().block(44, 3, Body::wifi(0) + Body::wifi(3)),
       {"wifi0.Id: ", "wifi3.Id: "},
       [](HalvaneStore& s, TIvhHalvane* d) { EXPECT_EQ(s.wifi(d, 3)->SecurityKey, "passphrase"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HalvaneStore s;
    TIvhHalvane* d = s.addDevice(c.type, c.channels);
    EXPECT_NO_THROW(read(sealFile(c.body.bytes, c.type), s, d));
    c.check(s, d);
    const std::vector<std::string> messages = s.validationMessages(d);
    // An equal count means that no further setting was complained about. It is fatal because the
    // loop uses the same index for both lists.
    ASSERT_EQ(messages.size(), c.messages.size()) << testing::PrintToString(messages);
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_THAT(messages[i], testing::StartsWith(c.messages[i]));
  }
}

// Whatever a device's memory held, the settings loaded from it are written
// as a template that reads back into a new device of the type, every value
// as it was, validation saying the same of both.
TEST_F(TemplateFiles, ADeviceLoadedFromAnyImageRoundTripsThroughATemplate) {
  namespace Map = HalvaneMap;
  // Edits give absolute positions in the image, so the profile's start is added to the field's
  // offset within it.
  const std::size_t p1 = Map::ProfileOffset(1), p2 = Map::ProfileOffset(2);
  const std::string passphrase = "passphrase";
  struct Edit {
    std::size_t offset;
    Bytes bytes;
  };
  // Written without a length or an ending byte; the five characters are the length a short WEP key
  // has.
  const Bytes key(passphrase.begin(), passphrase.end()), wep = {'1', '2', '3', '4', '5'};
  const struct {
    const char* name;
    std::uint16_t type;
    std::uint8_t channels;  // as the type's pane makes its device
    std::vector<Edit> edits;
    std::optional<std::uint8_t> fill;  // the whole memory first
  } cases[] = {
      {"Ethernet on Wi-Fi-only type 75", 75, 2, {{Map::kChannel, {0}}}, {}},
      {"RS485 on Wi-Fi-only type 75", 75, 2, {{Map::kChannel, {2}}}, {}},
      {"Wi-Fi on Ethernet-only type 601", 601, 1, {{Map::kChannel, {1}}}, {}},
      {"RS485 on Ethernet-only type 601", 601, 1, {{Map::kChannel, {2}}}, {}},
      {"RS485 on type 577", 577, 3, {{Map::kChannel, {2}}}, {}},
      {"an ad-hoc network with WPA2 in profile 1", 577, 3,
       {{p1 + Map::kKey, key}, {p1 + Map::kSecurity, {Map::kSecurityWpa2, Map::kNetworkAdHoc}}}, {}},
      {"an ad-hoc network with WPA in profile 2", 75, 2,
       {{p2 + Map::kKey, key}, {p2 + Map::kSecurity, {Map::kSecurityWpa, Map::kNetworkAdHoc}}}, {}},
      {"an infrastructure network with WEP in profile 2", 577, 3,
       {{p2 + Map::kKey, wep}, {p2 + Map::kSecurity, {Map::kSecurityWep, Map::kNetworkInfrastructure}}}, {}},
      {"a blank memory", 577, 3, {}, 0xFF},
      {"a zeroed memory", 601, 1, {}, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HalvaneStore s;
    TIvhHalvane* d = s.addDevice(c.type, c.channels);
    TIvhHalvaneMemoryImage image{};
    // Starts from an image of the new device's own settings, so that a case differs from it just
    // by its edits. The fill comes after this and before the edits, since either other order would
    // wipe out what the case sets.
    TIvhCaHalvaneIOMemorymapGenerator::Generate(s.client, *d, image);
    if (c.fill) image.fill(*c.fill);
    for (const Edit& e : c.edits) std::copy(e.bytes.begin(), e.bytes.end(), image.begin() + e.offset);
    TIvhCaHalvaneIOMemorymapParser::Load(s.client, *d, image);
    const std::vector<std::string> messages = s.validationMessages(d);
    // Guards the table: each image has to break some rule, or the comparison of messages below
    // would compare two empty lists.
    EXPECT_FALSE(messages.empty());

    HalvaneStore other;
    TIvhHalvane* copy = other.addDevice(c.type, c.channels);
    // Fatal, because the comparisons below would otherwise report a copy that was never filled.
    ASSERT_NO_THROW(read(write(s, d), other, copy));
    EXPECT_EQ(summary(copy, other), summary(d, s));
    EXPECT_EQ(other.validationMessages(copy), messages);
    // Both images are generated from the stored settings, and the edited one is overwritten. This
    // compares what the two devices would be given, including settings that the summary does not
    // print.
    TIvhHalvaneMemoryImage again{};
    TIvhCaHalvaneIOMemorymapGenerator::Generate(other.client, *copy, again);
    TIvhCaHalvaneIOMemorymapGenerator::Generate(s.client, *d, image);
    EXPECT_EQ(again, image);
  }
}

// ---------------------------------------------------------------- the key file and saving

class TemplateFilesOnDisk : public TemplateFiles {
protected:
  void SetUp() override {
    TemplateFiles::SetUp();
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/ivra-templates-XXXXXX";
    root_ = ::mkdtemp(pattern);
    const std::string keys = (root_ / "keys").string();
    // The stream is a temporary that closes at the end of the statement, so the key is on disk
    // before UseKeyFile is called.
    std::ofstream(keys) << "files = " << BytesToHex(kKey) << "\n";
    ::chmod(keys.c_str(), 0600);
    UseKeyFile(keys);
  }
  void TearDown() override {
    // Lets go of the key file before its folder is removed, so later tests do not depend on a path
    // that is gone.
    UseKeyFile({});
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path root_;
};

TEST_F(TemplateFilesOnDisk, TheKeyFilesFilesKeyEnciphers) {
  const std::string path = (root_ / "settings.vrx").string();
  giveValues(store, device);
  TIvhCaFileWriter::WriteToFile(path, store.client, *device);
  std::string contents;
  ASSERT_TRUE(readWholeFile(path, contents));
  const Bytes file(contents.begin(), contents.end());
  // Without a key argument the key comes from the key file.
  EXPECT_TRUE(TIvhCaFileReader::IsTemplateFile(file));
  // Under the key file's `files` key, and no other.
  EXPECT_TRUE(TIvhCaFileReader::IsTemplateFile(file, kKey));
  EXPECT_FALSE(TIvhCaFileReader::IsTemplateFile(file, testKey(2)));
  HalvaneStore other;
  TIvhHalvane* copy = other.addDevice(kType, 7);
  TIvhCaFileReader(file).Read(other.client, *copy);
  EXPECT_EQ(other.wifi(copy, 1)->SsId, "home");
}

TEST_F(TemplateFilesOnDisk, ASaveKilledHalfWayLeavesTheOldFileWhole) {
  // The child saves two different files over the same path without end; it
  // is killed at a different moment each round. Whatever moment it dies at,
  // the path holds one of the two files whole.
  const std::string path = (root_ / "settings.vrx").string();
  // Both contents are made once, before any fork, because two writes of the same settings differ
  // in their random bytes and could not be compared with the file later.
  const Bytes first = write(store, device);
  giveValues(store, device);
  const Bytes second = write(store, device);
  // Puts a whole file in place, so that the child's first save already replaces something.
  SaveSettingsFile(path, first);

  // The wait after the child's first save grows from 0 to 1650 microseconds in steps of 150, which
  // spreads the kill over different stages of a save.
  for (int round = 0; round < 12; ++round) {
    // Lets the parent know that the child has finished one save, so the kill falls into the
    // running loop and not into the child's start.
    int saved[2];
    ASSERT_EQ(::pipe(saved), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves this branch by _exit or by being killed. It must not return into the test
    // runner, which would go on with the remaining tests and remove the shared folder in TearDown.
    if (child == 0) {
      try {
        for (int i = 0;; ++i) {
          // Starts with the second content and alternates. The two differ, so a mixture of them
          // would match neither.
          SaveSettingsFile(path, i % 2 ? first : second);
          if (i == 0) (void)!::write(saved[1], "1", 1);
        }
      } catch (...) {
      }
      ::_exit(1);  // a failed save: the parent sees no start
    }
    ::close(saved[1]);
    char byte;
    // The parent has closed its own writing end, so a child that ends early makes this return 0
    // instead of blocking for ever.
    const bool started = ::read(saved[0], &byte, 1) == 1;
    ::usleep(static_cast<useconds_t>(round * 150));
    // Killed before anything is checked, so no failure leaves it running.
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(saved[0]);
    // Checked after the child has been reaped, when the path can no longer change under the
    // comparison.
    ASSERT_TRUE(started);

    std::string contents;
    ASSERT_TRUE(readWholeFile(path, contents));
    const Bytes file(contents.begin(), contents.end());
    // Either content is right, as the kill may fall before or after the replacement. A cut or
    // mixed file fails here.
    EXPECT_TRUE(file == first || file == second) << "round " << round << ": " << file.size() << " bytes";
    EXPECT_TRUE(TIvhCaFileReader::IsTemplateFile(file));
  }
}

TEST_F(TemplateFilesOnDisk, AFailedSaveRaisesAndLeavesTheOldFile) {
  const std::string path = (root_ / "settings.vrx").string();
  const Bytes first = write(store, device);
  SaveSettingsFile(path, first);
  // A folder where the temporary file would go cannot take it.
  EXPECT_THROW(SaveSettingsFile((root_ / "missing" / "settings.vrx").string(), first), Exception);
  // Renaming over a folder fails after the data is written.
  std::filesystem::create_directory(root_ / "folder.vrx");
  // The path names an existing folder, which a rename cannot replace with a file. The entry count
  // at the end shows that the data written for it was cleaned up.
  EXPECT_THROW(SaveSettingsFile((root_ / "folder.vrx").string(), first), Exception);
  // A file the user may not write is not replaced behind their back.
  ::chmod(path.c_str(), 0444);
  {
    // Root may write to a file whatever its mode, and the 0444 above would then stop nothing. It
    // lasts for this block alone.
    const testing_support::WithoutFileAccessOverride asAUser;
    try {
      // Shorter than the file in place, so if the save went through, the comparison below would
      // show it as well.
      SaveSettingsFile(path, Bytes(first.begin(), first.begin() + 16));
      ADD_FAILURE() << "a read-only file was replaced";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot save \"" + path + "\": Permission denied");
    }
  }
  std::string contents;
  ASSERT_TRUE(readWholeFile(path, contents));
  EXPECT_EQ(Bytes(contents.begin(), contents.end()), first);
  // No temporary file is left behind.
  std::size_t entries = 0;
  // Counts names and not their contents; a leftover from any of the failed saves would make it
  // four or more.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root_)) ++entries;
  EXPECT_EQ(entries, 3u);  // keys, settings.vrx, folder.vrx
}

} // namespace
} // namespace Ivra
