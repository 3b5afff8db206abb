/*
 * Evaluates trees of script expressions made of constants, the current object, variables,
 * attributes and calls. A node that cannot settle its metadata class on construction stays unbound
 * until Bind supplies one, and Bind works from the inner nodes outwards. Values are then computed
 * either through the Evaluator delegate, with container and instance alone, or through Evaluate,
 * whose context can carry a dependency tree that records the attributes read for an owner.
 * Substitute walks the same tree to exchange objects, shares the nodes that stay the same and
 * returns null when an object has no replacement.
 */
#include "Frameworks/Core/Scripting/Expressions.h"

#include <charconv>
#include <limits>

#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/MetaContainers/InstanceValueDependencies.h"
#include "Frameworks/Core/Scripting/Variables.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Script.Expressions";
constexpr std::string_view kUnit = ivraModule;

// Relies on the order of TIvcDataKind: a kind placed between Ordinal8U and DateTime counts as a
// number here. Double is tested on its own. isOrdinalKind depends on the order in the same way.
bool isNumberKind(TIvcDataKind kind) {
  return (kind >= TIvcDataKind::Ordinal8U && kind <= TIvcDataKind::DateTime) || kind == TIvcDataKind::Double;
}

bool isOrdinalKind(TIvcDataKind kind) {
  return kind >= TIvcDataKind::Ordinal8U && kind <= TIvcDataKind::Ordinal64S;
}

// The object an object-valued expression yielded.
TObject* objectOf(const TIvcDataContainer& value) {
  // A null object passes, since only the wrong kind is an error; callers test for null themselves.
  IVC_ASSERT_MSG(value.Kind == TIvcDataKind::Instance, "The expression does not yield an object");
  return value.Get<TObject*>();
}

// The same evaluation with the shown form turned off, for the values an
// expression is computed from.
struct ValueOnly {
  explicit ValueOnly(TIvcScriptEvaluationContext& context) : context_(context), display_(context.Display) {
    context.Display = false;
  }
  // Restores what the constructor found, also when an evaluation throws, so guards can be nested
  // and the caller's Display is not left off.
  ~ValueOnly() { context_.Display = display_; }
  ValueOnly(const ValueOnly&) = delete;
  ValueOnly& operator=(const ValueOnly&) = delete;

private:
  TIvcScriptEvaluationContext& context_;
  bool display_;
};

} // namespace

IVRA_DEFINE_CLASS(TIvcScriptExpression, TIvcAutoObject, kUnit);
IVRA_DEFINE_CLASS(TIvcScriptExpressionScalar, TIvcScriptExpression, kUnit);
IVRA_DEFINE_CLASS(TIvcScriptExpressionInstance, TIvcScriptExpression, kUnit);
IVRA_DEFINE_CLASS(TIvcScriptExpressionVariable, TIvcScriptExpression, kUnit);
IVRA_DEFINE_CLASS(TIvcScriptExpressionAttribute, TIvcScriptExpression, kUnit);
IVRA_DEFINE_CLASS(TIvcScriptExpressionFunction, TIvcScriptExpression, kUnit);
IVRA_DEFINE_CLASS(TIvcScriptExpressionMethod, TIvcScriptExpressionFunction, kUnit);
IVRA_DEFINE_CLASS(TIvaScriptExpressionFunctionHasBit, TIvcScriptExpressionFunction, kUnit);
IVRA_DEFINE_CLASS(TIvaScriptExpressionFunctionStrToInt, TIvcScriptExpressionFunction, kUnit);

