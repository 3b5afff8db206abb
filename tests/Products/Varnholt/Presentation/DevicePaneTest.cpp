// The device pane against the device simulator: actions that follow the
// device type and the connection, settings read (not an edit), edited,
// written and saved whole, files reopened or refused, and each operation
// ending in a clear message rather than a false success.
#include <gmock/gmock.h>

#include <signal.h>

#include <chrono>
#include <filesystem>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/PresentationServer/Classes/EditControls.h"
#include "Frameworks/Hardware/Native/Conventional/Management/RemoteEeprom.h"
#include "Hardware/Native/FirmwareFiles.h"
#include "Products/Varnholt/Presentation/DevicePaneFixture.h"
#include "Support/FileAccessOverride.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TestHalvanePane, TIvhSoCaDevicePane, "Tests.Varnholt");
IVRA_DEFINE_CLASS(TestPaneForms, TIvsFormManager, "Tests.Varnholt");
IVRA_DEFINE_CLASS(TestPaneModes, TIvsSoModeController, "Tests.Varnholt");

namespace Testing {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;
using Pane = TIvhSoCaDevicePane;

class DevicePane : public DevicePaneFixture {};

bool enabled(const TIvsAction* action) { return action && action->IsEnabled(); }

TEST_F(DevicePane, ActionsFollowTheDeviceTypeAndTheConnection) {
  TestHalvanePane& pane = open();
  // Type 582: no clock and no expansions.
  EXPECT_EQ(pane.SetTimeAction(), nullptr);
  EXPECT_EQ(pane.ScanExpansionsAction(), nullptr);
  ASSERT_TRUE(pane.ReadAction() && pane.WriteAction() && pane.FactorySettingsAction() && pane.RestartAction() &&
              pane.ReadEventsAction() && pane.FirmwareUpdateAction() && pane.SaveTemplateAction());
  EXPECT_EQ(pane.RestartAction()->Text(), "Do you want to restart device?");
  EXPECT_EQ(pane.ReadAction()->Action()->Group, "Device management");
  EXPECT_EQ(pane.ReadAction()->Control()->Caption, "Read");
  EXPECT_EQ(pane.ReadEventsAction()->Control()->Caption, "Read events");
  for (const TIvsAction* action : std::initializer_list<const TIvsAction*>{
           pane.ReadAction(), pane.WriteAction(), pane.FactorySettingsAction(), pane.RestartAction(),
           pane.ReadEventsAction(), pane.FirmwareUpdateAction()})
    EXPECT_FALSE(enabled(action)) << action->Action()->Group << " " << action->Action()->Order;
  // The settings a pane holds can always be saved, a new pane's too.
  EXPECT_TRUE(enabled(pane.SaveTemplateAction()));
  EXPECT_EQ(pane.Flags(), 0);

  start("ttyPane");
  connect(pane, "ttyPane");
  EXPECT_TRUE(pane.ConnectAction()->Connected());
  EXPECT_TRUE(enabled(pane.ReadAction()));
  EXPECT_TRUE(enabled(pane.RestartAction()));
  EXPECT_TRUE(enabled(pane.ReadEventsAction()));
  // What the device reports is no edit, and names the file.
  EXPECT_FALSE(pane.Modified());
  EXPECT_TRUE(enabled(pane.SaveTemplateAction()));
  EXPECT_EQ(pane.FileName(), typeCaption(pane) + "-00-18-01-02-03-04");

  // Disconnecting: the device is shown disconnected and Read is withdrawn.
  press(*pane.ConnectAction());
  EXPECT_FALSE(pane.Flags() & Pane::kFlagConnected);
  EXPECT_FALSE(pane.ConnectAction()->Connected());
  EXPECT_FALSE(enabled(pane.ReadAction()));
  EXPECT_THAT(takeErrors(), IsEmpty());

  // Presses the renderer sent before the buttons were withdrawn are refused,
  // saying why, and leave no button switched on.
  press(*pane.ReadEventsAction());
  EXPECT_FALSE(pane.ReadEventsAction()->Checked());
  press(*pane.ReadAction());
  EXPECT_THAT(takeErrors(), ElementsAre("The device is not connected", "The device is not connected"));
  EXPECT_EQ(pane.Flags(), 0);
}

// The pane names its link for the status bar as it goes, a new connection
// clears the status the last operation left, and the title names the
// device by its serial until its settings have a file of their own (the
// name proposed for one would repeat the type).
TEST_F(DevicePane, TheLinkTheLastStatusAndTheTitleFollowWhatHappens) {
  TestHalvanePane& pane = open();
  EXPECT_EQ(pane.ConnectionText(), Pane::kNotConnected);
  EXPECT_EQ(pane.GetCaption(), typeCaption(pane));
  start("ttyLink");
  serverChange([&] { pane.SetState(pane.Flags(), Pane::kActionFail, false); });

  serverChange([&] { pane.ConnectAction()->SelectComPort(portOf("ttyLink")); });
  press(*pane.ConnectAction());
  EXPECT_EQ(pane.ConnectionText(), "Connecting to ttyLink");
  ASSERT_TRUE(waitFor([&] { return (pane.Flags() & Pane::kFlagConnected) != 0; }, 30'000)) << pane.StatusText();
  EXPECT_EQ(pane.ConnectionText(), "Connected to ttyLink");
  EXPECT_EQ(pane.StatusText(), "") << "the last operation's failure still stands";
  EXPECT_EQ(pane.GetCaption(), typeCaption(pane) + " 00:18:01:02:03:04");

  press(*pane.ConnectAction());
  EXPECT_EQ(pane.ConnectionText(), Pane::kNotConnected);
  const std::filesystem::path saved = folder_ / "site.vrx";
  serverChange([&] { pane.SaveTemplate(Pane::kTemplateFilter, saved.string()); });
  EXPECT_EQ(pane.GetCaption(), typeCaption(pane) + " - site.vrx");
  EXPECT_THAT(takeErrors(), IsEmpty());
}

TEST_F(DevicePane, DefaultFileNameCarriesTheAccountAndTheSerial) {
  TestHalvanePane& pane = open(0);
  edit(pane, [](TIvhHalvane& device) {
    device.Account = 0x1A;
    device.Serial = "00:11:22:33:44:55";
  });
  EXPECT_EQ(pane.FileName(), typeCaption(pane) + "-001A-00-11-22-33-44-55");
  EXPECT_TRUE(pane.Modified());
  EXPECT_TRUE(enabled(pane.SaveTemplateAction()));
}

// The main road: read, edit, write (the device holds the new image), save,
// and reopen the saved files with the same values.
TEST_F(DevicePane, ReadEditWriteSaveAndReopen) {
  TestHalvanePane& pane = open();
  start("ttyRoad", {"--restart-silence", "0", "--memory", memoryFile(pane)});
  connect(pane, "ttyRoad");

  press(*pane.ReadAction());
  ASSERT_TRUE(idle(pane));
  EXPECT_EQ(pane.StatusText(), "");
  EXPECT_FALSE(pane.Halvane().Default);
  EXPECT_FALSE(pane.Modified()) << "settings read from the device are no edit";

  edit(pane, [](TIvhHalvane& device) {
    device.Port = 28555;
    device.ServerName1 = "alarms.example";
  });
  EXPECT_TRUE(pane.Modified());
  EXPECT_EQ(pane.Halvane().Port, 28555);

  // A successful write drops the connection; the status stays empty.
  press(*pane.WriteAction());
  ASSERT_TRUE(waitFor([&] { return !(pane.Flags() & (Pane::kFlagConnected | Pane::kFlagBusy)); }, 30'000));
  EXPECT_EQ(pane.StatusText(), "");
  EXPECT_FALSE(pane.ConnectAction()->Connected());
  EXPECT_THAT(takeErrors(), IsEmpty());

  // A second pane reads the new values back from the device.
  TestHalvanePane& again = open();
  ASSERT_TRUE(waitFor([&] { return portOf("ttyRoad") != 0; }));
  connect(again, "ttyRoad");
  press(*again.ReadAction());
  ASSERT_TRUE(idle(again));
  EXPECT_EQ(again.Halvane().Port, 28555);
  EXPECT_EQ(again.Halvane().ServerName1, "alarms.example");

  // Saved whole as a template and as a container: each reopens equal and unmodified.
  const struct {
    const char* filter;
    const char* name;
  } files[] = {{Pane::kTemplateFilter, "road.vrx"}, {"", "road.eeprom"}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    // A container needs an account, which the device has none of.
    if (!pane.Modified()) edit(pane, [](TIvhHalvane& device) {
      device.RS485BusId = 7;
      device.Account = 0x1A;
      device.Serial = "00:18:01:02:03:04";
    });
    const auto path = folder_ / f.name;
    serverChange([&] { pane.SaveTemplate(f.filter, path.string()); });
    EXPECT_THAT(takeErrors(), IsEmpty());
    EXPECT_FALSE(pane.Modified());
    EXPECT_EQ(pane.FileName(), path.string());
    EXPECT_EQ(pane.GetCaption(), typeCaption(pane) + " - " + f.name);

    std::unique_ptr<Pane> opened;
    serverChange([&] { opened = Pane::CreateFromFile(app(), readFile(path), path.string()); });
    auto& reopened = static_cast<TestHalvanePane&>(*opened);
    EXPECT_EQ(reopened.Halvane().Port, 28555);
    EXPECT_EQ(reopened.Halvane().ServerName1, "alarms.example");
    EXPECT_EQ(reopened.Halvane().RS485BusId, pane.Halvane().RS485BusId);
    EXPECT_FALSE(reopened.Modified());
    EXPECT_TRUE(reopened.Flags() & Pane::kFlagFromFile);
    EXPECT_EQ(reopened.FileName(), path.string());
    if (std::string(f.filter).empty()) {
      // The container carries the serial as well.
      EXPECT_EQ(reopened.Halvane().Serial, "00:18:01:02:03:04");
      ASSERT_NE(reopened.Eeprom(), nullptr);
      EXPECT_EQ(reopened.SaveTemplateAction()->GetFilterIndex(), 1);
    }
    serverChange([&] { opened.reset(); });
  }
}

TEST_F(DevicePane, AFailedSaveSaysWhyAndLeavesThePaneModified) {
  TestHalvanePane& pane = open(0);
  edit(pane, [](TIvhHalvane& device) { device.Port = 28556; });
  const auto missing = folder_ / "no-such-folder" / "a.vrx";
  serverChange([&] { pane.SaveTemplate(Pane::kTemplateFilter, missing.string()); });
  const std::vector<std::string> errors = takeErrors();
  ASSERT_THAT(errors, SizeIs(1));
  EXPECT_THAT(errors[0], HasSubstr("The file was not saved"));
  EXPECT_THAT(errors[0], HasSubstr("no-such-folder"));
  EXPECT_TRUE(pane.Modified());
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_NE(pane.FileName(), missing.string());

  // The same for a filter the pane does not write.
  serverChange([&] { pane.SaveTemplate("Pictures (*.png)|*.png", (folder_ / "a.png").string()); });
  EXPECT_THAT(takeErrors(), ElementsAre("The file was not saved: Unknown file type"));
  EXPECT_TRUE(pane.Modified());

  // And for a file the user may not write: it stays as it was.
  const auto readOnly = folder_ / "read-only.vrx";
  std::ofstream(readOnly) << "kept";
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
  {
    const testing_support::WithoutFileAccessOverride asAUser;
    serverChange([&] { pane.SaveTemplate(Pane::kTemplateFilter, readOnly.string()); });
  }
  EXPECT_THAT(takeErrors(),
              ElementsAre("The file was not saved: Cannot save \"" + readOnly.string() + "\": Permission denied"));
  EXPECT_TRUE(pane.Modified());
  EXPECT_EQ(readFile(readOnly), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
}

// A container carries the account and serial; one the family would refuse
// is no file of the pane's, like bytes of no known kind.
TEST_F(DevicePane, FilesThePaneWouldRefuseAreRefusedOnOpen) {
  TestHalvanePane& pane = open(0);
  std::vector<std::uint8_t> image;
  pane.GetMap(image);
  std::vector<std::uint8_t> refused;
  TIvhNativeMdRemoteEeprom(TestHalvanePane::kType, TestHalvanePane::kRefusedAccount, {0, 0x18, 1, 2, 3, 4}, image)
      .SaveToBytes(refused);

  const std::vector<std::uint8_t> garbage(600, 0x5A);
  for (const auto& bytes : {refused, garbage}) {
    const auto before = liveOf<TIvpObject>().size();
    std::unique_ptr<Pane> opened;
    try {
      serverChange([&] { opened = Pane::CreateFromFile(app(), bytes, "refused"); });
      ADD_FAILURE() << "a refused file was opened";
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), "Unknown file type");
    }
    EXPECT_FALSE(opened);
    serverChange([&] { opened.reset(); });
    EXPECT_EQ(liveOf<TIvpObject>().size(), before);
  }
}

// A busy pane refuses a second job, even one pressed before the engine has
// started the first; factory settings, confirmed, end in a dropped link and
// an empty status.
TEST_F(DevicePane, BusyRefusalAndFactorySettings) {
  TestHalvanePane& pane = open();
  start("ttyBusy", {"--memory", memoryFile(pane)});
  connect(pane, "ttyBusy");

  press(*pane.ReadAction());
  EXPECT_TRUE(pane.Flags() & Pane::kFlagBusy);
  EXPECT_FALSE(enabled(pane.ReadAction()));
  press(*pane.ReadAction());
  EXPECT_EQ(pane.Controller().JobCount(), 1u);
  EXPECT_THAT(takeErrors(), ElementsAre("The device is busy: wait for the running operation to finish"));
  ASSERT_TRUE(idle(pane));
  EXPECT_EQ(pane.StatusText(), "");
  EXPECT_TRUE(enabled(pane.ReadAction()));

  press(*pane.FactorySettingsAction());
  ASSERT_THAT(boxes(), SizeIs(1));  // the question
  EXPECT_EQ(boxes()[0]->Message, "Restore device to factory settings?");
  answer(boxes()[0], TIvpDialogResult::Yes);
  ASSERT_TRUE(waitFor([&] { return !(pane.Flags() & (Pane::kFlagConnected | Pane::kFlagBusy)); }, 30'000));
  EXPECT_EQ(pane.StatusText(), "");
  EXPECT_THAT(takeErrors(), IsEmpty());
}

// A blank memory (FF bytes) is read whole: the technician sees everything
// the device holds, each value out of its range in the strip, and Write
// waits until they are put right.
TEST_F(DevicePane, ABlankMemoryIsReadWholeAndItsRefusedValuesHoldWriteBack) {
  TestHalvanePane& pane = open();
  start("ttyBlank");
  connect(pane, "ttyBlank");
  press(*pane.ReadAction());
  ASSERT_TRUE(idle(pane));
  EXPECT_EQ(pane.StatusText(), "");
  EXPECT_THAT(takeErrors(), IsEmpty());
  EXPECT_FALSE(pane.Halvane().Default);
  EXPECT_FALSE(pane.Modified()) << "what was read is no edit";
  EXPECT_EQ(pane.Halvane().RS485BusId, 0xFF);
  EXPECT_EQ(pane.Halvane().Port, 0xFFFF);
  ASSERT_NE(pane.ValidationStrip(), nullptr);
  EXPECT_THAT(pane.ValidationStrip()->StaticText()->Text, HasSubstr("RS485 bus id[255]: "));
  EXPECT_FALSE(enabled(pane.WriteAction()));
  EXPECT_FALSE(enabled(pane.SaveTemplateAction()));

  // A press the renderer sent before the button was withdrawn says why.
  press(*pane.WriteAction());
  EXPECT_THAT(takeErrors(), ElementsAre(HasSubstr("RS485 bus id[255]: ")));

  edit(pane, [](TIvhHalvane& device) {
    device.RS485BusId = 1;
    device.ServerName1 = "alarms.example";
    device.ServerName2 = "";
  });
  EXPECT_EQ(pane.ValidationStrip(), nullptr);
  EXPECT_TRUE(enabled(pane.WriteAction()));
  EXPECT_TRUE(enabled(pane.SaveTemplateAction()));
}

// The device goes away while connected (its program killed, as a device is
// unplugged): the connection ends within a second and says it was lost, the
// chooser stays on the port, and the device is chosen again when it comes
// back there.
TEST_F(DevicePane, ALostDeviceEndsTheConnectionAtOnceAndIsChosenAgainWhenItComesBack) {
  TestHalvanePane& pane = open();
  start("ttyLost");
  const std::uint8_t port = portOf("ttyLost");
  connect(pane, "ttyLost");
  TIvhSoActionDeviceConnect& action = *pane.ConnectAction();

  const auto killed = std::chrono::steady_clock::now();
  simulator->signal(SIGKILL);
  ASSERT_TRUE(waitFor([&] { return !(pane.Flags() & Pane::kFlagConnected); }, 1000)) << "still connected";
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(1));
  EXPECT_THAT(takeErrors(), ElementsAre("Connection lost: ttyLost"));
  EXPECT_EQ(action.ButtonControl()->Caption, "Connect");
  ASSERT_TRUE(waitFor([&] { return portOf("ttyLost") == 0; })) << "the port stays listed";
  EXPECT_EQ(text(action.PortsLookup()->Control()), "ttyLost");
  EXPECT_EQ(action.GetComPort(), 0);
  EXPECT_FALSE(action.ButtonControl()->Enabled) << "Connect offered on a port that is gone";

  // The link the killed simulator left leads nowhere; a device that comes
  // back makes its own.
  unplug("ttyLost");
  start("ttyLost");
  ASSERT_EQ(portOf("ttyLost"), port);
  EXPECT_TRUE(waitFor([&] { return action.GetComPort() == port && action.ButtonControl()->Enabled; }));
  press(action);
  ASSERT_TRUE(waitFor([&] { return (pane.Flags() & Pane::kFlagConnected) != 0; }, 30'000)) << pane.StatusText();
  EXPECT_THAT(takeErrors(), IsEmpty());
}

TEST_F(DevicePane, RestartDropsTheConnectionAndTheLogIsReadIntoTheForm) {
  TestHalvanePane& pane = open();
  start("ttyLog", {"--log-records", "5"});
  connect(pane, "ttyLog");

  press(*pane.ReadEventsAction());
  EXPECT_TRUE(pane.ReadEventsAction()->Checked());
  EXPECT_EQ(pane.ReadEventsAction()->Control()->Caption, "Terminate reading");
  ASSERT_TRUE(waitFor([&] { return !pane.ReadEventsAction()->Checked(); }, 30'000));
  EXPECT_FALSE(pane.Flags() & Pane::kFlagReadingLog);
  const auto events =
      TIvcQueryBuilder::Select(&TIvhEvent::classRecord).From(&pane.DomainClient()).Where(nullptr).ToArray();
  EXPECT_THAT(events, testing::Not(IsEmpty()));
  EXPECT_FALSE(pane.Modified()) << "the device's log is no edit";

  press(*pane.RestartAction());
  ASSERT_THAT(boxes(), SizeIs(1));
  answer(boxes()[0], TIvpDialogResult::Yes);
  ASSERT_TRUE(waitFor([&] { return !(pane.Flags() & (Pane::kFlagConnected | Pane::kFlagBusy)); }, 30'000));
  EXPECT_EQ(pane.StatusText(), "");
  EXPECT_THAT(takeErrors(), IsEmpty());
}

TEST_F(DevicePane, FirmwareUpdateReportsRisingProgressAndRefusesAnotherTypesFile) {
  TestHalvanePane& pane = open();
  const auto imageOut = folder_ / "image-out";
  start("ttyFirmware", {"--image-out", imageOut.string()});
  connect(pane, "ttyFirmware");

  const auto data = testing_support::bytePattern(300, 7);
  chooseFile(*pane.FirmwareUpdateAction(), testing_support::firmwareVersion1(data, 0x1000, 578));
  EXPECT_THAT(takeErrors(), ElementsAre(HasSubstr("578")));
  EXPECT_EQ(pane.Controller().JobCount(), 0u);
  EXPECT_FALSE(pane.Flags() & Pane::kFlagBusy);

  chooseFile(*pane.FirmwareUpdateAction(), testing_support::firmwareVersion1(data, 0x1000, TestHalvanePane::kType));
  ASSERT_TRUE(waitFor([&] { return !(pane.Flags() & (Pane::kFlagConnected | Pane::kFlagBusy)); }, 30'000));
  EXPECT_EQ(pane.StatusText(), "");
  EXPECT_THAT(takeErrors(), IsEmpty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1)) << testing::PrintToString(progress);
  EXPECT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.back(), 0);  // reset when the job ends
  EXPECT_EQ(readFile(imageOut), std::vector<std::uint8_t>(data.begin(), data.end()));
}

} // namespace
} // namespace Testing
} // namespace Ivra
