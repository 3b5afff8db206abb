// An index of named items (classes, attributes, methods) by name, ignoring
// ASCII letter case. It owns nothing: each item outlives its entry and keeps
// the name the entry points into.
#pragma once

#include <memory>
#include <string_view>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Metadata/Text.h"

namespace Ivra {

template <class T>
class TIvcMetadataNameIndex : public TIvcAvlTree {
public:
  class TNode : public TIvcAvlTreeNode {
  public:
    std::string_view Name;
    T* Item = nullptr;
  };

  // Key: a pointer to a std::string_view.
  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override {
    return CompareTextIgnoringCase(*static_cast<const std::string_view*>(key), static_cast<const TNode*>(node)->Name);
  }
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override {
    auto node = MakeNode<TNode>();
    node->Name = *static_cast<const std::string_view*>(key);
    node->Item = static_cast<T*>(data);
    return node;
  }

  // A name already present is a broken invariant ("Unique constraint violation").
  void Add(std::string_view name, T* item) { TIvcAvlTree::Add(&name, item); }
  [[nodiscard]] T* FindItem(std::string_view name) const {
    const auto* node = static_cast<const TNode*>(Find(&name));
    return node ? node->Item : nullptr;
  }
};

} // namespace Ivra
