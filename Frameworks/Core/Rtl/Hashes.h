// Integrity checks for the device framings, the file formats and the log: the
// one-byte sum check, table-driven CRC-8, CRC-16 and CRC-32 in the usual
// parameter model (poly, init, reflected input, reflected output, final XOR),
// and MD5. Everything works on the caller's memory; only the CRC objects own
// tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Frameworks/Core/Rtl/Classes.h"

namespace Ivra {

// --- one-byte sum check ---

// The two's complement of the 8-bit sum of `length` bytes, so that the bytes
// and the checksum add up to 0 modulo 256. No bytes give 0.
[[nodiscard]] std::uint8_t ByteSumChecksum(const void* data, std::size_t length) noexcept;
// The same; with `append` the checksum byte is also written at data[length].
std::uint8_t ByteSumChecksum(void* data, std::size_t length, bool append) noexcept;

// --- CRC ---

// The parameter set and tables shared by the three widths. Besides the plain
// 256-entry table, the constructor builds tables that take eight bytes per
// step and picks the fastest routine the processor allows for this parameter
// set, so Update tests no flag per byte. Update keeps its register in locals:
// one instance serves any number of threads at once.
template <class T>
class TIvcHashCrcBase : public TObject {
public:
  static constexpr int width = 8 * sizeof(T);

  TIvcHashCrcBase(const TIvcHashCrcBase&) = delete;
  TIvcHashCrcBase& operator=(const TIvcHashCrcBase&) = delete;

  // The CRC of `count` bytes from `p`; `p` is advanced past them.
  T Update(const std::byte*& p, std::size_t count) const noexcept {
    const T crc = update_(*this, p, count);
    p += count;
    return crc;
  }

  // The CRC of `length` bytes.
  [[nodiscard]] T Compute(const void* data, std::size_t length) const noexcept;
  // The same; with `append` the CRC is also stored right after the data, in
  // the byte order Verify reads.
  T Compute(void* data, std::size_t length, bool append) const noexcept;

  // Whether the CRC of all but the last sizeof(T) bytes equals the value
  // stored in those last bytes: low byte first when RefIn is set, high byte
  // first otherwise. A buffer too short to hold a CRC answers false.
  [[nodiscard]] bool Verify(const void* data, std::size_t length) const noexcept;

  [[nodiscard]] T XorOut() const noexcept { return xorOut_; }
  [[nodiscard]] T Init() const noexcept { return init_; }
  [[nodiscard]] bool RefIn() const noexcept { return refIn_; }
  [[nodiscard]] bool RefOut() const noexcept { return refOut_; }
  // Reflected (poly bit-reversed, bytes entering at the low end) when RefIn
  // is set, normal otherwise.
  [[nodiscard]] const std::array<T, 256>& Table() const noexcept { return table_; }

protected:
  TIvcHashCrcBase(T poly, T init, bool refIn, bool refOut, T xorOut);
  ~TIvcHashCrcBase() override = default;

private:
  using UpdateRoutine = T (*)(const TIvcHashCrcBase&, const std::byte*, std::size_t) noexcept;

  static T updateReflected(const TIvcHashCrcBase& crc, const std::byte* p, std::size_t count) noexcept;
  static T updateNormal(const TIvcHashCrcBase& crc, const std::byte* p, std::size_t count) noexcept;
  static T updateFoldedReflected(const TIvcHashCrcBase& crc, const std::byte* p, std::size_t count) noexcept;
  static T updateFoldedNormal(const TIvcHashCrcBase& crc, const std::byte* p, std::size_t count) noexcept;

  std::uint32_t reflectedRun(std::uint32_t r, const std::byte* p, std::size_t count) const noexcept;
  std::uint32_t normalRun(std::uint32_t r, const std::byte* p, std::size_t count) const noexcept;
  [[nodiscard]] T finish(std::uint32_t r) const noexcept;

