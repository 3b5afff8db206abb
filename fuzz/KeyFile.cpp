// The key file reader, against a reference written from the file's format
// (one key a line, `name = 64 hexadecimal digits`, blank lines and '#' lines
// ignored, a malformed line or a second line for a key refusing the file),
// and the rule that no message ever quotes key material: no run of sixteen
// hexadecimal digits of the file shows in one.
//
// Input: the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Keys.h"
#include "fuzz/Support/Input.h"
#include "fuzz/Support/Process.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

namespace {

// Each input becomes a key file that the library is told to use, and each of the three keys is
// then asked for. What comes back, a key or an exception, is compared with what reference() reads
// from the same bytes. Messages of refusals are also searched for the pieces keyMaterial()
// collected. A key's place in kNames is also its place in Expected::keys, so the two must keep the
// same order and length.
constexpr TIvcCipherKeyName kNames[] = {TIvcCipherKeyName::t54, TIvcCipherKeyName::te1, TIvcCipherKeyName::files};
// The limit itself is still allowed: 65,536 bytes are read, one more is refused.
constexpr std::size_t kMaxFileSize = 64 * 1024;

// '\r' counts as a blank, so lines ending in "\r\n" read like those ending in "\n".
std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\v\f";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A refusal holds for the whole file. Keys stored before the bad line stay in the array, so
// refused has to be looked at first.
struct Expected {
  bool refused = false;
  std::array<std::optional<TIvcCipherKey>, 3> keys;
};

// Every piece of sixteen hexadecimal digits in the text.
std::vector<std::string_view> keyMaterial(std::string_view text) {
  constexpr std::size_t kPiece = 16;
  std::vector<std::string_view> pieces;
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Any other character ends the run. A run of 18 digits gives three overlapping pieces, so a
    // quote of any sixteen in a row is found. The pieces are views into the text, which must
    // outlive them.
    run = hexValue(text[i]) >= 0 ? run + 1 : 0;
    if (run >= kPiece) pieces.push_back(text.substr(i + 1 - kPiece, kPiece));
  }
  return pieces;
}

Expected reference(std::string_view contents) {
  Expected expected;
  if (contents.size() > kMaxFileSize) expected.refused = true;
  while (!contents.empty()) {
    const auto end = contents.find('\n');
    const std::string_view line = trim(contents.substr(0, end));
    // The last line may lack a newline. That case needs its own branch: npos + 1 wraps to 0,
    // nothing would be removed and the loop would not end.
    contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      expected.refused = true;
      continue;
    }
    const std::string_view value = trim(line.substr(equals + 1));
    const std::string_view name = trim(line.substr(0, equals));
    std::size_t index = 0;
    while (index < 3 && CipherKeyNameText(kNames[index]) != name) ++index;
    // Refuses an unknown name, a second line for a key, and a value that is not 64 characters
    // long. The index is tested first, as 3 is outside the array.
    if (index == 3 || expected.keys[index] || value.size() != 64) {
      expected.refused = true;
      continue;
    }
    TIvcCipherKey key{};
    for (std::size_t i = 0; i < key.size() && !expected.refused; ++i) {
      // Two digits make a byte, the high one first: "a5" gives 10 << 4 | 5 = 165.
      const int high = hexValue(value[2 * i]), low = hexValue(value[2 * i + 1]);
      if (high < 0 || low < 0)
        expected.refused = true;
      else
        key[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    // After a refusal no further key is stored, even from a well-formed line.
    if (!expected.refused) expected.keys[index] = key;
  }
  return expected;
}

// O_TRUNC removes the previous input's contents, so a shorter file leaves no old tail.
void writeFile(const std::string& path, std::string_view contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0, "cannot write the key file");
  // The mode given to open() applies only when the file is created, and the umask can reduce it;
  // this sets it in either case.
  Check(::fchmod(fd, 0600) == 0, "cannot make the key file private");
  Check(::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size()),
        "cannot write the key file");
  ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UsePrivateFolders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = UsePrivateFolders() + "/keys";
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  writeFile(path, contents);
  // Called after the file is written and closed, so the reader meets it whole.
  UseKeyFile(path);
  const Expected expected = reference(contents);
  const std::vector<std::string_view> material = keyMaterial(contents);
  for (std::size_t i = 0; i < 3; ++i) {
    try {
      const TIvcCipherKey key = CipherKey(kNames[i]);
      Check(!expected.refused, "a key was read from a file that must be refused");
      Check(expected.keys[i] && key == *expected.keys[i], "a key was read that the file does not hold");
    } catch (const EAssertionFailed& e) {
      // Handled ahead of the general case, which would let an assertion pass as an ordinary
      // refusal.
      Fail(std::string("assertion while reading a key file: ") + e.what());
    } catch (const Exception& e) {
      // An exception is right for a refused file and also for a good file that has no line for
      // this key.
      Check(expected.refused || !expected.keys[i], "a key the file holds was refused");
      const std::string_view message = e.what();
      for (std::string_view piece : material)
        Check(message.find(piece) == std::string_view::npos, "a message quotes key material from the key file");
    }
  }
  return 0;
}