// Tells whether a value counts as nothing: zero, false, a null reference, or text, bytes or a list
// without elements. Signed kinds are read as unsigned ones of the same width, which is enough
// because zero has the same bits in both.
bool IsNilValue(const TIvcDataContainer& value) noexcept {
  switch (value.Kind) {
    case TIvcDataKind::Empty: return true;
    case TIvcDataKind::Ordinal8U:
    case TIvcDataKind::Ordinal8S:
    case TIvcDataKind::Boolean: return value.Get<std::uint8_t>() == 0;
    case TIvcDataKind::Ordinal16U:
    case TIvcDataKind::Ordinal16S: return value.Get<std::uint16_t>() == 0;
    case TIvcDataKind::Ordinal32U:
    case TIvcDataKind::Ordinal32S: return value.Get<std::uint32_t>() == 0;
    case TIvcDataKind::Ordinal64U:
    case TIvcDataKind::Ordinal64S: return value.Get<std::uint64_t>() == 0;
    case TIvcDataKind::DateTime:
    case TIvcDataKind::Double: return value.Get<double>() == 0;
    case TIvcDataKind::String: return value.IsEmpty() || TIvcDataAccessorString::Text(value).empty();
    case TIvcDataKind::ByteDynArray: return value.IsEmpty() || TIvcDataAccessorByteDynArray::Bytes(value).empty();
    case TIvcDataKind::ContainerDynArray:
      return value.IsEmpty() || TIvcDataAccessorContainerDynArray::Elements(value).empty();
    case TIvcDataKind::Instance: return value.Get<TObject*>() == nullptr;
    case TIvcDataKind::InstanceClass: return value.Get<TClass>() == nullptr;
    case TIvcDataKind::Duration: return value.Get<TIvcDuration>().Count == 0;
  }
  // A kind without a case above counts as nil.
  return true;
}

// Empty can be compared with any kind, and two different kinds only if both are numbers, such as
// Ordinal32S with Double.
bool KindsComparable(TIvcDataKind a, TIvcDataKind b) noexcept {
  if (a == TIvcDataKind::Empty || b == TIvcDataKind::Empty || a == b) return true;
  return isNumberKind(a) && isNumberKind(b);
}

// ---------------------------------------------------------------------------
// The evaluation context

void TIvcScriptEvaluationContext::Init(TObject* instance, TIvcInstanceValueDependencyTree* tree, TObject* owner,
                                       TIvcInstanceValueDependency*& chain, bool display) {
  Instance = instance;
  DependencyTree = tree;
  Owner = owner;
  Display = display;
  Value.Init();
  // Keeps the address of the caller's chain pointer, so that tracking can update it in place. That
  // pointer must therefore live as long as the context is used.
  DependencyChain = &chain;
}

// The container comes from the tree alone; an evaluation without a tree runs with a null
// container.
TObject* TIvcScriptEvaluationContext::Container() const noexcept {
  return DependencyTree ? DependencyTree->Client : nullptr;
}

// ---------------------------------------------------------------------------
// TIvcScriptExpression

void TIvcScriptExpression::SetValue(TObject*, TObject*, const TIvcDataContainer&) {
  // Assigning is an error by default; of the expressions here, variables and attributes override
  // this.
  assertionFailed(ivraModule, __LINE__, "Set operation not defined");
}

void TIvcScriptExpression::Bind(TObject*, const TIvcMetadataClass*) {}

// Fits nodes that hold no object of their own, such as the current object. A variable is shared as
// well, and the object it may hold is not mapped.
IntrusivePtr<TIvcScriptExpression> TIvcScriptExpression::Substitute(TIvcInstanceMapping) {
  return IntrusivePtr<TIvcScriptExpression>(this);
}

std::uint8_t TIvcScriptExpression::DependencyFlags() const { return 0; }

// Records nothing in the dependency tree, so nodes that read attributes or have children to
// evaluate must override it.
void TIvcScriptExpression::Evaluate(TIvcScriptEvaluationContext& context) {
  Evaluator(context.Container(), context.Instance, context.Value);
}

// ---------------------------------------------------------------------------
// Constants

TIvcScriptExpressionScalar::TIvcScriptExpressionScalar(const TIvcDataContainer& value,
                                                       const TIvcMetadataCatalogue* catalogue)
    : Value(value) {
  Evaluator = TIvcScriptEvaluator::bind<&TIvcScriptExpressionScalar::evaluate>(this);
  ResultKind = value.Kind;
  // Plain values need no metadata and are bound at once. An object or class constant also needs
  // its ResultClass, so without a catalogue it stays unbound until Bind.
  const bool reference = value.Kind == TIvcDataKind::Instance || value.Kind == TIvcDataKind::InstanceClass;
  if (!reference) {
    Bound = true;
  } else if (catalogue) {
    resolveClass(*catalogue);
    Bound = true;
  }
}

// Takes the class from the object actually held, not from a declared type. A null object or class
// leaves ResultClass null.
void TIvcScriptExpressionScalar::resolveClass(const TIvcMetadataCatalogue& catalogue) {
  ResultClass = nullptr;
  if (Value.Kind == TIvcDataKind::Instance) {
    if (const TObject* object = Value.Get<TObject*>()) ResultClass = catalogue.FindMetadataByInstanceClass(object->classType());
  } else if (Value.Kind == TIvcDataKind::InstanceClass) {
    if (const TClass cls = Value.Get<TClass>()) ResultClass = catalogue.FindMetadataByInstanceClass(cls);
  }
}

