// The program's start-up, in pieces the main routine calls in order and the
// end-to-end test calls the same way.
#pragma once

#include <functional>
#include <string>

class QApplication;
class QWidget;

namespace Ivra {

// The main routine: the log, the registrations of every layer, Qt (whose
// loop shows an exception a handler lets out, and goes on) with the
// main-thread queue bound to its loop, and the main window until it closes;
// then the bootloader updates still alive, and the process's singletons, the
// log last, whose section is then closed. A start that cannot succeed ends
// with its reason on standard error and in the log, and a non-zero code.
// `started`, when given, is called once after the window first shows its
// started application (start-up measurements).
int RunProgram(int argc, char** argv, std::function<void(QWidget& window)> started = {});

// Every layer's module registrations, then the renderers, the dialogs and the
// image preview, then the configurator's device panes with their template
// blocks. Once a process.
void registerProgramModules();

// Calls handed to the main thread from other threads run from Qt's event
// loop, as queued calls on the Qt application object, until
// unbindMainThreadFromQt, which must come before that object goes; then
// from the main thread's own loop.
void bindMainThreadToQt();
void unbindMainThreadFromQt();

// The program's look on every widget: the Fusion style with its own palette.
void applyProgramStyle(QApplication& application);

// Why a window cannot be shown here (no display named in the environment
// while the platform plugin needs one); empty when it can be tried.
[[nodiscard]] std::string DisplayProblem();

// What must hold before the window is made, once the log exists: the log
// has its file, and the key file, when there is one, is accepted. Empty when
// all holds, else the reason. Neither changes by trying again.
[[nodiscard]] std::string StartProblem();

} // namespace Ivra
