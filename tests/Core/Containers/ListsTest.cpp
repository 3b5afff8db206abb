/*
 * Exercises an intrusive singly linked list, whose items are linked through a field of their own,
 * first from one thread and then from many. The plain tests fix the order in which items come out
 * and the state of the links afterwards. The threaded tests push and pop shared items and count
 * them, so that a lost, doubled or reordered item shows. Items live outside the list, except in
 * the FreeAll test, where the list deletes them.
 */
#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Containers/Lists.h"

namespace Ivra {
namespace {

struct Item {
  int value = 0;
  Item* next = nullptr;
};
using List = TIvcLinkedList<Item, &Item::next>;

// Follows the links until null, so it also depends on the chain being properly ended.
std::vector<int> values(Item* chain) {
  std::vector<int> result;
  for (; chain; chain = chain->next) result.push_back(chain->value);
  return result;
}

// Pushing puts an item in front, so TakeAllAtomic gives the newest first, while the Fifo form
// gives push order. Both leave the list empty, which lets the same items be pushed again.
TEST(LinkedList, AtomicTakeAllOrders) {
  Item a{1}, b{2}, c{3};
  List list;
  EXPECT_EQ(list.TakeAllAtomicFifo(), nullptr);
  list.PushAtomic(&a);
  list.PushAtomic(&b);
  list.PushAtomic(&c);
  EXPECT_EQ(values(list.TakeAllAtomicFifo()), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(list.empty());

  list.PushAtomic(&a);
  list.PushAtomic(&b);
  list.PushAtomic(&c);
  EXPECT_EQ(values(list.TakeAllAtomic()), (std::vector<int>{3, 2, 1}));

  list.PushAtomic(&a);
  Item* one = list.TakeAllAtomicFifo();
  EXPECT_EQ(one, &a);
  EXPECT_EQ(one->next, nullptr);

  // Some from the front: as many as asked while there are, the chain ended.
  list.PushAtomic(&a);
  list.PushAtomic(&b);
  list.PushAtomic(&c);
  // Starts at a value no call here returns, so the check shows that the call writes it.
  std::size_t taken = 9;
  EXPECT_EQ(values(list.PopSomeAtomic(2, taken)), (std::vector<int>{3, 2}));
  EXPECT_EQ(taken, 2u);
  EXPECT_EQ(values(list.PopSomeAtomic(5, taken)), (std::vector<int>{1}));
  EXPECT_EQ(taken, 1u);
  EXPECT_EQ(list.PopSomeAtomic(5, taken), nullptr);
  EXPECT_EQ(taken, 0u);
}

TEST(LinkedList, PlainOperations) {
  Item a{1}, b{2}, c{3}, absent{9};
  List list;
  EXPECT_EQ(list.Pop(), nullptr);

  list.Push(&a);
  b.next = &c;  // a chain of two
  // The chain must end in null, since its last item becomes the end of the list.
  c.next = nullptr;
  list.Append(&b);
  EXPECT_EQ(values(list.head()), (std::vector<int>{1, 2, 3}));

  // Removing an item that is not on the list leaves the list as it was.
  list.Remove(&absent);
  EXPECT_EQ(values(list.head()), (std::vector<int>{1, 2, 3}));
  list.Remove(&a);
  EXPECT_EQ(list.head(), &b);
  // Removal clears the item's own link, so it no longer points into the list.
  EXPECT_EQ(a.next, nullptr);
  list.Remove(&c);
  EXPECT_EQ(values(list.head()), (std::vector<int>{2}));

  std::vector<int> seen;
  for (Item* item : list) seen.push_back(item->value);
  EXPECT_EQ(seen, (std::vector<int>{2}));

  EXPECT_EQ(list.Pop(), &b);
  EXPECT_EQ(list.Pop(), nullptr);
}

TEST(LinkedList, FreeAllDestroysEveryItem) {
  struct Counted {
    // The parameter hides the member, so both names refer to the caller's counter.
    explicit Counted(int& live) : live(live) { ++live; }
    ~Counted() { --live; }
    int& live;
    Counted* next = nullptr;
  };
  int live = 0;
  TIvcLinkedList<Counted, &Counted::next> list;
  for (int i = 0; i < 5; ++i) list.Push(new Counted(live));
  EXPECT_EQ(live, 5);
  list.FreeAll();
  EXPECT_EQ(live, 0);
  EXPECT_TRUE(list.empty());
}

// Producers push while one consumer takes all: nothing is lost or duplicated,
// and each producer's items arrive in the order it pushed them.
TEST(LinkedList, ConcurrentPushAndTakeAll) {
  constexpr int kThreads = 8, kPerThread = 20000;
  std::vector<Item> items(kThreads * kPerThread);
  // The value is the index, so dividing by kPerThread gives the producer: 45000 / 20000 is 2.
  for (size_t i = 0; i < items.size(); ++i) items[i].value = static_cast<int>(i);
  List list;
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) list.PushAtomic(&items[t * kPerThread + i]);
      done.fetch_add(1);
    });
  // -1 lies below the first value of each producer, including the 0 of producer 0.
  std::vector<int> lastSeen(kThreads, -1);
  std::vector<bool> seen(items.size());
  size_t count = 0;
  auto drain = [&] {
    // Once taken, the chain belongs to this thread alone, so its links can be followed without
    // atomics.
    for (Item* item = list.TakeAllAtomicFifo(); item; item = item->next) {
      ASSERT_FALSE(seen[item->value]);
      seen[item->value] = true;
      ++count;
      int producer = item->value / kPerThread;
      ASSERT_LT(lastSeen[producer], item->value);
      lastSeen[producer] = item->value;
    }
  };
  while (done.load() < kThreads) drain();
  for (auto& p : producers) p.join();
  // Pushes made after the loop's last drain are still on the list. Joining first guarantees that
  // no more can follow.
  drain();
  EXPECT_EQ(count, items.size());
}

