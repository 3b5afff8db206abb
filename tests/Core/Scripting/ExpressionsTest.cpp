/*
 * Tests script functions and expressions one at a time, below the level of whole predicates.
 * Functions are built straight from their factories with constant arguments, while other
 * expressions are parsed from text by the store. Eval just reads a value for an instance. Evaluate
 * works through a context that also carries a dependency tree, an owner and a chain, so that the
 * values read on the way are recorded. The remaining tests look at what an expression knows before
 * it runs: its kind, its class and what it depends on.
 */
#include <gmock/gmock.h>

#include <limits>
#include <string>

#include "Core/Scripting/ScriptFixture.h"
#include "Frameworks/Core/MetaContainers/InstanceValueDependencies.h"

namespace Ivra::Testing {
namespace {

TIvcDataContainer int32(std::int32_t v) { return TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(v); }
TIvcDataContainer text(std::string v) { return TIvcDataContainer::Make<TIvcDataAccessorString>(v); }

IntrusivePtr<TIvcScriptExpression> constant(const TIvcDataContainer& value) {
  return makeIntrusive<TIvcScriptExpressionScalar>(value, nullptr);
}

// Wraps each value in a constant expression and hands the list over to the factory. Evaluation
// gets neither client nor instance, which is enough here because constants need no object to read
// from.
TIvcDataContainer call(TIvcScriptFunctionFactory factory, std::vector<TIvcDataContainer> arguments) {
  TIvcScriptExpressionDynArray expressions;
  for (const auto& argument : arguments) expressions.push_back(constant(argument));
  IntrusivePtr<TIvcScriptExpressionFunction> function = factory(std::move(expressions));
  TIvcDataContainer result;
  function->Eval(nullptr, nullptr, result);
  return result;
}

TEST(ScriptFunctions, HasBit) {
  // Checks the kind on every call, so that wrong arguments are also shown to give a Boolean false
  // and not an empty value.
  const auto hasBit = [](std::vector<TIvcDataContainer> arguments) {
    const TIvcDataContainer result = call(&TIvaScriptExpressionFunctionHasBit::New, std::move(arguments));
    EXPECT_EQ(result.Kind, TIvcDataKind::Boolean);
    return result.AsInteger() != 0;
  };
  // 5 is 101 in binary: bits 0 and 2 are set, bit 1 is clear.
  EXPECT_TRUE(hasBit({int32(5), int32(2)}));
  EXPECT_FALSE(hasBit({int32(5), int32(1)}));
  EXPECT_FALSE(hasBit({int32(5), int32(33)}));  // bit 1
  EXPECT_TRUE(hasBit({int32(5), int32(34)}));   // bit 2
  // A negative bit counts modulo 32 from the top: -1 is bit 31, -30 bit 2.
  EXPECT_TRUE(hasBit({int32(std::numeric_limits<std::int32_t>::min()), int32(-1)}));
  EXPECT_TRUE(hasBit({int32(5), int32(-30)}));
  // The low five bits of the smallest integer plus 2 are 00010, so this again asks for bit 2.
  EXPECT_TRUE(hasBit({int32(5), int32(std::numeric_limits<std::int32_t>::min() + 2)}));
  EXPECT_TRUE(hasBit({TIvcDataContainer::Make<TIvcDataAccessorOrdinal32U>(0x80000000u), int32(31)}));
  // Text is not converted to a number, and any count of arguments other than two gives false as
  // well.
  EXPECT_FALSE(hasBit({text("5"), int32(2)}));
  EXPECT_FALSE(hasBit({int32(5)}));
  EXPECT_FALSE(hasBit({int32(5), int32(2), int32(0)}));
  EXPECT_FALSE(hasBit({}));
}

TEST(ScriptFunctions, StrToInt) {
  // A failure has the same kind as a success and reads as 0, so a script cannot tell "x" from "0".
  const auto strToInt = [](std::vector<TIvcDataContainer> arguments) {
    const TIvcDataContainer result = call(&TIvaScriptExpressionFunctionStrToInt::New, std::move(arguments));
    EXPECT_EQ(result.Kind, TIvcDataKind::Ordinal32S);
    return result.AsInteger();
  };
  EXPECT_EQ(strToInt({text("12")}), 12);
  EXPECT_EQ(strToInt({text("-7")}), -7);
  EXPECT_EQ(strToInt({text("+7")}), 7);
  EXPECT_EQ(strToInt({text("x")}), 0);
  // The whole text has to be a number; the leading 12 is not taken by itself.
  EXPECT_EQ(strToInt({text("12x")}), 0);
  // One sign is accepted, a second one is not.
  EXPECT_EQ(strToInt({text("+-7")}), 0);
  // One more than the largest signed 32-bit integer gives 0 instead of wrapping to a negative
  // number.
  EXPECT_EQ(strToInt({text("2147483648")}), 0);
  EXPECT_EQ(strToInt({text("")}), 0);
  EXPECT_EQ(strToInt({int32(5)}), 0);
  EXPECT_EQ(strToInt({}), 0);
  EXPECT_EQ(strToInt({text("1"), text("2")}), 0);
}

TEST(ScriptValues, IsNilTestsTheWholeValueOfItsKind) {
  // Each pair holds a value and whether it counts as nil. Zero, false, empty text and a null
  // instance all do. The non-zero rows are picked to catch a test that reads too little: 1 << 40
  // has its low 32 bits clear, and 0.5 would become 0 if cut to an integer.
  const std::pair<TIvcDataContainer, bool> cases[] = {
      {TIvcDataContainer(), true},
      {int32(0), true},
      {int32(1 << 16), false},  // nothing in the low half, yet not zero
      {TIvcDataContainer::Make<TIvcDataAccessorOrdinal64S>(std::int64_t{1} << 40), false},
      {TIvcDataContainer::Make<TIvcDataAccessorOrdinal64U>(0u), true},
      {TIvcDataContainer::Make<TIvcDataAccessorDouble>(0.5), false},
      {TIvcDataContainer::Make<TIvcDataAccessorDouble>(0.0), true},
      {TIvcDataContainer::Make<TIvcDataAccessorBoolean>(false), true},
      {text(""), true},
      {text("a"), false},
      {TIvcDataContainer::Make<TIvcDataAccessorInstance>(nullptr), true},
      {TIvcDataContainer::Make<TIvcDataAccessorInstanceClass>(&Card::classRecord), false},
      {TIvcDataContainer::Make<TIvcDataAccessorDuration>(TIvcDuration{}), true},
  };
  for (const auto& [value, nil] : cases) EXPECT_EQ(IsNilValue(value), nil) << value.ToText(TIvcTextMode::Plain);
}

class ScriptExpressions : public ::testing::Test {
protected:
  TIvcDataContainer eval(std::string_view text, TObject* instance) {
    IntrusivePtr<TIvcScriptExpression> expression = store.Expression(text);
    TIvcDataContainer value;
    expression->Eval(&store.client, instance, value);
    return value;
  }

