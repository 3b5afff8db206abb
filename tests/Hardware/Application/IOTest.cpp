/*
 * Tests the layer that runs device jobs for a user interface pane, from the choice of transport
 * and key up to a connection with a simulated device. One engine serves the whole process; it
 * makes a transport from a device type and a link, and finds the key for it in a key file. A
 * controller holds one connection and any number of jobs, and reports each job's start, progress
 * and end through a single callback. Engine work happens on a worker, while the callbacks arrive
 * when the main loop runs, so the tests keep running that loop until an expected line has been
 * heard. The later tests join the parts, first over an in-memory port and then against the
 * simulator process.
 */
#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Hardware/Application/IO.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/RS232.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/UDP.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T54.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/TE1.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"
#include "Hardware/Management/MemoryLink.h"
#include "Hardware/Management/TaskTreeFixture.h"
#include "Hardware/SimulatorProcess.h"

namespace Ivra {
namespace {

using namespace testing_support;
using S = TIvhMcTaskState;
using Kind = TIvhCaDeviceIOJobNotification;
using testing::ElementsAre;
using testing::IsEmpty;

// ---------------------------------------------------------------- manager

class DeviceIOManager : public testing::Test {
protected:
  // The keys are new random ones for each test and reach the engine only through the key file. The
  // loop and the log writer are set up first, before a test can create the engine.
  void SetUp() override {
    TIvcMainThread::Instance().UseCoreLoop();
    SetEngineLogWriter(&LogCapture::write);  // failed and cancelled jobs write there
    // Has to be a writable array, since mkdtemp replaces the X characters in place with the name
    // it chose.
    char pattern[] = "/tmp/ivra-io-keys-XXXXXX";
    root_ = ::mkdtemp(pattern);
    std::random_device random;
    TIvcCipherKey t54;
    for (auto& b : t54) b = static_cast<std::uint8_t>(random());
    // Kept in the fixture, unlike the other key, because the link test plays the device and has to
    // encrypt with the same key.
    for (auto& b : te1Key_) b = static_cast<std::uint8_t>(random());
    writeKeys("t54 = " + BytesToHex(t54) + "\nte1 = " + BytesToHex(te1Key_) + "\n");
  }
  // The order matters. The engine goes first, while its key file and the log writer are still
  // there, since jobs it cancels on the way may write to the log. The captured log is emptied last
  // so that the next test starts without it.
  void TearDown() override {
    TIvcSingletonManager::ReleaseAll();  // the engine and its key objects go here
    UseKeyFile({});
    std::filesystem::remove_all(root_);
    SetEngineLogWriter(nullptr);
    LogCapture::instance().take();
  }

  // Replaces the whole file, so a test can take keys away or bring them back. The temporary stream
  // closes at the end of its statement, so the text is on disk before the file is put to use.
  void writeKeys(const std::string& text) {
    const std::string file = (root_ / "keys").string();
    std::ofstream(file) << text;
    ::chmod(file.c_str(), 0600);
    UseKeyFile(file);
  }

  // Static, so the lambdas in the assertion test can call it without capturing the fixture.
  static std::unique_ptr<TIvhMcProtocolTransport> transport(std::int32_t typeId, std::uint8_t network) {
    return TIvhCaDeviceIOManager::Instance().CreateTransport(FindDeviceDescriptorByTypeId(typeId), network);
  }