// Many poppers and pushers recycle a small pool: an item popped and pushed
// again between another popper's read and swap must never be handed out twice.
// Half the threads pop one item at a time, half up to two, which they push
// back as one chain.
TEST(LinkedList, ConcurrentPopAndRepushNeverDuplicates) {
  // With fewer items than threads, the same addresses return to the front quickly, which is the
  // case this test is after.
  constexpr int kThreads = 8, kRounds = 50000, kPool = 4;
  std::vector<Item> pool(kPool);
  List list;
  for (auto& item : pool) list.PushAtomic(&item);
  // Holds 0 while an item is on the list and 1 while one thread has it.
  std::vector<std::atomic<int>> owners(kPool);
  std::atomic<bool> duplicate{false}, miscounted{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // PopAtomic does not write this, so 1 is the right count for it; PopSomeAtomic overwrites
        // it.
        std::size_t taken = 1;
        Item* first = t % 2 ? list.PopSomeAtomic(2, taken) : list.PopAtomic();
        if (!first) continue;
        Item* last = first;
        std::size_t count = 0;
        // last is set before item moves on, so it ends on the tail, which PushChainAtomic needs.
        for (Item* item = first; item; last = item, item = item->next, ++count) {
          auto& owner = owners[item - pool.data()];
          // fetch_add returns the earlier count, so anything but 0 means another thread holds the
          // item too.
          if (owner.fetch_add(1) != 0) duplicate = true;
        }
        if (count != taken) miscounted = true;
        // The counts must fall before the push, as another thread may pop the items at once and
        // would then report a false duplicate.
        for (Item* item = first; item; item = item->next) owners[item - pool.data()].fetch_sub(1);
        list.PushChainAtomic(first, last);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(duplicate.load());
  EXPECT_FALSE(miscounted.load());
  EXPECT_EQ(values(list.TakeAllAtomic()).size(), static_cast<size_t>(kPool));
}

} // namespace
} // namespace Ivra
