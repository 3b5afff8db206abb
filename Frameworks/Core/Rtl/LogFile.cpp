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
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    position += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::string executableName() {
  std::string path = TIvcModuleInfo::Instance().FileName();
  std::string name = path.substr(path.find_last_of('/') + 1);
  return name;
}

std::uint64_t findSectionStart(int fd) noexcept {
  struct stat st;
  if (::fstat(fd, &st) != 0) return 0;
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  std::uint8_t header[kHeaderSize];
  std::uint64_t position = 0;
  SectionKind kind = classify(fd, 0, fileSize, header);
  if (kind == SectionKind::None) {
    if (fileSize < 64 || !readAt(fd, header, 64, 0)) return 0;
    const bool crcRight = loadLe32(header + 4) == crc32(header + 8, 56);
    if (loadLe32(header) == kOlderMagic && crcRight) {
      position = kHeaderSize + loadLe64(header + 48);
    } else if (loadLe32(header + 8) == 2 && crcRight) {
      std::memcpy(header + 8, header, 4);
      storeLe32(header, kOlderMagic);
      storeLe64(header + 48, fileSize - kHeaderSize);
      storeLe32(header + 4, crc32(header + 8, 56));
      if (::pwrite(fd, header, 64, 0) != 64) return 0;
      position = fileSize;
    } else {
      return 0;
    }
    kind = classify(fd, position, fileSize, header);
  }
  while (kind == SectionKind::Closed) {
    position += kHeaderSize + loadLe64(header + 88);
    kind = classify(fd, position, fileSize, header);
  }
  if (kind == SectionKind::Open) {
    const std::uint64_t accepted = intactRecords(fd, position + kHeaderSize, fileSize);
    storeLe64(header + 88, accepted);
    storeLe32(header + 96, crc32(header, 96));
    if (::pwrite(fd, header, kHeaderSize, static_cast<off_t>(position)) != static_cast<ssize_t>(kHeaderSize)) return position;
    position += kHeaderSize + accepted;
  }
  return position;
}

int openLogFile(const std::string& folder, const std::string& name, std::string& path) {
  for (int number = -1; number < 100; ++number) {
    path = number < 0 ? fmt::format("{}/{}.ivl", folder, name) : fmt::format("{}/{}.{}.ivl", folder, name, number);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) continue;
    struct stat st;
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
