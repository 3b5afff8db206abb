#include "Frameworks/Core/Rtl/Hashes.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Core/Rtl/Utils.h"

namespace Ivra {
namespace {

// --- values of one to four bytes in either order (CRC registers of any width)

// Stores the low `size` bytes of `v`, low byte first or high byte first.
void storeValue(std::byte* p, std::uint32_t v, std::size_t size, bool lowFirst) noexcept {
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t shift = 8 * (lowFirst ? i : size - 1 - i);
    p[i] = std::byte(v >> shift);
  }
}

std::uint32_t loadValue(const std::byte* p, std::size_t size, bool lowFirst) noexcept {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t shift = 8 * (lowFirst ? i : size - 1 - i);
    v |= std::uint32_t(p[i]) << shift;
  }
  return v;
}

// The low `width` bits of `v` in reverse order.
std::uint64_t reflect(std::uint64_t v, int width) noexcept {
  std::uint64_t r = 0;
  for (int i = 0; i < width; ++i, v >>= 1) r = (r << 1) | (v & 1);
  return r;
}

std::uint32_t reflect32(std::uint32_t v) noexcept {
  v = ((v >> 1) & 0x55555555) | ((v & 0x55555555) << 1);
  v = ((v >> 2) & 0x33333333) | ((v & 0x33333333) << 2);
  v = ((v >> 4) & 0x0F0F0F0F) | ((v & 0x0F0F0F0F) << 4);
  return __builtin_bswap32(v);
}

// --- carry-less folding for 32-bit reflected CRCs ---

// x^n modulo the 33-bit polynomial `poly` (x^32 included).
std::uint64_t xPowerMod(int n, std::uint64_t poly) noexcept {
  std::uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r >> 32) r ^= poly;
  }
  return r;
}

// The quotient of x^64 by the 33-bit polynomial `poly`.
std::uint64_t x64Quotient(std::uint64_t poly) noexcept {
  std::uint64_t r = 1, q = 0;
  for (int i = 0; i < 64; ++i) {
    r <<= 1;
    q <<= 1;
    if (r >> 32) {
      r ^= poly;
      q |= 1;
    }
  }
  return q;
}

// Folding works in the reflected domain, on the 32-bit polynomial P (x^32
// implied): each constant is x^n mod P with its
// 32 bits reversed and moved up one place, so a 64 x 33-bit product lines up
// with the next 128 bits of data. n = 4*128 +/- 32 folds four lanes across 64
// bytes, 128 +/- 32 folds one lane across 16 bytes, 64 takes 128 bits to 64,
// and P' with the Barrett quotient mu' brings 64 bits down to the register.
std::array<std::uint64_t, 8> foldingConstants(std::uint32_t poly) noexcept {
  const std::uint64_t full = (std::uint64_t(1) << 32) | poly;
  auto k = [&](int n) { return reflect(xPowerMod(n, full), 32) << 1; };
  return {k(4 * 128 + 32), k(4 * 128 - 32), k(128 + 32), k(128 - 32), k(64), 0, reflect(full, 33),
          reflect(x64Quotient(full), 33)};
}

#if defined(__x86_64__)

bool canFold() noexcept {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return supported;
}

#define IVRA_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

// Sixteen bytes; with ReverseBits each byte's bits in reverse order, which
// turns a CRC that reads bytes from the high bit into one that reads them
// from the low bit.
template <bool ReverseBits>
IVRA_FOLD_TARGET inline __m128i load128(const std::byte* p) noexcept {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if constexpr (!ReverseBits) {
    return x;
  } else {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i reversedLow = _mm_setr_epi8(0x00, 0x08, 0x04, 0x0C, 0x02, 0x0A, 0x06, 0x0E, 0x01, 0x09, 0x05,
                                              0x0D, 0x03, 0x0B, 0x07, 0x0F);
    const __m128i reversedHigh = _mm_slli_epi16(reversedLow, 4);
    const __m128i low = _mm_and_si128(x, nibble);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
    return _mm_or_si128(_mm_shuffle_epi8(reversedHigh, low), _mm_shuffle_epi8(reversedLow, high));
  }
}

