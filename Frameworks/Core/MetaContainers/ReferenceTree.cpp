/*
 * Keeps one node per reference between objects and works out what a deletion takes with it. Add,
 * Update and RemoveHolder keep the tree in step with the objects' attribute values, and the
 * referrer queries walk the range of nodes that share a referenced object. A removal plan is
 * filled through Add, closed over the reference kinds by Build, and carried out by Execute, which
 * either reports the blocking references or clears links and takes the references out. The plan
 * keeps pointers to tree nodes from Build to Execute, so the tree must not lose nodes in between.
 */
#include "Frameworks/Core/MetaContainers/ReferenceTree.h"

#include <algorithm>

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.MetaContainers.ReferenceTree";
constexpr std::string_view kUnit = "Ivra.Core.MetaContainers.ReferenceTree";

int compareAddress(const void* a, const void* b) {
  const auto x = reinterpret_cast<std::uintptr_t>(a);
  const auto y = reinterpret_cast<std::uintptr_t>(b);
  return (x > y) - (x < y);
}

// The one definition of the key order, used by insertion, removal and lookup. Referenced has to
// come first, because ForEachReferrer descends by that field alone and relies on equal ones being
// neighbours.
struct KeyOrder {
  int operator()(const void* key, const TIvcAvlTreeNode* node) const noexcept {
    const auto& k = *static_cast<const TIvcReferenceTree::TKey*>(key);
    const auto& n = *static_cast<const TIvcReferenceNode*>(node);
    if (const int c = compareAddress(k.Referenced, n.Referenced)) return c;
    if (const int c = compareAddress(k.Holder, n.Holder)) return c;
    return compareAddress(k.Attribute, n.Attribute);
  }
};

TObject* heldObject(TObject* instance, const TIvcMetadataAttribute& attribute) {
  TIvcDataContainer value;
  attribute.GetValue(instance, value);
  return referencedObject(value);
}

TIvcReferenceKind kindOf(const TIvcMetadataAttribute* attribute) { return attribute->ReferenceKind(); }

} // namespace

IVRA_DEFINE_CLASS(TIvcReferenceNode, TIvcAvlTreeNode, kUnit);
IVRA_DEFINE_CLASS(TIvcReferenceTree, TIvcAvlTree, kUnit);
IVRA_DEFINE_CLASS(TIvcReferenceRemovalPlan, TIvcAbstractObjectAvlTree, kUnit);

// ---------------------------------------------------------------------------
// TIvcReferenceTree

TIvcReferenceTree::~TIvcReferenceTree() {
  Clear();
}

// Delegates to the same functor, so operations that go through the virtual call agree with those
// that are given the order directly.
int TIvcReferenceTree::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  return KeyOrder()(key, node);
}

std::unique_ptr<TIvcAvlTreeNode> TIvcReferenceTree::CreateNode(const void* key, void*) {
  const auto& k = *static_cast<const TKey*>(key);
  auto node = MakeNode<TIvcReferenceNode>();
  node->Referenced = const_cast<TObject*>(static_cast<const TObject*>(k.Referenced));
  node->Holder = const_cast<TObject*>(static_cast<const TObject*>(k.Holder));
  node->Attribute = static_cast<const TIvcMetadataAttribute*>(k.Attribute);
  return node;
}

void TIvcReferenceTree::insert(TObject* referenced, TObject* holder, const TIvcMetadataAttribute* attribute) {
  const TKey key{referenced, holder, attribute};
  AddWith(&key, nullptr, KeyOrder());
}

// A reference that is not there is no error (false): a removal plan takes
// the references it handles out before the holder's change is recorded.
bool TIvcReferenceTree::erase(TObject* referenced, TObject* holder, const TIvcMetadataAttribute* attribute) {
  const TKey key{referenced, holder, attribute};
  return RemoveWith(&key, KeyOrder()) != 0;
}

TIvcReferenceNode* TIvcReferenceTree::FindReference(const TObject* referenced, const TObject* holder,
                                                    const TIvcMetadataAttribute* attribute) const {
  const TKey key{referenced, holder, attribute};
  return static_cast<TIvcReferenceNode*>(FindWith(&key, KeyOrder()));
}

void TIvcReferenceTree::Add(TObject* instance, const TIvcMetadataClass& cls) {
  forEachReference(instance, cls,
              [&](const TIvcMetadataAttribute& attribute, TObject* object) { insert(object, instance, &attribute); });
}

// The old target comes from the snapshot and the new one from the instance, so this must run after
// the instance has its new values. From A to B, the node under A goes and one under B is made;
// from null to B there is only an insert, and from A to null only an erase.
void TIvcReferenceTree::Update(TObject* instance, const TIvcMetadataSnapshot& before, const TIvcMetadataClass& cls) {
  const auto move = [&](const TIvcMetadataAttribute* attribute) {
    TObject* previous = referencedObject(before.GetValue(*attribute));
    TObject* current = heldObject(instance, *attribute);
    if (previous == current) return;
    if (previous) erase(previous, instance, attribute);
    if (current) insert(current, instance, attribute);
  };
  for (const TIvcMetadataAttribute* attribute : cls.ReferenceAttributes()) move(attribute);
  for (const TIvcMetadataAttribute* attribute : cls.VaryingAttributes()) move(attribute);
}

