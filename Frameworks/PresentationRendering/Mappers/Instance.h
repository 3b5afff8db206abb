// Small maps of the rendering layer.
//
// TIvrInstanceMapper links presentation objects to what a renderer made for
// them (renderers, panels, bar items, columns, rows); TIvrInstanceIdentifierMap
// links presentation objects to 64-bit identifiers and back (the plugins host
// names its asynchronous calls this way).
//
// Both key by the object's address together with its identity: once an
// object is freed its address may come back for a new object, and an entry
// left behind for the old one must not be found for the new one. An entry
// found at the address under another identity is such a leftover: lookups
// pass over it and adding the new object takes its place.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Presentation/Classes/Definitions.h"

namespace Ivra {

// The untyped part of TIvrInstanceMapper. The slots are an array without
// order or index, scanned from the first: suited to the few hundred objects
// of one renderer. Free slots are reused before the array grows.
class TIvrInstanceMapperBase {
public:
  struct TMapNode {
    TIvpObject* Instance = nullptr;  // null: a free slot
    std::uint64_t Identity = 0;
    void* Obj = nullptr;
  };
  using TMap = std::vector<TMapNode>;

  TIvrInstanceMapperBase() = default;
  TIvrInstanceMapperBase(const TIvrInstanceMapperBase&) = delete;
  TIvrInstanceMapperBase& operator=(const TIvrInstanceMapperBase&) = delete;

  [[nodiscard]] const TMap& Map() const noexcept { return map_; }

protected:
  ~TIvrInstanceMapperBase() = default;

  // Both must be set. Overwrites the slot of the instance (or a leftover at
  // its address), else takes the first free slot, else appends.
  void add(TIvpObject* instance, void* obj);
  // False for a null instance and when absent.
  bool tryGet(const TIvpObject* instance, void*& obj) const;
  // The first slot holding obj; false for a null obj.
  bool tryGetInstance(const void* obj, TIvpObject*& instance) const;
  void* get(const TIvpObject* instance) const;
  TIvpObject* getInstance(const void* obj) const;
  // The instance must be set. Frees every slot of its address.
  void remove(const TIvpObject* instance);
  // Frees every slot; answers the objects that were in them.
  std::vector<void*> clear();

private:
  [[nodiscard]] static bool holds(const TMapNode& node, const TIvpObject* instance) noexcept {
    return node.Instance == instance && node.Identity == instance->Identity();
  }

  TMap map_;
};

// T: the renderer-side objects. The mapper does not own them; Clear(true)
// frees them.
template <class T>
class TIvrInstanceMapper : public TIvrInstanceMapperBase {
public:
  TIvrInstanceMapper() = default;
  ~TIvrInstanceMapper() { Clear(false); }

  void Add(TIvpObject* instance, T* obj) { add(instance, obj); }
  bool TryGet(const TIvpObject* instance, T*& obj) const {
    void* found = nullptr;
    const bool result = tryGet(instance, found);
    obj = static_cast<T*>(found);
    return result;
  }
  // Absence is an assertion.
  [[nodiscard]] T* Get(const TIvpObject* instance) const { return static_cast<T*>(get(instance)); }
  bool TryGetInstance(const T* obj, TIvpObject*& instance) const { return tryGetInstance(obj, instance); }
  // Absence is an assertion.
  [[nodiscard]] TIvpObject* GetInstance(const T* obj) const { return getInstance(obj); }
  // Nothing for an unmapped instance; the object is not freed.
  void Remove(const TIvpObject* instance) { remove(instance); }
  void Clear(bool freeObjects) {
    std::vector<void*> objects = clear();
    if (!freeObjects) return;
    for (void* obj : objects) std::unique_ptr<T>(static_cast<T*>(obj)).reset();
  }
};

// Identifiers for objects, both ways. The main tree is keyed by the
// object's address; Reverse by the identifier.
class TIvrInstanceIdentifierMap : public TIvcAvlTree {
  IVRA_CLASS(TIvrInstanceIdentifierMap)

  class TIdentifierNode : public TIvcAvlTreeNode {
    IVRA_CLASS(TIdentifierNode)

    TIvpObject* Instance = nullptr;
    std::uint64_t Identity = 0;
    std::uint64_t Identifier = 0;
  };

  class TReverseNode : public TIvcAvlTreeNode {
    IVRA_CLASS(TReverseNode)

    TIdentifierNode* Node = nullptr;
  };

  class TReverseTree : public TIvcAvlTree {
    IVRA_CLASS(TReverseTree)

    // Key: a pointer to the 64-bit identifier, compared unsigned.
    [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
    // Data: the identifier node.
    [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;
  };

  TIvrInstanceIdentifierMap() = default;
  ~TIvrInstanceIdentifierMap() override;

  // Raises "Identifier %.8x for instance %p already exists." when the
  // instance has an identifier.
  void Add(TIvpObject* instance, std::uint64_t identifier);
  bool TryGetInstance(std::uint64_t identifier, TIvpObject*& instance) const;
  bool TryGetIdentifier(const TIvpObject* instance, std::uint64_t& identifier) const;
  // Whatever is mapped at the instance's address goes, with its identifier.
  void Remove(const TIvpObject* instance);

  [[nodiscard]] const TReverseTree& Reverse() const noexcept { return reverse_; }

  // Key: a pointer to a `const TIvpObject*`, compared by unsigned address.
  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  // Data: the identifier node made by Add.
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;
  // A node that goes takes its identifier out of Reverse.
  std::int64_t ReleaseNode(TIvcAvlTreeNode* node, void* data, bool& remove) override;

private:
  TReverseTree reverse_;
};

} // namespace Ivra
