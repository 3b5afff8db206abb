/*
 * Implements sets of objects ordered by address, and a monitor that turns a container's
 * notifications about a class into callbacks. In the tree an object's address is the key and the
 * object itself the data: AddressOrder ranks it, CreateNode wraps it in a node, and ReleaseNode
 * deletes it when the tree owns its objects. registerObjectAvlTrees publishes the tree's
 * enumeration in the container repository. The monitor looks its container up in that same
 * repository, so Init has to run before a handler is set, and each handler then holds one
 * subscription until it is replaced or finalized.
 */
#include "Frameworks/Core/Containers/ObjectAvlTrees.h"

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Containers.ObjectAvlTrees";

// CompareKey delegates to this functor, so lookups through the virtual slot and through the
// template calls follow one order. Only addresses are compared; the object behind the key is not
// read.
struct AddressOrder {
  int operator()(const void* key, const TIvcAvlTreeNode* node) const noexcept {
    const auto a = reinterpret_cast<std::uintptr_t>(key);
    const auto b = reinterpret_cast<std::uintptr_t>(static_cast<const TIvcObjectAvlTreeNode*>(node)->Object);
    // Subtracting the addresses themselves could overflow an int. With a = 0x20 and b = 0x10 this
    // gives 1 - 0 = 1.
    return (a > b) - (a < b);
  }
};

std::unique_ptr<TIvcObjectEnumerationClass> enumerateObjectTree(const TIvcEnumerationRequest& request) {
  // Guards the static_cast below, which would otherwise treat some other container as a tree.
  IVC_ASSERT(request.Context && request.Context->inheritsFrom(&TIvcAbstractObjectAvlTree::classRecord));
  return std::make_unique<TIvcAbstractObjectAvlTree::TEnumerationClass>(
      *static_cast<const TIvcAbstractObjectAvlTree*>(request.Context), request);
}

} // namespace

IVRA_DEFINE_CLASS(TIvcObjectAvlTreeNode, TIvcAvlTreeNode, "Ivra.Core.Containers.ObjectAvlTrees");
IVRA_DEFINE_CLASS(TIvcAbstractObjectAvlTree, TIvcAvlTree, "Ivra.Core.Containers.ObjectAvlTrees");
IVRA_DEFINE_CLASS(TIvcObjectAvlTree, TIvcAbstractObjectAvlTree, "Ivra.Core.Containers.ObjectAvlTrees");

constinit const ClassRecord TIvcAbstractObjectAvlTree::TEnumerationClass::classRecord{
    "TIvcAbstractObjectAvlTree.TEnumerationClass", "Ivra.Core.Containers.ObjectAvlTrees",
    &TIvcObjectEnumerationClass::classRecord, nullptr};

// --- TIvcAbstractObjectAvlTree ---

TIvcAbstractObjectAvlTree::TEnumerationClass::TEnumerationClass(const TIvcAbstractObjectAvlTree& tree,
                                                                const TIvcEnumerationRequest& request)
    : TIvcObjectEnumerationClass(tree.ItemClass(), request, TIvcEnumerationStep::bind<&TEnumerationClass::step>(this)),
      walk_(tree) {
  // walk_ is a member and is built only after the base class has received the step delegate, so it
  // is positioned here in the body.
  walk_.Reset(false);
}

bool TIvcAbstractObjectAvlTree::TEnumerationClass::step(TObject*& object) {
  if (!walk_.MoveNext()) return false;
  object = static_cast<TIvcObjectAvlTreeNode*>(walk_.Current())->Object;
  return true;
}

TIvcAbstractObjectAvlTree::TIvcAbstractObjectAvlTree(TClass nodeClass, bool ownsObjects, TClass itemClass)
    : ownsObjects_(ownsObjects), itemClass_(itemClass), nodeClass_(nodeClass) {
  // Has to precede the assertion, which dereferences nodeClass_. The factory is demanded because
  // CreateNode makes nodes of a custom class through create().
  if (!nodeClass_) nodeClass_ = &TIvcObjectAvlTreeNode::classRecord;
  IVC_ASSERT(nodeClass_->inheritsFrom(&TIvcObjectAvlTreeNode::classRecord) && nodeClass_->factory);
}

TIvcAbstractObjectAvlTree::~TIvcAbstractObjectAvlTree() {
  // Must happen here: once the base destructor runs, virtual calls no longer reach this class's
  // ReleaseNode, the place where owned objects are deleted.
  Clear();
}

int TIvcAbstractObjectAvlTree::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  return AddressOrder()(key, node);
}

std::unique_ptr<TIvcAvlTreeNode> TIvcAbstractObjectAvlTree::CreateNode(const void*, void* data) {
  // The plain node class is built in the tree's pool; a node class of a
  // subclass's own is made by its class record.
  std::unique_ptr<TIvcAvlTreeNode> node;
  if (nodeClass_ == &TIvcObjectAvlTreeNode::classRecord)
    node = MakeNode<TIvcObjectAvlTreeNode>();
  else
    node.reset(static_cast<TIvcAvlTreeNode*>(nodeClass_->create().release()));
  static_cast<TIvcObjectAvlTreeNode*>(node.get())->Object = static_cast<TObject*>(data);
  return node;
}

std::int64_t TIvcAbstractObjectAvlTree::ReleaseNode(TIvcAvlTreeNode* node, void*, bool& remove) {
  auto* n = static_cast<TIvcObjectAvlTreeNode*>(node);
  if (ownsObjects_) {
    delete n->Object;
    n->Object = nullptr;
  }
  remove = true;
  return 1;
}

