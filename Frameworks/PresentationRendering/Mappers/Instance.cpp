/*
 * Two ways of tying presentation objects to something else. The instance mapper scans a flat array
 * of slots, and the identifier map keeps two AVL trees in step: its own, ordered by object
 * address, and reverse_, ordered by identifier. Reverse nodes point at the nodes of the main tree,
 * so an entry enters the main tree first and leaves reverse_ first. The tree base class calls back
 * into CompareKey, CreateNode and ReleaseNode, and Add passes its values to CreateNode through the
 * untyped data pointer.
 */
#include "Frameworks/PresentationRendering/Mappers/Instance.h"

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Mappers.Instance";
constexpr std::string_view kUnit = "Ivra.PresentationRendering.Mappers.Instance";

// Yields -1, 0 or 1: 5 against 9 gives 0 - 1 = -1. A 64-bit difference cut down to int could lose
// its sign.
int compareUnsigned(std::uint64_t a, std::uint64_t b) noexcept {
  return (a > b) - (a < b);
}

// C++ leaves the order of unrelated pointers unspecified under <, so addresses are compared as
// integers.
std::uint64_t addressOf(const void* p) noexcept {
  return reinterpret_cast<std::uintptr_t>(p);
}

// What Add hands CreateNode.
struct TNewIdentifier {
  TIvpObject* Instance;
  std::uint64_t Identifier;
};

} // namespace

// --- instance mapper ---

void TIvrInstanceMapperBase::add(TIvpObject* instance, void* obj) {
  IVC_ASSERT_MSG(instance && obj, "Instance and object must be set");
  TMapNode* freeSlot = nullptr;
  // The scan runs to the end before a free slot is used, as the address may sit further on. With
  // slots [free, A], adding A again must overwrite the second; taking the first at once would
  // leave A mapped twice.
  for (TMapNode& node : map_) {
    // The same address under another identity belongs to a freed object:
    // its slot is the new object's now.
    if (node.Instance == instance) {
      node = {instance, instance->Identity(), obj};
      return;
    }
    if (!node.Instance && !freeSlot) freeSlot = &node;
  }
  if (freeSlot)
    *freeSlot = {instance, instance->Identity(), obj};
  else
    map_.push_back({instance, instance->Identity(), obj});
}

bool TIvrInstanceMapperBase::tryGet(const TIvpObject* instance, void*& obj) const {
  obj = nullptr;
  if (!instance) return false;
  for (const TMapNode& node : map_) {
    // The identity is read from the instance when the address matches, so the caller must pass an
    // object that is still alive.
    if (holds(node, instance)) {
      obj = node.Obj;
      return true;
    }
  }
  return false;
}

bool TIvrInstanceMapperBase::tryGetInstance(const void* obj, TIvpObject*& instance) const {
  instance = nullptr;
  if (!obj) return false;
  for (const TMapNode& node : map_) {
    if (node.Instance && node.Obj == obj) {
      instance = node.Instance;
      return true;
    }
  }
  return false;
}

void* TIvrInstanceMapperBase::get(const TIvpObject* instance) const {
  void* obj = nullptr;
  IVC_ASSERT_MSG(tryGet(instance, obj), "Instance is not mapped");
  return obj;
}

TIvpObject* TIvrInstanceMapperBase::getInstance(const void* obj) const {
  TIvpObject* instance = nullptr;
  IVC_ASSERT_MSG(tryGetInstance(obj, instance), "Object is not mapped");
  return instance;
}

void TIvrInstanceMapperBase::remove(const TIvpObject* instance) {
  IVC_ASSERT_MSG(instance, "Instance must be set");
  // Matches by address alone and reads nothing from the object. Slots are emptied in place, so the
  // array keeps its length and add can fill them again.
  for (TMapNode& node : map_)
    if (node.Instance == instance) node = {};
}

std::vector<void*> TIvrInstanceMapperBase::clear() {
  std::vector<void*> objects;
  // Every slot is empty before the caller gets the list, so an object freed from it can no longer
  // be found here.
  for (TMapNode& node : map_) {
    if (node.Instance) objects.push_back(node.Obj);
    node = {};
  }
  return objects;
}

// --- identifier map ---

