/*
 * Registers the framework and product modules, then runs the tests and returns their result, which
 * is non-zero when one fails.
 */
#include <gmock/gmock.h>

#include "Frameworks/Application/Registration.h"
#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Hardware/Registration.h"
#include "Frameworks/Presentation/Registration.h"
#include "Frameworks/PresentationServer/Registration.h"
#include "Products/Varnholt/Registration.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  Ivra::registerCoreModules();
  Ivra::registerApplicationModules();
  Ivra::registerHardwareModules();
  Ivra::registerPresentationModules();
  Ivra::registerPresentationServerModules();
  Ivra::registerVarnholtModules();
  const int result = RUN_ALL_TESTS();
  // Released before main returns, so the singletons go while static objects still exist.
  Ivra::TIvcSingletonManager::ReleaseAll();
  return result;
}
