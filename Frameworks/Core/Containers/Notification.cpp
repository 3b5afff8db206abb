#include "Frameworks/Core/Containers/Notification.h"

#include <atomic>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Containers.Notification";

// Shared by every notifier of the process, so an id never names two subscriptions.
constinit std::atomic<std::uint64_t> lastSubscriptionId{0};

struct SubscriptionKey {
  const void* Key;
  std::uint64_t Id;
};

bool matches(const TIvcNotifier::TNode& node, const TIvcNotification& n, TObject* context) {
  const TIvcSubscriptionRequest& r = node.Request;
  return node.Active && r.State == n.State && n.Source <= 7 && (r.Sources >> n.Source & 1) != 0 &&
         !(n.Implicit && r.ExplicitOnly) && (!r.Predicate || (*r.Predicate)(context, n.Instance));
}

} // namespace

IVRA_DEFINE_CLASS(TIvcNotifier, TIvcAvlTree, "Ivra.Core.Containers.Notification");

void TIvcSubscriptionRequest::Init(TObject* instance, TClass cls, TIvcInstanceState state,
                                   TIvcNotificationSources sources, bool explicitOnly,
                                   IntrusivePtr<TIvcInstanceFilter> predicate, TIvcNotificationHandler handler) {
  Instance = instance;
  Class = cls;
  State = state;
  Sources = sources;
  ExplicitOnly = explicitOnly;
  Predicate = std::move(predicate);
  Handler = handler;
}

TIvcNotifier::TIvcNotifier(TObject* context, TObject* sender) : context_(context), sender_(sender ? sender : this) {
  queue_.Init(256, 0, 2, 1);
}

TIvcNotifier::~TIvcNotifier() {
  Clear();
}

int TIvcNotifier::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  const auto& k = *static_cast<const SubscriptionKey*>(key);
  const auto& n = *static_cast<const TNode*>(node);
  const auto a = reinterpret_cast<std::uintptr_t>(k.Key);
  const auto b = reinterpret_cast<std::uintptr_t>(n.Key);
  if (a != b) return a < b ? -1 : 1;
  return (k.Id > n.Id) - (k.Id < n.Id);
}

std::unique_ptr<TIvcAvlTreeNode> TIvcNotifier::CreateNode(const void* key, void* data) {
  const auto& k = *static_cast<const SubscriptionKey*>(key);
  auto node = std::make_unique<TNode>();
  node->Key = k.Key;
  node->Id = k.Id;
  node->Request = *static_cast<const TIvcSubscriptionRequest*>(data);  // takes a reference on the predicate
  if (node->Request.Sources & ivcSourceOwnClient) ++ownClientSubscriptions_;
  // Ids only grow, so a new subscription normally goes last in its key's chain.
  KeyChain& chain = chains_.FindOrInsert(k.Key);
  TNode* after = chain.Last;
  while (after && after->Id > k.Id) after = after->PreviousInKey;
  TNode* before = after ? after->NextInKey : chain.First;
  node->PreviousInKey = after;
  node->NextInKey = before;
  (after ? after->NextInKey : chain.First) = node.get();
  (before ? before->PreviousInKey : chain.Last) = node.get();
  return node;
}

std::int64_t TIvcNotifier::ReleaseNode(TIvcAvlTreeNode* node, void*, bool& remove) {
  auto* n = static_cast<TNode*>(node);
  if (n->Request.Sources & ivcSourceOwnClient) --ownClientSubscriptions_;
  n->Request.Predicate.reset();
  // A node linked by InsertNode never went through CreateNode and has no chain place.
  if (KeyChain* found = chains_.Find(n->Key); found && (n->PreviousInKey || found->First == n)) {
    KeyChain& chain = *found;
    (n->PreviousInKey ? n->PreviousInKey->NextInKey : chain.First) = n->NextInKey;
    (n->NextInKey ? n->NextInKey->PreviousInKey : chain.Last) = n->PreviousInKey;
    n->PreviousInKey = n->NextInKey = nullptr;
    if (!chain.First) chains_.Erase(n->Key);
  }
  remove = true;
  return 1;
}

