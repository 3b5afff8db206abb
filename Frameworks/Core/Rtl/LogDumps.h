// Thread dumps: the stack of any thread of the process, copied while the
// thread is stopped by a signal, and the listener that dumps every thread
// when the user asks from outside.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/ThreadLoop.h"
#include "Frameworks/Core/Rtl/Timers.h"

namespace Ivra {

class TIvcLog;
struct TIvcLogShared;

// Waits for dump requests: a byte written to a named pipe that only the user
// can reach, one per process. Dumps at most once a second; a request that
// comes sooner is served when the second is over.
class TIvcLogDumpListener : public TObject {
  IVRA_CLASS(TIvcLogDumpListener)

  explicit TIvcLogDumpListener(TIvcLog& log);  // raises on failure
  ~TIvcLogDumpListener() override;
  // Ends the thread (a dump in progress is finished first); the destructor
  // does it too.
  void Stop() noexcept;

  [[nodiscard]] const std::string& Path() const noexcept { return path_; }
  [[nodiscard]] pid_t ThreadId() const noexcept { return threadId_; }

private:
  void run(void*);
  void requested();
  void dump();

  TIvcLog& log_;
  std::string path_;
  int fifo_ = -1;
  Event stopEvent_;
  ThreadHandle thread_;
  pid_t threadId_ = 0;
  std::int64_t lastDump_ = 0;
  TIvcWaitableTimer delay_;
};

namespace logDetail {

// The handler through which a thread hands over its stack; restored in reverse.
void installDumpHandler() noexcept;
void restoreDumpHandler() noexcept;

// Writes a thread dump record of the thread; `from` is the return address the
// stack starts at when the thread is the caller itself. Answers whether a
// record was written.
bool dumpThread(TIvcLogShared& s, pid_t threadId, std::uintptr_t from);

} // namespace logDetail
} // namespace Ivra
