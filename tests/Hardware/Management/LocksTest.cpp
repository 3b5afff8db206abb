/*
 * Checks the lock manager's granting order, first by calling it directly and then through jobs
 * whose root task takes a lock on an object. In the direct tests a request hands back a handle,
 * and grants arrive through a callback that appends them to a list, so comparing the list shows
 * both which requests were granted and in what order. A release may grant waiting requests before
 * it returns, which is why expectations follow a release immediately. A long random run compares
 * the same grant list with a small independent model. The lock manager is used in the worker
 * throughout.
 */
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Frameworks/Hardware/Conventional/Management/Locks.h"
#include "Hardware/Management/TaskTreeFixture.h"

namespace Ivra {
namespace {

using namespace testing_support;
using S = TIvhMcTaskState;
using testing::ElementsAre;

// Records grants; may release a request from inside its own grant call.
struct Grants {
  explicit Grants(TIvhMcLockManager* locks) : locks(locks) {}
  TIvhMcLockManager* locks;
  std::vector<std::uint64_t> granted;
  // Handles start at 1, so 0 matches no grant and leaves the release inside the callback switched
  // off.
  std::uint64_t releaseInside = 0;
  void onGrant(std::uint64_t handle) {
    granted.push_back(handle);
    // The handle is recorded before the release, so any grants this release causes are appended
    // after it.
    if (handle == releaseInside) locks->Release(handle);
  }
  TIvhMcLockGrantCall call() { return TIvhMcLockGrantCall::bind<&Grants::onGrant>(this); }
};

class Locks : public TaskTreeFixture {
protected:
  // Runs f with a fresh lock manager in the worker.
  template <class F>
  void withLocks(F f) {
    // The lock manager is created, used and destroyed within one worker call, so no handle may be
    // carried from one withLocks call to another.
    inWorker([&] {
      auto locks = std::make_unique<TIvhMcLockManager>(*manager);
      f(*locks);
    });
  }
  TObject deviceA, deviceB;
  // Both values are 0 and are not what tells the keys apart; as separate members they have
  // different addresses.
  const int keyA = 0, keyB = 0;  // owner keys are addresses
};

TEST_F(Locks, TheHoldingKeyIsGrantedAtOnceOthersWaitAndAreGrantedTogetherLater) {
  withLocks([&](TIvhMcLockManager& locks) {
    Grants grants(&locks);
    std::uint64_t a1, b1, a2, b2;
    locks.Request(&deviceA, &keyA, a1, grants.call());
    locks.Request(&deviceA, &keyB, b1, grants.call());
    locks.Request(&deviceA, &keyA, a2, grants.call());  // though B1 waits before it
    locks.Request(&deviceA, &keyB, b2, grants.call());
    EXPECT_EQ(a1, 1u);  // numbers start at 1
    // A took the free lock with a1, and a2 joined it because the key already held the lock. b1 and
    // b2 are still waiting.
    EXPECT_EQ(grants.granted, (std::vector<std::uint64_t>{a1, a2}));
    locks.Release(a1);
    // a2 still holds the lock for key A, so releasing a1 alone grants nothing.
    EXPECT_EQ(grants.granted.size(), 2u);
    locks.Release(a2);
    EXPECT_EQ(grants.granted, (std::vector<std::uint64_t>{a1, a2, b1, b2}));
    locks.Release(b1);
    locks.Release(b2);
    EXPECT_EQ(locks.LockCount(), 0u);
    EXPECT_EQ(locks.RequestCount(), 0u);
  });
}

TEST_F(Locks, ReleasesInsideAGrantCallTwiceOrWithHandleZeroAreHarmless) {
  withLocks([&](TIvhMcLockManager& locks) {
    Grants grants(&locks);
    std::uint64_t only;
    // Set before the request because the grant runs inside Request. The handle is known in
    // advance, since the first number is 1.
    grants.releaseInside = 1;
    locks.Request(&deviceA, &keyA, only, grants.call());
    EXPECT_EQ(only, 1u);
    EXPECT_EQ(locks.LockCount(), 0u);  // the only request left nothing behind
    EXPECT_EQ(locks.RequestCount(), 0u);

    // A waiting request released inside its grant while another is promoted with it.
    std::uint64_t holder, w1, w2;
    locks.Request(&deviceB, &keyA, holder, grants.call());
    locks.Request(&deviceB, &keyB, w1, grants.call());
    locks.Request(&deviceB, &keyB, w2, grants.call());
    grants.releaseInside = w1;
    locks.Release(holder);
    // w1 disappears in the middle of the promotion, yet w2 is still granted, once and after it.
    EXPECT_EQ(grants.granted, (std::vector<std::uint64_t>{only, holder, w1, w2}));
    // holder and w1 are released, so w2 is the one request left.
    EXPECT_EQ(locks.RequestCount(), 1u);
    locks.Release(w2);
    // w2 is already gone here, and 0 was never handed out; neither call may disturb the counts.
    locks.Release(w2);
    locks.Release(0);
    EXPECT_EQ(locks.LockCount(), 0u);
  });
}

// A first-come, first-served model written apart from the manager: per
// object the requests in order; the holder is the key of the oldest request
// whenever no request of the holder is left.
struct Model {
  struct Entry {
    std::uint64_t number;
    int key;
    bool granted;
  };
  std::map<int, std::deque<Entry>> objects;
  // An entry stays behind when an object's list becomes empty, so it means something only while
  // requests exist.
  std::map<int, int> holders;
  std::vector<std::uint64_t> grants;

