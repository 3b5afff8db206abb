// The registry values file: a value written must read back, whatever the
// file held before, and writing one value (or failing to) must not change
// what the others read.
//
// Input: the value's name (a length byte and the name), the value (4 bytes),
// the line ends (odd: a carriage return put before every line feed, as a
// file saved by a system that ends its lines so), then the file's contents
// before the write.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Frameworks/Core/Rtl/Registry.h"
#include "fuzz/Support/Input.h"
#include "fuzz/Support/Process.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

namespace {

constexpr std::string_view kKeyPath = "\\Software\\Fuzz";

// The names the file's lines start with ("Name"=...), escapes undone; the
// reference need not agree with the reader on every line, only find names.
std::vector<std::string> namesIn(std::string_view contents) {
  std::vector<std::string> names;
  while (!contents.empty()) {
    const auto end = contents.find('\n');
    std::string_view line = contents.substr(0, end);
    contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
    if (line.empty() || line.front() != '"') continue;
    std::string name;
    for (std::size_t i = 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      name.push_back(line[i]);
    }
    names.push_back(std::move(name));
  }
  return names;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::uint32_t> read(const TIvcRegistryKey& key, std::string_view name) {
  std::uint32_t value = 0;
  if (!key.ReadDword(name, value)) return std::nullopt;
  return value;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UsePrivateFolders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::string name(FuzzInput::Text(in.Counted()));
  const std::uint32_t value = in.Le32();
  const bool carriageReturns = in.Flag();
  std::string contents;
  for (const char c : FuzzInput::Text(in.Rest())) {
    if (c == '\n' && carriageReturns) contents.push_back('\r');
    contents.push_back(c);
  }

  TIvcRegistryKey key;
  key.Init(TIvcRegistryRoot::CurrentUser, kRegistryWriteAccess);
  Check(key.OpenPath(kKeyPath, true), "cannot make the registry key");
  {
    std::ofstream file(registryRootFolder() + "/Software/Fuzz/values", std::ios::binary | std::ios::trunc);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    Check(file.good(), "cannot write the values file");
  }

  std::vector<std::pair<std::string, std::optional<std::uint32_t>>> others;
  for (std::string& other : namesIn(contents))
    if (!sameIgnoringCase(other, name)) others.emplace_back(other, read(key, other));
  (void)read(key, name);

  // The file holds a value a line: a name with a line break is refused.
  if (name.find('\n') != std::string::npos) {
    Check(!key.WriteDword(name, value) && errno == EINVAL, "a name holding a line break was not refused");
  } else {
    Check(key.WriteDword(name, value), "a value could not be written");
    Check(read(key, name) == value, "a value written does not read back");
  }
  for (const auto& [other, before] : others)
    Check(read(key, other) == before, "writing one value changed what another one reads");
  return 0;
}
