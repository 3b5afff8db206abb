// Resources: files embedded in the program at build time (icons, sounds,
// templates), found by name without regard to ASCII case. Each layer that
// ships resources registers its table once, from its explicit registration
// function, before anything looks one up.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace Ivra {

struct TIvcResource {
  std::string_view Name;
  std::span<const std::uint8_t> Data;
};

// One module's resources: the program's own, or those of a loaded library.
class TIvcResourceModule {
public:
  // The program's resources; every layer's table goes here.
  static TIvcResourceModule& Program();

  // Registration runs on the main thread before any lookup. Adding the same
  // table again is harmless; another resource under a name already taken is
  // a broken invariant.
  void Add(std::span<const TIvcResource> resources);
  // False when no resource has the name.
  [[nodiscard]] bool TryFind(std::string_view name, std::span<const std::uint8_t>& data) const;

private:
  struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
  };
  std::map<std::string, std::span<const std::uint8_t>, NameLess> resources_;
};

// The whole resource. A missing or empty one raises the operating system's
// "no such file" error naming the resource.
[[nodiscard]] std::span<const std::uint8_t> LoadResourceData(const TIvcResourceModule& module, std::string_view name);
// As LoadResourceData, answering false instead of raising.
[[nodiscard]] bool TryLoadResourceData(const TIvcResourceModule& module, std::string_view name,
                                       std::span<const std::uint8_t>& data);

} // namespace Ivra
