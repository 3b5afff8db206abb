// The native command set end to end: the engine's tasks against the device
// simulator, a separate process, over a pseudo-terminal and over UDP; and the
// bootloader's transfer against the simulator playing the bootloader.
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Hardware/Conventional/Management/Connections/RS232.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/UDP.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T54.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T5B.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/TE1.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Classes.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"
#include "Frameworks/Hardware/Native/Wendral/Management/Classes.h"
#include "Hardware/Management/LinkFixture.h"
#include "Hardware/Native/FirmwareFiles.h"
#include "Hardware/SimulatorProcess.h"
#include "Tools/DeviceSimulator/Model.h"

namespace Ivra {
namespace {

using testing_support::kFailed;
using testing_support::kSucceeded;
using testing_support::LinkFixture;
using testing_support::SimulatorProcess;
using Bytes = std::vector<std::uint8_t>;

// A device type of each log format: 577 (11-byte records, C8/C9) and 85 (06/75).
constexpr std::uint16_t kHalvaneType = 577;
constexpr std::uint16_t kBaseType = 85;
// Long enough for a transfer of many requests between two processes.
constexpr int kJobWaitMs = 30000;

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A link to the simulator: its pseudo-terminal with the plain T5B framing,
// or UDP with the type's enciphered transport (TE1 for 577, T54 for 85).
struct LinkCase {
  const char* Name;
  bool Serial;
  std::uint16_t Type;
};
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.Name; }

const testing_support::SimulatorKey kTE1Key = testing_support::simulatorKey(1);
const testing_support::SimulatorKey kT54Key = testing_support::simulatorKey(3);
const TIvhNativeMcSerial kSerial{{0x00, 0x18, 0x01, 0x02, 0x03, 0x04}};

class CommandSetEndToEnd : public LinkFixture, public ::testing::WithParamInterface<LinkCase> {
protected:
  // The simulator answers in real time.
  [[nodiscard]] double timeScale() const override { return 1.0; }

  void SetUp() override {
    LinkFixture::SetUp();
    TIvcSubscriptionRequest request;
    request.Init(nullptr, &TIvhNativeMcEventLogPublish::classRecord, TIvcInstanceState::ivcInstanceCreated,
                 ivcSourceOwnClient, false, nullptr,
                 TIvcNotificationHandler::bind<&CommandSetEndToEnd::onLog>(this));
    ASSERT_TRUE(manager->Subscribe(request, logSubscription_));
  }
  void TearDown() override {
    manager->Unsubscribe(logSubscription_);
    LinkFixture::TearDown();
  }

  void onLog(TObject*, const TIvcNotification& notification) {
    publishedRecords += static_cast<TIvhNativeMcEventLogPublish*>(notification.Instance)->Records.size();
  }

