#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Application/IO/SerialPortsScanner.h"
#include "Frameworks/Hardware/Application/IO.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/RS232.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Frameworks/Hardware/Conventional/Management/Manager.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T5B.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"
#include "Hardware/Management/EngineFixture.h"
#include "Hardware/SimulatorProcess.h"

namespace Ivra {
namespace {

namespace fs = std::filesystem;
using Set = TIvhCaDeviceIOSerialPortsSet;
using testing_support::LogCapture;
using testing_support::SimulatorProcess;

constexpr int kWaitMs = 5000;

fs::path freshFolder(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// ---------------------------------------------------------------- the port list

TEST(SerialPortList, ListsTtysWithAUartThenLinksToTerminals) {
  const fs::path root = freshFolder("ivra-port-list");
  const fs::path classes = root / "class", devices = root / "dev", links = root / "links";
  fs::create_directories(devices);
  fs::create_directories(links);
  // name, has a device behind it, UART type ("" for none), node in the device folder
  struct Tty {
    const char* name;
    bool device;
    const char* type;
    bool node;
  };
  const Tty ttys[] = {
      {"ttyS0", true, "0", true},      // a placeholder: no UART
      {"ttyS1", true, "4", true},      // a real 16550A
      {"ttyUSB10", true, "", true},
      {"ttyUSB2", true, "", true},
      {"tty1", false, "", true},       // a virtual console
      {"ttyACM0", true, "", false},    // not (yet) in the device folder
  };
  for (const Tty& tty : ttys) {
    fs::create_directories(classes / tty.name);
    if (tty.device) fs::create_directories(classes / tty.name / "device");
    if (*tty.type) std::ofstream(classes / tty.name / "type") << tty.type << "\n";
    if (tty.node) fs::create_symlink("/dev/null", devices / tty.name);
  }
  fs::create_symlink("/dev/null", links / "ttySim");
  fs::create_symlink(root / "gone", links / "ttyGone");  // its terminal went
  std::ofstream(links / "notes.txt") << "not a terminal";

  const auto ports = listSerialPorts({classes.string(), devices.string(), links.string()});
  ASSERT_TRUE(ports);
  const std::vector<SerialPortEntry> expected = {
      {"ttyS1", (devices / "ttyS1").string()},
      {"ttyUSB2", (devices / "ttyUSB2").string()},
      {"ttyUSB10", (devices / "ttyUSB10").string()},
      {"ttySim", (links / "ttySim").string()},
  };
  EXPECT_EQ(*ports, expected);

  // Without a class folder the list cannot be read; a missing link folder only has no links.
  EXPECT_FALSE(listSerialPorts({(root / "none").string(), devices.string(), ""}));
  const auto withoutLinks = listSerialPorts({classes.string(), devices.string(), (root / "none").string()});
  ASSERT_TRUE(withoutLinks);
  EXPECT_EQ(withoutLinks->size(), 3u);
  fs::remove_all(root);
}

TEST(SerialPortNumbers, APortKeepsItsNumberAndNoTwoPresentPortsShareOne) {
  auto port = [](int i) { return SerialPortEntry{"p" + std::to_string(i), "/links/p" + std::to_string(i)}; };
  SerialPortNumbers numbers;
  EXPECT_EQ(numbers.Assign(std::vector{port(1), port(2)}), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(numbers.Assign(std::vector{port(2)}), (std::vector<std::uint8_t>{2}));
  // p1 came back: its old number; p3 is new: the lowest number never given.
  EXPECT_EQ(numbers.Assign(std::vector{port(3), port(1)}), (std::vector<std::uint8_t>{3, 1}));
  ASSERT_NE(numbers.Find(3), nullptr);
  EXPECT_EQ(numbers.Find(3)->Name, "p3");
  EXPECT_EQ(numbers.Find(4), nullptr);

  // 256 ports at once: 255 numbers, all different; the last port is left out
  // instead of taking another port's number.
  std::vector<SerialPortEntry> many;
  for (int i = 1; i <= 256; ++i) many.push_back(port(i));
  const std::vector<std::uint8_t> given = numbers.Assign(many);
  std::set<int> distinct;
  for (int i = 0; i < 255; ++i) distinct.insert(given[i]);
  EXPECT_EQ(distinct.size(), 255u);
  EXPECT_EQ(distinct.count(0), 0u);
  EXPECT_EQ(given[255], 0);
  EXPECT_EQ(given[0], 1);

  // Every number given: a new port takes the lowest number whose port is absent.
  EXPECT_EQ(numbers.Assign(std::vector{port(1), port(2), port(300)}), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(numbers.Find(3)->Name, "p300");
}

// ---------------------------------------------------------------- the scanner

// Records what the scanner tells its subscribers; unsubscribes when it goes.
struct Recorder {
  Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder() {
    TIvhCaDeviceIOSerialPortsScanner::Instance().UnsubscribePortsChanged(change());
    TIvhCaDeviceIOSerialPortsScanner::Instance().UnsubscribeDeviceFound(found());
  }

  struct Change {
    Set Found;
    Set Lost;
  };
  std::vector<Change> changes;
  std::vector<std::pair<int, PIvhNativeMdDeviceDescriptorExtended>> devices;

  void onChange(const Set& found, const Set& lost) { changes.push_back({found, lost}); }
  void onFound(std::uint8_t port, PIvhNativeMdDeviceDescriptorExtended descriptor) {
    devices.emplace_back(port, descriptor);
  }
  TIvhCaDeviceIOSerialPortsScannerChange change() { return TIvhCaDeviceIOSerialPortsScannerChange::bind<&Recorder::onChange>(this); }
  TIvhCaDeviceIOSerialPortsScannerDeviceFound found() {
    return TIvhCaDeviceIOSerialPortsScannerDeviceFound::bind<&Recorder::onFound>(this);
  }
  int foundCount(int port) const {
    int n = 0;
    for (const Change& c : changes) n += c.Found.test(port);
    return n;
  }
  int lostCount(int port) const {
    int n = 0;
    for (const Change& c : changes) n += c.Lost.test(port);
    return n;
  }
};

class SerialPortsScanner : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = freshFolder("ivra-scanner");
    fs::create_directories(folder_ / "serial");
    fs::create_directories(folder_ / "state");
    fs::create_directories(folder_ / "class");
    fs::create_directories(folder_ / "dev");
    // The workstation's own serial ports are left alone.
    TIvhCaDeviceIOSerialPortsScanner::SetSystemFolders((folder_ / "class").string(), (folder_ / "dev").string());
    ::setenv("IVRA_SERIAL_DIR", (folder_ / "serial").c_str(), 1);
    TIvcMainThread::Instance().UseCoreLoop();
  }
  void TearDown() override {
    TIvcSingletonManager::ReleaseAll();
    SetEngineLogWriter(nullptr);
    ::unsetenv("IVRA_SERIAL_DIR");
    fs::remove_all(folder_);
  }

  static TIvhCaDeviceIOSerialPortsScanner& scanner() { return TIvhCaDeviceIOSerialPortsScanner::Instance(); }

  SimulatorProcess startSimulator(const std::vector<std::string>& arguments) {
    return SimulatorProcess(arguments, (folder_ / "serial").string(), (folder_ / "state").string());
  }

  fs::path link(const std::string& name) const { return folder_ / "serial" / name; }
  // The number of the link while it is listed; 0 otherwise.
  int portOf(const std::string& name) const {
    for (int port = 1; port < 256; ++port)
      if (scanner().Ports().test(port) && scanner().PortPath(static_cast<std::uint8_t>(port)) == link(name).string())
        return port;
    return 0;
  }
  // Runs the main thread's loop until the link is listed; answers its number.
  int waitListed(const std::string& name) {
    int port = 0;
    runLoopUntil([&] { return (port = portOf(name)) != 0; }, kWaitMs);
    return port;
  }

  fs::path folder_;
};

TEST_F(SerialPortsScanner, LinksComeAndGoAsPortsAndEachSubscriberIsToldOnce) {
  Recorder first, late;
  scanner().SubscribePortsChanged(first.change());
  scanner().SubscribePortsChanged(first.change());  // no effect

  fs::create_symlink("/dev/null", link("ttyNull"));
  const int port = waitListed("ttyNull");
  ASSERT_NE(port, 0);
  ASSERT_TRUE(runLoopUntil([&] { return first.foundCount(port) > 0; }, kWaitMs));
  EXPECT_EQ(first.foundCount(port), 1);
  EXPECT_EQ(scanner().PortName(static_cast<std::uint8_t>(port)), "ttyNull");

  // A late subscriber hears of the ports present at once, as found.
  scanner().SubscribePortsChanged(late.change());
  ASSERT_EQ(late.changes.size(), 1u);
  EXPECT_EQ(late.changes[0].Found, scanner().Ports());
  EXPECT_TRUE(late.changes[0].Lost.none());

  fs::remove(link("ttyNull"));
  ASSERT_TRUE(runLoopUntil([&] { return first.lostCount(port) > 0 && late.lostCount(port) > 0; }, kWaitMs));
  EXPECT_EQ(first.lostCount(port), 1);
  EXPECT_EQ(portOf("ttyNull"), 0);
  // A port that went keeps its name for those who still show it.
  EXPECT_EQ(scanner().PortName(static_cast<std::uint8_t>(port)), "ttyNull");

  // Unsubscribed, the first hears nothing of the link coming back, which
  // comes back under its old number.
  scanner().UnsubscribePortsChanged(first.change());
  fs::create_symlink("/dev/null", link("ttyNull"));
  ASSERT_TRUE(runLoopUntil([&] { return late.foundCount(port) == 2; }, kWaitMs));
  EXPECT_EQ(first.foundCount(port), 1);
}

TEST_F(SerialPortsScanner, ReportsFoundDevicesInBatchesAndDropsTheReportOfALostPort) {
  const auto row = FindDeviceDescriptorByTypeId(578);
  fs::create_symlink("/dev/null", link("ttyA"));
  fs::create_symlink("/dev/null", link("ttyB"));
  const int a = waitListed("ttyA"), b = waitListed("ttyB");
  ASSERT_TRUE(a && b);

  Recorder recorder;
  scanner().SubscribeDeviceFound(recorder.found());
  scanner().SubscribeDeviceFound(recorder.found());  // no effect
  EXPECT_TRUE(recorder.devices.empty());
  scanner().DeviceFound(static_cast<std::uint8_t>(b), row);
  scanner().DeviceFound(static_cast<std::uint8_t>(a), row);
  ASSERT_TRUE(runLoopUntil([&] { return recorder.devices.size() >= 2; }, kWaitMs));
  runLoopUntil([] { return false; }, 50);
  const decltype(recorder.devices) ascending = {{a, row}, {b, row}};
  EXPECT_EQ(recorder.devices, ascending);

  // A late subscriber is told of the known devices at once.
  Recorder late;
  scanner().SubscribeDeviceFound(late.found());
  EXPECT_EQ(late.devices, ascending);

  // The port goes before its report is handed out: the report is dropped.
  scanner().DeviceFound(static_cast<std::uint8_t>(a), row);
  fs::remove(link("ttyA"));
  scanner().Rescan();
  EXPECT_EQ(scanner().Descriptor(static_cast<std::uint8_t>(a)), nullptr);
  runLoopUntil([] { return false; }, 200);
  EXPECT_EQ(recorder.devices.size(), 2u);
  // A report for a port that is gone is not taken.
  scanner().DeviceFound(static_cast<std::uint8_t>(a), row);
  EXPECT_EQ(scanner().Descriptor(static_cast<std::uint8_t>(a)), nullptr);
}

TEST_F(SerialPortsScanner, ProbesANewLinkAndReportsTheDeviceTypeThatAnswered) {
  Recorder recorder;
  scanner().SubscribePortsChanged(recorder.change());
  scanner().SubscribeDeviceFound(recorder.found());
  // A port that cannot be opened as a terminal reports no device.
  fs::create_symlink("/dev/null", link("ttyNothing"));
  SimulatorProcess simulator = startSimulator({"--serial-link", "ttySim", "--type", "578", "--version", "2.5"});
  ASSERT_EQ(simulator.readLine(), "ready " + link("ttySim").string());
  const int port = waitListed("ttySim");
  ASSERT_NE(port, 0);
  ASSERT_TRUE(runLoopUntil([&] { return !recorder.devices.empty(); }, kWaitMs));
  const auto row = FindDeviceDescriptorByTypeId(578);
  ASSERT_NE(row, DefaultDeviceDescriptor());
  const decltype(recorder.devices) expected = {{port, row}};
  EXPECT_EQ(recorder.devices, expected);
  EXPECT_EQ(scanner().Descriptor(static_cast<std::uint8_t>(port)), row);

  // The simulator goes, and its link with it: the port is lost with its device.
  simulator.signal(SIGTERM);
  EXPECT_EQ(simulator.wait(), 0);
  ASSERT_TRUE(runLoopUntil([&] { return recorder.lostCount(port) == 1; }, kWaitMs));
  EXPECT_EQ(scanner().Descriptor(static_cast<std::uint8_t>(port)), nullptr);
  EXPECT_EQ(recorder.devices, expected);
}

// The device refuses the type query: the probe ends at once, with nothing to report.
TEST_F(SerialPortsScanner, ADeviceThatRefusesTheProbeIsNotReported) {
  SetEngineLogWriter(&LogCapture::write);
  LogCapture::instance().take();
  Recorder recorder;
  scanner().SubscribeDeviceFound(recorder.found());
  SimulatorProcess simulator = startSimulator({"--serial-link", "ttyNak", "--type", "578", "--nak", "0A"});
  ASSERT_EQ(simulator.readLine(), "ready " + link("ttyNak").string());
  ASSERT_NE(waitListed("ttyNak"), 0);
  bool refused = false;
  ASSERT_TRUE(runLoopUntil(
      [&] {
        for (const auto& record : LogCapture::instance().take())
          refused |= record.message == "Job failed" && record.argument.find("Reason: 0A") != std::string::npos;
        return refused;
      },
      kWaitMs));
  runLoopUntil([] { return false; }, 100);
  EXPECT_TRUE(recorder.devices.empty());
}

// A terminal on which nothing answers: its probe waits a whole reply time-out.
class SilentTerminal {
public:
  explicit SilentTerminal(const fs::path& link) {
    char name[256];
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0) fs::create_symlink(name, link);
  }
  ~SilentTerminal() {
    ::close(master_);
    ::close(slave_);
  }
  SilentTerminal(const SilentTerminal&) = delete;
  SilentTerminal& operator=(const SilentTerminal&) = delete;

private:
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(SerialPortsScanner, ProbesOfNewPortsRunTogether) {
  Recorder recorder;
  scanner().SubscribeDeviceFound(recorder.found());
  std::vector<std::unique_ptr<SilentTerminal>> silent;
  for (int i = 0; i < 6; ++i) silent.push_back(std::make_unique<SilentTerminal>(link("ttyQuiet" + std::to_string(i))));
  for (int i = 0; i < 6; ++i) ASSERT_NE(waitListed("ttyQuiet" + std::to_string(i)), 0);

  // Probes taken one at a time would keep the device waiting six reply
  // time-outs of a second each.
  SimulatorProcess simulator = startSimulator({"--serial-link", "ttyZSim", "--type", "578"});
  ASSERT_EQ(simulator.readLine(), "ready " + link("ttyZSim").string());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(runLoopUntil([&] { return !recorder.devices.empty(); }, 10'000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(recorder.devices.size(), 1u);
}

// The link folder is removed and made again while the scanner runs: alone
// and later, or with the folders above it and at once, as a test's folder is
// between two tests. It is watched again and its links listed.
TEST_F(SerialPortsScanner, ALinkFolderThatIsRemovedAndMadeAgainIsWatchedAgain) {
  fs::create_symlink("/dev/null", link("ttyFirst"));
  ASSERT_NE(waitListed("ttyFirst"), 0);
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "with the folders above it, at once" : "alone, later");
    if (whole) {
      fs::remove_all(folder_);
      for (const char* sub : {"serial", "state", "class", "dev"}) fs::create_directories(folder_ / sub);
    } else {
      fs::remove_all(folder_ / "serial");
      ASSERT_TRUE(runLoopUntil([&] { return portOf("ttyFirst") == 0; }, kWaitMs));
      fs::create_directories(folder_ / "serial");
    }
    fs::create_symlink("/dev/null", link("ttyFirst"));
    ASSERT_NE(waitListed("ttyFirst"), 0);
    // Its new links are noticed too, not only those there when it came back.
    fs::create_symlink("/dev/null", link("ttyLater"));
    EXPECT_NE(waitListed("ttyLater"), 0);
    fs::remove(link("ttyLater"));
    EXPECT_TRUE(runLoopUntil([&] { return portOf("ttyLater") == 0; }, kWaitMs));
  }
}

// A user's connection on the shared engine, as a pane makes one: the port by
// the number and path the scanner gives, one type query over it, and
// everything let go when it ends.
class Connection {
public:
  Connection(std::uint8_t port, const std::string& path) : manager_(TIvhCaDeviceIOManager::Instance()) {
    manager_.SubscribeEvents(&TIvhMcEventJobFinished::classRecord,
                             TIvcNotificationHandler::bind<&Connection::onFinished>(this), subscription_);
    device_ = TIvhNativeMcDevice::Create(&manager_, 0);
    port_ = TIvhMcPortRS232::Create(&manager_, 115200, port, path);
    auto command = std::make_unique<TIvhSembrikMcProtocol>();
    TIvhSembrikMcProtocol* protocol = command.get();
    connection_ = TIvhMcObjectExternal::Make<TIvhMcConnectionRS232>(&manager_, port_, std::chrono::milliseconds::zero(),
                                                                     std::move(command),
                                                                     std::make_unique<TIvhT5BMcProtocol>(1), device_);
    auto task = std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, false);
    task_ = task.get();
    job_ = TIvhMcObjectExternal::Make<TIvhMcJob>(&manager_, std::move(task));
  }
  ~Connection() {
    manager_.Unsubscribe(subscription_);
    for (TIvhMcObjectExternal* object : {static_cast<TIvhMcObjectExternal*>(job_),
                                         static_cast<TIvhMcObjectExternal*>(connection_),
                                         static_cast<TIvhMcObjectExternal*>(port_),
                                         static_cast<TIvhMcObjectExternal*>(device_)})
      if (object->State() == TIvhMcObjectState::Active) object->Release();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The type the device answered with; 0 when the query failed or timed out.
  int answeredType() {
    runLoopUntil([&] { return finished_; }, kWaitMs);
    return finished_ && state_ == TIvhMcTaskState::Succeeded ? task_->TypeId() : 0;
  }
  std::string text() const { return job_->GetText(); }

private:
  void onFinished(TObject*, const TIvcNotification& notification) {
    auto* event = static_cast<TIvhMcEventJobFinished*>(notification.Instance);
    if (event->Source() != job_) return;
    state_ = event->State;
    finished_ = true;
  }

  TIvhCaDeviceIOManager& manager_;
  TIvcSubscriptionId subscription_;
  TIvhNativeMcDevice* device_ = nullptr;
  TIvhMcPortRS232* port_ = nullptr;
  TIvhMcConnectionRS232* connection_ = nullptr;
  TIvhSembrikMcTaskTypeGet* task_ = nullptr;
  TIvhMcJob* job_ = nullptr;
  bool finished_ = false;
  TIvhMcTaskState state_ = TIvhMcTaskState::Resetted;
};

// The device goes (the simulator ends, as an adapter is unplugged) and a
// device of another type takes the same link name, and most likely the same
// terminal: the port leaves the list as soon as its terminal goes, comes
// back as a new port with a probe of its own, and the user connects again.
TEST_F(SerialPortsScanner, ADeviceThatLeftAndCameBackOnTheSameNameIsFoundAndConnectsAgain) {
  struct Case {
    const char* how;
    int signal;
  };
  for (const Case& c : {Case{"ends", SIGTERM}, Case{"is killed", SIGKILL}}) {
    SCOPED_TRACE(c.how);
    Recorder recorder;
    scanner().SubscribePortsChanged(recorder.change());
    scanner().SubscribeDeviceFound(recorder.found());

    SimulatorProcess first = startSimulator({"--serial-link", "ttyBack", "--type", "578"});
    ASSERT_EQ(first.readLine(), "ready " + link("ttyBack").string());
    const int port = waitListed("ttyBack");
    ASSERT_NE(port, 0);
    ASSERT_TRUE(runLoopUntil([&] { return !recorder.devices.empty(); }, kWaitMs));
    {
      Connection connection(static_cast<std::uint8_t>(port), scanner().PortPath(static_cast<std::uint8_t>(port)));
      ASSERT_EQ(connection.answeredType(), 578) << connection.text();
    }

    first.signal(c.signal);
    first.wait();
    ASSERT_TRUE(runLoopUntil([&] { return recorder.lostCount(port) == 1; }, kWaitMs));
    EXPECT_EQ(scanner().Descriptor(static_cast<std::uint8_t>(port)), nullptr);
    // A killed simulator leaves its link behind, leading nowhere.
    fs::remove(link("ttyBack"));

    SimulatorProcess second = startSimulator({"--serial-link", "ttyBack", "--type", "577"});
    ASSERT_EQ(second.readLine(), "ready " + link("ttyBack").string());
    ASSERT_TRUE(runLoopUntil([&] { return recorder.foundCount(port) == 2; }, kWaitMs));
    ASSERT_TRUE(runLoopUntil([&] { return recorder.devices.size() == 2; }, kWaitMs));
    EXPECT_EQ(recorder.devices.back(), std::make_pair(port, FindDeviceDescriptorByTypeId(577)));
    {
      Connection again(static_cast<std::uint8_t>(port), scanner().PortPath(static_cast<std::uint8_t>(port)));
      EXPECT_EQ(again.answeredType(), 577) << again.text();
    }
    second.signal(SIGTERM);
    second.wait();
    ASSERT_TRUE(runLoopUntil([&] { return recorder.lostCount(port) == 2; }, kWaitMs));
  }
}

// The same, while the main thread is busy elsewhere: the device goes and
// another takes its link before the rescans its going asked for run. The
// port is still told lost and found again, and what answers now is probed.
TEST_F(SerialPortsScanner, ADeviceSwappedBeforeTheRescanRunsIsProbedAfresh) {
  Recorder recorder;
  scanner().SubscribePortsChanged(recorder.change());
  scanner().SubscribeDeviceFound(recorder.found());
  SimulatorProcess first = startSimulator({"--serial-link", "ttySwap", "--type", "578"});
  ASSERT_EQ(first.readLine(), "ready " + link("ttySwap").string());
  const int port = waitListed("ttySwap");
  ASSERT_NE(port, 0);
  ASSERT_TRUE(runLoopUntil([&] { return !recorder.devices.empty(); }, kWaitMs));

  // Nothing runs the main thread's queue from here until the second is ready.
  first.signal(SIGKILL);
  first.wait();
  fs::remove(link("ttySwap"));
  SimulatorProcess second = startSimulator({"--serial-link", "ttySwap", "--type", "577"});
  ASSERT_EQ(second.readLine(), "ready " + link("ttySwap").string());

  ASSERT_TRUE(runLoopUntil([&] { return recorder.devices.size() == 2; }, kWaitMs));
  EXPECT_EQ(recorder.devices.back(), std::make_pair(port, FindDeviceDescriptorByTypeId(577)));
  EXPECT_EQ(recorder.lostCount(port), 1);
  EXPECT_EQ(recorder.foundCount(port), 2);
  EXPECT_EQ(scanner().Descriptor(static_cast<std::uint8_t>(port)), FindDeviceDescriptorByTypeId(577));
}

} // namespace
} // namespace Ivra