// Carries the 128 bits of `x` forward over the distance the two constants
// stand for and adds them to the data found there.
IVRA_FOLD_TARGET inline __m128i fold128(__m128i x, __m128i constants, __m128i next) noexcept {
  const __m128i lo = _mm_clmulepi64_si128(x, constants, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Runs the reflected register `crc` over `count` bytes (a multiple of 16, at
// least 64): four 128-bit lanes folded forward 64 bytes at a time, then into
// one lane, then reduced to 32 bits.
template <bool ReverseBits>
IVRA_FOLD_TARGET std::uint32_t foldReflected32(std::uint32_t crc, const std::byte* p, std::size_t count,
                                               const std::uint64_t* k) noexcept {
  __m128i x1 = _mm_xor_si128(load128<ReverseBits>(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load128<ReverseBits>(p + 16);
  __m128i x3 = load128<ReverseBits>(p + 32);
  __m128i x4 = load128<ReverseBits>(p + 48);
  p += 64;
  count -= 64;

  const __m128i k1k2 = _mm_load_si128(reinterpret_cast<const __m128i*>(k));
  for (; count >= 64; p += 64, count -= 64) {
    x1 = fold128(x1, k1k2, load128<ReverseBits>(p));
    x2 = fold128(x2, k1k2, load128<ReverseBits>(p + 16));
    x3 = fold128(x3, k1k2, load128<ReverseBits>(p + 32));
    x4 = fold128(x4, k1k2, load128<ReverseBits>(p + 48));
  }

  const __m128i k3k4 = _mm_load_si128(reinterpret_cast<const __m128i*>(k + 2));
  x1 = fold128(x1, k3k4, x2);
  x1 = fold128(x1, k3k4, x3);
  x1 = fold128(x1, k3k4, x4);
  for (; count >= 16; p += 16, count -= 16) x1 = fold128(x1, k3k4, load128<ReverseBits>(p));

  // 128 bits to 64.
  const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  const __m128i k5 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k + 4));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), _mm_srli_si128(x1, 4));

  // Barrett reduction to 32 bits.
  const __m128i polyMu = _mm_load_si128(reinterpret_cast<const __m128i*>(k + 6));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), polyMu, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), polyMu, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

#undef IVRA_FOLD_TARGET

#else

bool canFold() noexcept { return false; }

template <bool ReverseBits>
std::uint32_t foldReflected32(std::uint32_t crc, const std::byte*, std::size_t, const std::uint64_t*) noexcept {
  return crc;
}

#endif

} // namespace

// --- one-byte sum check ---

std::uint8_t ByteSumChecksum(const void* data, std::size_t length) noexcept {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
  return static_cast<std::uint8_t>(-sum);
}

std::uint8_t ByteSumChecksum(void* data, std::size_t length, bool append) noexcept {
  const std::uint8_t checksum = ByteSumChecksum(static_cast<const void*>(data), length);
  if (append) static_cast<std::uint8_t*>(data)[length] = checksum;
  return checksum;
}

// --- CRC ---

