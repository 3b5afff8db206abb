// The balanced search tree behind the system's indexes. A subclass supplies the
// node class and the key comparison; the tree inserts, finds, removes and walks
// in key order without recursion, over an explicit path stack. Beside the node
// count it keeps a weight, so that one node may stand for several entries of
// one key (a multiset keeps one node per distinct value).
//
// Keys travel as opaque pointers that only the subclass reads; every subclass
// here passes a pointer to the key value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

class TIvcAvlTreeNode : public TObject {
  IVRA_CLASS(TIvcAvlTreeNode)

  // Height of the right subtree minus that of the left: -1, 0 or +1 between
  // operations. Placed first so that the links sit next to a subclass's key:
  // a search step then touches one cache line more often.
  std::int8_t Balance = 0;
  TIvcAvlTreeNode* Left = nullptr;
  TIvcAvlTreeNode* Right = nullptr;
};

// Far above the height of any AVL tree that fits in a 64-bit address space.
inline constexpr int kAvlTreeMaxPath = 93;

namespace AvlTreeDetail {
// Raises the assertion for a comparison that answered outside -1..1.
[[noreturn]] void invalidCompareResult();

// 0 for "go left", 1 for "go right"; c must be -1 or +1.
inline unsigned stepOf(int c) {
  if (static_cast<unsigned>(c + 1) > 2u) invalidCompareResult();
  return c > 0;
}
} // namespace AvlTreeDetail

class TIvcAvlTreeEnumerationClass;

class TIvcAvlTree : public TObject {
  IVRA_CLASS(TIvcAvlTree)

  TIvcAvlTree() = default;
  TIvcAvlTree(const TIvcAvlTree&) = delete;
  TIvcAvlTree& operator=(const TIvcAvlTree&) = delete;
  // Frees the nodes. C++ does not reach a subclass's ReleaseNode from here, so
  // a subclass that overrides ReleaseNode calls Clear in its own destructor.
  ~TIvcAvlTree() override;

  // --- what a subclass supplies ---

  // -1, 0 or +1 as the key orders before, with or after the node's key.
  [[nodiscard]] virtual int CompareKey(const void* key, const TIvcAvlTreeNode* node) const = 0;
  [[nodiscard]] virtual std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) = 0;
  // An entry of the node's key goes (data may be null), or the whole node at
  // Clear. Answers the weight removed; sets `remove` when the node must go.
  // The base lets the node go with weight 1.
  virtual std::int64_t ReleaseNode(TIvcAvlTreeNode* node, void* data, bool& remove);
  // Add met an existing key. Answers whether an entry was added (weight + 1).
  // The base refuses duplicates: "Unique constraint violation".
  virtual bool AddDuplicate(TIvcAvlTreeNode* node, void* data);
  // Releases and frees every node, children before their parent.
  virtual void Clear();

  // --- queries ---

  [[nodiscard]] TIvcAvlTreeNode* Find(const void* key) const;
  [[nodiscard]] bool Contains(const void* key) const { return Find(key) != nullptr; }
  [[nodiscard]] bool IsEmpty() const noexcept { return root_ == nullptr; }
  [[nodiscard]] TIvcAvlTreeNode* First() const noexcept;

  [[nodiscard]] TIvcAvlTreeNode* Root() const noexcept { return root_; }
  [[nodiscard]] int Height() const noexcept { return height_; }
  [[nodiscard]] std::size_t Count() const noexcept { return count_; }
  [[nodiscard]] std::int64_t Weight() const noexcept { return weight_; }

  // --- changes ---

  // A new key gets CreateNode(key, data) with weight 1; a present one goes to AddDuplicate.
  bool Add(const void* key, void* data);
  // The node of the key; when absent, CreateNode(key, key) is linked with `weight`.
  TIvcAvlTreeNode* FindOrAdd(const void* key, std::int64_t weight, bool& created);
  // Links a node the caller built; false (the node stays with the caller) when the key exists.
  bool TryInsertNode(const void* key, std::unique_ptr<TIvcAvlTreeNode>& node, std::int64_t weight);
  // The same, raising "Node with specified key already exists" (the node is then freed).
  void InsertNode(const void* key, std::unique_ptr<TIvcAvlTreeNode> node, std::int64_t weight);
  // The whole node of the key; answers the weight removed (0 when absent).
  std::int64_t Remove(const void* key);
  // As Remove, but the unlinked node is handed to the caller (null when absent).
  std::int64_t Extract(const void* key, std::unique_ptr<TIvcAvlTreeNode>& node);
  // One entry of the key: ReleaseNode decides whether the node goes.
  std::int64_t RemoveData(const void* key, void* data);

  [[nodiscard]] std::unique_ptr<TIvcAvlTreeEnumerationClass> GetEnumerator() const;

