// Random transactions on a change log, checked against a model of what every
// reader knows: what a reader is told takes it from the state it last saw to
// the state now; a rollback to transaction k restores the state as it was
// when k began, and what the rollback reports takes a reader who had seen
// everything back there too.
#include <map>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "Core/MetaContainers/StoreFixture.h"
#include "Frameworks/Core/MetaContainers/Stateful.h"

namespace Ivra {
namespace {

using Testing::Item;
using State = TIvcInstanceState;

// The pointers are compared by address and not followed, so a model may still name an object that
// is gone. They are the three references the random steps set.
struct Values {
  std::string Name;
  std::int64_t Value = 0;
  TObject* Link = nullptr;
  TObject* Ref = nullptr;
  TObject* Part = nullptr;
  friend bool operator==(const Values&, const Values&) = default;
};
using World = std::map<TObject*, Values>;

Values valuesOf(const Item& item) { return {item.Name, item.Value, item.Link, item.Ref, item.Part}; }

// Reads the same five values by attribute name, so a snapshot can be compared directly with a live
// item.
Values valuesOf(const TObject* snapshot) {
  const auto object = [&](const char* name) { return Testing::snapshotValue(snapshot, name).Get<TObject*>(); };
  return {Testing::snapshotValue(snapshot, "Name").ToText(TIvcTextMode::Plain),
          Testing::snapshotValue(snapshot, "Value").AsInteger(), object("Link"), object("Ref"), object("Part")};
}

// Between steps a reader's Known equals snapshots_[Index]; reading, rolling back and clearing each
// set both together.
struct Reader {
  std::int32_t Index = 0;
  World Known;
};

class RandomRun {
public:
  explicit RandomRun(unsigned seed) : random_(seed) { snapshots_.push_back({}); }
  // Open changes are undone first; clear() likewise leaves the log alone while any are open.
  ~RandomRun() {
    if (master_.HasOpenChanges()) master_.RollbackTo(0, nullptr);
    master_.ClearLog();
  }

  void step() {
    switch (std::uniform_int_distribution<int>(0, 19)(random_)) {
      case 0: case 1: case 2: case 3: case 4: create(); break;
      case 5: case 6: case 7: case 8: modify(); break;
      case 9: case 10: remove(); break;
      case 11: case 12: case 13: close(); break;
      case 14: case 15: read(); break;
      case 16: case 17: rollback(); break;
      case 18: clear(); break;
      default: repost(); break;
    }
  }

private:
  World world() const {
    World result;
    for (TIvcStatefulNode* node : master_.Vault().EnumerateNodes(&Item::classRecord))
      result[node->Instance.get()] = valuesOf(static_cast<const Item&>(*node->Instance));
    return result;
  }

  Item* pick() {
    const auto nodes = master_.Vault().EnumerateNodes(&Item::classRecord);
    if (nodes.empty()) return nullptr;
    return static_cast<Item*>(nodes[std::uniform_int_distribution<std::size_t>(0, nodes.size() - 1)(random_)]->Instance.get());
  }
  Item* pickOrNull() { return chance(0.3) ? nullptr : pick(); }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
  // Only four outcomes, so names repeat and modify often writes the value already there.
  int number() { return std::uniform_int_distribution<int>(0, 3)(random_); }

  // References are picked before the new item is posted, so it cannot refer to itself; modify can
  // make an item do so.
  void create() {
    auto item = std::make_unique<Item>(fmt::format("n{}", number()), number());
    item->Link = pickOrNull();
    if (chance(0.2)) item->Ref = pick();
    if (chance(0.2)) item->Part = pick();
    master_.Post(item.release());
  }

  void modify() {
    Item* item = pick();
    if (!item) return;
    switch (number()) {
      case 0: item->Name = fmt::format("n{}", number()); break;
      case 1: item->Value = number(); break;
      case 2: item->Link = pickOrNull(); break;
      default: item->Ref = chance(0.5) ? nullptr : pick(); break;
    }
    master_.Post(item);
  }

  // Posting what did not change records nothing.
  void repost() {
    Item* item = pick();
    if (!item) return;
    const std::int32_t top = master_.Top();
    const bool open = master_.HasOpenChanges();
    master_.Post(item);
    if (!open) {
      EXPECT_EQ(master_.Top(), top);
    }
  }

  void remove() {
    std::vector<TObject*> requested;
    for (int i = std::uniform_int_distribution<int>(1, 2)(random_); i > 0; --i)
      if (Item* item = pick()) requested.push_back(item);
    if (requested.empty()) return;
    // Includes any changes still open: a refusal must not undo earlier work of the same
    // transaction.
    const World before = world();
    TIvcInstanceDynArray deleted;
    try {
      master_.DeleteInstances(requested, deleted, false);
    } catch (const EIvcReferenceRestriction&) {
      EXPECT_EQ(world(), before);
    }
  }

  // Only a close that returns true adds a state, which keeps snapshots_ one longer than the count
  // of transactions: after two there are three, the last being the state the next one begins from.
  void close() {
    std::int32_t index = master_.Count();
    if (master_.CloseTransaction(index, nullptr, nullptr)) snapshots_.push_back(world());
    ASSERT_EQ(static_cast<std::int32_t>(snapshots_.size()), master_.Count() + 1);
  }

