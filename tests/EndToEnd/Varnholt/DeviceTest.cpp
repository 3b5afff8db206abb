// A device in the window from first sight to the end, as a technician uses
// it: the simulator on a serial link is listed with its device type, its
// "New" button opens its pane and connects; values typed into the cells of
// the Communication page make the window ask before closing, are written
// (the bytes the device took are checked) and read back; a Wi-Fi key the
// page refuses shows in the strip and holds Write back until it is put
// right; a firmware file is sent with its progress shown; the settings are
// saved to a template file and opened again through the file dialogs, and
// typed into and saved again; the page's buttons leave the program running;
// the window then closes leaving nothing. Started again with the saved file
// on its command line, the window opens that file. (The family's device
// types have no event log to read: their panes offer no "Read events".) A
// device lost in the middle of a session is told at once, and chosen again
// when it comes back.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include <fstream>
#include <map>
#include <iterator>
#include <random>

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableView>
#include <QTreeView>

#include "EndToEnd/Varnholt/Fixture.h"
#include "Frameworks/Core/Rtl/Keys.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Presentation/Classes/Actions.h"
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"
#include "Hardware/Native/FirmwareFiles.h"
#include "Hardware/SimulatorProcess.h"
#include "Frameworks/PresentationRendering/Widgets/StaticText.h"
#include "Frameworks/PresentationRendering/Widgets/ToolBar.h"
#include "Frameworks/PresentationServer/Classes/EditControls.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Products/Varnholt/Presentation/Actions.h"
#include "Products/Varnholt/Presentation/CaDevicePanes.h"

namespace Ivra {
namespace EndToEnd {
namespace {

using Pane = TIvhSoCaDevicePane;

// A Halvane controller, as the simulator plays it.
constexpr const char* kType = "577";
// The channel's caption; its second word starts with a Cyrillic es, as it always has.
const QString kChannel = QStringLiteral("Communication \u0441hannel");

class DeviceWindow : public ProgramWindow {
protected:
  void SetUp() override {
    ProgramWindow::SetUp();
    // One set of keys a process: the shared engine keeps the key objects it
    // made from the first for as long as it runs.
    static const std::string keyLines = [] {
      std::random_device random;
      std::string lines;
      for (const char* name : {"t54", "te1", "files"}) {
        TIvcCipherKey key;
        for (auto& b : key) b = static_cast<std::uint8_t>(random());
        lines += std::string(name) + " = " + BytesToHex(key) + "\n";
      }
      return lines;
    }();
    std::ofstream keys(keys_ = (folder_ / "keys").string());
    keys << keyLines;
    keys.close();
    ::chmod(keys_.c_str(), 0600);
    UseKeyFile(keys_);
  }
  void TearDown() override {
    ProgramWindow::TearDown();
    simulator_.reset();
    UseKeyFile({});
  }

  void simulate() {
    simulator_ = std::make_unique<testing_support::SimulatorProcess>(
        std::vector<std::string>{"--type", kType, "--serial", "00:18:01:02:03:04", "--version", "2.7", "--keys", keys_,
                                 "--restart-silence", "0", "--image-out", imageOut().string(),
                                 "--requests-out", requestsOut().string(),
                                 "--delay", "2", "--serial-link", "ttyDevice"},
        (folder_ / "serial").string(), (folder_ / "files").string());
    ASSERT_EQ(simulator_->readLine(), "ready " + link("ttyDevice").string());
  }

  [[nodiscard]] Pane* pane() const { return window->MainForm() ? mainForm().Pane() : nullptr; }
  [[nodiscard]] TIvhHalvane& device() const { return static_cast<TIvhHalvane&>(*pane()->Device()); }
  [[nodiscard]] bool connected() const { return pane() && (pane()->Flags() & Pane::kFlagConnected); }
  [[nodiscard]] bool idle() const { return pane() && !(pane()->Flags() & (Pane::kFlagBusy | Pane::kFlagReadingLog)); }

  // ---- the Communication page, as the user edits it

