#include "Frameworks/Core/Containers/AvlTrees.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <new>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Containers.AvlTrees";

using Node = TIvcAvlTreeNode;

// Restores a node whose balance reached -2 (heavy < 0) or +2; answers the new
// root of the subtree. The subtree keeps its height only when the heavy child
// was level, which happens after a deletion, never after an insertion.
Node* rotate(Node* p, int heavy) noexcept {
  if (heavy < 0) {
    Node* l = p->Left;
    if (l->Balance <= 0) {
      p->Left = l->Right;
      l->Right = p;
      const bool level = l->Balance == 0;
      p->Balance = level ? -1 : 0;
      l->Balance = level ? 1 : 0;
      return l;
    }
    Node* m = l->Right;
    l->Right = m->Left;
    p->Left = m->Right;
    m->Left = l;
    m->Right = p;
    p->Balance = m->Balance < 0 ? 1 : 0;
    l->Balance = m->Balance > 0 ? -1 : 0;
    m->Balance = 0;
    return m;
  }
  Node* r = p->Right;
  if (r->Balance >= 0) {
    p->Right = r->Left;
    r->Left = p;
    const bool level = r->Balance == 0;
    p->Balance = level ? 1 : 0;
    r->Balance = level ? -1 : 0;
    return r;
  }
  Node* m = r->Left;
  r->Left = m->Right;
  p->Right = m->Left;
  m->Right = r;
  m->Left = p;
  p->Balance = m->Balance > 0 ? -1 : 0;
  r->Balance = m->Balance < 0 ? 1 : 0;
  m->Balance = 0;
  return m;
}

} // namespace

IVRA_DEFINE_CLASS(TIvcAvlTreeNode, TObject, "Ivra.Core.Containers.AvlTrees");
IVRA_DEFINE_CLASS(TIvcAvlTree, TObject, "Ivra.Core.Containers.AvlTrees");
IVRA_DEFINE_CLASS(TIvcAvlTreeEnumerationClass, TObject, "Ivra.Core.Containers.AvlTrees");
IVRA_DEFINE_CLASS(TIvcUniquePointerMapAvlTreeNode, TIvcAvlTreeNode, "Ivra.Core.Containers.AvlTrees");
IVRA_DEFINE_CLASS(TIvcUniquePointerMapAvlTree, TIvcAvlTree, "Ivra.Core.Containers.AvlTrees");
IVRA_DEFINE_CLASS(TIvcClassAvlTreeNode, TIvcAvlTreeNode, "Ivra.Core.Containers.AvlTrees");
IVRA_DEFINE_CLASS(TIvcClassAvlTree, TIvcAvlTree, "Ivra.Core.Containers.AvlTrees");
IVRA_DEFINE_CLASS(TIvcDataContainerAvlTreeNode, TIvcAvlTreeNode, "Ivra.Core.Containers.AvlTrees");
IVRA_DEFINE_CLASS(TIvcDataContainerAvlTree, TIvcAvlTree, "Ivra.Core.Containers.AvlTrees");

void AvlTreeDetail::invalidCompareResult() {
  IVC_ASSERT_MSG(false, "Key comparison answered outside -1..1");
  __builtin_unreachable();
}

// --- node storage ---

