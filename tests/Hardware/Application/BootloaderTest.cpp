#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Application/IO/Bootloader.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Hardware/Application/PtyBootloader.h"
#include "Hardware/Native/FirmwareFiles.h"
#include "Hardware/SimulatorProcess.h"

namespace Ivra {
namespace {

using testing_support::PtyBootloader;
using Update = TIvhCaBootloaderFirmwareUpdate;

using namespace std::chrono_literals;

// Engine seconds of 200 ms: progress comes at most once an engine second, and
// the replies of another thread on a pseudo-terminal still arrive well
// within the shortest reply time-out (300 ms, here 60 ms), even under the
// sanitizers.
constexpr double kTimeScale = 0.2;
constexpr std::uint32_t kDeviceType = 0x1234;

struct Report {
  std::uint8_t Flags;
  std::int32_t Value;
  std::string Text;
};

class Bootloader : public ::testing::Test {
protected:
  void SetUp() override { TIvcMainThread::Instance().UseCoreLoop(); }
  // As the program does at its end: no update outlives the queue its worker posts to.
  void TearDown() override {
    Update::EndAll();
    TIvcSingletonManager::ReleaseAll();
  }

  void onReport(std::uint8_t flags, std::int32_t value, std::string_view text) {
    reports.push_back({flags, value, std::string(text)});
    if (raiseOnEnd && (flags & 0x10)) throw Exception("the caller failed on the end");
  }
  Update::TReport reporter() { return Update::TReport::bind<&Bootloader::onReport>(this); }

  static TIvhNativeMdFirmware firmware(const testing_support::FirmwareBytes& data, std::uint32_t address = 0x1000,
                                       std::uint32_t type = kDeviceType) {
    const auto file = testing_support::firmwareVersion2({testing_support::firmwareBlock(2, address, data)}, type);
    return TIvhNativeMdFirmware(file.data(), file.size());
  }
  void start(const std::string& path, const TIvhNativeMdFirmware& image, std::chrono::seconds waitSeconds = 2s,
             double timeScale = kTimeScale) {
    Update::Create(1, path, 115200, 0x05, image, kDeviceType, waitSeconds, reporter(), timeScale);
  }
  bool ended() const { return !reports.empty() && (reports.back().Flags & 0x10); }
  // The port as the user knows it: the tty's own name.
  static std::string nameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }
  bool waitEnd(int timeoutMs = 10'000) {
    return runLoopUntil([&] { return ended(); }, timeoutMs);
  }

  std::vector<Report> reports;
  bool raiseOnEnd = false;
};

TEST_F(Bootloader, SendsTheBlockPageByPageAndReportsRisingProgress) {
  PtyBootloader device({.ReplyDelay = std::chrono::milliseconds(8)});
  // A 32-byte block header and an image of 60 full pages and a part.
  const auto data = testing_support::bytePattern(32 + 64 * 60 + 36, 3);
  start(device.Path(), firmware(data));
  ASSERT_TRUE(waitEnd());

  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().Flags, Update::kReportStarted);
  EXPECT_EQ(reports.back().Flags, Update::kReportSucceeded);
  EXPECT_EQ(reports.back().Text, "Succeeded");
  std::vector<std::int32_t> progress;
  for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
    EXPECT_EQ(reports[i].Flags, Update::kReportProgress);
    progress.push_back(reports[i].Value);
  }
  EXPECT_GE(progress.size(), 2u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()) &&
              std::adjacent_find(progress.begin(), progress.end()) == progress.end())
      << ::testing::PrintToString(progress);

  // Success means the bootloader answered every request, the CRC last: even
  // a request resent on a busy machine and answered twice has not let an
  // extra answer stand for the next request's.
  ASSERT_GE(device.Crc(), 0);
  EXPECT_EQ(device.ImageOffset(), 0x1000u);
  EXPECT_EQ(device.Image(), data);
  EXPECT_EQ(device.Crc(), TIvcHashCrc16::Default().Compute(data.data(), data.size()));
  // Start, the header at the block's address, pages counted from the block's
  // address and sent at their address plus the header's size, then the CRC
  // (resends left out).
  auto requests = device.Requests();
  requests.erase(std::unique(requests.begin(), requests.end(),
                             [](const auto& a, const auto& b) {
                               return a.SubCommand == b.SubCommand && a.Offset == b.Offset && a.Length == b.Length;
                             }),
                 requests.end());
  ASSERT_EQ(requests.size(), 1u + 1 + 61 + 1);
  EXPECT_EQ(requests.front().SubCommand, 0x19);
  EXPECT_EQ(requests[1].SubCommand, 0x1A);
  EXPECT_EQ(requests[1].Offset, 0x1000u);
  EXPECT_EQ(requests[1].Length, 32u);
  for (std::size_t page = 0; page < 61; ++page) {
    EXPECT_EQ(requests[2 + page].Offset, 0x1000u + 32 + 64 * page);
    EXPECT_EQ(requests[2 + page].Length, page < 60 ? 64u : 36u);
  }
  EXPECT_EQ(requests.back().SubCommand, 0x1B);
  for (const auto& request : requests) EXPECT_EQ(request.Channel, 0x05);

  // It let its port go (and its engine with it) after the end.
  EXPECT_TRUE(runLoopUntil([&] { return device.HungUp(); }, 5000));
}