  TIvcCipherKey te1Key_;
  std::filesystem::path root_;
};

TEST_F(DeviceIOManager, OneEngineForTheProcess) {
  TIvhCaDeviceIOManager& manager = TIvhCaDeviceIOManager::Instance();
  EXPECT_EQ(&TIvhCaDeviceIOManager::Instance(), &manager);
  EXPECT_EQ(TIvhCaDeviceIOManager::Peek(), &manager);
  EXPECT_TRUE(manager.IsOwnerThread());
}

TEST_F(DeviceIOManager, TransportFollowsTheRowAndTheLink) {
  // T54 payloads are worked out in whole groups of eight bytes, seven of them usable: for 248, 234
  // / 8 is 29, times 7 is 203, less 11 is 192. The integer division has to come before the
  // multiplication. For TE1 the serial value is 256 - 23 - 1 = 232, while the network value starts
  // from 1023, not from 1047 - 23 = 1024. The last column is not used for T54.
  struct Case {
    std::int32_t typeId;
    std::uint8_t network;
    bool te1;
    int maxPayload;  // follows the packet size the protocol was given
    std::uint8_t idA;
  } cases[] = {
      // TE1 record: serial 256, network 1047; link value 9 on a serial line, 2 on the network.
      {582, kIvhCaLinkSerial, true, 256 - 23 - 1, 9},
      {582, kIvhCaLinkNetwork, true, 1023 - 1, 2},
      // T54 records: 248 / 1036 and 120 / 120.
      {85, kIvhCaLinkSerial, false, (248 - 14) / 8 * 7 - 11, 0},
      {85, kIvhCaLinkNetwork, false, (1036 - 14) / 8 * 7 - 11, 0},
      {48, kIvhCaLinkNetwork, false, (120 - 14) / 8 * 7 - 11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.typeId << " link " << int(c.network));
    const auto protocol = transport(c.typeId, c.network);
    ASSERT_TRUE(protocol);
    EXPECT_EQ(protocol->MaxPayload(), c.maxPayload);
    // Asked for after the transport was made, as making it is what creates the key object. The
    // checks below then compare addresses, so the protocol has to use this very object and not an
    // equal copy.
    TIvhMcObjectExternal* key = TIvhCaDeviceIOManager::Instance().KeyObject(
        DeviceDescriptorKey(FindDeviceDescriptorByTypeId(c.typeId)));
    if (c.te1) {
      // The cast doubles as the check that the device type led to the right protocol class.
      auto* te1 = dynamic_cast<TIvhTE1McProtocol*>(protocol.get());
      ASSERT_NE(te1, nullptr);
      EXPECT_EQ(te1->IdA(), c.idA);
      EXPECT_EQ(te1->IdB(), 0);
      EXPECT_THAT(te1->Keys(), ElementsAre(key));
      EXPECT_EQ(static_cast<TIvhTE1McKey*>(key)->Kind(), 0);
    } else {
      auto* t54 = dynamic_cast<TIvhT54McProtocol*>(protocol.get());
      ASSERT_NE(t54, nullptr);
      EXPECT_EQ(t54->BusAddress(), 1);
      EXPECT_EQ(t54->Key(), key);
    }
  }
}

// Compares the addresses of the key objects. Two types with different transport records and
// different links still share one object when they name the same key record.
TEST_F(DeviceIOManager, TypesNamingOneKeyRecordShareOneKeyObject) {
  const auto a = transport(85, kIvhCaLinkSerial);    // T54, transport record 2
  const auto b = transport(48, kIvhCaLinkNetwork);   // T54, transport record 3, the same key record
  const auto c = transport(582, kIvhCaLinkSerial);   // TE1
  const auto d = transport(577, kIvhCaLinkNetwork);  // TE1
  EXPECT_EQ(static_cast<TIvhT54McProtocol*>(a.get())->Key(), static_cast<TIvhT54McProtocol*>(b.get())->Key());
  EXPECT_EQ(static_cast<TIvhTE1McProtocol*>(c.get())->CurrentKey(),
            static_cast<TIvhTE1McProtocol*>(d.get())->CurrentKey());
  // The two key objects have different pointer types, so both are turned into plain addresses for
  // the comparison.
  EXPECT_NE(static_cast<const void*>(static_cast<TIvhT54McProtocol*>(a.get())->Key()),
            static_cast<const void*>(static_cast<TIvhTE1McProtocol*>(c.get())->CurrentKey()));
}

// A type without a key, or a link value that is neither of the two constants, is a mistake in the
// calling code. It has to raise an assertion whose text names the unit, unlike a key missing from
// the file, which raises an ordinary exception.
TEST_F(DeviceIOManager, RowsWithoutKeyAndUnknownLinksAreProgrammingErrors) {
  const auto assertion = testing::Throws<EAssertionFailed>(
      testing::Property(&EAssertionFailed::what, testing::HasSubstr("Ivra.Hardware.Application.IO")));
  EXPECT_THAT([] { (void)transport(0, kIvhCaLinkSerial); }, assertion);   // the default row
  EXPECT_THAT([] { (void)transport(47, kIvhCaLinkSerial); }, assertion);  // named only
  EXPECT_THAT([] { (void)transport(582, 2); }, assertion);
}

// After the failure no key object may be left for the record. If the engine remembered the
// failure, a key file supplied later would not help until a restart.
TEST_F(DeviceIOManager, AMissingKeyRaisesAndIsNotRemembered) {
  writeKeys("# no keys yet\n");
  EXPECT_THROW((void)transport(582, kIvhCaLinkSerial), Exception);
  EXPECT_EQ(TIvhCaDeviceIOManager::Instance().KeyObject(DeviceDescriptorKey(FindDeviceDescriptorByTypeId(582))),
            nullptr);
  TIvcCipherKey te1{};
  te1[0] = 1;
  // Only the key the device type needs is in the file; the absence of the other does not matter
  // for this transport.
  writeKeys("te1 = " + BytesToHex(te1) + "\n");
  EXPECT_TRUE(transport(582, kIvhCaLinkSerial));
}

// ---------------------------------------------------------------- controller

// A leaf that reports progress from the worker, then waits or ends as told.
class ProgressLeaf : public Leaf {
  IVRA_CLASS(ProgressLeaf)