  UpdateRoutine update_;
  T xorOut_;
  T init_;
  bool refIn_;
  bool refOut_;
  std::array<T, 256> table_;
  // The register's starting value as the chosen routine holds it: reflected
  // within the width for a reflected table, in the top bits of 32 otherwise.
  std::uint32_t start_;
  // slices_[k][i]: the register after byte i followed by k zero bytes, in the
  // routine's 32-bit form. slices_[0] is the table itself.
  std::array<std::array<std::uint32_t, 256>, 8> slices_;
  // Carry-less multiplication constants for folding long runs.
  alignas(16) std::array<std::uint64_t, 8> foldConstants_{};
};

extern template class TIvcHashCrcBase<std::uint8_t>;
extern template class TIvcHashCrcBase<std::uint16_t>;
extern template class TIvcHashCrcBase<std::uint32_t>;

class TIvcHashCrc8 final : public TIvcHashCrcBase<std::uint8_t> {
  IVRA_CLASS(TIvcHashCrc8)
  TIvcHashCrc8(std::uint8_t poly, std::uint8_t init, bool refIn, bool refOut, std::uint8_t xorOut)
      : TIvcHashCrcBase(poly, init, refIn, refOut, xorOut) {}
  // CRC-8/MAXIM: poly 0x31, init 0, reflected, no final XOR.
  static const TIvcHashCrc8& Default();
};

class TIvcHashCrc16 final : public TIvcHashCrcBase<std::uint16_t> {
  IVRA_CLASS(TIvcHashCrc16)
  TIvcHashCrc16(std::uint16_t poly, std::uint16_t init, bool refIn, bool refOut, std::uint16_t xorOut)
      : TIvcHashCrcBase(poly, init, refIn, refOut, xorOut) {}
  // CRC-16/ARC: poly 0x8005, init 0, reflected, no final XOR.
  static const TIvcHashCrc16& Default();
};

class TIvcHashCrc32 final : public TIvcHashCrcBase<std::uint32_t> {
  IVRA_CLASS(TIvcHashCrc32)
  TIvcHashCrc32(std::uint32_t poly, std::uint32_t init, bool refIn, bool refOut, std::uint32_t xorOut)
      : TIvcHashCrcBase(poly, init, refIn, refOut, xorOut) {}
  // CRC-32: poly 0x04C11DB7, init and final XOR all ones, reflected.
  static const TIvcHashCrc32& Default();
};

// --- MD5 ---

// The MD5 state words A, B, C, D, each stored low byte first.
struct TIvcMd5Digest {
  std::array<std::uint8_t, 16> bytes{};
};

[[nodiscard]] bool Md5Equal(const TIvcMd5Digest& a, const TIvcMd5Digest& b) noexcept;
[[nodiscard]] bool Md5NotEqual(const TIvcMd5Digest& a, const TIvcMd5Digest& b) noexcept;
inline bool operator==(const TIvcMd5Digest& a, const TIvcMd5Digest& b) noexcept { return Md5Equal(a, b); }

struct TIvcMd5State {
  std::array<std::uint32_t, 4> words;
};

void Md5Init(TIvcMd5State& state) noexcept;
// Processes the whole 64-byte blocks of `count` bytes from `p`, advancing `p`
// past them and leaving the remainder (under 64) in `count`.
void Md5Update(TIvcMd5State& state, const std::byte*& p, std::size_t& count) noexcept;
// Processes the last `count` bytes from `p` and the padding for a message of
// `totalLength` bytes in all, and answers the digest.
TIvcMd5Digest Md5Final(TIvcMd5State& state, const std::byte*& p, std::size_t count,
                       std::int64_t totalLength) noexcept;

[[nodiscard]] TIvcMd5Digest Md5OfBuffer(const void* data, std::size_t length) noexcept;
// The same; with `append` the 16 digest bytes are also written right after the data.
TIvcMd5Digest Md5OfBuffer(void* data, std::size_t length, bool append) noexcept;

// 32 upper-case hexadecimal digits, two per byte in byte order.
[[nodiscard]] std::string Md5ToHex(const TIvcMd5Digest& digest);

} // namespace Ivra
