/*
 * Answers which modules are loaded in the process, which of them holds an address, and what
 * version the program has, and decodes version-information blocks and dotted version texts. Module
 * queries walk the dynamic loader's list through forEachModule and fill in missing paths and
 * version data once the walk has ended. Those details come from the TIvcModuleInfo singleton,
 * whose constructor reads the executable's path and takes the version from build constants. The
 * block parser stands apart from this: it works on the bytes it is handed, descending from the
 * root node to string tables and their strings, each level bounded by its parent's end.
 */
#include "Frameworks/Core/Rtl/ModuleInfo.h"

#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/CodePages.h"
#include "Frameworks/Core/Rtl/Durations.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Core/Rtl/Version.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvcModuleInfo, TObject, "Ivra.Core.Rtl.ModuleInfo");

namespace {

// Constant-initialised, so it does not depend on the order in which static constructors run.
constinit TIvcSingleton<TIvcModuleInfo> moduleInfo;

constexpr std::uint32_t fixedInfoSignature = 0xFEEF04BD;
// Thirteen 32-bit words. Checking for the whole part once covers the fixed-offset reads in
// parse(), the last of which ends at byte 44.
constexpr std::size_t fixedInfoSize = 52;
// Length, ValueLength and Type at 16 bits each. It is also the least Length readNode accepts,
// which keeps the sibling loops moving forward.
constexpr std::size_t nodeHeaderSize = 6;

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40. Padding counts from the block's
// start, not from the node or the memory address.
std::size_t align4(std::size_t offset) {
  return (offset + 3) & ~std::size_t{3};
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The four-iterator form also compares lengths, so a key that is merely a prefix of the other
  // does not match.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return fold(x) == fold(y);
  });
}

// One node of a version block, its offsets relative to the block's start.
struct VersionNode {
  std::size_t start = 0;
  std::size_t end = 0;  // start + Length
  std::uint16_t valueLength = 0;
  std::uint16_t type = 0;
  std::string key;
  std::size_t keyEnd = 0;      // after the key's terminating zero
  std::size_t valueStart = 0;  // the key's end padded to 4 bytes

  // Binary values count bytes, text values UTF-16 units.
  [[nodiscard]] std::size_t childrenStart() const {
    // The root's key ends at 38, so its value starts at 40; 52 binary bytes put the children at
    // 92. A text value of 3 units there would take 6 bytes and put them at 48. The result may lie
    // past `end`, which the callers' loop conditions catch.
    return align4(valueStart + valueLength * (type == 1 ? 2u : 1u));
  }
};

class VersionBlockParser {
public:
  // Keeps a view of the bytes, not a copy: the block must outlive the parser.
  explicit VersionBlockParser(std::span<const std::uint8_t> block) : block_(block) {}

  TIvcModuleVersionInfo parse() {
    TIvcModuleVersionInfo info;
    VersionNode root;
    // The order matters: readNode fills `root` for the later tests, and the size test must pass
    // before the signature is read, since u32 checks no bounds.
    if (!readNode(0, block_.size(), root) || root.type > 1 || !equalsIgnoringAsciiCase(root.key, "VS_VERSION_INFO") ||
        root.valueLength != fixedInfoSize || root.valueStart + fixedInfoSize > root.end ||
        u32(root.valueStart) != fixedInfoSignature)
      return info;

    const std::size_t fixed = root.valueStart;
    info.FileVersion = versionNumber(fixed + 8);
    info.ProductVersion = versionNumber(fixed + 16);
    // The word at 24 is the mask of meaningful flags, the one at 28 the flags; bits outside the
    // mask are dropped.
    info.FileFlags = u32(fixed + 28) & u32(fixed + 24);
    info.FileOS = u32(fixed + 32);
    info.FileType = u32(fixed + 36);
    info.FileSubtype = u32(fixed + 40);
    info.Valid = true;

    // Siblings are bounded by the root's own end, so bytes of the block behind the root are
    // ignored.
    for (std::size_t offset = align4(fixed + fixedInfoSize); offset < root.end;) {
      VersionNode child;
      if (!readNode(offset, root.end, child))
        break;
      // Children with other keys are stepped over by their length. A bad string table ends the
      // parse, but the fixed part and the tables read so far stay in `info`.
      if (equalsIgnoringAsciiCase(child.key, "StringFileInfo") && !readStringTables(child, info.StringTables))
        break;
      offset = align4(child.end);
    }
    return info;
  }

private:
  // Neither reader checks bounds; callers must have tested the offset first.
  std::uint16_t u16(std::size_t offset) const { return loadLe16(block_.data() + offset); }
  std::uint32_t u32(std::size_t offset) const { return loadLe32(block_.data() + offset); }

  TIvcModuleVersionNumber versionNumber(std::size_t offset) const {
    // The most significant 32 bits come first, each half high word first.
    return {u16(offset + 2), u16(offset), u16(offset + 6), u16(offset + 4)};
  }

