// The start page's bootloader update in the window: the simulator's
// bootloader on a serial link, its port listed, a firmware file chosen in the
// file dialog and sent with its progress in the status bar; the window will
// not close while the update runs, and closes once it is over; a file
// refused afterwards takes the last update's place in the status bar.
#include <fstream>
#include <iterator>

#include <QProgressBar>

#include "EndToEnd/Varnholt/Fixture.h"
#include "Hardware/Native/FirmwareFiles.h"
#include "Hardware/SimulatorProcess.h"

namespace Ivra::EndToEnd {
namespace {

using testing::HasSubstr;

TEST_F(ProgramWindow, TheStartPageSendsFirmwareToABootloaderAndHoldsTheWindowMeanwhile) {
  const auto written = folder_ / "files" / "written.bin";
  // Each packet a little late, so that the update lasts long enough to try closing meanwhile.
  testing_support::SimulatorProcess simulator(
      {"--bootloader", "--image-out", written.string(), "--delay", "15", "--serial-link", "ttyBoot"},
      (folder_ / "serial").string(), (folder_ / "files").string());
  ASSERT_EQ(simulator.readLine(), "ready " + link("ttyBoot").string());
  start();
  ASSERT_TRUE(waitFor([&] { return shown("Serial port") == "ttyBoot"; })) << shown("Serial port").toStdString();
  // The scanner probes the new port once; a bootloader answers no type query,
  // so the probe holds the port until its reply time-out.
  ASSERT_TRUE(waitFor([&] { return !heldOpen("ttyBoot"); }, 15'000));

  const auto data = testing_support::bytePattern(32 + 64 * 120, 9);
  const auto firmware = folder_ / "files" / "firmware.bin";
  const auto bytes = testing_support::firmwareVersion2({testing_support::firmwareBlock(2, 0x1000, data)}, 0x1234);
  std::ofstream(firmware, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  chooseFileWhenAsked(firmware.string());
  click("Firmware update");

  // Progress rises in the status bar.
  QProgressBar* progress = nullptr;
  ASSERT_TRUE(waitFor([&] {
    progress = window->findChild<QProgressBar*>();
    return progress && progress->isVisible() && progress->value() > 0;
  })) << "no progress shown";
  EXPECT_THAT(progress->text().toStdString(), testing::EndsWith(" %")) << "the bar says the per cent done";
  screenshot(*window, "bootloader-update");
  // The ribbon follows the page in a postponed call of its own, which on a
  // busy machine comes after the status bar's: it is waited for.
  const auto openEnabled = [&] {
    TIvrRibbonButton* open = button("Open");
    return open && open->Action() && open->Action()->isEnabled();
  };
  EXPECT_TRUE(waitFor([&] { return !openEnabled(); })) << "nothing else starts while the update runs";

  // Closing now is refused, and the user is told why.
  QString refusal;
  answerWhenAsked("OK", &refusal);
  window->close();
  ASSERT_TRUE(waitFor([&] { return !refusal.isEmpty(); })) << "no refusal shown";
  EXPECT_EQ(refusal.toStdString(), TIvhToolsMainForm::kBusyMessage);
  EXPECT_TRUE(window->isVisible());

  // Done: the device holds the image, the progress is gone, the window closes.
  ASSERT_TRUE(waitFor([&] { return !mainForm().Busy(); }, 30'000));
  ASSERT_TRUE(waitFor([&] { return !window->findChild<QProgressBar*>() ||
                                   !window->findChild<QProgressBar*>()->isVisible(); }));
  std::ifstream image(written, std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(image), {}), data);
  EXPECT_TRUE(waitFor(openEnabled)) << "the page is not given back";
  EXPECT_TRUE(waitFor([&] { return statusBar().contains("Succeeded"); })) << statusBar().join('|').toStdString();

  // The next file chosen is no firmware: its refusal replaces the last
  // update's outcome in the status bar.
  const auto notes = folder_ / "files" / "notes.bin";
  std::ofstream(notes) << "not a firmware image";
  QString invalid;
  chooseFileWhenAsked(notes.string(), [&] { answerWhenAsked("OK", &invalid); });
  click("Firmware update");
  ASSERT_TRUE(waitFor([&] { return !invalid.isEmpty(); })) << "the file was not refused";
  EXPECT_THAT(invalid.toStdString(), HasSubstr("Invalid firmware file"));
  EXPECT_TRUE(waitFor([&] { return !statusBar().filter("Invalid firmware file").isEmpty(); }))
      << statusBar().join('|').toStdString();
  EXPECT_FALSE(statusBar().contains("Succeeded")) << statusBar().join('|').toStdString();
  EXPECT_TRUE(close());
}

} // namespace
} // namespace Ivra::EndToEnd
