// The program's start and end, before any device: the window starts its
// application and closes leaving nothing behind; a start that cannot
// succeed says why and ends the program with a non-zero code.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "EndToEnd/Varnholt/Fixture.h"
#include "EndToEnd/Varnholt/Processes.h"
#include "EndToEnd/Varnholt/Run.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/PresentationRendering/Widgets/StaticText.h"

namespace Ivra::EndToEnd {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

TEST_F(ProgramWindow, StartsItsApplicationAndClosesLeavingNothingBehind) {
  start();
  EXPECT_THAT(window->windowTitle().toStdString(), StartsWith("Varnholt "));
  ASSERT_TRUE(waitFor([&] { return button("Open") != nullptr; })) << "the ribbon shows no Open";
  EXPECT_TRUE(button("Open")->PeekWidget() && button("Open")->PeekWidget()->isVisible());
  EXPECT_NE(mainForm().BootloaderAction(), nullptr) << "started without a file: the start page";
  // The start page says what to do, and the status bar what was found.
  const auto startText = [&]() -> const TIvrStaticText* {
    for (QWidget* widget : window->findChildren<QWidget*>())
      if (auto* text = dynamic_cast<const TIvrStaticText*>(widget); text && text->isVisible()) return text;
    return nullptr;
  };
  ASSERT_TRUE(waitFor([&] { return startText() != nullptr; })) << "the start page says nothing";
  EXPECT_EQ(startText()->Text(), TIvhToolsMainForm::kStartText);
  EXPECT_TRUE(waitFor([&] { return statusBar().contains(TIvhToolsMainForm::kNoDeviceFound); }))
      << statusBar().join('|').toStdString();
  screenshot(*window, "main-window");
  EXPECT_TRUE(close());
}

TEST_F(ProgramWindow, AFileThatCannotBeReadEndsTheStartWithItsReason) {
  const std::string missing = (folder_ / "files" / "missing.vrx").string();
  startFailing({missing});
  EXPECT_EQ(window->MainForm(), nullptr) << "a failed start leaves nothing built";
  EXPECT_THAT(window->StartErrorBox()->text().toStdString(), HasSubstr("missing.vrx"));
  screenshot(*window->StartErrorBox(), "start-error");
  // The program's loop ends with the failure's code once the box is closed.
  QTimer::singleShot(0, [&] { answer(*window->StartErrorBox(), "OK"); });
  EXPECT_EQ(QCoreApplication::exec(), TIvhToolsUIMainForm::kStartFailedExitCode);
  EXPECT_EQ(window->MainForm(), nullptr) << "not tried again";
  EXPECT_TRUE(window->StartFailed());
}

// Only a shortage the system may recover from is worth another start; what
// is wrong with a file or a setting stays wrong.
TEST(StartFailures, OnlyAShortageTheSystemMayRecoverFromIsTriedAgain) {
  const struct {
    const char* what;
    std::exception_ptr error;
    bool retried;
  } cases[] = {
      {"out of descriptors", std::make_exception_ptr(std::system_error(EMFILE, std::generic_category())), true},
      {"out of memory (system category)", std::make_exception_ptr(std::system_error(ENOMEM, std::system_category())),
       true},
      {"a missing file", std::make_exception_ptr(std::filesystem::filesystem_error(
                             "open", std::make_error_code(std::errc::no_such_file_or_directory))),
       false},
      {"a refused permission", std::make_exception_ptr(std::system_error(EACCES, std::generic_category())), false},
      {"a refused key file", std::make_exception_ptr(Exception("The key file is open to others")), false},
  };
  for (const auto& c : cases) {
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      EXPECT_EQ(TIvhToolsUIMainForm::MayRetryStart(e), c.retried) << c.what;
    }
  }
}

// The program itself, started as a user starts it, where it cannot start.
class ProgramStart : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/ivra-program-start-XXXXXX";
    root_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(root_ / "state");
    std::ofstream(root_ / "keys") << "t54 = " << std::string(64, '1') << "\n";
    ::chmod((root_ / "keys").c_str(), 0600);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  [[nodiscard]] std::map<std::string, std::optional<std::string>> environment() const {
    return {{"XDG_STATE_HOME", (root_ / "state").string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"IVRA_SERIAL_DIR", (root_ / "serial").string()},
            {"IVRA_KEYS_FILE", (root_ / "keys").string()}};
  }

  std::filesystem::path root_;
};

TEST_F(ProgramStart, AStartThatCannotSucceedEndsWithTheReasonAndANonZeroCode) {
  struct Case {
    const char* what;
    std::map<std::string, std::optional<std::string>> environment;
    mode_t keyMode;
    const char* reason;
  };
  const std::string blocked = (root_ / "keys").string() + "/state";
  const Case cases[] = {
      {"a key file others may read", {}, 0644, "can be read or written by other users"},
      {"no display", {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}},
       0600, "No display"},
      {"a display that does not answer", {{"DISPLAY", ":9999"}, {"WAYLAND_DISPLAY", std::nullopt},
       {"QT_QPA_PLATFORM", "xcb"}}, 0600, "platform plugin"},
      // The state folder under a file: the log's folder cannot be made.
      {"a log folder that cannot be made", {{"XDG_STATE_HOME", blocked}}, 0600, "The log cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::chmod((root_ / "keys").c_str(), c.keyMode);
    auto environment = this->environment();
    for (const auto& [name, value] : c.environment) environment[name] = value;
    const RunResult result = run(IVRA_PROGRAM, {}, environment);
    EXPECT_EQ(result.ExitCode, TIvhToolsUIMainForm::kStartFailedExitCode) << result.Errors;
    EXPECT_THAT(result.Errors, HasSubstr(c.reason));
  }
  // Each run closed its section of the log it could write.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ / "state")) {
    if (!entry.is_regular_file()) continue;
    std::string why;
    EXPECT_TRUE(logClosed(entry.path(), why)) << entry.path() << ": " << why;
  }
}

} // namespace
} // namespace Ivra::EndToEnd
