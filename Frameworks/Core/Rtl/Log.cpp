#include "Frameworks/Core/Rtl/Log.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <thread>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Core/Rtl/ModuleInfo.h"
#include "Frameworks/Core/Rtl/Paths.h"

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

namespace Ivra {

namespace {

constexpr std::string_view ivraModule = "Ivra.Core.Rtl.Log";

constexpr std::uint32_t kSectionMagic = 0xE91687A3;
constexpr std::uint32_t kOlderMagic = 0x95A27D6E;
constexpr std::size_t kHeaderSize = 100;
constexpr std::size_t kRecordHeaderSize = 9;
constexpr std::size_t kBufferSize = 65536;
constexpr int kMaxStack = 1024;
constexpr int kMaxModules = 1024;
constexpr std::int64_t kCounterFrequency = 1'000'000'000;
// The file grows ahead of the records by this much at a time.
constexpr std::uint64_t kGrowStep = 8 << 20;
constexpr std::uint64_t kPrepareStep = 1 << 20;

// Size of each fixed-size tag's value; 0 for the variable-size ones.
constexpr std::uint8_t fieldSize(std::uint8_t tag) noexcept {
  constexpr std::uint8_t sizes[25] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 1, 8, 1, 2, 10, 8, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0};
  return tag < 25 ? sizes[tag] : 0;
}

std::uint32_t crc32(const void* data, std::size_t length) noexcept {
  return TIvcHashCrc32::Default().Compute(data, length);
}

} // namespace

// --- shared state ---

struct ModuleEntry {
  std::int32_t number;  // 0: free, and the end of the used entries
  std::uintptr_t start;
  std::uintptr_t finish;
  std::atomic<std::int32_t> lastVerified;
  TIvcMd5Digest digest;
};

struct TIvcLogShared {
  std::atomic<pid_t> fileLock{0};  // the holder's thread id
  std::atomic<int> lastError{0};
  int fileHandle = -1;
  std::uint64_t filePosition = 0;
  // Records are copied into a shared mapping of the file: the kernel keeps
  // what was copied when the process dies, as it keeps a write, without a
  // system call per record. The mapping covers [mapStart, mapEnd) and the
  // file is grown ahead of filePosition; the zero tail behind the records
  // is cut at the end of the run and stops the repair after a crash.
  bool mapWrites = false;  // false: plain writes (no mapping could be had)
  std::uint8_t* mapping = nullptr;
  std::uint64_t mapStart = 0;
  std::uint64_t mapEnd = 0;
  std::uint64_t readyEnd = 0;  // pages up to here are made writable ahead
  // Set by the fault handler when the file was cut short under the mapping
  // or the disk is full: the mapping is plain memory from then on.
  std::atomic<bool> mappingLost{false};
  std::uint8_t sectionHeader[kHeaderSize] = {};
  std::atomic<std::int64_t> previousRecordCounter{0};
  std::uint64_t sectionStart = 0;
  std::int32_t started = 0;
  struct {
    TIvcLogShared* state = nullptr;
    std::atomic<std::int32_t> lastModuleNumber{0};
    std::atomic<std::int32_t> captureCount{0};
    std::atomic<std::int32_t> tableLock{0};  // shared holders, -1 exclusive
    ModuleEntry entries[kMaxModules] = {};
  } moduleTable;
  char fileName[PATH_MAX] = {};
  char executablePath[PATH_MAX] = {};
};