template <class T>
TIvcHashCrcBase<T>::TIvcHashCrcBase(T poly, T init, bool refIn, bool refOut, T xorOut)
    : xorOut_(xorOut), init_(init), refIn_(refIn), refOut_(refOut) {
  constexpr int shift = 32 - width;
  constexpr std::uint32_t top = std::uint32_t(1) << (width - 1);
  if (refIn) {
    const auto reflectedPoly = static_cast<std::uint32_t>(reflect(poly, width));
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i;
      for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ reflectedPoly : r >> 1;
      table_[i] = static_cast<T>(r);
      slices_[0][i] = r;
    }
    for (int k = 1; k < 8; ++k)
      for (int i = 0; i < 256; ++i) {
        const std::uint32_t prev = slices_[k - 1][i];
        slices_[k][i] = (prev >> 8) ^ slices_[0][prev & 0xFF];
      }
    // The register of a reflected table holds the CRC bit-reversed, so the
    // initial value has to enter reversed too (it only looks right without
    // when Init reads the same both ways, as 0 and all ones do).
    start_ = static_cast<std::uint32_t>(reflect(init, width));
  } else {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << (width - 8);
      for (int bit = 0; bit < 8; ++bit) r = (r & top) ? (r << 1) ^ poly : r << 1;
      table_[i] = static_cast<T>(r);
      slices_[0][i] = static_cast<std::uint32_t>(static_cast<T>(r)) << shift;
    }
    for (int k = 1; k < 8; ++k)
      for (int i = 0; i < 256; ++i) {
        const std::uint32_t prev = slices_[k - 1][i];
        slices_[k][i] = (prev << 8) ^ slices_[0][prev >> 24];
      }
    start_ = std::uint32_t(init) << shift;
  }

  // A CRC narrower than 32 bits is the 32-bit one of the polynomial times
  // x^(32 - width), so one folding routine serves every width.
  if (canFold()) {
    foldConstants_ = foldingConstants(std::uint32_t(poly) << shift);
    update_ = refIn ? &updateFoldedReflected : &updateFoldedNormal;
  } else {
    update_ = refIn ? &updateReflected : &updateNormal;
  }
}

template <class T>
std::uint32_t TIvcHashCrcBase<T>::reflectedRun(std::uint32_t r, const std::byte* p, std::size_t count) const noexcept {
  const auto& s = slices_;
  for (; count >= 8; p += 8, count -= 8) {
    const std::uint64_t v = loadLe64(p) ^ r;
    r = s[7][v & 0xFF] ^ s[6][(v >> 8) & 0xFF] ^ s[5][(v >> 16) & 0xFF] ^ s[4][(v >> 24) & 0xFF] ^
        s[3][(v >> 32) & 0xFF] ^ s[2][(v >> 40) & 0xFF] ^ s[1][(v >> 48) & 0xFF] ^ s[0][v >> 56];
  }
  for (; count > 0; ++p, --count) r = s[0][(r ^ std::uint32_t(*p)) & 0xFF] ^ (r >> 8);
  return r;
}

template <class T>
T TIvcHashCrcBase<T>::finish(std::uint32_t r) const noexcept {
  std::uint32_t value = refIn_ ? r : r >> (32 - width);
  if (refOut_ != refIn_) value = static_cast<std::uint32_t>(reflect(value, width));
  return static_cast<T>(value ^ xorOut_);
}

template <class T>
T TIvcHashCrcBase<T>::updateReflected(const TIvcHashCrcBase& crc, const std::byte* p, std::size_t count) noexcept {
  return crc.finish(crc.reflectedRun(crc.start_, p, count));
}

template <class T>
std::uint32_t TIvcHashCrcBase<T>::normalRun(std::uint32_t r, const std::byte* p, std::size_t count) const noexcept {
  const auto& s = slices_;
  for (; count >= 8; p += 8, count -= 8) {
    const std::uint64_t v = loadBe64(p) ^ (std::uint64_t(r) << 32);
    r = s[7][v >> 56] ^ s[6][(v >> 48) & 0xFF] ^ s[5][(v >> 40) & 0xFF] ^ s[4][(v >> 32) & 0xFF] ^
        s[3][(v >> 24) & 0xFF] ^ s[2][(v >> 16) & 0xFF] ^ s[1][(v >> 8) & 0xFF] ^ s[0][v & 0xFF];
  }
  for (; count > 0; ++p, --count) r = s[0][(r >> 24) ^ std::uint32_t(*p)] ^ (r << 8);
  return r;
}

template <class T>
T TIvcHashCrcBase<T>::updateNormal(const TIvcHashCrcBase& crc, const std::byte* p, std::size_t count) noexcept {
  return crc.finish(crc.normalRun(crc.start_, p, count));
}

template <class T>
T TIvcHashCrcBase<T>::updateFoldedReflected(const TIvcHashCrcBase& crc, const std::byte* p,
                                            std::size_t count) noexcept {
  std::uint32_t r = crc.start_;
  if (count >= 64) {
    const std::size_t folded = count & ~std::size_t(15);
    r = foldReflected32<false>(r, p, folded, crc.foldConstants_.data());
    p += folded;
    count -= folded;
  }
  return crc.finish(crc.reflectedRun(r, p, count));
}

