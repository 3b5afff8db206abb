/*
 * Drives a set of 32-bit integers kept as intervals and checks both the intervals it holds and the
 * change events it raises. The fixture binds the line's callback to a recorder, which logs each
 * event and applies it to a mirror map, so the tests can compare the events since the last take()
 * as well as the final state. Event order counts: the vectors are compared whole. The last test
 * runs random ranges against a std::set and requires the line and the mirror to agree with it
 * after each step.
 */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Containers/IntegerLine.h"

namespace Ivra {
namespace {

using Kind = TIvcIntegerLineChange;

struct Event {
  std::int32_t start, finish;
  Kind kind;
  friend bool operator==(const Event&, const Event&) = default;
};
// Found by gtest when a comparison fails, so the failure shows bounds and kind instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << "[" << e.start << "," << e.finish << "]:" << static_cast<int>(e.kind);
}

// Records the events and gives each new interval an identity in its Data, so
// that the events can be replayed onto a mirror keyed by that identity.
struct Recorder {
  // The line passes data by reference: what is stored at Added comes back with later events for
  // the same interval. The function must return void, because the ASSERT macros return from it.
  void onChange(const TIvcIntegerInterval& interval, void*& data, Kind kind) {
    events.push_back({interval.Start, interval.Finish, kind});
    switch (kind) {
      case Kind::Added:
        EXPECT_EQ(data, nullptr);
        // Counting up before use makes the first identity 1, so null keeps meaning that no
        // identity has been given yet.
        data = reinterpret_cast<void*>(++lastId);
        mirror[data] = {interval.Start, interval.Finish};
        break;
      case Kind::Changed:
        ASSERT_TRUE(mirror.contains(data));
        mirror[data] = {interval.Start, interval.Finish};
        break;
      case Kind::Removed:
        // A second removal of the same identity, or one that was not added, erases 0 entries and
        // fails here.
        ASSERT_EQ(mirror.erase(data), 1u);
        break;
    }
  }
  // Empties the log but keeps the mirror and lastId, so the mirror still follows the line across
  // calls.
  std::vector<Event> take() { return std::exchange(events, {}); }

  std::vector<Event> events;
  std::map<void*, std::pair<std::int32_t, std::int32_t>> mirror;
  std::uintptr_t lastId = 0;
};

struct IntegerLineTest : testing::Test {
  void SetUp() override { init(0, 100); }
  // A test may call this again to replace the 0 to 100 range that SetUp gives.
  void init(std::int32_t min, std::int32_t max) {
    line.Init(min, max);
    line.OnChange = TIvcIntegerLineChangeEvent::bind<&Recorder::onChange>(&recorder);
  }
  // Copies the bounds and leaves out Data, so expected lists need no identities.
  std::vector<std::pair<std::int32_t, std::int32_t>> intervals() const {
    std::vector<std::pair<std::int32_t, std::int32_t>> result;
    for (const auto& interval : line.Intervals) result.emplace_back(interval.Start, interval.Finish);
    return result;
  }
  TIvcIntegerLine line;
  Recorder recorder;
};

using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;

TEST_F(IntegerLineTest, IncludeMergesTouchingAndBridgedIntervals) {
  line.Include(5, 7);
  // 7 and 8 are neighbours, so the ranges join without overlapping, and the first interval grows
  // in place with a single Changed event.
  line.Include(8, 10);
  EXPECT_EQ(intervals(), (Pairs{{5, 10}}));
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{5, 7, Kind::Added}, {5, 10, Kind::Changed}}));

  line.Include(12, 13);
  line.Include(15, 16);
  line.Include(3, 3);  // 4 stays out, so [3, 3] stands alone
  EXPECT_EQ(intervals(), (Pairs{{3, 3}, {5, 10}, {12, 13}, {15, 16}}));
  recorder.take();

  // 4 touches [3, 3] and 14 touches [15, 16]. The leftmost interval survives with its identity and
  // is reported first, then the absorbed ones are removed from right to left.
  line.Include(4, 14);  // bridges four intervals into one
  EXPECT_EQ(intervals(), (Pairs{{3, 16}}));
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{3, 16, Kind::Changed},
                                                 {15, 16, Kind::Removed},
                                                 {12, 13, Kind::Removed},
                                                 {5, 10, Kind::Removed}}));

  line.Include(6, 9);  // already held
  EXPECT_TRUE(recorder.take().empty());
}

TEST_F(IntegerLineTest, IncludeFillingAGap) {
  line.Include(5, 7);
  line.Include(9, 10);
  EXPECT_EQ(intervals(), (Pairs{{5, 7}, {9, 10}}));
  recorder.take();
  // 8 touches 7 on one side and 9 on the other, so a single integer joins both intervals.
  line.Include(8, 8);
  EXPECT_EQ(intervals(), (Pairs{{5, 10}}));
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{5, 10, Kind::Changed}, {9, 10, Kind::Removed}}));
}

TEST_F(IntegerLineTest, IncludeClampsToRange) {
  // Ranges wholly outside 0 to 100 store nothing and raise nothing; the later ones are cut, 95 to
  // 200 becoming [95, 100].
  line.Include(101, 105);
  line.Include(-5, -1);
  EXPECT_TRUE(recorder.take().empty());
  line.Include(95, 200);
  line.Include(-10, 2);
  EXPECT_EQ(intervals(), (Pairs{{0, 2}, {95, 100}}));
}

