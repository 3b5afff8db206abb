// The configurator's main window in a real window (the display the tests
// run on, Xvfb's in continuous integration), driven as the user drives it:
// the window starts its application, buttons of the ribbon are clicked,
// dialogs are answered. Each test has folders of its own for the serial
// links the scanner lists and for the settings; screenshots go to the build
// tree's artifacts folder for review.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gmock/gmock.h>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Hardware/Application/IO/SerialPortsScanner.h"
#include "Frameworks/PresentationRendering/Widgets/Ribbon.h"
#include "Products/Varnholt/MainForm.h"
#include "Products/Varnholt/Program/UIMainForm.h"

namespace Ivra::EndToEnd {

class ProgramWindow : public testing::Test {
protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("ivra-end-to-end-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    for (const char* sub : {"serial", "class", "dev", "files"}) std::filesystem::create_directories(folder_ / sub);
    // Only the test's own links: the machine's serial devices stay out of it.
    TIvhCaDeviceIOSerialPortsScanner::SetSystemFolders((folder_ / "class").string(), (folder_ / "dev").string());
    ::setenv("IVRA_SERIAL_DIR", (folder_ / "serial").c_str(), 1);
  }
  void TearDown() override {
    if (window) close();
    std::filesystem::remove_all(folder_);
  }

  // The window as main makes it, shown and started.
  void start(std::vector<std::string> arguments = {}) {
    window = std::make_unique<TIvhToolsUIMainForm>(std::move(arguments));
    window->resize(1100, 760);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(waitFor([&] { return window->MainForm() || window->StartErrorBox(); }));
  }

  // Closes the window as its title bar does; true when it closed. The
  // window is then freed, as main frees it, and what it left is checked.
  bool close() {
    window->close();
    if (!waitFor([&] { return !window->isVisible(); }, 2000)) return false;
    // The application's stop tears the presentation world down as the
    // window's end does, and leaves the window there to say what it found.
    QEvent stop(TIvrFormApplication::kStopEvent);
    QCoreApplication::sendEvent(window.get(), &stop);
    EXPECT_EQ(window->LastTeardown().Objects, 0u) << "presentation objects left behind";
    EXPECT_EQ(window->LastTeardown().Subscriptions, 0u) << "subscriptions left open on the server's client";
    window.reset();
    return true;
  }

  bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10'000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QTest::qWait(10);
    }
    return true;
  }

  [[nodiscard]] TIvhToolsMainForm& mainForm() const { return *window->MainForm(); }
  [[nodiscard]] TIvrRibbon* ribbon() const { return TIvrRibbon::Of(window.get()); }

  // The ribbon's button of that caption; null when there is none.
  [[nodiscard]] TIvrRibbonButton* button(const QString& caption) const {
    if (!ribbon()) return nullptr;
    for (const auto& item : ribbon()->Items())
      if (item->Caption() == caption) return dynamic_cast<TIvrRibbonButton*>(item.get());
    return nullptr;
  }
  // A button whose caption starts so (a "New" button with its port).
  [[nodiscard]] TIvrRibbonButton* buttonStarting(const QString& start) const {
    if (!ribbon()) return nullptr;
    for (const auto& item : ribbon()->Items())
      if (item->Caption().startsWith(start)) return dynamic_cast<TIvrRibbonButton*>(item.get());
    return nullptr;
  }
  // A click of the mouse on the button where it shows.
  void click(TIvrRibbonButton& item) {
    QWidget* widget = item.PeekWidget();
    ASSERT_TRUE(widget && widget->isVisible()) << item.Caption().toStdString() << " is not shown";
    QTest::mouseClick(widget, Qt::LeftButton);
  }

  // The message box on top; null when none shows.
  [[nodiscard]] static QMessageBox* messageBox() {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    return nullptr;
  }
  // Answers the box on top with the button of that text.
  static void answer(QMessageBox& box, const QString& text) {
    for (QAbstractButton* b : box.buttons())
      if (b->text().remove('&') == text) {
        QTest::mouseClick(b, Qt::LeftButton);
        return;
      }
    ADD_FAILURE() << "no button " << text.toStdString() << " on the box " << box.text().toStdString();
  }

  // What a widget shows, saved for review.
  static void screenshot(QWidget& widget, const std::string& name) {
    std::filesystem::create_directories(IVRA_ARTIFACTS);
    const std::string path = std::string(IVRA_ARTIFACTS) + "/" + name + ".png";
    EXPECT_TRUE(widget.grab().save(QString::fromStdString(path))) << path;
  }

  std::filesystem::path folder_;
  std::unique_ptr<TIvhToolsUIMainForm> window;
};

} // namespace Ivra::EndToEnd
