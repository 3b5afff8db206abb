// The system's exception classes, its assertion macro and the raising of
// operating-system errors.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace Ivra {

// Base of every exception the system raises on purpose; its message is part
// of the behaviour and is shown to the user as it stands.
class Exception : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A broken invariant. Assertions stay active in every build; the message names
// the source module and line, e.g. "Assertion failure (Ivra.Core.Rtl.Threads, line 42)".
class EAssertionFailed : public Exception {
public:
  EAssertionFailed(std::string_view module, int line, std::string_view message);

  std::string_view module() const noexcept { return module_; }
  int line() const noexcept { return line_; }

private:
  std::string module_;
  int line_;
};

[[noreturn]] void assertionFailed(std::string_view module, int line, std::string_view message);

// Raises the operating system's error `code` (an errno value) as std::system_error,
// its text naming the call that failed.
[[noreturn]] void raiseOsError(int code, std::string_view call);
// The same for the calling thread's current errno.
[[noreturn]] void raiseLastOsError(std::string_view call);

} // namespace Ivra

// IVC_ASSERT(condition) and IVC_ASSERT_MSG(condition, message) throw
// EAssertionFailed when the condition is false. The module named in the
// message is the unqualified name `ivraModule` seen at the point of use: each
// source file declares it once in an unnamed namespace, and a class template in
// a header may declare its own as a static member.
#define IVC_ASSERT(condition) \
  ((condition) ? void() : ::Ivra::assertionFailed(ivraModule, __LINE__, "Assertion failure"))
#define IVC_ASSERT_MSG(condition, message) \
  ((condition) ? void() : ::Ivra::assertionFailed(ivraModule, __LINE__, (message)))
