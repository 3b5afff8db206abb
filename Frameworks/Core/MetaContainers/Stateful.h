// Stateful containers: the objects of a store together with a log of every
// change made to them since the last commit. The log is divided into numbered
// transactions; a reader (a store client) remembers the index of the last
// transaction it has seen and collects exactly the net changes it has not
// seen yet. The log rolls back to any transaction and is cleared when a
// commit completes.
//
// The master container holds a store's objects. A slave container is a
// caching client's private working copy of the master: filled on demand,
// kept in step with the master's notifications, and replayed onto the master
// when applied.
//
// Ownership: a node owns its instance and the snapshot of its values as last
// recorded. A stored object handed to Post becomes the container's. A
// deletion record owns the deleted node until the log is cleared, so readers
// that are told of a deletion still find the object alive; objects retired
// otherwise wait in the free list until then.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "Frameworks/Core/Containers/AddressHash.h"
#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/Enumeration.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/MetaContainers/ReferenceTree.h"

namespace Ivra {

class TIvcMetadataCatalogue;
class TIvcMetadataClass;
class TIvcMetadataSnapshot;
class TIvcMetadataValidationTree;
class TIvcUser;

class TIvcStatefulNode : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvcStatefulNode)

  TIvcStatefulNode();
  ~TIvcStatefulNode() override;

  std::unique_ptr<TObject> Instance;
  // The stored values as last recorded: what the reference tree knows and
  // what the next change is compared with. Null once the node is deleted.
  std::unique_ptr<TIvcMetadataSnapshot> Copy;
  const TIvcMetadataClass* Class = nullptr;
  TIvcUser* Owner = nullptr;
  // Index in the log of the node's latest record, -1 when none.
  std::int32_t LastChange = -1;
  // The highest change level among the attributes changed since the log began.
  std::uint8_t Level = 0;
};

// A node of a working copy.
class TIvcStatefulIsolatedNode : public TIvcStatefulNode {
  IVRA_CLASS(TIvcStatefulIsolatedNode)

  // The master's object that this one copies; null for an object made in the
  // working copy and not yet applied.
  TObject* Master = nullptr;
};

// Where a container keeps its nodes.
class TIvcStatefulVault : public TObject {
  IVRA_CLASS(TIvcStatefulVault)

  // nodeClass: TIvcStatefulNode or TIvcStatefulIsolatedNode.
  virtual void Initialize(const TIvcMetadataCatalogue& catalogue, TClass nodeClass) = 0;
  // Raises "Node with specified key already exists" when the instance is present.
  virtual void AddNode(std::unique_ptr<TIvcStatefulNode> node) = 0;
  // Null when absent.
  virtual std::unique_ptr<TIvcStatefulNode> Extract(const TObject* instance) = 0;
  // Null when the class has not been loaded and includeUnloaded is false.
  virtual std::unique_ptr<TIvcObjectEnumerationClass> Enumerate(const TIvcEnumerationRequest& request,
                                                                bool includeUnloaded, bool markLoaded) = 0;
  // The nodes of the class and its descendants.
  [[nodiscard]] virtual std::vector<TIvcStatefulNode*> EnumerateNodes(TClass cls) const = 0;
  [[nodiscard]] virtual TIvcStatefulNode* Find(const TObject* instance) const = 0;
  // A new node takes the instance over; its Copy is still null. Raises
  // "Cannot find class type <name>" for a class the catalogue does not
  // describe, before anything changed.
  virtual TIvcStatefulNode* FindOrAdd(TObject* instance, bool& created) = 0;
  // Sets the flag of the class and of all its descendants.
  virtual void SetLoaded(TClass cls, bool loaded) = 0;
  [[nodiscard]] virtual bool Loaded(TClass cls) const = 0;
  // Frees every node, and with it every instance.
  virtual void Clear() = 0;
  [[nodiscard]] virtual std::size_t Count() const = 0;
};

// Nodes kept per class: each class node holds the objects of exactly that
// class, ordered by address; a class is enumerated with its descendants.
class TIvcStatefulClassSeparatedVault : public TIvcStatefulVault {
  IVRA_CLASS(TIvcStatefulClassSeparatedVault)

  class TObjectTree;
  class TClassTreeNode;
  class TClassTree;
  class TEnumerationClass;

  TIvcStatefulClassSeparatedVault();
  ~TIvcStatefulClassSeparatedVault() override;

