// What the device simulator reports through the engine (its state and its
// event log) ends up as the stored state of a domain device and as stored
// events, as a pane's connection applies it on the owner thread.
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/RS232.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T5B.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Classes.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"
#include "Hardware/Application/DomainStore.h"
#include "Hardware/Management/LinkFixture.h"
#include "Hardware/SimulatorProcess.h"

namespace Ivra {
namespace {

using testing_support::kSucceeded;

// The longest wait in milliseconds, used for each job and for the pushed state.
constexpr int kJobWaitMs = 30000;
// Given to the simulator as the length of its log and later expected as the number of stored
// events, so both uses have to stay on this one constant.
constexpr int kLogRecords = 40;
// The simulator and the engine's device are both given this serial.
const TIvhNativeMcSerial kSerial{{0x00, 0x18, 0x01, 0x02, 0x03, 0x04}};

// Joins two sides: engine notifications come in through the link fixture's manager, and the
// handlers write them to a domain store with one device.
class DomainFromSimulator : public testing_support::LinkFixture {
protected:
  [[nodiscard]] double timeScale() const override { return 1.0; }

  void SetUp() override {
    LinkFixture::SetUp();
    subscribe(&TIvhNativeMcEventLogPublish::classRecord,
              TIvcNotificationHandler::bind<&DomainFromSimulator::onLog>(this), logSubscription_);
    subscribe(&TIvhNativeMcEventSourceStatePublish::classRecord,
              TIvcNotificationHandler::bind<&DomainFromSimulator::onStates>(this), stateSubscription_);
  }
  // The handlers are bound to this object, so they are taken off while the manager is still there,
  // before the base class tears down.
  void TearDown() override {
    manager->Unsubscribe(logSubscription_);
    manager->Unsubscribe(stateSubscription_);
    LinkFixture::TearDown();
  }

  // Subscribes to the creation of instances of one class. A failed ASSERT leaves only this helper,
  // so SetUp would carry on after it.
  void subscribe(TClass cls, TIvcNotificationHandler handler, TIvcSubscriptionId& id) {
    TIvcSubscriptionRequest request;
    request.Init(nullptr, cls, TIvcInstanceState::ivcInstanceCreated, ivcSourceOwnClient, false, nullptr, handler);
    ASSERT_TRUE(manager->Subscribe(request, id));
  }

  // As the connection does: each report in one change block of the domain client.
  void onLog(TObject*, const TIvcNotification& notification) {
    store.change([&] {
      for (const TIvhNativeMcLogRecord& r : static_cast<TIvhNativeMcEventLogPublish*>(notification.Instance)->Records)
        device->CreateEvent(store.client, r);
    });
  }
  void onStates(TObject*, const TIvcNotification& notification) {
    store.change([&] {
      for (const TIvhNativeMcSourceState& s : static_cast<TIvhNativeMcEventSourceStatePublish*>(notification.Instance)->States)
        device->ApplySourceStates(store.client, s);
    });
  }

  // The text is filled in whatever state the job ends in, so a caller can print it with a failed
  // check.
  int run(std::unique_ptr<TIvhMcTask> task, std::string& text) {
    TIvhMcJob* job = startJob(std::move(task));
    const int state = waitFinished(job, kJobWaitMs);
    text = jobText(job);
    return state;
  }

  testing_support::DomainStore store;
  // Uses the store from its initializer and so must stay below it. Type 577 is also what the
  // simulator is started with.
  TIvhNativeDevice* device = store.add(TIvhNativeDevice::Create(&store.client, 577));
  testing_support::SimulatorFolder folder_{testing_support::simulatorKey(1), testing_support::simulatorKey(3)};

private:
  TIvcSubscriptionId logSubscription_;
  TIvcSubscriptionId stateSubscription_;
};

TEST_F(DomainFromSimulator, StateAndLogBecomeStoredStateAndEvents) {
  auto simulator = folder_.Start({"--type", "577", "--serial", kSerial.ToString(), "--serial-link", "ttyDomain",
                                  "--log-records", std::to_string(kLogRecords)});
  // The simulator reports on one line that it is up, followed by the port to open. "ready " is six
  // characters long, so substr(6) below leaves just the port.
  const std::string ready = simulator->readLine();
  ASSERT_TRUE(ready.starts_with("ready ")) << ready;
  auto* port = TIvhMcPortRS232::Create(manager.get(), 115200, 1, ready.substr(6));
  auto* engineDevice = TIvhNativeMcDevice::Create(manager.get(), 0x25, kSerial);
  auto* connection = TIvhMcObjectExternal::Make<TIvhMcConnectionRS232>(
      manager.get(), port, std::chrono::milliseconds::zero(), std::make_unique<TIvhHalvaneMcProtocol>(),
      std::make_unique<TIvhT5BMcProtocol>(1), engineDevice);
  inWorker([] {});
  // The cast is unchecked: it relies on the connection's command protocol being the Sembrik one
  // for this device.
  auto* protocol = static_cast<TIvhSembrikMcProtocol*>(connection->Command());

  std::string text;
  // Puts the device into a known mode first, so the state pushed afterwards has one expected
  // result, Enabled.
  const TIvhNativeMcSourceState operating = DeviceStateRecord(SembrikState::kModeOperating);
  ASSERT_EQ(run(std::make_unique<TIvhSembrikMcTaskStateSet>(protocol, std::span(&operating, 1)), text), kSucceeded) << text;
  // The device pushes its state, as it does on its own.
  simulator->signal(SIGUSR1);
  // The push arrives in its own time, so the test waits until the mask leaves Unknown, the value a
  // new device starts with. Only then can the exact mask be checked.
  EXPECT_TRUE(runUntil([&] { return device->StateMask != StateBit(TIvhStateCode::Unknown); }, kJobWaitMs));
  EXPECT_EQ(device->StateMask, StateBit(TIvhStateCode::Enabled));
  EXPECT_EQ(device->State, store.state(TIvhStateCode::Enabled));

  // The task itself stores nothing in the domain. The records reach the store through onLog, and
  // they must all have been applied by the time the job has finished, as the query follows without
  // a further wait.
  ASSERT_EQ(run(std::make_unique<TIvhSembrikMcTaskLogGetFull>(protocol), text), kSucceeded) << text;
  const TIvcInstanceDynArray events =
      TIvcQueryBuilder::Select(&TIvhEvent::classRecord).From(&store.client).Where(nullptr).OrderBy("Issued").ToArray();
  // The query has no filter, so a lost record and one stored twice both fail here.
  ASSERT_EQ(events.size(), std::size_t{kLogRecords});
  for (TObject* object : events) {
    const auto* event = static_cast<const TIvhEvent*>(object);
    EXPECT_FALSE(event->Text.empty());
    EXPECT_GT(event->Issued, 0);
  }
}

} // namespace
} // namespace Ivra
