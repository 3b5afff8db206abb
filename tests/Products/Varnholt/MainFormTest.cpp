// The configurator's main form, driven through the renderer harness: its
// start page, the "New" actions and the ports the scanner reports, opening
// files and panes, what it mirrors of the pane, and what it refuses while
// settings are unsaved or work runs.
#include <gmock/gmock.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "Frameworks/Core/Rtl/ModuleInfo.h"
#include "Frameworks/Core/Rtl/Registry.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/Forms.h"
#include "Frameworks/PresentationServer/Classes/EditControls.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"
#include "Frameworks/PresentationServer/Classes/Splitters.h"
#include "Hardware/Native/FirmwareFiles.h"
#include "Products/Varnholt/MainForm.h"
#include "Products/Varnholt/Presentation/DevicePaneFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Pane = TIvhSoCaDevicePane;
using Action = TIvhToolsMainForm::TActionCreateDevice;

// What a running job does to a pane's state, set by the test.
struct PaneAccess : TIvhSoCaDevicePane {
  // A pointer to member named through the derived class may reach protected members, yet its type
  // is that of the class declaring them, so it applies to a plain Pane without a cast.
  static void setState(Pane& pane, std::uint8_t flags, const std::string& text) {
    (pane.*(&PaneAccess::SetState))(flags, text, false);
  }
  static void setProgress(Pane& pane, std::int32_t value) { (pane.*(&PaneAccess::SetProgress))(value); }
};

class MainForm : public DevicePaneFixture {
protected:
  // The queue is drained while the form still exists, and the form goes in a change block before
  // the base fixture is taken down. A test that never launched, or already freed the form, leaves
  // main null.
  void TearDown() override {
    pump();
    if (main) serverChange([&] { main.reset(); });
    DevicePaneFixture::TearDown();
  }

  TIvhToolsMainForm& launch(std::vector<std::string> arguments = {}) {
    // If the constructor throws, the assignment never happens and main keeps what it held. An
    // older form would still be alive while the new one is made, so a test that launches again
    // resets main first.
    serverChange([&] { main = std::make_unique<TIvhToolsMainForm>(server, std::move(arguments)); });
    return *main;
  }

  // at() throws on an index without an action, so a missing action fails the test and nothing is
  // read past the list.
  Action& newAction(std::size_t index = 0) const { return *main->CreateDeviceActions().at(index); }
  // Needs an open pane of the test type: the pointer is dereferenced and cast without a check.
  TestHalvanePane& pane() const { return static_cast<TestHalvanePane&>(*main->Pane()); }
  std::string title() const { return main->Form()->Caption; }
  static std::string version() {
    // With no text the title is "Varnholt" and the version part. Dropping those 8 letters leaves,
    // for example, " 2.4.1 (Build 77)" with its leading space, or nothing when there is no valid
    // version information.
    return TIvhToolsMainForm::TitleOf("", TIvcModuleInfo::Instance().VersionInfo()).substr(8);
  }
  static std::string model() {
    std::string caption;
    DeviceDescriptorCaption(FindDeviceDescriptorByTypeId(TestHalvanePane::kType), caption);
    return caption;
  }
  // nullopt means that no status panel is shown, which a test can tell from a panel with an empty
  // text.
  std::optional<std::string> statusText() const {
    if (!main->StatusText()) return std::nullopt;
    return main->StatusText()->Value.ToText(TIvcTextMode::Plain);
  }
  std::string deviceStatus() const {
    return main->StatusDevice() ? main->StatusDevice()->Value.ToText(TIvcTextMode::Plain) : "<none>";
  }
  TIvpIcon* icon(const char* name) {
    TIvpIcon* found = nullptr;
    // Tests compare this pointer with a control's Icon, so it is the identity of the icon that
    // counts, not its looks.
    serverChange([&] { found = main->Application().ResourceIconManager().GetIcon(name, false); });
    return found;
  }

