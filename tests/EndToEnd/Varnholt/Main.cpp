// The end-to-end tests: one process, a profile of its own (log, settings,
// caches in a temporary folder), the program's own start-up pieces. Once
// every test has run and the process's singletons are gone, no thread of
// ours may be left and the log's section must be closed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>

#include <gmock/gmock.h>

#include "EndToEnd/Varnholt/Processes.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Hardware/Application/IO/Bootloader.h"
#include "Products/Varnholt/Program/Program.h"

int main(int argc, char** argv) {
  char pattern[] = "/tmp/ivra-end-to-end-profile-XXXXXX";
  const std::filesystem::path profile = ::mkdtemp(pattern);
  for (const char* name : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    ::setenv(name, (profile / name).c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", profile.c_str(), 1);
  ::unsetenv("IVRA_KEYS_FILE");

  int result = 0;
  std::string logFile;
  std::set<Ivra::EndToEnd::ThreadInfo> before;
  {
    QApplication application(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    before = Ivra::EndToEnd::threads();
    (void)Ivra::TIvcLog::Instance();
    Ivra::registerProgramModules();
    Ivra::bindMainThreadToQt();
    Ivra::applyProgramStyle(application);
    result = RUN_ALL_TESTS();
    Ivra::TIvhCaBootloaderFirmwareUpdate::EndAll();
    Ivra::unbindMainThreadFromQt();
    logFile = Ivra::TIvcLog::Instance().FileName();
    // Some singletons hold widgets (the file dialogs): they go while Qt is there.
    Ivra::TIvcSingletonManager::ReleaseAll();
  }

  for (const Ivra::EndToEnd::ThreadInfo& thread : Ivra::EndToEnd::threadsLeft(before)) {
    std::fprintf(stderr, "FAILED: a thread was left running: %d \"%s\"\n", thread.Id, thread.Name.c_str());
    result = 1;
  }
  std::string why;
  if (logFile.empty() || !Ivra::EndToEnd::logClosed(logFile, why)) {
    std::fprintf(stderr, "FAILED: the log %s was not closed: %s\n", logFile.c_str(), why.c_str());
    result = 1;
  }
  std::filesystem::remove_all(profile);
  return result;
}