// The device simulator's bootloader, another process: real engine time.
TEST_F(Bootloader, LoadsTheSimulatorsBootloader) {
  testing_support::SimulatorFolder folder(testing_support::simulatorKey(1), testing_support::simulatorKey(2));
  const std::string imageOut = (folder.Path() / "image.bin").string();
  auto simulator = folder.Start({"--bootloader", "--serial-link", "ttyBoot", "--image-out", imageOut});
  ASSERT_EQ(simulator->readLine(), "ready " + folder.Link("ttyBoot").string());
  const auto data = testing_support::bytePattern(32 + 64 * 5 + 10, 7);
  start(folder.Link("ttyBoot").string(), firmware(data), 2s, 1.0);
  ASSERT_TRUE(waitEnd());
  EXPECT_EQ(reports.back().Flags, Update::kReportSucceeded);
  EXPECT_EQ(reports.back().Text, "Succeeded");
  std::ifstream written(imageOut, std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(written), {}), data);
}

TEST_F(Bootloader, KeepsAskingUntilTheBootloaderAnswers) {
  // Each attempt is three sends; the first seven go unanswered.
  PtyBootloader device({.IgnoredStarts = 7});
  const auto data = testing_support::bytePattern(32 + 100, 9);
  start(device.Path(), firmware(data), 5s);
  ASSERT_TRUE(waitEnd());
  EXPECT_EQ(reports.back().Flags, Update::kReportSucceeded);
  ASSERT_GE(device.Crc(), 0);
  EXPECT_EQ(device.Image(), data);
}

TEST_F(Bootloader, SilentDeviceFailsAfterTheWaitAndGetsNoData) {
  PtyBootloader device({.Silent = true});
  const auto started = std::chrono::steady_clock::now();
  start(device.Path(), firmware(testing_support::bytePattern(32 + 100, 1)), 1s);
  ASSERT_TRUE(waitEnd());
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports.front().Flags, Update::kReportStarted);
  EXPECT_EQ(reports.back().Flags, Update::kReportFailed);
  EXPECT_EQ(reports.back().Text, "Failed: no answer from the device on " + nameOf(device.Path()));
  // One engine second of repeats after the first attempt.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  for (const auto& request : device.Requests()) EXPECT_EQ(request.SubCommand, 0x19);
  EXPECT_TRUE(device.Image().empty());
}

TEST_F(Bootloader, MissingPortFailsCleanly) {
  start("/nonexistent/ttyIvra", firmware(testing_support::bytePattern(64, 1)), 1s);
  ASSERT_TRUE(waitEnd());
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports.front().Flags, Update::kReportStarted);
  EXPECT_EQ(reports.back().Flags, Update::kReportFailed);
  EXPECT_EQ(reports.back().Text, "Failed: ttyIvra is not open, or was lost");
}

