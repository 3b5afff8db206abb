/*
 * Drives connections over in-memory ports and devices to check activity reports, device
 * identifiers and cancellation. Engine state is changed and read mostly inside the worker through
 * inWorker, which returns once the call has run there. What follows later, such as a time-out or a
 * finalization, is awaited with runUntil on the events gathered in seen.
 */
#include <chrono>
#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Hardware/Conventional/Management/Connections/Local.h"
#include "Hardware/Management/LinkFixture.h"

namespace Ivra {
namespace {

using namespace std::chrono_literals;
using testing_support::EngineTime;
using testing_support::kCancelled;
using testing_support::LinkFixture;
using testing_support::MemoryConnection;
using testing_support::MemoryDevice;
using testing_support::MemoryPort;
using testing_support::MemoryTask;

class Connections : public LinkFixture {
protected:
  // Keeps the order of seen and drops other sources and classes, so the size of the result tells
  // how far the watchdog has come.
  std::vector<TClass> activityOf(const TIvhMcConnection* connection) const {
    std::vector<TClass> result;
    for (const Seen& s : seen)
      if (s.Source == connection && (s.Class == &TIvhMcEventConnectionActivityEstablished::classRecord ||
                                     s.Class == &TIvhMcEventConnectionActivityMissing::classRecord ||
                                     s.Class == &TIvhMcEventConnectionActivityRestore::classRecord))
        result.push_back(s.Class);
    return result;
  }
  void feed(MemoryPort* port, std::uint8_t device) {
    inWorker([&] { port->FeedParsers(testing_support::incomingPacket(device, 1, "Xhello")); });
  }
};

TEST_F(Connections, TheWatchdogReportsEstablishedMissingAndRestore) {
  MemoryDevice* watched = makeDevice(1);
  MemoryDevice* unwatched = makeDevice(2);
  MemoryPort* port = makePort();
  // The time-out is 100 / 0.001 = 100000 engine milliseconds, which last 100 ms of real time.
  MemoryConnection* connection = makeConnection(port, watched, {.ActivityTimeout = EngineTime(100ms)});
  MemoryConnection* silent = makeConnection(port, unwatched, {.ActivityTimeout = 0ms});  // no watchdog

  feed(port, 1);
  feed(port, 2);
  feed(port, 1);  // still Active: nothing new
  // The second event can only come from silence, so nothing may be fed while waiting for it.
  ASSERT_TRUE(runUntil([&] { return activityOf(connection).size() == 2; }));
  feed(port, 1);
  feed(port, 2);
  ASSERT_TRUE(runUntil([&] { return activityOf(connection).size() == 3; }));
  EXPECT_THAT(activityOf(connection),
              testing::ElementsAre(&TIvhMcEventConnectionActivityEstablished::classRecord,
                                   &TIvhMcEventConnectionActivityMissing::classRecord,
                                   &TIvhMcEventConnectionActivityRestore::classRecord));
  EXPECT_TRUE(activityOf(silent).empty());
  std::vector<std::string> delivered;
  // Both packets for device 2 arrived, so the missing activity events are not due to missing
  // traffic.
  inWorker([&] { delivered = silent->MemCommand().Unsolicited; });
  EXPECT_EQ(delivered.size(), 2u);
}

TEST_F(Connections, AnIdentifierBelongsToOneDevice) {
  MemoryDevice* first = makeDevice(5);
  MemoryDevice* second = makeDevice(5);  // already held: ignored
  inWorker([&] {
    TIvhMcDeviceManager* devices = first->DeviceManager();
    EXPECT_EQ(devices->FindDevice(5), first);
    second->AddIdentifier(6);
    // The new identifier comes first and the old one second, as the successful change from 5 to 7
    // below shows.
    first->ChangeIdentifier(6, 5);  // held by the other: the old one stays
    EXPECT_EQ(devices->FindDevice(5), first);
    EXPECT_EQ(devices->FindDevice(6), second);
    first->ChangeIdentifier(7, 5);
    EXPECT_EQ(devices->FindDevice(5), nullptr);
    EXPECT_EQ(devices->FindDevice(7), first);
    first->RemoveIdentifier(6);  // not its own: nothing
    EXPECT_EQ(devices->FindDevice(6), second);
    first->RemoveIdentifier(7);
    EXPECT_EQ(devices->FindDevice(7), nullptr);
    // By now the first device holds no identifier, yet the search by class still finds it.
    EXPECT_EQ(devices->FindDeviceOfClass(&MemoryDevice::classRecord), first);
  });
  second->Release();
  // Finalization completes after Release returns, so the index is read only once its event has
  // arrived.
  ASSERT_TRUE(runUntil([&] { return count(&TIvhMcEventInstanceFinalized::classRecord, second) == 1; }));
  inWorker([&] {
    EXPECT_EQ(first->DeviceManager()->FindDevice(6), nullptr);
    // The first device gave up 7 earlier and the second took 6 with it, which leaves the index
    // empty.
    EXPECT_EQ(first->DeviceManager()->Index().Count(), 0u);
  });
}

TEST_F(Connections, FinalizingAConnectionCancelsItsRunningAndWaitingTasks) {
  MemoryDevice* device = makeDevice(1);
  // Held completions keep the first request unanswered, so it is still running when the connection
  // is released.
  MemoryPort* port = makePort(true, [](MemoryPort& p) { p.HoldCompletions = true; });
  MemoryConnection* connection = makeConnection(port, device);
  // The first request is in flight; the second job waits for the device's lock.
  TIvhMcJob* running = startJob(std::make_unique<MemoryTask>(connection, "a"));
  TIvhMcJob* waiting = startJob(std::make_unique<MemoryTask>(connection, "b"));
  inWorker([&] { ASSERT_EQ(port->SentPackets.size(), 1u); });
  connection->Release();
  EXPECT_EQ(waitFinished(running), kCancelled);
  EXPECT_EQ(waitFinished(waiting), kCancelled);
  inWorker([&] {
    EXPECT_EQ(port->FirstConnection(), nullptr);
    EXPECT_EQ(port->PortState(), TIvhMcPortState::Inactive);
    // Still one packet: the waiting task was cancelled without ever sending its request.
    EXPECT_EQ(port->SentPackets.size(), 1u);
  });
}

} // namespace
} // namespace Ivra
