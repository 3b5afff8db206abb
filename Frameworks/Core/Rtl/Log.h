// The process's diagnostic log: a file of tagged binary records, one section
// per run, written by every thread without an operating-system lock. It holds
// messages, operating-system errors, every raised exception and fatal signal,
// thread dumps asked for from outside, and one record per module that occurs
// in a recorded call stack. A section left open by a crash is closed at the
// next start. The layout of the file is the contract with the tools that read
// it; see LogFile.h for it, byte by byte.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/ProcessSingletons.h"

namespace Ivra {

// Record types.
enum class TIvcLogRecordType : std::uint8_t {
  Module = 1,
  Message = 2,
  Exception = 3,
  OSError = 4,
  ThreadDump = 5,
};

// Field tags.
enum class TIvcLogTag : std::uint8_t {
  UInt8 = 1, Int8 = 2, UInt16 = 3, Int16 = 4, UInt32 = 5, Int32 = 6, UInt64 = 7, Int64 = 8,
  Boolean = 9, FileTime = 10, Char8 = 11, Char16 = 12, Extended = 13, Currency = 14, Address = 15,
  Unreadable = 16, Text8 = 17, Text16 = 18, Text = 19, VersionResource = 20, ClassName = 21,
  Object = 22, CallStack = 23, OSExceptionRecord = 24,
};

enum TIvcLogSeverity : std::uint8_t { ivcLogInformation = 0, ivcLogWarning = 1, ivcLogError = 2 };

// WriteMessage and WriteOSError options.
inline constexpr unsigned ivcLogCallStack = 1;

// A currency value: 64 bits scaled by 10,000.
struct TIvcCurrency {
  std::int64_t scaled;
};

// One typed argument of a message or an operating-system error. Arguments
// that point somewhere (C strings, objects) are read under a guard: one that
// cannot be read becomes an "unreadable" field and the record stays valid.
class TIvcLogArgument {
public:
  enum class Kind : std::uint8_t {
    Int32, Boolean, Char8, Extended, Text8, CText8, Pointer, Object, Class, Char16, CText16, Currency, Int64, Text,
  };

  TIvcLogArgument(std::int32_t v) noexcept : kind_(Kind::Int32) { value_.i64 = v; }
  TIvcLogArgument(bool v) noexcept : kind_(Kind::Boolean) { value_.i64 = v; }
  TIvcLogArgument(char v) noexcept : kind_(Kind::Char8) { value_.i64 = static_cast<unsigned char>(v); }
  TIvcLogArgument(long double v) noexcept : kind_(Kind::Extended) { value_.extended = v; }
  TIvcLogArgument(const char* v) noexcept : kind_(Kind::CText8) { value_.pointer = v; }
  TIvcLogArgument(const void* v) noexcept : kind_(Kind::Pointer) { value_.pointer = v; }
  TIvcLogArgument(const TObject* v) noexcept : kind_(Kind::Object) { value_.pointer = v; }
  TIvcLogArgument(TClass v) noexcept : kind_(Kind::Class) { value_.pointer = v; }
  TIvcLogArgument(char16_t v) noexcept : kind_(Kind::Char16) { value_.i64 = v; }
  TIvcLogArgument(const char16_t* v) noexcept : kind_(Kind::CText16) { value_.pointer = v; }
  TIvcLogArgument(TIvcCurrency v) noexcept : kind_(Kind::Currency) { value_.i64 = v.scaled; }
  TIvcLogArgument(std::int64_t v) noexcept : kind_(Kind::Int64) { value_.i64 = v; }
  // The system's text (UTF-8), stored as UTF-16.
  TIvcLogArgument(std::string_view v) noexcept : kind_(Kind::Text) { value_.text = {v.data(), v.size()}; }
  TIvcLogArgument(const std::string& v) noexcept : TIvcLogArgument(std::string_view(v)) {}
  // 8-bit text stored as it is.
  static TIvcLogArgument Text8(std::string_view v) noexcept {
    TIvcLogArgument a(v);
    a.kind_ = Kind::Text8;
    return a;
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::int64_t integer() const noexcept { return value_.i64; }
  [[nodiscard]] long double extended() const noexcept { return value_.extended; }
  [[nodiscard]] const void* pointer() const noexcept { return value_.pointer; }
  [[nodiscard]] std::string_view text() const noexcept { return {value_.text.data, value_.text.size}; }

private:
  struct TextRef {
    const char* data;
    std::size_t size;
  };
  Kind kind_;
  union {
    std::int64_t i64;
    long double extended;
    const void* pointer;
    TextRef text;
  } value_;
};

using TIvcLogArguments = std::span<const TIvcLogArgument>;

// An operating-system exception record as the log stores it: for a fatal
// signal the code is the signal number, the flags its si_code, the address the
// faulting instruction and the parameter the faulting data address.
struct TIvcOSExceptionRecord {
  std::uint32_t code = 0;
  std::uint32_t flags = 0;
  std::uint64_t address = 0;
  std::uint32_t parameterCount = 0;
  std::uint64_t parameters[15] = {};
  const TIvcOSExceptionRecord* next = nullptr;  // the chain
};

struct TIvcLogShared;
class TIvcLogDumpListener;

class TIvcLog : public TIvcProcessSingleton {
  IVRA_CLASS(TIvcLog)

