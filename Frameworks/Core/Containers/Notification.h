// Change notifications about objects, delivered to subscribers. Notifications
// are matched and queued first (Post), then handed out in queue order
// (Dispatch); a dispatch already running takes over any nested one, and a
// subscription removed meanwhile gets none of its pending notifications.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Frameworks/Core/Containers/AddressHash.h"
#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

enum class TIvcInstanceState : std::uint8_t {
  ivcInstanceUnchanged = 0,
  ivcInstanceCreated = 1,
  ivcInstanceChanged = 2,
  ivcInstanceDestroyed = 3,
};

struct TIvcNotification {
  TObject* Instance = nullptr;
  // The object's values before a change; null otherwise.
  TObject* OldValues = nullptr;
  TIvcInstanceState State = TIvcInstanceState::ivcInstanceUnchanged;
  std::uint8_t NodeState = 0;  // the stores' change level of the object
  // 0: made through the receiving client; 1: committed by another client of the same store.
  std::uint8_t Source = 0;
  // 1 when caused by something else, such as a deletion elsewhere.
  std::uint8_t Implicit = 0;
};
using TIvcNotificationDynArray = std::vector<TIvcNotification>;

// Bit n accepts notifications whose Source is n.
using TIvcNotificationSources = std::uint8_t;
inline constexpr TIvcNotificationSources ivcSourceOwnClient = 1;
inline constexpr TIvcNotificationSources ivcSourceOtherClients = 2;

using TIvcNotificationHandler = Delegate<void(TObject* sender, const TIvcNotification& notification)>;

struct TIvcSubscriptionRequest {
  TObject* Instance = nullptr;  // null for a class subscription
  TClass Class = nullptr;
  TIvcInstanceState State = TIvcInstanceState::ivcInstanceUnchanged;
  TIvcNotificationSources Sources = 0;
  std::uint8_t ExplicitOnly = 0;
  IntrusivePtr<TIvcInstanceFilter> Predicate;  // answers for (context, instance); may be null
  TIvcNotificationHandler Handler;

  void Init(TObject* instance, TClass cls, TIvcInstanceState state, TIvcNotificationSources sources,
            bool explicitOnly, IntrusivePtr<TIvcInstanceFilter> predicate, TIvcNotificationHandler handler);
};

// The subscriber's handle; SubscriptionId 0 means "not subscribed".
struct TIvcSubscriptionId {
  const void* Key = nullptr;  // the instance, or the class of a class subscription
  std::uint32_t Reserved = 0;
  std::uint64_t SubscriptionId = 0;

  // Moves the handle out, leaving this one empty.
  [[nodiscard]] TIvcSubscriptionId Extract() noexcept {
    TIvcSubscriptionId result = *this;
    *this = {};
    return result;
  }

  // Gives the handle back to the container's unsubscribe handler and clears
  // it; false, touching nothing, when it holds no subscription. (Defined
  // with the subscription builders.)
  static bool Unsubscribe(TIvcSubscriptionId& id, TObject* container);
};

class TIvcNotifier : public TIvcAvlTree {
  IVRA_CLASS(TIvcNotifier)

  class TNode : public TIvcAvlTreeNode {
  public:
    const void* Key = nullptr;
    std::uint32_t Reserved = 0;
    std::uint64_t Id = 0;
    TIvcSubscriptionRequest Request;
    // Queue index of the newest queued entry of this subscription, -1 when none.
    std::int32_t Newest = -1;
    bool Active = true;
    // The other subscriptions of the same key, in id order.
    TNode* PreviousInKey = nullptr;
    TNode* NextInKey = nullptr;
  };

  struct TPostponedNotification {
    TNode* Node = nullptr;  // null when cancelled
    TIvcNotification Notification;
    std::int32_t Previous = -1;  // the same subscription's previous entry, -1 when none
  };

  // A null sender makes the notifier itself the sender handed to handlers.
  TIvcNotifier(TObject* context, TObject* sender);
  ~TIvcNotifier() override;

  // Answers true when added; `id` is the handle to give back to Unsubscribe.
  bool Subscribe(const TIvcSubscriptionRequest& request, TIvcSubscriptionId& id);
  // Ends the subscription (when the handle is set) and cancels its queued
  // entries; the handle is left empty in every case.
  void Unsubscribe(TIvcSubscriptionId& id);
  // Queues the notification for every matching subscription; answers whether
  // anything was queued. The caller then dispatches.
  bool Post(const TIvcNotification& notification);
  // Posts each in order, then dispatches.
  void Notify(std::span<const TIvcNotification> notifications);
  // Hands the queued entries to their handlers in queue order. An exception
  // from a handler drops the rest of the queue and passes on.
  void Dispatch();

  [[nodiscard]] TObject* Context() const noexcept { return context_; }
  [[nodiscard]] TObject* Sender() const noexcept { return sender_; }
  [[nodiscard]] std::int32_t OwnClientSubscriptions() const noexcept { return ownClientSubscriptions_; }
  [[nodiscard]] bool Dispatching() const noexcept { return dispatching_; }
  [[nodiscard]] std::int32_t QueuedCount() const noexcept { return queue_.Count; }

  // Called with the notifier after each dispatch; may be unset.
  Delegate<void(TIvcNotifier*)> AfterDispatch;

  // Tree slots. Key: a subscription key {address, id}, ordered by address, then id.
  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;
  std::int64_t ReleaseNode(TIvcAvlTreeNode* node, void* data, bool& remove) override;
  // Also cancels what is queued, so no entry outlives its subscription.
  void Clear() override;

private:
  struct KeyChain {
    TNode* First = nullptr;
    TNode* Last = nullptr;
  };

  bool postToKey(const void* key, const TIvcNotification& notification);
  void dropUndelivered(std::int32_t from) noexcept;
  void finishDispatch();

  TObject* context_;
  std::int32_t ownClientSubscriptions_ = 0;
  bool dispatching_ = false;
  TIvcGrowArray<TPostponedNotification> queue_;
  TObject* sender_;
  // Beside the tree, each key's subscriptions by hash, so that posting costs
  // the same however many subscriptions other objects and classes have.
  TIvcAddressHashMap<KeyChain> chains_;
};

} // namespace Ivra