  // UTF-16 text from `begin` up to `end` or the first zero unit.
  std::string text(std::size_t begin, std::size_t end) const {
    std::string result;
    for (std::size_t offset = begin; offset + 1 < end; offset += 2) {
      char32_t unit = u16(offset);
      if (unit == 0)
        break;
      // A high surrogate is joined with the next unit if that lies wholly before `end`: D83D DE00
      // gives 10000 + F400 + 200 = 1F600 (hex). The extra step skips the low half; an unpaired
      // half becomes U+FFFD below.
      if (unit >= 0xD800 && unit < 0xDC00 && offset + 3 < end) {
        const char32_t low = u16(offset + 2);
        if (low >= 0xDC00 && low < 0xE000) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          offset += 2;
        }
      }
      AppendUtf8(result, unit >= 0xD800 && unit < 0xE000 ? U'\uFFFD' : unit);
    }
    return result;
  }

  // The node at `start`, which must lie wholly before `limit`; false for a
  // node too short to hold its header (a zero length among them), one that
  // runs past its parent, or one whose key is not terminated inside it.
  bool readNode(std::size_t start, std::size_t limit, VersionNode& node) const {
    if (start + nodeHeaderSize > limit)
      return false;
    const std::size_t length = u16(start);
    if (length < nodeHeaderSize || start + length > limit)
      return false;
    node.start = start;
    node.end = start + length;
    node.valueLength = u16(start + 2);
    node.type = u16(start + 4);
    std::size_t offset = start + nodeHeaderSize;
    while (offset + 1 < node.end && u16(offset) != 0)
      offset += 2;
    // The loop also stops when the node runs out of whole units, so this tells a found terminator
    // from a missing one.
    if (offset + 1 >= node.end)
      return false;
    node.key = text(start + nodeHeaderSize, offset);
    node.keyEnd = offset + 2;
    // May lie past `end` when the node stops right after its key; users of the value have to allow
    // for that.
    node.valueStart = align4(node.keyEnd);
    return true;
  }

  // False when the rest of the block is not to be read.
  bool readStringTables(const VersionNode& fileInfo, std::vector<TIvcModuleVersionStringTable>& tables) const {
    for (std::size_t offset = fileInfo.childrenStart(); offset < fileInfo.end;) {
      VersionNode node;
      // A table carries no value of its own, and its key must be 8 hex digits, which fill the
      // 32-bit number exactly.
      if (!readNode(offset, fileInfo.end, node) || node.valueLength != 0 || node.key.size() != 8)
        return false;
      std::uint32_t languageAndCodePage = 0;
      for (char c : node.key) {
        std::uint8_t digit;
        if (!HexDigitValue(c, digit))
          return false;
        // "040904B0" gives 0x040904B0: language 0x0409, code page 0x04B0 (1200).
        languageAndCodePage = languageAndCodePage << 4 | digit;
      }
      TIvcModuleVersionStringTable& table = tables.emplace_back();
      table.Language = static_cast<std::uint16_t>(languageAndCodePage >> 16);
      table.CodePage = static_cast<std::uint16_t>(languageAndCodePage);
      // A malformed string cuts this table short, yet the next table is still read, because its
      // place follows from node.end alone.
      readStrings(node, table.Strings);
      offset = align4(node.end);
    }
    return true;
  }

  // Stops at the first string node that is malformed.
  void readStrings(const VersionNode& table, std::vector<TIvcModuleVersionString>& strings) const {
    for (std::size_t offset = table.childrenStart(); offset < table.end;) {
      VersionNode node;
      if (!readNode(offset, table.end, node))
        return;
      // The node must end where its text ends; an empty value may also end with the key.
      const std::size_t valueEnd = node.valueStart + 2 * std::size_t{node.valueLength};
      // In the second case valueStart may be past the end, and text() then yields an empty string.
      if (node.end != valueEnd && !(node.valueLength == 0 && node.end == node.keyEnd))
        return;
      strings.push_back({std::move(node.key), text(node.valueStart, node.end)});
      offset = align4(node.end);
    }
  }

  std::span<const std::uint8_t> block_;
};

std::string executablePath() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0)
      raiseLastOsError("readlink /proc/self/exe");
    // readlink cuts a long path silently and adds no zero, so a completely filled buffer may hold
    // a truncated path: it is doubled (256, 512, ...) and read again.
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(2 * path.size());
  }
}

TIvcModuleVersionInfo programVersionInfo() {
  TIvcModuleVersionInfo info;
  info.Valid = true;
  info.FileVersion = {IVRA_VERSION_MAJOR, IVRA_VERSION_MINOR, IVRA_VERSION_RELEASE, IVRA_VERSION_BUILD};
  info.ProductVersion = info.FileVersion;
  info.FileFlags = IVRA_PRIVATE_BUILD ? moduleFileFlagPrivateBuild : 0;
  return info;
}

