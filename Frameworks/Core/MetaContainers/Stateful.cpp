// The change log of the stateful containers: recording, reading, rolling
// back and clearing.
//
// Records are appended to one array and found again through each node's
// LastChange and each record's PreviousChange. A node has at most one record
// per transaction: a second change in the same transaction updates the
// node's copy and keeps the record, whose old values stay those from before
// the transaction. Records that a deletion drops from the open transaction
// are only marked; the open transaction's live records are moved together
// once, when it closes or is rolled back, so deleting many objects in one
// block costs one pass, not one shift of the log per object.
#include "Frameworks/Core/MetaContainers/Stateful.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "Frameworks/Core/Containers/Info.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Validation.h"
#include "Frameworks/Core/MetaContainers/Info.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.MetaContainers.Stateful";
constexpr std::string_view kUnit = "Ivra.Core.MetaContainers.Stateful";

// The empty value of an attribute's kind; a varying attribute's is the empty container.
TIvcDataContainer emptyValue(const TIvcMetadataAttribute& attribute) {
  // A varying attribute has no fixed kind to initialise from, so its container stays as
  // constructed.
  TIvcDataContainer empty;
  if (!attribute.IsVarying()) attribute.ValueType()->InitContainer(empty);
  return empty;
}

// Both snapshots must belong to `cls`, because values are matched by their position in
// StoredAttributes. The level test comes first and spares needless comparisons: with change levels
// 1, 3, 2 and differing values throughout, the third pair is not compared, as it could not raise
// the result above 3.
std::uint8_t differenceLevel(const TIvcMetadataClass& cls, const TIvcMetadataSnapshot& a,
                             const TIvcMetadataSnapshot& b) {
  const auto& attributes = cls.StoredAttributes();
  std::uint8_t level = 0;
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    const std::uint8_t candidate = attributes[i]->ChangeLevel();
    if (candidate > level && !ValuesIdentical(a.Values[i], b.Values[i])) level = candidate;
  }
  return level;
}

// Same scan as differenceLevel, but against empty values: a created object has no earlier snapshot
// to be measured against.
std::uint8_t emptyLevel(const TIvcMetadataClass& cls, const TIvcMetadataSnapshot& values) {
  const auto& attributes = cls.StoredAttributes();
  std::uint8_t level = 0;
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    const std::uint8_t candidate = attributes[i]->ChangeLevel();
    if (candidate > level && !ValuesIdentical(values.Values[i], emptyValue(*attributes[i]))) level = candidate;
  }
  return level;
}

// The mark is set by drop, which also nulls the record's Node. Loops that may meet dropped records
// must therefore test this before following Node.
bool isDropped(const TIvcStatefulContainer::TChange& change) {
  return change.Kind == TIvcInstanceState::ivcInstanceUnchanged;
}

} // namespace

IVRA_DEFINE_CLASS(TIvcStatefulNode, TIvcAvlTreeNode, kUnit);
IVRA_DEFINE_CLASS(TIvcStatefulIsolatedNode, TIvcStatefulNode, kUnit);
IVRA_DEFINE_CLASS(TIvcStatefulContainer, TObject, kUnit);

TIvcStatefulNode::TIvcStatefulNode() = default;
TIvcStatefulNode::~TIvcStatefulNode() = default;

// ---------------------------------------------------------------------------
// Creation and destruction

TIvcStatefulContainer::TIvcStatefulContainer(const TIvcMetadataCatalogue& catalogue,
                                             std::unique_ptr<TIvcStatefulVault> vault, TClass nodeClass)
    : catalogue_(&catalogue), vault_(std::move(vault)) {
  // The vault is used without further null checks from here on.
  IVC_ASSERT(vault_ != nullptr);
  vault_->Initialize(catalogue, nodeClass);
  changes_.reserve(1024);
  transactionStarts_.reserve(16);
  // The list holds the first record index of each closed transaction and, last, of the open one.
  // It starts with one entry, so there is an open transaction from the outset.
  transactionStarts_.push_back(0);
}

TIvcStatefulContainer::~TIvcStatefulContainer() {
  // Must come first: it writes to nodes that the vault still owns.
  releaseLog();
  referenceTree_.Clear();
  vault_->Clear();
}