IVRA_DEFINE_CLASS(TIvrInstanceIdentifierMap, TIvcAvlTree, kUnit);
IVRA_DEFINE_CLASS(TIvrInstanceIdentifierMap::TIdentifierNode, TIvcAvlTreeNode, kUnit);
IVRA_DEFINE_CLASS(TIvrInstanceIdentifierMap::TReverseNode, TIvcAvlTreeNode, kUnit);
IVRA_DEFINE_CLASS(TIvrInstanceIdentifierMap::TReverseTree, TIvcAvlTree, kUnit);

int TIvrInstanceIdentifierMap::TReverseTree::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  return compareUnsigned(*static_cast<const std::uint64_t*>(key),
                         static_cast<const TReverseNode*>(node)->Node->Identifier);
}

std::unique_ptr<TIvcAvlTreeNode> TIvrInstanceIdentifierMap::TReverseTree::CreateNode(const void*, void* data) {
  auto node = MakeNode<TReverseNode>();
  // Only a pointer is kept, and CompareKey reads the identifier through it, so the identifier node
  // must outlive this one.
  node->Node = static_cast<TIdentifierNode*>(data);
  return node;
}

TIvrInstanceIdentifierMap::~TIvrInstanceIdentifierMap() {
  // Done here because the overrides of this class and reverse_ are already gone when the base
  // destructor runs.
  Clear();
}

// The identity is left out of the order, so Find also reaches a leftover at the address; the
// callers then compare identities themselves.
int TIvrInstanceIdentifierMap::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  return compareUnsigned(addressOf(*static_cast<const TIvpObject* const*>(key)),
                         addressOf(static_cast<const TIdentifierNode*>(node)->Instance));
}

std::unique_ptr<TIvcAvlTreeNode> TIvrInstanceIdentifierMap::CreateNode(const void*, void* data) {
  // The data is a local of Add, so its values are copied into the node.
  const auto& added = *static_cast<const TNewIdentifier*>(data);
  auto node = MakeNode<TIdentifierNode>();
  node->Instance = added.Instance;
  node->Identity = added.Instance->Identity();
  node->Identifier = added.Identifier;
  return node;
}

std::int64_t TIvrInstanceIdentifierMap::ReleaseNode(TIvcAvlTreeNode* node, void* data, bool& remove) {
  // Must come before the base call: the search in reverse_ reads identifiers through the
  // identifier nodes, this one included.
  reverse_.Remove(&static_cast<TIdentifierNode*>(node)->Identifier);
  return TIvcAvlTree::ReleaseNode(node, data, remove);
}

void TIvrInstanceIdentifierMap::Add(TIvpObject* instance, std::uint64_t identifier) {
  IVC_ASSERT_MSG(instance, "Instance must be set");
  const TIvpObject* key = instance;
  auto* present = static_cast<TIdentifierNode*>(Find(&key));
  if (present && present->Identity == instance->Identity())
    throw Exception(fmt::format("Identifier {:08X} for instance {:016X} already exists.", present->Identifier,
                                addressOf(instance)));
  // Precedes the check below so that the leftover's identifier is free again: if the old object
  // had 7, the new one at its address may be added with 7.
  if (present) TIvcAvlTree::Remove(&key);  // left behind by a freed object
  // One identifier names one object: a second would leave Reverse unable to
  // tell them apart.
  IVC_ASSERT_MSG(!reverse_.Contains(&identifier), "Identifier is in use");
  TNewIdentifier added{instance, identifier};
  TIvcAvlTree::Add(&key, &added);
  // Fetches the stored node, since reverse_ must point at that and not at the local.
  auto* node = static_cast<TIdentifierNode*>(Find(&key));
  reverse_.Add(&node->Identifier, node);
}

bool TIvrInstanceIdentifierMap::TryGetInstance(std::uint64_t identifier, TIvpObject*& instance) const {
  const auto* found = static_cast<const TReverseNode*>(reverse_.Find(&identifier));
  instance = found ? found->Node->Instance : nullptr;
  return found != nullptr;
}

bool TIvrInstanceIdentifierMap::TryGetIdentifier(const TIvpObject* instance, std::uint64_t& identifier) const {
  // 0 is also an identifier that Add accepts, so only the result tells whether one was found.
  identifier = 0;
  if (!instance) return false;
  const auto* found = static_cast<const TIdentifierNode*>(Find(&instance));
  if (!found || found->Identity != instance->Identity()) return false;
  identifier = found->Identifier;
  return true;
}

void TIvrInstanceIdentifierMap::Remove(const TIvpObject* instance) {
  TIvcAvlTree::Remove(&instance);
}

} // namespace Ivra
