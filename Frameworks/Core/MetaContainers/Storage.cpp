// The store: its lock, its commit with the reactional, transactional and
// ordinary passes, and the rollback that tells everyone who saw what it
// undoes.
#include "Frameworks/Core/MetaContainers/Storage.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/MetaContainers/Stateful.h"
#include "Frameworks/Core/MetaContainers/Users.h"
#include "Frameworks/Core/Rtl/FailureReports.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.MetaContainers.Storage";
constexpr std::string_view kUnit = "Ivra.Core.MetaContainers.Storage";

// The exception in flight, for the log: it was recorded where it was raised,
// this notes where it was swallowed.
void logSwallowed(std::string_view where) noexcept {
  std::string text;
  try {
    throw;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  logMessage(fmt::format("{}: {}", where, text));
}

} // namespace

IVRA_DEFINE_CLASS(TIvcStorage, TObject, kUnit);

// ---------------------------------------------------------------------------
// Rolling back with word to whoever saw

namespace StorageDetail {

namespace {

void tell(const TRollbackReader& reader, const TIvcStatefulContainer::TUndoneDynArray& undone) noexcept {
  TIvcNotifier& notifier = reader.Client->Notifier();
  try {
    for (const TIvcStatefulContainer::TUndone& entry : undone) {
      TIvcNotification notification = entry.Notification;
      notification.Source = entry.Writer == reader.Client ? 0 : 1;
      notifier.Post(notification);
    }
    notifier.Dispatch();
  } catch (...) {
    // A rollback is already under way: a subscriber that fails to take the
    // news must not stop the others from getting it.
    logSwallowed("Rollback notification failed");
  }
}

} // namespace

// The transactions are undone in steps, from the newest down, each step
// ending at one reader's index: what a step undoes was seen by exactly the
// readers whose index lies above it, and each is told while the objects
// still hold the values the step restored.
void rollbackTelling(TIvcStatefulContainer& container, std::int32_t target, std::span<const TRollbackReader> readers,
                     TIvcInstanceDynArray* everything) {
  std::vector<std::int32_t> stops;
  for (const TRollbackReader& reader : readers)
    if (reader.Seen > target) stops.push_back(std::min(reader.Seen, container.Count()));
  std::sort(stops.begin(), stops.end(), std::greater<>());
  stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
  stops.push_back(target);

  const auto note = [everything](const TIvcStatefulContainer::TUndoneDynArray& undone) {
    if (everything)
      for (const TIvcStatefulContainer::TUndone& entry : undone) everything->push_back(entry.Notification.Instance);
  };
  // Nobody saw anything from the highest stop on.
  TIvcStatefulContainer::TUndoneDynArray undone;
  container.RollbackTo(stops.front(), everything ? &undone : nullptr);
  note(undone);
  for (std::size_t i = 1; i < stops.size(); ++i) {
    undone.clear();
    container.RollbackTo(stops[i], &undone);
    note(undone);
    if (undone.empty()) continue;
    for (const TRollbackReader& reader : readers)
      if (reader.Seen >= stops[i - 1]) tell(reader, undone);
  }
  for (const TRollbackReader& reader : readers)
    if (reader.ReaderIndex && *reader.ReaderIndex > target) *reader.ReaderIndex = target;
}

} // namespace StorageDetail

// ---------------------------------------------------------------------------
// TIvcStorage

TIvcStorage::TIvcStorage(std::unique_ptr<TIvcMetadataCatalogue> catalogue)
    : catalogue_(std::move(catalogue)), ownerThread_(pthread_self()) {
  IVC_ASSERT(catalogue_ != nullptr);
  catalogue_->Prepare();
  master_ = std::make_unique<TIvcStatefulContainerMaster>(*catalogue_,
                                                          std::make_unique<TIvcStatefulClassSeparatedVault>());
}