// The log as ClearLog releases it, without its checks: every record's
// snapshot, the deleted nodes with their instances, then the free list, the
// newest first.
void TIvcStatefulContainer::releaseLog() noexcept {
  // Counts the snapshots given back, which decides how many spares survive below. With 10 released
  // and 300 spares on hand the list is cut to 64; with 500 released and 600 on hand it is cut to
  // 500.
  std::size_t released = 0;
  for (TChange& change : changes_) {
    if (change.OldValues) {
      recycle(std::move(change.OldValues));
      ++released;
    }
    if (change.DeletedNode) {
      // Earlier records of the same object point at this node too. They stand lower in the array,
      // so the forward loop has finished with them before the node is destroyed here.
      change.DeletedNode.reset();
    } else if (change.Node) {
      // -1 means that the node has no record. Without this reset a stored node would keep an index
      // into an emptied log.
      change.Node->LastChange = -1;
      change.Node->Level = 0;
    }
  }
  changes_.clear();
  transactionStarts_.assign(1, 0);
  dropped_ = 0;
  while (!freeNodes_.empty()) freeNodes_.pop_back();
  while (!freeList_.empty()) freeList_.pop_back();
  // The set identifies objects by address. Once the objects are freed, a new one may be given the
  // same address and would be refused as deleted if the entry remained.
  retired_.Clear();
  // Spares for as many changes as this log held: a store that commits much
  // the same work again and again allocates nothing for it, and one large
  // commit does not keep its memory for ever.
  spares_.resize(std::min(spares_.size(), std::max<std::size_t>(released, 64)));
  // Taken from the back: the next commit then meets them in the order this
  // one released them, which is the order its objects are usually changed in.
  std::reverse(spares_.begin(), spares_.end());
}

// ---------------------------------------------------------------------------
// Snapshots

std::unique_ptr<TIvcMetadataSnapshot> TIvcStatefulContainer::newSnapshot(const TIvcMetadataClass& cls) {
  const std::size_t count = cls.StoredAttributes().size();
  if (spares_.empty()) return std::make_unique<TIvcMetadataSnapshot>(cls, std::vector<TIvcDataContainer>(count));
  // A spare was emptied by recycle, so it carries no old values; the caller still has to fill in
  // the entries.
  std::unique_ptr<TIvcMetadataSnapshot> snapshot = std::move(spares_.back());
  spares_.pop_back();
  // The spare may have served another class with a different number of attributes, so both class
  // and size are set again.
  snapshot->Class = &cls;
  snapshot->Values.resize(count);
  return snapshot;
}

// Values are stored in StoredAttributes order, which the comparisons in changedValues,
// differenceLevel and emptyLevel depend on.
std::unique_ptr<TIvcMetadataSnapshot> TIvcStatefulContainer::capture(const TIvcMetadataClass& cls,
                                                                    TObject* instance) {
  std::unique_ptr<TIvcMetadataSnapshot> snapshot = newSnapshot(cls);
  const auto& attributes = cls.StoredAttributes();
  for (std::size_t i = 0; i < attributes.size(); ++i) attributes[i]->GetValue(instance, snapshot->Values[i]);
  return snapshot;
}

// The snapshot must not be null. Its values are reset now rather than on reuse, so waiting spares
// do not hold on to old contents.
void TIvcStatefulContainer::recycle(std::unique_ptr<TIvcMetadataSnapshot> snapshot) noexcept {
  for (TIvcDataContainer& value : snapshot->Values) value.Init();
  try {
    spares_.push_back(std::move(snapshot));
  } catch (...) {
    // Without room for a spare the snapshot simply goes.
  }
}

// ---------------------------------------------------------------------------
// Virtual operations

void TIvcStatefulContainer::LoadInstances(std::span<TObject* const>) {}

void TIvcStatefulContainer::AddNode(std::unique_ptr<TIvcStatefulNode> node) {
  vault_->AddNode(std::move(node));
}

// Hands ownership of the node to the caller. recordDeletion treats a null result as an object that
// is not stored.
std::unique_ptr<TIvcStatefulNode> TIvcStatefulContainer::ExtractNode(const TObject* instance) {
  return vault_->Extract(instance);
}

// Called at the end of recordDeletion, when the node has already left the vault and belongs to its
// deletion record.
void TIvcStatefulContainer::deletionRecorded(TIvcStatefulNode&) {}

// Called by ClearLog once the records, deleted nodes and retired objects are gone.
void TIvcStatefulContainer::logCleared() {}

// ---------------------------------------------------------------------------
// Recording

void TIvcStatefulContainer::append(TChange change) {
  // Read before the move below. A caller must have saved the node's former LastChange in
  // PreviousChange already, because it is overwritten here and the chain would otherwise be cut.
  TIvcStatefulNode* node = change.Node;
  changes_.push_back(std::move(change));
  node->LastChange = Top() - 1;
}

// The record keeps its place, so the indices held in LastChange and PreviousChange stay valid
// until compaction. Old values and a deleted node still held by the record are destroyed, so
// whatever is needed must be moved out first. Outside squashFrom the caller must also raise
// dropped_, or compactOpen will not look for the mark.
void TIvcStatefulContainer::drop(TChange& change) noexcept {
  change.Kind = TIvcInstanceState::ivcInstanceUnchanged;
  change.OldValues.reset();
  change.DeletedNode.reset();
  change.Node = nullptr;
}

// The object stays alive until the log is released, since callers and collected notifications may
// still point to it. Being listed in retired_ keeps it from being posted again.
void TIvcStatefulContainer::retire(std::unique_ptr<TObject> object) {
  if (!object) return;
  retired_.Insert(object.get());
  freeList_.push_back(std::move(object));
}