  ~TIvcLog() override;

  // The first call in a process opens the log.
  static TIvcLog& Instance();
  // The log when it exists, without creating it.
  [[nodiscard]] static TIvcLog* Peek() noexcept;

  void WriteMessage(std::string_view text, TIvcLogArguments arguments, unsigned options, int severity);
  void WriteMessage(std::string_view text, std::initializer_list<TIvcLogArgument> arguments, unsigned options,
                    int severity) {
    WriteMessage(text, TIvcLogArguments(arguments.begin(), arguments.size()), options, severity);
  }
  // With call stack, severity 2.
  void WriteError(std::string_view text);
  // No call stack, severity 1.
  void WriteWarning(std::string_view text);
  void WriteOSError(int code, TIvcLogArguments arguments, unsigned options);
  void WriteOSErrorCode(int code, unsigned options);
  // The exception object may be null; an object of a class derived from
  // std::exception also gets its message.
  void WriteException(const TIvcOSExceptionRecord* exceptionRecord, const std::exception* exceptionObject);
  // Stops the thread just long enough to copy its return addresses; answers
  // whether a record was written.
  bool DumpThread(pid_t threadId);
  // Dumps every thread of the process but the dump listener's own.
  void DumpAllThreads();

  // Where the log is written ("" when there is no file), the last failed file
  // operation's error, and where a byte written asks for a thread dump.
  [[nodiscard]] std::string FileName() const;
  [[nodiscard]] int LastError() const noexcept;
  [[nodiscard]] std::string DumpRequestPath() const;

  // At exit, before any singleton is freed: the dump listener's thread goes
  // (it uses singletons made after the log). The log itself writes on.
  static void stopSingleton(TIvcLog* log) noexcept;

  // The process's executable name and the log folder, as opening uses them.
  [[nodiscard]] static std::string ExecutableName();
  [[nodiscard]] static std::string Folder();

protected:
  bool AllowDetached() const override { return true; }
  int SharedDataSize() const override;
  void InitShared(void* data, bool isNew) override;
  void DoneShared(bool isLast) override;

private:
  friend class TIvcSingleton<TIvcLog>;
  friend class TIvcProcessSingleton;
  friend class TIvcLogDumpListener;
  TIvcLog();

  // `from` is the return address the recorded stack starts at.
  void writeMessage(std::uintptr_t from, std::string_view text, TIvcLogArguments arguments, unsigned options,
                    int severity);
  void installHooks();
  void restoreHooks();
  void stopDumpListener() noexcept;

  std::unique_ptr<TIvcLogDumpListener> dumpListener_;
  bool hooksInstalled_ = false;
  TIvcLogShared* state_ = nullptr;
};

} // namespace Ivra
