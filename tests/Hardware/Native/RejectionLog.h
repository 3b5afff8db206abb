// The "Packet rejected" lines the engine writes while a RejectionLog lives,
// and a connection's rejection counts read in its worker.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Frameworks/Hardware/Conventional/Management/Connections/Local.h"
#include "Hardware/Management/EngineFixture.h"

namespace Ivra::testing_support {

class RejectionLog {
public:
  RejectionLog() {
    LogCapture::instance().take();
    SetEngineLogWriter(&LogCapture::write);
  }
  ~RejectionLog() { SetEngineLogWriter(nullptr); }
  RejectionLog(const RejectionLog&) = delete;
  RejectionLog& operator=(const RejectionLog&) = delete;

  // The rejection lines written since the last call.
  std::vector<LogCapture::Record> Take() {
    std::vector<LogCapture::Record> lines;
    for (LogCapture::Record& record : LogCapture::instance().take())
      if (std::string_view(record.message).starts_with("Packet rejected: ")) lines.push_back(std::move(record));
    return lines;
  }
};

// The line a rejection for the reason writes.
inline std::string RejectedLine(TIvhMcRejection reason) {
  return "Packet rejected: " + std::string(RejectionText(reason));
}

} // namespace Ivra::testing_support
