/*
 * Registers the core, application and hardware modules before the tests run, and releases the
 * singletons after the last test, before returning the result.
 */
#include <gmock/gmock.h>

#include "Frameworks/Application/Registration.h"
#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Registration.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  Ivra::registerCoreModules();
  Ivra::registerApplicationModules();
  Ivra::registerHardwareModules();
  const int result = RUN_ALL_TESTS();
  Ivra::TIvcSingletonManager::ReleaseAll();
  return result;
}
