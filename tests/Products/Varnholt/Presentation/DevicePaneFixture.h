// The device pane's tests: a small family pane over the Halvane pieces (its
// device object, settings jobs and memory map), driven through the renderer
// against the device simulator on a serial link the scanner lists.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <random>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Keys.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Hardware/Application/IO/Jobs.h"
#include "Frameworks/Hardware/Application/Files/Template.h"
#include "Frameworks/Hardware/CaHalvane/Files.h"
#include "Frameworks/Hardware/CaHalvane/IO.h"
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Classes.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/PresentationServer/Classes/Actions.h"
#include "Hardware/SimulatorProcess.h"
#include "Products/Varnholt/Presentation/ActionsFixture.h"
#include "Products/Varnholt/Presentation/CaDevicePanes.h"
#include "Products/Varnholt/Presentation/DevicePaneFactory.h"
#include "Products/Varnholt/Presentation/DevicePaneModes.h"
#include "Products/Varnholt/Presentation/PaneFactoryScope.h"

namespace Ivra {

// The family pane of the tests: a Halvane device of type 582 (serial link,
// log, settings, factory settings, restart, firmware update).
class TestHalvanePane : public TIvhSoCaDevicePane {
  IVRA_CLASS(TestHalvanePane)

  static constexpr std::uint16_t kType = 582;
  // An account the family would refuse, for the tests of files that carry one.
  static constexpr std::uint16_t kRefusedAccount = 0xFFFF;

  TestHalvanePane(TIvsApplication& application, std::uint8_t connectChannel)
      : TIvhSoCaDevicePane(application, connectChannel) {}

  [[nodiscard]] TIvhHalvane& Halvane() const { return static_cast<TIvhHalvane&>(*Device()); }

  using TIvhSoCaDevicePane::GetMap;
  using TIvhSoCaDevicePane::SaveTemplate;
  using TIvhSoCaDevicePane::SetState;

  // What the raw-map operations were asked for.
  std::vector<std::string> deviceMapsSaved;
  // What the next panes offer; the fixture resets both.
  inline static std::uint8_t features = kFeatureSaveTemplate;
  inline static bool privateBuild = false;
  // The device type of the next panes and of the simulator.
  inline static std::uint16_t type = kType;

