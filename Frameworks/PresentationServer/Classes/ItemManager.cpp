/*
 * Keeps lists of items in step with the objects they stand for and tells listeners when items
 * come, change or go. Items are nodes of a tree keyed by pointer: the presentation object in a
 * wrapper manager, the domain object in an application manager. In the latter, store notifications
 * lead to AddObject, RefreshItem or RemoveObject, which keep the tree, the definition map, the
 * recorded dependencies and order_ in agreement. The tree serves lookup, while order_ gives the
 * rank from which positions follow. An application manager ends its domain subscriptions before it
 * frees its items.
 */
#include "Frameworks/PresentationServer/Classes/ItemManager.h"

#include <algorithm>

#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Containers/Info.h"
#include "Frameworks/Core/MetaContainers/Info.h"
#include "Frameworks/Core/MetaContainers/InstanceValueDependencies.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Core/Scripting/Expressions.h"
#include "Frameworks/Presentation/Classes/Definitions.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Input.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.PresentationServer.ItemManager";

// Compares addresses as integers, because C++ leaves the relational order of pointers to unrelated
// objects unspecified. The order has no meaning beyond being consistent, which is what the tree
// search needs.
int comparePointers(const void* a, const void* b) {
  const auto x = reinterpret_cast<std::uintptr_t>(a);
  const auto y = reinterpret_cast<std::uintptr_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// A range test: it relies on the integer kinds lying side by side in the enumeration, from
// Ordinal8U to Ordinal64S.
bool isInteger(TIvcDataKind kind) { return kind >= TIvcDataKind::Ordinal8U && kind <= TIvcDataKind::Ordinal64S; }

// The mirrored objects, in the tree's order.
std::unique_ptr<TIvcObjectEnumerationClass> enumerateManager(const TIvcEnumerationRequest& request) {
  // The cast is unchecked: the context must be an application manager, the class this function is
  // registered for below.
  const auto& manager = *static_cast<const TIvsItemManagerApplication*>(request.Context);
  TIvcInstanceDynArray objects;
  objects.reserve(manager.Count());
  auto walk = manager.GetEnumerator();
  while (walk->MoveNext()) objects.push_back(static_cast<TIvsItem*>(walk->Current())->KeyObject);
  return TIvcObjectEnumerationClass::CreateFromArray(std::move(objects), request);
}

const TIvcMetadataClass* managerMetadata(TObject* container, TClass instanceClass) {
  auto* manager = static_cast<TIvsItemManagerApplication*>(container);
  IVC_ASSERT(manager->Owner().Application().DomainClient());
  return &manager->DomainClient().Catalogue().GetMetadataByInstanceClass(instanceClass);
}
} // namespace

// Enumeration and metadata are the two operations supplied; the delete, subscribe, unsubscribe and
// change delegates are passed empty.
void registerItemManagerContainers() {
  TIvcContainerInfoRepository::Register(std::make_unique<TIvcMetaContainerInfo>(
      &TIvsItemManagerApplication::classRecord, TIvcContainerInfo::TEnumerate::bind<&enumerateManager>(),
      TIvcContainerInfo::TDeleteWhere{}, TIvcContainerInfo::TSubscribe{}, TIvcContainerInfo::TUnsubscribe{},
      TIvcContainerInfo::TApplyChange{}, TIvcMetaContainerInfo::TGetMetadata::bind<&managerMetadata>()));
}

IVRA_DEFINE_CLASS(TIvsItem, TIvcAvlTreeNode, "Ivra.PresentationServer.ItemManager");
IVRA_DEFINE_CLASS(TIvsItemManager, TIvcAvlTree, "Ivra.PresentationServer.ItemManager");
IVRA_DEFINE_CLASS(TIvsItemManagerWrapper, TIvsItemManager, "Ivra.PresentationServer.ItemManager");
IVRA_DEFINE_CLASS(TIvsItemManagerApplication, TIvsItemManager, "Ivra.PresentationServer.ItemManager");
IVRA_DEFINE_CLASS(TIvsItemManagerMonitored, TIvsItemManagerApplication, "Ivra.PresentationServer.ItemManager");
IVRA_DEFINE_CLASS(TIvsItemManagerManual, TIvsItemManagerApplication, "Ivra.PresentationServer.ItemManager");

// --- TIvsItem ---