// Snapshots are only kept alive; they are not entered in retired_, which serves to recognise
// instances.
void TIvcStatefulContainer::retire(std::unique_ptr<TIvcMetadataSnapshot> snapshot) {
  if (snapshot) freeList_.push_back(std::move(snapshot));
}

// An iterative walk in the order the references lead, so that a long chain of
// new objects needs no deep recursion; each object is listed after the
// objects it reaches.
void TIvcStatefulContainer::collectUnstored(TObject* root, const TIvcMetadataClass* cls, bool includeRoot,
                                            std::vector<TUnstored>& found) const {
  found.clear();
  const auto stored = [&](TObject* object) {
    // A reference to a deleted object is a caller's error and stops the walk; it must not bring
    // the object back as new.
    IVC_ASSERT_MSG(!IsRetired(object), "Instance was deleted");
    return vault_->Find(object) != nullptr;
  };
  // Post passes no class because the object has no node yet; recordChange passes the one its node
  // already holds.
  const TIvcMetadataClass& rootClass = cls ? *cls : catalogue_->GetMetadataByInstanceClass(root->classType());
  // Most posts reach nothing new: no walk, no set.
  bool allStored = true;
  forEachReference(root, rootClass, [&](const TIvcMetadataAttribute&, TObject* target) { allStored = allStored && (target == root || stored(target)); });
  if (allStored) {
    if (includeRoot) found.push_back({root, &rootClass});
    return;
  }

  struct Frame {
    TObject* Instance;
    const TIvcMetadataClass* Class;
    std::vector<TObject*> Targets;
    std::size_t Next = 0;
  };
  // The root counts as seen, so a cycle leading back to it does not list it twice.
  std::unordered_set<const TObject*> seen{root};
  std::vector<Frame> stack;
  const auto push = [&](TObject* instance, const TIvcMetadataClass& cls) {
    Frame frame{instance, &cls, {}, 0};
    forEachReference(instance, cls, [&](const TIvcMetadataAttribute&, TObject* target) { frame.Targets.push_back(target); });
    stack.push_back(std::move(frame));
  };
  push(root, rootClass);
  while (!stack.empty()) {
    // This reference is good only until push grows the stack, so the loop starts over straight
    // after pushing.
    Frame& top = stack.back();
    if (top.Next < top.Targets.size()) {
      TObject* target = top.Targets[top.Next++];
      if (seen.contains(target) || stored(target)) continue;
      // Marked before its own references are followed; otherwise two new objects referring to each
      // other would be pushed without end.
      seen.insert(target);
      push(target, catalogue_->GetMetadataByInstanceClass(target->classType()));
      continue;
    }
    // Reached once the targets are used up. For new objects A, B and C, where A refers to B and B
    // to C, a walk from A yields C, B, A, or C, B when the root is left out.
    if (top.Instance != root || includeRoot) found.push_back({top.Instance, top.Class});
    stack.pop_back();
  }
}

void TIvcStatefulContainer::storeUnstored(const std::vector<TUnstored>& found, bool record) {
  for (const TUnstored& entry : found) {
    bool created;
    TIvcStatefulNode* node = vault_->FindOrAdd(entry.Instance, created);
    // The walk lists only objects absent from the vault, and each of them once, so finding one
    // already there means the list is out of date.
    IVC_ASSERT(created);
    if (record) {
      recordCreation(*node);
    } else {
      // Without a record the object simply becomes part of the stored state: later changes are
      // measured against this copy, and a rollback does not remove it.
      node->Copy = capture(*node->Class, entry.Instance);
      referenceTree_.Add(entry.Instance, *node->Class);
    }
  }
}

// Expects a node just added to the vault. The record gets no old values, and that the object began
// in this transaction is what later lets recordDeletion and squashFrom cancel it out completely.
void TIvcStatefulContainer::recordCreation(TIvcStatefulNode& node) {
  TObject* instance = node.Instance.get();
  node.Owner = Writer.User;
  node.Copy = capture(*node.Class, instance);
  node.Level = emptyLevel(*node.Class, *node.Copy);
  referenceTree_.Add(instance, *node.Class);
  TChange change;
  change.Node = &node;
  change.Transaction = Count();
  change.Kind = TIvcInstanceState::ivcInstanceCreated;
  change.Writer = Writer.Client;
  append(std::move(change));
}

