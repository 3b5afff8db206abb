#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Paths.h"
#include "Frameworks/Core/Rtl/Registry.h"

namespace Ivra {
namespace {

namespace fs = std::filesystem;

class Registry : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/ivra-registry-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }

  fs::path programValues() const { return root_ / "Quorvane/Software/Quorvane/Vantorel/values"; }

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
  writeValues("\"AsText\"=\"600\"\n"
              "\"AsQword\"=hex(b):58,02,00,00,00,00,00,00\n"
              "\"LongDword\"=hex(4):58,02,00,00,00,00,00,00\n"
              "\"RawDword\"=hex(4):58,02,00,00\n"
              "\"Broken\"=dword:123\n"
              "\"Good\"=dword:00000258\n");
  TIvcRegistryKey key;
  key.Init(TIvcRegistryRoot::CurrentUser, kRegistryReadAccess);
  ASSERT_TRUE(key.OpenProgramKey(false));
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
  ASSERT_TRUE(key.OpenProgramKey(false));
  fs::create_directory(programValues());  // the file cannot be replaced
  EXPECT_FALSE(key.WriteDword("Width", 1));
  EXPECT_THROW(key.WriteDwordOrRaise("Width", 1), std::system_error);
  // No temporary file is left behind.
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(programValues().parent_path())) entries += e.path() != programValues();
  EXPECT_EQ(entries, 0u);
}

} // namespace
} // namespace Ivra
