// The actions' tests: the server's renderer harness with a main form, and the
// serial-port scanner over a folder of the test's own, where links come and
// go as ports (a link to /dev/null is a port no device answers on) and the
// device simulator puts its serial links. The workstation's own ports and
// settings are left alone: the scanner's system folders are empty and the
// registry lives in the folder too.
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Application/IO/Bootloader.h"
#include "Frameworks/Hardware/Application/IO/SerialPortsScanner.h"
#include "Frameworks/Presentation/Classes/Actions.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "PresentationServer/Support/RendererHarness.h"
#include "Products/Varnholt/Presentation/Actions.h"

namespace Ivra::Testing {

class ActionsFixture : public RendererHarness {
protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("ivra-varnholt-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    for (const char* sub : {"serial", "state", "class", "dev", "config"}) std::filesystem::create_directories(folder_ / sub);
    TIvhCaDeviceIOSerialPortsScanner::SetSystemFolders((folder_ / "class").string(), (folder_ / "dev").string());
    ::setenv("IVRA_SERIAL_DIR", (folder_ / "serial").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    TIvcMainThread::Instance().UseCoreLoop();
    serverChange([&] { form = std::make_unique<TIvsMainForm>(server, nullptr, nullptr); });
    // The scanner lives as long as the process: the links the last test left
    // are gone from the folder, and the rescans that tell it so are taken in
    // before this test looks at its ports.
    ASSERT_TRUE(waitFor([&] { return scanner().Ports().none(); })) << "the last test's ports are still listed";
  }
  void TearDown() override {
    serverChange([&] {
      actions.clear();
      form.reset();
    });
    RendererHarness::TearDown();
    // The singletons (the scanner and the shared engine among them) go at the
    // end of the process, whether it runs one test or all of them.
    TIvhCaBootloaderFirmwareUpdate::EndAll();
    ::unsetenv("IVRA_SERIAL_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(folder_);
  }

  TIvsApplication& app() { return form->Application(); }

  // Makes an action in a change block; the fixture frees it before the form.
  template <class T, class... Args>
  T& make(Args&&... args) {
    serverChange([&] {
      auto made = std::make_unique<T>(app(), std::forward<Args>(args)...);
      made->AfterConstruction();
      made->OnExecute = TIvsActionExecuteEvent::bind<&ActionsFixture::executed>(this);
      actions.push_back(std::move(made));
    });
    return static_cast<T&>(*actions.back());
  }

  // What the user does: the renderer posts the action's execute event.
  void press(TIvsAction& action) { post<TIvpActionExecuteEvent>(action.Action()); }

  // Runs the main thread's queue (the scanner's reports) and the renderer's
  // answers until the condition holds.
  bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
    return runLoopUntil(
        [&] {
          pump();
          return condition();
        },
        timeoutMs);
  }

  static TIvhCaDeviceIOSerialPortsScanner& scanner() { return TIvhCaDeviceIOSerialPortsScanner::Instance(); }
  [[nodiscard]] std::filesystem::path link(const std::string& name) const { return folder_ / "serial" / name; }
  void plug(const std::string& name) { std::filesystem::create_symlink("/dev/null", link(name)); }
  void unplug(const std::string& name) { std::filesystem::remove(link(name)); }
  // The port number of the link while it is listed; 0 otherwise.
  [[nodiscard]] std::uint8_t portOf(const std::string& name) const {
    for (int port = 1; port < 256; ++port)
      if (scanner().Ports().test(port) && scanner().PortPath(static_cast<std::uint8_t>(port)) == link(name).string())
        return static_cast<std::uint8_t>(port);
    return 0;
  }

  // The captions of the lookup's items as the renderer lists them.
  std::vector<std::string> captions(const TIvpEditorLookup* lookup) {
    std::vector<std::string> result;
    for (const TIvpEditorLookupItem* item : lookup->GetItems(renderer)) result.push_back(item->Caption);
    return result;
  }
  TIvpEditorLookupItem* itemOf(const TIvpEditorLookup* lookup, const std::string& caption) {
    for (TIvpEditorLookupItem* item : lookup->GetItems(renderer))
      if (item->Caption == caption) return item;
    return nullptr;
  }
  static std::string text(const TIvpActionControl* control) { return control->Value.ToText(TIvcTextMode::Plain); }

  // Whether this process holds a descriptor of the file the link leads to.
  [[nodiscard]] bool heldOpen(const std::string& name) const {
    char target[PATH_MAX];
    if (!::realpath(link(name).c_str(), target)) return false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(entry.path(), error) == target) return true;
    }
    return false;
  }

  // The message boxes the server shows, with their text.
  std::vector<TIvpDialogConfirmation*> boxes() { return liveOf<TIvpDialogConfirmation>(); }
  // Closes a message box as the user does.
  void answer(TIvpDialogConfirmation* box, TIvpDialogResult result = TIvpDialogResult::Ok) {
    post<TIvpDialogResultEvent>(box, result, nullptr);
  }

  void executed(TIvsAction&) { ++executions; }

  std::filesystem::path folder_;
  std::unique_ptr<TIvsMainForm> form;
  std::vector<std::unique_ptr<TIvsAction>> actions;
  int executions = 0;
};

} // namespace Ivra::Testing