// With a null class the constant still becomes bound, but an object in it keeps a null
// ResultClass, and an attribute read on it then fails the assertion in resolve.
void TIvcScriptExpressionScalar::Bind(TObject*, const TIvcMetadataClass* cls) {
  if (Bound) return;
  if (cls) resolveClass(cls->Catalogue());
  Bound = true;
}

// Only object constants are mapped; a class constant is returned as it is. A mapping that gives
// back the same object keeps this node, which lets parents see by pointer comparison that nothing
// changed.
IntrusivePtr<TIvcScriptExpression> TIvcScriptExpressionScalar::Substitute(TIvcInstanceMapping mapping) {
  if (Value.Kind != TIvcDataKind::Instance) return IntrusivePtr<TIvcScriptExpression>(this);
  TObject* object = Value.Get<TObject*>();
  if (!object) return IntrusivePtr<TIvcScriptExpression>(this);
  TObject* mapped = mapping(object);
  if (mapped == object) return IntrusivePtr<TIvcScriptExpression>(this);
  // Null means that the object has no counterpart. The parents pass it on, so the whole expression
  // is given up.
  if (!mapped) return nullptr;
  auto result = makeIntrusive<TIvcScriptExpressionScalar>(TIvcDataContainer::Make<TIvcDataAccessorInstance>(mapped),
                                                          nullptr);
  // The copy was made without a catalogue and is unbound. Its class is looked up anew, since the
  // mapped object may be of another class, and Bound is copied so that an unbound constant stays
  // unbound.
  if (ResultClass) result->resolveClass(ResultClass->Catalogue());
  result->Bound = Bound;
  return result;
}

// Turns this constant into the value of one of its object's attributes, in place: afterwards the
// node holds that value, and the object it was read from is gone from it.
void TIvcScriptExpressionScalar::ReadMember(const TIvcMetadataAttribute& attribute, TObject* container) {
  IVC_ASSERT_MSG(Value.Kind == TIvcDataKind::Instance, "The constant does not hold an object");
  // Taken out first, because the read below writes into the same Value.
  TObject* object = Value.Get<TObject*>();
  if (object)
    attribute.GetValue(container, object, Value);
  else
    attribute.ValueType()->InitContainer(Value);
  ResultKind = attribute.DataKind();
  ResultClass = nullptr;
  // An object that is present gives its own class, which can be narrower than the declared one.
  // For a null reference the attribute's referenced class is used, so further attributes can still
  // be resolved.
  if (Value.Kind == TIvcDataKind::Instance) {
    if (const TObject* held = Value.Get<TObject*>())
      ResultClass = attribute.Owner().Catalogue().FindMetadataByInstanceClass(held->classType());
    else if (attribute.IsObjectAttribute())
      ResultClass = &static_cast<const TIvcMetadataObjectAttribute&>(attribute).ReferencedClass();
  }
}

TIvcConvertResult TIvcScriptExpressionScalar::Convert(TIvcDataKind kind) {
  if (Value.Kind == kind) return TIvcConvertResult::Done;
  // The conversion works on a copy, so a failed one leaves the constant and its ResultKind
  // untouched.
  TIvcDataContainer converted = Value;
  const TIvcConvertResult result = converted.ConvertTo(kind);
  if (result != TIvcConvertResult::Done) return result;
  Value = std::move(converted);
  ResultKind = kind;
  return result;
}

void TIvcScriptExpressionScalar::evaluate(TObject*, TObject*, TIvcDataContainer& value) {
  value = Value;
}

// ---------------------------------------------------------------------------
// The current object

TIvcScriptExpressionInstance::TIvcScriptExpressionInstance(const TIvcMetadataClass* cls) {
  Evaluator = TIvcScriptEvaluator::bind<&TIvcScriptExpressionInstance::evaluate>(this);
  ResultKind = TIvcDataKind::Instance;
  ResultClass = cls;
  Bound = cls != nullptr;
}

// The first class wins: binding again with another one changes nothing. With no class at all the
// node stays unbound.
void TIvcScriptExpressionInstance::Bind(TObject*, const TIvcMetadataClass* cls) {
  if (!ResultClass) ResultClass = cls;
  Bound = ResultClass != nullptr;
}

