// The device pane's layout and what it shows beside its actions: the parts
// in two splitters at the shares the registry keeps, the event-history grid,
// the validation strip, the device-information entries, the events-log form
// in the detail pane and the raw-map saves of private builds.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <tuple>

#include "Frameworks/Application/Classes/Grids.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Validation.h"
#include "Frameworks/Core/Rtl/Registry.h"
#include "Frameworks/Hardware/Conventional/Application/Events.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "Frameworks/PresentationServer/Classes/EditControls.h"
#include "Products/Varnholt/Presentation/DevicePaneFixture.h"
#include "Products/Varnholt/Presentation/FormsEventsLog.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;
using Pane = TIvhSoCaDevicePane;

// Drives a device pane through the shared fixture and checks its layout, its validation strip and
// the forms and files its actions lead to. A typical test sets the test pane's static switches,
// opens a pane, changes server state inside serverChange, and then reads back the controls, the
// store or the registry. The switches are set before open() because the tests expect a pane to
// have its actions from the moment it opens. Opened panes are kept in the fixture's panes list, so
// a reference from open() is good only until close() removes that entry. Results that depend on a
// running device are awaited with waitFor or idle before they are compared.
class DevicePaneLayout : public DevicePaneFixture {
protected:
  // The folder that holds the program key's values.
  static std::filesystem::path programKeyFolder() {
    // Key paths use backslashes, while the registry under test lies in folders on disk, so each
    // separator is turned into one the file system accepts.
    std::string path = programKeyPath();
    std::replace(path.begin(), path.end(), '\\', '/');
    return std::filesystem::path(registryRootFolder()) / path;
  }
  // Makes the key if it is missing, which the callers need because they have just removed its
  // folder. A failed ASSERT leaves only this helper, not the test that called it.
  static void store(const char* name, std::uint32_t value) {
    TIvcRegistryKey key;
    key.Init(TIvcRegistryRoot::CurrentUser, kRegistryWriteAccess);
    ASSERT_TRUE(key.OpenProgramKey(true));
    ASSERT_TRUE(key.WriteDword(name, value));
  }
  // An unopenable key and an unreadable value both give nullopt, so a caller cannot tell the two
  // apart.
  static std::optional<std::uint32_t> stored(const char* name) {
    TIvcRegistryKey key;
    key.Init(TIvcRegistryRoot::CurrentUser, kRegistryReadAccess);
    std::uint32_t value = 0;
    if (!key.OpenProgramKey(false) || !key.ReadDword(name, value)) return std::nullopt;
    return value;
  }
  // Erasing the owning pointer destroys the pane, and this is what makes it save its splitter
  // positions. The caller's reference dangles afterwards. A pane that is not in the list is left
  // alone.
  void close(TIvhSoCaDevicePane& pane) {
    serverChange([&] {
      std::erase_if(panes, [&](const std::unique_ptr<TIvhSoCaDevicePane>& p) { return p.get() == &pane; });
    });
  }

  // Picks the log forms out of all the pane's forms by their dynamic type. The pointers own
  // nothing and go stale once a form closes, so tests call this again after each change.
  std::vector<TIvhSoFormEventsLog*> logForms(const TestHalvanePane& pane) {
    std::vector<TIvhSoFormEventsLog*> found;
    for (TIvsForm* form : pane.Forms().Forms())
      if (auto* log = dynamic_cast<TIvhSoFormEventsLog*>(form)) found.push_back(log);
    return found;
  }
};