TEST_F(IntegerLineTest, Exclude) {
  line.Include(5, 7);
  recorder.take();
  // A split keeps the left part under the old identity and reports the right part as a new
  // interval.
  line.Exclude(6, 6);
  EXPECT_EQ(intervals(), (Pairs{{5, 5}, {7, 7}}));
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{5, 5, Kind::Changed}, {7, 7, Kind::Added}}));

  line.Clear();
  line.Include(5, 7);
  recorder.take();
  line.Exclude(5, 7);
  EXPECT_TRUE(intervals().empty());
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{5, 7, Kind::Removed}}));

  for (auto [s, f] : Pairs{{1, 3}, {5, 6}, {8, 9}, {11, 14}}) line.Include(s, f);
  recorder.take();
  // [1, 3] is cut to [1, 1] and [11, 14] to [13, 14]. Both cuts are reported before the swallowed
  // intervals, which go from right to left.
  line.Exclude(2, 12);
  EXPECT_EQ(intervals(), (Pairs{{1, 1}, {13, 14}}));
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{1, 1, Kind::Changed},
                                                 {13, 14, Kind::Changed},
                                                 {8, 9, Kind::Removed},
                                                 {5, 6, Kind::Removed}}));
  line.Exclude(2, 12);
  EXPECT_TRUE(recorder.take().empty());
}

TEST_F(IntegerLineTest, ContainsAndClear) {
  line.Include(10, 20);
  EXPECT_TRUE(line.Contains(10));
  EXPECT_TRUE(line.Contains(20));
  EXPECT_FALSE(line.Contains(21));
  EXPECT_FALSE(line.Contains(9));

  line.Include(30, 30);
  recorder.take();
  // Clear reports one removal for each interval, last one first, which leaves the mirror empty.
  line.Clear();
  EXPECT_EQ(line.Count(), 0);
  EXPECT_EQ(recorder.take(), (std::vector<Event>{{30, 30, Kind::Removed}, {10, 20, Kind::Removed}}));
  EXPECT_TRUE(recorder.mirror.empty());
}

TEST_F(IntegerLineTest, EndsOfThe32BitRange) {
  // At these limits a neighbour test such as Finish + 1 or Start - 1 would overflow 32 bits, so
  // merging and splitting are tried right at both ends.
  init(INT32_MIN, INT32_MAX);
  line.Include(INT32_MAX - 1, INT32_MAX);
  line.Include(INT32_MIN, INT32_MIN);
  line.Include(INT32_MIN + 2, INT32_MIN + 2);
  EXPECT_EQ(intervals(), (Pairs{{INT32_MIN, INT32_MIN}, {INT32_MIN + 2, INT32_MIN + 2}, {INT32_MAX - 1, INT32_MAX}}));
  EXPECT_TRUE(line.Contains(INT32_MAX));
  EXPECT_FALSE(line.Contains(INT32_MIN + 1));

  line.Include(INT32_MIN, INT32_MAX);
  EXPECT_EQ(intervals(), (Pairs{{INT32_MIN, INT32_MAX}}));
  line.Exclude(INT32_MIN + 1, INT32_MAX - 1);
  EXPECT_EQ(intervals(), (Pairs{{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}}));
  line.Exclude(INT32_MAX, INT32_MAX);
  line.Exclude(INT32_MIN, INT32_MIN);
  EXPECT_TRUE(intervals().empty());
  EXPECT_TRUE(recorder.mirror.empty());
}

TEST_F(IntegerLineTest, AgreesWithABruteForceSet) {
  constexpr std::int32_t kMin = -20, kMax = 120;
  init(kMin, kMax);
  std::set<std::int32_t> expected;
  // The fixed seed makes a failing step repeat on the next run.
  std::mt19937 random(4242);
  // Bounds reach 10 past each end so that clamping is exercised too.
  std::uniform_int_distribution<std::int32_t> bound(kMin - 10, kMax + 10);
  for (int step = 0; step < 20000; ++step) {
    std::int32_t a = bound(random);
    // The remainder is 0 to 24, so b runs from a - 2 to a + 22. The two lowest results give a
    // range with b below a, which must change nothing.
    std::int32_t b = a + static_cast<std::int32_t>(random() % 25) - 2;  // sometimes empty
    const bool include = random() % 2 == 0;
    if (include)
      line.Include(a, b);
    else
      line.Exclude(a, b);
    for (std::int32_t v = std::max(a, kMin); v <= std::min(b, kMax); ++v) {
      if (include)
        expected.insert(v);
      else
        expected.erase(v);
    }

    // The line holds exactly the expected integers, in maximal intervals.
    Pairs wanted;
    // The set yields ascending values, so each one either extends the last run or starts a new
    // one: 1, 2, 4 gives [1, 2] and [4, 4].
    for (std::int32_t v : expected) {
      if (!wanted.empty() && wanted.back().second + 1 == v)
        wanted.back().second = v;
      else
        wanted.emplace_back(v, v);
    }
    ASSERT_EQ(intervals(), wanted) << "step " << step;
    // Replaying the events gives the same intervals, each with its own Data.
    Pairs mirrored;
    for (const auto& [data, bounds] : recorder.mirror) mirrored.push_back(bounds);
    // The mirror is ordered by identity, not by position, so its bounds are sorted before
    // comparing.
    std::sort(mirrored.begin(), mirrored.end());
    ASSERT_EQ(mirrored, wanted) << "step " << step;
    // Follows Data back to the mirror, which shows that each identity is still attached to its own
    // interval after merges and splits.
    for (const auto& interval : line.Intervals) ASSERT_EQ(recorder.mirror.at(interval.Data).first, interval.Start);
    const std::int32_t probe = bound(random);
    ASSERT_EQ(line.Contains(probe), expected.contains(probe));
  }
}

} // namespace
} // namespace Ivra
