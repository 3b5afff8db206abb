// What a displayed value (an owner: a grid cell, a caption) was computed
// from: each (instance, attribute) value and (instance, visualizer) text it
// read, with what it read then. When an instance changes, the tree answers
// which owners must be computed again.
//
// Nodes are keyed by (instance, source, owner), each compared as an unsigned
// address in that order, so the nodes of one instance are adjacent. Every
// owner keeps the head of a chain of its own nodes (linked through Next) and
// removes the chain before it computes again and when it goes away.
#pragma once

#include <memory>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Data/Accessors.h"

namespace Ivra {

class TIvcInstanceValueDependency : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvcInstanceValueDependency)

  // The value the source gives now, read through `client`.
  virtual void GetValue(TObject* client, TIvcDataContainer& value) const = 0;

  TObject* Instance = nullptr;
  // A TIvcMetadataAttribute or a TIvcMetadataAttributeVisualizer.
  const TObject* Source = nullptr;
  TObject* Owner = nullptr;
  // The owner's next node.
  TIvcInstanceValueDependency* Next = nullptr;
  // What the source gave when the node was made.
  TIvcDataContainer Value;
};

// The attribute's value in the instance.
class TIvcInstanceValueDependencyAttribute : public TIvcInstanceValueDependency {
  IVRA_CLASS(TIvcInstanceValueDependencyAttribute)
  void GetValue(TObject* client, TIvcDataContainer& value) const override;
};

// The instance's text as the visualizer shows it.
class TIvcInstanceValueDependencyVisualizer : public TIvcInstanceValueDependency {
  IVRA_CLASS(TIvcInstanceValueDependencyVisualizer)
  void GetValue(TObject* client, TIvcDataContainer& value) const override;
};

class TIvcInstanceValueDependencyTree : public TIvcAvlTree {
  IVRA_CLASS(TIvcInstanceValueDependencyTree)

  // `client`: what values are read through (a store client).
  explicit TIvcInstanceValueDependencyTree(TObject* client) : Client(client) {}

  // The value the owner reads from (instance, source): a node made now
  // records the source's current value and joins the front of the owner's
  // chain; a node made before answers what it recorded then.
  const TIvcDataContainer& Track(TObject* instance, const TObject* source, TIvcInstanceValueDependency*& chainHead,
                                 TObject* owner);
  // The owners that depend on the instance, sorted by address, each once.
  // Destroyed (3): every owner of the instance's nodes. Changed (2): the
  // owners of the nodes whose source now gives another value than recorded
  // (the records stay as they are). Any other state is a broken invariant.
  void GetAffectedOwners(TObject* instance, TIvcInstanceState state, TIvcInstanceDynArray& owners) const;
  // Removes every node of the chain and clears the head.
  void RemoveChain(TIvcInstanceValueDependency*& chainHead);

  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;

  TObject* const Client;
};

} // namespace Ivra
