// PNG images inside icons: decoded to and encoded from 32-bit pixels, each
// the little-endian value of its blue, green, red and alpha bytes (the
// layout of a 32-bit icon bitmap), rows from the top. The PNG library stays
// behind this module.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Ivra::IconPng {

// An icon image is at most 256 pixels wide and high; a PNG claiming more is
// refused before anything is allocated for it.
inline constexpr std::uint32_t kMaxSide = 256;

[[nodiscard]] bool IsPng(std::span<const std::uint8_t> data) noexcept;

// False with the reason when the bytes are no whole, valid PNG of at most
// kMaxSide by kMaxSide pixels.
[[nodiscard]] bool Decode(std::span<const std::uint8_t> data, std::uint32_t& width, std::uint32_t& height,
                          std::vector<std::uint32_t>& pixels, std::string& reason);

// False with the reason when the library fails.
[[nodiscard]] bool Encode(std::uint32_t width, std::uint32_t height, const std::vector<std::uint32_t>& pixels,
                          std::vector<std::uint8_t>& data, std::string& reason);

} // namespace Ivra::IconPng
