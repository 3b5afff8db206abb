// The master container, and the slave: a caching client's working copy,
// filled from the master on demand, kept in step with the master's
// notifications and replayed onto it when applied.
#include <algorithm>
#include <unordered_set>

#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/MetaContainers/Stateful.h"
#include "Frameworks/Core/MetaContainers/Users.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.MetaContainers.Stateful";
constexpr std::string_view kUnit = "Ivra.Core.MetaContainers.Stateful";

// Filters whose answer depends on these can only run on the working copy
// itself: its own values, variables, sub-queries and opaque code.
constexpr std::uint8_t kWorkingCopyDependencies = 0xD8;

// The cast is unchecked. It holds because the slave hands its base class TIvcStatefulIsolatedNode
// as the node class, and AddNode asserts the class of a node that comes from elsewhere.
TIvcStatefulIsolatedNode& isolated(TIvcStatefulNode& node) { return static_cast<TIvcStatefulIsolatedNode&>(node); }

} // namespace

IVRA_DEFINE_CLASS(TIvcStatefulContainerMaster, TIvcStatefulContainer, kUnit);
IVRA_DEFINE_CLASS(TIvcStatefulContainerSlave, TIvcStatefulContainer, kUnit);

// ---------------------------------------------------------------------------
// TIvcStatefulContainerMaster

TIvcStatefulContainerMaster::TIvcStatefulContainerMaster(const TIvcMetadataCatalogue& catalogue,
                                                         std::unique_ptr<TIvcStatefulVault> vault)
    : TIvcStatefulContainer(catalogue, std::move(vault), &TIvcStatefulNode::classRecord) {}

// Returns the stored node, or stores the instance together with every unstored object it reaches,
// so no stored object refers to one the container doesn't know. Nothing is logged, so readers are
// not told of these objects.
TIvcStatefulNode* TIvcStatefulContainerMaster::FindOrAddNode(TObject* instance, bool& created) {
  created = false;
  if (TIvcStatefulNode* node = vault_->Find(instance)) return node;
  // A retired object is still alive but already belongs to the log or the free list. Storing it
  // again would give it two owners.
  IVC_ASSERT_MSG(!IsRetired(instance), "Instance was deleted");
  std::vector<TUnstored> found;
  collectUnstored(instance, nullptr, true, found);
  storeUnstored(found, false);
  created = true;
  return vault_->Find(instance);
}

std::unique_ptr<TIvcObjectEnumerationClass> TIvcStatefulContainerMaster::CreateEnumeration(
    const TIvcEnumerationRequest& request) {
  // Unloaded classes are included, so the result is not null for a class nobody has loaded, and
  // the enumeration does not change the loaded flags.
  return vault_->Enumerate(request, true, false);
}

bool TIvcStatefulContainerMaster::Contains(const TObject* instance) const {
  return instance && vault_->Find(instance) != nullptr;
}

// ---------------------------------------------------------------------------
// TIvcStatefulContainerSlave::TEnumerationTransform

class TIvcStatefulContainerSlave::TEnumerationTransform : public TIvcInstanceTransformer {
public:
  // Keeps the caller's transformer and finish handler, because the request sent to the master
  // carries this object in their place.
  TEnumerationTransform(TIvcStatefulContainerSlave& slave, const TIvcEnumerationRequest& request, TClass cls,
                        bool markLoaded)
      : TIvcInstanceTransformer(TIvcInstanceTransformerMethod::bind<&TEnumerationTransform::transform>(this)),
        slave_(&slave), inner_(request.Transformer), class_(cls), markLoaded_(markLoaded),
        onFinish_(request.OnFinish) {}

  // The master enumeration ends here: when it ran to its end without a
  // filter, every object of the class now has its copy.
  void Finished(TObject* sender, bool completed) {
    // The flag is set before the caller's handler runs, so an enumeration started from that
    // handler is already answered by the working copy. An enumeration that was broken off leaves
    // the flag alone, since some objects may still lack a copy.
    if (completed && markLoaded_) slave_->Vault().SetLoaded(class_, true);
    if (onFinish_) onFinish_(sender, completed);
  }

private:
  TObject* transform(TObject* masterInstance) {
    // Translation comes first, so the caller's transformer sees copies and not master instances.
    TObject* copy = slave_->TranslateFromMaster(masterInstance);
    return inner_ ? inner_->Method(copy) : copy;
  }

