// Where the rendering layer's own records go: the process log (standard error
// until the program has opened it). Tests replace the writer to see what the
// layer wrote, from whichever thread wrote it.
#pragma once

#include <string_view>

namespace Ivra {

using TIvrLogWriter = void (*)(std::string_view message, std::string_view argument, int severity);

// Null restores the process log.
void SetRenderingLogWriter(TIvrLogWriter writer) noexcept;
// Severity as the process log's: 0 information, 1 warning, 2 error (with the
// caller's stack). An empty argument is left out.
void WriteRenderingLog(std::string_view message, std::string_view argument, int severity) noexcept;

} // namespace Ivra
