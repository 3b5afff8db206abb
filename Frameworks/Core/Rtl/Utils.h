// Small free routines used across the system: sorting arrays of any element
// size, joining and splitting text, hexadecimal digits, unsigned division, bit
// and byte reversal, the text form of six-byte device serial numbers, the
// counted text of device records and the call status of the plugin interface.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace Ivra {

// Negative, 0 or positive as the element at `a` sorts before, with or after the one at `b`.
using TIvcSortCompare = int (*)(void* data, const void* a, const void* b);

// Sorts `count` elements of `elementSize` bytes in place (quicksort, not
// stable). The pivot is the median of the first, middle and last elements and
// the smaller side is sorted first by recursion, the larger by looping, so
// sorted, reversed and all-equal input stay fast and the stack stays shallow.
// A compare routine that is not a consistent order leaves the elements in some
// order but never reads or writes outside the array.
void SortArray(void* array, std::size_t count, std::size_t elementSize, TIvcSortCompare compare, void* data);

// Text := Part when Text is empty, else Text + Separator + Part; nothing for an empty Part.
void AppendWithSeparator(std::string& text, std::string_view separator, std::string_view part);

// The non-empty strings in order with `separator` between them.
[[nodiscard]] std::string JoinNonEmpty(std::span<const std::string> strings, std::string_view separator);
[[nodiscard]] std::string JoinNonEmpty(std::initializer_list<std::string_view> strings, std::string_view separator);

// Head := the text before the first `separator`, Text := the text after it.
// Without one (an empty separator never occurs) Head := Text and Text := "".
void SplitAtFirst(std::string& text, std::string_view separator, std::string& head);

// The value of a hexadecimal digit 0-9, A-F or a-f; false for any other character.
[[nodiscard]] bool HexDigitValue(char c, std::uint8_t& value) noexcept;
// Two upper-case digits per byte, no separators.
[[nodiscard]] std::string BytesToHex(std::span<const std::uint8_t> data);

// Unsigned division; a zero divisor is an assertion failure.
[[noreturn]] void DivisionByZero();
template <std::unsigned_integral T>
[[nodiscard]] constexpr T DivMod(T a, T b, T& remainder) {
  if (b == 0)
    DivisionByZero();
  remainder = a % b;
  return a / b;
}
// a / b rounded up; does not overflow near the top of the range.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T DivCeil(T a, T b) {
  if (b == 0)
    DivisionByZero();
  return a / b + (a % b != 0 ? 1 : 0);
}

[[nodiscard]] std::uint8_t ReverseBits8(std::uint8_t value) noexcept;
[[nodiscard]] std::uint16_t ReverseBits16(std::uint16_t value) noexcept;
[[nodiscard]] std::uint32_t ReverseBits32(std::uint32_t value) noexcept;
[[nodiscard]] constexpr std::uint16_t SwapBytes16(std::uint16_t value) noexcept { return __builtin_bswap16(value); }
[[nodiscard]] constexpr std::uint32_t SwapBytes32(std::uint32_t value) noexcept { return __builtin_bswap32(value); }
void ReverseBytes(std::span<std::uint8_t> data) noexcept;

// The status a plugin call answers: Kind 0 success, 1 an operating-system
// error code (errno), 2 an error of the host, 3 and above an error defined by
// the callee. Success is Kind 0 with Code 0. Eight bytes, as the interface lays it out.
struct TIvcStatus {
  std::uint8_t Kind = 0;
  std::int32_t Code = 0;
};
static_assert(sizeof(TIvcStatus) == 8 && offsetof(TIvcStatus, Code) == 4);

[[nodiscard]] constexpr bool IsStatusOk(const TIvcStatus& status) noexcept {
  return status.Kind == 0 && status.Code == 0;
}

// A six-byte device serial number as text: "00:1A:2B:3C:4D:5E".
[[nodiscard]] std::string MacAddressToText(std::span<const std::uint8_t, 6> bytes);

enum class TextToMacAddressResult : int { empty = 0, valid = 1, invalid = 2 };

// Reads six pairs of hexadecimal digits (either case), optionally separated by
// "-" or ":" with spaces around it; the first boundary decides whether every
// boundary has that separator or none has one. Spaces may lead and trail.
// `bytes` is written only for a valid text.
[[nodiscard]] TextToMacAddressResult TextToMacAddress(std::span<std::uint8_t, 6> bytes, std::string_view text);

// Counted text: a length byte (at most 80) and that many bytes.
inline constexpr std::size_t countedTextCapacity = 80;
// dest[0] := min(source size, 80), then those bytes; the rest of dest is left as it was.
void CopyCountedText(std::span<std::uint8_t, countedTextCapacity + 1> dest, std::span<const std::uint8_t> source) noexcept;

} // namespace Ivra