protected:
  struct PathEntry {
    TIvcAvlTreeNode** Link;  // the link that leads to the node visited
    unsigned Direction;      // the step taken from it: 0 left, 1 right
  };
  struct Path {
    int Count = 0;
    PathEntry Items[kAvlTreeMaxPath];
  };

  // The search that every operation shares, written once for any comparison so
  // that subclasses with a fixed key order avoid a virtual call per level. The
  // descent branches on the comparison rather than computing the next link: the
  // processor then starts loading the likelier child before the comparison's
  // operand has arrived from memory, which is most of a search's cost.
  template <class Compare>
  TIvcAvlTreeNode* FindWith(const void* key, Compare compare) const {
    TIvcAvlTreeNode* node = root_;
    while (node) {
      const int c = compare(key, node);
      if (c == 0) return node;
      if (AvlTreeDetail::stepOf(c) == 0)
        node = node->Left;
      else
        node = node->Right;
    }
    return nullptr;
  }

  // Records the nodes visited. Found: the node, the last entry's link leads
  // to it. Absent: null, `slot` is the empty link where it belongs.
  template <class Compare>
  TIvcAvlTreeNode* SearchPath(const void* key, Path& path, TIvcAvlTreeNode**& slot, Compare compare) {
    TIvcAvlTreeNode** link = &root_;
    int depth = 0;
    while (TIvcAvlTreeNode* node = *link) {
      PathEntry& entry = path.Items[depth++];
      entry.Link = link;
      const int c = compare(key, node);
      if (c == 0) {
        path.Count = depth;
        slot = link;
        return node;
      }
      if (AvlTreeDetail::stepOf(c) == 0) {
        entry.Direction = 0;
        link = &node->Left;
      } else {
        entry.Direction = 1;
        link = &node->Right;
      }
    }
    path.Count = depth;
    slot = link;
    return nullptr;
  }

  template <class Compare>
  bool AddWith(const void* key, void* data, Compare compare) {
    Path path;
    TIvcAvlTreeNode** slot;
    if (TIvcAvlTreeNode* node = SearchPath(key, path, slot, compare)) {
      const bool added = AddDuplicate(node, data);
      weight_ += added;
      return added;
    }
    LinkNew(path, slot, CreateNode(key, data).release(), 1);
    return true;
  }

  template <class Compare>
  std::int64_t RemoveWith(const void* key, Compare compare) {
    Path path;
    TIvcAvlTreeNode** slot;
    TIvcAvlTreeNode* node = SearchPath(key, path, slot, compare);
    if (!node) return 0;
    bool remove = true;
    const std::int64_t removed = ReleaseNode(node, nullptr, remove);
    weight_ -= removed;
    Unlink(path);
    delete node;
    return removed;
  }

  // Stores `node` at the empty link the search found and rebalances.
  void LinkNew(Path& path, TIvcAvlTreeNode** slot, TIvcAvlTreeNode* node, std::int64_t weight) noexcept;
  // Unlinks the node that the path's last entry leads to and rebalances.
  void Unlink(Path& path) noexcept;

private:
  TIvcAvlTreeNode* root_ = nullptr;
  int height_ = 0;
  std::size_t count_ = 0;
  std::int64_t weight_ = 0;
};

// Walks a tree in key order, either way, over the whole tree or from a key.
// The tree must not change while the walk runs.
class TIvcAvlTreeEnumerationClass : public TObject {
  IVRA_CLASS(TIvcAvlTreeEnumerationClass)

  // Yields nothing until Reset or Seek.
  explicit TIvcAvlTreeEnumerationClass(const TIvcAvlTree& tree) noexcept : tree_(&tree) {}

  // Every node in key order.
  static std::unique_ptr<TIvcAvlTreeEnumerationClass> Create(const TIvcAvlTree& tree, bool descending = false);
  // Ascending: from the first node whose key is >= key (> key when not
  // inclusive) to the last. Descending: from the last node down to that one.
  static std::unique_ptr<TIvcAvlTreeEnumerationClass> CreateFrom(const TIvcAvlTree& tree, const void* key,
                                                                 bool inclusive, bool descending);
  static std::unique_ptr<TIvcAvlTreeEnumerationClass> CreateForSeek(const TIvcAvlTree& tree);

  void Reset(bool descending);
  void Seek(const void* key, bool inclusive, bool descending);

  bool MoveNext() noexcept;
  [[nodiscard]] TIvcAvlTreeNode* Current() const noexcept { return current_; }
  [[nodiscard]] bool Descending() const noexcept { return descending_; }

private:
  void pushEdge(TIvcAvlTreeNode* node) noexcept;

