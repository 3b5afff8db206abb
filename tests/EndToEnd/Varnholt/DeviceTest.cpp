// A device in the window from first sight to the end: the simulator on a
// serial link is listed with its device type, its "New" button opens its
// pane and connects; an edit makes the window ask before closing; the edit
// is written and read back from the device; a firmware file is sent with
// its progress shown; the settings are saved to a
// template file and opened again through the file dialogs; the window then
// closes leaving nothing. Started again with the saved file on its command
// line, the window opens that file. (The family's device types have no event
// log to read: their panes offer no "Read events".)
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <random>

#include <QAbstractItemModel>
#include <QTableView>
#include <QTreeView>

#include "EndToEnd/Varnholt/Fixture.h"
#include "Frameworks/Core/Rtl/Keys.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Presentation/Classes/Actions.h"
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"
#include "Hardware/Native/FirmwareFiles.h"
#include "Hardware/SimulatorProcess.h"
#include "Products/Varnholt/Presentation/CaDevicePanes.h"

namespace Ivra {
namespace EndToEnd {
namespace {

using Pane = TIvhSoCaDevicePane;

// A Halvane controller, as the simulator plays it.
constexpr const char* kType = "577";

class DeviceWindow : public ProgramWindow {
protected:
  void SetUp() override {
    ProgramWindow::SetUp();
    std::random_device random;
    std::ofstream keys(keys_ = (folder_ / "keys").string());
    for (const char* name : {"t54", "te1", "files"}) {
      TIvcCipherKey key;
      for (auto& b : key) b = static_cast<std::uint8_t>(random());
      keys << name << " = " << BytesToHex(key) << "\n";
    }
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
                                 "--delay", "2", "--serial-link", "ttyDevice"},
        (folder_ / "serial").string(), (folder_ / "files").string());
    ASSERT_EQ(simulator_->readLine(), "ready " + link("ttyDevice").string());
  }

  [[nodiscard]] Pane* pane() const { return window->MainForm() ? mainForm().Pane() : nullptr; }
  [[nodiscard]] TIvhHalvane& device() const { return static_cast<TIvhHalvane&>(*pane()->Device()); }
  [[nodiscard]] bool connected() const { return pane() && (pane()->Flags() & Pane::kFlagConnected); }
  [[nodiscard]] bool idle() const { return pane() && !(pane()->Flags() & (Pane::kFlagBusy | Pane::kFlagReadingLog)); }

  // A user's edit of the pane's settings, made through a client of its own
  // as the pane's editors make theirs.
  template <class F>
  void edit(F&& change) {
    TIvcStorageClient editor(pane()->Storage(), TIvcStorageClientMode::Ordinary, nullptr);
    auto* edited = static_cast<TIvhHalvane*>(editor.TranslateInstance(&device(), pane()->DomainClient()));
    editor.BeginUpdate();
    change(*edited);
    editor.Post(edited);
    editor.EndUpdate();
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
  click(*foundDeviceButton());
  ASSERT_TRUE(waitFor([&] { return pane() != nullptr; })) << "no pane opened";
  follow();
  ASSERT_TRUE(waitFor([&] { return connected() && idle(); }, 30'000)) << pane()->StatusText();
  EXPECT_EQ(mainForm().BootloaderAction(), nullptr) << "the start page went with the first pane";

  // An unsaved edit: the window asks before closing, and "No" keeps it.
  edit([](TIvhHalvane& d) {
    d.Port = 28555;
    d.ServerName1 = "alarms.example";
  });
  ASSERT_TRUE(waitFor([&] { return mainForm().Modified(); }));
  QString question;
  answerWhenAsked("No", &question);
  window->close();
  ASSERT_TRUE(waitFor([&] { return !question.isEmpty(); })) << "no question asked";
  EXPECT_EQ(question.toStdString(), TIvhToolsMainForm::kExitQuestion);
  QTest::qWait(50);
  EXPECT_TRUE(window->isVisible());

  // Written: a written device drops its connection; connected again, it reads back what was written.
  ASSERT_NE(button("Write"), nullptr);
  click(*button("Write"));
  ASSERT_TRUE(waitFor([&] { return !connected() && idle(); }, 30'000)) << pane()->StatusText();
  EXPECT_EQ(pane()->StatusText(), "");
  ASSERT_TRUE(waitFor([&] { return button("Connect") != nullptr; }));
  click(*button("Connect"));
  ASSERT_TRUE(waitFor([&] { return connected() && idle(); }, 30'000)) << pane()->StatusText();
  edit([](TIvhHalvane& d) { d.Port = 1; });
  click(*button("Read"));
  ASSERT_TRUE(waitFor([&] { return idle() && device().Port != 1; }, 30'000)) << pane()->StatusText();
  EXPECT_EQ(device().Port, 28555);
  EXPECT_EQ(device().ServerName1, "alarms.example");
  // The pane shows its parts: the tree with its node, and the page with the device's values in its grid.
  EXPECT_TRUE(waitFor([&] { return viewShowing<QTreeView>("Communication") != nullptr; })) << "no tree shown";
  EXPECT_TRUE(waitFor([&] { return viewShowing<QTableView>("alarms.example") != nullptr; })) << "no page grid shown";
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
  ASSERT_NE(button("Firmware update"), nullptr);
  click(*button("Firmware update"));
  ASSERT_TRUE(waitFor([&] { return !connected() && idle(); }, 30'000)) << pane()->StatusText();
  EXPECT_THAT(progress, testing::Contains(testing::Gt(0))) << "no progress shown";
  EXPECT_EQ(pane()->StatusText(), "");
  std::ifstream image(imageOut(), std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(image), {}), data);

  // Saved to a template file, then opened again.
  const std::string saved = (folder_ / "files" / "settings.vrx").string();
  edit([](TIvhHalvane& d) { d.RS485BusId = 7; });
  EXPECT_TRUE(mainForm().Modified());
  chooseFileWhenAsked(saved);
  click(*button("Save template"));
  ASSERT_TRUE(waitFor([&] { return !mainForm().Modified(); })) << pane()->StatusText();
  EXPECT_TRUE(std::filesystem::exists(saved)) << pane()->StatusText();
  chooseFileWhenAsked(saved);
  click(*button("Open"));
  ASSERT_TRUE(waitFor([&] { return pane() && (pane()->Flags() & Pane::kFlagFromFile); }));
  EXPECT_EQ(pane()->FileName(), saved);
  EXPECT_EQ(device().Port, 28555);
  EXPECT_EQ(device().RS485BusId, 7);
  EXPECT_THAT(window->windowTitle().toStdString(), testing::HasSubstr("settings.vrx"));

  EXPECT_TRUE(close());

  // Started again with that file on the command line: its pane opens at once, and no start page.
  start({saved});
  ASSERT_NE(window->MainForm(), nullptr) << (window->StartErrorBox() ? window->StartErrorBox()->text().toStdString() : "");
  ASSERT_NE(pane(), nullptr);
  EXPECT_EQ(pane()->FileName(), saved);
  EXPECT_EQ(device().ServerName1, "alarms.example");
  EXPECT_EQ(mainForm().BootloaderAction(), nullptr);
  EXPECT_TRUE(close());
}

} // namespace
} // namespace EndToEnd
} // namespace Ivra
