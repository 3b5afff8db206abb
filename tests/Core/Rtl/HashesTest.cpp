/*
 * Checks the CRC classes, the byte-sum checksum and the MD5 routines against published values and
 * independent computations. CRC parameter sets go through withCrc, which builds an object of the
 * right width, and the results are compared with crcByBits, a slow reference that is itself tested
 * on the catalogue's check values. MD5 results are compared with known digests and with OpenSSL
 * through opensslMd5. Random data comes from fixed seeds, so a failure repeats from run to run. No
 * test depends on another having run before it.
 */
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "Frameworks/Core/Rtl/Hashes.h"

namespace Ivra {
namespace {

constexpr std::string_view checkInput = "123456789";

// The `spare` bytes stay zero behind the text. They are the room that Compute and Md5OfBuffer need
// when told to append their result.
std::vector<std::byte> bytesOf(std::string_view text, std::size_t spare = 0) {
  std::vector<std::byte> bytes(text.size() + spare);
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

// Only the low eight bits of each generated number are kept. The same size and seed give the same
// bytes each time.
std::vector<std::byte> randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::byte> bytes(size);
  for (auto& b : bytes) b = std::byte(random());
  return bytes;
}

// `poly` and `init` are written with the highest power in the top bit, even for reflected sets:
// CRC-32 has 0x04C11DB7 here, not 0xEDB88320. In `mixed` the `check` field is 0 and is not
// compared with anything.
struct CrcParams {
  const char* name;
  int width;
  std::uint32_t poly, init;
  bool refIn, refOut;
  std::uint32_t xorOut;
  std::uint32_t check;  // over "123456789"
};

// Published catalogue entries, chosen to cover both table forms, reflected
// output with normal input and the reverse, and initial values that read
// differently when reflected (RIELLO, TMS37157, CRC-A).
const CrcParams catalogue[] = {
    {"CRC-8/MAXIM", 8, 0x31, 0x00, true, true, 0x00, 0xA1},
    {"CRC-8/SMBUS", 8, 0x07, 0x00, false, false, 0x00, 0xF4},
    {"CRC-8/I-432-1", 8, 0x07, 0x00, false, false, 0x55, 0xA1},
    {"CRC-8/MIFARE-MAD", 8, 0x1D, 0xC7, false, false, 0x00, 0x99},
    {"CRC-16/ARC", 16, 0x8005, 0x0000, true, true, 0x0000, 0xBB3D},
    {"CRC-16/XMODEM", 16, 0x1021, 0x0000, false, false, 0x0000, 0x31C3},
    {"CRC-16/KERMIT", 16, 0x1021, 0x0000, true, true, 0x0000, 0x2189},
    {"CRC-16/IBM-3740", 16, 0x1021, 0xFFFF, false, false, 0x0000, 0x29B1},
    {"CRC-16/MODBUS", 16, 0x8005, 0xFFFF, true, true, 0x0000, 0x4B37},
    {"CRC-16/RIELLO", 16, 0x1021, 0xB2AA, true, true, 0x0000, 0x63D0},
    {"CRC-16/TMS37157", 16, 0x1021, 0x89EC, true, true, 0x0000, 0x26B1},
    {"CRC-A", 16, 0x1021, 0xC6C6, true, true, 0x0000, 0xBF05},
    {"CRC-32", 32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF, 0xCBF43926},
    {"CRC-32/BZIP2", 32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0xFFFFFFFF, 0xFC891918},
    {"CRC-32C", 32, 0x1EDC6F41, 0xFFFFFFFF, true, true, 0xFFFFFFFF, 0xE3069283},
    {"CRC-32/MPEG-2", 32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0x00000000, 0x0376E6E7},
    {"CRC-32/CKSUM", 32, 0x04C11DB7, 0x00000000, false, false, 0xFFFFFFFF, 0x765E7680},
    {"CRC-32/JAMCRC", 32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0x00000000, 0x340BC6D9},
};

// Parameter sets beyond the catalogue: mixed reflection and initial values
// that are not palindromes, at every width.
const CrcParams mixed[] = {
    {"8/in", 8, 0x9B, 0x5A, true, false, 0x3C, 0},
    {"8/out", 8, 0x2F, 0x81, false, true, 0x00, 0},
    {"16/in", 16, 0x3D65, 0x1234, true, false, 0xFFFF, 0},
    {"16/out", 16, 0x8BB7, 0xA001, false, true, 0x0F0F, 0},
    {"32/in", 32, 0x814141AB, 0x12345678, true, false, 0x0000FFFF, 0},
    {"32/out", 32, 0xA833982B, 0x87654321, false, true, 0xF0F0F0F0, 0},
    {"32/odd init", 32, 0x1EDC6F41, 0x00000001, true, true, 0x00000000, 0},
};

// The CRC by its definition, one bit at a time: the reference for the
// table-driven routines.
std::uint32_t crcByBits(const CrcParams& c, const std::byte* p, std::size_t count) {
  // The shift is done in 64 bits because shifting a 32-bit one by a width of 32 is undefined.
  // Width 8 gives 0xFF.
  const std::uint64_t mask = (std::uint64_t(1) << c.width) - 1;
  // Moves the lowest bit of `v` to the top of `width` bits and so on down: 0x01 over 8 bits
  // becomes 0x80.
  auto reflect = [](std::uint64_t v, int width) {
    std::uint64_t r = 0;
    for (int i = 0; i < width; ++i, v >>= 1) r = (r << 1) | (v & 1);
    return r;
  };
  std::uint64_t r = c.init;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t b = std::uint64_t(p[i]);
    // The loop below takes bits from 7 down to 0, so reflecting the byte first feeds its original
    // lowest bit first.
    if (c.refIn) b = reflect(b, 8);
    for (int bit = 7; bit >= 0; --bit) {
      // The polynomial is applied when the input bit differs from the register's top bit. With
      // polynomial 0x07 and register 0, byte 0x31 (bits 00110001) takes the register through 00,
      // 00, 07, 09, 12, 24, 48 to 97.
      const bool feedback = ((b >> bit) ^ (r >> (c.width - 1))) & 1;
      // The register is a 64-bit variable, so without the mask the bits shifted out of an 8-bit or
      // 16-bit CRC would stay above its width and show in the result.
      r = (r << 1) & mask;
      if (feedback) r ^= c.poly;
    }
  }
  // Reflection comes before the final XOR, so `xorOut` applies to the reflected value. The order
  // shows in the "16/out" set, whose 0x0F0F would turn into 0xF0F0 if it were reflected too.
  if (c.refOut) r = reflect(r, c.width);
  return static_cast<std::uint32_t>(r ^ c.xorOut);
}

// Runs `action` with a CRC object of the width and parameters given.
template <class Action>
void withCrc(const CrcParams& c, Action action) {
  // Each branch passes a different type, so `action` must be a generic callable. The object is a
  // temporary that dies when `action` returns, so no reference to it may be kept. A width other
  // than 8 or 16 is treated as 32.
  switch (c.width) {
    case 8:
      action(TIvcHashCrc8(std::uint8_t(c.poly), std::uint8_t(c.init), c.refIn, c.refOut, std::uint8_t(c.xorOut)));
      break;
    case 16:
      action(TIvcHashCrc16(std::uint16_t(c.poly), std::uint16_t(c.init), c.refIn, c.refOut, std::uint16_t(c.xorOut)));
      break;
    default:
      action(TIvcHashCrc32(c.poly, c.init, c.refIn, c.refOut, c.xorOut));
  }
}

// A failure in the first check points at the reference or the catalogue entry, one in the second
// alone at the class. Passing both is what lets the reference judge the `mixed` sets, which have
// no published value.
TEST(Crc, CatalogueCheckValues) {
  const auto input = bytesOf(checkInput);
  for (const CrcParams& c : catalogue) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(crcByBits(c, input.data(), input.size()), c.check);  // the reference itself
    withCrc(c, [&](const auto& crc) { EXPECT_EQ(std::uint32_t(crc.Compute(input.data(), input.size())), c.check); });
  }
}

