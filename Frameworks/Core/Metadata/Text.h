// Text comparison that ignores ASCII letter case, independent of the locale,
// for the metadata's names and captions.
#pragma once

#include <algorithm>
#include <string_view>

namespace Ivra {

[[nodiscard]] inline int CompareTextIgnoringCase(std::string_view a, std::string_view b) noexcept {
  const auto fold = [](unsigned char ch) { return ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : int{ch}; };
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < common; ++k) {
    const int x = fold(static_cast<unsigned char>(a[k])), y = fold(static_cast<unsigned char>(b[k]));
    if (x != y) return x < y ? -1 : 1;
  }
  return (a.size() > b.size()) - (a.size() < b.size());
}

[[nodiscard]] inline bool SameTextIgnoringCase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && CompareTextIgnoringCase(a, b) == 0;
}

} // namespace Ivra
