#include "Frameworks/Core/Rtl/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "Frameworks/Core/Rtl/Descriptor.h"

namespace Ivra {
namespace {

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

} // namespace

std::string userFolder(UserFolder which) {
  const char* variable = "XDG_CONFIG_HOME";
  const char* fallback = "/.config";
  switch (which) {
  case UserFolder::Config: break;
  case UserFolder::State: variable = "XDG_STATE_HOME", fallback = "/.local/state"; break;
  case UserFolder::Cache: variable = "XDG_CACHE_HOME", fallback = "/.cache"; break;
  }
  // The XDG rules ignore relative paths.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  return homeFolder() + fallback;
}

std::string programFolder(UserFolder which, std::string_view sub) {
  std::string path = userFolder(which) + "/Quorvane";
  if (!sub.empty()) path.append("/").append(sub);
  return path;
}

bool makeFolders(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (errno != ENOENT) return false;
  if (auto slash = path.find_last_of('/'); slash != std::string::npos && slash > 0)
    if (!makeFolders(path.substr(0, slash))) return false;
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool mayReplaceFile(const std::string& path) {
  // Asked with the caller's effective rights, which are what a write in
  // place would use.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT;
}

bool writeFileAtomically(const std::string& path, std::string_view contents) {
  // The rename below would pass over a file the user may not write: a
  // read-only file stays as it is, as writing it in place would leave it.
  if (!mayReplaceFile(path)) return false;
  std::string temporary = path + ".XXXXXX";
  TIvcDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  // Keep the mode of the file being replaced; mkostemp already made it 0600.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) ::fchmod(fd.get(), st.st_mode & 07777);
  bool written = writeAll(fd.get(), contents) && ::fsync(fd.get()) == 0;
  int closeResult = ::close(fd.release());
  if (!written || closeResult != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    return false;
  }
  return true;
}

bool readWholeFile(const std::string& path, std::string& contents) {
  TIvcDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  contents.clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    contents.append(buffer, static_cast<size_t>(n));
  }
}

} // namespace Ivra
