#include "Frameworks/Core/Rtl/Gost.h"

#include <bit>
#include <cstring>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {

constexpr std::string_view ivraModule = "Ivra.Core.Rtl.Gost";

} // namespace

const TIvcGostSubstitutionBox kIvcGostDesSubstitutionBox = {{
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},   // S8
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},   // S7
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},   // S6
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},   // S5
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},   // S4
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},   // S3
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},   // S2
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},   // S1
}};

TIvcGost::TIvcGost(std::span<const std::uint8_t, 32> key, const TIvcGostSubstitutionBox& box) noexcept {
  std::uint32_t k[8];
  for (int i = 0; i < 8; ++i) k[i] = loadLe32(key.data() + 4 * i);
  for (int r = 0; r < 24; ++r) encryptSchedule_[r] = k[r % 8];
  for (int r = 24; r < 32; ++r) encryptSchedule_[r] = k[31 - r];
  for (int r = 0; r < 8; ++r) decryptSchedule_[r] = k[r];
  for (int r = 8; r < 32; ++r) decryptSchedule_[r] = k[7 - r % 8];

  for (int i = 0; i < 4; ++i)
    for (unsigned b = 0; b < 256; ++b) {
      const std::uint32_t substituted = box[2 * i][b & 15] | box[2 * i + 1][b >> 4] << 4;
      tables_[i][b] = std::rotl(substituted << (8 * i), 11);
    }
}

inline std::uint32_t TIvcGost::round(std::uint32_t x) const noexcept {
  // Paired so the four look-ups meet in two levels of XOR, not three: the
  // round is on the critical path of the feedback mode.
  return (tables_[0][x & 255] ^ tables_[1][x >> 8 & 255]) ^ (tables_[2][x >> 16 & 255] ^ tables_[3][x >> 24]);
}

// The block as N1 (low word) and N2 (high word). Each round replaces N2 with
// N2 xor f(N1 + K) and swaps the halves; alternating which half is updated
// saves the swaps, and the final round's missing swap is the halves' order on
// the way out.
inline std::uint64_t TIvcGost::transform(std::uint64_t block, const Schedule& k) const noexcept {
  std::uint32_t n1 = static_cast<std::uint32_t>(block);
  std::uint32_t n2 = static_cast<std::uint32_t>(block >> 32);
  // Unrolled: a short message is a handful of blocks, so the loop's own
  // count, compare and key-pointer steps are a tenth of the work.
#pragma GCC unroll 16
  for (int r = 0; r < 32; r += 2) {
    n2 ^= round(n1 + k[r]);
    n1 ^= round(n2 + k[r + 1]);
  }
  return std::uint64_t(n2) | std::uint64_t(n1) << 32;
}

// Two independent blocks at once: a round is a chain of dependent look-ups,
// so interleaving two chains keeps the processor busy while each waits.
inline void TIvcGost::transform2(std::uint64_t& a, std::uint64_t& b, const Schedule& k) const noexcept {
  std::uint32_t a1 = static_cast<std::uint32_t>(a), a2 = static_cast<std::uint32_t>(a >> 32);
  std::uint32_t b1 = static_cast<std::uint32_t>(b), b2 = static_cast<std::uint32_t>(b >> 32);
#pragma GCC unroll 16
  for (int r = 0; r < 32; r += 2) {
    a2 ^= round(a1 + k[r]);
    b2 ^= round(b1 + k[r]);
    a1 ^= round(a2 + k[r + 1]);
    b1 ^= round(b2 + k[r + 1]);
  }
  a = std::uint64_t(a2) | std::uint64_t(a1) << 32;
  b = std::uint64_t(b2) | std::uint64_t(b1) << 32;
}

