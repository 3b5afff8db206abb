// The diagnostic log's hooks: a fatal signal is recorded with its stack before
// the process ends, every raised C++ exception is recorded where it was raised,
// and a fault while the log reads an argument is turned back into an
// "unreadable" field.
#pragma once

#include <setjmp.h>

#include <cstdint>
#include <string_view>

namespace Ivra {

struct TIvcLogShared;
struct TIvcOSExceptionRecord;

namespace logDetail {

class RecordWriter;
struct StackCapture;

// Reads that may fault run with guardJump set; the fault handler jumps back.
extern constinit thread_local sigjmp_buf* guardJump;
[[nodiscard]] bool faultHandlerInstalled() noexcept;

// The handlers of the fatal signals and the throw hook; restored in reverse.
void installFaultHooks();
void restoreFaultHooks() noexcept;

// An exception record: the common fields, the class name and message when
// there is an exception object, the stack, and the operating-system records.
void writeExceptionRecord(TIvcLogShared& s, RecordWriter& w, std::int64_t counter, std::string_view className,
                          const char* message, const StackCapture& stack, const TIvcOSExceptionRecord* records);

} // namespace logDetail
} // namespace Ivra
