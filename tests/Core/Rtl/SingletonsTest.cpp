#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/ProcessSingletons.h"

namespace Ivra {
namespace {

std::vector<std::string> freed;
std::atomic<int> constructions{0};

template <char Name>
struct Tracked {
  Tracked() {
    constructions.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the race
  }
  ~Tracked() { freed.push_back(std::string(1, Name)); }
};

constinit TIvcSingleton<Tracked<'A'>> singletonA;
constinit TIvcSingleton<Tracked<'B'>> singletonB;
constinit TIvcSingleton<Tracked<'C'>> singletonC;

TEST(Singleton, ConcurrentRequestsShareOneInstance) {
  constructions = 0;
  std::vector<std::thread> threads;
  std::vector<Tracked<'A'>*> seen(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &singletonA.Instance(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(constructions.load(), 1);
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  TIvcSingletonManager::ReleaseAll();
}

TEST(Singleton, FreedInReverseOrderOfCreation) {
  TIvcSingletonManager::ReleaseAll();
  freed.clear();
  singletonA.Instance();
  singletonB.Instance();
  singletonC.Instance();
  TIvcSingletonManager::ReleaseAll();
  EXPECT_EQ(freed, (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(singletonA.Peek(), nullptr);
  // A slot that was released is created again on the next request.
  EXPECT_NE(&singletonA.Instance(), nullptr);
  TIvcSingletonManager::ReleaseAll();
}

// A registry filled at start outlives the singletons: the registrations that
// filled it do not run again. It goes with its holder, at the module's end.
TEST(Singleton, ARegistryKeepsWhatWasRegisteredWhenTheSingletonsAreReleased) {
  TIvcSingletonManager::ReleaseAll();
  freed.clear();
  {
    TIvcModuleSingleton<std::vector<Tracked<'R'>>> registry;
    EXPECT_EQ(registry.Peek(), nullptr);
    registry.Instance().resize(2);
    singletonA.Instance();
    TIvcSingletonManager::ReleaseAll();
    EXPECT_EQ(freed, (std::vector<std::string>{"A"}));
    ASSERT_NE(registry.Peek(), nullptr);
    EXPECT_EQ(registry.Instance().size(), 2u);
  }
  EXPECT_EQ(freed, (std::vector<std::string>{"A", "R", "R"}));
}

// A singleton whose worker thread makes another singleton lazily (so after
// its owner) and uses it until its owner stops it, as the device engine's
// worker does with the pools and tables it asks for.
std::vector<std::string> exitSteps;
std::atomic<bool> usedAlive{false};
std::atomic<bool> usedAfterFree{false};

struct Used {
  Used() { usedAlive = true; }
  ~Used() {
    usedAlive = false;
    exitSteps.push_back("free used");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a worker still running meets it freed
  }
};
constinit TIvcSingleton<Used> usedSingleton;

struct Owner {
  std::atomic<bool> go{false};  // set once the owner is registered, so Used is the newer
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  std::thread worker{[this] {
    while (!go) std::this_thread::yield();
    usedSingleton.Instance();
    running = true;
    while (!stopping) {
      if (!usedAlive) usedAfterFree = true;
      std::this_thread::yield();
    }
  }};
  static void stopSingleton(Owner* owner) {
    exitSteps.push_back("stop owner");
    owner->halt();
  }
  void halt() {
    stopping = true;
    if (worker.joinable()) worker.join();
  }
  ~Owner() {
    exitSteps.push_back("free owner");
    halt();
  }
};
constinit TIvcSingleton<Owner> ownerSingleton;

TEST(Singleton, EveryThreadIsStoppedBeforeAnySingletonIsFreed) {
  TIvcSingletonManager::ReleaseAll();
  exitSteps.clear();
  Owner& owner = ownerSingleton.Instance();
  owner.go = true;
  while (!owner.running) std::this_thread::yield();
  TIvcSingletonManager::ReleaseAll();
  EXPECT_FALSE(usedAfterFree.load());
  EXPECT_EQ(exitSteps, (std::vector<std::string>{"stop owner", "free used", "free owner"}));
}

struct Failing {
  static inline int attempts = 0;
  Failing() {
    if (++attempts == 1) throw std::runtime_error("first construction fails");
  }
};
constinit TIvcSingleton<Failing> failingSingleton;

TEST(Singleton, ConstructorThatRaisesLeavesTheSlotFree) {
  EXPECT_THROW(failingSingleton.Instance(), std::runtime_error);
  EXPECT_EQ(failingSingleton.Peek(), nullptr);
  // A later request (here from another thread) constructs again instead of waiting for ever.
  Failing* second = nullptr;
  std::thread([&] { second = &failingSingleton.Instance(); }).join();
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(Failing::attempts, 2);
  TIvcSingletonManager::ReleaseAll();
}

class Shared : public TIvcProcessSingleton {
  IVRA_CLASS(Shared)
  Shared() = default;
  struct Data {
    int value;
  };
  bool isNew = false;
  int doneCalls = 0;
  bool lastDone = false;

protected:
  int SharedDataSize() const override { return sizeof(Data); }
  void InitShared(void* data, bool fresh) override {
    isNew = fresh;
    if (fresh) static_cast<Data*>(data)->value = 42;
  }
  void DoneShared(bool isLast) override {
    ++doneCalls;
    lastDone = isLast;
  }
};
IVRA_DEFINE_CLASS(Shared, TIvcProcessSingleton, "Ivra.Tests.Synchronization");

TEST(ProcessSingleton, SecondAttacherSharesTheBlock) {
  Shared first, second;
  ASSERT_TRUE(first.Attach());
  EXPECT_TRUE(first.isNew);
  EXPECT_EQ(*first.SharedBlock(), 1);
  EXPECT_EQ(first.MappingName().substr(0, 39), "Local\\Ivra.Tests.Synchronization.Shared");

  ASSERT_TRUE(second.Attach());
  EXPECT_FALSE(second.isNew);
  EXPECT_EQ(second.SharedBlock(), first.SharedBlock());
  EXPECT_EQ(*first.SharedBlock(), 2);
  EXPECT_EQ(static_cast<Shared::Data*>(second.SharedData())->value, 42);

  first.Detach();
  first.Detach();  // a second Detach releases nothing more
  EXPECT_EQ(first.doneCalls, 1);
  EXPECT_FALSE(first.lastDone);
  EXPECT_EQ(*second.SharedBlock(), 1);

  second.Detach();
  EXPECT_TRUE(second.lastDone);

  // With both gone the next attacher starts a new block.
  Shared third;
  ASSERT_TRUE(third.Attach());
  EXPECT_TRUE(third.isNew);
  third.Detach();
}

constinit TIvcSingleton<Shared> sharedSingleton;

TEST(ProcessSingleton, MadeAndFreedThroughItsSlot) {
  Shared& shared = sharedSingleton.Instance();
  EXPECT_TRUE(shared.isNew);
  EXPECT_NE(shared.SharedBlock(), nullptr);
  TIvcSingletonManager::ReleaseAll();  // detaches before freeing
  EXPECT_EQ(sharedSingleton.Peek(), nullptr);
}

TEST(DllDetachNotifier, RunsCallbacksOnceInOrderAdded) {
  std::vector<int> calls;
  auto& notifier = TIvcDllDetachNotifier::Instance();
  static std::vector<int>* sink;
  sink = &calls;
  notifier.Add([](void* d) { sink->push_back(static_cast<int>(reinterpret_cast<intptr_t>(d))); }, reinterpret_cast<void*>(1));
  notifier.Add([](void* d) { sink->push_back(static_cast<int>(reinterpret_cast<intptr_t>(d))); }, reinterpret_cast<void*>(2));
  TIvcDllDetachNotifier::DllDetachProc(1);  // not a detach
  EXPECT_TRUE(calls.empty());
  TIvcDllDetachNotifier::DllDetachProc(0);
  TIvcDllDetachNotifier::DllDetachProc(0);
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  TIvcSingletonManager::ReleaseAll();
}

} // namespace
} // namespace Ivra
