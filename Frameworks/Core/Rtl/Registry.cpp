#include "Frameworks/Core/Rtl/Registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Paths.h"

namespace Ivra {
namespace {

constexpr std::uint32_t kTypeString = 1;
constexpr std::uint32_t kTypeBinary = 3;
constexpr std::uint32_t kTypeDword = 4;

struct Value {
  std::string name;
  std::uint32_t type;
  std::string data;  // raw bytes, as the original store keeps them
};

// One line of a values file: its bytes as the file holds them (without the
// "\n" that ends it) and the value they hold. Lines that are not values
// (comments, or what a later version wrote) are kept as they are, so rewriting
// a file loses nothing, and every line reads the same after a rewrite as before.
struct Line {
  std::string text;
  std::optional<Value> value;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted text with \" and \\ escapes; advances past the closing quote.
std::optional<std::string> parseQuoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string result;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return result;
    }
    if (c == '\\') {
      if (++i == s.size()) return std::nullopt;
      c = s[i];
    }
    result.push_back(c);
  }
  return std::nullopt;
}

std::string quote(std::string_view text) {
  std::string result = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') result.push_back('\\');
    result.push_back(c);
  }
  result.push_back('"');
  return result;
}

// "aa,bb,cc" into bytes.
std::optional<std::string> parseHexBytes(std::string_view s) {
  std::string bytes;
  while (!s.empty()) {
    if (s.size() < 2 || hexDigit(s[0]) < 0 || hexDigit(s[1]) < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(hexDigit(s[0]) * 16 + hexDigit(s[1])));
    s.remove_prefix(2);
    if (!s.empty()) {
      if (s.front() != ',') return std::nullopt;
      s.remove_prefix(1);
    }
  }
  return bytes;
}

// "Name"=dword:00000320 | "Name"="text" | "Name"=hex:01,02 | "Name"=hex(N):01,02
std::optional<Value> parseValue(std::string_view s) {
  auto name = parseQuoted(s);
  if (!name || s.empty() || s.front() != '=') return std::nullopt;
  s.remove_prefix(1);
  if (s.starts_with("dword:")) {
    s.remove_prefix(6);
    if (s.size() != 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
      if (hexDigit(c) < 0) return std::nullopt;
      v = v * 16 + static_cast<std::uint32_t>(hexDigit(c));
    }
    std::uint8_t bytes[4];
    storeLe32(bytes, v);
    std::string data(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return Value{*name, kTypeDword, data};
  }
  if (s.starts_with("\"")) {
    auto text = parseQuoted(s);
    if (!text || !s.empty()) return std::nullopt;
    return Value{*name, kTypeString, *text};
  }
  std::uint32_t type = kTypeBinary;
  if (s.starts_with("hex(")) {
    s.remove_prefix(4);
    type = 0;
    size_t digits = 0;
    while (!s.empty() && hexDigit(s.front()) >= 0 && digits < 8) {
      type = type * 16 + static_cast<std::uint32_t>(hexDigit(s.front()));
      s.remove_prefix(1);
      ++digits;
    }
    if (digits == 0 || s.empty() || s.front() != ')') return std::nullopt;
    s.remove_prefix(1);
  } else if (s.starts_with("hex")) {
    s.remove_prefix(3);
  } else {
    return std::nullopt;
  }
  if (s.empty() || s.front() != ':') return std::nullopt;
  s.remove_prefix(1);
  auto bytes = parseHexBytes(s);
  if (!bytes) return std::nullopt;
  return Value{*name, type, *bytes};
}

std::vector<Line> parseValues(std::string_view contents) {
  std::vector<Line> lines;
  while (!contents.empty()) {
    size_t end = contents.find('\n');
    const std::string_view text = contents.substr(0, end);
    contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
    // A line ended by "\r\n" holds its value without the "\r"; the line keeps
    // the "\r" all the same, or a rewrite would change what it holds.
    std::string_view content = text;
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    lines.push_back(Line{std::string(text), parseValue(content)});
  }
  return lines;
}

// Key path components, "\"-separated. A component that names no key here
// (empty, "." or "..", or holding "/") makes the path invalid.
std::optional<std::vector<std::string>> splitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    size_t end = path.find('\\');
    std::string_view part = path.substr(0, end);
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos)
      return std::nullopt;
    parts.emplace_back(part);
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
  }
  return parts;
}

