// Item managers: the server's ordered collections of items, each mirroring one
// object. A wrapper manager holds items the caller built around presentation
// objects of its own (pages, tree nodes, member controls), keyed by that
// object. An application manager mirrors the domain objects of one class in
// the application's domain store and keeps itself in step with the store
// through subscriptions: items are made for new objects, refreshed when
// objects change and freed when objects go.
//
// Positions follow the value of the manager's order expression, from 0;
// items with equal values keep the order in which they arrived. Positions
// increase strictly along that order but need not be consecutive: a removal
// leaves a gap, which later arrivals fill, so that a removal moves no other
// item and an arrival or a change of value moves only the items it must. An
// item's rank (its index in the order) is what Up and Down go by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

class TIvcInstanceValueDependency;
class TIvcInstanceValueDependencyTree;
class TIvcScriptExpression;
class TIvcStorageAbstractClient;
class TIvpObject;
class TIvsItemManager;
class TIvsObject;

class TIvsItem : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvsItem)

  TIvsItem() = default;
  // Leaves the manager (unless the manager took it out already or is being
  // cleared) and tells OnItemRemoved.
  ~TIvsItem() override;

  // Hands the item, already built around `definition`, to a wrapper manager,
  // which owns it from then on.
  static TIvsItem& Init(std::unique_ptr<TIvsItem> item, TIvsItemManager& manager, TIvpObject* definition,
                        std::uint32_t tag);

  virtual void CreateDefinition(TIvpObject*& definition);
  // The renderer changed the definition.
  virtual void DefinitionUpdated(TObject* sender, const TIvcNotification& notification);
  // Position changed because another item moved.
  virtual void PositionChanged();
  virtual void DependencyChanged();
  // The mirrored object changed; the order key and position are already new.
  virtual void ObjectUpdated();

  TIvsItemManager* Manager = nullptr;
  TIvpObject* Definition = nullptr;
  // The mirrored domain object (application managers).
  TObject* KeyObject = nullptr;
  // The caller's tag (wrapper managers; 0 for control items).
  std::uint32_t Tag = 0;
  // The values this item's order key and shown values were read from, when
  // the manager tracks them.
  TIvcInstanceValueDependency* DependencyChain = nullptr;
  TIvcSubscriptionId DefinitionSubscription;
  bool Removed = false;
  TIvcDataContainer OrderKey;
  std::int32_t Position = 0;
  // When the item arrived: the tie-break between equal order keys.
  std::uint64_t Arrival = 0;

private:
  friend class TIvsItemManagerApplication;
  // The renderer's change of the definition, taken by the server's rule.
  void definitionReceived(TObject* sender, const TIvcNotification& notification);
};

// Sender is the manager for added and removed items, the manager's owner for
// updated ones. Source: 0 a change made through the receiving client or by
// code, 1 one committed by another client.
using TIvsItemEvent = Delegate<void(TObject* sender, TIvsItem& item, std::uint8_t source)>;

// Construction flags.
inline constexpr std::uint8_t ivsItemManagerWatchDefinitions = 1;
inline constexpr std::uint8_t ivsItemManagerDefinitionMap = 2;
inline constexpr std::uint8_t ivsItemManagerTrackDependencies = 4;

class TIvsItemManager : public TIvcAvlTree {
  IVRA_CLASS(TIvsItemManager)

  // Owner must be a live TIvsObject; its application's presentation client
  // is the manager's.
  TIvsItemManager(TIvsObject* owner, TClass itemClass, std::uint8_t flags);
  // Callbacks are dropped first, so none fires during teardown; then every
  // item is freed.
  ~TIvsItemManager() override;

  // Takes ownership of the item.
  virtual void AddItem(std::unique_ptr<TIvsItem> item) = 0;
  // Takes the item out without freeing it (the item is being freed).
  virtual void RemoveItem(TIvsItem& item) = 0;
  virtual bool FindItem(const TIvpObject* definition, TIvsItem*& item) const = 0;

  // A new item of the tree's own node storage, for a caller to build and add.
  template <class T>
  [[nodiscard]] std::unique_ptr<T> NewItem() {
    return MakeNode<T>();
  }