  // Starts the simulator of the case's type with these arguments and
  // connects to it over the case's link with the family's protocol; answers
  // the protocol.
  TIvhSembrikMcProtocol* connect(std::vector<std::string> arguments) {
    const LinkCase& c = GetParam();
    arguments.insert(arguments.end(), {"--type", std::to_string(c.Type), "--serial", kSerial.ToString()});
    if (c.Serial)
      arguments.insert(arguments.end(), {"--serial-link", "ttySim"});
    else
      arguments.insert(arguments.end(), {"--udp", "0"});
    simulator_ = folder_.Start(arguments);
    const std::string ready = simulator_->readLine();
    EXPECT_TRUE(ready.starts_with("ready ")) << ready;
    const std::string where = ready.size() > 6 ? ready.substr(6) : std::string();

    std::unique_ptr<TIvhSembrikMcProtocol> protocol;
    if (c.Type == kBaseType)
      protocol = std::make_unique<TIvhSembrikMcProtocol>();
    else
      protocol = std::make_unique<TIvhHalvaneMcProtocol>();
    auto* device = TIvhNativeMcDevice::Create(manager.get(), 0x25, kSerial);
    TIvhMcConnectionLocal* connection = nullptr;
    if (c.Serial) {
      auto* port = TIvhMcPortRS232::Create(manager.get(), 115200, 1, where);
      connection = TIvhMcObjectExternal::Make<TIvhMcConnectionRS232>(
          manager.get(), port, std::chrono::milliseconds::zero(), std::move(protocol), std::make_unique<TIvhT5BMcProtocol>(1), device);
    } else {
      std::unique_ptr<TIvhMcProtocolTransport> transport;
      if (c.Type == kBaseType) {
        auto* key = TIvhT54McKey::Create(manager.get(), kIvcGostDesSubstitutionBox, kT54Key);
        transport = std::make_unique<TIvhT54McProtocol>(key, 1036, 1);
      } else {
        TIvhTE1McKey* keys[] = {TIvhTE1McKey::Create(manager.get(), 0, kIvcGostDesSubstitutionBox, kTE1Key)};
        transport = std::make_unique<TIvhTE1McProtocol>(keys, 1047, 2, 0, 2);
      }
      auto* port = TIvhMcObjectExternal::Make<TIvhMcPortUDP>(manager.get(), std::uint16_t{0});
      connection = TIvhMcObjectExternal::Make<TIvhMcConnectionUDP>(
          manager.get(), port, INADDR_LOOPBACK, static_cast<std::uint16_t>(std::stoi(where.empty() ? "0" : where)),
          std::chrono::milliseconds::zero(),
          std::move(protocol), std::move(transport), device);
    }
    inWorker([] {});
    return static_cast<TIvhSembrikMcProtocol*>(connection->Command());
  }

  // Runs the task as a job; answers the job's final state, and its text in `text`.
  template <class Task>
  int run(std::unique_ptr<Task> task, std::string* text = nullptr) {
    TIvhMcJob* job = startJob(std::move(task));
    const int state = waitFinished(job, kJobWaitMs);
    if (text) *text = jobText(job);
    return state;
  }

  // Reads the memory range through the engine.
  Bytes readMemory(TIvhSembrikMcProtocol* protocol, std::uint32_t address, std::uint32_t length) {
    auto task = std::make_unique<TIvhSembrikMcTaskEepromGetEx>(protocol, address, length, 4096);
    auto* read = task.get();
    std::string text;
    EXPECT_EQ(run(std::move(task), &text), kSucceeded) << text;
    Bytes data;
    inWorker([&] { data = read->Data(); });
    return data;
  }

  testing_support::SimulatorFolder folder_{kTE1Key, kT54Key};
  std::unique_ptr<SimulatorProcess> simulator_;
  std::size_t publishedRecords = 0;

private:
  TIvcSubscriptionId logSubscription_;
};

TEST_P(CommandSetEndToEnd, IdentityStateAndClockAfterANegativeReply) {
  auto* protocol = connect({"--version", "2.5", "--nak", "0A"});

  // The device refuses the first request; the reason reaches the job.
  std::string text;
  EXPECT_EQ(run(std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, false), &text), kFailed);
  EXPECT_NE(text.find("Reply is fail. Reason: 0A"), std::string::npos) << text;

  auto typeGet = std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, true);
  auto* type = typeGet.get();
  ASSERT_EQ(run(std::move(typeGet), &text), kSucceeded) << text;
  inWorker([&] {
    EXPECT_EQ(type->TypeId(), kHalvaneType);
    EXPECT_EQ(type->Version(), 0x0205);
  });
  EXPECT_EQ(count(&TIvhNativeMcEventTypePublish::classRecord), 1);

  // The mode the state set chose comes back in the state read.
  const TIvhNativeMcSourceState setup = DeviceStateRecord(SembrikState::kModeFirmwareUpdate);
  ASSERT_EQ(run(std::make_unique<TIvhSembrikMcTaskStateSet>(protocol, std::span(&setup, 1)), &text), kSucceeded) << text;
  auto stateGet = std::make_unique<TIvhSembrikMcTaskStateGet>(protocol, false);
  auto* state = stateGet.get();
  ASSERT_EQ(run(std::move(stateGet), &text), kSucceeded) << text;
  inWorker([&] {
    ASSERT_FALSE(state->States().empty());
    const TIvhNativeMcSourceState& device = state->States()[0];
    EXPECT_EQ(device.SourceKind, SembrikSource::kDevice);
    EXPECT_TRUE(device.StateBit(SembrikState::kModeFirmwareUpdate));
    EXPECT_FALSE(device.StateBit(SembrikState::kModeProgramming));
  });

  EXPECT_EQ(run(std::make_unique<TIvhSembrikMcTaskDateTimeSet>(protocol, false), &text), kSucceeded) << text;
}

