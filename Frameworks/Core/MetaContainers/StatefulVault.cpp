// The node store of the stateful containers: one tree of nodes per class,
// keyed by instance address, under a tree of classes that lists every
// class's descendants.
#include <optional>

#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/MetaContainers/Stateful.h"

namespace Ivra {
namespace {
// Finds a stored object in two steps: the object's class selects a class node, then its address is
// searched in that node's own tree. Class nodes are made on first need and carry a Loaded flag
// that passes down to descendants, so an enumeration can tell whether a class is held in full.
// Adding, extracting and clearing keep one running count over all the trees. Initialize has to run
// before anything but Clear, because the other operations use the class tree without checking for
// it.
constexpr std::string_view ivraModule = "Ivra.Core.MetaContainers.Stateful";
constexpr std::string_view kUnit = "Ivra.Core.MetaContainers.Stateful";

struct AddressOrder {
  int operator()(const void* key, const TIvcAvlTreeNode* node) const noexcept {
    const auto a = reinterpret_cast<std::uintptr_t>(key);
    const auto b = reinterpret_cast<std::uintptr_t>(static_cast<const TIvcStatefulNode*>(node)->Instance.get());
    // Yields 1, 0 or -1; a key at 0x20 against a node at 0x10 gives 1 - 0 = 1. Subtracting the
    // addresses instead could overflow the int result.
    return (a > b) - (a < b);
  }
};

} // namespace

// The objects of exactly one class. Key: the instance itself.
class TIvcStatefulClassSeparatedVault::TObjectTree : public TIvcAvlTree {
public:
  TObjectTree(const TIvcMetadataClass* metadata, bool isolated) : Metadata(metadata), isolated_(isolated) {}
  ~TObjectTree() override { Clear(); }

  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override {
    return AddressOrder()(key, node);
  }
  // The tree's own search: the address comparison inlined, not a call per level.
  [[nodiscard]] TIvcStatefulNode* FindNode(const TObject* instance) const {
    // The downcast holds because CreateNode and AddNode put only TIvcStatefulNode or its isolated
    // kind into this tree.
    return static_cast<TIvcStatefulNode*>(FindWith(instance, AddressOrder()));
  }
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void*) override {
    std::unique_ptr<TIvcStatefulNode> node;
    if (isolated_)
      node = MakeNode<TIvcStatefulIsolatedNode>();
    else
      node = MakeNode<TIvcStatefulNode>();
    // The search key itself becomes the node's instance, so the const it gained on its way through
    // the tree is cast off again.
    node->Instance.reset(const_cast<TObject*>(static_cast<const TObject*>(key)));
    node->Class = Metadata;
    return node;
  }
  // Null for a class that only holds descendants' nodes and is not described.
  const TIvcMetadataClass* Metadata;

private:
  bool isolated_;
};

class TIvcStatefulClassSeparatedVault::TClassTreeNode : public TIvcClassAvlTreeNode {
public:
  TClassTreeNode(const TIvcMetadataClass* metadata, bool isolated) : Objects(metadata, isolated) {}

  // Held by value: destroying a class node also destroys the tree of that class's objects.
  TObjectTree Objects;
  bool Loaded = false;
  // Loaded has been taken over from the nearest ancestor.
  bool Initialized = false;
};

class TIvcStatefulClassSeparatedVault::TClassTree : public TIvcClassAvlTree {
public:
  TClassTree(const TIvcMetadataCatalogue& catalogue, bool isolated) : catalogue_(&catalogue), isolated_(isolated) {}
  ~TClassTree() override { Clear(); }

  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void*) override {
    // The key is the address of a TClass variable, not the class itself, hence the extra
    // dereference.
    const TClass cls = *static_cast<const TClass*>(key);
    auto node = MakeNode<TClassTreeNode>(catalogue_->FindMetadataByInstanceClass(cls), isolated_);
    node->Class = cls;
    return node;
  }

private:
  // Not owned; the catalogue must outlive this tree, which consults it for every class node it
  // makes.
  const TIvcMetadataCatalogue* catalogue_;
  bool isolated_;
};

