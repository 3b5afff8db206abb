// The ten panes of the program, each against the device simulator playing its
// type: registered in the order the main form offers them, with the device,
// channels and defaults of their model; settings read into the communication
// page, edited there, written, and read back equal by another pane; values
// out of their range refused before anything is sent; a new local port for
// every network connection; and the raw settings saved as they are.
#include "Products/Varnholt/Presentation/HalvanePanesFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using Pane = TIvhSoCaDevicePane;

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
