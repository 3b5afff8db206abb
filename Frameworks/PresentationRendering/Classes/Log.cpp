/*
 * Sends each record through one replaceable function pointer, which may be swapped while other
 * threads log. The default writer tries the process log and falls back to standard error when
 * there is none or it raises.
 */
#include "Frameworks/PresentationRendering/Classes/Log.h"

#include <atomic>
#include <cstdio>

#include "Frameworks/Core/Rtl/Log.h"

namespace Ivra {
namespace {

void writeToProcessLog(std::string_view message, std::string_view argument, int severity) {
  if (TIvcLog* log = TIvcLog::Peek()) {
    try {
      const TIvcLogArgument arguments[] = {TIvcLogArgument(argument)};
      log->WriteMessage(message, argument.empty() ? TIvcLogArguments() : TIvcLogArguments(arguments),
                        severity >= ivcLogError ? ivcLogCallStack : 0, severity);
      return;
    } catch (...) {
    }
  }
  std::fprintf(stderr, "[%d] %.*s%s%.*s\n", severity, static_cast<int>(message.size()), message.data(),
               argument.empty() ? "" : ": ", static_cast<int>(argument.size()), argument.data());
}

// Initialised at compile time, so a record written from another file's static constructor already
// finds a writer.
constinit std::atomic<TIvrLogWriter> logWriter{&writeToProcessLog};

} // namespace

void SetRenderingLogWriter(TIvrLogWriter writer) noexcept {
  logWriter.store(writer ? writer : &writeToProcessLog, std::memory_order_release);
}

void WriteRenderingLog(std::string_view message, std::string_view argument, int severity) noexcept {
  // An exception let out of this noexcept function would end the program.
  try {
    logWriter.load(std::memory_order_acquire)(message, argument, severity);
  } catch (...) {
  }
}

} // namespace Ivra
