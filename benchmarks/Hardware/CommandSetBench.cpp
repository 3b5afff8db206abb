// The native command set against the device simulator, a process of its own:
// a firmware transfer through the engine against the same requests written
// and answered with bare reads and writes on the same link (a pseudo-terminal,
// and UDP), apart and in pairs, and a log read of 10,000 records. The
// simulator answers at once, so what is measured is the engine, the link and
// the simulator.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchmarks/Hardware/BareLink.h"
#include "benchmarks/Hardware/EngineCounters.h"
#include "benchmarks/Hardware/Placement.h"

#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/RS232.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/UDP.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T5B.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/TE1.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Classes.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"
#include "Hardware/Native/FirmwareFiles.h"
#include "Hardware/SimulatorProcess.h"

namespace Ivra {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kType = 577;
constexpr std::uint32_t kImageSize = 64 * 1024;
constexpr std::uint32_t kBlockAddress = 0x8000;
constexpr std::uint32_t kPageSize = 4096;
constexpr int kLogRecords = 10000;
// TE1 on UDP as the type's row has it: packets of up to 1,047 bytes, data address 2.
constexpr std::uint32_t kTE1PacketSize = 1047;
constexpr std::uint8_t kDataAddress = 2;
const TIvhNativeMcSerial kSerial{{0x00, 0x18, 0x01, 0x02, 0x03, 0x04}};

using testing_support::SimulatorFolder;
const testing_support::SimulatorKey kTE1Key = testing_support::simulatorKey(1);
const testing_support::SimulatorKey kT54Key = testing_support::simulatorKey(3);

// The simulator on a serial link or on UDP; answers the link's path or the
// port number, empty when it did not start.
std::string startSimulator(std::unique_ptr<testing_support::SimulatorProcess>& simulator, const SimulatorFolder& folder,
                           std::vector<std::string> arguments, bool udp = false, const std::string& linkName = "ttyBench") {
  arguments.insert(arguments.begin(), {"--type", std::to_string(kType), "--serial", kSerial.ToString()});
  if (udp)
    arguments.insert(arguments.end(), {"--udp", "0"});
  else
    arguments.insert(arguments.end(), {"--serial-link", linkName});
  simulator = folder.Start(arguments);
  const std::string ready = simulator->readLine();
  if (!ready.starts_with("ready ")) return {};
  return ready.substr(6);
}

Bytes firmwareBlockData() { return testing_support::bytePattern(32 + kImageSize, 17); }

// An engine with one connection to the simulator (its serial link with T5B,
// or its UDP port with TE1) and a count of finished jobs.
struct Engine {
  Engine(const std::string& link, std::uint16_t udpPort = 0) {
    TIvcMainThread::Instance().UseCoreLoop();
    manager = std::make_unique<TIvhMcManager>();
    TIvcSubscriptionRequest request;
    request.Init(nullptr, &TIvhMcEventJobFinished::classRecord, TIvcInstanceState::ivcInstanceCreated,
                 ivcSourceOwnClient, false, nullptr,
                 TIvcNotificationHandler::bind<&Engine::onEvent>(this));
    manager->Subscribe(request, finished);
    request.Class = &TIvhMcEventInstanceFinalized::classRecord;
    manager->Subscribe(request, finalized);
    // Log records are taken as they come, so that the log read goes on.
    request.Class = &TIvhNativeMcEventLogPublish::classRecord;
    request.Handler = TIvcNotificationHandler::bind<&Engine::onLog>(this);
    manager->Subscribe(request, logs);
    auto* device = TIvhNativeMcDevice::Create(manager.get(), 0x25, kSerial);
    TIvhMcConnectionLocal* connection = nullptr;
    if (udpPort == 0) {
      auto* port = TIvhMcPortRS232::Create(manager.get(), 115200, 1, link);
      connection = TIvhMcObjectExternal::Make<TIvhMcConnectionRS232>(
          manager.get(), port, std::chrono::milliseconds::zero(), std::make_unique<TIvhHalvaneMcProtocol>(),
          std::make_unique<TIvhT5BMcProtocol>(1), device);
    } else {
      TIvhTE1McKey* keys[] = {TIvhTE1McKey::Create(manager.get(), 0, kIvcGostDesSubstitutionBox, kTE1Key)};
      auto* port = TIvhMcObjectExternal::Make<TIvhMcPortUDP>(manager.get(), std::uint16_t{0});
      connection = TIvhMcObjectExternal::Make<TIvhMcConnectionUDP>(
          manager.get(), port, INADDR_LOOPBACK, udpPort, std::chrono::milliseconds::zero(), std::make_unique<TIvhHalvaneMcProtocol>(),
          std::make_unique<TIvhTE1McProtocol>(keys, kTE1PacketSize, kDataAddress, 0, 2), device);
    }
    protocol = static_cast<TIvhSembrikMcProtocol*>(connection->Command());
  }
  ~Engine() {
    manager->Unsubscribe(finished);
    manager->Unsubscribe(finalized);
    manager->Unsubscribe(logs);
    manager.reset();
  }
  void onEvent(TObject*, const TIvcNotification& notification) {
    if (notification.Instance->inheritsFrom(&TIvhMcEventJobFinished::classRecord))
      lastState = static_cast<TIvhMcEventJobFinished*>(notification.Instance)->State;
    counter.onEvent(nullptr, notification);
  }
  void onLog(TObject*, const TIvcNotification& notification) {
    records += static_cast<TIvhNativeMcEventLogPublish*>(notification.Instance)->Records.size();
  }