TIvcStorage::~TIvcStorage() {
  while (!clients_.empty()) {
    TIvcStorageAbstractClient* client = clients_.back();
    clients_.pop_back();
    client->storage_ = nullptr;
  }
  master_.reset();
  catalogue_.reset();
}

void TIvcStorage::CheckOwnerThread() const {
  IVC_ASSERT_MSG(pthread_equal(pthread_self(), ownerThread_), "Storage used outside its owner thread");
}

void TIvcStorage::AddCommittingHandler(TIvcStorageCommittingEvent handler) {
  CheckOwnerThread();
  if (std::find(committingHandlers_.begin(), committingHandlers_.end(), handler) != committingHandlers_.end()) return;
  committingHandlers_.push_back(handler);
}

void TIvcStorage::RemoveCommittingHandler(TIvcStorageCommittingEvent handler) {
  CheckOwnerThread();
  const auto it = std::find(committingHandlers_.begin(), committingHandlers_.end(), handler);
  if (it != committingHandlers_.end()) committingHandlers_.erase(it);
}

TIvcUser* TIvcStorage::GetSystemUser(bool create) {
  CheckOwnerThread();
  for (TIvcStatefulNode* node : master_->Vault().EnumerateNodes(&TIvcUser::classRecord)) {
    auto* user = static_cast<TIvcUser*>(node->Instance.get());
    if (user->IsSystem()) return user;
  }
  if (!create) return nullptr;
  auto user = std::make_unique<TIvcUser>(-1);
  bool created;
  master_->FindOrAddNode(user.get(), created);
  TIvcUser* result = user.release();  // the master owns it now
  master_->SetOwner(result, result);
  return result;
}

void TIvcStorage::QueueExecution(TIvcStorageQueuedHandler handler, std::uint32_t argumentA, std::uint32_t argumentB) {
  CheckOwnerThread();
  IVC_ASSERT(static_cast<bool>(handler));
  queue_.push_back({argumentA, handler, argumentB});
}

void TIvcStorage::AddClient(TIvcStorageAbstractClient& client) {
  CheckOwnerThread();
  IVC_ASSERT_MSG(!inCommit_, "Clients cannot join while a commit runs");
  clients_.push_back(&client);
}

void TIvcStorage::RemoveClient(TIvcStorageAbstractClient& client) {
  CheckOwnerThread();
  IVC_ASSERT(client.storage_ == this);
  IVC_ASSERT_MSG(!inCommit_, "Clients cannot leave while a commit runs");
  clients_.erase(std::remove(clients_.begin(), clients_.end(), &client), clients_.end());
  client.storage_ = nullptr;
}

bool TIvcStorage::registered(const TIvcStorageAbstractClient* client) const noexcept {
  return std::find(clients_.begin(), clients_.end(), client) != clients_.end();
}

void TIvcStorage::detach(TIvcStorageAbstractClient& client) noexcept {
  clients_.erase(std::remove(clients_.begin(), clients_.end(), &client), clients_.end());
  client.storage_ = nullptr;
}

void TIvcStorage::lock(TIvcStorageAbstractClient& client) {
  if (lockHolder_ && lockHolder_ != &client) throw Exception(kIvcStorageLockedMessage);
  IVC_ASSERT_MSG(client.master_.ReaderIndex == master_->Count(), "Client has not seen every transaction");
  IVC_ASSERT_MSG(!master_->HasOpenChanges(), "Storage has open changes");
  lockHolder_ = &client;
  master_->Writer = {client.master_.User, &client};
}

bool TIvcStorage::unlock(TIvcStorageAbstractClient& client) noexcept {
  if (lockHolder_ != &client) return false;
  lockHolder_ = nullptr;
  return true;
}

void TIvcStorage::fire(TIvcStorageCommitPhase phase, bool succeeded) {
  const std::vector<TIvcStorageCommittingEvent> handlers = committingHandlers_;
  for (const TIvcStorageCommittingEvent& handler : handlers)
    if (std::find(committingHandlers_.begin(), committingHandlers_.end(), handler) != committingHandlers_.end())
      handler(*this, phase, succeeded);
}

