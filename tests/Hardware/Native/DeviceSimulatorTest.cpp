/*
 * Runs the device simulator as a separate process and checks it from outside, by its output lines,
 * exit codes and files, and in one test by a real protocol exchange over its serial link. The
 * fixture gives each child a serial and a state folder under one temporary folder. Tests that talk
 * to or signal a serving child first read its "ready" line, then send the signal and expect exit
 * code 0. Option tests need no signal, because the child ends by itself.
 */
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Hardware/Conventional/Management/Connections/RS232.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T5B.h"
#include "Hardware/Management/LinkFixture.h"
#include "Hardware/SimulatorProcess.h"

namespace Ivra {
namespace {

using testing_support::kSucceeded;
using testing_support::LinkFixture;
using testing_support::MemoryCommand;
using Child = testing_support::SimulatorProcess;

// The device-type query of the serial probes: 02, answered by 71, the type
// (little-endian) and the version (big-endian).
class TypeQuery : public TIvhMcProtocolTask {
public:
  explicit TypeQuery(TIvhMcConnectionLocal* connection) : TIvhMcProtocolTask(connection) {
    const std::uint8_t request[] = {0x02};
    SetPayload(request);
  }
  // One byte for the 71 code, two for the type and two for the version.
  [[nodiscard]] int MinReplyLength() const override { return 5; }
  // Another process needs real time to answer.
  [[nodiscard]] std::chrono::milliseconds ReplyTimeout() const override {
    return testing_support::EngineTime(std::chrono::seconds(2));
  }
  bool IsMyReply(const TIvhMcReceivedPacket& packet) override { return packet.Payload[0] == 0x71; }
  bool AcceptReply(const TIvhMcReceivedPacket& packet) override {
    *reply = std::vector<std::uint8_t>(packet.Payload.begin(), packet.Payload.end());
    return true;
  }
  // Points at a vector owned by the test. It must be set before the job starts and stay alive
  // until the job ends, because AcceptReply writes through it.
  std::vector<std::uint8_t>* reply = nullptr;
};

class DeviceSimulator : public LinkFixture {
protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // The process id keeps test programs running at the same time apart. Tests within one process
    // reuse the same path, so each relies on TearDown having emptied it.
    folder_ = std::filesystem::temp_directory_path() / ("ivra-simulator-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_ / "serial");
    std::filesystem::create_directories(folder_ / "state");
  }
  void TearDown() override {
    LinkFixture::TearDown();
    std::filesystem::remove_all(folder_);
  }
  Child start(const std::vector<std::string>& arguments, bool errorsToOutput = false) {
    return Child(arguments, (folder_ / "serial").string(), (folder_ / "state").string(), errorsToOutput);
  }
  // The lines it writes up to the first that starts with `last` (that one included).
  static std::string outputUpTo(Child& child, std::string_view last) {
    // Collects output for at most five seconds in all. When the awaited line never comes, the text
    // so far is returned, so the caller's checks fail and can show it instead of hanging.
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      const std::string line = child.readLine(100);
      text += line + "\n";
      if (!line.empty() && line.starts_with(last)) break;
    }
    return text;
  }

