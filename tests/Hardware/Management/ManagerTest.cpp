/*
 * Tests the engine's manager: how events travel from the worker to the owner thread and how
 * attached objects are initialized, released and finalized. Events are raised in the worker,
 * dispatched when the owner's queue runs, and may then run a completion back in the worker. The
 * test classes count their live instances, and the fixture requires both counts to be zero once
 * the engine has been torn down. A dispatch hook and a finalization log are shared globals that
 * point into a test's locals, so a test that sets one must clear it before those locals end.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Core/Containers/Info.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Hardware/Management/EngineFixture.h"

namespace Ivra {
namespace {

using testing_support::EngineFixture;
using testing_support::kWaitMs;

// Atomic because events are counted up in the worker while the owner thread polls the count.
std::atomic<int> eventsAlive{0};
// Runs on the owner thread at the dispatch of every TestEvent, before it publishes.
std::function<void(int tag)> dispatchHook;

// An event whose dispatch records its tag and may raise.
class TestEvent : public TIvhMcEventExternal {
  IVRA_CLASS(TestEvent)

  enum class Fault { None, System, Foreign };

  // The plain form belongs to the manager itself; the overload below ties the event to a source
  // object, whose release affects its delivery.
  TestEvent(TIvhMcManager* manager, int tag, std::vector<int>* log, TIvhMcEventCompletion completion = {},
            Fault fault = Fault::None, bool completeOnFailure = false)
      : TIvhMcEventExternal(manager, completion),
        tag(tag), log(log), fault(fault), completeOnFailure(completeOnFailure) {
    // Reached only when the base constructor succeeds. If that throws, as it does outside the
    // worker, the destructor does not run either, so the count stays balanced.
    ++eventsAlive;
  }
  TestEvent(TIvhMcObjectExternal* source, int tag, std::vector<int>* log, TIvhMcEventCompletion completion)
      : TIvhMcEventExternal(source, completion), tag(tag), log(log) {
    ++eventsAlive;
  }
  ~TestEvent() override { --eventsAlive; }

  // Decides whether the completion still runs after Dispatch has thrown.
  bool CompleteEvenIfDispatchFailed() const override { return completeOnFailure; }
  void Dispatch() override {
    // Logged before anything can throw, so a failing event still shows that its dispatch was
    // reached.
    if (log) log->push_back(tag);
    if (dispatchHook) dispatchHook(tag);
    // The faults cover the library's own exception type and a standard one. Both are thrown before
    // the base dispatch, so a failing event is not published.
    if (fault == Fault::System) throw Exception("device went away");
    if (fault == Fault::Foreign) throw std::runtime_error("foreign failure");
    TIvhMcEventExternal::Dispatch();
  }

  int tag;
  std::vector<int>* log;
  Fault fault = Fault::None;
  bool completeOnFailure = false;
};
IVRA_DEFINE_CLASS(TestEvent, TIvhMcEventExternal, "Tests.Management");

// Null while no test is recording. It points to a test's local vector and has to be reset before
// that vector goes away.
std::vector<std::string>* finalizeOrder = nullptr;
std::atomic<int> objectsAlive{0};

// TestObject needs only a pointer to this class here; its Finalize uses the members and is
// therefore defined after the full class.
class TestOwned;

class TestObject : public TIvhMcObjectExternal {
  IVRA_CLASS(TestObject)

  explicit TestObject(std::string name = {}) : name(std::move(name)) { ++objectsAlive; }
  ~TestObject() override { --objectsAlive; }

  void Initialize() override { initializedInWorker = Manager()->IsWorkerThread(); }
  void Finalize() override;
  // Links both directions: the list is used to collect dependents, and the back pointer lets a
  // finalized dependent remove itself. An earlier list is replaced, not extended.
  void own(std::vector<TestObject*> objects) {
    dependents = std::move(objects);
    for (TestObject* d : dependents) d->owner = this;
  }
  void CollectDependents(TIvcInstanceGrowArray& list) override {
    // Dependents that are already being finalized are left out, so they are not released a second
    // time.
    for (TestObject* d : dependents)
      if (d->State() == TIvhMcObjectState::Active) list.Add(d);
  }

  std::string name;
  std::vector<TestObject*> dependents;
  TestObject* owner = nullptr;
  TestOwned* keeper = nullptr;  // the kept object it depends on, as a connection on its port
  std::atomic<bool> initializedInWorker{false};
};
IVRA_DEFINE_CLASS(TestObject, TIvhMcObjectExternal, "Tests.Management");

// The per-manager list keeper of TestOwned objects.
class TestKeeper : public TIvhMcObjectExternalManager {
  IVRA_CLASS(TestKeeper)
  using TIvhMcObjectExternalManager::TIvhMcObjectExternalManager;
};
IVRA_DEFINE_CLASS(TestKeeper, TIvhMcObjectExternalManager, "Tests.Management");

class TestOwned : public TIvhMcObjectExternalOwned {
  IVRA_CLASS(TestOwned)

  TestOwned() { ++objectsAlive; }
  ~TestOwned() override { --objectsAlive; }
  // Names the keeper class whose list in the manager holds these objects.
  TOwnerClass OwnerClass() const override { return OwnerClassOf<TestKeeper>(); }
  void CollectDependents(TIvcInstanceGrowArray& list) override {
    // No state filter here: the list relies on each dependent erasing itself through its keeper
    // pointer when it is finalized.
    for (TestObject* d : dependents) list.Add(d);
  }

  std::vector<TestObject*> dependents;  // worker only
};
IVRA_DEFINE_CLASS(TestOwned, TIvhMcObjectExternalOwned, "Tests.Management");

void TestObject::Finalize() {
  // The name is recorded at finalization, not at release, so the log shows the order in which the
  // engine really takes the objects down.
  if (finalizeOrder) finalizeOrder->push_back(name);
  // As owned objects do: a finalized object leaves its owner's list.
  if (owner) std::erase(owner->dependents, this);
  // Without this the kept object would go on collecting a dependent that no longer exists.
  if (keeper) std::erase(keeper->dependents, this);
}

class Manager : public EngineFixture {
protected:
  void TearDown() override {
    // The engine goes down first, since stopping it may still free events and objects; only
    // afterwards do the counts prove a leak.
    EngineFixture::TearDown();
    EXPECT_EQ(eventsAlive.load(), 0) << "an event leaked";
    EXPECT_EQ(objectsAlive.load(), 0) << "an object leaked";
  }
};

TEST_F(Manager, EventsReachTheOwnerInCreationOrderAndBackToBackEventsShareOneRun) {
  std::vector<int> log;
  inWorker([&] {
    for (int i = 1; i <= 3; ++i) TIvhMcEventExternal::Raise<TestEvent>(manager.get(), i, &log);
  });
  // One run takes every event queued so far.
  manager->DispatchEvents();
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
  // The log is already complete; this waits for the dispatched events to be freed.
  ASSERT_TRUE(runUntil([&] { return eventsAlive.load() == 0; }));
}

TEST_F(Manager, ARunStartedInsideADispatchHandsItsEventsToTheRunningLoop) {
  std::vector<int> log;
  dispatchHook = [&](int tag) {
    // The hook runs for events 2 and 3 as well, and only the first may start the nested run.
    if (tag != 1) return;
    // A later event arrives and the owner's queue is run re-entrantly.
    std::atomic<bool> raised{false};
    // Raised in the worker because events cannot be constructed on another thread. The owner spins
    // below instead of running its queue, so event 3 is certainly pending when the nested run
    // starts.
    manager->QueueToWorker([&] {
      TIvhMcEventExternal::Raise<TestEvent>(manager.get(), 3, &log);
      raised = true;
    });
    while (!raised) std::this_thread::yield();
    // Event 2 is still waiting in the outer run. If the nested call dispatched event 3 now, the
    // order would become 1, 3, 2, so it has to return without dispatching.
    manager->DispatchEvents();
    EXPECT_EQ(log, std::vector<int>{1}) << "the nested run dispatched ahead of the running chain";
  };
  inWorker([&] {
    TIvhMcEventExternal::Raise<TestEvent>(manager.get(), 1, &log);
    TIvhMcEventExternal::Raise<TestEvent>(manager.get(), 2, &log);
  });
  ASSERT_TRUE(runUntil([&] { return log.size() == 3; }));
  // The hook refers to the local log and must not outlive it.
  dispatchHook = nullptr;
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

TEST_F(Manager, CompletionsRunInTheWorkerAfterDispatchOrAfterAFailureWhenTheEventAsks) {
  // The error text is compared only in cases that complete; a completed event without a fault
  // carries an empty text.
  struct Case {
    TestEvent::Fault fault;
    bool completeOnFailure;
    bool completed;
    std::string errorText;
  } cases[] = {
      {TestEvent::Fault::None, false, true, ""},
      {TestEvent::Fault::System, false, false, ""},
      {TestEvent::Fault::System, true, true, "device went away"},
      {TestEvent::Fault::Foreign, false, false, ""},
      {TestEvent::Fault::Foreign, true, true, "foreign failure"},
  };
  struct Seen {
    std::atomic<bool> completed{false};
    std::atomic<bool> inWorker{false};
    std::string errorText;
    void complete(TIvhMcEventExternal* event) {
      inWorker = event->Manager()->IsWorkerThread();
      errorText = event->ErrorText();
      // Set last, after the text and the thread check have been stored.
      completed = true;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fault " << int(c.fault) << ", complete on failure " << c.completeOnFailure);
    Seen seen;
    std::vector<int> log;
    inWorker([&] {
      TIvhMcEventExternal::Raise<TestEvent>(manager.get(), 1, &log, TIvhMcEventCompletion::bind<&Seen::complete>(&seen),
                                            c.fault, c.completeOnFailure);
      // A harmless second event shows that the run continues after the first one fails.
      TIvhMcEventExternal::Raise<TestEvent>(manager.get(), 2, &log);
    });
    // Every event is freed, completed or not, and a failure does not stop the run.
    ASSERT_TRUE(runUntil([&] { return eventsAlive.load() == 0; }));
    // An empty round trip lets worker calls queued earlier finish, so a completion that should not
    // run would have been noticed by now.
    inWorker([] {});
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    EXPECT_EQ(seen.completed.load(), c.completed);
    if (c.completed) {
      EXPECT_TRUE(seen.inWorker.load());
      EXPECT_EQ(seen.errorText, c.errorText);
    }
  }
}

TEST_F(Manager, AnEventFromAReleasedSourceIsFreedUnreadAndUncompleted) {
  auto* object = TIvhMcObjectExternal::Make<TestObject>(manager.get());
  std::vector<int> log;
  std::atomic<bool> completed{false};
  struct Completion {
    std::atomic<bool>* flag;
    void run(TIvhMcEventExternal*) { *flag = true; }
  } completion{&completed};
  std::atomic<bool> raised{false};
  manager->QueueToWorker([&] {
    // The object is the event's source, so releasing it decides what happens to the event.
    TIvhMcEventExternal::Raise<TestEvent>(object, 1, &log, TIvhMcEventCompletion::bind<&Completion::run>(&completion));
    raised = true;
  });
  while (!raised) std::this_thread::yield();  // the owner's queue is not run meanwhile
  // The event is already queued but not dispatched, and the release comes in between. Running the
  // owner's queue before this line would deliver the event normally.
  object->Release();
  ASSERT_TRUE(runUntil([&] { return objectsAlive.load() == 0 && eventsAlive.load() == 0; }));
  // Gives a completion queued by mistake the time to set the flag before it is checked.
  inWorker([] {});
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(completed.load());
}

TEST_F(Manager, AttachFromTheWorkerAnnouncesTheObjectAttachFromTheOwnerDoesNot) {
  std::vector<TIvhMcObjectExternal*> created;
  struct Listener {
    std::vector<TIvhMcObjectExternal*>* created;
    void onEvent(TObject*, const TIvcNotification& n) {
      created->push_back(static_cast<TIvhMcEventExternal*>(n.Instance)->Source());
    }
  } listener{&created};
  TIvcSubscriptionRequest request;
  // Subscribes to creation events alone, so the list holds just the objects that were announced.
  request.Init(nullptr, &TIvhMcEventInstanceCreated::classRecord, TIvcInstanceState::ivcInstanceCreated,
               ivcSourceOwnClient, false, nullptr, TIvcNotificationHandler::bind<&Listener::onEvent>(&listener));
  // Through the container registry, as subscription builders reach the engine.
  TIvcContainerInfo* info = TIvcContainerInfoRepository::Find(&TIvhMcManager::classRecord);
  // The manager's container offers subscriptions but no enumeration.
  ASSERT_TRUE(info && info->Subscribe && !info->Enumerate);
  TIvcSubscriptionId id;
  ASSERT_TRUE(info->Subscribe(manager.get(), request, id));

  auto* fromOwner = TIvhMcObjectExternal::Make<TestObject>(manager.get());
  // Attaching on the owner thread makes the object active at once, although its Initialize runs in
  // the worker.
  EXPECT_EQ(fromOwner->State(), TIvhMcObjectState::Active);
  TestObject* fromWorker = nullptr;
  inWorker([&] { fromWorker = TIvhMcObjectExternal::Make<TestObject>(manager.get()); });
  ASSERT_TRUE(runUntil([&] { return !created.empty(); }));
  // The object attached by the owner came first and would stand first in the list if it had been
  // announced.
  EXPECT_THAT(created, testing::ElementsAre(fromWorker));
  EXPECT_TRUE(fromOwner->initializedInWorker.load());
  EXPECT_TRUE(fromWorker->initializedInWorker.load());

  info->Unsubscribe(manager.get(), id);
  fromOwner->Release();
  fromWorker->Release();
  ASSERT_TRUE(runUntil([&] { return objectsAlive.load() == 0; }));
}

TEST_F(Manager, AWorkerSubscriptionSeesAnEventWhenItIsMadeAndItsFailureStopsNothing) {
  std::vector<int> seenInWorker;
  struct Listener {
    std::vector<int>* seen;
    TIvhMcManager* manager;
    void onEvent(TObject*, const TIvcNotification& n) {
      EXPECT_TRUE(manager->IsWorkerThread());
      seen->push_back(static_cast<TestEvent*>(n.Instance)->tag);
      throw std::runtime_error("subscriber broke");
    }
  } listener{&seenInWorker, manager.get()};
  // Discards entries captured earlier, so that the count below covers this test alone.
  testing_support::LogCapture::instance().take();
  SetEngineLogWriter(&testing_support::LogCapture::write);
  std::vector<int> dispatched;
  // Subscribing inside the worker is what makes the handler run there, at the moment the event is
  // raised.
  inWorker([&] {
    TIvcSubscriptionRequest request;
    request.Init(nullptr, &TestEvent::classRecord, TIvcInstanceState::ivcInstanceCreated, ivcSourceOwnClient, false,
                 nullptr, TIvcNotificationHandler::bind<&Listener::onEvent>(&listener));
    TIvcSubscriptionId id;
    ASSERT_TRUE(manager->Subscribe(request, id));
    // The handler throws on every event; the exception must end in the log and not reach the code
    // that raises.
    EXPECT_NO_THROW(TIvhMcEventExternal::Raise<TestEvent>(manager.get(), 7, &dispatched));
    // Checked directly after the raise, before the owner has dispatched anything.
    EXPECT_EQ(seenInWorker, std::vector<int>{7});
    // The listener and the request's handler are locals, so the subscription ends before they do.
    manager->Unsubscribe(id);
  });
  ASSERT_TRUE(runUntil([&] { return dispatched.size() == 1; }));  // still reaches the owner
  SetEngineLogWriter(nullptr);
  const auto log = testing_support::LogCapture::instance().take();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].message + ": " + log[0].argument, "Event handler failed: subscriber broke");
}

TEST_F(Manager, ReleasingFinalizesTheDependentsLastCollectedFirstThenTheObject) {
  std::vector<std::string> order;
  finalizeOrder = &order;
  auto* parent = TIvhMcObjectExternal::Make<TestObject>(manager.get(), "parent");
  auto* a = TIvhMcObjectExternal::Make<TestObject>(manager.get(), "a");
  auto* b = TIvhMcObjectExternal::Make<TestObject>(manager.get(), "b");
  auto* c = TIvhMcObjectExternal::Make<TestObject>(manager.get(), "c");
  parent->own({a, b});
  a->own({c});  // joins the list while it is walked
  // The walk starts with a and b; visiting a appends c, giving a, b, c. Finalizing from the back
  // yields c, b, a, and the parent follows once its dependents are gone.
  parent->Release();
  ASSERT_TRUE(runUntil([&] { return objectsAlive.load() == 0; }));
  finalizeOrder = nullptr;
  EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a", "parent"}));
}

TEST_F(Manager, ThreadRulesAreAsserted) {
  auto* object = TIvhMcObjectExternal::Make<TestObject>(manager.get());
  EXPECT_THROW(object->Destroy(), EAssertionFailed);  // Active
  EXPECT_THROW(object->Attach(manager.get()), EAssertionFailed);
  EXPECT_THROW(TestEvent(manager.get(), 1, nullptr), EAssertionFailed);  // not in the worker
  std::atomic<bool> threw{false};
  // Release belongs to the owner thread. The exception is caught inside the call so that it does
  // not leave the worker's lambda.
  inWorker([&] {
    try {
      object->Release();
    } catch (const EAssertionFailed&) {
      threw = true;
    }
  });
  EXPECT_TRUE(threw.load());
  // The refused calls above left the object active, so a proper release still works.
  object->Release();
  EXPECT_THROW(object->Release(), EAssertionFailed);  // Finalizing
  ASSERT_TRUE(runUntil([&] { return objectsAlive.load() == 0; }));

  // An object that was never attached has nothing to finalize and may be destroyed directly; the
  // fixture's count confirms that it is freed.
  auto* unattached = new TestObject();
  unattached->Destroy();
}

// Shutdown with objects still alive: their finalization needs events
// dispatched on the very thread that waits for the worker to stop.
TEST_F(Manager, ShutdownFinalizesLiveObjectsAndReturns) {
  TIvhMcObjectExternal::Make<TestOwned>(manager.get());
  TIvhMcObjectExternal::Make<TestOwned>(manager.get());
  // Waits until the worker has taken in both objects, so the shutdown meets them fully set up.
  inWorker([] {});
  manager.reset();
  // Checked without running the queue again: the finalization must be finished when the manager's
  // destructor returns.
  EXPECT_EQ(objectsAlive.load(), 0);
}

// The owner lets a kept object go while the engine stops, its dependent still
// alive: its finalization goes back to the owner thread for the dependent and
// returns after the stop's own round. The worker waits for it.
TEST_F(Manager, AnObjectLetGoDuringTheStopIsFinalizedEvenWhenItWaitsForItsDependents) {
  auto* kept = TIvhMcObjectExternal::Make<TestOwned>(manager.get());
  auto* dependent = TIvhMcObjectExternal::Make<TestObject>(manager.get());
  inWorker([&] {
    // The link is made in the worker because the kept object's list may be touched only there.
    // Both directions are set so that the dependent can remove itself.
    kept->dependents.push_back(dependent);
    dependent->keeper = kept;
  });
  // The owner takes, in this order: the stop's round, a pause, and the kept
  // object's round trip. The pause gives a worker that would not wait the
  // time to end (its end is seen as a queueing that fails).
  dispatchHook = [this](int) {
    // Pauses for at most 100 times 5 ms, about half a second, and ends early once the worker
    // refuses new calls.
    for (int i = 0; i < 100; ++i) {
      try {
        manager->QueueToWorker([] {});
      } catch (const Exception&) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  // Run by the stop, which runs this thread's queue while it waits: after the
  // stop's round was queued to the worker.
  std::thread([&] {
    // The helper thread is joined before Shutdown is called, so this call already waits in the
    // main thread's queue when the stop begins.
    TIvcMainThread::Instance().Queue(makeQueuedCall([&] {
      // Queued ahead of the release so that the pausing event reaches the owner before the kept
      // object's round trip does.
      manager->QueueToWorker([&] { TIvhMcEventExternal::Raise<TestEvent>(manager.get(), 1, nullptr); });
      kept->Release();
    }));
  }).join();
  manager->Shutdown();
  dispatchHook = nullptr;
  EXPECT_EQ(objectsAlive.load(), 0);
}

TEST_F(Manager, ASubscriberThatOutlivesItsEngineOnlyForgetsItsHandle) {
  struct Listener {
    void onEvent(TObject*, const TIvcNotification&) {}
  } listener;
  TIvcSubscriptionRequest request;
  request.Init(nullptr, &TestEvent::classRecord, TIvcInstanceState::ivcInstanceCreated, ivcSourceOwnClient, false,
               nullptr, TIvcNotificationHandler::bind<&Listener::onEvent>(&listener));
  TIvcSubscriptionId id;
  ASSERT_TRUE(manager->Subscribe(request, id));
  manager->Shutdown();
  // The handle still holds the number from before the shutdown. Unsubscribing then has no live
  // subscription to remove, but it must clear the handle without raising.
  EXPECT_NO_THROW(manager->Unsubscribe(id));
  EXPECT_EQ(id.SubscriptionId, 0u);
  // A stopped engine refuses new subscriptions with false instead of an exception.
  EXPECT_FALSE(manager->Subscribe(request, id));
}

TEST_F(Manager, ShutdownOnAnOwnerThreadOtherThanTheMainThread) {
  // The fixture's own engine is ended first, leaving the one below to be tested alone.
  manager.reset();
  std::atomic<bool> finished{false};
  std::thread owner([&] {
    // The thread that constructs the manager is its owner, so the whole life of this one stays on
    // the helper thread.
    TIvhMcManager own(kTimeScale);
    std::vector<int> log;
    TIvhMcObjectExternal::Make<TestOwned>(&own);
    std::atomic<bool> raised{false};
    own.QueueToWorker([&] {
      TIvhMcEventExternal::Raise<TestEvent>(&own, 1, &log);
      raised = true;
    });
    while (!raised) std::this_thread::yield();
    // The loop above did not run the owner's queue, so the event is still pending and Shutdown
    // itself has to dispatch it on this thread.
    own.Shutdown();
    EXPECT_EQ(log, std::vector<int>{1});  // queued before the stop, dispatched before it returned
    finished = true;
  });
  owner.join();
  EXPECT_TRUE(finished.load());
}

} // namespace
} // namespace Ivra
