/*
 * Works on raw memory and plain strings, and keeps no state between calls. SortArray treats
 * elements as opaque blocks of bytes: it provides scratch space for one pivot copy and one swap,
 * then lets the sorter class rearrange the caller's array in place. Both public joins go through
 * one template that builds its result with AppendWithSeparator. The hexadecimal writers share a
 * digit table, and the bit reversals rest on a table of reversed bytes computed at compile time.
 */
#include "Frameworks/Core/Rtl/Utils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {

constexpr std::string_view ivraModule = "Ivra.Core.Rtl.Utils";

constexpr char upperHexDigits[] = "0123456789ABCDEF";

// Holds what all recursion levels share. One pivot buffer is enough, because a level has finished
// with its pivot copy before it recurses.
class ArraySorter {
public:
  ArraySorter(std::byte* base, std::size_t size, TIvcSortCompare compare, void* data, std::byte* pivot,
              std::byte* swapBuffer)
      : base_(base), size_(size), compare_(compare), data_(data), pivot_(pivot), swapBuffer_(swapBuffer) {}

  // Sorts the elements lo..hi (inclusive).
  void sort(std::ptrdiff_t lo, std::ptrdiff_t hi) {
    while (lo < hi) {
      // Median of three: afterwards lo <= mid <= hi, which also sorts ranges of up to three.
      const std::ptrdiff_t mid = lo + (hi - lo) / 2;
      if (less(at(mid), at(lo)))
        swap(mid, lo);
      if (less(at(hi), at(mid))) {
        swap(hi, mid);
        // The element that came from hi may be smaller than the one at lo, so this pair is tested
        // again: 3,2,1 becomes 2,3,1, then 2,1,3, and here 1,2,3.
        if (less(at(mid), at(lo)))
          swap(mid, lo);
      }
      if (hi - lo <= 2)
        return;

      // The pivot moves while partitioning, so it is compared as a copy.
      std::memcpy(pivot_, at(mid), size_);
      std::ptrdiff_t i = lo, j = hi;
      // Both scans stop at elements equal to the pivot, which splits runs of
      // equal elements evenly. The bounds only matter for a compare routine
      // that is not a consistent order.
      do {
        while (i <= hi && less(at(i), pivot_))
          ++i;
        while (j >= lo && less(pivot_, at(j)))
          --j;
        if (i <= j) {
          // When the scans meet on one element it stays in place, but both indexes still step past
          // it, which ends the loop.
          if (i != j)
            swap(i, j);
          ++i;
          --j;
        }
      } while (i <= j);
      // Each side must be smaller than the range, whatever the compare routine said.
      j = std::min(j, hi - 1);
      i = std::max(i, lo + 1);

      // The two sides do not overlap, so the smaller one has at most half of the elements. A
      // million elements therefore need about 20 nested calls at most.
      if (j - lo < hi - i) {
        sort(lo, j);
        lo = i;
      } else {
        sort(i, hi);
        hi = j;
      }
    }
  }

private:
  std::byte* at(std::ptrdiff_t index) const { return base_ + index * static_cast<std::ptrdiff_t>(size_); }
  bool less(const std::byte* a, const std::byte* b) const { return compare_(data_, a, b) < 0; }

  void swap(std::ptrdiff_t i, std::ptrdiff_t j) {
    std::byte* a = at(i);
    std::byte* b = at(j);
    // Four-byte elements are exchanged through two locals. memcpy is used rather than a pointer
    // cast because the array may hold another type or be unaligned.
    if (size_ == 4) {
      std::uint32_t x, y;
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      std::memcpy(a, &y, 4);
      std::memcpy(b, &x, 4);
      return;
    }
    std::memcpy(swapBuffer_, a, size_);
    std::memcpy(a, b, size_);
    std::memcpy(b, swapBuffer_, size_);
  }

  std::byte* base_;
  std::size_t size_;
  TIvcSortCompare compare_;
  void* data_;
  std::byte* pivot_;
  std::byte* swapBuffer_;
};