  using Leaf::Leaf;
  // Both events are raised before the base class decides the outcome, so they come ahead of the
  // job's end even when the leaf finishes at once.
  void Execute() override {
    for (int percent : {30, 60}) TIvhMcEventExternal::Raise<TIvhMcEventJobProgress>(Job(), percent);
    Leaf::Execute();
  }
};
IVRA_DEFINE_CLASS(ProgressLeaf, Leaf, "Tests.Application.IO");

// Stands in for the connection job: it answers the test engine.
class TestConnection : public TIvhCaDeviceIOControllerJob {
  IVRA_CLASS(TestConnection)

  TestConnection(TIvhCaDeviceIOController* controller, TIvhMcManager* manager, TIvhMcJob* job)
      : TIvhCaDeviceIOControllerJob(controller, 0), manager_(manager) {
    // The base class is built before manager_ is set, so the job is attached in the constructor
    // body, where Manager() already gives the right answer.
    AttachJob(job);
  }
  [[nodiscard]] TIvhMcManager* Manager() const override { return manager_; }
  // This name appears in the failure texts that the lost-link test compares.
  [[nodiscard]] std::string LinkName() const override { return "ttyTest"; }

private:
  // Borrowed: the fixture or the process engine owns it and has to outlive the connection.
  TIvhMcManager* manager_;
};
IVRA_DEFINE_CLASS(TestConnection, TIvhCaDeviceIOControllerJob, "Tests.Application.IO");

// Joins a controller to a test engine and records what it reports. The fixture also follows every
// engine job it makes until the engine has finalised it, so a job that is never freed fails the
// test during teardown.
class DeviceIOController : public EngineFixture {
protected:
  // What the pane heard, as "<job> <kind> <value>".
  struct Pane {
    // Filled by connect() and startJob() directly after they create a job, before the loop runs
    // again. A report from a job with no entry is recorded as "?", so it fails the comparison
    // instead of being lost.
    std::map<TIvhCaDeviceIOControllerJob*, std::string> names;
    std::vector<std::string> heard;
    std::function<void(TIvhCaDeviceIOControllerJob*, Kind, std::intptr_t)> action;

    // In the recorded line kind 1 is started, 2 finished and 3 progress. For finished, the value
    // is 2 for success, 3 for failure and 4 for cancelled.
    void onJob(TIvhCaDeviceIOControllerJob* job, Kind kind, std::intptr_t value) {
      const auto name = names.find(job);
      heard.push_back((name == names.end() ? "?" : name->second) + " " + std::to_string(int(kind)) + " " +
                      std::to_string(value));
      // Runs after the line is stored, because the action may free the connection or the whole
      // controller, and the report that caused it still has to be on record.
      if (action) action(job, kind, value);
    }
  };

  void SetUp() override {
    EngineFixture::SetUp();
    SetEngineLogWriter(&LogCapture::write);  // failed and cancelled jobs write there
    controller = std::make_unique<TIvhCaDeviceIOController>(nullptr, nullptr);
    controller->OnJob = TIvhCaDeviceIOControllerJobEvent::bind<&Pane::onJob>(&pane);
    TIvcSubscriptionRequest request;
    // Listens for the engine's own event that an object is finalised. This is independent of the
    // controller, so it still works after the controller is gone.
    request.Init(nullptr, &TIvhMcEventInstanceFinalized::classRecord, TIvcInstanceState::ivcInstanceCreated,
                 ivcSourceOwnClient, false, nullptr,
                 TIvcNotificationHandler::bind<&DeviceIOController::onFinalized>(this));
    ASSERT_TRUE(manager->Subscribe(request, finalized_));
  }
  // The controller goes first, since it holds on to jobs. The subscription has to last until the
  // set of engine jobs is empty, because only its events empty it; unsubscribing earlier would
  // make the wait fail.
  void TearDown() override {
    controller.reset();
    EXPECT_TRUE(runUntil([&] { return engineJobs_.empty(); })) << "an engine job was not freed";
    manager->Unsubscribe(finalized_);
    EngineFixture::TearDown();
    SetEngineLogWriter(nullptr);
    LogCapture::instance().take();
  }