TEST(Crc, DefaultsAreTheSharedCatalogueInstances) {
  const auto input = bytesOf(checkInput);
  EXPECT_EQ(TIvcHashCrc8::Default().Compute(input.data(), input.size()), 0xA1);
  EXPECT_EQ(TIvcHashCrc16::Default().Compute(input.data(), input.size()), 0xBB3D);
  EXPECT_EQ(TIvcHashCrc32::Default().Compute(input.data(), input.size()), 0xCBF43926u);
  // Equal addresses show that both calls return one shared object, not equal copies.
  EXPECT_EQ(&TIvcHashCrc32::Default(), &TIvcHashCrc32::Default());
  EXPECT_TRUE(TIvcHashCrc16::Default().inheritsFrom(&TObject::classRecord));
  EXPECT_EQ(TIvcHashCrc16::Default().className(), "TIvcHashCrc16");
}

// In a reflected table, entry 128 is the byte whose single set bit is shifted out last, so it
// equals the reflected polynomial, 0xEDB88320. In a table for normal input that place belongs to
// entry 1, which is the polynomial as written, 0x1021.
TEST(Crc, TableFollowsTheInputReflection) {
  EXPECT_EQ(TIvcHashCrc32::Default().Table()[1], 0x77073096u);
  EXPECT_EQ(TIvcHashCrc32::Default().Table()[128], 0xEDB88320u);
  const TIvcHashCrc16 xmodem(0x1021, 0, false, false, 0);
  EXPECT_EQ(xmodem.Table()[1], 0x1021);
  EXPECT_EQ(xmodem.Table()[255], 0x1EF0);
}