  // A reader learns what changed since it last read; its model must then
  // be the state now.
  void tell(Reader& reader) {
    TIvcNotificationDynArray notifications;
    master_.CollectNotifications(notifications, reader.Index, 1);
    std::set<TObject*> once;
    for (const TIvcNotification& n : notifications) {
      ASSERT_TRUE(once.insert(n.Instance).second) << "told twice of one object";
      switch (n.State) {
        case State::ivcInstanceCreated:
          ASSERT_FALSE(reader.Known.contains(n.Instance));
          reader.Known[n.Instance] = valuesOf(static_cast<const Item&>(*n.Instance));
          break;
        case State::ivcInstanceChanged:
          ASSERT_TRUE(reader.Known.contains(n.Instance));
          // The old values go back to the reader's last visit, not to the latest transaction: a
          // Value that went 1, 2, 3 since then is told once, with 1 as the old value.
          EXPECT_EQ(valuesOf(n.OldValues), reader.Known[n.Instance]) << "old values are not what the reader knew";
          reader.Known[n.Instance] = valuesOf(static_cast<const Item&>(*n.Instance));
          break;
        case State::ivcInstanceDestroyed:
          // An object both created and destroyed since the last read must not be told at all, or
          // this fails.
          ASSERT_TRUE(reader.Known.contains(n.Instance));
          reader.Known.erase(n.Instance);
          break;
        default: FAIL();
      }
    }
    EXPECT_EQ(reader.Index, master_.Count());
  }

  void read() {
    // Closes first, so that the reader's index and the live items stand for the same moment.
    close();
    Reader& reader = readers_[std::uniform_int_distribution<std::size_t>(0, readers_.size() - 1)(random_)];
    tell(reader);
    EXPECT_EQ(reader.Known, world());
  }

  void rollback() {
    const bool open = master_.HasOpenChanges();
    Reader everything;
    // With changes open no reader can have seen everything, so then only the restored state is
    // checked.
    if (!open) {
      everything.Index = 0;
      everything.Known = snapshots_[0];
      tell(everything);
    }
    const std::int32_t k = std::uniform_int_distribution<std::int32_t>(0, master_.Count())(random_);
    TIvcStatefulContainer::TUndoneDynArray undone;
    master_.RollbackTo(k, &undone);
    // Keeps the state at the start of k as the last one: after five transactions, k = 2 cuts six
    // states to three.
    snapshots_.resize(static_cast<std::size_t>(k) + 1);
    ASSERT_EQ(world(), snapshots_.back()) << "rollback to " << k;
    if (!open) {
      std::set<TObject*> once;
      for (const auto& entry : undone) {
        const TIvcNotification& n = entry.Notification;
        ASSERT_TRUE(once.insert(n.Instance).second);
        // States are told from the rollback's side: destroyed means a creation was undone, and the
        // last branch is a deleted object that came back.
        if (n.State == State::ivcInstanceDestroyed) {
          ASSERT_TRUE(everything.Known.erase(n.Instance));
        } else if (n.State == State::ivcInstanceChanged) {
          EXPECT_EQ(valuesOf(n.OldValues), everything.Known[n.Instance]);
          everything.Known[n.Instance] = valuesOf(static_cast<const Item&>(*n.Instance));
        } else {
          ASSERT_FALSE(everything.Known.contains(n.Instance));
          everything.Known[n.Instance] = valuesOf(static_cast<const Item&>(*n.Instance));
        }
      }
      EXPECT_EQ(everything.Known, world()) << "what the rollback reported does not undo what was seen";
    }
    // A reader at or before k has seen nothing that was undone and keeps its place; one further on
    // is put back to k.
    for (Reader& reader : readers_)
      if (reader.Index > k) reader = {k, snapshots_[static_cast<std::size_t>(k)]};
  }

  void clear() {
    if (master_.HasOpenChanges()) return;
    master_.ClearLog();
    EXPECT_EQ(master_.FreeListCount(), 0u);
    // Numbering starts again, so the present state becomes the start of transaction 0 and all
    // readers are moved to it, including those that had not read this far.
    snapshots_.assign(1, world());
    for (Reader& reader : readers_) reader = {0, snapshots_[0]};
  }

  std::mt19937 random_;
  std::unique_ptr<TIvcMetadataCatalogue> catalogue_ = Testing::makeCatalogue();
  TIvcStatefulContainerMaster master_{*catalogue_, std::make_unique<TIvcStatefulClassSeparatedVault>()};
  // snapshots_[k]: the state when transaction k began.
  std::vector<World> snapshots_;
  // Three readers at index 0 that know nothing, which matches the empty first snapshot.
  std::vector<Reader> readers_ = std::vector<Reader>(3);
};

TEST(StatefulProperty, ReadersAreToldExactlyTheDifferenceAndRollbackRestores) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    RandomRun run(seed);
    // An ASSERT only returns from the function it stands in, so the loop has to look for fatal
    // failures itself before it goes on with a broken model.
    for (int step = 0; step < 400 && !testing::Test::HasFatalFailure(); ++step) run.step();
    if (testing::Test::HasFailure()) return;
  }
}

} // namespace
} // namespace Ivra
