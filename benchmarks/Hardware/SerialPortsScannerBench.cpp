// Time from new serial links appearing to the scanner's report of the device
// on each, for 1 and for 32 links at once, against one reply time-out of a
// serial connection (the probe's query is sent once).
//
// The simulators are started with their links in a staging folder; the links
// are then moved into the watched folder together, so that the time measured
// is the scanner's alone.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Application/IO/SerialPortsScanner.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/RS232.h"
#include "Hardware/SimulatorProcess.h"

namespace Ivra {
namespace {

namespace fs = std::filesystem;

// The folders of this run, removed at exit; the scanner reads them when it
// is first made, and leaves the workstation's own ports alone.
class BenchFolders {
public:
  BenchFolders() : root_(fs::temp_directory_path() / ("ivra-scanner-bench-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    for (const char* sub : {"staging", "serial", "state", "class", "dev"}) fs::create_directories(root_ / sub);
    ::setenv("IVRA_SERIAL_DIR", (root_ / "serial").c_str(), 1);
    TIvhCaDeviceIOSerialPortsScanner::SetSystemFolders((root_ / "class").string(), (root_ / "dev").string());
    TIvcMainThread::Instance().UseCoreLoop();
  }
  ~BenchFolders() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  [[nodiscard]] const fs::path& root() const noexcept { return root_; }

private:
  fs::path root_;
};

const fs::path& benchFolder() {
  static const BenchFolders folders;
  return folders.root();
}

struct FoundCounter {
  int found = 0;
  void onFound(std::uint8_t, PIvhNativeMdDeviceDescriptorExtended) { ++found; }
};

void BM_SerialPortsScannerNewLinksToProbeResult(benchmark::State& state) {
  const fs::path& root = benchFolder();
  const int count = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<testing_support::SimulatorProcess>> simulators;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back("ttyBench" + std::to_string(count) + "x" + std::to_string(i));
    simulators.push_back(std::make_unique<testing_support::SimulatorProcess>(
        std::vector<std::string>{"--serial-link", names.back(), "--type", "578"}, (root / "staging").string(),
        (root / "state").string()));
  }
  for (auto& simulator : simulators) {
    if (!simulator->readLine().starts_with("ready ")) {
      state.SkipWithError("the simulator did not start");
      return;
    }
  }

  TIvhCaDeviceIOSerialPortsScanner& scanner = TIvhCaDeviceIOSerialPortsScanner::Instance();
  FoundCounter counter;
  const auto handler = TIvhCaDeviceIOSerialPortsScannerDeviceFound::bind<&FoundCounter::onFound>(&counter);
  scanner.SubscribeDeviceFound(handler);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& name : names) fs::rename(root / "staging" / name, root / "serial" / name);
    runLoopUntil([&] { return counter.found >= count; }, 30'000);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  scanner.UnsubscribeDeviceFound(handler);
  if (counter.found < count) state.SkipWithError("not every device was found");
  state.counters["links"] = count;
  state.counters["reply_timeout_ms"] = static_cast<double>(TIvhMcConnectionRS232::kReplyTimeout.count());

  for (const std::string& name : names) fs::remove(root / "serial" / name);
  for (auto& simulator : simulators) simulator->signal(SIGTERM);
  for (auto& simulator : simulators) simulator->wait();
}
BENCHMARK(BM_SerialPortsScannerNewLinksToProbeResult)
    ->Arg(1)
    ->Arg(32)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Ivra