// The transfer stops at the first request the bootloader refuses.
TEST_F(Bootloader, ARefusedPageOrCrcFailsTheUpdate) {
  const auto data = testing_support::bytePattern(32 + 64 * 4, 5);
  const struct {
    const char* name;
    PtyBootloader::Options options;
    std::size_t dataRequests;  // the refused one included
    bool crcSent;
  } cases[] = {
      {"the third page", {.RefusedData = 3}, 4, false},
      {"the CRC", {.RefusesCrc = true}, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    PtyBootloader device(c.options);
    start(device.Path(), firmware(data));
    ASSERT_TRUE(waitEnd());
    EXPECT_EQ(reports.back().Flags, Update::kReportFailed);
    EXPECT_EQ(reports.back().Text, "Failed: the device on " + nameOf(device.Path()) + " refused the request (error 01)");
    std::set<std::uint32_t> dataOffsets;  // a request resent on a busy machine counts once
    bool crcSent = false;
    for (const auto& request : device.Requests()) {
      if (request.SubCommand == 0x1A) dataOffsets.insert(request.Offset);
      crcSent |= request.SubCommand == 0x1B;
    }
    EXPECT_EQ(dataOffsets.size(), c.dataRequests);
    EXPECT_EQ(crcSent, c.crcSent);
    Update::EndAll();  // before its bootloader goes
  }
}

// The owner goes while an update runs: the update stops at once, port and
// all, and reports nothing more.
TEST_F(Bootloader, AnUpdateStillRunningWhenItsOwnerGoesStopsSilently) {
  PtyBootloader device({.Silent = true});
  start(device.Path(), firmware(testing_support::bytePattern(32 + 64, 1)), 1h);
  ASSERT_TRUE(runLoopUntil([&] { return !reports.empty() && !device.Requests().empty(); }, 5000));
  Update::EndAll();
  EXPECT_TRUE(runLoopUntil([&] { return device.HungUp(); }, 5000));
  runLoopUntil([] { return false; }, 50);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.front().Flags, Update::kReportStarted);
}

// An update that reported its end frees itself a little later, from its
// worker: an owner that goes first frees it, and nothing of it runs on.
TEST_F(Bootloader, NothingOfAnEndedUpdateOutlivesItsOwner) {
  const auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
  };
  PtyBootloader device;
  const auto before = threads();
  start(device.Path(), firmware(testing_support::bytePattern(32 + 64, 3)));
  ASSERT_TRUE(waitEnd());
  EXPECT_EQ(reports.back().Flags, Update::kReportSucceeded);
  Update::EndAll();
  EXPECT_LE(threads(), before);  // its engine's worker has ended
  // The call that would have freed it finds it gone.
  runLoopUntil([] { return false; }, 50);
  EXPECT_TRUE(runLoopUntil([&] { return device.HungUp(); }, 5000));
}

// The caller's handler of the end may raise: the update still goes, port and all.
TEST_F(Bootloader, FreesItselfEvenWhenTheEndsHandlerRaises) {
  PtyBootloader device;
  raiseOnEnd = true;
  start(device.Path(), firmware(testing_support::bytePattern(32 + 64, 2)));
  ASSERT_TRUE(waitEnd());
  EXPECT_EQ(reports.back().Flags, Update::kReportSucceeded);
  EXPECT_TRUE(runLoopUntil([&] { return device.HungUp(); }, 5000));
}

TEST_F(Bootloader, RefusesFilesItCannotSendBeforeAnythingIsSent) {
  PtyBootloader device;
  const auto data = testing_support::bytePattern(32 + 64, 4);
  const auto twoBlocks = testing_support::firmwareVersion2(
      {testing_support::firmwareBlock(2, 0x1000, data), testing_support::firmwareBlock(2, 0x8000, data)}, kDeviceType);
  const struct {
    const char* name;
    TIvhNativeMdFirmware image;
  } cases[] = {
      {"another device type", firmware(data, 0x1000, kDeviceType + 1)},
      {"two blocks", TIvhNativeMdFirmware(twoBlocks.data(), twoBlocks.size())},
      {"beyond 24-bit offsets", firmware(data, 0xFFFFF0)},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(start(device.Path(), c.image), Exception) << c.name;
  }
  runLoopUntil([] { return false; }, 50);
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(device.Requests().empty());
}

} // namespace
} // namespace Ivra
