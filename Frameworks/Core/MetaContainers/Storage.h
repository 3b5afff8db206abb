// The transactional in-memory object store: one master container over a
// metadata catalogue, and the clients through which code reads, changes and
// watches it.
//
// A client opens a change block, records creations, changes and deletions,
// and closes the block. The outermost close first tells the client's own
// subscribers (repeating while their handlers change more), then commits:
// the store announces the commit's phases, lets the reactional clients react
// inside the same commit (their changes join it), tells the transactional
// clients, then the ordinary ones, and clears its log. A caching client works
// on a private copy of the store and applies it on demand.
//
// Everything runs on the thread that created the store; every operation
// asserts it. One client at a time holds the write lock; while a commit runs
// the store itself holds it, so handlers of ordinary clients cannot write.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/Enumeration.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Metadata/Validation.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

class TIvcMetadataCatalogue;
class TIvcStatefulContainer;
class TIvcStatefulContainerMaster;
class TIvcStatefulContainerSlave;
class TIvcStorage;
class TIvcStorageAbstractClient;
class TIvcUser;

enum class TIvcStorageCommitPhase : std::uint8_t {
  ivcStorageCommitStarted = 0,
  ivcStorageCommitReactionalCompleted = 1,
  ivcStorageCommitTransactionalCompleted = 2,
  ivcStorageCommitCompleted = 3,
};

// Given when a client is made.
enum class TIvcStorageClientMode : std::uint8_t {
  // Told after the commit's passes; must not change the store from its handlers.
  Ordinary = 0,
  // Told first; its handlers change the store within the same commit.
  Reactional = 1,
  // Told after the reactional pass, before the ordinary clients.
  Transactional = 2,
};

enum class TIvcStorageClientState : std::uint8_t {
  Unchanged = 0,
  Changed = 1,          // changes not applied yet, valid
  ChangedInvalid = 2,   // changes not applied yet, with validation messages
  OutOfSync = 3,        // final: the master changed what the working copy changed too
};

// Rights to an instance, as a bit set.
inline constexpr std::uint8_t ivcRightRead = 1;
inline constexpr std::uint8_t ivcRightWrite = 2;
inline constexpr std::uint8_t ivcRightDelete = 8;

inline constexpr const char* kIvcStorageLockedMessage = "Storage locked by another client";

using TIvcStorageCommittingEvent =
    Delegate<void(TIvcStorage& storage, TIvcStorageCommitPhase phase, bool succeeded)>;
// Whether a user limited to `domain` may see the instance.
using TIvcStorageDomainFilter = Delegate<bool(TObject* domain, TObject* instance)>;
using TIvcStorageQueuedHandler = Delegate<void(std::uint32_t argumentA, std::uint32_t argumentB)>;
using TIvcStorageClientEvent = Delegate<void(TIvcStorageAbstractClient& client)>;

class TIvcStorage : public TObject {
  IVRA_CLASS(TIvcStorage)

  // A call run after a successful commit.
  struct TQueuedExecution {
    std::uint32_t ArgumentA = 0;
    TIvcStorageQueuedHandler Handler;
    std::uint32_t ArgumentB = 0;
  };

  // The store takes the catalogue over (preparing it when that has not been
  // done) and belongs to the calling thread.
  explicit TIvcStorage(std::unique_ptr<TIvcMetadataCatalogue> catalogue);
  // The clients still registered are detached (their owners free them), then
  // every stored object goes with the master, then the catalogue.
  ~TIvcStorage() override;
  TIvcStorage(const TIvcStorage&) = delete;
  TIvcStorage& operator=(const TIvcStorage&) = delete;

  // A handler registered already (same code and object) is not added again.
  void AddCommittingHandler(TIvcStorageCommittingEvent handler);
  void RemoveCommittingHandler(TIvcStorageCommittingEvent handler);
  // The first stored user with the system privilege; with `create`, one with
  // every privilege is added when there is none (without logging a
  // creation), and is its own owner.
  TIvcUser* GetSystemUser(bool create);
  // Runs after the next successful commit, after earlier queued calls.
  void QueueExecution(TIvcStorageQueuedHandler handler, std::uint32_t argumentA, std::uint32_t argumentB);

