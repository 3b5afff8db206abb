#include "Frameworks/Core/Rtl/LogHooks.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Clock.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Rtl/LogStacks.h"
#include "Frameworks/Core/Rtl/LogWriter.h"
#include "Frameworks/Core/Rtl/ThreadIds.h"

namespace Ivra::logDetail {

constinit thread_local sigjmp_buf* guardJump = nullptr;

namespace {

// --- fault signals ---

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction previousActions[sizeof kFatalSignals / sizeof kFatalSignals[0]];
std::atomic<bool> faultHandlerActive{false};
std::atomic<bool> throwHookActive{false};
std::atomic<bool> inFatal{false};

// Everything a fatal signal's record needs, allocated before any fault.
struct FatalStorage {
  std::uint8_t buffer[kRecordHeaderSize + kBufferSize];
  StackCapture stack;
  ModuleRecord moduleRecord;
};
FatalStorage* fatalStorage = nullptr;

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
      resolveModules(*s, f.stack, true, f.moduleRecord);
      TIvcOSExceptionRecord record;
      record.code = static_cast<std::uint32_t>(signal);
      record.flags = static_cast<std::uint32_t>(info->si_code);
      record.address = pc;
      record.parameterCount = 1;
      record.parameters[0] = reinterpret_cast<std::uintptr_t>(info->si_addr);
      // Another thread holding the file finishes its record soon; if it
      // does not within a second, the record is left out. So is a record
      // that fails the writer's checks: nothing can raise from here.
      try {
        RecordWriter w(*s, f.buffer, 1'000'000'000);
        writeExceptionRecord(*s, w, counter, {}, nullptr, f.stack, &record);
      } catch (...) {
      }
    }
    inLog = false;
  }
  errno = savedErrno;
  chainToPrevious(signal, info, context);
}

// --- the throw hook ---

using CxaThrow = void (*)(void*, void*, void (*)(void*));
std::atomic<CxaThrow> realCxaThrow{nullptr};

void logThrow(void* object, std::type_info* type, std::uintptr_t from) noexcept;

} // namespace
} // namespace Ivra::logDetail

// Every raised C++ exception passes here on its way to the run time's own
// routine, so the log sees it with the stack where it was raised.
// Declared as the compiler knows it; <cxxabi.h> is left out for that reason.
extern "C" char* __cxa_demangle(const char* mangled, char* buffer, std::size_t* length, int* status);

extern "C" void __cxa_throw(void* object, void* typeInfo, void (*destructor)(void*)) {
  using namespace Ivra::logDetail;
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

namespace Ivra::logDetail {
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
    // A record that fails the writer's checks is left out: raising here would
    // take the place of the exception on its way.
    try {
      RecordWriter w(*s, buffer);
      writeExceptionRecord(*s, w, counter, className, exception ? exception->what() : nullptr, stack, nullptr);
    } catch (...) {
    }
  }
  std::free(demangled);
}

} // namespace

bool faultHandlerInstalled() noexcept { return faultHandlerActive.load(std::memory_order_relaxed); }

void writeExceptionRecord(TIvcLogShared& s, RecordWriter& w, std::int64_t counter, std::string_view className,
                          const char* message, const StackCapture& stack, const TIvcOSExceptionRecord* records) {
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

void installFaultHooks() {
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
  faultHandlerActive.store(true, std::memory_order_release);
  throwHookActive.store(true, std::memory_order_release);
}

void restoreFaultHooks() noexcept {
  throwHookActive.store(false, std::memory_order_release);
  faultHandlerActive.store(false, std::memory_order_release);
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) ::sigaction(kFatalSignals[i], &previousActions[i], nullptr);
}

} // namespace Ivra::logDetail
