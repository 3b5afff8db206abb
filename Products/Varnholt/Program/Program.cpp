#include "Products/Varnholt/Program/Program.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include "Frameworks/Application/Classes/Users.h"
#include "Frameworks/Application/Registration.h"
#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Rtl/Keys.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Rtl/MainThread.h"
#include "Frameworks/Core/Rtl/QueuedCalls.h"
#include "Frameworks/Core/Rtl/ThreadLoop.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Hardware/Application/IO/Bootloader.h"
#include "Frameworks/Hardware/Registration.h"
#include "Frameworks/Presentation/Registration.h"
#include "Frameworks/PresentationRendering/Classes/GuardedApplication.h"
#include "Frameworks/PresentationRendering/Media/Images.h"
#include "Frameworks/PresentationRendering/Renderers/ApplicationRenderer.h"
#include "Frameworks/PresentationRendering/Renderers/Charts.h"
#include "Frameworks/PresentationRendering/Renderers/Dialogs.h"
#include "Frameworks/PresentationRendering/Renderers/Editors.h"
#include "Frameworks/PresentationRendering/Renderers/GridRenderers.h"
#include "Frameworks/PresentationRendering/Renderers/Panes.h"
#include "Frameworks/PresentationRendering/Renderers/Periphery.h"
#include "Frameworks/PresentationRendering/Renderers/Tools.h"
#include "Frameworks/PresentationServer/Registration.h"
#include "Products/Varnholt/MainForm.h"
#include "Products/Varnholt/Program/UIMainForm.h"
#include "Products/Varnholt/Registration.h"

namespace Ivra {

namespace {

// A start that cannot succeed: the reason goes to the user's terminal and to
// the log, and the process ends with a non-zero code, its log closed.
int cannotStart(const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n", TIvhToolsMainForm::kProgramName, reason.c_str());
  TIvcLog::Instance().WriteMessage("Cannot start", {std::string_view(reason)}, 0, ivcLogError);
  TIvcSingletonManager::ReleaseAll();
  return TIvhToolsUIMainForm::kStartFailedExitCode;
}

bool windowMade = false;
QtMessageHandler qtHandler = nullptr;

// Qt ends the process on a fatal message, as when its platform cannot reach
// the display. Before the window exists that is a start that cannot
// succeed, and ends as one; later Qt's own handling stands.
void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg && !windowMade) std::_Exit(cannotStart(message.toStdString()));
  if (qtHandler) qtHandler(type, context, message);
}

} // namespace

int RunProgram(int argc, char** argv, std::function<void(QWidget& window)> started) {
  // A peer that closes a TCP link is an error of that link, not the process's end.
  std::signal(SIGPIPE, SIG_IGN);
  (void)TIvcLog::Instance();
  if (const std::string problem = StartProblem(); !problem.empty()) return cannotStart(problem);
  if (const std::string problem = DisplayProblem(); !problem.empty()) return cannotStart(problem);
  registerProgramModules();

  int code = 0;
  {
    qtHandler = qInstallMessageHandler(&onQtMessage);
    // An exception that leaves an event handler is shown, and the loop goes on.
    TIvrGuardedApplication application(argc, argv);
    bindMainThreadToQt();
    applyProgramStyle(application);
    // Qt has taken its own options out of argv by now.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    {
      TIvhToolsUIMainForm window(arguments);
      windowMade = true;
      window.show();
      // The start event was posted when the window was made: this runs after it.
      if (started) QTimer::singleShot(0, &window, [&window, started] { started(window); });
      code = application.exec();
      // Closing the window instead of the box of a failed start still fails.
      if (window.StartFailed()) code = TIvhToolsUIMainForm::kStartFailedExitCode;
    }
    TIvhCaBootloaderFirmwareUpdate::EndAll();
    unbindMainThreadFromQt();
    // Some singletons hold widgets (the file dialogs): they go while Qt is there.
    TIvcSingletonManager::ReleaseAll();
    qInstallMessageHandler(qtHandler);
  }
  return code;
}

void registerProgramModules() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerCoreModules();
    registerApplicationModules();
    registerHardwareModules();
    registerPresentationModules();
    registerPresentationServerModules();
    registerVarnholtModules();
    registerVarnholtPanes();

    TIvrImagePreview::Register();
    TIvrDialogsExecuteEvent::Register();
    registerPaneRenderers();
    registerApplicationRenderer();
    registerGridRenderers();
    registerToolRenderers();
    registerPeripheryRenderers();
    registerChartRenderers();
    // Password cells store what the user class stores, never the text typed.
    TIvrGridItemFieldsRenderer::SetPasswordRoutine(&TIvaUser::HashPassword);
  });
}

namespace {

// Where the main-thread queue's wakes go: to Qt's loop while the Qt
// application lives, else to the main thread's own loop. Workers wake from
// their threads at any time, and the Qt application must not go while one
// of them posts to it: the lock keeps the two apart.
struct MainThreadWake {
  std::mutex mutex;
  QObject* qt = nullptr;
  ThreadHandle coreLoop;
  bool installed = false;
};

MainThreadWake& mainThreadWake() {
  static MainThreadWake wake;
  return wake;
}

void wakeMainThread(Delegate<void()> call) {
  MainThreadWake& wake = mainThreadWake();
  std::lock_guard lock(wake.mutex);
  if (wake.qt)
    QMetaObject::invokeMethod(wake.qt, [call] { call(); }, Qt::QueuedConnection);
  else
    wake.coreLoop->post(makeQueuedCall([call] { call(); }));
}

} // namespace

void bindMainThreadToQt() {
  MainThreadWake& wake = mainThreadWake();
  {
    std::lock_guard lock(wake.mutex);
    wake.qt = QCoreApplication::instance();
    wake.coreLoop = ThreadLoop::currentHandle();
  }
  // Set once: the wake method is read by other threads without a lock.
  if (!std::exchange(wake.installed, true)) TIvcMainThread::Instance().SetWakeMethod(&wakeMainThread);
}

void unbindMainThreadFromQt() {
  MainThreadWake& wake = mainThreadWake();
  {
    std::lock_guard lock(wake.mutex);
    wake.qt = nullptr;
  }
  // A wake posted to Qt and not yet delivered goes with the Qt application:
  // what it would have run runs now.
  if (TIvcMainThread* queue = TIvcMainThread::Peek()) queue->ProcessQueue();
}

void applyProgramStyle(QApplication& application) {
  QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"));
  if (!style) return;
  QApplication::setStyle(style);
  application.setPalette(style->standardPalette());
}

std::string DisplayProblem() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // Only the desktop's own platforms need a display; offscreen and the
  // like draw into memory.
  const bool needsDisplay = !platform || !*platform || std::strncmp(platform, "xcb", 3) == 0 ||
                            std::strncmp(platform, "wayland", 7) == 0;
  if (!needsDisplay) return {};
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((display && *display) || (wayland && *wayland)) return {};
  return "No display: neither DISPLAY nor WAYLAND_DISPLAY is set (start the program in a desktop session, or "
         "under xvfb-run)";
}

std::string StartProblem() {
  TIvcLog& log = TIvcLog::Instance();
  if (log.FileName().empty())
    return "The log cannot be written in \"" + TIvcLog::Folder() + "\": " + std::strerror(log.LastError());
  try {
    (void)LoadKeyFile();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

} // namespace Ivra
