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
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gmock/gmock.h>

#include "EndToEnd/Varnholt/CutTexts.h"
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
    // A modal box nobody expects runs its own loop inside whatever the test
    // waits in, and would hold the test there for ever: it is noted and
    // closed, and the wait it interrupted fails with its text. The box of a
    // failed start is one of the two ends start() waits for, and the test
    // judges it: left to the watchdog, it went whenever the watchdog's tick
    // came before the test's next look.
    watchdog_ = std::make_unique<QTimer>();
    watchdog_->setInterval(100);
    QObject::connect(watchdog_.get(), &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible() || expectedModals_ > 0) return;
      if (window && box == window->StartErrorBox()) return;
      unexpected_.push_back(box->text().toStdString());
      box->reject();
    });
    watchdog_->start();
  }
  void TearDown() override {
    const bool started = window && window->MainForm();
    if (window) close();
    watchdog_.reset();
    EXPECT_THAT(unexpected_, testing::IsEmpty()) << "message boxes nobody expected";
    std::filesystem::remove_all(folder_);
    // The scanner a started window made lives as long as the process: the
    // next test (whose links have the same names in a folder of the same
    // name) starts once it has taken in that this test's links are gone.
    if (started) {
      EXPECT_TRUE(waitFor([] { return TIvhCaDeviceIOSerialPortsScanner::Instance().Ports().none(); }))
          << "this test's ports are still listed";
    }
  }

  // The window as main makes it, shown and started.
  void start(std::vector<std::string> arguments = {}) {
    showWindow(std::move(arguments));
    ASSERT_NE(window->MainForm(), nullptr)
        << "the start failed: " << (window->StartErrorBox() ? window->StartErrorBox()->text().toStdString() : "");
    // The placement read at start is the settings' default; the tests want room for the ribbon.
    window->resize(1200, 800);
  }
  // The same, for a start that fails: its box shows.
  void startFailing(std::vector<std::string> arguments) {
    showWindow(std::move(arguments));
    ASSERT_NE(window->StartErrorBox(), nullptr) << "the start did not fail";
  }
  void showWindow(std::vector<std::string> arguments) {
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
      if (std::chrono::steady_clock::now() > end || !unexpected_.empty()) return false;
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
  // A click of the mouse on the ribbon's button of that caption, where it
  // shows; an entry of a drop-down is chosen from its menu. The window shows
  // what the program offers a moment after it offers it (the ribbon follows
  // in a postponed call, later still on a busy machine): as a user does, the
  // click waits for the button to show and be enabled, and is made at once
  // when it is (a click on a disabled one is lost, and a button looked up
  // before it may have gone since).
  void click(const QString& caption) {
    const bool ready = waitFor([&] {
      TIvrRibbonButton* item = button(caption);
      return item && clickable(*item);
    });
    ASSERT_TRUE(ready) << caption.toStdString() << (button(caption) ? " is not shown or disabled" : " is not offered");
    press(*button(caption));
  }
  void click(TIvrRibbonButton& item) { click(item.Caption()); }

  // What an edit or list of the ribbon shows.  // What an edit or list of the ribbon shows.
  [[nodiscard]] QString shown(const QString& caption) const {
    if (!ribbon()) return {};
    for (const auto& item : ribbon()->Items()) {
      if (item->Caption() != caption) continue;
      if (auto* combo = dynamic_cast<TIvrRibbonCombo*>(item.get())) return combo->Combo()->currentText();
      auto* edit = dynamic_cast<TIvrRibbonEdit*>(item.get());
      QWidget* editor = edit ? edit->Editor() : nullptr;
      if (auto* box = qobject_cast<QComboBox*>(editor)) return box->currentText();
      if (auto* line = qobject_cast<QLineEdit*>(editor)) return line->text();
      if (auto* spin = qobject_cast<QAbstractSpinBox*>(editor)) return spin->text();
    }
    return {};
  }

  [[nodiscard]] static bool clickable(TIvrRibbonButton& item) {
    if (TIvrRibbonSubItem* menu = item.Owner())
      return menu->PeekWidget() && menu->PeekWidget()->isVisible() && item.Action() && item.Action()->isEnabled();
    QWidget* widget = item.PeekWidget();
    return widget && widget->isVisible() && widget->isEnabled();
  }
  static void press(TIvrRibbonButton& item) {
    if (item.Owner())
      item.Action()->trigger();
    else
      QTest::mouseClick(item.PeekWidget(), Qt::LeftButton);
  }

  // What the status bar's panels say, in their order.
  [[nodiscard]] QStringList statusBar() const {
    QStringList texts;
    if (auto* bar = window->findChild<QStatusBar*>())
      for (QLabel* label : bar->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty()) texts.append(label->text());
    return texts;
  }

  // Hands the next modal dialog to `handle` while it shows (its own loop
  // runs then): the user's part in it.
  void whenModal(std::function<void(QWidget& dialog)> handle) {
    auto* timer = new QTimer(window.get());
    timer->setInterval(20);
    ++expectedModals_;
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer, handle] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (!dialog || !dialog->isVisible()) return;
      timer->stop();
      timer->deleteLater();
      expectNothingCut(*dialog, dialog->metaObject()->className());
      // Still expected while the handler runs: it may wait with the dialog shown.
      handle(*dialog);
      --expectedModals_;
    });
    timer->start();
  }
  // The next file dialog gets `path` and is confirmed; `then` runs once it
  // is gone (to expect what the choice brings up next).
  void chooseFileWhenAsked(const std::string& path, std::function<void()> then = {}) {
    whenModal([path, then](QWidget& dialog) {
      auto* files = qobject_cast<QFileDialog*>(&dialog);
      ASSERT_NE(files, nullptr) << "a file dialog was expected, not " << dialog.metaObject()->className();
      // Typed into the name field, as the user does: a shown dialog whose
      // field has the focus does not take a selected file's name there.
      auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr) << "the file dialog has no name field";
      // Only once the dialog has the focus, as for the user: a name typed
      // into a field without it is selected beside whatever the dialog had
      // selected, and "Open" takes the first of them.
      if (!QTest::qWaitForWindowActive(files) || !name->hasFocus()) {
        ADD_FAILURE() << "the file dialog did not take the focus";
        files->reject();
        return;
      }
      screenshot(*files, "file-dialog");
      // Key by key, as typed: the dialog's suggestions come up meanwhile.
      QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(name, QString::fromStdString(path));
      static_cast<QDialog*>(files)->accept();  // as its Open button does
      if (then) then();
    });
  }
  // The next message box: its text noted, then the button of that text pressed.
  void answerWhenAsked(const QString& button, QString* text = nullptr) {
    whenModal([button, text](QWidget& dialog) {
      auto* box = qobject_cast<QMessageBox*>(&dialog);
      ASSERT_NE(box, nullptr) << "a message box was expected, not " << dialog.metaObject()->className();
      if (text) *text = box->text();
      answer(*box, button);
    });
  }

  [[nodiscard]] std::filesystem::path link(const std::string& name) const { return folder_ / "serial" / name; }
  // Whether this process has the link's terminal open (the scanner's probe does, for a while).
  [[nodiscard]] bool heldOpen(const std::string& name) const {
    std::error_code error;
    const auto target = std::filesystem::canonical(link(name), error);
    if (error) return false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      if (std::filesystem::read_symlink(entry.path(), error) == target) return true;
    return false;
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

  // What a widget shows, saved for review; every screen saved is checked
  // for texts it cuts.
  static void screenshot(QWidget& widget, const std::string& name) {
    // Checked first: the check waits for the window to lay out what changed
    // last, and the picture shows the screen the user reads.
    expectNothingCut(widget, name);
    std::filesystem::create_directories(IVRA_ARTIFACTS);
    const std::string path = std::string(IVRA_ARTIFACTS) + "/" + name + ".png";
    EXPECT_TRUE(widget.grab().save(QString::fromStdString(path))) << path;
  }
  // What the screen shows where the window is: with the hints and popups
  // shown over it, which the window's own picture leaves out.
  void screenshotWithHints(const std::string& name) const {
    expectNothingCut(*window, name);
    std::filesystem::create_directories(IVRA_ARTIFACTS);
    const std::string path = std::string(IVRA_ARTIFACTS) + "/" + name + ".png";
    const QRect area = window->frameGeometry();
    const QPixmap shot = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    EXPECT_TRUE(shot.save(QString::fromStdString(path))) << path;
  }
  // No text of the window, nor of a window shown over it (a hint, a popup),
  // shows cut. The window lays out what changed a moment after the change:
  // the check waits for that, as a reader's eye does.
  static void expectNothingCut(const QWidget& window, const std::string& where) {
    const auto cut = [&] {
      std::vector<std::string> found = CutTexts(window);
      for (const QWidget* top : QApplication::topLevelWidgets()) {
        if (top == &window || !top->isVisible() || top->windowType() == Qt::Desktop) continue;
        for (std::string& text : CutTexts(*top)) found.push_back(std::move(text));
        // A popup (a list's suggestions, a menu) goes with what opened it.
        if (top->windowType() == Qt::Popup && !QApplication::activeModalWidget())
          found.push_back(std::string("a popup left open: ") + top->metaObject()->className());
      }
      return found;
    };
    std::vector<std::string> found = cut();
    for (int wait = 0; wait < 50 && !found.empty(); ++wait) {
      QTest::qWait(20);
      found = cut();
    }
    EXPECT_THAT(found, testing::IsEmpty()) << "texts cut on " << where;
  }
  // The window with a box shown over it, each drawn by itself (the screen
  // may not show the box yet when it is first shown).
  static void screenshot(QWidget& widget, QWidget& over, const std::string& name) {
    std::filesystem::create_directories(IVRA_ARTIFACTS);
    const std::string path = std::string(IVRA_ARTIFACTS) + "/" + name + ".png";
    QPixmap shot = widget.grab();
    {
      QPainter painter(&shot);
      painter.drawPixmap(over.mapToGlobal(QPoint(0, 0)) - widget.mapToGlobal(QPoint(0, 0)), over.grab());
    }
    EXPECT_TRUE(shot.save(QString::fromStdString(path))) << path;
  }

  std::filesystem::path folder_;
  std::unique_ptr<TIvhToolsUIMainForm> window;
  std::unique_ptr<QTimer> watchdog_;
  int expectedModals_ = 0;
  std::vector<std::string> unexpected_;
};

} // namespace Ivra::EndToEnd