  TIvcStatefulContainerSlave* slave_;
  IntrusivePtr<TIvcInstanceTransformer> inner_;
  TClass class_;
  bool markLoaded_;
  TIvcEnumerationFinish onFinish_;
};

// ---------------------------------------------------------------------------
// TIvcStatefulContainerSlave

TIvcStatefulContainerSlave::TIvcStatefulContainerSlave(const TIvcMetadataCatalogue& catalogue,
                                                       std::unique_ptr<TIvcStatefulVault> vault,
                                                       TIvcStatefulContainerMaster& master)
    : TIvcStatefulContainer(catalogue, std::move(vault), &TIvcStatefulIsolatedNode::classRecord), master_(&master) {}

TIvcStatefulContainerSlave::~TIvcStatefulContainerSlave() {
  // The map holds plain pointers to nodes the vault owns. It is emptied here, before the base
  // class destructor frees the vault.
  map_.Clear();
}

TIvcStatefulIsolatedNode* TIvcStatefulContainerSlave::mapped(const TObject* masterInstance) const {
  void* node = nullptr;
  map_.TryGetValue(masterInstance, node);
  return static_cast<TIvcStatefulIsolatedNode*>(node);
}

void TIvcStatefulContainerSlave::map(TObject* masterInstance, TIvcStatefulIsolatedNode* node) {
  // A master instance is either mapped or listed as deleted here, not both. Mapping it again, as
  // AddNode does when a deleted node is put back, therefore ends the deleted entry.
  map_.Add(masterInstance, node);
  deletedMasters_.erase(masterInstance);
}

void TIvcStatefulContainerSlave::unmap(const TObject* masterInstance) {
  map_.Remove(const_cast<TObject*>(masterInstance));
}

TObject* TIvcStatefulContainerSlave::CopyOf(const TObject* masterInstance) const {
  TIvcStatefulIsolatedNode* node = mapped(masterInstance);
  return node ? node->Instance.get() : nullptr;
}

// Null has two meanings here: the object is not stored in this working copy, or it was made here
// and has not been applied.
TObject* TIvcStatefulContainerSlave::MasterOf(const TObject* copy) const {
  TIvcStatefulNode* node = vault_->Find(copy);
  return node ? isolated(*node).Master : nullptr;
}

// The translator used while FindOrAddNode fills new copies. By then every reachable object is
// mapped, so a missing copy is a broken invariant and not a reason to make one.
TObject* TIvcStatefulContainerSlave::mappedCopy(TObject* masterInstance) {
  TIvcStatefulIsolatedNode* node = mapped(masterInstance);
  IVC_ASSERT_MSG(node != nullptr, "Master instance has no copy");
  return node->Instance.get();
}

// Passes null through. May make several copies, because FindOrAddNode also copies whatever the
// instance reaches.
TObject* TIvcStatefulContainerSlave::TranslateFromMaster(TObject* masterInstance) {
  if (!masterInstance) return nullptr;
  bool created;
  return FindOrAddNode(masterInstance, created)->Instance.get();
}

// The strict translator used when applying: an object made here must have been given its master
// instance before anything that refers to it is translated.
TObject* TIvcStatefulContainerSlave::toMaster(TObject* copy) {
  TObject* master = MasterOf(copy);
  IVC_ASSERT_MSG(master != nullptr, "Copy has no master instance");
  return master;
}

// The lenient translator used for filters: an object made here has no master instance and stands
// for itself instead of raising.
TObject* TIvcStatefulContainerSlave::toMasterOrSelf(TObject* copy) {
  TObject* master = MasterOf(copy);
  return master ? master : copy;
}

// The vault comes first because it raises on a duplicate, and then the map is still untouched. The
// plain pointer is taken beforehand since the move empties the argument.
void TIvcStatefulContainerSlave::AddNode(std::unique_ptr<TIvcStatefulNode> node) {
  IVC_ASSERT(node && node->inheritsFrom(&TIvcStatefulIsolatedNode::classRecord));
  auto* raw = &isolated(*node);
  vault_->AddNode(std::move(node));
  if (raw->Master) map(raw->Master, raw);
}