  // The job takes over the task tree. Its address is entered at once, before it has been started,
  // so its finalisation cannot be missed.
  TIvhMcJob* engineJob(std::unique_ptr<TIvhMcTask> root) {
    TIvhMcJob* job = TIvhMcObjectExternal::Make<TIvhMcJob>(manager.get(), std::move(root));
    engineJobs_.insert(job);
    return job;
  }
  // A connection whose engine job runs until its leaf is told to end.
  TestConnection* connect(Leaf** leafOut = nullptr) {
    // The raw pointer is taken before the tree is moved into the job and is only borrowed from
    // then on. It must not be used once the job has ended.
    auto root = leaf();
    if (leafOut) *leafOut = root.get();
    auto* connection = controller->AdoptConnection(
        std::make_unique<TestConnection>(controller.get(), manager.get(), engineJob(std::move(root))));
    pane.names[connection] = "conn";
    return connection;
  }
  // The class parameter chooses the controller job: the progress class passes on the engine's
  // progress events, while the default reports only the start and the end.
  template <class J = TIvhCaDeviceIOControllerJob>
  J* startJob(const std::string& name, std::uint32_t options, std::unique_ptr<TIvhMcTask> root) {
    J* job = J::Create(controller.get(), options, engineJob(std::move(root)));
    pane.names[job] = name;
    return static_cast<J*>(job);
  }
  // Task states belong to the worker, so a test changes them there and not from its own thread.
  void end(Leaf* task, S state) {
    inWorker([&] { task->ChangeState(state); });
  }
  // Compares whole lines and looks at everything recorded so far, so a line from an earlier step
  // satisfies it at once. Tests that wait for the same line twice clear the record in between.
  bool heard(const std::string& line) {
    return runUntil([&] { return std::find(pane.heard.begin(), pane.heard.end(), line) != pane.heard.end(); });
  }
  // Runs the main thread's queue a while, for what might still arrive.
  void settle() { runUntil([] { return false; }, 50); }

  // Declared before the controller so that it is destroyed after it; the controller's callback is
  // bound to this object.
  Pane pane;
  std::unique_ptr<TIvhCaDeviceIOController> controller;

private:
  // The job is being finalised, so its address serves only as a key for the set and is not
  // followed.
  void onFinalized(TObject*, const TIvcNotification& notification) {
    engineJobs_.erase(static_cast<TIvhMcJob*>(static_cast<TIvhMcEventExternal*>(notification.Instance)->Source()));
  }

