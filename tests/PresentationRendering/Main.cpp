#include <gmock/gmock.h>

#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Presentation/Registration.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Classes/GuardedApplication.h"
#include "PresentationRendering/Support/UnexpectedErrors.h"

int main(int argc, char** argv) {
  // Widgets draw into memory: no display is needed, and none is used when there is one.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The program's own: what a handler lets out is shown, and counted.
  Ivra::TIvrGuardedApplication application(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  Ivra::TIvrApplication::SetErrorBox(&Ivra::Testing::unexpectedErrorBox);
  Ivra::registerCoreModules();
  Ivra::registerPresentationModules();
  const int result = RUN_ALL_TESTS();
  Ivra::TIvcSingletonManager::ReleaseAll();
  return result;
}