// Update takes the pointer by reference and leaves it behind the last byte read. The expected
// value is the check value itself because CRC-16/ARC has zero for both `init` and `xorOut`.
TEST(Crc, UpdateAdvancesThePointer) {
  const auto input = bytesOf(checkInput);
  const std::byte* p = input.data();
  EXPECT_EQ(TIvcHashCrc16::Default().Update(p, 9), 0xBB3D);
  EXPECT_EQ(p, input.data() + 9);
}

// Every routine the constructor may choose (eight bytes per step, carry-less
// folding) against the bit-by-bit definition, across lengths that cross
// each routine's block sizes and at every alignment.
TEST(Crc, FastRoutinesMatchTheDefinition) {
  // Must hold the longest run plus the largest offset: 65536 + 7 + 7 = 65550 bytes.
  const auto data = randomBytes(70000, 1);
  std::vector<std::size_t> lengths;
  // Every length up to 300 is tried, including 0, so tails of every size follow the block loops.
  // The longer lengths sit at or near powers of two.
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {1023u, 1024u, 1025u, 4096u + 13u, 65536u + 7u}) lengths.push_back(n);

  std::vector<CrcParams> all(std::begin(catalogue), std::end(catalogue));
  all.insert(all.end(), std::begin(mixed), std::end(mixed));
  for (const CrcParams& c : all) {
    SCOPED_TRACE(c.name);
    withCrc(c, [&](const auto& crc) {
      for (std::size_t offset = 0; offset < 8; ++offset)
        for (std::size_t n : lengths) {
          // Offsets 1 and 5 remain, both odd. The bit-by-bit reference would make all eight slow
          // at these lengths.
          if (n > 300 && offset % 4 != 1) continue;  // long runs: two alignments are enough
          const std::byte* p = data.data() + offset;
          // A mismatch leaves only the lambda, so the remaining parameter sets are still tested.
          ASSERT_EQ(std::uint32_t(crc.Compute(p, n)), crcByBits(c, p, n)) << "length " << n << " offset " << offset;
        }
    });
  }
}

