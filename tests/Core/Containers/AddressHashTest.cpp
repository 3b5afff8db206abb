/*
 * Compares the address map with the standard one over long random sequences, and checks the set's
 * answers in a short fixed one. Both containers receive the same operation at each step, and their
 * answers are compared at once. The full contents are compared at intervals, by looking up every
 * expected key and by visiting every entry.
 */
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Containers/AddressHash.h"

namespace Ivra {
namespace {

// These addresses are only compared and hashed, never followed.
const void* address(std::uintptr_t n) { return reinterpret_cast<const void*>(n); }

// Random inserts and erases against the standard map, over keys that crowd
// into runs (aligned neighbours), so that removal has to move entries back
// across runs and round the table's end.
TEST(AddressHash, FollowsAStandardMapThroughGrowthErasureAndClearing) {
  // A fixed seed makes a failure repeatable.
  std::mt19937 random(20261218);
  for (const std::uintptr_t stride : {8u, 16u, 4096u}) {
    TIvcAddressHashMap<int> map;
    std::unordered_map<const void*, int> expected;
    for (int step = 0; step < 20000; ++step) {
      // With just 3000 possible keys, inserts often meet a present key and erasures often hit.
      const void* key = address(0x10000 + stride * (random() % 3000));
      if (random() % 3 == 0) {
        EXPECT_EQ(map.Erase(key), expected.erase(key) == 1);
      } else {
        const int value = step;
        // Inserting a present key must keep the old value, as emplace does; the value is the step
        // number, so an overwrite would show later.
        EXPECT_EQ(map.Insert(key, value), expected.emplace(key, value).second);
      }
      if (step % 5000 == 4999) {
        ASSERT_EQ(map.Size(), expected.size());
        for (const auto& [k, v] : expected) {
          const int* found = map.Find(k);
          ASSERT_NE(found, nullptr);
          EXPECT_EQ(*found, v);
        }
        std::size_t visited = 0;
        map.ForEach([&](const void* k, int v) {
          ++visited;
          EXPECT_EQ(expected.at(k), v);
        });
        // Together with the lookups above, an equal count rules out entries visited twice or left
        // behind.
        EXPECT_EQ(visited, expected.size());
      }
    }
    map.Clear();
    EXPECT_TRUE(map.Empty());
    EXPECT_FALSE(map.Contains(address(0x10000)));
    // A cleared map must accept entries again.
    EXPECT_TRUE(map.Insert(address(0x10000), 1));
    EXPECT_EQ(*map.Find(address(0x10000)), 1);
  }
}

TEST(AddressHash, SetAnswersMembership) {
  TIvcAddressHashSet set;
  std::vector<int> objects(100);
  for (int& object : objects) EXPECT_TRUE(set.Insert(&object));
  EXPECT_FALSE(set.Insert(&objects[7]));
  EXPECT_TRUE(set.Erase(&objects[7]));
  EXPECT_FALSE(set.Erase(&objects[7]));
  EXPECT_FALSE(set.Contains(&objects[7]));
  EXPECT_TRUE(set.Contains(&objects[8]));
  EXPECT_FALSE(set.Contains(nullptr));
  EXPECT_EQ(set.Size(), 99u);
}

} // namespace
} // namespace Ivra
