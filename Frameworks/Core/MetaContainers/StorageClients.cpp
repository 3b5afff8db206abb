// The store's clients: change blocks, recording, rights, translation between
// clients, the caching client's working copy and its Apply, and the clients'
// registration as containers.
#include <algorithm>
#include <unordered_set>

#include "Frameworks/Core/Containers/Info.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/MetaContainers/Info.h"
#include "Frameworks/Core/MetaContainers/Stateful.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/MetaContainers/Users.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.MetaContainers.Storage";
constexpr std::string_view kUnit = "Ivra.Core.MetaContainers.Storage";

// One more level of change block for the scope.
class DepthGuard {
public:
  // The counter belongs to the client and must outlive the guard. Because the destructor lowers
  // it, an exception from a handler leaves the depth as it was.
  explicit DepthGuard(std::int32_t& depth) : depth_(&depth) { ++*depth_; }
  ~DepthGuard() { --*depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

private:
  std::int32_t* depth_;
};

} // namespace

// The parent named here has to match the C++ base: clientOf and both TranslateInstance methods
// test these class records with inheritsFrom and then downcast with static_cast.
IVRA_DEFINE_CLASS(TIvcStorageAbstractClient, TObject, kUnit);
IVRA_DEFINE_CLASS(TIvcStorageClient, TIvcStorageAbstractClient, kUnit);
IVRA_DEFINE_CLASS(TIvcStorageCachingClient, TIvcStorageClient, kUnit);
IVRA_DEFINE_CLASS(TIvcStorageDomainEnumerator, TIvcObjectEnumerationClass, kUnit);

// ---------------------------------------------------------------------------
// TIvcStorageAbstractClient

TIvcStorageAbstractClient::TIvcStorageAbstractClient(TIvcStorage& storage, TIvcStorageClientMode mode, TIvcUser* user,
                                                     TObject* sender)
    : storage_(&storage), catalogue_(&storage.Catalogue()), mode_(mode), notifier_(this, sender ? sender : this) {
  // The view onto the shared master container, with this client's own user and reader index. It is
  // filled before AddClient makes the client known to the store.
  master_.Container = &storage.Master();
  master_.User = user;
  storage.AddClient(*this);
}

// A client freed inside its own change block takes the block's changes with
// it, so the store is left unlocked and unchanged.
TIvcStorageAbstractClient::~TIvcStorageAbstractClient() {
  if (!storage_) return;
  // unlock returns true only if this client's block held the store. Without that test, freeing an
  // idle client would roll back changes that are not its own.
  if (storage_->unlock(*this)) storage_->Master().RollbackTo(0, nullptr);
  storage_->RemoveClient(*this);
}

// The gate for nearly every operation. The null test comes first because the thread check is
// called through storage_. A client that went out of sync is refused here from then on.
void TIvcStorageAbstractClient::checkUsable() const {
  IVC_ASSERT_MSG(storage_ != nullptr, "Client is detached from its storage");
  storage_->CheckOwnerThread();
  IVC_ASSERT_MSG(state_ != TIvcStorageClientState::OutOfSync, "Client is out of sync");
}

void TIvcStorageAbstractClient::checkInBlock() const {
  checkUsable();
  IVC_ASSERT_MSG(depth_ > 0, "Not inside a change block");
}

// The new state is stored before the callback, so a handler that reads the client sees it. Setting
// the same state again reports nothing.
void TIvcStorageAbstractClient::setState(TIvcStorageClientState state) {
  if (state_ == state) return;
  state_ = state;
  if (OnStateChanged) OnStateChanged(*this);
}

std::unique_ptr<TIvcObjectEnumerationClass> TIvcStorageAbstractClient::EnumerateHandler(
    const TIvcEnumerationRequest& request) {
  checkUsable();
  // Going through view_ makes this serve both kinds of client: a caching client enumerates its
  // working copy, a plain one the master.
  std::unique_ptr<TIvcObjectEnumerationClass> enumeration = view_->Container->CreateEnumeration(request);
  // Filtering needs both a store filter and a user with a domain; a user without a domain gets the
  // full enumeration. The wrapper takes ownership of the inner one.
  if (storage_->DomainFilter && view_->User && view_->User->Domain)
    enumeration = std::make_unique<TIvcStorageDomainEnumerator>(std::move(enumeration), storage_->DomainFilter,
                                                                view_->User->Domain);
  return enumeration;
}