TIvsItem::~TIvsItem() {
  // An item that never joined a manager has no subscription to end, no list to leave and nobody to
  // tell.
  if (!Manager) return;
  TIvcSubscriptionId::Unsubscribe(DefinitionSubscription, &Manager->PresentationClient());
  // RemoveObject and the rollback in AddObject set Removed after taking the item out themselves,
  // so the destructor must neither extract it nor announce it again.
  if (Removed) return;
  Removed = true;
  // During a clear the tree is already discarding its nodes, so the item must not extract itself
  // from it. The removal is still announced below if a handler is set. By now the derived part of
  // the item is gone, so handlers can use its TIvsItem members but no overrides.
  if (!Manager->Clearing()) Manager->RemoveItem(*this);
  if (Manager->OnItemRemoved) Manager->OnItemRemoved(Manager, *this, 0);
}

TIvsItem& TIvsItem::Init(std::unique_ptr<TIvsItem> item, TIvsItemManager& manager, TIvpObject* definition,
                         std::uint32_t tag) {
  TIvsItem& result = *item;
  // The definition is the tree key in a wrapper manager, so it must be set before AddItem inserts
  // the node.
  result.Definition = definition;
  manager.AddItem(std::move(item));
  result.Tag = tag;
  return result;
}

// Target of the subscription AddObject makes for a single item. The sender is known to concern
// this item, so no lookup is needed, unlike in TIvsItemManager::definitionChanged.
void TIvsItem::definitionReceived(TObject* sender, const TIvcNotification& notification) {
  IvsTakeInput(Manager->Owner(), nullptr, [&] { DefinitionUpdated(sender, notification); });
}

// The default leaves the pointer as AddObject passed it, which is null. Such an item gets neither
// a definition subscription nor an entry in the definition map.
void TIvsItem::CreateDefinition(TIvpObject*&) {}
void TIvsItem::DefinitionUpdated(TObject*, const TIvcNotification&) {}
void TIvsItem::PositionChanged() {}
void TIvsItem::DependencyChanged() {}
void TIvsItem::ObjectUpdated() {}

// --- TIvsItemManager ---

TIvsItemManager::TIvsItemManager(TIvsObject* owner, TClass itemClass, std::uint8_t flags)
    : watchDefinitions_(flags & ivsItemManagerWatchDefinitions), itemClass_(itemClass), owner_(owner) {
  // Derived constructors use the owner in their own initializers; they may do so because this
  // check has run by then.
  IVC_ASSERT(owner && owner->inheritsFrom(&TIvsObject::classRecord));
  presentationClient_ = &owner->Application().PresentationClient();
}

TIvsItemManager::~TIvsItemManager() {
  OnItemAdded = {};
  OnItemUpdated = {};
  OnItemRemoved = {};
  TIvcSubscriptionId::Unsubscribe(definitionClassSubscription_, presentationClient_);
  TIvsItemManager::Clear();
}

// The flag tells item destructors not to extract themselves. Its former value is put back, also on
// an exception, so a clear nested in another leaves the outer one still marked as running.
void TIvsItemManager::Clear() {
  const bool was = clearing_;
  clearing_ = true;
  try {
    TIvcAvlTree::Clear();
  } catch (...) {
    clearing_ = was;
    throw;
  }
  clearing_ = was;
}

TIvsItem& TIvsItemManager::GetItem(const TIvpObject* definition) const {
  TIvsItem* item = nullptr;
  IVC_ASSERT(FindItem(definition, item));
  return *item;
}

// Appends to the array without emptying it first. What it adds are the items themselves, not the
// objects they mirror.
void TIvsItemManager::GetItems(TIvcInstanceDynArray& items) const {
  auto walk = GetEnumerator();
  while (walk->MoveNext()) items.push_back(walk->Current());
}

// Changes made through the manager's own presentation client are left out, so the server does not
// take its own writes to a definition for input.
void TIvsItemManager::watchDefinitions() {
  TIvcSubscriptionBuilder::ForClass(&TIvpObject::classRecord)
      .On(presentationClient_)
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsItemManager::definitionChanged>(this),
                 definitionClassSubscription_);
}

void TIvsItemManager::definitionChanged(TObject* sender, const TIvcNotification& notification) {
  TIvsItem* item = nullptr;
  // The subscription covers the whole class, so changes of objects that have no item here arrive
  // too and are dropped.
  if (!FindItem(static_cast<TIvpObject*>(notification.Instance), item)) return;
  IvsTakeInput(*owner_, nullptr, [&] { item->DefinitionUpdated(sender, notification); });
}

// --- TIvsItemManagerWrapper ---