TEST_F(DevicePaneLayout, PartsSitInTwoSplittersAtTheSharesTheRegistryKeeps) {
  // Stored values are thousandths of the width, so 250 stands for 0.25. An empty optional means
  // the value is never written, which is a different case from writing 0.
  struct Case {
    std::optional<std::uint32_t> folderTree, unitList;
    double expectedFolderTree, expectedUnitList;
  } const cases[] = {
      {std::nullopt, std::nullopt, 0.16, 0.4},
      {250, 1000, 0.25, 0.4},  // a whole width or more is no share: the default stays
      {999, 120, 0.999, 0.12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stored " << c.folderTree.value_or(0) << ", " << c.unitList.value_or(0));
    // The pane closed in the round before has saved its positions here. Without the removal, a
    // value that a case leaves out would be found after all.
    std::filesystem::remove_all(programKeyFolder());
    if (c.folderTree) store(Pane::kFolderTreeValue, *c.folderTree);
    if (c.unitList) store(Pane::kUnitListValue, *c.unitList);
    TestHalvanePane& pane = open();
    // A splitter's position is the share with its sign turned: 120 in the registry gives 0.12 and
    // so a position of -0.12.
    EXPECT_DOUBLE_EQ(pane.FolderTreeSplitter()->Position(), -c.expectedFolderTree);
    EXPECT_DOUBLE_EQ(pane.UnitListSplitter()->Position(), -c.expectedUnitList);

    TIvsSoModeController& modes = *pane.ModeController();
    // The splitters are nested: the outer one holds the tree and the inner splitter, and the inner
    // one holds the unit list and the detail pane. The casts bring both sides of each comparison
    // to the same pointer type.
    EXPECT_EQ(pane.FirstControl(), pane.FolderTreeSplitter());
    EXPECT_EQ(pane.FolderTreeSplitter()->FirstControl(), static_cast<TIvsControl*>(&modes.TreePane()));
    EXPECT_EQ(pane.FolderTreeSplitter()->SecondControl(), pane.UnitListSplitter());
    EXPECT_EQ(pane.UnitListSplitter()->FirstControl(), static_cast<TIvsControl*>(&modes.UnitList()));
    EXPECT_EQ(pane.UnitListSplitter()->SecondControl(), static_cast<TIvsControl*>(&modes.DetailPane()));
    EXPECT_TRUE(modes.UnitList().ToolBar().ToolBar()->Hidden);
    close(pane);
  }
}

TEST_F(DevicePaneLayout, PositionsAreSavedOnCloseAndAFailedWriteIsOnlyLogged) {
  TestHalvanePane& pane = open();
  serverChange([&] {
    pane.FolderTreeSplitter()->SetPosition(-0.3);
    pane.UnitListSplitter()->SetPosition(-0.5556);
  });
  close(pane);
  EXPECT_EQ(stored(Pane::kFolderTreeValue), 300u);
  // The thousandths are cut off, not rounded: 0.5556 gives 555.6 and is kept as 555.
  EXPECT_EQ(stored(Pane::kUnitListValue), 555u);
  // Reading the share back through a new pane shows that saving and loading agree on both scale
  // and sign.
  EXPECT_DOUBLE_EQ(open().FolderTreeSplitter()->Position(), -0.3);
  close(*panes.back());

  // The values file cannot be replaced: the pane opens at the defaults and
  // closes all the same.
  std::filesystem::remove_all(programKeyFolder());
  // A folder with something in it takes the place of the values file, so the file can be neither
  // read nor written there.
  std::filesystem::create_directories(programKeyFolder() / "values" / "in-the-way");
  TestHalvanePane& blocked = open();
  EXPECT_DOUBLE_EQ(blocked.FolderTreeSplitter()->Position(), -Pane::kFolderTreeDefault);
  EXPECT_NO_THROW(close(blocked));
  EXPECT_EQ(stored(Pane::kFolderTreeValue), std::nullopt);
}

TEST_F(DevicePaneLayout, TheStoreHoldsTheEventHistoryGrid) {
  TestHalvanePane& pane = open();
  TIvsConfigurationObjectId* id = nullptr;
  // The null condition selects every configuration object in the store, and the loop then picks
  // the grid's entry by its id. If none matches, id stays null and the assertion below stops the
  // test before it is used.
  for (TObject* each : TIvcQueryBuilder::Select(&TIvsConfigurationObjectId::classRecord)
                           .From(&pane.DomainClient())
                           .Where(nullptr)
                           .ToArray())
    if (static_cast<TIvsConfigurationObjectId*>(each)->ConfigurationId == Pane::kEventHistoryGridId)
      id = static_cast<TIvsConfigurationObjectId*>(each);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->Caption, "Event history");
  // The cast gives null both for a missing instance and for one of another class, so the next
  // assertion covers both.
  auto* grid = dynamic_cast<TIvaGrid*>(id->Instance);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->InstanceClass, &TIvhEvent::classRecord);

  using Column = std::tuple<std::int32_t, std::string, std::int32_t, std::int32_t, int>;
  std::vector<Column> columns;
  for (TObject* each :
       TIvcQueryBuilder::Select(&TIvaGridColumn::classRecord).From(&pane.DomainClient()).Where(nullptr).ToArray()) {
    auto* column = static_cast<TIvaGridColumn*>(each);
    // The query returns the columns of every grid in the store. The direction counts only for a
    // column that takes part in sorting; for the others it is replaced by -1, so that whatever
    // they hold cannot fail the comparison.
    if (column->Grid == grid)
      columns.emplace_back(column->ColIndex, column->ExpressionText, column->Width, column->SortingIndex,
                           column->SortingIndex > 0 ? column->SortingDirection : -1);
  }
  // The query asks for no order, so the rows are sorted before they are compared with a fixed
  // list.
  std::sort(columns.begin(), columns.end());
  // Rows are ordered by the issue time first and by the id second, as the sorting indexes 1 and 2
  // say.
  EXPECT_THAT(columns, ElementsAre(Column{2, "$.[Issued]", 10, 1, 1}, Column{3, "$.[Text]", 30, -1, -1},
                                   Column{4, "$.[Code]", 5, -1, -1}, Column{5, "$.[Account]", 6, -1, -1},
                                   Column{6, "$.[Serial]", 13, -1, -1}, Column{7, "$.[Source]", 15, -1, -1},
                                   Column{8, "$.[Id]", 5, 2, 1}, Column{9, "$.[Aux]", 10, -1, -1},
                                   Column{10, "$.[Channel]", 6, -1, -1}));
}

