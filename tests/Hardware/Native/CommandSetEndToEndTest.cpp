// The native command set end to end: the engine's tasks against the device
// simulator, a separate process, over a pseudo-terminal.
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
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T5B.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Classes.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"
#include "Hardware/Management/LinkFixture.h"
#include "Hardware/Native/FirmwareFiles.h"
#include "Hardware/SimulatorProcess.h"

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

class CommandSetEndToEnd : public LinkFixture {
protected:
  // The simulator answers in real time.
  [[nodiscard]] double timeScale() const override { return 1.0; }

  void SetUp() override {
    LinkFixture::SetUp();
    folder_ = std::filesystem::temp_directory_path() / ("ivra-commandset-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_ / "serial");
    std::filesystem::create_directories(folder_ / "state");
    TIvcSubscriptionRequest request;
    request.Init(nullptr, &TIvhNativeMcEventLogPublish::classRecord, TIvcInstanceState::ivcInstanceCreated,
                 ivcSourceOwnClient, false, nullptr,
                 TIvcNotificationHandler::bind<&CommandSetEndToEnd::onLog>(this));
    ASSERT_TRUE(manager->Subscribe(request, logSubscription_));
  }
  void TearDown() override {
    manager->Unsubscribe(logSubscription_);
    LinkFixture::TearDown();
    std::filesystem::remove_all(folder_);
  }

  void onLog(TObject*, const TIvcNotification& notification) {
    publishedRecords += static_cast<TIvhNativeMcEventLogPublish*>(notification.Instance)->Records.size();
  }

  // Starts the simulator on a serial link and connects to it with the
  // family's protocol over T5B; answers the protocol.
  TIvhSembrikMcProtocol* connect(std::vector<std::string> arguments, std::unique_ptr<TIvhSembrikMcProtocol> protocol) {
    arguments.insert(arguments.begin(), {"--serial-link", "ttySim"});
    simulator_ = std::make_unique<SimulatorProcess>(arguments, (folder_ / "serial").string(), (folder_ / "state").string());
    const std::string link = (folder_ / "serial" / "ttySim").string();
    EXPECT_EQ(simulator_->readLine(), "ready " + link);
    auto* port = TIvhMcPortRS232::Create(manager.get(), 115200, 1, link);
    auto* device = TIvhNativeMcDevice::Create(manager.get(), 0x25);
    auto* connection = TIvhMcObjectExternal::Make<TIvhMcConnectionRS232>(
        manager.get(), port, 0, std::move(protocol), std::make_unique<TIvhT5BMcProtocol>(1), device);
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

  std::filesystem::path folder_;
  std::unique_ptr<SimulatorProcess> simulator_;
  std::size_t publishedRecords = 0;

private:
  TIvcSubscriptionId logSubscription_;
};

TEST_F(CommandSetEndToEnd, IdentityStateAndClockAfterANegativeReply) {
  auto* protocol = connect({"--type", "577", "--version", "2.5", "--nak", "0A"}, std::make_unique<TIvhHalvaneMcProtocol>());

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
  const TIvhNativeMcSourceState setup = DeviceStateRecord(21);
  ASSERT_EQ(run(std::make_unique<TIvhSembrikMcTaskStateSet>(protocol, std::span(&setup, 1)), &text), kSucceeded) << text;
  auto stateGet = std::make_unique<TIvhSembrikMcTaskStateGet>(protocol, false);
  auto* state = stateGet.get();
  ASSERT_EQ(run(std::move(stateGet), &text), kSucceeded) << text;
  inWorker([&] {
    ASSERT_FALSE(state->States().empty());
    const TIvhNativeMcSourceState& device = state->States()[0];
    EXPECT_EQ(device.SourceKind, 0);
    EXPECT_TRUE(device.StateBit(21));
    EXPECT_FALSE(device.StateBit(13));
  });

  EXPECT_EQ(run(std::make_unique<TIvhSembrikMcTaskDateTimeSet>(protocol, false), &text), kSucceeded) << text;
}

TEST_F(CommandSetEndToEnd, MemoryReadWriteBackAndFactorySettings) {
  const Bytes image = testing_support::bytePattern(1024, 3);
  writeFile(folder_ / "memory.bin", image);
  auto* protocol = connect({"--type", "577", "--memory", (folder_ / "memory.bin").string()},
                           std::make_unique<TIvhHalvaneMcProtocol>());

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

// A device type and the protocol of its log format.
struct LogFormat {
  std::uint16_t Type;
  std::unique_ptr<TIvhSembrikMcProtocol> (*Protocol)();
};

void PrintTo(const LogFormat& format, std::ostream* out) { *out << "type " << format.Type; }

class CommandSetLog : public CommandSetEndToEnd, public ::testing::WithParamInterface<LogFormat> {};

TEST_P(CommandSetLog, IsReadToEmpty) {
  auto* protocol = connect({"--type", std::to_string(GetParam().Type), "--log-records", "12"}, GetParam().Protocol());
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

INSTANTIATE_TEST_SUITE_P(
    Formats, CommandSetLog,
    ::testing::Values(LogFormat{kHalvaneType, []() -> std::unique_ptr<TIvhSembrikMcProtocol> {
                                  return std::make_unique<TIvhHalvaneMcProtocol>();
                                }},
                      LogFormat{kBaseType, []() -> std::unique_ptr<TIvhSembrikMcProtocol> {
                                  return std::make_unique<TIvhSembrikMcProtocol>();
                                }}),
    [](const ::testing::TestParamInfo<LogFormat>& info) { return "Type" + std::to_string(info.param.Type); });

TEST_F(CommandSetEndToEnd, RestartedDeviceAnswersAgainAfterItsSilence) {
  auto* protocol = connect({"--type", "577", "--restart-silence", "1500"}, std::make_unique<TIvhHalvaneMcProtocol>());
  std::string text;
  ASSERT_EQ(run(std::make_unique<TIvhSembrikMcTaskReboot>(protocol), &text), kSucceeded) << text;
  const auto restarted = std::chrono::steady_clock::now();
  // The type query is repeated until the device is back.
  ASSERT_EQ(run(std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, false), &text), kSucceeded) << text;
  EXPECT_GE(std::chrono::steady_clock::now() - restarted, std::chrono::milliseconds(1400));
}

TEST_F(CommandSetEndToEnd, FirmwareOfManyChunksIsReassembledByteExact) {
  // One block: its 32-byte header and an image of many requests.
  const Bytes data = testing_support::bytePattern(32 + 6000, 11);
  const Bytes file =
      testing_support::firmwareVersion2({testing_support::firmwareBlock(2, 0x8000, data)}, kHalvaneType);
  const TIvhNativeMdFirmware firmware(file.data(), file.size());
  const std::filesystem::path out = folder_ / "image.bin";
  auto* protocol = connect({"--type", "577", "--image-out", out.string()}, std::make_unique<TIvhHalvaneMcProtocol>());

  std::string text;
  ASSERT_EQ(run(std::make_unique<TIvhSembrikMcTaskFirmwareUpdate>(protocol, false, 0, 4096, firmware, kHalvaneType),
                &text),
            kSucceeded)
      << text;
  EXPECT_EQ(readFile(out), data);
}

} // namespace
} // namespace Ivra