// The instance is compared with its copy in place; a new snapshot is made
// only when something differs, sharing the values that did not change.
std::unique_ptr<TIvcMetadataSnapshot> TIvcStatefulContainer::changedValues(const TIvcStatefulNode& node,
                                                                          std::uint8_t& level) {
  std::unique_ptr<TIvcMetadataSnapshot> values;
  TObject* instance = node.Instance.get();
  const TIvcMetadataClass& cls = *node.Class;
  const auto& attributes = cls.StoredAttributes();
  const std::vector<TIvcDataContainer>& recorded = node.Copy->Values;
  level = 0;
  // Index of the first differing attribute; the attribute count stands for none found yet.
  std::size_t first = attributes.size();
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    if (attributes[i]->Accessor().Identical(instance, recorded[i])) continue;
    level = std::max(level, attributes[i]->ChangeLevel());
    if (first == attributes.size()) first = i;
  }
  // The level doubles as the sign of a change, so a difference confined to attributes of change
  // level 0 yields no snapshot and no record.
  if (level == 0) return nullptr;
  values = newSnapshot(cls);
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    // Attributes before `first` are known to be equal and skip the second comparison. If the third
    // and fifth of five differ, `first` is 2: entries 0 and 1 are copied at once, 3 is copied
    // after a comparison, and 2 and 4 are read from the instance.
    if (i < first || attributes[i]->Accessor().Identical(instance, recorded[i]))
      values->Values[i] = recorded[i];
    else
      attributes[i]->GetValue(instance, values->Values[i]);
  }
  return values;
}

void TIvcStatefulContainer::recordChange(TIvcStatefulNode& node, bool implicit) {
  TObject* instance = node.Instance.get();
  const TIvcMetadataClass& cls = *node.Class;
  // Only a reference that changed since it was recorded can lead to an
  // object that is not stored.
  bool reachesNew = false;
  TIvcDataContainer value;
  const auto check = [&](const TIvcMetadataAttribute* attribute) {
    // One new target is enough to require the full walk, so the remaining attributes are skipped
    // after that.
    if (reachesNew || attribute->Accessor().Identical(instance, node.Copy->GetValue(*attribute))) return;
    attribute->GetValue(instance, value);
    const TObject* target = referencedObject(value);
    // A deleted object is missing from the vault as well. It takes the same path and is then
    // refused by the assertion in collectUnstored.
    reachesNew = target && !vault_->Find(target);
  };
  for (const TIvcMetadataAttribute* attribute : cls.ReferenceAttributes()) check(attribute);
  for (const TIvcMetadataAttribute* attribute : cls.VaryingAttributes()) check(attribute);
  if (reachesNew) {
    std::vector<TUnstored> found;
    // The root is left out because it is stored already. The objects it reaches get their creation
    // records before this object's change is appended.
    collectUnstored(instance, &cls, false, found);
    storeUnstored(found, true);
  }

  std::uint8_t level;
  std::unique_ptr<TIvcMetadataSnapshot> values = changedValues(node, level);
  // A post without differences leaves log, copy and reference tree untouched.
  if (!values) return;
  // Needs the previous copy to know which references are being replaced, so it must run before
  // Copy is moved away below.
  referenceTree_.Update(instance, *node.Copy, cls);
  // The level only grows here: a change of level 3 followed by one of level 1 leaves 3. It falls
  // when the log is released or when RollbackTo works it out anew.
  node.Level = std::max(node.Level, level);
  const bool recordedInOpen = node.LastChange >= 0 && change(node.LastChange).Transaction == Count();
  if (!recordedInOpen) {
    TChange record;
    record.Node = &node;
    record.PreviousChange = node.LastChange;
    record.Transaction = Count();
    // Tells each reader once per object. If the object last changed in transaction 4 and changes
    // again in 7, this record gets 5: a reader at index 3 hears of the object through the older
    // record and skips this one, while a reader at 5 is told here.
    record.NotifyFrom = node.LastChange < 0 ? 0 : change(node.LastChange).Transaction + 1;
    record.Kind = TIvcInstanceState::ivcInstanceChanged;
    record.Implicit = implicit;
    record.Writer = Writer.Client;
    // The former copy becomes the old values without being duplicated; the node gets its new copy
    // at the end.
    record.OldValues = std::move(node.Copy);
    append(std::move(record));
  } else {
    // The record keeps the values from before the transaction; the values in
    // between were never seen by anyone and go at once.
    TChange& record = change(node.LastChange);
    // One explicit change in the transaction makes the whole record explicit.
    record.Implicit = record.Implicit && implicit;
    recycle(std::move(node.Copy));
  }
  node.Copy = std::move(values);
}

