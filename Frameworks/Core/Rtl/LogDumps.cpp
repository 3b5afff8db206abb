/*
 * Records the call stack of a thread by having the thread copy it in a signal handler. dumpThread
 * claims one process-wide slot, names the target in it and sends the signal; the handler fills the
 * slot, and dumpThread then resolves modules and writes the record on its own thread. The slot
 * holds one dump, so dumpBusy stays set from the request until the slot is reset. The listener's
 * thread watches a named pipe, limits how often requests lead to dumps, and passes them to the
 * log's DumpAllThreads.
 */
#include "Frameworks/Core/Rtl/LogDumps.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/Clock.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Rtl/LogFile.h"
#include "Frameworks/Core/Rtl/LogStacks.h"
#include "Frameworks/Core/Rtl/LogWriter.h"
#include "Frameworks/Core/Rtl/Paths.h"
#include "Frameworks/Core/Rtl/ThreadIds.h"
#include "Frameworks/Core/Rtl/Threads.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvcLogDumpListener, TObject, "Ivra.Core.Rtl.LogDumps");

namespace logDetail {
namespace {

int dumpSignal() noexcept { return SIGRTMIN + 4; }

struct sigaction previousDumpAction;

// A thread dump in progress: the target copies its return addresses here
// from its signal handler and nothing else while it is stopped.
struct DumpSlot {
  // dumpThread sets Requested, the handler Capturing and Done. In between, addresses and count
  // belong to the handler; they may be read only once Done is seen.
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
  // A signal that arrives after dumpThread has given up finds the phase Idle, or another target,
  // and does nothing. The exchange also lets only one run of the handler take the request.
  if (dumpSlot.target.load(std::memory_order_acquire) == currentThreadId() &&
      dumpSlot.phase.compare_exchange_strong(expected, DumpSlot::Capturing, std::memory_order_acq_rel)) {
    dumpSlot.count = captureStack(dumpSlot.addresses, contextPc(context), true);
    dumpSlot.phase.store(DumpSlot::Done, std::memory_order_release);
  }
  errno = savedErrno;
}

struct ThreadTimes {
  std::int32_t priority = 0;
  std::int64_t creation = 0, kernel = 0, user = 0;  // 100-ns units
};

// Times and priority from /proc; false when the thread is gone.
bool readThreadTimes(pid_t tid, ThreadTimes& times) {
  std::string text;
  if (!readWholeFile(fmt::format("/proc/self/task/{}/stat", tid), text)) return false;
  // The command name stands in parentheses and may itself contain spaces and parentheses, so only
  // the last one marks its end.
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
  // At 100 ticks a second, 250 ticks become 250 * 10,000,000 / 100 = 25,000,000 units, or 2.5
  // seconds.
  const auto toUnits = [ticks](long long t) { return static_cast<std::int64_t>(t) * 10'000'000 / (ticks > 0 ? ticks : 100); };
  times.user = toUnits(field(14));
  times.kernel = toUnits(field(15));
  // Higher is more urgent, as niceness is the other way round.
  times.priority = static_cast<std::int32_t>(-field(19));
  timespec boot;
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  const std::int64_t sinceBoot = std::int64_t{boot.tv_sec} * 10'000'000 + boot.tv_nsec / 100;
  // Now less the time since boot is the moment of booting; field 22 is the thread's start counted
  // from there.
  times.creation = fileTimeNow() - sinceBoot + toUnits(field(22));
  return true;
}

} // namespace

void installDumpHandler() noexcept {
  struct sigaction dump {};
  dump.sa_sigaction = &dumpSignalHandler;
  dump.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&dump.sa_mask);
  ::sigaction(dumpSignal(), &dump, &previousDumpAction);
}

void restoreDumpHandler() noexcept { ::sigaction(dumpSignal(), &previousDumpAction, nullptr); }

