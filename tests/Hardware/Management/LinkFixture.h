// An engine with in-memory devices, ports and connections, and a record of the
// engine events that reached the owner thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Hardware/Management/EngineFixture.h"
#include "Hardware/Management/MemoryLink.h"

namespace Ivra::testing_support {

class LinkFixture : public EngineFixture {
protected:
  struct Seen {
    TClass Class;
    TObject* Source;
    int State;  // a finished job's state, else -1
  };

  void SetUp() override {
    EngineFixture::SetUp();
    TIvcSubscriptionRequest request;
    request.Init(nullptr, &TIvhMcEventExternal::classRecord, TIvcInstanceState::ivcInstanceCreated, ivcSourceOwnClient,
                 false, nullptr, TIvcNotificationHandler::bind<&LinkFixture::onEvent>(this));
    ASSERT_TRUE(manager->Subscribe(request, subscription_));
  }
  void TearDown() override {
    manager->Unsubscribe(subscription_);
    EngineFixture::TearDown();
  }

  void onEvent(TObject*, const TIvcNotification& notification) {
    auto* event = static_cast<TIvhMcEventExternal*>(notification.Instance);
    int state = -1;
    if (event->inheritsFrom(&TIvhMcEventJobFinished::classRecord))
      state = static_cast<int>(static_cast<TIvhMcEventJobFinished*>(event)->State);
    seen.push_back({event->classType(), event->Source(), state});
  }

  // Events of the class (or descendants) from the source seen so far.
  int count(TClass cls, const TObject* source = nullptr) const {
    int n = 0;
    for (const Seen& s : seen)
      if (s.Class->inheritsFrom(cls) && (!source || s.Source == source)) ++n;
    return n;
  }

  // A device holding identifier `id`.
  MemoryDevice* makeDevice(std::uint8_t id) {
    auto* device = TIvhMcObjectExternal::Make<MemoryDevice>(manager.get());
    inWorker([&] { device->AddIdentifier(id); });
    return device;
  }
  // A port set up by `configure` before it is attached.
  template <class F>
  MemoryPort* makePort(bool releaseWhileAwaitingReply, F configure) {
    auto* port = TIvhMcObjectExternal::Make<MemoryPort>(nullptr, releaseWhileAwaitingReply);
    configure(*port);
    port->Attach(manager.get());
    return port;
  }
  MemoryPort* makePort(bool releaseWhileAwaitingReply = true) {
    return makePort(releaseWhileAwaitingReply, [](MemoryPort&) {});
  }
  MemoryConnection* makeConnection(MemoryPort* port, MemoryDevice* device, const MemoryConnection::Options& options = {}) {
    auto* connection = TIvhMcObjectExternal::Make<MemoryConnection>(manager.get(), port, device, options);
    inWorker([] {});  // initialized
    return connection;
  }

  TIvhMcJob* startJob(std::unique_ptr<TIvhMcTask> root) {
    return TIvhMcObjectExternal::Make<TIvhMcJob>(manager.get(), std::move(root));
  }
  // Waits for the job's finished event; answers its state (-1 when none came).
  int waitFinished(TIvhMcJob* job, int timeoutMs = kWaitMs) {
    int state = -1;
    runUntil(
        [&] {
          for (const Seen& s : seen)
            if (s.Source == job && s.State >= 0) state = s.State;
          return state >= 0;
        },
        timeoutMs);
    return state;
  }
  std::string jobText(TIvhMcJob* job) {
    std::string text;
    inWorker([&] { text = job->GetText(); });
    return text;
  }
  std::vector<MemoryPort::Sent> sentOn(MemoryPort* port) {
    std::vector<MemoryPort::Sent> sent;
    inWorker([&] { sent = port->SentPackets; });
    return sent;
  }

  // The port answers every request it sends with `reply` for the sender's device.
  static void answerWith(MemoryPort& port, std::uint8_t deviceId, std::string reply) {
    port.OnSend = [deviceId, reply](MemoryPort& p, const MemoryPort::Sent& sent) {
      if (sent.Bytes.empty() || sent.Bytes[0] != 'Q') return;
      p.QueueToWorker([&p, packet = incomingPacket(deviceId, 0, reply)] { p.FeedParsers(packet); });
    };
  }

  std::vector<Seen> seen;

private:
  TIvcSubscriptionId subscription_;
};

inline constexpr int kSucceeded = static_cast<int>(TIvhMcTaskState::Succeeded);
inline constexpr int kFailed = static_cast<int>(TIvhMcTaskState::Failed);
inline constexpr int kCancelled = static_cast<int>(TIvhMcTaskState::Cancelled);

} // namespace Ivra::testing_support