// An object that refers to itself counts as its own referrer, so this answers false for it until
// that reference is gone.
bool TIvcReferenceTree::Remove(TObject* instance, const TIvcMetadataClass& cls) {
  if (HasReferrers(instance)) return false;
  RemoveHolder(instance, cls);
  return true;
}

void TIvcReferenceTree::RemoveHolder(TObject* instance, const TIvcMetadataClass& cls) {
  // The nodes to erase are found from the values the instance holds now, so they must still be the
  // ones the tree recorded.
  forEachReference(instance, cls,
              [&](const TIvcMetadataAttribute& attribute, TObject* object) { erase(object, instance, &attribute); });
}

bool TIvcReferenceTree::HasReferrers(const TObject* instance) const {
  bool found = false;
  ForEachReferrer(instance, [&](TIvcReferenceNode*) { found = true; });
  return found;
}

// A holder with two references to the instances is listed twice; the result is not made distinct.
void TIvcReferenceTree::CollectReferrers(std::span<TObject* const> instances, TIvcInstanceDynArray& holders) const {
  holders.clear();
  for (TObject* instance : instances)
    ForEachReferrer(instance, [&](TIvcReferenceNode* node) { holders.push_back(node->Holder); });
}

TIvcReferenceDynArray TIvcReferenceTree::ReferencesTo(const TObject* instance) const {
  TIvcReferenceDynArray result;
  ForEachReferrer(instance, [&](TIvcReferenceNode* node) {
    result.push_back({node->Referenced, node->Holder, node->Attribute});
  });
  return result;
}

// ---------------------------------------------------------------------------
// TIvcReferenceRemovalPlan

TIvcReferenceRemovalPlan::TIvcReferenceRemovalPlan(TIvcReferenceTree& referenceTree, TLoader loader, bool cascading,
                                                   const TIvcMetadataCatalogue& catalogue)
    : TIvcAbstractObjectAvlTree(nullptr, false, &TObject::classRecord), catalogue_(&catalogue),
      referenceTree_(&referenceTree), cascading_(cascading), loader_(loader) {
  // Room for a usual deletion at once: a commit of many deletions makes a
  // plan for each, and growing three arrays step by step cost as much as
  // the visits.
  constexpr std::size_t kReserved = 32;
  pending_.reserve(kReserved);
  referring_.reserve(kReserved);
  held_.reserve(kReserved);
}

TIvcReferenceRemovalPlan::~TIvcReferenceRemovalPlan() = default;

void TIvcReferenceRemovalPlan::Add(TObject* instance) {
  IVC_ASSERT(instance != nullptr);
  // Only an object new to the plan is queued. This is what ends the visits when references form a
  // cycle: A adds B, and B's attempt to add A queues nothing.
  if (TIvcAvlTree::Add(instance, instance)) pending_.push_back(instance);
}

// Works in rounds until a round adds nothing. With A requested and a visit to A adding B and C,
// the first round covers positions 0 to 1 and the second 1 to 3, upper ends excluded.
void TIvcReferenceRemovalPlan::Build() {
  while (processed_ < pending_.size()) {
    // Visits add to pending: take the batch by position, not by reference.
    const std::size_t first = processed_;
    const std::size_t last = pending_.size();
    // The loader runs before the visits of its batch because each visit lists the referrers the
    // tree has at that moment. The span looks straight into pending_, so it holds only until a
    // visit adds an object and the vector may move.
    if (loader_) loader_(std::span<TObject* const>(pending_.data() + first, last - first));
    for (std::size_t i = first; i < last; ++i) visit(pending_[i]);
    processed_ = last;
  }
}

void TIvcReferenceRemovalPlan::visit(TObject* object) {
  const TIvcMetadataClass& cls = catalogue_->GetMetadataByInstanceClass(object->classType());
  for (const TIvcMetadataAttribute* attribute : cls.ReferenceAttributes()) {
    TObject* value = heldObject(object, *attribute);
    if (!value) continue;
    // Recorded in strict mode too, and whether or not the value joins the plan, since Execute has
    // to take out each reference a deleted holder had.
    held_.push_back({value, object, attribute});
    const TIvcReferenceKind kind = kindOf(attribute);
    if (cascading_ && (kind == TIvcReferenceKind::OwnedPart || kind == TIvcReferenceKind::Child)) Add(value);
  }
  for (const TIvcMetadataAttribute* attribute : cls.VaryingAttributes())
    if (TObject* value = heldObject(object, *attribute)) held_.push_back({value, object, attribute});

  // Added objects only grow the plan, never the reference tree, so walking
  // the tree while adding is safe.
  referenceTree_->ForEachReferrer(object, [&](TIvcReferenceNode* node) {
    referring_.push_back(node);
    // The holder side of an ownership goes with the object it refers to, so in cascading mode such
    // a reference does not block later.
    if (cascading_ && kindOf(node->Attribute) == TIvcReferenceKind::OwnerSide) Add(node->Holder);
  });
}