// Visits the loaded modules until `visit` answers false.
template <class Visit>
void forEachModule(Visit visit) {
  // The callback is a plain function pointer and can capture nothing, so `visit` travels through
  // the data argument.
  dl_iterate_phdr(
      [](dl_phdr_info* phdr, std::size_t, void* data) -> int {
        TIvcLoadedModule module;
        std::uintptr_t low = std::numeric_limits<std::uintptr_t>::max(), high = 0;
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> segments;
        for (int i = 0; i < phdr->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = phdr->dlpi_phdr[i];
          if (header.p_type != PT_LOAD)
            continue;
          // Segment addresses in the file are relative to the load address. Segments at 0x1000
          // (size 0x500) and 0x3000 (size 0x200) give Base 0x1000 and Size 0x2200, gap included.
          const std::uintptr_t begin = phdr->dlpi_addr + header.p_vaddr;
          segments.emplace_back(begin, begin + header.p_memsz);
          low = std::min(low, begin);
          high = std::max(high, begin + header.p_memsz);
        }
        if (segments.empty())
          return 0;
        module.Base = low;
        module.Size = high - low;
        module.Path = phdr->dlpi_name ? phdr->dlpi_name : "";
        // A nonzero answer ends dl_iterate_phdr's walk, so the visitor's `true` for "go on" is
        // turned into 0.
        return (*static_cast<Visit*>(data))(std::move(module), segments) ? 0 : 1;
      },
      &visit);
}

// The module that holds this library's code, the only one with version information.
std::uintptr_t ownModuleBase() {
  // Looked up once, by finding the segment that contains this function's own address; 0 if no
  // segment does.
  static const std::uintptr_t base = [] {
    const auto here = reinterpret_cast<std::uintptr_t>(&ownModuleBase);
    std::uintptr_t found = 0;
    forEachModule([&](TIvcLoadedModule module, const auto& segments) {
      for (const auto& [begin, end] : segments)
        if (here >= begin && here < end) {
          found = module.Base;
          return false;
        }
      return true;
    });
    return found;
  }();
  return base;
}

// The executable has no name of its own in the loader's list.
void completeModule(TIvcLoadedModule& module) {
  if (module.Path.empty())
    module.Path = TIvcModuleInfo::Instance().FileName();
  (void)FindModuleVersionResource(module.Base, module.VersionInfo);
}

} // namespace

std::string TIvcModuleVersionNumber::ToString() const {
  std::string text = fmt::format("{}.{}", Major, Minor);
  if (Release != 0)
    fmt::format_to(std::back_inserter(text), ".{}", Release);
  if (Build != 0)
    fmt::format_to(std::back_inserter(text), " (Build {})", Build);
  return text;
}

TIvcModuleVersionInfo ParseModuleVersionInfo(std::span<const std::uint8_t> block) {
  return VersionBlockParser(block).parse();
}

TIvcModuleInfo& TIvcModuleInfo::Instance() {
  return moduleInfo.Instance();
}

TIvcModuleInfo::TIvcModuleInfo() : fileName_(executablePath()), versionInfo_(programVersionInfo()) {}

bool FindLoadedModule(std::uintptr_t address, TIvcLoadedModule& module) {
  bool found = false;
  forEachModule([&](TIvcLoadedModule candidate, const auto& segments) {
    // Tests the segments rather than Base and Size, since an address in a gap between segments
    // belongs to none of them.
    for (const auto& [begin, end] : segments)
      if (address >= begin && address < end) {
        module = std::move(candidate);
        found = true;
        return false;
      }
    return true;
  });
  // Completing waits until the walk is over because it can start another one through
  // ownModuleBase. `module` is left untouched when nothing was found.
  if (found)
    completeModule(module);
  return found;
}

std::vector<TIvcLoadedModule> LoadedModules() {
  std::vector<TIvcLoadedModule> modules;
  forEachModule([&](TIvcLoadedModule module, const auto&) {
    modules.push_back(std::move(module));
    return true;
  });
  for (TIvcLoadedModule& module : modules)
    completeModule(module);
  return modules;
}

bool FindModuleVersionResource(std::uintptr_t moduleBase, TIvcModuleVersionInfo& info) {
  // The test for 0 keeps a failed ownModuleBase lookup from matching a base of 0.
  if (moduleBase == 0 || moduleBase != ownModuleBase())
    return false;
  info = TIvcModuleInfo::Instance().VersionInfo();
  return true;
}

bool TryStrToVersion(std::string_view text, TIvcVersion& version) noexcept {
  std::uint32_t parts[3] = {0, 0, 0};
  std::string_view cursor = text;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      // The text may end after any whole part: "1.2" leaves the loop here with 1, 2, 0.
      if (cursor.empty())
        break;
      if (cursor.front() != '.')
        return false;
      cursor.remove_prefix(1);
    }
    if (!ParseUnsignedDecimal(cursor, parts[i]))
      return false;
  }
  if (!cursor.empty())
    return false;
  version = {parts[0], parts[1], parts[2]};
  return true;
}

TIvcVersion StrToVersion(std::string_view text) {
  TIvcVersion version;
  if (!TryStrToVersion(text, version))
    throw Exception("Invalid version format");
  return version;
}

} // namespace Ivra
