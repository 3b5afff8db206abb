/*
 * Turns chains of small value records into enumeration and subscription requests, and builds the
 * expression trees that filter them. From and On look up the container's description, check that
 * it has the handler needed, and pass it along from stage to stage. Where binds its predicate to
 * the container's metadata at once, but objects are enumerated or a subscription made only when a
 * closing method fills a request and calls the handler. Steps answer new records and leave the old
 * ones alone, though predicates and expressions are shared by pointer rather than copied.
 */
#include "Frameworks/Core/Scripting/Builders.h"

#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/MetaContainers/Info.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Script.Builders";

// Finds the description by the container's runtime class. A null container ends in the same
// assertion as a class without a description, so callers use the result without testing it.
TIvcContainerInfo* infoOf(TObject* container) {
  TIvcContainerInfo* info = container ? TIvcContainerInfoRepository::Find(container->classType()) : nullptr;
  IVC_ASSERT_MSG(info != nullptr, "Container does not support query execution");
  return info;
}

// Uses a lookup of its own, apart from infoOf. A query with neither predicate nor sort key never
// gets here, so its container needs no metadata.
const TIvcMetadataClass* metadataOf(TObject* container, TClass cls) {
  TIvcMetaContainerInfo* info = TIvcMetaContainerInfo::Find(container);
  IVC_ASSERT_MSG(info != nullptr, "Container does not support metadata");
  return info->GetMetadata(container, cls);
}

// Binds the object passed in, not a copy, so other holders of the same predicate share the
// binding. Null is let through before the metadata lookup, which keeps unfiltered stages usable on
// containers without metadata.
IntrusivePtr<TIvcScriptPredicate> bound(IntrusivePtr<TIvcScriptPredicate> predicate, TObject* container, TClass cls) {
  if (predicate) predicate->Bind(container, metadataOf(container, cls));
  return predicate;
}

// The common end of the Subscribe methods: earlier stages first widen themselves to a filtered
// stage. The request is a local, so the handler must not keep a reference to it after returning.
// The result is the handler's own.
bool subscribe(const TIvcSubscriptionFiltered& stage, TIvcNotificationHandler handler, TIvcSubscriptionId& id) {
  TIvcSubscriptionRequest request;
  request.Init(stage.Instance, stage.Class, stage.State, stage.Sources, stage.ExplicitOnly, stage.Predicate, handler);
  return stage.ContainerInfo->Subscribe(stage.Container, request, id);
}

// Calls the Enumerate handler without testing it, which relies on the check made in From.
std::unique_ptr<TIvcObjectEnumerationClass> enumerate(TObject* container, TIvcContainerInfo* info, TClass cls,
                                                      IntrusivePtr<TIvcScriptPredicate> predicate,
                                                      IntrusivePtr<TIvcScriptOrderByAttribute> orderer) {
  TIvcEnumerationRequest request;
  request.Init(container, cls, std::move(predicate), nullptr, std::move(orderer), 0, {});
  return info->Enumerate(request);
}

TIvcInstanceDynArray toArray(std::unique_ptr<TIvcObjectEnumerationClass> enumeration) {
  TIvcInstanceDynArray result;
  enumeration->ToArray(result);
  return result;
}

// Current is read only after MoveNext has succeeded. At most one step is taken, and the
// enumeration is destroyed on return.
TObject* first(std::unique_ptr<TIvcObjectEnumerationClass> enumeration) {
  return enumeration->MoveNext() ? enumeration->Current() : nullptr;
}

// The held expression is the left operand and the constant the right one, which matters for Less.
// The assertion catches a builder that was created without an expression. The predicate answered
// is not bound yet.
TIvcScriptPredicateBuilder comparison(const IntrusivePtr<TIvcScriptExpression>& left, TIvcCompareOp op,
                                      const TIvcDataContainer& constant) {
  IVC_ASSERT(left != nullptr);
  return TIvcScriptPredicateBuilder(makeIntrusive<TIvcScriptPredicateCompare>(
      left, op, makeIntrusive<TIvcScriptExpressionScalar>(constant, nullptr)));
}

} // namespace

// ---------------------------------------------------------------------------
// Queries

TIvcQuerySource TIvcQueryBuilder::From(TObject* container) const {
  TIvcContainerInfo* info = infoOf(container);
  // Tested here so that a missing handler fails while the query is being built, not when its
  // results are read.
  IVC_ASSERT_MSG(static_cast<bool>(info->Enumerate), "Container does not support enumeration");
  return {Class, container, info};
}

TIvcQueryFiltered TIvcQuerySource::Where(IntrusivePtr<TIvcScriptPredicate> predicate) const {
  // The last two fields stay null: there are no sort keys yet, and OrderBy looks up the metadata
  // itself.
  return {Class, Container, ContainerInfo, bound(std::move(predicate), Container, Class), nullptr, nullptr};
}

std::unique_ptr<TIvcObjectEnumerationClass> TIvcQuerySource::GetEnumerator() const {
  return enumerate(Container, ContainerInfo, Class, nullptr, nullptr);
}

TIvcInstanceDynArray TIvcQuerySource::ToArray() const { return toArray(GetEnumerator()); }