  // Clients register when they are made and leave when they are freed.
  void AddClient(TIvcStorageAbstractClient& client);
  void RemoveClient(TIvcStorageAbstractClient& client);

  // Called by the client that holds the lock once its outermost block has
  // closed its transaction. Raises what a reactional or transactional
  // handler raised, after rolling the commit back.
  void Commit();

  // Raises an assertion on any other thread than the creator's.
  void CheckOwnerThread() const;

  [[nodiscard]] TIvcStatefulContainerMaster& Master() const noexcept { return *master_; }
  [[nodiscard]] const TIvcMetadataCatalogue& Catalogue() const noexcept { return *catalogue_; }
  [[nodiscard]] const std::vector<TIvcStorageAbstractClient*>& Clients() const noexcept { return clients_; }
  // The client holding the write lock, the store itself while a commit runs, or null.
  [[nodiscard]] TObject* LockHolder() const noexcept { return lockHolder_; }
  [[nodiscard]] bool InCommit() const noexcept { return inCommit_; }
  [[nodiscard]] std::size_t QueuedCount() const noexcept { return queue_.size(); }

  // Optional; limits what a user with a Domain is told and enumerates.
  TIvcStorageDomainFilter DomainFilter;

  // How many times the reactional clients may answer each other in one commit.
  static constexpr int kMaxReactionalWalks = 1000;

private:
  friend class TIvcStorageAbstractClient;
  friend class TIvcStorageClient;
  friend class TIvcStorageCachingClient;

  // Takes the write lock for the client; raises "Storage locked by another
  // client" when someone else holds it.
  void lock(TIvcStorageAbstractClient& client);
  // Releases the lock when the client holds it; answers whether it did.
  bool unlock(TIvcStorageAbstractClient& client) noexcept;
  void fire(TIvcStorageCommitPhase phase, bool succeeded);
  bool notifyClient(TIvcStorageAbstractClient& client, TIvcUser* user, bool reactional);
  bool reactionalPass(TIvcStorageAbstractClient& committer, TIvcUser* user);
  void transactionalPass(TIvcUser* user);
  void ordinaryPass(TIvcStorageAbstractClient* leftOut, TIvcUser* user);
  void detach(TIvcStorageAbstractClient& client) noexcept;
  [[nodiscard]] bool registered(const TIvcStorageAbstractClient* client) const noexcept;
  void runQueue();

  std::unique_ptr<TIvcMetadataCatalogue> catalogue_;
  std::unique_ptr<TIvcStatefulContainerMaster> master_;
  std::vector<TIvcStorageAbstractClient*> clients_;
  TObject* lockHolder_ = nullptr;
  std::deque<TQueuedExecution> queue_;
  bool inCommit_ = false;
  pthread_t ownerThread_;
  std::vector<TIvcStorageCommittingEvent> committingHandlers_;
  TIvcNotificationDynArray notificationBuffer_;
};

class TIvcStorageAbstractClient : public TObject {
  IVRA_CLASS(TIvcStorageAbstractClient)

  // What a client reads and writes through.
  struct TView {
    TIvcStatefulContainer* Container = nullptr;
    TIvcUser* User = nullptr;
    TIvcMetadataValidationTree* ValidationTree = nullptr;
    // The last transaction of Container that this client has seen.
    std::int32_t ReaderIndex = 0;
  };

  // Leaves the store when still attached.
  ~TIvcStorageAbstractClient() override;
  TIvcStorageAbstractClient(const TIvcStorageAbstractClient&) = delete;
  TIvcStorageAbstractClient& operator=(const TIvcStorageAbstractClient&) = delete;