void TIvcStatefulContainer::recordDeletion(TObject* instance, bool implicit) {
  // Taken out of the vault first, so from here on Find no longer returns the object.
  std::unique_ptr<TIvcStatefulNode> node = ExtractNode(instance);
  IVC_ASSERT_MSG(node != nullptr, "Instance is not stored");

  // Nobody is told of earlier changes of a deleted object.
  std::int32_t first = -1;
  // Besides silencing the earlier records, the walk ends with `first` on the oldest one, which
  // shows whether the object was created within this log.
  for (std::int32_t r = node->LastChange; r >= 0; r = change(r).PreviousChange) {
    change(r).NotifyFrom = kNotifyNobody;
    first = r;
  }
  // Readers that never saw the creation are not told of the deletion either.
  std::int32_t notifyFrom = 0;
  // An object created in transaction 2 and deleted in 6 gets 3: a reader at index 1 hears of
  // neither, a reader at 3 is told of the deletion.
  if (first >= 0 && change(first).Kind == TIvcInstanceState::ivcInstanceCreated &&
      change(first).Transaction != Count())
    notifyFrom = change(first).Transaction + 1;

  if (node->LastChange >= 0 && change(node->LastChange).Transaction == Count()) {
    TChange& open = change(node->LastChange);
    ++dropped_;
    if (open.Kind == TIvcInstanceState::ivcInstanceCreated) {
      // Created in this transaction: as if it had never been.
      drop(open);
      referenceTree_.RemoveHolder(instance, *node->Class);
      // Not freed yet: DeleteInstances still passes the pointer to its callbacks and returns it to
      // the caller.
      retire(std::move(node->Instance));
      return;
    }
    // The deletion takes over the values from before the transaction, so undoing it skips the
    // state in between. Both fields must be saved before drop clears the record.
    node->Copy = std::move(open.OldValues);
    node->LastChange = open.PreviousChange;
    drop(open);
  }

  // Moving the owning pointer does not move the node, so this reference and record.Node stay valid
  // after ownership passes to the record.
  TIvcStatefulNode& kept = *node;
  TChange record;
  record.Node = node.get();
  record.PreviousChange = node->LastChange;
  record.Transaction = Count();
  record.NotifyFrom = notifyFrom;
  record.Kind = TIvcInstanceState::ivcInstanceDestroyed;
  record.Implicit = implicit;
  record.Writer = Writer.Client;
  record.OldValues = std::move(node->Copy);
  record.DeletedNode = std::move(node);
  append(std::move(record));
  // The deletion record owns the instance through its node, so it is only entered in the set here
  // and not put on the free list.
  retired_.Insert(instance);
  deletionRecorded(kept);
}

// A stored object has its differences recorded; an unknown one is stored together with the new
// objects it reaches, the posted object last.
void TIvcStatefulContainer::Post(TObject* instance) {
  IVC_ASSERT(instance != nullptr);
  IVC_ASSERT_MSG(!IsRetired(instance), "Instance was deleted");
  if (TIvcStatefulNode* node = vault_->Find(instance)) {
    recordChange(*node, false);
    return;
  }
  std::vector<TUnstored> found;
  collectUnstored(instance, nullptr, true, found);
  storeUnstored(found, true);
}

// More lenient than Post: null, and objects that are not stored, are ignored without an error.
void TIvcStatefulContainer::Modified(TObject* instance) {
  if (!instance) return;
  if (TIvcStatefulNode* node = vault_->Find(instance)) recordChange(*node, false);
}

void TIvcStatefulContainer::DeleteInstances(std::span<TObject* const> instances, TIvcInstanceDynArray& deleted,
                                            bool runDeletedCallbacks) {
  deleted.clear();
  TIvcReferenceRemovalPlan plan(
      referenceTree_, TIvcReferenceRemovalPlan::TLoader::bind<&TIvcStatefulContainer::LoadInstances>(this), true,
      *catalogue_);
  for (TObject* instance : instances) {
    IVC_ASSERT_MSG(instance && vault_->Find(instance), "Instance is not stored");
    plan.Add(instance);
  }
  // Taken before Build can extend the plan. With 2 requested and 5 deleted in the end, entries 2
  // to 4 are recorded as implicit.
  const std::size_t requested = plan.Pending().size();
  plan.Build();
  TIvcInstanceDynArray linksCleared;
  TIvcReferenceDynArray blocking;
  // A blocked plan throws before anything is written to the log.
  if (!plan.Execute(linksCleared, deleted, blocking))
    throw EIvcReferenceRestriction(kIvcReferenceRestrictionMessage, std::move(blocking));

  for (TObject* holder : linksCleared) recordChange(FindNode(holder), true);
  for (std::size_t i = 0; i < deleted.size(); ++i) recordDeletion(deleted[i], i >= requested);
  if (!runDeletedCallbacks) return;
  // Callbacks run after the last deletion is recorded. The instances are still alive, owned by
  // their records or by the free list.
  for (TObject* instance : deleted)
    catalogue_->GetMetadataByInstanceClass(instance->classType()).NotifyInstanceDeleted(Writer.Client, instance);
}

// The owner is not part of the snapshot, so this makes no record and is not undone by a rollback.
void TIvcStatefulContainer::SetOwner(TObject* instance, TIvcUser* owner) {
  FindNode(instance).Owner = owner;
}

