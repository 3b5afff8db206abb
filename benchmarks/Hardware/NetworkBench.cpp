// A TE1 request and its reply over UDP loopback through the whole engine
// (task queued, framed, enciphered, sent, the reply parsed, deciphered and
// matched) against a bare UDP ping-pong of the same packets. The device side
// is a thread of its own in both and does the same work in both (deciphers
// the request, enciphers its reply), so the difference is the engine's share.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchmarks/Hardware/EngineCounters.h"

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
// what `answer` makes of it.
class Echo {
public:
  template <class F>
  explicit Echo(F answer) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = makeSocketAddress(INADDR_LOOPBACK, 0);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this, answer] {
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

void TE1RoundTripThroughTheEngine(benchmark::State& state) {
  TIvcMainThread::Instance().UseCoreLoop();
  const std::array<std::uint8_t, 32> keyBytes = benchKey();
  const TIvcGost deviceCipher(keyBytes, kIvcGostDesSubstitutionBox);
  Echo device([&](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) { return answerTE1(deviceCipher, in, out); });

  auto manager = std::make_unique<TIvhMcManager>();
  bench::FinishedCounter counter;
  TIvcSubscriptionRequest request;
  request.Init(nullptr, &TIvhMcEventJobFinished::classRecord, TIvcInstanceState::ivcInstanceCreated,
               ivcSourceOwnClient, false, nullptr, TIvcNotificationHandler::bind<&bench::FinishedCounter::onEvent>(&counter));
  TIvcSubscriptionId id, finalizedId;
  manager->Subscribe(request, id);
  request.Class = &TIvhMcEventInstanceFinalized::classRecord;
  manager->Subscribe(request, finalizedId);

  auto* key = TIvhTE1McKey::Create(manager.get(), 0, kIvcGostDesSubstitutionBox, keyBytes);
  auto* nativeDevice = TIvhNativeMcDevice::Create(manager.get(), 0, kSerial);
  auto* port = TIvhMcObjectExternal::Make<TIvhMcPortUDP>(manager.get(), std::uint16_t{0});
  TIvhTE1McKey* keys[] = {key};
  auto* connection = TIvhMcObjectExternal::Make<TIvhMcConnectionUDP>(
      manager.get(), port, INADDR_LOOPBACK, device.Port(), std::chrono::milliseconds::zero(), std::make_unique<MemoryCommand>(),
      std::make_unique<TIvhTE1McProtocol>(keys, 1024, kDataAddress, 0, kIdA), nativeDevice);

  bench::timeJobsOfRequests(state, *manager, counter, kRequests,
                            [&] { return std::make_unique<MemoryTask>(connection, kRequest); });

  manager->Unsubscribe(id);
  manager->Unsubscribe(finalizedId);
  connection->Release();
  port->Release();
  nativeDevice->Release();
  key->Release();
  manager.reset();
}
BENCHMARK(TE1RoundTripThroughTheEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same datagrams with nothing but the sockets on the workstation's side:
// one TE1 request enciphered before the clock starts and sent again and
// again; the device answers each as above.
void BareUdpPingPong(benchmark::State& state) {
  const TIvcGost cipher(benchKey(), kIvcGostDesSubstitutionBox);
  Echo device([&](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) { return answerTE1(cipher, in, out); });
  std::array<std::uint8_t, 2048> request{};
  const std::uint8_t* text = reinterpret_cast<const std::uint8_t*>(kRequest);
  const TIvhTE1McItem items[] = {{TIvhTE1McTag::Data, std::span(&kDataAddress, 1), std::span(text, sizeof kRequest - 1)}};
  const std::size_t requestSize = EncodeTE1Packet(cipher, TIvhTE1McPacketType::Request, 0, {}, 0xFF, 0x00, items, request);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = makeSocketAddress(INADDR_LOOPBACK, device.Port());
  std::array<std::uint8_t, 2048> in{};
  bench::ProcessCost cost;
  cost.Resume();
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      ::sendto(fd, request.data(), requestSize, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) {
        state.SkipWithError("no answer");
        break;
      }
      benchmark::DoNotOptimize(::recv(fd, in.data(), in.size(), 0));
    }
  }
  cost.Pause();
  state.SetItemsProcessed(state.iterations() * kRequests);
  cost.Report(state, state.iterations() * kRequests);
  ::close(fd);
}
BENCHMARK(BareUdpPingPong)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace Ivra