TIvsItemManagerWrapper::TIvsItemManagerWrapper(TIvsObject* owner, TClass itemClass, std::uint8_t flags)
    : TIvsItemManager(owner, itemClass, flags) {
  // One class-wide subscription is enough here: the definition is the tree key, so finding the
  // changed object's item is a plain tree search.
  if (watchDefinitions_) watchDefinitions();
}

TIvsItemManagerWrapper::~TIvsItemManagerWrapper() { TIvsItemManager::Clear(); }

int TIvsItemManagerWrapper::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  // An item's Definition must therefore stay unchanged while it is in the tree, or searches would
  // miss it.
  return comparePointers(key, static_cast<const TIvsItem*>(node)->Definition);
}

std::unique_ptr<TIvcAvlTreeNode> TIvsItemManagerWrapper::CreateNode(const void*, void*) {
  IVC_ASSERT_MSG(false, "This method must never be called");
  return nullptr;
}

void TIvsItemManagerWrapper::AddItem(std::unique_ptr<TIvsItem> item) {
  // An item belongs to one manager at a time; one that already has a manager is refused.
  IVC_ASSERT(!item->Manager);
  TIvsItem& added = *item;
  added.Manager = this;
  std::unique_ptr<TIvcAvlTreeNode> node(item.release());
  InsertNode(added.Definition, std::move(node), 1);
  if (OnItemAdded) OnItemAdded(this, added, 0);
}

void TIvsItemManagerWrapper::RemoveItem(TIvsItem& item) {
  std::unique_ptr<TIvcAvlTreeNode> node;
  // Extract hands ownership to the local pointer. Were it left there, leaving this method would
  // destroy an item whose destructor is already running and has called us.
  Extract(item.Definition, node);
  (void)node.release();  // the item is being freed by its caller
}

bool TIvsItemManagerWrapper::FindItem(const TIvpObject* definition, TIvsItem*& item) const {
  item = static_cast<TIvsItem*>(Find(definition));
  return item != nullptr;
}

// --- TIvsItemManagerApplication ---

TIvsItemManagerApplication::TIvsItemManagerApplication(TIvsObject* owner, TClass itemClass, TClass domainClass,
                                                       IntrusivePtr<TIvcScriptExpression> orderExpression,
                                                       std::uint8_t flags)
    : TIvsItemManager(owner, itemClass, flags),
      domainClient_(owner->Application().DomainClient()),
      domainClass_(domainClass),
      orderExpression_(std::move(orderExpression)) {
  IVC_ASSERT(domainClient_);
  IVC_ASSERT(itemClass && itemClass->inheritsFrom(&TIvsItem::classRecord));
  // The expression is bound to the domain class's metadata before anything is evaluated, since
  // AddObject computes an order key for each new item.
  if (orderExpression_)
    orderExpression_->Bind(domainClient_, &domainClient_->Catalogue().GetMetadataByInstanceClass(domainClass));
  if (flags & ivsItemManagerDefinitionMap) {
    definitionMap_ = std::make_unique<std::unordered_map<const TIvpObject*, TIvsItem*>>();
    // The class-wide watch is used only together with the map, because each notification needs a
    // lookup by definition. Without the map, AddObject subscribes to each definition separately.
    if (watchDefinitions_) watchDefinitions();
  }
  if (flags & ivsItemManagerTrackDependencies)
    dependencies_ = std::make_unique<TIvcInstanceValueDependencyTree>(domainClient_);
  // Must come after the dependency tree is made, because Subscribe chooses the class to watch by
  // whether that tree exists. The qualified call reflects that an override in a derived class
  // cannot be reached from here; the monitored manager adds its own subscription in its
  // constructor.
  TIvsItemManagerApplication::Subscribe();
}

TIvsItemManagerApplication::~TIvsItemManagerApplication() {
  // From here on forgetDependencies, makeRoom and rotate do nothing, so teardown neither edits the
  // dependency tree nor moves positions.
  destroying_ = true;
  TIvsItemManagerApplication::Unsubscribe();
  OnItemAdded = {};
  OnItemUpdated = {};
  OnItemRemoved = {};
  order_.clear();
  // While this part still stands, so that items leaving see a whole manager.
  TIvsItemManager::Clear();
}

// The tree is sorted by the address of the mirrored object. Enumerating it therefore does not
// follow Position; order_ does.
int TIvsItemManagerApplication::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  return comparePointers(key, static_cast<const TIvsItem*>(node)->KeyObject);
}