  void Initialize(const TIvcMetadataCatalogue& catalogue, TClass nodeClass) override;
  void AddNode(std::unique_ptr<TIvcStatefulNode> node) override;
  std::unique_ptr<TIvcStatefulNode> Extract(const TObject* instance) override;
  std::unique_ptr<TIvcObjectEnumerationClass> Enumerate(const TIvcEnumerationRequest& request, bool includeUnloaded,
                                                        bool markLoaded) override;
  [[nodiscard]] std::vector<TIvcStatefulNode*> EnumerateNodes(TClass cls) const override;
  [[nodiscard]] TIvcStatefulNode* Find(const TObject* instance) const override;
  TIvcStatefulNode* FindOrAdd(TObject* instance, bool& created) override;
  void SetLoaded(TClass cls, bool loaded) override;
  [[nodiscard]] bool Loaded(TClass cls) const override;
  void Clear() override;
  [[nodiscard]] std::size_t Count() const override { return count_; }

private:
  TClassTreeNode& classNode(TClass cls);

  const TIvcMetadataCatalogue* catalogue_ = nullptr;
  bool isolated_ = false;
  std::unique_ptr<TClassTree> classes_;
  std::size_t count_ = 0;
};

class TIvcStatefulContainer : public TObject {
  IVRA_CLASS(TIvcStatefulContainer)

  // A record of the log.
  struct TChange {
    TIvcStatefulNode* Node = nullptr;  // null once the record was dropped
    // The values before the change (a modification), at the deletion (a
    // deletion); null for a creation.
    std::unique_ptr<TIvcMetadataSnapshot> OldValues;
    std::int32_t PreviousChange = -1;
    std::int32_t Transaction = 0;
    // A reader whose last-seen index is below this is not told of the record.
    std::int32_t NotifyFrom = 0;
    // Created, changed or destroyed; Unchanged marks a dropped record.
    TIvcInstanceState Kind = TIvcInstanceState::ivcInstanceUnchanged;
    // 1 when caused by a deletion elsewhere; for a node changed several times
    // in one transaction, the and of all its changes.
    std::uint8_t Implicit = 0;
    // The client on whose behalf the change was recorded.
    TObject* Writer = nullptr;
    // A deletion record owns its node.
    std::unique_ptr<TIvcStatefulNode> DeletedNode;
  };

  struct TWriter {
    TIvcUser* User = nullptr;
    TObject* Client = nullptr;
  };

  // What a rollback undid, newest first: the notification that tells a
  // reader who had seen the change, and who had made it.
  struct TUndone {
    TIvcNotification Notification;
    TObject* Writer = nullptr;
  };
  using TUndoneDynArray = std::vector<TUndone>;

  static constexpr std::int32_t kNotifyNobody = std::numeric_limits<std::int32_t>::max();

  TIvcStatefulContainer(const TIvcMetadataCatalogue& catalogue, std::unique_ptr<TIvcStatefulVault> vault,
                        TClass nodeClass);
  ~TIvcStatefulContainer() override;
  TIvcStatefulContainer(const TIvcStatefulContainer&) = delete;
  TIvcStatefulContainer& operator=(const TIvcStatefulContainer&) = delete;

  // Asks for the instances, and whatever refers to them, to be present
  // before a deletion is planned. Nothing here.
  virtual void LoadInstances(std::span<TObject* const> instances);
  virtual void AddNode(std::unique_ptr<TIvcStatefulNode> node);
  virtual std::unique_ptr<TIvcStatefulNode> ExtractNode(const TObject* instance);
  // Adds an instance (and what it reaches) without logging a creation.
  virtual TIvcStatefulNode* FindOrAddNode(TObject* instance, bool& created) = 0;
  virtual std::unique_ptr<TIvcObjectEnumerationClass> CreateEnumeration(const TIvcEnumerationRequest& request) = 0;
  [[nodiscard]] virtual bool Contains(const TObject* instance) const = 0;

  // --- recording (inside a client's change block) ---

  // Records a creation for an object that is not stored (the container takes
  // it over, with every unstored object it reaches through references),
  // otherwise a change.
  void Post(TObject* instance);
  // Records an explicit change of a stored instance; others are ignored.
  void Modified(TObject* instance);
  // Deletes the instances and what their deletion takes with it. Raises
  // EIvcReferenceRestriction, changing nothing, when references forbid it.
  // `deleted`: the requested instances first, then the cascaded ones.
  void DeleteInstances(std::span<TObject* const> instances, TIvcInstanceDynArray& deleted,
                       bool runDeletedCallbacks);
  void SetOwner(TObject* instance, TIvcUser* owner);
  // The node of a stored instance; any other is a broken invariant.
  [[nodiscard]] TIvcStatefulNode& FindNode(const TObject* instance) const;

  // --- reading ---

