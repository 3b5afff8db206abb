// The configurator's main window: it builds the presentation world (the
// presentation store, the rendering host, the server's client and the
// server-side main form) when the window starts, tears it down when the
// application stops or the window goes, and asks the main form before the
// window closes.
//
// The window holds the process's focus hint while no other exists: the
// hint of the control with the keyboard focus shows below it.
//
// A start that fails is shown in an error box. Only a failure that a second
// attempt may cure (the system short of memory, descriptors or threads for a
// moment) starts again, a few times at most; any other ends the program with
// a non-zero code once the box is closed: a file that cannot be read or a
// key file that is refused stays so however often start is tried.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Frameworks/PresentationRendering/Widgets/FormApplication.h"

class QMessageBox;

namespace Ivra {

class TIvcStorage;
class TIvcStorageClient;
class TIvhToolsMainForm;
class TIvrApplicationHint;
class TIvrPluginsManager;

class TIvhToolsUIMainForm : public TIvrFormApplication {
public:
  // How often start is tried in all when each failure may pass.
  static constexpr int kStartAttempts = 3;
  // The exit code of a start that cannot succeed.
  static constexpr int kStartFailedExitCode = 1;

  // `arguments`: the command line's, without the program's name.
  explicit TIvhToolsUIMainForm(std::vector<std::string> arguments, QWidget* owner = nullptr);
  ~TIvhToolsUIMainForm() override;

  [[nodiscard]] bool IsDesktopMode() const override { return false; }

  [[nodiscard]] TIvhToolsMainForm* MainForm() const noexcept { return mainForm_.get(); }
  [[nodiscard]] TIvcStorageClient* Client() const noexcept { return client_.get(); }
  [[nodiscard]] TIvcStorage* Storage() const noexcept { return storage_.get(); }
  // The last start failed and will not be tried again: however the window
  // ends, the program ends with kStartFailedExitCode.
  [[nodiscard]] bool StartFailed() const noexcept { return startFailed_; }
  // The error box of a failed start while it shows.
  [[nodiscard]] QMessageBox* StartErrorBox() const noexcept { return startErrorBox_; }
  // Whether a failed start is to be tried again.
  [[nodiscard]] static bool MayRetryStart(const std::exception& error) noexcept;

  // What the last teardown found in the presentation store once the main
  // form was gone: every object and subscription should have gone with it.
  struct TLeftovers {
    std::size_t Objects = 0;
    std::size_t Subscriptions = 0;
  };
  [[nodiscard]] const TLeftovers& LastTeardown() const noexcept { return lastTeardown_; }

protected:
  void Start() override;
  void Stop() override { Teardown(); }
  void FormCloseQuery(QObject* sender, bool& canClose) override;

private:
  void Teardown();
  void startFailed(const std::exception& error);

  std::vector<std::string> arguments_;
  std::unique_ptr<TIvcStorage> storage_;
  std::unique_ptr<TIvcStorageClient> client_;
  std::unique_ptr<TIvhToolsMainForm> mainForm_;
  std::unique_ptr<TIvrPluginsManager> plugins_;
  std::unique_ptr<TIvrApplicationHint> hint_;
  QMessageBox* startErrorBox_ = nullptr;
  TLeftovers lastTeardown_;
  int startAttempts_ = 0;
  bool exitConfirmed_ = false;
  bool startFailed_ = false;
};

} // namespace Ivra