std::unique_ptr<TIvcAvlTreeNode> TIvsItemManagerApplication::CreateNode(const void* key, void*) {
  std::unique_ptr<TObject> made = itemClass_->create();
  // The static cast relies on the constructor's assertion that the item class inherits from
  // TIvsItem. Ownership passes from one pointer to the other without a gap.
  auto item = std::unique_ptr<TIvsItem>(static_cast<TIvsItem*>(made.release()));
  item->KeyObject = const_cast<TObject*>(static_cast<const TObject*>(key));
  return item;
}

void TIvsItemManagerApplication::Clear() {
  // Items leaving during a clear do not take themselves out one by one.
  order_.clear();
  TIvsItemManager::Clear();
  // The entries point at items that have just been freed, so they must not outlive the clear.
  if (!destroying_ && definitionMap_) definitionMap_->clear();
}

void TIvsItemManagerApplication::AddItem(std::unique_ptr<TIvsItem>) {
  IVC_ASSERT_MSG(false, "Item cannot be added manually");
}

// Reached from the item's destructor when an item is freed directly. It has to leave the tree, the
// map, the dependency records and order_, since each of them would otherwise keep a pointer to
// freed memory.
void TIvsItemManagerApplication::RemoveItem(TIvsItem& item) {
  std::unique_ptr<TIvcAvlTreeNode> node;
  Extract(item.KeyObject, node);
  (void)node.release();  // the item is being freed by its caller
  if (definitionMap_) definitionMap_->erase(item.Definition);
  forgetDependencies(item);
  (void)takeOutOfOrder(item);  // a gap: nobody else moves
}

bool TIvsItemManagerApplication::FindItem(const TIvpObject* definition, TIvsItem*& item) const {
  item = nullptr;
  if (definitionMap_) {
    auto found = definitionMap_->find(definition);
    if (found != definitionMap_->end()) item = found->second;
    return item != nullptr;
  }
  // The tree is keyed by domain object, so without the map a search by definition has to walk the
  // items, at a cost that grows with their number.
  auto walk = GetEnumerator();
  while (walk->MoveNext()) {
    auto* candidate = static_cast<TIvsItem*>(walk->Current());
    if (candidate->Definition == definition) {
      item = candidate;
      return true;
    }
  }
  return false;
}

// Without an order expression the key stays empty. With tracking, the values read are chained to
// item.DependencyChain, which is why RefreshItem forgets the old chain before it calls this.
void TIvsItemManagerApplication::computeOrderKey(TIvsItem& item, TIvcDataContainer& key) const {
  key.Init();
  if (!orderExpression_) return;
  if (!dependencies_) {
    orderExpression_->Eval(domainClient_, item.KeyObject, key);
    return;
  }
  // Every value read is recorded against the item, so that a change of any
  // of them (in whatever object) refreshes it.
  TIvcScriptEvaluationContext context;
  context.Init(item.KeyObject, dependencies_.get(), &item, item.DependencyChain, false);
  orderExpression_->Evaluate(context);
  key = context.Value;
}

void TIvsItemManagerApplication::forgetDependencies(TIvsItem& item) {
  if (dependencies_ && !destroying_ && item.DependencyChain) dependencies_->RemoveChain(item.DependencyChain);
}

TIvcInstanceDynArray TIvsItemManagerApplication::refreshAffected(TObject* object, TIvcInstanceState state,
                                                                 std::uint8_t source) {
  TIvcInstanceDynArray owners;
  if (!dependencies_) return owners;
  // The owners are collected before the first refresh, because RefreshItem drops and records
  // dependencies in the very tree being asked. The casts hold because computeOrderKey registers
  // the item itself as owner. Callers use the returned list to avoid telling an item twice.
  dependencies_->GetAffectedOwners(object, state, owners);
  for (TObject* owner : owners) RefreshItem(*static_cast<TIvsItem*>(owner), source);
  return owners;
}

namespace {

// Sorts by key, then by arrival: of two items with key 5 and arrivals 2 and 7, the one with 2
// comes first. Arrival numbers are handed out once per manager, so two different items in the
// order never tie, and a binary search can land on exactly one.
bool precedes(const TIvsItem* a, const TIvsItem* b) {
  const int c = a->OrderKey.Compare(b->OrderKey);
  return c != 0 ? c < 0 : a->Arrival < b->Arrival;
}

} // namespace

std::size_t TIvsItemManagerApplication::indexOf(const TIvsItem& item) const {
  if (!orderExpression_) return kNotInOrder;
  auto at = std::lower_bound(order_.begin(), order_.end(), &item, precedes);
  // An item whose key changed behind the order's back is still found.
  if (at == order_.end() || *at != &item) at = std::find(order_.begin(), order_.end(), &item);
  return at == order_.end() ? kNotInOrder : static_cast<std::size_t>(at - order_.begin());
}