// Unmaps the node but leaves its Master set, so that deletionRecorded can still read it and
// AddNode can map the node again.
std::unique_ptr<TIvcStatefulNode> TIvcStatefulContainerSlave::ExtractNode(const TObject* instance) {
  std::unique_ptr<TIvcStatefulNode> node = vault_->Extract(instance);
  if (node && isolated(*node).Master) unmap(isolated(*node).Master);
  return node;
}

// The entries point to nodes that the deletion records owned, and those have just been freed.
void TIvcStatefulContainerSlave::logCleared() {
  deletedMasters_.clear();
}

// Remembers the master object so that LoadInstances and CreateEnumeration do not bring a deleted
// object back as a fresh copy, and SyncFromMaster can recognise a conflict. An object made here
// has no master and needs no entry.
void TIvcStatefulContainerSlave::deletionRecorded(TIvcStatefulNode& node) {
  if (TObject* master = isolated(node).Master) deletedMasters_[master] = &isolated(node);
}

// Copies are made for the master object and every master object it reaches
// (owners included) that has none yet: all are made and mapped first, so that
// references between them, cycles included, translate; then each is filled.
TIvcStatefulNode* TIvcStatefulContainerSlave::FindOrAddNode(TObject* instance, bool& created) {
  created = false;
  IVC_ASSERT(instance != nullptr);
  if (TIvcStatefulIsolatedNode* node = mapped(instance)) return node;

  struct Entry {
    TObject* Master;
    const TIvcMetadataClass* Class;
    TIvcStatefulIsolatedNode* Node = nullptr;
  };
  std::vector<Entry> entries;
  std::unordered_set<const TObject*> seen{instance};
  const auto visit = [&](TObject* master) {
    // The class lookup and the factory check run for every object before the first copy is made,
    // so a class that fails either leaves the container unchanged.
    entries.push_back({master, &catalogue_->GetMetadataByInstanceClass(master->classType())});
    IVC_ASSERT_MSG(entries.back().Class->InstanceClass()->factory, "Class cannot be copied");
  };
  // Queues each target once and skips those that already have a copy. With A and B referring to
  // each other, A queues B, and B's reference back to A is stopped by the seen set.
  const auto reach = [&](TObject* target) {
    if (target && !mapped(target) && seen.insert(target).second) visit(target);
  };
  visit(instance);
  // The loop goes by index because visiting appends to the vector, which may move its elements.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    forEachReference(entries[i].Master, *entries[i].Class, [&](const TIvcMetadataAttribute&, TObject* target) { reach(target); });
    // The owner is kept on the master's node and not among the object's references, so it has to
    // be followed separately.
    if (TIvcStatefulNode* masterNode = master_->Vault().Find(entries[i].Master))
      reach(masterNode->Owner);
  }

  for (Entry& entry : entries) {
    std::unique_ptr<TObject> copy = entry.Class->InstanceClass()->create();
    bool added;
    TIvcStatefulNode* node = vault_->FindOrAdd(copy.get(), added);
    IVC_ASSERT(added);
    // Ownership is given up only after the vault has taken the object, so an exception from
    // FindOrAdd still frees it.
    copy.release();  // the node owns it now
    entry.Node = &isolated(*node);
    entry.Node->Master = entry.Master;
    map(entry.Master, entry.Node);
  }
  const auto translate = TIvcInstanceMapping::bind<&TIvcStatefulContainerSlave::mappedCopy>(this);
  for (Entry& entry : entries) {
    TObject* copy = entry.Node->Instance.get();
    // The values must be in place before the next steps: the snapshot becomes the baseline for
    // later changes, and the reference tree reads the links. No record is written, so LastChange
    // stays -1 and the copy does not count as changed here.
    entry.Class->AssignValues(entry.Master, copy, translate);
    if (TIvcStatefulNode* masterNode = master_->Vault().Find(entry.Master); masterNode && masterNode->Owner)
      entry.Node->Owner = static_cast<TIvcUser*>(mappedCopy(masterNode->Owner));
    entry.Node->Copy = capture(*entry.Class, copy);
    referenceTree_.Add(copy, *entry.Class);
  }
  created = true;
  // The requested instance was visited first, so its entry is at the front.
  return entries.front().Node;
}