std::uint8_t TIvcScriptExpressionInstance::DependencyFlags() const { return ivcScriptDependsOnInstance; }

// A null instance gives an Instance value holding null, not an Empty one, which is the form
// objectOf accepts.
void TIvcScriptExpressionInstance::evaluate(TObject*, TObject* instance, TIvcDataContainer& value) {
  value = TIvcDataContainer::Make<TIvcDataAccessorInstance>(instance);
}

// ---------------------------------------------------------------------------
// Variables

TIvcScriptExpressionVariable::TIvcScriptExpressionVariable(IntrusivePtr<TIvcScriptVariable> variable)
    : Variable(std::move(variable)) {
  IVC_ASSERT(Variable != nullptr);
  Evaluator = TIvcScriptEvaluator::bind<&TIvcScriptExpressionVariable::evaluate>(this);
  // Reading a variable takes no metadata, so there is nothing left for Bind to do.
  Bound = true;
}

void TIvcScriptExpressionVariable::SetValue(TObject*, TObject*, const TIvcDataContainer& value) {
  Variable->SetValue(value);
}

std::uint8_t TIvcScriptExpressionVariable::DependencyFlags() const { return ivcScriptDependsOnVariable; }

// The value is fetched at each evaluation, so a later SetValue is seen. It is not tracked in a
// dependency tree; callers learn of the variable from DependencyFlags.
void TIvcScriptExpressionVariable::evaluate(TObject*, TObject*, TIvcDataContainer& value) {
  value = Variable->Value;
}

// ---------------------------------------------------------------------------
// Attributes

TIvcScriptExpressionAttribute::TIvcScriptExpressionAttribute(IntrusivePtr<TIvcScriptExpression> object,
                                                             const TIvcMetadataAttribute* attribute,
                                                             const TIvcMetadataClass* castClass)
    : Object(std::move(object)), Attribute(attribute), AttributeName(attribute ? attribute->Name() : std::string()),
      CastClass(castClass) {
  // The initializer of AttributeName tolerates a null attribute, so that a missing one is reported
  // here.
  IVC_ASSERT(Object != nullptr && Attribute != nullptr);
  Evaluator = TIvcScriptEvaluator::bind<&TIvcScriptExpressionAttribute::evaluate>(this);
  // resolve reads the object's ResultClass, which is settled only when the object is bound.
  // Otherwise this waits for Bind.
  if (Object->Bound) resolve();
}

// For an attribute known by name only. The lookup needs the object's class, so Attribute stays
// null until Bind, and the cast is kept as a plain TClass with castPending_ set until a catalogue
// is at hand.
TIvcScriptExpressionAttribute::TIvcScriptExpressionAttribute(IntrusivePtr<TIvcScriptExpression> object,
                                                             std::string attributeName, TClass castClass)
    : Object(std::move(object)), AttributeName(std::move(attributeName)), castClassType_(castClass),
      castPending_(castClass != nullptr) {
  IVC_ASSERT(Object != nullptr);
  Evaluator = TIvcScriptEvaluator::bind<&TIvcScriptExpressionAttribute::evaluate>(this);
}

// Settles kind, class and cast once the object's class and the attribute are known; both the
// constructor and Bind end here.
void TIvcScriptExpressionAttribute::resolve() {
  const TIvcMetadataClass* objectClass = Object->ResultClass;
  IVC_ASSERT_MSG(objectClass != nullptr, "The attribute's object has no class");
  if (castPending_) {
    CastClass = &objectClass->Catalogue().GetMetadataByInstanceClass(castClassType_);
    castPending_ = false;
  }
  // Must come before the cast is examined below, where ResultClass is used without a null test; it
  // is null for an attribute that is not a reference.
  IVC_ASSERT_MSG(!CastClass || Attribute->IsObjectAttribute(), "A cast needs a reference attribute");
  ResultKind = Attribute->DataKind();
  ResultClass = Attribute->IsObjectAttribute()
                    ? &static_cast<const TIvcMetadataObjectAttribute*>(Attribute)->ReferencedClass()
                    : nullptr;
  // Say the attribute refers to class B. A cast to B or to a base of B adds nothing and is
  // dropped, a cast to a class derived from B narrows ResultClass to it, and an unrelated class
  // fails.
  if (CastClass) {
    if (ResultClass->InheritsFrom(CastClass)) {
      CastClass = nullptr;
    } else {
      IVC_ASSERT_MSG(CastClass->InheritsFrom(ResultClass), "The cast class is not related to the referenced class");
      ResultClass = CastClass;
    }
  }
  // Lets evaluation take the instance directly instead of evaluating Object for it. The test is
  // for the exact class, so a derived one goes the longer way.
  onInstance_ = Object->classType() == &TIvcScriptExpressionInstance::classRecord;
  Bound = true;
}