  // A template of the test type's settings, saved by a pane of its own.
  std::string templateFile(const std::string& name) {
    // The source pane is opened through the fixture and not the main form, so this works before
    // launch(). Port 28556 is the mark by which tests recognise that these settings were loaded.
    TestHalvanePane& source = open(0);
    edit(source, [](TIvhHalvane& device) { device.Port = 28556; });
    const std::string path = (folder_ / name).string();
    serverChange([&] { source.SaveTemplate(Pane::kTemplateFilter, path); });
    // EXPECT and not ASSERT, because a failed ASSERT returns without a value, which a function
    // with a result cannot do.
    EXPECT_THAT(takeErrors(), IsEmpty());
    return path;
  }
  void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  // The box shown last, answered.
  std::string answerLast(TIvpDialogResult result) {
    pump();
    auto shown = boxes();
    // A missing box gives a text that matches no expected question, so the caller's comparison
    // fails readably.
    if (shown.empty()) return "(no box)";
    // Copied before the answer, so that nothing reads the box once its result has been posted.
    const std::string message = shown.back()->Message;
    answer(shown.back(), result);
    pump();
    return message;
  }

  // The main form on its start page, and a device in its bootloader on
  // "ttyBoot", listed and let go by the scanner's probe.
  void startBootloader(std::vector<std::string> arguments) {
    // The fixed options go behind the caller's, so a test passes just the delay or fault it needs.
    arguments.insert(arguments.end(), {"--bootloader", "--serial-link", "ttyBoot"});
    simulator = std::make_unique<testing_support::SimulatorProcess>(arguments, (folder_ / "serial").string(),
                                                                    (folder_ / "state").string());
    // The simulator announces its link before the form is launched, so the waits below start with
    // the link in place.
    ASSERT_EQ(simulator->readLine(), "ready " + link("ttyBoot").string());
    launch();
    auto& action = *main->BootloaderAction();
    // The port must be non-zero first: while the link is not listed portOf gives 0, and a lookup
    // without a port could then pass for a match.
    ASSERT_TRUE(waitFor([&] { return portOf("ttyBoot") && action.PortsLookup().GetPort() == portOf("ttyBoot"); }));
    // The probe holds the port until its reply time-out.
    ASSERT_TRUE(waitFor([&] { return heldOpen("ttyBoot"); }));
    ASSERT_TRUE(waitFor([&] { return !heldOpen("ttyBoot"); }, 10'000));
  }
  // The user sends a firmware image of the data through the start page.
  void sendFirmware(const testing_support::FirmwareBytes& data) {
    const auto image = testing_support::firmwareVersion2({testing_support::firmwareBlock(2, 0x1000, data)}, 0x1234);
    const std::string path = (folder_ / "firmware.bin").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    auto& action = *main->BootloaderAction();
    press(action);
    // The file name has to be in the dialog before the Ok event is posted, since the event itself
    // carries no name.
    writeBack(action.Dialog(), [&](TIvpDialogFileOpen& dialog) { dialog.Filename = path; });
    post<TIvpDialogOpenFileResultEvent>(action.Dialog(), TIvpDialogResult::Ok, nullptr);
  }
  std::vector<bool> enabled() const {
    // In the order New (the first one), Open, bootloader. The bootloader action is dereferenced,
    // so the start page must be showing.
    return {newAction().IsEnabled(), main->OpenAction().IsEnabled(), main->BootloaderAction()->IsEnabled()};
  }

  // Null until launch(), and again after a test frees the form. It is made and freed inside
  // serverChange blocks.
  std::unique_ptr<TIvhToolsMainForm> main;
};

TEST_F(MainForm, TitlesFollowTheTextAndTheVersionInformation) {
  // Left at its defaults, without valid version information, so the title ends after the name and
  // the text.
  TIvcModuleVersionInfo none;
  TIvcModuleVersionInfo release;
  release.Valid = true;
  release.FileVersion = {2, 4, 1, 77};
  TIvcModuleVersionInfo internal = release;
  internal.FileFlags = moduleFileFlagPrivateBuild;
  const struct {
    const char* text;
    const TIvcModuleVersionInfo& version;
    const char* title;
  } cases[] = {
      {"", none, "Varnholt"},
      {"Unit - a.vrx", none, "Varnholt Unit - a.vrx"},
      {"", release, "Varnholt 2.4.1 (Build 77)"},
      {"Unit", release, "Varnholt Unit 2.4.1 (Build 77)"},
      {"Unit", internal, "Varnholt Unit (Internal Build 77)"},
  };
  for (const auto& c : cases) EXPECT_EQ(TIvhToolsMainForm::TitleOf(c.text, c.version), c.title) << c.text;
}

TEST_F(MainForm, StartsWithoutArgumentsOnTheBootloaderPage) {
  {
    // The filter is stored before launch, since the form must come up with it: the last check
    // expects index 2. The braces end the key's life before the form starts.
    TIvcRegistryKey key;
    key.Init(TIvcRegistryRoot::CurrentUser, kRegistryWriteAccess);
    ASSERT_TRUE(key.OpenProgramKey(true) && key.WriteDword("OpenFileFilter", 2));
  }
  launch();
  ASSERT_NE(main->BootloaderAction(), nullptr);
  EXPECT_EQ(main->Pane(), nullptr);
  EXPECT_EQ(title(), "Varnholt" + version());
  // The start page says what to do, and the status bar what was found.
  ASSERT_NE(main->StartText(), nullptr);
  EXPECT_EQ(main->StartText()->StaticText()->Text, TIvhToolsMainForm::kStartText);
  EXPECT_EQ(deviceStatus(), TIvhToolsMainForm::kNoDeviceFound);
  EXPECT_FALSE(main->Modified());
  EXPECT_FALSE(main->Busy());

  // One action, for the one device type the fixture registers. No port is known yet, so the
  // caption is the bare model name.
  ASSERT_EQ(main->CreateDeviceActions().size(), 1u);
  const TIvpActionControl* control = newAction().Control();
  EXPECT_EQ(control->Caption, model());
  EXPECT_EQ(control->Hint, "Start configure " + model());
  EXPECT_EQ(control->Icon, icon("Ivra.Hardware.Presentation.Action.New"));
  EXPECT_EQ(newAction().Action()->Category, "New");

  const TIvpActionControl* open = main->OpenAction().Control();
  EXPECT_EQ(open->Caption, "Open");
  EXPECT_EQ(open->Icon, icon("Ivra.Hardware.Presentation.Action.Open"));
  EXPECT_EQ(main->OpenAction().GetFilterIndex(), 2);
}

TEST_F(MainForm, NewActionsFollowTheFactorysOrderAndSeparateKinds) {
  // Besides the fixture's type (kind 2, order 1).
  auto& factory = TIvhSoDevicePaneFactory::Instance();
  const auto paneClass = Pane::ClassOf<TestHalvanePane>();
  factory.Register(25, paneClass, 599, TIvhSoDevicePaneFactory::kKindDevice);
  factory.Register(0, paneClass, 577, TIvhSoDevicePaneFactory::kKindDevice);
  factory.Register(7, paneClass, 581, TIvhSoDevicePaneFactory::kKindRawMemoryMap);
  launch();
  // Kind goes before order: 581 has order 7 but is the raw memory map, so it leads. The devices
  // follow by order: 577 with 0, the fixture's type with 1, 599 with 25. The separator stands
  // where the kind changes, at index 1.
  const std::int32_t types[] = {581, 577, TestHalvanePane::kType, 599};
  const bool separated[] = {false, true, false, false};
  ASSERT_EQ(main->CreateDeviceActions().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(DeviceDescriptorTypeId(newAction(i).Descriptor().DeviceDescriptor), types[i]);
    EXPECT_EQ(newAction(i).Action()->Order, i);
    EXPECT_EQ(newAction(i).Control()->Separated, separated[i]);
  }
}

TEST_F(MainForm, StartsWithASettingsFileInItsPane) {
  const std::string path = templateFile("site.vrx");
  // The second argument names no file. A start file that is missing makes the constructor throw,
  // so this launch succeeds only if the second argument is not opened.
  launch({path, "ignored"});
  ASSERT_NE(main->Pane(), nullptr);
  EXPECT_EQ(main->BootloaderAction(), nullptr);
  EXPECT_EQ(pane().Halvane().Port, 28556);
  EXPECT_EQ(pane().FileName(), path);
  // No space is added before the version, because version() brings its own.
  EXPECT_EQ(title(), "Varnholt " + pane().GetCaption() + version());
  EXPECT_FALSE(main->Modified());
}

TEST_F(MainForm, AStartFileThatCannotBeOpenedRaises) {
  writeFile((folder_ / "notes.txt").string(), "not settings");
  // A missing file surfaces as the system's error, while one that exists but holds no settings
  // raises the framework's own Exception.
  EXPECT_THROW(launch({(folder_ / "missing.vrx").string()}), std::system_error);
  EXPECT_THROW(launch({(folder_ / "notes.txt").string()}), Exception);
  // Both constructors threw before the assignment in launch(), so no half-made form is left
  // behind.
  EXPECT_EQ(main, nullptr);
}

TEST_F(MainForm, AnUnknownFileIsRefusedAndNothingIsLost) {
  launch();
  chooseFile(main->OpenAction(), {'n', 'o', 't', ' ', 's', 'e', 't', 't', 'i', 'n', 'g', 's'});
  EXPECT_THAT(takeErrors(), ElementsAre("Unknown file type"));
  EXPECT_NE(main->BootloaderAction(), nullptr);
  EXPECT_EQ(main->Pane(), nullptr);

  // The same refusal again, now with a pane open: it must be the very same pane afterwards, not a
  // fresh one.
  press(newAction());
  Pane* opened = main->Pane();
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(main->BootloaderAction(), nullptr);
  chooseFile(main->OpenAction(), {'x'});
  EXPECT_THAT(takeErrors(), ElementsAre("Unknown file type"));
  EXPECT_EQ(main->Pane(), opened);
}

// A settings file cut short (a copy that stopped half-way), or left empty:
// refused with what is wrong with it, and the page stays as it was.
TEST_F(MainForm, AFileCutShortOrEmptyIsRefusedSayingWhy) {
  const std::vector<std::uint8_t> whole = readFile(templateFile("whole.vrx"));
  // Keeps the cuts below apart: half of 65 bytes or more is at least 32, well past the cut at 8.
  ASSERT_GT(whole.size(), 64u);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"empty", {}, "Unknown file type"},
      {"cut in its header", {whole.begin(), whole.begin() + 8}, "Unknown file type"},
      {"cut in its blocks", {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)},
       "The settings file is damaged or cut short, or was made with another key"},
      {"its last byte lost", {whole.begin(), whole.end() - 1},
       "The settings file is damaged or cut short, or was made with another key"},
  };
  launch();
  // All cases run on one form, so a refusal that harmed the start page would also show in the next
  // round.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chooseFile(main->OpenAction(), c.bytes);
    EXPECT_THAT(takeErrors(), ElementsAre(c.message));
    EXPECT_EQ(main->Pane(), nullptr);
    EXPECT_NE(main->BootloaderAction(), nullptr);
  }
}