// Positions are left alone, which is what creates a gap. Call it while the item still has the key
// it was sorted by, so that the binary search in indexOf can find it.
std::size_t TIvsItemManagerApplication::takeOutOfOrder(const TIvsItem& item) {
  const std::size_t index = indexOf(item);
  if (index != kNotInOrder) order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(index));
  return index;
}

std::size_t TIvsItemManagerApplication::putInOrder(TIvsItem& item) {
  if (!orderExpression_) return kNotInOrder;
  const auto at = std::upper_bound(order_.begin(), order_.end(), &item, precedes);
  // The index is worked out before the insertion, because inserting invalidates the iterator. The
  // item must not be in the order already.
  const auto index = static_cast<std::size_t>(at - order_.begin());
  order_.insert(at, &item);
  return index;
}

std::size_t TIvsItemManagerApplication::Rank(const TIvsItem& item) const {
  const std::size_t index = indexOf(item);
  // A negative Position would turn into a huge unsigned number, so it is raised to 0 first.
  return index == kNotInOrder ? static_cast<std::size_t>(std::max(item.Position, 0)) : index;
}

// Without gaps this is the whole renumbering of an arrival: the item takes
// its index and every item after it moves on by one. A gap stops the move.
void TIvsItemManagerApplication::makeRoom(std::size_t at, std::vector<std::pair<TIvsItem*, std::int32_t>>& moved) {
  if (destroying_ || at >= order_.size()) return;
  TIvsItem& placed = *order_[at];
  // With A at 0, B at 1 and C at 4, a new N at index 1 takes 1. B, still at 1, is not past N and
  // moves to 2. C at 4 is already past 2, so the loop stops and C stays.
  placed.Position = at == 0 ? 0 : order_[at - 1]->Position + 1;
  const std::size_t first = moved.size();
  for (std::size_t index = at + 1; index < order_.size(); ++index) {
    TIvsItem& item = *order_[index];
    const std::int32_t after = order_[index - 1]->Position;
    if (item.Position > after) break;
    moved.emplace_back(&item, item.Position);
    item.Position = after + 1;
  }
  // Items are told only after the new positions are all set, so a PositionChanged override sees a
  // settled order. Starting at first leaves out entries the caller's list held before this call.
  for (std::size_t i = first; i < moved.size(); ++i) moved[i].first->PositionChanged();
}

// Say A, B and C hold 0, 1 and 4, and A's value changes so that it goes last. The order is now B,
// C, A; the held positions, sorted, are 0, 1, 4, so B gets 0, C gets 1 and A gets 4. Positions
// outside the range are untouched. The subject is not sent PositionChanged, because RefreshItem
// calls its ObjectUpdated afterwards.
void TIvsItemManagerApplication::rotate(std::size_t first, std::size_t last, const TIvsItem& subject) {
  if (destroying_ || first > last || last >= order_.size()) return;
  std::vector<std::int32_t> positions;
  positions.reserve(last - first + 1);
  for (std::size_t index = first; index <= last; ++index) positions.push_back(order_[index]->Position);
  std::sort(positions.begin(), positions.end());
  std::vector<TIvsItem*> moved;
  for (std::size_t index = first; index <= last; ++index) {
    TIvsItem* item = order_[index];
    const std::int32_t position = positions[index - first];
    if (item->Position == position) continue;
    item->Position = position;
    if (item != &subject) moved.push_back(item);
  }
  for (TIvsItem* item : moved) item->PositionChanged();
}