bool TIvcStatefulContainerSlave::Contains(const TObject* instance) const {
  if (!instance) return false;
  TIvcStatefulNode* node = vault_->Find(instance);
  return node && isolated(*node).Master;
}

// A deletion is planned on the working copy's own reference tree, which knows only the objects
// copied so far. Objects in the master that refer to the instances are therefore copied first,
// otherwise their references would be overlooked. Holders already deleted here stay deleted.
void TIvcStatefulContainerSlave::LoadInstances(std::span<TObject* const> instances) {
  TIvcInstanceDynArray masters;
  for (TObject* copy : instances)
    if (TObject* master = MasterOf(copy)) masters.push_back(master);
  if (masters.empty()) return;
  master_->LoadInstances(masters);
  TIvcInstanceDynArray holders;
  master_->ReferenceTree().CollectReferrers(masters, holders);
  for (TObject* holder : holders)
    if (!mapped(holder) && !deletedMasters_.contains(holder)) TranslateFromMaster(holder);
}

std::unique_ptr<TIvcObjectEnumerationClass> TIvcStatefulContainerSlave::CreateEnumeration(
    const TIvcEnumerationRequest& request) {
  const TClass cls = request.Class ? request.Class : &TObject::classRecord;
  // The working copy answers alone once the class is loaded, or when the lowest option bit is set,
  // in which case the master is not consulted at all.
  if (vault_->Loaded(cls) || (request.Options & 1)) return vault_->Enumerate(request, true, false);

  // The filter may run on the master when none of its dependency bits fall in the mask. Flags of
  // 0x07 give 0x07 & 0xD8 = 0 and pass; flags of 0x08 give 0x08 and keep the filter here.
  const bool masterCanFilter =
      !request.Filter || (request.Filter->DependencyFlags() & kWorkingCopyDependencies) == 0;
  // With records in the log the master's values may differ from the ones here, and objects made
  // here are missing from it, so its answer would be wrong for this client.
  if (!HasRecords() && masterCanFilter) {
    TIvcEnumerationRequest forMaster = request;
    if (request.Filter) {
      TIvcDataContainer constant;
      // Copies named in the filter are replaced by their master instances, because the master
      // compares its own objects.
      forMaster.Filter = request.Filter->Simplify(
          request.Context, constant, TIvcInstanceMapping::bind<&TIvcStatefulContainerSlave::toMasterOrSelf>(this));
      IVC_ASSERT_MSG(forMaster.Filter != nullptr, "Filter folded to a constant");
    }
    // Only an unfiltered run reaches every object of the class, so only that one may mark the
    // class as loaded.
    auto transform = makeIntrusive<TEnumerationTransform>(*this, request, cls, !request.Filter);
    forMaster.Transformer = transform;
    forMaster.OnFinish = TIvcEnumerationFinish::bind<&TEnumerationTransform::Finished>(transform.get());
    return master_->CreateEnumeration(forMaster);
  }

  // Every master object of the class gets its copy first, except those
  // deleted here; then the working copy answers.
  TIvcEnumerationRequest all;
  // The request carries no filter, and the result is gathered in an array before any copy is made.
  all.Class = cls;
  TIvcInstanceDynArray masters;
  master_->CreateEnumeration(all)->ToArray(masters);
  for (TObject* master : masters)
    if (!mapped(master) && !deletedMasters_.contains(master)) TranslateFromMaster(master);
  // Every master object of the class now has its copy or was deleted here, so the class is marked
  // as loaded and the next request is answered by the first test above.
  return vault_->Enumerate(request, true, true);
}

// ---------------------------------------------------------------------------
// Synchronisation from the master

