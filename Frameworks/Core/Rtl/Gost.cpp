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

// Each block as N1 (low word) and N2 (high word). Each round replaces N2 with
// N2 xor f(N1 + K) and swaps the halves; alternating which half is updated
// saves the swaps, and the final round's missing swap is the halves' order on
// the way out. Several independent blocks go at once: a round is a chain of
// dependent look-ups, so interleaving chains keeps the processor busy while
// each waits; up to three chains fit the registers.
template <int N>
inline void TIvcGost::transformEach(std::uint64_t* blocks, const Schedule& k) const noexcept {
  std::uint32_t n1[N], n2[N];
  for (int i = 0; i < N; ++i) {
    n1[i] = static_cast<std::uint32_t>(blocks[i]);
    n2[i] = static_cast<std::uint32_t>(blocks[i] >> 32);
  }
  // Unrolled: a short message is a handful of blocks, so the loop's own
  // count, compare and key-pointer steps are a tenth of the work.
#pragma GCC unroll 16
  for (int r = 0; r < 32; r += 2) {
#pragma GCC unroll 3
    for (int i = 0; i < N; ++i) n2[i] ^= round(n1[i] + k[r]);
#pragma GCC unroll 3
    for (int i = 0; i < N; ++i) n1[i] ^= round(n2[i] + k[r + 1]);
  }
  for (int i = 0; i < N; ++i) blocks[i] = std::uint64_t(n2[i]) | std::uint64_t(n1[i]) << 32;
}

inline std::uint64_t TIvcGost::transform(std::uint64_t block, const Schedule& schedule) const noexcept {
  transformEach<1>(&block, schedule);
  return block;
}

void TIvcGost::ecb(std::uint8_t* p, std::size_t length, const Schedule& schedule) const {
  IVC_ASSERT(length % 8 == 0);
  for (; length >= 16; p += 16, length -= 16) {
    std::uint64_t blocks[2] = {loadLe64(p), loadLe64(p + 8)};
    transformEach<2>(blocks, schedule);
    storeLe64(p, blocks[0]);
    storeLe64(p + 8, blocks[1]);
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
    std::uint64_t gamma[3] = {r, c0, c1};
    transformEach<3>(gamma, encryptSchedule_);
    storeLe64(p, gamma[0] ^ c0);
    storeLe64(p + 8, gamma[1] ^ c1);
    storeLe64(p + 16, gamma[2] ^ c2);
    r = c2;
  }
  if (length == 0) return;
  // Up to three blocks remain, the last perhaps partial: worked on in a
  // zero-padded copy, of which only the data's bytes go back. A partial
  // block's own padding reaches no gamma.
  std::uint8_t tail[24] = {};
  std::memcpy(tail, p, length);
  const std::uint64_t c0 = loadLe64(tail), c1 = loadLe64(tail + 8), c2 = loadLe64(tail + 16);
  std::uint64_t gamma[3] = {r, c0, c1};
  if (length > 16)
    transformEach<3>(gamma, encryptSchedule_);
  else if (length > 8)
    transformEach<2>(gamma, encryptSchedule_);
  else
    transformEach<1>(gamma, encryptSchedule_);
  storeLe64(tail, gamma[0] ^ c0);
  storeLe64(tail + 8, gamma[1] ^ c1);
  storeLe64(tail + 16, gamma[2] ^ c2);
  std::memcpy(p, tail, length);
}

} // namespace Ivra