// Walks a class's own objects, then those of its descendants in the order
// their class nodes were made.
class TIvcStatefulClassSeparatedVault::TEnumerationClass : public TIvcObjectEnumerationClass {
public:
  // The step delegate is bound to this address, so the enumeration must stay where it was
  // constructed.
  TEnumerationClass(TClass sourceClass, TClassTreeNode* node, const TIvcEnumerationRequest& request)
      : TIvcObjectEnumerationClass(sourceClass, request, TIvcEnumerationStep::bind<&TEnumerationClass::step>(this)),
        node_(node) {}

private:
  TClassTreeNode* classAt(std::size_t index) const {
    // Index 0 is the class itself and index n is Children[n - 1]. With two descendants the valid
    // indexes are 0, 1 and 2, and step stops once next_ reaches 3.
    return static_cast<TClassTreeNode*>(index == 0 ? node_ : node_->Children[index - 1]);
  }

  bool step(TObject*& object) {
    // No class node means nothing of the class is stored, so the enumeration ends at once.
    if (!node_) return false;
    for (;;) {
      if (walk_ && walk_->MoveNext()) {
        object = static_cast<TIvcStatefulNode*>(walk_->Current())->Instance.get();
        return true;
      }
      if (next_ > node_->Children.size()) return false;
      // next_ moves on before the new walk is tried, so an empty tree just sends the loop to the
      // following class.
      walk_.emplace(classAt(next_++)->Objects);
      walk_->Reset(false);
    }
  }

  TClassTreeNode* node_;
  std::size_t next_ = 0;
  std::optional<TIvcAvlTreeEnumerationClass> walk_;
};

IVRA_DEFINE_CLASS(TIvcStatefulVault, TObject, kUnit);
IVRA_DEFINE_CLASS(TIvcStatefulClassSeparatedVault, TIvcStatefulVault, kUnit);

TIvcStatefulClassSeparatedVault::TIvcStatefulClassSeparatedVault() = default;

TIvcStatefulClassSeparatedVault::~TIvcStatefulClassSeparatedVault() = default;

void TIvcStatefulClassSeparatedVault::Initialize(const TIvcMetadataCatalogue& catalogue, TClass nodeClass) {
  // A second call would replace the class tree and drop every node in it.
  IVC_ASSERT(!classes_);
  IVC_ASSERT(nodeClass == &TIvcStatefulNode::classRecord || nodeClass == &TIvcStatefulIsolatedNode::classRecord);
  catalogue_ = &catalogue;
  isolated_ = nodeClass == &TIvcStatefulIsolatedNode::classRecord;
  classes_ = std::make_unique<TClassTree>(catalogue, isolated_);
}

// A class node made now takes Loaded over from its nearest ancestor: when an
// ancestor was loaded, every object of the new class came in with it.
TIvcStatefulClassSeparatedVault::TClassTreeNode& TIvcStatefulClassSeparatedVault::classNode(TClass cls) {
  auto* node = static_cast<TClassTreeNode*>(classes_->FindOrAdd(cls));
  if (!node->Initialized) {
    std::vector<TClassTreeNode*> fresh;
    // Gathers the new nodes from the class upwards, stopping at the first ancestor whose flag is
    // already settled.
    for (auto* n = node; n && !n->Initialized; n = static_cast<TClassTreeNode*>(n->ParentNode)) fresh.push_back(n);
    // Runs from the top down, so each parent is settled before its child copies it. With A loaded
    // and B and C new below it, fresh is C, B: B takes true from A, then C takes it from B. The
    // other way round, C would copy B's default false.
    for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
      auto* parent = static_cast<TClassTreeNode*>((*it)->ParentNode);
      (*it)->Loaded = parent && parent->Loaded;
      (*it)->Initialized = true;
    }
  }
  return *node;
}

void TIvcStatefulClassSeparatedVault::AddNode(std::unique_ptr<TIvcStatefulNode> node) {
  IVC_ASSERT(node && node->Instance);
  // Read before the move below, which leaves node empty.
  TObject* instance = node->Instance.get();
  TClassTreeNode& owner = classNode(instance->classType());
  owner.Objects.InsertNode(instance, std::move(node), 1);
  ++count_;
}

