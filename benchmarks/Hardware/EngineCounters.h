// Counts, on the owner thread, the engine's finished jobs and finalized
// objects that a benchmark subscribed to.
#pragma once

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"

namespace Ivra::bench {

struct FinishedCounter {
  void onEvent(TObject*, const TIvcNotification& notification) {
    if (notification.Instance->inheritsFrom(&TIvhMcEventJobFinished::classRecord))
      ++finished;
    else
      ++finalized;
  }
  int finished = 0;
  int finalized = 0;
};

} // namespace Ivra::bench
