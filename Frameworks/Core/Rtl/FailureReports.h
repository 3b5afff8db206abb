// Failures of the thread services that must not raise: they go to the log, or
// to the standard error stream while there is no log.
#pragma once

#include <string_view>

namespace Ivra {

// An operating-system error code and the call that failed, with the caller's stack.
void logOsErrorCode(int code, std::string_view call) noexcept;
// A message of severity 2, with the caller's stack.
void logMessage(std::string_view text) noexcept;
// Inside a catch block: notes that a queued call let the exception go (the
// exception itself was recorded where it was raised).
void logCaughtException() noexcept;
// Closes a descriptor, logging a failure; sets it to -1.
void closeDescriptor(int& fd) noexcept;

} // namespace Ivra
