// The diagnostic log's file: its layout, byte by byte, and the opening of an
// existing file, which finds where this run's section goes and repairs the
// section a crashed run left open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// File layout (all integers little-endian).
//
// Section header, 100 bytes:
//    0  4  magic 0xE91687A3
//    4  8  0
//   12  8  performance counter at the start of the run (CLOCK_MONOTONIC, ns)
//   20  8  start time, 100-ns units since 1601 (UTC)
//   28  8  counter frequency (10^9)
//   36  8  the executable's file version: Major, Minor, Release, Build (16 bits each)
//   44  4  the executable's file flags
//   48 32  0
//   80  8  end time (0 while open and in a repaired section)
//   88  8  bytes of records behind the header (0 while open)
//   96  4  CRC-32 of bytes 0..95 (0 while open)
// A header whose CRC is right is closed; right magic, wrong CRC and bytes
// 88..99 all 0 is open. The next section follows the last record. While a
// run writes, and after it crashed, zeros follow its last record (the file
// grows ahead of its records); a closed run's file ends with its last record.
//
// Record: type (1 byte), data length (4), CRC-32 of those 5 bytes (4), then the
// fields: a tag byte and its value; fixed-size tags have the size of
// fieldSize below, the others a 4-byte byte count and the bytes. Records of
// types 2 to 5 begin with the thread id (tag 5), the counter (8), the time
// (10) and the counter at the end of the previous record (8).
//
// Older header (first 64 bytes of a file whose first 100 are no section
// header): magic 0x95A27D6E, CRC-32 of bytes 8..63 at 4, at 48 the bytes that
// follow the first 100; or, without the magic, 2 at 8 and the CRC at 4 (then
// converted in place).

namespace Ivra::logDetail {

constexpr std::uint32_t kSectionMagic = 0xE91687A3;
constexpr std::uint32_t kOlderMagic = 0x95A27D6E;
constexpr std::size_t kHeaderSize = 100;
constexpr std::size_t kRecordHeaderSize = 9;
constexpr std::int64_t kCounterFrequency = 1'000'000'000;
// A record's data is assembled in pieces of this many bytes; a module record
// fits in one.
constexpr std::size_t kBufferSize = 65536;

// Size of each fixed-size tag's value; 0 for the variable-size ones.
constexpr std::uint8_t fieldSize(std::uint8_t tag) noexcept {
  constexpr std::uint8_t sizes[25] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 1, 8, 1, 2, 10, 8, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0};
  return tag < 25 ? sizes[tag] : 0;
}

[[nodiscard]] std::uint32_t crc32(const void* data, std::size_t length) noexcept;

// Reads exactly `size` bytes at `position`; false on an error or the file's end.
bool readAt(int fd, void* data, std::size_t size, std::uint64_t position) noexcept;

// Where this run's section goes, and whether opening met a damaged section.
struct SectionStart {
  std::uint64_t position = 0;
  // A closed section (or older header) whose record length wraps or runs past
  // the file's end: the walk ended in front of it, at `position`, and what
  // lay from there on is no section of this file.
  bool damaged = false;
  std::uint64_t statedLength = 0;  // the damaged header's record length
  std::uint64_t fileSize = 0;
};

// Finds where this run's section goes: behind every closed section, after
// repairing an open one (a crashed run) up to its last intact record, or in
// front of a damaged section. Never past the file's end.
[[nodiscard]] SectionStart findSectionStart(int fd) noexcept;

// Opens <folder>/<name>.ivl, or <name>.0.ivl to <name>.99.ivl when another
// process holds it. Never follows a link; only a regular file will do.
// Answers the descriptor and sets `path`, or answers -1.
int openLogFile(const std::string& folder, const std::string& name, std::string& path);

// The executable's file name, without its folder.
[[nodiscard]] std::string executableName();

} // namespace Ivra::logDetail