namespace AvlTreeDetail {

// A block's header; its slots follow. `pool` is null once the pool has let
// the block go while an extracted node still lived in it.
struct alignas(std::max_align_t) NodePool::Block {
  NodePool* pool;
  Block* next;
  std::size_t live;  // slots holding a node
  bool mapped;       // a huge-page mapping rather than heap memory
};

// What a freed slot holds until it is reused.
struct NodePool::FreeSlot {
  FreeSlot* next;
  Block* block;
};

namespace {
// Heap blocks double from the first size up to the last: small trees waste
// little, and the blocks stay below the heap's mapping threshold.
constexpr std::uint32_t kFirstBlockSlots = 16;
constexpr std::uint32_t kLastBlockSlots = 1024;
// Larger nodes gain little from a pool; they come from the heap.
constexpr std::size_t kLargestSlot = 1024;
// Once a tree's blocks hold this much, further blocks are mappings of this
// size on huge pages: a large tree then takes one page fault and one TLB
// entry per 2 MiB instead of per 4 KiB, and a search through it misses the
// TLB far less often. The waste is at most one such block per large tree.
constexpr std::size_t kHugeBlockBytes = std::size_t{2} << 20;

void* mapHugeBlock() {
  // Map twice the size and keep the aligned middle, which the kernel can back
  // with one huge page.
  const std::size_t span = 2 * kHugeBlockBytes;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugeBlockBytes - 1) & ~(kHugeBlockBytes - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  if (const std::uintptr_t end = aligned + kHugeBlockBytes; end < start + span)
    ::munmap(reinterpret_cast<void*>(end), start + span - end);
  // Without huge pages the block still works, on small pages.
  ::madvise(reinterpret_cast<void*>(aligned), kHugeBlockBytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}
} // namespace

void NodePool::freeBlock(Block* block) noexcept {
  const bool mapped = block->mapped;
  block->~Block();
  if (mapped)
    ::munmap(block, kHugeBlockBytes);
  else
    ::operator delete(block);
}

NodePool::Slot NodePool::Allocate(std::size_t size, std::size_t align) {
  if (align > alignof(Block) || size > kLargestSlot) return {};
  size = std::max(size, sizeof(FreeSlot));
  size = (size + align - 1) / align * align;
  if (slotSize_ == 0) slotSize_ = static_cast<std::uint32_t>(size);
  if (size != slotSize_) return {};
  if (FreeSlot* slot = free_) {
    free_ = slot->next;
    Block* block = slot->block;
    ++block->live;
    return {slot, block};
  }
  if (next_ == end_) newBlock();
  void* storage = next_;
  next_ += slotSize_;
  ++blocks_->live;
  return {storage, blocks_};
}

void NodePool::newBlock() {
  std::size_t bytes;
  void* memory;
  const bool mapped = heapBytes_ >= kHugeBlockBytes && sizeof(Block) + slotSize_ <= kHugeBlockBytes;
  if (mapped) {
    // Whole slots only: the end of the block is where the last one ends.
    bytes = sizeof(Block) + (kHugeBlockBytes - sizeof(Block)) / slotSize_ * slotSize_;
    memory = mapHugeBlock();
  } else {
    blockSlots_ = blockSlots_ == 0 ? kFirstBlockSlots : std::min(blockSlots_ * 2, kLastBlockSlots);
    bytes = sizeof(Block) + std::size_t{blockSlots_} * slotSize_;
    memory = ::operator new(bytes);
    heapBytes_ += bytes;
  }
  blocks_ = ::new (memory) Block{this, blocks_, 0, mapped};
  next_ = reinterpret_cast<char*>(blocks_ + 1);
  end_ = reinterpret_cast<char*>(blocks_) + bytes;
}

void NodePool::Adopt(TIvcAvlTreeNode* node, const Slot& slot) noexcept {
  node->blockOffset_ =
      static_cast<std::uint32_t>(reinterpret_cast<char*>(node) - static_cast<char*>(slot.Block));
}

void NodePool::push(void* storage, Block* block) noexcept {
  --block->live;
  free_ = ::new (storage) FreeSlot{free_, block};
}

void NodePool::Abandon(const Slot& slot) noexcept {
  push(slot.Storage, static_cast<Block*>(slot.Block));
}

void NodePool::Free(void* from, void* storage) noexcept {
  auto* block = static_cast<Block*>(from);
  if (block->pool) {
    block->pool->push(storage, block);
  } else if (--block->live == 0) {
    freeBlock(block);
  }
}

void NodePool::Release() noexcept {
  for (Block* block = blocks_; block;) {
    Block* next = block->next;
    if (block->live == 0) {
      freeBlock(block);
    } else {
      block->pool = nullptr;
    }
    block = next;
  }
  blocks_ = nullptr;
  free_ = nullptr;
  next_ = end_ = nullptr;
  slotSize_ = 0;
  blockSlots_ = 0;
  heapBytes_ = 0;
}

} // namespace AvlTreeDetail

void TIvcAvlTreeNode::operator delete(TIvcAvlTreeNode* node, std::destroying_delete_t) noexcept {
  // The most derived object starts the storage; read it, and the node's
  // origin, before the destructor ends the object.
  void* storage = dynamic_cast<void*>(node);
  const std::uint32_t offset = node->blockOffset_;
  node->~TIvcAvlTreeNode();
  if (offset != 0)
    AvlTreeDetail::NodePool::Free(reinterpret_cast<char*>(node) - offset, storage);
  else
    ::operator delete(storage);
}

// --- TIvcAvlTree ---

TIvcAvlTree::~TIvcAvlTree() {
  TIvcAvlTree::Clear();
}

std::int64_t TIvcAvlTree::ReleaseNode(TIvcAvlTreeNode*, void*, bool& remove) {
  remove = true;
  return 1;
}

bool TIvcAvlTree::AddDuplicate(TIvcAvlTreeNode*, void*) {
  IVC_ASSERT_MSG(false, "Unique constraint violation");
  return false;
}

void TIvcAvlTree::Clear() {
  // Post-order without recursion: a child is detached from its parent as the
  // walk enters it, so a parent whose links are both empty is done.
  Node* stack[kAvlTreeMaxPath];
  int depth = 0;
  if (root_) stack[depth++] = root_;
  root_ = nullptr;
  height_ = 0;
  count_ = 0;
  weight_ = 0;
  while (depth > 0) {
    Node* top = stack[depth - 1];
    if (Node* left = top->Left) {
      top->Left = nullptr;
      stack[depth++] = left;
    } else if (Node* right = top->Right) {
      top->Right = nullptr;
      stack[depth++] = right;
    } else {
      --depth;
      bool remove = true;
      ReleaseNode(top, nullptr, remove);
      delete top;
    }
  }
  emptied();
}

TIvcAvlTreeNode* TIvcAvlTree::Find(const void* key) const {
  return FindWith(key, [this](const void* k, const Node* n) { return CompareKey(k, n); });
}

TIvcAvlTreeNode* TIvcAvlTree::First() const noexcept {
  Node* node = root_;
  if (node)
    while (node->Left) node = node->Left;
  return node;
}

bool TIvcAvlTree::Add(const void* key, void* data) {
  return AddWith(key, data, [this](const void* k, const Node* n) { return CompareKey(k, n); });
}

TIvcAvlTreeNode* TIvcAvlTree::FindOrAdd(const void* key, std::int64_t weight, bool& created) {
  Path path;
  Node** slot;
  created = false;
  if (Node* node = SearchPath(key, path, slot, [this](const void* k, const Node* n) { return CompareKey(k, n); }))
    return node;
  Node* node = CreateNode(key, const_cast<void*>(key)).release();
  LinkNew(path, slot, node, weight);
  created = true;
  return node;
}

bool TIvcAvlTree::TryInsertNode(const void* key, std::unique_ptr<TIvcAvlTreeNode>& node, std::int64_t weight) {
  Path path;
  Node** slot;
  if (SearchPath(key, path, slot, [this](const void* k, const Node* n) { return CompareKey(k, n); })) return false;
  LinkNew(path, slot, node.release(), weight);
  return true;
}

void TIvcAvlTree::InsertNode(const void* key, std::unique_ptr<TIvcAvlTreeNode> node, std::int64_t weight) {
  if (!TryInsertNode(key, node, weight)) throw Exception("Node with specified key already exists");
}

std::int64_t TIvcAvlTree::Remove(const void* key) {
  return RemoveWith(key, [this](const void* k, const Node* n) { return CompareKey(k, n); });
}

std::int64_t TIvcAvlTree::Extract(const void* key, std::unique_ptr<TIvcAvlTreeNode>& node) {
  node.reset();
  Path path;
  Node** slot;
  Node* found = SearchPath(key, path, slot, [this](const void* k, const Node* n) { return CompareKey(k, n); });
  if (!found) return 0;
  bool remove = true;
  const std::int64_t removed = ReleaseNode(found, nullptr, remove);
  weight_ -= removed;
  Unlink(path);
  found->Left = found->Right = nullptr;
  found->Balance = 0;
  node.reset(found);
  if (count_ == 0) emptied();
  return removed;
}

std::int64_t TIvcAvlTree::RemoveData(const void* key, void* data) {
  Path path;
  Node** slot;
  Node* node = SearchPath(key, path, slot, [this](const void* k, const Node* n) { return CompareKey(k, n); });
  if (!node) return 0;
  bool remove = false;
  const std::int64_t removed = ReleaseNode(node, data, remove);
  weight_ -= removed;
  if (remove) {
    Unlink(path);
    delete node;
    if (count_ == 0) emptied();
  }
  return removed;
}

std::unique_ptr<TIvcAvlTreeEnumerationClass> TIvcAvlTree::GetEnumerator() const {
  return TIvcAvlTreeEnumerationClass::Create(*this, false);
}

void TIvcAvlTree::LinkNew(Path& path, TIvcAvlTreeNode** slot, TIvcAvlTreeNode* node, std::int64_t weight) noexcept {
  node->Left = node->Right = nullptr;
  node->Balance = 0;
  *slot = node;
  ++count_;
  weight_ += weight;
  // Walk back up: a level ancestor now leans towards the new node and its
  // subtree grew; a leaning one either levels out or is rotated back to its
  // old height, and the growth stops there.
  for (int k = path.Count - 1; k >= 0; --k) {
    const PathEntry& entry = path.Items[k];
    Node* parent = *entry.Link;
    const int delta = entry.Direction ? 1 : -1;
    if (parent->Balance == 0) {
      parent->Balance = static_cast<std::int8_t>(delta);
      continue;
    }
    if (parent->Balance + delta == 0)
      parent->Balance = 0;
    else
      *entry.Link = rotate(parent, delta);
    return;
  }
  ++height_;
}

void TIvcAvlTree::Unlink(Path& path) noexcept {
  PathEntry& last = path.Items[path.Count - 1];
  Node* node = *last.Link;
  int top;
  if (!node->Left || !node->Right) {
    *last.Link = node->Left ? node->Left : node->Right;
    top = path.Count - 2;
  } else {
    // The leftmost node of the right subtree takes the node's place; the path
    // goes on down to it so that the walk back starts where it was taken out.
    last.Direction = 1;
    int depth = path.Count;
    Node** successorLink = &node->Right;
    Node* successor = node->Right;
    while (successor->Left) {
      path.Items[depth++] = {successorLink, 0};
      successorLink = &successor->Left;
      successor = successor->Left;
    }
    *successorLink = successor->Right;
    successor->Left = node->Left;
    successor->Right = node->Right;
    successor->Balance = node->Balance;
    *last.Link = successor;
    if (depth > path.Count) path.Items[path.Count].Link = &successor->Right;
    top = depth - 1;
  }
  --count_;
  // Walk back up while the subtree below shrank.
  for (int k = top; k >= 0; --k) {
    const PathEntry& entry = path.Items[k];
    Node* parent = *entry.Link;
    const int balance = parent->Balance + (entry.Direction ? -1 : 1);
    if (balance == 0) {
      parent->Balance = 0;
      continue;
    }
    if (balance == 1 || balance == -1) {
      parent->Balance = static_cast<std::int8_t>(balance);
      return;
    }
    const bool heightKept = (balance < 0 ? parent->Left : parent->Right)->Balance == 0;
    *entry.Link = rotate(parent, balance);
    if (heightKept) return;
  }
  --height_;
}

// --- TIvcAvlTreeEnumerationClass ---

std::unique_ptr<TIvcAvlTreeEnumerationClass> TIvcAvlTreeEnumerationClass::Create(const TIvcAvlTree& tree,
                                                                                 bool descending) {
  auto result = std::make_unique<TIvcAvlTreeEnumerationClass>(tree);
  result->Reset(descending);
  return result;
}

std::unique_ptr<TIvcAvlTreeEnumerationClass> TIvcAvlTreeEnumerationClass::CreateFrom(const TIvcAvlTree& tree,
                                                                                     const void* key, bool inclusive,
                                                                                     bool descending) {
  auto result = std::make_unique<TIvcAvlTreeEnumerationClass>(tree);
  result->Seek(key, inclusive, descending);
  return result;
}

std::unique_ptr<TIvcAvlTreeEnumerationClass> TIvcAvlTreeEnumerationClass::CreateForSeek(const TIvcAvlTree& tree) {
  return std::make_unique<TIvcAvlTreeEnumerationClass>(tree);
}

void TIvcAvlTreeEnumerationClass::pushEdge(TIvcAvlTreeNode* node) noexcept {
  for (; node; node = descending_ ? node->Right : node->Left) stack_[depth_++] = node;
}

void TIvcAvlTreeEnumerationClass::Reset(bool descending) {
  descending_ = descending;
  current_ = nullptr;
  stop_ = nullptr;
  depth_ = 0;
  pushEdge(tree_->Root());
}

void TIvcAvlTreeEnumerationClass::Seek(const void* key, bool inclusive, bool descending) {
  descending_ = descending;
  current_ = nullptr;
  stop_ = nullptr;
  depth_ = 0;
  // Find the first node of the range. Ascending, the nodes where the search
  // turned left are exactly those still to come, nearest on top.
  Node* first = nullptr;
  Node* node = tree_->Root();
  while (node) {
    const int c = tree_->CompareKey(key, node);
    if (c == 0 ? inclusive : AvlTreeDetail::stepOf(c) == 0) {
      first = node;
      if (!descending) stack_[depth_++] = node;
      if (c == 0) break;
      node = node->Left;
    } else {
      node = node->Right;
    }
  }
  if (descending && first) {
    stop_ = first;
    pushEdge(tree_->Root());
  }
}

bool TIvcAvlTreeEnumerationClass::MoveNext() noexcept {
  if (depth_ == 0) {
    current_ = nullptr;
    return false;
  }
  Node* node = stack_[--depth_];
  current_ = node;
  if (node == stop_)
    depth_ = 0;
  else
    pushEdge(descending_ ? node->Left : node->Right);
  return true;
}

// --- TIvcUniquePointerMapAvlTree ---

int TIvcUniquePointerMapAvlTree::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  return AddressOrder()(key, node);
}