TEST_F(DevicePaneLayout, TheStripShowsTheFirstThreeMessagesAndOpensTheirObjects) {
  TestHalvanePane& pane = open();
  const TIvcMetadataClass& device = *pane.Storage().Catalogue().FindMetadataByInstanceClass(&TIvhNativeDevice::classRecord);
  const TIvcMetadataAttribute* attributes[] = {&device.GetAttributeByName("Account"),
                                               &device.GetAttributeByName("Serial"),
                                               &device.GetAttributeByName("FirmwareVersion"),
                                               &device.GetAttributeByName("TypeId")};
  // The tree reports each change straight to the pane, so the test can raise messages without
  // editing the device. It is a local and goes away before the pane, which the fixture owns.
  TIvcMetadataValidationTree tree(
      nullptr, TIvcMetadataValidationTree::TOnChange::bind<&TIvhSoCaDevicePane::ValidationMessageChanged>(&pane));
  // A message is known by its object and attribute: saying another text for the same index
  // replaces the first, and an empty text withdraws it.
  const auto say = [&](int i, std::string text, TIvcDataContainer value = {}) {
    serverChange([&] { tree.SetMessage({pane.Device(), attributes[i], std::move(text), std::move(value)}); });
  };
  // Splits the strip's text at the two-character break, line feed first, hence the step of 2. For
  // "a\n\rb" the break is found at 1 and the next piece starts at 3. The last piece runs to the
  // end of the text. The strip must exist when this is called.
  const auto lines = [&] {
    std::vector<std::string> split;
    const std::string& text = pane.ValidationStrip()->StaticText()->Text;
    for (std::size_t from = 0;;) {
      const std::size_t at = text.find("\n\r", from);
      split.push_back(text.substr(from, at - from));
      if (at == std::string::npos) return split;
      from = at + 2;
    }
  };

  // The strip is made with the first message and removed with the last, so a null pointer is its
  // normal state when there is nothing to say.
  EXPECT_EQ(pane.ValidationStrip(), nullptr);
  say(0, "first", TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("bad")));
  say(1, "second");
  say(2, "third");
  say(3, "fourth");
  ASSERT_NE(pane.ValidationStrip(), nullptr);
  EXPECT_EQ(pane.ValidationStrip()->StaticText()->TextType, TIvpStaticTextType::Error);
  // A line ends in the attribute's caption, the rejected value in brackets if there is one, and
  // the text. The fourth message is held back without a trace in the strip.
  EXPECT_THAT(lines(), ElementsAre(EndsWith(", " + attributes[0]->Caption + "[bad]: first"),
                                   EndsWith(", " + attributes[1]->Caption + ": second"),
                                   EndsWith(", " + attributes[2]->Caption + ": third")));

  // The fourth shows once one of the first three is resolved; a changed text shows in place.
  say(1, "");
  say(0, "first again", TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("bad")));
  EXPECT_THAT(lines(), ElementsAre(HasSubstr(": first again"), HasSubstr(": third"), HasSubstr(": fourth")));

  // The test form manager records the object it is asked for and makes no form, so the click shows
  // up in asked. All the messages concern the same device.
  post<TIvpStaticTextClickEvent>(pane.ValidationStrip()->StaticText(), 2);
  EXPECT_THAT(pane.Forms().asked, ElementsAre(pane.Device()));

  // Index 1 was withdrawn earlier, so these three are all that is left.
  for (int i : {0, 2, 3}) say(i, "");
  EXPECT_EQ(pane.ValidationStrip(), nullptr);
  EXPECT_THAT(pane.ValidationMessages(), IsEmpty());
}