TEST(Crc, AppendStoresLowByteFirstOnlyWhenReflected) {
  struct Case {
    CrcParams params;
    std::vector<std::uint8_t> stored;
  };
  // The indexes depend on the order of `catalogue`; an entry inserted there shifts them. For
  // CRC-32 the value 0xCBF43926 is stored as 26 39 F4 CB, while the unreflected 0xFC891918 keeps
  // its written order.
  const Case cases[] = {
      {catalogue[0], {0xA1}},                    // CRC-8/MAXIM
      {catalogue[1], {0xF4}},                    // CRC-8/SMBUS
      {catalogue[4], {0x3D, 0xBB}},              // CRC-16/ARC
      {catalogue[5], {0x31, 0xC3}},              // CRC-16/XMODEM
      {catalogue[12], {0x26, 0x39, 0xF4, 0xCB}}, // CRC-32
      {catalogue[13], {0xFC, 0x89, 0x19, 0x18}}, // CRC-32/BZIP2
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.params.name);
    withCrc(k.params, [&](const auto& crc) {
      auto buffer = bytesOf(checkInput, k.stored.size());
      // The count covers the text only. Compute writes the CRC directly behind those nine bytes,
      // into the spare room.
      EXPECT_EQ(std::uint32_t(crc.Compute(buffer.data(), checkInput.size(), true)), k.params.check);
      ASSERT_EQ(buffer.size(), checkInput.size() + k.stored.size());
      for (std::size_t i = 0; i < k.stored.size(); ++i)
        EXPECT_EQ(std::uint8_t(buffer[checkInput.size() + i]), k.stored[i]) << "byte " << i;

      // Verify takes the length with the stored CRC included, unlike Compute.
      EXPECT_TRUE(crc.Verify(buffer.data(), buffer.size()));
      // One bit is flipped in each byte in turn, the stored CRC's own bytes included. A CRC
      // detects every single-bit error, so none may pass.
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        auto damaged = buffer;
        damaged[i] ^= std::byte{0x10};
        EXPECT_FALSE(crc.Verify(damaged.data(), damaged.size())) << "damaged byte " << i;
      }
    });
  }
}

TEST(Crc, VerifyOfABufferShorterThanTheCrcAnswersFalse) {
  // Each buffer is allocated at its exact size, so a read before or after it
  // shows under the address sanitizer.
  for (std::size_t length = 0; length < 4; ++length) {
    auto buffer = std::make_unique<std::byte[]>(length + 1);  // never empty, always a valid pointer
    std::memset(buffer.get(), 0, length + 1);
    // Each width is asked only about lengths too short to hold its CRC. From its full size on, a
    // buffer may hold a right CRC and false is no longer certain.
    if (length < 1) {
      EXPECT_FALSE(TIvcHashCrc8::Default().Verify(buffer.get(), length));
    }
    if (length < 2) {
      EXPECT_FALSE(TIvcHashCrc16::Default().Verify(buffer.get(), length));
    }
    EXPECT_FALSE(TIvcHashCrc32::Default().Verify(buffer.get(), length)) << "length " << length;
  }
  // A buffer that is exactly one CRC holds the CRC of nothing.
  std::byte empty32[4];
  // With no input, 0xFFFFFFFF is only XORed with 0xFFFFFFFF, so four zero bytes are stored.
  TIvcHashCrc32::Default().Compute(empty32, 0, true);
  EXPECT_TRUE(TIvcHashCrc32::Default().Verify(empty32, 4));
}

TEST(ByteSumChecksum, IsTheComplementOfTheSum) {
  // The sum is 0x06 and its two's complement is 0x100 - 0x06 = 0xFA. The 0xEE only holds the place
  // that the appended checksum overwrites.
  std::uint8_t bytes[4] = {0x01, 0x02, 0x03, 0xEE};
  EXPECT_EQ(ByteSumChecksum(bytes, 3, true), 0xFA);
  EXPECT_EQ(bytes[3], 0xFA);
  EXPECT_EQ(ByteSumChecksum(bytes, 4), 0x00);  // data plus its checksum sums to zero

  // Only the low byte of the sum counts: 0x200 leaves 0x00, whose complement is 0x00 again, the
  // same answer as for no bytes.
  const std::uint8_t wraps[] = {0xFF, 0xFF, 0x02};  // sum 0x200
  EXPECT_EQ(ByteSumChecksum(wraps, 3), 0x00);
  EXPECT_EQ(ByteSumChecksum(wraps, 0), 0x00);
}

