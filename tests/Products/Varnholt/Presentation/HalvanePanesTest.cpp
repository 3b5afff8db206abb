// The ten panes of the program, each against the device simulator playing its
// type: registered in the order the main form offers them, with the device,
// channels and defaults of their model; settings read into the communication
// page, edited there, written, and read back equal by another pane; values
// out of their range refused before anything is sent; a new local port for
// every network connection; and the raw settings saved as they are.
#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/UDP.h"
#include "Frameworks/Presentation/Classes/Bars.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/Trees.h"
#include "Frameworks/PresentationServer/Classes/ModeController.h"
#include "Frameworks/PresentationServer/Classes/UnitLists.h"
#include "Products/Varnholt/Presentation/DevicePaneFixture.h"
#include "Products/Varnholt/Presentation/HalvaneController.h"
#include "Products/Varnholt/Presentation/HalvaneFormsCommunication.h"
#include "Products/Varnholt/Presentation/HalvanePanes.h"
#include "Products/Varnholt/Registration.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using Pane = TIvhSoCaDevicePane;

constexpr const char* kMapFilter = "Memory maps (*.map)|*.map";

struct Model {
  const char* Name;
  TClass Class;
  std::uint16_t Type;
  std::uint8_t Order;
  // The channels the device offers, as the page's channel lookup lists them.
  std::vector<std::string> Channels;
  // Whether the page shows every setting: the Culvane's has no channel, no
  // test period, no second server and no second gateway.
  bool FullPage;
  std::uint16_t Port;
  std::int64_t HeartBeatSeconds;
  // The first bytes of the serials of the type.
  const char* SerialPrefix;
};

const std::vector<std::string> kBoth = {"Ethernet", "WiFi"};
const std::vector<std::string> kEthernet = {"Ethernet"};
const std::vector<std::string> kWifi = {"WiFi"};

// In the order the main form offers them.
const Model kModels[] = {
    {"Dormik", &TIvhSoCaDormikPane::classRecord, 590, 1, kEthernet, true, 28001, 10, "00:29"},
    {"Vaskel", &TIvhSoCaVaskelPane::classRecord, 598, 2, kEthernet, true, 28001, 10, "00:28"},
    {"Trelvin", &TIvhSoCaTrelvinPane::classRecord, 76, 10, kEthernet, true, 28002, 10, "00:08:4C"},
    {"Elvorn", &TIvhSoCaElvornPane::classRecord, 74, 11, kEthernet, true, 28001, 10, "00:08:4A"},
    {"Gusmar", &TIvhSoCaGusmarPane::classRecord, 75, 12, kWifi, true, 28001, 10, "00:08:4B"},
    {"Marquell", &TIvhSoCaMarquellPane::classRecord, 581, 20, kBoth, true, 28001, 10, "00:1A"},
    {"Halvane", &TIvhSoCaHalvanePane::classRecord, 577, 21, kBoth, true, 28001, 10, "00:18"},
    {"Yostren", &TIvhSoCaYostrenPane::classRecord, 601, 23, kEthernet, true, 28001, 10, "00:2D"},
    {"Culvane", &TIvhSoCaCulvanePane::classRecord, 611, 24, kEthernet, false, 28001, 10, "00:35"},
    {"Pratmor", &TIvhSoCaPratmorPane::classRecord, 599, 25, kEthernet, true, 28001, 30, "00:2E"},
};

// Tests are named by their model.
void PrintTo(const Model& model, std::ostream* out) { *out << model.Name; }

bool offers(const Model& model, const char* channel) {
  return std::find(model.Channels.begin(), model.Channels.end(), channel) != model.Channels.end();
}

// A serial of the type: its prefix, filled up to six bytes.
std::string serialOf(const Model& model) {
  std::string serial = model.SerialPrefix;
  const char* fill[] = {":01", ":02", ":03", ":04"};
  for (std::size_t i = 0; std::count(serial.begin(), serial.end(), ':') < 5; ++i) serial += fill[i];
  return serial;
}

// The family pane with the operations the tests call directly.
class ExposedHalvanePane : public TIvhSoCaHalvanePane {
public:
  using TIvhSoCaHalvanePane::TIvhSoCaHalvanePane;
  using TIvhSoCaHalvanePane::CreateConnectionJob;
  using TIvhSoCaHalvanePane::GetConfiguratorMap;
  using TIvhSoCaHalvanePane::SaveDeviceMap;
};

class HalvanePanes : public DevicePaneFixture {
protected:
  void SetUp() override {
    DevicePaneFixture::SetUp();
    registerVarnholtPanes();
  }

