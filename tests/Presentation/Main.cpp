/*
 * Registers the core and presentation modules before the tests run, and releases the singletons
 * before returning the tests' result.
 */
#include <gmock/gmock.h>

#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Presentation/Registration.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  Ivra::registerCoreModules();
  Ivra::registerPresentationModules();
  const int result = RUN_ALL_TESTS();
  Ivra::TIvcSingletonManager::ReleaseAll();
  return result;
}
