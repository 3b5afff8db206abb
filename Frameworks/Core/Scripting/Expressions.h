// The value-producing nodes of the query language: constants, the current
// object, variables, attributes along reference paths (with a class cast),
// calls of script functions and of metadata methods. Predicates compare and
// test their values; grid cells and captions evaluate them with dependency
// tracking, so that a shown value is computed again when an object it was
// computed from changes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

class TIvcInstanceValueDependency;
class TIvcInstanceValueDependencyTree;
class TIvcMetadataAttribute;
class TIvcMetadataCatalogue;
class TIvcMetadataClass;
class TIvcMetadataMethod;
class TIvcScriptVariable;

// What a value or a test depends on (DependencyFlags), as bits.
inline constexpr std::uint8_t ivcScriptDependsOnInstance = 1;
inline constexpr std::uint8_t ivcScriptDependsOnCall = 2;
inline constexpr std::uint8_t ivcScriptDependsOnCalculated = 4;
inline constexpr std::uint8_t ivcScriptDependsOnOpaqueFilter = 8;
inline constexpr std::uint8_t ivcScriptDependsOnVariable = 16;
inline constexpr std::uint8_t ivcScriptDependsOnSubQuery = 32;

// One evaluation with dependency tracking. The container read through is the
// dependency tree's client.
struct TIvcScriptEvaluationContext {
  TObject* Instance = nullptr;  // the current object
  TIvcInstanceValueDependencyTree* DependencyTree = nullptr;
  TObject* Owner = nullptr;  // the shown value that depends on the result
  // Produce the shown text of the value instead of the value.
  bool Display = false;
  TIvcDataContainer Value;  // the result
  TIvcInstanceValueDependency** DependencyChain = nullptr;  // the owner's chain head

  // Everything as given, with an empty Value.
  void Init(TObject* instance, TIvcInstanceValueDependencyTree* tree, TObject* owner,
            TIvcInstanceValueDependency*& chain, bool display);
  [[nodiscard]] TObject* Container() const noexcept;
};

using TIvcScriptEvaluator = Delegate<void(TObject* container, TObject* instance, TIvcDataContainer& value)>;

class TIvcScriptExpression : public TIvcAutoObject {
  IVRA_CLASS(TIvcScriptExpression)

  // Assigns through the expression; the base cannot.
  virtual void SetValue(TObject* container, TObject* instance, const TIvcDataContainer& value);
  // Resolves names against the class of the current object, once; the base
  // does nothing.
  virtual void Bind(TObject* container, const TIvcMetadataClass* cls);
  // A copy with constant objects replaced through `mapping`: itself when
  // unaffected, null when a replaced object maps to null.
  virtual IntrusivePtr<TIvcScriptExpression> Substitute(TIvcInstanceMapping mapping);
  [[nodiscard]] virtual std::uint8_t DependencyFlags() const;
  // The value into the context, recording what it was read from; the base
  // evaluates plainly.
  virtual void Evaluate(TIvcScriptEvaluationContext& context);

  // The plain evaluation, without tracking (what predicates use).
  void Eval(TObject* container, TObject* instance, TIvcDataContainer& value) const {
    Evaluator(container, instance, value);
  }

  // The class of the objects yielded (object values only).
  const TIvcMetadataClass* ResultClass = nullptr;
  // The kind of the value; Empty when it varies.
  TIvcDataKind ResultKind = TIvcDataKind::Empty;
  TIvcScriptEvaluator Evaluator;
  bool Bound = false;

protected:
  TIvcScriptExpression() = default;
};

using TIvcScriptExpressionDynArray = std::vector<IntrusivePtr<TIvcScriptExpression>>;

class TIvcScriptExpressionScalar : public TIvcScriptExpression {
  IVRA_CLASS(TIvcScriptExpressionScalar)

  // Copies the value. An object or class value takes its ResultClass from
  // the catalogue; without one it stays unbound until Bind.
  TIvcScriptExpressionScalar(const TIvcDataContainer& value, const TIvcMetadataCatalogue* catalogue);

  void Bind(TObject* container, const TIvcMetadataClass* cls) override;
  IntrusivePtr<TIvcScriptExpression> Substitute(TIvcInstanceMapping mapping) override;

