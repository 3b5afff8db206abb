// The filters of the query language: comparisons, nil and class tests, set
// and sub-query membership, and their and/or combinations. Each is an
// instance filter whose context is the container (usually a store client),
// so it serves as the condition of enumerations, queries and subscriptions.
//
// A predicate tests through its filter method, chosen when it is bound, so
// that no test pays for a decision made once.
#pragma once

#include <cstdint>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Scripting/Expressions.h"

namespace Ivra {

class TIvcMetadataAttribute;
class TIvcMetadataClass;
class TIvcScriptSubQuery;

class TIvcScriptPredicate : public TIvcInstanceFilter {
  IVRA_CLASS(TIvcScriptPredicate)

  // Resolves names against the class of the current object, once.
  virtual void Bind(TObject* container, const TIvcMetadataClass* cls) = 0;
  // Computes cached sub-query results again; nothing in the base.
  virtual void Refresh(TObject* container);

  bool Test(TObject* container, TObject* instance) const { return Method(container, instance); }

  bool Bound = false;

protected:
  // Tests fail an assertion until the predicate is bound.
  TIvcScriptPredicate();
  // Copies a decided answer into `constant`; answers null.
  static IntrusivePtr<TIvcInstanceFilter> decided(TIvcDataContainer& constant, bool answer);

private:
  bool notBound(TObject* container, TObject* instance);
};

// A test of one expression's value.
class TIvcScriptPredicateIs : public TIvcScriptPredicate {
  IVRA_CLASS(TIvcScriptPredicateIs)

  [[nodiscard]] std::uint8_t DependencyFlags() const override;

  const IntrusivePtr<TIvcScriptExpression> Expression;
  // 1: the test's answer is inverted.
  const std::uint8_t Negated;

protected:
  TIvcScriptPredicateIs(IntrusivePtr<TIvcScriptExpression> expression, bool negated);
};

// The value is the empty value of its kind (IsNilValue).
class TIvcScriptPredicateIsNil : public TIvcScriptPredicateIs {
  IVRA_CLASS(TIvcScriptPredicateIsNil)

  TIvcScriptPredicateIsNil(IntrusivePtr<TIvcScriptExpression> expression, bool negated);

  void Bind(TObject* container, const TIvcMetadataClass* cls) override;
  IntrusivePtr<TIvcInstanceFilter> Simplify(TObject* context, TIvcDataContainer& constant,
                                            TIvcInstanceMapping mapping) override;

private:
  bool test(TObject* container, TObject* instance);
};

// The value, an object or a class, is not nil and is or descends from Class.
// A value of any other kind (a varying attribute may hold one) is no match.
class TIvcScriptPredicateIsClass : public TIvcScriptPredicateIs {
  IVRA_CLASS(TIvcScriptPredicateIsClass)

  TIvcScriptPredicateIsClass(IntrusivePtr<TIvcScriptExpression> expression, bool negated,
                             const TIvcMetadataClass& cls);

  void Bind(TObject* container, const TIvcMetadataClass* cls) override;
  IntrusivePtr<TIvcInstanceFilter> Simplify(TObject* context, TIvcDataContainer& constant,
                                            TIvcInstanceMapping mapping) override;

  const TIvcMetadataClass* const Class;

private:
  bool test(TObject* container, TObject* instance);
};

// The value is in Values, compared as values compare (text ignoring case).
class TIvcScriptPredicateIn : public TIvcScriptPredicateIs {
  IVRA_CLASS(TIvcScriptPredicateIn)

  TIvcDataContainerAvlTree Values;
  // The kind of the values a sub-query collects; Empty otherwise.
  TIvcDataKind ValueKind = TIvcDataKind::Empty;

protected:
  TIvcScriptPredicateIn(IntrusivePtr<TIvcScriptExpression> expression, bool negated);
  bool test(TObject* container, TObject* instance);
  void copyValuesTo(TIvcDataContainerAvlTree& target) const;
};

class TIvcScriptPredicateInValues : public TIvcScriptPredicateIn {
  IVRA_CLASS(TIvcScriptPredicateInValues)

  // An empty set, to be filled through Values.
  TIvcScriptPredicateInValues(IntrusivePtr<TIvcScriptExpression> expression, bool negated);
  TIvcScriptPredicateInValues(IntrusivePtr<TIvcScriptExpression> expression, bool negated,
                              std::span<const TIvcDataContainer> values);