  // An enumeration of the view's container; the request's Context is handed to its filter.
  virtual std::unique_ptr<TIvcObjectEnumerationClass> EnumerateHandler(const TIvcEnumerationRequest& request);
  // What the store tells the client after a commit by `user`.
  virtual void Notify(TIvcNotificationDynArray& notifications, TIvcUser* user) = 0;
  // Opens a change block; answers the previous depth (0 for the outermost).
  virtual std::int32_t BeginUpdate();
  // The deleted instances: the requested ones first, then what cascaded.
  virtual void DeleteInstances(std::span<TObject* const> instances, TIvcInstanceDynArray& deleted);
  // The outermost one closes the client's transaction and commits. On an
  // exception the block stays open: the caller cancels it.
  virtual void EndUpdate();
  // The outermost one undoes the block, telling whoever was told of it.
  virtual void CancelUpdate();
  // Records a creation for an object that is not stored (the store takes it
  // over), a change otherwise.
  virtual void Post(TObject* instance);

  void Insert(TObject* instance) { Post(instance); }
  void Update(TObject* instance) { Post(instance); }
  // An explicit change of a stored instance; others are ignored.
  void Modified(TObject* instance);
  // Nothing for null.
  void Delete(TObject* instance);
  // Deletes every instance of the class that the predicate accepts.
  void DeleteWhere(TClass cls, TIvcInstanceFilter* predicate);

  [[nodiscard]] bool Contains(const TObject* instance) const;
  [[nodiscard]] TIvcUser* GetUser() const noexcept { return view_->User; }
  [[nodiscard]] TIvcUser* GetInstanceOwner(const TObject* instance) const;
  // The same, null for an instance the client's view does not hold at all (a
  // prototype not stored yet); one made in a working copy and not applied is held.
  [[nodiscard]] TIvcUser* FindInstanceOwner(const TObject* instance) const;
  void SetInstanceOwner(TObject* instance, TIvcUser* owner);
  // ivcRightRead | ivcRightWrite | ivcRightDelete when the client's user owns
  // the instance, or is an administrator and the owner is no system user;
  // read and write otherwise.
  [[nodiscard]] std::uint8_t GetInstanceRights(const TObject* instance) const;

  // Null once detached.
  [[nodiscard]] TIvcStorage* Storage() const noexcept { return storage_; }
  [[nodiscard]] const TIvcMetadataCatalogue& Catalogue() const noexcept { return *catalogue_; }
  [[nodiscard]] TIvcStorageClientMode Mode() const noexcept { return mode_; }
  [[nodiscard]] std::int32_t Depth() const noexcept { return depth_; }
  [[nodiscard]] bool Notifying() const noexcept { return notifying_; }
  [[nodiscard]] TIvcNotifier& Notifier() noexcept { return notifier_; }
  [[nodiscard]] TIvcStorageClientState State() const noexcept { return state_; }
  // The view the client works through, and the one the store reads it by.
  [[nodiscard]] const TView& View() const noexcept { return *view_; }
  [[nodiscard]] const TView& MasterView() const noexcept { return master_; }

  TIvcStorageClientEvent OnStateChanged;

protected:
  TIvcStorageAbstractClient(TIvcStorage& storage, TIvcStorageClientMode mode, TIvcUser* user, TObject* sender);

  // Owner thread, attached, not out of sync.
  void checkUsable() const;
  void checkInBlock() const;
  // Closes the view's open transaction; tells the client's own subscribers
  // what it recorded, repeating while their handlers record more. Answers
  // whether anything was closed.
  bool closeTransaction();
  void setState(TIvcStorageClientState state);

  TIvcStorage* storage_;
  const TIvcMetadataCatalogue* catalogue_;
  TIvcStorageClientMode mode_;
  std::int32_t depth_ = 0;
  bool notifying_ = false;
  TIvcNotifier notifier_;
  TIvcStorageClientState state_ = TIvcStorageClientState::Unchanged;
  TView master_;
  TView* view_ = &master_;

private:
  friend class TIvcStorage;
};