std::unique_ptr<TIvcAvlTreeNode> TIvcUniquePointerMapAvlTree::CreateNode(const void* key, void* data) {
  auto node = MakeNode<TIvcUniquePointerMapAvlTreeNode>();
  node->Key = *static_cast<void* const*>(key);
  node->Value = data;
  return node;
}

bool TIvcUniquePointerMapAvlTree::TryGetValue(const void* key, void*& value) const {
  const auto* node = static_cast<const TIvcUniquePointerMapAvlTreeNode*>(FindWith(&key, AddressOrder()));
  value = node ? node->Value : nullptr;
  return node != nullptr;
}

// --- TIvcClassAvlTree ---

int TIvcClassAvlTree::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  const auto a = reinterpret_cast<std::uintptr_t>(*static_cast<const TClass*>(key));
  const auto b = reinterpret_cast<std::uintptr_t>(static_cast<const TIvcClassAvlTreeNode*>(node)->Class);
  return (a > b) - (a < b);
}

std::unique_ptr<TIvcAvlTreeNode> TIvcClassAvlTree::CreateNode(const void* key, void*) {
  auto node = MakeNode<TIvcClassAvlTreeNode>();
  node->Class = *static_cast<const TClass*>(key);
  return node;
}

std::int64_t TIvcClassAvlTree::ReleaseNode(TIvcAvlTreeNode*, void*, bool& remove) {
  IVC_ASSERT_MSG(remove, "Restricted operation");
  return 1;
}