// Returns the depth before the call: 0 for the outermost block, 1 for the first nested one. Only
// the outermost call locks the store, and if that throws the depth is put back so that no block
// seems open.
std::int32_t TIvcStorageAbstractClient::BeginUpdate() {
  checkUsable();
  if (++depth_ > 1) return depth_ - 1;
  try {
    storage_->lock(*this);
  } catch (...) {
    --depth_;
    throw;
  }
  return 0;
}

// Returns false if there was nothing to close, so the caching client can skip its state update.
// EndUpdate has already lowered the depth to 0, so the guard below raises it to 1: a handler's
// Post then passes checkInBlock, and a block it opens goes from 1 to 2 and back without closing
// the transaction a second time.
bool TIvcStorageAbstractClient::closeTransaction() {
  TView& view = *view_;
  if (!view.Container->CloseTransaction(view.ReaderIndex, view.ValidationTree, this)) return false;
  if (notifier_.OwnClientSubscriptions() == 0) return true;
  // The handlers may record without opening a block of their own; what they
  // record is published the same way, until a round records nothing.
  DepthGuard depth(depth_);
  for (;;) {
    // Collect from the transaction just closed: if the close left ReaderIndex at 3, collecting
    // starts at 2.
    std::int32_t from = view.ReaderIndex - 1;
    TIvcNotificationDynArray notifications;
    view.Container->CollectNotifications(notifications, from, 0);
    // Set before the handlers run, so that what they record is attributed to this client and its
    // user.
    view.Container->Writer = {view.User, this};
    notifier_.Notify(notifications);
    if (!view.Container->CloseTransaction(view.ReaderIndex, view.ValidationTree, this)) return true;
  }
}

// Inner levels only count down. The outermost closes the transaction and then commits, whether or
// not anything was recorded. If either step throws, the depth goes back to 1, so the block is
// still open and the caller can cancel it.
void TIvcStorageAbstractClient::EndUpdate() {
  checkInBlock();
  if (--depth_ > 0) return;
  try {
    closeTransaction();
    storage_->Commit();
  } catch (...) {
    ++depth_;
    throw;
  }
}

void TIvcStorageAbstractClient::CancelUpdate() {
  checkInBlock();
  if (--depth_ > 0) return;
  // If unlock reports that the store was not held by this client, there is nothing of its own to
  // undo. Otherwise the master goes back to 0, and the reader entry passes on how far this client
  // had read.
  if (!storage_->unlock(*this)) return;
  const StorageDetail::TRollbackReader self{this, &master_.ReaderIndex, master_.ReaderIndex};
  StorageDetail::rollbackTelling(storage_->Master(), 0, {&self, 1});
}

void TIvcStorageAbstractClient::Post(TObject* instance) {
  checkInBlock();
  view_->Container->Post(instance);
}

void TIvcStorageAbstractClient::Modified(TObject* instance) {
  checkInBlock();
  view_->Container->Modified(instance);
}

void TIvcStorageAbstractClient::DeleteInstances(std::span<TObject* const> instances, TIvcInstanceDynArray& deleted) {
  checkInBlock();
  view_->Container->DeleteInstances(instances, deleted, true);
}

void TIvcStorageAbstractClient::Delete(TObject* instance) {
  // Null is accepted before the block check, so deleting nothing is allowed even outside a change
  // block.
  if (!instance) return;
  TIvcInstanceDynArray deleted;
  DeleteInstances({&instance, 1}, deleted);
}