TEST_P(CommandSetEndToEnd, MemoryReadWriteBackAndFactorySettings) {
  const Bytes image = testing_support::bytePattern(1024, 3);
  writeFile(folder_.Path() / "memory.bin", image);
  auto* protocol = connect({"--memory", (folder_.Path() / "memory.bin").string()});

  // The settings image: 499 bytes at 512.
  const Bytes original(image.begin() + 512, image.begin() + 512 + 499);
  EXPECT_EQ(readMemory(protocol, 512, 499), original);

  Bytes changed = original;
  for (std::uint8_t& b : changed) b ^= 0x5A;
  std::string text;
  ASSERT_EQ(run(std::make_unique<TIvhSembrikMcTaskEepromSetEx>(protocol, false, 40, 512, changed, 4096), &text),
            kSucceeded)
      << text;
  EXPECT_EQ(readMemory(protocol, 512, 499), changed);

  ASSERT_EQ(run(std::make_unique<TIvhSembrikMcTaskFactorySettingsSet>(protocol), &text), kSucceeded) << text;
  EXPECT_EQ(readMemory(protocol, 512, 499), original);
}

TEST_P(CommandSetEndToEnd, RestartedDeviceAnswersAgainAfterItsSilence) {
  auto* protocol = connect({"--restart-silence", "1500"});
  std::string text;
  // The silence starts when the device takes the request, after this moment;
  // when this thread hears of the reply may be much later on a busy machine.
  const auto rebooting = std::chrono::steady_clock::now();
  ASSERT_EQ(run(std::make_unique<TIvhSembrikMcTaskReboot>(protocol), &text), kSucceeded) << text;
  // The type query is repeated until the device is back.
  ASSERT_EQ(run(std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, false), &text), kSucceeded) << text;
  EXPECT_NE(text.find("Timeout exhausted. Retrying"), std::string::npos) << text;
  EXPECT_GE(std::chrono::steady_clock::now() - rebooting, std::chrono::milliseconds(1500));
}

TEST_P(CommandSetEndToEnd, FirmwareOfManyChunksIsReassembledByteExact) {
  // One block: its 32-byte header and an image of many requests.
  const Bytes data = testing_support::bytePattern(32 + 6000, 11);
  const Bytes file =
      testing_support::firmwareVersion2({testing_support::firmwareBlock(2, 0x8000, data)}, kHalvaneType);
  const TIvhNativeMdFirmware firmware(file.data(), file.size());
  const std::filesystem::path out = folder_.Path() / "image.bin";
  auto* protocol = connect({"--image-out", out.string()});

  std::string text;
  ASSERT_EQ(run(std::make_unique<TIvhSembrikMcTaskFirmwareUpdate>(protocol, false, 0, 4096, firmware, kHalvaneType),
                &text),
            kSucceeded)
      << text;
  EXPECT_EQ(readFile(out), data);
}

TEST_P(CommandSetEndToEnd, DevicePushesItsStateAndItsLogWhenAsked) {
  auto* protocol = connect({"--log-records", "5"});
  // The device speaks up only to a program it has heard from.
  std::string text;
  ASSERT_EQ(run(std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, false), &text), kSucceeded) << text;

  simulator_->signal(SIGUSR1);
  EXPECT_TRUE(runUntil([&] { return count(&TIvhNativeMcEventSourceStatePublish::classRecord) > 0; }, kJobWaitMs));
  simulator_->signal(SIGUSR2);
  EXPECT_TRUE(runUntil([&] { return publishedRecords == 5; }, kJobWaitMs)) << publishedRecords;
}

