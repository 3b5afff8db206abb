// A TE1 request and its reply over UDP loopback through the whole engine
// (task queued, framed, enciphered, sent, the reply parsed, deciphered and
// matched) against a bare UDP ping-pong of the same packets, apart and in
// pairs. The device side is a thread of its own in both and does the same
// work in both (deciphers the request, enciphers its reply), so the
// difference is the engine's share.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchmarks/Hardware/EngineCounters.h"
#include "benchmarks/Hardware/Placement.h"

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/UDP.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/TE1.h"
#include "Hardware/Management/MemoryLink.h"

namespace Ivra {
namespace {

using testing_support::MemoryCommand;
using testing_support::MemoryTask;

constexpr int kRequests = 200;  // round trips per job
constexpr std::uint8_t kIdA = 2;
constexpr std::uint8_t kDataAddress = 2;
const TIvhNativeMcSerial kSerial{{1, 2, 3, 4, 5, 6}};
constexpr char kRequest[] = "read 512";
constexpr char kReply[] = "Rdone";

std::array<std::uint8_t, 32> benchKey() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 11 + 3);
  return key;
}

// A UDP socket on 127.0.0.1 and a thread that answers every datagram with
// what `answer` makes of it; the thread runs on `cpu` when one is given.
class Echo {
public:
  template <class F>
  explicit Echo(F answer, int cpu = -1) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = makeSocketAddress(INADDR_LOOPBACK, 0);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this, answer, cpu] {
      std::optional<bench::PinnedToCpu> pinned;
      if (cpu >= 0) pinned.emplace(cpu);
      std::array<std::uint8_t, 2048> in{}, out{};
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd_, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) continue;
        const std::size_t length = answer(std::span<const std::uint8_t>(in.data(), static_cast<std::size_t>(n)), out);
        if (length) ::sendto(fd_, out.data(), length, 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
      }
    });
  }
  ~Echo() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  [[nodiscard]] std::uint16_t Port() const { return port_; }

private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The device: the request deciphered, "Rdone" enciphered under its id + 1.
std::size_t answerTE1(const TIvcGost& cipher, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  std::array<std::uint8_t, kTE1MaxBody> plain{};
  TIvhTE1McPacket request;
  if (!DecodeTE1Packet(cipher, in, plain, request)) return 0;
  const std::uint8_t* reply = reinterpret_cast<const std::uint8_t*>(kReply);
  const TIvhTE1McItem items[] = {{TIvhTE1McTag::Data, std::span(&kDataAddress, 1), std::span(reply, 5)}};
  return EncodeTE1Packet(cipher, TIvhTE1McPacketType::Reply, request.Id + 1, kSerial, kIdA, 0, items, out);
}

// The engine with one TE1 connection to `devicePort` and a count of its
// finished jobs; Run times one job of kRequests round trips.
class TE1Engine {
public:
  explicit TE1Engine(std::uint16_t devicePort) {
    TIvcMainThread::Instance().UseCoreLoop();
    manager_ = std::make_unique<TIvhMcManager>();
    TIvcSubscriptionRequest request;
    request.Init(nullptr, &TIvhMcEventJobFinished::classRecord, TIvcInstanceState::ivcInstanceCreated,
                 ivcSourceOwnClient, false, nullptr,
                 TIvcNotificationHandler::bind<&bench::FinishedCounter::onEvent>(&counter_));
    manager_->Subscribe(request, finishedId_);
    request.Class = &TIvhMcEventInstanceFinalized::classRecord;
    manager_->Subscribe(request, finalizedId_);

    key_ = TIvhTE1McKey::Create(manager_.get(), 0, kIvcGostDesSubstitutionBox, benchKey());
    device_ = TIvhNativeMcDevice::Create(manager_.get(), 0, kSerial);
    port_ = TIvhMcObjectExternal::Make<TIvhMcPortUDP>(manager_.get(), std::uint16_t{0});
    TIvhTE1McKey* keys[] = {key_};
    connection_ = TIvhMcObjectExternal::Make<TIvhMcConnectionUDP>(
        manager_.get(), port_, INADDR_LOOPBACK, devicePort, std::chrono::milliseconds::zero(),
        std::make_unique<MemoryCommand>(), std::make_unique<TIvhTE1McProtocol>(keys, 1024, kDataAddress, 0, kIdA),
        device_);
  }
  ~TE1Engine() {
    manager_->Unsubscribe(finishedId_);
    manager_->Unsubscribe(finalizedId_);
    connection_->Release();
    port_->Release();
    device_->Release();
    key_->Release();
    manager_.reset();
  }
  TE1Engine(const TE1Engine&) = delete;
  TE1Engine& operator=(const TE1Engine&) = delete;

  std::unique_ptr<TIvhMcTask> MakeTask() { return std::make_unique<MemoryTask>(connection_, kRequest); }
  TIvhMcManager& Manager() { return *manager_; }
  bench::FinishedCounter& Counter() { return counter_; }

  // Seconds from the job's creation to its finished event; making the tasks
  // and letting the job go are not timed. Negative when it did not finish.
  double Run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point start, end;
    const bool finished = bench::runJob(
        *manager_, counter_, bench::blockOfRequests(kRequests, [this] { return MakeTask(); }),
        [&] { start = Clock::now(); }, [&] { end = Clock::now(); });
    return finished ? std::chrono::duration<double>(end - start).count() : -1;
  }