TIvsItem& TIvsItemManagerApplication::AddObject(TObject* object, std::uint8_t source, bool& added) {
  bool created = false;
  // A missing node is made through CreateNode, which sets KeyObject. An existing item is returned
  // as it is, without a refresh; callers look at `added` to decide whether one is due.
  auto* item = static_cast<TIvsItem*>(FindOrAdd(object, 1, created));
  added = created;
  if (!created) return *item;
  item->Manager = this;
  // Must be set before putInOrder, which sorts by it when keys are equal.
  item->Arrival = ++arrivals_;
  // Declared outside the try block so that the handler can still undo the moves, even when a
  // PositionChanged override is what threw.
  std::vector<std::pair<TIvsItem*, std::int32_t>> moved;
  try {
    if (orderExpression_) {
      computeOrderKey(*item, item->OrderKey);
      // The position is settled before CreateDefinition runs, so an override can already build the
      // definition from it.
      makeRoom(putInOrder(*item), moved);
    }
    TIvpObject* definition = nullptr;
    item->CreateDefinition(definition);
    item->Definition = definition;
  } catch (...) {
    // A half-made item does not stay in the list. It was never announced,
    // so its going is not announced either: listeners never knew it. The
    // items it moved on go back where they were.
    std::unique_ptr<TIvcAvlTreeNode> node;
    Extract(object, node);
    forgetDependencies(*item);
    (void)takeOutOfOrder(*item);
    // Keeps the item's destructor from extracting it a second time and from announcing a removal.
    item->Removed = true;
    node.reset();
    // The old positions are all restored before the first item is told, so none of them sees a
    // half-restored order.
    for (auto& [other, position] : moved) other->Position = position;
    for (auto& [other, position] : moved) other->PositionChanged();
    throw;
  }
  if (watchDefinitions_ && !definitionMap_ && item->Definition) {
    TIvcSubscriptionBuilder::ForInstance(item->Definition)
        .On(presentationClient_)
        .When(TIvcInstanceState::ivcInstanceChanged)
        .Sources(ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&TIvsItem::definitionReceived>(item), item->DefinitionSubscription);
  }
  // Entered before OnItemAdded, so a handler can already find the item by its definition.
  if (definitionMap_ && item->Definition) (*definitionMap_)[item->Definition] = item;
  if (OnItemAdded) OnItemAdded(this, *item, source);
  return *item;
}

TIvsItem* TIvsItemManagerApplication::FindItemByObject(const TObject* object) const {
  return static_cast<TIvsItem*>(Find(object));
}

TIvsItem& TIvsItemManagerApplication::GetItemByObject(const TObject* object) const {
  TIvsItem* item = FindItemByObject(object);
  IVC_ASSERT(item);
  return *item;
}

// The item leaves the tree, map, dependencies and order before OnItemRemoved, so a handler can no
// longer find it but still receives a complete item, derived part included. Removed is set
// afterwards, so that freeing the node does not announce it again.
void TIvsItemManagerApplication::RemoveObject(TObject* object, std::uint8_t source) {
  std::unique_ptr<TIvcAvlTreeNode> node;
  Extract(object, node);
  if (!node) return;
  auto* item = static_cast<TIvsItem*>(node.get());
  if (definitionMap_ && item->Definition) definitionMap_->erase(item->Definition);
  forgetDependencies(*item);
  (void)takeOutOfOrder(*item);  // a gap: nobody else moves
  if (OnItemRemoved) OnItemRemoved(this, *item, source);
  item->Removed = true;
  node.reset();
}

void TIvsItemManagerApplication::RefreshItem(TIvsItem& item, std::uint8_t source) {
  forgetDependencies(item);
  if (orderExpression_) {
    TIvcDataContainer key;
    computeOrderKey(item, key);
    // The kind is compared as well, so a key that compares equal but has changed its kind is still
    // stored.
    if (key.Compare(item.OrderKey) != 0 || key.Kind != item.OrderKey.Kind) {
      // Taken out before OrderKey is overwritten, because the search goes by the old key, and put
      // back under the new one.
      const std::size_t from = takeOutOfOrder(item);
      item.OrderKey = key;
      const std::size_t to = putInOrder(item);
      // An item that was not in the order has no position to trade, so it is given room like an
      // arrival.
      if (from == kNotInOrder) {
        std::vector<std::pair<TIvsItem*, std::int32_t>> moved;
        makeRoom(to, moved);
      } else {
        rotate(std::min(from, to), std::max(from, to), item);
      }
    }
  }
  // Runs even when the key is unchanged, since other values of the object may have changed.
  item.ObjectUpdated();
  if (OnItemUpdated) OnItemUpdated(owner_, item, source);
}

void TIvsItemManagerApplication::ObjectUpdated(TObject*, const TIvcNotification& notification) {
  TIvsItem* item = FindItemByObject(notification.Instance);
  if (!dependencies_) {
    if (item) IvsChangeBlock(*presentationClient_, [&] { RefreshItem(*item, notification.Source); });
    return;
  }
  IvsChangeBlock(*presentationClient_, [&] {
    const TIvcInstanceDynArray refreshed =
        refreshAffected(notification.Instance, TIvcInstanceState::ivcInstanceChanged, notification.Source);
    // An item that was just refreshed has already heard ObjectUpdated. If the recorded values did
    // not involve this change, the changed object's own item is told through DependencyChanged
    // instead.
    if (item && std::find(refreshed.begin(), refreshed.end(), item) == refreshed.end()) item->DependencyChanged();
  });
}