  // Constant member access: the value (an object) becomes the attribute's
  // value read from it now; a nil object gives the attribute's empty value.
  void ReadMember(const TIvcMetadataAttribute& attribute, TObject* container);
  // Converts the value in place to `kind` and answers how that went; the
  // value is left as it was unless the conversion was done.
  TIvcConvertResult Convert(TIvcDataKind kind);

  TIvcDataContainer Value;

private:
  void evaluate(TObject* container, TObject* instance, TIvcDataContainer& value);
  void resolveClass(const TIvcMetadataCatalogue& catalogue);
};

class TIvcScriptExpressionInstance : public TIvcScriptExpression {
  IVRA_CLASS(TIvcScriptExpressionInstance)

  // The current object, of `cls`; without a class it is bound by Bind.
  explicit TIvcScriptExpressionInstance(const TIvcMetadataClass* cls);

  void Bind(TObject* container, const TIvcMetadataClass* cls) override;
  [[nodiscard]] std::uint8_t DependencyFlags() const override;

private:
  void evaluate(TObject* container, TObject* instance, TIvcDataContainer& value);
};

class TIvcScriptExpressionVariable : public TIvcScriptExpression {
  IVRA_CLASS(TIvcScriptExpressionVariable)

  explicit TIvcScriptExpressionVariable(IntrusivePtr<TIvcScriptVariable> variable);

  // Replaces the variable's value.
  void SetValue(TObject* container, TObject* instance, const TIvcDataContainer& value) override;
  [[nodiscard]] std::uint8_t DependencyFlags() const override;

  const IntrusivePtr<TIvcScriptVariable> Variable;

private:
  void evaluate(TObject* container, TObject* instance, TIvcDataContainer& value);
};

class TIvcScriptExpressionAttribute : public TIvcScriptExpression {
  IVRA_CLASS(TIvcScriptExpressionAttribute)

  // The attribute known (the parser's form): bound at once when Object is.
  TIvcScriptExpressionAttribute(IntrusivePtr<TIvcScriptExpression> object, const TIvcMetadataAttribute* attribute,
                                const TIvcMetadataClass* castClass);
  // By name (the builders' form): resolved by Bind.
  TIvcScriptExpressionAttribute(IntrusivePtr<TIvcScriptExpression> object, std::string attributeName,
                                TClass castClass);

  void SetValue(TObject* container, TObject* instance, const TIvcDataContainer& value) override;
  void Bind(TObject* container, const TIvcMetadataClass* cls) override;
  IntrusivePtr<TIvcScriptExpression> Substitute(TIvcInstanceMapping mapping) override;
  [[nodiscard]] std::uint8_t DependencyFlags() const override;
  void Evaluate(TIvcScriptEvaluationContext& context) override;

  // Whether the value is read straight from the current object.
  [[nodiscard]] bool OnCurrentObject() const noexcept { return onInstance_; }

  const IntrusivePtr<TIvcScriptExpression> Object;
  const TIvcMetadataAttribute* Attribute = nullptr;
  const std::string AttributeName;
  // The class an object must belong to at evaluation; null when there is no
  // cast or the reference's own class already implies it.
  const TIvcMetadataClass* CastClass = nullptr;

private:
  void resolve();
  void evaluate(TObject* container, TObject* instance, TIvcDataContainer& value);
  void applyCast(TIvcDataContainer& value) const;
  void emptyValue(TIvcDataContainer& value) const;

  TClass castClassType_ = nullptr;  // the by-name form's cast until bound
  bool castPending_ = false;        // a cast class to resolve at Bind
  bool onInstance_ = false;
};

// A call of a registered script function. Every function class answers a
// new call of itself on other arguments (Create); the parser and Substitute
// make calls only that way.
class TIvcScriptExpressionFunction : public TIvcScriptExpression {
  IVRA_CLASS(TIvcScriptExpressionFunction)

  [[nodiscard]] virtual IntrusivePtr<TIvcScriptExpressionFunction> Create(
      TIvcScriptExpressionDynArray arguments) const = 0;
  // The result from the evaluated arguments.
  virtual void Compute(TObject* container, TObject* instance, std::span<const TIvcDataContainer> arguments,
                       TIvcDataContainer& result) = 0;

  void Bind(TObject* container, const TIvcMetadataClass* cls) override;
  IntrusivePtr<TIvcScriptExpression> Substitute(TIvcInstanceMapping mapping) override;
  // A call depends on the call itself and on what its arguments depend on.
  [[nodiscard]] std::uint8_t DependencyFlags() const override;
  // The arguments are evaluated with tracking, so that a shown result is
  // computed again when an argument changes.
  void Evaluate(TIvcScriptEvaluationContext& context) override;

