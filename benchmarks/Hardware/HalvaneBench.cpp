// A Halvane pane's first steps against the device simulator, a process of its
// own that answers at once: connect and read the settings into the domain
// objects through the controller's jobs, against the same requests (the ones
// the simulator took from the jobs) written and answered bare on the same
// link. Over UDP the bare side speaks TE1 by hand; on the pseudo-terminal it
// uses the plain probe framing, so there the difference also holds the
// transport's cipher.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchmarks/Hardware/BareLink.h"

#include "Frameworks/Core/Rtl/Keys.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/CaHalvane/IO.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T5B.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/TE1.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Classes.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Codes.h"
#include "Hardware/Application/HalvaneSettings.h"
#include "Hardware/SimulatorProcess.h"

namespace Ivra {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = TIvhCaDeviceIOJobNotification;
using testing_support::SimulatorFolder;

constexpr std::uint16_t kType = 582;
const testing_support::SimulatorKey kTE1Key = testing_support::simulatorKey(1);
const testing_support::SimulatorKey kT54Key = testing_support::simulatorKey(3);

struct Simulator {
  SimulatorFolder folder{kTE1Key, kT54Key};
  std::unique_ptr<testing_support::SimulatorProcess> process;
  std::string where;  // the link's path or the UDP port

  explicit Simulator(bool udp) {
    std::vector<std::string> arguments = {"--type", std::to_string(kType), "--serial", "00:18:01:02:03:04",
                                          "--requests-out", requestsFile(), "--memory", memoryFile()};
    if (udp)
      arguments.insert(arguments.end(), {"--udp", "0"});
    else
      arguments.insert(arguments.end(), {"--serial-link", "ttyBench"});
    process = folder.Start(arguments);
    const std::string ready = process->readLine();
    if (ready.starts_with("ready ")) where = ready.substr(6);
  }
  [[nodiscard]] std::string requestsFile() const { return (folder.Path() / "requests").string(); }
  // The settings of a new device at 512, the rest erased.
  [[nodiscard]] std::string memoryFile() const {
    testing_support::HalvaneStore store;
    TIvhHalvaneMemoryImage image{};
    TIvhCaHalvaneIOMemorymapGenerator::Generate(store.client, *store.addDevice(kType, 7), image);
    Bytes memory(HalvaneMap::kAddress + HalvaneMap::kSize, 0xFF);
    std::copy(image.begin(), image.end(), memory.begin() + HalvaneMap::kAddress);
    const std::string path = (folder.Path() / "memory").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(memory.data()),
                                                static_cast<std::streamsize>(memory.size()));
    return path;
  }
  // What the device took, as payloads.
  [[nodiscard]] std::vector<Bytes> requests() const {
    std::vector<Bytes> taken;
    std::ifstream file(requestsFile());
    for (std::string line; std::getline(file, line);) {
      Bytes bytes;
      for (std::size_t i = 0; i + 1 < line.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
      taken.push_back(std::move(bytes));
    }
    return taken;
  }
};

// A pane's side: a store with a Halvane device, its controller, and what its
// jobs reported.
struct Pane {
  testing_support::HalvaneStore store;
  TIvhHalvane* device = store.addDevice(kType, 7);
  std::unique_ptr<TIvhCaDeviceIOController> controller;
  bool connected = false;
  int settingsFinished = -1;
  int finalized = 0;
  TIvcSubscriptionId finalizedSubscription;

  Pane() {
    TIvcMainThread::Instance().UseCoreLoop();
    controller = std::make_unique<TIvhCaDeviceIOController>(&store.client, device);
    controller->OnJob = TIvhCaDeviceIOControllerJobEvent::bind<&Pane::onJob>(this);
    TIvhCaDeviceIOManager::Instance().SubscribeEvents(&TIvhMcEventInstanceFinalized::classRecord,
                                                      TIvcNotificationHandler::bind<&Pane::onFinalized>(this),
                                                      finalizedSubscription);
  }
  ~Pane() {
    controller.reset();
    TIvhCaDeviceIOManager::Instance().Unsubscribe(finalizedSubscription);
  }
  void onJob(TIvhCaDeviceIOControllerJob* job, Kind kind, std::intptr_t value) {
    if (kind == Kind::Connected) connected = true;
    if (dynamic_cast<TIvhCaHalvaneIOJobGetSettings*>(job)) {
      if (kind == Kind::Data && value)
        TIvhCaHalvaneIOMemorymapParser::Load(store.client, *device,
                                             std::span(reinterpret_cast<const std::uint8_t*>(value), HalvaneMap::kSize));
      if (kind == Kind::Finished) settingsFinished = static_cast<int>(value);
    }
  }
  void onFinalized(TObject*, const TIvcNotification&) { ++finalized; }

