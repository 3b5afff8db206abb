// The program's Qt application: its notify is the last stop of an exception
// that leaves an event handler. Qt does not take exceptions through its
// loop, so one that got out would end the program. Writes into the store
// end at the rendering host's change operations already, before they could
// reach the toolkit's code; this catches whatever else a handler lets out
// (a broken invariant, a failed read), for handlers written later too:
// every event, timer, queued call and the signals emitted while one is
// handled pass here. The host then cancels the change blocks left open and
// shows the error in its error box; the loop goes on.
#pragma once

#include <cstdint>

#include <QApplication>

namespace Ivra {

class TIvrGuardedApplication : public QApplication {
public:
  TIvrGuardedApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // How many exceptions ended here since the start.
  [[nodiscard]] static std::uint64_t Caught() noexcept;
};

} // namespace Ivra