  // The cell of the page's grids in the row or column of that caption (any of
  // them): a card shows a field a row, a table a column. Its first record.
  struct Cell {
    QTableView* View = nullptr;
    QModelIndex Index;
  };
  [[nodiscard]] Cell cell(const QStringList& captions) const {
    for (QTableView* view : window->findChildren<QTableView*>()) {
      QAbstractItemModel* model = view->model();
      if (!model || shownRect(*view).isEmpty()) continue;
      for (int row = 0; row < model->rowCount(); ++row)
        if (captions.contains(model->headerData(row, Qt::Vertical).toString()) && model->columnCount() > 0)
          return {view, model->index(row, 0)};
      for (int column = 0; column < model->columnCount(); ++column)
        if (captions.contains(model->headerData(column, Qt::Horizontal).toString()) && model->rowCount() > 0)
          return {view, model->index(0, column)};
    }
    return {};
  }
  [[nodiscard]] QString shownIn(const QStringList& captions) const {
    const Cell found = cell(captions);
    return found.View ? found.Index.data(Qt::DisplayRole).toString() : QString();
  }
  // A double click opens the cell's editor, as for the user; the editor has
  // the focus once it shows.
  QWidget* openEditor(const QStringList& captions) {
    const Cell found = cell(captions);
    if (!found.View) {
      ADD_FAILURE() << "no cell " << captions.join('/').toStdString() << " on the page";
      return nullptr;
    }
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get())) ADD_FAILURE() << "the window is not active";
    found.View->scrollTo(found.Index);
    const QPoint at = found.View->visualRect(found.Index).center();
    QTest::mouseClick(found.View->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(found.View->viewport(), Qt::LeftButton, {}, at);
    QWidget* editor = nullptr;
    const bool opened = waitFor([&] {
      editor = nullptr;
      for (QWidget* child : found.View->viewport()->findChildren<QWidget*>())
        if (child->isVisible() && (qobject_cast<QLineEdit*>(child) || qobject_cast<QAbstractSpinBox*>(child) ||
                                   qobject_cast<QComboBox*>(child)))
          editor = child;
      return editor != nullptr;
    }, 3000);
    if (!opened) ADD_FAILURE() << "no editor opened in " << captions.join('/').toStdString();
    return opened ? editor : nullptr;
  }
  // Types the text over the cell's value and presses Enter.
  void typeInto(const QStringList& captions, const QString& text) {
    QWidget* editor = openEditor(captions);
    if (!editor) return;
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
  }
  // Chooses the entry of a list cell with the arrow keys and Enter.
  void choose(const QStringList& captions, const QString& entry) {
    auto* combo = qobject_cast<QComboBox*>(openEditor(captions));
    ASSERT_NE(combo, nullptr) << captions.join('/').toStdString() << " is no list";
    const int target = combo->findText(entry);
    ASSERT_GE(target, 0) << entry.toStdString() << " is not offered";
    while (combo->currentIndex() != target)
      QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    QTest::keyClick(combo, Qt::Key_Return);
  }
  // What the validation strip below the page shows; empty without one.
  [[nodiscard]] std::string strip() const {
    // The panel has no meta-object of its own: found among the widgets.
    for (QWidget* widget : window->findChildren<QWidget*>())
      if (auto* text = dynamic_cast<TIvrStaticText*>(widget); text && !shownRect(*text).isEmpty()) return text->Text();
    return {};
  }

