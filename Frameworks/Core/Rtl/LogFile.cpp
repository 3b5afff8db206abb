/*
 * Finds where the next section goes in a log file, and opens and locks such a file. Sections
 * follow one another, each with a header that states the byte count of its records, so
 * findSectionStart goes from header to header until classify no longer finds a closed one. An open
 * section at that point is closed with as many records as intactRecords can confirm. The lock
 * taken by openLogFile lasts only while its descriptor stays open.
 */
#include "Frameworks/Core/Rtl/LogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Core/Rtl/ModuleInfo.h"

namespace Ivra::logDetail {
namespace {

enum class SectionKind { None, Closed, Open };

SectionKind classify(int fd, std::uint64_t position, std::uint64_t fileSize, std::uint8_t* header) noexcept {
  if (position + kHeaderSize > fileSize) return SectionKind::None;
  if (!readAt(fd, header, kHeaderSize, position)) return SectionKind::None;
  if (loadLe32(header) != kSectionMagic) return SectionKind::None;
  // The checksum at 96 covers the byte count at 88. An open section has both still zero; any other
  // mismatch is no section.
  if (loadLe32(header + 96) == crc32(header, 96)) return SectionKind::Closed;
  for (std::size_t i = 88; i < 100; ++i)
    if (header[i]) return SectionKind::None;
  return SectionKind::Open;
}

// The byte count of the intact records from `position` on.
std::uint64_t intactRecords(int fd, std::uint64_t position, std::uint64_t fileSize) noexcept {
  std::uint64_t at = position;
  std::uint8_t header[kRecordHeaderSize];
  while (at + kRecordHeaderSize <= fileSize && readAt(fd, header, kRecordHeaderSize, at)) {
    // The checksum covers the type byte and the length, not the record's data, so a record counts
    // as intact when its header is right and its stated length fits in the file.
    if (loadLe32(header + 5) != crc32(header, 5)) break;
    const std::uint64_t length = loadLe32(header + 1);
    if (at + kRecordHeaderSize + length > fileSize) break;
    at += kRecordHeaderSize + length;
  }
  return at - position;
}

} // namespace

std::uint32_t crc32(const void* data, std::size_t length) noexcept {
  return TIvcHashCrc32::Default().Compute(data, length);
}

bool readAt(int fd, void* data, std::size_t size, std::uint64_t position) noexcept {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    // Zero means that the file ended first; data may be partly filled then.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    position += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::string executableName() {
  std::string path = TIvcModuleInfo::Instance().FileName();
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole path.
  std::string name = path.substr(path.find_last_of('/') + 1);
  return name;
}

SectionStart findSectionStart(int fd) noexcept {
  SectionStart start;
  struct stat st;
  if (::fstat(fd, &st) != 0) return start;
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  start.fileSize = fileSize;
  // A section at `at` of `length` bytes of records lies inside the file. Its
  // length is read from the file: unchecked, it could wrap the next position
  // back onto a header already passed, or send it far behind the file's end.
  const auto inside = [fileSize](std::uint64_t at, std::uint64_t length) {
    return at <= fileSize && fileSize - at >= kHeaderSize && length <= fileSize - at - kHeaderSize;
  };
  const auto damaged = [&start](std::uint64_t at, std::uint64_t length) {
    start.position = at;
    start.damaged = true;
    start.statedLength = length;
    return start;
  };
  std::uint8_t header[kHeaderSize];
  std::uint64_t position = 0;
  SectionKind kind = classify(fd, 0, fileSize, header);
  if (kind == SectionKind::None) {
    if (fileSize < 64 || !readAt(fd, header, 64, 0)) return start;
    const bool crcRight = loadLe32(header + 4) == crc32(header + 8, 56);
    if (loadLe32(header) == kOlderMagic && crcRight) {
      const std::uint64_t length = loadLe64(header + 48);
      if (!inside(0, length)) return damaged(0, length);
      position = kHeaderSize + length;
    } else if (loadLe32(header + 8) == 2 && crcRight && fileSize >= kHeaderSize) {
      // A file shorter than the older header's 100 bytes has no length to
      // state: it is no log, and is overwritten.
      std::memcpy(header + 8, header, 4);
      storeLe32(header, kOlderMagic);
      // All that follows the header becomes one section: with 100-byte headers, a file of 5,100
      // bytes gets the length 5,000. The checksum is made afterwards, since it covers this field
      // and the copied one.
      storeLe64(header + 48, fileSize - kHeaderSize);
      storeLe32(header + 4, crc32(header + 8, 56));
      if (::pwrite(fd, header, 64, 0) != 64) return start;
      position = fileSize;
    } else {
      return start;
    }
    kind = classify(fd, position, fileSize, header);
  }
  while (kind == SectionKind::Closed) {
    const std::uint64_t length = loadLe64(header + 88);
    if (!inside(position, length)) return damaged(position, length);
    // Records of 400 and 250 bytes behind 100-byte headers put the second section at 500 and the
    // next at 850. Each step moves forward by at least a header, so the walk ends.
    position += kHeaderSize + length;
    kind = classify(fd, position, fileSize, header);
  }
  if (kind == SectionKind::Open) {
    const std::uint64_t accepted = intactRecords(fd, position + kHeaderSize, fileSize);
    storeLe64(header + 88, accepted);
    storeLe32(header + 96, crc32(header, 96));
    // Set before the write: if that fails, the answer is the open section's own position and not
    // the one behind its records.
    start.position = position;
    if (::pwrite(fd, header, kHeaderSize, static_cast<off_t>(position)) != static_cast<ssize_t>(kHeaderSize))
      return start;
    position += kHeaderSize + accepted;
  }
  start.position = position;
  return start;
}

int openLogFile(const std::string& folder, const std::string& name, std::string& path) {
  for (int number = -1; number < 100; ++number) {
    path = number < 0 ? fmt::format("{}/{}.ivl", folder, name) : fmt::format("{}/{}.{}.ivl", folder, name, number);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) continue;
    struct stat st;
    // A file locked by another process is passed over for the next name, from name.ivl through
    // name.0.ivl to name.99.ivl.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::fcntl(fd, F_SETFL, 0);
      return fd;
    }
    ::close(fd);
  }
  path.clear();
  return -1;
}

} // namespace Ivra::logDetail