  [[nodiscard]] TestPaneForms& Forms() const {
    return static_cast<TestPaneForms&>(ModeController()->DetailPane().FormManager());
  }

protected:
  std::unique_ptr<TIvsSoModeController> CreateModeController() override { return makeTestPaneModes(*this); }
  void SaveDeviceMap(const std::string& filterCaption, const std::string& fileName) override {
    deviceMapsSaved.push_back(filterCaption + " " + fileName);
  }
  void GetConfiguratorMap(std::vector<std::uint8_t>& bytes) override { BuildMap(bytes); }
  std::unique_ptr<TIvcMetadataCatalogue> BuildCatalogue() override {
    auto catalogue = TIvhSoCaDevicePane::BuildCatalogue();
    RegisterHalvaneMetadata(*catalogue);
    return catalogue;
  }
  // The test type has no caption of its own to name the device by.
  TIvhNativeDevice* CreateDevice() override {
    TIvhHalvane* device = TIvhHalvane::Create(&DomainClient(), type, 7).release();
    if (device->Caption.empty()) device->Caption = "Test device";
    return device;
  }
  std::uint8_t Features() const override { return features; }
  bool PrivateBuild() const override { return privateBuild; }
  TIvhCaDeviceIOControllerJobConnection* CreateConnectionJob(TIvhSoActionDeviceConnect& action) override {
    if (action.GetChannel() == kIvhSoChannelUdp)
      return TIvhCaHalvaneIOJobConnection::CreateNetwork(&Controller(), &TIvhHalvaneMcProtocol::classRecord,
                                                         action.GetIp(), 0, action.GetPort());
    const std::uint8_t port = action.GetComPort();
    return TIvhCaHalvaneIOJobConnection::CreateSerial(&Controller(), &TIvhHalvaneMcProtocol::classRecord, port,
                                                      TIvhCaDeviceIOSerialPortsScanner::Instance().PortPath(port));
  }
  TIvhCaDeviceIOControllerJob* CreateGetSettingsJob() override {
    return TIvhCaHalvaneIOJobGetSettings::Create(&Controller());
  }
  TIvhCaDeviceIOControllerJob* CreateSetSettingsJob() override {
    return TIvhCaHalvaneIOJobSetSettings::Create(&Controller());
  }
  TIvhCaDeviceIOControllerJobGetLog* CreateGetLogJob(std::uint32_t) override {
    return TIvhCaHalvaneIOJobGetLog::Create(&Controller());
  }
  void BuildMap(std::vector<std::uint8_t>& bytes) override {
    TIvhHalvaneMemoryImage image{};
    TIvhCaHalvaneIOMemorymapGenerator::Generate(DomainClient(), Halvane(), image);
    bytes.assign(image.begin(), image.end());
  }
  void LoadMap(std::span<const std::uint8_t> bytes) override {
    TIvhCaHalvaneIOMemorymapParser::Parse(DomainClient(), Halvane(), bytes);
  }
  bool AcceptsIdentity(std::uint16_t account, const std::string& serial) const override {
    return account != kRefusedAccount && TIvhSoCaDevicePane::AcceptsIdentity(account, serial);
  }
};

namespace Testing {

class DevicePaneFixture : public ActionsFixture {
protected:
  void SetUp() override {
    ActionsFixture::SetUp();
    TestHalvanePane::features = TIvhSoCaDevicePane::kFeatureSaveTemplate;
    TestHalvanePane::privateBuild = false;
    TestHalvanePane::type = TestHalvanePane::kType;
    // One set of keys a process: the shared engine keeps the key objects it
    // made from the first for as long as it runs.
    static const std::string keyLines = [] {
      std::random_device random;
      TIvcCipherKey t54, te1, files;
      for (auto* key : {&t54, &te1, &files})
        for (auto& b : *key) b = static_cast<std::uint8_t>(random());
      return "t54 = " + BytesToHex(t54) + "\nte1 = " + BytesToHex(te1) + "\nfiles = " + BytesToHex(files) + "\n";
    }();
    keys_ = (folder_ / "keys").string();
    std::ofstream(keys_) << keyLines;
    ::chmod(keys_.c_str(), 0600);
    UseKeyFile(keys_);
    // The test type writes the family's template blocks too; once a process.
    static const bool blocks = [] {
      using namespace Ivra;
      TIvhCaFile::RegisterBlock<TIvhCaHalvaneFileBlockDeviceSettings>(
          TIvhCaHalvaneFileBlockDeviceSettings::kKind, TIvhCaHalvaneFileBlockDeviceSettings::kVersion,
          TestHalvanePane::kType);
      TIvhCaFile::RegisterBlock<TIvhCaHalvaneFileBlockDeviceSettings2>(
          TIvhCaHalvaneFileBlockDeviceSettings2::kKind, TIvhCaHalvaneFileBlockDeviceSettings2::kVersion,
          TestHalvanePane::kType);
      TIvhCaFile::RegisterBlock<TIvhCaHalvaneFileBlockWifis3>(TIvhCaHalvaneFileBlockWifis3::kKind,
                                                              TIvhCaHalvaneFileBlockWifis3::kVersion,
                                                              TestHalvanePane::kType);
      return true;
    }();
    (void)blocks;
    factory_.emplace();
    TIvhSoDevicePaneFactory::Instance().Register(1, TIvhSoCaDevicePane::ClassOf<TestHalvanePane>(),
                                                 TestHalvanePane::kType, TIvhSoDevicePaneFactory::kKindDevice);
  }
  void TearDown() override {
    serverChange([&] { panes.clear(); });
    simulator.reset();
    ActionsFixture::TearDown();
    UseKeyFile({});
    factory_.reset();
  }

  // A pane as the main form makes it, followed as the main form follows it.
  TestHalvanePane& open(std::uint8_t connectChannel = 1) {
    serverChange([&] {
      panes.push_back(TIvhSoCaDevicePane::ClassOf<TestHalvanePane>().Create(app(), connectChannel));
    });
    return static_cast<TestHalvanePane&>(follow(*panes.back()));
  }
  // Any pane, the family's own included: only the test pane is cast to it.
  TIvhSoCaDevicePane& follow(TIvhSoCaDevicePane& pane) {
    pane.SubscribeChanged(TIvhSoCaDevicePaneChangedEvent::bind<&DevicePaneFixture::changed>(this));
    return pane;
  }
  static std::string typeCaption(const TIvhSoCaDevicePane& pane) {
    std::string caption;
    pane.Device()->TypeCaption(caption);
    return caption;
  }
  void changed(TIvhSoCaDevicePane& pane, TIvhSoCaDevicePaneChange change) {
    if (change == TIvhSoCaDevicePaneChange::Progress) progress.push_back(pane.Progress());
    if (change == TIvhSoCaDevicePaneChange::State) states.push_back(pane.StatusText());
  }

