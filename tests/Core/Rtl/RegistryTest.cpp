/*
 * Exercises a registry emulation that stores keys as directories and values as lines of a text
 * file, working on real files in a scratch directory. The fixture points XDG_CONFIG_HOME at that
 * directory before a test opens a key, and removes it afterwards. Some tests write through a key
 * and then inspect the file, its mode bits or its directories; others plant file text first and
 * check what a key reads from it. Failures are checked through return values, and in places
 * through errno or an exception.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Paths.h"
#include "Frameworks/Core/Rtl/Registry.h"

namespace Ivra {
namespace {

namespace fs = std::filesystem;

class Registry : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/ivra-registry-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }

  fs::path programValues() const { return root_ / "Quorvane/Software/Quorvane/Vantorel/values"; }

  // Creates the key's directory itself, so a test can plant text before any key exists. The
  // temporary stream is closed at the end of its statement, so the text is on disk before the
  // caller goes on, and earlier contents are truncated.
  void writeValues(std::string_view text) {
    fs::create_directories(programValues().parent_path());
    std::ofstream(programValues()) << text;
  }

  fs::path root_;
};

TEST_F(Registry, WrittenValueReadsBackUnderTheProgramKey) {
  TIvcRegistryKey key;
  key.Init(TIvcRegistryRoot::CurrentUser, kRegistryWriteAccess);
  ASSERT_TRUE(key.OpenProgramKey(true));
  EXPECT_EQ(key.CurrentKey, "Software\\Quorvane\\Vantorel");
  key.WriteDwordOrRaise("WindowWidth", 1024);
  key.WriteDwordOrRaise("WindowHeight", 0xFFFFFFFF);
  key.WriteDwordOrRaise("windowwidth", 800);  // names are not case-sensitive
  key.Close();

  struct stat st;
  // Masking with 0777 drops the file type bits. The directory must be 0700 and the values file
  // 0600, so only the owner has access.
  ASSERT_EQ(::stat((root_ / "Quorvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(programValues().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TIvcRegistryKey reader;
  reader.Init(TIvcRegistryRoot::CurrentUser, kRegistryReadAccess);
  ASSERT_TRUE(reader.OpenProgramKey(false));
  std::uint32_t value = 0;
  ASSERT_TRUE(reader.ReadDword("WINDOWWIDTH", value));
  EXPECT_EQ(value, 800u);
  ASSERT_TRUE(reader.ReadDword("WindowHeight", value));
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_FALSE(reader.ReadDword("WindowLeft", value));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Registry, ValuesOfAnotherTypeOrSizeReadAsAbsent) {
  // The good values are both 600: 0x258 is 2 * 256 + 88, and hex(4) lists the same number low byte
  // first, 58,02,00,00. LongDword has the right type but eight bytes, and Broken has three digits
  // instead of eight.
  writeValues("\"AsText\"=\"600\"\n"
              "\"AsQword\"=hex(b):58,02,00,00,00,00,00,00\n"
              "\"LongDword\"=hex(4):58,02,00,00,00,00,00,00\n"
              "\"RawDword\"=hex(4):58,02,00,00\n"
              "\"Broken\"=dword:123\n"
              "\"Good\"=dword:00000258\n");
  TIvcRegistryKey key;
  key.Init(TIvcRegistryRoot::CurrentUser, kRegistryReadAccess);
  ASSERT_TRUE(key.OpenProgramKey(false));
  // A marker value: a failed read must leave the caller's variable as it was, so 7 has to survive
  // each refusal.
  std::uint32_t value = 7;
  for (const char* name : {"AsText", "AsQword", "LongDword", "Broken"}) {
    EXPECT_FALSE(key.ReadDword(name, value)) << name;
    EXPECT_EQ(value, 7u) << name;
  }
  ASSERT_TRUE(key.ReadDword("RawDword", value));
  EXPECT_EQ(value, 600u);
  ASSERT_TRUE(key.ReadDword("Good", value));
  EXPECT_EQ(value, 600u);
}

TEST_F(Registry, RewriteKeepsEveryOtherLine) {
  // Holds escaped quotes, a comment and a value of another type, so a rewrite that parsed and
  // re-emitted these lines could change them. Width comes last, which lets the expected file be a
  // plain concatenation.
  const std::string other = "\"Note\"=\"a \\\"quoted\\\" text\"\n# kept as it is\n\"Blob\"=hex:01,02\n";
  writeValues(other + "\"Width\"=dword:00000001\n");
  TIvcRegistryKey key;
  key.Init(TIvcRegistryRoot::CurrentUser, kRegistryWriteAccess);
  ASSERT_TRUE(key.OpenProgramKey(false));
  ASSERT_TRUE(key.WriteDword("Width", 2));
  std::string contents;
  ASSERT_TRUE(readWholeFile(programValues(), contents));
  EXPECT_EQ(contents, other + "\"Width\"=dword:00000002\n");
}

// Whatever else the file holds, a value written is the value read back, and
// every other value reads as it did before.
TEST_F(Registry, AWrittenValueReadsBackWhateverTheFileHolds) {
  // Pieces of values, of broken values and of line ends, in any order.
  const std::vector<std::string> pieces = {
      "\"Width\"=dword:00000001", "\"width\"=dword:0000000a", "\"Height\"=dword:00000002", "\"Width\"=\"text\"",
      "\"Height\"=hex(4):03,00,00,00", "\"Wid\\\"th\"=dword:00000004", "# note", "\"", "\\", "=", "dword:", "0",
      "\r", "\r\r", "\r\r\n", "\n", "\r\n", " ", std::string(1, '\0'),
  };
  // The names differ by more than case, so writing one must not alter another. The quote needs
  // escaping in the file, the trailing carriage return could be taken for part of a line end, and
  // the last name is empty.
  const std::vector<std::string> names = {"Width", "HEIGHT", "Wid\"th", "Left\r", ""};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pieceCount(0, 8), piece(0, pieces.size() - 1), name(0, names.size() - 1);

  TIvcRegistryKey key;
  key.Init(TIvcRegistryRoot::CurrentUser, kRegistryWriteAccess);
  // The key stays open while each round replaces the file beneath it, so reads have to reflect the
  // file's current text.
  ASSERT_TRUE(key.OpenProgramKey(true));
  // An optional keeps an absent value apart from a stored 0.
  const auto read = [&](const std::string& n) -> std::optional<std::uint32_t> {
    std::uint32_t value = 0;
    return key.ReadDword(n, value) ? std::optional(value) : std::nullopt;
  };
  for (int round = 0; round < 250; ++round) {
    std::string contents;
    for (std::size_t n = pieceCount(random); n > 0; --n) contents += pieces[piece(random)];
    writeValues(contents);
    std::vector<std::optional<std::uint32_t>> before;
    for (const std::string& n : names) before.push_back(read(n));

    // Must be a reference into names: the loop below recognises the written entry by its address.
    const std::string& written = names[name(random)];
    const std::uint32_t value = random();
    SCOPED_TRACE(testing::PrintToString(contents) + " with " + testing::PrintToString(written));
    ASSERT_TRUE(key.WriteDword(written, value));
    EXPECT_EQ(read(written), value);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (&names[i] == &written) continue;
      EXPECT_EQ(read(names[i]), before[i]) << testing::PrintToString(names[i]);
    }
  }
}

TEST_F(Registry, OpeningKeys) {
  TIvcRegistryKey key;
  key.Init(TIvcRegistryRoot::CurrentUser, kRegistryWriteAccess);
  EXPECT_FALSE(key.OpenProgramKey(false));  // missing, not created
  EXPECT_EQ(key.CurrentKey, "");
  EXPECT_TRUE(key.OpenPath("", false));  // empty: nothing changes
  EXPECT_EQ(key.CurrentKey, "");

  ASSERT_TRUE(key.OpenPath("Software\\Quorvane", true));
  ASSERT_TRUE(key.OpenPath("Ivra", true));  // relative to the current key
  EXPECT_EQ(key.CurrentKey, "Software\\Quorvane\\Ivra");
  ASSERT_TRUE(key.OpenPath("\\Software", false));  // from the root
  EXPECT_EQ(key.CurrentKey, "Software");
  EXPECT_TRUE(fs::is_directory(root_ / "Quorvane/Software/Quorvane/Ivra"));

  // Paths that name no key are refused, never resolved as file paths.
  for (const char* bad : {"..\\..\\etc", "a\\\\b", "a/b", "."}) {
    // Creation is requested, so a refusal here cannot be mistaken for a key that merely does not
    // exist.
    EXPECT_FALSE(key.OpenPath(bad, true)) << bad;
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(key.CurrentKey, "Software");

  key.Close();
  EXPECT_EQ(key.CurrentKey, "");
  key.Close();  // closing at the root does nothing
  EXPECT_EQ(key.CurrentKey, "");
}

TEST_F(Registry, FailedWritesAreReported) {
  TIvcRegistryKey key;
  key.Init(TIvcRegistryRoot::CurrentUser, kRegistryReadAccess);
  ASSERT_TRUE(key.OpenProgramKey(true));
  EXPECT_FALSE(key.WriteDword("Width", 1));  // opened for reading only

  key.Init(TIvcRegistryRoot::CurrentUser, kRegistryWriteAccess);
  // Succeeds without creating anything because the read-only open above already made the key.
  ASSERT_TRUE(key.OpenProgramKey(false));
  // A name that would break its line is refused before anything is written.
  EXPECT_FALSE(key.WriteDword("Two\nLines", 1));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(fs::exists(programValues()));

  fs::create_directory(programValues());  // the file cannot be replaced
  EXPECT_FALSE(key.WriteDword("Width", 1));
  EXPECT_THROW(key.WriteDwordOrRaise("Width", 1), std::system_error);
  // No temporary file is left behind.
  size_t entries = 0;
  // Each comparison adds 0 or 1, which counts the entries other than the directory standing in for
  // the values file.
  for (auto& e : fs::directory_iterator(programValues().parent_path())) entries += e.path() != programValues();
  EXPECT_EQ(entries, 0u);
}

} // namespace
} // namespace Ivra