TIvcClassAvlTreeNode* TIvcClassAvlTree::FindClass(TClass cls) const {
  return static_cast<TIvcClassAvlTreeNode*>(Find(&cls));
}

TIvcClassAvlTreeNode* TIvcClassAvlTree::FindOrAdd(TClass cls) {
  if (TIvcClassAvlTreeNode* node = FindClass(cls)) return node;
  // The missing classes from cls upwards, then their nodes from the top down,
  // so that each new node finds its parent's node already there.
  std::vector<TClass> missing;
  TIvcClassAvlTreeNode* parentNode = nullptr;
  for (TClass c = cls; c; c = c->parent) {
    parentNode = FindClass(c);
    if (parentNode) break;
    missing.push_back(c);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    bool created;
    auto* node = static_cast<TIvcClassAvlTreeNode*>(TIvcAvlTree::FindOrAdd(&*it, 1, created));
    if (parentNode) LinkToParent(node, parentNode);
    parentNode = node;
  }
  return parentNode;
}

void TIvcClassAvlTree::LinkToParent(TIvcClassAvlTreeNode* node, TIvcClassAvlTreeNode* parentNode) {
  node->ParentNode = parentNode;
  for (TIvcClassAvlTreeNode* ancestor = parentNode; ancestor; ancestor = ancestor->ParentNode)
    ancestor->Children.push_back(node);
}

