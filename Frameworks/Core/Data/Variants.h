// A small tagged value for handing typed values to and from code that speaks
// in loosely typed values (grids, editors, exports).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Ivra {

// A date-time (days since 1899-12-30) kept apart from a plain Double.
struct TIvcVariantDate {
  double Value = 0;
  friend bool operator==(const TIvcVariantDate&, const TIvcVariantDate&) = default;
};

struct TIvcVariant;
using TIvcVariantArray = std::vector<TIvcVariant>;
using TIvcVariantBytes = std::vector<std::uint8_t>;

struct TIvcVariant {
  // std::monostate is Null.
  using Value = std::variant<std::monostate, bool, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t,
                             std::uint32_t, std::int64_t, std::uint64_t, double, TIvcVariantDate, std::string,
                             TIvcVariantBytes, TIvcVariantArray>;

  TIvcVariant() = default;
  template <class T>
  TIvcVariant(T value) : Data(std::move(value)) {}
  TIvcVariant(const char* text) : Data(std::string(text)) {}

  [[nodiscard]] bool IsNull() const noexcept { return std::holds_alternative<std::monostate>(Data); }
  template <class T>
  [[nodiscard]] bool Is() const noexcept { return std::holds_alternative<T>(Data); }
  template <class T>
  [[nodiscard]] const T& As() const { return std::get<T>(Data); }

  friend bool operator==(const TIvcVariant&, const TIvcVariant&) = default;

  Value Data;
};

} // namespace Ivra