// Bit n of the index becomes bit 7 - n of the entry: 0x12 has bits 1 and 4 set, which give 0x40
// and 0x08, so its entry is 0x48.
constexpr std::array<std::uint8_t, 256> reversedBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (int value = 0; value < 256; ++value) {
    int reversed = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (value & (1 << bit))
        reversed |= 0x80 >> bit;
    table[value] = static_cast<std::uint8_t>(reversed);
  }
  return table;
}();

// A template, so that strings and string views are both read without conversion. Empty parts leave
// no doubled separator: "a", "", "b" with "," give "a,b".
template <class Strings>
std::string joinNonEmpty(const Strings& strings, std::string_view separator) {
  std::string result;
  for (const auto& part : strings)
    AppendWithSeparator(result, separator, part);
  return result;
}

// The bounds test comes first, so a position at the end of the text is allowed. Tabs do not count
// as spaces.
bool isSpace(std::string_view text, std::size_t position) {
  return position < text.size() && text[position] == ' ';
}

} // namespace

void SortArray(void* array, std::size_t count, std::size_t elementSize, TIvcSortCompare compare, void* data) {
  // Returns before the array or the compare routine is touched.
  if (count < 2 || elementSize == 0)
    return;
  // The pivot copy and the swap buffer; the compare routine may read the pivot
  // as its element type, so the scratch space is aligned for any type.
  constexpr std::size_t inlineScratch = 256;
  alignas(std::max_align_t) std::byte local[2 * inlineScratch];
  std::unique_ptr<std::byte[]> allocated;
  std::byte* pivot = local;
  std::byte* swapBuffer = local + inlineScratch;
  if (elementSize > inlineScratch) {
    // Rounded up so that the second buffer is aligned like the first: with an alignment of 16, 300
    // bytes take a stride of 304.
    const std::size_t stride = (elementSize + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                               alignof(std::max_align_t);
    allocated = std::make_unique<std::byte[]>(2 * stride);
    pivot = allocated.get();
    swapBuffer = pivot + stride;
  }
  ArraySorter(static_cast<std::byte*>(array), elementSize, compare, data, pivot, swapBuffer)
      .sort(0, static_cast<std::ptrdiff_t>(count) - 1);
}

// `part` must not view the storage of `text`, since adding the separator first may move that
// storage.
void AppendWithSeparator(std::string& text, std::string_view separator, std::string_view part) {
  if (part.empty())
    return;
  if (!text.empty())
    text += separator;
  text += part;
}

std::string JoinNonEmpty(std::span<const std::string> strings, std::string_view separator) {
  return joinNonEmpty(strings, separator);
}

std::string JoinNonEmpty(std::initializer_list<std::string_view> strings, std::string_view separator) {
  return joinNonEmpty(strings, separator);
}

// Splitting "a=b=c" at "=" gives the head "a" and leaves "b=c". The two strings must be different
// objects.
void SplitAtFirst(std::string& text, std::string_view separator, std::string& head) {
  const std::size_t position = separator.empty() ? std::string::npos : text.find(separator);
  if (position == std::string::npos) {
    head = std::move(text);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    text.clear();
    return;
  }
  head.assign(text, 0, position);
  text.erase(0, position + separator.size());
}

// `value` is left untouched when the result is false.
bool HexDigitValue(char c, std::uint8_t& value) noexcept {
  if (c >= '0' && c <= '9')
    value = static_cast<std::uint8_t>(c - '0');
  else if (c >= 'A' && c <= 'F')
    value = static_cast<std::uint8_t>(c - 'A' + 10);
  else if (c >= 'a' && c <= 'f')
    value = static_cast<std::uint8_t>(c - 'a' + 10);
  else
    return false;
  return true;
}

std::string BytesToHex(std::span<const std::uint8_t> data) {
  // Sized in advance, so the loop writes through a plain pointer: 0x0A, 0xF3 fill four characters,
  // "0AF3".
  std::string text(2 * data.size(), '\0');
  char* p = text.data();
  for (std::uint8_t byte : data) {
    *p++ = upperHexDigits[byte >> 4];
    *p++ = upperHexDigits[byte & 0xF];
  }
  return text;
}

void DivisionByZero() {
  // The line reported is this one, not that of the division that failed.
  assertionFailed(ivraModule, __LINE__, "Division by zero");
}

std::uint8_t ReverseBits8(std::uint8_t value) noexcept {
  return reversedBytes[value];
}

// The bytes change places as well as being reversed: 0x1234 gives 0x2C from the low byte and 0x48
// from the high one, so 0x2C48.
std::uint16_t ReverseBits16(std::uint16_t value) noexcept {
  return static_cast<std::uint16_t>(reversedBytes[value & 0xFF] << 8 | reversedBytes[value >> 8]);
}

std::uint32_t ReverseBits32(std::uint32_t value) noexcept {
  // Widened before the shift, because a 16-bit value would be promoted to a signed int and could
  // overflow it.
  return static_cast<std::uint32_t>(ReverseBits16(static_cast<std::uint16_t>(value))) << 16 |
         ReverseBits16(static_cast<std::uint16_t>(value >> 16));
}

void ReverseBytes(std::span<std::uint8_t> data) noexcept {
  std::reverse(data.begin(), data.end());
}

std::string MacAddressToText(std::span<const std::uint8_t, 6> bytes) {
  // Six pairs and five separators. The colons are filled in first and the loop overwrites the
  // rest, pair i starting at 3 * i.
  std::string text(17, ':');
  for (std::size_t i = 0; i < 6; ++i) {
    text[3 * i] = upperHexDigits[bytes[i] >> 4];
    text[3 * i + 1] = upperHexDigits[bytes[i] & 0xF];
  }
  return text;
}

TextToMacAddressResult TextToMacAddress(std::span<std::uint8_t, 6> bytes, std::string_view text) {
  std::size_t p = 0;
  const auto skipSpaces = [&] {
    while (isSpace(text, p))
      ++p;
  };
  skipSpaces();
  // Text made up of spaces alone counts as empty too.
  if (p == text.size())
    return TextToMacAddressResult::empty;

  std::array<std::uint8_t, 6> parsed{};
  char separator = 0;  // decided at the first boundary; 0 for none
  for (std::size_t pair = 0; pair < 6; ++pair) {
    if (pair > 0) {
      skipSpaces();
      char found = 0;
      if (p < text.size() && (text[p] == '-' || text[p] == ':')) {
        found = text[p++];
        skipSpaces();
      }
      // Spaces alone count as no separator, so "001A..." and "00 1A ..." both pass, while "00-1A
      // 2B..." fails at the second boundary.
      if (pair == 1)
        separator = found;
      else if (found != separator)
        return TextToMacAddressResult::invalid;
    }
    std::uint8_t high, low;
    // The length test guards both reads. The digits of a pair must be adjacent.
    if (p + 1 >= text.size() || !HexDigitValue(text[p], high) || !HexDigitValue(text[p + 1], low))
      return TextToMacAddressResult::invalid;
    parsed[pair] = static_cast<std::uint8_t>(high << 4 | low);
    p += 2;
  }
  skipSpaces();
  if (p != text.size())
    return TextToMacAddressResult::invalid;
  std::copy(parsed.begin(), parsed.end(), bytes.begin());
  return TextToMacAddressResult::valid;
}

void CopyCountedText(std::span<std::uint8_t, countedTextCapacity + 1> dest, std::span<const std::uint8_t> source) noexcept {
  // The capacity of 80 fits the length byte, so a source of 100 bytes is cut to 80 and the cast
  // below loses nothing.
  const std::size_t length = std::min(source.size(), countedTextCapacity);
  dest[0] = static_cast<std::uint8_t>(length);
  // An empty span may have a null data pointer, which memcpy does not accept even for zero bytes.
  if (length != 0)
    std::memcpy(dest.data() + 1, source.data(), length);
}

} // namespace Ivra
