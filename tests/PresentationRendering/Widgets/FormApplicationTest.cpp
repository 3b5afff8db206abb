// The main-window base through the registry values it reads and writes:
// placement restored (also from a screen that is gone) and saved only when
// worth keeping, never raising; the close prompt by mode, asked once;
// desktop mode's refused commands; start and stop by the posted events.
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <gmock/gmock.h>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Rtl/Registry.h"
#include "Frameworks/Presentation/Classes/Catalogue.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Widgets/FormApplication.h"
#include "PresentationRendering/Support/LogCapture.h"

namespace Ivra::Testing {
namespace {

using Values = std::vector<std::pair<std::string, std::uint32_t>>;

// A main window that counts its starts and stops and can answer for desktop mode in place of the
// registry.
class TestWindow : public TIvrFormApplication {
public:
  using TIvrFormApplication::TIvrFormApplication;
  // While `desktop` is empty the base's own reading counts. The member can only be set once the
  // window is constructed, so whatever the base decides during its construction never comes from
  // here.
  bool IsDesktopMode() const override { return desktop ? *desktop : TIvrFormApplication::IsDesktopMode(); }
  std::optional<bool> desktop;
  int starts = 0;
  int stops = 0;
  // Taken inside Start, so a test can tell whether the placement was already applied when Start
  // ran.
  QRect geometryAtStart;

protected:
  void Start() override {
    ++starts;
    geometryAtStart = geometry();
  }
  void Stop() override { ++stops; }
};

// Points XDG_CONFIG_HOME at a temporary folder, so that the registry values of a test are files in
// that folder.
class FormApplication : public testing::Test {
protected:
  FormApplication() { useFreshRegistry(); }
  // This body runs before the members are destroyed, so the variable is gone before the temporary
  // folder is removed.
  ~FormApplication() override { ::unsetenv("XDG_CONFIG_HOME"); }

  // A registry of its own, empty.
  void useFreshRegistry() {
    // The counter gives a new folder name at each call, so a test that runs several cases can
    // begin each one with an empty registry.
    const QString path = folder.filePath(QString::number(++registries));
    QDir().mkpath(path);
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(path).constData(), 1);
  }

  // Writes DWORD values under the current user's root, creating the key if needed. An ASSERT that
  // fails here leaves only this helper, and the calling test goes on with the failure recorded.
  static void write(std::string_view keyPath, const Values& values) {
    TIvcRegistryKey key;
    key.Init(TIvcRegistryRoot::CurrentUser, kRegistryWriteAccess);
    ASSERT_TRUE(key.OpenPath(keyPath, true));
    for (const auto& [name, value] : values) ASSERT_TRUE(key.WriteDword(name, value));
  }
  static void writeProgram(const Values& values) { write(programKeyPath(), values); }
  static void writePlatform(const Values& values) { write("Software\\Quorvane\\Ivra", values); }
  // Gives nothing when the key or the value is missing, so a stored 0 can be told from a value
  // that was never written.
  static std::optional<std::uint32_t> readProgram(std::string_view name) {
    TIvcRegistryKey key;
    key.Init(TIvcRegistryRoot::CurrentUser, kRegistryReadAccess);
    std::uint32_t value = 0;
    if (!key.OpenProgramKey(false) || !key.ReadDword(name, value)) return std::nullopt;
    return value;
  }

  // Delivers the start event waiting for this window at once, without running an event loop. Other
  // kinds of event and other windows' events stay queued.
  static void start(QWidget& window) { QCoreApplication::sendPostedEvents(&window, TIvrFormApplication::kStartEvent); }

  QTemporaryDir folder;
  int registries = 0;
};

TEST_F(FormApplication, PlacementRestoredFromTheRegistry) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* name;
    Values values;
    Qt::WindowStates state;
    QRect normal;  // the geometry the window has, or returns to
  };
  // Only the low byte of the state counts: 258 is 0x102, whose low byte 2 means maximized. As a
  // signed number 0xFFFF0000 is -65536, so that window would lie far off any screen; it keeps its
  // size of 300 by 200 but moves to the corner of the primary screen.
  const Case cases[] = {
      {"nothing stored", {}, Qt::WindowMaximized, QRect(0, 0, 800, 600)},
      {"normal",
       {{"WindowHeight", 300}, {"WindowWidth", 500}, {"WindowLeft", 30}, {"WindowTop", 40}, {"WindowState", 0}},
       Qt::WindowNoState,
       QRect(30, 40, 500, 300)},
      {"minimized", {{"WindowState", 1}}, Qt::WindowMinimized, QRect(0, 0, 800, 600)},
      {"258 counts by its low byte", {{"WindowState", 258}}, Qt::WindowMaximized, QRect(0, 0, 800, 600)},
      {"3 is maximized", {{"WindowState", 3}}, Qt::WindowMaximized, QRect(0, 0, 800, 600)},
      {"on a screen that is gone",
       {{"WindowHeight", 200}, {"WindowWidth", 300}, {"WindowLeft", 50000}, {"WindowTop", 0xFFFF0000u}, {"WindowState", 0}},
       Qt::WindowNoState,
       QRect(screen.topLeft(), QSize(300, 200))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, values written for one case would still be there for the next.
    useFreshRegistry();
    writeProgram(c.values);
    TestWindow window;
    start(window);
    EXPECT_EQ(window.starts, 1);
    EXPECT_EQ(window.windowState(), c.state);
    // For a maximized or minimized window this is the geometry it returns to, so the stored or
    // default place can be checked in each state.
    EXPECT_EQ(window.normalGeometry(), c.normal);
    EXPECT_EQ(window.geometryAtStart, window.geometry()) << "the placement is loaded before start";
  }
}

