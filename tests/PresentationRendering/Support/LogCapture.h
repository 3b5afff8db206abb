// What the rendering layer wrote to the log during a test, from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Frameworks/PresentationRendering/Classes/Log.h"

namespace Ivra::Testing {

class LogCapture {
public:
  struct Record {
    std::string message, argument;
    int severity;
  };

  // Records are kept per capture: what an earlier test wrote and never took
  // must not count against the next one in the same process.
  LogCapture() {
    (void)Take();
    SetRenderingLogWriter(&write);
  }
  ~LogCapture() {
    SetRenderingLogWriter(nullptr);
    (void)Take();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<Record> Take() {
    std::lock_guard lock(mutex());
    return std::exchange(records(), {});
  }

private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Record>& records() {
    static std::vector<Record> r;
    return r;
  }
  static void write(std::string_view message, std::string_view argument, int severity) {
    std::lock_guard lock(mutex());
    records().push_back({std::string(message), std::string(argument), severity});
  }
};

} // namespace Ivra::Testing
