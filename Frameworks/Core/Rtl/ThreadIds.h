// The calling thread's identity as the kernel knows it.
#pragma once

#include <sys/types.h>

namespace Ivra {

// The calling thread's kernel id (what thread dumps and the log record).
[[nodiscard]] pid_t currentThreadId() noexcept;
// The process's initial thread is the main thread.
[[nodiscard]] bool isMainThread() noexcept;

} // namespace Ivra