namespace {

constinit TIvcSingleton<TIvcLog> logSingleton;
constinit std::atomic<TIvcLogShared*> activeState{nullptr};

// Set while this thread writes a record: exceptions raised meanwhile are not
// logged, and a fault while reading an argument is recovered from.
thread_local bool inLog = false;
thread_local sigjmp_buf* guardJump = nullptr;

class InLogScope {
public:
  InLogScope() noexcept : previous_(inLog) { inLog = true; }
  ~InLogScope() { inLog = previous_; }
  InLogScope(const InLogScope&) = delete;
  InLogScope& operator=(const InLogScope&) = delete;

private:
  bool previous_;
};

// Writes go through plain system calls from now on.
void dropMapping(TIvcLogShared& s) noexcept {
  if (s.mapping) ::munmap(s.mapping, s.mapEnd - s.mapStart);
  s.mapping = nullptr;
  s.mapWrites = false;
}

// From now on records are assembled but nothing reaches the file.
void failFile(TIvcLogShared& s, int error) noexcept {
  s.lastError.store(error, std::memory_order_relaxed);
  dropMapping(s);
  ::close(s.fileHandle);
  s.fileHandle = -1;
}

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

// A whole record: its data first and its header last, so that a header found
// in the file always stands before whole data, whenever the process dies.
bool writeRecordAt(TIvcLogShared& s, const std::uint8_t* header, const std::uint8_t* data, std::size_t length,
                   std::uint64_t position) noexcept {
  // One system call when the two are one piece: a write cut short leaves
  // the data behind the file's end, where the repair does not take it.
  if (!s.mapWrites && data == header + kRecordHeaderSize) return writeAt(s, header, kRecordHeaderSize + length, position);
  if (!writeAt(s, data, length, position + kRecordHeaderSize)) return false;
  std::atomic_thread_fence(std::memory_order_release);
  return writeAt(s, header, kRecordHeaderSize, position);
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

// The file lock: compare-and-swap of 0 to the thread id, yielding meanwhile.
// Not re-entrant. `limitNs` bounds the wait for callers that must not hang.
bool lockFile(TIvcLogShared& s, pid_t self, std::int64_t limitNs = -1) noexcept {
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

// --- record assembly ---

// Assembles one record in a buffer of 64 KiB of data behind the header. A
// field that does not fit flushes the buffer: the first flush takes the file
// lock and writes a provisional header; the final header is written over it.
class RecordWriter {
public:
  RecordWriter(TIvcLogShared& s, std::uint8_t* buffer, std::int64_t lockLimitNs = -1) noexcept
      : s_(s), buffer_(buffer), data_(buffer + kRecordHeaderSize), lockLimitNs_(lockLimitNs) {}
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  ~RecordWriter() {
    if (locked_) unlockFile(s_);
  }

  void begin(TIvcLogRecordType type) noexcept { buffer_[0] = static_cast<std::uint8_t>(type); }

  void fixed(TIvcLogTag tag, const void* value, std::size_t size) noexcept {
    const auto t = static_cast<std::uint8_t>(tag);
    IVC_ASSERT(fieldSize(t) == size && size != 0);
    room(1 + size);
    data_[length_] = t;
    std::memcpy(data_ + length_ + 1, value, size);
    length_ += 1 + size;
    total_ += 1 + size;
  }
  void u8(TIvcLogTag tag, std::uint8_t v) noexcept { fixed(tag, &v, 1); }
  void u16(TIvcLogTag tag, std::uint16_t v) noexcept {
    std::uint8_t b[2];
    storeLe16(b, v);
    fixed(tag, b, 2);
  }
  void u32(TIvcLogTag tag, std::uint32_t v) noexcept {
    std::uint8_t b[4];
    storeLe32(b, v);
    fixed(tag, b, 4);
  }
  void u64(TIvcLogTag tag, std::uint64_t v) noexcept {
    std::uint8_t b[8];
    storeLe64(b, v);
    fixed(tag, b, 8);
  }

  // A variable-size field whose bytes are produced by `fill(destination, offset, count)`.
  template <class Fill>
  void variable(TIvcLogTag tag, std::size_t size, Fill&& fill) noexcept {
    const auto t = static_cast<std::uint8_t>(tag);
    IVC_ASSERT(fieldSize(t) == 0 && t >= 17 && t <= 24);
    room(5);
    data_[length_] = t;
    storeLe32(data_ + length_ + 1, static_cast<std::uint32_t>(size));
    length_ += 5;
    total_ += 5;
    std::size_t done = 0;
    while (done < size) {
      if (length_ == kBufferSize) flush();
      const std::size_t piece = std::min(size - done, kBufferSize - length_);
      fill(data_ + length_, done, piece);
      length_ += piece;
      total_ += piece;
      done += piece;
    }
  }
  void bytes(TIvcLogTag tag, const void* data, std::size_t size) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(data);
    variable(tag, size, [p](std::uint8_t* to, std::size_t offset, std::size_t count) {
      std::memcpy(to, p + offset, count);
    });
  }

  // Where the current field begins, to drop it again when its value turns
  // out unreadable.
  [[nodiscard]] std::uint64_t mark() const noexcept { return total_; }
  void dropTo(std::uint64_t mark) noexcept {
    std::uint64_t drop = total_ - mark;
    if (drop <= length_) {
      length_ -= static_cast<std::size_t>(drop);
    } else {
      // Part of it already reached the file: the next write goes over it.
      s_.filePosition -= drop - length_;
      length_ = 0;
    }
    total_ = mark;
  }

  // Writes what is left and the final header; answers whether all reached the file.
  bool finish() noexcept {
    std::uint8_t header[kRecordHeaderSize];
    header[0] = buffer_[0];
    storeLe32(header + 1, static_cast<std::uint32_t>(total_));
    storeLe32(header + 5, crc32(header, 5));
    if (!flushed_) {
      std::memcpy(buffer_, header, kRecordHeaderSize);
      if (!takeLock()) return false;
      const std::uint64_t at = s_.filePosition;
      s_.filePosition += kRecordHeaderSize + length_;
      return writeRecordAt(s_, buffer_, data_, length_, at);
    }
    // The lock could not be had for the first piece: nothing of it went out.
    if (lockFailed_) return false;
    bool ok = writeAt(s_, data_, length_, s_.filePosition);
    s_.filePosition += length_;
    length_ = 0;
    std::atomic_thread_fence(std::memory_order_release);
    return writeAt(s_, header, kRecordHeaderSize, recordStart_) && ok;
  }

private:
  void room(std::size_t size) noexcept {
    if (length_ + size > kBufferSize) flush();
  }

  bool takeLock() noexcept {
    if (!locked_) locked_ = lockFile(s_, currentThreadId(), lockLimitNs_);
    return locked_;
  }

  void flush() noexcept {
    IVC_ASSERT(length_ > 0);
    if (!flushed_) {
      flushed_ = true;
      lockFailed_ = !takeLock();
      recordStart_ = s_.filePosition;
      storeLe32(buffer_ + 1, static_cast<std::uint32_t>(total_));
      storeLe32(buffer_ + 5, 0);
      if (!lockFailed_) writeAt(s_, buffer_, kRecordHeaderSize + length_, s_.filePosition);
      s_.filePosition += lockFailed_ ? 0 : kRecordHeaderSize + length_;
    } else {
      if (!lockFailed_) writeAt(s_, data_, length_, s_.filePosition);
      s_.filePosition += lockFailed_ ? 0 : length_;
    }
    length_ = 0;
  }

  TIvcLogShared& s_;
  std::uint8_t* buffer_;
  std::uint8_t* data_;
  std::int64_t lockLimitNs_;
  std::size_t length_ = 0;    // data bytes in the buffer
  std::uint64_t total_ = 0;   // data bytes of the record so far
  std::uint64_t recordStart_ = 0;
  bool flushed_ = false;
  bool locked_ = false;
  bool lockFailed_ = false;
};

// UTF-8 to UTF-16: one code point from `p`, U+FFFD for a malformed sequence.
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

void writeUtf16(RecordWriter& w, TIvcLogTag tag, std::string_view text) noexcept {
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

// --- guarded reads of arguments ---

// Reads that may fault run with guardJump set; the fault handler jumps back.
__attribute__((noinline, no_sanitize("address", "undefined"))) std::size_t guardedLength8(const char* p) noexcept {
  const volatile char* q = p;
  std::size_t n = 0;
  while (q[n]) ++n;
  return n;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) std::size_t guardedLength16(const char16_t* p) noexcept {
  const volatile char16_t* q = p;
  std::size_t n = 0;
  while (q[n]) ++n;
  return n;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void guardedCopy(std::uint8_t* to, const void* from,
                                                                                std::size_t count) noexcept {
  const volatile std::uint8_t* q = static_cast<const std::uint8_t*>(from);
  for (std::size_t i = 0; i < count; ++i) to[i] = q[i];
}

__attribute__((noinline, no_sanitize("address", "undefined"))) std::string_view guardedClassName(const void* object) noexcept {
  return static_cast<const TObject*>(object)->className();
}

void writeUnreadable(RecordWriter& w, TIvcLogTag tag, const void* address) noexcept {
  std::uint8_t value[9];
  value[0] = static_cast<std::uint8_t>(tag);
  storeLe64(value + 1, reinterpret_cast<std::uintptr_t>(address));
  w.fixed(TIvcLogTag::Unreadable, value, 9);
}

bool faultHandlerInstalled() noexcept;

// Runs `read` (which writes one field) so that a fault while reading the
// argument drops the partial field and writes an "unreadable" field instead.
template <class Read>
void guarded(RecordWriter& w, TIvcLogTag tag, const void* address, Read&& read) noexcept {
  if (!faultHandlerInstalled()) {
    read();
    return;
  }
  const std::uint64_t mark = w.mark();
  sigjmp_buf jump;
  sigjmp_buf* const previous = guardJump;
  if (sigsetjmp(jump, 0) == 0) {
    guardJump = &jump;
    read();
    guardJump = previous;
    return;
  }
  guardJump = previous;
  w.dropTo(mark);
  writeUnreadable(w, tag, address);
}

// --- call stacks and modules ---

struct StackCapture {
  std::uintptr_t addresses[kMaxStack];
  std::int32_t modules[kMaxStack];
  int count = 0;
};

struct UnwindState {
  std::uintptr_t* addresses;
  int count;
  int limit;
};

_Unwind_Reason_Code unwindStep(_Unwind_Context* context, void* raw) {
  auto* state = static_cast<UnwindState*>(raw);
  const std::uintptr_t ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_NO_REASON;
  if (state->count >= state->limit) return _URC_END_OF_STACK;
  state->addresses[state->count++] = ip;
  return _URC_NO_REASON;
}

// The return addresses of the calling thread, innermost first. The entries
// start at the frame that returns to `from` (the caller of a writer, or the
// point where an exception was raised), found by its return address, so no
// frame count depends on inlining. With `exact` the first entry is `from`
// itself (an exception address), otherwise each is the return address - 1.
int captureStack(std::uintptr_t* out, std::uintptr_t from, bool exact) noexcept {
  std::uintptr_t raw[kMaxStack];
  UnwindState state{raw, 0, kMaxStack};
  _Unwind_Backtrace(&unwindStep, &state);
  int first = 0;
  for (int i = 0; i < state.count; ++i)
    if (raw[i] == from) {
      first = i;
      break;
    }
  int count = 0;
  if (exact) {
    out[count++] = from;
    ++first;
  }
  for (int i = first; i < state.count && count < kMaxStack; ++i) out[count++] = raw[i] - 1;
  return count;
}

// Shared holding of the module table.
void shareTable(TIvcLogShared& s) noexcept {
  auto& lock = s.moduleTable.tableLock;
  std::int32_t v = lock.load(std::memory_order_relaxed);
  for (;;) {
    if (v == -1) {
      sched_yield();
      v = lock.load(std::memory_order_relaxed);
      continue;
    }
    if (lock.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
  }
}
void unshareTable(TIvcLogShared& s) noexcept { s.moduleTable.tableLock.fetch_sub(1, std::memory_order_release); }

// Gives up this holder's share and waits until nobody else holds the table.
void takeTableExclusive(TIvcLogShared& s) noexcept {
  unshareTable(s);
  std::int32_t expected = 0;
  while (!s.moduleTable.tableLock.compare_exchange_weak(expected, -1, std::memory_order_acquire,
                                                        std::memory_order_relaxed)) {
    expected = 0;
    sched_yield();
  }
}
// Back to one shared holding.
void releaseTableExclusive(TIvcLogShared& s) noexcept { s.moduleTable.tableLock.store(1, std::memory_order_release); }

struct ModuleRecord {
  std::uint8_t data[kBufferSize];
  std::size_t length = 0;
};

// Builds a module record's data (with module number 0) for the module
// holding `address`, from the loader's lock-free look-up, so that it can run
// inside a signal handler. False when no module holds it or the record
// would not fit.
bool buildModuleRecord(const TIvcLogShared& s, std::uintptr_t address, ModuleRecord& record, std::uintptr_t& start,
                       std::uintptr_t& finish) noexcept {
  dl_find_object found;
  if (_dl_find_object(reinterpret_cast<void*>(address), &found) != 0) return false;
  start = reinterpret_cast<std::uintptr_t>(found.dlfo_map_start);
  finish = reinterpret_cast<std::uintptr_t>(found.dlfo_map_end);
  const link_map* map = found.dlfo_link_map;
  const char* path = map && map->l_name && map->l_name[0] ? map->l_name : s.executablePath;
  const std::size_t pathLength = std::strlen(path);
  // Counted as if every byte needed its own UTF-16 unit; paths are short.
  if (5 + 3 * 9 + 5 + 2 * pathLength + 5 > kBufferSize) return false;
  std::uint8_t* p = record.data;
  *p++ = static_cast<std::uint8_t>(TIvcLogTag::UInt32);
  storeLe32(p, 0), p += 4;
  for (std::uint64_t v : {std::uint64_t{start}, std::uint64_t{finish}, std::uint64_t{start - (map ? map->l_addr : 0)}}) {
    *p++ = static_cast<std::uint8_t>(TIvcLogTag::Address);
    storeLe64(p, v), p += 8;
  }
  *p++ = static_cast<std::uint8_t>(TIvcLogTag::Text);
  std::uint8_t* countAt = p;
  p += 4;
  const auto* c = reinterpret_cast<const unsigned char*>(path);
  const auto* end = c + pathLength;
  std::size_t units = 0;
  while (c < end) {
    char32_t cp = nextCodePoint(c, end);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      storeLe16(p, static_cast<std::uint16_t>(0xD800 | (cp >> 10))), p += 2;
      storeLe16(p, static_cast<std::uint16_t>(0xDC00 | (cp & 0x3FF))), p += 2;
      units += 2;
    } else {
      storeLe16(p, static_cast<std::uint16_t>(cp)), p += 2;
      ++units;
    }
  }
  storeLe32(countAt, static_cast<std::uint32_t>(units * 2));
  // Shared objects carry no version resource here: an empty one.
  *p++ = static_cast<std::uint8_t>(TIvcLogTag::VersionResource);
  storeLe32(p, 0), p += 4;
  record.length = static_cast<std::size_t>(p - record.data);
  return true;
}

ModuleEntry* entryContaining(TIvcLogShared& s, std::uintptr_t address) noexcept {
  for (ModuleEntry& e : s.moduleTable.entries) {
    if (e.number == 0) break;
    if (address >= e.start && address < e.finish) return &e;
  }
  return nullptr;
}

// The module number of a code address, writing the module's record the first
// time it occurs in this run. Called with the table held shared, before the
// record being assembled has taken the file lock. Module records go out only
// when the file lock can be had (`writeRecords` is false inside a fault
// handler whose thread may hold it).
std::int32_t moduleNumber(TIvcLogShared& s, std::uintptr_t address, std::int32_t capture, bool writeRecords,
                          ModuleRecord& record) noexcept {
  ModuleEntry* entry = entryContaining(s, address);
  if (entry && entry->lastVerified.load(std::memory_order_relaxed) == capture) return entry->number;
  std::uintptr_t start, finish;
  if (!buildModuleRecord(s, address, record, start, finish)) return 0;
  const TIvcMd5Digest digest = Md5OfBuffer(record.data, record.length);
  if (entry && entry->digest == digest) {
    entry->lastVerified.store(capture, std::memory_order_relaxed);
    return entry->number;
  }
  if (!writeRecords) return 0;

  takeTableExclusive(s);
  entry = entryContaining(s, address);
  if (!entry) {
    ModuleEntry* oldest = nullptr;
    for (ModuleEntry& e : s.moduleTable.entries) {
      if (e.number == 0) {
        entry = &e;
        break;
      }
      if (!oldest || e.lastVerified.load(std::memory_order_relaxed) < oldest->lastVerified.load(std::memory_order_relaxed))
        oldest = &e;
    }
    if (!entry) entry = oldest;
  }
  const std::int32_t number = s.moduleTable.lastModuleNumber.fetch_add(1, std::memory_order_relaxed) + 1;
  entry->number = number;
  entry->start = start;
  entry->finish = finish;
  entry->digest = digest;
  entry->lastVerified.store(capture, std::memory_order_relaxed);
  releaseTableExclusive(s);

  storeLe32(record.data + 1, static_cast<std::uint32_t>(number));
  std::uint8_t header[kRecordHeaderSize];
  header[0] = static_cast<std::uint8_t>(TIvcLogRecordType::Module);
  storeLe32(header + 1, static_cast<std::uint32_t>(record.length));
  storeLe32(header + 5, crc32(header, 5));
  if (lockFile(s, currentThreadId())) {
    const std::uint64_t at = s.filePosition;
    s.filePosition += kRecordHeaderSize + record.length;
    writeRecordAt(s, header, record.data, record.length, at);
    unlockFile(s);
  }
  return number;
}

void resolveModules(TIvcLogShared& s, StackCapture& stack, bool writeRecords) noexcept {
  const std::int32_t capture = s.moduleTable.captureCount.fetch_add(1, std::memory_order_relaxed) + 1;
  // The module record buffer is big: it lives on the heap of the process
  // only in the fault handler's static storage or here on the stack.
  ModuleRecord record;
  shareTable(s);
  for (int i = 0; i < stack.count; ++i) stack.modules[i] = moduleNumber(s, stack.addresses[i], capture, writeRecords, record);
  unshareTable(s);
}

void writeStack(RecordWriter& w, const StackCapture& stack) noexcept {
  w.variable(TIvcLogTag::CallStack, std::size_t(stack.count) * 12,
             [&](std::uint8_t* to, std::size_t offset, std::size_t count) {
               // Pieces are whole multiples of 12 bytes except at a buffer's end.
               std::uint8_t entry[12];
               for (std::size_t i = 0; i < count;) {
                 const std::size_t index = (offset + i) / 12, within = (offset + i) % 12;
                 storeLe32(entry, static_cast<std::uint32_t>(stack.modules[index]));
                 storeLe64(entry + 4, stack.addresses[index]);
                 const std::size_t n = std::min<std::size_t>(12 - within, count - i);
                 std::memcpy(to + i, entry + within, n);
                 i += n;
               }
             });
}

// `threadId` is the thread the record is about: the writer, or the thread
// being dumped.
void writeCommon(RecordWriter& w, TIvcLogShared& s, TIvcLogRecordType type, std::int64_t counter,
                 pid_t threadId = currentThreadId()) noexcept {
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

// --- fault and dump signals ---

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction previousActions[sizeof kFatalSignals / sizeof kFatalSignals[0]];
struct sigaction previousDumpAction;
std::atomic<bool> faultHandlerActive{false};
std::atomic<bool> throwHookActive{false};
std::atomic<bool> inFatal{false};

bool faultHandlerInstalled() noexcept { return faultHandlerActive.load(std::memory_order_relaxed); }

int dumpSignal() noexcept { return SIGRTMIN + 4; }

// Everything a fatal signal's record needs, allocated before any fault.
struct FatalStorage {
  std::uint8_t buffer[kRecordHeaderSize + kBufferSize];
  StackCapture stack;
  ModuleRecord moduleRecord;
};
FatalStorage* fatalStorage = nullptr;

std::uintptr_t contextPc(void* context) noexcept {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
  return 0;
#endif
}

void writeExceptionRecord(TIvcLogShared& s, RecordWriter& w, std::int64_t counter, std::string_view className,
                          const char* message, const StackCapture& stack, const TIvcOSExceptionRecord* records) noexcept {
  writeCommon(w, s, TIvcLogRecordType::Exception, counter);
  if (!className.empty()) {
    w.bytes(TIvcLogTag::ClassName, className.data(), className.size());
    if (message) writeUtf16(w, TIvcLogTag::Text, message);
  }
  writeStack(w, stack);
  for (const TIvcOSExceptionRecord* r = records; r; r = r->next) {
    const std::uint32_t count = std::min<std::uint32_t>(r->parameterCount, 15);
    std::uint8_t value[16 + 15 * 8];
    storeLe32(value, r->code);
    storeLe32(value + 4, r->flags);
    storeLe64(value + 8, r->address);
    for (std::uint32_t i = 0; i < count; ++i) storeLe64(value + 16 + 8 * i, r->parameters[i]);
    w.bytes(TIvcLogTag::OSExceptionRecord, value, 16 + 8 * count);
  }
  finishRecord(w, s, counter);
}

void chainToPrevious(int signal, siginfo_t* info, void* context) noexcept {
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    if (kFatalSignals[i] != signal) continue;
    const struct sigaction& previous = previousActions[i];
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
      previous.sa_sigaction(signal, info, context);
      return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
      previous.sa_handler(signal);
      return;
    }
    // The default action: a fault returns to the faulting instruction and
    // meets it again; a sent signal is sent again.
    ::signal(signal, SIG_DFL);
    if (info->si_code <= 0 || signal == SIGABRT) ::raise(signal);
    return;
  }
}

// A write into the log's mapping that the file no longer backs (cut short
// by someone else, or no room left on the disk): the mapping becomes plain
// memory, so the write completes, and the writer then gives up the file.
// Only the thread holding the file writes into the mapping, and that is the
// thread this runs on.
bool recoverMappingFault(const void* address) noexcept {
  TIvcLogShared* s = activeState.load(std::memory_order_acquire);
  const auto* at = static_cast<const std::uint8_t*>(address);
  if (!s || !s->mapping || at < s->mapping || at >= s->mapping + (s->mapEnd - s->mapStart)) return false;
  const int savedErrno = errno;
  void* p = ::mmap(s->mapping, s->mapEnd - s->mapStart, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                   -1, 0);
  errno = savedErrno;
  if (p == MAP_FAILED) return false;
  s->mappingLost.store(true, std::memory_order_relaxed);
  return true;
}

// Runs on the faulting thread: only pre-allocated memory, and the file lock
// is never waited for when this thread holds it (the lock is bounded anyway).
void fatalSignalHandler(int signal, siginfo_t* info, void* context) {
  if (signal == SIGBUS && recoverMappingFault(info->si_addr)) return;
  if ((signal == SIGSEGV || signal == SIGBUS) && guardJump) siglongjmp(*guardJump, 1);
  const int savedErrno = errno;
  TIvcLogShared* s = activeState.load(std::memory_order_acquire);
  if (s && fatalStorage && !inLog && !inFatal.exchange(true)) {
    inLog = true;
    const std::int64_t counter = performanceCounter();
    FatalStorage& f = *fatalStorage;
    const std::uintptr_t pc = contextPc(context);
    f.stack.count = captureStack(f.stack.addresses, pc, true);
    const bool lockHeldHere = s->fileLock.load(std::memory_order_relaxed) == currentThreadId();
    if (!lockHeldHere) {
      const std::int32_t capture = s->moduleTable.captureCount.fetch_add(1, std::memory_order_relaxed) + 1;
      shareTable(*s);
      for (int i = 0; i < f.stack.count; ++i)
        f.stack.modules[i] = moduleNumber(*s, f.stack.addresses[i], capture, true, f.moduleRecord);
      unshareTable(*s);
      TIvcOSExceptionRecord record;
      record.code = static_cast<std::uint32_t>(signal);
      record.flags = static_cast<std::uint32_t>(info->si_code);
      record.address = pc;
      record.parameterCount = 1;
      record.parameters[0] = reinterpret_cast<std::uintptr_t>(info->si_addr);
      // Another thread holding the file finishes its record soon; if it
      // does not within a second, the record is left out.
      RecordWriter w(*s, f.buffer, 1'000'000'000);
      writeExceptionRecord(*s, w, counter, {}, nullptr, f.stack, &record);
    }
    inLog = false;
  }
  errno = savedErrno;
  chainToPrevious(signal, info, context);
}

// A thread dump in progress: the target copies its return addresses here
// from its signal handler and nothing else while it is stopped.
struct DumpSlot {
  enum Phase : int { Idle, Requested, Capturing, Done };
  std::atomic<pid_t> target{0};
  std::atomic<int> phase{Idle};
  std::uintptr_t addresses[kMaxStack];
  int count = 0;
};
DumpSlot dumpSlot;
std::atomic<bool> dumpBusy{false};

void dumpSignalHandler(int, siginfo_t*, void* context) {
  const int savedErrno = errno;
  int expected = DumpSlot::Requested;
  if (dumpSlot.target.load(std::memory_order_acquire) == currentThreadId() &&
      dumpSlot.phase.compare_exchange_strong(expected, DumpSlot::Capturing, std::memory_order_acq_rel)) {
    dumpSlot.count = captureStack(dumpSlot.addresses, contextPc(context), true);
    dumpSlot.phase.store(DumpSlot::Done, std::memory_order_release);
  }
  errno = savedErrno;
}

// --- the throw hook ---

using CxaThrow = void (*)(void*, void*, void (*)(void*));
std::atomic<CxaThrow> realCxaThrow{nullptr};

void logThrow(void* object, std::type_info* type, std::uintptr_t from) noexcept;

} // namespace
} // namespace Ivra

// Every raised C++ exception passes here on its way to the run time's own
// routine, so the log sees it with the stack where it was raised.
// Declared as the compiler knows it; <cxxabi.h> is left out for that reason.
extern "C" char* __cxa_demangle(const char* mangled, char* buffer, std::size_t* length, int* status);

extern "C" void __cxa_throw(void* object, void* typeInfo, void (*destructor)(void*)) {
  using namespace Ivra;
  auto* type = static_cast<std::type_info*>(typeInfo);
  CxaThrow real = realCxaThrow.load(std::memory_order_relaxed);
  if (!real) {
    real = reinterpret_cast<CxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    realCxaThrow.store(real, std::memory_order_relaxed);
  }
  if (throwHookActive.load(std::memory_order_relaxed) && !inLog)
    logThrow(object, type, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) - 1);
  real(object, typeInfo, destructor);
  __builtin_unreachable();
}

namespace Ivra {
namespace {

void logThrow(void* object, std::type_info* type, std::uintptr_t from) noexcept {
  TIvcLog* log = TIvcLog::Peek();
  if (!log) return;
  // The message of a class derived from std::exception.
  const std::exception* exception = nullptr;
  void* adjusted = object;
  if (typeid(std::exception).__do_catch(type, &adjusted, 1)) exception = static_cast<const std::exception*>(adjusted);
  InLogScope scope;
  int status = 0;
  char* demangled = ::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string_view className = demangled && status == 0 ? std::string_view(demangled) : std::string_view(type->name());
  TIvcLogShared* s = activeState.load(std::memory_order_acquire);
  if (s) {
    const std::int64_t counter = performanceCounter();
    StackCapture stack;
    // From the frame that raised; its entry is the exception address itself.
    stack.count = captureStack(stack.addresses, from + 1, false);
    if (stack.count > 0) stack.addresses[0] = from;
    resolveModules(*s, stack, true);
    std::uint8_t buffer[kRecordHeaderSize + kBufferSize];
    RecordWriter w(*s, buffer);
    writeExceptionRecord(*s, w, counter, className, exception ? exception->what() : nullptr, stack, nullptr);
  }
  std::free(demangled);
}

// --- opening ---

std::string executableName() {
  std::string path = TIvcModuleInfo::Instance().FileName();
  std::string name = path.substr(path.find_last_of('/') + 1);
  return name;
}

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

// Finds where this run's section goes: behind every closed section, after
// repairing an open one (a crashed run) up to its last intact record.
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

// Opens <folder>/<name>.ivl, or <name>.0.ivl to <name>.99.ivl when another
// process holds it. Never follows a link; only a regular file will do.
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

} // namespace

// --- the log object ---

IVRA_DEFINE_CLASS(TIvcLog, TIvcProcessSingleton, "Ivra.Core.Rtl.Log");
IVRA_DEFINE_CLASS(TIvcLogDumpListener, TObject, "Ivra.Core.Rtl.Log");

TIvcLog::TIvcLog() = default;

TIvcLog::~TIvcLog() = default;

TIvcLog& TIvcLog::Instance() { return logSingleton.Instance(); }

TIvcLog* TIvcLog::Peek() noexcept { return logSingleton.Peek(); }

int TIvcLog::SharedDataSize() const { return static_cast<int>(sizeof(TIvcLogShared)); }

std::string TIvcLog::ExecutableName() {
  std::string name = executableName();
  if (auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string TIvcLog::Folder() { return programFolder(UserFolder::State, "Ivra/Logs"); }

void TIvcLog::InitShared(void* data, bool isNew) {
  if (!isNew) {
    state_ = static_cast<TIvcLogShared*>(data);
    if (state_->fileHandle >= 0) installHooks();
    return;
  }
  // The CRC and the module information exist before the log, so they are
  // freed after it.
  (void)TIvcHashCrc32::Default();
  const std::string exePath = TIvcModuleInfo::Instance().FileName();
  auto* s = new (data) TIvcLogShared();
  s->moduleTable.state = s;
  s->started = 1;
  std::strncpy(s->executablePath, exePath.c_str(), sizeof s->executablePath - 1);

  const std::int64_t counter = performanceCounter();
  storeLe32(s->sectionHeader, kSectionMagic);
  storeLe64(s->sectionHeader + 12, static_cast<std::uint64_t>(counter));
  storeLe64(s->sectionHeader + 20, static_cast<std::uint64_t>(fileTimeNow()));
  storeLe64(s->sectionHeader + 28, kCounterFrequency);
  if (const TIvcModuleVersionInfo& version = TIvcModuleInfo::Instance().VersionInfo(); version.Valid) {
    storeLe16(s->sectionHeader + 36, version.FileVersion.Major);
    storeLe16(s->sectionHeader + 38, version.FileVersion.Minor);
    storeLe16(s->sectionHeader + 40, version.FileVersion.Release);
    storeLe16(s->sectionHeader + 42, version.FileVersion.Build);
    storeLe32(s->sectionHeader + 44, version.FileFlags);
  }

  const std::string folder = Folder();
  std::string path;
  if (makeFolders(folder)) s->fileHandle = openLogFile(folder, ExecutableName(), path);
  if (s->fileHandle < 0) s->lastError = errno;
  if (s->fileHandle >= 0) {
    std::strncpy(s->fileName, path.c_str(), sizeof s->fileName - 1);
    s->sectionStart = findSectionStart(s->fileHandle);
    // Whatever lay behind is gone: left there, stale records of an older run
    // could be taken for this run's after a crash.
    if (::ftruncate(s->fileHandle, static_cast<off_t>(s->sectionStart)) != 0 ||
        !writeAt(*s, s->sectionHeader, kHeaderSize, s->sectionStart))
      s->lastError = errno;
    s->filePosition = s->sectionStart + kHeaderSize;
    const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    s->mapStart = s->sectionStart / pageSize * pageSize;
    s->mapWrites = s->fileHandle >= 0;
  }
  state_ = s;
  if (s->fileHandle < 0) return;
  activeState.store(s, std::memory_order_release);
  installHooks();
  try {
    dumpListener_ = std::make_unique<TIvcLogDumpListener>(*this);
  } catch (const std::system_error& e) {
    // Without a listener the log still works; the failure is its first record.
    WriteOSErrorCode(e.code().value(), 0);
  }
}

void TIvcLog::DoneShared(bool isLast) {
  // The listener goes first: a dump in progress needs the dump signal's handler.
  if (isLast) dumpListener_.reset();
  restoreHooks();
  TIvcLogShared* s = state_;
  if (!isLast || !s) {
    state_ = nullptr;
    return;
  }
  activeState.store(nullptr, std::memory_order_release);
  if (s->fileHandle >= 0) {
    const pid_t self = currentThreadId();
    lockFile(*s, self);
    storeLe64(s->sectionHeader + 80, static_cast<std::uint64_t>(fileTimeNow()));
    storeLe64(s->sectionHeader + 88, s->filePosition - s->sectionStart - kHeaderSize);
    storeLe32(s->sectionHeader + 96, crc32(s->sectionHeader, 96));
    // The file ends with the last record: the tail grown ahead goes.
    dropMapping(*s);
    if (::ftruncate(s->fileHandle, static_cast<off_t>(s->filePosition)) != 0) s->lastError = errno;
    writeAt(*s, s->sectionHeader, kHeaderSize, s->sectionStart);
    if (s->fileHandle >= 0) ::close(s->fileHandle);
    s->fileHandle = -1;
    unlockFile(*s);
  }
  state_ = nullptr;
  s->~TIvcLogShared();
}

void TIvcLog::installHooks() {
  if (hooksInstalled_) return;
  hooksInstalled_ = true;
  if (!fatalStorage) fatalStorage = new FatalStorage();
  // Resolve now: the first throw may come from anywhere.
  if (!realCxaThrow.load()) realCxaThrow.store(reinterpret_cast<CxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw")));
  // The unwinder sets itself up on first use; do it outside any handler.
  auto probe = std::make_unique<StackCapture>();
  captureStack(probe->addresses, 0, false);

  // The thread that opens the log (the main thread) gets a signal stack of
  // its own if it has none; the factory's threads bring theirs.
  stack_t current{};
  if (isMainThread() && ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    static char mainSignalStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = mainSignalStack;
    stack.ss_size = sizeof mainSignalStack;
    ::sigaltstack(&stack, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = &fatalSignalHandler;
  // No deferral: a fault while reading an argument jumps out of the handler,
  // and the signal must not stay blocked afterwards.
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) ::sigaction(kFatalSignals[i], &action, &previousActions[i]);
  struct sigaction dump {};
  dump.sa_sigaction = &dumpSignalHandler;
  dump.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&dump.sa_mask);
  ::sigaction(dumpSignal(), &dump, &previousDumpAction);
  faultHandlerActive.store(true, std::memory_order_release);
  throwHookActive.store(true, std::memory_order_release);
}

void TIvcLog::restoreHooks() {
  if (!hooksInstalled_) return;
  hooksInstalled_ = false;
  throwHookActive.store(false, std::memory_order_release);
  faultHandlerActive.store(false, std::memory_order_release);
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) ::sigaction(kFatalSignals[i], &previousActions[i], nullptr);
  ::sigaction(dumpSignal(), &previousDumpAction, nullptr);
}

std::string TIvcLog::FileName() const { return state_ ? state_->fileName : ""; }

int TIvcLog::LastError() const noexcept { return state_ ? state_->lastError.load() : 0; }

std::string TIvcLog::DumpRequestPath() const { return dumpListener_ ? dumpListener_->Path() : std::string(); }

// --- writers ---

namespace {

void writeArgument(RecordWriter& w, const TIvcLogArgument& argument) noexcept {
  using Kind = TIvcLogArgument::Kind;
  const Kind kind = argument.kind();
  const std::int64_t i64 = argument.integer();
  const void* pointer = argument.pointer();
  switch (kind) {
  case Kind::Int32: w.u32(TIvcLogTag::Int32, static_cast<std::uint32_t>(i64)); break;
  case Kind::Boolean: w.u8(TIvcLogTag::Boolean, i64 ? 1 : 0); break;
  case Kind::Char8: w.u8(TIvcLogTag::Char8, static_cast<std::uint8_t>(i64)); break;
  case Kind::Char16: w.u16(TIvcLogTag::Char16, static_cast<std::uint16_t>(i64)); break;
  case Kind::Int64: w.u64(TIvcLogTag::Int64, static_cast<std::uint64_t>(i64)); break;
  case Kind::Currency: w.u64(TIvcLogTag::Currency, static_cast<std::uint64_t>(i64)); break;
  case Kind::Pointer: w.u64(TIvcLogTag::Address, reinterpret_cast<std::uintptr_t>(pointer)); break;
  case Kind::Extended: {
    // The 80-bit x87 format: the first 10 bytes of a long double on x86.
    std::uint8_t value[16] = {};
    static_assert(sizeof(long double) >= 10);
    const long double extended = argument.extended();
    std::memcpy(value, &extended, 10);
    w.fixed(TIvcLogTag::Extended, value, 10);
    break;
  }
  case Kind::Text: writeUtf16(w, TIvcLogTag::Text, argument.text()); break;
  case Kind::Text8: w.bytes(TIvcLogTag::Text8, argument.text().data(), argument.text().size()); break;
  case Kind::CText8:
    guarded(w, TIvcLogTag::Text8, pointer, [&] {
      const auto* p = static_cast<const char*>(pointer);
      const std::size_t n = p ? guardedLength8(p) : 0;
      w.variable(TIvcLogTag::Text8, n, [p](std::uint8_t* to, std::size_t offset, std::size_t count) {
        guardedCopy(to, p + offset, count);
      });
    });
    break;
  case Kind::CText16:
    guarded(w, TIvcLogTag::Text16, pointer, [&] {
      const auto* p = static_cast<const char16_t*>(pointer);
      const std::size_t n = p ? guardedLength16(p) : 0;
      w.variable(TIvcLogTag::Text16, n * 2, [p](std::uint8_t* to, std::size_t offset, std::size_t count) {
        guardedCopy(to, reinterpret_cast<const std::uint8_t*>(p) + offset, count);
      });
    });
    break;
  case Kind::Class:
    guarded(w, TIvcLogTag::ClassName, pointer, [&] {
      std::string_view name = pointer ? static_cast<TClass>(pointer)->name : std::string_view();
      w.variable(TIvcLogTag::ClassName, name.size(), [name](std::uint8_t* to, std::size_t offset, std::size_t count) {
        guardedCopy(to, name.data() + offset, count);
      });
    });
    break;
  case Kind::Object:
    // The object's address and class name, never its memory: objects may
    // hold keys.
    guarded(w, TIvcLogTag::Object, pointer, [&] {
      std::string_view name = pointer ? guardedClassName(pointer) : std::string_view();
      const std::size_t size = 8 + 4 + name.size() + 4;
      w.variable(TIvcLogTag::Object, size, [&](std::uint8_t* to, std::size_t offset, std::size_t count) {
        std::uint8_t head[12], tail[4] = {};
        storeLe64(head, reinterpret_cast<std::uintptr_t>(pointer));
        storeLe32(head + 8, static_cast<std::uint32_t>(name.size()));
        for (std::size_t i = 0; i < count; ++i) {
          const std::size_t at = offset + i;
          if (at < 12)
            to[i] = head[at];
          else if (at < 12 + name.size())
            guardedCopy(to + i, name.data() + (at - 12), 1);
          else
            to[i] = tail[at - 12 - name.size()];
        }
      });
    });
    break;
  }
}

// Messages and operating-system errors: the common fields, `head` (severity
// and text, or the code), the caller's stack when asked for, the arguments.
template <class Head>
void writeArgumentRecord(TIvcLogShared& s, TIvcLogRecordType type, std::int64_t counter, std::uintptr_t from,
                         unsigned options, TIvcLogArguments arguments, Head&& head) noexcept {
  InLogScope scope;
  StackCapture capture;
  const bool withStack = options & ivcLogCallStack;
  if (withStack) {
    // Made before the record takes the file lock, which module records need.
    capture.count = captureStack(capture.addresses, from, false);
    resolveModules(s, capture, true);
  }
  std::uint8_t buffer[kRecordHeaderSize + kBufferSize];
  RecordWriter w(s, buffer);
  writeCommon(w, s, type, counter);
  head(w);
  if (withStack) writeStack(w, capture);
  for (const TIvcLogArgument& a : arguments) writeArgument(w, a);
  finishRecord(w, s, counter);
}

} // namespace

void TIvcLog::WriteMessage(std::string_view text, TIvcLogArguments arguments, unsigned options, int severity) {
  writeMessage(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), text, arguments, options, severity);
}

void TIvcLog::writeMessage(std::uintptr_t from, std::string_view text, TIvcLogArguments arguments, unsigned options,
                           int severity) {
  const std::int64_t counter = performanceCounter();
  TIvcLogShared* s = state_;
  if (!s || inLog) return;
  writeArgumentRecord(*s, TIvcLogRecordType::Message, counter, from, options, arguments, [&](RecordWriter& w) {
    w.u8(TIvcLogTag::UInt8, static_cast<std::uint8_t>(severity));
    writeUtf16(w, TIvcLogTag::Text, text);
  });
}

void TIvcLog::WriteError(std::string_view text) {
  writeMessage(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), text, TIvcLogArguments(),
               ivcLogCallStack, ivcLogError);
}

void TIvcLog::WriteWarning(std::string_view text) { writeMessage(0, text, TIvcLogArguments(), 0, ivcLogWarning); }

void TIvcLog::WriteOSError(int code, TIvcLogArguments arguments, unsigned options) {
  const std::int64_t counter = performanceCounter();
  TIvcLogShared* s = state_;
  if (!s || inLog) return;
  writeArgumentRecord(*s, TIvcLogRecordType::OSError, counter,
                      reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), options, arguments,
                      [&](RecordWriter& w) { w.u32(TIvcLogTag::UInt32, static_cast<std::uint32_t>(code)); });
}

void TIvcLog::WriteOSErrorCode(int code, unsigned options) { WriteOSError(code, TIvcLogArguments(), options); }

void TIvcLog::WriteException(const TIvcOSExceptionRecord* exceptionRecord, const std::exception* exceptionObject) {
  const std::int64_t counter = performanceCounter();
  TIvcLogShared* s = state_;
  if (!s || inLog) return;
  InLogScope scope;
  std::string className;
  if (exceptionObject) {
    int status = 0;
    char* demangled = ::__cxa_demangle(typeid(*exceptionObject).name(), nullptr, nullptr, &status);
    className = demangled && status == 0 ? demangled : typeid(*exceptionObject).name();
    std::free(demangled);
  }
  StackCapture capture;
  const std::uintptr_t from = exceptionRecord ? exceptionRecord->address : 0;
  capture.count = captureStack(capture.addresses, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), false);
  if (from) {
    // The stack begins with the exception address.
    std::memmove(capture.addresses + 1, capture.addresses, sizeof(std::uintptr_t) * std::min(capture.count, kMaxStack - 1));
    capture.addresses[0] = from;
    capture.count = std::min(capture.count + 1, kMaxStack);
  }
  resolveModules(*s, capture, true);
  std::uint8_t buffer[kRecordHeaderSize + kBufferSize];
  RecordWriter w(*s, buffer);
  writeExceptionRecord(*s, w, counter, className, exceptionObject ? exceptionObject->what() : nullptr, capture,
                       exceptionRecord);
}