  // The settings image the device took in its last write, from the requests it logged.
  [[nodiscard]] std::vector<std::uint8_t> writtenImage() const {
    std::map<std::uint32_t, std::uint8_t> memory;
    std::ifstream file(requestsOut());
    for (std::string line; std::getline(file, line);) {
      if (!line.starts_with("2c")) continue;
      std::vector<std::uint8_t> bytes;
      for (std::size_t i = 0; i + 1 < line.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
      const std::uint32_t address = bytes[1] | bytes[2] << 8 | bytes[3] << 16;
      for (std::size_t i = 4; i < bytes.size(); ++i) memory[address + static_cast<std::uint32_t>(i - 4)] = bytes[i];
    }
    std::vector<std::uint8_t> image;
    for (std::uint32_t at = 512; memory.contains(at) && image.size() < 499; ++at) image.push_back(memory[at]);
    return image;
  }
  [[nodiscard]] static std::uint16_t le16(const std::vector<std::uint8_t>& image, std::size_t at) {
    return static_cast<std::uint16_t>(image.at(at) | image.at(at + 1) << 8);
  }
  [[nodiscard]] static std::string textAt(const std::vector<std::uint8_t>& image, std::size_t at) {
    std::string text;
    while (at < image.size() && image[at] != 0) text += static_cast<char>(image[at++]);
    return text;
  }

  // The ribbon button of the "New" action that found the device.
  TIvrRibbonButton* foundDeviceButton() const {
    for (const auto& action : mainForm().CreateDeviceActions())
      if (action->Port() != 0) return button(QString::fromStdString(action->Control()->Caption));
    return nullptr;
  }

  // The progress the pane reports (and the status bar shows), from when it is followed on.
  void follow() { pane()->SubscribeChanged(TIvhSoCaDevicePaneChangedEvent::bind<&DeviceWindow::changed>(this)); }
  void changed(Pane& changedPane, TIvhSoCaDevicePaneChange change) {
    if (change == TIvhSoCaDevicePaneChange::Progress) progress.push_back(changedPane.Progress());
  }

  // The part of a widget that shows in the window: its rectangle cut by
  // every parent's (a part squeezed to a pixel by its splitter shows none).
  static QRect shownRect(const QWidget& widget) {
    if (!widget.isVisible()) return {};
    QRect shown(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size());
    for (const QWidget* parent = widget.parentWidget(); parent; parent = parent->parentWidget())
      shown &= QRect(parent->mapTo(parent->window(), QPoint(0, 0)), parent->size());
    return shown;
  }
  static bool holds(const QAbstractItemModel& model, const QModelIndex& parent, const QString& text) {
    for (int row = 0; row < model.rowCount(parent); ++row)
      for (int column = 0; column < model.columnCount(parent); ++column) {
        const QModelIndex index = model.index(row, column, parent);
        if (model.data(index, Qt::DisplayRole).toString() == text || holds(model, index, text)) return true;
      }
    return false;
  }
  // A view of that kind, shown with room to read it, with a cell of that text.
  template <class View>
  [[nodiscard]] View* viewShowing(const QString& text) const {
    for (View* view : window->findChildren<View*>()) {
      const QRect shown = shownRect(*view);
      if (shown.width() >= 40 && shown.height() >= 20 && view->model() && holds(*view->model(), {}, text))
        return view;
    }
    return nullptr;
  }

  [[nodiscard]] std::filesystem::path imageOut() const { return folder_ / "files" / "written-firmware"; }
  [[nodiscard]] std::filesystem::path requestsOut() const { return folder_ / "files" / "requests"; }

  std::vector<std::int32_t> progress;
  std::string keys_;
  std::unique_ptr<testing_support::SimulatorProcess> simulator_;
};

TEST_F(DeviceWindow, FindConnectEditWriteSaveAndOpen) {
  simulate();
  start();

  // Listed with its device type and port; its button opens the pane and connects.
  ASSERT_TRUE(waitFor([&] { return foundDeviceButton() != nullptr; }, 20'000)) << "the device was not found";
  EXPECT_THAT(foundDeviceButton()->Caption().toStdString(), testing::EndsWith(" (ttyDevice)"));
  EXPECT_THAT(foundDeviceButton()->Hint().toStdString(), testing::StartsWith("Establish device connection "));
  // Found, and said so in the status bar without opening New.
  std::string model;
  for (const auto& action : mainForm().CreateDeviceActions())
    if (action->Port() != 0) model = action->ModelCaption();
  EXPECT_TRUE(waitFor([&] { return statusBar().contains(QString::fromStdString("Found: " + model + " on ttyDevice")); }))
      << statusBar().join('|').toStdString();
  click(*foundDeviceButton());
  ASSERT_TRUE(waitFor([&] { return pane() != nullptr; })) << "no pane opened";
  follow();
  ASSERT_TRUE(waitFor([&] { return connected() && idle(); }, 30'000)) << pane()->StatusText();
  // The link in the status bar; the title names the device once, by its serial.
  EXPECT_TRUE(waitFor([&] { return statusBar().contains("Connected to ttyDevice"); }))
      << statusBar().join('|').toStdString();
  EXPECT_THAT(window->windowTitle().toStdString(), testing::HasSubstr(" 00:18:01:02:03:04"));
  EXPECT_THAT(window->windowTitle().toStdString(), testing::Not(testing::HasSubstr("-00-18-")));
  EXPECT_EQ(mainForm().BootloaderAction(), nullptr) << "the start page went with the first pane";

  // Values typed into the page's cells, as the user types them: the window
  // asks before closing, and "No" keeps them.
  ASSERT_TRUE(waitFor([&] { return cell({"Read Port"}).View != nullptr; })) << "no page grid shown";
  // The page speaks the user's words: captions, not attribute names, and
  // the names of chosen values, not their numbers.
  EXPECT_EQ(shownIn({kChannel}), "Ethernet");
  EXPECT_EQ(shownIn({"Test period"}), "10 s");
  EXPECT_EQ(shownIn({"DNS server 1"}), "0.0.0.0");
  for (const char* name : {"SelectedChannel", "HeartBeat", "ServerName1", "IpAddress", "DNServer1"})
    EXPECT_EQ(cell({name}).View, nullptr) << name << " is shown by its attribute's name";
  typeInto({"Read Port"}, "28555");
  typeInto({"Server 1: domain name"}, "alarms.example");
  ASSERT_TRUE(waitFor([&] { return mainForm().Modified(); })) << strip();
  EXPECT_EQ(device().Port, 28555);
  EXPECT_EQ(strip(), "");
  QString question;
  answerWhenAsked("No", &question);
  window->close();
  ASSERT_TRUE(waitFor([&] { return !question.isEmpty(); })) << "no question asked";
  EXPECT_EQ(question.toStdString(), TIvhToolsMainForm::kExitQuestion);
  QTest::qWait(50);
  EXPECT_TRUE(window->isVisible());

  // Written: the device takes exactly what the page shows, and drops its
  // connection; connected again, it reads back what was written.
  click("Write");
  ASSERT_TRUE(waitFor([&] { return !connected() && idle(); }, 30'000)) << pane()->StatusText();
  EXPECT_EQ(pane()->StatusText(), "");
  std::vector<std::uint8_t> written = writtenImage();
  ASSERT_EQ(written.size(), 499u);
  EXPECT_EQ(le16(written, 74), 28555);
  EXPECT_EQ(textAt(written, 6), "alarms.example");
  click("Connect");
  ASSERT_TRUE(waitFor([&] { return connected() && idle(); }, 30'000)) << pane()->StatusText();
  typeInto({"Read Port"}, "28600");
  ASSERT_TRUE(waitFor([&] { return device().Port == 28600; }));
  click("Read");
  ASSERT_TRUE(waitFor([&] { return idle() && shownIn({"Read Port"}) == "28555"; }, 30'000)) << pane()->StatusText();
  EXPECT_EQ(shownIn({"Server 1: domain name"}), "alarms.example");
  EXPECT_TRUE(waitFor([&] { return viewShowing<QTreeView>("Communication") != nullptr; })) << "no tree shown";

  // A Wi-Fi key the profile refuses: the strip says why, Write waits, and
  // nothing else typed is lost; put right, everything goes out.
  choose({kChannel}, "WiFi");
  ASSERT_TRUE(waitFor([&] { return cell({"Security mode"}).View != nullptr; })) << "no Wi-Fi group";
  EXPECT_EQ(shownIn({kChannel}), "WiFi");
  EXPECT_EQ(shownIn({"Network type"}), "Infrastructure");
  EXPECT_EQ(shownIn({"Security mode"}), "No encription");
  EXPECT_EQ(shownIn({"Security key"}), "") << "no key shows as none";
  EXPECT_EQ(cell({"NetworkType"}).View, nullptr);
  typeInto({"SSId"}, "warehouse");
  choose({"Security mode"}, "WPA2");
  typeInto({"Security key"}, "short");
  ASSERT_TRUE(waitFor([&] { return strip().find("Security key") != std::string::npos; })) << strip();
  EXPECT_EQ(strip().find("short"), std::string::npos) << "a key shown in the clear";
  QPointer<QWidget> write = button("Write")->PeekWidget();
  EXPECT_TRUE(waitFor([&] { return write && !write->isEnabled(); })) << "Write stays enabled";
  screenshot(*window, "refused-key");
  typeInto({"Security key"}, "correct horse battery");
  ASSERT_TRUE(waitFor([&] { return strip().empty(); })) << strip();
  click("Write");
  ASSERT_TRUE(waitFor([&] { return !connected() && idle(); }, 30'000)) << pane()->StatusText();
  written = writtenImage();
  ASSERT_EQ(written.size(), 499u);
  EXPECT_EQ(written[0], 1) << "the channel";
  EXPECT_EQ(textAt(written, 102), "warehouse");
  EXPECT_EQ(textAt(written, 102 + 32), "correct horse battery");
  EXPECT_EQ(written[102 + 128], 7) << "WPA2";
  EXPECT_EQ(le16(written, 74), 28555);
  click("Connect");
  ASSERT_TRUE(waitFor([&] { return connected() && idle(); }, 30'000)) << pane()->StatusText();

  // The ribbon's captioned fields show whole: none is squeezed below what its caption and field need,
  // once the window has laid out the last change of a field (a list widened to a new entry is laid
  // out a moment after it is widened).
  const auto squeezed = [&] {
    std::vector<std::string> found;
    for (const auto& item : ribbon()->Items()) {
      QWidget* field = item->PeekWidget();
      if ((item->Kind() != TIvrRibbonItemKind::Combo && item->Kind() != TIvrRibbonItemKind::Edit) || !field ||
          !field->isVisible())
        continue;
      const int shown = shownRect(*field).width(), needed = field->minimumSizeHint().width();
      if (shown < needed)
        found.push_back(item->Caption().toStdString() + ": " + std::to_string(shown) + " of " + std::to_string(needed));
    }
    return found;
  };
  EXPECT_TRUE(waitFor([&] { return squeezed().empty(); })) << testing::PrintToString(squeezed());
  screenshot(*window, "device-pane");

  // A firmware file of the device's type, sent with its progress in the
  // status bar; a device updated drops its connection.
  const auto data = testing_support::bytePattern(64 * 60, 3);
  const auto firmware = folder_ / "files" / "firmware.bin";
  const auto bytes = testing_support::firmwareVersion1(data, 0x1000, std::stoi(kType));
  std::ofstream(firmware, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  chooseFileWhenAsked(firmware.string());
  click("Firmware update");
  ASSERT_TRUE(waitFor([&] { return !connected() && idle(); }, 30'000)) << pane()->StatusText();
  EXPECT_THAT(progress, testing::Contains(testing::Gt(0))) << "no progress shown";
  EXPECT_EQ(pane()->StatusText(), "");
  std::ifstream image(imageOut(), std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(image), {}), data);

  // Saved to a template file, then opened again; what is typed into the
  // opened file's page is saved again.
  const std::string saved = (folder_ / "files" / "settings.vrx").string();
  EXPECT_TRUE(mainForm().Modified());
  chooseFileWhenAsked(saved);
  click("Save template");
  ASSERT_TRUE(waitFor([&] { return !mainForm().Modified(); })) << pane()->StatusText();
  EXPECT_TRUE(std::filesystem::exists(saved)) << pane()->StatusText();
  chooseFileWhenAsked(saved);
  click("Open");
  ASSERT_TRUE(waitFor([&] { return pane() && (pane()->Flags() & Pane::kFlagFromFile); }));
  EXPECT_EQ(pane()->FileName(), saved);
  EXPECT_EQ(device().Port, 28555);
  EXPECT_THAT(window->windowTitle().toStdString(), testing::HasSubstr("settings.vrx"));
  ASSERT_TRUE(waitFor([&] { return cell({"Read Port"}).View != nullptr; })) << "no page grid shown";
  EXPECT_EQ(shownIn({"Test period"}), "10 s") << "a duration read from a file reads as the device's";
  screenshot(*window, "opened-template");
  typeInto({"Read Port"}, "28777");
  ASSERT_TRUE(waitFor([&] { return mainForm().Modified(); }));
  const std::string again = (folder_ / "files" / "settings-2.vrx").string();
  chooseFileWhenAsked(again);
  click("Save template");
  ASSERT_TRUE(waitFor([&] { return !mainForm().Modified(); })) << pane()->StatusText();
  EXPECT_TRUE(std::filesystem::exists(again));

  // The page's own buttons: Close takes the page away, the tree brings it
  // back, and the program goes on.
  QWidget* closePage = nullptr;
  for (QWidget* widget : window->findChildren<QWidget*>())
    if (auto* bar = dynamic_cast<TIvrToolBar*>(widget); bar && bar->isVisible())
      for (TIvrToolItem* item : bar->Items())
        if (item->Caption() == "Close" && item->Control() && item->Control()->isVisible()) closePage = item->Control();
  ASSERT_NE(closePage, nullptr) << "the page has no Close button";
  QTest::mouseClick(closePage, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return cell({"Read Port"}).View == nullptr; })) << "the page stays";
  QTreeView* tree = viewShowing<QTreeView>("Communication");
  ASSERT_NE(tree, nullptr);
  const QModelIndex node = tree->model()->index(0, 0);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(node).center());
  ASSERT_TRUE(waitFor([&] { return shownIn({"Read Port"}) == "28777"; })) << "the page did not come back";
  EXPECT_TRUE(window->isVisible());

  EXPECT_TRUE(close());

  // Started again with that file on the command line: its pane opens at once, and no start page.
  start({saved});
  ASSERT_NE(pane(), nullptr);
  EXPECT_EQ(pane()->FileName(), saved);
  EXPECT_EQ(device().ServerName1, "alarms.example");
  EXPECT_EQ(mainForm().BootloaderAction(), nullptr);
  EXPECT_TRUE(close());
}

// The device goes away in the middle of a session (its program killed, as a
// device is unplugged): within seconds the window says the connection was
// lost and offers Connect again; the port box stays on the lost port rather
// than switch to another one, and when the device comes back there it is
// chosen, and connects.
TEST_F(DeviceWindow, ALostDeviceIsShownWithinSecondsAndChosenAgainWhenItComesBack) {
  // Another port, which the box must not take for the lost one.
  std::filesystem::create_symlink("/dev/null", link("ttyOther"));
  simulate();
  start();
  ASSERT_TRUE(waitFor([&] { return foundDeviceButton() != nullptr; }, 20'000)) << "the device was not found";
  click(*foundDeviceButton());
  ASSERT_TRUE(waitFor([&] { return pane() != nullptr; })) << "no pane opened";
  ASSERT_TRUE(waitFor([&] { return connected() && idle(); }, 30'000)) << pane()->StatusText();
  EXPECT_EQ(shown("Serial port"), "ttyDevice");

  QString told;
  std::chrono::steady_clock::time_point toldAt;
  whenModal([&](QWidget& dialog) {
    auto* box = qobject_cast<QMessageBox*>(&dialog);
    ASSERT_NE(box, nullptr) << "a message box was expected, not " << dialog.metaObject()->className();
    told = box->text();
    toldAt = std::chrono::steady_clock::now();
    // The window behind the box shows the connection ended too.
    EXPECT_TRUE(waitFor([&] {
      const TIvrRibbonButton* read = button("Read");
      return read && !read->PeekWidget()->isEnabled();
    })) << "Read stays enabled";
    screenshot(*window, *box, "lost-device");
    answer(*box, "OK");
  });
  const auto killed = std::chrono::steady_clock::now();
  simulator_->signal(SIGKILL);
  ASSERT_TRUE(waitFor([&] { return !told.isEmpty(); }, 5000)) << "the lost link was not shown";
  EXPECT_LT(toldAt - killed, std::chrono::seconds(5));
  EXPECT_EQ(told.toStdString(), "Connection lost: ttyDevice");
  EXPECT_FALSE(connected());
  EXPECT_TRUE(waitFor([&] { return !button("Disconnect") && button("Connect"); })) << "Disconnect stays offered";
  // Once the port is gone from the list, the box still shows it, and there
  // is nothing to connect to until it comes back.
  ASSERT_TRUE(waitFor([&] { return !foundDeviceButton(); })) << "the port stays listed";
  TIvhSoActionDeviceConnect& connect = *pane()->ConnectAction();
  // The port box hears of the port going on a path of its own, apart from
  // the list of found devices.
  EXPECT_TRUE(waitFor([&] { return connect.GetComPort() == 0; }))
      << "port " << int(connect.GetComPort()) << " offered, shown " << shown("Serial port").toStdString();
  EXPECT_EQ(shown("Serial port"), "ttyDevice");
  EXPECT_TRUE(waitFor([&] {
    const TIvrRibbonButton* again = button("Connect");
    return again && again->PeekWidget() && !again->PeekWidget()->isEnabled();
  })) << "Connect is offered with no port to connect to";
  screenshot(*window, "lost-device-port");

  // The device comes back on its port (the link the killed program left
  // leads nowhere; a device plugged in again makes its own).
  std::filesystem::remove(link("ttyDevice"));
  simulate();
  ASSERT_TRUE(waitFor([&] { return connect.GetComPort() != 0; }, 10'000)) << "the device is not chosen again";
  EXPECT_EQ(shown("Serial port"), "ttyDevice");
  ASSERT_NE(button("Connect"), nullptr);
  click(*button("Connect"));
  ASSERT_TRUE(waitFor([&] { return connected() && idle(); }, 30'000)) << pane()->StatusText();
  EXPECT_TRUE(close());
}

// The start page's port box, its device gone (killed before any pane opened)
// and back: it stays on the port, with nothing to send firmware to meanwhile,
// and the device is chosen again when it comes back there.
TEST_F(DeviceWindow, TheStartPageChoosesADeviceAgainWhenItComesBack) {
  simulate();
  start();
  ASSERT_NE(mainForm().BootloaderAction(), nullptr);
  TIvhSoActionDeviceBootloaderFirmwareUpdate& boot = *mainForm().BootloaderAction();
  ASSERT_TRUE(waitFor([&] { return boot.PortsLookup().GetPort() != 0; }, 10'000)) << "the device's port is not chosen";
  // The ribbon shows the choice in a postponed call of its own.
  EXPECT_TRUE(waitFor([&] { return shown("Serial port") == "ttyDevice"; })) << shown("Serial port").toStdString();

  simulator_->signal(SIGKILL);
  ASSERT_TRUE(waitFor([&] { return boot.PortsLookup().GetPort() == 0; }, 10'000)) << "the port stays listed";
  EXPECT_EQ(shown("Serial port"), "ttyDevice");
  EXPECT_FALSE(boot.ButtonControl()->Enabled) << "firmware could be sent to a port that is gone";
  EXPECT_TRUE(waitFor([&] {
    const TIvrRibbonButton* send = button("Firmware update");
    return send && send->PeekWidget() && !send->PeekWidget()->isEnabled();
  })) << "the button is offered with no port to send to";

  std::filesystem::remove(link("ttyDevice"));
  simulate();
  ASSERT_TRUE(waitFor([&] { return boot.PortsLookup().GetPort() != 0; }, 10'000)) << "the device is not chosen again";
  EXPECT_TRUE(waitFor([&] { return shown("Serial port") == "ttyDevice"; })) << shown("Serial port").toStdString();
  EXPECT_TRUE(boot.ButtonControl()->Enabled);
  EXPECT_TRUE(close());
}

} // namespace
} // namespace EndToEnd
} // namespace Ivra
