#include "Frameworks/PresentationRendering/Widgets/FormApplication.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindowStateChangeEvent>

#include "Frameworks/Core/Rtl/Registry.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Classes/Log.h"

namespace Ivra {
namespace {

// The platform's own settings, beside the program's key.
constexpr std::string_view kPlatformKey = "Software\\Quorvane\\Ivra";

bool readPlatformDword(std::string_view name, std::uint32_t& value) {
  TIvcRegistryKey key;
  key.Init(TIvcRegistryRoot::CurrentUser, kRegistryReadAccess);
  return key.OpenPath(kPlatformKey, false) && key.ReadDword(name, value);
}

constexpr int kDefaultHeight = 600;
constexpr int kDefaultWidth = 800;
// A size read from outside stays within what a window can be.
constexpr int kLargestSide = 32767;

Qt::WindowStates stateFromByte(std::uint8_t value) {
  switch (value) {
  case 0: return Qt::WindowNoState;
  case 1: return Qt::WindowMinimized;
  default: return Qt::WindowMaximized;
  }
}

// The rectangle moved onto a screen that exists: a placement saved on a
// screen that has gone since comes back on the primary screen.
QRect onAScreen(QRect rect) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (const QScreen* screen : screens)
    if (screen->availableGeometry().intersects(rect)) return rect;
  if (const QScreen* primary = QGuiApplication::primaryScreen()) {
    const QRect area = primary->availableGeometry();
    rect.moveTopLeft(area.topLeft());
  }
  return rect;
}

} // namespace

// --- the main window ---

TIvrFormApplication::TIvrFormApplication(QWidget* owner) : QMainWindow(owner) {
  if (DesktopModeSetting())
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
  // Start runs once the event loop does.
  QCoreApplication::postEvent(this, new QEvent(kStartEvent));
}

TIvrFormApplication::~TIvrFormApplication() {
  // Nothing may leave a destructor: a placement that cannot be saved is only logged.
  try {
    if (!SavePlacement()) WriteRenderingLog("Cannot save the window placement", std::strerror(errno), 2);
  } catch (const std::exception& e) {
    WriteRenderingLog("Cannot save the window placement", e.what(), 2);
  }
  DetachStorage();
}

bool TIvrFormApplication::DesktopModeSetting() {
  std::uint32_t value = 0;
  return readPlatformDword("DesktopMode", value) && value == 1;
}

bool TIvrFormApplication::AcceptsCommand(std::uint32_t command) const {
  const bool refusable =
      command == kCommandSize || command == kCommandMove || command == kCommandMinimize || command == kCommandRestore;
  return !(refusable && IsDesktopMode());
}

void TIvrFormApplication::AttachStorage(TIvcStorage& storage, const std::string& name) {
  application_ = std::make_unique<TIvrApplication>(this, name, storage);
  application_->OnClientDetached =
      Delegate<void(TIvrApplication&)>::bind<&TIvrFormApplication::clientDetached>(this);
}

void TIvrFormApplication::DetachStorage() { application_.reset(); }

void TIvrFormApplication::clientDetached(TIvrApplication&) { postStop(); }

void TIvrFormApplication::postStop() { QCoreApplication::postEvent(this, new QEvent(kStopEvent)); }

void TIvrFormApplication::LoadPlacement() {
  TIvcRegistryKey key;
  key.Init(TIvcRegistryRoot::CurrentUser, kRegistryReadAccess);
  const bool opened = key.OpenProgramKey(false);
  auto read = [&](std::string_view name, std::uint32_t fallback) {
    std::uint32_t value = 0;
    return opened && key.ReadDword(name, value) ? value : fallback;
  };
  const int height = std::clamp(static_cast<int>(read("WindowHeight", kDefaultHeight)), 1, kLargestSide);
  const int width = std::clamp(static_cast<int>(read("WindowWidth", kDefaultWidth)), 1, kLargestSide);
  // Stored as DWORDs, positions left of or above the primary screen are negative.
  const int left = static_cast<std::int32_t>(read("WindowLeft", 0));
  const int top = static_cast<std::int32_t>(read("WindowTop", 0));
  const auto state = static_cast<std::uint8_t>(read("WindowState", 2) & 0xFF);

  setGeometry(onAScreen(QRect(left, top, width, height)));
  setWindowState(stateFromByte(state));
  // In desktop mode (as the registry has it, like the frame) the window keeps
  // the size it was given.
  if (DesktopModeSetting() && !(windowState() & Qt::WindowMaximized)) setFixedSize(size());
}

