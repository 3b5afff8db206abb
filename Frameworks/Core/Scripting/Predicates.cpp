/*
 * Evaluates, simplifies and splits the conditions of a query, held as a tree of nil, class,
 * membership, comparison and and/or nodes. A node answers through Method, a delegate that starts
 * at a failing stub and is pointed at the fitting test once the operands are bound, either by the
 * constructor when they already are or later by Bind. Simplify puts a mapping into the operands
 * and returns the same node, a new one, or null with a Boolean constant once the answer is
 * settled. Split takes a conjunction apart by dependency flags. Sub-query members are collected at
 * binding and stay as they are until Refresh.
 */
#include "Frameworks/Core/Scripting/Predicates.h"

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Scripting/SubQuery.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Script.Predicates";
constexpr std::string_view kUnit = ivraModule;

// Relies on the order of the enumerators: a kind added between Ordinal8U and DateTime counts as a
// number at once, while Double lies outside that range and is named on its own.
bool isNumberKind(TIvcDataKind kind) {
  return (kind >= TIvcDataKind::Ordinal8U && kind <= TIvcDataKind::DateTime) || kind == TIvcDataKind::Double;
}

// Whether `op` holds between a value and another that compared as `c`.
bool opHolds(TIvcCompareOp op, int c) {
  switch (op) {
    case TIvcCompareOp::Equal: return c == 0;
    case TIvcCompareOp::Less: return c < 0;
    case TIvcCompareOp::LessOrEqual: return c <= 0;
    case TIvcCompareOp::Greater: return c > 0;
    case TIvcCompareOp::GreaterOrEqual: return c >= 0;
    case TIvcCompareOp::NotEqual: return c != 0;
  }
  // Each of the six operators returns above, so only a value outside them gets here.
  assertionFailed(ivraModule, __LINE__, "Invalid comparison operator");
}

// Null passes through. The assertion comes before the cast because a static_cast to the wrong
// class would go unnoticed. The result holds a reference of its own.
IntrusivePtr<TIvcScriptPredicate> asPredicate(const IntrusivePtr<TIvcInstanceFilter>& filter) {
  if (!filter) return nullptr;
  IVC_ASSERT_MSG(filter->inheritsFrom(&TIvcScriptPredicate::classRecord), "Not a predicate");
  return IntrusivePtr<TIvcScriptPredicate>(static_cast<TIvcScriptPredicate*>(filter.get()));
}

// True when no flag lies outside the mask. Flags 01 with mask 11 leave 0 and fit; flags 11 with
// mask 01 leave 10 and do not. A predicate without flags fits any mask, even 0.
bool within(const TIvcScriptPredicate& predicate, std::uint8_t mask) {
  return (predicate.DependencyFlags() & ~mask) == 0;
}

// The conjunction of the sides there are: null, one of them, or both.
IntrusivePtr<TIvcInstanceFilter> conjunction(const IntrusivePtr<TIvcInstanceFilter>& a,
                                             const IntrusivePtr<TIvcInstanceFilter>& b) {
  if (!a) return b;
  if (!b) return a;
  // The new node is ready for testing at once if both sides are bound, since its constructor then
  // prepares it.
  return makeIntrusive<TIvcScriptPredicateLogical>(asPredicate(a), TIvcScriptLogicalOperator::And, asPredicate(b));
}

// Reads back what decided() stored. It has a meaning only after a Simplify that returned null.
bool booleanOf(const TIvcDataContainer& constant) {
  return constant.AsInteger() != 0;
}

} // namespace

IVRA_DEFINE_CLASS(TIvcScriptPredicate, TIvcInstanceFilter, kUnit);
IVRA_DEFINE_CLASS(TIvcScriptPredicateIs, TIvcScriptPredicate, kUnit);
IVRA_DEFINE_CLASS(TIvcScriptPredicateIsNil, TIvcScriptPredicateIs, kUnit);
IVRA_DEFINE_CLASS(TIvcScriptPredicateIsClass, TIvcScriptPredicateIs, kUnit);
IVRA_DEFINE_CLASS(TIvcScriptPredicateIn, TIvcScriptPredicateIs, kUnit);
IVRA_DEFINE_CLASS(TIvcScriptPredicateInValues, TIvcScriptPredicateIn, kUnit);
IVRA_DEFINE_CLASS(TIvcScriptPredicateInSubQuery, TIvcScriptPredicateIn, kUnit);
IVRA_DEFINE_CLASS(TIvcScriptPredicateCompare, TIvcScriptPredicate, kUnit);
IVRA_DEFINE_CLASS(TIvcScriptPredicateLogical, TIvcScriptPredicate, kUnit);

