// The ten panes of the program against the device simulator playing their
// type: the models, and a fixture that opens their panes as the main form
// does and reaches the communication page as the renderer sees it.
#pragma once

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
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


using HalvanePane = TIvhSoCaDevicePane;

inline constexpr const char* kMapFilter = "Memory maps (*.map)|*.map";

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

inline const std::vector<std::string> kBoth = {"Ethernet", "WiFi"};
inline const std::vector<std::string> kEthernet = {"Ethernet"};
inline const std::vector<std::string> kWifi = {"WiFi"};

// In the order the main form offers them.
inline const Model kModels[] = {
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
inline void PrintTo(const Model& model, std::ostream* out) { *out << model.Name; }

inline bool offers(const Model& model, const char* channel) {
  return std::find(model.Channels.begin(), model.Channels.end(), channel) != model.Channels.end();
}

// A serial of the type: its prefix, filled up to six bytes.
inline std::string serialOf(const Model& model) {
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
    registerVarnholtPanes(TIvhSoDevicePaneFactory::Instance());
  }

  // A pane of the type as the main form opens it.
  TIvhSoCaHalvanePane& openType(std::uint16_t type) {
    serverChange([&] { panes.push_back(TIvhSoDevicePaneFactory::Instance().CreatePane(type, app())); });
    follow(*panes.back());
    return static_cast<TIvhSoCaHalvanePane&>(*panes.back());
  }
  void close(HalvanePane& pane) {
    serverChange([&] { std::erase_if(panes, [&](const auto& p) { return p.get() == &pane; }); });
  }

  ExposedHalvanePane& openExposed() {
    serverChange([&] { panes.push_back(HalvanePane::ClassOf<ExposedHalvanePane>().Create(app(), 0)); });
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

  // A memory file holding at 512 the image of the pane's settings, with the
  // bytes `patch` changes.
  std::string memoryOf(TIvhSoCaHalvanePane& pane,
                       const std::function<void(std::vector<std::uint8_t>& image)>& patch = {}) {
    std::vector<std::uint8_t> image = imageOf(pane);
    if (patch) patch(image);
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

  void connectOn(HalvanePane& pane, const std::string& link) {
    serverChange([&] { pane.ConnectAction()->SelectComPort(portOf(link)); });
    press(*pane.ConnectAction());
    ASSERT_TRUE(waitFor([&] { return (pane.Flags() & HalvanePane::kFlagConnected) != 0; }, 30'000)) << pane.StatusText();
  }
  void read(HalvanePane& pane) {
    press(*pane.ReadAction());
    ASSERT_TRUE(waitFor([&] { return !(pane.Flags() & HalvanePane::kFlagBusy); }, 30'000));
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

  // What the page shows for the attributes the tests look for, in a row or
  // column without a caption of its own: the attribute's caption.
  static std::string captionOf(const std::string& attribute) {
    static const std::map<std::string, std::string> captions = {
        {"SelectedChannel", "Communication \xD1\x81hannel"},
        {"HeartBeat", "Test period"},
        {"ServerName1", "Server 1: domain name"},
        {"ServerName2", "Server 2: domain name"},
        {"ServerAddress1", "Server 1: address"},
        {"IpAddress", "IP address"},
        {"Gateway2", "Gateway 2 IP address"},
        {"DNServer2", "DNS server 2"},
        {"SsId", "SSId"},
        {"NetworkType", "Network type"},
        {"SecurityMode", "Security mode"},
        {"SecurityKey", "Security key"},
        {"RS485BusId", "RS485 bus id"},
        {"Id", "#"},
    };
    const auto found = captions.find(attribute);
    return found == captions.end() ? attribute : found->second;
  }
  // The field of the page's grids with that caption, or for that attribute.
  TIvpGridField* field(const std::string& captionOrAttribute) {
    const std::string caption = captionOf(captionOrAttribute);
    for (TIvpGridField* f : liveOf<TIvpGridField>())
      if (f->Caption == captionOrAttribute || f->Caption == caption) return f;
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

} // namespace Ivra::Testing
