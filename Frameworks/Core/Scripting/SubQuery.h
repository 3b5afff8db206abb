// A sub-query: the objects of a class in a container that a condition
// accepts, or a value computed from each of them.
#pragma once

#include <cstdint>

#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Classes.h"

namespace Ivra {

class TIvcDataContainerAvlTree;
class TIvcMetadataCatalogue;
class TIvcMetadataClass;
class TIvcScriptExpression;
class TIvcScriptPredicate;

class TIvcScriptSubQuery : public TIvcAutoObject {
  IVRA_CLASS(TIvcScriptSubQuery)

  // `expression` (optional): the value collected per object; `predicate`
  // (optional): the condition. Both are about an object of `cls`.
  TIvcScriptSubQuery(TClass cls, IntrusivePtr<TIvcScriptExpression> expression,
                     IntrusivePtr<TIvcScriptPredicate> predicate);
  ~TIvcScriptSubQuery() override;

  // Once: the class's metadata from the catalogue; expression and predicate
  // are bound to it.
  void Bind(TObject* container, const TIvcMetadataCatalogue& catalogue);
  // Adds to `values` the object, or the expression's value, of every object
  // of the class in the container that the predicate accepts.
  void Execute(TObject* container, TIvcDataContainerAvlTree& values) const;
  [[nodiscard]] std::uint8_t DependencyFlags() const;
  // A copy with constant objects replaced through `mapping` (the condition
  // simplified); itself when unaffected; null when the expression maps to
  // null or the condition can no longer hold.
  IntrusivePtr<TIvcScriptSubQuery> Substitute(TObject* context, TIvcInstanceMapping mapping);
  // The kind of the collected values: the expression's, objects without one.
  [[nodiscard]] TIvcDataKind ValueKind() const;

  const TClass Class;
  const TIvcMetadataClass* Metadata = nullptr;
  const IntrusivePtr<TIvcScriptExpression> Expression;
  const IntrusivePtr<TIvcScriptPredicate> Predicate;
  bool Bound = false;
};

} // namespace Ivra