void TIvcScriptExpressionAttribute::Bind(TObject* container, const TIvcMetadataClass* cls) {
  if (Bound) return;
  // The object comes first, because the name is looked up in its ResultClass.
  Object->Bind(container, cls);
  if (!Attribute) {
    const TIvcMetadataClass* objectClass = Object->ResultClass;
    IVC_ASSERT_MSG(objectClass != nullptr, "The attribute's object has no class");
    Attribute = &objectClass->GetAttributeByName(AttributeName);
  }
  resolve();
}

IntrusivePtr<TIvcScriptExpression> TIvcScriptExpressionAttribute::Substitute(TIvcInstanceMapping mapping) {
  IntrusivePtr<TIvcScriptExpression> object = Object->Substitute(mapping);
  if (!object) return nullptr;
  if (object == Object) return IntrusivePtr<TIvcScriptExpression>(this);
  // Not yet bound, so the copy is made from the name and the cast still pending, and looks up its
  // attribute when it is bound itself.
  if (!Attribute) return makeIntrusive<TIvcScriptExpressionAttribute>(std::move(object), AttributeName, castClassType_);
  // Keeps the attribute already found and does not look the name up again in the class of the new
  // object.
  return makeIntrusive<TIvcScriptExpressionAttribute>(std::move(object), Attribute, CastClass);
}

std::uint8_t TIvcScriptExpressionAttribute::DependencyFlags() const {
  std::uint8_t flags = Object->DependencyFlags();
  // An attribute still known only by name cannot be asked, so the flags are complete only after
  // Bind.
  if (Attribute && Attribute->IsCalculated()) flags |= ivcScriptDependsOnCalculated;
  return flags;
}

// The value of an attribute read through a null object: the initial value of the attribute's type,
// so a broken path gives no error.
void TIvcScriptExpressionAttribute::emptyValue(TIvcDataContainer& value) const {
  Attribute->ValueType()->InitContainer(value);
}

// An object that is not of the cast class becomes null instead of failing. The kind stays
// Instance, so the outer attribute goes on with its empty value.
void TIvcScriptExpressionAttribute::applyCast(TIvcDataContainer& value) const {
  if (!CastClass || value.Kind != TIvcDataKind::Instance) return;
  const TObject* object = value.Get<TObject*>();
  if (object && !object->inheritsFrom(CastClass->InstanceClass())) value.Set<TObject*>(nullptr);
}

void TIvcScriptExpressionAttribute::evaluate(TObject* container, TObject* instance, TIvcDataContainer& value) {
  TObject* object = instance;
  if (!onInstance_) {
    // value serves as scratch space for the object here; the pointer is taken out before the
    // attribute's value overwrites it.
    Object->Eval(container, instance, value);
    object = objectOf(value);
  }
  if (object)
    Attribute->GetValue(container, object, value);
  else
    emptyValue(value);
  applyCast(value);
}

// Does the work of evaluate with tracking and the shown form added. For a path such as A.B.C the
// inner nodes run first, so A is tracked on the instance, B on the object A gave and C on the
// object B gave. A change at any of the three steps can then be traced to the owner.
void TIvcScriptExpressionAttribute::Evaluate(TIvcScriptEvaluationContext& context) {
  const bool display = context.Display;
  TObject* object = context.Instance;
  {
    // The inner expression must give the object itself; its shown text would fail in objectOf.
    ValueOnly valueOnly(context);
    if (!onInstance_) {
      Object->Evaluate(context);
      object = objectOf(context.Value);
    }
  }
  TObject* const container = context.Container();
  if (!object) {
    emptyValue(context.Value);
  } else if (context.DependencyTree) {
    IVC_ASSERT(context.DependencyChain != nullptr);
    // Track returns the value and also records the object and attribute under the owner's chain.
    context.Value = context.DependencyTree->Track(object, Attribute, *context.DependencyChain, context.Owner);
  } else {
    Attribute->GetValue(container, object, context.Value);
  }
  // Before the text is made, so an object the cast rejects is shown as a null reference.
  applyCast(context.Value);
  if (!display) return;
  TIvcMetadataAttributeVisualizer& visualizer = Attribute->Visualizer();
  TObject* shown = context.Value.Kind == TIvcDataKind::Instance ? context.Value.Get<TObject*>() : nullptr;
  // The text of an object depends on the object: it is tracked as a value of its own.
  if (shown && context.DependencyTree)
    context.Value = context.DependencyTree->Track(shown, &visualizer, *context.DependencyChain, context.Owner);
  else
    visualizer.ToText(context.Value);
}