// For callers to whom a missing object is an error; Post and Modified ask the vault directly
// because they expect that case.
TIvcStatefulNode& TIvcStatefulContainer::FindNode(const TObject* instance) const {
  IVC_ASSERT(instance != nullptr);
  TIvcStatefulNode* node = vault_->Find(instance);
  if (!node)
    assertionFailed(ivraModule, __LINE__,
                    fmt::format("{}[{:08X}]", instance->className(), reinterpret_cast<std::uintptr_t>(instance)));
  return *node;
}

// ---------------------------------------------------------------------------
// Reading

void TIvcStatefulContainer::compactOpen() {
  // Only the open transaction can hold marked records, so without any there is nothing to move.
  if (dropped_ == 0) return;
  const std::int32_t start = TransactionStart(Count());
  std::int32_t to = start;
  for (std::int32_t from = start; from < Top(); ++from) {
    TChange& record = change(from);
    if (isDropped(record)) continue;
    if (to != from) {
      // PreviousChange needs no correction: a node has one record per transaction at most, so the
      // link points below `start`, where nothing moves. With `start` 10 and record 11 dropped out
      // of 10 to 13, 12 moves to 11 and 13 to 12, and the log ends at 13.
      change(to) = std::move(record);
      change(to).Node->LastChange = to;
    }
    ++to;
  }
  changes_.resize(static_cast<std::size_t>(to));
  dropped_ = 0;
}

bool TIvcStatefulContainer::CloseTransaction(std::int32_t& readerIndex, TIvcMetadataValidationTree* validationTree,
                                             TObject* client) {
  if (readerIndex != Count())
    assertionFailed(ivraModule, __LINE__,
                    fmt::format("Incorrect transaction index {}. Expected {}", readerIndex, Count()));
  Writer = {};
  // Must precede the emptiness test, or a transaction whose objects were all created and deleted
  // again would count as a change.
  compactOpen();
  const std::int32_t start = TransactionStart(Count());
  // Nothing is closed: the same transaction stays open and the reader's index is unchanged.
  if (start == Top()) return false;
  // Validation runs while the transaction is still open, so an exception from it leaves the
  // records where RollbackTo can undo them.
  if (validationTree) {
    for (std::int32_t r = start; r < Top(); ++r) {
      const TChange& record = change(r);
      TObject* instance = record.Node->Instance.get();
      if (record.Kind == TIvcInstanceState::ivcInstanceDestroyed)
        validationTree->RemoveInstance(instance);
      else
        record.Node->Class->ValidateInstance(client, instance, *validationTree);
    }
  }
  // The end of the closed transaction is the start of the next. Three records in the first one
  // turn the list from {0} into {0, 3}, and the reader's index becomes 1.
  transactionStarts_.push_back(Top());
  readerIndex = Count();
  return true;
}

void TIvcStatefulContainer::CollectNotifications(TIvcNotificationDynArray& notifications, std::int32_t& readerIndex,
                                                 std::uint8_t source) const {
  IVC_ASSERT(readerIndex >= 0 && readerIndex <= Count());
  notifications.clear();
  notifications.reserve(static_cast<std::size_t>(Top() - TransactionStart(readerIndex)));
  for (std::int32_t r = TransactionStart(readerIndex); r < Top(); ++r) {
    const TChange& record = changes_[static_cast<std::size_t>(r)];
    if (isDropped(record) || record.NotifyFrom > readerIndex) continue;
    // The entry borrows its pointers from the log and the node, so it must be used before the log
    // is cleared. The level is the node's current one, covering its changes in the whole log and
    // not just this record.
    notifications.push_back({record.Node->Instance.get(), record.OldValues.get(), record.Kind, record.Node->Level,
                             source, record.Implicit});
  }
  readerIndex = Count();
}

// Compares the current copy with the state before the oldest record, which lets the level fall
// again after an undo; the running maximum kept by recordChange cannot do that.
std::uint8_t TIvcStatefulContainer::ChangeLevel(const TIvcStatefulNode& node) const {
  if (node.LastChange < 0) return 0;
  std::int32_t oldest = node.LastChange;
  while (changes_[static_cast<std::size_t>(oldest)].PreviousChange >= 0)
    oldest = changes_[static_cast<std::size_t>(oldest)].PreviousChange;
  const TChange& record = changes_[static_cast<std::size_t>(oldest)];
  IVC_ASSERT(record.Kind == TIvcInstanceState::ivcInstanceCreated ||
             record.Kind == TIvcInstanceState::ivcInstanceChanged);
  if (!node.Copy) return 0;
  if (record.Kind == TIvcInstanceState::ivcInstanceCreated) return emptyLevel(*node.Class, *node.Copy);
  return differenceLevel(*node.Class, *node.Copy, *record.OldValues);
}

