// Who refers to whom among the objects of a stateful container, and the
// removal plan that follows the reference kinds to decide what a deletion
// takes with it, which links it clears and which references forbid it.
//
// What deleting does with a reference of each kind:
//
//   kind  name         the holder is deleted        the referenced object is deleted
//   0     reference    nothing                      refused
//   1     link         nothing                      the reference is cleared
//   2     owner side   nothing                      the holder is deleted too
//   3     owned part   the referenced one goes too  refused
//   4     child        the referenced one goes too  the reference is cleared
//
// An object held in a varying-kind attribute is a link. Refusing and clearing
// apply only while the holder itself stays.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/ObjectAvlTrees.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {

class TIvcMetadataAttribute;
class TIvcMetadataCatalogue;
class TIvcMetadataClass;
class TIvcMetadataSnapshot;

struct TIvcReference {
  TObject* Referenced = nullptr;
  TObject* Holder = nullptr;
  const TIvcMetadataAttribute* Attribute = nullptr;  // an object attribute or a varying one

  friend bool operator==(const TIvcReference&, const TIvcReference&) = default;
};
using TIvcReferenceDynArray = std::vector<TIvcReference>;

// A deletion refused because live objects still need what it would delete.
class EIvcReferenceRestriction : public Exception {
public:
  EIvcReferenceRestriction(const std::string& message, TIvcReferenceDynArray references)
      : Exception(message), References(std::move(references)) {}

  TIvcReferenceDynArray References;
};

inline constexpr const char* kIvcReferenceRestrictionMessage =
    "Item cannot be deleted because it is used in configuration";

// The object a stored value refers to: the target of an object attribute, or
// an object held in a varying-kind value; null for anything else.
[[nodiscard]] inline TObject* referencedObject(const TIvcDataContainer& value) {
  return value.Kind == TIvcDataKind::Instance ? value.Get<TObject*>() : nullptr;
}

// Calls f(attribute, object) for every object the instance refers to: through
// the class's reference attributes, then its varying ones. (A template so that
// this header needs no more than the declaration of the metadata class.)
template <class MetadataClass, class F>
void forEachReference(TObject* instance, const MetadataClass& cls, F&& f) {
  TIvcDataContainer value;
  for (const auto* list : {&cls.ReferenceAttributes(), &cls.VaryingAttributes()}) {
    for (const auto* attribute : *list) {
      attribute->GetValue(instance, value);
      if (TObject* object = referencedObject(value)) f(*attribute, object);
    }
  }
}

class TIvcReferenceNode : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvcReferenceNode)

  TObject* Referenced = nullptr;
  TObject* Holder = nullptr;
  const TIvcMetadataAttribute* Attribute = nullptr;
};

// Keyed by (Referenced, Holder, Attribute), each by unsigned address, so the
// references to one object are neighbours and are found by one range walk.
class TIvcReferenceTree : public TIvcAvlTree {
  IVRA_CLASS(TIvcReferenceTree)

  struct TKey {
    const void* Referenced;
    const void* Holder;
    const void* Attribute;
  };

  ~TIvcReferenceTree() override;

  // A node for every reference attribute of the class that holds an object,
  // and for every varying attribute that holds one.
  void Add(TObject* instance, const TIvcMetadataClass& cls);
  // `before` holds the values the tree knows; the instance holds the new
  // ones. Each reference that differs moves to its new target.
  void Update(TObject* instance, const TIvcMetadataSnapshot& before, const TIvcMetadataClass& cls);
  // False, and nothing removed, while some object still refers to the
  // instance; otherwise its own references go.
  bool Remove(TObject* instance, const TIvcMetadataClass& cls);
  // The instance's own references go, whoever still refers to it.
  void RemoveHolder(TObject* instance, const TIvcMetadataClass& cls);
  [[nodiscard]] bool HasReferrers(const TObject* instance) const;
  // The holder of every reference to any of the instances, one entry per reference.
  void CollectReferrers(std::span<TObject* const> instances, TIvcInstanceDynArray& holders) const;
  // Every reference to the instance, in key order.
  [[nodiscard]] TIvcReferenceDynArray ReferencesTo(const TObject* instance) const;