// Hands the node, with its instance, back to the caller. Null when the class has no node or its
// tree lacks the instance, and the count then stays as it was.
std::unique_ptr<TIvcStatefulNode> TIvcStatefulClassSeparatedVault::Extract(const TObject* instance) {
  auto* owner = static_cast<TClassTreeNode*>(classes_->FindClass(instance->classType()));
  if (!owner) return nullptr;
  std::unique_ptr<TIvcAvlTreeNode> node;
  owner->Objects.Extract(instance, node);
  if (!node) return nullptr;
  --count_;
  return std::unique_ptr<TIvcStatefulNode>(static_cast<TIvcStatefulNode*>(node.release()));
}

// Reads the class from the instance, so the pointer must refer to a live object even when it may
// not be stored.
TIvcStatefulNode* TIvcStatefulClassSeparatedVault::Find(const TObject* instance) const {
  auto* owner = static_cast<TClassTreeNode*>(classes_->FindClass(instance->classType()));
  return owner ? owner->Objects.FindNode(instance) : nullptr;
}

TIvcStatefulNode* TIvcStatefulClassSeparatedVault::FindOrAdd(TObject* instance, bool& created) {
  IVC_ASSERT(instance != nullptr);
  created = false;
  if (TIvcStatefulNode* node = Find(instance)) return node;
  (void)catalogue_->GetMetadataByInstanceClass(instance->classType());  // raises for an undescribed class
  // Reached only after the metadata check has passed, so an undescribed class raises before a
  // class node is made or the count changes.
  TClassTreeNode& owner = classNode(instance->classType());
  auto* node = static_cast<TIvcStatefulNode*>(owner.Objects.FindOrAdd(instance, 1, created));
  ++count_;
  return node;
}

std::unique_ptr<TIvcObjectEnumerationClass> TIvcStatefulClassSeparatedVault::Enumerate(
    const TIvcEnumerationRequest& request, bool includeUnloaded, bool markLoaded) {
  const TClass cls = request.Class ? request.Class : &TObject::classRecord;
  auto* node = static_cast<TClassTreeNode*>(classes_->FindClass(cls));
  // Null tells the caller that the class is not loaded, which differs from an enumeration that
  // yields nothing.
  if (!includeUnloaded && !(node && node->Loaded)) return nullptr;
  if (markLoaded) {
    SetLoaded(cls, true);
    // Looked up again because SetLoaded may just have made the class node that was missing above.
    node = static_cast<TClassTreeNode*>(classes_->FindClass(cls));
  }
  return std::make_unique<TEnumerationClass>(cls, node, request);
}

// Returns a snapshot of pointers the vault still owns; they dangle once their nodes are freed. A
// null class stands for TObject.
std::vector<TIvcStatefulNode*> TIvcStatefulClassSeparatedVault::EnumerateNodes(TClass cls) const {
  std::vector<TIvcStatefulNode*> result;
  auto* node = static_cast<TClassTreeNode*>(classes_->FindClass(cls ? cls : &TObject::classRecord));
  if (!node) return result;
  const auto collect = [&](TClassTreeNode* n) {
    for (auto walk = n->Objects.GetEnumerator(); walk->MoveNext();)
      result.push_back(static_cast<TIvcStatefulNode*>(walk->Current()));
  };
  collect(node);
  for (TIvcClassAvlTreeNode* child : node->Children) collect(static_cast<TClassTreeNode*>(child));
  return result;
}

void TIvcStatefulClassSeparatedVault::SetLoaded(TClass cls, bool loaded) {
  TClassTreeNode& node = classNode(cls);
  node.Loaded = loaded;
  for (TIvcClassAvlTreeNode* child : node.Children) {
    auto* c = static_cast<TClassTreeNode*>(child);
    c->Loaded = loaded;
    // Marks the flag as settled, so a later classNode call does not replace it with the parent's.
    c->Initialized = true;
  }
}

bool TIvcStatefulClassSeparatedVault::Loaded(TClass cls) const {
  auto* node = static_cast<TClassTreeNode*>(classes_->FindClass(cls));
  return node && node->Loaded;
}

void TIvcStatefulClassSeparatedVault::Clear() {
  // The Loaded flags go with the class nodes, so classes count as unloaded afterwards.
  if (classes_) classes_->Clear();
  count_ = 0;
}

} // namespace Ivra
