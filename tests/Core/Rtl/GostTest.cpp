#include <gcrypt.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Gost.h"

namespace Ivra {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(std::string_view hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

Bytes randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = std::uint8_t(rng());
  return bytes;
}

std::array<std::uint8_t, 32> randomKey(unsigned seed) {
  std::array<std::uint8_t, 32> key;
  Bytes bytes = randomBytes(32, seed);
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// The substitution box of the published 64-bit block cipher test vectors
// (parameter set "Z"), lowest nibble first.
const TIvcGostSubstitutionBox kBoxZ = {{
    {12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1},
    {6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15},
    {11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0},
    {12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11},
    {7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12},
    {5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0},
    {8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7},
    {1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2},
}};

TEST(Gost, PublishedTestVector) {
  // The vector writes key and block as big-endian strings; this cipher reads
  // little-endian words. The key's 32-bit words keep their order with their
  // bytes reversed; the 8-byte block is reversed whole.
  Bytes keyText = fromHex("ffeeddccbbaa99887766554433221100f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  std::array<std::uint8_t, 32> key;
  for (int w = 0; w < 8; ++w)
    for (int b = 0; b < 4; ++b) key[4 * w + b] = keyText[4 * w + 3 - b];
  Bytes block = fromHex("fedcba9876543210");
  std::reverse(block.begin(), block.end());

  TIvcGost gost(key, kBoxZ);
  gost.EncryptEcb(block.data(), block.size());
  std::reverse(block.begin(), block.end());
  EXPECT_EQ(block, fromHex("4ee901e5c2d8ca3d"));
}

TEST(Gost, SubstitutionBoxIsTheFirstRowsOfTheDesBoxesInReverse) {
  // First rows of S1..S8 as FIPS 46-3 prints them.
  const std::uint8_t des[8][16] = {
      {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7}, {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
      {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8}, {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
      {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9}, {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
      {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1}, {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
  };
  for (int row = 0; row < 8; ++row)
    for (int i = 0; i < 16; ++i) EXPECT_EQ(kIvcGostDesSubstitutionBox[row][i], des[7 - row][i]) << row << "," << i;
}

// libgcrypt's GOST 28147-89 with its parameter set "Z" box, which is kBoxZ.
Bytes gcryptCipher(int mode, bool encrypt, const std::array<std::uint8_t, 32>& key, Bytes data, std::uint64_t iv) {
  static const bool initialised = gcry_check_version(nullptr) != nullptr;
  EXPECT_TRUE(initialised);
  gcry_cipher_hd_t handle;
  EXPECT_EQ(gcry_cipher_open(&handle, GCRY_CIPHER_GOST28147, mode, 0), 0u);
  EXPECT_EQ(gcry_cipher_setkey(handle, key.data(), key.size()), 0u);
  EXPECT_EQ(gcry_cipher_ctl(handle, GCRYCTL_SET_SBOX, const_cast<char*>("1.2.643.7.1.2.5.1.1"), 0), 0u);
  if (mode == GCRY_CIPHER_MODE_CFB) {
    std::uint8_t ivBytes[8];
    for (int i = 0; i < 8; ++i) ivBytes[i] = std::uint8_t(iv >> (8 * i));
    EXPECT_EQ(gcry_cipher_setiv(handle, ivBytes, 8), 0u);
  }
  if (!data.empty()) {
    auto rc = encrypt ? gcry_cipher_encrypt(handle, data.data(), data.size(), nullptr, 0)
                      : gcry_cipher_decrypt(handle, data.data(), data.size(), nullptr, 0);
    EXPECT_EQ(rc, 0u);
  }
  gcry_cipher_close(handle);
  return data;
}

TEST(Gost, AgreesWithAnIndependentImplementation) {
  const auto key = randomKey(1);
  const std::uint64_t iv = 0x0123456789ABCDEFull;
  TIvcGost gost(key, kBoxZ);
  // Decryption works in threes and then on what remains: every count of
  // whole blocks left over, with and without a partial one.
  for (size_t length : {0, 1, 7, 8, 9, 16, 17, 23, 24, 25, 33, 41, 48, 1000}) {
    const Bytes plain = randomBytes(length, unsigned(length) + 7);

    Bytes cfb = plain;
    gost.EncryptCfb(cfb.data(), cfb.size(), iv);
    EXPECT_EQ(cfb, gcryptCipher(GCRY_CIPHER_MODE_CFB, true, key, plain, iv)) << length;
    gost.DecryptCfb(cfb.data(), cfb.size(), iv);
    EXPECT_EQ(cfb, plain) << length;
    Bytes decrypted = plain;  // any bytes decrypt as the other implementation decrypts them
    gost.DecryptCfb(decrypted.data(), decrypted.size(), iv);
    EXPECT_EQ(decrypted, gcryptCipher(GCRY_CIPHER_MODE_CFB, false, key, plain, iv)) << length;

    if (length % 8 == 0) {
      Bytes ecb = plain;
      gost.EncryptEcb(ecb.data(), ecb.size());
      EXPECT_EQ(ecb, gcryptCipher(GCRY_CIPHER_MODE_ECB, true, key, plain, 0)) << length;
      gost.DecryptEcb(ecb.data(), ecb.size());
      EXPECT_EQ(ecb, plain) << length;
    }
  }
}

TEST(Gost, FeedbackModeEdgeCases) {
  TIvcGost gost(randomKey(2), kIvcGostDesSubstitutionBox);
  // Length 0 changes nothing; a partial last block never reads or writes past the data.
  std::uint8_t guard[16];
  std::memset(guard, 0xA5, sizeof guard);
  gost.EncryptCfb(guard, 0, 1);
  gost.DecryptCfb(guard, 0, 1);
  for (auto b : guard) EXPECT_EQ(b, 0xA5);
  // Nor does decryption's padded copy of the last blocks.
  Bytes d = randomBytes(19, 5);
  d.resize(32, 0x5A);
  gost.DecryptCfb(d.data(), 19, 7);
  for (size_t i = 19; i < d.size(); ++i) EXPECT_EQ(d[i], 0x5A) << i;

  Bytes a = randomBytes(13, 3), b = a;
  a.resize(16, 0x00);
  b.resize(16, 0xFF);
  gost.EncryptCfb(a.data(), 13, 99);
  gost.EncryptCfb(b.data(), 13, 99);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 13, b.begin()));
  EXPECT_EQ(a[13], 0x00);
  EXPECT_EQ(b[13], 0xFF);

  // Each partial length round-trips and its prefix agrees with the longer stream.
  Bytes stream = randomBytes(24, 4);
  Bytes whole = stream;
  gost.EncryptCfb(whole.data(), whole.size(), 5);
  for (size_t n = 1; n < 24; ++n) {
    Bytes part(stream.begin(), stream.begin() + n);
    gost.EncryptCfb(part.data(), n, 5);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin())) << n;
    gost.DecryptCfb(part.data(), n, 5);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), stream.begin())) << n;
  }
}

TEST(Gost, CodebookModeWithAZeroKeyIsInvertibleAndChecksItsLength) {
  const std::array<std::uint8_t, 32> zero{};
  TIvcGost gost(zero, kIvcGostDesSubstitutionBox);
  Bytes block = fromHex("0011223344556677");
  const Bytes original = block;
  gost.EncryptEcb(block.data(), 8);
  EXPECT_NE(block, original);
  gost.DecryptEcb(block.data(), 8);
  EXPECT_EQ(block, original);
  EXPECT_THROW(gost.EncryptEcb(block.data(), 7), EAssertionFailed);
}

} // namespace
} // namespace Ivra
