#include "Frameworks/Core/Rtl/ThreadIds.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace Ivra {
namespace {

// Ids are asked for on every post, so they are cached; a forked child has new
// ones, which the fork count tells.
constinit std::atomic<int> forkCount{0};
constinit std::atomic<pid_t> processId{0};

void afterFork() noexcept {
  processId.store(static_cast<pid_t>(::getpid()), std::memory_order_relaxed);
  forkCount.fetch_add(1, std::memory_order_relaxed);
}

pid_t cachedProcessId() noexcept {
  pid_t id = processId.load(std::memory_order_relaxed);
  if (id == 0) {
    static const bool registered = ::pthread_atfork(nullptr, nullptr, &afterFork) == 0;
    (void)registered;
    id = static_cast<pid_t>(::getpid());
    processId.store(id, std::memory_order_relaxed);
  }
  return id;
}

} // namespace

pid_t currentThreadId() noexcept {
  thread_local pid_t id = 0;
  thread_local int seenForks = -1;
  const int forks = forkCount.load(std::memory_order_relaxed);
  if (seenForks != forks) {
    cachedProcessId();
    id = static_cast<pid_t>(::syscall(SYS_gettid));
    seenForks = forks;
  }
  return id;
}

bool isMainThread() noexcept { return currentThreadId() == cachedProcessId(); }

} // namespace Ivra