  [[nodiscard]] TIvcReferenceNode* FindReference(const TObject* referenced, const TObject* holder,
                                                 const TIvcMetadataAttribute* attribute) const;
  // Calls f(node) for every node whose Referenced is the instance, in key
  // order; f must not change the tree. A descent to the range and a walk of
  // it: a removal asks this of every object it takes.
  template <class F>
  void ForEachReferrer(const TObject* instance, F&& f) const {
    forEachReferrer(Root(), reinterpret_cast<std::uintptr_t>(instance), f);
  }

  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;

private:
  friend class TIvcReferenceRemovalPlan;

  template <class F>
  static void forEachReferrer(TIvcAvlTreeNode* node, std::uintptr_t instance, F& f) {
    while (node) {
      auto* reference = static_cast<TIvcReferenceNode*>(node);
      const auto referenced = reinterpret_cast<std::uintptr_t>(reference->Referenced);
      if (instance < referenced) {
        node = node->Left;
      } else if (instance > referenced) {
        node = node->Right;
      } else {
        forEachReferrer(node->Left, instance, f);
        f(reference);
        node = node->Right;
      }
    }
  }

  void insert(TObject* referenced, TObject* holder, const TIvcMetadataAttribute* attribute);
  bool erase(TObject* referenced, TObject* holder, const TIvcMetadataAttribute* attribute);
};

// The objects a deletion takes, found from the requested ones through the
// reference tree. In cascading mode the kinds decide what goes with them and
// which links are cleared; in strict mode any reference from an object that
// stays forbids the deletion.
class TIvcReferenceRemovalPlan : public TIvcAbstractObjectAvlTree {
  IVRA_CLASS(TIvcReferenceRemovalPlan)

  // Asked for the objects about to be visited, so that a container can make
  // every object that refers to them present first.
  using TLoader = Delegate<void(std::span<TObject* const> instances)>;

  TIvcReferenceRemovalPlan(TIvcReferenceTree& referenceTree, TLoader loader, bool cascading,
                           const TIvcMetadataCatalogue& catalogue);
  ~TIvcReferenceRemovalPlan() override;

  // A second add of one object is ignored.
  void Add(TObject* instance);
  bool AddDuplicate(TIvcAvlTreeNode*, void*) override { return false; }
  // Visits every object added and everything the visits add.
  void Build();
  void AddAndBuild(TObject* instance) {
    Add(instance);
    Build();
  }
  // False when references forbid the deletion (they are in `blocking`;
  // nothing changed). Otherwise clears the links that must go, takes every
  // reference the plan listed out of the tree and answers the objects to
  // delete: the added ones first, in order, then those that cascaded.
  bool Execute(TIvcInstanceDynArray& linksCleared, TIvcInstanceDynArray& deleted, TIvcReferenceDynArray& blocking);

  // Orders references for a message that names what blocks a deletion: by
  // holder, mandatory attributes first; one entry per holder whose first
  // reference is mandatory, else one per distinct optional attribute.
  static void SortReferences(TIvcReferenceDynArray& references);

  [[nodiscard]] bool Cascading() const noexcept { return cascading_; }
  [[nodiscard]] const TIvcInstanceDynArray& Pending() const noexcept { return pending_; }

private:
  void visit(TObject* object);

  const TIvcMetadataCatalogue* catalogue_;
  TIvcReferenceTree* referenceTree_;
  // The references to the visited objects, each met once, by its referenced object.
  std::vector<TIvcReferenceNode*> referring_;
  // The references the visited objects hold. Those to objects of the plan are
  // among `referring_` too; whether a holder goes is asked of the plan once it
  // is complete, so that building it looks nothing up in the reference tree.
  TIvcReferenceDynArray held_;
  bool cascading_;
  TLoader loader_;
  TIvcInstanceDynArray pending_;
  std::size_t processed_ = 0;
};

} // namespace Ivra