// A normal CRC is the reflected one of the bit-reversed bytes, its register
// reversed: the data are reversed as they are loaded, the register on the
// way in and out.
template <class T>
T TIvcHashCrcBase<T>::updateFoldedNormal(const TIvcHashCrcBase& crc, const std::byte* p, std::size_t count) noexcept {
  std::uint32_t r = crc.start_;
  if (count >= 64) {
    const std::size_t folded = count & ~std::size_t(15);
    r = reflect32(foldReflected32<true>(reflect32(r), p, folded, crc.foldConstants_.data()));
    p += folded;
    count -= folded;
  }
  return crc.finish(crc.normalRun(r, p, count));
}

template <class T>
T TIvcHashCrcBase<T>::Compute(const void* data, std::size_t length) const noexcept {
  return update_(*this, static_cast<const std::byte*>(data), length);
}

template <class T>
T TIvcHashCrcBase<T>::Compute(void* data, std::size_t length, bool append) const noexcept {
  const T crc = Compute(static_cast<const void*>(data), length);
  if (append) storeValue(static_cast<std::byte*>(data) + length, crc, sizeof(T), refIn_);
  return crc;
}

template <class T>
bool TIvcHashCrcBase<T>::Verify(const void* data, std::size_t length) const noexcept {
  if (length < sizeof(T)) return false;
  const auto* p = static_cast<const std::byte*>(data);
  const std::size_t body = length - sizeof(T);
  return Compute(p, body) == static_cast<T>(loadValue(p + body, sizeof(T), refIn_));
}

template class TIvcHashCrcBase<std::uint8_t>;
template class TIvcHashCrcBase<std::uint16_t>;
template class TIvcHashCrcBase<std::uint32_t>;

IVRA_DEFINE_CLASS(TIvcHashCrc8, TObject, "Ivra.Core.Rtl.Hashes");
IVRA_DEFINE_CLASS(TIvcHashCrc16, TObject, "Ivra.Core.Rtl.Hashes");
IVRA_DEFINE_CLASS(TIvcHashCrc32, TObject, "Ivra.Core.Rtl.Hashes");

namespace {

// Holders for the shared instances, which have no default constructor.
struct DefaultCrc8 {
  TIvcHashCrc8 crc{0x31, 0x00, true, true, 0x00};
};
struct DefaultCrc16 {
  TIvcHashCrc16 crc{0x8005, 0x0000, true, true, 0x0000};
};
struct DefaultCrc32 {
  TIvcHashCrc32 crc{0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF};
};

constinit TIvcSingleton<DefaultCrc8> defaultCrc8;
constinit TIvcSingleton<DefaultCrc16> defaultCrc16;
constinit TIvcSingleton<DefaultCrc32> defaultCrc32;

} // namespace

const TIvcHashCrc8& TIvcHashCrc8::Default() { return defaultCrc8.Instance().crc; }
const TIvcHashCrc16& TIvcHashCrc16::Default() { return defaultCrc16.Instance().crc; }
const TIvcHashCrc32& TIvcHashCrc32::Default() { return defaultCrc32.Instance().crc; }

// --- MD5 ---

bool Md5Equal(const TIvcMd5Digest& a, const TIvcMd5Digest& b) noexcept { return a.bytes == b.bytes; }
bool Md5NotEqual(const TIvcMd5Digest& a, const TIvcMd5Digest& b) noexcept { return a.bytes != b.bytes; }

namespace {

// One step of each round: a := b + ((a + f(b, c, d) + x + t) <<< s), with the
// round functions written so that each needs as few dependent operations on
// b as possible.
template <int S, std::uint32_t T>
inline void stepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x) {
  a += (d ^ (b & (c ^ d))) + x + T;
  a = std::rotl(a, S) + b;
}