  TIvcSubscriptionId finalized_;
  std::set<TIvhMcJob*> engineJobs_;
};

TEST_F(DeviceIOController, AJobReportsStartedProgressAndFinishedOnceThenIsGone) {
  connect();
  ASSERT_TRUE(heard("conn 1 0"));
  pane.heard.clear();
  startJob<TIvhCaDeviceIOControllerJobProgress>("read", 0, std::make_unique<ProgressLeaf>(Leaf::Outcome::Succeed));
  ASSERT_TRUE(heard("read 2 2"));
  // Waiting for the last line would not show a second finished event. Running the loop a little
  // longer gives a repeated report the chance to arrive.
  settle();
  EXPECT_THAT(pane.heard, ElementsAre("read 1 0", "read 3 30", "read 3 60", "read 2 2"));
  // The connection is still running here, so the count covers the ordinary jobs and leaves the
  // connection out.
  EXPECT_EQ(controller->JobCount(), 0u);

  // A plain job does not hear progress.
  pane.heard.clear();
  // The same leaf raises the same progress events and now fails, so the missing lines come from
  // the class of the job and not from its task.
  startJob("plain", 0, std::make_unique<ProgressLeaf>(Leaf::Outcome::Fail));
  ASSERT_TRUE(heard("plain 2 3"));
  settle();
  EXPECT_THAT(pane.heard, ElementsAre("plain 1 0", "plain 2 3"));
}

TEST_F(DeviceIOController, DroppingARunningConnectionReportsCancelledOnceAndNothingAfter) {
  Leaf* task;
  connect(&task);
  ASSERT_TRUE(heard("conn 1 0"));
  // The leaf is still running, so the end reported is a cancellation, value 4, and not a failure.
  controller->FreeConnection();
  EXPECT_EQ(controller->Connection(), nullptr);
  settle();  // the released engine job's end must not reach anyone
  EXPECT_THAT(pane.heard, ElementsAre("conn 1 0", "conn 2 4"));
}

// The device goes in the middle of a job: its connection ends first, and the
// job, ending after it, says that its link was lost rather than what its
// requests met on a link no longer there. A job that had failed before keeps
// its own reason.
TEST_F(DeviceIOController, AJobRunningWhenItsConnectionEndsSaysItsLinkWasLost) {
  std::map<std::string, std::string> failures;
  pane.action = [&](TIvhCaDeviceIOControllerJob* job, Kind kind, std::intptr_t) {
    // The text has to be read inside the callback, because the job is gone once its end has been
    // reported.
    if (kind == Kind::Finished) failures[pane.names[job]] = job->FailureText();
  };
  Leaf* connection;
  connect(&connection);
  ASSERT_TRUE(heard("conn 1 0"));
  Leaf* read;
  {
    auto root = leaf();
    read = root.get();
    startJob("read", 0, std::move(root));
  }
  // Fails by itself while the connection is still alive. It is the counterpart to the job that
  // ends later.
  startJob("early", 0, leaf(Leaf::Outcome::Fail));
  ASSERT_TRUE(heard("read 1 0"));
  // Has to be heard before the connection is ended, or the early job might also be told that its
  // link was lost.
  ASSERT_TRUE(heard("early 2 3"));

  // The read job's leaf is still waiting at this point. It is failed only after the connection's
  // end was reported, which fixes the order the test is about.
  end(connection, S::Failed);
  ASSERT_TRUE(heard("conn 2 3"));
  EXPECT_EQ(controller->Connection(), nullptr);
  end(read, S::Failed);
  ASSERT_TRUE(heard("read 2 3"));
  EXPECT_EQ(failures["read"], "the link to the device on ttyTest was lost");
  // Its reason was settled before the connection ended and names the same link, so only the
  // wording tells the two cases apart.
  EXPECT_EQ(failures["early"], "the device on ttyTest did not complete the operation");
}

TEST_F(DeviceIOController, APaneThatDisconnectsOnFinishedStillHearsItOnce) {
  Leaf* task;
  connect(&task);
  ASSERT_TRUE(heard("conn 1 0"));
  // The connection is freed from inside the report of its own end. The controller has to bear the
  // nested call and must not add a cancellation, "conn 2 4", to the failure already reported.
  pane.action = [&](TIvhCaDeviceIOControllerJob*, Kind kind, std::intptr_t) {
    if (kind == Kind::Finished) controller->FreeConnection();
  };
  end(task, S::Failed);
  ASSERT_TRUE(heard("conn 2 3"));
  settle();
  EXPECT_THAT(pane.heard, ElementsAre("conn 1 0", "conn 2 3"));
  EXPECT_EQ(controller->Connection(), nullptr);
}

TEST_F(DeviceIOController, OptionBit0DropsTheConnectionOnlyWhenTheJobSucceeds) {
  struct Case {
    std::uint32_t options;
    Leaf::Outcome outcome;
    bool dropped;
  } cases[] = {
      {TIvhCaDeviceIOControllerJob::kDropConnectionOnSuccess, Leaf::Outcome::Succeed, true},
      {TIvhCaDeviceIOControllerJob::kDropConnectionOnSuccess, Leaf::Outcome::Fail, false},
      {0, Leaf::Outcome::Succeed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "options " << c.options << " succeeds "
                                    << (c.outcome == Leaf::Outcome::Succeed));
    // True in the first round and after a case that dropped the connection. The other cases go on
    // with the one they have, so a connection lost by mistake shows in the checks of that case.
    if (!controller->Connection()) {
      pane.heard.clear();
      connect();
      ASSERT_TRUE(heard("conn 1 0"));
    }
    pane.heard.clear();
    startJob("restart", c.options, leaf(c.outcome));
    const std::string finished = c.outcome == Leaf::Outcome::Succeed ? "restart 2 2" : "restart 2 3";
    ASSERT_TRUE(heard(finished));
    settle();
    // The job's own end has to come first and the connection's cancellation second, so the pane
    // learns the result before the link goes.
    if (c.dropped)
      EXPECT_THAT(pane.heard, ElementsAre("restart 1 0", finished, "conn 2 4"));
    else
      EXPECT_THAT(pane.heard, ElementsAre("restart 1 0", finished));
    EXPECT_EQ(controller->Connection() == nullptr, c.dropped);
  }
}

TEST_F(DeviceIOController, WithOnJobUnsetNothingIsReportedAndJobsStillEnd) {
  connect();
  // Cleared before the loop has run, so even the connection's start must go unreported.
  controller->OnJob = {};
  auto* job = startJob("quiet", 0, leaf(Leaf::Outcome::Succeed));
  // A direct call with no callback set has to do nothing rather than fail.
  controller->Notify(job, Kind::Data, 1);
  // There is no report to wait for, so the number of jobs shows that the controller still cleans
  // up.
  ASSERT_TRUE(runUntil([&] { return controller->JobCount() == 0; }));
  EXPECT_THAT(pane.heard, IsEmpty());
}

// The pane is closed from a job's Finished: the controller goes, and with it
// another running job whose handler for the same event is still queued.
TEST_F(DeviceIOController, ClosingThePaneFromACallbackFreesTheOtherJobsSafely) {
  connect();
  Leaf* first;
  Leaf* second;
  {
    // Both leaves wait until told, which lets the test end them together later.
    auto a = leaf(), b = leaf();
    first = a.get();
    second = b.get();
    startJob("first", 0, std::move(a));
    startJob("second", TIvhCaDeviceIOControllerJob::kDropConnectionOnSuccess, std::move(b));
  }
  // The second job was created after the first, and the expected list shows both starts, so both
  // are running before the callback is armed.
  ASSERT_TRUE(heard("second 1 0"));
  // Destroys the controller while one of its own callbacks is still on the stack, so the code that
  // made the call must not touch the controller or its jobs afterwards.
  pane.action = [&](TIvhCaDeviceIOControllerJob*, Kind kind, std::intptr_t) {
    if (kind == Kind::Finished) controller.reset();
  };
  // Both engine jobs end in one worker call, so both finished events come in
  // one dispatch run, each seen by both jobs' subscriptions.
  inWorker([&] {
    first->ChangeState(S::Succeeded);
    second->ChangeState(S::Succeeded);
  });
  ASSERT_TRUE(heard("first 2 2"));
  settle();
  // The second job's end is not reported, and the connection is not reported as cancelled although
  // that job carried the option to drop it. After the reset nothing more reaches the pane.
  EXPECT_THAT(pane.heard, ElementsAre("conn 1 0", "first 1 0", "second 1 0", "first 2 2"));
  EXPECT_EQ(controller, nullptr);
}

TEST_F(DeviceIOController, AJobAttachesOnce) {
  connect();
  auto* job = startJob("job", 0, leaf());
  // Even the job that is already attached is refused, so attaching again is never taken as
  // harmless.
  EXPECT_THROW(job->AttachJob(job->Job()), EAssertionFailed);
}


// ---------------------------------------------------------------- over a link

// A connection over the in-memory port with the manager's transport.
class TransportConnection : public TIvhMcConnectionLocal {
  IVRA_CLASS(TransportConnection)