void TIvcStorageAbstractClient::DeleteWhere(TClass cls, TIvcInstanceFilter* predicate) {
  checkInBlock();
  TIvcEnumerationRequest request;
  request.Context = this;
  request.Class = cls;
  request.Filter = predicate;
  TIvcInstanceDynArray found;
  // The matches are gathered into an array first, so the container is not changed while it is
  // being enumerated. Using EnumerateHandler also applies the domain filter: instances hidden from
  // the user are not deleted.
  EnumerateHandler(request)->ToArray(found);
  // One deletion for all of them: an instance that another one's deletion
  // takes with it is not deleted twice.
  TIvcInstanceDynArray deleted;
  if (!found.empty()) DeleteInstances(found, deleted);
}

bool TIvcStorageAbstractClient::Contains(const TObject* instance) const {
  checkUsable();
  return view_->Container->Contains(instance);
}

// The node is used without a test, so the instance must be one the container knows. Use
// FindInstanceOwner when that is uncertain.
TIvcUser* TIvcStorageAbstractClient::GetInstanceOwner(const TObject* instance) const {
  checkUsable();
  return view_->Container->FindNode(instance).Owner;
}

// Null can mean a null instance, one that is not held, or one held without an owner; callers can't
// tell these apart from the result.
TIvcUser* TIvcStorageAbstractClient::FindInstanceOwner(const TObject* instance) const {
  checkUsable();
  const TIvcStatefulNode* node = instance ? view_->Container->Vault().Find(instance) : nullptr;
  return node ? node->Owner : nullptr;
}

void TIvcStorageAbstractClient::SetInstanceOwner(TObject* instance, TIvcUser* owner) {
  checkUsable();
  view_->Container->SetOwner(instance, owner);
}

std::uint8_t TIvcStorageAbstractClient::GetInstanceRights(const TObject* instance) const {
  const TIvcUser* owner = GetInstanceOwner(instance);
  const TIvcUser* user = view_->User;
  // Owner and user are compared by pointer, so an unowned instance is managed by a client without
  // a user. An administrator manages everything except what a system user owns; for that it gets
  // read and write but no delete, unless it is itself the owner.
  const bool manages = owner == user || (user && user->IsAdministrator() && !(owner && owner->IsSystem()));
  return manages ? ivcRightRead | ivcRightWrite | ivcRightDelete : ivcRightRead | ivcRightWrite;
}

// ---------------------------------------------------------------------------
// TIvcStorageClient

TIvcStorageClient::TIvcStorageClient(TIvcStorage& storage, TIvcStorageClientMode mode, TIvcUser* user,
                                     TObject* sender)
    : TIvcStorageAbstractClient(storage, mode, user, sender) {}

// This client reads the master directly, so there is nothing to synchronize and the notifications
// go straight to the subscribers.
void TIvcStorageClient::Notify(TIvcNotificationDynArray& notifications, TIvcUser*) {
  notifier_.Notify(notifications);
}

TObject* TIvcStorageClient::TranslateInstance(TObject* instance, TIvcStorageClient& other) {
  checkUsable();
  IVC_ASSERT_MSG(other.Storage() == storage_, "Clients of different storages");
  if (!instance) return nullptr;
  // This client works with master instances, so one from a caching client is exchanged for its
  // master. If MasterOf finds none, the instance is returned unchanged.
  if (other.inheritsFrom(&TIvcStorageCachingClient::classRecord))
    if (TObject* master = static_cast<TIvcStorageCachingClient&>(other).WorkingCopy().MasterOf(instance))
      return master;
  return instance;
}

// ---------------------------------------------------------------------------
// TIvcStorageCachingClient

