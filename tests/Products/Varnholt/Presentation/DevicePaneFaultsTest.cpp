// A device that fails in the middle of a job, as the pane's user meets it:
// the device killed (its terminal goes, as an unplugged adapter's does) or
// silent (a reply that never comes). The job ends within its time-out with
// "Action fail" and the reason in a box, nothing the device took only part
// of is reported as done, and once the device is back the pane reads again
// (connected anew when the device went).
#include <gmock/gmock.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Hardware/Native/FirmwareFiles.h"
#include "Products/Varnholt/Presentation/DevicePaneFixture.h"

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

} // namespace
} // namespace Ivra::Testing
