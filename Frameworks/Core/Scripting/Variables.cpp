/*
 * Keeps script variables in a balanced tree ordered by name without regard to letter case; a
 * search passes a pointer to a string_view as its key.
 */
#include "Frameworks/Core/Scripting/Variables.h"

#include "Frameworks/Core/Metadata/Text.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Core.Script.Variables";
} // namespace

IVRA_DEFINE_CLASS(TIvcScriptVariable, TIvcAutoObject, kUnit);
IVRA_DEFINE_CLASS(TIvcScriptVariableList, TIvcAvlTree, kUnit);

int TIvcScriptVariableList::CompareKey(const void* key, const TIvcAvlTreeNode* node) const {
  return CompareTextIgnoringCase(*static_cast<const std::string_view*>(key),
                                 static_cast<const TNode*>(node)->Variable->Name);
}

std::unique_ptr<TIvcAvlTreeNode> TIvcScriptVariableList::CreateNode(const void* key, void*) {
  auto node = MakeNode<TNode>();
  node->Variable = makeIntrusive<TIvcScriptVariable>(std::string(*static_cast<const std::string_view*>(key)));
  return node;
}

TIvcScriptVariable& TIvcScriptVariableList::GetOrAdd(std::string_view name) {
  bool created = false;
  // The same key serves CompareKey during the search and CreateNode when nothing matches. After
  // GetOrAdd("Max"), a call with "MAX" gets the same variable, still named Max.
  return *static_cast<TNode*>(FindOrAdd(&name, 1, created))->Variable;
}

bool TIvcScriptVariableList::TryGet(std::string_view name, TIvcScriptVariable*& variable) const {
  const auto* node = static_cast<const TNode*>(Find(&name));
  variable = node ? node->Variable.get() : nullptr;
  return variable != nullptr;
}

} // namespace Ivra