TEST_F(FormApplication, ValuesOfAnotherTypeGiveTheirDefaults) {
  writeProgram({{"WindowState", 0}, {"WindowLeft", 10}});
  // Beside them, a width kept as text and a height of two bytes.
  QString keyFolder = QString::fromStdString(registryRootFolder() + "/" + programKeyPath());
  // The key path separates its parts with backslashes, while on disk each part is a folder.
  keyFolder.replace('\\', '/');
  QFile values(keyFolder + "/values");
  // Appends, so the two values written above stay. The key must already have been written, or
  // there would be no folder to open the file in.
  ASSERT_TRUE(values.open(QIODevice::Append));
  values.write("\"WindowWidth\"=\"wide\"\n\"WindowHeight\"=hex:01,02\n");
  values.close();
  TestWindow window;
  start(window);
  EXPECT_EQ(window.windowState(), Qt::WindowNoState);
  // Each value falls back on its own: the stored left edge of 10 is used, the missing top gives 0,
  // and the two unusable sizes give 800 by 600.
  EXPECT_EQ(window.geometry(), QRect(10, 0, 800, 600));
}

TEST_F(FormApplication, PlacementSavedOnlyForANormalOrMaximizedStartedWindow) {
  // Normal: saved as it stands, and found again by the next window.
  {
    // The window lives in a block of its own because the placement is saved when it is destroyed,
    // which must happen before the values are read.
    TestWindow window;
    start(window);
    // With nothing stored the window starts maximized, so it is made normal before it gets its
    // geometry.
    window.setWindowState(Qt::WindowNoState);
    window.setGeometry(60, 70, 640, 480);
  }
  EXPECT_EQ(readProgram("WindowState"), 0u);
  EXPECT_EQ(readProgram("WindowHeight"), 480u);
  EXPECT_EQ(readProgram("WindowWidth"), 640u);
  EXPECT_EQ(readProgram("WindowLeft"), 60u);
  EXPECT_EQ(readProgram("WindowTop"), 70u);
  {
    TestWindow window;
    start(window);
    EXPECT_EQ(window.geometry(), QRect(60, 70, 640, 480));
    // Maximized: saved with the place it returns to.
    window.setWindowState(Qt::WindowMaximized);
  }
  EXPECT_EQ(readProgram("WindowState"), 2u);
  // The width is still the 640 of the normal window and not that of the maximized one, so a later
  // restore has a size to return to.
  EXPECT_EQ(readProgram("WindowWidth"), 640u);
  EXPECT_EQ(readProgram("WindowLeft"), 60u);

  // Minimized, or never started: what was saved stays.
  {
    TestWindow window;
    start(window);
    window.setWindowState(Qt::WindowMinimized);
  }
  { TestWindow never; }
  // The state is still the 2 of the maximized window; neither the minimized window nor the one
  // that was never started wrote over it.
  EXPECT_EQ(readProgram("WindowState"), 2u);
  EXPECT_EQ(readProgram("WindowWidth"), 640u);
}

TEST_F(FormApplication, APlacementThatCannotBeSavedIsLoggedNotRaised) {
  // A file where the key's folder must go: the key cannot be made.
  const QString root = QString::fromStdString(registryRootFolder());
  // The root folder may not exist yet in a fresh registry, and the blocking file needs it.
  QDir().mkpath(root);
  QFile blocker(root + "/Software");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // Must be in place before the window is destroyed, as the failed save is logged then.
  LogCapture log;
  {
    TestWindow window;
    start(window);
    // A normal window is worth saving, so the save is really tried and runs into the blocking
    // file.
    window.setWindowState(Qt::WindowNoState);
  }
  const auto records = log.Take();
  ASSERT_THAT(records, testing::SizeIs(1));
  EXPECT_EQ(records[0].message, "Cannot save the window placement");
  EXPECT_EQ(records[0].severity, 2);
}

// Answers the close prompt, once it shows, by the button named (or by its
// title bar); notes what the prompt looked like.
struct PromptAnswer {
  QString button;  // "Logout", "Close", "Cancel", or empty for the title bar
  TIvrFormApplication* window = nullptr;
  int shown = 0;
  bool closeEnabled = false;
  bool titleBarButtons = false;

