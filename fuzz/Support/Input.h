// What the harnesses read their inputs with: the fuzzer's bytes front to back,
// so that a seed can be written by hand in the order the harness reads it.
// Past the end every read answers zeros or nothing, so a harness never checks
// lengths itself and every input, however short, is a valid one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace Ivra::fuzzing {

class FuzzInput {
public:
  FuzzInput(const std::uint8_t* data, std::size_t size) noexcept : data_(data, size) {}

  [[nodiscard]] bool Empty() const noexcept { return at_ >= data_.size(); }
  [[nodiscard]] std::size_t Remaining() const noexcept { return data_.size() - at_; }

  std::uint8_t Byte() noexcept { return Empty() ? 0 : data_[at_++]; }
  bool Flag() noexcept { return Byte() & 1; }
  std::uint16_t Le16() noexcept { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  std::uint32_t Le32() noexcept { return Le16() | std::uint32_t{Le16()} << 16; }
  std::uint64_t Le64() noexcept { return Le32() | std::uint64_t{Le32()} << 32; }

  // Up to `count` bytes: fewer where the input ends.
  std::span<const std::uint8_t> Bytes(std::size_t count) noexcept {
    const std::size_t n = std::min(count, Remaining());
    const auto bytes = data_.subspan(at_, n);
    at_ += n;
    return bytes;
  }
  // A length byte, then up to that many bytes.
  std::span<const std::uint8_t> Counted() noexcept { return Bytes(Byte()); }
  // A 16-bit length, then up to that many bytes.
  std::span<const std::uint8_t> Counted16() noexcept { return Bytes(Le16()); }
  std::span<const std::uint8_t> Rest() noexcept { return Bytes(Remaining()); }

  static std::string_view Text(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }

private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// Cuts a stream into chunks of 1 to `largest` bytes (at least 1) whose sizes
// follow a small generator from `seed`: the same input always gives the same
// cut, and two bytes of input reach every cut the fuzzer could want.
inline std::vector<std::span<const std::uint8_t>> CutIntoChunks(std::span<const std::uint8_t> stream,
                                                                std::uint16_t seed, std::size_t largest) {
  largest = std::max<std::size_t>(largest, 1);
  std::vector<std::span<const std::uint8_t>> chunks;
  std::uint32_t state = seed * 2654435761u + 1;
  std::size_t at = 0;
  while (at < stream.size()) {
    state = state * 1664525u + 1013904223u;
    const std::size_t size = std::min<std::size_t>(1 + (state >> 8) % largest, stream.size() - at);
    chunks.push_back(stream.subspan(at, size));
    at += size;
  }
  return chunks;
}

// Stops the run with a message when a property the harness checks fails:
// libFuzzer keeps the input that did it.
[[noreturn]] void Fail(std::string_view what);
inline void Check(bool holds, std::string_view what) {
  if (!holds) Fail(what);
}

} // namespace Ivra::fuzzing