  // Closes the open transaction when it has records (validating them into
  // the tree when one is given) and moves the reader to it.
  bool CloseTransaction(std::int32_t& readerIndex, TIvcMetadataValidationTree* validationTree, TObject* client);
  // The net changes since the reader's index, one per object, with the
  // values the reader last knew; the reader moves to the newest transaction.
  void CollectNotifications(TIvcNotificationDynArray& notifications, std::int32_t& readerIndex,
                            std::uint8_t source) const;
  [[nodiscard]] std::uint8_t ChangeLevel(const TIvcStatefulNode& node) const;
  // Every instance, or those created or changed since the log began.
  void Validate(TIvcMetadataValidationTree& tree, TObject* client, bool all);

  // --- undoing and clearing ---

  // Undoes every transaction from `index` on. Objects created in that range
  // are freed only by the next ClearLog, so whoever was told of them can be
  // told of their end first (through `collector`).
  void RollbackTo(std::int32_t index, TUndoneDynArray* collector);
  void ClearLog();

  // --- state ---

  [[nodiscard]] const TIvcMetadataCatalogue& Catalogue() const noexcept { return *catalogue_; }
  [[nodiscard]] TIvcStatefulVault& Vault() const noexcept { return *vault_; }
  [[nodiscard]] TIvcReferenceTree& ReferenceTree() noexcept { return referenceTree_; }
  // The open transaction's index: the number of transactions closed since the log was cleared.
  [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(transactionStarts_.size()) - 1; }
  // The number of records, dropped ones of the open transaction included.
  [[nodiscard]] std::int32_t Top() const noexcept { return static_cast<std::int32_t>(changes_.size()); }
  [[nodiscard]] std::int32_t TransactionStart(std::int32_t transaction) const {
    return transactionStarts_[static_cast<std::size_t>(transaction)];
  }
  [[nodiscard]] const TChange& Change(std::int32_t index) const { return changes_[static_cast<std::size_t>(index)]; }
  [[nodiscard]] bool HasOpenChanges() const noexcept { return Top() - TransactionStart(Count()) > dropped_; }
  [[nodiscard]] bool HasRecords() const noexcept { return Top() > dropped_; }
  // Whether the instance was deleted or discarded and waits for the log to be cleared.
  [[nodiscard]] bool IsRetired(const TObject* instance) const { return retired_.Contains(instance); }
  [[nodiscard]] std::size_t FreeListCount() const noexcept { return freeList_.size() + freeNodes_.size(); }

  // The user and client on whose behalf changes are recorded; cleared when a
  // transaction closes.
  TWriter Writer;

protected:
  friend class TIvcStatefulContainerSlave;

  struct TUnstored {
    TObject* Instance;
    const TIvcMetadataClass* Class;
  };

  // The objects not stored yet that `root` reaches through references, the
  // root too when it is unstored, referenced objects before their referrers.
  // Every class is looked up first, so an undescribed class raises before
  // anything is stored.
  // `cls` is the root's class when the caller knows it.
  void collectUnstored(TObject* root, const TIvcMetadataClass* cls, bool includeRoot,
                       std::vector<TUnstored>& found) const;
  // Stores what collectUnstored found, recording each creation or not.
  void storeUnstored(const std::vector<TUnstored>& found, bool record);
  void recordCreation(TIvcStatefulNode& node);
  void recordChange(TIvcStatefulNode& node, bool implicit);
  // The instance's values when they differ from its copy (null otherwise),
  // with the highest change level among those that differ.
  [[nodiscard]] std::unique_ptr<TIvcMetadataSnapshot> changedValues(const TIvcStatefulNode& node,
                                                                    std::uint8_t& level);
  // Snapshots come from the spares the last cleared log left, when there are any.
  [[nodiscard]] std::unique_ptr<TIvcMetadataSnapshot> newSnapshot(const TIvcMetadataClass& cls);
  [[nodiscard]] std::unique_ptr<TIvcMetadataSnapshot> capture(const TIvcMetadataClass& cls, TObject* instance);
  void recycle(std::unique_ptr<TIvcMetadataSnapshot> snapshot) noexcept;
  void recordDeletion(TObject* instance, bool implicit);
  // Called once a deletion record holds the node.
  virtual void deletionRecorded(TIvcStatefulNode& node);
  // Called when ClearLog has freed what the log held.
  virtual void logCleared();
  void append(TChange change);
  void drop(TChange& change) noexcept;
  void retire(std::unique_ptr<TObject> object);
  void retire(std::unique_ptr<TIvcMetadataSnapshot> snapshot);
  // Moves the live records of the open transaction together.
  void compactOpen();
  void squashFrom(std::int32_t index);
  void releaseLog() noexcept;

