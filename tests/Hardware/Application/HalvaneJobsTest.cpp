// The Halvane pane's jobs against the device simulator, as a pane drives
// them: connect, read the settings into the domain objects, change one,
// write them back; the other jobs of a connected device, each also with a
// fault of the device; and the devices a connection must not take.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Keys.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Hardware/CaHalvane/IO.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Classes.h"
#include "Hardware/Application/HalvaneSettings.h"
#include "Hardware/Native/FirmwareFiles.h"
#include "Hardware/SimulatorProcess.h"

namespace Ivra {
namespace {

using Kind = TIvhCaDeviceIOJobNotification;
using testing::ElementsAre;
using testing::HasSubstr;
namespace Map = HalvaneMap;

constexpr int kWaitMs = 30'000;
constexpr std::uint16_t kType = 582;
const std::string kSerial = "00:18:01:02:03:04";

class HalvaneJobs : public testing::Test {
protected:
  void SetUp() override {
    TIvcMainThread::Instance().UseCoreLoop();
    char pattern[] = "/tmp/ivra-halvane-XXXXXX";
    root_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(root_ / "serial");
    std::filesystem::create_directories(root_ / "state");
    std::random_device random;
    TIvcCipherKey t54, te1;
    for (auto& b : t54) b = static_cast<std::uint8_t>(random());
    for (auto& b : te1) b = static_cast<std::uint8_t>(random());
    const std::string keys = (root_ / "keys").string();
    std::ofstream(keys) << "t54 = " << BytesToHex(t54) << "\nte1 = " << BytesToHex(te1) << "\n";
    ::chmod(keys.c_str(), 0600);
    UseKeyFile(keys);

    device = store.addDevice(kType, 7);
    controller = std::make_unique<TIvhCaDeviceIOController>(&store.client, device);
    controller->OnJob = TIvhCaDeviceIOControllerJobEvent::bind<&HalvaneJobs::onJob>(this);
  }
  void TearDown() override {
    controller.reset();
    simulator_.reset();
    TIvcSingletonManager::ReleaseAll();
    UseKeyFile({});
    std::filesystem::remove_all(root_);
  }

  // The settings the simulated device holds at 512: a device of the store
  // with values of its own.
  std::string memoryFile() {
    TIvhHalvane* source = store.addDevice(kType, 7);
    store.change([&] {
      source->ServerName1 = "alarms.example";
      source->ServerAddress2 = 0x0100007F;
      source->ServerPort1 = 30123;
      source->RS485BusId = 5;
      source->Ethernet->IpAddress = 0x1401A8C0;
      TIvhHalvaneWifi* wifi = store.wifi(source, 1);
      wifi->SsId = "office";
      wifi->SecurityMode = 2;
      wifi->SecurityKey = "correct horse battery";
    });
    TIvhHalvaneMemoryImage image{};
    TIvhCaHalvaneIOMemorymapGenerator::Generate(store.client, *source, image);
    std::vector<std::uint8_t> memory(Map::kAddress + Map::kSize, 0xFF);
    std::copy(image.begin(), image.end(), memory.begin() + Map::kAddress);
    const std::string path = (root_ / "memory").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(memory.data()),
                                                static_cast<std::streamsize>(memory.size()));
    return path;
  }

  // Starts the simulator on the link; answers what its ready line names.
  std::string start(bool serial, std::vector<std::string> arguments = {}, std::uint16_t type = kType,
                    const std::string& link = "ttyHalvane") {
    arguments.insert(arguments.end(), {"--type", std::to_string(type), "--serial", kSerial, "--version", "2.7", "--keys",
                                       (root_ / "keys").string(), "--requests-out", requestsFile()});
    if (serial)
      arguments.insert(arguments.end(), {"--serial-link", link});
    else
      arguments.insert(arguments.end(), {"--udp", "0"});
    simulator_ = std::make_unique<testing_support::SimulatorProcess>(arguments, (root_ / "serial").string(),
                                                                     (root_ / "state").string());
    const std::string line = simulator_->readLine();
    EXPECT_TRUE(line.starts_with("ready ")) << line;
    return line.size() > 6 ? line.substr(6) : std::string();
  }

