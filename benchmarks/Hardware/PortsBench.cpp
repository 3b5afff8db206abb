// The engine's own cost per request through an in-memory port: the request is
// queued on the port, sent, its reply matched and the task finished, all in
// the worker. Against it, a bare loop that does the same bookkeeping with
// plain function calls, and the memory a protocol task takes.
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchmarks/Hardware/EngineCounters.h"

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Hardware/Management/MemoryLink.h"

namespace Ivra {
namespace {

using testing_support::incomingPacket;
using testing_support::MemoryConnection;
using testing_support::MemoryDevice;
using testing_support::MemoryPort;
using testing_support::MemoryTask;

constexpr int kRequests = 1000;  // per job

void ProtocolTaskRoundTrip(benchmark::State& state) {
  TIvcMainThread::Instance().UseCoreLoop();
  auto manager = std::make_unique<TIvhMcManager>();
  bench::FinishedCounter counter;
  TIvcSubscriptionRequest request;
  request.Init(nullptr, &TIvhMcEventJobFinished::classRecord, TIvcInstanceState::ivcInstanceCreated,
               ivcSourceOwnClient, false, nullptr, TIvcNotificationHandler::bind<&bench::FinishedCounter::onEvent>(&counter));
  TIvcSubscriptionId id;
  manager->Subscribe(request, id);
  request.Class = &TIvhMcEventInstanceFinalized::classRecord;
  TIvcSubscriptionId finalizedId;
  manager->Subscribe(request, finalizedId);

  auto* device = TIvhMcObjectExternal::Make<MemoryDevice>(manager.get());
  std::atomic<bool> ready{false};
  manager->QueueToWorker([&] {
    device->AddIdentifier(1);
    ready = true;
  });
  runLoopUntil([&] { return ready.load(); }, 5000);
  auto* port = TIvhMcObjectExternal::Make<MemoryPort>(nullptr, true);
  const std::vector<std::uint8_t> reply = incomingPacket(1, 0, "Rdone");
  port->OnSend = [&reply](MemoryPort& p, const MemoryPort::Sent&) {
    p.SentPackets.clear();
    p.QueueToWorker([&p, &reply] { p.FeedParsers(reply); });
  };
  port->Attach(manager.get());
  auto* connection =
      TIvhMcObjectExternal::Make<MemoryConnection>(manager.get(), port, device, MemoryConnection::Options{.ReplyTimeout = std::chrono::minutes(1)});

  // Only the engine's part is timed: the client makes the tasks and frees
  // the job outside the measurement.
  bench::timeJobsOfRequests(state, *manager, counter, kRequests,
                            [&] { return std::make_unique<MemoryTask>(connection, "read 512"); });
  state.counters["bytes_per_task"] = sizeof(MemoryTask);

  manager->Unsubscribe(id);
  manager->Unsubscribe(finalizedId);
  connection->Release();
  port->Release();
  device->Release();
  manager.reset();
}
BENCHMARK(ProtocolTaskRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bookkeeping as plain calls: the payload copied into the task,
// framed, queued, taken, "sent", the reply matched and the state set.
void BareRequestLoop(benchmark::State& state) {
  struct Request {
    std::array<std::uint8_t, kIvhMcPacketBufferSize> payload;
    std::array<std::uint8_t, kIvhMcPacketBufferSize> framed;
    std::size_t payloadLength = 0;
    std::size_t framedLength = 0;
    int state = 0;
  };
  static const char text[] = "read 512";
  const std::vector<std::uint8_t> reply = incomingPacket(1, 0, "Rdone");
  // The requests are made once: like the engine's benchmark, this one times
  // the work per request, not the client's allocation.
  std::vector<std::unique_ptr<Request>> requests;
  for (int i = 0; i < kRequests; ++i) {
    auto r = std::make_unique<Request>();
    std::memcpy(r->payload.data(), text, sizeof text - 1);
    r->payloadLength = sizeof text - 1;
    requests.push_back(std::move(r));
  }
  std::deque<Request*> queue;
  std::vector<std::uint8_t> wire;
  for (auto _ : state) {
    for (auto& r : requests) {
      r->framed[0] = 'Q';
      std::memcpy(r->framed.data() + 1, r->payload.data(), r->payloadLength);
      r->framedLength = r->payloadLength + 1;
      queue.push_back(r.get());
      Request* next = queue.front();
      queue.pop_front();
      wire.assign(next->framed.begin(), next->framed.begin() + static_cast<std::ptrdiff_t>(next->framedLength));
      benchmark::DoNotOptimize(wire.data());
      next->state = 1;
      if (reply[0] == 1 && reply[1] == 0 && reply[2] == 'R') next->state = 2;
    }
    benchmark::DoNotOptimize(requests.back()->state);
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BareRequestLoop)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Ivra