  void request(int object, int key, std::uint64_t number) {
    auto& list = objects[object];
    // The empty check comes first so that a holder left over from earlier requests cannot block a
    // new key.
    const bool grantNow = list.empty() || holders[object] == key;
    list.push_back({number, key, grantNow});
    if (grantNow) {
      holders[object] = key;
      grants.push_back(number);
    }
  }
  void release(int object, std::uint64_t number) {
    auto& list = objects[object];
    std::erase_if(list, [&](const Entry& e) { return e.number == number; });
    // A granted entry that remains means the lock has not changed hands. This also covers the
    // release of a request that was still waiting.
    for (const Entry& e : list)
      if (e.granted) return;
    if (list.empty()) return;
    // With keys 2, 1, 2 left waiting, the holder becomes 2; the first and third requests are
    // granted together and the second keeps waiting.
    holders[object] = list.front().key;
    for (Entry& e : list)
      if (e.key == holders[object]) {
        e.granted = true;
        grants.push_back(e.number);
      }
  }
};

TEST_F(Locks, RandomRequestsAndReleasesAgreeWithAFirstComeFirstServedModel) {
  withLocks([&](TIvhMcLockManager& locks) {
    Grants grants(&locks);
    Model model;
    // The addresses serve as keys for the lock manager, while the model uses the index into this
    // array.
    const int keys[4] = {};
    TObject objects[3];
    // This list, the grants and the model carry over from seed to seed, so later seeds start with
    // many requests outstanding.
    std::vector<std::pair<int, std::uint64_t>> live;  // object index, handle
    for (unsigned seed = 1; seed <= 20; ++seed) {
      std::mt19937 random(seed);
      for (int step = 0; step < 500; ++step) {
        // Three of five draws make a request, so a seed of 500 steps adds about 100 live requests
        // on balance (300 made, 200 released).
        if (live.empty() || random() % 5 < 3) {
          const int object = random() % 3, key = random() % 4;
          std::uint64_t handle;
          locks.Request(&objects[object], &keys[key], handle, grants.call());
          model.request(object, key, handle);
          live.push_back({object, handle});
        } else {
          // The pick may be a granted or a waiting request, so withdrawals from the queue are
          // exercised too.
          const std::size_t pick = random() % live.size();
          const auto [object, handle] = live[pick];
          live.erase(live.begin() + static_cast<std::ptrdiff_t>(pick));
          locks.Release(handle);
          model.release(object, handle);
        }
        // The whole history is compared after each step, so a failure names the step at which the
        // two first differ.
        ASSERT_EQ(grants.granted, model.grants) << "seed " << seed << ", step " << step;
      }
    }
    for (auto [object, handle] : live) locks.Release(handle);
    EXPECT_EQ(locks.LockCount(), 0u);
  });
}

TEST_F(Locks, AJobWaitsForTheDeviceUntilTheHoldingJobReleasesIt) {
  TObject device;
  auto firstLeaf = leaf();
  auto secondLeaf = leaf();
  // The raw pointers are taken before the leaves are moved into their lock tasks.
  Leaf* first = firstLeaf.get();
  Leaf* second = secondLeaf.get();
  Run& holding = start(std::make_unique<TIvhMcTaskInstanceLock>(std::move(firstLeaf), &device));
  Run& waiting = start(std::make_unique<TIvhMcTaskInstanceLock>(std::move(secondLeaf), &device));
  inWorker([&] {
    EXPECT_EQ(first->State(), S::Executed);
    EXPECT_TRUE(first->HasEnclosingLock(&device));
    EXPECT_FALSE(first->HasEnclosingLock(&deviceA));
    // Without the lock the second leaf has not been started.
    EXPECT_EQ(second->State(), S::Resetted);
    first->ChangeState(S::Succeeded);  // the holder's release grants the waiting job within
    EXPECT_EQ(second->State(), S::Executed);
    second->ChangeState(S::Succeeded);
  });
  ASSERT_TRUE(waitFinished(holding));
  ASSERT_TRUE(waitFinished(waiting));
  EXPECT_EQ(waiting.state, S::Succeeded);
}

TEST_F(Locks, ReleasingAWaitingJobLeavesTheLockToTheNext) {
  TObject device;
  auto firstLeaf = leaf(), secondLeaf = leaf(), thirdLeaf = leaf();
  Leaf* first = firstLeaf.get();
  Leaf* third = thirdLeaf.get();
  start(std::make_unique<TIvhMcTaskInstanceLock>(std::move(firstLeaf), &device));
  Run& waiting = start(std::make_unique<TIvhMcTaskInstanceLock>(std::move(secondLeaf), &device));
  start(std::make_unique<TIvhMcTaskInstanceLock>(std::move(thirdLeaf), &device));
  // The withdrawal is meant to hit a job that has already reported something, so wait for its
  // first event.
  ASSERT_TRUE(runUntil([&] { return !waiting.events.empty(); }));
  release(waiting);
  inWorker([&] {
    first->ChangeState(S::Succeeded);
    // The withdrawn request stood between the two, and the lock passes over it to the third job.
    EXPECT_EQ(third->State(), S::Executed);
  });
}

} // namespace
} // namespace Ivra
