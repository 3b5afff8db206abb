// The start page's bootloader update, driven through the renderer: its
// controls and their first values, a file chosen in its dialog starting the
// update with them against the device simulator's bootloader, and files the
// update could not send refused with their reason before anything starts.
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>

#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Hardware/Native/FirmwareFiles.h"
#include "Hardware/SimulatorProcess.h"
#include "Products/Varnholt/Presentation/ActionsFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;
using Update = TIvhCaBootloaderFirmwareUpdate;

// The refusal test starts the simulator with this type and uses the next number up for the
// wrong-type image. Its expected message spells both out as 578 and 579, so a change here needs
// that text changed too.
constexpr std::uint16_t kSimulatedType = 578;

// Stands in for the main form: makeAction binds the action's start event to started, which records
// each start and, only with runUpdate set, creates the real update. That update's reports come
// back through reported, so a test reads the whole course from starts and reports.
class BootloaderAction : public ActionsFixture {
protected:
  // Port, Baud, Bus and Wait are what the action passed from its controls; Type is read from the
  // parsed firmware, which shows that the chosen file itself arrived.
  struct Start {
    std::uint8_t Port;
    std::int32_t Baud;
    std::uint8_t Bus;
    std::int32_t Wait;
    std::uint32_t Type;
  };
  struct Report {
    std::uint8_t Flags;
    std::int32_t Value;
    std::string Text;
  };

  // The 2 comes back as the action's Order in the first test. The handler is bound to this
  // fixture, so starts land in its own vectors.
  TIvhSoActionDeviceBootloaderFirmwareUpdate& makeAction() {
    auto& action = make<TIvhSoActionDeviceBootloaderFirmwareUpdate>(2);
    action.OnStart = TIvhSoBootloaderStartEvent::bind<&BootloaderAction::started>(this);
    return action;
  }

  // Returns only after the simulator's ready line has been read. The check is an EXPECT because
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  std::unique_ptr<testing_support::SimulatorProcess> simulate(std::vector<std::string> arguments,
                                                              const std::string& name) {
    arguments.insert(arguments.end(), {"--serial-link", name});
    auto simulator = std::make_unique<testing_support::SimulatorProcess>(arguments, (folder_ / "serial").string(),
                                                                         (folder_ / "state").string());
    EXPECT_EQ(simulator->readLine(), "ready " + link(name).string());
    return simulator;
  }

  // The user presses the button and chooses the file in the dialog.
  void chooseFile(TIvhSoActionDeviceBootloaderFirmwareUpdate& action, const testing_support::FirmwareBytes& bytes,
                  TIvpDialogResult result = TIvpDialogResult::Ok) {
    // Each call writes the same path, and opening the stream truncates it, so a later file
    // replaces the earlier one completely.
    const std::string path = (folder_ / "firmware.bin").string();
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // dialog's result makes the action look at the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Counted before the press, so that a dialog left from an earlier call cannot pass for the one
    // this press must open.
    const std::size_t shown = dialogsShown.size();
    press(action);
    ASSERT_EQ(dialogsShown.size(), shown + 1);
    ASSERT_EQ(dialogsShown.back(), action.Dialog());
    // The result event carries no path, so the name has to be in the dialog before the event is
    // posted.
    writeBack(action.Dialog(), [&](TIvpDialogFileOpen& dialog) { dialog.Filename = path; });
    post<TIvpDialogOpenFileResultEvent>(action.Dialog(), result, nullptr);
  }

  static testing_support::FirmwareBytes image(const testing_support::FirmwareBytes& data, std::uint32_t type) {
    return testing_support::firmwareVersion2({testing_support::firmwareBlock(2, 0x1000, data)}, type);
  }

  // What the main form does with the start: the update on the port's tty.
  void started(std::uint8_t port, std::int32_t baud, std::uint8_t bus, std::int32_t wait,
               const TIvhNativeMdFirmware& firmware) {
    // Recorded ahead of the runUpdate test, so a start is seen whether or not an update follows.
    starts.push_back({port, baud, bus, wait, firmware.DeviceType()});
    if (!runUpdate) return;
    Update::Create(port, scanner().PortPath(port), static_cast<std::uint32_t>(baud), bus, firmware, 0,
                   std::chrono::seconds(wait), Update::TReport::bind<&BootloaderAction::reported>(this));
  }
  void reported(std::uint8_t flags, std::int32_t value, std::string_view text) {
    // The text arrives as a view and is copied, as the reports are read long after this call has
    // returned.
    reports.push_back({flags, value, std::string(text)});
  }

  std::vector<Start> starts;
  std::vector<Report> reports;
  bool runUpdate = false;
};