TObject* TIvcQuerySource::First() const { return first(GetEnumerator()); }

TIvcQueryFiltered TIvcQueryFiltered::OrderBy(std::string_view attributeName, bool descending) const {
  TIvcQueryFiltered result = *this;
  // The lookup is kept in the new stage, so a chain of several keys does it once. This stage is
  // const and does not remember it.
  if (!result.Metadata) result.Metadata = metadataOf(Container, Class);
  auto orderer = makeIntrusive<TIvcScriptOrderByAttribute>();
  // The keys are copied into a new orderer because copying the stage copied just the pointer. From
  // a saved stage sorted by A, OrderBy("B") gives A, B and a later OrderBy("C") on that same saved
  // stage gives A, C.
  if (Orderer) orderer->Attributes = Orderer->Attributes;
  orderer->Context = Container;
  orderer->Add(result.Metadata->GetAttributeByName(attributeName), descending);
  result.Orderer = std::move(orderer);
  return result;
}

// With keys, the matching objects are collected first and sorted by the
// orderer's own sort, which reads each key once per object.
std::unique_ptr<TIvcObjectEnumerationClass> TIvcQueryFiltered::GetEnumerator() const {
  // Without keys the container's own enumeration is handed out, with nothing collected beforehand.
  if (!Orderer) return enumerate(Container, ContainerInfo, Class, Predicate, nullptr);
  // The array is final: its enumeration tests and sorts nothing again.
  TIvcEnumerationRequest request;
  // Class, predicate and orderer are null because ToArray has already applied them.
  request.Init(Container, nullptr, nullptr, nullptr, nullptr, 0, {});
  return TIvcObjectEnumerationClass::CreateFromArray(ToArray(), request);
}

TIvcInstanceDynArray TIvcQueryFiltered::ToArray() const {
  // Goes to enumerate directly. GetEnumerator calls this method when there are keys, so using it
  // here would recurse without end.
  TIvcInstanceDynArray result = toArray(enumerate(Container, ContainerInfo, Class, Predicate, nullptr));
  if (Orderer) Orderer->Sort(result);
  return result;
}

// With sort keys, all matches are collected and sorted before the first is known. Without keys,
// one step of the enumeration is enough.
TObject* TIvcQueryFiltered::First() const { return first(GetEnumerator()); }

// ---------------------------------------------------------------------------
// Subscriptions

TIvcSubscriptionBuilder TIvcSubscriptionBuilder::ForInstance(TObject* instance) {
  IVC_ASSERT(instance != nullptr);
  // Takes the runtime class of the object, which may be a descendant of the type the caller knows
  // it by.
  return {instance, instance->classType()};
}

TIvcSubscriptionTarget TIvcSubscriptionBuilder::On(TObject* container) const {
  TIvcContainerInfo* info = infoOf(container);
  // Covers subscribing only; the unsubscribe handler is tested when Unsubscribe is called.
  IVC_ASSERT_MSG(static_cast<bool>(info->Subscribe), "Container does not support notification subscription");
  return {Instance, Class, container, info};
}

TIvcSubscriptionState TIvcSubscriptionTarget::When(TIvcInstanceState state) const {
  return {Instance, Class, Container, ContainerInfo, state};
}

// Stands for Sources with both own and other clients. Where below names the same default, so the
// two must be changed together.
bool TIvcSubscriptionState::Subscribe(TIvcNotificationHandler handler, TIvcSubscriptionId& id) const {
  return Sources(ivcSourceOwnClient | ivcSourceOtherClients).Subscribe(handler, id);
}

TIvcSubscriptionFiltered TIvcSubscriptionState::Where(IntrusivePtr<TIvcScriptPredicate> predicate) const {
  return Sources(ivcSourceOwnClient | ivcSourceOtherClients).Where(std::move(predicate));
}

TIvcSubscriptionSources TIvcSubscriptionState::Sources(TIvcNotificationSources sources) const {
  return {Instance, Class, Container, ContainerInfo, State, sources};
}

bool TIvcSubscriptionSources::Subscribe(TIvcNotificationHandler handler, TIvcSubscriptionId& id) const {
  // The braces fill the filtered stage by position: not explicit only, no predicate. Instance and
  // Container have the same type, so exchanging them would still compile.
  return subscribe({Instance, Class, Container, ContainerInfo, State, Sources, false, nullptr}, handler, id);
}

TIvcSubscriptionFiltered TIvcSubscriptionSources::Where(IntrusivePtr<TIvcScriptPredicate> predicate) const {
  return {Instance, Class, Container, ContainerInfo, State, Sources, false, bound(std::move(predicate), Container, Class)};
}

// The new stage has no flag for this. Its type carries the choice, and its Subscribe and Where
// pass true for ExplicitOnly.
TIvcSubscriptionExplicit TIvcSubscriptionSources::ExplicitOnly() const {
  return {Instance, Class, Container, ContainerInfo, State, Sources};
}

bool TIvcSubscriptionExplicit::Subscribe(TIvcNotificationHandler handler, TIvcSubscriptionId& id) const {
  return subscribe({Instance, Class, Container, ContainerInfo, State, Sources, true, nullptr}, handler, id);
}