// --- thread dumps ---

namespace {

struct ThreadTimes {
  std::int32_t priority = 0;
  std::int64_t creation = 0, kernel = 0, user = 0;  // 100-ns units
};

// Times and priority from /proc; false when the thread is gone.
bool readThreadTimes(pid_t tid, ThreadTimes& times) {
  std::string text;
  if (!readWholeFile(fmt::format("/proc/self/task/{}/stat", tid), text)) return false;
  const auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  // Fields from the third on (state) follow the command name.
  std::vector<long long> fields;
  const char* p = text.c_str() + close + 2;
  fields.push_back(0);  // state, not a number
  while (*p && *p != ' ') ++p;
  while (*p) {
    char* end;
    fields.push_back(std::strtoll(p, &end, 10));
    if (end == p) break;
    p = end;
  }
  // fields[i] is field i + 3 of the file.
  auto field = [&](int number) { return number - 3 < static_cast<int>(fields.size()) ? fields[number - 3] : 0; };
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const auto toUnits = [ticks](long long t) { return static_cast<std::int64_t>(t) * 10'000'000 / (ticks > 0 ? ticks : 100); };
  times.user = toUnits(field(14));
  times.kernel = toUnits(field(15));
  // Higher is more urgent, as niceness is the other way round.
  times.priority = static_cast<std::int32_t>(-field(19));
  timespec boot;
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  const std::int64_t sinceBoot = std::int64_t{boot.tv_sec} * 10'000'000 + boot.tv_nsec / 100;
  times.creation = fileTimeNow() - sinceBoot + toUnits(field(22));
  return true;
}

} // namespace