TEST_F(BootloaderAction, OffersItsControlsWithTheirFirstValues) {
  auto& action = makeAction();
  EXPECT_EQ(action.Action()->Group, "Firmware update");
  EXPECT_EQ(action.Action()->Order, 2);
  EXPECT_EQ(action.Action()->Menu, "Main");

  const struct {
    const TIvpActionControl* control;
    const char* caption;
    const char* hint;
    int order;
    int width;
    bool separated;
    int behaviour;
  } rows[] = {
      {action.PortsLookup().Control(), "Serial port", "Serial port number", 0, 60, false, 0},
      {action.BaudControl(), "Baud rate", "Baud rate", 1, 60, false, 0},
      {action.BusControl(), "Bus Id", "Slave device bus Id", 2, 45, true, 0},
      {action.WaitControl(), "Wait", "Wait for device ready, seconds", 3, 40, false, 0},
      {action.ButtonControl(), "Firmware update", "Update device firmware", 4, 50, true, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.caption);
    EXPECT_EQ(row.control->Action, action.Action());
    EXPECT_EQ(row.control->Caption, row.caption);
    EXPECT_EQ(row.control->Hint, row.hint);
    EXPECT_EQ(row.control->Order, row.order);
    EXPECT_EQ(row.control->Width, row.width);
    EXPECT_EQ(row.control->Separated, row.separated);
    EXPECT_EQ(row.control->Behaviour, row.behaviour);
    EXPECT_TRUE(row.control->Visible);
    // One check covers both cases: the button, the only row with behaviour 1, must have an icon,
    // and the others must have none.
    EXPECT_EQ(row.control->Icon != nullptr, row.behaviour == 1);
  }
  EXPECT_EQ(action.BaudControl()->Value.AsInteger(), 115200);
  EXPECT_EQ(action.WaitControl()->Value.AsInteger(), 10);
  auto* baud = static_cast<TIvpEditorIntegerLine*>(action.BaudControl()->Editor);
  EXPECT_TRUE(baud->Accepts(renderer, 9600) && baud->Accepts(renderer, 115200));
  // Just outside each end of the range. With the or, accepting either value fails the check.
  EXPECT_FALSE(baud->Accepts(renderer, 9599) || baud->Accepts(renderer, 115201));
  auto* wait = static_cast<TIvpEditorIntegerLine*>(action.WaitControl()->Editor);
  EXPECT_TRUE(wait->Accepts(renderer, 1) && wait->Accepts(renderer, 1000));
  EXPECT_FALSE(wait->Accepts(renderer, 0) || wait->Accepts(renderer, 1001));

  auto* bus = static_cast<TIvpEditorLookup*>(action.BusControl()->Editor);
  const std::vector<std::string> ids = captions(bus);
  // Ids 1 to 31 and then Host make 32. This is an ASSERT because the lines below index into the
  // list.
  ASSERT_THAT(ids, SizeIs(32));
  EXPECT_EQ(ids.front(), "1");
  EXPECT_EQ(ids[30], "31");
  EXPECT_EQ(ids.back(), "Host");
  ASSERT_NE(bus->SelectedItem, nullptr);
  EXPECT_EQ(bus->SelectedItem->Caption, "Host");
  // The chosen item's Order is the bus id that a start carries: the next test expects 127 without
  // touching this control.
  EXPECT_EQ(bus->SelectedItem->Order, 127);

  // No port yet: the button waits for one.
  EXPECT_FALSE(action.ButtonControl()->Enabled);
  // Stored filters may belong to other dialogs, so only this one's are kept; sorting the pairs
  // puts them by Order, whatever order the storage gives.
  std::vector<std::pair<int, std::string>> filters;
  for (TObject* object : stored<TIvpDialogFileFilter>()) {
    auto* filter = static_cast<TIvpDialogFileFilter*>(object);
    if (filter->DialogFile == action.Dialog()) filters.emplace_back(filter->Order, filter->Caption);
  }
  std::sort(filters.begin(), filters.end());
  EXPECT_THAT(filters, ElementsAre(std::pair{1, std::string("Firmware files (*.bin)|*.bin")},
                                   std::pair{2, std::string("All files (*.*)|*.*")}));
  EXPECT_EQ(action.Dialog()->Caption, "");
}

