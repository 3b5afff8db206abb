// The EEPROM container file: its size and fields, images written once or
// twice, the identity a new container must have, and every container that is
// refused, with the reason.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Gost.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/RemoteEeprom.h"

namespace Ivra {
namespace {

using testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using Container = TIvhNativeMdRemoteEeprom;

// Different seeds shift every key byte by a multiple of 17, so keys 1 and 2 differ throughout:
// they start with 18 and 35.
TIvcCipherKey testKey(std::uint8_t seed) {
  TIvcCipherKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 17 + i * 5 + 1);
  return key;
}
const TIvcCipherKey kKey = testKey(1);
// Must not be all zeros, because the constructor refuses such a serial.
const Container::TSerial kSerial = {0x00, 0x18, 0x01, 0x02, 0x03, 0x04};

Bytes image(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 3);
  return b;
}

Bytes save(const Container& c, const TIvcCipherKey& key = kKey) {
  Bytes bytes;
  c.SaveToBytes(bytes, key);
  return bytes;
}

// A container sealed here, around any plain payload (the bytes from 20 on).
Bytes seal(const Bytes& plainFrom20) {
  // Layout: four leading bytes, a 16-byte digest at 4 to 19, then the payload. The digest bytes
  // stay zero until the payload is in place.
  Bytes file = {0xCC, 0x55, 0xBB, 0x77};
  file.resize(20, 0);
  file.insert(file.end(), plainFrom20.begin(), plainFrom20.end());
  // The digest covers the plain payload, so it has to be taken before the encryption below
  // replaces those bytes.
  const TIvcMd5Digest digest = Md5OfBuffer(file.data() + 20, file.size() - 20);
  std::copy(digest.bytes.begin(), digest.bytes.end(), file.begin() + 4);
  // The first eight digest bytes, read little-endian, serve as the initial vector. Changing one of
  // them therefore spoils the decryption as well as the comparison.
  const std::uint64_t iv = loadLe32(file.data() + 4) | (std::uint64_t{loadLe32(file.data() + 8)} << 32);
  TIvcGost(kKey, kIvcGostDesSubstitutionBox).EncryptCfb(file.data() + 20, file.size() - 20, iv);
  return file;
}

// The size is 20 bytes of leading bytes and digest, 12 bytes of fields, and two images of 499
// bytes: 32 + 998 = 1030.
TEST(RemoteEeprom, AHalvaneImageMakesAContainerOf1030Bytes) {
  const Container made(577, 4321, kSerial, image(499, 7));
  const Bytes file = save(made);
  ASSERT_EQ(file.size(), 1030u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0xCC, 0x55, 0xBB, 0x77}));

  std::uint16_t type = 0;
  EXPECT_TRUE(Container::Probe(file, type, kKey));
  EXPECT_EQ(type, 577);
  // 499 is the image length the caller expects for the device type, and a different length would
  // be refused.
  const auto read = Container::CreateFromBytes(file, 499, kKey);
  EXPECT_EQ(read->DeviceTypeId, 577);
  EXPECT_EQ(read->Account, 4321);
  EXPECT_EQ(read->Serial, kSerial);
  EXPECT_EQ(read->Image, image(499, 7));
  // Without a second image the image is written twice.
  EXPECT_EQ(read->SecondImage, image(499, 7));
}

TEST(RemoteEeprom, ASecondImageTravelsAndMustMatchTheFirstInLength) {
  Container made(598, 1, kSerial, image(64, 1), image(64, 2));
  // A memory size of 0 leaves the image length unchecked, so the 64-byte images pass for this
  // type.
  const auto read = Container::CreateFromBytes(save(made), 0, kKey);
  EXPECT_EQ(read->Image, image(64, 1));
  EXPECT_EQ(read->SecondImage, image(64, 2));

  made.SecondImage = image(63, 2);
  Bytes bytes;
  EXPECT_THROW(made.SaveToBytes(bytes, kKey), Exception);
  // The second image still has 63 bytes, but the missing first image is met before the length
  // comparison and raises an assertion failure.
  made.Image.clear();
  EXPECT_THROW(made.SaveToBytes(bytes, kKey), EAssertionFailed);
}