TEST_F(MainForm, AFilterThatCannotBeStoredIsSaidAndTheFileStillOpens) {
  // The template is made and read before the registry folder is blocked, so the blockage meets the
  // main form alone.
  const auto bytes = readFile(templateFile("site.vrx"));
  launch();
  // The program's key cannot be made: a file stands where its folder goes.
  std::filesystem::create_directories(registryRootFolder());
  writeFile(registryRootFolder() + "/Software", "in the way");
  chooseFile(main->OpenAction(), bytes);
  const auto errors = takeErrors();
  // Asserted, because errors[0] would read past an empty list.
  ASSERT_EQ(errors.size(), 1u);
  // Just the start is compared, as the rest is the reason for the failure.
  EXPECT_THAT(errors[0], testing::StartsWith("The chosen file filter was not stored: "));
  ASSERT_NE(main->Pane(), nullptr);
  EXPECT_EQ(pane().Halvane().Port, 28556);
}

TEST_F(MainForm, APaneWithUnsavedSettingsIsReplacedOnlyOnYes) {
  const auto bytes = readFile(templateFile("site.vrx"));
  launch();
  const struct {
    // Both ways of replacing a pane go through the same steps. "Open" stands last because the
    // checks after the loop expect its file.
    const char* name;
    std::function<void()> replace;
  } ways[] = {{"New", [&] { press(newAction()); }}, {"Open", [&] { chooseFile(main->OpenAction(), bytes); }}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    // Each round begins with a fresh pane. In the second round the pane left by the first is
    // unmodified, so no question comes up here.
    press(newAction());
    Pane* first = main->Pane();
    ASSERT_NE(first, nullptr);
    edit(pane(), [](TIvhHalvane& device) { device.Port = 1234; });
    ASSERT_TRUE(main->Modified());

    way.replace();
    // After No, both the pane and its unsaved change must survive, which lets the second attempt
    // ask again.
    EXPECT_EQ(answerLast(TIvpDialogResult::No), TIvhToolsMainForm::kReplaceQuestion);
    EXPECT_EQ(main->Pane(), first);
    EXPECT_TRUE(main->Modified());

    way.replace();
    EXPECT_EQ(answerLast(TIvpDialogResult::Yes), TIvhToolsMainForm::kReplaceQuestion);
    EXPECT_NE(main->Pane(), first);
    EXPECT_FALSE(main->Modified());
    EXPECT_THAT(boxes(), IsEmpty());
  }
  // The file chosen last is open.
  EXPECT_EQ(pane().FileName(), (folder_ / "chosen.bin").string());
  // The file's port and not the edited 1234, so the pane holds what was read from the file.
  EXPECT_EQ(pane().Halvane().Port, 28556);
}