template <int S, std::uint32_t T>
inline void stepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x) {
  // (b & d) | (c & ~d): the two halves never share a bit, so they may be added
  // separately and the part without b computed early.
  a += (c & ~d) + x + T;
  a += b & d;
  a = std::rotl(a, S) + b;
}

template <int S, std::uint32_t T>
inline void stepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x) {
  a += (b ^ c ^ d) + x + T;
  a = std::rotl(a, S) + b;
}

template <int S, std::uint32_t T>
inline void stepI(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x) {
  a += (c ^ (b | ~d)) + x + T;
  a = std::rotl(a, S) + b;
}

void md5Blocks(std::array<std::uint32_t, 4>& state, const std::byte* p, std::size_t blocks) noexcept {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks > 0; --blocks, p += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = loadLe32(p + 4 * i);
    const std::uint32_t aa = a, bb = b, cc = c, dd = d;

    stepF<7, 0xd76aa478>(a, b, c, d, x[0]);
    stepF<12, 0xe8c7b756>(d, a, b, c, x[1]);
    stepF<17, 0x242070db>(c, d, a, b, x[2]);
    stepF<22, 0xc1bdceee>(b, c, d, a, x[3]);
    stepF<7, 0xf57c0faf>(a, b, c, d, x[4]);
    stepF<12, 0x4787c62a>(d, a, b, c, x[5]);
    stepF<17, 0xa8304613>(c, d, a, b, x[6]);
    stepF<22, 0xfd469501>(b, c, d, a, x[7]);
    stepF<7, 0x698098d8>(a, b, c, d, x[8]);
    stepF<12, 0x8b44f7af>(d, a, b, c, x[9]);
    stepF<17, 0xffff5bb1>(c, d, a, b, x[10]);
    stepF<22, 0x895cd7be>(b, c, d, a, x[11]);
    stepF<7, 0x6b901122>(a, b, c, d, x[12]);
    stepF<12, 0xfd987193>(d, a, b, c, x[13]);
    stepF<17, 0xa679438e>(c, d, a, b, x[14]);
    stepF<22, 0x49b40821>(b, c, d, a, x[15]);

    stepG<5, 0xf61e2562>(a, b, c, d, x[1]);
    stepG<9, 0xc040b340>(d, a, b, c, x[6]);
    stepG<14, 0x265e5a51>(c, d, a, b, x[11]);
    stepG<20, 0xe9b6c7aa>(b, c, d, a, x[0]);
    stepG<5, 0xd62f105d>(a, b, c, d, x[5]);
    stepG<9, 0x02441453>(d, a, b, c, x[10]);
    stepG<14, 0xd8a1e681>(c, d, a, b, x[15]);
    stepG<20, 0xe7d3fbc8>(b, c, d, a, x[4]);
    stepG<5, 0x21e1cde6>(a, b, c, d, x[9]);
    stepG<9, 0xc33707d6>(d, a, b, c, x[14]);
    stepG<14, 0xf4d50d87>(c, d, a, b, x[3]);
    stepG<20, 0x455a14ed>(b, c, d, a, x[8]);
    stepG<5, 0xa9e3e905>(a, b, c, d, x[13]);
    stepG<9, 0xfcefa3f8>(d, a, b, c, x[2]);
    stepG<14, 0x676f02d9>(c, d, a, b, x[7]);
    stepG<20, 0x8d2a4c8a>(b, c, d, a, x[12]);

    stepH<4, 0xfffa3942>(a, b, c, d, x[5]);
    stepH<11, 0x8771f681>(d, a, b, c, x[8]);
    stepH<16, 0x6d9d6122>(c, d, a, b, x[11]);
    stepH<23, 0xfde5380c>(b, c, d, a, x[14]);
    stepH<4, 0xa4beea44>(a, b, c, d, x[1]);
    stepH<11, 0x4bdecfa9>(d, a, b, c, x[4]);
    stepH<16, 0xf6bb4b60>(c, d, a, b, x[7]);
    stepH<23, 0xbebfbc70>(b, c, d, a, x[10]);
    stepH<4, 0x289b7ec6>(a, b, c, d, x[13]);
    stepH<11, 0xeaa127fa>(d, a, b, c, x[0]);
    stepH<16, 0xd4ef3085>(c, d, a, b, x[3]);
    stepH<23, 0x04881d05>(b, c, d, a, x[6]);
    stepH<4, 0xd9d4d039>(a, b, c, d, x[9]);
    stepH<11, 0xe6db99e5>(d, a, b, c, x[12]);
    stepH<16, 0x1fa27cf8>(c, d, a, b, x[15]);
    stepH<23, 0xc4ac5665>(b, c, d, a, x[2]);

    stepI<6, 0xf4292244>(a, b, c, d, x[0]);
    stepI<10, 0x432aff97>(d, a, b, c, x[7]);
    stepI<15, 0xab9423a7>(c, d, a, b, x[14]);
    stepI<21, 0xfc93a039>(b, c, d, a, x[5]);
    stepI<6, 0x655b59c3>(a, b, c, d, x[12]);
    stepI<10, 0x8f0ccc92>(d, a, b, c, x[3]);
    stepI<15, 0xffeff47d>(c, d, a, b, x[10]);
    stepI<21, 0x85845dd1>(b, c, d, a, x[1]);
    stepI<6, 0x6fa87e4f>(a, b, c, d, x[8]);
    stepI<10, 0xfe2ce6e0>(d, a, b, c, x[15]);
    stepI<15, 0xa3014314>(c, d, a, b, x[6]);
    stepI<21, 0x4e0811a1>(b, c, d, a, x[13]);
    stepI<6, 0xf7537e82>(a, b, c, d, x[4]);
    stepI<10, 0xbd3af235>(d, a, b, c, x[11]);
    stepI<15, 0x2ad7d2bb>(c, d, a, b, x[2]);
    stepI<21, 0xeb86d391>(b, c, d, a, x[9]);

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state = {a, b, c, d};
}

} // namespace