  bool connect(bool udp, const std::string& where) {
    connected = false;
    if (udp)
      TIvhCaHalvaneIOJobConnection::CreateNetwork(controller.get(), &TIvhHalvaneMcProtocol::classRecord, INADDR_LOOPBACK,
                                                  0, static_cast<std::uint16_t>(std::stoi(where)));
    else
      TIvhCaHalvaneIOJobConnection::CreateSerial(controller.get(), &TIvhHalvaneMcProtocol::classRecord, 1, where);
    return runLoopUntil([&] { return connected || !controller->Connection(); }, 30'000) && connected;
  }
  bool read() {
    settingsFinished = -1;
    TIvhCaHalvaneIOJobGetSettings::Create(controller.get());
    return runLoopUntil([&] { return settingsFinished >= 0; }, 30'000) &&
           settingsFinished == static_cast<int>(TIvhMcTaskState::Succeeded);
  }
  // Connect and read; false when either failed.
  bool connectAndRead(bool udp, const std::string& where) {
    if (!connect(udp, where)) return false;
    settingsFinished = -1;
    TIvhCaHalvaneIOJobGetSettings::Create(controller.get());
    return runLoopUntil([&] { return settingsFinished >= 0; }, 30'000) &&
           settingsFinished == static_cast<int>(TIvhMcTaskState::Succeeded);
  }
  // Lets the connection go and waits until the engine has finalized its objects.
  void disconnect() {
    const int before = finalized;
    controller->FreeConnection();
    // The connection's engine job, connection, port and device, and the read's engine job.
    runLoopUntil([&] { return finalized >= before + 5; }, 30'000);
  }
};

void connectAndRead(benchmark::State& state, bool udp) {
  Simulator simulator(udp);
  if (simulator.where.empty()) return state.SkipWithError("the simulator did not start");
  UseKeyFile(simulator.folder.KeyFile().string());
  {
    Pane pane;
    for (auto _ : state) {
      if (!pane.connectAndRead(udp, simulator.where)) return state.SkipWithError("connect and read failed");
      state.PauseTiming();
      pane.disconnect();
      state.ResumeTiming();
    }
  }
  UseKeyFile({});
}

void ConnectAndReadSettingsThroughTheJobsOverUdp(benchmark::State& state) { connectAndRead(state, true); }
void ConnectAndReadSettingsThroughTheJobsOverAPseudoTerminal(benchmark::State& state) { connectAndRead(state, false); }

// The requests one connect and read take, from one run through the jobs.
std::vector<Bytes> journeyRequests(Simulator& simulator, bool udp) {
  UseKeyFile(simulator.folder.KeyFile().string());
  {
    Pane pane;
    if (!pane.connectAndRead(udp, simulator.where)) return {};
    pane.disconnect();
  }
  UseKeyFile({});
  return simulator.requests();
}

void bareDatagrams(benchmark::State& state, bool readsOnly) {
  Simulator simulator(true);
  if (simulator.where.empty()) return state.SkipWithError("the simulator did not start");
  std::vector<Bytes> requests = journeyRequests(simulator, true);
  if (readsOnly)
    std::erase_if(requests, [](const Bytes& r) { return r.empty() || r[0] != SembrikCode::kMemoryRead; });
  if (requests.empty()) return state.SkipWithError("the jobs did not run");
  // The device expects the workstation's ids from 0 for a new peer; this
  // socket is one, so the ids follow on from there.
  constexpr std::uint8_t kDataAddress = 2;
  Benchmarks::BareDatagrams bare(kTE1Key, static_cast<std::uint16_t>(std::stoi(simulator.where)), kDataAddress);
  for (auto _ : state) {
    if (!bare.transfer(requests)) return state.SkipWithError("no answer");
  }
  state.counters["requests"] = static_cast<double>(requests.size());
}

void ConnectAndReadSettingsWithBareDatagramsOverUdp(benchmark::State& state) { bareDatagrams(state, false); }
void ReadSettingsWithBareDatagramsOverUdp(benchmark::State& state) { bareDatagrams(state, true); }

// The read alone, on a connection that stays: the share of one job.
void ReadSettingsThroughTheJobOverUdp(benchmark::State& state) {
  Simulator simulator(true);
  if (simulator.where.empty()) return state.SkipWithError("the simulator did not start");
  UseKeyFile(simulator.folder.KeyFile().string());
  {
    Pane pane;
    if (!pane.connect(true, simulator.where)) return state.SkipWithError("no connection");
    for (auto _ : state)
      if (!pane.read()) return state.SkipWithError("the read failed");
  }
  UseKeyFile({});
}

void ConnectAndReadSettingsWithBareWritesOverAPseudoTerminal(benchmark::State& state) {
  Simulator simulator(false);
  if (simulator.where.empty()) return state.SkipWithError("the simulator did not start");
  const std::vector<Bytes> requests = journeyRequests(simulator, false);
  if (requests.empty()) return state.SkipWithError("the jobs did not run");
  Benchmarks::BareLink line(simulator.where);
  if (!line.ok()) return state.SkipWithError("cannot open the link");
  const std::uint8_t ack[] = {kT53Acknowledgement};
  for (auto _ : state) {
    for (const Bytes& request : requests) {
      if (!line.send(request) || line.receive() != Bytes{kT53Acknowledgement}) return state.SkipWithError("no acknowledgement");
      if (line.receive().empty()) return state.SkipWithError("no answer");
      line.send(ack);
    }
  }
  state.counters["requests"] = static_cast<double>(requests.size());
}

BENCHMARK(ConnectAndReadSettingsThroughTheJobsOverUdp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(ConnectAndReadSettingsWithBareDatagramsOverUdp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(ReadSettingsThroughTheJobOverUdp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(ReadSettingsWithBareDatagramsOverUdp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(ConnectAndReadSettingsThroughTheJobsOverAPseudoTerminal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(ConnectAndReadSettingsWithBareWritesOverAPseudoTerminal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

} // namespace
} // namespace Ivra