TEST_F(MainForm, LeavingWithUnsavedSettingsAsksFirst) {
  launch();
  std::vector<bool> answers;
  const auto answered = [&](bool exit) { answers.push_back(exit); };
  // True means that the form may go at once, and the callback is not used. False means that the
  // answer comes later through the callback, or that leaving was refused.
  EXPECT_TRUE(main->QueryExit(answered));
  press(newAction());
  EXPECT_TRUE(main->QueryExit(answered));
  edit(pane(), [](TIvhHalvane& device) { device.Port = 1234; });

  EXPECT_FALSE(main->QueryExit(answered));
  EXPECT_EQ(answerLast(TIvpDialogResult::No), TIvhToolsMainForm::kExitQuestion);
  EXPECT_FALSE(main->QueryExit(answered));
  EXPECT_EQ(answerLast(TIvpDialogResult::Yes), TIvhToolsMainForm::kExitQuestion);
  // Two entries for four queries: the first two returned true without calling back.
  EXPECT_THAT(answers, ElementsAre(false, true));

  // A renderer's close query is answered only after the yes.
  post<TIvpCloseQueryEvent>(main->Form());
  EXPECT_EQ(closeAnswers, 0);
  EXPECT_EQ(answerLast(TIvpDialogResult::Yes), TIvhToolsMainForm::kExitQuestion);
  EXPECT_EQ(closeAnswers, 1);
}