// Writes to the object the inner expression gives. It goes through Eval, so the path to that
// object is not recorded as a dependency.
void TIvcScriptExpressionAttribute::SetValue(TObject* container, TObject* instance, const TIvcDataContainer& value) {
  IVC_ASSERT(Bound);
  TIvcDataContainer objectValue;
  Object->Eval(container, instance, objectValue);
  TObject* object = objectOf(objectValue);
  // With no object at the end of the path, the assignment is dropped without an error.
  if (!object) return;
  IVC_ASSERT_MSG(object->inheritsFrom(Attribute->Owner().InstanceClass()), "The object does not have the attribute");
  Attribute->SetValue(container, object, value);
}

// ---------------------------------------------------------------------------
// Function calls

TIvcScriptExpressionFunction::TIvcScriptExpressionFunction(TIvcScriptExpressionDynArray arguments,
                                                           TIvcDataKind resultKind)
    : Arguments(std::move(arguments)) {
  for (const auto& argument : Arguments) IVC_ASSERT(argument != nullptr);
  Evaluator = TIvcScriptEvaluator::bind<&TIvcScriptExpressionFunction::evaluate>(this);
  ResultKind = resultKind;
  Bound = AreArgumentsBound();
}

// True for a call without arguments, so such a function is bound from construction.
bool TIvcScriptExpressionFunction::AreArgumentsBound() const {
  for (const auto& argument : Arguments)
    if (!argument->Bound) return false;
  return true;
}

void TIvcScriptExpressionFunction::Bind(TObject* container, const TIvcMetadataClass* cls) {
  if (Bound) return;
  for (const auto& argument : Arguments) argument->Bind(container, cls);
  // Asked again instead of set to true, since an argument can stay unbound, as the current object
  // does when cls is null.
  Bound = AreArgumentsBound();
}

std::uint8_t TIvcScriptExpressionFunction::DependencyFlags() const {
  std::uint8_t flags = ivcScriptDependsOnCall;
  for (const auto& argument : Arguments) flags |= argument->DependencyFlags();
  return flags;
}

// Maps the arguments and rebuilds the call only if one of them changed. In f(x, 5) with x mapped,
// the new call gets the new x and shares the node of 5. One argument without a replacement gives
// up the whole call.
IntrusivePtr<TIvcScriptExpression> TIvcScriptExpressionFunction::Substitute(TIvcInstanceMapping mapping) {
  TIvcScriptExpressionDynArray arguments;
  arguments.reserve(Arguments.size());
  bool changed = false;
  for (const auto& argument : Arguments) {
    IntrusivePtr<TIvcScriptExpression> substituted = argument->Substitute(mapping);
    if (!substituted) return nullptr;
    changed = changed || substituted != argument;
    arguments.push_back(std::move(substituted));
  }
  if (!changed) return IntrusivePtr<TIvcScriptExpression>(this);
  // Create is supplied by the concrete function, so the copy has the same class as this one.
  return Create(std::move(arguments));
}

void TIvcScriptExpressionFunction::EvaluateArguments(TObject* container, TObject* instance,
                                                     TIvcDataContainerDynArray& values) const {
  values.resize(Arguments.size());
  for (std::size_t i = 0; i < Arguments.size(); ++i) Arguments[i]->Eval(container, instance, values[i]);
}

void TIvcScriptExpressionFunction::evaluate(TObject* container, TObject* instance, TIvcDataContainer& value) {
  TIvcDataContainerDynArray values;
  EvaluateArguments(container, instance, values);
  Compute(container, instance, values, value);
}