bool dumpThread(TIvcLogShared& s, pid_t threadId, std::uintptr_t from) {
  const std::int64_t counter = performanceCounter();
  ThreadTimes times;
  if (!readThreadTimes(threadId, times)) return false;
  StackCapture capture;
  if (threadId == currentThreadId()) {
    capture.count = captureStack(capture.addresses, from, false);
  } else {
    // One dump at a time; the target only copies raw addresses while it is
    // stopped, and everything else happens after it runs on.
    bool expected = false;
    while (!dumpBusy.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
      // A failed exchange stores the value it found in expected; left at true, the next try would
      // succeed while another dump still holds the slot.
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
      // Giving up is also an exchange from Requested: if the handler has started just then, it
      // fails and the loop goes on to Done, as the handler is still writing to addresses.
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
  resolveModules(s, capture, true);
  std::uint8_t buffer[kRecordHeaderSize + kBufferSize];
  RecordWriter w(s, buffer);
  writeCommon(w, s, TIvcLogRecordType::ThreadDump, counter, threadId);
  // The cast keeps the bits of a negative priority: niceness 5 gives -5, stored as 0xFFFFFFFB
  // under the Int32 tag.
  w.u32(TIvcLogTag::Int32, static_cast<std::uint32_t>(times.priority));
  w.u64(TIvcLogTag::FileTime, static_cast<std::uint64_t>(times.creation));
  w.u64(TIvcLogTag::FileTime, static_cast<std::uint64_t>(times.kernel));
  w.u64(TIvcLogTag::FileTime, static_cast<std::uint64_t>(times.user));
  writeUtf16(w, TIvcLogTag::Text, TIvcThreadFactory::Instance().GetThreadName(threadId));
  writeStack(w, capture);
  finishRecord(w, s, counter);
  return true;
}

} // namespace logDetail

// --- dump listener ---

TIvcLogDumpListener::TIvcLogDumpListener(TIvcLog& log) : log_(log) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder = runtime && runtime[0] == '/' ? std::string(runtime) : TIvcLog::Folder();
  path_ = fmt::format("{}/{}.{}.Dump", folder, logDetail::executableName(), ::getpid());
  // Only the user may write to it; a left-over of an earlier process with the
  // same id is replaced.
  ::unlink(path_.c_str());
  if (::mkfifo(path_.c_str(), 0600) != 0) raiseLastOsError("mkfifo");
  // Read and write, so that the pipe never reports end of file between writers.
  fifo_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  struct stat st;
  // The path could have changed between mkfifo and open, so the descriptor itself is checked. A
  // destructor does not run when its constructor throws, hence the cleanup by hand here and below.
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
  Stop();
  if (fifo_ >= 0) ::close(fifo_);
  ::unlink(path_.c_str());
}

void TIvcLogDumpListener::Stop() noexcept {
  stopEvent_.set();
  if (thread_) {
    waitForSingle(thread_->ended(), false);
    thread_->join();
  }
}

void TIvcLogDumpListener::run(void*) {
  ThreadLoop& loop = ThreadLoop::current();
  const std::uint64_t watch = loop.watch(fifo_, EPOLLIN, [this](std::uint32_t) { requested(); });
  // The pipe and timer callbacks run inside this wait, on this thread, so lastDump_ needs no lock,
  // and a dump that has begun ends before the wait can return.
  WaitForSingleAlertable(stopEvent_, false);
  loop.unwatch(watch);
  delay_.Close();
}

void TIvcLogDumpListener::requested() {
  // Any number of bytes written meanwhile is one request.
  char bytes[256];
  // The descriptor is non-blocking, so read fails once the pipe is empty and the loop ends. A
  // blocking one would hang here, since the listener itself counts as a writer.
  while (::read(fifo_, bytes, sizeof bytes) > 0) {
  }
  const std::int64_t since = performanceCounter() - lastDump_;
  if (lastDump_ == 0 || since >= 1'000'000'000) {
    dump();
  } else if (!(delay_.Flags() & TIvcWaitableTimer::kArmed)) {
    // A request 0.3 s after the last dump starts the timer with -700,000,000 / 100 - 1 =
    // -7,000,001 units of 100 ns, just over the remaining 0.7 s. Further requests that find the
    // timer armed join that dump.
    delay_.Start(0, false, -(1'000'000'000 - since) / 100 - 1, [this](std::uint32_t, std::uint32_t) {
      delay_.Stop(false);
      dump();
    });
  }
}

void TIvcLogDumpListener::dump() {
  // Taken before the dump, so the second is counted from its start, not its end.
  lastDump_ = performanceCounter();
  log_.DumpAllThreads();
}

} // namespace Ivra