  void EvaluateArguments(TObject* container, TObject* instance, TIvcDataContainerDynArray& values) const;
  [[nodiscard]] bool AreArgumentsBound() const;

  const TIvcScriptExpressionDynArray Arguments;

protected:
  TIvcScriptExpressionFunction(TIvcScriptExpressionDynArray arguments, TIvcDataKind resultKind);

private:
  void evaluate(TObject* container, TObject* instance, TIvcDataContainer& value);
};

using TIvcScriptFunctionFactory = IntrusivePtr<TIvcScriptExpressionFunction> (*)(TIvcScriptExpressionDynArray);

// A call of a metadata method of the object on the left.
class TIvcScriptExpressionMethod : public TIvcScriptExpressionFunction {
  IVRA_CLASS(TIvcScriptExpressionMethod)

  TIvcScriptExpressionMethod(IntrusivePtr<TIvcScriptExpression> object, const TIvcMetadataMethod& method,
                             TIvcScriptExpressionDynArray arguments);

  [[nodiscard]] IntrusivePtr<TIvcScriptExpressionFunction> Create(
      TIvcScriptExpressionDynArray arguments) const override;
  // `instance` is the object the method is called on.
  void Compute(TObject* container, TObject* instance, std::span<const TIvcDataContainer> arguments,
               TIvcDataContainer& result) override;
  void Bind(TObject* container, const TIvcMetadataClass* cls) override;
  IntrusivePtr<TIvcScriptExpression> Substitute(TIvcInstanceMapping mapping) override;
  [[nodiscard]] std::uint8_t DependencyFlags() const override;
  void Evaluate(TIvcScriptEvaluationContext& context) override;

  const IntrusivePtr<TIvcScriptExpression> Object;
  const TIvcMetadataMethod* Method;
  const std::string MethodName;

private:
  void evaluate(TObject* container, TObject* instance, TIvcDataContainer& value);
  void call(TObject* container, const TIvcDataContainer& object, std::span<const TIvcDataContainer> arguments,
            TIvcDataContainer& result);
};

// HasBit(Value, Bit): whether bit (Bit mod 32) of Value is set; False unless
// given exactly two integers.
class TIvaScriptExpressionFunctionHasBit : public TIvcScriptExpressionFunction {
  IVRA_CLASS(TIvaScriptExpressionFunctionHasBit)

  explicit TIvaScriptExpressionFunctionHasBit(TIvcScriptExpressionDynArray arguments);
  static IntrusivePtr<TIvcScriptExpressionFunction> New(TIvcScriptExpressionDynArray arguments);

  [[nodiscard]] IntrusivePtr<TIvcScriptExpressionFunction> Create(
      TIvcScriptExpressionDynArray arguments) const override;
  void Compute(TObject* container, TObject* instance, std::span<const TIvcDataContainer> arguments,
               TIvcDataContainer& result) override;
};

// StrToInt(Text): the decimal Int32 in Text; 0 unless given exactly one text
// that is such a number.
class TIvaScriptExpressionFunctionStrToInt : public TIvcScriptExpressionFunction {
  IVRA_CLASS(TIvaScriptExpressionFunctionStrToInt)

  explicit TIvaScriptExpressionFunctionStrToInt(TIvcScriptExpressionDynArray arguments);
  static IntrusivePtr<TIvcScriptExpressionFunction> New(TIvcScriptExpressionDynArray arguments);

  [[nodiscard]] IntrusivePtr<TIvcScriptExpressionFunction> Create(
      TIvcScriptExpressionDynArray arguments) const override;
  void Compute(TObject* container, TObject* instance, std::span<const TIvcDataContainer> arguments,
               TIvcDataContainer& result) override;
};

// Whether the value is the empty value of its kind: no value, a nil object
// or class, a zero number, False, empty text or bytes, no elements, a
// duration of no count.
[[nodiscard]] bool IsNilValue(const TIvcDataContainer& value) noexcept;

// Whether two kinds can be compared as values of one family (both numbers,
// or the same kind); a varying kind (Empty) goes with any.
[[nodiscard]] bool KindsComparable(TIvcDataKind a, TIvcDataKind b) noexcept;

} // namespace Ivra
