// The cipher keys of the enciphered framings' harnesses: fixed test keys of
// the harnesses' own, so that an input that deciphers once deciphers on every
// run. Two are known to the engine; the third is one it does not hold.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Ivra::fuzzing {

using TestKey = std::array<std::uint8_t, 32>;

constexpr TestKey MakeTestKey(std::uint8_t seed) {
  TestKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 41 + i * 13 + 7);
  return key;
}

inline constexpr std::array<TestKey, 3> kTestKeys = {MakeTestKey(1), MakeTestKey(2), MakeTestKey(3)};
inline constexpr std::size_t kKnownTestKeys = 2;

} // namespace Ivra::fuzzing