  TransportConnection(TIvhMcPort* port, TIvhMcDevice* device, std::unique_ptr<TIvhMcProtocolTransport> transport,
                      bool network)
      : TIvhMcConnectionLocal(port, true, std::chrono::seconds(1), {}, std::make_unique<MemoryCommand>(), std::move(transport), device),
        network_(network) {}
  // The answer comes from the constructor because one in-memory port stands for both kinds of
  // link.
  [[nodiscard]] bool IsNetwork() const override { return network_; }

private:
  bool network_;
};
IVRA_DEFINE_CLASS(TransportConnection, TIvhMcConnectionLocal, "Tests.Application.IO");

using DeviceIOLink = DeviceIOManager;

// A job over a TE1 connection made with the shared engine's transport reaches
// a device that answers with the communicator id of the link; the engine then
// goes down with the link still open.
TEST_F(DeviceIOLink, AJobRunsOverTheTransportOfEitherLink) {
  // Uses the key the fixture wrote to the file. The device side can read the requests only if the
  // engine took its key from there.
  const TIvcGost cipher(te1Key_, kIvcGostDesSubstitutionBox);
  TIvhCaDeviceIOManager& manager = TIvhCaDeviceIOManager::Instance();
  TIvhCaDeviceIOController controller(nullptr, nullptr);
  std::vector<std::string> heard;
  // The connection's reports go through the same callback and are left out here, so the list holds
  // only those of the job being tested.
  struct Recorder {
    std::vector<std::string>* heard;
    TIvhCaDeviceIOController* controller;
    void onJob(TIvhCaDeviceIOControllerJob* job, Kind kind, std::intptr_t value) {
      if (job != controller->Connection()) heard->push_back(std::to_string(int(kind)) + " " + std::to_string(value));
    }
  } recorder{&heard, &controller};
  controller.OnJob = TIvhCaDeviceIOControllerJobEvent::bind<&Recorder::onJob>(&recorder);
  // The controller needs a connection before it can run jobs. This one only waits and has no part
  // in the traffic.
  controller.AdoptConnection(std::make_unique<TestConnection>(
      &controller, &manager, TIvhMcObjectExternal::Make<TIvhMcJob>(&manager, leaf())));

  for (const std::uint8_t network : {kIvhCaLinkSerial, kIvhCaLinkNetwork}) {
    SCOPED_TRACE(network == kIvhCaLinkSerial ? "serial" : "network");
    // The same values as in the table of transports, 9 for serial and 2 for the network. The
    // simulated device has to reply with the one that fits the link.
    const std::uint8_t idA = network == kIvhCaLinkSerial ? 9 : 2;
    const TIvhNativeMcSerial serial{{0x11, 0x22, 0x33, 0x44, 0x55, network}};  // one device per link
    auto* port = TIvhMcObjectExternal::Make<MemoryPort>(nullptr, true);
    // The device: every request is answered by a reply with its id + 1.
    port->OnSend = [&, idA, serial](MemoryPort& p, const MemoryPort::Sent& sent) {
      std::array<std::uint8_t, kTE1MaxBody> plain{};
      TIvhTE1McPacket request;
      // Anything that does not decode with the key, or is no request, gets no reply. A wrong key
      // would therefore show as a job that does not end in time.
      if (!DecodeTE1Packet(cipher, sent.Bytes, plain, request) || request.Type != TIvhTE1McPacketType::Request)
        return;
      const std::uint8_t address = 2;
      const std::uint8_t payload[] = {'R', 'x'};
      const TIvhTE1McItem items[] = {{TIvhTE1McTag::Data, std::span(&address, 1), payload}};
      std::array<std::uint8_t, 64> out{};
      const std::size_t length =
          EncodeTE1Packet(cipher, TIvhTE1McPacketType::Reply, request.Id + 1, serial, idA, 0, items, out);
      // The reply is queued instead of being fed in from inside the send call, so the sender
      // returns first. The bytes are copied into the closure because the buffer is local to this
      // handler.
      p.QueueToWorker([&p, bytes = std::vector<std::uint8_t>(out.begin(), out.begin() + length)] {
        p.FeedParsers(bytes);
      });
    };
    // The handler is already in place when the port joins the engine, so no request can go out
    // unanswered.
    port->Attach(&manager);
    auto* device = TIvhNativeMcDevice::Create(&manager, 0, serial);
    auto* connection = TIvhMcObjectExternal::Make<TransportConnection>(
        &manager, port, device, manager.CreateTransport(FindDeviceDescriptorByTypeId(582), network),
        network == kIvhCaLinkNetwork);

    heard.clear();
    TIvhCaDeviceIOControllerJob::Create(
        &controller, 0, TIvhMcObjectExternal::Make<TIvhMcJob>(&manager, std::make_unique<MemoryTask>(connection, "get")));
    // Waits for exactly two reports, the start and the end. The list was cleared for this link, so
    // those of the previous round do not count.
    ASSERT_TRUE(runLoopUntil([&] { return heard.size() == 2; }, kWaitMs));
    EXPECT_THAT(heard, ElementsAre("1 0", "2 2"));
    (void)device;
  }
}

// ---------------------------------------------------------------- against the device simulator

// The pane's side of a connection to the simulator: the shared engine, the
// transport it makes for the device type, the base command set and a
// keep-alive of type queries, reported through a controller.
class DeviceIOSimulator : public DeviceIOManager {
protected:
  static constexpr std::int32_t kType = 582;  // TE1

