/*
 * Collects values from a container: the objects of one class that an optional condition accepts go
 * into a tree, either themselves or as an expression's value for each. Bind ties expression and
 * condition to the class's metadata once, and Execute runs the enumeration registered for the
 * container's class with the condition as its filter. Substitute derives a variant for other
 * constant objects and keeps the parts that did not change.
 */
#include "Frameworks/Core/Scripting/SubQuery.h"

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Containers/Enumeration.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/MetaContainers/Info.h"
#include "Frameworks/Core/Scripting/Expressions.h"
#include "Frameworks/Core/Scripting/Predicates.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Script.SubQuery";
} // namespace

IVRA_DEFINE_CLASS(TIvcScriptSubQuery, TIvcAutoObject, ivraModule);

TIvcScriptSubQuery::TIvcScriptSubQuery(TClass cls, IntrusivePtr<TIvcScriptExpression> expression,
                                       IntrusivePtr<TIvcScriptPredicate> predicate)
    : Class(cls), Expression(std::move(expression)), Predicate(std::move(predicate)) {
  IVC_ASSERT(cls != nullptr);
}

TIvcScriptSubQuery::~TIvcScriptSubQuery() = default;

void TIvcScriptSubQuery::Bind(TObject* container, const TIvcMetadataCatalogue& catalogue) {
  // The first catalogue wins: a later call with another one changes nothing. Bound is set last, so
  // a Bind that threw can be repeated.
  if (Bound) return;
  Metadata = &catalogue.GetMetadataByInstanceClass(Class);
  if (Expression) Expression->Bind(container, Metadata);
  if (Predicate) Predicate->Bind(container, Metadata);
  Bound = true;
}

void TIvcScriptSubQuery::Execute(TObject* container, TIvcDataContainerAvlTree& values) const {
  IVC_ASSERT(container != nullptr);
  TIvcContainerInfo* info = TIvcContainerInfoRepository::Find(container->classType());
  IVC_ASSERT_MSG(info != nullptr, "Container does not support query execution");
  IVC_ASSERT_MSG(static_cast<bool>(info->Enumerate), "Container does not support enumeration");
  if (Predicate) {
    // The condition is bound here to the container's own metadata for Class, before the request
    // carries it as a filter, because an unbound predicate fails an assertion when it tests.
    TIvcMetaContainerInfo* meta = TIvcMetaContainerInfo::Find(container);
    IVC_ASSERT_MSG(meta != nullptr, "Container does not support metadata");
    Predicate->Bind(container, meta->GetMetadata(container, Class));
  }
  TIvcEnumerationRequest request;
  request.Init(container, Class, Predicate, nullptr, nullptr, 0, {});
  std::unique_ptr<TIvcObjectEnumerationClass> enumeration = info->Enumerate(request);
  TIvcDataContainer value;
  while (enumeration->MoveNext()) {
    if (Expression)
      Expression->Eval(container, enumeration->Current(), value);
    else
      value = TIvcDataContainer::Make<TIvcDataAccessorInstance>(enumeration->Current());
    values.Add(value);
  }
}

std::uint8_t TIvcScriptSubQuery::DependencyFlags() const {
  std::uint8_t flags = ivcScriptDependsOnSubQuery;
  if (Expression) flags |= Expression->DependencyFlags();
  if (Predicate) flags |= Predicate->DependencyFlags();
  return flags;
}

TIvcDataKind TIvcScriptSubQuery::ValueKind() const {
  return Expression ? Expression->ResultKind : TIvcDataKind::Instance;
}

IntrusivePtr<TIvcScriptSubQuery> TIvcScriptSubQuery::Substitute(TObject* context, TIvcInstanceMapping mapping) {
  IntrusivePtr<TIvcScriptExpression> expression = Expression;
  if (Expression) {
    expression = Expression->Substitute(mapping);
    if (!expression) return nullptr;
  }
  IntrusivePtr<TIvcScriptPredicate> predicate = Predicate;
  if (Predicate) {
    TIvcDataContainer constant;
    // A null answer means the outcome is known and stands in `constant`: 0 makes the whole result
    // null, while 1 drops the condition, so that Execute collects each object of Class.
    IntrusivePtr<TIvcInstanceFilter> simplified = Predicate->Simplify(context, constant, mapping);
    if (!simplified) {
      // A condition that always holds is no condition; one that never does
      // leaves nothing to collect.
      if (constant.AsInteger() == 0) return nullptr;
      predicate = nullptr;
    } else {
      IVC_ASSERT(simplified->inheritsFrom(&TIvcScriptPredicate::classRecord));
      predicate = IntrusivePtr<TIvcScriptPredicate>(static_cast<TIvcScriptPredicate*>(simplified.get()));
    }
  }
  // Compared by pointer, so a part rebuilt with equal content still leads to a copy.
  if (expression == Expression && predicate == Predicate) return IntrusivePtr<TIvcScriptSubQuery>(this);
  auto copy = makeIntrusive<TIvcScriptSubQuery>(Class, std::move(expression), std::move(predicate));
  // With Bound taken over, Bind on the copy of a bound sub-query returns at once.
  copy->Metadata = Metadata;
  copy->Bound = Bound;
  return copy;
}

} // namespace Ivra
