/*
 * Runs the server's tests with the modules of all four layers registered beforehand, and returns
 * their result as the exit code.
 */
#include <gmock/gmock.h>

#include "Frameworks/Application/Registration.h"
#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Presentation/Registration.h"
#include "Frameworks/PresentationServer/Registration.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  Ivra::registerCoreModules();
  Ivra::registerApplicationModules();
  Ivra::registerPresentationModules();
  Ivra::registerPresentationServerModules();
  const int result = RUN_ALL_TESTS();
  // Runs after the last test, which may still use singletons.
  Ivra::TIvcSingletonManager::ReleaseAll();
  return result;
}
