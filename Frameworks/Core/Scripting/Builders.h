// Queries and subscriptions built in code rather than written as text: small
// value records chained in a fluent style, each stage carrying the class,
// the container, its container description and the options chosen so far.
//
//   auto actions = TIvcQueryBuilder::Select(&TIvpAction::classRecord).From(client)
//                      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Sender").EqualsInstance(form))
//                      .OrderBy("Order").ToArray();
//   TIvcSubscriptionBuilder::ForClass(&TIvpEvent::classRecord).On(client)
//       .When(TIvcInstanceState::ivcInstanceCreated).Sources(ivcSourceOtherClients).Subscribe(handler, id);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Containers/Enumeration.h"
#include "Frameworks/Core/Containers/Info.h"
#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Scripting/Ordering.h"
#include "Frameworks/Core/Scripting/Predicates.h"

namespace Ivra {

class TIvcMetadataClass;

// --- queries ---

struct TIvcQueryFiltered {
  TClass Class = nullptr;
  TObject* Container = nullptr;
  TIvcContainerInfo* ContainerInfo = nullptr;
  IntrusivePtr<TIvcScriptPredicate> Predicate;  // null: every object
  IntrusivePtr<TIvcScriptOrderByAttribute> Orderer;
  const TIvcMetadataClass* Metadata = nullptr;  // looked up by the first OrderBy

  // Sorts by the attribute after the keys there are. The stage answered has
  // an orderer of its own, so this stage and earlier copies stay as they were.
  [[nodiscard]] TIvcQueryFiltered OrderBy(std::string_view attributeName, bool descending = false) const;
  // The matching objects, in sort order when there are keys.
  [[nodiscard]] std::unique_ptr<TIvcObjectEnumerationClass> GetEnumerator() const;
  [[nodiscard]] TIvcInstanceDynArray ToArray() const;
  // Null when none matches.
  [[nodiscard]] TObject* First() const;
};

struct TIvcQuerySource {
  TClass Class = nullptr;
  TObject* Container = nullptr;
  TIvcContainerInfo* ContainerInfo = nullptr;

  // A non-null predicate is bound to the class's metadata from the
  // container (whose description must have a get-metadata handler).
  [[nodiscard]] TIvcQueryFiltered Where(IntrusivePtr<TIvcScriptPredicate> predicate) const;
  // Every object of the class and its descendants.
  [[nodiscard]] std::unique_ptr<TIvcObjectEnumerationClass> GetEnumerator() const;
  [[nodiscard]] TIvcInstanceDynArray ToArray() const;
  [[nodiscard]] TObject* First() const;
};

struct TIvcQueryBuilder {
  TClass Class = nullptr;

  [[nodiscard]] static TIvcQueryBuilder Select(TClass cls) { return {cls}; }
  // The container's class must be described, with an enumerate handler.
  [[nodiscard]] TIvcQuerySource From(TObject* container) const;
};

// --- subscriptions ---

struct TIvcSubscriptionFiltered {
  TObject* Instance = nullptr;
  TClass Class = nullptr;
  TObject* Container = nullptr;
  TIvcContainerInfo* ContainerInfo = nullptr;
  TIvcInstanceState State = TIvcInstanceState::ivcInstanceUnchanged;
  TIvcNotificationSources Sources = 0;
  bool ExplicitOnly = false;
  IntrusivePtr<TIvcScriptPredicate> Predicate;

  // Hands the request to the container's subscribe handler, which writes the id.
  bool Subscribe(TIvcNotificationHandler handler, TIvcSubscriptionId& id) const;
};

struct TIvcSubscriptionExplicit {
  TObject* Instance = nullptr;
  TClass Class = nullptr;
  TObject* Container = nullptr;
  TIvcContainerInfo* ContainerInfo = nullptr;
  TIvcInstanceState State = TIvcInstanceState::ivcInstanceUnchanged;
  TIvcNotificationSources Sources = 0;

  bool Subscribe(TIvcNotificationHandler handler, TIvcSubscriptionId& id) const;
  // Explicit changes only, that the predicate accepts.
  [[nodiscard]] TIvcSubscriptionFiltered Where(IntrusivePtr<TIvcScriptPredicate> predicate) const;
};

struct TIvcSubscriptionSources {
  TObject* Instance = nullptr;
  TClass Class = nullptr;
  TObject* Container = nullptr;
  TIvcContainerInfo* ContainerInfo = nullptr;
  TIvcInstanceState State = TIvcInstanceState::ivcInstanceUnchanged;
  TIvcNotificationSources Sources = 0;