// ---------------------------------------------------------------------------
// TIvcScriptPredicate

TIvcScriptPredicate::TIvcScriptPredicate() {
  // A node tested too early thus fails with a message instead of calling an empty delegate. Each
  // delegate here holds `this`, so it belongs to this one object.
  Method = TIvcInstanceFilterMethod::bind<&TIvcScriptPredicate::notBound>(this);
}

bool TIvcScriptPredicate::notBound(TObject*, TObject*) {
  assertionFailed(ivraModule, __LINE__, "The predicate is not bound");
}

// Most nodes keep no results that could go stale. The sub-query test overrides this to run its
// query again, and and/or passes the call to both sides.
void TIvcScriptPredicate::Refresh(TObject*) {}

// The null result is the signal that `constant` holds the answer; callers look for null first and
// read the constant only then.
IntrusivePtr<TIvcInstanceFilter> TIvcScriptPredicate::decided(TIvcDataContainer& constant, bool answer) {
  constant = TIvcDataContainer::Make<TIvcDataAccessorBoolean>(answer);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Tests of one value

TIvcScriptPredicateIs::TIvcScriptPredicateIs(IntrusivePtr<TIvcScriptExpression> expression, bool negated)
    : Expression(std::move(expression)), Negated(negated ? 1 : 0) {
  // Checks the member, because the parameter has already been moved from.
  IVC_ASSERT(Expression != nullptr);
}

std::uint8_t TIvcScriptPredicateIs::DependencyFlags() const { return Expression->DependencyFlags(); }

TIvcScriptPredicateIsNil::TIvcScriptPredicateIsNil(IntrusivePtr<TIvcScriptExpression> expression, bool negated)
    : TIvcScriptPredicateIs(std::move(expression), negated) {
  // An operand bound beforehand needs neither container nor class here, hence the nulls. Called
  // from a constructor, this runs the Bind of this class, not an override further down.
  if (Expression->Bound) Bind(nullptr, nullptr);
}

void TIvcScriptPredicateIsNil::Bind(TObject* container, const TIvcMetadataClass* cls) {
  // Makes a second Bind harmless, which matters because the constructor may already have bound the
  // node. It also means that a later call with another container changes nothing.
  if (Bound) return;
  Expression->Bind(container, cls);
  Method = TIvcInstanceFilterMethod::bind<&TIvcScriptPredicateIsNil::test>(this);
  Bound = true;
}

bool TIvcScriptPredicateIsNil::test(TObject* container, TObject* instance) {
  TIvcDataContainer value;
  Expression->Eval(container, instance, value);
  // The inequality flips the answer when negated: a nil value gives true != false, so true, for
  // the plain test and true != true, so false, for the negated one.
  return IsNilValue(value) != (Negated != 0);
}

IntrusivePtr<TIvcInstanceFilter> TIvcScriptPredicateIsNil::Simplify(TObject*, TIvcDataContainer& constant,
                                                                    TIvcInstanceMapping mapping) {
  IntrusivePtr<TIvcScriptExpression> expression = Expression->Substitute(mapping);
  if (!expression) return decided(constant, Negated != 0);
  // Compares pointers: getting the same expression back means that nothing was replaced. Returning
  // this very node lets an enclosing and/or see by identity that it can stay as well.
  if (expression == Expression) return IntrusivePtr<TIvcInstanceFilter>(this);
  return makeIntrusive<TIvcScriptPredicateIsNil>(std::move(expression), Negated != 0);
}

// Holds the address of `cls`, not a copy, so the metadata class has to outlive the predicate.
TIvcScriptPredicateIsClass::TIvcScriptPredicateIsClass(IntrusivePtr<TIvcScriptExpression> expression, bool negated,
                                                       const TIvcMetadataClass& cls)
    : TIvcScriptPredicateIs(std::move(expression), negated), Class(&cls) {
  if (Expression->Bound) Bind(nullptr, nullptr);
}

void TIvcScriptPredicateIsClass::Bind(TObject* container, const TIvcMetadataClass* cls) {
  if (Bound) return;
  Expression->Bind(container, cls);
  Method = TIvcInstanceFilterMethod::bind<&TIvcScriptPredicateIsClass::test>(this);
  Bound = true;
}

bool TIvcScriptPredicateIsClass::test(TObject* container, TObject* instance) {
  TIvcDataContainer value;
  Expression->Eval(container, instance, value);
  // Stays false for a null object, a null class and a value of any other kind, so the plain test
  // fails for them and the negated one succeeds.
  bool is = false;
  if (value.Kind == TIvcDataKind::Instance) {
    const TObject* object = value.Get<TObject*>();
    is = object && object->inheritsFrom(Class->InstanceClass());
  } else if (value.Kind == TIvcDataKind::InstanceClass) {
    // The value may itself be a class rather than an object; it is then tested by its own
    // ancestry.
    const TClass cls = value.Get<TClass>();
    is = cls && cls->inheritsFrom(Class->InstanceClass());
  }
  return is != (Negated != 0);
}

IntrusivePtr<TIvcInstanceFilter> TIvcScriptPredicateIsClass::Simplify(TObject*, TIvcDataContainer& constant,
                                                                      TIvcInstanceMapping mapping) {
  IntrusivePtr<TIvcScriptExpression> expression = Expression->Substitute(mapping);
  // Without an expression left there is nothing to be of the class: the plain test becomes False
  // and the negated one True.
  if (!expression) return decided(constant, Negated != 0);
  if (expression == Expression) return IntrusivePtr<TIvcInstanceFilter>(this);
  return makeIntrusive<TIvcScriptPredicateIsClass>(std::move(expression), Negated != 0, *Class);
}

// ---------------------------------------------------------------------------
// Membership

TIvcScriptPredicateIn::TIvcScriptPredicateIn(IntrusivePtr<TIvcScriptExpression> expression, bool negated)
    : TIvcScriptPredicateIs(std::move(expression), negated) {}

// Shared by both kinds of membership. It only looks the value up, so Values must be complete
// before the first test; no sub-query runs per object.
bool TIvcScriptPredicateIn::test(TObject* container, TObject* instance) {
  TIvcDataContainer value;
  Expression->Eval(container, instance, value);
  return Values.Contains(value) != (Negated != 0);
}

// A node stands for Count equal values, so a node with Count 3 is added three times and the copy
// keeps the same counts. The target is not cleared first.
void TIvcScriptPredicateIn::copyValuesTo(TIvcDataContainerAvlTree& target) const {
  for (auto walk = Values.GetEnumerator(); walk->MoveNext();) {
    const auto* node = static_cast<const TIvcDataContainerAvlTreeNode*>(walk->Current());
    for (std::int32_t i = 0; i < node->Count; ++i) target.Add(node->Value);
  }
}

TIvcScriptPredicateInValues::TIvcScriptPredicateInValues(IntrusivePtr<TIvcScriptExpression> expression, bool negated)
    : TIvcScriptPredicateIn(std::move(expression), negated) {
  if (Expression->Bound) Bind(nullptr, nullptr);
}

// The delegated constructor may bind the node while Values is still empty. That does no harm, as
// test() reads the set only when it is called.
TIvcScriptPredicateInValues::TIvcScriptPredicateInValues(IntrusivePtr<TIvcScriptExpression> expression, bool negated,
                                                         std::span<const TIvcDataContainer> values)
    : TIvcScriptPredicateInValues(std::move(expression), negated) {
  for (const TIvcDataContainer& value : values) Values.Add(value);
}

void TIvcScriptPredicateInValues::Bind(TObject* container, const TIvcMetadataClass* cls) {
  if (Bound) return;
  Expression->Bind(container, cls);
  Method = TIvcInstanceFilterMethod::bind<&TIvcScriptPredicateInValues::test>(this);
  Bound = true;
}

IntrusivePtr<TIvcInstanceFilter> TIvcScriptPredicateInValues::Simplify(TObject*, TIvcDataContainer& constant,
                                                                       TIvcInstanceMapping mapping) {
  IntrusivePtr<TIvcScriptExpression> expression = Expression->Substitute(mapping);
  if (!expression) return decided(constant, Negated != 0);
  if (expression == Expression) return IntrusivePtr<TIvcInstanceFilter>(this);
  // The mapping affects the tested expression alone, so the values are carried over unchanged into
  // the new node's empty set.
  auto copy = makeIntrusive<TIvcScriptPredicateInValues>(std::move(expression), Negated != 0);
  copyValuesTo(copy->Values);
  return copy;
}

// Binding here takes a container and both operands bound, because it runs the sub-query at once.
// It does not go through Bind, which insists on a metadata class that is not at hand. In any other
// case the node waits for Bind.
TIvcScriptPredicateInSubQuery::TIvcScriptPredicateInSubQuery(TObject* container,
                                                             IntrusivePtr<TIvcScriptExpression> expression,
                                                             bool negated, IntrusivePtr<TIvcScriptSubQuery> subQuery)
    : TIvcScriptPredicateIn(std::move(expression), negated), SubQuery(std::move(subQuery)) {
  IVC_ASSERT(SubQuery != nullptr);
  ValueKind = SubQuery->ValueKind();
  if (container && Expression->Bound && SubQuery->Bound) {
    execute(container);
    Method = TIvcInstanceFilterMethod::bind<&TIvcScriptPredicateInSubQuery::test>(this);
    Bound = true;
  }
}

// Defined here, where SubQuery.h makes the sub-query's type complete, as releasing the member
// requires.
TIvcScriptPredicateInSubQuery::~TIvcScriptPredicateInSubQuery() = default;

void TIvcScriptPredicateInSubQuery::execute(TObject* container) {
  // Without this, a refresh would add to the earlier results, and values no longer selected would
  // still count as members.
  Values.Clear();
  SubQuery->Execute(container, Values);
}

void TIvcScriptPredicateInSubQuery::Bind(TObject* container, const TIvcMetadataClass* cls) {
  if (Bound) return;
  Expression->Bind(container, cls);
  // The class supplies the catalogue in which the sub-query resolves its names, so unlike the
  // other tests this one cannot be bound without it.
  IVC_ASSERT(cls != nullptr);
  SubQuery->Bind(container, cls->Catalogue());
  ValueKind = SubQuery->ValueKind();
  // Needs the sub-query bound, so it follows that step. Bound is set last: if the query throws,
  // the node still counts as unbound and Bind can be called again.
  execute(container);
  Method = TIvcInstanceFilterMethod::bind<&TIvcScriptPredicateInSubQuery::test>(this);
  Bound = true;
}

// Call this when the container's objects have changed, since the set otherwise keeps the results
// of the last run. The expression needs no such step, being evaluated in each test.
void TIvcScriptPredicateInSubQuery::Refresh(TObject* container) {
  IVC_ASSERT_MSG(Bound, "The predicate is not bound");
  execute(container);
}

std::uint8_t TIvcScriptPredicateInSubQuery::DependencyFlags() const {
  return Expression->DependencyFlags() | SubQuery->DependencyFlags();
}

IntrusivePtr<TIvcInstanceFilter> TIvcScriptPredicateInSubQuery::Simplify(TObject* context,
                                                                         TIvcDataContainer& constant,
                                                                         TIvcInstanceMapping mapping) {
  IntrusivePtr<TIvcScriptExpression> expression = Expression->Substitute(mapping);
  if (!expression) return decided(constant, Negated != 0);
  IntrusivePtr<TIvcScriptSubQuery> subQuery = SubQuery->Substitute(context, mapping);
  // With no sub-query left nothing can be a member, so the answer is the same as for a missing
  // expression.
  if (!subQuery) return decided(constant, Negated != 0);
  if (expression == Expression && subQuery == SubQuery) return IntrusivePtr<TIvcInstanceFilter>(this);
  // The context serves as the new node's container: if both operands are bound, the constructor
  // runs the changed sub-query right here. With a null context the node stays unbound.
  return makeIntrusive<TIvcScriptPredicateInSubQuery>(context, std::move(expression), Negated != 0,
                                                      std::move(subQuery));
}

// ---------------------------------------------------------------------------
// Comparison

TIvcScriptPredicateCompare::TIvcScriptPredicateCompare(IntrusivePtr<TIvcScriptExpression> left, TIvcCompareOp op,
                                                       IntrusivePtr<TIvcScriptExpression> right)
    : Left(std::move(left)), Operator(op), Right(std::move(right)) {
  IVC_ASSERT(Left != nullptr && Right != nullptr);
  // Takes NotEqual to be the last enumerator; an operator added after it would be refused here.
  IVC_ASSERT(static_cast<std::uint8_t>(op) <= static_cast<std::uint8_t>(TIvcCompareOp::NotEqual));
  if (Left->Bound && Right->Bound) prepare();
}

void TIvcScriptPredicateCompare::Bind(TObject* container, const TIvcMetadataClass* cls) {
  if (Bound) return;
  Left->Bind(container, cls);
  Right->Bind(container, cls);
  // Must follow both bindings, because it reads the left side's result kind and the right side's
  // value.
  prepare();
}

// A constant on the right is converted once to the left side's kind, so each
// test compares values of one kind. Numbers of any kinds compare exactly by
// value as they are and are left alone; a constant that the left kind cannot
// hold decides the answer for every object, and its value is never read as
// a kind it does not have.
void TIvcScriptPredicateCompare::prepare() {
  // Set first because each of the several returns below leaves the node ready for testing.
  Bound = true;
  // Asks for exactly the scalar class, not a descendant. This is what makes the casts of Right
  // valid here, in onAttribute() and in withConstant().
  if (Right->classType() != &TIvcScriptExpressionScalar::classRecord) {
    Method = TIvcInstanceFilterMethod::bind<&TIvcScriptPredicateCompare::evaluated>(this);
    return;
  }
  const auto& scalar = static_cast<const TIvcScriptExpressionScalar&>(*Right);
  const TIvcDataKind leftKind = Left->ResultKind;
  const TIvcDataKind constantKind = scalar.Value.Kind;
  // An Empty left kind offers nothing to convert to, so the constant is then compared as it
  // stands.
  if (leftKind != TIvcDataKind::Empty && constantKind != leftKind &&
      !(isNumberKind(leftKind) && isNumberKind(constantKind))) {
    // Converts a copy: the original scalar may be shared, and it has to remain as Right when the
    // conversion fails.
    auto converted = makeIntrusive<TIvcScriptExpressionScalar>(scalar.Value, nullptr);
    switch (converted->Convert(leftKind)) {
      // This may free the old scalar, so the reference `scalar` must not be used from here on.
      case TIvcConvertResult::Done: Right = std::move(converted); break;
      // The constant lies below everything the left kind can hold, so each left value compares as
      // greater, that is as 1: `>` and `>=` and not-equal hold, `<`, `<=` and equal do not.
      case TIvcConvertResult::BelowRange:
        answer_ = opHolds(Operator, 1);
        Method = TIvcInstanceFilterMethod::bind<&TIvcScriptPredicateCompare::decidedAnswer>(this);
        return;
      // The mirror case: each left value compares as -1, so `<` gives -1 < 0, true, and `>=` gives
      // false.
      case TIvcConvertResult::AboveRange:
        answer_ = opHolds(Operator, -1);
        Method = TIvcInstanceFilterMethod::bind<&TIvcScriptPredicateCompare::decidedAnswer>(this);
        return;
      // No order exists between the two, so not-equal is true for every object and the other five
      // operators are false.
      case TIvcConvertResult::NotConvertible:
        answer_ = Operator == TIvcCompareOp::NotEqual;
        Method = TIvcInstanceFilterMethod::bind<&TIvcScriptPredicateCompare::decidedAnswer>(this);
        return;
    }
  }
  if (Left->classType() == &TIvcScriptExpressionAttribute::classRecord) {
    const auto& attribute = static_cast<const TIvcScriptExpressionAttribute&>(*Left);
    // Only an attribute read straight from the tested object can skip Eval, since onAttribute()
    // hands that object to the accessor. One reached through another object or through a cast
    // takes the general way below.
    if (attribute.OnCurrentObject() && !attribute.CastClass) {
      attribute_ = attribute.Attribute;
      Method = TIvcInstanceFilterMethod::bind<&TIvcScriptPredicateCompare::onAttribute>(this);
      return;
    }
  }
  Method = TIvcInstanceFilterMethod::bind<&TIvcScriptPredicateCompare::withConstant>(this);
}

// Lets the accessor compare in place, without first fetching the attribute into a data container.
bool TIvcScriptPredicateCompare::onAttribute(TObject* container, TObject* instance) {
  const TIvcDataContainer& constant = static_cast<const TIvcScriptExpressionScalar&>(*Right).Value;
  return attribute_->Accessor().CompareOp(container, instance, constant, Operator);
}

bool TIvcScriptPredicateCompare::withConstant(TObject* container, TObject* instance) {
  TIvcDataContainer value;
  Left->Eval(container, instance, value);
  return value.CompareOp(static_cast<const TIvcScriptExpressionScalar&>(*Right).Value, Operator);
}

// Used when the right side is not a plain constant, so both sides are worked out anew for each
// object.
bool TIvcScriptPredicateCompare::evaluated(TObject* container, TObject* instance) {
  TIvcDataContainer left, right;
  Left->Eval(container, instance, left);
  Right->Eval(container, instance, right);
  return left.CompareOp(right, Operator);
}

// Neither operand is evaluated, as prepare() has already found the answer.
bool TIvcScriptPredicateCompare::decidedAnswer(TObject*, TObject*) { return answer_; }

std::uint8_t TIvcScriptPredicateCompare::DependencyFlags() const {
  return Left->DependencyFlags() | Right->DependencyFlags();
}

IntrusivePtr<TIvcInstanceFilter> TIvcScriptPredicateCompare::Simplify(TObject*, TIvcDataContainer& constant,
                                                                      TIvcInstanceMapping mapping) {
  // If either operand disappears, only not-equal holds, the same rule as for a constant that
  // cannot be converted.
  const bool whenGone = Operator == TIvcCompareOp::NotEqual;
  IntrusivePtr<TIvcScriptExpression> left = Left->Substitute(mapping);
  if (!left) return decided(constant, whenGone);
  IntrusivePtr<TIvcScriptExpression> right = Right->Substitute(mapping);
  if (!right) return decided(constant, whenGone);
  if (left == Left && right == Right) return IntrusivePtr<TIvcInstanceFilter>(this);
  // The constructor runs prepare() again if both sides are bound, so a right side that has become
  // a constant is converted to the left kind and gets the quicker test.
  return makeIntrusive<TIvcScriptPredicateCompare>(std::move(left), Operator, std::move(right));
}

// ---------------------------------------------------------------------------
// And, or

TIvcScriptPredicateLogical::TIvcScriptPredicateLogical(IntrusivePtr<TIvcScriptPredicate> left,
                                                       TIvcScriptLogicalOperator op,
                                                       IntrusivePtr<TIvcScriptPredicate> right)
    : Left(std::move(left)), Right(std::move(right)), Operator(op) {
  IVC_ASSERT(Left != nullptr && Right != nullptr);
  IVC_ASSERT(op == TIvcScriptLogicalOperator::And || op == TIvcScriptLogicalOperator::Or);
  if (Left->Bound && Right->Bound) prepare();
}

void TIvcScriptPredicateLogical::prepare() {
  Method = Operator == TIvcScriptLogicalOperator::And
               ? TIvcInstanceFilterMethod::bind<&TIvcScriptPredicateLogical::testAnd>(this)
               : TIvcInstanceFilterMethod::bind<&TIvcScriptPredicateLogical::testOr>(this);
  Bound = true;
}

void TIvcScriptPredicateLogical::Bind(TObject* container, const TIvcMetadataClass* cls) {
  if (Bound) return;
  // A side that is already bound returns at once, so a tree bound only in part can be completed
  // this way.
  Left->Bind(container, cls);
  Right->Bind(container, cls);
  prepare();
}

void TIvcScriptPredicateLogical::Refresh(TObject* container) {
  // Both sides are refreshed whatever their answers would be, so each sub-query in the tree is run
  // again. Such a sub-query must be bound, or its assertion fails.
  Left->Refresh(container);
  Right->Refresh(container);
}

bool TIvcScriptPredicateLogical::testAnd(TObject* container, TObject* instance) {
  // The right side is tested only for objects that pass the left one.
  return Left->Test(container, instance) && Right->Test(container, instance);
}

bool TIvcScriptPredicateLogical::testOr(TObject* container, TObject* instance) {
  return Left->Test(container, instance) || Right->Test(container, instance);
}

std::uint8_t TIvcScriptPredicateLogical::DependencyFlags() const {
  return Left->DependencyFlags() | Right->DependencyFlags();
}

IntrusivePtr<TIvcInstanceFilter> TIvcScriptPredicateLogical::Simplify(TObject* context, TIvcDataContainer& constant,
                                                                      TIvcInstanceMapping mapping) {
  // The side that does not decide the answer: True for and, False for or.
  const bool neutral = Operator == TIvcScriptLogicalOperator::And;
  // Kept apart from the caller's `constant`, which must be written only when this whole node is
  // decided.
  TIvcDataContainer leftConstant;
  IntrusivePtr<TIvcInstanceFilter> left = Left->Simplify(context, leftConstant, mapping);
  if (!left) {
    const bool value = booleanOf(leftConstant);
    // `True and R` is just R, and so is `False or R`; whatever R simplifies to, null and constant
    // included, becomes the result.
    if (value == neutral) return Right->Simplify(context, constant, mapping);
    // `False and R` is False and `True or R` is True, so the right side is not even simplified.
    return decided(constant, value);
  }
  TIvcDataContainer rightConstant;
  IntrusivePtr<TIvcInstanceFilter> right = Right->Simplify(context, rightConstant, mapping);
  if (!right) {
    const bool value = booleanOf(rightConstant);
    // The right side has dropped out, leaving the simplified left side as the whole condition.
    if (value == neutral) return left;
    return decided(constant, value);
  }
  if (left == Left && right == Right) return IntrusivePtr<TIvcInstanceFilter>(this);
  return makeIntrusive<TIvcScriptPredicateLogical>(asPredicate(left), Operator, asPredicate(right));
}

// On true, `part` depends only on flags in `mask`, and `part and rest` is equivalent to this
// predicate; a null `rest` means nothing remains. On false from this node both are null.
bool TIvcScriptPredicateLogical::Split(std::uint8_t mask, IntrusivePtr<TIvcInstanceFilter>& part,
                                       IntrusivePtr<TIvcInstanceFilter>& rest) {
  part = nullptr;
  rest = nullptr;
  // The sides of an `or` cannot be demanded separately. One that fits the mask entirely is refused
  // here too, but an enclosing `and` takes it whole through within() without calling its Split.
  if (Operator != TIvcScriptLogicalOperator::And) return false;
  IntrusivePtr<TIvcInstanceFilter> leftPart, leftRest, rightPart, rightRest;
  const bool leftWhole = within(*Left, mask), rightWhole = within(*Right, mask);
  if (leftWhole) leftPart = Left;
  if (rightWhole) rightPart = Right;
  // A side that fits as a whole is not split, which keeps it in one piece and leaves its rest
  // null.
  const bool leftSplit = leftWhole || Left->Split(mask, leftPart, leftRest);
  const bool rightSplit = rightWhole || Right->Split(mask, rightPart, rightRest);
  if (leftSplit && rightSplit) {
    // For `(A and B) and C` with only B outside the mask, the left side yields A and B, the right
    // side C and null: `part` becomes `A and C`, `rest` becomes B. If both sides fit, this node
    // itself is the part and no new one is made.
    part = leftWhole && rightWhole ? IntrusivePtr<TIvcInstanceFilter>(this) : conjunction(leftPart, rightPart);
    rest = conjunction(leftRest, rightRest);
  } else if (leftSplit) {
    part = leftPart;
    // The right side gives nothing, so it goes whole into the rest: `A and B` with only A fitting
    // yields A and, as leftRest is null, B alone.
    rest = conjunction(leftRest, Right);
  } else if (rightSplit) {
    part = rightPart;
    // The left side stays in front, so the rest is tested in the order in which it was written.
    rest = conjunction(Left, rightRest);
  } else {
    return false;
  }
  return true;
}

} // namespace Ivra
