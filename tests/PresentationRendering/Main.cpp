#include <QApplication>

#include <gmock/gmock.h>

#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Presentation/Registration.h"

int main(int argc, char** argv) {
  // Widgets draw into memory: no display is needed, and none is used when there is one.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  Ivra::registerCoreModules();
  Ivra::registerPresentationModules();
  const int result = RUN_ALL_TESTS();
  Ivra::TIvcSingletonManager::ReleaseAll();
  return result;
}
