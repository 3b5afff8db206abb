/*
 * Checks the native device classes: serial lookup, sub-devices, packed phone digits, state texts,
 * and the delivery and acknowledgement of log records. The test thread owns the manager and takes
 * events while it waits in runUntil; calls on devices and protocols go through inWorker to the
 * worker thread, which has run them by the time it returns. A log publish therefore crosses
 * threads twice: raised on the worker, handed to subscribers on the owner thread, then completed.
 * Listeners and counters live on the test's stack, so each subscription is removed before its test
 * returns.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Hardware/Management/LinkFixture.h"

namespace Ivra {
namespace {

using testing_support::LinkFixture;
using testing_support::MemoryPort;
using testing_support::MemoryTransport;

// The serials differ in their last byte alone, so a lookup that ignored that byte would mix the
// devices up.
TIvhNativeMcSerial serialOf(std::uint8_t last) { return {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, last}}; }

// A native command protocol that counts its acknowledgements.
class CountingCommand : public TIvhNativeMcProtocolCommand {
public:
  void AcknowledgePacket() override { ++Acks; }
  void HandlePacket(const TIvhMcReceivedPacket&) override {}
  // Atomic because the worker can acknowledge while the test thread polls the count in runUntil.
  std::atomic<int> Acks{0};
};

class NativeConnection : public TIvhMcConnectionLocal {
public:
  NativeConnection(TIvhMcPort* port, TIvhMcDevice* device, std::chrono::milliseconds replyTimeout)
      : TIvhMcConnectionLocal(port, true, replyTimeout, {}, std::make_unique<CountingCommand>(),
                              std::make_unique<MemoryTransport>(), device) {}
  [[nodiscard]] bool IsNetwork() const override { return false; }
  // The cast holds because the constructor installs a CountingCommand; a connection built with
  // another command would make it undefined behaviour.
  CountingCommand& command() const { return static_cast<CountingCommand&>(*Command()); }
};

class NativeClasses : public LinkFixture {
protected:
  TIvhMcDeviceManager* deviceManager() {
    // The cast is unchecked, so the class record searched for must be that of the type cast to.
    return static_cast<TIvhMcDeviceManager*>(manager->FindInternalObject(&TIvhMcDeviceManager::classRecord));
  }
  // Looks the serial up on the worker, where the tests also change serials, and hands the pointer
  // back; the tests only compare it with devices they created.
  TIvhNativeMcDevice* findInWorker(const TIvhNativeMcSerial& serial) {
    TIvhNativeMcDevice* found = nullptr;
    inWorker([&] { found = FindDeviceBySerial(deviceManager(), serial); });
    return found;
  }
  // The empty inWorker call lets the worker get through what creating the connection queued before
  // a test uses it. A reply time-out is a parameter because the job tests need a very long one and
  // a very short one.
  NativeConnection* makeNativeConnection(TIvhMcDevice* device,
                                         std::chrono::milliseconds replyTimeout = std::chrono::seconds(1)) {
    auto* connection = TIvhMcObjectExternal::Make<NativeConnection>(manager.get(), makePort(), device, replyTimeout);
    inWorker([] {});
    return connection;
  }
};

TEST_F(NativeClasses, SerialIdentifierAndText) {
  const TIvhNativeMcSerial serial = serialOf(0x5E);
  // The first serial byte is the lowest byte of the identifier: 00 1A 2B 3C 4D 5E fills the low 48
  // bits as 5E4D3C2B1A00, and 0x0100 stands in the 16 bits above.
  EXPECT_EQ(serial.Identifier(), 0x01005E4D3C2B1A00u);
  EXPECT_EQ(serial.ToString(), "00:1A:2B:3C:4D:5E");
  EXPECT_TRUE(TIvhNativeMcSerial{}.IsZero());
}

TEST_F(NativeClasses, ADeviceTakesOneSerialAndRefusesASecond) {
  TIvhNativeMcDevice* device = TIvhNativeMcDevice::Create(manager.get(), 0);
  inWorker([] {});
  EXPECT_EQ(findInWorker(serialOf(1)), nullptr);

  bool taken = false, again = false, second = false, zero = false;
  // The order matters: serial 1 must be in place before the repeat can count as no change and
  // before serial 2 and the zero serial can be refused.
  inWorker([&] {
    taken = TIvhNativeMcDevice::ChangeSerial(device, serialOf(1));
    again = TIvhNativeMcDevice::ChangeSerial(device, serialOf(1));  // the same: no change, no event
    second = TIvhNativeMcDevice::ChangeSerial(device, serialOf(2));
    zero = TIvhNativeMcDevice::ChangeSerial(device, {});
  });
  EXPECT_TRUE(taken);
  EXPECT_TRUE(again);
  EXPECT_FALSE(second);
  EXPECT_FALSE(zero);
  EXPECT_EQ(findInWorker(serialOf(1)), device);
  EXPECT_EQ(findInWorker(serialOf(2)), nullptr);
  EXPECT_EQ(device->Serial(), serialOf(1));

  // The two refused calls, serial 2 and the zero serial, account for the two events; the repeat of
  // serial 1 adds none.
  ASSERT_TRUE(runUntil([&] { return count(&TIvhNativeMcEventDeviceSerialSabotage::classRecord, device) == 2; }));
  EXPECT_EQ(count(&TIvhNativeMcEventDeviceSerialChanged::classRecord, device), 1);
}

TEST_F(NativeClasses, SetSerialReKeysRemovesAndAdds) {
  TIvhNativeMcDevice* device = TIvhNativeMcDevice::Create(manager.get(), 0, serialOf(1));
  TIvhNativeMcDevice* other = TIvhNativeMcDevice::Create(manager.get(), 0, serialOf(3));
  inWorker([] {});
  EXPECT_EQ(findInWorker(serialOf(1)), device);

  // Each flag starts at the opposite of what is expected of it, except taken, so a call that never
  // ran would show up.
  bool changed = false, unchanged = true, taken = true;
  inWorker([&] {
    changed = device->SetSerial(serialOf(2));
    unchanged = device->SetSerial(serialOf(2));
  });
  EXPECT_TRUE(changed);
  EXPECT_FALSE(unchanged);
  EXPECT_EQ(findInWorker(serialOf(1)), nullptr);
  EXPECT_EQ(findInWorker(serialOf(2)), device);

  // Unlike ChangeSerial, SetSerial accepts the zero serial: it takes the device out of the lookup
  // and leaves it without a serial.
  inWorker([&] { device->SetSerial({}); });
  EXPECT_EQ(findInWorker(serialOf(2)), nullptr);
  EXPECT_FALSE(device->HasSerial());

  // A serial another device holds stays with that device.
  inWorker([&] { taken = device->SetSerial(serialOf(3)); });
  // True although the lookup still yields the other device, so the result does not tell whether
  // the device can be found by that serial.
  EXPECT_TRUE(taken);
  EXPECT_EQ(findInWorker(serialOf(3)), other);
}

TEST_F(NativeClasses, HostSerialAndSubDevices) {
  TIvhNativeMcSerial host;
  inWorker([&] { EXPECT_FALSE(FindHostSerial(deviceManager(), host)); });
  TIvhNativeMcDevice* plain = TIvhNativeMcDevice::Create(manager.get(), 0, serialOf(7));
  auto* workstation = TIvhMcObjectExternal::Make<TIvhNativeMcHost>(manager.get(), std::uint16_t{0}, serialOf(9));
  TIvhNativeMcDeviceMaster* master = TIvhNativeMcDeviceMaster::Create(manager.get(), 0);
  TIvhNativeMcDevice* sub = TIvhNativeMcDevice::Create(manager.get(), 0);
  inWorker([&] { master->AddSubDevice(4, sub); });
  inWorker([&] {
    // The plain device with serial 7 was created first, yet the answer is 9: only the
    // TIvhNativeMcHost object counts as a host.
    EXPECT_TRUE(FindHostSerial(deviceManager(), host));
    EXPECT_EQ(master->FindSubDevice(4), sub);
    EXPECT_EQ(master->FindSubDevice(5), nullptr);
  });
  EXPECT_EQ(host, serialOf(9));
  (void)plain;
  (void)workstation;

  // A sub-device released on its own leaves its master's list.
  sub->Release();
  // Release does not finish the sub-device at once; the master's list is checked only after the
  // finalization event has arrived.
  ASSERT_TRUE(runUntil([&] { return count(&TIvhMcEventInstanceFinalized::classRecord, sub) == 1; }));
  inWorker([&] { EXPECT_EQ(master->FindSubDevice(4), nullptr); });
}

TEST_F(NativeClasses, PhoneDigits) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::vector<std::int32_t> indices;
    std::string text;
    int count;
  };
  // Each byte holds two digits, high nibble first, and F ends the number: 12 3F gives 1, 2, 3 and
  // stops. The count includes the closing NUL, hence 4 for "123" and 1 for an empty number.
  // Nibbles A and B become * and +, while C, D and E become blanks, so AB CD E0 gives six
  // characters and a count of 7.
  const std::vector<Case> cases = {
      {{0x12, 0x3F}, {0, 1}, "123", 4},
      {{0x3F, 0x12}, {1, 0}, "123", 4},             // taken in the order of the indices
      {{0xAB, 0xCD, 0xE0}, {0, 1, 2}, "*+   0", 7},  // no end nibble: still a counted NUL
      {{0xF1}, {0}, "", 1},
      {{0x12, 0x34}, {0, 9}, "12", 3},              // an index past the data ends the number
      {{0x12}, {}, "", 1},
  };
  for (const Case& c : cases) {
    TIvhNativeMcLogRecord record;
    SetPhoneDigits(record, c.data, c.indices);
    EXPECT_EQ(record.PhoneDigits[0], c.count) << c.text;
    EXPECT_EQ(CountedDigitsToString(record.PhoneDigits), c.text);
    EXPECT_TRUE(record.Flags & TIvhNativeMcLogRecord::ivhPhoneDigits);
  }

  // Far more digits than the buffer holds: cut, still terminated.
  std::vector<std::uint8_t> many(200, 0x55);
  std::vector<std::int32_t> order(many.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
  TIvhNativeMcLogRecord record;
  SetPhoneDigits(record, many, order);
  EXPECT_EQ(record.PhoneDigits[0], TIvhNativeMcLogRecord::kPhoneDigitsCapacity);
  EXPECT_EQ(CountedDigitsToString(record.PhoneDigits), std::string(TIvhNativeMcLogRecord::kPhoneDigitsCapacity - 1, '5'));

  EXPECT_EQ(CountedDigitsToString(std::vector<std::uint8_t>{0}), "");
  // The count byte says 9 but two characters follow, so reading must stop at the end of the data
  // as well as at the count.
  EXPECT_EQ(CountedDigitsToString(std::vector<std::uint8_t>{9, '1', '2'}), "12");  // a count past the data
}

// The log writer is a plain function and cannot capture, so it reaches the running test's vector
// through this pointer; null means messages are discarded.
std::vector<std::string>* engineLog = nullptr;
void captureEngineLog(std::string_view message, std::string_view argument, int) {
  // Three characters of the argument are enough to recognise it, and keep the expected string
  // short for a text of 300.
  if (engineLog) engineLog->push_back(std::string(message) + "|" + std::string(argument.substr(0, 3)));
}

TEST_F(NativeClasses, ALongStateTextIsCutAndLogged) {
  std::vector<std::string> log;
  engineLog = &log;
  SetEngineLogWriter(&captureEngineLog);
  TIvhNativeMcSourceState state(3, 12);
  state.SetText(std::string(300, 'x'));
  // The writer is removed before the pointer is cleared and the vector goes away, so no later
  // message can reach a dead vector.
  SetEngineLogWriter(nullptr);
  engineLog = nullptr;
  EXPECT_EQ(state.GetText(), std::string(254, 'x'));
  EXPECT_TRUE(state.Flags & TIvhNativeMcSourceState::ivhText);
  EXPECT_EQ(log, std::vector<std::string>{"State text is being trunctated|xxx"});

  state.SetStateBit(39);
  EXPECT_TRUE(state.StateBit(39));
  EXPECT_FALSE(state.StateBit(38));
  // Bit 39 lies in byte 39 / 8 = 4 at position 39 % 8 = 7, which is 0x80.
  EXPECT_EQ(state.StateSet[4], 0x80);
}

TEST_F(NativeClasses, LogRecordsAreAcknowledgedOnlyAfterTheOwnerTookThem) {
  TIvhNativeMcDevice* device = TIvhNativeMcDevice::Create(manager.get(), 0, serialOf(1));
  NativeConnection* connection = makeNativeConnection(device);
  CountingCommand& command = connection->command();

  bool raise = false;
  int acksAtDispatch = -1;
  struct Listener {
    bool* raise;
    int* acksAtDispatch;
    CountingCommand* command;
    int calls = 0;
    void onEvent(TObject*, const TIvcNotification&) {
      ++calls;
      *acksAtDispatch = command->Acks;
      if (*raise) throw Exception("owner refused the records");
    }
  } listener{&raise, &acksAtDispatch, &command};
  // The failing subscriber stops the dispatch, so it counts for itself.
  TIvcSubscriptionRequest request;
  request.Init(nullptr, &TIvhNativeMcEventLogPublish::classRecord, TIvcInstanceState::ivcInstanceCreated,
               ivcSourceOwnClient, false, nullptr, TIvcNotificationHandler::bind<&Listener::onEvent>(&listener));
  TIvcSubscriptionId id;
  ASSERT_TRUE(manager->Subscribe(request, id));

  inWorker([&] { command.PublishLog(TIvhNativeMcLogRecordDynArray(2)); });
  // Two records in one publish bring one acknowledgement: it belongs to the batch, not to the
  // record.
  ASSERT_TRUE(runUntil([&] { return command.Acks == 1; }));
  EXPECT_EQ(acksAtDispatch, 0);

  raise = true;
  inWorker([&] { command.PublishLog(TIvhNativeMcLogRecordDynArray(1)); });
  ASSERT_TRUE(runUntil([&] { return listener.calls == 2; }));
  inWorker([] {});  // a completion would have been queued by now
  // The handler threw, so the count stays at 1 and the device is not told that the records were
  // taken.
  EXPECT_EQ(command.Acks, 1);

  // No records: acknowledged at once.
  inWorker([&] { command.PublishLog({}); });
  // No runUntil is needed: with nothing to hand to the owner, the acknowledgement happens inside
  // the PublishLog call itself.
  EXPECT_EQ(command.Acks, 2);
  manager->Unsubscribe(id);
}

// A handler that lets the records' connection go has queued the connection's
// finalization ahead of the completion, which would then run on a finalized
// connection, or on one the owner has freed meanwhile: it is dropped.
TEST_F(NativeClasses, NoCompletionRunsAfterTheHandlerLetTheConnectionGo) {
  TIvhNativeMcDevice* device = TIvhNativeMcDevice::Create(manager.get(), 0, serialOf(1));
  NativeConnection* connection = makeNativeConnection(device);
  struct Listener {
    TIvhMcConnectionLocal* connection;
    void onEvent(TObject*, const TIvcNotification&) { connection->Release(); }
  } listener{connection};
  TIvcSubscriptionRequest request;
  request.Init(nullptr, &TIvhNativeMcEventLogPublish::classRecord, TIvcInstanceState::ivcInstanceCreated,
               ivcSourceOwnClient, false, nullptr, TIvcNotificationHandler::bind<&Listener::onEvent>(&listener));
  TIvcSubscriptionId id;
  ASSERT_TRUE(manager->Subscribe(request, id));

  std::atomic<int> completed{0};
  struct Completion {
    std::atomic<int>* count;
    void done(TIvhMcEventExternal*) { ++*count; }
  } completion{&completed};
  inWorker([&] {
    // Raised directly instead of through PublishLog so that the test can pass its own completion
    // and count its runs.
    TIvhMcEventExternal::Raise<TIvhNativeMcEventLogPublish>(connection, connection->Command(),
                                                            TIvhNativeMcLogRecordDynArray(1),
                                                            TIvhMcEventCompletion::bind<&Completion::done>(&completion));
  });
  // Finalization is awaited first; checking the count earlier would prove nothing, as the
  // completion might merely be late.
  ASSERT_TRUE(runUntil([&] { return count(&TIvhMcEventInstanceFinalized::classRecord, connection) == 1; }));
  inWorker([] {});  // a completion would have run by now
  EXPECT_EQ(completed, 0);
  manager->Unsubscribe(id);
}

// Records a task publishes are completed even when the owner thread failed
// on them (the task must go on), and dropped once the task's job has gone.
TEST_F(NativeClasses, ATaskPublishersRecordsCompleteEvenWhenTheDispatchFailed) {
  TIvhNativeMcDevice* device = TIvhNativeMcDevice::Create(manager.get(), 0, serialOf(1));
  // A request whose reply would take 100,000 engine seconds: its job outlives the test.
  NativeConnection* connection = makeNativeConnection(device, testing_support::EngineTime(std::chrono::seconds(100)));
  // The job has to stay alive because its root task is the publisher of the records below.
  TIvhMcJob* job = startJob(std::make_unique<testing_support::MemoryTask>(connection, "x"));
  inWorker([] {});

  struct Listener {
    int calls = 0;
    void onEvent(TObject*, const TIvcNotification&) {
      ++calls;
      throw Exception("owner refused the records");
    }
  } listener;
  TIvcSubscriptionRequest request;
  request.Init(nullptr, &TIvhNativeMcEventLogPublish::classRecord, TIvcInstanceState::ivcInstanceCreated,
               ivcSourceOwnClient, false, nullptr, TIvcNotificationHandler::bind<&Listener::onEvent>(&listener));
  TIvcSubscriptionId id;
  ASSERT_TRUE(manager->Subscribe(request, id));

  std::atomic<int> completed{0};
  struct Completion {
    std::atomic<int>* count;
    void done(TIvhMcEventExternal*) { ++*count; }
  } completion{&completed};
  auto publish = [&] {
    // The publisher here is a task, not the connection's command. That is what makes the
    // completion run despite the handler's exception.
    TIvhMcEventExternal::Raise<TIvhNativeMcEventLogPublish>(connection, job->RootTask(),
                                                            TIvhNativeMcLogRecordDynArray(1),
                                                            TIvhMcEventCompletion::bind<&Completion::done>(&completion));
  };
  inWorker(publish);
  ASSERT_TRUE(runUntil([&] { return completed == 1; }));
  EXPECT_EQ(listener.calls, 1);

  // Published while the job is still running, but taken on the owner thread
  // only after the job was let go: dropped unread.
  std::atomic<bool> raised{false};
  // Queued without waiting in runUntil, which would dispatch the event at once. Setting the flag
  // after publish() guarantees that the event was raised before the job is released below.
  manager->QueueToWorker([&] {
    publish();
    raised = true;
  });
  while (!raised) std::this_thread::yield();  // the owner's queue is not run meanwhile
  job->Release();
  ASSERT_TRUE(runUntil([&] { return count(&TIvhMcEventInstanceFinalized::classRecord, job) == 1; }));
  inWorker([] {});
  // Both counts stay at the 1 left by the first publish: neither the handler nor the completion
  // ran for the second.
  EXPECT_EQ(listener.calls, 1);
  EXPECT_EQ(completed, 1);
  manager->Unsubscribe(id);
}

// A wait task's job: succeeds or fails with the wait.
TEST_F(NativeClasses, TheLogWaitEndsOnLogEmptyAndEachPublishStartsItsTimeOver) {
  TIvhNativeMcDevice* device = TIvhNativeMcDevice::Create(manager.get(), 0, serialOf(1));
  // 300 engine seconds: 300 ms here.
  NativeConnection* connection = makeNativeConnection(device, testing_support::EngineTime(std::chrono::milliseconds(300)));
  CountingCommand* command = &connection->command();

  // With no publish at all, the wait runs out its 300 ms and the job fails; this is the contrast
  // to the second job.
  TIvhMcJob* timedOut = startJob(std::make_unique<TIvhNativeMcTaskLogWaitEmpty>(command));
  EXPECT_EQ(waitFinished(timedOut), testing_support::kFailed);

  TIvhMcJob* job = startJob(std::make_unique<TIvhNativeMcTaskLogWaitEmpty>(command));
  // Logs keep coming for longer than one time-out.
  for (int i = 0; i < 4; ++i) {
    // The condition is never true, so this simply lets 150 ms pass while events are still handled.
    // Four rounds take about 600 ms, twice the time-out, but each gap is half of it, so the wait
    // survives only if every publish restarts its time.
    runUntil([] { return false; }, 150);
    inWorker([&] { command->PublishLog(TIvhNativeMcLogRecordDynArray(1)); });
  }
  // An empty publish means the log has been read to its end, which finishes the wait with success.
  inWorker([&] { command->PublishLog({}); });
  EXPECT_EQ(waitFinished(job), testing_support::kSucceeded);
}

} // namespace
} // namespace Ivra