void TIvsItemManagerApplication::objectDestroyed(TObject*, const TIvcNotification& notification) {
  // With tracking, an object without an item may still have supplied a value to another item's
  // key, so its destruction cannot be ignored.
  if (!dependencies_ && !FindItemByObject(notification.Instance)) return;
  IvsChangeBlock(*presentationClient_, [&] {
    // Removal comes first: it drops the item's dependencies, so the refresh that follows does not
    // touch the item of the destroyed object.
    RemoveObject(notification.Instance, notification.Source);
    refreshAffected(notification.Instance, TIvcInstanceState::ivcInstanceDestroyed, notification.Source);
  });
}

void TIvsItemManagerApplication::Subscribe() {
  // A tracked value may live in an object of any class.
  const TClass watched = dependencies_ ? &TObject::classRecord : domainClass_;
  const auto target = TIvcSubscriptionBuilder::ForClass(watched).On(domainClient_);
  target.When(TIvcInstanceState::ivcInstanceDestroyed)
      .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsItemManagerApplication::objectDestroyed>(this),
                 deleteSubscription_);
  // ObjectUpdated is virtual, so the monitored manager's override receives these notifications
  // through the same subscription.
  target.When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsItemManagerApplication::ObjectUpdated>(this),
                 updateSubscription_);
}

void TIvsItemManagerApplication::Unsubscribe() {
  TIvcSubscriptionId::Unsubscribe(deleteSubscription_, domainClient_);
  TIvcSubscriptionId::Unsubscribe(updateSubscription_, domainClient_);
}

void TIvsItemManagerApplication::MoveUp(TIvsItem& item) { exchange(item, -1); }
void TIvsItemManagerApplication::MoveDown(TIvsItem& item) { exchange(item, +1); }

void TIvsItemManagerApplication::exchange(TIvsItem& item, int step) {
  // Moving an item means writing its order value back, which is possible only when the expression
  // is a plain attribute and not a computed value.
  if (!orderExpression_ || !orderExpression_->inheritsFrom(&TIvcScriptExpressionAttribute::classRecord)) return;
  auto& expression = static_cast<TIvcScriptExpressionAttribute&>(*orderExpression_);
  if (!expression.Attribute) return;
  // A copy, so that the renumbering below keeps walking the same sequence even if order_ changes
  // while values are written.
  const std::vector<TIvsItem*> items = ordered();
  const std::size_t rank = indexOf(item);
  if (rank == kNotInOrder) return;
  // Signed arithmetic, so that moving up from rank 0 gives -1 and is refused instead of wrapping
  // round.
  const std::int64_t target = static_cast<std::int64_t>(rank) + step;
  if (target < 0 || target >= static_cast<std::int64_t>(items.size())) return;
  TIvsItem& other = *items[static_cast<std::size_t>(target)];

  // The object whose attribute holds an item's order value; null when none.
  auto holder = [&](TIvsItem& of) -> TObject* {
    TIvcDataContainer value;
    expression.Object->Eval(domainClient_, of.KeyObject, value);
    IVC_ASSERT(value.IsEmpty() || value.Kind == TIvcDataKind::Instance);
    return value.IsEmpty() ? nullptr : *static_cast<TObject* const*>(value.Raw());
  };
  TObject* first = holder(item);
  TObject* second = holder(other);
  // Without an object to hold either value there is nothing to exchange, and nothing has been
  // written yet.
  if (!first || !second) return;

  const TIvcMetadataAttribute& attribute = *expression.Attribute;
  IvsChangeBlock(*domainClient_, [&] {
    // Both keys are copied before any write, because an update arriving in between could change
    // the items' OrderKey.
    TIvcDataContainer firstKey = item.OrderKey;
    TIvcDataContainer secondKey = other.OrderKey;
    // Say A, B and C all hold 0 and A moves down. They are numbered 0, 1, 2; then A is given 1 and
    // B is given 0, so the order becomes B, A, C.
    if (firstKey.Compare(secondKey) == 0 && isInteger(attribute.DataKind())) {
      // Equal values: number every item by its rank, then exchange.
      std::int32_t number = 0;
      for (TIvsItem* each : items) {
        if (TObject* object = holder(*each))
          attribute.SetValue(domainClient_, object, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(number));
        // Counts items without a holder too, so the number stays equal to the rank used for the
        // two keys below.
        ++number;
      }
      firstKey = TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(static_cast<std::int32_t>(rank));
      secondKey = TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(static_cast<std::int32_t>(target));
    }
    // Only the attributes are written here. The items themselves move when the store reports the
    // change and RefreshItem recomputes their keys.
    attribute.SetValue(domainClient_, first, secondKey);
    attribute.SetValue(domainClient_, second, firstKey);
  });
}