TIvcStorageCachingClient::TIvcStorageCachingClient(TIvcStorage& storage, TIvcStorageClientMode mode, TIvcUser* user,
                                                   bool autoApply, TIvcMetadataValidationTree::TOnChange onValidation,
                                                   TObject* sender)
    : TIvcStorageClient(storage, mode, user, sender), AutoApply(autoApply) {
  IVC_ASSERT_MSG(mode == TIvcStorageClientMode::Ordinary, "A caching client is an ordinary client");
  slave_ = std::make_unique<TIvcStatefulContainerSlave>(
      storage.Catalogue(), std::make_unique<TIvcStatefulClassSeparatedVault>(), storage.Master());
  // Without a handler there is no tree: Apply then skips validation and the state can't become
  // ChangedInvalid.
  if (onValidation) validationTree_ = std::make_unique<TIvcMetadataValidationTree>(this, onValidation);
  working_.Container = slave_.get();
  working_.ValidationTree = validationTree_.get();
  // A user stored in the master is replaced by its working copy counterpart, since
  // GetInstanceRights compares it by pointer with owners found in the working copy. A user from
  // elsewhere is kept as it is.
  if (user && storage.Master().Contains(user))
    working_.User = static_cast<TIvcUser*>(slave_->TranslateFromMaster(user));
  else
    working_.User = user;
  // From here on the inherited methods, such as Post, Delete and Contains, act on the working
  // copy.
  view_ = &working_;
}

TIvcStorageCachingClient::~TIvcStorageCachingClient() {
  // The base leaves the store; nothing of it reads the working copy.
  view_ = &master_;
  validationTree_.reset();
  slave_.reset();
}

// Unlike the base, this doesn't lock the store; that waits until Apply, so a long edit of the
// working copy doesn't hold up other clients.
std::int32_t TIvcStorageCachingClient::BeginUpdate() {
  checkUsable();
  if (++depth_ > 1) return depth_ - 1;
  // A block must start with everything recorded so far closed and read. Otherwise CancelUpdate,
  // which goes back to ReaderIndex, would also undo changes made outside the block.
  if (working_.ReaderIndex != slave_->Count() || slave_->HasOpenChanges()) {
    --depth_;
    IVC_ASSERT_MSG(false, "Working copy has changes outside a block");
  }
  slave_->Writer = {working_.User, this};
  return 0;
}

void TIvcStorageCachingClient::EndUpdate() {
  checkInBlock();
  if (--depth_ > 0) return;
  const std::int32_t saved = working_.ReaderIndex;
  try {
    if (closeTransaction()) {
      updateState();
      // ChangedInvalid is let through as well, because Apply validates again and decides from the
      // fresh result.
      if (AutoApply && (state_ == TIvcStorageClientState::Changed || state_ == TIvcStorageClientState::ChangedInvalid))
        Apply();
    }
  } catch (...) {
    // Remember how far handlers may have been told before the index is put back. With ReaderIndex
    // 2 at the start and 4 when a handler throws, published_ becomes 4 and ReaderIndex 2;
    // CancelUpdate then rolls back to 2 and reports 4 as the point already read.
    published_ = std::max(published_, working_.ReaderIndex);
    working_.ReaderIndex = saved;
    ++depth_;
    throw;
  }
}

// Only the current block is undone; blocks closed earlier and not applied
// stay. Whoever the failed close had told is told of the undoing, and the
// messages follow what is left.
void TIvcStorageCachingClient::CancelUpdate() {
  checkInBlock();
  if (--depth_ > 0) return;
  const StorageDetail::TRollbackReader self{this, &working_.ReaderIndex,
                                            std::max(published_, working_.ReaderIndex)};
  TIvcInstanceDynArray undone;
  // The touched objects are collected only if there is a validation tree, as revalidate is their
  // only user.
  StorageDetail::rollbackTelling(*slave_, working_.ReaderIndex, {&self, 1}, validationTree_ ? &undone : nullptr);
  published_ = 0;
  revalidate(undone);
  updateState();
}

// A failed close had validated what it closed, and its messages would hold
// back every later Apply (the state counts them) though their changes are
// undone. Each object the cancel touched is validated again as it now is
// when changes of it are left to apply (or everything is validated), and
// loses its messages otherwise: an object whose making was undone, or one
// back to the store's values.
void TIvcStorageCachingClient::revalidate(const TIvcInstanceDynArray& undone) {
  if (!validationTree_) return;
  std::unordered_set<const TObject*> seen;
  for (TObject* instance : undone) {
    // An object can appear more than once among the undone changes; validating it once is enough.
    if (!instance || !seen.insert(instance).second) continue;
    // The working copy's own node: one made there and not applied counts too.
    if (const TIvcStatefulNode* node = slave_->Vault().Find(instance)) {
      if (node->LastChange >= 0 || ValidateAll) {
        node->Class->ValidateInstance(this, instance, *validationTree_);
        continue;
      }
    }
    validationTree_->RemoveInstance(instance);
  }
}