TEST_F(MainForm, APaneAtWorkIsNeitherReplacedNorLeft) {
  const auto bytes = readFile(templateFile("site.vrx"));
  launch();
  press(newAction());
  Pane* working = main->Pane();
  ASSERT_NE(working, nullptr);
  // No job really runs: the flag alone makes the pane busy, so the test decides when the work
  // ends.
  PaneAccess::setState(*working, Pane::kFlagBusy, "Writing");
  PaneAccess::setProgress(*working, 40);
  EXPECT_TRUE(main->Busy());
  EXPECT_EQ(statusText(), "Writing");
  ASSERT_NE(main->StatusProgress(), nullptr);
  EXPECT_EQ(main->StatusProgress()->Value.AsInteger(), 40);

  bool asked = false;
  EXPECT_FALSE(main->QueryExit([&](bool) { asked = true; }));
  post<TIvpCloseQueryEvent>(main->Form());
  press(newAction());
  chooseFile(main->OpenAction(), bytes);
  const auto busy = TIvhToolsMainForm::kBusyMessage;
  // One message for each of the four attempts: the direct query, the renderer's close query, New
  // and Open.
  EXPECT_THAT(takeErrors(), ElementsAre(busy, busy, busy, busy));
  // A refusal because of work does not call back, unlike a question answered with No, which
  // reports false.
  EXPECT_FALSE(asked);
  EXPECT_EQ(closeAnswers, 0);
  EXPECT_THAT(stored<TIvpCloseQueryEvent>(), IsEmpty());
  EXPECT_EQ(main->Pane(), working);

  // The job ends: the bar goes, and the pane may go.
  PaneAccess::setState(*working, 0, "Ready");
  EXPECT_FALSE(main->Busy());
  EXPECT_EQ(main->StatusProgress(), nullptr);
  EXPECT_EQ(statusText(), "Ready");
  // The pane was never edited, so it is replaced without a question.
  press(newAction());
  EXPECT_NE(main->Pane(), working);
}

