// Files the window cannot open, chosen in its Open dialog as a user chooses
// them: each is answered within a second by an error box that says why, the
// window's loop never stops on the way (a pipe without a writer, a file far
// larger than any the program opens), and no pane opens.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <QElapsedTimer>

#include "EndToEnd/Varnholt/Fixture.h"
#include "Support/FileAccessOverride.h"

namespace Ivra::EndToEnd {
namespace {

TEST_F(ProgramWindow, OpeningWhatCannotBeOpenedSaysWhyAtOnce) {
  const auto files = folder_ / "files";
  const std::string unreadable = (files / "unreadable.vrx").string();
  std::ofstream(unreadable) << "settings";
  ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
  const std::string pipe = (files / "pipe.vrx").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string large = (files / "large.vrx").string();
  std::ofstream(large).close();
  ASSERT_EQ(::truncate(large.c_str(), off_t(512) << 20), 0);  // sparse: no room taken
  const struct {
    const char* name;
    std::string path;
    std::string reason;
  } cases[] = {
      {"no access", unreadable, "Cannot read " + unreadable + ": Permission denied"},
      {"pipe", pipe, "Cannot open " + pipe + ": it is a pipe, not a file"},
      {"too large", large,
       "Cannot open " + large + ": it holds 512.0 MiB, more than the 16 MiB of the largest file this program opens"},
  };

  start();
  ASSERT_TRUE(waitFor([&] { return button("Open") != nullptr; })) << "the ribbon shows no Open";
  // The window's loop, heard every 20 ms from the moment the file is chosen:
  // the longest silence tells whether it stopped.
  QElapsedTimer took, sinceTick;
  qint64 longestSilence = 0;
  QTimer ticks;
  QObject::connect(&ticks, &QTimer::timeout, [&] { longestSilence = std::max(longestSilence, sinceTick.restart()); });
  QString told;
  // The box that says why is answered once the file dialog is.
  const auto chosen = [&] {
    took.start();
    sinceTick.start();
    longestSilence = 0;
    ticks.start(20);
    answerWhenAsked("OK", &told);
  };
  // As a user other than root, who may not read a file of mode 000.
  const testing_support::WithoutFileAccessOverride asAUser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    told.clear();
    chooseFileWhenAsked(c.path, chosen);
    click(*button("Open"));
    ASSERT_TRUE(waitFor([&] { return !told.isEmpty(); })) << "no reason shown";
    ticks.stop();
    EXPECT_LT(took.elapsed(), 1000);
    EXPECT_LT(longestSilence, 500) << "the window's loop stopped";
    EXPECT_EQ(told.toStdString(), c.reason);
    EXPECT_EQ(mainForm().Pane(), nullptr);
  }
  EXPECT_TRUE(close());
}

} // namespace
} // namespace Ivra::EndToEnd