TEST(RemoteEeprom, AnOddPayloadGivesTheSecondImageTheExtraByte) {
  // The twelve field bytes hold the type at 2, the account at 4, both little-endian, and the
  // serial from 6. 0x41 0x02 is 0x0241, or 577.
  Bytes plain = {1, 0, 0x41, 0x02, 0x10, 0x00, 0, 0x18, 9, 9, 9, 9};
  const Bytes images = image(7, 3);
  plain.insert(plain.end(), images.begin(), images.end());
  const auto read = Container::CreateFromBytes(seal(plain), 0, kKey);
  EXPECT_EQ(read->DeviceTypeId, 0x0241);
  EXPECT_EQ(read->Account, 16);
  // Seven image bytes split as 7 / 2 = 3 for the first image and the remaining 4 for the second.
  EXPECT_EQ(read->Image, Bytes(images.begin(), images.begin() + 3));
  EXPECT_EQ(read->SecondImage, Bytes(images.begin() + 3, images.end()));
}

TEST(RemoteEeprom, ANewContainerNeedsAnAccountAndAnIdentity) {
  const Container::TSerial zero{};
  const struct {
    std::uint16_t type;
    std::uint16_t account;
    Container::TSerial serial;
    const char* message;
  } cases[] = {
      {577, 0, kSerial, "Invalid account value"},
      {577, 0, zero, "Invalid account value"},  // the account is checked first
      {577, 5, zero, "Invalid serial number value"},
      {0, 5, kSerial, "Invalid serial number value"},
  };
  // A device type of 0 is reported with the serial number's message, as both belong to the
  // identity.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      Container(c.type, c.account, c.serial, image(8, 0));
      ADD_FAILURE() << "made";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(RemoteEeprom, DamagedOrForeignContainersAreRefused) {
  const Bytes good = save(Container(577, 4321, kSerial, image(499, 7)));
  // Flips the top bit of one byte in a copy, leaving the good container intact for the next case.
  auto flipped = [&](std::size_t at) {
    Bytes b = good;
    b[at] ^= 0x80;
    return b;
  };
  const struct {
    const char* name;
    Bytes file;
    TIvcCipherKey key;
    std::size_t memorySize;
    const char* reason;
  } cases[] = {
      {"magic", flipped(0), kKey, 0, "leading bytes"},
      {"digest (the IV too)", flipped(5), kKey, 0, "digest"},
      {"last digest byte", flipped(19), kKey, 0, "digest"},
      {"type id", flipped(22), kKey, 0, "digest"},
      {"last image byte", flipped(good.size() - 1), kKey, 0, "digest"},
      {"cut", Bytes(good.begin(), good.end() - 1), kKey, 0, "digest"},
      {"another key", good, testKey(2), 0, "digest"},
      {"header alone", Bytes(good.begin(), good.begin() + 32), kKey, 0, "more than 32"},
      {"empty", Bytes(), kKey, 0, "more than 32"},
      {"an image the type does not hold", good, kKey, 500, "499 bytes, the device type holds 500"},
  };
  std::uint16_t type = 0;
  // Covers all 1030 positions: the first four fail on the leading bytes, the rest on the digest,
  // whether the flip hits the digest itself or the encrypted payload.
  for (std::size_t at = 0; at < good.size(); ++at) EXPECT_FALSE(Container::Probe(flipped(at), type, kKey)) << at;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Probe takes no memory size, so it would accept the container whose sole problem is its image
    // length. That case is left to CreateFromBytes.
    if (c.memorySize == 0) {
      EXPECT_FALSE(Container::Probe(c.file, type, c.key));
    }
    try {
      (void)Container::CreateFromBytes(c.file, c.memorySize, c.key);
      ADD_FAILURE() << "read";
    } catch (const EIvhNativeMdRemoteEepromUnknown& e) {
      // The message is the same for every refusal, and the cause is found in Reason alone.
      EXPECT_STREQ(e.what(), "Unknown file type");
      EXPECT_THAT(e.Reason, HasSubstr(c.reason));
    }
  }
}

} // namespace
} // namespace Ivra
