/*
 * Tests a notifier that queues notifications for matching subscriptions and delivers them by
 * dispatch. Each Listener writes its name to one shared log, so a test compares call order across
 * subscriptions, and may run an action that unsubscribes, posts or throws from inside the handler.
 * Post queues and Dispatch delivers; Notify takes a batch and has delivered it when it returns.
 * The tests cover matching and order, changes made during a dispatch, destroyed instances,
 * exceptions and stale handles.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {

using State = TIvcInstanceState;

// Two levels below TObject let a subscription name an object's own class, its parent or the root.
class Vehicle : public TObject {
  IVRA_CLASS(Vehicle)
};
class Car : public Vehicle {
  IVRA_CLASS(Car)
};
IVRA_DEFINE_CLASS(Vehicle, TObject, "Ivra.Tests.Notification");
IVRA_DEFINE_CLASS(Car, Vehicle, "Ivra.Tests.Notification");

// One subscriber: writes its name to the shared log when called, then runs an
// optional action (unsubscribe, post, raise...).
struct Listener {
  std::string name;
  // Points to the fixture's log, which all listeners share.
  std::vector<std::string>* log;
  std::function<void(const TIvcNotification&)> action;
  // Filled in by Subscribe and needed later to end the subscription.
  TIvcSubscriptionId id;

  void onNotify(TObject*, const TIvcNotification& n) {
    // Logged before the action runs, so a handler that throws still leaves its name.
    log->push_back(name);
    if (action) action(n);
  }
};

class NotifierTest : public testing::Test {
protected:
  // Callers give either an instance or a class and pass null for the other. The default sources
  // value 3 accepts both the own client and other clients.
  Listener& subscribe(const std::string& name, TObject* instance, TClass cls, State state,
                      TIvcNotificationSources sources = 3, bool explicitOnly = false,
                      IntrusivePtr<TIvcInstanceFilter> predicate = nullptr) {
    // The handler keeps a pointer to the listener, so each one gets its own allocation. Growing
    // the vector then moves the pointers but not the listeners, and returned references stay
    // valid.
    auto& listener = *listeners.emplace_back(std::make_unique<Listener>(Listener{name, &log, {}, {}}));
    TIvcSubscriptionRequest request;
    request.Init(instance, cls, state, sources, explicitOnly, std::move(predicate),
                 TIvcNotificationHandler::bind<&Listener::onNotify>(&listener));
    EXPECT_TRUE(notifier.Subscribe(request, listener.id));
    return listener;
  }

  std::vector<std::string> take() { return std::exchange(log, {}); }

  TObject context;
  // The first argument is the context that filter predicates receive, as MatchingRules checks.
  TIvcNotifier notifier{&context, nullptr};
  std::vector<std::string> log;
  std::vector<std::unique_ptr<Listener>> listeners;
};

using Names = std::vector<std::string>;

TEST_F(NotifierTest, OrderInstanceThenClassThenAncestors) {
  Car car;
  Vehicle vehicle;
  subscribe("vehicles", nullptr, &Vehicle::classRecord, State::ivcInstanceChanged);
  subscribe("cars", nullptr, &Car::classRecord, State::ivcInstanceChanged);
  subscribe("car first", &car, nullptr, State::ivcInstanceChanged);
  subscribe("car second", &car, nullptr, State::ivcInstanceChanged);
  subscribe("everything", nullptr, &TObject::classRecord, State::ivcInstanceChanged);
  subscribe("car created", &car, nullptr, State::ivcInstanceCreated);

  // For car the order is its instance subscriptions as made, then Car, Vehicle and TObject,
  // although "vehicles" was subscribed before "cars". The plain vehicle reaches only the last two,
  // and "car created" waits for another state.
  notifier.Notify(std::vector<TIvcNotification>{{&car, nullptr, State::ivcInstanceChanged},
                                                {&vehicle, nullptr, State::ivcInstanceChanged}});
  EXPECT_EQ(take(), (Names{"car first", "car second", "cars", "vehicles", "everything", "vehicles", "everything"}));
  // This notifier was built with a null second argument, and it then reports itself as the sender.
  EXPECT_EQ(notifier.Sender(), &notifier);

  // Index 2 is "car first", since listeners are kept in subscription order.
  Listener& first = *listeners[2];
  EXPECT_EQ(first.id.Key, &car);
  // Unsubscribe also resets the handle it is given, both the number and the key.
  notifier.Unsubscribe(first.id);
  EXPECT_EQ(first.id.SubscriptionId, 0u);
  EXPECT_EQ(first.id.Key, nullptr);
  notifier.Notify(std::vector<TIvcNotification>{{&car, nullptr, State::ivcInstanceChanged}});
  EXPECT_EQ(take(), (Names{"car second", "cars", "vehicles", "everything"}));
}

TEST_F(NotifierTest, MatchingRules) {
  Car car;
  struct Allow {
    TObject* expectedContext;
    bool answer = true;
    // Accepts only when the notifier passes its own context, so a wrong context would show as a
    // missing "filtered".
    bool test(TObject* context, TObject*) { return context == expectedContext && answer; }
  } allow{&context};
  auto predicate = makeIntrusive<TIvcInstanceFilter>(TIvcInstanceFilterMethod::bind<&Allow::test>(&allow));

  subscribe("own", &car, nullptr, State::ivcInstanceChanged, ivcSourceOwnClient);
  subscribe("others", &car, nullptr, State::ivcInstanceChanged, ivcSourceOtherClients);
  subscribe("explicit", &car, nullptr, State::ivcInstanceChanged, 3, true);
  subscribe("filtered", &car, nullptr, State::ivcInstanceChanged, 3, false, predicate);
  // "own", "explicit" and "filtered" accept the own client; "others" does not count.
  EXPECT_EQ(notifier.OwnClientSubscriptions(), 3);

  // Source 0 stands for the own client and 1 for other clients. A nonzero implicit drops
  // "explicit", and allowed set to false drops "filtered".
  struct Case {
    std::uint8_t source;
    std::uint8_t implicit;
    bool allowed;
    Names expected;
  };
  const Case cases[] = {
      {0, 0, true, {"own", "explicit", "filtered"}},
      {1, 0, true, {"others", "explicit", "filtered"}},
      {1, 1, true, {"others", "filtered"}},
      {0, 0, false, {"own", "explicit"}},
      {8, 0, true, {}},  // no sources bit stands for it
  };
  for (const Case& c : cases) {
    allow.answer = c.allowed;
    TIvcNotification n{&car, nullptr, State::ivcInstanceChanged, 0, c.source, c.implicit};
    // Post tells whether any subscription matched, so source 8 gives false.
    EXPECT_EQ(notifier.Post(n), !c.expected.empty());
    notifier.Dispatch();
    EXPECT_EQ(take(), c.expected) << "source " << int(c.source) << " implicit " << int(c.implicit);
  }
  EXPECT_FALSE(notifier.Post({&car, nullptr, State::ivcInstanceCreated}));

  // The subscription holds its own reference on the predicate until it ends.
  EXPECT_EQ(predicate->RefCount(), 2);
  // Index 3 is "filtered". Ending it gives back its reference and takes the own client count from
  // 3 to 2.
  notifier.Unsubscribe(listeners[3]->id);
  EXPECT_EQ(predicate->RefCount(), 1);
  EXPECT_EQ(notifier.OwnClientSubscriptions(), 2);
  // Takes a new reference on the predicate, so the count is 2 again before the block below.
  subscribe("again", &car, nullptr, State::ivcInstanceChanged, 2, false, predicate);
  {
    TIvcNotifier other(nullptr, nullptr);
    TIvcSubscriptionId id;
    TIvcSubscriptionRequest request;
    request.Init(&car, nullptr, State::ivcInstanceChanged, 3, false, predicate, {});
    EXPECT_TRUE(other.Subscribe(request, id));
    EXPECT_GT(id.SubscriptionId, listeners.back()->id.SubscriptionId);  // one counter for all notifiers
    EXPECT_EQ(predicate->RefCount(), 4);  // 1 here, 1 in the request, 1 in each notifier
  }
  // Leaving the block destroyed the request and the second notifier, which returned two of the
  // four references.
  EXPECT_EQ(predicate->RefCount(), 2);
}

TEST_F(NotifierTest, HandlersThatChangeSubscriptionsOrPost) {
  Car car, other;
  Listener& a = subscribe("a", &car, nullptr, State::ivcInstanceChanged);
  Listener& b = subscribe("b", &car, nullptr, State::ivcInstanceChanged);
  Listener& c = subscribe("c", &car, nullptr, State::ivcInstanceChanged);
  Listener& nested = subscribe("nested", &other, nullptr, State::ivcInstanceChanged);
  int afterDispatch = 0;
  // Checks that the callback runs after the dispatching state has ended, and counts its calls.
  struct Counter {
    int* calls;
    void after(TIvcNotifier* n) {
      EXPECT_FALSE(n->Dispatching());
      ++*calls;
    }
  } counter{&afterDispatch};
  notifier.AfterDispatch = Delegate<void(TIvcNotifier*)>::bind<&Counter::after>(&counter);

  // a removes b, whose entry is already queued, and itself; it also posts and
  // dispatches, which the running dispatch takes over.
  a.action = [&](const TIvcNotification&) {
    notifier.Unsubscribe(b.id);
    notifier.Unsubscribe(a.id);
    EXPECT_TRUE(notifier.Post({&other, nullptr, State::ivcInstanceChanged}));
    notifier.Dispatch();
    // The log still holds one name, so the nested Dispatch returned without delivering what was
    // just posted.
    EXPECT_EQ(log, (Names{"a"}));
  };
  notifier.Post({&car, nullptr, State::ivcInstanceChanged});
  // Two posts queue a, b, c, a, b, c. The first call of a cancels the entries of a and b still
  // waiting, which leaves c twice and then the nested post.
  notifier.Post({&car, nullptr, State::ivcInstanceChanged});
  notifier.Dispatch();
  EXPECT_EQ(take(), (Names{"a", "c", "c", "nested"}));
  // The nested Dispatch does not count: the callback runs once, after the outer one.
  EXPECT_EQ(afterDispatch, 1);
  EXPECT_EQ(notifier.QueuedCount(), 0);

  // Posting enough from a handler to outgrow the queue's first storage.
  c.action = [&, once = true](const TIvcNotification&) mutable {
    // The flag lets the body run on the first call only.
    for (; once; once = false)
      for (int i = 0; i < 600; ++i) notifier.Post({&other, nullptr, State::ivcInstanceChanged});
  };
  notifier.Notify(std::vector<TIvcNotification>{{&car, nullptr, State::ivcInstanceChanged}});
  // One call of c and 600 of "nested", so no entry is lost when the storage grows.
  EXPECT_EQ(take().size(), 601u);
  (void)nested;
}

TEST_F(NotifierTest, DestroyedObjectNeverNotifiedAgainAtItsAddress) {
  // Raw storage lets a second object be built at the very address of the first; it needs the
  // alignment of Car and explicit destructor calls.
  alignas(Car) unsigned char storage[sizeof(Car)];
  Car* first = new (storage) Car;
  subscribe("destroyed", first, nullptr, State::ivcInstanceDestroyed);
  subscribe("changed", first, nullptr, State::ivcInstanceChanged);
  subscribe("cars destroyed", nullptr, &Car::classRecord, State::ivcInstanceDestroyed);

  // Delivering the destroyed state ends both subscriptions tied to this instance. The one on the
  // class remains.
  notifier.Notify(std::vector<TIvcNotification>{{first, nullptr, State::ivcInstanceChanged},
                                                {first, nullptr, State::ivcInstanceDestroyed}});
  EXPECT_EQ(take(), (Names{"changed", "destroyed", "cars destroyed"}));
  first->~Car();

  Car* second = new (storage) Car;  // the same address
  notifier.Notify(std::vector<TIvcNotification>{{second, nullptr, State::ivcInstanceChanged},
                                                {second, nullptr, State::ivcInstanceDestroyed}});
  // The new object shares the old key, yet neither "changed" nor "destroyed" is called for it.
  EXPECT_EQ(take(), (Names{"cars destroyed"}));
  second->~Car();
}

TEST_F(NotifierTest, HandlerThatRaises) {
  Car car, other;
  Listener& raiser = subscribe("raiser", &car, nullptr, State::ivcInstanceChanged);
  Listener& late = subscribe("late", &car, nullptr, State::ivcInstanceChanged);
  subscribe("other", &other, nullptr, State::ivcInstanceChanged);
  raiser.action = [](const TIvcNotification&) { throw Exception("handler failed"); };
  int afterDispatch = 0;
  struct Counter {
    int* calls;
    void after(TIvcNotifier*) { ++*calls; }
  } counter{&afterDispatch};
  notifier.AfterDispatch = Delegate<void(TIvcNotifier*)>::bind<&Counter::after>(&counter);

  notifier.Post({&car, nullptr, State::ivcInstanceChanged});
  // The exception leaves Dispatch and reaches the caller.
  EXPECT_THROW(notifier.Dispatch(), Exception);
  EXPECT_EQ(take(), (Names{"raiser"}));  // late's entry went with the queue
  // The callback still runs after a failure, and the notifier is idle with an empty queue.
  EXPECT_EQ(afterDispatch, 1);
  EXPECT_FALSE(notifier.Dispatching());
  EXPECT_EQ(notifier.QueuedCount(), 0);

  // The queue is reused from the start; ending "late" must not reach into
  // the entries now queued for another subscription.
  notifier.Post({&other, nullptr, State::ivcInstanceChanged});
  notifier.Post({&other, nullptr, State::ivcInstanceChanged});
  notifier.Unsubscribe(late.id);
  notifier.Dispatch();
  EXPECT_EQ(take(), (Names{"other", "other"}));
}

TEST_F(NotifierTest, UnsubscribeEdgeCases) {
  Car car;
  // A handle with number 0 stands for no subscription. Unsubscribing it is allowed and just clears
  // its key.
  TIvcSubscriptionId empty{&car, 0, 0};
  notifier.Unsubscribe(empty);
  EXPECT_EQ(empty.Key, nullptr);

  Listener& listener = subscribe("x", &car, nullptr, State::ivcInstanceChanged);
  TIvcSubscriptionId copy = listener.id;
  // Extract moves the handle out and zeroes the source, while the earlier copy still holds the old
  // number.
  TIvcSubscriptionId moved = listener.id.Extract();
  EXPECT_EQ(listener.id.SubscriptionId, 0u);
  notifier.Unsubscribe(moved);
  try {
    // The subscription has already ended through moved, so the copy names one that no longer
    // exists and must raise.
    notifier.Unsubscribe(copy);
    ADD_FAILURE() << "a stale handle was accepted";
  } catch (const EAssertionFailed& e) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(std::string(e.what()).rfind("SubscriptionId not found (Ivra.Core.Containers.Notification", 0), 0u);
  }
  EXPECT_TRUE(notifier.IsEmpty());
}

} // namespace
} // namespace Ivra