private:
  std::unique_ptr<TIvhMcManager> manager_;
  bench::FinishedCounter counter_;
  TIvcSubscriptionId finishedId_, finalizedId_;
  TIvhTE1McKey* key_ = nullptr;
  TIvhNativeMcDevice* device_ = nullptr;
  TIvhMcPortUDP* port_ = nullptr;
  TIvhMcConnectionUDP* connection_ = nullptr;
};

// The same datagrams with nothing but a socket on the workstation's side:
// one TE1 request enciphered once and sent again and again; the device
// answers each as it answers the engine.
class BarePingPong {
public:
  explicit BarePingPong(std::uint16_t devicePort) : to_(makeSocketAddress(INADDR_LOOPBACK, devicePort)) {
    const TIvcGost cipher(benchKey(), kIvcGostDesSubstitutionBox);
    const std::uint8_t* text = reinterpret_cast<const std::uint8_t*>(kRequest);
    const TIvhTE1McItem items[] = {{TIvhTE1McTag::Data, std::span(&kDataAddress, 1), std::span(text, sizeof kRequest - 1)}};
    requestSize_ = EncodeTE1Packet(cipher, TIvhTE1McPacketType::Request, 0, {}, 0xFF, 0x00, items, request_);
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  ~BarePingPong() { ::close(fd_); }
  BarePingPong(const BarePingPong&) = delete;
  BarePingPong& operator=(const BarePingPong&) = delete;

  // `count` round trips; false when an answer did not come.
  bool Run(int count) {
    for (int i = 0; i < count; ++i) {
      ::sendto(fd_, request_.data(), requestSize_, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      benchmark::DoNotOptimize(::recv(fd_, in_.data(), in_.size(), 0));
    }
    return true;
  }

private:
  sockaddr_in to_;
  std::array<std::uint8_t, 2048> request_{}, in_{};
  std::size_t requestSize_ = 0;
  int fd_ = -1;
};

void TE1RoundTripThroughTheEngine(benchmark::State& state) {
  const TIvcGost deviceCipher(benchKey(), kIvcGostDesSubstitutionBox);
  Echo device([&](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) { return answerTE1(deviceCipher, in, out); });
  TE1Engine engine(device.Port());
  bench::timeJobsOfRequests(state, engine.Manager(), engine.Counter(), kRequests, [&] { return engine.MakeTask(); });
}
BENCHMARK(TE1RoundTripThroughTheEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BareUdpPingPong(benchmark::State& state) {
  const TIvcGost deviceCipher(benchKey(), kIvcGostDesSubstitutionBox);
  Echo device([&](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) { return answerTE1(deviceCipher, in, out); });
  BarePingPong bare(device.Port());
  bench::ProcessCost cost;
  cost.Resume();
  for (auto _ : state) {
    if (!bare.Run(kRequests)) {
      state.SkipWithError("no answer");
      break;
    }
  }
  cost.Pause();
  state.SetItemsProcessed(state.iterations() * kRequests);
  cost.Report(state, state.iterations() * kRequests);
}
BENCHMARK(BareUdpPingPong)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two above in pairs, one after the other against one device: the
// machine's speed drifts over seconds far more than the engine's share, and a
// pair's two halves are a few milliseconds apart. Reports the medians of the
// microseconds per round trip and of each pair's difference.
//
// Where the threads run is fixed, the same for both halves (see Placement.h):
// with `cpus` 1 the device, the bare loop and the engine's worker share one
// CPU; with 2 the device has a CPU of its own. Unfixed, the kernel chose
// differently for the two halves often enough (on two CPUs nearly always: the
// bare loop beside the device, 16 µs a round trip, the engine apart, 36 µs)
// that a pair compared two wake-up paths, not the engine with none.
void TE1RoundTripAgainstABarePingPong(benchmark::State& state) {
  const std::vector<int> cpus = bench::allowedCpus();
  const bool apart = state.range(0) == 2;
  if (apart && cpus.size() < 2) {
    state.SkipWithError("needs two CPUs");
    return;
  }
  const bench::PinnedToCpu pinned(cpus[0]);  // this thread, and the engine's worker that it starts
  const TIvcGost deviceCipher(benchKey(), kIvcGostDesSubstitutionBox);
  Echo device([&](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) { return answerTE1(deviceCipher, in, out); },
              apart ? cpus[1] : cpus[0]);
  TE1Engine engine(device.Port());
  BarePingPong bare(device.Port());
  std::vector<double> engineUs, bareUs, extraUs;
  for (auto _ : state) {
    const double e = engine.Run();
    const auto start = std::chrono::steady_clock::now();
    const bool answered = bare.Run(kRequests);
    const double b = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (e < 0 || !answered) {
      state.SkipWithError("a round trip did not finish");
      return;
    }
    state.SetIterationTime(e + b);
    engineUs.push_back(e * 1e6 / kRequests);
    bareUs.push_back(b * 1e6 / kRequests);
    extraUs.push_back(engineUs.back() - bareUs.back());
  }
  state.counters["engine_us"] = bench::median(engineUs);
  state.counters["bare_us"] = bench::median(bareUs);
  state.counters["engine_extra_us"] = bench::median(extraUs);
}
BENCHMARK(TE1RoundTripAgainstABarePingPong)
    ->ArgName("cpus")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(60);

} // namespace
} // namespace Ivra
