/*
 * Registers the modules, core first and the product last, before a benchmark runs, and releases
 * the singletons once all have finished. An unrecognized argument ends the program with 1 before
 * that.
 */
#include <benchmark/benchmark.h>

#include "Frameworks/Application/Registration.h"
#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Hardware/Registration.h"
#include "Frameworks/Presentation/Registration.h"
#include "Frameworks/PresentationServer/Registration.h"
#include "Products/Varnholt/Registration.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Ivra::registerCoreModules();
  Ivra::registerApplicationModules();
  Ivra::registerHardwareModules();
  Ivra::registerPresentationModules();
  Ivra::registerPresentationServerModules();
  Ivra::registerVarnholtModules();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Comes last, since the benchmarks above may still use the singletons.
  Ivra::TIvcSingletonManager::ReleaseAll();
  return 0;
}