  // FindItem, asserting success.
  [[nodiscard]] TIvsItem& GetItem(const TIvpObject* definition) const;
  // Every item in tree order.
  void GetItems(TIvcInstanceDynArray& items) const;
  void Clear() override;

  [[nodiscard]] bool Clearing() const noexcept { return clearing_; }
  [[nodiscard]] TIvsObject& Owner() const noexcept { return *owner_; }
  [[nodiscard]] TIvcStorageAbstractClient& PresentationClient() const noexcept { return *presentationClient_; }
  [[nodiscard]] TClass ItemClass() const noexcept { return itemClass_; }

  TIvsItemEvent OnItemAdded;
  TIvsItemEvent OnItemUpdated;
  TIvsItemEvent OnItemRemoved;

protected:
  // One subscription to renderer changes of any presentation object; the
  // item of the changed object hears of it.
  void watchDefinitions();
  void definitionChanged(TObject* sender, const TIvcNotification& notification);

  bool clearing_ = false;
  bool watchDefinitions_;
  TClass itemClass_;
  TIvsObject* owner_;
  TIvcStorageAbstractClient* presentationClient_;
  TIvcSubscriptionId definitionClassSubscription_;
};

class TIvsItemManagerWrapper : public TIvsItemManager {
  IVRA_CLASS(TIvsItemManagerWrapper)

  TIvsItemManagerWrapper(TIvsObject* owner, TClass itemClass, std::uint8_t flags);
  ~TIvsItemManagerWrapper() override;

  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  // Wrapper items are built by their callers, never by the tree.
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;
  void AddItem(std::unique_ptr<TIvsItem> item) override;
  void RemoveItem(TIvsItem& item) override;
  bool FindItem(const TIvpObject* definition, TIvsItem*& item) const override;
};

class TIvsItemManagerApplication : public TIvsItemManager {
  IVRA_CLASS(TIvsItemManagerApplication)

  // Subscribes at once. The order expression (may be null) is bound to the
  // domain client and class.
  TIvsItemManagerApplication(TIvsObject* owner, TClass itemClass, TClass domainClass,
                             IntrusivePtr<TIvcScriptExpression> orderExpression, std::uint8_t flags);
  ~TIvsItemManagerApplication() override;

  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  // An item of the item class mirroring the object given as key.
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;
  void Clear() override;
  void AddItem(std::unique_ptr<TIvsItem> item) override;
  void RemoveItem(TIvsItem& item) override;
  bool FindItem(const TIvpObject* definition, TIvsItem*& item) const override;

  // The item of the object, made when missing.
  TIvsItem& AddObject(TObject* object, std::uint8_t source, bool& added);
  [[nodiscard]] TIvsItem* FindItemByObject(const TObject* object) const;
  // Asserts that there is one.
  [[nodiscard]] TIvsItem& GetItemByObject(const TObject* object) const;
  // Frees the object's item; nothing when there is none.
  void RemoveObject(TObject* object, std::uint8_t source);
  void RefreshItem(TIvsItem& item, std::uint8_t source);
  // Exchange the order values of the item and its neighbour, when the order
  // expression is an attribute read from an object. Neighbours with equal
  // values cannot be told apart by exchanging them: every item's value is
  // first renumbered by its rank, when the attribute holds integers.
  void MoveUp(TIvsItem& item);
  void MoveDown(TIvsItem& item);
  // The item's index in the order (the first is 0); its Position without an
  // order expression.
  [[nodiscard]] std::size_t Rank(const TIvsItem& item) const;

  virtual void ObjectUpdated(TObject* sender, const TIvcNotification& notification);
  virtual void Subscribe();
  virtual void Unsubscribe();