// --- MD5 ---

TIvcMd5Digest md5OfText(std::string_view text) { return Md5OfBuffer(text.data(), text.size()); }

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns a digest.
TIvcMd5Digest opensslMd5(const void* data, std::size_t length) {
  TIvcMd5Digest digest;
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(data, length, digest.bytes.data(), &size, EVP_md5(), nullptr), 1);
  EXPECT_EQ(size, 16u);
  return digest;
}

TEST(Md5, Rfc1321TestSuite) {
  const std::pair<std::string_view, std::string_view> suite[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  // The expected digits are upper case and the comparison is exact, so the case of Md5ToHex's
  // output is tested as well.
  for (const auto& [text, hex] : suite) EXPECT_EQ(Md5ToHex(md5OfText(text)), hex) << '"' << text << '"';
}

// Lengths 0 to 200 cross every padding case: room for the length in the
// last block (under 56 bytes left), a second padding block (56 to 63), and
// exact blocks.
TEST(Md5, MatchesOpenSslAtEveryLengthUpTo200) {
  const auto data = randomBytes(201, 2);
  for (std::size_t n = 0; n <= 200; ++n)
    ASSERT_EQ(Md5ToHex(Md5OfBuffer(data.data(), n)), Md5ToHex(opensslMd5(data.data(), n))) << "length " << n;
}

TEST(Md5, BlockwiseUpdateThenFinalEqualsOneBuffer) {
  const auto data = randomBytes(1000, 3);
  TIvcMd5State state;
  Md5Init(state);
  const std::byte* p = data.data();
  // Fed in pieces that are not whole blocks: each Update leaves the rest for the next.
  std::vector<std::byte> pending;
  // The bytes left over after each piece are 36, 37, 17, 16 and 40. The pieces add up to 1000, the
  // total given to Md5Final.
  for (std::size_t piece : {100u, 1u, 300u, 63u, 536u}) {
    pending.insert(pending.end(), p, p + piece);
    p += piece;
    const std::byte* q = pending.data();
    std::size_t count = pending.size();
    // Update changes both arguments: `q` moves past the whole blocks used and `count` drops to the
    // bytes left.
    Md5Update(state, q, count);
    EXPECT_LT(count, 64u);
    EXPECT_EQ(q + count, pending.data() + pending.size());
    // Keeps just the unused tail, which must come before the next piece for the message to stay in
    // order.
    pending.erase(pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(count));
  }
  const std::byte* q = pending.data();
  // Final gets the last 40 bytes and the length of the whole message, since MD5's padding encodes
  // the total and not the rest.
  const TIvcMd5Digest digest = Md5Final(state, q, pending.size(), 1000);
  EXPECT_EQ(q, pending.data() + pending.size());
  EXPECT_EQ(digest, opensslMd5(data.data(), data.size()));
}

TEST(Md5, AppendAndComparison) {
  auto buffer = bytesOf("abc", 16);
  const TIvcMd5Digest digest = Md5OfBuffer(buffer.data(), 3, true);
  EXPECT_EQ(Md5ToHex(digest), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(std::memcmp(buffer.data() + 3, digest.bytes.data(), 16), 0);

  TIvcMd5Digest other = digest;
  EXPECT_TRUE(Md5Equal(digest, other));
  EXPECT_FALSE(Md5NotEqual(digest, other));
  // The change is in the last byte, so a comparison that stopped short of all 16 would be caught.
  other.bytes[15] ^= 1;
  EXPECT_FALSE(Md5Equal(digest, other));
  EXPECT_TRUE(Md5NotEqual(digest, other));
  EXPECT_NE(digest, other);
}

} // namespace
} // namespace Ivra
