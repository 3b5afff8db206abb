// The image preview through the real rendering host, on Qt's offscreen
// platform; the desktop's viewer is replaced by a recorder.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <gmock/gmock.h>

#include "Frameworks/Core/MetaContainers/Stateful.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/Catalogue.h"
#include "Frameworks/Presentation/Classes/Images.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Media/Images.h"
#include "PresentationRendering/Support/LogCapture.h"

namespace Ivra {
namespace {

// The opener is handed over as a plain function address, so the recorder has no object to keep its
// paths in; this function-local list stands in for one. It outlives each test, which is why SetUp
// empties it.
std::vector<QString>& opened() {
  static std::vector<QString> paths;
  return paths;
}
bool recordOpen(const QString& path) {
  opened().push_back(path);
  return true;
}

// A path that cannot be examined gives 0, which differs from both modes the tests expect, so a
// missing file fails the comparison instead of passing unnoticed. The mask drops the file type and
// keeps the special bits beside the permissions: a folder with a sticky bit would not compare
// equal to 0700.
unsigned modeOf(const QString& path) {
  struct stat status {};
  if (::stat(QFile::encodeName(path).constData(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

class ImagePreview : public testing::Test {
protected:
  void SetUp() override {
    TIvrImagePreview::Register();
    TIvrImagePreview::SetFileOpener(&recordOpen);
    opened().clear();
    window.resize(200, 100);
    host = std::make_unique<TIvrApplication>(&window, "Preview test", storage);
  }
  // The host goes first, while the storage and the window it was built on still exist. The
  // registration, the opener and the written files are not held by the fixture, so they are
  // cleared by hand or they would reach the next test.
  void TearDown() override {
    host.reset();
    TIvrApplication::RegisterImagePreview(nullptr);
    TIvrImagePreview::SetFileOpener(nullptr);
    TIvrImagePreview::RemoveFiles();
  }

  // The server asks for a preview of a new image.
  TIvpImagePreview* ask(const std::string& description, std::vector<std::uint8_t> data) {
    auto image = std::make_unique<TIvpImage>();
    image->Description = description;
    image->Data = std::move(data);
    auto command = std::make_unique<TIvpImagePreview>();
    command->Image = image.get();
    TIvpImagePreview* raw = command.get();
    // Image and command enter in one commit, the image first because the command already points at
    // it. The returned pointer is good only until the host or the server deletes the command.
    server.BeginUpdate();
    server.Insert(image.release());
    server.Insert(command.release());
    server.EndUpdate();
    return raw;
  }
  // Objects in the store: a deleted object is freed at once, so it is never asked about.
  [[nodiscard]] std::size_t stored() const { return storage.Master().Vault().Count(); }
  // The host's next round of postponed work.
  void round() { QCoreApplication::sendPostedEvents(host.get(), TIvrApplication::kPostponedEvent); }

  // The order of these members matters: the client and the host are built on the storage, and the
  // host on the window, so both must be declared before their users and are destroyed after them.
  TIvcStorage storage{BuildPresentationCatalogue()};
  TIvcStorageClient server{storage, TIvcStorageClientMode::Reactional, nullptr};
  QWidget window;
  std::unique_ptr<TIvrApplication> host;
  const std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0xFF, 0xD9};
};

TEST_F(ImagePreview, WritesAPrivateFileOpensItAndDeletesTheCommand) {
  const TIvpImagePreview* command = ask("a/b:c", jpeg);
  // Nothing happens inside the server's commit.
  EXPECT_TRUE(opened().empty());
  ASSERT_TRUE(server.Contains(command));
  // Two objects, the image and the command; the counts of 0 further down are measured against
  // this.
  ASSERT_EQ(stored(), 2u);

  round();
  ASSERT_EQ(opened().size(), 1u);
  const QString path = opened()[0];
  const QFileInfo file(path);
  EXPECT_EQ(file.absolutePath(), TIvrImagePreview::Folder());
  // The slash and the colon drop out of "a/b:c", leaving "abc"; the six varying characters let two
  // previews with one description lie side by side.
  EXPECT_THAT(file.fileName().toStdString(), testing::MatchesRegex(R"(abc\.[A-Za-z0-9]{6}\.jpg)"));
  EXPECT_EQ(modeOf(TIvrImagePreview::Folder()), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);
  QFile written(path);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QByteArray bytes = written.readAll();
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), jpeg);
  EXPECT_EQ(stored(), 0u) << "the command (and the image it owns) should be gone";

  // A second image of the same description gets a file of its own in the same folder.
  ask("a/b:c", {1, 2, 3});
  round();
  ASSERT_EQ(opened().size(), 2u);
  EXPECT_NE(opened()[1], path);
  EXPECT_EQ(QFileInfo(opened()[1]).absolutePath(), TIvrImagePreview::Folder());
  EXPECT_TRUE(QFile::exists(path)) << "the viewer may still want the first";

  // The folder name is copied before the removal, since Folder() is empty afterwards and could no
  // longer be used to check that the directory has gone.
  const QString folder = TIvrImagePreview::Folder();
  TIvrImagePreview::RemoveFiles();
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(QDir(folder).exists());
  EXPECT_TRUE(TIvrImagePreview::Folder().isEmpty());
}

// Characters are dropped, not replaced, and letters outside ASCII stay. When nothing is left, as
// with an empty text or one made only of forbidden characters, a fixed name steps in. Long
// descriptions are cut: 100 letters become 64.
TEST_F(ImagePreview, FileNamesKeepWhatAFileNameMayHold) {
  const struct {
    std::string description;
    QString name;
  } cases[] = {
      {"a/b:c", "abc"},
      {"", "Ivra.Image"},
      {"\\/:*?\"<>|", "Ivra.Image"},
      {"Front door", "Front door"},
      {"line\nbreak\ttab", "linebreaktab"},
      {"Въезд", "Въезд"},
      {std::string(100, 'x'), QString(64, u'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(TIvrImagePreview::FileBaseName(c.description), c.name) << c.description;
}

TEST_F(ImagePreview, AHostGoneBeforeItsRoundLeavesTheCommandAlone) {
  const TIvpImagePreview* command = ask("gate", jpeg);
  host.reset();
  // Qt drops events still posted to a destroyed object, so running the whole queue here shows that
  // the preview neither opens nor deletes anything once the host has gone.
  QCoreApplication::processEvents();
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(server.Contains(command));
  EXPECT_EQ(stored(), 2u);
}

TEST_F(ImagePreview, ACommandTheServerTookBackIsNotShown) {
  TIvpImagePreview* command = ask("gate", jpeg);
  server.BeginUpdate();
  // The command is deleted after its preview was queued but before the round. From the end of this
  // commit the pointer dangles, so the test goes on to look at counts and recorded paths only.
  server.Delete(command);
  server.EndUpdate();
  ASSERT_EQ(stored(), 0u);
  round();
  EXPECT_TRUE(opened().empty());
  // Another command, perhaps at the same address, is shown as usual.
  ask("yard", jpeg);
  round();
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_THAT(QFileInfo(opened()[0]).fileName().toStdString(), testing::StartsWith("yard."));
  EXPECT_EQ(stored(), 0u);
}

TEST_F(ImagePreview, AFileThatCannotBeWrittenIsLoggedAndTheCommandStillGoes) {
  Testing::LogCapture log;
  // qgetenv gives an empty array both for an unset variable and for an empty one, so whether it
  // was set has to be remembered separately to restore it exactly.
  const bool hadTmpDir = qEnvironmentVariableIsSet("TMPDIR");
  const QByteArray previous = qgetenv("TMPDIR");
  // Qt takes its temporary directory from this variable on Unix. The change works because the
  // preview folder is made when a preview is shown and the previous test's TearDown has removed
  // any earlier one.
  qputenv("TMPDIR", "/nonexistent/ivra-previews");
  ask("gate", jpeg);
  round();
  // Restored before the checks, because a failing ASSERT leaves the test at once and would
  // otherwise hand the bad directory to later tests.
  if (hadTmpDir)
    qputenv("TMPDIR", previous);
  else
    qunsetenv("TMPDIR");
  EXPECT_TRUE(opened().empty());
  EXPECT_EQ(stored(), 0u);
  const auto records = log.Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Image preview failed");
  EXPECT_THAT(records[0].argument, testing::HasSubstr("/nonexistent/ivra-previews"));
  EXPECT_EQ(records[0].severity, 2);
}

// Needs no registration or round: the command is built directly on a host, and a null one is
// refused in the constructor.
TEST(ImagePreviewCommand, MustBeGiven) {
  TIvcStorage storage{BuildPresentationCatalogue()};
  QWidget window;
  TIvrApplication host(&window, "Preview test", storage);
  EXPECT_THROW(TIvrImagePreview(host, nullptr), EAssertionFailed);
}

} // namespace
} // namespace Ivra