  // Starts the simulator on a serial link named `link` and waits until the
  // scanner lists it.
  void start(const std::string& link, std::vector<std::string> arguments = {}) {
    simulator.reset();
    arguments.insert(arguments.end(), {"--type", std::to_string(TestHalvanePane::type), "--serial", "00:18:01:02:03:04", "--version", "2.7", "--keys",
                                       keys_, "--serial-link", link});
    simulator = std::make_unique<testing_support::SimulatorProcess>(arguments, (folder_ / "serial").string(),
                                                                    (folder_ / "state").string());
    const std::string line = simulator->readLine();
    ASSERT_TRUE(line.starts_with("ready ")) << line;
    ASSERT_TRUE(waitFor([&] { return portOf(link) != 0; }));
  }

  // Starts the simulator on UDP only; answers its port.
  std::uint16_t startUdp(std::vector<std::string> arguments = {}) {
    simulator.reset();
    arguments.insert(arguments.end(), {"--type", std::to_string(TestHalvanePane::type), "--serial",
                                       "00:18:01:02:03:04", "--version", "2.7", "--keys", keys_, "--udp", "0"});
    simulator = std::make_unique<testing_support::SimulatorProcess>(arguments, (folder_ / "serial").string(),
                                                                    (folder_ / "state").string());
    const std::string line = simulator->readLine();
    EXPECT_TRUE(line.starts_with("ready ")) << line;
    return line.size() > 6 ? static_cast<std::uint16_t>(std::stoi(line.substr(6))) : 0;
  }

  // A simulator's memory holding the pane's settings image at 512.
  std::string memoryFile(TestHalvanePane& pane) {
    std::vector<std::uint8_t> image;
    pane.GetMap(image);
    std::vector<std::uint8_t> memory(HalvaneMap::kAddress + image.size(), 0xFF);
    std::copy(image.begin(), image.end(), memory.end() - static_cast<std::ptrdiff_t>(image.size()));
    const std::string path = (folder_ / "memory").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
    return path;
  }

  // Connects the pane on the link as the user does, and waits for the device.
  void connect(TestHalvanePane& pane, const std::string& link) {
    serverChange([&] { pane.ConnectAction()->SelectComPort(portOf(link)); });
    press(*pane.ConnectAction());
    ASSERT_TRUE(waitFor([&] { return (pane.Flags() & TIvhSoCaDevicePane::kFlagConnected) != 0; }, 30'000))
        << pane.StatusText();
  }

  // Waits until no job but the connection's runs.
  bool idle(const TestHalvanePane& pane) {
    const bool done = waitFor([&] { return !(pane.Flags() & TIvhSoCaDevicePane::kFlagBusy); }, 30'000);
    if (!done) ADD_FAILURE() << "still busy: flags " << int(pane.Flags()) << ", jobs " << pane.Controller().JobCount()
                             << ", status '" << pane.StatusText() << "'";
    return done;
  }

  // A user's edit, through the client the page's editors write through.
  template <class F>
  void edit(TestHalvanePane& pane, F&& change) {
    TIvcStorageClient& client = pane.PaneApplication().DomainClient() ? static_cast<TIvcStorageClient&>(
                                                                            *pane.PaneApplication().DomainClient())
                                                                      : pane.DomainClient();
    serverChange([&] {
      client.BeginUpdate();
      try {
        change(pane.Halvane());
        client.Post(&pane.Halvane());
      } catch (...) {
        client.CancelUpdate();
        throw;
      }
      client.EndUpdate();
    });
  }

  // The error boxes shown, by text, each answered.
  std::vector<std::string> takeErrors() {
    pump();
    std::vector<std::string> texts;
    for (TIvpDialogConfirmation* box : boxes()) {
      texts.push_back(box->Message);
      answer(box);
    }
    pump();
    return texts;
  }

  // The user chooses the file in the action's dialog.
  void chooseFile(TIvsActionFileOpen& action, const std::vector<std::uint8_t>& bytes) {
    const std::string path = (folder_ / "chosen.bin").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    press(action);
    auto* dialog = static_cast<TIvpDialogFileOpen*>(const_cast<TObject*>(dialogsShown.back()));
    writeBack(dialog, [&](TIvpDialogFileOpen& d) { d.Filename = path; });
    post<TIvpDialogOpenFileResultEvent>(dialog, TIvpDialogResult::Ok, nullptr);
  }

  static std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  std::string keys_;
  // The test type's pane and whatever the test adds, offered in this test only.
  std::optional<PaneFactoryScope> factory_;
  std::unique_ptr<testing_support::SimulatorProcess> simulator;
  std::vector<std::unique_ptr<TIvhSoCaDevicePane>> panes;
  std::vector<std::int32_t> progress;
  std::vector<std::string> states;
};

} // namespace Testing
} // namespace Ivra