TEST_F(DevicePaneLayout, DeviceInformationShowsWhatTheConnectionLearnt) {
  TestHalvanePane::features |= Pane::kFeatureDeviceInformation;
  TestHalvanePane& pane = open();
  // The entries exist from the start and are only hidden, which lets the checks below read their
  // captions before there is a connection.
  ASSERT_TRUE(pane.DeviceInfoAction() && pane.SerialNumberControl() && pane.VersionControl() &&
              pane.AdditionalInfoControl());
  EXPECT_FALSE(pane.DeviceInfoAction()->IsEnabled());
  EXPECT_EQ(pane.VersionControl()->Caption, "Version");
  EXPECT_EQ(pane.VersionControl()->Width, 120);
  EXPECT_FALSE(pane.VersionControl()->Visible);
  EXPECT_FALSE(pane.SerialNumberControl()->Visible) << "no serial yet";

  start("ttyInfo");
  connect(pane, "ttyInfo");
  // Both values are awaited before the last check, so that the additional entry is found hidden
  // after the device has answered and not merely before.
  ASSERT_TRUE(waitFor([&] { return pane.VersionControl()->Visible && pane.SerialNumberControl()->Visible; }));
  EXPECT_EQ(text(pane.VersionControl()), "2.7");
  EXPECT_EQ(text(pane.SerialNumberControl()), "00:18:01:02:03:04");
  EXPECT_FALSE(pane.AdditionalInfoControl()->Visible) << "nothing to add";
}