void TIvcStorage::Commit() {
  CheckOwnerThread();
  IVC_ASSERT_MSG(lockHolder_ && lockHolder_ != this, "Commit without the lock");
  IVC_ASSERT_MSG(!master_->HasOpenChanges(), "Storage has open changes");
  auto& committer = *static_cast<TIvcStorageAbstractClient*>(lockHolder_);
  TIvcUser* user = committer.master_.User;
  lockHolder_ = nullptr;
  if (!master_->HasRecords()) return;

  lockHolder_ = this;
  bool succeeded = true;
  std::exception_ptr failure;
  TIvcStorageAbstractClient* leftOut = &committer;
  try {
    // A committing handler that raises at the start is inside the rollback
    // like any other failure of the commit.
    fire(TIvcStorageCommitPhase::ivcStorageCommitStarted, true);
    inCommit_ = true;
    if (reactionalPass(committer, user) && committer.mode_ == TIvcStorageClientMode::Ordinary) leftOut = nullptr;
    fire(TIvcStorageCommitPhase::ivcStorageCommitReactionalCompleted, true);
    transactionalPass(user);
    fire(TIvcStorageCommitPhase::ivcStorageCommitTransactionalCompleted, true);
  } catch (...) {
    succeeded = false;
    failure = std::current_exception();
    // Whoever was told of the commit's changes (the committer's own
    // subscribers, the reactional and transactional clients) is told of
    // their undoing before anything created in them can be freed. A caching
    // client's subscribers saw its working copy, which keeps its changes.
    std::vector<StorageDetail::TRollbackReader> readers;
    for (TIvcStorageAbstractClient* client : clients_)
      if (!client->inheritsFrom(&TIvcStorageCachingClient::classRecord))
        readers.push_back({client, &client->master_.ReaderIndex, client->master_.ReaderIndex});
    StorageDetail::rollbackTelling(*master_, 0, readers);
  }
  inCommit_ = false;
  if (succeeded) ordinaryPass(leftOut, user);

  lockHolder_ = nullptr;
  // The buffer keeps room for commits of this size, not for a rare large one.
  if (notificationBuffer_.capacity() > 2 * static_cast<std::size_t>(master_->Top()) + 1024)
    TIvcNotificationDynArray().swap(notificationBuffer_);
  master_->ClearLog();
  for (TIvcStorageAbstractClient* client : clients_) client->master_.ReaderIndex = 0;
  if (!succeeded) {
    try {
      fire(TIvcStorageCommitPhase::ivcStorageCommitCompleted, false);
    } catch (...) {
      logSwallowed("Committing handler failed after a failed commit");
    }
    std::rethrow_exception(failure);
  }
  fire(TIvcStorageCommitPhase::ivcStorageCommitCompleted, true);
  runQueue();
}

bool TIvcStorage::notifyClient(TIvcStorageAbstractClient& client, TIvcUser* user, bool reactional) {
  // One buffer serves every client in turn, so a large commit does not
  // allocate (and touch fresh memory for) its notifications per client.
  struct Buffer {
    TIvcNotificationDynArray& spare;
    TIvcNotificationDynArray notifications;
    explicit Buffer(TIvcNotificationDynArray& s) : spare(s), notifications(std::move(s)) {}
    ~Buffer() {
      notifications.clear();
      spare = std::move(notifications);
    }
  } buffer(notificationBuffer_);
  TIvcNotificationDynArray& notifications = buffer.notifications;
  master_->CollectNotifications(notifications, client.master_.ReaderIndex, 1);
  if (notifications.empty()) return false;
  struct NotifyingScope {
    TIvcStorageAbstractClient& client;
    explicit NotifyingScope(TIvcStorageAbstractClient& c) : client(c) { client.notifying_ = true; }
    ~NotifyingScope() { client.notifying_ = false; }
  } notifying(client);
  if (reactional) {
    IVC_ASSERT_MSG(client.master_.ReaderIndex == master_->Count(), "Client has not seen every transaction");
    IVC_ASSERT_MSG(!master_->HasOpenChanges(), "Storage has open changes");
    master_->Writer = {client.master_.User, &client};
  }
  if (DomainFilter && client.master_.User && client.master_.User->Domain) {
    TObject* domain = client.master_.User->Domain;
    std::erase_if(notifications, [&](const TIvcNotification& n) { return !DomainFilter(domain, n.Instance); });
  }
  client.Notify(notifications, user);
  return reactional && client.closeTransaction();
}

