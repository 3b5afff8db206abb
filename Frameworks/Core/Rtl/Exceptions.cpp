/*
 * Builds the texts of assertion failures and operating-system errors and throws them. The errno
 * variant forwards to the one taking a code, and none of these functions returns.
 */
#include "Frameworks/Core/Rtl/Exceptions.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace Ivra {

EAssertionFailed::EAssertionFailed(std::string_view module, int line, std::string_view message)
    : Exception(fmt::format("{} ({}, line {})", message, module, line)), module_(module), line_(line) {}

void assertionFailed(std::string_view module, int line, std::string_view message) {
  throw EAssertionFailed(module, line, message);
}

void raiseOsError(int code, std::string_view call) {
  throw std::system_error(code, std::generic_category(), std::string(call));
}

void raiseLastOsError(std::string_view call) {
  // Call this straight after the failure, since another library call may change errno.
  raiseOsError(errno, call);
}

} // namespace Ivra
