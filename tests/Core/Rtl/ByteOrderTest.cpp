/*
 * Checks the little- and big-endian load and store helpers against one byte pattern. A macro wraps
 * the pointer, span and std::byte forms of each helper in functions of one 64-bit signature, so a
 * single table drives both tests. Loads are compared with values written out by hand, and stores
 * go into a buffer filled with the guard byte that is then compared as a whole, so a write beyond
 * the value shows up too.
 */
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"

namespace Ivra {
namespace {

// Every byte has its top bit set, so a byte widened through a signed int on
// its way to the result shows up as stray high bits; the last byte is a guard
// that no store may touch.
constexpr std::array<std::uint8_t, 9> kBytes = {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x5A};

// Every value travels as 64 bits, whatever the width of the helper, so stray high bits from a
// narrower load stay visible in the comparison.
struct Case {
  const char* name;
  std::size_t size;
  std::uint64_t value;  // of kBytes' first `size` bytes
  std::uint64_t (*load)(const std::uint8_t*);
  std::uint64_t (*loadSpan)(std::span<const std::uint8_t>);
  std::uint64_t (*loadRaw)(const std::byte*);
  void (*store)(std::uint8_t*, std::uint64_t);
  void (*storeSpan)(std::span<std::uint8_t>, std::uint64_t);
  void (*storeRaw)(std::byte*, std::uint64_t);
};

// Lambdas without captures convert to the plain function pointers of Case. Each store narrows its
// value to the return type of the matching load; decltype only inspects that call and never runs
// it.
#define IVRA_BYTE_ORDER_CASE(Form, size, value)                                                              \
  Case {                                                                                                      \
    #Form, size, value, [](const std::uint8_t* p) -> std::uint64_t { return load##Form(p); },                 \
        [](std::span<const std::uint8_t> s) -> std::uint64_t { return load##Form(s); },                      \
        [](const std::byte* p) -> std::uint64_t { return load##Form(p); },                                    \
        [](std::uint8_t* p, std::uint64_t v) { store##Form(p, static_cast<decltype(load##Form(p))>(v)); },    \
        [](std::span<std::uint8_t> s, std::uint64_t v) {                                                       \
          store##Form(s, static_cast<decltype(load##Form(s.data()))>(v));                                      \
        },                                                                                                    \
        [](std::byte* p, std::uint64_t v) { store##Form(p, static_cast<decltype(load##Form(p))>(v)); }        \
  }

// The same two leading bytes, 81 and 92, read as 0x9281 in little-endian and 0x8192 in big-endian
// order.
const Case kCases[] = {
    IVRA_BYTE_ORDER_CASE(Le16, 2, 0x9281),
    IVRA_BYTE_ORDER_CASE(Le24, 3, 0xA39281),
    IVRA_BYTE_ORDER_CASE(Le32, 4, 0xB4A39281),
    IVRA_BYTE_ORDER_CASE(Le64, 8, 0xF8E7D6C5B4A39281),
    IVRA_BYTE_ORDER_CASE(Be16, 2, 0x8192),
    IVRA_BYTE_ORDER_CASE(Be32, 4, 0x8192A3B4),
    IVRA_BYTE_ORDER_CASE(Be64, 8, 0x8192A3B4C5D6E7F8),
};

#undef IVRA_BYTE_ORDER_CASE

TEST(ByteOrder, LoadsTheValueWithoutSignExtensionFromEveryKindOfBuffer) {
  std::array<std::byte, kBytes.size()> raw;
  std::memcpy(raw.data(), kBytes.data(), raw.size());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.load(kBytes.data()), c.value);
    // The span is exactly as long as the value, so a load must manage without any byte behind it.
    EXPECT_EQ(c.loadSpan(std::span(kBytes).first(c.size)), c.value);
    EXPECT_EQ(c.loadRaw(raw.data()), c.value);
  }
}

TEST(ByteOrder, StoresExactlyItsOwnBytes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A 24-bit store drops the fourth byte of its value rather than writing it.
    const std::uint64_t value = c.size == 3 ? c.value | 0xEE000000 : c.value;
    // The expected buffer holds the value's own bytes and then the guard: for Le16 that is 81 92
    // followed by seven times 5A.
    auto expected = kBytes;
    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(c.size), expected.end(), std::uint8_t{0x5A});

    std::array<std::uint8_t, kBytes.size()> out;
    out.fill(0x5A);
    c.store(out.data(), value);
    EXPECT_EQ(out, expected);

    // Refilled before the next store, since bytes left by the previous one would hide a store that
    // wrote nothing. This span covers all nine bytes, so the helper has to stop at its own width.
    out.fill(0x5A);
    c.storeSpan(out, value);
    EXPECT_EQ(out, expected);

    std::array<std::byte, kBytes.size()> raw;
    raw.fill(std::byte{0x5A});
    c.storeRaw(raw.data(), value);
    // Compared as raw memory because the two arrays have different element types.
    EXPECT_EQ(std::memcmp(raw.data(), expected.data(), raw.size()), 0);
  }
}

// The helpers serve constant tables too.
static_assert(loadBe32(kBytes.data()) == 0x8192A3B4 && loadLe24(kBytes.data()) == 0xA39281);

}  // namespace
}  // namespace Ivra