  // A pane of the type as the main form opens it.
  TIvhSoCaHalvanePane& openType(std::uint16_t type) {
    serverChange([&] { panes.push_back(TIvhSoDevicePaneFactory::Instance().CreatePane(type, app())); });
    follow(*panes.back());
    return static_cast<TIvhSoCaHalvanePane&>(*panes.back());
  }
  void close(Pane& pane) {
    serverChange([&] { std::erase_if(panes, [&](const auto& p) { return p.get() == &pane; }); });
  }

  ExposedHalvanePane& openExposed() {
    serverChange([&] { panes.push_back(Pane::ClassOf<ExposedHalvanePane>().Create(app(), 0)); });
    follow(*panes.back());
    return static_cast<ExposedHalvanePane&>(*panes.back());
  }

  // The simulator playing the model on a serial link, or on UDP with an
  // empty link; answers what its ready line names.
  std::string play(const Model& model, const std::string& link, std::vector<std::string> arguments = {}) {
    simulator.reset();
    arguments.insert(arguments.end(), {"--type", std::to_string(model.Type), "--serial", serialOf(model), "--version",
                                       "2.7", "--keys", keys_, "--restart-silence", "0", "--requests-out",
                                       requestsFile()});
    if (link.empty())
      arguments.insert(arguments.end(), {"--udp", "0"});
    else
      arguments.insert(arguments.end(), {"--serial-link", link});
    simulator = std::make_unique<testing_support::SimulatorProcess>(arguments, (folder_ / "serial").string(),
                                                                    (folder_ / "state").string());
    const std::string line = simulator->readLine();
    EXPECT_TRUE(line.starts_with("ready ")) << line;
    if (!link.empty()) {
      EXPECT_TRUE(waitFor([&] { return portOf(link) != 0; }));
    }
    return line.size() > 6 ? line.substr(6) : std::string();
  }
  std::string requestsFile() const { return (folder_ / "requests").string(); }
  // The requests the device took, as hexadecimal lines.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream file(requestsFile());
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  static bool isWrite(const std::string& request) { return request.starts_with("2c") || request.starts_with("2e"); }

  // A memory file holding at 512 the image of the pane's settings.
  std::string memoryOf(TIvhSoCaHalvanePane& pane) {
    const std::vector<std::uint8_t> image = imageOf(pane);
    std::vector<std::uint8_t> memory(HalvaneMap::kAddress + image.size(), 0xFF);
    std::copy(image.begin(), image.end(), memory.begin() + HalvaneMap::kAddress);
    const std::string path = (folder_ / "memory").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
    return path;
  }

  // The settings image of the pane's device.
  static std::vector<std::uint8_t> imageOf(TIvhSoCaHalvanePane& pane) {
    TIvhHalvaneMemoryImage image{};
    TIvhCaHalvaneIOMemorymapGenerator::Generate(pane.DomainClient(), pane.Halvane(), image);
    return {image.begin(), image.end()};
  }