// Arguments are evaluated with the context and so leave their dependencies in the tree. Compute is
// handed values only, and whatever it reads by itself is not recorded.
void TIvcScriptExpressionFunction::Evaluate(TIvcScriptEvaluationContext& context) {
  TIvcDataContainerDynArray values(Arguments.size());
  {
    ValueOnly valueOnly(context);
    for (std::size_t i = 0; i < Arguments.size(); ++i) {
      Arguments[i]->Evaluate(context);
      // Each argument leaves its result in the one context.Value, which has to be emptied before
      // the next argument overwrites it.
      values[i] = std::move(context.Value);
    }
  }
  Compute(context.Container(), context.Instance, values, context.Value);
}

// ---------------------------------------------------------------------------
// Method calls

TIvcScriptExpressionMethod::TIvcScriptExpressionMethod(IntrusivePtr<TIvcScriptExpression> object,
                                                       const TIvcMetadataMethod& method,
                                                       TIvcScriptExpressionDynArray arguments)
    : TIvcScriptExpressionFunction(std::move(arguments), method.ResultType ? method.ResultType->Kind()
                                                                           : TIvcDataKind::Empty),
      Object(std::move(object)), Method(&method), MethodName(method.Name) {
  IVC_ASSERT(Object != nullptr);
  // Replaces the delegate set by the base constructor, whose evaluate would leave out Object.
  // Bound is set again for the same reason: the base looked at the arguments alone.
  Evaluator = TIvcScriptEvaluator::bind<&TIvcScriptExpressionMethod::evaluate>(this);
  Bound = Object->Bound && AreArgumentsBound();
}

// Exchanges only the arguments and keeps the object, which is what the Substitute below counts on.
IntrusivePtr<TIvcScriptExpressionFunction> TIvcScriptExpressionMethod::Create(
    TIvcScriptExpressionDynArray arguments) const {
  return makeIntrusive<TIvcScriptExpressionMethod>(Object, *Method, std::move(arguments));
}

void TIvcScriptExpressionMethod::Bind(TObject* container, const TIvcMetadataClass* cls) {
  if (Bound) return;
  Object->Bind(container, cls);
  TIvcScriptExpressionFunction::Bind(container, cls);
  // The base Bind has set Bound from the arguments alone, so the object is added to the condition
  // here.
  Bound = Object->Bound && AreArgumentsBound();
}

// Works in two steps: the base class maps the arguments and keeps the old object, and a second
// call is built only if the object changed too.
IntrusivePtr<TIvcScriptExpression> TIvcScriptExpressionMethod::Substitute(TIvcInstanceMapping mapping) {
  IntrusivePtr<TIvcScriptExpression> object = Object->Substitute(mapping);
  if (!object) return nullptr;
  IntrusivePtr<TIvcScriptExpression> call = TIvcScriptExpressionFunction::Substitute(mapping);
  if (!call) return nullptr;
  if (object == Object) return call;
  // The cast holds because the base returns either this node or one made by Create.
  const auto& arguments = static_cast<const TIvcScriptExpressionFunction&>(*call).Arguments;
  return makeIntrusive<TIvcScriptExpressionMethod>(std::move(object), *Method, arguments);
}

std::uint8_t TIvcScriptExpressionMethod::DependencyFlags() const {
  return Object->DependencyFlags() | TIvcScriptExpressionFunction::DependencyFlags();
}

// The instance here is the object the method is called on, as passed by call, not the one the
// expression is evaluated for.
void TIvcScriptExpressionMethod::Compute(TObject* container, TObject* instance,
                                         std::span<const TIvcDataContainer> arguments, TIvcDataContainer& result) {
  Method->Handler(container, instance, arguments, result);
}

void TIvcScriptExpressionMethod::call(TObject* container, const TIvcDataContainer& object,
                                      std::span<const TIvcDataContainer> arguments, TIvcDataContainer& result) {
  TObject* target = objectOf(object);
  // The handler is not run for a null target. The result is the initial value of the method's
  // result type, or stays empty when the method has none.
  if (!target) {
    result.Init();
    if (Method->ResultType) Method->ResultType->InitContainer(result);
    return;
  }
  Compute(container, target, arguments, result);
}

void TIvcScriptExpressionMethod::evaluate(TObject* container, TObject* instance, TIvcDataContainer& value) {
  TIvcDataContainer object;
  Object->Eval(container, instance, object);
  TIvcDataContainerDynArray values;
  // Arguments are evaluated on the outer instance, not on the method's target, so in A.M(B) both A
  // and B start from the same object.
  EvaluateArguments(container, instance, values);
  call(container, object, values, value);
}