  // Runs the task to its end: the seconds from the job's creation to its
  // finished event, negative when it failed or did not finish.
  double timedRun(std::unique_ptr<TIvhMcTask> task) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point start, end;
    const bool finished = bench::runJob(*manager, counter, std::move(task), [&] { start = Clock::now(); },
                                        [&] { end = Clock::now(); });
    if (!finished || lastState != TIvhMcTaskState::Succeeded) return -1;
    return std::chrono::duration<double>(end - start).count();
  }

  // Runs the task to its end; false when it failed or did not finish.
  bool run(std::unique_ptr<TIvhMcTask> task) {
    const int before = counter.finished;
    TIvhMcJob* job = TIvhMcObjectExternal::Make<TIvhMcJob>(manager.get(), std::move(task));
    if (!runLoopUntil([&] { return counter.finished > before; }, 600'000)) return false;
    const bool ok = lastState == TIvhMcTaskState::Succeeded;
    const int finalizedBefore = counter.finalized;
    job->Release();
    runLoopUntil([&] { return counter.finalized > finalizedBefore; }, 60'000);
    return ok;
  }

  std::unique_ptr<TIvhMcManager> manager;
  bench::FinishedCounter counter;
  TIvcSubscriptionId finished, finalized, logs;
  TIvhSembrikMcProtocol* protocol = nullptr;
  std::size_t records = 0;
  TIvhMcTaskState lastState{};
};

void firmwareThroughTheEngine(benchmark::State& state, bool udp) {
  SimulatorFolder folder(kTE1Key, kT54Key);
  std::unique_ptr<testing_support::SimulatorProcess> simulator;
  const std::string where = startSimulator(simulator, folder, {}, udp);
  if (where.empty()) return state.SkipWithError("the simulator did not start");
  const Bytes data = firmwareBlockData();
  const Bytes file = testing_support::firmwareVersion2({testing_support::firmwareBlock(2, kBlockAddress, data)}, kType);
  const TIvhNativeMdFirmware firmware(file.data(), file.size());
  Engine engine(where, udp ? static_cast<std::uint16_t>(std::stoi(where)) : 0);
  bench::ProcessCost cost;
  std::int64_t requests = 0;
  for (auto _ : state) {
    auto transfer = std::make_unique<TIvhSembrikMcTaskFirmwareUpdate>(engine.protocol, false, 0, kPageSize, firmware, kType);
    requests += transfer->ChildCount();
    cost.Resume();
    const bool ok = engine.run(std::move(transfer));
    cost.Pause();
    if (!ok) return state.SkipWithError("the transfer failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  cost.Report(state, requests);
}

void FirmwareTransferThroughTheEngineOverAPseudoTerminal(benchmark::State& state) { firmwareThroughTheEngine(state, false); }
void FirmwareTransferThroughTheEngineOverUdp(benchmark::State& state) { firmwareThroughTheEngine(state, true); }

// The payloads the firmware update sends, in order: the two state sets, the
// start, the block's header, the image in chunks within pages, the CRC.
std::vector<Bytes> firmwareRequests(const Bytes& data, std::uint32_t largestChunk) {
  constexpr std::uint32_t kHeader = 32;
  auto dataRequest = [](std::uint32_t address, const std::uint8_t* from, std::size_t length) {
    Bytes r{SembrikCode::kFirmware, SembrikFirmware::kData, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address >> 16)};
    r.insert(r.end(), from, from + length);
    return r;
  };
  std::vector<Bytes> requests = {
      {SembrikCode::kStateSet, SembrikElement::kParameter, kSembrikUpdateParameter, 0},
      {SembrikCode::kStateSet, SembrikElement::kMode, SembrikMode::kFirmwareUpdate},
      {SembrikCode::kFirmware, SembrikFirmware::kStart}};
  requests.push_back(dataRequest(kBlockAddress, data.data(), kHeader));
  const std::uint32_t imageLength = static_cast<std::uint32_t>(data.size()) - kHeader;
  for (std::uint32_t done = 0; done < imageLength;) {
    const std::uint32_t address = kBlockAddress + done;
    const std::uint32_t chunk = std::min({imageLength - done, largestChunk, kPageSize - address % kPageSize});
    requests.push_back(dataRequest(address + kHeader, data.data() + kHeader + done, chunk));
    done += chunk;
  }
  const std::uint16_t crc = TIvcHashCrc16::Default().Compute(data.data(), data.size());
  requests.push_back({SembrikCode::kFirmware, SembrikFirmware::kCrc, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)});
  return requests;
}

// The requests over a serial link by hand; null when all went through, else
// what went wrong.
const char* bareTransfer(Benchmarks::BareLink& line, const std::vector<Bytes>& requests) {
  const std::uint8_t ack[] = {kT53Acknowledgement};
  for (const Bytes& request : requests) {
    // The request; the device's framing acknowledgement and its answer;
    // the answer acknowledged in turn.
    if (!line.send(request) || line.receive() != Bytes{kT53Acknowledgement}) return "no acknowledgement";
    if (line.receive() != Bytes{SembrikCode::kAck}) return "the device refused a request";
    line.send(ack);
  }
  return nullptr;
}

void FirmwareTransferWithBareWritesOverAPseudoTerminal(benchmark::State& state) {
  SimulatorFolder folder(kTE1Key, kT54Key);
  std::unique_ptr<testing_support::SimulatorProcess> simulator;
  const std::string link = startSimulator(simulator, folder, {});
  if (link.empty()) return state.SkipWithError("the simulator did not start");
  const Bytes data = firmwareBlockData();
  const std::vector<Bytes> requests = firmwareRequests(data, kT53MaxPayload - 5);
  Benchmarks::BareLink line(link);
  if (!line.ok()) return state.SkipWithError("cannot open the link");
  bench::ProcessCost cost;
  cost.Resume();
  for (auto _ : state) {
    if (const char* error = bareTransfer(line, requests)) return state.SkipWithError(error);
  }
  cost.Pause();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  cost.Report(state, state.iterations() * static_cast<std::int64_t>(requests.size()));
}

// The requests a transfer of `data` sends over TE1 on UDP, as large as the
// engine's: the transport's largest payload (as TE1 computes it), less the
// data request's 5 bytes.
std::vector<Bytes> te1FirmwareRequests(const Bytes& data) {
  const std::uint32_t largestPayload = std::min<std::uint32_t>(kTE1MaxItem, kTE1PacketSize - 23) - 1;
  return firmwareRequests(data, largestPayload - 5);
}

void FirmwareTransferWithBareDatagramsOverUdp(benchmark::State& state) {
  SimulatorFolder folder(kTE1Key, kT54Key);
  std::unique_ptr<testing_support::SimulatorProcess> simulator;
  const std::string where = startSimulator(simulator, folder, {}, true);
  if (where.empty()) return state.SkipWithError("the simulator did not start");
  const Bytes data = firmwareBlockData();
  const std::vector<Bytes> requests = te1FirmwareRequests(data);
  Benchmarks::BareDatagrams bare(kTE1Key, static_cast<std::uint16_t>(std::stoi(where)), kDataAddress);
  bench::ProcessCost cost;
  cost.Resume();
  for (auto _ : state) {
    if (!bare.transfer(requests)) return state.SkipWithError("no answer");
  }
  cost.Pause();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  cost.Report(state, state.iterations() * static_cast<std::int64_t>(requests.size()));
}

// The engine's transfer and the bare one in pairs, one after the other, each
// against a simulator of its own on the same kind of link (`udp` 0: a
// pseudo-terminal, 1: UDP): the machine's speed drifts over seconds by more
// than the engine's share, and a pair's halves are milliseconds apart. Where
// the threads run is fixed, the same for both halves (see Placement.h): with
// `cpus` 1 the simulators share one CPU with the engine and the bare loop,
// with 2 they have one of their own. Reports the medians of each half's
// milliseconds and of the pairs' engine_extra_percent.
void FirmwareTransferAgainstBareRequests(benchmark::State& state) {
  const bool udp = state.range(0) == 1;
  const bool apart = state.range(1) == 2;
  const std::vector<int> cpus = bench::allowedCpus();
  if (apart && cpus.size() < 2) return state.SkipWithError("needs two CPUs");
  SimulatorFolder folder(kTE1Key, kT54Key);
  std::unique_ptr<testing_support::SimulatorProcess> engineDevice, bareDevice;
  std::string engineWhere, bareWhere;
  {
    const bench::PinnedToCpu simulators(apart ? cpus[1] : cpus[0]);
    engineWhere = startSimulator(engineDevice, folder, {}, udp, "ttyEngine");
    bareWhere = startSimulator(bareDevice, folder, {}, udp, "ttyBare");
  }
  if (engineWhere.empty() || bareWhere.empty()) return state.SkipWithError("the simulator did not start");
  const bench::PinnedToCpu pinned(cpus[0]);  // this thread, and the engine's worker that it starts
  const Bytes data = firmwareBlockData();
  const Bytes file = testing_support::firmwareVersion2({testing_support::firmwareBlock(2, kBlockAddress, data)}, kType);
  const TIvhNativeMdFirmware firmware(file.data(), file.size());
  Engine engine(engineWhere, udp ? static_cast<std::uint16_t>(std::stoi(engineWhere)) : 0);
  std::unique_ptr<Benchmarks::BareLink> line;
  std::unique_ptr<Benchmarks::BareDatagrams> datagrams;
  std::vector<Bytes> requests;
  if (udp) {
    datagrams = std::make_unique<Benchmarks::BareDatagrams>(kTE1Key, static_cast<std::uint16_t>(std::stoi(bareWhere)),
                                                            kDataAddress);
    requests = te1FirmwareRequests(data);
  } else {
    line = std::make_unique<Benchmarks::BareLink>(bareWhere);
    if (!line->ok()) return state.SkipWithError("cannot open the link");
    requests = firmwareRequests(data, kT53MaxPayload - 5);
  }
  std::vector<double> engineMs, bareMs, extraPercent;
  for (auto _ : state) {
    const double e = engine.timedRun(
        std::make_unique<TIvhSembrikMcTaskFirmwareUpdate>(engine.protocol, false, 0, kPageSize, firmware, kType));
    if (e < 0) return state.SkipWithError("the transfer failed");
    const auto start = std::chrono::steady_clock::now();
    if (udp ? !datagrams->transfer(requests) : bareTransfer(*line, requests) != nullptr)
      return state.SkipWithError("the bare transfer failed");
    const double b = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(e + b);
    engineMs.push_back(e * 1e3);
    bareMs.push_back(b * 1e3);
    extraPercent.push_back((e / b - 1) * 100);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["engine_ms"] = bench::median(engineMs);
  state.counters["bare_ms"] = bench::median(bareMs);
  state.counters["engine_extra_percent"] = bench::median(extraPercent);
}

// One iteration: the records are gone once read.
void LogReadOfTenThousandRecords(benchmark::State& state) {
  SimulatorFolder folder(kTE1Key, kT54Key);
  std::unique_ptr<testing_support::SimulatorProcess> simulator;
  const std::string link = startSimulator(simulator, folder, {"--log-records", std::to_string(kLogRecords)});
  if (link.empty()) return state.SkipWithError("the simulator did not start");
  Engine engine(link);
  for (auto _ : state) {
    if (!engine.run(std::make_unique<TIvhSembrikMcTaskLogGetFull>(engine.protocol)) || engine.records != kLogRecords)
      return state.SkipWithError("the log was not read whole");
  }
  state.SetItemsProcessed(state.iterations() * kLogRecords);
}

BENCHMARK(FirmwareTransferThroughTheEngineOverAPseudoTerminal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(FirmwareTransferWithBareWritesOverAPseudoTerminal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(FirmwareTransferThroughTheEngineOverUdp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(FirmwareTransferWithBareDatagramsOverUdp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(FirmwareTransferAgainstBareRequests)
    ->ArgNames({"udp", "cpus"})
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);
BENCHMARK(LogReadOfTenThousandRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
} // namespace Ivra