void TIvcStatefulContainerSlave::SyncFromMaster(TIvcNotificationDynArray& notifications, bool& conflict,
                                                bool applied) {
  // A conflict found inside the loop returns at once. Notifications handled so far then name
  // copies, while the rest still name master instances.
  conflict = false;
  // Removed copies are collected and checked only after the loop. If X is destroyed and a later
  // notification changes Y so that it no longer refers to X, an immediate check would report a
  // conflict that does not exist.
  TIvcReferenceRemovalPlan removed(referenceTree_, {}, false, *catalogue_);
  // This translator makes missing copies, since a changed master object may now refer to one never
  // seen here.
  const auto translate = TIvcInstanceMapping::bind<&TIvcStatefulContainerSlave::TranslateFromMaster>(this);
  for (TIvcNotification& notification : notifications) {
    TObject* master = notification.Instance;
    if (!master) continue;
    TIvcStatefulIsolatedNode* node = mapped(master);
    // A record in the log means the object was changed here. Straight after an apply those records
    // are the very changes the master is reporting back.
    const bool changedHere = node && node->LastChange >= 0 && !applied;
    switch (notification.State) {
      case TIvcInstanceState::ivcInstanceCreated:
        // The copy may exist already, made for an earlier notification that reached this object or
        // by the apply itself; then it is simply returned.
        notification.Instance = TranslateFromMaster(master);
        notification.OldValues = nullptr;
        break;
      case TIvcInstanceState::ivcInstanceChanged: {
        if (!node) {
          if (deletedMasters_.contains(master) && !applied) {
            conflict = true;
            return;
          }
          // Never seen here: a creation as far as this copy is concerned.
          notification.Instance = TranslateFromMaster(master);
          notification.OldValues = nullptr;
          notification.State = TIvcInstanceState::ivcInstanceCreated;
          break;
        }
        if (changedHere) {
          conflict = true;
          return;
        }
        TObject* copy = node->Instance.get();
        const TIvcMetadataClass& cls = *node->Class;
        std::unique_ptr<TIvcMetadataSnapshot> before = capture(cls, copy);
        notification.NodeState = static_cast<std::uint8_t>(cls.AssignValues(master, copy, translate));
        // The tree compares with the node's old snapshot to find which links changed, so this has
        // to run before the snapshot is replaced.
        referenceTree_.Update(copy, *node->Copy, cls);
        node->Copy = capture(cls, copy);
        notification.Instance = copy;
        notification.OldValues = before.get();
        // The notification keeps only a plain pointer to the old values. Retiring the snapshot
        // moves its ownership, not its address, and keeps it alive until the log is cleared.
        retire(std::move(before));
        break;
      }
      case TIvcInstanceState::ivcInstanceDestroyed: {
        if (!node) {
          if (deletedMasters_.contains(master) && !applied) {
            conflict = true;
            return;
          }
          // This client never had the object, so the notification is blanked; a null Instance is
          // what the loop itself skips.
          notification.Instance = nullptr;
          break;
        }
        if (changedHere) {
          conflict = true;
          return;
        }
        std::unique_ptr<TIvcStatefulNode> extracted = ExtractNode(node->Instance.get());
        TObject* copy = extracted->Instance.get();
        removed.Add(copy);
        notification.Instance = copy;
        notification.OldValues = extracted->Copy.get();
        // Without records nothing else names the node, so it is freed at the end of this block.
        // Only its instance and snapshot must outlive it, for the notification.
        if (extracted->LastChange < 0) {
          retire(std::move(extracted->Copy));
          retire(std::move(extracted->Instance));
        } else {
          // Records of the log still name the node: it stays until the log is cleared.
          retired_.Insert(copy);
          freeNodes_.push_back(std::move(extracted));
        }
        break;
      }
      default: break;
    }
  }
  if (removed.Count() == 0) return;
  // A copy that stays here and still refers to a removed one: the working
  // copy cannot follow the master.
  removed.Build();
  TIvcInstanceDynArray linksCleared, deleted;
  TIvcReferenceDynArray blocking;
  // Unlike the conflicts inside the loop, this one is found after all the copies have been
  // updated.
  if (!removed.Execute(linksCleared, deleted, blocking)) conflict = true;
}

// ---------------------------------------------------------------------------
// Applying to the master

// Whether an object changed on purpose since the log began, not only as the
// consequence of a deletion elsewhere: a later edit after a link was cleared
// implicitly must reach the master too.
namespace {
// Follows the node's records from newest to oldest until PreviousChange is -1. With an implicit
// record 5 whose previous is an explicit record 2, it passes 5 and returns true at 2.
bool changedExplicitly(const TIvcStatefulContainer& container, const TIvcStatefulNode& node) {
  for (std::int32_t r = node.LastChange; r >= 0; r = container.Change(r).PreviousChange)
    if (!container.Change(r).Implicit) return true;
  return false;
}
} // namespace

