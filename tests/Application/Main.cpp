/*
 * Registers the core modules and then the application ones, runs the tests, and releases the
 * singletons before returning the result.
 */
#include <gmock/gmock.h>

#include "Frameworks/Application/Registration.h"
#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Rtl/Synchronization.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  Ivra::registerCoreModules();
  Ivra::registerApplicationModules();
  const int result = RUN_ALL_TESTS();
  Ivra::TIvcSingletonManager::ReleaseAll();
  return result;
}