TIvcSubscriptionFiltered TIvcSubscriptionExplicit::Where(IntrusivePtr<TIvcScriptPredicate> predicate) const {
  return {Instance, Class, Container, ContainerInfo, State, Sources, true, bound(std::move(predicate), Container, Class)};
}

bool TIvcSubscriptionFiltered::Subscribe(TIvcNotificationHandler handler, TIvcSubscriptionId& id) const {
  return subscribe(*this, handler, id);
}

bool TIvcSubscriptionId::Unsubscribe(TIvcSubscriptionId& id, TObject* container) {
  // An id of 0 means there is nothing to cancel, so the container is not looked at in that case.
  if (id.SubscriptionId == 0) return false;
  TIvcContainerInfo* info = infoOf(container);
  IVC_ASSERT_MSG(static_cast<bool>(info->Unsubscribe), "Container does not support notification unsubscription");
  info->Unsubscribe(container, id);
  // Reset only after the handler has used the id. If the handler throws, the caller still has it.
  id = {};
  return true;
}

// ---------------------------------------------------------------------------
// Expressions and predicates

TIvcScriptPredicateBuilder TIvcScriptPredicateBuilder::And(const TIvcScriptPredicateBuilder& a,
                                                           const TIvcScriptPredicateBuilder& b) {
  // Null means no condition, so conditions can be gathered one by one starting from an empty
  // builder. Two null operands give null.
  if (!a.Predicate) return b;
  if (!b.Predicate) return a;
  return TIvcScriptPredicateBuilder(
      makeIntrusive<TIvcScriptPredicateLogical>(a.Predicate, TIvcScriptLogicalOperator::And, b.Predicate));
}

// Does the same binding as Where, so a predicate that is passed to Where need not be bound first.
IntrusivePtr<TIvcScriptPredicate> TIvcScriptPredicateBuilder::Bind(TObject* container, TClass cls) const {
  return bound(Predicate, container, cls);
}

TIvcScriptExpressionBuilder TIvcScriptExpressionBuilder::Instance() {
  return TIvcScriptExpressionBuilder(makeIntrusive<TIvcScriptExpressionInstance>(nullptr));
}

TIvcScriptExpressionBuilder TIvcScriptExpressionBuilder::Attribute(std::string name) const {
  return AttributeAs(std::move(name), nullptr);
}

TIvcScriptExpressionBuilder TIvcScriptExpressionBuilder::AttributeAs(std::string name, TClass cls) const {
  IVC_ASSERT(Expression != nullptr);
  // The held expression becomes the inner node: Instance().Attribute("A").Attribute("B") is B of A
  // of the instance. The inner nodes are shared, so a common prefix can serve several paths.
  return TIvcScriptExpressionBuilder(makeIntrusive<TIvcScriptExpressionAttribute>(Expression, std::move(name), cls));
}

TIvcScriptPredicateBuilder TIvcScriptExpressionBuilder::EqualsBoolean(bool value) const {
  return comparison(Expression, TIvcCompareOp::Equal, TIvcDataContainer::Make<TIvcDataAccessorBoolean>(value));
}

TIvcScriptPredicateBuilder TIvcScriptExpressionBuilder::EqualsInteger(std::int32_t value) const {
  return comparison(Expression, TIvcCompareOp::Equal, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(value));
}

TIvcScriptPredicateBuilder TIvcScriptExpressionBuilder::EqualsString(std::string value) const {
  return comparison(Expression, TIvcCompareOp::Equal, TIvcDataContainer::Make<TIvcDataAccessorString>(value));
}

TIvcScriptPredicateBuilder TIvcScriptExpressionBuilder::EqualsInstance(TObject* object) const {
  return comparison(Expression, TIvcCompareOp::Equal, TIvcDataContainer::Make<TIvcDataAccessorInstance>(object));
}

TIvcScriptPredicateBuilder TIvcScriptExpressionBuilder::LessThanInteger(std::int32_t value) const {
  // Attribute("Order").LessThanInteger(5) asks for Order < 5, not 5 < Order.
  return comparison(Expression, TIvcCompareOp::Less, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(value));
}

TIvcScriptPredicateBuilder TIvcScriptExpressionBuilder::NotEqualsInstance(TObject* object) const {
  return comparison(Expression, TIvcCompareOp::NotEqual, TIvcDataContainer::Make<TIvcDataAccessorInstance>(object));
}

TIvcScriptPredicateBuilder TIvcScriptExpressionBuilder::IsNil() const {
  // There is no constant to compare with, so the node is built without the comparison helper and
  // its assertion is repeated here.
  IVC_ASSERT(Expression != nullptr);
  return TIvcScriptPredicateBuilder(makeIntrusive<TIvcScriptPredicateIsNil>(Expression, false));
}

IntrusivePtr<TIvcScriptExpression> TIvcScriptExpressionBuilder::Bind(TObject* container, TClass cls) const {
  // As with predicates, the shared expression itself is bound, and null skips the metadata lookup.
  if (Expression) Expression->Bind(container, metadataOf(container, cls));
  return Expression;
}

} // namespace Ivra