  void SetUp() override {
    // The base class has to come first, since it creates the directory and the key file used
    // below.
    DeviceIOManager::SetUp();
    std::filesystem::create_directories(root_ / "serial");
    std::filesystem::create_directories(root_ / "state");
    controller = std::make_unique<TIvhCaDeviceIOController>(nullptr, nullptr);
    controller->OnJob = TIvhCaDeviceIOControllerJobEvent::bind<&DeviceIOSimulator::onJob>(this);
  }
  // The controller lets go of its jobs while the engine still exists. The simulator has to stop
  // before the base class removes the directory that holds its files.
  void TearDown() override {
    controller.reset();
    simulator_.reset();
    DeviceIOManager::TearDown();
  }

  // Starts the simulator with the fixture's keys; answers what its ready line names.
  std::string start(std::vector<std::string> arguments, const std::string& serial) {
    // The simulator reads the same key file as the engine, so both sides share the random keys
    // without the test passing them on.
    arguments.insert(arguments.end(), {"--type", std::to_string(kType), "--serial", serial, "--keys",
                                       (root_ / "keys").string()});
    simulator_ = std::make_unique<SimulatorProcess>(arguments, (root_ / "serial").string(), (root_ / "state").string());
    // Reading the ready line holds the test back until the simulator has announced its link.
    const std::string line = simulator_->readLine();
    EXPECT_TRUE(line.starts_with("ready ")) << line;
    // "ready " has six characters, so "ready 5000" gives "5000". The length check keeps a short or
    // empty line from making substr throw.
    return line.size() > 6 ? line.substr(6) : std::string();
  }

  // The connection's engine job: the first type query, then the keep-alive.
  void connect(TIvhSembrikMcProtocol* protocol) {
    // One round of the keep-alive is a type query and then a pause of 50 ms. The block stops at
    // the first failure, so a failed query skips the pause.
    TIvhMcTaskDynArray keepAlive;
    keepAlive.push_back(std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, false));
    keepAlive.push_back(std::make_unique<TIvhMcTaskDelay>(std::chrono::milliseconds(50)));
    TIvhMcTaskDynArray root;
    root.push_back(std::make_unique<TIvhSembrikMcTaskTypeGet>(protocol, true));
    // The loop goes on while its rounds succeed, so this job has no successful end of its own. A
    // query that fails ends the round, then the loop, then the outer block, and the job is
    // reported as failed.
    root.push_back(std::make_unique<TIvhMcTaskLoop>(
        std::make_unique<TIvhMcTaskBlock>(std::move(keepAlive), TIvhMcTaskBlockMode::UntilFailure),
        TIvhMcTaskLoopMode::WhileChildSucceeds));
    TIvhCaDeviceIOManager& manager = TIvhCaDeviceIOManager::Instance();
    controller->AdoptConnection(std::make_unique<TestConnection>(
        controller.get(), &manager,
        TIvhMcObjectExternal::Make<TIvhMcJob>(
            &manager, std::make_unique<TIvhMcTaskBlock>(std::move(root), TIvhMcTaskBlockMode::UntilFailure))));
  }