// Each reactional client may record without opening a block for the whole
// pass. The walk starts again after every client that recorded something,
// leaving that client out (it has seen its own changes), and ends after a
// walk in which nobody recorded anything. Two clients that keep answering
// each other would never end it: past a bound the commit fails and rolls
// back.
bool TIvcStorage::reactionalPass(TIvcStorageAbstractClient& committer, TIvcUser* user) {
  std::vector<TIvcStorageAbstractClient*> reactional;
  for (TIvcStorageAbstractClient* client : clients_)
    if (client->mode_ == TIvcStorageClientMode::Reactional) reactional.push_back(client);
  if (reactional.empty()) return false;
  struct DepthScope {
    std::vector<TIvcStorageAbstractClient*>& clients;
    explicit DepthScope(std::vector<TIvcStorageAbstractClient*>& c) : clients(c) {
      for (TIvcStorageAbstractClient* client : clients) ++client->depth_;
    }
    ~DepthScope() {
      for (TIvcStorageAbstractClient* client : clients) --client->depth_;
    }
  } depth(reactional);

  const auto committerAt = std::find(reactional.begin(), reactional.end(), &committer);
  std::size_t skip = committerAt == reactional.end() ? reactional.size()
                                                      : static_cast<std::size_t>(committerAt - reactional.begin());
  bool anything = false;
  for (int walk = 1;; ++walk) {
    if (walk > kMaxReactionalWalks)
      throw Exception(fmt::format("Reactional clients did not settle after {} passes", kMaxReactionalWalks));
    bool recorded = false;
    for (std::size_t i = 0; i < reactional.size(); ++i) {
      if (i == skip) continue;
      if (notifyClient(*reactional[i], user, true)) {
        skip = i;
        recorded = anything = true;
        break;
      }
    }
    if (!recorded) return anything;
  }
}

void TIvcStorage::transactionalPass(TIvcUser* user) {
  const std::vector<TIvcStorageAbstractClient*> clients = clients_;
  for (TIvcStorageAbstractClient* client : clients)
    if (client->mode_ == TIvcStorageClientMode::Transactional) notifyClient(*client, user, false);
}

// An ordinary client whose handler raises is detached; the others are still
// told. Handlers may free clients: each is looked up again before its turn.
void TIvcStorage::ordinaryPass(TIvcStorageAbstractClient* leftOut, TIvcUser* user) {
  std::vector<TIvcStorageAbstractClient*> clients;
  for (TIvcStorageAbstractClient* client : clients_)
    if (client->mode_ == TIvcStorageClientMode::Ordinary && client != leftOut) clients.push_back(client);
  for (TIvcStorageAbstractClient* client : clients) {
    if (!registered(client)) continue;
    try {
      notifyClient(*client, user, false);
    } catch (...) {
      logSwallowed("Storage client detached");
      detach(*client);
    }
  }
}

void TIvcStorage::runQueue() {
  while (!queue_.empty()) {
    const TQueuedExecution call = queue_.front();
    queue_.pop_front();
    call.Handler(call.ArgumentA, call.ArgumentB);
  }
}

} // namespace Ivra