void TIvcStatefulContainerSlave::ApplyToMaster() {
  TIvcStatefulContainerMaster& master = *master_;
  // A failure rolls the master back to transaction 0, which would also undo records that did not
  // come from this apply.
  IVC_ASSERT_MSG(!master.HasRecords(), "Master has records");
  // Dropped records have a null Node, and the second loop below dereferences Node before it looks
  // at Kind.
  compactOpen();
  const auto translate = TIvcInstanceMapping::bind<&TIvcStatefulContainerSlave::toMaster>(this);
  std::vector<TIvcStatefulIsolatedNode*> createdNodes;
  std::vector<TObject*> createdMasters;
  try {
    // Every object created here gets its master instance, and every one of
    // them its values, before any is recorded: a new object's creation
    // stores the new objects it refers to along with it.
    for (TChange& record : changes_) {
      // The apply acts as a reader at index 0, which is told only of records whose NotifyFrom is
      // 0. A record with NotifyFrom 2 is skipped, as 0 is below 2.
      if (record.Kind != TIvcInstanceState::ivcInstanceCreated || record.NotifyFrom != 0) continue;
      TIvcStatefulIsolatedNode& node = isolated(*record.Node);
      std::unique_ptr<TObject> instance = node.Class->InstanceClass()->create();
      node.Master = instance.get();
      map(node.Master, &node);
      createdNodes.push_back(&node);
      // Held as a plain pointer because the master takes the instance over when it is posted.
      // Until then the catch block below is responsible for it.
      createdMasters.push_back(instance.release());
    }
    for (TIvcStatefulIsolatedNode* node : createdNodes)
      node->Class->AssignValues(node->Instance.get(), node->Master, translate);

    const auto ownerOf = [&](const TIvcStatefulNode& node) -> TIvcUser* {
      return node.Owner ? static_cast<TIvcUser*>(toMaster(node.Owner)) : nullptr;
    };
    TIvcInstanceDynArray deletions;
    for (TChange& record : changes_) {
      if (record.NotifyFrom != 0) continue;
      TIvcStatefulIsolatedNode& node = isolated(*record.Node);
      switch (record.Kind) {
        case TIvcInstanceState::ivcInstanceCreated:
          // An earlier Post may already have stored this instance, when the object posted then
          // refers to it. Posting it again would ask for a change instead of a creation.
          if (!master.Contains(node.Master)) master.Post(node.Master);
          master.SetOwner(node.Master, ownerOf(node));
          break;
        case TIvcInstanceState::ivcInstanceChanged:
          if (!changedExplicitly(*this, node)) break;
          // The values are written first, because the master finds a change by comparing the
          // instance with its last snapshot.
          node.Class->AssignValues(node.Instance.get(), node.Master, translate);
          master.Modified(node.Master);
          break;
        case TIvcInstanceState::ivcInstanceDestroyed:
          // Deletions wait until all creations and changes are through, so that references cleared
          // by those changes no longer forbid them.
          if (!record.Implicit) deletions.push_back(node.Master);
          break;
        default: break;
      }
    }
    // The master's own cascade repeats the implicit changes.
    TIvcInstanceDynArray deleted;
    if (!deletions.empty()) master.DeleteInstances(deletions, deleted, false);
  } catch (...) {
    // The rollback comes first, since it decides which created instances the master has retired.
    // Those are freed by its next ClearLog, and deleting them here would free them twice.
    master.RollbackTo(0, nullptr);
    // What the master never took over is still ours to free.
    for (TObject* instance : createdMasters)
      if (!master.IsRetired(instance) && !master.Contains(instance)) delete instance;
    ForgetAppliedCreations();
    throw;
  }
}

// Picks the same records as ApplyToMaster. With Master null again the nodes count as made here and
// not applied, so a later apply gives them new master instances.
void TIvcStatefulContainerSlave::ForgetAppliedCreations() {
  for (TChange& record : changes_) {
    if (record.Kind != TIvcInstanceState::ivcInstanceCreated || record.NotifyFrom != 0) continue;
    TIvcStatefulIsolatedNode& node = isolated(*record.Node);
    // An apply that failed early may not have reached this record.
    if (!node.Master) continue;
    unmap(node.Master);
    node.Master = nullptr;
  }
}

} // namespace Ivra