std::string keyFolder(std::string_view keyPath) {
  std::string folder = registryRootFolder();
  const auto parts = splitKeyPath(keyPath);
  for (const auto& part : *parts) folder.append("/").append(part);
  return folder;
}

std::string valuesFile(std::string_view keyPath) { return keyFolder(keyPath) + "/values"; }

std::mutex suffixMutex;
std::string programKeySuffix;

} // namespace

std::string registryRootFolder() { return programFolder(UserFolder::Config); }

void TIvcRegistryKey::Init(TIvcRegistryRoot rootKey, std::uint32_t access) {
  RootKey = rootKey;
  Access = access;
  CurrentKey.clear();
}

bool TIvcRegistryKey::OpenPath(std::string_view subKey, bool create) {
  if (subKey.empty()) return true;
  std::string path;
  if (subKey.front() == '\\') {
    subKey.remove_prefix(1);
  } else {
    path = CurrentKey;
  }
  if (!path.empty() && !subKey.empty()) path.push_back('\\');
  path.append(subKey);
  if (!splitKeyPath(path)) {
    errno = EINVAL;
    return false;
  }
  const std::string folder = keyFolder(path);
  if (create) {
    if (!makeFolders(folder)) return false;
  } else {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
  }
  CurrentKey = std::move(path);
  return true;
}

bool TIvcRegistryKey::OpenProgramKey(bool create) { return OpenPath("\\" + programKeyPath(), create); }

bool TIvcRegistryKey::ReadDword(std::string_view name, std::uint32_t& value) const {
  std::string contents;
  if (!readWholeFile(valuesFile(CurrentKey), contents)) return false;
  for (const Line& line : parseValues(contents)) {
    if (!line.value || !equalsIgnoringCase(line.value->name, name)) continue;
    const Value& v = *line.value;
    // A value of another type, or a DWORD that is not exactly 4 bytes, is not ours to read.
    if (v.type != kTypeDword || v.data.size() != 4) {
      errno = EINVAL;
      return false;
    }
    value = loadLe32(reinterpret_cast<const std::uint8_t*>(v.data.data()));
    return true;
  }
  errno = ENOENT;
  return false;
}

bool TIvcRegistryKey::WriteDword(std::string_view name, std::uint32_t value) {
  if (Access != kRegistryWriteAccess) {
    errno = EACCES;
    return false;
  }
  // A value is one line: a name that would break its line could never be read back.
  if (name.find('\n') != std::string_view::npos) {
    errno = EINVAL;
    return false;
  }
  const std::string path = valuesFile(CurrentKey);
  std::string contents;
  if (!readWholeFile(path, contents) && errno != ENOENT) return false;
  std::vector<Line> lines = parseValues(contents);

  const std::string text = fmt::format("{}=dword:{:08x}", quote(name), value);
  bool replaced = false;
  for (Line& line : lines) {
    if (line.value && equalsIgnoringCase(line.value->name, name)) {
      line.text = text;
      replaced = true;
      break;
    }
  }
  if (!replaced) lines.push_back(Line{text, std::nullopt});

  std::string updated;
  for (const Line& line : lines) updated.append(line.text).append("\n");
  return writeFileAtomically(path, updated);
}

void TIvcRegistryKey::WriteDwordOrRaise(std::string_view name, std::uint32_t value) {
  if (!WriteDword(name, value)) raiseLastOsError(fmt::format("Writing the registry value {}", name));
}

void TIvcRegistryKey::Close() { CurrentKey.clear(); }

const std::string& programKeyPath() {
  static const std::string path = [] {
    std::lock_guard lock(suffixMutex);
    std::string result = "Software\\Quorvane\\Vantorel";
    if (!programKeySuffix.empty()) result += " (" + programKeySuffix + ")";
    return result;
  }();
  return path;
}

void setProgramKeySuffix(std::string suffix) {
  std::lock_guard lock(suffixMutex);
  programKeySuffix = std::move(suffix);
}

} // namespace Ivra
