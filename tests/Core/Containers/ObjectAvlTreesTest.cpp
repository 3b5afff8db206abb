/*
 * Tests a tree that holds a set of objects in address order, and a monitor that follows the
 * instances of one class in a container. The tree is checked for set behaviour, ownership and
 * enumeration, directly and through the container information registered for its class. For the
 * monitor, Zoo joins a notifier and a tree, and free functions registered for Zoo give the monitor
 * its way to enumerate and subscribe. Registration must come before the monitor's Init.
 */
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Containers/ObjectAvlTrees.h"
#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {

class Animal : public TObject {
  IVRA_CLASS(Animal)
  explicit Animal(int* freed = nullptr) : freed_(freed) {}
  // Counts destructions through the caller's counter; null turns counting off.
  ~Animal() override {
    if (freed_) ++*freed_;
  }

private:
  int* freed_;
};
class Bird : public Animal {
  IVRA_CLASS(Bird)
  using Animal::Animal;
};
IVRA_DEFINE_CLASS(Animal, TObject, "Ivra.Tests.ObjectAvlTrees");
IVRA_DEFINE_CLASS(Bird, Animal, "Ivra.Tests.ObjectAvlTrees");

TEST(ObjectAvlTree, SetSemanticsAndOwnership) {
  int freed = 0;
  {
    // The second argument makes the tree the owner, so it deletes objects when they are removed or
    // when the tree itself goes.
    TIvcObjectAvlTree owning(&Animal::classRecord, true);
    auto* a = new Animal(&freed);
    auto* b = new Bird(&freed);
    EXPECT_TRUE(owning.Add(a));
    // Adding the same pointer again is refused, so the tree does not own it twice.
    EXPECT_FALSE(owning.Add(a));
    EXPECT_TRUE(owning.Add(b));
    EXPECT_TRUE(owning.Add(new Animal(&freed)));
    EXPECT_EQ(owning.Count(), 3u);
    EXPECT_EQ(owning.FindObject(b), b);
    EXPECT_TRUE(owning.Remove(b));  // freed with its node
    EXPECT_EQ(freed, 1);
    EXPECT_FALSE(owning.Remove(b));
    EXPECT_EQ(owning.FindObject(b), nullptr);
  }
  // Bird b was counted at its removal; the two animals left in the tree bring the total from 1 to
  // 3.
  EXPECT_EQ(freed, 3);  // the tree freed the rest

  Animal kept(&freed);
  {
    TIvcObjectAvlTree plain(&Animal::classRecord, false);
    EXPECT_TRUE(plain.Add(&kept));
    EXPECT_TRUE(plain.Remove(&kept));
    // Left in the tree on purpose: destroying a tree that does not own its objects must not delete
    // this stack object.
    EXPECT_TRUE(plain.Add(&kept));
  }
  EXPECT_EQ(freed, 3);
}

TEST(ObjectAvlTree, EnumeratesThroughItsContainerInfo) {
  std::vector<std::unique_ptr<Animal>> objects;
  TIvcObjectAvlTree tree(&Animal::classRecord, false);
  std::vector<TObject*> birds, all;
  for (int i = 0; i < 20; ++i) {
    // Every third object, from 0 to 18, is a Bird, which gives 7 birds among 20.
    Animal* o = objects.emplace_back(i % 3 ? std::make_unique<Animal>() : std::make_unique<Bird>()).get();
    tree.Add(o);
    all.push_back(o);
    if (i % 3 == 0) birds.push_back(o);
  }
  // std::less gives a total order over unrelated pointers, and the tree enumerates in that same
  // order.
  std::sort(birds.begin(), birds.end(), std::less<TObject*>());
  std::sort(all.begin(), all.end(), std::less<TObject*>());

  TIvcContainerInfo* info = TIvcContainerInfoRepository::Find(tree.classType());
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(info->Enumerate);
  // An empty delegate means the tree takes no subscriptions, which the end of the monitor test
  // relies on.
  EXPECT_FALSE(info->Subscribe);
  TIvcEnumerationRequest request;
  // The class narrows the enumeration to birds; the null arguments add no further condition.
  request.Init(&tree, &Bird::classRecord, nullptr, nullptr, nullptr, 0, {});
  auto birdsOnly = info->Enumerate(request);
  TIvcInstanceDynArray found;
  birdsOnly->ToArray(found);
  EXPECT_EQ(found, birds);

  found.clear();
  // MoveNext must be called before the first Current.
  for (auto e = tree.GetEnumerator(); e->MoveNext();) found.push_back(e->Current());
  EXPECT_EQ(found, all);
}

// A container that takes subscriptions and enumerates its animals.
class Zoo : public TObject {
  IVRA_CLASS(Zoo)
  TIvcNotifier notifier{this, nullptr};
  TIvcObjectAvlTree animals{&Animal::classRecord, false};
};
IVRA_DEFINE_CLASS(Zoo, TObject, "Ivra.Tests.ObjectAvlTrees");