void Md5Init(TIvcMd5State& state) noexcept { state.words = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476}; }

void Md5Update(TIvcMd5State& state, const std::byte*& p, std::size_t& count) noexcept {
  const std::size_t blocks = count / 64;
  md5Blocks(state.words, p, blocks);
  p += blocks * 64;
  count -= blocks * 64;
}

TIvcMd5Digest Md5Final(TIvcMd5State& state, const std::byte*& p, std::size_t count,
                       std::int64_t totalLength) noexcept {
  Md5Update(state, p, count);

  // The rest, 0x80, zeros, and the length in bits in the last eight bytes:
  // one block when the rest leaves room for the length, two otherwise.
  std::byte tail[128] = {};
  // An empty rest may come with no buffer at all (null), which memcpy may not be given.
  if (count != 0) {
    std::memcpy(tail, p, count);
    p += count;
  }
  tail[count] = std::byte{0x80};
  const std::size_t tailSize = count < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(totalLength) << 3;
  storeLe32(tail + tailSize - 8, static_cast<std::uint32_t>(bits));
  storeLe32(tail + tailSize - 4, static_cast<std::uint32_t>(bits >> 32));
  md5Blocks(state.words, tail, tailSize / 64);

  TIvcMd5Digest digest;
  for (int i = 0; i < 4; ++i) storeLe32(digest.bytes.data() + 4 * i, state.words[i]);
  return digest;
}

TIvcMd5Digest Md5OfBuffer(const void* data, std::size_t length) noexcept {
  TIvcMd5State state;
  Md5Init(state);
  const auto* p = static_cast<const std::byte*>(data);
  return Md5Final(state, p, length, static_cast<std::int64_t>(length));
}

TIvcMd5Digest Md5OfBuffer(void* data, std::size_t length, bool append) noexcept {
  const TIvcMd5Digest digest = Md5OfBuffer(static_cast<const void*>(data), length);
  if (append) std::memcpy(static_cast<std::byte*>(data) + length, digest.bytes.data(), digest.bytes.size());
  return digest;
}

std::string Md5ToHex(const TIvcMd5Digest& digest) { return BytesToHex(digest.bytes); }

} // namespace Ivra
