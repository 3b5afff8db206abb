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
#include <new>
#include <utility>
#include <vector>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

namespace AvlTreeDetail {
class NodePool;
}

class TIvcAvlTreeNode : public TObject {
  IVRA_CLASS(TIvcAvlTreeNode)

  // Height of the right subtree minus that of the left: -1, 0 or +1 between
  // operations. Placed first so that the links sit next to a subclass's key:
  // a search step then touches one cache line more often.
  std::int8_t Balance = 0;

private:
  friend class AvlTreeDetail::NodePool;
  // Distance back to the start of the pool block that holds the node; 0 for a
  // node from the heap. It sits in the padding after Balance, costing nothing.
  std::uint32_t blockOffset_ = 0;

public:
  TIvcAvlTreeNode* Left = nullptr;
  TIvcAvlTreeNode* Right = nullptr;

  // Every delete of a node comes here, so that a node made in a tree's pool
  // goes back to its block, wherever it is freed; any other node goes back to
  // the heap.
  static void operator delete(TIvcAvlTreeNode* node, std::destroying_delete_t) noexcept;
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

// The node storage of one tree: blocks of equal slots, filled in order of
// creation, so that the nodes made first (those near the root) share a few
// cache lines and pages, and a node costs no heap header. A freed node's slot
// is reused by the tree. The blocks go back to the heap when the tree is
// cleared or emptied; a block that still holds an extracted node goes when
// that node is freed. Like its tree, the pool belongs to one thread: a node
// taken out of the tree is freed in that thread too.
class NodePool {
public:
  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  ~NodePool() { Release(); }

  struct Slot {
    void* Storage = nullptr;
    void* Block = nullptr;
  };
  // A slot for a node of this size; empty when the pool holds nodes of
  // another size (the node then comes from the heap).
  [[nodiscard]] Slot Allocate(std::size_t size, std::size_t align);
  // Marks the node built in the slot as the pool's.
  static void Adopt(TIvcAvlTreeNode* node, const Slot& slot) noexcept;
  // Gives back a slot whose node could not be built.
  void Abandon(const Slot& slot) noexcept;
  // Gives the blocks back (see above) and starts again with small ones.
  void Release() noexcept;

  // The slot of a destroyed node: its block and its start.
  static void Free(void* block, void* storage) noexcept;

private:
  struct Block;
  struct FreeSlot;
  void newBlock();
  static void freeBlock(Block* block) noexcept;
  void push(void* storage, Block* block) noexcept;

  Block* blocks_ = nullptr;    // newest first
  FreeSlot* free_ = nullptr;   // slots given back, last first
  char* next_ = nullptr;       // the unused end of the newest block
  char* end_ = nullptr;
  std::uint32_t slotSize_ = 0;
  std::uint32_t blockSlots_ = 0;
  std::size_t heapBytes_ = 0;  // in heap blocks, which come before mapped ones
};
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
  // that subclasses with a fixed key order avoid a virtual call per level. In
  // a large tree each step is a cache miss, and the compiler makes the choice
  // of child a conditional move: for keys in no particular order the
  // direction is a coin toss, and a mispredicted branch at every other level
  // would cost more than waiting for the comparison.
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
      // Selecting the link, not branching to it, as above: this form is the
      // one the compiler turns into a conditional move.
      const unsigned step = AvlTreeDetail::stepOf(c);
      entry.Direction = step;
      link = step ? &node->Right : &node->Left;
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
    if (count_ == 0) emptied();
    return removed;
  }

  // Stores `node` at the empty link the search found and rebalances.
  void LinkNew(Path& path, TIvcAvlTreeNode** slot, TIvcAvlTreeNode* node, std::int64_t weight) noexcept;
  // Unlinks the node that the path's last entry leads to and rebalances.
  void Unlink(Path& path) noexcept;

  // A new node for CreateNode. Once the tree holds a few nodes they come from
  // its pool: a tree that stays small costs no pool block.
  template <class T, class... Args>
  std::unique_ptr<T> MakeNode(Args&&... args) {
    AvlTreeDetail::NodePool::Slot slot;
    if (count_ >= kUnpooledNodes) slot = pool_.Allocate(sizeof(T), alignof(T));
    if (!slot.Storage) return std::make_unique<T>(std::forward<Args>(args)...);
    T* node;
    try {
      node = ::new (slot.Storage) T(std::forward<Args>(args)...);
    } catch (...) {
      pool_.Abandon(slot);
      throw;
    }
    pool_.Adopt(node, slot);
    return std::unique_ptr<T>(node);
  }

private:
  static constexpr std::size_t kUnpooledNodes = 8;

  // Called once the tree has no node left.
  void emptied() noexcept { pool_.Release(); }

  TIvcAvlTreeNode* root_ = nullptr;
  int height_ = 0;
  std::size_t count_ = 0;
  std::int64_t weight_ = 0;
  AvlTreeDetail::NodePool pool_;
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
