/*
 * Checks the reading of version blocks laid out like a Windows version resource, the finding of
 * loaded modules by code address, and the conversion of version numbers to and from text. The
 * block tests describe a tree of nodes, flatten it to bytes through build and write, and hand the
 * bytes to ParseModuleVersionInfo, so one field or byte can be spoiled at a time. The module tests
 * instead look at the running program and its C library, so they depend on how the test program
 * was linked and on the version macros it was compiled with.
 */
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/ModuleInfo.h"
#include "Frameworks/Core/Rtl/Version.h"

namespace Ivra {
namespace {

// Builds version blocks node by node, little-endian, each part padded to 4 bytes.
struct Node {
  // Type 1 goes with text values and plain containers; 0 goes with the binary values of the root
  // and of Translation.
  std::uint16_t type = 1;
  std::u16string key;
  std::vector<std::uint8_t> value;  // raw bytes
  // Kept apart from value.size() so that a test can store a false length. The unit depends on the
  // node: bytes for the binary values here, UTF-16 units including the final NUL for the strings
  // made by text().
  std::uint16_t valueLength = 0;    // as stored
  std::vector<Node> children;
  bool padValue = true;  // string nodes end where their text ends
};

// The stored length is not derived from the value: a caller that passes bytes must pass their
// count too, or the node claims to have no value.
Node makeNode(std::uint16_t type, std::u16string key, std::vector<std::uint8_t> value = {}, std::uint16_t valueLength = 0) {
  Node node;
  node.type = type;
  node.key = std::move(key);
  node.value = std::move(value);
  node.valueLength = valueLength;
  return node;
}

// Overwrites two bytes that must already exist, low byte first; it never grows the vector.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Alignment counts from the start of the vector, so it matches the block's own alignment only
// because build() starts with an empty one.
void pad(std::vector<std::uint8_t>& out) {
  while (out.size() % 4)
    out.push_back(0);
}

// Appends the node and its children depth first. The padding before a node lies outside that
// node's length but inside its parent's, because each length is measured from the node's own start
// to the end of its last child.
void write(const Node& node, std::vector<std::uint8_t>& out) {
  pad(out);
  const std::size_t start = out.size();
  // Reserves the three 16-bit header words: length, value length and type. The length stays zero
  // until the children are written.
  out.resize(start + 6);
  put16(out, start + 2, node.valueLength);
  put16(out, start + 4, node.type);
  for (char16_t c : node.key + u'\0') {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  pad(out);
  out.insert(out.end(), node.value.begin(), node.value.end());
  if (node.padValue && !node.children.empty())
    pad(out);
  for (const Node& child : node.children)
    write(child, out);
  // Known only now that the whole subtree is out. The position is an index, so it still holds
  // after the vector has reallocated.
  put16(out, start, static_cast<std::uint16_t>(out.size() - start));
}

Node text(std::u16string key, std::u16string value) {
  Node node = makeNode(1, std::move(key));
  for (char16_t c : value + u'\0') {
    node.value.push_back(static_cast<std::uint8_t>(c));
    node.value.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  node.valueLength = static_cast<std::uint16_t>(value.size() + 1);
  return node;
}

// Gives 13 words of 4 bytes, the 52 that versionRoot stores as its value length. Each version
// number takes two words, high half first: 0x00030019 and 0x00020007 read as 3, 25, 2, 7. The mask
// comes before the flags in the block, the reverse of the parameter order.
std::vector<std::uint8_t> fixedInfo(std::uint32_t fileFlags, std::uint32_t flagMask) {
  const std::uint32_t words[13] = {0xFEEF04BD, 0x10000, 0x00030019, 0x00020007, 0x00040005, 0x00060007,
                                   flagMask,   fileFlags, 0x40004,   1,          0,          0,          0};
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t w : words)
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  return bytes;
}

// The default mask 0x3F covers all the bits of the default flags 0x2B, so a test sees those flags
// unchanged unless it narrows the mask.
Node versionRoot(std::vector<Node> children, std::uint32_t fileFlags = 0x2B, std::uint32_t flagMask = 0x3F) {
  Node root = makeNode(0, u"VS_VERSION_INFO", fixedInfo(fileFlags, flagMask), 52);
  root.children = std::move(children);
  return root;
}

Node stringFileInfo(std::vector<Node> tables) {
  Node node = makeNode(1, u"StringFileInfo");
  node.children = std::move(tables);
  return node;
}

// The key carries data: its first four hexadecimal digits are the language and its last four the
// code page, so 040904B0 gives 0x0409 and 0x04B0.
Node table(std::u16string key, std::vector<Node> strings) {
  Node node = makeNode(1, std::move(key));
  node.children = std::move(strings);
  return node;
}

std::vector<std::uint8_t> build(const Node& root) {
  std::vector<std::uint8_t> out;
  write(root, out);
  return out;
}

// VarFileInfo stands first so that the parser has to step over a sibling it takes no strings from.
// The second table covers lower-case digits in a key and an empty string value.
Node typicalRoot() {
  Node varInfo = makeNode(1, u"VarFileInfo");
  Node translation = makeNode(0, u"Translation", {0x09, 0x04, 0xB0, 0x04}, 4);
  varInfo.children.push_back(translation);
  return versionRoot({
      varInfo,
      stringFileInfo({
          table(u"040904B0", {text(u"FileVersion", u"3.25.7.2"), text(u"ProductName", u"Caf\u00e9 \U0001F512")}),
          table(u"041904e3", {text(u"Comments", u"")}),
      }),
  });
}

TEST(VersionBlock, ReadsFixedPartAndStringTables) {
  const TIvcModuleVersionInfo info = ParseModuleVersionInfo(build(typicalRoot()));
  ASSERT_TRUE(info.Valid);
  EXPECT_EQ(info.FileVersion, (TIvcModuleVersionNumber{3, 25, 2, 7}));
  EXPECT_EQ(info.ProductVersion, (TIvcModuleVersionNumber{4, 5, 6, 7}));
  EXPECT_EQ(info.FileFlags, 0x2Bu);
  EXPECT_EQ(info.FileOS, 0x40004u);
  EXPECT_EQ(info.FileType, 1u);
  ASSERT_EQ(info.StringTables.size(), 2u);
  EXPECT_EQ(info.StringTables[0].Language, 0x0409);
  EXPECT_EQ(info.StringTables[0].CodePage, 0x04B0);
  ASSERT_EQ(info.StringTables[0].Strings.size(), 2u);
  EXPECT_EQ(info.StringTables[0].Strings[0].Key, "FileVersion");
  EXPECT_EQ(info.StringTables[0].Strings[0].Value, "3.25.7.2");
  // The two-unit character has to come back from UTF-16 as one character.
  EXPECT_EQ(info.StringTables[0].Strings[1].Value, "Caf\u00e9 \U0001F512");
  EXPECT_EQ(info.StringTables[1].Language, 0x0419);
  EXPECT_EQ(info.StringTables[1].CodePage, 0x04E3);
  ASSERT_EQ(info.StringTables[1].Strings.size(), 1u);
  EXPECT_EQ(info.StringTables[1].Strings[0].Value, "");

  // The flag mask hides flags the file does not vouch for; the root key ignores case.
  Node masked = versionRoot({}, 0x2B, 0x08);
  masked.key = u"vs_version_info";
  const TIvcModuleVersionInfo maskedInfo = ParseModuleVersionInfo(build(masked));
  EXPECT_TRUE(maskedInfo.Valid);
  // 0x2B & 0x08 leaves 0x08, the private build bit alone.
  EXPECT_EQ(maskedInfo.FileFlags, moduleFileFlagPrivateBuild);
}

// Each block breaks one condition on the root, or is empty. A rejected root must also leave the
// result blank, with no flags or tables from a partial read.
TEST(VersionBlock, RejectsBadRoots) {
  std::vector<std::uint8_t> badSignature = build(versionRoot({}));
  badSignature[40] ^= 1;  // the fixed part starts at 40 after the padded key
  Node wrongKey = versionRoot({});
  wrongKey.key = u"VS_VERSIONINFO";
  Node wrongType = versionRoot({});
  wrongType.type = 2;
  Node wrongValueLength = versionRoot({});
  // The 52 bytes are still there; only the stored length disagrees with them.
  wrongValueLength.valueLength = 50;

  for (const std::vector<std::uint8_t>& block :
       {std::vector<std::uint8_t>{}, badSignature, build(wrongKey), build(wrongType), build(wrongValueLength)}) {
    const TIvcModuleVersionInfo info = ParseModuleVersionInfo(block);
    EXPECT_FALSE(info.Valid);
    EXPECT_EQ(info.FileFlags, 0u);
    EXPECT_TRUE(info.StringTables.empty());
  }
}

TEST(VersionBlock, MalformedPartsStopTheParseAndKeepWhatWasRead) {
  // A string node whose length does not end with its text stops its table only.
  Node badString = text(u"Bad", u"xyz");
  // The text takes four units with its NUL, but the node now claims two, while its total length
  // still covers all four. "C" behind it is therefore lost, and the next table is still read.
  badString.valueLength = 2;
  Node tables = stringFileInfo({table(u"040904B0", {text(u"A", u"1"), badString, text(u"C", u"3")}),
                                table(u"040904E4", {text(u"D", u"4")})});
  TIvcModuleVersionInfo info = ParseModuleVersionInfo(build(versionRoot({tables})));
  ASSERT_EQ(info.StringTables.size(), 2u);
  ASSERT_EQ(info.StringTables[0].Strings.size(), 1u);
  EXPECT_EQ(info.StringTables[0].Strings[0].Key, "A");
  EXPECT_EQ(info.StringTables[1].Strings.size(), 1u);

  // A table key that is not eight hexadecimal digits stops the parse.
  info = ParseModuleVersionInfo(build(versionRoot(
      {stringFileInfo({table(u"040904B0", {text(u"A", u"1")}), table(u"0409X4B0", {}), table(u"040904E4", {})})})));
  // The third table has a good key but comes after the bad one, so only the first is kept. The
  // block stays valid because its fixed part was read before the fault.
  EXPECT_TRUE(info.Valid);
  EXPECT_EQ(info.StringTables.size(), 1u);

  // A zero length stops the parse instead of looping on the same node.
  std::vector<std::uint8_t> block = build(versionRoot({stringFileInfo({table(u"040904B0", {})})}));
  // The root's header and key take 6 + 32 = 38 bytes, padded to 40. StringFileInfo takes 6 + 30 =
  // 36 and needs no padding, so the table starts at 128.
  const std::size_t tableOffset = 40 + 52 + 36;  // after the fixed part and the StringFileInfo header and key
  // Proves the computed offset before the block is patched: the key follows the 6-byte header, so
  // its first digit must be here. A change in the layout fails here instead of zeroing unrelated
  // bytes.
  ASSERT_EQ(block[tableOffset + 6], '0');
  block[tableOffset] = block[tableOffset + 1] = 0;
  info = ParseModuleVersionInfo(block);
  EXPECT_TRUE(info.Valid);
  EXPECT_TRUE(info.StringTables.empty());
}

TEST(VersionBlock, TruncatedAndMutatedBlocksAreReadSafely) {
  const std::vector<std::uint8_t> whole = build(typicalRoot());
  // Cut anywhere: the root's length then runs past the block, so nothing is taken.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + size);
    EXPECT_FALSE(ParseModuleVersionInfo(cut).Valid) << size;
  }
  // Random damage never reads outside the block (the sanitizer build checks this).
  std::mt19937 random(11);
  // The fixed seed makes each run damage the same bytes, so a failing round can be repeated. One
  // to four bytes are replaced, perhaps by their old values, which is why Valid is not checked.
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> damaged(whole);
    for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
      damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    const TIvcModuleVersionInfo info = ParseModuleVersionInfo(damaged);
    // Two is the string count of the larger table in the undamaged block.
    for (const auto& t : info.StringTables)
      EXPECT_LE(t.Strings.size(), 2u);
  }
}

// Major and minor are shown even when zero; release and build are each left out when zero,
// independently of one another. Thus 1, 2, 0, 5 gives "1.2 (Build 5)" with no ".0" before the
// build.
TEST(ModuleVersionNumber, Text) {
  struct Case {
    TIvcModuleVersionNumber number;
    const char* text;
  };
  for (const Case& c : {Case{{3, 25, 0, 0}, "3.25"}, Case{{1, 2, 0, 5}, "1.2 (Build 5)"}, Case{{1, 2, 3, 0}, "1.2.3"},
                        Case{{0, 0, 0, 0}, "0.0"}, Case{{65535, 1, 2, 3}, "65535.1.2 (Build 3)"}})
    EXPECT_EQ(c.number.ToString(), c.text);
}

TEST(ModuleInfo, DescribesThisProgram) {
  const TIvcModuleInfo& info = TIvcModuleInfo::Instance();
  EXPECT_EQ(&info, &TIvcModuleInfo::Instance());
  // The link is resolved first, so the comparison is with the program's real path.
  EXPECT_EQ(std::filesystem::path(info.FileName()), std::filesystem::canonical("/proc/self/exe"));
  const TIvcModuleVersionInfo& version = info.VersionInfo();
  EXPECT_TRUE(version.Valid);
  EXPECT_EQ(version.FileVersion,
            (TIvcModuleVersionNumber{IVRA_VERSION_MAJOR, IVRA_VERSION_MINOR, IVRA_VERSION_RELEASE, IVRA_VERSION_BUILD}));
  EXPECT_EQ(version.FileFlags & moduleFileFlagPrivateBuild, IVRA_PRIVATE_BUILD ? moduleFileFlagPrivateBuild : 0u);
}

TEST(LoadedModules, FindsTheModuleOfACodeAddress) {
  TIvcLoadedModule own;
  // The parser's address serves as a code address inside this program, so these checks need it
  // linked into the executable and not into a shared library.
  ASSERT_TRUE(FindLoadedModule(reinterpret_cast<std::uintptr_t>(&ParseModuleVersionInfo), own));
  EXPECT_EQ(own.Path, TIvcModuleInfo::Instance().FileName());
  EXPECT_TRUE(own.VersionInfo.Valid);
  EXPECT_LE(own.Base, reinterpret_cast<std::uintptr_t>(&ParseModuleVersionInfo));
  // The module's range is half open: Base belongs to it, Base + Size does not.
  EXPECT_GT(own.Base + own.Size, reinterpret_cast<std::uintptr_t>(&ParseModuleVersionInfo));

  // The C library's own function, not a sanitizer's interceptor of it.
  void* const libcHandle = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only if the library is already loaded. It still takes a reference,
  // which dlclose gives back; the address found stays good because the program itself keeps the
  // library loaded.
  ASSERT_NE(libcHandle, nullptr);
  void* const libcFunction = ::dlsym(libcHandle, "dl_iterate_phdr");
  ::dlclose(libcHandle);
  TIvcLoadedModule libc;
  ASSERT_TRUE(FindLoadedModule(reinterpret_cast<std::uintptr_t>(libcFunction), libc));
  EXPECT_NE(libc.Path.find("libc.so"), std::string::npos) << libc.Path;
  EXPECT_NE(libc.Base, own.Base);
  // A module without a version block is still found; only its version information is marked as not
  // valid.
  EXPECT_FALSE(libc.VersionInfo.Valid);
  TIvcModuleVersionInfo none;
  EXPECT_FALSE(FindModuleVersionResource(libc.Base, none));

  TIvcLoadedModule nothing;
  EXPECT_FALSE(FindLoadedModule(0, nothing));

  const std::vector<TIvcLoadedModule> modules = LoadedModules();
  ASSERT_GE(modules.size(), 2u);
  // The program itself must come first in the list, with the same range that the lookup by address
  // gave.
  EXPECT_EQ(modules.front().Base, own.Base);
  EXPECT_EQ(modules.front().Size, own.Size);
}

// Accepts one to three decimal numbers separated by dots; missing ones become 0 and leading zeros
// are dropped, so "3.001.3619" is 3, 1, 3619. Each number must fit 32 bits: 4294967295 passes, and
// 4294967296 is refused, not wrapped to 0.
TEST(VersionText, ParsesMajorMinorRelease) {
  struct Case {
    const char* text;
    bool ok;
    TIvcVersion version;
  };
  const Case cases[] = {
      {"3.001.3619", true, {3, 1, 3619}},
      {"3", true, {3, 0, 0}},
      {"3.25", true, {3, 25, 0}},
      {"4294967295.0.4294967295", true, {4294967295u, 0, 4294967295u}},
      {"3.", false, {}},
      {"3.1.", false, {}},
      {"3.1.2.4", false, {}},
      {"", false, {}},
      {".1", false, {}},
      {"3..1", false, {}},
      {"3.1 ", false, {}},
      {" 3.1", false, {}},
      {"3.-1", false, {}},
      {"4294967296", false, {}},
  };
  for (const Case& c : cases) {
    // The sevens stand for the caller's earlier value: a failed parse must leave them untouched,
    // while a good one must replace all three, including parts the text omits.
    TIvcVersion version{7, 7, 7};
    EXPECT_EQ(TryStrToVersion(c.text, version), c.ok) << c.text;
    const TIvcVersion expected = c.ok ? c.version : TIvcVersion{7, 7, 7};
    EXPECT_EQ(version, expected) << c.text;
    if (c.ok) {
      EXPECT_EQ(StrToVersion(c.text), c.version);
    } else {
      try {
        (void)StrToVersion(c.text);
        // Reached only when the bad text raised nothing, which would otherwise pass unnoticed.
        ADD_FAILURE() << c.text;
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid version format");
      }
    }
  }
}

} // namespace
} // namespace Ivra