bool TIvrFormApplication::SavePlacement() {
  if (!started_) return true;
  const Qt::WindowStates state = windowState();
  // A minimized window would come back as an icon; such a placement is not kept.
  if (state & Qt::WindowMinimized) return true;
  const bool maximized = (state & Qt::WindowMaximized) != 0;
  // A maximized window keeps the place it returns to when restored.
  const QRect placed = maximized ? normalGeometry() : geometry();

  TIvcRegistryKey key;
  key.Init(TIvcRegistryRoot::CurrentUser, kRegistryWriteAccess);
  if (!key.OpenProgramKey(true)) return false;
  if (!key.WriteDword("WindowState", maximized ? 2 : 0)) return false;
  if (!placed.isValid()) return true;
  return key.WriteDword("WindowHeight", static_cast<std::uint32_t>(placed.height())) &&
         key.WriteDword("WindowWidth", static_cast<std::uint32_t>(placed.width())) &&
         key.WriteDword("WindowLeft", static_cast<std::uint32_t>(placed.left())) &&
         key.WriteDword("WindowTop", static_cast<std::uint32_t>(placed.top()));
}

bool TIvrFormApplication::event(QEvent* event) {
  if (event->type() != kStartEvent && event->type() != kStopEvent) return QMainWindow::event(event);
  // An exception may not cross the event loop.
  try {
    if (event->type() == kStartEvent) {
      LoadPlacement();
      started_ = true;
      Start();
    } else {
      Stop();
    }
  } catch (const std::exception& e) {
    WriteRenderingLog(event->type() == kStartEvent ? "Start failed" : "Stop failed", e.what(), 2);
  }
  return true;
}

void TIvrFormApplication::FormCloseQuery(QObject*, bool& canClose) {
  const int mode = TIvrFormClosePrompt::ClosePromptMode();
  canClose = mode == 0;
  if (canClose) return;
  switch (TIvrFormClosePrompt::Execute(this)) {
  case TIvrFormClosePrompt::kClose: canClose = true; break;
  // The application stops; the window stays.
  case TIvrFormClosePrompt::kLogout: postStop(); break;
  default: break;
  }
}

void TIvrFormApplication::closeEvent(QCloseEvent* event) {
  // One close asks once: a close requested again while the prompt shows, or
  // after the user allowed it, asks nothing more.
  if (closeAllowed_) {
    event->accept();
    return;
  }
  if (asking_) {
    event->ignore();
    return;
  }
  asking_ = true;
  bool canClose = true;
  try {
    FormCloseQuery(this, canClose);
  } catch (const std::exception& e) {
    WriteRenderingLog("Close query failed", e.what(), 2);
    canClose = false;
  }
  asking_ = false;
  closeAllowed_ = canClose;
  if (canClose)
    event->accept();
  else
    event->ignore();
}

void TIvrFormApplication::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  FormShow(this);
}

void TIvrFormApplication::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !started_) return;
  // Desktop mode: the user's minimize and restore are undone.
  const Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
  const Qt::WindowStates now = windowState();
  if ((now & Qt::WindowMinimized) && !(old & Qt::WindowMinimized) && !AcceptsCommand(kCommandMinimize))
    setWindowState(old);
  else if ((old & Qt::WindowMaximized) && now == Qt::WindowNoState && !AcceptsCommand(kCommandRestore))
    setWindowState(old);
}

// --- the exit prompt ---

TIvrFormClosePrompt::TIvrFormClosePrompt(QWidget* owner) : QDialog(owner) {
  const bool desktop = TIvrFormApplication::DesktopModeSetting();
  // In desktop mode the title bar has no buttons: the prompt is answered by its own.
  setWindowFlags(desktop ? Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                         : Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Exit Application"));
  setFixedSize(310, 108);

  Label = new QLabel(QStringLiteral("Choose an exit option"), this);
  Label->move(85, 25);
  ButtonPanel = new QWidget(this);
  ButtonPanel->setGeometry(0, height() - 57, 310, 57);
  auto button = [this](int left, const QString& text, int result) {
    auto* made = new QPushButton(text, ButtonPanel);
    made->setGeometry(left, 16, 75, 25);
    connect(made, &QPushButton::clicked, this, [this, result] { done(result); });
    return made;
  };
  LogoutButton = button(35, QStringLiteral("Logout"), kLogout);
  CloseButton = button(118, QStringLiteral("Close"), kClose);
  CancelButton = button(201, QStringLiteral("Cancel"), kCancel);
  LogoutButton->setDefault(true);
  // Closing the application is offered only where the window may be closed by its title bar.
  CloseButton->setEnabled(!desktop);
  setTabOrder(LogoutButton, CloseButton);
  setTabOrder(CloseButton, CancelButton);
}

int TIvrFormClosePrompt::Execute(QWidget* owner) {
  TIvrFormClosePrompt prompt(owner);
  return prompt.exec();
}

int TIvrFormClosePrompt::ClosePromptMode() {
  if (TIvrFormApplication::DesktopModeSetting()) return 1;
  std::uint32_t value = 0;
  if (!readPlatformDword("ClosePromptMode", value)) return 1;
  return value <= 2 ? static_cast<int>(value) : 1;
}

} // namespace Ivra