void TIvcNotifier::Clear() {
  for (TPostponedNotification& entry : queue_) entry.Node = nullptr;
  chains_.Clear();  // every node goes
  TIvcAvlTree::Clear();
}

bool TIvcNotifier::Subscribe(const TIvcSubscriptionRequest& request, TIvcSubscriptionId& id) {
  const SubscriptionKey key{request.Instance ? static_cast<const void*>(request.Instance) : request.Class,
                            lastSubscriptionId.fetch_add(1, std::memory_order_relaxed) + 1};
  const bool added = Add(&key, const_cast<TIvcSubscriptionRequest*>(&request));
  id = {key.Key, 0, added ? key.Id : 0};
  return added;
}

void TIvcNotifier::Unsubscribe(TIvcSubscriptionId& id) {
  if (id.SubscriptionId != 0) {
    const SubscriptionKey key{id.Key, id.SubscriptionId};
    std::unique_ptr<TIvcAvlTreeNode> extracted;
    Extract(&key, extracted);
    IVC_ASSERT_MSG(extracted != nullptr, "SubscriptionId not found");
    id.SubscriptionId = 0;
    // The subscription's own chain of queued entries, newest first.
    for (std::int32_t i = static_cast<TNode*>(extracted.get())->Newest; i >= 0; i = queue_[i].Previous)
      queue_[i].Node = nullptr;
  }
  id.Key = nullptr;
}

bool TIvcNotifier::postToKey(const void* key, const TIvcNotification& notification) {
  const bool destroysInstance =
      key == notification.Instance && notification.State == TIvcInstanceState::ivcInstanceDestroyed;
  const KeyChain* chain = chains_.Find(key);
  if (!chain) return false;
  bool queued = false;
  for (TNode* node = chain->First; node; node = node->NextInKey) {
    if (matches(*node, notification, context_)) {
      queue_.Add({node, notification, node->Newest});
      node->Newest = queue_.Count - 1;
      queued = true;
    }
    // Once the object is gone, nothing subscribed to it by address may fire
    // again, even when a new object is later made at the same address.
    if (destroysInstance) node->Active = false;
  }
  return queued;
}

bool TIvcNotifier::Post(const TIvcNotification& notification) {
  TObject* instance = notification.Instance;
  if (!instance) return false;
  bool queued = postToKey(instance, notification);
  for (TClass cls = instance->classType(); cls; cls = cls->parent) queued |= postToKey(cls, notification);
  return queued;
}

void TIvcNotifier::Notify(std::span<const TIvcNotification> notifications) {
  for (const TIvcNotification& notification : notifications) Post(notification);
  Dispatch();
}

void TIvcNotifier::Dispatch() {
  if (dispatching_) return;  // the running loop reaches what was queued meanwhile
  dispatching_ = true;
  std::int32_t i = 0;
  try {
    for (; i < queue_.Count; ++i) {
      TNode* node = queue_[i].Node;
      if (!node) continue;
      if (node->Newest == i) node->Newest = -1;
      // Copies: the handler may unsubscribe (freeing the node) or post (moving the queue).
      const TIvcNotificationHandler handler = node->Request.Handler;
      const TIvcNotification notification = queue_[i].Notification;
      if (handler) handler(sender_, notification);
    }
  } catch (...) {
    dropUndelivered(i + 1);
    finishDispatch();
    throw;
  }
  finishDispatch();
}

// The entries after a failed handler are dropped with the queue; their
// subscriptions must not keep pointing into it, or a later Unsubscribe would
// follow the stale chain into entries of other subscriptions.
void TIvcNotifier::dropUndelivered(std::int32_t from) noexcept {
  for (std::int32_t k = from; k < queue_.Count; ++k)
    if (TNode* node = queue_[k].Node) node->Newest = -1;
}

void TIvcNotifier::finishDispatch() {
  queue_.Clear();
  dispatching_ = false;
  if (AfterDispatch) AfterDispatch(this);
}

} // namespace Ivra
