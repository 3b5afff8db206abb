/*
 * Tests the balanced tree and the containers built on it by comparing them with standard
 * containers or with counts worked out by hand. A small multiset of ints supplies the hooks the
 * tree calls to compare keys, create nodes, count duplicates and release entries, and a recursive
 * check compares the tree's shape and contents with a model. Random and ordered operations, ranged
 * enumeration and broken contracts run on that multiset. The pointer map, the class tree and the
 * tree of typed values follow, with attention to who owns a node and how long it lives.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {

// A multiset of ints: one node per distinct key, counting its entries the way
// the typed-value multiset does.
class IntNode : public TIvcAvlTreeNode {
public:
  explicit IntNode(int k) : key(k) {}
  int key;
  int count = 1;
};

class IntMultiset : public TIvcAvlTree {
public:
  // Cleared here, while this class's overrides can still be called; in the base destructor virtual
  // calls no longer reach them.
  ~IntMultiset() override { Clear(); }

  // Answers exactly -1, 0 or 1, as the tree requires. Comparing twice also avoids the overflow
  // that a subtraction could cause.
  int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override {
    const int a = *static_cast<const int*>(key);
    const int b = static_cast<const IntNode*>(node)->key;
    return (a > b) - (a < b);
  }
  std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void*) override {
    ++created;
    return MakeNode<IntNode>(*static_cast<const int*>(key));
  }
  // Answering true accepts the entry, which the tree then adds to its weight without making a
  // node.
  bool AddDuplicate(TIvcAvlTreeNode* node, void*) override {
    ++static_cast<IntNode*>(node)->count;
    return true;
  }
  // On entry, remove tells whether the whole node is to go. If so, all its entries are reported;
  // otherwise one is taken, and remove is set when it was the last. With a count of 3, removing
  // the key answers 3, while removing one entry answers 1 and leaves 2.
  std::int64_t ReleaseNode(TIvcAvlTreeNode* node, void*, bool& remove) override {
    auto* n = static_cast<IntNode*>(node);
    ++released;
    if (remove) return n->count;
    if (--n->count == 0) remove = true;
    return 1;
  }

  int created = 0;
  int released = 0;
};

int keyOf(const TIvcAvlTreeNode* node) {
  return static_cast<const IntNode*>(node)->key;
}

// Walks the subtree in order, checking balances and that each node stands for
// the model's next run of equal keys; answers the subtree's height.
int checkSubtree(const TIvcAvlTreeNode* node, const std::multiset<int>& model,
                 std::multiset<int>::const_iterator& next, std::size_t& nodes) {
  if (!node) return 0;
  // Left side, node, right side: the model's iterator moves on in key order, so this sequence
  // cannot change.
  const int left = checkSubtree(node->Left, model, next, nodes);
  const auto* n = static_cast<const IntNode*>(node);
  ++nodes;
  EXPECT_GT(n->count, 0) << "at key " << n->key;
  // Takes as many entries from the model as the node claims to hold.
  for (int i = 0; i < n->count; ++i, ++next)
    if (next == model.end() || *next != n->key) {
      ADD_FAILURE() << "key " << n->key << " is not the model's next entry";
      return 0;
    }
  // An equal key still waiting in the model means the node's count is too low.
  if (next != model.end() && *next == n->key) ADD_FAILURE() << "key " << n->key << " lacks entries";
  const int right = checkSubtree(node->Right, model, next, nodes);
  // The balance is the right height minus the left one, and the stored value must match the
  // heights just measured.
  EXPECT_EQ(node->Balance, right - left) << "at key " << n->key;
  EXPECT_LE(std::abs(right - left), 1) << "at key " << n->key;
  return 1 + std::max(left, right);
}

// The tree holds exactly the model's entries, is balanced, and its Height,
// Count and Weight agree with its shape.
void expectSameAs(const IntMultiset& tree, const std::multiset<int>& model) {
  auto next = model.begin();
  std::size_t nodes = 0;
  const int height = checkSubtree(tree.Root(), model, next, nodes);
  // A walk that ends before the model does has missed its largest keys.
  EXPECT_TRUE(next == model.end()) << "the tree lacks entries";
  EXPECT_EQ(tree.Height(), height);
  // Count is the number of nodes, one per distinct key, while Weight is the number of entries with
  // duplicates included.
  EXPECT_EQ(tree.Count(), nodes);
  EXPECT_EQ(tree.Weight(), static_cast<std::int64_t>(model.size()));
  EXPECT_EQ(tree.IsEmpty(), model.empty());
}

TEST(AvlTree, RandomOperationsMatchMultiset) {
  IntMultiset tree;
  std::multiset<int> model;
  std::mt19937 random(20261216);
  // 512 keys over 100000 steps make duplicates and repeated removals common.
  std::uniform_int_distribution<int> keys(0, 511);
  std::uniform_int_distribution<int> operations(0, 9);
  for (int step = 0; step < 100000; ++step) {
    int key = keys(random);
    // Taken before the operation, because the branches compare the tree's answer with the state it
    // started from.
    const std::int64_t present = static_cast<std::int64_t>(model.count(key));
    switch (operations(random)) {
      case 0: case 1: case 2: case 3:
        EXPECT_TRUE(tree.Add(&key, nullptr));
        model.insert(key);
        break;
      case 4: {
        bool created;
        TIvcAvlTreeNode* node = tree.FindOrAdd(&key, 1, created);
        EXPECT_EQ(keyOf(node), key);
        EXPECT_EQ(created, present == 0);
        // FindOrAdd leaves a present node's count alone, so the model grows only when a node was
        // created.
        if (created) model.insert(key);
        break;
      }
      case 5: case 6:
        EXPECT_EQ(tree.RemoveData(&key, nullptr), present ? 1 : 0);
        // Erasing by iterator removes one entry, whereas erasing by key, as in the next case,
        // removes all equal ones.
        if (present) model.erase(model.find(key));
        break;
      case 7:
        EXPECT_EQ(tree.Remove(&key), present);
        model.erase(key);
        break;
      case 8: {
        std::unique_ptr<TIvcAvlTreeNode> node;
        // Extract answers the number of entries and hands over the node with all of them, cut off
        // from its former children.
        EXPECT_EQ(tree.Extract(&key, node), present);
        if (present) {
          ASSERT_NE(node, nullptr);
          EXPECT_EQ(keyOf(node.get()), key);
          EXPECT_EQ(node->Left, nullptr);
          EXPECT_EQ(node->Right, nullptr);
        } else {
          EXPECT_EQ(node, nullptr);
        }
        model.erase(key);
        break;
      }
      default: {
        const TIvcAvlTreeNode* found = tree.Find(&key);
        EXPECT_EQ(found != nullptr, present > 0);
        if (found) {
          EXPECT_EQ(keyOf(found), key);
        }
        break;
      }
    }
    expectSameAs(tree, model);
    // The checks in the helper do not stop the test by themselves; stopping here names the first
    // step that went wrong.
    if (testing::Test::HasFailure()) FAIL() << "after step " << step;
  }
  if (!model.empty()) {
    EXPECT_EQ(keyOf(tree.First()), *model.begin());
  }
  tree.Clear();
  expectSameAs(tree, {});
  EXPECT_EQ(tree.First(), nullptr);
}

TEST(AvlTree, AscendingInsertsStayWithinTheAvlHeightBound) {
  for (bool descending : {false, true}) {
    IntMultiset tree;
    std::multiset<int> model;
    for (int i = 1; i <= 1000; ++i) {
      int key = descending ? 1001 - i : i;
      tree.Add(&key, nullptr);
      model.insert(key);
      // The known height bound of AVL trees. For 1000 nodes it is about 14.35, so the height may
      // reach 14, where an unbalanced tree would reach 1000.
      ASSERT_LE(tree.Height(), 1.44 * std::log2(tree.Count() + 2));
    }
    expectSameAs(tree, model);
    // Emptying it from the front keeps it balanced all the way down.
    for (int i = 1; i <= 1000; ++i) {
      // Always removing the smallest key thins out the left side, so removal has to rebalance
      // again and again.
      int key = i;
      ASSERT_EQ(tree.Remove(&key), 1);
      model.erase(key);
      // The full comparison visits every node, so it runs only now and then.
      if (i % 97 == 0) expectSameAs(tree, model);
    }
    EXPECT_EQ(tree.Height(), 0);
    EXPECT_TRUE(tree.IsEmpty());
  }
}

// Uses up the enumerator, which starts before its first node. At the end there must be no current
// node, and moving on once more must be harmless.
std::vector<int> walk(TIvcAvlTreeEnumerationClass& e) {
  std::vector<int> keys;
  while (e.MoveNext()) keys.push_back(keyOf(e.Current()));
  EXPECT_EQ(e.Current(), nullptr);
  EXPECT_FALSE(e.MoveNext());
  return keys;
}

TEST(AvlTree, RangedEnumerationMatchesLowerAndUpperBound) {
  std::mt19937 random(7);
  for (int size : {0, 1, 2, 3, 10, 200}) {
    IntMultiset tree;
    std::set<int> model;
    // Counts distinct keys. A repeated draw only raises the count of its node, which the
    // enumerator still visits once.
    while (static_cast<int>(model.size()) < size) {
      int key = std::uniform_int_distribution<int>(0, 999)(random) * 2;  // even keys: odd ones fall between
      model.insert(key);
      tree.Add(&key, nullptr);
    }
    const std::vector<int> all(model.begin(), model.end());
    const std::vector<int> reversed(model.rbegin(), model.rend());
    EXPECT_EQ(walk(*tree.GetEnumerator()), all);
    EXPECT_EQ(walk(*TIvcAvlTreeEnumerationClass::Create(tree, true)), reversed);

    auto seeker = TIvcAvlTreeEnumerationClass::CreateForSeek(tree);
    // An enumerator made for seeking is empty until its first Seek.
    EXPECT_EQ(walk(*seeker), std::vector<int>{});
    // Starts below the smallest possible key, 0, and ends above the largest, 1998, so ranges that
    // cover everything or nothing are included.
    for (int key = -1; key <= 2001; ++key) {
      for (bool inclusive : {true, false}) {
        auto from = inclusive ? model.lower_bound(key) : model.upper_bound(key);
        const std::vector<int> ascending(from, model.end());
        // The key is the lower limit in both directions. With keys 2, 4 and 6, seeking 4
        // inclusively gives 4, 6 ascending and 6, 4 descending; exclusively it gives 6 alone.
        std::vector<int> descending(ascending.rbegin(), ascending.rend());
        EXPECT_EQ(walk(*TIvcAvlTreeEnumerationClass::CreateFrom(tree, &key, inclusive, false)), ascending)
            << key << (inclusive ? " inclusive" : " exclusive");
        // The same enumerator has just run off its end, so Seek must also bring it back to life.
        seeker->Seek(&key, inclusive, true);
        EXPECT_EQ(walk(*seeker), descending) << key << (inclusive ? " inclusive" : " exclusive");
      }
    }
    // Reset drops the limit left by the last Seek and takes a new direction.
    seeker->Reset(true);
    EXPECT_EQ(walk(*seeker), reversed);
    seeker->Reset(false);
    EXPECT_EQ(walk(*seeker), all);
  }
}

// A tree whose comparison is broken on purpose.
class BrokenCompareTree : public IntMultiset {
public:
  // Outside the permitted -1 to 1, so the tree's check on comparison results must notice it.
  int CompareKey(const void*, const TIvcAvlTreeNode*) const override { return 2; }
};

TEST(AvlTree, ContractViolations) {
  BrokenCompareTree broken;
  int key = 1;
  EXPECT_TRUE(broken.Add(&key, nullptr));  // the empty tree compares nothing
  EXPECT_THROW((void)broken.Find(&key), EAssertionFailed);
  EXPECT_THROW(broken.Add(&key, nullptr), EAssertionFailed);
  EXPECT_THROW((void)TIvcAvlTreeEnumerationClass::CreateFrom(broken, &key, true, false), EAssertionFailed);

  TIvcUniquePointerMapAvlTree map;
  int a = 0, b = 0;
  EXPECT_TRUE(map.Add(&a, &b));
  try {
    // The pointer map takes each key once and asserts on a duplicate, unlike the multiset above.
    map.Add(&a, &a);
    ADD_FAILURE() << "a duplicate key was accepted";
  } catch (const EAssertionFailed& e) {
    // Looks for the text at position 0 only and stops before the line number, which may change.
    EXPECT_EQ(std::string(e.what()).rfind("Unique constraint violation (Ivra.Core.Containers.AvlTrees, line ", 0), 0u)
        << e.what();
  }

  IntMultiset tree;
  std::unique_ptr<TIvcAvlTreeNode> node = std::make_unique<IntNode>(5);
  key = 5;
  // The node is passed by reference: on success the tree takes it and leaves the pointer empty.
  // One node may enter with a weight of 3.
  EXPECT_TRUE(tree.TryInsertNode(&key, node, 3));
  EXPECT_EQ(node, nullptr);
  node = std::make_unique<IntNode>(5);
  EXPECT_FALSE(tree.TryInsertNode(&key, node, 1));
  EXPECT_NE(node, nullptr);  // still the caller's
  try {
    // Here ownership is given up before the outcome is known, and a duplicate is answered with an
    // exception.
    tree.InsertNode(&key, std::move(node), 1);
    ADD_FAILURE() << "a duplicate node was linked";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Node with specified key already exists");
  }
  EXPECT_EQ(tree.Count(), 1u);
  // The two refused nodes changed neither the count nor the weight.
  EXPECT_EQ(tree.Weight(), 3);
}

TEST(UniquePointerMapAvlTree, MapsByAddress) {
  TIvcUniquePointerMapAvlTree map;
  std::vector<int> objects(50);
  // Stores the even indexes, 0 to 48, which makes 25 entries.
  for (int i = 0; i < 50; i += 2) EXPECT_TRUE(map.Add(&objects[i], &objects[49 - i]));
  // Starts out non-null, so the test can see that a failed lookup clears it.
  void* value = &objects[0];
  EXPECT_FALSE(map.TryGetValue(&objects[1], value));
  EXPECT_EQ(value, nullptr);
  EXPECT_TRUE(map.TryGetValue(&objects[10], value));
  // The value stored for index 10 is the element at 49 - 10 = 39.
  EXPECT_EQ(value, &objects[39]);
  EXPECT_EQ(map.Remove(&objects[10]), 1);
  EXPECT_EQ(map.Remove(&objects[10]), 0);
  EXPECT_EQ(map.Count(), 24u);
  // Ordered by address: the vector's elements come in index order.
  std::vector<void*> keys;
  for (auto e = map.GetEnumerator(); e->MoveNext();)
    keys.push_back(static_cast<TIvcUniquePointerMapAvlTreeNode*>(e->Current())->Key);
  // The standard function object orders any two pointers, which the built-in comparison does not
  // promise.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), std::less<void*>()));
}

// Nodes live in their tree's blocks, which a tree reuses and gives back. A
// node taken out by Extract must stay usable wherever it goes, and be freed
// properly, even after its tree is emptied and destroyed.
TEST(UniquePointerMapAvlTree, ExtractedNodesOutliveTheirTree) {
  // Turns numbers into keys and values that are never followed.
  const auto pointer = [](std::uintptr_t n) { return reinterpret_cast<void*>(n); };
  // Enough keys for the large blocks too.
  constexpr std::uintptr_t kKeys = 100000;
  std::vector<std::unique_ptr<TIvcAvlTreeNode>> extracted;
  TIvcUniquePointerMapAvlTree other;
  {
    TIvcUniquePointerMapAvlTree tree;
    for (std::uintptr_t k = 1; k <= kKeys; ++k) tree.Add(pointer(k), pointer(k * 2));
    // These four nodes land at positions 0 to 3 of the vector, and the code below picks them by
    // position.
    for (std::uintptr_t k : {std::uintptr_t{3}, std::uintptr_t{50}, kKeys / 2, kKeys}) {
      void* key = pointer(k);
      extracted.emplace_back();
      ASSERT_EQ(tree.Extract(&key, extracted.back()), 1);
    }
    // Freed slots are taken again by new nodes, without disturbing the others.
    for (std::uintptr_t k = 4; k < kKeys; k += 2) EXPECT_EQ(tree.Remove(pointer(k)), k == 50 || k == kKeys / 2 ? 0 : 1);
    // New nodes get three times their key, where the first ones had twice, so a value tells which
    // generation it belongs to. This also brings back 50 and half of all keys, which had been
    // extracted.
    for (std::uintptr_t k = 4; k < kKeys; k += 2) tree.Add(pointer(k), pointer(k * 3));
    void* value;
    for (std::uintptr_t k = 1; k < kKeys; ++k) {
      // Key 3 is the only one missing: it was extracted, and being odd it was not added again. The
      // last key lies outside this loop.
      const bool present = k != 3;
      ASSERT_EQ(tree.TryGetValue(pointer(k), value), present) << k;
      if (present) {
        // The refill began at 4, so 2 keeps its first value of 4, as the odd keys keep theirs.
        ASSERT_EQ(value, pointer(k % 2 == 0 && k >= 4 ? k * 3 : k * 2)) << k;
      }
    }
    // Two extracted nodes move to another tree; then the tree is emptied.
    for (int i : {1, 3}) {
      // Positions 1 and 3 are the keys 50 and 100000. The key is copied out first, because the
      // insertion takes the node away from the vector.
      void* key = static_cast<TIvcUniquePointerMapAvlTreeNode*>(extracted[i].get())->Key;
      ASSERT_TRUE(other.TryInsertNode(&key, extracted[i], 1));
    }
    tree.Clear();
    EXPECT_TRUE(tree.IsEmpty());
    // An emptied tree must still be able to make nodes.
    tree.Add(pointer(7), pointer(8));
  }
  // The tree is destroyed by now, and this node was never moved elsewhere, so it has to stand on
  // its own.
  const auto* node = static_cast<TIvcUniquePointerMapAvlTreeNode*>(extracted[2].get());
  EXPECT_EQ(node->Key, pointer(kKeys / 2));
  EXPECT_EQ(node->Value, pointer(kKeys));
  void* value;
  EXPECT_TRUE(other.TryGetValue(pointer(50), value));
  // The moved node has its first value, 2 * 50, not the 150 that its successor in the old tree was
  // given.
  EXPECT_EQ(value, pointer(100));
  EXPECT_EQ(other.Remove(pointer(kKeys)), 1);
  // Frees the nodes for 3 and 50000; the two moved ones left empty pointers behind.
  extracted.clear();
  EXPECT_EQ(other.Count(), 1u);
  // A node made by its class record and freed through its root class.
  std::unique_ptr<TObject> made = TIvcUniquePointerMapAvlTreeNode::classRecord.create();
  made.reset();
}

// The root of two branches, Middle with Leaf below it and Other beside them, so totals and
// children can be seen to meet here.
class Base : public TObject {
  IVRA_CLASS(Base)
};
class Middle : public Base {
  IVRA_CLASS(Middle)
};
class Leaf : public Middle {
  IVRA_CLASS(Leaf)
};
class Other : public Base {
  IVRA_CLASS(Other)
};
IVRA_DEFINE_CLASS(Base, TObject, "Ivra.Tests.AvlTrees");
IVRA_DEFINE_CLASS(Middle, Base, "Ivra.Tests.AvlTrees");
IVRA_DEFINE_CLASS(Leaf, Middle, "Ivra.Tests.AvlTrees");
IVRA_DEFINE_CLASS(Other, Base, "Ivra.Tests.AvlTrees");

TEST(ClassAvlTree, LinksEveryNodeToItsAncestors) {
  using NodeList = std::vector<TIvcClassAvlTreeNode*>;
  TIvcClassAvlTree tree;
  // Asking for one class also adds its missing ancestors, up to TObject.
  TIvcClassAvlTreeNode* leaf = tree.FindOrAdd(&Leaf::classRecord);
  ASSERT_EQ(tree.Count(), 4u);  // Leaf, Middle, Base and TObject
  TIvcClassAvlTreeNode* middle = tree.FindClass(&Middle::classRecord);
  TIvcClassAvlTreeNode* base = tree.FindClass(&Base::classRecord);
  TIvcClassAvlTreeNode* root = tree.FindClass(&TObject::classRecord);
  EXPECT_EQ(leaf->ParentNode, middle);
  EXPECT_EQ(middle->ParentNode, base);
  EXPECT_EQ(base->ParentNode, root);
  EXPECT_EQ(root->ParentNode, nullptr);
  EXPECT_EQ(middle->Children, (NodeList{leaf}));
  EXPECT_EQ(base->Children, (NodeList{middle, leaf}));
  // Children lists all descendants and not just the direct ones. Here each class comes after its
  // own parent.
  EXPECT_EQ(root->Children, (NodeList{base, middle, leaf}));

  TIvcClassAvlTreeNode* other = tree.FindOrAdd(&Other::classRecord);
  EXPECT_EQ(tree.Count(), 5u);
  // A known class answers its existing node and must not be entered in its ancestors' lists a
  // second time.
  EXPECT_EQ(tree.FindOrAdd(&Leaf::classRecord), leaf);
  EXPECT_EQ(root->Children, (NodeList{base, middle, leaf, other}));

  // An amount goes to the node and all its ancestors: 3 reaches Middle, Base and TObject, then 2
  // from Other reaches Base and TObject, which makes 5 there.
  TIvcClassAvlTree::AddToTotal(leaf, 3);
  TIvcClassAvlTree::AddToTotal(other, 2);
  EXPECT_EQ(leaf->Total, 3);
  EXPECT_EQ(middle->Total, 3);
  EXPECT_EQ(base->Total, 5);
  EXPECT_EQ(root->Total, 5);
  EXPECT_EQ(other->Total, 2);

  struct Finder {
    std::vector<TClass> visited;
    bool isOther(TIvcClassAvlTreeNode* node) {
      visited.push_back(node->Class);
      return node->Class == &Other::classRecord;
    }
  } finder;
  // The delegate calls back into this very object, so the finder must live as long as the
  // predicate is used.
  auto predicate = Delegate<bool(TIvcClassAvlTreeNode*)>::bind<&Finder::isOther>(&finder);
  EXPECT_EQ(TIvcClassAvlTree::WalkChildren(root, predicate), other);
  // The walk passes Base, Middle and Leaf before it finds Other, and it does not visit the
  // starting node itself.
  EXPECT_EQ(finder.visited.size(), 4u);
  // Below Middle there is only Leaf, so nothing matches.
  EXPECT_EQ(TIvcClassAvlTree::WalkChildren(middle, predicate), nullptr);

  // A class node goes only as a whole.
  TClass cls = &Leaf::classRecord;
  EXPECT_THROW(tree.RemoveData(&cls, nullptr), EAssertionFailed);
  // The refused removal left every node in place.
  EXPECT_EQ(tree.Count(), 5u);
}

TEST(DataContainerAvlTree, CountsEqualValuesInOneNode) {
  using C = TIvcDataContainer;
  TIvcDataContainerAvlTree tree;
  const C seven = C::Make<TIvcDataAccessorOrdinal32S>(7);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(tree.Add(seven));
  {
    // Strings are shared with the tree's copies: the originals go first.
    const C text = C::Make<TIvcDataAccessorString>(std::string("O'Brien, a name long enough to live on the heap"));
    tree.Add(text);
    // Strings that differ only in case are equal, so this raises the count of the existing node.
    tree.Add(C::Make<TIvcDataAccessorString>(std::string("o'brien, A NAME LONG ENOUGH TO LIVE ON THE HEAP")));
  }
  tree.Add(C::Make<TIvcDataAccessorDouble>(7.5));
  const auto* node = static_cast<const TIvcDataContainerAvlTreeNode*>(tree.Find(&seven));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Count, 3);
  // Three sevens, two texts and 7.5 make six entries in three nodes.
  EXPECT_EQ(tree.Weight(), 6);
  tree.Add(C::Make<TIvcDataAccessorOrdinal8U>(std::uint8_t{7}));  // numbers compare by value across kinds

  EXPECT_EQ(tree.Count(), 3u);
  EXPECT_EQ(tree.Weight(), 7);
  // The node found earlier is still the live one: adding and removing single entries changes its
  // count in place. After the full removal below it must no longer be used.
  EXPECT_EQ(node->Count, 4);
  EXPECT_EQ(tree.RemoveData(seven), 1);
  EXPECT_EQ(node->Count, 3);
  EXPECT_EQ(tree.Weight(), 6);
  // Removes the whole node and answers its three entries, which leaves a weight of 6 - 3 = 3.
  EXPECT_EQ(tree.Remove(seven), 3);
  EXPECT_FALSE(tree.Contains(seven));
  EXPECT_EQ(tree.Weight(), 3);

  const C text = C::Make<TIvcDataAccessorString>(std::string("O'BRIEN, a name long enough to live on the heap"));
  // A third spelling finds the same node. Its two entries go one by one, the second takes the node
  // along, and only 7.5 remains.
  EXPECT_EQ(tree.RemoveData(text), 1);
  EXPECT_EQ(tree.RemoveData(text), 1);
  EXPECT_EQ(tree.RemoveData(text), 0);
  EXPECT_EQ(tree.Count(), 1u);
  EXPECT_EQ(tree.Weight(), 1);
}

} // namespace
} // namespace Ivra
