#include "Frameworks/Core/Rtl/FailureReports.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

#include "Frameworks/Core/Rtl/Log.h"

namespace Ivra {

// Failures that must not raise go to the log (to stderr while there is none).
void logOsErrorCode(int code, std::string_view call) noexcept {
  if (TIvcLog* log = TIvcLog::Peek()) {
    try {
      const TIvcLogArgument arguments[] = {TIvcLogArgument(call)};
      log->WriteOSError(code, arguments, ivcLogCallStack);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "%.*s: error %d\n", static_cast<int>(call.size()), call.data(), code);
}

void logMessage(std::string_view text) noexcept {
  if (TIvcLog* log = TIvcLog::Peek()) {
    try {
      log->WriteMessage(text, TIvcLogArguments(), ivcLogCallStack, ivcLogError);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

// The exception itself was recorded where it was raised; this notes that a
// queued call let it go.
void logCaughtException() noexcept {
  std::string text;
  try {
    throw;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  if (TIvcLog* log = TIvcLog::Peek()) {
    try {
      log->WriteMessage("Queued call raised an exception", {TIvcLogArgument(std::string_view(text))}, 0, ivcLogError);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "Queued call raised an exception: %s\n", text.c_str());
}

void closeDescriptor(int& fd) noexcept {
  if (fd < 0) return;
  if (::close(fd) != 0) logOsErrorCode(errno, "close");
  fd = -1;
}

} // namespace Ivra
