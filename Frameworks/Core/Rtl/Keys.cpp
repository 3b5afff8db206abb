/*
 * Hands out the 32-byte cipher keys, reading them from the user's key file when one is first asked
 * for. Requests go through one process-wide store whose mutex covers the path, the loaded keys and
 * the file read itself, so threads asking together wait for a single load. A load checks the
 * file's type, owner, mode and size, reads it whole, parses it into a fresh object and publishes
 * that object only when no line was refused. Failures leave as exceptions that carry the path, a
 * line number or a key name, but no file contents.
 */
#include "Frameworks/Core/Rtl/Keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Paths.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Core/Rtl/Utils.h"

namespace Ivra {
namespace {

constexpr std::size_t kKeyCount = 3;
// A name's position is the numeric value of its TIvcCipherKeyName, which Get and CipherKeyNameText
// use as the index, so the order must follow the enumeration: files is 2 in both.
constexpr std::string_view kKeyNames[kKeyCount] = {"t54", "te1", "files"};
// A key file is a few lines; anything much larger is the wrong file.
constexpr off_t kMaxKeyFileSize = 64 * 1024;

// Clears memory that held key material before it is released, in a way the
// compiler may not drop as a dead store.
void wipe(void* data, std::size_t size) noexcept { ::explicit_bzero(data, size); }

// Wipes the file's text on every way out of load, including an exception from the parser.
struct WipedText {
  std::string text;
  ~WipedText() { wipe(text.data(), text.size()); }
};

// keys[i] means something only while present[i] is true. The destructor wipes the keys whether the
// object is replaced, forgotten or abandoned halfway through a refused file.
struct LoadedKeys {
  std::string path;
  std::array<TIvcCipherKey, kKeyCount> keys{};
  std::array<bool, kKeyCount> present{};
  ~LoadedKeys() { wipe(keys.data(), sizeof keys); }
};

[[noreturn]] void refuse(const std::string& path, std::string_view problem) {
  throw Exception(fmt::format("The key file \"{}\" {}", path, problem));
}

[[noreturn]] void refuseLine(const std::string& path, int line, std::string_view problem) {
  throw Exception(fmt::format("The key file \"{}\", line {}: {}", path, line, problem));
}

void readKeyFile(const std::string& path, std::string& contents) {
  // Non-blocking, so that a FIFO put in the file's place cannot hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    throw Exception(fmt::format("Cannot read the key file \"{}\": {}", path, std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // Checked on the open descriptor, so the file judged is the file read.
  struct stat st;
  if (::fstat(fd, &st) != 0)
    throw Exception(fmt::format("Cannot read the key file \"{}\": {}", path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) refuse(path, "is not a regular file");
  if (st.st_uid != ::geteuid()) refuse(path, "belongs to another user");
  // The four bits make 0066: mode 0640 leaves 0040 and is refused, 0600 leaves 0 and passes.
  if (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH))
    refuse(path, "can be read or written by other users; make it readable by its owner only (chmod 600)");
  if (st.st_size > kMaxKeyFileSize) refuse(path, "is too large");

  // Read straight into storage of the final size: a growing buffer would leave
  // copies of the keys behind in freed memory.
  contents.assign(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  // One read may deliver less than asked for, so reading goes on until the size from fstat is
  // reached or the file ends early.
  while (got < contents.size()) {
    const ssize_t n = ::read(fd, contents.data() + got, contents.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Exception(fmt::format("Cannot read the key file \"{}\": {}", path, std::strerror(errno)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // After an early end the part cut off still holds zeros from assign, so wiping the shortened
  // text misses no key byte.
  contents.resize(got);
}

// Answers a view into `s`, without copying. Counting '\r' as a blank lets files with CRLF line
// ends parse.
std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\v\f";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// A failure can leave `key` partly filled; the caller then throws, and LoadedKeys wipes it.
bool parseKey(std::string_view hex, TIvcCipherKey& key) {
  if (hex.size() != 2 * key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    std::uint8_t high, low;
    if (!HexDigitValue(hex[2 * i], high) || !HexDigitValue(hex[2 * i + 1], low)) return false;
    // The digits A and 5 give 0xA0 | 0x05 = 0xA5.
    key[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

// No message quotes a line: a malformed line may well hold a key.
void parseKeyFile(std::string_view contents, LoadedKeys& loaded) {
  int number = 0;
  while (!contents.empty()) {
    const auto end = contents.find('\n');
    const std::string_view line = trim(contents.substr(0, end));
    // A last line without a newline gives npos: substr has then taken the rest, and dropping
    // everything ends the loop.
    contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;

    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
      refuseLine(loaded.path, number, "expected \"name = 64 hexadecimal digits\"");
    const std::string_view name = trim(line.substr(0, equals));
    std::size_t index = 0;
    while (index < kKeyCount && kKeyNames[index] != name) ++index;
    if (index == kKeyCount) refuseLine(loaded.path, number, "unknown key name (the names are t54, te1 and files)");
    // A second line for a key is refused rather than one silently winning.
    if (loaded.present[index]) refuseLine(loaded.path, number, fmt::format("a second {} key", name));
    if (!parseKey(trim(line.substr(equals + 1)), loaded.keys[index]))
      refuseLine(loaded.path, number, fmt::format("the {} key is not 64 hexadecimal digits", name));
    loaded.present[index] = true;
  }
}

class KeyStore {
public:
  // Returns a copy, so a later Use can destroy the loaded set without affecting the caller. If
  // load throws, loaded_ is still null and the next call tries again.
  TIvcCipherKey Get(TIvcCipherKeyName name) {
    std::lock_guard lock(mutex_);
    if (!loaded_) load(path_.empty() ? DefaultKeyFilePath() : path_);
    const auto index = static_cast<std::size_t>(name);
    if (!loaded_->present[index])
      refuse(loaded_->path, fmt::format("has no {} key", kKeyNames[index]));
    return loaded_->keys[index];
  }

  void Use(std::string path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
    loaded_.reset();
  }

  bool LoadIfPresent() {
    std::lock_guard lock(mutex_);
    if (loaded_) return true;
    const std::string path = path_.empty() ? DefaultKeyFilePath() : path_;
    struct stat st;
    // Only a missing file answers false; other errors go on to load, which raises them. With lstat
    // a dangling symbolic link counts as present and so is reported too.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return false;
    load(path);
    return true;
  }

private:
  // The caller holds mutex_.
  void load(const std::string& path) {
    auto loaded = std::make_unique<LoadedKeys>();
    loaded->path = path;
    WipedText contents;
    readKeyFile(loaded->path, contents.text);
    parseKeyFile(contents.text, *loaded);
    loaded_ = std::move(loaded);
  }

  std::mutex mutex_;
  std::string path_;  // empty: the default file
  std::unique_ptr<LoadedKeys> loaded_;
};

constinit TIvcSingleton<KeyStore> keyStore;

} // namespace

std::string_view CipherKeyNameText(TIvcCipherKeyName name) noexcept {
  return kKeyNames[static_cast<std::size_t>(name)];
}

std::string DefaultKeyFilePath() {
  // A variable set to nothing counts as unset.
  if (const char* file = std::getenv("IVRA_KEYS_FILE"); file && *file) return file;
  return programFolder(UserFolder::Config, "keys");
}

TIvcCipherKey CipherKey(TIvcCipherKeyName name) { return keyStore.Instance().Get(name); }

bool LoadKeyFile() { return keyStore.Instance().LoadIfPresent(); }

void UseKeyFile(std::string path) { keyStore.Instance().Use(std::move(path)); }

} // namespace Ivra
