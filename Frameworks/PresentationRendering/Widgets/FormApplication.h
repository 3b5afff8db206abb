// The base of a rendered application's main window, and its exit prompt.
//
// The window restores its placement from the program's registry key when it
// starts and saves it when it goes; it starts the application by an event it
// posts to itself (so that start runs inside the event loop) and stops it by
// another; on the derived window's request it makes and frees the rendering
// host. In desktop mode (the registry's "DesktopMode" = 1) the window keeps
// its place and size.
//
// Registry values of the window, DWORDs in the program's key:
//
//   WindowHeight, WindowWidth   the client size; default 600 and 800
//   WindowLeft, WindowTop       the position;    default 0 and 0
//   WindowState                 low byte: 0 normal, 1 minimized, 2 (or more) maximized; default maximized
//
// A missing value, or one of another type or size, gives its default.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QDialog>
#include <QEvent>
#include <QMainWindow>

class QLabel;
class QPushButton;
class QWidget;

namespace Ivra {

class TIvcStorage;
class TIvrApplication;

class TIvrFormApplication : public QMainWindow {
public:
  // The start and stop events the window posts to itself.
  static constexpr QEvent::Type kStartEvent = static_cast<QEvent::Type>(QEvent::User + 301);
  static constexpr QEvent::Type kStopEvent = static_cast<QEvent::Type>(QEvent::User + 302);

  // Window-menu commands, as the desktop-mode filter compares them.
  static constexpr std::uint32_t kCommandSize = 0xF000;
  static constexpr std::uint32_t kCommandMove = 0xF010;
  static constexpr std::uint32_t kCommandMinimize = 0xF020;
  static constexpr std::uint32_t kCommandRestore = 0xF120;

  // Posts the start event.
  explicit TIvrFormApplication(QWidget* owner = nullptr);
  // Saves the placement (a failure is logged, never raised), then frees the host.
  ~TIvrFormApplication() override;

  // The registry's reading of desktop mode, which the window's frame and the
  // exit prompt follow.
  [[nodiscard]] static bool DesktopModeSetting();
  // Whether the window refuses to move, size, minimize and restore; derived
  // windows may answer otherwise than the registry.
  [[nodiscard]] virtual bool IsDesktopMode() const { return DesktopModeSetting(); }
  // False for a command that desktop mode refuses, compared exactly: a move
  // by the caption (the command with low bits set) is not refused.
  [[nodiscard]] bool AcceptsCommand(std::uint32_t command) const;

  // Makes the rendering host over the storage; its detached client stops the application.
  void AttachStorage(TIvcStorage& storage, const std::string& name);
  void DetachStorage();
  [[nodiscard]] TIvrApplication* Application() const noexcept { return application_.get(); }

  void LoadPlacement();
  // Only a normal or maximized window of a started application is saved (a
  // maximized one with the place it returns to); false with errno set when
  // the registry could not be written.
  bool SavePlacement();

  [[nodiscard]] bool Started() const noexcept { return started_; }

protected:
  // Called when the start event arrives, after the placement was loaded.
  virtual void Start() {}
  // Called when the stop event arrives.
  virtual void Stop() {}
  // Whether the window may close; the base asks by the prompt mode.
  virtual void FormCloseQuery(QObject* sender, bool& canClose);
  virtual void FormShow(QObject* /*sender*/) {}

  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void clientDetached(TIvrApplication& sender);
  void postStop();

  std::unique_ptr<TIvrApplication> application_;
  bool started_ = false;
  // The close being asked about, and a close already allowed: a window asks once.
  bool asking_ = false;
  bool closeAllowed_ = false;
};

// "Exit Application": Logout, Close or Cancel.
class TIvrFormClosePrompt : public QDialog {
public:
  // The modal results.
  static constexpr int kLogout = 1000;
  static constexpr int kClose = 8;
  static constexpr int kCancel = 2;

  explicit TIvrFormClosePrompt(QWidget* owner);

  // Shows the prompt modally over `owner` and answers its result (0 when
  // closed by its title bar).
  static int Execute(QWidget* owner);
  // 0 closes without asking, 1 and 2 ask. Always 1 in desktop mode; else the
  // registry's "ClosePromptMode" when it lies in 0..2, else 1.
  [[nodiscard]] static int ClosePromptMode();

  QLabel* Label;
  QWidget* ButtonPanel;
  QPushButton* LogoutButton;
  QPushButton* CloseButton;
  QPushButton* CancelButton;
};

} // namespace Ivra
