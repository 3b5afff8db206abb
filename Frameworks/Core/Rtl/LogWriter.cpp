#include "Frameworks/Core/Rtl/LogWriter.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "Frameworks/Core/Rtl/Clock.h"

namespace Ivra::logDetail {

constinit std::atomic<TIvcLogShared*> activeState{nullptr};
constinit thread_local bool inLog = false;

namespace {

// The file grows ahead of the records by this much at a time.
constexpr std::uint64_t kGrowStep = 8 << 20;
constexpr std::uint64_t kPrepareStep = 1 << 20;

// Makes the mapping reach `end`, growing the file in large steps. False when
// it cannot; the writer then falls back to plain writes for good.
bool mapUpTo(TIvcLogShared& s, std::uint64_t end) noexcept {
  if (s.mapping && end <= s.mapEnd) return true;
  const std::uint64_t newEnd = (end / kGrowStep + 1) * kGrowStep;
  void* p = MAP_FAILED;
  if (::ftruncate(s.fileHandle, static_cast<off_t>(newEnd)) == 0)
    p = s.mapping ? ::mremap(s.mapping, s.mapEnd - s.mapStart, newEnd - s.mapStart, MREMAP_MAYMOVE)
                  : ::mmap(nullptr, newEnd - s.mapStart, PROT_READ | PROT_WRITE, MAP_SHARED, s.fileHandle,
                           static_cast<off_t>(s.mapStart));
  if (p == MAP_FAILED) {
    dropMapping(s);
    return false;
  }
  s.mapping = static_cast<std::uint8_t*>(p);
  s.mapEnd = newEnd;
  return true;
}

// Makes the pages ahead of the writer writable in one call: a fault per page
// costs more than the records written into it.
void prepareAhead(TIvcLogShared& s, std::uint64_t end) noexcept {
  const std::uint64_t from = std::max(s.readyEnd, s.mapStart);
  const std::uint64_t to = std::min(s.mapEnd, (end / kPrepareStep + 1) * kPrepareStep);
  if (to > from) ::madvise(s.mapping + (from - s.mapStart), to - from, MADV_POPULATE_WRITE);
  s.readyEnd = to;
}

} // namespace

void dropMapping(TIvcLogShared& s) noexcept {
  if (s.mapping) ::munmap(s.mapping, s.mapEnd - s.mapStart);
  s.mapping = nullptr;
  s.mapWrites = false;
}

void failFile(TIvcLogShared& s, int error) noexcept {
  s.lastError.store(error, std::memory_order_relaxed);
  dropMapping(s);
  ::close(s.fileHandle);
  s.fileHandle = -1;
}

bool writeAt(TIvcLogShared& s, const void* data, std::size_t size, std::uint64_t position) noexcept {
  if (s.fileHandle < 0) return false;
  if (s.mapWrites && position >= s.mapStart && mapUpTo(s, position + size)) {
    if (position + size > s.readyEnd) prepareAhead(s, position + size);
    std::memcpy(s.mapping + (position - s.mapStart), data, size);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!s.mappingLost.load(std::memory_order_relaxed)) return true;
    failFile(s, EIO);
    return false;
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    if (s.fileHandle < 0) return false;
    ssize_t n = ::pwrite(s.fileHandle, p, size, static_cast<off_t>(position));
    if (n < 0) {
      if (errno == EINTR) continue;
      failFile(s, errno);
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
    position += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool writeRecordAt(TIvcLogShared& s, const std::uint8_t* header, const std::uint8_t* data, std::size_t length,
                   std::uint64_t position) noexcept {
  // One system call when the two are one piece: a write cut short leaves
  // the data behind the file's end, where the repair does not take it.
  if (!s.mapWrites && data == header + kRecordHeaderSize) return writeAt(s, header, kRecordHeaderSize + length, position);
  if (!writeAt(s, data, length, position + kRecordHeaderSize)) return false;
  // Only the order of the stores matters, to whoever reads the file after
  // this process has died (every store it made is in the file by then) and
  // to this thread's own fault handler: a compiler barrier is enough.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return writeAt(s, header, kRecordHeaderSize, position);
}

bool lockFile(TIvcLogShared& s, pid_t self, std::int64_t limitNs) noexcept {
  const std::int64_t started = limitNs >= 0 ? performanceCounter() : 0;
  pid_t expected = 0;
  while (!s.fileLock.compare_exchange_weak(expected, self, std::memory_order_acquire, std::memory_order_relaxed)) {
    if (expected == self) return false;  // held by this very thread: never wait for ourselves
    expected = 0;
    if (limitNs >= 0 && performanceCounter() - started > limitNs) return false;
    sched_yield();
  }
  return true;
}

void unlockFile(TIvcLogShared& s) noexcept { s.fileLock.store(0, std::memory_order_release); }

// --- text fields ---

char32_t nextCodePoint(const unsigned char*& p, const unsigned char* end) noexcept {
  const unsigned char c = *p++;
  if (c < 0x80) return c;
  int extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
  if (extra < 0 || end - p < extra) return 0xFFFD;
  char32_t cp = c & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0xFFFD;
  p += extra;
  return cp;
}

namespace {

std::size_t utf16Units(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::size_t units = 0;
  while (p < end) {
    if (*p < 0x80) {
      ++p, ++units;
      continue;
    }
    units += nextCodePoint(p, end) >= 0x10000 ? 2 : 1;
  }
  return units;
}

} // namespace

void writeUtf16(RecordWriter& w, TIvcLogTag tag, std::string_view text) {
  const std::size_t units = utf16Units(text);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // Converted a unit at a time into the pieces the writer asks for; a
  // surrogate pair may straddle two pieces.
  std::uint16_t pendingLow = 0;
  bool haveHalf = false;
  std::uint8_t halfByte = 0;
  auto nextUnit = [&]() -> std::uint16_t {
    if (pendingLow) return std::exchange(pendingLow, 0);
    if (*p < 0x80) return *p++;
    char32_t cp = nextCodePoint(p, end);
    if (cp < 0x10000) return static_cast<std::uint16_t>(cp);
    cp -= 0x10000;
    pendingLow = static_cast<std::uint16_t>(0xDC00 | (cp & 0x3FF));
    return static_cast<std::uint16_t>(0xD800 | (cp >> 10));
  };
  w.variable(tag, units * 2, [&](std::uint8_t* to, std::size_t, std::size_t count) {
    std::size_t i = 0;
    if (haveHalf && count > 0) {
      to[i++] = halfByte;
      haveHalf = false;
    }
    while (i + 2 <= count) {
      storeLe16(to + i, nextUnit());
      i += 2;
    }
    if (i < count) {  // odd piece: the unit's low byte now, its high byte next time
      const std::uint16_t unit = nextUnit();
      to[i] = static_cast<std::uint8_t>(unit);
      halfByte = static_cast<std::uint8_t>(unit >> 8);
      haveHalf = true;
    }
  });
}

// --- common fields ---

void writeCommon(RecordWriter& w, TIvcLogShared& s, TIvcLogRecordType type, std::int64_t counter,
                 pid_t threadId) {
  w.begin(type);
  w.u32(TIvcLogTag::UInt32, static_cast<std::uint32_t>(threadId));
  w.u64(TIvcLogTag::Int64, static_cast<std::uint64_t>(counter));
  w.u64(TIvcLogTag::FileTime, static_cast<std::uint64_t>(fileTimeNow()));
  w.u64(TIvcLogTag::Int64, static_cast<std::uint64_t>(s.previousRecordCounter.load(std::memory_order_relaxed)));
}

void finishRecord(RecordWriter& w, TIvcLogShared& s, std::int64_t counter) noexcept {
  w.finish();
  s.previousRecordCounter.store(counter, std::memory_order_relaxed);
}

} // namespace Ivra::logDetail