INSTANTIATE_TEST_SUITE_P(Links, CommandSetEndToEnd,
                         ::testing::Values(LinkCase{"Type577OverPseudoTerminal", true, kHalvaneType},
                                           LinkCase{"Type577OverUdp", false, kHalvaneType}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.Name; });

// The log of either format over either link; the base family's type speaks T54 on UDP.
class CommandSetLog : public CommandSetEndToEnd {};

TEST_P(CommandSetLog, IsReadToEmpty) {
  auto* protocol = connect({"--log-records", "12"});
  std::string text;
  ASSERT_EQ(run(std::make_unique<TIvhSembrikMcTaskLogGetFull>(protocol), &text), kSucceeded) << text;
  EXPECT_EQ(publishedRecords, 12u);

  auto logGet = std::make_unique<TIvhSembrikMcTaskLogGet>(protocol, 1);
  auto* get = logGet.get();
  ASSERT_EQ(run(std::move(logGet), &text), kSucceeded) << text;
  inWorker([&] {
    EXPECT_TRUE(get->Records().empty());
    EXPECT_FALSE(get->More());
  });
}

INSTANTIATE_TEST_SUITE_P(Links, CommandSetLog,
                         ::testing::Values(LinkCase{"Type577OverPseudoTerminal", true, kHalvaneType},
                                           LinkCase{"Type577OverUdp", false, kHalvaneType},
                                           LinkCase{"Type85OverPseudoTerminal", true, kBaseType},
                                           LinkCase{"Type85OverUdp", false, kBaseType}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.Name; });

// The bootloader's transfer: the simulator plays the bootloader on its serial
// link and writes out the image once the CRC has checked out.
class BootloaderEndToEnd : public LinkFixture {
protected:
  [[nodiscard]] double timeScale() const override { return 1.0; }

  testing_support::SimulatorFolder folder_{kTE1Key, kT54Key};
};

TEST_F(BootloaderEndToEnd, TransferOfManyPagesIsReassembledByteExact) {
  // A block at a page boundary: its 32-byte header, then pages of 64 bytes and a short last one.
  const Bytes data = testing_support::bytePattern(32 + 64 * 40 + 17, 23);
  const Bytes file =
      testing_support::firmwareVersion2({testing_support::firmwareBlock(2, 0x10000, data)}, kHalvaneType);
  const TIvhNativeMdFirmware firmware(file.data(), file.size());
  const std::filesystem::path out = folder_.Path() / "image.bin";
  auto simulator = folder_.Start({"--bootloader", "--serial-link", "ttyBoot", "--image-out", out.string()});
  const std::string link = folder_.Link("ttyBoot").string();
  ASSERT_EQ(simulator->readLine(), "ready " + link);

  auto* port = TIvhMcPortRS232::Create(manager.get(), 115200, 1, link);
  // The bootloader answers to its own address code.
  auto* device = TIvhNativeMcDevice::Create(manager.get(), WendralBoot::kAddressCode);
  auto* connection = TIvhMcObjectExternal::Make<TIvhMcConnectionRS232>(
      manager.get(), port, std::chrono::milliseconds::zero(), std::make_unique<TIvhWendralMcProtocol>(), std::make_unique<TIvhT5BMcProtocol>(1),
      device);
  inWorker([] {});
  auto* protocol = static_cast<TIvhSembrikMcProtocol*>(connection->Command());

  TIvhMcJob* job = startJob(
      std::make_unique<TIvhWendralMcTaskFirmwareUpdate>(protocol, 64, std::chrono::seconds(5), firmware, 3, kHalvaneType));
  ASSERT_EQ(waitFinished(job, kJobWaitMs), kSucceeded) << jobText(job);
  EXPECT_EQ(readFile(out), data);
}

} // namespace
} // namespace Ivra