  TIvhCaHalvaneIOJobConnection* connect(bool serial, const std::string& where) {
    auto* job = serial ? TIvhCaHalvaneIOJobConnection::CreateSerial(controller.get(), &TIvhHalvaneMcProtocol::classRecord,
                                                                    1, where)
                       : TIvhCaHalvaneIOJobConnection::CreateNetwork(controller.get(),
                                                                     &TIvhHalvaneMcProtocol::classRecord,
                                                                     INADDR_LOOPBACK, 0,
                                                                     static_cast<std::uint16_t>(std::stoi(where)));
    names_[job] = "conn";
    return job;
  }
  template <class J>
  J* named(J* job, const std::string& name) {
    names_[job] = name;
    return job;
  }

  bool heard(const std::string& line, int timeoutMs = kWaitMs) {
    return runLoopUntil([&] { return std::find(heard_.begin(), heard_.end(), line) != heard_.end(); }, timeoutMs);
  }
  // What one job reported, in order.
  std::vector<std::string> heardOf(const std::string& name) const {
    std::vector<std::string> lines;
    for (const std::string& line : heard_)
      if (line.starts_with(name + " ")) lines.push_back(line.substr(name.size() + 1));
    return lines;
  }
  std::string requestsFile() const { return (root_ / "requests").string(); }
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream file(requestsFile());
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  testing_support::HalvaneStore store;
  TIvhHalvane* device = nullptr;
  std::unique_ptr<TIvhCaDeviceIOController> controller;
  std::vector<std::string> heard_;
  std::map<std::string, std::string> failures_;  // job name -> its failure text
  std::map<std::string, std::string> texts_;     // job name -> its engine job's text log
  std::unique_ptr<testing_support::SimulatorProcess> simulator_;

public:
  // What the pane does with each notification: a settings image is loaded.
  void onJob(TIvhCaDeviceIOControllerJob* job, Kind kind, std::intptr_t value) {
    const auto name = names_.find(job);
    const std::string who = name == names_.end() ? "?" : name->second;
    // Data carries an address; what matters is whether there was any.
    heard_.push_back(who + " " + std::to_string(int(kind)) + " " +
                     std::to_string(kind == Kind::Data ? value != 0 : value));
    if (kind == Kind::Data && value && dynamic_cast<TIvhCaHalvaneIOJobGetSettings*>(job))
      TIvhCaHalvaneIOMemorymapParser::Load(store.client, *device,
                                           std::span(reinterpret_cast<const std::uint8_t*>(value), Map::kSize));
    if (kind == Kind::Finished) {
      failures_[who] = job->FailureText();
      // The connection's engine job may still run when its end is reported
      // (dropped, cancelled); the others' have finished, their text stays.
      if (who != "conn") texts_[who] = job->Job() ? job->Job()->GetText() : std::string();
    }
  }

private:
  std::filesystem::path root_;
  std::map<TIvhCaDeviceIOControllerJob*, std::string> names_;
};

// The whole journey below the user interface, on either link.
TEST_F(HalvaneJobs, ConnectReadChangeWriteOverEitherLink) {
  for (const bool serial : {true, false}) {
    SCOPED_TRACE(serial ? "serial link" : "UDP");
    if (!serial) {
      // A fresh pane for the second link.
      controller.reset();
      heard_.clear();
      device = store.addDevice(kType, 7);
      controller = std::make_unique<TIvhCaDeviceIOController>(&store.client, device);
      controller->OnJob = TIvhCaDeviceIOControllerJobEvent::bind<&HalvaneJobs::onJob>(this);
      std::filesystem::remove(requestsFile());
    }
    const std::string where = start(serial, {"--memory", memoryFile()});
    connect(serial, where);
    ASSERT_TRUE(heard("conn 0 0"));
    EXPECT_THAT(heardOf("conn"), ElementsAre("1 0", "4 0", "0 0"));
    EXPECT_EQ(device->Serial, kSerial);
    EXPECT_EQ(device->FirmwareVersion, 0x0207);

    named(TIvhCaHalvaneIOJobGetSettings::Create(controller.get()), "read");
    ASSERT_TRUE(heard("read 2 2"));
    const std::vector<std::string> read = heardOf("read");
    ASSERT_GE(read.size(), 3u);
    EXPECT_EQ(read.front(), "1 0");
    EXPECT_EQ(read[read.size() - 2], "4 1");
    EXPECT_FALSE(device->Default);
    EXPECT_EQ(device->ServerName1, "alarms.example");
    EXPECT_EQ(device->ServerPort1, 30123);
    EXPECT_EQ(device->RS485BusId, 5);
    EXPECT_EQ(device->Ethernet->IpAddress, 0x1401A8C0);
    EXPECT_EQ(store.wifi(device, 1)->SsId, "office");
    EXPECT_EQ(store.wifi(device, 1)->SecurityKey, "correct horse battery");

    store.change([&] {
      device->Port = 28555;
      store.client.Post(device);
    });
    TIvhHalvaneMemoryImage expected{};
    TIvhCaHalvaneIOMemorymapGenerator::Generate(store.client, *device, expected);
    named(TIvhCaHalvaneIOJobSetSettings::Create(controller.get()), "write");
    ASSERT_TRUE(heard("conn 2 4"));
    EXPECT_EQ(heardOf("write").back(), "2 2");
    EXPECT_EQ(controller->Connection(), nullptr);

    // What the device took: programming mode, exactly the image at 512 in
    // chunks, operating mode, and nothing in between.
    const std::vector<std::string> taken = requests();
    const auto first = std::find(taken.begin(), taken.end(), "2e0600");
    const auto last = std::find(taken.begin(), taken.end(), "2e0611");
    ASSERT_NE(first, taken.end());
    ASSERT_NE(last, taken.end());
    ASSERT_LT(first, last);
    std::vector<std::uint8_t> written;
    for (auto line = first + 1; line != last; ++line) {
      ASSERT_TRUE(line->starts_with("2c")) << *line;
      std::vector<std::uint8_t> bytes;
      for (std::size_t i = 0; i + 1 < line->size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(line->substr(i, 2), nullptr, 16)));
      EXPECT_EQ(loadLe24(&bytes[1]), Map::kAddress + written.size());
      written.insert(written.end(), bytes.begin() + 4, bytes.end());
    }
    EXPECT_EQ(written, std::vector<std::uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(loadLe16(&written[Map::kPort]), 28555);
    simulator_.reset();
  }
}

TEST_F(HalvaneJobs, ADeviceOfAnotherTypeIsNeitherConnectedNorWrittenIntoThePane) {
  const std::string link = start(true, {}, 578);
  connect(true, link);
  ASSERT_TRUE(heard("conn 2 3"));
  EXPECT_THAT(heardOf("conn"), ElementsAre("1 0", "2 3"));
  EXPECT_THAT(failures_["conn"], HasSubstr("type 578"));
  EXPECT_EQ(device->Serial, "");
  EXPECT_EQ(device->FirmwareVersion, 0);
  EXPECT_EQ(controller->Connection(), nullptr);
}

TEST_F(HalvaneJobs, ADeviceThatCannotReadUsFailsTheConnectionSayingSo) {
  const std::string link = start(true, {"--wrong-key"});
  connect(true, link);
  ASSERT_TRUE(heard("conn 2 3"));
  EXPECT_THAT(heardOf("conn"), ElementsAre("1 0", "2 3"));
  EXPECT_EQ(failures_["conn"], "no answer from the device on ttyHalvane");
}

// Every job of a connected device, with a fault of the device that hits the
// job's own first request: a lost request or a spoilt answer is sent again
// and the job succeeds; a device that stays silent fails the job, saying so.
TEST_F(HalvaneJobs, EachJobSucceedsAfterAResendOrFailsClearly) {
  using Make = std::function<TIvhCaDeviceIOControllerJob*(TIvhCaDeviceIOController*)>;
  const struct {
    std::string name;
    Make make;
    std::vector<std::string> fault;
    bool succeeds;
    std::string request;  // the first bytes of the job's request, as the device took it
  } cases[] = {
      {"log", [](auto* c) { return TIvhCaHalvaneIOJobGetLog::Create(c); }, {"--drop", "1"}, true, "c801"},
      {"clock", [](auto* c) { return TIvhCaDeviceIOControllerJobSetDateTime::Create(c); }, {"--corrupt"}, true, "22"},
      {"expansions", [](auto* c) { return TIvhCaDeviceIOControllerJobRegisterExpansions::CreateStart(c); },
       {"--drop", "1"}, true, "2e"},
      {"factory", [](auto* c) { return TIvhCaDeviceIOControllerJobSetFactorySettings::Create(c); },
       {"--drop", "3"}, false, ""},
      {"restart", [](auto* c) { return TIvhCaDeviceIOControllerJobRestart::Create(c); }, {"--drop", "1"}, true, "a1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    heard_.clear();
    std::filesystem::remove(requestsFile());
    // The first type query and the first keep-alive query go unharmed.
    std::vector<std::string> arguments = {"--faults-after", "2", "--log-records", "3"};
    arguments.insert(arguments.end(), c.fault.begin(), c.fault.end());
    // A link of its own each time: the last one's port may still be closing.
    const std::string name = "ttyHalvane" + c.name;
    connect(true, start(true, arguments, kType, name));
    ASSERT_TRUE(heard("conn 0 0"));
    named(c.make(controller.get()), c.name);
    const std::string end = c.name + (c.succeeds ? " 2 2" : " 2 3");
    ASSERT_TRUE(heard(end)) << testing::PrintToString(heard_);
    EXPECT_EQ(heardOf(c.name), std::vector<std::string>({"1 0", end.substr(c.name.size() + 1)}));
    EXPECT_THAT(texts_[c.name], HasSubstr("Timeout exhausted. Retrying")) << "the fault missed the job";
    if (c.succeeds) {
      EXPECT_EQ(failures_[c.name], "");
      const std::vector<std::string> taken = requests();
      EXPECT_TRUE(std::any_of(taken.begin() + 1, taken.end(), [&](const std::string& r) { return r.starts_with(c.request); }))
          << testing::PrintToString(taken);
    } else {
      EXPECT_EQ(failures_[c.name], "no answer from the device on " + name);
      EXPECT_NE(controller->Connection(), nullptr);  // a failed job leaves the connection
    }
    if (c.name == "log") {
      EXPECT_EQ(TIvcQueryBuilder::Select(&TIvhEvent::classRecord).From(&store.client).Where(nullptr).ToArray().size(), 1u);
    }
    if (c.name == "expansions") {
      EXPECT_TRUE(device->StateMask & StateBit(TIvhStateCode::EtherDiscovery));
    }
    if (c.name == "restart") {
      ASSERT_TRUE(heard("conn 2 4"));
      EXPECT_EQ(controller->Connection(), nullptr);
    }
    controller->FreeConnection();
    simulator_.reset();
  }
}

// A job that cannot be made raises to the pane's action, and no job reports
// anything: without a connection, and with settings whose image would carry
// a made-up key.
TEST_F(HalvaneJobs, AJobThatCannotBeMadeReportsNothingAndSendsNothing) {
  EXPECT_THROW(TIvhCaDeviceIOControllerJobRestart::Create(controller.get()), EAssertionFailed);
  EXPECT_TRUE(heard_.empty());

  connect(true, start(true));
  ASSERT_TRUE(heard("conn 0 0"));
  heard_.clear();
  TIvhHalvaneWifi* wifi = store.wifi(device, 1);
  store.change([&] {
    wifi->SsId = "office";
    wifi->SecurityMode = 2;
    wifi->SecurityKey = "short";
  });
  EXPECT_THROW(TIvhCaHalvaneIOJobSetSettings::Create(controller.get()), Exception);
  EXPECT_EQ(controller->JobCount(), 0u);
  runLoopUntil([] { return false; }, 200);
  EXPECT_TRUE(heard_.empty()) << testing::PrintToString(heard_);
  const std::vector<std::string> taken = requests();
  EXPECT_TRUE(std::none_of(taken.begin(), taken.end(), [](const std::string& r) { return r.starts_with("2c") || r.starts_with("2e"); }));
}

// The raw download hands over what the device holds at 512, byte for byte,
// and leaves the pane's settings alone; a download that fails hands over
// nothing, and a handler that cannot save fails the job saying why.
// What the raw download handed over; it refuses while `refuse` is set.
struct DownloadRecorder {
  struct Saved {
    std::string FileName;
    std::vector<std::uint8_t> Image;
  };
  void save(const std::string& fileName, std::span<const std::uint8_t> image) {
    if (refuse) throw Exception("disk full");
    saved.push_back({fileName, {image.begin(), image.end()}});
  }
  std::vector<Saved> saved;
  bool refuse = false;
};

TEST_F(HalvaneJobs, TheRawDownloadHandsOverExactlyTheDevicesImageAndNothingOnFailure) {
  DownloadRecorder recorder;
  std::vector<DownloadRecorder::Saved>& saved = recorder.saved;
  bool& refuse = recorder.refuse;
  const auto handler = TIvhCaHalvaneIOJobDownloadSettings::TDownloadedEvent::bind<&DownloadRecorder::save>(&recorder);

  const std::string memory = memoryFile();
  std::ifstream file(memory, std::ios::binary);
  const std::vector<std::uint8_t> held{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  connect(true, start(true, {"--memory", memory, "--faults-after", "2", "--drop", "3"}));
  ASSERT_TRUE(heard("conn 0 0"));

  // The first download meets a silent device.
  named(TIvhCaHalvaneIOJobDownloadSettings::Create(controller.get(), "/tmp/lost.map", handler), "lost");
  ASSERT_TRUE(heard("lost 2 3"));
  EXPECT_EQ(failures_["lost"], "no answer from the device on ttyHalvane");
  EXPECT_TRUE(saved.empty());

  auto* job = named(TIvhCaHalvaneIOJobDownloadSettings::Create(controller.get(), "/tmp/device.map", handler), "dl");
  EXPECT_EQ(job->Options(), 0u);
  ASSERT_TRUE(heard("dl 2 2"));
  EXPECT_EQ(heardOf("dl").front(), "1 0");
  EXPECT_THAT(heardOf("dl"), testing::Not(testing::Contains("4 1")));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].FileName, "/tmp/device.map");
  const std::vector<std::uint8_t> expected(held.begin() + Map::kAddress, held.begin() + Map::kAddress + Map::kSize);
  EXPECT_EQ(saved[0].Image, expected);
  // Only the file gets the settings; the pane's device keeps its own.
  EXPECT_EQ(device->ServerName1, "");
  EXPECT_TRUE(device->Default);
  EXPECT_NE(controller->Connection(), nullptr);

  refuse = true;
  named(TIvhCaHalvaneIOJobDownloadSettings::Create(controller.get(), "/tmp/full.map", handler), "full");
  ASSERT_TRUE(heard("full 2 3"));
  EXPECT_EQ(failures_["full"], "the settings were read but not saved: disk full");
  refuse = false;
}

TEST_F(HalvaneJobs, AFirmwareFileForAnotherTypeIsRefusedBeforeAnythingIsSent) {
  const std::string link = start(true);
  connect(true, link);
  ASSERT_TRUE(heard("conn 0 0"));
  const auto file = testing_support::firmwareVersion1(testing_support::bytePattern(300, 7), 0x1000, 578);
  const TIvhNativeMdFirmware firmware(file.data(), file.size());
  EXPECT_THROW(TIvhCaDeviceIOControllerJobFirmwareUpdate::Create(controller.get(), firmware), Exception);
  EXPECT_EQ(controller->JobCount(), 0u);
  runLoopUntil([] { return false; }, 200);
  const std::vector<std::string> taken = requests();
  EXPECT_TRUE(std::none_of(taken.begin(), taken.end(), [](const std::string& r) { return r.starts_with("ba") || r.starts_with("2e"); }));
}

} // namespace
} // namespace Ivra