TEST_F(MainForm, ADeviceFoundOnAPortIsOfferedThereAndConnected) {
  launch();
  start("ttyLab");
  const std::uint8_t port = portOf("ttyLab");
  // Detection needs the scanner's probe to get a reply, hence a longer limit than the default 5
  // seconds.
  ASSERT_TRUE(waitFor([&] { return newAction().Port() == port; }, 15'000));
  const TIvpActionControl* control = newAction().Control();
  EXPECT_EQ(control->Caption, model() + " (ttyLab)");
  EXPECT_EQ(control->Hint, "Establish device connection " + model());
  EXPECT_EQ(control->Icon, icon("Ivra.Hardware.Presentation.Action.Connect"));
  // Said in the status bar too, not only inside the New drop-down.
  EXPECT_EQ(deviceStatus(), "Found: " + model() + " on ttyLab");

  press(newAction());
  ASSERT_NE(main->Pane(), nullptr);
  EXPECT_EQ(main->StartText(), nullptr) << "the pane took the start page's place";
  // The action had a port when it was pressed, so the new pane connects over it and does not just
  // open for configuring.
  EXPECT_EQ(pane().ConnectChannel(), kIvhSoChannelCom);
  EXPECT_TRUE(waitFor([&] { return (pane().Flags() & Pane::kFlagConnected) != 0; }, 30'000)) << pane().StatusText();
  EXPECT_EQ(pane().ConnectAction()->GetComPort(), port);
  EXPECT_EQ(statusText(), pane().StatusText());
  EXPECT_EQ(deviceStatus(), "Connected to ttyLab");

  // The port goes: the action is plain again.
  simulator.reset();
  unplug("ttyLab");
  ASSERT_TRUE(waitFor([&] { return newAction().Port() == 0; }, 15'000));
  EXPECT_EQ(control->Caption, model());
  EXPECT_EQ(control->Hint, "Start configure " + model());
  EXPECT_EQ(control->Icon, icon("Ivra.Hardware.Presentation.Action.New"));
  // Messages about the lost connection are taken but not judged, since this test is about the
  // action.
  takeErrors();
}

// A link that is never made (a device in its bootloader answers no
// connection): once the attempt ends, the status bar lets go of it, though
// the pane's flags never changed.
TEST_F(MainForm, TheStatusBarLetsGoOfALinkNeverMade) {
  launch();
  start("ttyQuiet", {"--bootloader"});
  // The scanner's probe holds the port until its reply time-out.
  ASSERT_TRUE(waitFor([&] { return heldOpen("ttyQuiet"); }));
  ASSERT_TRUE(waitFor([&] { return !heldOpen("ttyQuiet"); }, 10'000));
  // The probe got no answer, so the action has no port and the pane opens unconnected. The port is
  // then chosen by hand.
  press(newAction());
  ASSERT_NE(main->Pane(), nullptr);
  EXPECT_EQ(deviceStatus(), Pane::kNotConnected);
  serverChange([&] { pane().ConnectAction()->SelectComPort(portOf("ttyQuiet")); });
  press(*pane().ConnectAction());
  EXPECT_TRUE(waitFor([&] { return deviceStatus() == "Connecting to ttyQuiet"; })) << deviceStatus();
  // The error box marks the end of the attempt. Checking the status bar before it would still find
  // the connecting text.
  ASSERT_TRUE(waitFor([&] { return !boxes().empty(); }, 30'000)) << deviceStatus();
  EXPECT_THAT(takeErrors(), ElementsAre(HasSubstr("no answer from the device on ttyQuiet")));
  EXPECT_EQ(pane().Flags() & Pane::kFlagConnected, 0);
  EXPECT_EQ(deviceStatus(), Pane::kNotConnected);
}

TEST_F(MainForm, PortsLostTogetherResetEveryActionOnThem) {
  // Order 2 puts this type behind the fixture's, which has order 1, so newAction(0) is the test
  // type and newAction(1) is 577.
  TIvhSoDevicePaneFactory::Instance().Register(2, Pane::ClassOf<TestHalvanePane>(), 577,
                                               TIvhSoDevicePaneFactory::kKindDevice);
  launch();
  // These links lead to /dev/null, where no device answers, so the reports below are the ones that
  // give the actions their ports.
  plug("ttyA");
  plug("ttyB");
  plug("ttyC");
  ASSERT_TRUE(waitFor([&] { return portOf("ttyA") && portOf("ttyB") && portOf("ttyC"); }));
  // What the probes would say of devices there.
  scanner().DeviceFound(portOf("ttyA"), FindDeviceDescriptorByTypeId(TestHalvanePane::kType));
  scanner().DeviceFound(portOf("ttyB"), FindDeviceDescriptorByTypeId(577));
  ASSERT_TRUE(waitFor([&] { return newAction(0).Port() && newAction(1).Port(); }));
  EXPECT_EQ(newAction(0).Control()->Caption, model() + " (ttyA)");

  // A device of the first type answers on another port: the newest wins.
  scanner().DeviceFound(portOf("ttyC"), FindDeviceDescriptorByTypeId(TestHalvanePane::kType));
  ASSERT_TRUE(waitFor([&] { return newAction(0).Port() == portOf("ttyC"); }));
  EXPECT_EQ(newAction(0).Control()->Caption, model() + " (ttyC)");

  // That port goes: back to the device still on the first.
  unplug("ttyC");
  // Once the link is unlisted portOf gives 0, so the two conditions together ask for a port other
  // than 0: the action has fallen back to another device and was not merely cleared.
  ASSERT_TRUE(waitFor([&] { return newAction(0).Port() != portOf("ttyC") && !portOf("ttyC"); }));
  EXPECT_EQ(newAction(0).Control()->Caption, model() + " (ttyA)");

  // Both links go before the loop runs again, so the scanner may report the two losses together,
  // and both actions must still be reset.
  unplug("ttyA");
  unplug("ttyB");
  ASSERT_TRUE(waitFor([&] { return !newAction(0).Port() && !newAction(1).Port(); }));
  EXPECT_EQ(newAction(0).Control()->Caption, model());
}

TEST_F(MainForm, TheBootloaderUpdateLocksThePageUntilItsLastReport) {
  const std::string written = (folder_ / "image.bin").string();
  // Each reply a little late, so that the update outlasts the test's own
  // turns: on a busy machine a quick one was over, its reports all taken in
  // one go, before the test looked for the locked page.
  startBootloader({"--image-out", written, "--delay", "100"});
  // 32 + 768 + 10 = 810 bytes, so the data does not end on a multiple of 64.
  const auto data = testing_support::bytePattern(32 + 64 * 12 + 10, 5);
  sendFirmware(data);
  EXPECT_THAT(boxes(), IsEmpty());
  ASSERT_NE(main->BootloaderUpdate(), nullptr);
  EXPECT_TRUE(main->Busy());

  // The page is locked by a report that arrives through the main loop, so this has to be waited
  // for and does not hold right after sendFirmware().
  ASSERT_TRUE(waitFor([&] { return !main->OpenAction().IsEnabled(); }));
  EXPECT_THAT(enabled(), ElementsAre(false, false, false));
  // An empty callback will do, because a busy form refuses before there is an answer to give.
  EXPECT_FALSE(main->QueryExit({}));
  EXPECT_THAT(takeErrors(), ElementsAre(TIvhToolsMainForm::kBusyMessage));

  std::vector<std::int32_t> bar;
  ASSERT_TRUE(waitFor(
      [&] {
        // Sampled at each turn of the wait, so the number of values depends on timing, and the
        // test asks just for one or more. The panel may be absent before the first report and
        // after the last.
        if (main->StatusProgress()) bar.push_back(static_cast<std::int32_t>(main->StatusProgress()->Value.AsInteger()));
        return main->BootloaderUpdate() == nullptr;
      },
      20'000));
  EXPECT_THAT(bar, testing::Not(IsEmpty()));
  EXPECT_EQ(main->StatusProgress(), nullptr);
  EXPECT_EQ(statusText(), "Succeeded");
  EXPECT_THAT(enabled(), ElementsAre(true, true, true));
  EXPECT_FALSE(main->Busy());
  EXPECT_THAT(boxes(), IsEmpty());
  // The simulator wrote out what it received, which must match the sent data byte for byte.
  EXPECT_EQ(readFile(written), data);

  // The next file chosen is no firmware: its refusal is the newest
  // outcome, and "Succeeded" no longer stands beside it.
  const std::string notFirmware = (folder_ / "notes.bin").string();
  writeFile(notFirmware, "not a firmware image");
  auto& action = *main->BootloaderAction();
  press(action);
  writeBack(action.Dialog(), [&](TIvpDialogFileOpen& dialog) { dialog.Filename = notFirmware; });
  post<TIvpDialogOpenFileResultEvent>(action.Dialog(), TIvpDialogResult::Ok, nullptr);
  EXPECT_THAT(takeErrors(), ElementsAre(HasSubstr("Invalid firmware file")));
  // value_or keeps a missing status panel from being dereferenced; the check then fails on an
  // empty text.
  EXPECT_THAT(statusText().value_or(""), HasSubstr("Invalid firmware file"));
}

TEST_F(MainForm, AFormFreedDuringTheBootloaderUpdateStopsIt) {
  // With its replies dropped the device never completes the transfer, so the update is still under
  // way when the form is freed.
  startBootloader({"--drop", "1000"});
  sendFirmware(testing_support::bytePattern(32 + 64 * 4, 9));
  ASSERT_NE(main->BootloaderUpdate(), nullptr);
  // The port must be seen open first, or the later check that it was let go would pass without
  // proving anything.
  ASSERT_TRUE(waitFor([&] { return heldOpen("ttyBoot"); }));
  serverChange([&] { main.reset(); });
  // Its port is let go, and no report reaches the form that went.
  EXPECT_TRUE(waitFor([&] { return !heldOpen("ttyBoot"); }));
  // The condition is never true, so this runs the loop for the full 300 ms and returns false. A
  // late report to the freed form would be delivered within that time.
  EXPECT_FALSE(runLoopUntil([] { return false; }, 300));
}

// A bootloader that never answers, or a device killed in the middle of the
// transfer: the update ends saying why, on which port, and the page is free
// again.
TEST_F(MainForm, AFailedBootloaderUpdateSaysWhyAndFreesThePage) {
  // The silent device has one fixed reason. A killed one can fail in more than one way, so its
  // case gives the prefix alone, and the port name is checked separately.
  const struct {
    const char* name;
    std::vector<std::string> fault;
    bool killedMidTransfer;
    const char* reason;
  } cases[] = {
      {"no reply", {"--drop", "1000"}, false, "Failed: no answer from the device on ttyBoot"},
      {"killed mid-transfer", {"--delay", "20"}, true, "Failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startBootloader(c.fault);
    // 32 + 2560 = 2592 bytes, which with the 20 delay leaves time to kill the device before the
    // transfer is through.
    sendFirmware(testing_support::bytePattern(32 + 64 * 40, 9));
    ASSERT_NE(main->BootloaderUpdate(), nullptr);
    if (c.killedMidTransfer) {
      // Progress above 0 shows that data has gone out, so the kill falls within the transfer and
      // not before it.
      ASSERT_TRUE(waitFor([&] { return main->StatusProgress() && main->StatusProgress()->Value.AsInteger() > 0; }))
          << "no page went out";
      ASSERT_NE(main->BootloaderUpdate(), nullptr) << "the update ended before the device went";
      // SIGKILL cannot be caught, so the simulator gets no chance to finish or to tidy up its
      // link.
      simulator->signal(SIGKILL);
    }
    ASSERT_TRUE(waitFor([&] { return main->BootloaderUpdate() == nullptr; }, 60'000));
    ASSERT_TRUE(statusText().has_value());
    EXPECT_THAT(*statusText(), testing::StartsWith(c.reason));
    EXPECT_THAT(*statusText(), HasSubstr("ttyBoot")) << "the reason names the port";
    // The message box repeats the status text word for word, and comes once.
    EXPECT_THAT(takeErrors(), ElementsAre(*statusText()));
    EXPECT_EQ(main->StatusProgress(), nullptr);
    EXPECT_THAT(enabled(), ElementsAre(true, true, true));
    // The form goes first, then the device, then the link, so that the next case starts with none
    // of them.
    serverChange([&] { main.reset(); });
    simulator.reset();
    // A killed simulator may leave its link behind. is_symlink looks at the link itself, whereas
    // exists() would follow it and miss one whose target is gone.
    if (std::filesystem::is_symlink(link("ttyBoot"))) unplug("ttyBoot");
    // The next case uses the same name, so the old port must be unlisted first, or
    // startBootloader() could take it for the new one.
    ASSERT_TRUE(waitFor([&] { return portOf("ttyBoot") == 0; }));
  }
}

} // namespace
} // namespace Ivra::Testing