  std::filesystem::path folder_;
};

TEST_F(DeviceSimulator, AnswersTheTypeQueryOverItsSerialLinkAndRemovesTheLinkOnExit) {
  Child simulator = start({"--serial-link", "ttySim", "--type", "578", "--version", "2.5"});
  const std::filesystem::path link = folder_ / "serial" / "ttySim";
  // The port is opened only after this line, since before it the link may not exist yet.
  ASSERT_EQ(simulator.readLine(), "ready " + link.string());

  auto* port = TIvhMcPortRS232::Create(manager.get(), 115200, 1, link.string());
  auto* connection = TIvhMcObjectExternal::Make<TIvhMcConnectionRS232>(
      manager.get(), port, std::chrono::milliseconds::zero(), std::make_unique<MemoryCommand>(), std::make_unique<TIvhT5BMcProtocol>(1),
      makeDevice(1));
  std::vector<std::uint8_t> reply;
  auto query = std::make_unique<TypeQuery>(connection);
  // Set while the test still holds the query: the move below hands the task to the job and leaves
  // this pointer empty.
  query->reply = &reply;
  TIvhMcJob* job = startJob(std::move(query));
  ASSERT_EQ(waitFinished(job), kSucceeded) << jobText(job);
  // 0x42, 0x02 is the type with its low byte first, 0x0242 = 578, and the last two bytes are
  // version 2.5, both as given on the command line.
  EXPECT_EQ(reply, (std::vector<std::uint8_t>{0x71, 0x42, 0x02, 0x02, 0x05}));

  simulator.signal(SIGTERM);
  EXPECT_EQ(simulator.wait(), 0);
  // is_symlink looks at the link itself. A check that follows it would also report nothing for a
  // leftover link whose target had vanished with the process.
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  // It wrote its diagnostic log under the state folder it was given.
  bool logged = false;
  // Searches at every depth and by the start of the name, so neither the subfolder nor the rest of
  // the file name is fixed here.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ / "state"))
    logged = logged || entry.path().filename().string().starts_with("ivra-device-simulator");
  EXPECT_TRUE(logged);
}

TEST_F(DeviceSimulator, BadArgumentsExitWithTwo) {
  // Each case should fail for one reason. 70000 is above the highest port, 65535, and "../escape"
  // would put the link outside the serial folder. Port 0 is refused for --tcp-to but valid for
  // --udp, so in the last case the delay alone is wrong.
  const std::vector<std::vector<std::string>> cases = {
      {"--no-such-option"},
      {"--serial-link"},                                  // no value
      {"--serial-link", "tty", "--serial", "00:1A:2B"},  // a short serial
      {"--udp", "70000"},
      {"--serial-link", "../escape"},
      {"--type", "5"},                                    // nothing to serve
      {"--serial-link", "tty", "--nak", "1G"},            // not hexadecimal
      {"--serial-link", "tty", "--nak", "100"},           // more than a byte
      {"--serial-link", "tty", "--log-records", "-1"},
      {"--tcp-to", "0"},
      {"--udp", "0", "--delay", "soon"},
  };
  for (const auto& arguments : cases) {
    Child simulator = start(arguments);
    EXPECT_EQ(simulator.wait(), 2) << arguments[0];
  }
}

TEST_F(DeviceSimulator, HelpPrintsEveryOptionAndExitsWithZero) {
  for (const char* asked : {"--help", "-h"}) {
    // A type with no transport is an error by itself, as the case with "--type", "5" shows, so
    // help has to be answered before that check.
    Child simulator = start({"--type", "578", asked});
    const std::string text = outputUpTo(simulator, "The enciphered transports need a key file");
    EXPECT_EQ(simulator.wait(), 0) << asked;
    for (const char* option : {"--serial-link NAME", "--udp PORT", "--keys FILE", "--wrong-key", "--help"})
      EXPECT_NE(text.find(option), std::string::npos) << option << " is not in\n" << text;
  }
}

// Without its key file the device still serves the plain probe, and says
// which file it looked for and how to make one.
TEST_F(DeviceSimulator, AMissingKeyFileIsNamedWithHowToMakeOne) {
  const std::string keys = (folder_ / "no-keys").string();
  // The last argument makes the child's error messages readable along with its normal output.
  Child simulator = start({"--udp", "0", "--keys", keys}, true);
  // Reading stops at "ready", so the messages about the key file must be written before the device
  // starts serving.
  const std::string text = outputUpTo(simulator, "ready ");
  EXPECT_NE(text.find("\"" + keys + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("name = 64 hexadecimal digits"), std::string::npos) << text;
  // The closing part of a suggested shell command that redirects its output into the very file
  // that was asked for.
  EXPECT_NE(text.find("> " + keys + ")"), std::string::npos) << text;
  EXPECT_NE(text.find("ready "), std::string::npos) << text;
  simulator.signal(SIGTERM);
  EXPECT_EQ(simulator.wait(), 0);
}

TEST_F(DeviceSimulator, ServesUdpUntilInterrupted) {
  Child simulator = start({"--udp", "0"});
  const std::string line = simulator.readLine();
  ASSERT_TRUE(line.starts_with("ready ")) << line;
  // Port 0 lets the system choose, and the ready line reports the port it got after the six
  // characters of "ready ".
  EXPECT_GT(std::stoi(line.substr(6)), 0);
  // An interrupt must end the process as cleanly as SIGTERM does in the tests above, with exit
  // code 0.
  simulator.signal(SIGINT);
  EXPECT_EQ(simulator.wait(), 0);
}

} // namespace
} // namespace Ivra
