/*
 * Writes the process's binary log: messages, system errors, exceptions and thread dumps become
 * tagged records in one section of a log file. InitShared opens the file, writes the section
 * header and publishes the shared state before the signal hooks and the dump listener start;
 * DoneShared undoes this in reverse and completes the header. Each writer takes the time first,
 * returns at once when there is no state or the thread is already inside the log, and resolves any
 * stack before a RecordWriter takes the file lock. Arguments given as bare pointers are read under
 * a guard that turns a fault into an "unreadable" field.
 */
#include "Frameworks/Core/Rtl/Log.h"

#include <dirent.h>
#include <setjmp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <new>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Clock.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Core/Rtl/LogDumps.h"
#include "Frameworks/Core/Rtl/LogFile.h"
#include "Frameworks/Core/Rtl/LogHooks.h"
#include "Frameworks/Core/Rtl/LogStacks.h"
#include "Frameworks/Core/Rtl/LogWriter.h"
#include "Frameworks/Core/Rtl/ModuleInfo.h"
#include "Frameworks/Core/Rtl/Paths.h"
#include "Frameworks/Core/Rtl/ThreadIds.h"

namespace Ivra {

using namespace logDetail;

namespace {

constinit TIvcSingleton<TIvcLog> logSingleton;

// --- guarded reads of arguments ---

// The fault handler runs without deferral, so the mask at the jump back is the
// one of the read; a thread sanitizer delivers signals on its own terms and
// leaves them blocked, so there the mask must be put back.
#if defined(__SANITIZE_THREAD__)
constexpr int kSaveSignalMask = 1;
#else
constexpr int kSaveSignalMask = 0;
#endif

// Walks a string whose pointer may be bad. The volatile reads keep the compiler from replacing the
// loop with a library call, and the sanitizers are off because they would report the bad read
// before the fault handler could recover from it. Nothing here needs a destructor, since a fault
// jumps straight out of the frame.
__attribute__((noinline, no_sanitize("address", "undefined"))) std::size_t guardedLength8(const char* p) noexcept {
  const volatile char* q = p;
  std::size_t n = 0;
  while (q[n]) ++n;
  return n;
}

// Counts 16-bit units, not bytes; the caller doubles the result for the field size.
__attribute__((noinline, no_sanitize("address", "undefined"))) std::size_t guardedLength16(const char16_t* p) noexcept {
  const volatile char16_t* q = p;
  std::size_t n = 0;
  while (q[n]) ++n;
  return n;
}

// Only `from` may be unreadable; `to` must be valid for `count` bytes. Copying byte by byte
// through volatile keeps this from becoming a memcpy, which would be instrumented or intercepted.
__attribute__((noinline, no_sanitize("address", "undefined"))) void guardedCopy(std::uint8_t* to, const void* from,
                                                                                std::size_t count) noexcept {
  const volatile std::uint8_t* q = static_cast<const std::uint8_t*>(from);
  for (std::size_t i = 0; i < count; ++i) to[i] = q[i];
}

// The address may hold no live object, so the call stands in a function of its own, to be run
// under guarded.
__attribute__((noinline, no_sanitize("address", "undefined"))) std::string_view guardedClassName(const void* object) noexcept {
  return static_cast<const TObject*>(object)->className();
}

// The value is the tag the field would have had, then the address low byte first: 0x1000 is stored
// as 00 10 and six zero bytes.
void writeUnreadable(RecordWriter& w, TIvcLogTag tag, const void* address) {
  std::uint8_t value[9];
  value[0] = static_cast<std::uint8_t>(tag);
  storeLe64(value + 1, reinterpret_cast<std::uintptr_t>(address));
  w.fixed(TIvcLogTag::Unreadable, value, 9);
}

// Runs `read` (which writes one field) so that a fault while reading the
// argument drops the partial field and writes an "unreadable" field instead.
template <class Read>
void guarded(RecordWriter& w, TIvcLogTag tag, const void* address, Read&& read) {
  // With no handler to jump back, a guard would have no effect, so the read runs plainly.
  if (!faultHandlerInstalled()) {
    read();
    return;
  }
  // Taken before the read writes anything, so that dropTo can take back a field that was begun but
  // not finished.
  const std::uint64_t mark = w.mark();
  sigjmp_buf jump;
  sigjmp_buf* const previous = guardJump;
  // The guard goes when the read ends, however it ends.
  struct Restore {
    sigjmp_buf* previous;
    ~Restore() { guardJump = previous; }
  } restore{previous};
  // Returns 0 when the jump point is set and nonzero when the fault handler jumps here. The guard
  // is armed only after `jump` is filled. The jump runs no destructors of the frames it leaves, so
  // `read` must hold nothing that needs one. `mark` and `previous` are not changed after this
  // point and keep their values across the jump.
  if (sigsetjmp(jump, kSaveSignalMask) == 0) {
    guardJump = &jump;
    read();
    return;
  }
  // Disarmed before the replacement field is written, so a fault in that writing cannot jump back
  // here and repeat the recovery.
  guardJump = previous;
  w.dropTo(mark);
  writeUnreadable(w, tag, address);
}

} // namespace

// --- the log object ---

IVRA_DEFINE_CLASS(TIvcLog, TIvcProcessSingleton, "Ivra.Core.Rtl.Log");

TIvcLog::TIvcLog() = default;

TIvcLog::~TIvcLog() = default;

TIvcLog& TIvcLog::Instance() { return logSingleton.Instance(); }

TIvcLog* TIvcLog::Peek() noexcept { return logSingleton.Peek(); }

int TIvcLog::SharedDataSize() const { return static_cast<int>(sizeof(TIvcLogShared)); }

// Drops the last extension: "tool.bin" gives "tool" and "a.b.c" gives "a.b". A leading dot is no
// extension, so ".tool" stays whole.
std::string TIvcLog::ExecutableName() {
  std::string name = logDetail::executableName();
  if (auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string TIvcLog::Folder() { return programFolder(UserFolder::State, "Ivra/Logs"); }

// `data` is the caller's block of SharedDataSize bytes. When it is not new, the log in it is
// already running and this object only attaches to it and installs its hooks.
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
  // The counter, the wall clock and the counter frequency are stored together, so that the counter
  // in a record can be turned into a time of day. The fields at 80, 88 and 96 wait for DoneShared.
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
  SectionStart start;
  if (s->fileHandle >= 0) {
    std::strncpy(s->fileName, path.c_str(), sizeof s->fileName - 1);
    start = findSectionStart(s->fileHandle);
    s->sectionStart = start.position;
    // Whatever lay behind is gone: left there, stale records of an older run
    // could be taken for this run's after a crash. A file that cannot be cut
    // there is given up, as after any failed write.
    if (::ftruncate(s->fileHandle, static_cast<off_t>(s->sectionStart)) != 0)
      failFile(*s, errno);
    else
      writeAt(*s, s->sectionHeader, kHeaderSize, s->sectionStart);
    s->filePosition = s->sectionStart + kHeaderSize;
    const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // A mapping must start on a page boundary, so the section start is rounded down: 10000 with
    // 4096-byte pages gives 8192.
    s->mapStart = s->sectionStart / pageSize * pageSize;
    // Looks at the handle again because a failed cut or header write above may have given the file
    // up.
    s->mapWrites = s->fileHandle >= 0;
  }
  // Set even when no file could be opened, so that LastError can still tell why.
  state_ = s;
  if (s->fileHandle < 0) return;
  // The release order lets a reader that acquires the pointer see the finished state. It comes
  // before installHooks so that a handler which fires at once finds the log.
  activeState.store(s, std::memory_order_release);
  installHooks();
  // Reported only now because WriteMessage needs state_ and an open file.
  if (start.damaged) {
    const TIvcLogArgument found[] = {static_cast<std::int64_t>(start.position),
                                     static_cast<std::int64_t>(start.statedLength),
                                     static_cast<std::int64_t>(start.fileSize)};
    WriteMessage("Damaged log file: a section ran past the file's end and was dropped with what followed it", found,
                 0, ivcLogWarning);
  }
  try {
    dumpListener_ = std::make_unique<TIvcLogDumpListener>(*this);
  } catch (const std::system_error& e) {
    // Without a listener the log still works; the failure is its first record.
    WriteOSErrorCode(e.code().value(), 0);
  }
}

// An object that is not the last one only detaches; the file and the shared state stay for the
// others.
void TIvcLog::DoneShared(bool isLast) {
  // The listener goes first: a dump in progress needs the dump signal's handler.
  if (isLast) stopDumpListener();
  restoreHooks();
  TIvcLogShared* s = state_;
  if (!isLast || !s) {
    state_ = nullptr;
    return;
  }
  activeState.store(nullptr, std::memory_order_release);
  if (s->fileHandle >= 0) {
    const pid_t self = currentThreadId();
    // Held until the file is closed, so that no record is half written when the header gets its
    // final length.
    lockFile(*s, self);
    storeLe64(s->sectionHeader + 80, static_cast<std::uint64_t>(fileTimeNow()));
    // The length of the records alone, without the header: a section with no records states 0.
    storeLe64(s->sectionHeader + 88, s->filePosition - s->sectionStart - kHeaderSize);
    // Covers bytes 0 to 95 and so must follow the two stores above; the CRC itself lies just
    // behind them.
    storeLe32(s->sectionHeader + 96, crc32(s->sectionHeader, 96));
    // The file ends with the last record: the tail grown ahead goes.
    dropMapping(*s);
    // Cut only after the mapping is gone, since touching a mapped page past the file's end raises
    // SIGBUS.
    if (::ftruncate(s->fileHandle, static_cast<off_t>(s->filePosition)) != 0) s->lastError = errno;
    writeAt(*s, s->sectionHeader, kHeaderSize, s->sectionStart);
    if (s->fileHandle >= 0) ::close(s->fileHandle);
    s->fileHandle = -1;
    unlockFile(*s);
  }
  state_ = nullptr;
  // Matches the placement new in InitShared. The memory stays the caller's, and the unlock above
  // must come first because the lock belongs to this state.
  s->~TIvcLogShared();
}

void TIvcLog::stopSingleton(TIvcLog* log) noexcept { log->stopDumpListener(); }

// The thread ends while the listener is still there: a dump it is making asks
// for the listener's thread id.
void TIvcLog::stopDumpListener() noexcept {
  if (dumpListener_) dumpListener_->Stop();
  dumpListener_.reset();
}

// The flag makes repeated calls harmless and lets restoreHooks undo only what this object
// installed.
void TIvcLog::installHooks() {
  if (hooksInstalled_) return;
  hooksInstalled_ = true;
  installFaultHooks();
  installDumpHandler();
}

void TIvcLog::restoreHooks() {
  if (!hooksInstalled_) return;
  hooksInstalled_ = false;
  restoreFaultHooks();
  restoreDumpHandler();
}

std::string TIvcLog::FileName() const { return state_ ? state_->fileName : ""; }

int TIvcLog::LastError() const noexcept { return state_ ? state_->lastError.load() : 0; }

std::string TIvcLog::DumpRequestPath() const { return dumpListener_ ? dumpListener_->Path() : std::string(); }

// --- writers ---

namespace {

// Values and texts of known length are written directly. Kinds that hold only a pointer to follow
// go through guarded, because even finding their length can fault.
void writeArgument(RecordWriter& w, const TIvcLogArgument& argument) {
  using Kind = TIvcLogArgument::Kind;
  const Kind kind = argument.kind();
  const std::int64_t i64 = argument.integer();
  const void* pointer = argument.pointer();
  switch (kind) {
  // The cast keeps the low 32 bits, so -1 is stored as 0xFFFFFFFF.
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
      // A null pointer gives an empty text, not an unreadable field. The length is measured first
      // because the field's size is passed ahead of its bytes; the copy is guarded as well, since
      // another thread may free the text in between.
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
      // Sizes and offsets are in bytes here: three units make 6 bytes, which is why the copy steps
      // through a byte pointer.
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
      // Address, name length, name and four zero bytes: a name of 7 characters makes 23 bytes,
      // with the name at 12 to 18 and the zeros at 19 to 22.
      const std::size_t size = 8 + 4 + name.size() + 4;
      w.variable(TIvcLogTag::Object, size, [&](std::uint8_t* to, std::size_t offset, std::size_t count) {
        std::uint8_t head[12], tail[4] = {};
        storeLe64(head, reinterpret_cast<std::uintptr_t>(pointer));
        storeLe32(head + 8, static_cast<std::uint32_t>(name.size()));
        // A piece may start and end anywhere in the field, so each byte finds its own source:
        // offset 10 with count 4 takes head[10], head[11] and the first two characters of the
        // name.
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
                         unsigned options, TIvcLogArguments arguments, Head&& head) {
  // Marks the thread as inside the log, so that a writer called from within this one returns at
  // once instead of entering again.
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
  // The return address must be taken here, in the function the user calls; one level deeper it
  // would point into the log itself.
  writeMessage(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), text, arguments, options, severity);
}

void TIvcLog::writeMessage(std::uintptr_t from, std::string_view text, TIvcLogArguments arguments, unsigned options,
                           int severity) {
  // Read before anything else, so the record carries the time of the call and not that of a later
  // lock or stack walk.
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

// No stack is asked for, so the starting address is not used and 0 will do.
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

// Either argument may be null; the record then lacks a class name and text, or a fault address.
void TIvcLog::WriteException(const TIvcOSExceptionRecord* exceptionRecord, const std::exception* exceptionObject) {
  const std::int64_t counter = performanceCounter();
  TIvcLogShared* s = state_;
  if (!s || inLog) return;
  InLogScope scope;
  std::string className;
  if (exceptionObject) {
    int status = 0;
    // typeid on the dereferenced object gives its dynamic type, so a std::runtime_error is named
    // as such. The demangled name is a malloc block or null, both of which std::free accepts; on
    // failure the mangled name is used.
    char* demangled = abi::__cxa_demangle(typeid(*exceptionObject).name(), nullptr, nullptr, &status);
    className = demangled && status == 0 ? demangled : typeid(*exceptionObject).name();
    std::free(demangled);
  }
  StackCapture capture;
  const std::uintptr_t from = exceptionRecord ? exceptionRecord->address : 0;
  capture.count = captureStack(capture.addresses, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), false);
  // The addresses move up one place to make room. At most kMaxStack - 1 of them move, so a full
  // array loses its last entry and the count stays at kMaxStack.
  if (from) {
    // The stack begins with the exception address.
    std::memmove(capture.addresses + 1, capture.addresses, sizeof(std::uintptr_t) * std::min(capture.count, kMaxStack - 1));
    capture.addresses[0] = from;
    capture.count = std::min(capture.count + 1, kMaxStack);
  }
  // Done before the RecordWriter exists, for the same lock order as in writeArgumentRecord.
  resolveModules(*s, capture, true);
  std::uint8_t buffer[kRecordHeaderSize + kBufferSize];
  RecordWriter w(*s, buffer);
  writeExceptionRecord(*s, w, counter, className, exceptionObject ? exceptionObject->what() : nullptr, capture,
                       exceptionRecord);
}

// --- thread dumps ---

bool TIvcLog::DumpThread(pid_t threadId) {
  TIvcLogShared* s = state_;
  if (!s || inLog) return false;
  return dumpThread(*s, threadId, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

void TIvcLog::DumpAllThreads() {
  // Without a listener this is 0, which is no thread's id, so no thread is left out.
  const pid_t listener = dumpListener_ ? dumpListener_->ThreadId() : 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return;
  std::vector<pid_t> ids;
  while (dirent* entry = ::readdir(tasks))
    if (entry->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  ::closedir(tasks);
  // The ids were collected and the directory closed before the first dump. A thread may have ended
  // since then, so a dump that fails is passed over and the rest go on.
  for (pid_t id : ids)
    if (id != listener) DumpThread(id);
}

} // namespace Ivra