  void connectOn(Pane& pane, const std::string& link) {
    serverChange([&] { pane.ConnectAction()->SelectComPort(portOf(link)); });
    press(*pane.ConnectAction());
    ASSERT_TRUE(waitFor([&] { return (pane.Flags() & Pane::kFlagConnected) != 0; }, 30'000)) << pane.StatusText();
  }
  void read(Pane& pane) {
    press(*pane.ReadAction());
    ASSERT_TRUE(waitFor([&] { return !(pane.Flags() & Pane::kFlagBusy); }, 30'000));
    EXPECT_EQ(pane.StatusText(), "");
  }

  // A user's edit of the pane's device, through the client the page's
  // editors write through.
  template <class F>
  void editDevice(TIvhSoCaHalvanePane& pane, F&& change) {
    auto& client = static_cast<TIvcStorageClient&>(*pane.PaneApplication().DomainClient());
    serverChange([&] {
      client.BeginUpdate();
      try {
        change(pane.Halvane(), client);
        client.Post(&pane.Halvane());
      } catch (...) {
        client.CancelUpdate();
        throw;
      }
      client.EndUpdate();
    });
  }

  // ---- the communication page as the renderer sees it

  // The field of the page's grids for the attribute: a row or column
  // without a caption of its own shows the attribute's name.
  TIvpGridField* field(const std::string& attribute) {
    for (TIvpGridField* f : liveOf<TIvpGridField>())
      if (f->Caption == attribute) return f;
    return nullptr;
  }
  // The field's cell in the first row that has one.
  TIvpGridItemField* cell(const std::string& attribute) {
    TIvpGridField* f = field(attribute);
    if (!f) return nullptr;
    TIvpGridItemField* found = nullptr;
    for (TIvpGridItemField* c : liveOf<TIvpGridItemField>())
      if (c->GridField == f && (!found || c->GridItem->Order < found->GridItem->Order)) found = c;
    return found;
  }
  // Types a value into the cell, as the grid's cell editor does.
  void type(TIvpGridItemField* target, const TIvcDataContainer& value) {
    ASSERT_NE(target, nullptr);
    TIvpGrid* grid = target->GridItem->Grid;
    writeBack(grid, [&](TIvpGrid& g) { g.EditingItemField = target; });
    writeBack(target, [&](TIvpGridItemField& c) { c.SetValue(value); });
    writeBack(grid, [&](TIvpGrid& g) { g.EditingItemField = nullptr; });
  }
  // The captions the cell's lookup editor offers.
  std::vector<std::string> lookupOf(TIvpGridItemField* target) {
    std::vector<std::string> result;
    if (!target) return result;
    TIvpGrid* grid = target->GridItem->Grid;
    writeBack(grid, [&](TIvpGrid& g) { g.EditingItemField = target; });
    if (auto* lookup = dynamic_cast<TIvpEditorLookup*>(grid->Editor)) result = captions(lookup);
    writeBack(grid, [&](TIvpGrid& g) { g.EditingItemField = nullptr; });
    return result;
  }
  std::vector<std::string> visibleGroups() {
    std::vector<std::string> result;
    for (TIvpExplorerBarItem* group : liveOf<TIvpExplorerBarItem>())
      if (!group->Hidden) result.push_back(group->Caption);
    std::sort(result.begin(), result.end());
    return result;
  }
};

// Every model as the program registers it, opened as the main form opens
// it: its class, device, channels and defaults, and its one tree node
// opening the communication page.
TEST_F(HalvanePanes, EveryModelIsRegisteredAndOpensWithItsOwnDevice) {
  std::vector<std::uint16_t> offered;
  for (const auto& d : TIvhSoDevicePaneFactory::Instance().GetSorted())
    if (d.PaneClass.Class != &TestHalvanePane::classRecord) offered.push_back(static_cast<std::uint16_t>(d.DeviceDescriptor->Descriptor->TypeId));
  std::vector<std::uint16_t> expected;
  for (const Model& m : kModels) expected.push_back(m.Type);
  EXPECT_THAT(offered, ElementsAreArray(expected));

  for (const Model& model : kModels) {
    SCOPED_TRACE(model.Name);
    TIvhSoDevicePaneFactory::TDevicePaneDescriptor descriptor;
    ASSERT_TRUE(TIvhSoDevicePaneFactory::Instance().Find(model.Type, descriptor));
    EXPECT_EQ(descriptor.PaneClass.Class, model.Class);
    EXPECT_EQ(descriptor.Order, model.Order);
    EXPECT_EQ(descriptor.Kind, TIvhSoDevicePaneFactory::kKindDevice);
    // What its "Save template" writes.
    EXPECT_FALSE(TIvhCaFile::BlocksOfDevice(model.Type).empty());

    TIvhSoCaHalvanePane& pane = openType(model.Type);
    EXPECT_EQ(pane.classType(), model.Class);
    const TIvhHalvane& device = pane.Halvane();
    EXPECT_EQ(device.TypeId, model.Type);
    EXPECT_EQ(device.Port, model.Port);
    EXPECT_EQ(device.HeartBeat, TIvcDuration::Create(model.HeartBeatSeconds, TIvcDurationUnit::s));
    EXPECT_FALSE(pane.Modified());

    std::vector<std::string> nodes;
    for (TIvpTreeNode* node : liveOf<TIvpTreeNode>()) nodes.push_back(node->Caption);
    EXPECT_THAT(nodes, ElementsAre("Communication"));
    // The node's page stands for the device: the item list has nothing to show.
    EXPECT_TRUE(pane.ModeController()->UnitList().IsHidden());
    if (model.FullPage) {
      EXPECT_THAT(lookupOf(cell("SelectedChannel")), ElementsAreArray(model.Channels));
    }
    for (const char* attribute : {"SelectedChannel", "HeartBeat", "ServerName2", "Gateway2"})
      EXPECT_EQ(field(attribute) != nullptr, model.FullPage) << attribute;
    for (const char* attribute : {"ServerName1", "ServerAddress1", "IpAddress", "DNServer2", "SsId"})
      EXPECT_NE(field(attribute), nullptr) << attribute;
    close(pane);
  }
}

// The whole road for each model: the device's settings read into the page,
// an Ethernet and a Wi-Fi field edited there where the model has them,
// written, and read back equal by another pane.
class EachModel : public HalvanePanes, public testing::WithParamInterface<Model> {};

TEST_P(EachModel, ReadsEditsWritesAndReadsBackThroughThePage) {
  const Model& model = GetParam();
  const bool ethernet = offers(model, "Ethernet");
  const bool wifi = offers(model, "WiFi");
  // The device's own settings, made in a pane of the type.
  TIvhSoCaHalvanePane& source = openType(model.Type);
  editDevice(source, [&](TIvhHalvane& device, TIvcStorageClient& client) {
    device.ServerName1 = "alarms.example";
    device.ServerPort1 = 30123;
    device.SelectedChannel = wifi ? 1 : 0;
    device.Ethernet->IpAddress = 0x1401A8C0;
    client.Post(device.Ethernet);
  });
  const std::string memory = memoryOf(source);
  close(source);

  TIvhSoCaHalvanePane& pane = openType(model.Type);
  play(model, "ttyModel", {"--memory", memory});
  connectOn(pane, "ttyModel");
  read(pane);
  EXPECT_EQ(cell("ServerName1")->Value.ToText(TIvcTextMode::Plain), "alarms.example");
  EXPECT_EQ(pane.Halvane().ServerPort1, 30123);
  const std::vector<std::string> groups =
      wifi ? std::vector<std::string>{"Ethernet settings", "Generic", "Wifi settings"}
           : std::vector<std::string>{"Ethernet settings", "Generic"};
  EXPECT_THAT(visibleGroups(), ElementsAreArray(groups));
  EXPECT_EQ(cell("IpAddress")->Value.AsInteger(), 0x1401A8C0);
  EXPECT_FALSE(pane.Modified()) << "settings read from the device are no edit";

  if (ethernet) {
    type(cell("IpAddress"), TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(std::int32_t{0x0B00000A}));
  }
  if (wifi) {
    type(cell("SsId"), TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("warehouse")));
  }
  EXPECT_TRUE(pane.Modified());
  const std::vector<std::uint8_t> written = imageOf(pane);

  // A successful write drops the connection and leaves the status empty.
  press(*pane.WriteAction());
  ASSERT_TRUE(waitFor([&] { return !(pane.Flags() & (Pane::kFlagConnected | Pane::kFlagBusy)); }, 30'000))
      << testing::PrintToString(takeErrors());
  EXPECT_EQ(pane.StatusText(), "");
  EXPECT_THAT(takeErrors(), IsEmpty());

  TIvhSoCaHalvanePane& again = openType(model.Type);
  ASSERT_TRUE(waitFor([&] { return portOf("ttyModel") != 0; }));
  connectOn(again, "ttyModel");
  read(again);
  EXPECT_EQ(imageOf(again), written);
  if (ethernet) {
    EXPECT_EQ(again.Halvane().Ethernet->IpAddress, 0x0B00000A);
  }
  if (wifi) {
    EXPECT_EQ(cell("SsId")->Value.ToText(TIvcTextMode::Plain), "warehouse");
  }
}

INSTANTIATE_TEST_SUITE_P(Models, EachModel, testing::ValuesIn(kModels),
                         [](const testing::TestParamInfo<Model>& info) { return std::string(info.param.Name); });

// A network connection never reuses the local port of the one before it,
// and each one reaches the device.
TEST_F(HalvanePanes, EveryNetworkConnectionHasANewLocalPort) {
  ExposedHalvanePane& pane = openExposed();
  const std::string udpPort = play(kModels[6], "");
  auto& udp = make<TIvhSoActionDeviceConnect>(std::uint8_t{11}, kIvhSoChannelsUdp, kIvhSoChannelUdp);
  writeBack(udp.IpControl(), [](TIvpActionControl& c) {
    c.SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32U>(std::uint32_t{0x7F000001}));
  });
  writeBack(udp.PortControl(), [&](TIvpActionControl& c) {
    c.SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(std::int32_t{std::stoi(udpPort)}));
  });

  std::vector<std::uint16_t> localPorts;
  for (int i = 0; i < 3; ++i) {
    TIvhCaDeviceIOControllerJobConnection* job = nullptr;
    serverChange([&] { job = pane.CreateConnectionJob(udp); });
    ASSERT_NE(job, nullptr);
    // The job stays the controller's connection until it is freed.
    ASSERT_TRUE(waitFor([&] { return pane.Controller().Connection() == job && job->Connected(); }, 30'000));
    localPorts.push_back(static_cast<TIvhMcPortUDP*>(job->Port())->PortNumber());
    serverChange([&] { pane.Controller().FreeConnection(); });
  }
  for (std::size_t i = 0; i < localPorts.size(); ++i) {
    EXPECT_GE(localPorts[i], 2000);
    EXPECT_LE(localPorts[i], 61999);
    if (i > 0) {
      EXPECT_NE(localPorts[i], localPorts[i - 1]);
    }
  }
  EXPECT_THAT(takeErrors(), IsEmpty());
}

// A write refused for settings the device would not take says which and
// why, and sends nothing: a port below its range, then a WEP key of a
// length no WEP key has.
TEST_F(HalvanePanes, SettingsOutOfTheirRangeAreRefusedBeforeAnythingIsSent) {
  const Model& model = kModels[6];
  TIvhSoCaHalvanePane& pane = openType(model.Type);
  play(model, "ttyRange");
  connectOn(pane, "ttyRange");
  const struct {
    const char* name;
    std::function<void(TIvhHalvane&, TIvcStorageClient&)> change;
    std::string message;
  } cases[] = {
      {"port", [](TIvhHalvane& d, TIvcStorageClient&) { d.Port = 80; }, "Port[80]: Value is out of bounds"},
      {"WEP key",
       [](TIvhHalvane& d, TIvcStorageClient& client) {
         d.Port = 28001;
         auto* wifi = static_cast<TIvhHalvaneWifi*>(TIvcQueryBuilder::Select(&TIvhHalvaneWifi::classRecord)
                                                         .From(&client)
                                                         .Where(nullptr)
                                                         .First());
         wifi->SetNetworkType(client, 1);
         wifi->SetSecurityMode(client, 3);
         wifi->SecurityKey = "abcdefg";
         client.Post(wifi);
       },
       "Wrong security key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    editDevice(pane, c.change);
    press(*pane.WriteAction());
    const std::vector<std::string> errors = takeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], testing::HasSubstr(c.message));
    EXPECT_FALSE(pane.Flags() & Pane::kFlagBusy);
    EXPECT_TRUE(pane.Flags() & Pane::kFlagConnected);
  }
  const std::vector<std::string> taken = requests();
  EXPECT_TRUE(std::none_of(taken.begin(), taken.end(), isWrite)) << testing::PrintToString(taken);
}

// The device map is the device's settings as it holds them, byte for byte,
// and leaves the pane's own alone; the configurator map is the image of the
// pane's settings.
TEST_F(HalvanePanes, TheRawMapsAreTheDevicesBytesAndThePanesImage) {
  ExposedHalvanePane& source = openExposed();
  editDevice(source, [](TIvhHalvane& device, TIvcStorageClient&) { device.ServerName1 = "held.by.device"; });
  const std::string memory = memoryOf(source);
  const std::vector<std::uint8_t> held = imageOf(source);
  close(source);

  ExposedHalvanePane& pane = openExposed();
  editDevice(pane, [](TIvhHalvane& device, TIvcStorageClient&) { device.RS485BusId = 9; });
  std::vector<std::uint8_t> configurator;
  pane.GetConfiguratorMap(configurator);
  EXPECT_EQ(configurator, imageOf(pane));
  EXPECT_EQ(configurator[HalvaneMap::kBusId], 9);

  // Without a connection there is nothing to read.
  const std::string path = (folder_ / "device.map").string();
  serverChange([&] { pane.SaveDeviceMap(kMapFilter, path); });
  EXPECT_THAT(takeErrors(), ElementsAre("The device is not connected"));

  play(kModels[6], "ttyRaw", {"--memory", memory});
  connectOn(pane, "ttyRaw");
  serverChange([&] { pane.SaveDeviceMap(kMapFilter, path); });
  ASSERT_TRUE(waitFor([&] { return !(pane.Flags() & Pane::kFlagBusy); }, 30'000));
  EXPECT_EQ(pane.StatusText(), "");
  const std::vector<TIvpDialogSaveExecute*> saves = liveOf<TIvpDialogSaveExecute>();
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0]->Filename, path);
  EXPECT_EQ(saves[0]->Mode, TIvpDialogSaveMode::AskBeforeReplacing);
  EXPECT_EQ(std::vector<std::uint8_t>(saves[0]->Data.begin(), saves[0]->Data.end()), held);
  EXPECT_EQ(pane.Halvane().ServerName1, "");
  EXPECT_EQ(pane.Halvane().RS485BusId, 9);
  // The renderer has written the file.
  rendererDelete(saves[0]);
  EXPECT_THAT(takeErrors(), IsEmpty());
}

} // namespace
} // namespace Ivra::Testing