void TIvcStatefulContainer::Validate(TIvcMetadataValidationTree& tree, TObject* client, bool all) {
  if (all) {
    for (TIvcStatefulNode* node : vault_->EnumerateNodes(nullptr))
      node->Class->ValidateInstance(client, node->Instance.get(), tree);
    return;
  }
  for (const TChange& record : changes_) {
    // A later change of the same object has NotifyFrom of at least 1, so an object changed in
    // three transactions is validated once. Records silenced by a deletion are skipped as well.
    if (isDropped(record) || record.NotifyFrom != 0 || record.Kind == TIvcInstanceState::ivcInstanceDestroyed) continue;
    record.Node->Class->ValidateInstance(client, record.Node->Instance.get(), tree);
  }
}

// ---------------------------------------------------------------------------
// Undoing and clearing

// Folds every record from transaction `index` on into one record per node,
// belonging to transaction `index`: the oldest record keeps its old values
// and its link to earlier transactions; a later deletion makes it a
// deletion; an object both created and deleted in the range disappears.
void TIvcStatefulContainer::squashFrom(std::int32_t index) {
  const std::int32_t start = TransactionStart(index);
  if (Count() > index) {
    std::unordered_map<const TIvcStatefulNode*, std::int32_t> kept;
    for (std::int32_t r = start; r < Top(); ++r) {
      TChange& record = change(r);
      if (isDropped(record)) continue;
      // Since the loop runs forward, the record that gets entered is the node's oldest in the
      // range.
      const auto [it, first] = kept.try_emplace(record.Node, r);
      record.Transaction = index;
      if (first) continue;
      TChange& oldest = change(it->second);
      if (record.Kind == TIvcInstanceState::ivcInstanceChanged) {
        // Its old values describe a state inside the range, which the undo passes over.
        drop(record);
      } else {
        // A creation can only be a node's first record, so a deletion is the one kind left.
        IVC_ASSERT(record.Kind == TIvcInstanceState::ivcInstanceDestroyed);
        if (oldest.Kind == TIvcInstanceState::ivcInstanceCreated) {
          // The instance has to leave the node before the record is dropped, because dropping
          // destroys the node.
          retire(std::move(record.DeletedNode->Instance));
          drop(oldest);
          drop(record);
          // The node is gone, so its address must not stay behind as a key.
          kept.erase(it);
        } else {
          oldest.Kind = TIvcInstanceState::ivcInstanceDestroyed;
          oldest.Implicit = oldest.Implicit && record.Implicit;
          // The older record takes over the node and keeps its own old values. An object changed
          // in 3 and deleted in 5 becomes one deletion in 3, with the values from before 3.
          oldest.DeletedNode = std::move(record.DeletedNode);
          drop(record);
        }
      }
    }
  }
  std::int32_t to = start;
  for (std::int32_t from = start; from < Top(); ++from) {
    TChange& record = change(from);
    if (isDropped(record)) continue;
    if (to != from) change(to) = std::move(record);
    // Set even where nothing moved, unlike in compactOpen: the node's LastChange may still name a
    // later record that was folded into this one.
    change(to).Node->LastChange = to;
    ++to;
  }
  changes_.resize(static_cast<std::size_t>(to));
  // Transaction `index` becomes the open one again.
  transactionStarts_.resize(static_cast<std::size_t>(index) + 1);
  dropped_ = 0;
}