namespace StorageDetail {

// A client that may have been told of changes that are being undone: it was
// told of every transaction below Seen, and ReaderIndex is where it reads.
struct TRollbackReader {
  TIvcStorageAbstractClient* Client = nullptr;
  std::int32_t* ReaderIndex = nullptr;
  std::int32_t Seen = 0;
};

// Undoes the container's transactions from `target` on. Before anything
// created in them can be freed, each reader's subscribers are told the
// reverse of what they were told (newest first), with the source they were
// told it with; then each reader reads from `target`. With `undone`, the
// object of every change undone is added there, whether anyone had been
// told of it or not.
void rollbackTelling(TIvcStatefulContainer& container, std::int32_t target, std::span<const TRollbackReader> readers,
                     TIvcInstanceDynArray* undone = nullptr);

} // namespace StorageDetail

// Works directly on the master.
class TIvcStorageClient : public TIvcStorageAbstractClient {
  IVRA_CLASS(TIvcStorageClient)

  // Registers with the store. `sender` is what its subscribers are handed
  // (the client when null).
  TIvcStorageClient(TIvcStorage& storage, TIvcStorageClientMode mode, TIvcUser* user, TObject* sender = nullptr);

  void Notify(TIvcNotificationDynArray& notifications, TIvcUser* user) override;
  // The object that stands for `instance` (an object of `other`, a client of
  // the same store) in this client: the master's object, or the working
  // copy's for a caching client.
  virtual TObject* TranslateInstance(TObject* instance, TIvcStorageClient& other);
};

// Works on a private copy of the store, filled on demand; Apply replays its
// changes onto the store.
class TIvcStorageCachingClient : public TIvcStorageClient {
  IVRA_CLASS(TIvcStorageCachingClient)

  // Only ordinary. With `onValidation`, changed instances are validated into
  // a tree that reports through it.
  TIvcStorageCachingClient(TIvcStorage& storage, TIvcStorageClientMode mode, TIvcUser* user, bool autoApply,
                           TIvcMetadataValidationTree::TOnChange onValidation, TObject* sender = nullptr);
  ~TIvcStorageCachingClient() override;

  void Notify(TIvcNotificationDynArray& notifications, TIvcUser* user) override;
  std::int32_t BeginUpdate() override;
  void EndUpdate() override;
  void CancelUpdate() override;
  TObject* TranslateInstance(TObject* instance, TIvcStorageClient& other) override;

  // Outside any change block: validates, then, when the working copy holds
  // valid changes, replays them onto the store and commits.
  void Apply();

  [[nodiscard]] TIvcStatefulContainerSlave& WorkingCopy() const noexcept { return *slave_; }
  [[nodiscard]] TIvcMetadataValidationTree* ValidationTree() const noexcept { return validationTree_.get(); }

  TIvcStorageClientEvent OnApplied;
  bool AutoApply;
  // Apply validates every instance, not only the changed ones.
  bool ValidateAll = false;

private:
  void updateState();
  // The messages of the objects a cancel undid changes of, made to match
  // what is left.
  void revalidate(const TIvcInstanceDynArray& undone);

  std::unique_ptr<TIvcStatefulContainerSlave> slave_;
  std::unique_ptr<TIvcMetadataValidationTree> validationTree_;
  TView working_;
  // How far this client's subscribers were told when a failed close left
  // the block open.
  std::int32_t published_ = 0;
  // Its own changes have just reached the master: they are no conflict.
  bool applying_ = false;
};

// Yields only the instances that the store's domain filter accepts for a domain.
class TIvcStorageDomainEnumerator : public TIvcObjectEnumerationClass {
  IVRA_CLASS(TIvcStorageDomainEnumerator)

  TIvcStorageDomainEnumerator(std::unique_ptr<TIvcObjectEnumerationClass> inner, TIvcStorageDomainFilter filter,
                              TObject* domain);

private:
  bool step(TObject*& object);

  std::unique_ptr<TIvcObjectEnumerationClass> inner_;
  TIvcStorageDomainFilter filter_;
  TObject* domain_;
};

// Registers the clients as containers: enumerate, delete where, subscribe,
// unsubscribe and apply change.
void registerStorageContainers();

} // namespace Ivra