  void Bind(TObject* container, const TIvcMetadataClass* cls) override;
  IntrusivePtr<TIvcInstanceFilter> Simplify(TObject* context, TIvcDataContainer& constant,
                                            TIvcInstanceMapping mapping) override;
};

// Membership in what a sub-query collects, executed when bound and again on
// Refresh (its owners refresh it when the sub-query's class changes).
class TIvcScriptPredicateInSubQuery : public TIvcScriptPredicateIn {
  IVRA_CLASS(TIvcScriptPredicateInSubQuery)

  // Bound (and executed) at once when a container is given and the parts are bound.
  TIvcScriptPredicateInSubQuery(TObject* container, IntrusivePtr<TIvcScriptExpression> expression, bool negated,
                                IntrusivePtr<TIvcScriptSubQuery> subQuery);
  ~TIvcScriptPredicateInSubQuery() override;

  void Bind(TObject* container, const TIvcMetadataClass* cls) override;
  void Refresh(TObject* container) override;
  [[nodiscard]] std::uint8_t DependencyFlags() const override;
  IntrusivePtr<TIvcInstanceFilter> Simplify(TObject* context, TIvcDataContainer& constant,
                                            TIvcInstanceMapping mapping) override;

  const IntrusivePtr<TIvcScriptSubQuery> SubQuery;

private:
  void execute(TObject* container);
};

class TIvcScriptPredicateCompare : public TIvcScriptPredicate {
  IVRA_CLASS(TIvcScriptPredicateCompare)

  TIvcScriptPredicateCompare(IntrusivePtr<TIvcScriptExpression> left, TIvcCompareOp op,
                             IntrusivePtr<TIvcScriptExpression> right);

  void Bind(TObject* container, const TIvcMetadataClass* cls) override;
  [[nodiscard]] std::uint8_t DependencyFlags() const override;
  IntrusivePtr<TIvcInstanceFilter> Simplify(TObject* context, TIvcDataContainer& constant,
                                            TIvcInstanceMapping mapping) override;

  const IntrusivePtr<TIvcScriptExpression> Left;
  const TIvcCompareOp Operator;
  // When the right side is a constant, it holds the constant converted to
  // the left side's kind once bound.
  IntrusivePtr<TIvcScriptExpression> Right;

private:
  void prepare();
  // The comparison read straight from the current object's attribute.
  bool onAttribute(TObject* container, TObject* instance);
  // The left side evaluated against the constant.
  bool withConstant(TObject* container, TObject* instance);
  // Both sides evaluated.
  bool evaluated(TObject* container, TObject* instance);
  // The constant could not take the left side's kind: the answer is known.
  bool decidedAnswer(TObject* container, TObject* instance);

  const TIvcMetadataAttribute* attribute_ = nullptr;
  bool answer_ = false;
};

enum class TIvcScriptLogicalOperator : std::uint8_t { And = 0, Or = 1 };

class TIvcScriptPredicateLogical : public TIvcScriptPredicate {
  IVRA_CLASS(TIvcScriptPredicateLogical)

  TIvcScriptPredicateLogical(IntrusivePtr<TIvcScriptPredicate> left, TIvcScriptLogicalOperator op,
                             IntrusivePtr<TIvcScriptPredicate> right);

  void Bind(TObject* container, const TIvcMetadataClass* cls) override;
  void Refresh(TObject* container) override;
  [[nodiscard]] std::uint8_t DependencyFlags() const override;
  IntrusivePtr<TIvcInstanceFilter> Simplify(TObject* context, TIvcDataContainer& constant,
                                            TIvcInstanceMapping mapping) override;
  // A conjunction splits off, whole or split in turn, the sides whose
  // dependencies lie within `mask`; a disjunction cannot split.
  bool Split(std::uint8_t mask, IntrusivePtr<TIvcInstanceFilter>& part,
             IntrusivePtr<TIvcInstanceFilter>& rest) override;

  const IntrusivePtr<TIvcScriptPredicate> Left;
  const IntrusivePtr<TIvcScriptPredicate> Right;
  const TIvcScriptLogicalOperator Operator;

private:
  void prepare();
  bool testAnd(TObject* container, TObject* instance);
  bool testOr(TObject* container, TObject* instance);
};

} // namespace Ivra
