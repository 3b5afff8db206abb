#include <QApplication>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Presentation/Registration.h"

int main(int argc, char** argv) {
  // Widgets draw into memory: no display is needed, and none is used when there is one.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Ivra::registerCoreModules();
  Ivra::registerPresentationModules();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Ivra::TIvcSingletonManager::ReleaseAll();
  return 0;
}