// A bootloader on another process's link: the values left as they were start
// the update, which reports rising progress and its success.
TEST_F(BootloaderAction, AChosenFileIsLoadedIntoTheSimulatorsBootloader) {
  const std::string written = (folder_ / "image.bin").string();
  auto simulator = simulate({"--bootloader", "--image-out", written}, "ttyBoot");
  auto& action = makeAction();
  ASSERT_TRUE(waitFor([&] { return action.PortsLookup().GetPort() != 0; }));
  const std::uint8_t port = portOf("ttyBoot");
  EXPECT_EQ(action.PortsLookup().GetPort(), port);
  EXPECT_EQ(text(action.PortsLookup().Control()), "ttyBoot");
  EXPECT_TRUE(action.ButtonControl()->Enabled);
  // The scanner probes every new port once; a bootloader answers no type
  // query, so the probe holds the port until its reply time-out.
  ASSERT_TRUE(waitFor([&] { return heldOpen("ttyBoot"); }));
  // Waiting for the port to be held first matters: a check for a free port alone could pass before
  // the probe begins, and the update would then meet the probe on the same tty.
  ASSERT_TRUE(waitFor([&] { return !heldOpen("ttyBoot"); }, 10'000));

  runUpdate = true;
  // 32 + 768 + 10 = 810 bytes, so the data does not end on a multiple of 64 and a short tail must
  // arrive too.
  const auto data = testing_support::bytePattern(32 + 64 * 12 + 10, 5);
  chooseFile(action, image(data, 0x1234));
  ASSERT_THAT(starts, SizeIs(1));
  EXPECT_EQ(starts[0].Port, port);
  EXPECT_EQ(starts[0].Baud, 115200);
  EXPECT_EQ(starts[0].Bus, 127);
  EXPECT_EQ(starts[0].Wait, 10);
  EXPECT_EQ(starts[0].Type, 0x1234u);
  EXPECT_EQ(executions, 1);
  EXPECT_THAT(boxes(), IsEmpty());

  // The bit only ends the wait; the exact flags and text of the last report are checked below.
  ASSERT_TRUE(waitFor([&] { return !reports.empty() && (reports.back().Flags & 0x10); }, 20'000));
  EXPECT_EQ(reports.front().Flags, Update::kReportStarted);
  EXPECT_EQ(reports.back().Flags, Update::kReportSucceeded);
  EXPECT_EQ(reports.back().Text, "Succeeded");
  std::vector<std::int32_t> progress;
  for (const Report& r : reports)
    if (r.Flags == Update::kReportProgress) progress.push_back(r.Value);
  // An empty list counts as sorted, so this must be checked too. Equal neighbours are allowed:
  // progress may pause but not fall.
  EXPECT_THAT(progress, testing::Not(IsEmpty()));
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << testing::PrintToString(progress);
  // From here on this name hides the fixture's image function. The simulator's output is compared
  // with the block's data alone, not with the firmware file around it.
  std::ifstream image(written, std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(image), {}), data);
}

// Refused files: the reason is shown, the start handler is never called.
TEST_F(BootloaderAction, FilesTheUpdateCouldNotSendAreRefusedBeforeAnythingStarts) {
  // A running device of a known type on the port: the scanner tells its type.
  auto simulator = simulate({"--type", std::to_string(kSimulatedType), "--version", "2.5"}, "ttySim");
  auto& action = makeAction();
  ASSERT_TRUE(waitFor([&] { return action.PortsLookup().GetPort() != 0; }));
  const std::uint8_t port = action.PortsLookup().GetPort();
  // The type check needs the device's type, which is known only once the scanner has a descriptor
  // for the port.
  ASSERT_TRUE(waitFor([&] { return scanner().Descriptor(port) != nullptr; }));

  const auto data = testing_support::bytePattern(32 + 64, 4);
  const auto block = testing_support::firmwareBlock(2, 0x1000, data);
  const struct {
    const char* name;
    testing_support::FirmwareBytes file;
    std::string message;
  } cases[] = {
      {"another device type", image(data, kSimulatedType + 1),
       "Firmware file is made for device type 579, not for this device's type 578"},
      {"two blocks", testing_support::firmwareVersion2({block, testing_support::firmwareBlock(2, 0x8000, data)},
                                                       kSimulatedType),
       "Firmware file has 2 blocks"},
      {"no firmware image", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, "Invalid firmware file"},
  };
  // All cases go through one action, so each also shows that a refusal leaves it usable. The box
  // is answered every round, or the next round would count two.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chooseFile(action, c.file);
    ASSERT_THAT(boxes(), SizeIs(1));
    EXPECT_THAT(boxes()[0]->Message, HasSubstr(c.message));
    EXPECT_EQ(boxes()[0]->MessageType, TIvpDialogMessageType::Error);
    answer(boxes()[0]);
    EXPECT_THAT(boxes(), IsEmpty());
  }
  EXPECT_THAT(starts, IsEmpty());
  EXPECT_EQ(executions, 0);

  // A cancelled dialog only goes away; a file made for the device starts.
  chooseFile(action, image(data, kSimulatedType), TIvpDialogResult::Cancel);
  EXPECT_THAT(starts, IsEmpty());
  EXPECT_THAT(boxes(), IsEmpty());
  // The same image as in the cancelled dialog, so only the dialog's result makes the difference.
  // With runUpdate false the start is recorded and nothing is sent to the simulator.
  chooseFile(action, image(data, kSimulatedType));
  ASSERT_THAT(starts, SizeIs(1));
  EXPECT_EQ(starts[0].Port, port);
  EXPECT_EQ(executions, 1);
}

} // namespace
} // namespace Ivra::Testing
