// Little- and big-endian loads and stores of 16, 24, 32 and 64-bit values, the
// one way byte layouts are read and written. The caller has already checked
// that the bytes are there; nothing here checks a length.
//
// Written as byte shifts so that they stay constexpr and independent of the
// host's own order; g++ merges them into single (byte-swapped) moves at -O2.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace Ivra {

// std::byte is accepted alongside std::uint8_t for buffers that hold raw memory.
template <typename B>
concept ByteOrderByte = std::same_as<B, std::uint8_t> || std::same_as<B, std::byte>;

namespace byteOrderDetail {

// The value of `sizeof...(I)` bytes at p, byte I weighing 256^weight(I).
template <typename T, ByteOrderByte B, std::size_t... I>
constexpr T load(const B* p, bool little, std::index_sequence<I...>) noexcept {
  constexpr std::size_t n = sizeof...(I);
  // Each byte is widened to T before it is shifted, so a high bit never reaches
  // the sign of an int on the way.
  return static_cast<T>(
      ((static_cast<T>(static_cast<std::uint8_t>(p[I])) << (8 * (little ? I : n - 1 - I))) | ...));
}

template <ByteOrderByte B, typename T, std::size_t... I>
constexpr void store(B* p, T v, bool little, std::index_sequence<I...>) noexcept {
  constexpr std::size_t n = sizeof...(I);
  ((p[I] = static_cast<B>(static_cast<std::uint8_t>(v >> (8 * (little ? I : n - 1 - I))))), ...);
}

}  // namespace byteOrderDetail

// --- loads

template <ByteOrderByte B>
[[nodiscard]] constexpr std::uint16_t loadLe16(const B* p) noexcept {
  return byteOrderDetail::load<std::uint16_t>(p, true, std::make_index_sequence<2>{});
}
template <ByteOrderByte B>
[[nodiscard]] constexpr std::uint32_t loadLe24(const B* p) noexcept {
  return byteOrderDetail::load<std::uint32_t>(p, true, std::make_index_sequence<3>{});
}
template <ByteOrderByte B>
[[nodiscard]] constexpr std::uint32_t loadLe32(const B* p) noexcept {
  return byteOrderDetail::load<std::uint32_t>(p, true, std::make_index_sequence<4>{});
}
template <ByteOrderByte B>
[[nodiscard]] constexpr std::uint64_t loadLe64(const B* p) noexcept {
  return byteOrderDetail::load<std::uint64_t>(p, true, std::make_index_sequence<8>{});
}
template <ByteOrderByte B>
[[nodiscard]] constexpr std::uint16_t loadBe16(const B* p) noexcept {
  return byteOrderDetail::load<std::uint16_t>(p, false, std::make_index_sequence<2>{});
}
template <ByteOrderByte B>
[[nodiscard]] constexpr std::uint32_t loadBe32(const B* p) noexcept {
  return byteOrderDetail::load<std::uint32_t>(p, false, std::make_index_sequence<4>{});
}
template <ByteOrderByte B>
[[nodiscard]] constexpr std::uint64_t loadBe64(const B* p) noexcept {
  return byteOrderDetail::load<std::uint64_t>(p, false, std::make_index_sequence<8>{});
}

// The same on a span whose length the caller has checked; the value starts at its first byte.
[[nodiscard]] constexpr std::uint16_t loadLe16(std::span<const std::uint8_t> s) noexcept { return loadLe16(s.data()); }
[[nodiscard]] constexpr std::uint32_t loadLe24(std::span<const std::uint8_t> s) noexcept { return loadLe24(s.data()); }
[[nodiscard]] constexpr std::uint32_t loadLe32(std::span<const std::uint8_t> s) noexcept { return loadLe32(s.data()); }
[[nodiscard]] constexpr std::uint64_t loadLe64(std::span<const std::uint8_t> s) noexcept { return loadLe64(s.data()); }
[[nodiscard]] constexpr std::uint16_t loadBe16(std::span<const std::uint8_t> s) noexcept { return loadBe16(s.data()); }
[[nodiscard]] constexpr std::uint32_t loadBe32(std::span<const std::uint8_t> s) noexcept { return loadBe32(s.data()); }
[[nodiscard]] constexpr std::uint64_t loadBe64(std::span<const std::uint8_t> s) noexcept { return loadBe64(s.data()); }

// --- stores (a 24-bit store writes the low three bytes of its value)

template <ByteOrderByte B>
constexpr void storeLe16(B* p, std::uint16_t v) noexcept {
  byteOrderDetail::store(p, v, true, std::make_index_sequence<2>{});
}
template <ByteOrderByte B>
constexpr void storeLe24(B* p, std::uint32_t v) noexcept {
  byteOrderDetail::store(p, v, true, std::make_index_sequence<3>{});
}
template <ByteOrderByte B>
constexpr void storeLe32(B* p, std::uint32_t v) noexcept {
  byteOrderDetail::store(p, v, true, std::make_index_sequence<4>{});
}
template <ByteOrderByte B>
constexpr void storeLe64(B* p, std::uint64_t v) noexcept {
  byteOrderDetail::store(p, v, true, std::make_index_sequence<8>{});
}
template <ByteOrderByte B>
constexpr void storeBe16(B* p, std::uint16_t v) noexcept {
  byteOrderDetail::store(p, v, false, std::make_index_sequence<2>{});
}
template <ByteOrderByte B>
constexpr void storeBe32(B* p, std::uint32_t v) noexcept {
  byteOrderDetail::store(p, v, false, std::make_index_sequence<4>{});
}
template <ByteOrderByte B>
constexpr void storeBe64(B* p, std::uint64_t v) noexcept {
  byteOrderDetail::store(p, v, false, std::make_index_sequence<8>{});
}

constexpr void storeLe16(std::span<std::uint8_t> s, std::uint16_t v) noexcept { storeLe16(s.data(), v); }
constexpr void storeLe24(std::span<std::uint8_t> s, std::uint32_t v) noexcept { storeLe24(s.data(), v); }
constexpr void storeLe32(std::span<std::uint8_t> s, std::uint32_t v) noexcept { storeLe32(s.data(), v); }
constexpr void storeLe64(std::span<std::uint8_t> s, std::uint64_t v) noexcept { storeLe64(s.data(), v); }
constexpr void storeBe16(std::span<std::uint8_t> s, std::uint16_t v) noexcept { storeBe16(s.data(), v); }
constexpr void storeBe32(std::span<std::uint8_t> s, std::uint32_t v) noexcept { storeBe32(s.data(), v); }
constexpr void storeBe64(std::span<std::uint8_t> s, std::uint64_t v) noexcept { storeBe64(s.data(), v); }

}  // namespace Ivra