  // Has to be called before close(), which does not return until the prompt is answered. The timer
  // of zero milliseconds fires in the event loop that the prompt runs, so the answer is given from
  // inside close().
  void arm() {
    QTimer::singleShot(0, [this] {
      // The cast gives null when no window is modal or when it is another kind of window; then
      // nothing is counted or clicked.
      auto* prompt = dynamic_cast<TIvrFormClosePrompt*>(QApplication::activeModalWidget());
      if (!prompt) return;
      ++shown;
      closeEnabled = prompt->CloseButton->isEnabled();
      titleBarButtons = prompt->windowFlags() & Qt::WindowSystemMenuHint;
      // Another close while the prompt shows asks nothing more (counted by `shown`).
      window->close();
      if (button.isEmpty()) {
        // Closing a dialog by its title bar rejects it, so this takes the same way out.
        prompt->reject();
        return;
      }
      for (QPushButton* b : {prompt->LogoutButton, prompt->CloseButton, prompt->CancelButton})
        if (b->text() == button) b->click();
    });
  }
};

TEST_F(FormApplication, TheClosePromptByItsMode) {
  struct Case {
    const char* name;
    // Empty leaves the value unwritten, which is not the same case as a stored 0.
    std::optional<std::uint32_t> mode;
    bool desktop;
    QString button;
    bool asked;
    bool closes;
    int stops;
  };
  const Case cases[] = {
      {"no mode stored: asked, Close", std::nullopt, false, "Close", true, true, 0},
      {"mode 0: closes at once", 0u, false, "", false, true, 0},
      {"mode 5 counts as 1: Cancel", 5u, false, "Cancel", true, false, 0},
      {"mode 2: Logout stops and stays", 2u, false, "Logout", true, false, 1},
      {"title bar", 1u, false, "", true, false, 0},
      {"desktop mode asks even at mode 0", 0u, true, "Cancel", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useFreshRegistry();
    if (c.mode) writePlatform({{"ClosePromptMode", *c.mode}});
    // Written to the same key as the prompt mode and beside it, so the last case has both mode 0
    // and desktop mode.
    if (c.desktop) writePlatform({{"DesktopMode", 1}});
    TestWindow window;
    start(window);
    PromptAnswer answer{c.button, &window};
    answer.arm();
    EXPECT_EQ(window.close(), c.closes);
    // Logout only posts the stop, so the event is delivered before the stops are counted.
    QCoreApplication::sendPostedEvents(&window, TIvrFormApplication::kStopEvent);
    EXPECT_EQ(answer.shown, c.asked ? 1 : 0);
    EXPECT_EQ(window.stops, c.stops);
    if (c.asked) {
      // In desktop mode the prompt still shows, but its Close button is disabled and its title bar
      // has no system menu.
      EXPECT_EQ(answer.closeEnabled, !c.desktop);
      EXPECT_EQ(answer.titleBarButtons, !c.desktop);
    }
    // Once allowed, a window closes without asking again.
    if (c.closes) {
      // Armed again so that a second prompt would be answered and counted; the unchanged count
      // shows that none came.
      answer.arm();
      EXPECT_TRUE(window.close());
      EXPECT_EQ(answer.shown, c.asked ? 1 : 0);
    }
    // Delivers whatever is still queued while the window of this case exists.
    QCoreApplication::sendPostedEvents();
  }
}

TEST_F(FormApplication, DesktopModeRefusesExactlyTheFourCommands) {
  // Must be written before the windows are made, because their frames are checked straight after
  // construction.
  writePlatform({{"DesktopMode", 1}});
  TestWindow window;
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
  TestWindow derived;
  derived.desktop = false;
  struct Case {
    std::uint32_t command;
    bool refused;
  };
  // The command must match exactly: kCommandMove with a further bit set is a different command and
  // is accepted.
  const Case cases[] = {
      {TIvrFormApplication::kCommandSize, true},      {TIvrFormApplication::kCommandMove, true},
      {TIvrFormApplication::kCommandMinimize, true},  {TIvrFormApplication::kCommandRestore, true},
      {TIvrFormApplication::kCommandMove | 2, false}, {0xF030, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(window.AcceptsCommand(c.command), !c.refused);
    EXPECT_TRUE(derived.AcceptsCommand(c.command)) << "a window that answers no desktop mode accepts all";
  }
  // The registry's reading still decides the frame of the derived window.
  EXPECT_FALSE(derived.windowFlags() & Qt::WindowMinimizeButtonHint);
}

TEST_F(FormApplication, ADetachedHostClientStopsTheApplication) {
  // Declared before the window, so it is destroyed after it.
  TIvcStorage storage{BuildPresentationCatalogue()};
  TestWindow window;
  start(window);
  window.AttachStorage(storage, "Host");
  ASSERT_NE(window.Application(), nullptr);
  EXPECT_EQ(window.Application()->parentWidget(), &window);
  // Calls the handler by hand, as if the host client had been detached. The stop is only posted,
  // so it counts once the stop event has been delivered.
  window.Application()->OnClientDetached(*window.Application());
  QCoreApplication::sendPostedEvents(&window, TIvrFormApplication::kStopEvent);
  EXPECT_EQ(window.stops, 1);
  EXPECT_EQ(window.starts, 1);
  window.DetachStorage();
  EXPECT_EQ(window.Application(), nullptr);
}

} // namespace
} // namespace Ivra::Testing