// The adapters cast TObject to Zoo unchecked, which holds because they are registered for Zoo's
// class alone.
bool zooSubscribe(TObject* zoo, const TIvcSubscriptionRequest& request, TIvcSubscriptionId& id) {
  return static_cast<Zoo*>(zoo)->notifier.Subscribe(request, id);
}
void zooUnsubscribe(TObject* zoo, TIvcSubscriptionId& id) {
  static_cast<Zoo*>(zoo)->notifier.Unsubscribe(id);
}
std::unique_ptr<TIvcObjectEnumerationClass> zooEnumerate(const TIvcEnumerationRequest& request) {
  Zoo& zoo = *static_cast<Zoo*>(request.Context);
  // Enumerates the zoo's inner tree but passes on the request, so the class wanted by the caller
  // still applies.
  return std::make_unique<TIvcAbstractObjectAvlTree::TEnumerationClass>(zoo.animals, request);
}

// Puts all three events in one list, marked +, ~ and -, so their relative order is checked as
// well.
struct Recorder {
  std::vector<std::pair<char, TObject*>> events;
  TObject* lastOldValues = nullptr;
  void created(TObject* o) { events.emplace_back('+', o); }
  void changed(TObject* o, TObject* old) {
    events.emplace_back('~', o);
    lastOldValues = old;
  }
  void destroyed(TObject* o) { events.emplace_back('-', o); }
};

TEST(InstanceMonitor, FollowsTheInstancesOfItsClass) {
  // The two delegates left empty are operations that this test does not use.
  TIvcContainerInfoRepository::Register(std::make_unique<TIvcContainerInfo>(
      &Zoo::classRecord, TIvcContainerInfo::TEnumerate::bind<&zooEnumerate>(), TIvcContainerInfo::TDeleteWhere(),
      TIvcContainerInfo::TSubscribe::bind<&zooSubscribe>(), TIvcContainerInfo::TUnsubscribe::bind<&zooUnsubscribe>(),
      TIvcContainerInfo::TApplyChange()));
  Zoo zoo;
  Bird robin, wren;
  Animal cat;
  TObject snapshot;
  zoo.animals.Add(&robin);
  zoo.animals.Add(&cat);
  Recorder recorder;
  using Events = std::vector<std::pair<char, TObject*>>;
  {
    // Lives in its own block, because giving back its subscriptions on destruction is part of the
    // test.
    TIvcInstanceMonitor monitor;
    monitor.Init(&zoo, &Bird::classRecord, 3);
    monitor.SetOnCreated(TIvcInstanceMonitor::TInstanceEvent::bind<&Recorder::created>(&recorder));
    monitor.SetOnChanged(TIvcInstanceMonitor::TChangeEvent::bind<&Recorder::changed>(&recorder));
    monitor.SetOnDestroyed(TIvcInstanceMonitor::TInstanceEvent::bind<&Recorder::destroyed>(&recorder));
    // One subscription for each handler that was set.
    EXPECT_EQ(zoo.notifier.Count(), 3u);

    // Existing instances are reported through the created handler. The cat is in the tree but is
    // not a Bird.
    monitor.EnumerateExisting();
    EXPECT_EQ(recorder.events, (Events{{'+', &robin}}));
    recorder.events.clear();

    using S = TIvcInstanceState;
    // The monitor goes by notifications, not by the tree: wren was not added to it and is still
    // reported, while the cat is filtered out by class.
    zoo.notifier.Notify(std::vector<TIvcNotification>{{&wren, nullptr, S::ivcInstanceCreated},
                                                      {&cat, nullptr, S::ivcInstanceCreated},
                                                      {&wren, &snapshot, S::ivcInstanceChanged},
                                                      {&robin, nullptr, S::ivcInstanceDestroyed}});
    EXPECT_EQ(recorder.events, (Events{{'+', &wren}, {'~', &wren}, {'-', &robin}}));
    EXPECT_EQ(recorder.lastOldValues, &snapshot);
    recorder.events.clear();

    // Clearing one handler gives its subscription back and makes none.
    monitor.SetOnChanged({});
    EXPECT_EQ(zoo.notifier.Count(), 2u);
    EXPECT_EQ(monitor.ChangedId.SubscriptionId, 0u);
    zoo.notifier.Notify(std::vector<TIvcNotification>{{&wren, nullptr, S::ivcInstanceChanged}});
    EXPECT_TRUE(recorder.events.empty());
  }
  EXPECT_TRUE(zoo.notifier.IsEmpty());  // the monitor gave the rest back when it went

  // A container that cannot take subscriptions cannot be monitored.
  TIvcInstanceMonitor monitor;
  // The tree's registered information has no Subscribe, so Init raises.
  EXPECT_THROW(monitor.Init(&zoo.animals, &Bird::classRecord, 3), EAssertionFailed);
}

} // namespace
} // namespace Ivra
