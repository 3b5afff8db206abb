// The diagnostic log's writer: the state every writer shares, records copied
// into a shared mapping of the file (or written with plain system calls when no
// mapping can be had), the file lock, and the assembly of one record in pieces.
// Signal handlers write through here too: nothing allocates, nothing blocks
// for ever.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Rtl/LogFile.h"
#include "Frameworks/Core/Rtl/LogStacks.h"
#include "Frameworks/Core/Rtl/ThreadIds.h"

namespace Ivra {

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
  std::uint8_t sectionHeader[logDetail::kHeaderSize] = {};
  std::atomic<std::int64_t> previousRecordCounter{0};
  std::uint64_t sectionStart = 0;
  std::int32_t started = 0;
  logDetail::ModuleTable moduleTable;
  char fileName[PATH_MAX] = {};
  char executablePath[PATH_MAX] = {};
};

namespace logDetail {

// The state of the open log, for the signal handlers and the throw hook.
extern std::atomic<TIvcLogShared*> activeState;

// Set while this thread writes a record: exceptions raised meanwhile are not
// logged, and a fault while reading an argument is recovered from.
extern constinit thread_local bool inLog;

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
void dropMapping(TIvcLogShared& s) noexcept;
// From now on records are assembled but nothing reaches the file.
void failFile(TIvcLogShared& s, int error) noexcept;
bool writeAt(TIvcLogShared& s, const void* data, std::size_t size, std::uint64_t position) noexcept;
// A whole record: its data first and its header last, so that a header found
// in the file always stands before whole data, whenever the process dies.
bool writeRecordAt(TIvcLogShared& s, const std::uint8_t* header, const std::uint8_t* data, std::size_t length,
                   std::uint64_t position) noexcept;

// The file lock: compare-and-swap of 0 to the thread id, yielding meanwhile.
// Not re-entrant. `limitNs` bounds the wait for callers that must not hang.
bool lockFile(TIvcLogShared& s, pid_t self, std::int64_t limitNs = -1) noexcept;
void unlockFile(TIvcLogShared& s) noexcept;

// Assembles one record in a buffer of 64 KiB of data behind the header. A
// field that does not fit flushes the buffer: the first flush takes the file
// lock and writes a provisional header; the final header is written over it.
class RecordWriter {
  static constexpr std::string_view ivraModule = "Ivra.Core.Rtl.LogWriter";

public:
  // The field writers check that each tag goes with its kind of value; they
  // raise EAssertionFailed when it does not, as does a flush of nothing.
  RecordWriter(TIvcLogShared& s, std::uint8_t* buffer, std::int64_t lockLimitNs = -1) noexcept
      : s_(s), buffer_(buffer), data_(buffer + kRecordHeaderSize), lockLimitNs_(lockLimitNs) {}
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  // A record left unfinished (a consistency check raised while it was being
  // assembled) is dropped: the next record is written over what went out.
  ~RecordWriter() {
    if (flushed_ && !finished_ && !lockFailed_) s_.filePosition = recordStart_;
    if (locked_) unlockFile(s_);
  }

  void begin(TIvcLogRecordType type) noexcept { buffer_[0] = static_cast<std::uint8_t>(type); }

  void fixed(TIvcLogTag tag, const void* value, std::size_t size) {
    const auto t = static_cast<std::uint8_t>(tag);
    IVC_ASSERT(fieldSize(t) == size && size != 0);
    room(1 + size);
    data_[length_] = t;
    std::memcpy(data_ + length_ + 1, value, size);
    length_ += 1 + size;
    total_ += 1 + size;
  }
  void u8(TIvcLogTag tag, std::uint8_t v) { fixed(tag, &v, 1); }
  void u16(TIvcLogTag tag, std::uint16_t v) {
    std::uint8_t b[2];
    storeLe16(b, v);
    fixed(tag, b, 2);
  }
  void u32(TIvcLogTag tag, std::uint32_t v) {
    std::uint8_t b[4];
    storeLe32(b, v);
    fixed(tag, b, 4);
  }
  void u64(TIvcLogTag tag, std::uint64_t v) {
    std::uint8_t b[8];
    storeLe64(b, v);
    fixed(tag, b, 8);
  }

  // A variable-size field whose bytes are produced by `fill(destination, offset, count)`.
  template <class Fill>
  void variable(TIvcLogTag tag, std::size_t size, Fill&& fill) {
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
  void bytes(TIvcLogTag tag, const void* data, std::size_t size) {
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
    finished_ = true;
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
    std::atomic_signal_fence(std::memory_order_seq_cst);  // as in writeRecordAt
    return writeAt(s_, header, kRecordHeaderSize, recordStart_) && ok;
  }

private:
  void room(std::size_t size) {
    if (length_ + size > kBufferSize) flush();
  }

  bool takeLock() noexcept {
    if (!locked_) locked_ = lockFile(s_, currentThreadId(), lockLimitNs_);
    return locked_;
  }

  void flush() {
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
  bool finished_ = false;
};

// UTF-8 to UTF-16: one code point from `p`, U+FFFD for a malformed sequence.
char32_t nextCodePoint(const unsigned char*& p, const unsigned char* end) noexcept;
// A text field of the system's text (UTF-8), stored as UTF-16.
void writeUtf16(RecordWriter& w, TIvcLogTag tag, std::string_view text);

// The fields every record of types 2 to 5 begins with. `threadId` is the
// thread the record is about: the writer, or the thread being dumped.
void writeCommon(RecordWriter& w, TIvcLogShared& s, TIvcLogRecordType type, std::int64_t counter,
                 pid_t threadId = currentThreadId());
void finishRecord(RecordWriter& w, TIvcLogShared& s, std::int64_t counter) noexcept;

} // namespace logDetail
} // namespace Ivra