  const TIvcAvlTree* tree_;
  bool descending_ = false;
  TIvcAvlTreeNode* current_ = nullptr;
  // A ranged descending walk ends after this node.
  TIvcAvlTreeNode* stop_ = nullptr;
  // The nodes still to be yielded whose far subtree is not yet entered, nearest on top.
  int depth_ = 0;
  TIvcAvlTreeNode* stack_[kAvlTreeMaxPath];
};

// --- a map from pointer to pointer, unique keys ordered by unsigned address ---

class TIvcUniquePointerMapAvlTreeNode : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvcUniquePointerMapAvlTreeNode)

  void* Key = nullptr;
  void* Value = nullptr;
};

class TIvcUniquePointerMapAvlTree : public TIvcAvlTree {
  IVRA_CLASS(TIvcUniquePointerMapAvlTree)

  // Key: a pointer to a `void*`.
  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  // Key as above; data is the value.
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;

  // A present key is a broken invariant ("Unique constraint violation").
  bool Add(void* key, void* value) { return AddWith(&key, value, AddressOrder()); }
  // 1 when removed, 0 when absent.
  std::int64_t Remove(void* key) { return RemoveWith(&key, AddressOrder()); }
  // Value is null when the key is absent.
  bool TryGetValue(const void* key, void*& value) const;

private:
  struct AddressOrder {
    int operator()(const void* key, const TIvcAvlTreeNode* node) const noexcept {
      const auto a = reinterpret_cast<std::uintptr_t>(*static_cast<void* const*>(key));
      const auto b = reinterpret_cast<std::uintptr_t>(static_cast<const TIvcUniquePointerMapAvlTreeNode*>(node)->Key);
      return (a > b) - (a < b);
    }
  };
};

// --- classes, each node listing every descendant class's node ---

class TIvcClassAvlTreeNode : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvcClassAvlTreeNode)

  using TArray = std::vector<TIvcClassAvlTreeNode*>;

  TClass Class = nullptr;
  // Children, grandchildren and further, in the order their nodes were made.
  TArray Children;
  TIvcClassAvlTreeNode* ParentNode = nullptr;
  // A counter kept for the node and carried to all its ancestors (AddToTotal).
  std::int32_t Total = 0;
};

class TIvcClassAvlTree : public TIvcAvlTree {
  IVRA_CLASS(TIvcClassAvlTree)

  // Key: a pointer to a TClass.
  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;
  // Class nodes go only as a whole: anything else is a "Restricted operation".
  std::int64_t ReleaseNode(TIvcAvlTreeNode* node, void* data, bool& remove) override;

  // The node of the class; a missing one is made together with the missing
  // nodes of its ancestors, and linked to its parent class's node.
  TIvcClassAvlTreeNode* FindOrAdd(TClass cls);
  [[nodiscard]] TIvcClassAvlTreeNode* FindClass(TClass cls) const;
  void LinkToParent(TIvcClassAvlTreeNode* node, TIvcClassAvlTreeNode* parentNode);
  // Adds n to Total of the node and of every ancestor node.
  static void AddToTotal(TIvcClassAvlTreeNode* node, std::int32_t n) noexcept;
  // Visits the node's descendants in order; answers the first for which the
  // predicate answers true, or null.
  static TIvcClassAvlTreeNode* WalkChildren(const TIvcClassAvlTreeNode* node,
                                            Delegate<bool(TIvcClassAvlTreeNode*)> predicate);
};

// --- a multiset of typed values: one node per distinct value with its count ---

class TIvcDataContainerAvlTreeNode : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvcDataContainerAvlTreeNode)

  TIvcDataContainer Value;  // holds its own reference on a shared value
  std::int32_t Count = 0;
};

class TIvcDataContainerAvlTree : public TIvcAvlTree {
  IVRA_CLASS(TIvcDataContainerAvlTree)

  ~TIvcDataContainerAvlTree() override;

  // Key: a pointer to a TIvcDataContainer, ordered by the values' comparison.
  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;
  bool AddDuplicate(TIvcAvlTreeNode* node, void* data) override;
  // One entry, or all of them when the whole node goes.
  std::int64_t ReleaseNode(TIvcAvlTreeNode* node, void* data, bool& remove) override;

  using TIvcAvlTree::Add;
  using TIvcAvlTree::Contains;
  using TIvcAvlTree::Remove;
  using TIvcAvlTree::RemoveData;
  bool Add(const TIvcDataContainer& value) { return Add(&value, nullptr); }
  [[nodiscard]] bool Contains(const TIvcDataContainer& value) const { return Contains(&value); }
  // Every entry of the value.
  std::int64_t Remove(const TIvcDataContainer& value) { return Remove(&value); }
  // One entry of the value.
  std::int64_t RemoveData(const TIvcDataContainer& value) { return RemoveData(&value, nullptr); }
};

} // namespace Ivra
