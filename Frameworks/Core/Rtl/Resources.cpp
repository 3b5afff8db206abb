/*
 * Keeps a name-ordered map from resource names to byte spans, filled by Add and read through
 * TryFind, on which both load functions rest. Names are copied but the bytes are not, so the
 * registered data must outlive the module.
 */
#include "Frameworks/Core/Rtl/Resources.h"

#include <cerrno>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Rtl.Resources";

constexpr char upper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

// Both sides are folded to upper case and compared as unsigned bytes, so bytes from 0x80 sort
// after ASCII. With "icon" and "ICONS" the first four match, and 4 < 5 puts "icon" first.
bool TIvcResourceModule::NameLess::operator()(std::string_view a, std::string_view b) const noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(upper(a[i]));
    const auto y = static_cast<unsigned char>(upper(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

TIvcResourceModule& TIvcResourceModule::Program() {
  static TIvcResourceModule program;
  return program;
}

void TIvcResourceModule::Add(std::span<const TIvcResource> resources) {
  for (const TIvcResource& resource : resources) {
    const auto [at, added] = resources_.emplace(std::string(resource.Name), resource.Data);
    // A repeat must have the same address and size; equal bytes stored elsewhere fail the
    // assertion.
    IVC_ASSERT_MSG(added || (at->second.data() == resource.Data.data() && at->second.size() == resource.Data.size()),
                   "Resource name is already taken");
  }
}

bool TIvcResourceModule::TryFind(std::string_view name, std::span<const std::uint8_t>& data) const {
  const auto at = resources_.find(name);
  if (at == resources_.end()) return false;
  data = at->second;
  return true;
}

bool TryLoadResourceData(const TIvcResourceModule& module, std::string_view name, std::span<const std::uint8_t>& data) {
  // A local span keeps the caller's data unchanged when the resource found is empty.
  std::span<const std::uint8_t> found;
  if (!module.TryFind(name, found) || found.empty()) return false;
  data = found;
  return true;
}

std::span<const std::uint8_t> LoadResourceData(const TIvcResourceModule& module, std::string_view name) {
  std::span<const std::uint8_t> data;
  if (!TryLoadResourceData(module, name, data))
    raiseOsError(ENOENT, std::string("LoadResourceData ").append(name));
  return data;
}

} // namespace Ivra