// OutOfSync is final here. Records are tested before messages, so a working copy with nothing to
// apply counts as Unchanged even if messages exist.
void TIvcStorageCachingClient::updateState() {
  if (state_ == TIvcStorageClientState::OutOfSync) return;
  if (!slave_->HasRecords())
    setState(TIvcStorageClientState::Unchanged);
  else if (validationTree_ && validationTree_->MessageCount() > 0)
    setState(TIvcStorageClientState::ChangedInvalid);
  else
    setState(TIvcStorageClientState::Changed);
}

void TIvcStorageCachingClient::Notify(TIvcNotificationDynArray& notifications, TIvcUser*) {
  if (state_ == TIvcStorageClientState::OutOfSync) return;
  bool conflict;
  // The working copy is synchronized before subscribers hear anything, so their handlers read
  // current values. On a conflict they get none of these notifications, and later calls return at
  // once.
  slave_->SyncFromMaster(notifications, conflict, applying_);
  if (conflict) {
    setState(TIvcStorageClientState::OutOfSync);
    return;
  }
  // Entries without an instance are skipped; the rest are queued and delivered together by one
  // Dispatch.
  for (const TIvcNotification& notification : notifications)
    if (notification.Instance) notifier_.Post(notification);
  notifier_.Dispatch();
}

// Carries the working copy's closed changes into the master in one locked step. Unchanged and
// ChangedInvalid return silently, so a caller that needs to know the outcome must look at the
// state or use OnApplied.
void TIvcStorageCachingClient::Apply() {
  checkUsable();
  IVC_ASSERT_MSG(depth_ == 0, "Apply inside a change block");
  if (validationTree_) {
    slave_->Validate(*validationTree_, this, ValidateAll);
    updateState();
  }
  if (state_ != TIvcStorageClientState::Changed) return;

  TIvcStatefulContainerMaster& master = storage_->Master();
  storage_->lock(*this);
  try {
    master.Writer = {master_.User, this};
    slave_->ApplyToMaster();
    master.CloseTransaction(master_.ReaderIndex, nullptr, this);
  } catch (...) {
    // Until Commit is called the lock is this method's to release; a failure in Commit is handled
    // separately below.
    storage_->unlock(*this);
    throw;
  }
  // The committer's own changes come back to it only when reactional
  // clients changed something; they are then no conflict.
  applying_ = true;
  try {
    storage_->Commit();
  } catch (...) {
    applying_ = false;
    // The store undid the apply: the objects made for it are gone.
    slave_->ForgetAppliedCreations();
    throw;
  }
  applying_ = false;
  // The log is cleared only after a successful commit, so a failed Apply keeps the changes for
  // another try. The reader index goes to 0 with it, because BeginUpdate requires it to equal the
  // slave's count.
  slave_->ClearLog();
  working_.ReaderIndex = 0;
  if (OnApplied) OnApplied(*this);
  updateState();
}

// Goes from the other client's copy to the master and from there to this client's copy. An
// instance already in this working copy is returned directly. One made in another working copy and
// not yet applied has no master, so the assertion stops it.
TObject* TIvcStorageCachingClient::TranslateInstance(TObject* instance, TIvcStorageClient& other) {
  checkUsable();
  IVC_ASSERT_MSG(other.Storage() == storage_, "Clients of different storages");
  if (!instance || slave_->Vault().Find(instance)) return instance;
  TObject* master = instance;
  if (other.inheritsFrom(&TIvcStorageCachingClient::classRecord)) {
    master = static_cast<TIvcStorageCachingClient&>(other).WorkingCopy().MasterOf(instance);
    IVC_ASSERT_MSG(master != nullptr, "The instance has no master instance yet");
  }
  return slave_->TranslateFromMaster(master);
}

// ---------------------------------------------------------------------------
// TIvcStorageDomainEnumerator