void TIvcScriptExpressionMethod::Evaluate(TIvcScriptEvaluationContext& context) {
  TIvcDataContainer object;
  TIvcDataContainerDynArray values(Arguments.size());
  {
    ValueOnly valueOnly(context);
    Object->Evaluate(context);
    // Saved before the arguments are evaluated, as they reuse context.Value.
    object = std::move(context.Value);
    for (std::size_t i = 0; i < Arguments.size(); ++i) {
      Arguments[i]->Evaluate(context);
      values[i] = std::move(context.Value);
    }
  }
  call(context.Container(), object, values, context.Value);
}

// ---------------------------------------------------------------------------
// The script functions of the core

TIvaScriptExpressionFunctionHasBit::TIvaScriptExpressionFunctionHasBit(TIvcScriptExpressionDynArray arguments)
    : TIvcScriptExpressionFunction(std::move(arguments), TIvcDataKind::Boolean) {}

IntrusivePtr<TIvcScriptExpressionFunction> TIvaScriptExpressionFunctionHasBit::New(
    TIvcScriptExpressionDynArray arguments) {
  return makeIntrusive<TIvaScriptExpressionFunctionHasBit>(std::move(arguments));
}

IntrusivePtr<TIvcScriptExpressionFunction> TIvaScriptExpressionFunctionHasBit::Create(
    TIvcScriptExpressionDynArray arguments) const {
  return New(std::move(arguments));
}

// The bit is taken modulo 32 as a mathematician would, so -1 is bit 31; the
// value's low 32 bits are tested.
void TIvaScriptExpressionFunctionHasBit::Compute(TObject*, TObject*, std::span<const TIvcDataContainer> arguments,
                                                 TIvcDataContainer& result) {
  // Also the answer for a wrong number of arguments or a kind that is not ordinal; neither is an
  // error.
  bool set = false;
  if (arguments.size() == 2 && isOrdinalKind(arguments[0].Kind) && isOrdinalKind(arguments[1].Kind)) {
    const auto value = static_cast<std::uint32_t>(arguments[0].AsInteger());
    // The mask keeps the shift below 32, where it is defined. With value 4 and bit 34, 34 & 31 is
    // 2, 4 >> 2 is 1, and the bit counts as set.
    const auto bit = static_cast<std::uint32_t>(arguments[1].AsInteger()) & 31u;
    set = ((value >> bit) & 1u) != 0;
  }
  result = TIvcDataContainer::Make<TIvcDataAccessorBoolean>(set);
}

TIvaScriptExpressionFunctionStrToInt::TIvaScriptExpressionFunctionStrToInt(TIvcScriptExpressionDynArray arguments)
    : TIvcScriptExpressionFunction(std::move(arguments), TIvcDataKind::Ordinal32S) {}

IntrusivePtr<TIvcScriptExpressionFunction> TIvaScriptExpressionFunctionStrToInt::New(
    TIvcScriptExpressionDynArray arguments) {
  return makeIntrusive<TIvaScriptExpressionFunctionStrToInt>(std::move(arguments));
}

IntrusivePtr<TIvcScriptExpressionFunction> TIvaScriptExpressionFunctionStrToInt::Create(
    TIvcScriptExpressionDynArray arguments) const {
  return New(std::move(arguments));
}

void TIvaScriptExpressionFunctionStrToInt::Compute(TObject*, TObject*, std::span<const TIvcDataContainer> arguments,
                                                   TIvcDataContainer& result) {
  // Stays 0 for a wrong argument or text that is no 32-bit integer, so a caller cannot tell "abc"
  // from "0".
  std::int32_t number = 0;
  if (arguments.size() == 1 && arguments[0].Kind == TIvcDataKind::String) {
    std::string_view text = TIvcDataAccessorString::Text(arguments[0]);
    // std::from_chars takes a minus but no plus, so one leading plus is removed: "+7" gives 7. In
    // "+-7" the plus stays, the parse fails and the result is 0.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    std::int32_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The whole text must be used up: "12a" parses as 12 but stops at the a, so the result is 0.
    // So it is for "2147483648", which is out of range, and for text with a leading blank.
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) number = parsed;
  }
  result = TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(number);
}

} // namespace Ivra
