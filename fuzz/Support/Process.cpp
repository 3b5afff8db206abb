#include "fuzz/Support/Process.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "fuzz/Support/Input.h"

namespace Ivra::fuzzing {

namespace {

constexpr std::string_view kPrefix = "ivra-fuzz-";

// A plain array: the exit handler that removes the folder may run after the
// static objects are gone.
char privateFolder[64] = {};

// A harness that crashed left its folder behind (the exit handler did not
// run): folders of processes that are gone are removed. The folder's name
// holds its process's id.
void removeLeftFolders(const char* parent) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
    const std::string name = entry.path().filename().string();
    if (!std::string_view(name).starts_with(kPrefix)) continue;
    int pid = 0;
    const char* digits = name.data() + kPrefix.size();
    std::from_chars(digits, name.data() + name.size(), pid);
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove_all(entry.path(), error);
  }
}

bool makeFolderIn(const char* parent) {
  removeLeftFolders(parent);
  std::snprintf(privateFolder, sizeof privateFolder, "%s/%.*s%d-XXXXXX", parent, static_cast<int>(kPrefix.size()),
                kPrefix.data(), static_cast<int>(::getpid()));
  return ::mkdtemp(privateFolder) != nullptr;
}

} // namespace

void Fail(std::string_view what) {
  std::fprintf(stderr, "==fuzz== property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

const std::string& UsePrivateFolders() {
  static const std::string folder = [] {
    // In memory where the system has a place for that: the log and the
    // settings write files on every input.
    if (!makeFolderIn("/dev/shm") && !makeFolderIn("/tmp")) Fail("cannot make a private folder");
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