  [[nodiscard]] TChange& change(std::int32_t index) { return changes_[static_cast<std::size_t>(index)]; }
  [[nodiscard]] std::vector<TChange>& changes() noexcept { return changes_; }

  const TIvcMetadataCatalogue* catalogue_;
  std::unique_ptr<TIvcStatefulVault> vault_;
  std::vector<TChange> changes_;
  std::vector<std::int32_t> transactionStarts_;
  TIvcReferenceTree referenceTree_;
  std::vector<std::unique_ptr<TObject>> freeList_;
  std::vector<std::unique_ptr<TIvcStatefulNode>> freeNodes_;
  TIvcAddressHashSet retired_;
  std::vector<std::unique_ptr<TIvcMetadataSnapshot>> spares_;
  // Dropped records of the open transaction, not yet moved out.
  std::int32_t dropped_ = 0;
};

// The store's container.
class TIvcStatefulContainerMaster : public TIvcStatefulContainer {
  IVRA_CLASS(TIvcStatefulContainerMaster)

  TIvcStatefulContainerMaster(const TIvcMetadataCatalogue& catalogue, std::unique_ptr<TIvcStatefulVault> vault);

  TIvcStatefulNode* FindOrAddNode(TObject* instance, bool& created) override;
  std::unique_ptr<TIvcObjectEnumerationClass> CreateEnumeration(const TIvcEnumerationRequest& request) override;
  [[nodiscard]] bool Contains(const TObject* instance) const override;
};

// A working copy of a master container.
class TIvcStatefulContainerSlave : public TIvcStatefulContainer {
  IVRA_CLASS(TIvcStatefulContainerSlave)

  // Maps each master instance an enumeration of the master yields to its
  // copy, then applies the request's own transformer.
  class TEnumerationTransform;

  TIvcStatefulContainerSlave(const TIvcMetadataCatalogue& catalogue, std::unique_ptr<TIvcStatefulVault> vault,
                             TIvcStatefulContainerMaster& master);
  ~TIvcStatefulContainerSlave() override;

  void LoadInstances(std::span<TObject* const> instances) override;
  void AddNode(std::unique_ptr<TIvcStatefulNode> node) override;
  std::unique_ptr<TIvcStatefulNode> ExtractNode(const TObject* instance) override;
  // `instance` is a master instance: its copy, made with copies of what it
  // reaches when there is none yet.
  TIvcStatefulNode* FindOrAddNode(TObject* instance, bool& created) override;
  std::unique_ptr<TIvcObjectEnumerationClass> CreateEnumeration(const TIvcEnumerationRequest& request) override;
  // Only copies of master objects.
  [[nodiscard]] bool Contains(const TObject* instance) const override;

  // Rewrites the master's notifications in place for the working copy and
  // brings the copies up to date. A master change of an object changed here
  // is a conflict (nothing more is done). `applied`: the working copy's
  // changes were just applied to the master, so they are no conflict.
  void SyncFromMaster(TIvcNotificationDynArray& notifications, bool& conflict, bool applied = false);
  // Replays each object's net change onto the master (which must have no
  // records). Any exception rolls the master back and passes on.
  void ApplyToMaster();
  // After the master undid an apply: the copies made here no longer have
  // master objects.
  void ForgetAppliedCreations();

  // The copy of a master instance, null when none; the master instance of a
  // copy, null when none.
  [[nodiscard]] TObject* CopyOf(const TObject* masterInstance) const;
  [[nodiscard]] TObject* MasterOf(const TObject* copy) const;
  // The copy of a master instance, made when there is none.
  TObject* TranslateFromMaster(TObject* masterInstance);

  [[nodiscard]] TIvcStatefulContainerMaster& Master() const noexcept { return *master_; }

protected:
  void deletionRecorded(TIvcStatefulNode& node) override;
  void logCleared() override;

private:
  TIvcStatefulIsolatedNode* mapped(const TObject* masterInstance) const;
  void map(TObject* masterInstance, TIvcStatefulIsolatedNode* node);
  void unmap(const TObject* masterInstance);
  TObject* mappedCopy(TObject* masterInstance);
  TObject* toMaster(TObject* copy);
  TObject* toMasterOrSelf(TObject* copy);

  TIvcStatefulContainerMaster* master_;
  TIvcUniquePointerMapAvlTree map_;
  // Master objects whose copies were deleted here, until the log is cleared.
  std::unordered_map<const TObject*, TIvcStatefulIsolatedNode*> deletedMasters_;
};

// Registers the stateful containers as containers that can be enumerated and
// take changes.
void registerStatefulContainers();

} // namespace Ivra