TIvcStorageDomainEnumerator::TIvcStorageDomainEnumerator(std::unique_ptr<TIvcObjectEnumerationClass> inner,
                                                         TIvcStorageDomainFilter filter, TObject* domain)
    : TIvcObjectEnumerationClass(&TObject::classRecord, TIvcEnumerationRequest{},
                                 TIvcEnumerationStep::bind<&TIvcStorageDomainEnumerator::step>(this)),
      inner_(std::move(inner)), filter_(filter), domain_(domain) {}

// Pulls from the inner enumeration until the filter accepts an object, so filtering happens as the
// caller advances. Class and predicate were already applied by the inner enumeration, which is why
// the base gets the root class and an empty request.
bool TIvcStorageDomainEnumerator::step(TObject*& object) {
  while (inner_->MoveNext()) {
    if (filter_(domain_, inner_->Current())) {
      object = inner_->Current();
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Container registration

namespace {

// The container callbacks receive a plain TObject; the class check makes the downcast valid.
TIvcStorageAbstractClient& clientOf(TObject* container) {
  IVC_ASSERT(container && container->inheritsFrom(&TIvcStorageAbstractClient::classRecord));
  return *static_cast<TIvcStorageAbstractClient*>(container);
}

std::unique_ptr<TIvcObjectEnumerationClass> enumerateClient(const TIvcEnumerationRequest& request) {
  // The request's Context must be the client itself, as DeleteWhere sets it.
  return clientOf(request.Context).EnumerateHandler(request);
}

void deleteWhere(TObject* container, TClass cls, TIvcInstanceFilter* predicate) {
  clientOf(container).DeleteWhere(cls, predicate);
}

bool subscribe(TObject* container, const TIvcSubscriptionRequest& request, TIvcSubscriptionId& id) {
  TIvcStorageAbstractClient& client = clientOf(container);
  // A detached client has no storage and so no thread to check, but its notifier still accepts the
  // call.
  if (client.Storage()) client.Storage()->CheckOwnerThread();
  return client.Notifier().Subscribe(request, id);
}

void unsubscribe(TObject* container, TIvcSubscriptionId& id) {
  TIvcStorageAbstractClient& client = clientOf(container);
  if (client.Storage()) client.Storage()->CheckOwnerThread();
  client.Notifier().Unsubscribe(id);
}

// Destroyed becomes a deletion, Unchanged does nothing, and every other state is posted. Posting,
// and deleting a non-null instance, require the caller to have opened a change block.
void applyChange(TObject* container, TObject* instance, TIvcInstanceState state) {
  TIvcStorageAbstractClient& client = clientOf(container);
  if (state == TIvcInstanceState::ivcInstanceDestroyed)
    client.Delete(instance);
  else if (state != TIvcInstanceState::ivcInstanceUnchanged)
    client.Post(instance);
}

// Names are resolved on the store's thread, as everything else of a client.
const TIvcMetadataClass* clientMetadata(TObject* container, TClass instanceClass) {
  TIvcStorageAbstractClient& client = clientOf(container);
  if (client.Storage()) client.Storage()->CheckOwnerThread();
  return &client.Catalogue().GetMetadataByInstanceClass(instanceClass);
}

} // namespace

// The caching client is served by the entry of its ancestor.
void registerStorageContainers() {
  // The callbacks are free functions that get the container as an argument, so one entry serves
  // all clients. The repository takes ownership of it.
  TIvcContainerInfoRepository::Register(std::make_unique<TIvcMetaContainerInfo>(
      &TIvcStorageClient::classRecord, TIvcContainerInfo::TEnumerate::bind<&enumerateClient>(),
      TIvcContainerInfo::TDeleteWhere::bind<&deleteWhere>(), TIvcContainerInfo::TSubscribe::bind<&subscribe>(),
      TIvcContainerInfo::TUnsubscribe::bind<&unsubscribe>(), TIvcContainerInfo::TApplyChange::bind<&applyChange>(),
      TIvcMetaContainerInfo::TGetMetadata::bind<&clientMetadata>()));
}

} // namespace Ivra
