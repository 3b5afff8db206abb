/*
 * Records what each owner read while its shown value was computed, and compares those records with
 * fresh readings when an instance changes. Track finds or makes a node through CompareKey and
 * CreateNode, and the source's type picks the node class. That class's GetValue takes the first
 * reading and later repeats it for GetAffectedOwners. Records are not refreshed in place, so an
 * affected owner has to pass its chain to RemoveChain before it tracks again, or Track hands back
 * the old value.
 */
#include "Frameworks/Core/MetaContainers/InstanceValueDependencies.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.MetaContainers.InstanceValueDependencies";
constexpr std::string_view kUnit = ivraModule;

// Addresses are held as integers because ordering unrelated pointers with < is not defined
// portably, while integers give one total order.
struct Key {
  std::uintptr_t Instance;
  std::uintptr_t Source;
  std::uintptr_t Owner;
};

Key keyOf(const void* instance, const void* source, const void* owner) {
  return {reinterpret_cast<std::uintptr_t>(instance), reinterpret_cast<std::uintptr_t>(source),
          reinterpret_cast<std::uintptr_t>(owner)};
}

template <class T>
int threeWay(T a, T b) {
  // Subtracting the unsigned values would wrap, so the two tests are subtracted instead: 3 against
  // 5 gives 0 - 1 = -1, and equal values give 0.
  return (a > b) - (a < b);
}

} // namespace

IVRA_DEFINE_CLASS(TIvcInstanceValueDependency, TIvcAvlTreeNode, kUnit);
IVRA_DEFINE_CLASS(TIvcInstanceValueDependencyAttribute, TIvcInstanceValueDependency, kUnit);
IVRA_DEFINE_CLASS(TIvcInstanceValueDependencyVisualizer, TIvcInstanceValueDependency, kUnit);
IVRA_DEFINE_CLASS(TIvcInstanceValueDependencyTree, TIvcAvlTree, kUnit);

void TIvcInstanceValueDependencyAttribute::GetValue(TObject* client, TIvcDataContainer& value) const {
  static_cast<const TIvcMetadataAttribute*>(Source)->GetValue(client, Instance, value);
}

void TIvcInstanceValueDependencyVisualizer::GetValue(TObject*, TIvcDataContainer& value) const {
  // The container goes in holding the instance, and the visualizer turns it into text in place.
  value = TIvcDataContainer::Make<TIvcDataAccessorInstance>(Instance);
  // Visualizers keep no state of their own while they format.
  const_cast<TIvcMetadataAttributeVisualizer*>(static_cast<const TIvcMetadataAttributeVisualizer*>(Source))
      ->ToText(value);
}

int TIvcInstanceValueDependencyTree::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  const Key& k = *static_cast<const Key*>(key);
  const auto& n = *static_cast<const TIvcInstanceValueDependency*>(node);
  const Key other = keyOf(n.Instance, n.Source, n.Owner);
  if (int c = threeWay(k.Instance, other.Instance)) return c;
  if (int c = threeWay(k.Source, other.Source)) return c;
  return threeWay(k.Owner, other.Owner);
}

std::unique_ptr<TIvcAvlTreeNode> TIvcInstanceValueDependencyTree::CreateNode(const void* key, void*) {
  const Key& k = *static_cast<const Key*>(key);
  const auto* source = reinterpret_cast<const TObject*>(k.Source);
  std::unique_ptr<TIvcInstanceValueDependency> node;
  if (source->inheritsFrom(&TIvcMetadataAttribute::classRecord))
    node = MakeNode<TIvcInstanceValueDependencyAttribute>();
  else if (source->inheritsFrom(&TIvcMetadataAttributeVisualizer::classRecord))
    node = MakeNode<TIvcInstanceValueDependencyVisualizer>();
  else
    assertionFailed(ivraModule, __LINE__, fmt::format("Unsupported dependency source {}", source->className()));
  node->Instance = reinterpret_cast<TObject*>(k.Instance);
  node->Source = source;
  node->Owner = reinterpret_cast<TObject*>(k.Owner);
  return node;
}

const TIvcDataContainer& TIvcInstanceValueDependencyTree::Track(TObject* instance, const TObject* source,
                                                                TIvcInstanceValueDependency*& chainHead,
                                                                TObject* owner) {
  IVC_ASSERT(instance && source);
  const Key key = keyOf(instance, source, owner);
  bool created = false;
  auto* node = static_cast<TIvcInstanceValueDependency*>(FindOrAdd(&key, 1, created));
  // Only a new node is read and linked. A repeated read by the same owner must not link the node
  // again, as that would make the chain loop.
  if (created) {
    node->GetValue(Client, node->Value);
    node->Next = chainHead;
    chainHead = node;
  }
  return node->Value;
}

void TIvcInstanceValueDependencyTree::GetAffectedOwners(TObject* instance, TIvcInstanceState state,
                                                        TIvcInstanceDynArray& owners) const {
  IVC_ASSERT(state == TIvcInstanceState::ivcInstanceChanged || state == TIvcInstanceState::ivcInstanceDestroyed);
  owners.clear();
  // Null source and owner compare below or equal to any other address, so this key stands before
  // every node of the instance and the walk starts at the first of them.
  const Key first = keyOf(instance, nullptr, nullptr);
  TIvcDataContainer current;
  for (auto walk = TIvcAvlTreeEnumerationClass::CreateFrom(*this, &first, true, false); walk->MoveNext();) {
    const auto* node = static_cast<const TIvcInstanceValueDependency*>(walk->Current());
    // Nodes are ordered by instance first, so the first one with another instance ends the range.
    if (node->Instance != instance) break;
    // For a destroyed instance the sources are not read at all; each of its nodes counts as
    // affected.
    if (state == TIvcInstanceState::ivcInstanceChanged) {
      node->GetValue(Client, current);
      // A change of letter case is a change of what is shown, though text
      // compares equal ignoring it.
      if (ValuesIdentical(current, node->Value)) continue;
    }
    owners.push_back(node->Owner);
  }
  // The walk goes by source before owner, so an owner that read two sources can turn up apart.
  // Sorting brings its entries together for unique, which drops only adjacent repeats: B, A, B
  // becomes A, B, B and then A, B.
  std::sort(owners.begin(), owners.end(), [](TObject* a, TObject* b) {
    return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
  });
  owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
}

void TIvcInstanceValueDependencyTree::RemoveChain(TIvcInstanceValueDependency*& chainHead) {
  // The Next links live in the nodes being removed, so the whole chain is copied as keys before
  // the first removal.
  std::vector<Key> keys;
  for (const TIvcInstanceValueDependency* node = chainHead; node; node = node->Next)
    keys.push_back(keyOf(node->Instance, node->Source, node->Owner));
  chainHead = nullptr;
  // Track puts new nodes at the front, so going backwards removes the oldest node first.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) Remove(&*it);
}

} // namespace Ivra