// Three at once, for the feedback mode's decryption: a short reply is
// mostly two or three blocks, and three chains still fit the registers.
inline void TIvcGost::transform3(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c,
                                 const Schedule& k) const noexcept {
  std::uint32_t a1 = static_cast<std::uint32_t>(a), a2 = static_cast<std::uint32_t>(a >> 32);
  std::uint32_t b1 = static_cast<std::uint32_t>(b), b2 = static_cast<std::uint32_t>(b >> 32);
  std::uint32_t c1 = static_cast<std::uint32_t>(c), c2 = static_cast<std::uint32_t>(c >> 32);
#pragma GCC unroll 16
  for (int r = 0; r < 32; r += 2) {
    a2 ^= round(a1 + k[r]);
    b2 ^= round(b1 + k[r]);
    c2 ^= round(c1 + k[r]);
    a1 ^= round(a2 + k[r + 1]);
    b1 ^= round(b2 + k[r + 1]);
    c1 ^= round(c2 + k[r + 1]);
  }
  a = std::uint64_t(a2) | std::uint64_t(a1) << 32;
  b = std::uint64_t(b2) | std::uint64_t(b1) << 32;
  c = std::uint64_t(c2) | std::uint64_t(c1) << 32;
}

void TIvcGost::ecb(std::uint8_t* p, std::size_t length, const Schedule& schedule) const {
  IVC_ASSERT(length % 8 == 0);
  for (; length >= 16; p += 16, length -= 16) {
    std::uint64_t a = loadLe64(p), b = loadLe64(p + 8);
    transform2(a, b, schedule);
    storeLe64(p, a);
    storeLe64(p + 8, b);
  }
  if (length) storeLe64(p, transform(loadLe64(p), schedule));
}

void TIvcGost::EncryptEcb(void* data, std::size_t length) const {
  ecb(static_cast<std::uint8_t*>(data), length, encryptSchedule_);
}

void TIvcGost::DecryptEcb(void* data, std::size_t length) const {
  ecb(static_cast<std::uint8_t*>(data), length, decryptSchedule_);
}

void TIvcGost::EncryptCfb(void* data, std::size_t length, std::uint64_t iv) const noexcept {
  auto* p = static_cast<std::uint8_t*>(data);
  std::uint64_t r = iv;
  // One place makes the gamma, so the unrolled rounds appear once.
  for (; length != 0; p += 8, length -= 8) {
    r = transform(r, encryptSchedule_);
    if (length < 8) {
      // A partial last block takes only the first bytes of the gamma;
      // nothing beyond the data is read.
      for (std::size_t i = 0; i < length; ++i, r >>= 8) p[i] ^= static_cast<std::uint8_t>(r);
      return;
    }
    r ^= loadLe64(p);
    storeLe64(p, r);
  }
}

void TIvcGost::DecryptCfb(void* data, std::size_t length, std::uint64_t iv) const noexcept {
  auto* p = static_cast<std::uint8_t*>(data);
  std::uint64_t r = iv;  // the ciphertext block before p's: its transform is p's gamma
  // The ciphertext is known in advance, so the gammas of three blocks are
  // made at once.
  for (; length >= 24; p += 24, length -= 24) {
    const std::uint64_t c0 = loadLe64(p), c1 = loadLe64(p + 8), c2 = loadLe64(p + 16);
    std::uint64_t g0 = r, g1 = c0, g2 = c1;
    transform3(g0, g1, g2, encryptSchedule_);
    storeLe64(p, g0 ^ c0);
    storeLe64(p + 8, g1 ^ c1);
    storeLe64(p + 16, g2 ^ c2);
    r = c2;
  }
  if (length == 0) return;
  // Up to three blocks remain, the last perhaps partial: worked on in a
  // zero-padded copy, of which only the data's bytes go back. A partial
  // block's own padding reaches no gamma.
  std::uint8_t tail[24] = {};
  std::memcpy(tail, p, length);
  const std::uint64_t c0 = loadLe64(tail), c1 = loadLe64(tail + 8), c2 = loadLe64(tail + 16);
  std::uint64_t g0 = r, g1 = c0, g2 = c1;
  if (length > 16)
    transform3(g0, g1, g2, encryptSchedule_);
  else if (length > 8)
    transform2(g0, g1, encryptSchedule_);
  else
    g0 = transform(g0, encryptSchedule_);
  storeLe64(tail, g0 ^ c0);
  storeLe64(tail + 8, g1 ^ c1);
  storeLe64(tail + 16, g2 ^ c2);
  std::memcpy(p, tail, length);
}

} // namespace Ivra