  [[nodiscard]] TIvcStorageAbstractClient& DomainClient() const noexcept { return *domainClient_; }
  [[nodiscard]] TClass DomainClass() const noexcept { return domainClass_; }
  [[nodiscard]] TIvcScriptExpression* OrderExpression() const noexcept { return orderExpression_.get(); }
  // Null unless the manager tracks value dependencies.
  [[nodiscard]] TIvcInstanceValueDependencyTree* DependencyTree() const noexcept { return dependencies_.get(); }

protected:
  void objectDestroyed(TObject* sender, const TIvcNotification& notification);
  // With tracking: every item whose recorded values the change or
  // destruction of `object` affects is refreshed; answers them.
  TIvcInstanceDynArray refreshAffected(TObject* object, TIvcInstanceState state, std::uint8_t source);
  void forgetDependencies(TIvsItem& item);
  // Items in position order.
  [[nodiscard]] const std::vector<TIvsItem*>& ordered() const noexcept { return order_; }
  static constexpr std::size_t kNotInOrder = static_cast<std::size_t>(-1);
  // The item's index in the order; kNotInOrder when it is not there.
  [[nodiscard]] std::size_t indexOf(const TIvsItem& item) const;
  // Take an item out of the order and put it back by its order key, arrival
  // breaking ties; both answer the index. Taking out an item that is not in
  // the order answers kNotInOrder.
  std::size_t takeOutOfOrder(const TIvsItem& item);
  std::size_t putInOrder(TIvsItem& item);
  // The item now at `at` takes a position after its predecessor's; the items
  // after it move on only until a gap leaves room. Every item moved is noted
  // in `moved` (with its position before) and hears PositionChanged.
  void makeRoom(std::size_t at, std::vector<std::pair<TIvsItem*, std::int32_t>>& moved);
  // The items now at [first, last] share the positions they held among
  // themselves, in their new order: a change of value moves no one else.
  void rotate(std::size_t first, std::size_t last, const TIvsItem& subject);
  void computeOrderKey(TIvsItem& item, TIvcDataContainer& key) const;
  void exchange(TIvsItem& item, int step);

  TIvcStorageAbstractClient* domainClient_;
  TClass domainClass_;
  IntrusivePtr<TIvcScriptExpression> orderExpression_;
  std::unique_ptr<std::unordered_map<const TIvpObject*, TIvsItem*>> definitionMap_;
  std::unique_ptr<TIvcInstanceValueDependencyTree> dependencies_;
  bool destroying_ = false;
  std::uint64_t arrivals_ = 0;
  // With an order expression: the items sorted as their positions go, kept
  // in step as items come, go and change their keys, so that a change moves
  // only the positions between its old and new place.
  std::vector<TIvsItem*> order_;
  TIvcSubscriptionId updateSubscription_;
  TIvcSubscriptionId deleteSubscription_;
};

// Every object of the domain class that the filter accepts is an item.
class TIvsItemManagerMonitored : public TIvsItemManagerApplication {
  IVRA_CLASS(TIvsItemManagerMonitored)

  // Adds every accepted object already stored, in the store's order.
  TIvsItemManagerMonitored(TIvsObject* owner, TClass itemClass, TClass domainClass,
                           IntrusivePtr<TIvcInstanceFilter> filter, IntrusivePtr<TIvcScriptExpression> orderExpression,
                           TIvsItemEvent onItemAdded, std::uint8_t flags);
  ~TIvsItemManagerMonitored() override;

  void ObjectUpdated(TObject* sender, const TIvcNotification& notification) override;
  void Subscribe() override;
  void Unsubscribe() override;
  void RemoveItem(TIvsItem& item) override;

  // Of the domain class and accepted by the filter.
  [[nodiscard]] bool Belongs(TObject* object) const;

private:
  void objectCreated(TObject* sender, const TIvcNotification& notification);

  IntrusivePtr<TIvcInstanceFilter> filter_;
  TIvcSubscriptionId insertSubscription_;
};

// Registers application managers as containers that enumerate the objects
// their items mirror and know their metadata, so queries and expressions run
// over what a manager shows. Called once by the layer's registration.
void registerItemManagerContainers();

// The caller adds and removes objects with AddObject and RemoveObject.
class TIvsItemManagerManual : public TIvsItemManagerApplication {
  IVRA_CLASS(TIvsItemManagerManual)
  using TIvsItemManagerApplication::TIvsItemManagerApplication;
};

} // namespace Ivra
