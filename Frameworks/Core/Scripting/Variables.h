// Named values that query texts refer to as @[name]: bound into a predicate
// as they stand when it is parsed (constants), or read at every evaluation.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Data/Accessors.h"

namespace Ivra {

class TIvcScriptVariable : public TIvcAutoObject {
  IVRA_CLASS(TIvcScriptVariable)

  explicit TIvcScriptVariable(std::string name) : Name(std::move(name)) {}

  // Copies the value in; the previous one is released.
  void SetValue(const TIvcDataContainer& value) { Value = value; }

  const std::string Name;
  TIvcDataContainer Value;
};

// Variables by name, ignoring ASCII letter case; each entry holds a
// reference to its variable.
class TIvcScriptVariableList : public TIvcAvlTree {
  IVRA_CLASS(TIvcScriptVariableList)

  class TNode : public TIvcAvlTreeNode {
  public:
    IntrusivePtr<TIvcScriptVariable> Variable;
  };

  // The variable of the name, made (without a value) when there is none.
  TIvcScriptVariable& GetOrAdd(std::string_view name);
  [[nodiscard]] bool TryGet(std::string_view name, TIvcScriptVariable*& variable) const;

  // Key: a pointer to a std::string_view.
  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override;
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override;
};

} // namespace Ivra