// --- TIvsItemManagerMonitored ---

TIvsItemManagerMonitored::TIvsItemManagerMonitored(TIvsObject* owner, TClass itemClass, TClass domainClass,
                                                   IntrusivePtr<TIvcInstanceFilter> filter,
                                                   IntrusivePtr<TIvcScriptExpression> orderExpression,
                                                   TIvsItemEvent onItemAdded, std::uint8_t flags)
    : TIvsItemManagerApplication(owner, itemClass, domainClass, std::move(orderExpression), flags),
      filter_(std::move(filter)) {
  TIvcSubscriptionBuilder::ForClass(dependencies_ ? &TObject::classRecord : domainClass_)
      .On(domainClient_)
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsItemManagerMonitored::objectCreated>(this), insertSubscription_);
  // Set before the loop so that the objects already stored are announced as well. The subscription
  // above comes before the query; an object met both ways still gets one item, because AddObject
  // returns the existing one.
  OnItemAdded = onItemAdded;
  for (TObject* object : TIvcQueryBuilder::Select(domainClass_).From(domainClient_).ToArray()) {
    bool added = false;
    if (Belongs(object)) AddObject(object, 0, added);
  }
}

// The other two subscriptions are ended by the base destructor, whose call to Unsubscribe does not
// reach the override in this class.
TIvsItemManagerMonitored::~TIvsItemManagerMonitored() { TIvcSubscriptionId::Unsubscribe(insertSubscription_, domainClient_); }

bool TIvsItemManagerMonitored::Belongs(TObject* object) const {
  // The class is tested first, because with tracking notifications arrive for objects of any
  // class, and the filter should be given only those of the domain class.
  if (!object->inheritsFrom(domainClass_)) return false;
  return !filter_ || (*filter_)(domainClient_, object);
}

void TIvsItemManagerMonitored::ObjectUpdated(TObject*, const TIvcNotification& notification) {
  TObject* object = notification.Instance;
  const std::uint8_t source = notification.Source;
  IvsChangeBlock(*presentationClient_, [&] {
    // A change can carry an object out of the filter as well as into it. RemoveObject does nothing
    // if it had no item, but other items may still depend on its values and are refreshed.
    if (!Belongs(object)) {
      RemoveObject(object, source);
      refreshAffected(object, TIvcInstanceState::ivcInstanceChanged, source);
      return;
    }
    if (!dependencies_) {
      bool added = false;
      TIvsItem& item = AddObject(object, source, added);
      // A new item has just computed its key and position, so only one that existed before needs
      // the refresh.
      if (!added) RefreshItem(item, source);
      return;
    }
    // Affected items are refreshed before AddObject runs, so an item made by this same change is
    // not refreshed straight after its creation.
    const TIvcInstanceDynArray refreshed = refreshAffected(object, TIvcInstanceState::ivcInstanceChanged, source);
    bool added = false;
    TIvsItem& item = AddObject(object, source, added);
    if (!added && std::find(refreshed.begin(), refreshed.end(), &item) == refreshed.end()) item.DependencyChanged();
  });
}

void TIvsItemManagerMonitored::objectCreated(TObject*, const TIvcNotification& notification) {
  if (!Belongs(notification.Instance)) return;
  IvsChangeBlock(*presentationClient_, [&] {
    bool added = false;
    AddObject(notification.Instance, notification.Source, added);
  });
}

void TIvsItemManagerMonitored::Subscribe() { TIvsItemManagerApplication::Subscribe(); }

void TIvsItemManagerMonitored::Unsubscribe() {
  TIvsItemManagerApplication::Unsubscribe();
  TIvcSubscriptionId::Unsubscribe(insertSubscription_, domainClient_);
}

void TIvsItemManagerMonitored::RemoveItem(TIvsItem& item) {
  // Only the store decides what a monitored manager lists. An item freed
  // directly (its control was freed) cannot be refused from a destructor:
  // it leaves the list, and the object comes back with its next change.
  TIvsItemManagerApplication::RemoveItem(item);
}

} // namespace Ivra