  bool Subscribe(TIvcNotificationHandler handler, TIvcSubscriptionId& id) const;
  [[nodiscard]] TIvcSubscriptionFiltered Where(IntrusivePtr<TIvcScriptPredicate> predicate) const;
  // Leaves out implicit changes: links cleared and objects deleted by the
  // cascade of a deletion.
  [[nodiscard]] TIvcSubscriptionExplicit ExplicitOnly() const;
};

struct TIvcSubscriptionState {
  TObject* Instance = nullptr;
  TClass Class = nullptr;
  TObject* Container = nullptr;
  TIvcContainerInfo* ContainerInfo = nullptr;
  TIvcInstanceState State = TIvcInstanceState::ivcInstanceUnchanged;

  // Changes from every source, implicit ones included.
  bool Subscribe(TIvcNotificationHandler handler, TIvcSubscriptionId& id) const;
  [[nodiscard]] TIvcSubscriptionFiltered Where(IntrusivePtr<TIvcScriptPredicate> predicate) const;
  [[nodiscard]] TIvcSubscriptionSources Sources(TIvcNotificationSources sources) const;
};

struct TIvcSubscriptionTarget {
  TObject* Instance = nullptr;
  TClass Class = nullptr;
  TObject* Container = nullptr;
  TIvcContainerInfo* ContainerInfo = nullptr;

  [[nodiscard]] TIvcSubscriptionState When(TIvcInstanceState state) const;
};

struct TIvcSubscriptionBuilder {
  TObject* Instance = nullptr;  // null for a class subscription
  TClass Class = nullptr;

  [[nodiscard]] static TIvcSubscriptionBuilder ForClass(TClass cls) { return {nullptr, cls}; }
  // The class is the instance's.
  [[nodiscard]] static TIvcSubscriptionBuilder ForInstance(TObject* instance);
  // The container's class must be described, with a subscribe handler.
  [[nodiscard]] TIvcSubscriptionTarget On(TObject* container) const;
};

// --- expressions and predicates ---

struct TIvcScriptPredicateBuilder {
  TIvcScriptPredicateBuilder() = default;
  TIvcScriptPredicateBuilder(IntrusivePtr<TIvcScriptPredicate> predicate) : Predicate(std::move(predicate)) {}
  operator IntrusivePtr<TIvcScriptPredicate>() const { return Predicate; }

  // Both must hold; a null operand yields the other one.
  [[nodiscard]] static TIvcScriptPredicateBuilder And(const TIvcScriptPredicateBuilder& a,
                                                      const TIvcScriptPredicateBuilder& b);
  // Binds the predicate to the class's metadata from the container, and
  // answers it; null stays null.
  IntrusivePtr<TIvcScriptPredicate> Bind(TObject* container, TClass cls) const;

  IntrusivePtr<TIvcScriptPredicate> Predicate;
};

struct TIvcScriptExpressionBuilder {
  TIvcScriptExpressionBuilder() = default;
  TIvcScriptExpressionBuilder(IntrusivePtr<TIvcScriptExpression> expression) : Expression(std::move(expression)) {}
  operator IntrusivePtr<TIvcScriptExpression>() const { return Expression; }

  // The current object; its class is set when bound.
  [[nodiscard]] static TIvcScriptExpressionBuilder Instance();
  // An attribute of the held expression's objects, by name, resolved when bound.
  [[nodiscard]] TIvcScriptExpressionBuilder Attribute(std::string name) const;
  [[nodiscard]] TIvcScriptExpressionBuilder AttributeAs(std::string name, TClass cls) const;

  [[nodiscard]] TIvcScriptPredicateBuilder EqualsBoolean(bool value) const;
  [[nodiscard]] TIvcScriptPredicateBuilder EqualsInteger(std::int32_t value) const;
  [[nodiscard]] TIvcScriptPredicateBuilder EqualsString(std::string value) const;
  [[nodiscard]] TIvcScriptPredicateBuilder EqualsInstance(TObject* object) const;
  [[nodiscard]] TIvcScriptPredicateBuilder LessThanInteger(std::int32_t value) const;
  [[nodiscard]] TIvcScriptPredicateBuilder NotEqualsInstance(TObject* object) const;
  [[nodiscard]] TIvcScriptPredicateBuilder IsNil() const;

  IntrusivePtr<TIvcScriptExpression> Bind(TObject* container, TClass cls) const;

  IntrusivePtr<TIvcScriptExpression> Expression;
};

} // namespace Ivra