  bool heard(const std::string& line, int timeoutMs = kWaitMs) {
    return runLoopUntil([&] { return std::find(heard_.begin(), heard_.end(), line) != heard_.end(); }, timeoutMs);
  }

  std::unique_ptr<TIvhCaDeviceIOController> controller;
  std::vector<std::string> heard_;
  std::unique_ptr<SimulatorProcess> simulator_;

private:
  // Records no name because the connection is the only job these tests start.
  void onJob(TIvhCaDeviceIOControllerJob*, Kind kind, std::intptr_t value) {
    heard_.push_back(std::to_string(int(kind)) + " " + std::to_string(value));
  }
};

TEST_F(DeviceIOSimulator, OverTE1OnTheSerialLinkTheConnectionLivesUntilTheLinkIsPulled) {
  const std::string link = start({"--serial-link", "ttySim"}, "00:18:01:02:03:01");
  TIvhCaDeviceIOManager& manager = TIvhCaDeviceIOManager::Instance();
  auto* port = TIvhMcPortRS232::Create(&manager, DeviceDescriptorBaudRate(FindDeviceDescriptorByTypeId(kType)), 1, link);
  auto command = std::make_unique<TIvhSembrikMcProtocol>();
  // The pointer is taken before the connection receives the protocol. The tasks go on using it, so
  // the connection has to stay alive as long as they do.
  TIvhSembrikMcProtocol* protocol = command.get();
  auto* connection = TIvhMcObjectExternal::Make<TIvhMcConnectionRS232>(
      &manager, port, std::chrono::milliseconds::zero(), std::move(command),
      manager.CreateTransport(FindDeviceDescriptorByTypeId(kType), kIvhCaLinkSerial),
      TIvhNativeMcDeviceMaster::Create(&manager, 0));
  connect(protocol);
  (void)connection;
  ASSERT_TRUE(heard("1 0"));
  // The condition is never true, so this simply runs the loop for 300 ms. With a pause of 50 ms in
  // each round that leaves time for at most about six queries.
  runLoopUntil([] { return false; }, 300);  // a few keep-alive rounds
  EXPECT_THAT(heard_, ElementsAre("1 0"));

  // Stopping the simulator takes the far end of the link away. Its exit code is checked first, so
  // that a crash is not mistaken for the planned stop.
  simulator_->signal(SIGTERM);
  EXPECT_EQ(simulator_->wait(), 0);
  // The loss is noticed only through a failed query or link, so this wait has a longer limit of
  // its own, 10 seconds.
  ASSERT_TRUE(heard("2 3", 10'000));
  EXPECT_THAT(heard_, ElementsAre("1 0", "2 3"));
  EXPECT_EQ(controller->Connection(), nullptr);
}

TEST_F(DeviceIOSimulator, OverTE1OnUdpTheConnectionLivesUntilDropped) {
  // Port 0 lets the system pick a free one, so test runs side by side do not collide. The ready
  // line names the port chosen, which is turned into a number below.
  const std::string udp = start({"--udp", "0"}, "00:18:01:02:03:02");
  TIvhCaDeviceIOManager& manager = TIvhCaDeviceIOManager::Instance();
  auto* port = TIvhMcObjectExternal::Make<TIvhMcPortUDP>(&manager, 0);
  auto command = std::make_unique<TIvhSembrikMcProtocol>();
  TIvhSembrikMcProtocol* protocol = command.get();
  auto* connection = TIvhMcObjectExternal::Make<TIvhMcConnectionUDP>(
      &manager, port, INADDR_LOOPBACK, static_cast<std::uint16_t>(std::stoi(udp)), std::chrono::milliseconds::zero(), std::move(command),
      manager.CreateTransport(FindDeviceDescriptorByTypeId(kType), kIvhCaLinkNetwork),
      TIvhNativeMcDeviceMaster::Create(&manager, 0));
  connect(protocol);
  (void)connection;
  ASSERT_TRUE(heard("1 0"));
  runLoopUntil([] { return false; }, 300);
  EXPECT_THAT(heard_, ElementsAre("1 0"));
  // No loop runs between this call and the check after it, so the cancellation has to be reported
  // before the call returns.
  controller->FreeConnection();
  EXPECT_THAT(heard_, ElementsAre("1 0", "2 4"));
}

} // namespace
} // namespace Ivra
