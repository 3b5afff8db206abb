/*
 * Tests how cipher keys are read from a key file: the accepted format, the refusals and their
 * messages, and when the file is read again. The keys read are state shared by the whole process,
 * so the fixture points UseKeyFile at a path in a fresh temporary directory before each test and
 * back to the default afterwards. A test then writes the file and asks through CipherKey or
 * LoadKeyFile.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <gmock/gmock.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Keys.h"
#include "Frameworks/Core/Rtl/Utils.h"

namespace Ivra {
namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// Keys are new in each run and differ from one another, so a value returned under the wrong name
// shows up.
TIvcCipherKey randomKey() {
  std::random_device device;
  TIvcCipherKey key;
  for (auto& byte : key) byte = static_cast<std::uint8_t>(device());
  return key;
}

std::string hex(const TIvcCipherKey& key) { return BytesToHex(key); }

std::string lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class Keys : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/ivra-keys-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // Only the path is set here. No file exists until a test calls write(), and some tests rely on
    // that.
    file_ = (root_ / "keys").string();
    UseKeyFile(file_);
  }
  void TearDown() override {
    // An empty path brings back the default file and drops this test's keys, so the next test does
    // not see them.
    UseKeyFile({});
    fs::remove_all(root_);
  }

  void write(std::string_view text, mode_t mode = 0600) {
    // Starts from a new file each time, so the mode left by an earlier write cannot matter.
    fs::remove(file_);
    // The stream is a temporary, closed at the end of this statement, so the text is on file
    // before the mode is set. chmod gives the exact mode whatever the umask is.
    std::ofstream(file_) << text;
    ::chmod(file_.c_str(), mode);
  }

  fs::path root_;
  std::string file_;
  TIvcCipherKey t54_ = randomKey(), te1_ = randomKey(), files_ = randomKey();
};

TEST_F(Keys, ReadsEveryKeyOnceAndAgainOnlyWhenPointedAtAFile) {
  // Comments, blank lines, either case of digits, spaces and tabs around the
  // sign and a CR-LF line end are all accepted.
  write("# transport keys\n\n"
        "t54 = " + hex(t54_) + "\n"
        "  te1\t=\t" + lower(hex(te1_)) + "  \r\n"
        "   # settings files\n"
        "files=" + hex(files_));
  // The last line of the file has no line end and must still be read.
  EXPECT_EQ(CipherKey(TIvcCipherKeyName::t54), t54_);
  EXPECT_EQ(CipherKey(TIvcCipherKeyName::te1), te1_);
  EXPECT_EQ(CipherKey(TIvcCipherKeyName::files), files_);

  // Read once: a later change of the file is not seen until the keys are reloaded.
  const TIvcCipherKey other = randomKey();
  write("t54 = " + hex(other) + "\n");
  EXPECT_EQ(CipherKey(TIvcCipherKeyName::t54), t54_);
  UseKeyFile(file_);
  EXPECT_EQ(CipherKey(TIvcCipherKeyName::t54), other);
}

TEST_F(Keys, RefusesBadFilesWithoutShowingAnyKey) {
  // Each case starts with this valid t54 line and then asks for t54, so an error shows that one
  // bad line or a loose mode refuses the whole file.
  const std::string good = "t54 = " + hex(t54_) + "\n";
  const std::string key = hex(te1_);
  struct Case {
    std::string contents;
    mode_t mode;
    std::string expected;
  };
  // The wrong keys have 62 and 66 digits, then 64 characters with a G, then a space inside. Blank
  // lines count in the line number, names are case-sensitive, and a key written where a name
  // belongs must not be repeated in the message.
  const Case cases[] = {
      {good, 0644, "can be read or written by other users"},
      {good, 0620, "can be read or written by other users"},
      {good, 0604, "can be read or written by other users"},
      {good + "te1 = " + key.substr(2), 0600, "line 2: the te1 key is not 64 hexadecimal digits"},
      {good + "te1 = " + key + "00", 0600, "line 2: the te1 key is not 64 hexadecimal digits"},
      {good + "te1 = " + key.substr(0, 63) + "G", 0600, "line 2: the te1 key is not 64 hexadecimal digits"},
      {good + "te1 = " + key.substr(0, 30) + " " + key.substr(30), 0600, "line 2: the te1 key is not 64"},
      {good + "te1 =\n", 0600, "line 2: the te1 key is not 64 hexadecimal digits"},
      {good + "\n" + key + "\n", 0600, "line 3: expected \"name = 64 hexadecimal digits\""},
      {good + "TE1 = " + key, 0600, "line 2: unknown key name"},
      {good + key + " = " + key, 0600, "line 2: unknown key name"},
      {good + "te1 = " + key + "\n" + "t54 = " + key, 0600, "line 3: a second t54 key"},
  };
  for (const Case& c : cases) {
    write(c.contents, c.mode);
    // Makes the next CipherKey call read the file again for this case.
    UseKeyFile(file_);
    try {
      (void)CipherKey(TIvcCipherKeyName::t54);
      ADD_FAILURE() << "accepted: " << c.expected;
    } catch (const Exception& e) {
      // The message must name the file and the reason, but hold the first 16 digits of neither
      // key.
      EXPECT_THAT(e.what(), AllOf(HasSubstr(file_), HasSubstr(c.expected), Not(HasSubstr(key.substr(0, 16))),
                                  Not(HasSubstr(hex(t54_).substr(0, 16)))));
    }
  }
}

TEST_F(Keys, MissingKeyIsAnErrorOnlyWhenThatKeyIsNeeded) {
  write("te1 = " + hex(te1_) + "\n");
  EXPECT_EQ(CipherKey(TIvcCipherKeyName::te1), te1_);
  try {
    (void)CipherKey(TIvcCipherKeyName::files);
    ADD_FAILURE() << "a missing key was given";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "The key file \"" + file_ + "\" has no files key");
  }
}

TEST_F(Keys, UnreadableFileIsReportedAndTriedAgainNextTime) {
  // Nothing has been written yet, so the path does not exist. UseKeyFile is not called between the
  // attempts below, which shows that a failed read is not remembered.
  EXPECT_THAT([] { (void)CipherKey(TIvcCipherKeyName::t54); },
              testing::ThrowsMessage<Exception>(AllOf(HasSubstr("Cannot read the key file"), HasSubstr(file_))));
  fs::create_directory(file_);
  EXPECT_THAT([] { (void)CipherKey(TIvcCipherKeyName::t54); },
              testing::ThrowsMessage<Exception>(HasSubstr("is not a regular file")));
  // The directory must go first, as a file cannot be created under the same name.
  fs::remove(file_);
  write("t54 = " + hex(t54_));
  EXPECT_EQ(CipherKey(TIvcCipherKeyName::t54), t54_);
}

// At start the file is read when it is there: no file is no error yet (a key
// is asked for when needed), a refused file is, and a good one is kept.
TEST_F(Keys, LoadingAtStartRefusesABadFileAndLetsAMissingOneWait) {
  EXPECT_FALSE(LoadKeyFile());

  write("t54 = " + hex(t54_) + "\n", 0644);
  EXPECT_THAT([] { (void)LoadKeyFile(); }, testing::ThrowsMessage<Exception>(HasSubstr("chmod 600")));

  // The refused load kept nothing, so the corrected file is read without another UseKeyFile.
  write("t54 = " + hex(t54_) + "\n");
  EXPECT_TRUE(LoadKeyFile());
  fs::remove(file_);
  EXPECT_TRUE(LoadKeyFile()) << "the keys read are kept";
  EXPECT_EQ(CipherKey(TIvcCipherKeyName::t54), t54_);
}

TEST_F(Keys, DefaultFileComesFromTheEnvironment) {
  ::unsetenv("IVRA_KEYS_FILE");
  ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  EXPECT_EQ(DefaultKeyFilePath(), (root_ / "Quorvane/keys").string());

  ::setenv("IVRA_KEYS_FILE", file_.c_str(), 1);
  write("files = " + hex(files_));
  // SetUp chose an explicit path; clearing it makes the environment count. Both variables are set
  // now, and IVRA_KEYS_FILE wins over XDG_CONFIG_HOME.
  UseKeyFile({});
  EXPECT_EQ(CipherKey(TIvcCipherKeyName::files), files_);
  ::unsetenv("IVRA_KEYS_FILE");
  ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace Ivra