TObject* TIvcAbstractObjectAvlTree::FindObject(const TObject* object) const {
  const TIvcAvlTreeNode* node = FindWith(object, AddressOrder());
  return node ? static_cast<const TIvcObjectAvlTreeNode*>(node)->Object : nullptr;
}

std::unique_ptr<TIvcAbstractObjectAvlTree::TEnumerationClass> TIvcAbstractObjectAvlTree::GetEnumerator() const {
  return std::make_unique<TEnumerationClass>(*this, TIvcEnumerationRequest{});
}

// --- TIvcObjectAvlTree ---

bool TIvcObjectAvlTree::AddDuplicate(TIvcAvlTreeNode*, void*) {
  return false;
}

bool TIvcObjectAvlTree::Add(TObject* object) {
  // The same pointer serves as key and as data, which keeps a node's Object equal to the key it
  // was filed under.
  return AddWith(object, object, AddressOrder());
}

bool TIvcObjectAvlTree::Remove(TObject* object) {
  return RemoveWith(object, AddressOrder()) != 0;
}

void registerObjectAvlTrees() {
  // Only enumeration is supplied; the default-made delegates leave the rest unset.
  // TIvcInstanceMonitor::Init asserts on Subscribe and Unsubscribe, so it does not accept this
  // tree.
  TIvcContainerInfoRepository::Register(std::make_unique<TIvcContainerInfo>(
      &TIvcObjectAvlTree::classRecord, TIvcContainerInfo::TEnumerate::bind<&enumerateObjectTree>(),
      TIvcContainerInfo::TDeleteWhere(), TIvcContainerInfo::TSubscribe(), TIvcContainerInfo::TUnsubscribe(),
      TIvcContainerInfo::TApplyChange()));
}

// --- TIvcInstanceMonitor ---

TIvcInstanceMonitor::~TIvcInstanceMonitor() {
  // Releasing calls the container's unsubscribe handler, so the container must still be alive
  // while any id is held.
  if (CreatedId.SubscriptionId || ChangedId.SubscriptionId || DestroyedId.SubscriptionId) Finalize();
}

// Held ids belong to the container given here, so call Finalize before pointing the monitor at
// another one. A null container leaves Info null and fails the assertion.
void TIvcInstanceMonitor::Init(TObject* container, TClass cls, TIvcNotificationSources sources) {
  Container = container;
  Class = cls;
  Sources = sources;
  Info = container ? TIvcContainerInfoRepository::Find(container->classType()) : nullptr;
  IVC_ASSERT(Info && Info->Subscribe && Info->Unsubscribe);
}

void TIvcInstanceMonitor::release(TIvcSubscriptionId& id) {
  if (id.SubscriptionId != 0) Info->Unsubscribe(Container, id);
  id = {};
}

void TIvcInstanceMonitor::subscribe(TIvcInstanceState state, TIvcNotificationHandler handler, TIvcSubscriptionId& id) {
  TIvcSubscriptionRequest request;
  // The null instance makes this a class subscription, and false for explicitOnly lets implicit
  // notifications through as well.
  request.Init(nullptr, Class, state, Sources, false, nullptr, handler);
  Info->Subscribe(Container, request, id);
}

void TIvcInstanceMonitor::SetOnCreated(TInstanceEvent method) {
  // The old subscription goes first, while its id is still known. The method is stored before
  // subscribing, so created() finds it set.
  release(CreatedId);
  OnCreated = method;
  if (method)
    subscribe(TIvcInstanceState::ivcInstanceCreated,
              TIvcNotificationHandler::bind<&TIvcInstanceMonitor::created>(this), CreatedId);
}

void TIvcInstanceMonitor::SetOnChanged(TChangeEvent method) {
  release(ChangedId);
  OnChanged = method;
  if (method)
    subscribe(TIvcInstanceState::ivcInstanceChanged,
              TIvcNotificationHandler::bind<&TIvcInstanceMonitor::changed>(this), ChangedId);
}

void TIvcInstanceMonitor::SetOnDestroyed(TInstanceEvent method) {
  release(DestroyedId);
  OnDestroyed = method;
  if (method)
    subscribe(TIvcInstanceState::ivcInstanceDestroyed,
              TIvcNotificationHandler::bind<&TIvcInstanceMonitor::destroyed>(this), DestroyedId);
}

void TIvcInstanceMonitor::created(TObject*, const TIvcNotification& notification) {
  // Needs no check for an unset method: SetOnCreated subscribes only with a set one and releases
  // the subscription before replacing it.
  OnCreated(notification.Instance);
}

void TIvcInstanceMonitor::changed(TObject*, const TIvcNotification& notification) {
  OnChanged(notification.Instance, notification.OldValues);
}

void TIvcInstanceMonitor::destroyed(TObject*, const TIvcNotification& notification) {
  OnDestroyed(notification.Instance);
}

void TIvcInstanceMonitor::EnumerateExisting() {
  // Does nothing before Init, without a created handler, or for a container that cannot be
  // enumerated, so set the handler first.
  if (!Info || !Info->Enumerate || !OnCreated) return;
  TIvcEnumerationRequest request;
  request.Init(Container, Class, nullptr, nullptr, nullptr, 0, {});
  auto enumeration = Info->Enumerate(request);
  while (enumeration->MoveNext()) OnCreated(enumeration->Current());
}

void TIvcInstanceMonitor::Finalize() {
  // Without Info nothing was ever subscribed. Repeated calls do no harm, since release empties
  // each id; the stored methods stay as they are.
  if (!Info) return;
  release(CreatedId);
  release(ChangedId);
  release(DestroyedId);
}

} // namespace Ivra