bool TIvcLog::DumpThread(pid_t threadId) {
  const std::int64_t counter = performanceCounter();
  TIvcLogShared* s = state_;
  if (!s || inLog) return false;
  ThreadTimes times;
  if (!readThreadTimes(threadId, times)) return false;
  StackCapture capture;
  if (threadId == currentThreadId()) {
    capture.count = captureStack(capture.addresses, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), false);
  } else {
    // One dump at a time; the target only copies raw addresses while it is
    // stopped, and everything else happens after it runs on.
    bool expected = false;
    while (!dumpBusy.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
      expected = false;
      std::this_thread::yield();
    }
    dumpSlot.target.store(threadId, std::memory_order_release);
    dumpSlot.phase.store(DumpSlot::Requested, std::memory_order_release);
    if (::syscall(SYS_tgkill, ::getpid(), threadId, dumpSignal()) != 0) {
      dumpSlot.phase.store(DumpSlot::Idle);
      dumpBusy.store(false, std::memory_order_release);
      return false;
    }
    // A thread that blocks the signal never answers: then its stack is empty.
    const std::int64_t deadline = performanceCounter() + 1'000'000'000;
    for (;;) {
      int phase = dumpSlot.phase.load(std::memory_order_acquire);
      if (phase == DumpSlot::Done) {
        capture.count = dumpSlot.count;
        std::memcpy(capture.addresses, dumpSlot.addresses, sizeof(std::uintptr_t) * capture.count);
        break;
      }
      if (phase == DumpSlot::Requested && performanceCounter() > deadline &&
          dumpSlot.phase.compare_exchange_strong(phase, DumpSlot::Idle))
        break;
      timespec pause{0, 50'000};
      ::nanosleep(&pause, nullptr);
    }
    dumpSlot.phase.store(DumpSlot::Idle, std::memory_order_release);
    dumpSlot.target.store(0, std::memory_order_release);
    dumpBusy.store(false, std::memory_order_release);
  }
  InLogScope scope;
  resolveModules(*s, capture, true);
  std::uint8_t buffer[kRecordHeaderSize + kBufferSize];
  RecordWriter w(*s, buffer);
  writeCommon(w, *s, TIvcLogRecordType::ThreadDump, counter, threadId);
  w.u32(TIvcLogTag::Int32, static_cast<std::uint32_t>(times.priority));
  w.u64(TIvcLogTag::FileTime, static_cast<std::uint64_t>(times.creation));
  w.u64(TIvcLogTag::FileTime, static_cast<std::uint64_t>(times.kernel));
  w.u64(TIvcLogTag::FileTime, static_cast<std::uint64_t>(times.user));
  writeUtf16(w, TIvcLogTag::Text, TIvcThreadFactory::Instance().GetThreadName(threadId));
  writeStack(w, capture);
  finishRecord(w, *s, counter);
  return true;
}

