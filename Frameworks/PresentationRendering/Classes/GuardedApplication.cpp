/*
 * Passes events on to Qt and stops whatever exception comes back out. Each one is counted first;
 * on the application's own thread the hosts then clean up and report it, elsewhere it is only
 * logged.
 */
#include "Frameworks/PresentationRendering/Classes/GuardedApplication.h"

#include <atomic>
#include <exception>

#include <QThread>

#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Classes/Log.h"

namespace Ivra {
namespace {
std::atomic<std::uint64_t> caught{0};
} // namespace

TIvrGuardedApplication::TIvrGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TIvrGuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    // Relaxed order is enough: the count stands alone and guards no other data.
    caught.fetch_add(1, std::memory_order_relaxed);
    // The hosts and the boxes belong to the main thread; another thread's
    // loop only logs.
    if (QThread::currentThread() != thread()) {
      WriteRenderingLog("An event handler raised", TIvrApplication::Describe(std::current_exception()), 2);
      return false;
    }
    TIvrApplication::EndEscapedError(std::current_exception());
    return false;
  }
}

std::uint64_t TIvrGuardedApplication::Caught() noexcept { return caught.load(std::memory_order_relaxed); }

} // namespace Ivra