bool TIvcReferenceRemovalPlan::Execute(TIvcInstanceDynArray& linksCleared, TIvcInstanceDynArray& deleted,
                                       TIvcReferenceDynArray& blocking) {
  IVC_ASSERT_MSG(processed_ == pending_.size(), "Removal plan executed before it was built");
  linksCleared.clear();
  deleted.clear();
  blocking.clear();
  // The kinds whose reference is emptied when the referenced object goes and the holder stays.
  const auto cleared = [](const TIvcReferenceNode* node) {
    const TIvcReferenceKind kind = kindOf(node->Attribute);
    return kind == TIvcReferenceKind::Link || kind == TIvcReferenceKind::Child;
  };
  // Membership is final only after Build, so whether a holder goes is asked here and not during
  // the visits.
  const auto goes = [&](const TObject* object) { return FindObject(object) != nullptr; };
  // A holder that goes takes its reference with it; one that stays either
  // has its link cleared or forbids the deletion.
  for (const TIvcReferenceNode* node : referring_) {
    // In strict mode each holder that stays blocks, whatever the kind. In cascading mode a staying
    // holder blocks unless its reference can be cleared, so a plain reference or an owned part
    // from outside the plan refuses the deletion.
    if (!goes(node->Holder) && (!cascading_ || !cleared(node)))
      blocking.push_back({node->Referenced, node->Holder, node->Attribute});
  }
  // This test comes before any attribute or tree node is touched, so a refusal leaves both as they
  // were.
  if (!blocking.empty()) {
    referring_.clear();
    held_.clear();
    return false;
  }

  if (cascading_) {
    TIvcObjectAvlTree clearedHolders(&TObject::classRecord, false);
    for (TIvcReferenceNode* node : referring_) {
      if (!cleared(node) || goes(node->Holder)) continue;
      TIvcDataContainer empty;
      // An object attribute is emptied with a null instance, which keeps the value's kind; a
      // varying attribute takes the empty container itself.
      if (node->Attribute->IsObjectAttribute()) empty = TIvcDataContainer::Make<TIvcDataAccessorInstance>(nullptr);
      node->Attribute->Accessor().SetValue(node->Holder, empty);
      // A holder with several cleared links is reported once, at its first one.
      if (clearedHolders.Add(node->Holder)) linksCleared.push_back(node->Holder);
    }
  }
  // Erasing removes the very nodes that referring_ points to, so it has to follow the loops that
  // read them, and the list is emptied afterwards. References just cleared in staying holders go
  // here as well.
  for (const TIvcReferenceNode* node : referring_) referenceTree_->erase(node->Referenced, node->Holder, node->Attribute);
  for (const TIvcReference& reference : held_) {
    if (goes(reference.Referenced)) continue;  // among the references to the plan's objects, taken out above
    // What is left points from a deleted holder to an object that stays. Visits listed only the
    // referrers of plan objects, so the loop above did not reach these.
    const bool found = referenceTree_->erase(reference.Referenced, reference.Holder, reference.Attribute);
    IVC_ASSERT_MSG(found, "Reference is missing from the reference tree");
  }
  referring_.clear();
  held_.clear();
  deleted = pending_;
  return true;
}

// Example: a holder with one mandatory and two optional references keeps just the mandatory one,
// while a holder with optional attributes P, Q, P is sorted to P, P, Q and keeps P and Q.
void TIvcReferenceRemovalPlan::SortReferences(TIvcReferenceDynArray& references) {
  std::sort(references.begin(), references.end(), [](const TIvcReference& a, const TIvcReference& b) {
    if (const int c = compareAddress(a.Holder, b.Holder)) return c < 0;
    const bool aOptional = a.Attribute->Optional();
    const bool bOptional = b.Attribute->Optional();
    // When just one of the two is optional, the mandatory one sorts first, so the head of a
    // holder's group tells whether the group has a mandatory reference.
    if (aOptional != bOptional) return !aOptional;
    return compareAddress(a.Attribute, b.Attribute) < 0;
  });
  TIvcReferenceDynArray kept;
  kept.reserve(references.size());
  for (std::size_t i = 0; i < references.size();) {
    std::size_t end = i;
    while (end < references.size() && references[end].Holder == references[i].Holder) ++end;
    if (!references[i].Attribute->Optional()) {
      kept.push_back(references[i]);
    } else {
      // Equal attributes are adjacent after the sort, so comparing with the previous entry is
      // enough to drop repeats; k == i keeps the comparison inside this holder's group.
      for (std::size_t k = i; k < end; ++k)
        if (k == i || references[k].Attribute != references[k - 1].Attribute) kept.push_back(references[k]);
    }
    i = end;
  }
  references = std::move(kept);
}

} // namespace Ivra
