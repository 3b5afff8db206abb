// A device that fails in the middle of a job, as the pane's user meets it:
// the device killed (its terminal goes, as an unplugged adapter's does) or
// silent (a reply that never comes). The job ends within its time-out with
// "Action fail" and the reason in a box, nothing the device took only part
// of is reported as done, and once the device is back the pane reads again
// (connected anew when the device went).
#include <gmock/gmock.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Hardware/Native/FirmwareFiles.h"
#include "Products/Varnholt/Presentation/DevicePaneFixture.h"
#include "Support/FileAccessOverride.h"

namespace Ivra::Testing {
namespace {

using testing::Contains;
using testing::IsEmpty;
using Pane = TIvhSoCaDevicePane;
using Clock = std::chrono::steady_clock;

// A request sent over a serial link waits a second for its reply and is sent
// three times: a job whose device fails ends within that, and a moment.
constexpr auto kJobTimeOut = std::chrono::seconds(3) + std::chrono::milliseconds(1500);

class DevicePaneFaults : public DevicePaneFixture {
protected:
  static bool busy(const TestHalvanePane& pane) { return (pane.Flags() & Pane::kFlagBusy) != 0; }
  // How many requests starting so (hexadecimal) the device took: the
  // simulator logs each request it takes.
  int taken(const std::string& start) const {
    std::ifstream file(requestsFile());
    int count = 0;
    for (std::string line; std::getline(file, line);) count += line.starts_with(start);
    return count;
  }
  std::string requestsFile() const { return (folder_ / "requests").string(); }
  // The simulator gone and its link with it, and the scanner told.
  void unplugDevice(const std::string& name) {
    simulator.reset();
    if (std::filesystem::is_symlink(link(name))) unplug(name);
    ASSERT_TRUE(waitFor([&] { return portOf(name) == 0; }));
  }
};

TEST_F(DevicePaneFaults, AJobWhoseDeviceFailsEndsSayingWhyAndThePaneWorksAfter) {
  const auto firmware = testing_support::firmwareVersion1(testing_support::bytePattern(64 * 120, 5), 0x1000,
                                                          TestHalvanePane::kType);
  const auto read = [this](TestHalvanePane& pane) { press(*pane.ReadAction()); };
  const auto write = [this](TestHalvanePane& pane) {
    edit(pane, [](TIvhHalvane& device) { device.Port = 28600; });
    press(*pane.WriteAction());
  };
  const auto update = [&](TestHalvanePane& pane) { chooseFile(*pane.FirmwareUpdateAction(), firmware); };
  // A killed device's terminal goes; a stopped one holds its terminal open
  // and answers nothing.
  const struct {
    const char* name;
    std::function<void(TestHalvanePane&)> begin;  // the user starts the job
    const char* request;  // a request of the job (its first bytes), taken before the device fails
    int signal;
    const char* reason;  // what the box says, around the link's name
    const char* after;
  } cases[] = {
      {"read, device killed", read, "0e", SIGKILL, "the link to the device on", " was lost"},
      {"write, device killed", write, "2c", SIGKILL, "the link to the device on", " was lost"},
      {"firmware update, device killed", update, "ba02", SIGKILL, "the link to the device on", " was lost"},
      {"write, no reply", write, "2c", SIGSTOP, "no answer from the device on", ""},
  };
  const std::string name = "ttyFault";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(requestsFile());
    TestHalvanePane& pane = open();
    start(name, {"--delay", "100", "--memory", memoryFile(pane), "--requests-out", requestsFile()});
    connect(pane, name);
    ASSERT_THAT(takeErrors(), IsEmpty());

    const int before = taken(c.request);
    c.begin(pane);
    ASSERT_TRUE(waitFor([&] { return taken(c.request) > before || !busy(pane); })) << "the job sent nothing";
    ASSERT_TRUE(busy(pane)) << "the job ended before the device failed: " << pane.StatusText();
    simulator->signal(c.signal);
    const auto failed = Clock::now();
    ASSERT_TRUE(waitFor([&] { return !busy(pane); }, 30'000));
    EXPECT_LT(Clock::now() - failed, kJobTimeOut);

    // What the device took only part of is not reported done: the status
    // and the box say it failed, and why.
    EXPECT_EQ(pane.StatusText(), "Action fail");
    EXPECT_THAT(takeErrors(), Contains("Action fail: " + std::string(c.reason) + " " + name + c.after));
    EXPECT_EQ(pane.Progress(), 0);

    if (c.signal == SIGKILL) {
      // The device back on its link: the pane connects again.
      EXPECT_TRUE(waitFor([&] { return !(pane.Flags() & Pane::kFlagConnected); }, 15'000))
          << "the connection outlived its device";
      takeErrors();  // the connection's own end
      unplugDevice(name);
      start(name, {"--memory", memoryFile(pane)});
      connect(pane, name);
    } else {
      // The device answers again: the connection goes on.
      simulator->signal(SIGCONT);
    }
    // And the pane reads, and says nothing more.
    press(*pane.ReadAction());
    ASSERT_TRUE(idle(pane));
    EXPECT_EQ(pane.StatusText(), "");
    EXPECT_THAT(takeErrors(), IsEmpty());
    serverChange([&] { panes.clear(); });
    unplugDevice(name);
  }
}

// A save that cannot be written whole: the file system fills up half-way
// (a file-size limit on the process stands in for a full disk: the write
// fails part-way the same), the folder may not be written, or the file is
// read-only. The box says why, the file that was there stays as it was,
// nothing is left beside it, and the pane stays modified.
TEST_F(DevicePaneFaults, ASaveThatCannotBeWrittenWholeLeavesTheOldFileAndNothingBeside) {
  const struct {
    const char* name;
    std::function<void(const std::function<void()>& save)> around;
    const char* reason;
  } cases[] = {
      {"the disk fills up",
       [](const std::function<void()>& save) {
         rlimit saved{};
         ::getrlimit(RLIMIT_FSIZE, &saved);
         // Past the limit a write fails with EFBIG instead of ending the process.
         const auto signal = std::signal(SIGXFSZ, SIG_IGN);
         const rlimit limited{100, saved.rlim_max};
         ::setrlimit(RLIMIT_FSIZE, &limited);
         save();
         ::setrlimit(RLIMIT_FSIZE, &saved);
         std::signal(SIGXFSZ, signal);
       },
       "File too large"},
      {"the folder may not be written",
       [&](const std::function<void()>& save) {
         std::filesystem::permissions(folder_ / "files", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_exec);
         {
           const testing_support::WithoutFileAccessOverride asAUser;
           save();
         }
         std::filesystem::permissions(folder_ / "files", std::filesystem::perms::owner_all);
       },
       "Permission denied"},
      {"the file is read-only",
       [&](const std::function<void()>& save) {
         const auto file = folder_ / "files" / "site.vrx";
         std::filesystem::permissions(file, std::filesystem::perms::owner_read);
         {
           const testing_support::WithoutFileAccessOverride asAUser;
           save();
         }
         std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
       },
       "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(folder_ / "files");
    const std::string path = (folder_ / "files" / "site.vrx").string();
    TestHalvanePane& pane = open(0);
    edit(pane, [](TIvhHalvane& device) { device.Port = 28556; });
    serverChange([&] { pane.SaveTemplate(Pane::kTemplateFilter, path); });
    ASSERT_THAT(takeErrors(), IsEmpty());
    const std::vector<std::uint8_t> saved = readFile(path);
    ASSERT_GT(saved.size(), 100u);

    edit(pane, [](TIvhHalvane& device) { device.Port = 28557; });
    c.around([&] { serverChange([&] { pane.SaveTemplate(Pane::kTemplateFilter, path); }); });
    EXPECT_THAT(takeErrors(), testing::ElementsAre("The file was not saved: Cannot save \"" + path + "\": " + c.reason));
    EXPECT_EQ(readFile(path), saved);
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "files"))
      beside.push_back(entry.path().filename().string());
    EXPECT_THAT(beside, testing::ElementsAre("site.vrx"));
    EXPECT_TRUE(pane.Modified());
    serverChange([&] { panes.clear(); });
    std::filesystem::remove_all(folder_ / "files");
  }
}

} // namespace
} // namespace Ivra::Testing