TEST_F(DevicePaneLayout, ReadingEventsFillsTheLogFormOfTheDetailPane) {
  TestHalvanePane& pane = open();
  start("ttyLog", {"--log-records", "5"});
  connect(pane, "ttyLog");
  // Live grid items belong to all grids on the renderer's side, so only those that point to this
  // form's grid are counted.
  const auto rows = [&](TIvhSoFormEventsLog* form) {
    TIvpGrid* grid = form->Grid()->Grid();
    std::size_t count = 0;
    for (TIvpGridItem* row : liveOf<TIvpGridItem>()) count += row->Grid == grid;
    return count;
  };
  const auto events = [&] {
    return TIvcQueryBuilder::Select(&TIvhEvent::classRecord).From(&pane.DomainClient()).Where(nullptr).ToArray().size();
  };
  // The action stays checked while the reading runs, so its release marks the end. The result is
  // false if that takes longer than 30 seconds.
  const auto read = [&] {
    press(*pane.ReadEventsAction());
    return waitFor([&] { return !pane.ReadEventsAction()->Checked(); }, 30'000);
  };

  // The form lists what the reading brought into the pane's store.
  ASSERT_TRUE(read());
  ASSERT_THAT(logForms(pane), SizeIs(1));
  TIvhSoFormEventsLog* form = logForms(pane)[0];
  EXPECT_EQ(pane.ModeController()->DetailPane().ActivePage(), pane.ModeController()->DetailPane().PageOf(*form));
  // Without this, an empty form and an empty store would agree in the next check and prove
  // nothing.
  ASSERT_GT(events(), 0u);
  // The rows may reach the grid after the reading has ended, so the counts are awaited and not
  // compared at once.
  EXPECT_TRUE(waitFor([&] { return rows(form) == events(); })) << rows(form) << " rows, " << events() << " events";

  // The open form is used again and keeps its rows.
  const std::size_t first = rows(form);
  ASSERT_TRUE(read());
  EXPECT_THAT(logForms(pane), ElementsAre(form));
  EXPECT_TRUE(waitFor([&] { return rows(form) > first; })) << rows(form);

  // A new form starts empty and lists the log from its beginning.
  serverChange([&] { form->Close(); });
  ASSERT_THAT(logForms(pane), IsEmpty());
  ASSERT_TRUE(read());
  ASSERT_THAT(logForms(pane), SizeIs(1));
  EXPECT_TRUE(waitFor([&] { return rows(logForms(pane)[0]) > 0; }));
  EXPECT_THAT(takeErrors(), IsEmpty());
}

TEST_F(DevicePaneLayout, ABareMemoryImageOpensByItsSizeInPrivateBuildsOnly) {
  // The image a pane of the type makes, with a port of its own in it.
  std::vector<std::uint8_t> image;
  TestHalvanePane& source = open();
  // The port is posted within a change block, so that the image holds a value that can be
  // recognised when it is opened again.
  IvsChangeBlock(source.DomainClient(), [&] {
    source.Halvane().Port = 28123;
    source.DomainClient().Post(&source.Halvane());
  });
  source.GetMap(image);
  TIvhSoDevicePaneFactory::Instance().Register(2, TIvhSoCaDevicePane::ClassOf<TestHalvanePane>(),
                                               TestHalvanePane::kType, TIvhSoDevicePaneFactory::kKindRawMemoryMap);
  // Gives the error's text, or an empty string when the pane opened and joined the list. A throw
  // comes before push_back, so a refused image leaves the list as it was. The image is captured by
  // reference, so shortening it later changes what the next call opens.
  auto openImage = [&]() -> std::string {
    try {
      serverChange([&] { panes.push_back(Pane::CreateFromFile(app(), image, "/tmp/raw.map")); });
    } catch (const Exception& error) {
      return error.what();
    }
    return {};
  };
  EXPECT_EQ(openImage(), "Unknown file type") << "not a private build";
  TestHalvanePane::privateBuild = true;
  ASSERT_EQ(openImage(), "");
  auto& opened = static_cast<TestHalvanePane&>(*panes.back());
  // The port shows that the contents were taken over and not just the type recognised. The new
  // pane counts as unmodified because it matches the image it came from.
  EXPECT_EQ(opened.Halvane().Port, 28123);
  EXPECT_FALSE(opened.Halvane().Default);
  EXPECT_FALSE(opened.Modified());
  EXPECT_EQ(opened.FileName(), "/tmp/raw.map");
  // One byte less is enough for a refusal: the size has to match exactly.
  image.pop_back();
  EXPECT_EQ(openImage(), "Unknown file type") << "a size no type has";
}

TEST_F(DevicePaneLayout, RawMapsAreSavedInPrivateBuildsOnly) {
  TestHalvanePane::features |= Pane::kFeatureRawMaps;
  // The feature alone is not enough; the actions are absent, not disabled, until the build is
  // private as well.
  EXPECT_EQ(open().SaveDeviceMapAction(), nullptr);
  EXPECT_EQ(panes.back()->SaveConfiguratorMapAction(), nullptr);

  TestHalvanePane::privateBuild = true;
  TestHalvanePane& pane = open();
  ASSERT_TRUE(pane.SaveDeviceMapAction() && pane.SaveConfiguratorMapAction());
  EXPECT_EQ(pane.SaveDeviceMapAction()->Control()->Caption, "Save device \"map\"");
  EXPECT_EQ(pane.SaveConfiguratorMapAction()->Control()->Caption, "Save configurator \"map\"");
  EXPECT_FALSE(pane.SaveDeviceMapAction()->IsEnabled()) << "not connected";
  EXPECT_TRUE(pane.SaveConfiguratorMapAction()->IsEnabled());

  // The configurator's image goes to the renderer to write.
  press(*pane.SaveConfiguratorMapAction());
  // The dialog just opened is the last one recorded. The list holds const objects of the base
  // type, and the cast is unchecked, so this must directly follow the press that shows a file-save
  // dialog.
  auto* dialog = static_cast<TIvpDialogFileSave*>(const_cast<TObject*>(dialogsShown.back()));
  // The name is written back before the result is posted, since the pane reads it when it handles
  // the Ok.
  writeBack(dialog, [&](TIvpDialogFileSave& d) { d.Filename = "prepared.map"; });
  post<TIvpDialogResultEvent>(dialog, TIvpDialogResult::Ok, nullptr);
  ASSERT_THAT(liveOf<TIvpDialogSaveExecute>(), SizeIs(1));
  std::vector<std::uint8_t> image;
  pane.GetMap(image);
  // The image is taken again from the pane and must equal the bytes handed over, as nothing has
  // changed in between.
  EXPECT_EQ(liveOf<TIvpDialogSaveExecute>()[0]->Data, image);
  EXPECT_EQ(liveOf<TIvpDialogSaveExecute>()[0]->Filename, "prepared.map");
  rendererDelete(liveOf<TIvpDialogSaveExecute>()[0]);

  // The device's memory is the family's to read, once connected.
  start("ttyMap");
  connect(pane, "ttyMap");
  ASSERT_TRUE(pane.SaveDeviceMapAction()->IsEnabled());
  press(*pane.SaveDeviceMapAction());
  dialog = static_cast<TIvpDialogFileSave*>(const_cast<TObject*>(dialogsShown.back()));
  EXPECT_EQ(dialog->Filename, pane.FileName() + ".map") << "named after the device";
  TIvpDialogFileFilter* maps = nullptr;
  // Filters of the first dialog may still be live, so the caption alone would not do; the filter
  // must also belong to this dialog.
  for (TIvpDialogFileFilter* filter : liveOf<TIvpDialogFileFilter>())
    if (filter->DialogFile == dialog && filter->Caption == Pane::kMapFilter) maps = filter;
  ASSERT_NE(maps, nullptr);
  writeBack(dialog, [&](TIvpDialogFileSave& d) { d.Filename = "device.map"; });
  // The chosen filter goes along with the result, and the pane passes its caption on with the file
  // name, as the recorded entry shows.
  post<TIvpDialogResultEvent>(dialog, TIvpDialogResult::Ok, maps);
  EXPECT_THAT(pane.deviceMapsSaved, ElementsAre(std::string(Pane::kMapFilter) + " device.map"));
}

// Type 263 offers a serial link and UDP, and sets its clock: the simulator
// takes the time as request 22 on either.
TEST_F(DevicePaneLayout, SetTimeReachesTheDeviceOverEitherLink) {
  TestHalvanePane::type = 263;
  for (const std::uint8_t channel : {kIvhSoChannelCom, kIvhSoChannelUdp}) {
    SCOPED_TRACE(channel == kIvhSoChannelUdp ? "UDP" : "serial");
    TestHalvanePane& pane = open(channel);
    ASSERT_NE(pane.SetTimeAction(), nullptr);
    EXPECT_EQ(pane.SetTimeAction()->Control()->Caption, "Set time");
    EXPECT_EQ(pane.ScanExpansionsAction(), nullptr);
    // Each link gets a file of its own, so a request recorded over the serial link cannot pass for
    // one sent over UDP.
    const auto requests = folder_ / ("requests" + std::to_string(channel));
    if (channel == kIvhSoChannelUdp) {
      // The simulator picks the port and returns it, with 0 for failure, so the port has to be
      // known before the connection fields are filled in.
      const std::uint16_t port = startUdp({"--requests-out", requests.string()});
      ASSERT_NE(port, 0);
      TIvhSoActionDeviceConnect& connect = *pane.ConnectAction();
      writeBack(connect.IpControl(), [](TIvpActionControl& c) {
        // The loopback address as one number, with its first octet in the highest byte.
        c.SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32U>(std::uint32_t{0x7F000001}));
      });
      writeBack(connect.PortControl(), [&](TIvpActionControl& c) {
        c.SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(std::int32_t{port}));
      });
      press(connect);
      // Pressing only starts the connection, so the flag is awaited; on a timeout the status text
      // tells how far it got.
      ASSERT_TRUE(waitFor([&] { return (pane.Flags() & Pane::kFlagConnected) != 0; }, 30'000)) << pane.StatusText();
    } else {
      start("ttyClock", {"--requests-out", requests.string()});
      connect(pane, "ttyClock");
    }
    ASSERT_TRUE(pane.SetTimeAction()->IsEnabled());
    press(*pane.SetTimeAction());
    // The request has to be finished before the file is read, or the line could still be missing.
    ASSERT_TRUE(idle(pane));
    EXPECT_EQ(pane.StatusText(), "");
    EXPECT_THAT(takeErrors(), IsEmpty());
    std::ifstream taken(requests);
    std::vector<std::string> lines;
    for (std::string line; std::getline(taken, line);) lines.push_back(line);
    // Connecting can leave requests of its own in the file, so one matching line among them is
    // enough.
    EXPECT_THAT(lines, testing::Contains(testing::StartsWith("22")));
    close(pane);
  }
}

} // namespace
} // namespace Ivra::Testing
