#include "fuzz/Support/Process.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "fuzz/Support/Input.h"

namespace Ivra::fuzzing {

namespace {
// Plain arrays: the exit handler that removes the folder may run after the
// static objects are gone. The folder is in memory where the system has a
// place for that: the log and the settings write files on every input.
char inMemory[] = "/dev/shm/ivra-fuzz-XXXXXX";
char onDisk[] = "/tmp/ivra-fuzz-XXXXXX";
char* privateFolder = nullptr;
} // namespace

void Fail(std::string_view what) {
  std::fprintf(stderr, "==fuzz== property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

const std::string& UsePrivateFolders() {
  static const std::string folder = [] {
    privateFolder = ::mkdtemp(inMemory) ? inMemory : ::mkdtemp(onDisk);
    if (!privateFolder) Fail("cannot make a private folder");
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
      ::setenv(variable, privateFolder, 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(privateFolder, ignored);
    });
    return std::string(privateFolder);
  }();
  return folder;
}

} // namespace Ivra::fuzzing