void TIvcStatefulContainer::RollbackTo(std::int32_t index, TUndoneDynArray* collector) {
  // An index equal to Count() undoes just the open transaction.
  IVC_ASSERT(index >= 0 && index <= Count());
  Writer = {};
  compactOpen();
  squashFrom(index);
  const std::int32_t start = TransactionStart(index);

  // Deleted objects come back first, so that every record reaches a node in
  // the vault; they are told again of their earlier changes.
  for (std::int32_t r = start; r < Top(); ++r) {
    TChange& record = change(r);
    if (record.Kind != TIvcInstanceState::ivcInstanceDestroyed) continue;
    // The object counts as usable again, so it can be posted and referred to.
    retired_.Erase(record.Node->Instance.get());
    AddNode(std::move(record.DeletedNode));
    for (std::int32_t p = record.PreviousChange; p >= 0; p = change(p).PreviousChange) {
      const std::int32_t previous = change(p).PreviousChange;
      // Restores the value recordDeletion overwrote, by the rule recordChange uses: 0 for the
      // first record, otherwise one past the transaction before it.
      change(p).NotifyFrom = previous >= 0 ? change(previous).Transaction + 1 : 0;
    }
  }

  const auto tell = [&](const TChange& record, TIvcStatefulNode& node, TObject* oldValues, TIvcInstanceState state) {
    if (collector)
      collector->push_back(
          {{node.Instance.get(), oldValues, state, node.Level, 0, record.Implicit}, record.Writer});
  };
  // Objects created in the range may refer to each other: each one's own
  // references go as it is undone, and only afterwards must nothing refer
  // to any of them.
  std::vector<const TObject*> discarded;
  for (std::int32_t r = Top() - 1; r >= start; --r) {
    TChange& record = change(r);
    TIvcStatefulNode& node = *record.Node;
    TObject* instance = node.Instance.get();
    const TIvcMetadataClass& cls = *node.Class;
    switch (record.Kind) {
      case TIvcInstanceState::ivcInstanceCreated: {
        // Undoing a creation is reported as a deletion, and the current copy serves as the old
        // values.
        tell(record, node, node.Copy.get(), TIvcInstanceState::ivcInstanceDestroyed);
        referenceTree_.RemoveHolder(instance, cls);
        std::unique_ptr<TIvcStatefulNode> extracted = ExtractNode(instance);
        IVC_ASSERT(extracted.get() == &node);
        discarded.push_back(instance);
        retire(std::move(extracted->Copy));
        // Retired and not freed, because the collector's entries still point to the instance and
        // its copy.
        retire(std::move(extracted->Instance));
        break;
      }
      case TIvcInstanceState::ivcInstanceChanged: {
        IVC_ASSERT(record.OldValues != nullptr);
        IVC_ASSERT(node.Copy != nullptr);
        cls.CopyValues(*record.OldValues, instance);
        // The instance already holds the restored references while Copy still has the undone ones,
        // so this must run before Copy is replaced.
        referenceTree_.Update(instance, *node.Copy, cls);
        // The values being undone stay readable for whoever is told.
        TIvcMetadataSnapshot* undone = node.Copy.get();
        retire(std::move(node.Copy));
        node.Copy = std::move(record.OldValues);
        node.LastChange = record.PreviousChange;
        // ChangeLevel reads both Copy and LastChange, so they must be restored first. With no
        // earlier record left it gives 0.
        node.Level = ChangeLevel(node);
        tell(record, node, undone, TIvcInstanceState::ivcInstanceChanged);
        break;
      }
      case TIvcInstanceState::ivcInstanceDestroyed: {
        IVC_ASSERT(record.OldValues != nullptr);
        node.Copy = std::move(record.OldValues);
        // The instance may have been altered before it was deleted, so its values are written back
        // from the snapshot before its references are registered.
        cls.CopyValues(*node.Copy, instance);
        referenceTree_.Add(instance, cls);
        node.LastChange = record.PreviousChange;
        node.Level = ChangeLevel(node);
        // Undoing a deletion is reported as a creation, which has no old values.
        tell(record, node, nullptr, TIvcInstanceState::ivcInstanceCreated);
        break;
      }
      default: IVC_ASSERT(false);
    }
  }
  // The old values have been moved back into the nodes, so the records can go; earlier
  // transactions stay in the log.
  changes_.resize(static_cast<std::size_t>(start));
  for (const TObject* instance : discarded)
    IVC_ASSERT_MSG(!referenceTree_.HasReferrers(instance), "A discarded instance is still referred to");
}

void TIvcStatefulContainer::ClearLog() {
  // Changes not yet closed would lose their old values and could no longer be rolled back. After
  // clearing, deleted instances and old values handed out in notifications no longer exist.
  IVC_ASSERT(!HasOpenChanges());
  releaseLog();
  logCleared();
}

// ---------------------------------------------------------------------------
// Container registration

namespace {

std::unique_ptr<TIvcObjectEnumerationClass> enumerateContainer(const TIvcEnumerationRequest& request) {
  IVC_ASSERT(request.Context && request.Context->inheritsFrom(&TIvcStatefulContainer::classRecord));
  return static_cast<TIvcStatefulContainer*>(request.Context)->CreateEnumeration(request);
}

void applyChangeToContainer(TObject* container, TObject* instance, TIvcInstanceState state) {
  // Only changes are passed on; creations and deletions are ignored here, and so is a changed
  // object that this container does not store.
  if (state == TIvcInstanceState::ivcInstanceChanged) static_cast<TIvcStatefulContainer*>(container)->Modified(instance);
}

// The class is looked up in the container's own catalogue, so the answer may differ from one
// container to another.
const TIvcMetadataClass* containerMetadata(TObject* container, TClass instanceClass) {
  IVC_ASSERT(container && container->inheritsFrom(&TIvcStatefulContainer::classRecord));
  return &static_cast<TIvcStatefulContainer*>(container)->Catalogue().GetMetadataByInstanceClass(instanceClass);
}

} // namespace

void registerStatefulContainers() {
  // Filtered deletion and subscriptions are registered with empty handlers; enumeration, applied
  // changes and metadata lookup go to the functions above.
  TIvcContainerInfoRepository::Register(std::make_unique<TIvcMetaContainerInfo>(
      &TIvcStatefulContainer::classRecord, TIvcContainerInfo::TEnumerate::bind<&enumerateContainer>(),
      TIvcContainerInfo::TDeleteWhere(), TIvcContainerInfo::TSubscribe(), TIvcContainerInfo::TUnsubscribe(),
      TIvcContainerInfo::TApplyChange::bind<&applyChangeToContainer>(),
      TIvcMetaContainerInfo::TGetMetadata::bind<&containerMetadata>()));
}

} // namespace Ivra