  ScriptStore store;
};

TEST_F(ScriptExpressions, APathThroughNilGivesTheEmptyValueOfTheLastAttribute) {
  Card* card = store.AddCard("lone", 4);
  // Next is already nil at the first step, yet the result has the kind of Number, the last
  // attribute. The card's own Number is 4, so the 0 cannot have been read from the starting
  // object.
  TIvcDataContainer value = eval("$.[Next].[Next].[Number]", card);
  EXPECT_EQ(value.Kind, TIvcDataKind::Ordinal32S);
  EXPECT_EQ(value.AsInteger(), 0);
  value = eval("$.[Next].[Owner]", card);
  EXPECT_EQ(value.Kind, TIvcDataKind::Instance);
  EXPECT_EQ(value.Get<TObject*>(), nullptr);
}

TEST_F(ScriptExpressions, ACastToAnotherClassYieldsNil) {
  Card* plain = store.AddCard("plain");
  Badge* badge = store.Add(std::make_unique<Badge>("badge"));
  auto first = std::make_unique<Card>("first");
  first->Next = plain;
  Card* toPlain = store.Add(std::move(first));
  auto second = std::make_unique<Card>("second");
  second->Next = badge;
  Card* toBadge = store.Add(std::move(second));
  // A failed cast gives a nil reference and does not throw; the same text keeps the reference when
  // Next is a Badge.
  EXPECT_EQ(eval("$.[Next] as [Badge]", toPlain).Get<TObject*>(), nullptr);
  EXPECT_EQ(eval("$.[Next] as [Badge]", toBadge).Get<TObject*>(), badge);
  EXPECT_EQ(eval("$.[Next] as [Badge]", toBadge).Kind, TIvcDataKind::Instance);
  // A cast the reference's class already implies is dropped.
  IntrusivePtr<TIvcScriptExpression> implied = store.Expression("$.[Next] as [Card]");
  EXPECT_EQ(static_cast<TIvcScriptExpressionAttribute&>(*implied).CastClass, nullptr);
}

TEST_F(ScriptExpressions, KindsAndClassesOfResults) {
  // Kind and class are known from parsing alone, as nothing is evaluated here. Extra and a
  // variable show Empty, since what they hold is seen only when they are read. A class is expected
  // just for instance results, and a cast narrows it from Card to Badge.
  const std::tuple<const char*, TIvcDataKind, TClass> cases[] = {
      {"$", TIvcDataKind::Instance, &Card::classRecord},
      {"$.[Next]", TIvcDataKind::Instance, &Card::classRecord},
      {"$.[Next] as [Badge]", TIvcDataKind::Instance, &Badge::classRecord},
      {"$.[Owner].[Name]", TIvcDataKind::String, nullptr},
      {"$.[Small]", TIvcDataKind::Ordinal8S, nullptr},
      {"$.[Extra]", TIvcDataKind::Empty, nullptr},
      {"$.[Twice](2)", TIvcDataKind::Ordinal32S, nullptr},
      {"[HasBit](1, 2)", TIvcDataKind::Boolean, nullptr},
      {"@[v]", TIvcDataKind::Empty, nullptr},
      {"\"x\"", TIvcDataKind::String, nullptr},
      {"true", TIvcDataKind::Boolean, nullptr},
  };
  for (const auto& [text, kind, cls] : cases) {
    SCOPED_TRACE(text);
    IntrusivePtr<TIvcScriptExpression> expression = store.Expression(text);
    EXPECT_TRUE(expression->Bound);
    EXPECT_EQ(expression->ResultKind, kind);
    // ResultClass is metadata and is null for plain values, so it must be tested before its
    // instance class is taken.
    EXPECT_EQ(expression->ResultClass ? expression->ResultClass->InstanceClass() : nullptr, cls);
  }
}

TEST_F(ScriptExpressions, DependencyFlags) {
  // The flags of an expression are gathered from all its parts, which is why a method called on $
  // carries both the call and the instance flag, and a constant carries none.
  const std::pair<const char*, std::uint8_t> cases[] = {
      {"1", 0},
      {"$", ivcScriptDependsOnInstance},
      {"$.[Next].[Name]", ivcScriptDependsOnInstance},
      {"$.[Label]", ivcScriptDependsOnInstance | ivcScriptDependsOnCalculated},
      {"@[v]", ivcScriptDependsOnVariable},
      {"[StrToInt](\"1\")", ivcScriptDependsOnCall},
      // A call depends on what its arguments depend on as well.
      {"[HasBit]($.[Flags], @[v])", ivcScriptDependsOnCall | ivcScriptDependsOnInstance | ivcScriptDependsOnVariable},
      {"$.[Twice](1)", ivcScriptDependsOnCall | ivcScriptDependsOnInstance},
  };
  for (const auto& [text, flags] : cases) EXPECT_EQ(store.Expression(text)->DependencyFlags(), flags) << text;
}

TEST_F(ScriptExpressions, SetValueWritesThroughThePath) {
  Card* target = store.AddCard("target", 1);
  auto holder = std::make_unique<Card>("holder");
  holder->Next = target;
  Card* source = store.Add(std::move(holder));
  Card* alone = store.AddCard("alone");
  IntrusivePtr<TIvcScriptExpression> expression = store.Expression("$.[Next].[Number]");
  store.client.BeginUpdate();
  // Everything before the last attribute is evaluated to find the object to write to, so the 42
  // lands in target and not in source.
  expression->SetValue(&store.client, source, int32(42));
  expression->SetValue(&store.client, alone, int32(7));  // a nil object: nothing
  store.client.EndUpdate();
  EXPECT_EQ(target->Number, 42);
  // The write through nil is dropped; it does not fall back to the card the path started from.
  EXPECT_EQ(alone->Number, 0);
  // A constant has no place to write to, and trying it is an assertion, not a silent no-op.
  EXPECT_THROW(store.Expression("1")->SetValue(&store.client, source, int32(1)), EAssertionFailed);
}

TEST_F(ScriptExpressions, SubstituteReplacesConstantObjects) {
  Card* from = store.AddCard("from");
  Card* to = store.AddCard("to");
  store.variables.GetOrAdd("c").SetValue(TIvcDataContainer::Make<TIvcDataAccessorInstance>(from));
  // Constant parsing copies the object held by the variable into a scalar expression, which the
  // cast of Right further down relies on.
  IntrusivePtr<TIvcScriptPredicate> predicate = store.ConstantPredicate("$.[Next] = @[c]");
  auto& compare = static_cast<TIvcScriptPredicateCompare&>(*predicate);

  struct Mapping {
    TObject* from;
    TObject* to;
    // Returning the object itself means no change, and returning null means that it has no
    // replacement.
    TObject* map(TObject* object) { return object == from ? to : object; }
  };
  Mapping toOther{from, to}, toNothing{from, nullptr}, unrelated{to, from};
  IntrusivePtr<TIvcScriptExpression> mapped = compare.Right->Substitute(TIvcInstanceMapping::bind<&Mapping::map>(&toOther));
  EXPECT_EQ(static_cast<TIvcScriptExpressionScalar&>(*mapped).Value.Get<TObject*>(), to);
  EXPECT_EQ(mapped->ResultClass, compare.Right->ResultClass);
  // An object mapped to null leaves no expression at all, so a caller must check the result before
  // using it.
  EXPECT_EQ(compare.Right->Substitute(TIvcInstanceMapping::bind<&Mapping::map>(&toNothing)), nullptr);
  // This mapping changes only "to". Getting the very same expression back shows that an untouched
  // constant is not copied, and also that the first substitution left the original holding "from".
  EXPECT_EQ(compare.Right->Substitute(TIvcInstanceMapping::bind<&Mapping::map>(&unrelated)), compare.Right);
  // The current object is never substituted.
  IntrusivePtr<TIvcScriptExpression> path = store.Expression("$.[Next].[Name]");
  EXPECT_EQ(path->Substitute(TIvcInstanceMapping::bind<&Mapping::map>(&toNothing)), path);
}

TEST_F(ScriptExpressions, DisplayGivesTheShownTextAndTracksIt) {
  Card* shown = store.AddCard("shown");
  auto referring = std::make_unique<Card>("referring", 3);
  referring->Next = shown;
  Card* card = store.Add(std::move(referring));

  TIvcInstanceValueDependencyTree tree(&store.client);
  TIvcInstanceValueDependency* chain = nullptr;
  TObject owner;
  TIvcScriptEvaluationContext context;
  // The last argument asks for the text to show instead of the reference. The tree, owner and
  // chain make the evaluation record what it reads.
  context.Init(card, &tree, &owner, chain, true);
  store.Expression("$.[Next]")->Evaluate(context);
  EXPECT_EQ(TIvcDataAccessorString::Text(context.Value), "shown");
  EXPECT_TRUE(context.Display);  // the flag is the caller's again

  // The reference itself and the referred object's text are both recorded.
  TIvcInstanceDynArray owners;
  tree.GetAffectedOwners(shown, TIvcInstanceState::ivcInstanceChanged, owners);
  EXPECT_TRUE(owners.empty());
  // The shown text came from the referred card's name, so renaming that card affects the owner
  // although its reference is the same.
  shown->Name = "renamed";
  tree.GetAffectedOwners(shown, TIvcInstanceState::ivcInstanceChanged, owners);
  EXPECT_THAT(owners, ::testing::ElementsAre(&owner));
  // The array still holds the owner from the question before; finding it empty shows that each
  // question starts afresh.
  tree.GetAffectedOwners(card, TIvcInstanceState::ivcInstanceChanged, owners);
  EXPECT_TRUE(owners.empty());
  // Now the reference changes, which is recorded on the referring card and not on the one it
  // pointed to.
  card->Next = nullptr;
  tree.GetAffectedOwners(card, TIvcInstanceState::ivcInstanceChanged, owners);
  EXPECT_THAT(owners, ::testing::ElementsAre(&owner));
  tree.RemoveChain(chain);
}

TEST_F(ScriptExpressions, CallsTrackTheirArguments) {
  auto flagged = std::make_unique<Card>("flagged");
  flagged->Flags = 4;
  Card* card = store.Add(std::move(flagged));
  TIvcInstanceValueDependencyTree tree(&store.client);
  TIvcInstanceValueDependency* chain = nullptr;
  TObject owner;
  TIvcScriptEvaluationContext context;
  context.Init(card, &tree, &owner, chain, false);
  // Flags is 4, or 100 in binary, so bit 2 is set. The call has no attribute of its own to record:
  // the dependency comes from evaluating its first argument.
  store.Expression("[HasBit]($.[Flags], 2)")->Evaluate(context);
  EXPECT_EQ(context.Value.AsInteger(), 1);
  card->Flags = 0;
  TIvcInstanceDynArray owners;
  tree.GetAffectedOwners(card, TIvcInstanceState::ivcInstanceChanged, owners);
  // Clearing Flags reports the owner, so a value used inside a call is tracked like one that is
  // read directly.
  EXPECT_THAT(owners, ::testing::ElementsAre(&owner));
  tree.RemoveChain(chain);
}

} // namespace
} // namespace Ivra::Testing