void TIvcClassAvlTree::AddToTotal(TIvcClassAvlTreeNode* node, std::int32_t n) noexcept {
  if (n == 0) return;
  for (; node; node = node->ParentNode) node->Total += n;
}

TIvcClassAvlTreeNode* TIvcClassAvlTree::WalkChildren(const TIvcClassAvlTreeNode* node,
                                                     Delegate<bool(TIvcClassAvlTreeNode*)> predicate) {
  for (TIvcClassAvlTreeNode* child : node->Children)
    if (predicate(child)) return child;
  return nullptr;
}

// --- TIvcDataContainerAvlTree ---

TIvcDataContainerAvlTree::~TIvcDataContainerAvlTree() {
  Clear();
}

int TIvcDataContainerAvlTree::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  const auto& value = static_cast<const TIvcDataContainerAvlTreeNode*>(node)->Value;
  return static_cast<const TIvcDataContainer*>(key)->Compare(value);
}

std::unique_ptr<TIvcAvlTreeNode> TIvcDataContainerAvlTree::CreateNode(const void* key, void*) {
  auto node = MakeNode<TIvcDataContainerAvlTreeNode>();
  node->Value = *static_cast<const TIvcDataContainer*>(key);
  node->Count = 1;
  return node;
}

bool TIvcDataContainerAvlTree::AddDuplicate(TIvcAvlTreeNode* node, void*) {
  ++static_cast<TIvcDataContainerAvlTreeNode*>(node)->Count;
  return true;
}

std::int64_t TIvcDataContainerAvlTree::ReleaseNode(TIvcAvlTreeNode* node, void*, bool& remove) {
  auto* n = static_cast<TIvcDataContainerAvlTreeNode*>(node);
  std::int64_t removed = 1;
  if (remove)
    removed = n->Count;
  else if (--n->Count == 0)
    remove = true;
  if (remove) {
    n->Value.Init();
    n->Count = 0;
  }
  return removed;
}

} // namespace Ivra