void TIvcLog::DumpAllThreads() {
  const pid_t listener = dumpListener_ ? dumpListener_->ThreadId() : 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return;
  std::vector<pid_t> ids;
  while (dirent* entry = ::readdir(tasks))
    if (entry->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  ::closedir(tasks);
  for (pid_t id : ids)
    if (id != listener) DumpThread(id);
}

// --- dump listener ---

TIvcLogDumpListener::TIvcLogDumpListener(TIvcLog& log) : log_(log) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder = runtime && runtime[0] == '/' ? std::string(runtime) : TIvcLog::Folder();
  path_ = fmt::format("{}/{}.{}.Dump", folder, executableName(), ::getpid());
  // Only the user may write to it; a left-over of an earlier process with the
  // same id is replaced.
  ::unlink(path_.c_str());
  if (::mkfifo(path_.c_str(), 0600) != 0) raiseLastOsError("mkfifo");
  // Read and write, so that the pipe never reports end of file between writers.
  fifo_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  struct stat st;
  if (fifo_ < 0 || ::fstat(fifo_, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::getuid()) {
    const int error = fifo_ < 0 ? errno : EPERM;
    if (fifo_ >= 0) ::close(fifo_);
    ::unlink(path_.c_str());
    raiseOsError(error, "open");
  }
  thread_ = TIvcThreadFactory::Instance().CreateThread(nullptr, threadId_, className(),
                                                       [this](void* argument) { run(argument); });
  if (!thread_) {
    const int error = errno;
    ::close(fifo_);
    ::unlink(path_.c_str());
    raiseOsError(error, "CreateThread");
  }
}

TIvcLogDumpListener::~TIvcLogDumpListener() {
  stopEvent_.set();
  if (thread_) {
    waitForSingle(thread_->ended(), false);
    thread_->join();
  }
  if (fifo_ >= 0) ::close(fifo_);
  ::unlink(path_.c_str());
}

void TIvcLogDumpListener::run(void*) {
  ThreadLoop& loop = ThreadLoop::current();
  const std::uint64_t watch = loop.watch(fifo_, EPOLLIN, [this](std::uint32_t) { requested(); });
  WaitForSingleAlertable(stopEvent_, false);
  loop.unwatch(watch);
  delay_.Close();
}

void TIvcLogDumpListener::requested() {
  // Any number of bytes written meanwhile is one request.
  char bytes[256];
  while (::read(fifo_, bytes, sizeof bytes) > 0) {
  }
  const std::int64_t since = performanceCounter() - lastDump_;
  if (lastDump_ == 0 || since >= 1'000'000'000) {
    dump();
  } else if (!(delay_.Flags() & TIvcWaitableTimer::kArmed)) {
    delay_.Start(0, false, -(1'000'000'000 - since) / 100 - 1, [this](std::uint32_t, std::uint32_t) {
      delay_.Stop(false);
      dump();
    });
  }
}

void TIvcLogDumpListener::dump() {
  lastDump_ = performanceCounter();
  log_.DumpAllThreads();
}

} // namespace Ivra
