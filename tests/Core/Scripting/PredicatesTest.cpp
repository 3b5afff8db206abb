/*
 * Checks script predicates, the script's text syntax and query ordering against a small store of
 * cards. Each test fills the store, parses query text through the fixture and compares the
 * predicate's answers with expected values. Two tests are table-driven: one checks what Simplify
 * folds a predicate to under an object mapping, the other how Split divides it by dependency mask.
 * Two more use seeded random data to compare one way of computing an answer with another.
 * Variables are set before the text that names them is parsed, because constant predicates are
 * built from their values.
 */
#include <gmock/gmock.h>

#include <random>
#include <string>
#include <vector>

#include "Core/Scripting/ScriptFixture.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Core/Scripting/Ordering.h"
#include "Frameworks/Core/Scripting/SubQuery.h"

namespace Ivra::Testing {
namespace {

using ::testing::ElementsAre;

// The shape of a predicate: a comparison with a number is that number, an
// and/or is "(left op right)", anything else "?".
std::string shape(const TIvcInstanceFilter* filter) {
  // An absent side prints as "nil", so the table of Split cases can expect a missing part or rest
  // as plain text.
  if (!filter) return "nil";
  // Class records are compared by address, so only this exact class matches and the static_cast
  // below is valid; an object of a derived class would end as "?".
  if (filter->classType() == &TIvcScriptPredicateLogical::classRecord) {
    const auto& logical = static_cast<const TIvcScriptPredicateLogical&>(*filter);
    // The brackets keep the nesting visible: "(1 and (2 or 3))" and "((1 and 2) or 3)" stay
    // distinct.
    return "(" + shape(logical.Left.get()) +
           (logical.Operator == TIvcScriptLogicalOperator::And ? " and " : " or ") + shape(logical.Right.get()) + ")";
  }
  if (filter->classType() == &TIvcScriptPredicateCompare::classRecord) {
    const auto& compare = static_cast<const TIvcScriptPredicateCompare&>(*filter);
    if (compare.Right->classType() == &TIvcScriptExpressionScalar::classRecord) {
      const TIvcDataContainer& value = static_cast<const TIvcScriptExpressionScalar&>(*compare.Right).Value;
      // Only a 32-bit signed constant is printed. A comparison with any other kind of constant
      // falls through to "?".
      if (value.Kind == TIvcDataKind::Ordinal32S) return std::to_string(value.AsInteger());
    }
  }
  return "?";
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty store
// and no variables.
class ScriptPredicates : public ::testing::Test {
protected:
  ScriptStore store;
};

TEST_F(ScriptPredicates, NilAndClassTests) {
  Card* zero = store.AddCard("zero", 0);
  Card* one = store.AddCard("one", 1);
  // A number equals nil when it is zero, so the card with Number 0 passes and the one with 1 does
  // not.
  EXPECT_TRUE(store.Test(*store.Predicate("$.[Number] = nil"), zero));
  EXPECT_FALSE(store.Test(*store.Predicate("$.[Number] = nil"), one));
  // A negated class test on a nil object holds.
  EXPECT_TRUE(store.Test(*store.Predicate("$.[Next] <> [Card]"), zero));
  EXPECT_FALSE(store.Test(*store.Predicate("$.[Next] = [Card]"), zero));
  // A value of another kind in a varying attribute is no object of the class.
  store.Set(one, "Extra", TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(12));
  // Extra can hold a value of any kind. With 12 in it, "=" fails and "<>" holds, so the two stay
  // exact opposites.
  EXPECT_FALSE(store.Test(*store.Predicate("$.[Extra] = [Card]"), one));
  EXPECT_TRUE(store.Test(*store.Predicate("$.[Extra] <> [Card]"), one));
  store.Set(one, "Extra", TIvcDataContainer::Make<TIvcDataAccessorInstanceClass>(&Badge::classRecord));
  // Extra now holds a class rather than an object. Badge derives from Card, so the class value
  // passes the test for Card.
  EXPECT_TRUE(store.Test(*store.Predicate("$.[Extra] = [Card]"), one));
}

TEST_F(ScriptPredicates, StringSetsCompareIgnoringCase) {
  Card* card = store.AddCard("MiXeD");
  EXPECT_TRUE(store.Test(*store.Predicate("$.[Name] = {\"mixed\"}"), card));
  // "<>" against a set means equal to none of its members: "MIXED" matches the name, so the test
  // fails although "other" does not match.
  EXPECT_FALSE(store.Test(*store.Predicate("$.[Name] <> {\"MIXED\", \"other\"}"), card));
}

TEST_F(ScriptPredicates, SubQueriesAreComputedAgainOnRefresh) {
  Card* card = store.AddCard("card", 7);
  // The subquery's result is kept between tests. With no badge stored the first test fails, and it
  // still fails after a badge with the matching 7 is added; only Refresh makes the predicate see
  // it.
  IntrusivePtr<TIvcScriptPredicate> predicate = store.Predicate("$.[Number] = (select [Badge].[Number])");
  EXPECT_FALSE(store.Test(*predicate, card));
  store.Add(std::make_unique<Badge>("badge", 7));
  EXPECT_FALSE(store.Test(*predicate, card));
  predicate->Refresh(&store.client);
  EXPECT_TRUE(store.Test(*predicate, card));
  // The flags are compared as a whole, so a stray variable bit would fail here too.
  EXPECT_EQ(predicate->DependencyFlags(), ivcScriptDependsOnInstance | ivcScriptDependsOnSubQuery);
}

// What Simplify may hand back: the predicate itself, a new one, no predicate but a Boolean
// constant, or one operand of a top-level and/or.
enum class Outcome { Self, New, True, False, Left, Right };

struct SimplifyCase {
  const char* text;
  Outcome outcome;
};

// Objects x (mapped to y), z (mapped to nil) and k (kept) as constants.
TEST_F(ScriptPredicates, SimplifyFoldsWhatTheMappingDecides) {
  Card* x = store.AddCard("x");
  Card* y = store.AddCard("y");
  Card* z = store.AddCard("z");
  Card* k = store.AddCard("k");
  // The variables must hold their objects before the loop below parses the texts, since
  // ConstantPredicate takes them as constants.
  for (const auto& [name, object] : {std::pair{"x", x}, {"z", z}, {"k", k}})
    store.variables.GetOrAdd(name).SetValue(TIvcDataContainer::Make<TIvcDataAccessorInstance>(object));
  // Turns x into y and z into nil, and leaves every other object, k included, as it is. The
  // delegate is bound to the address of this local, which therefore has to outlive the Simplify
  // calls.
  struct Mapping {
    TObject *x, *y, *z;
    TObject* map(TObject* object) { return object == x ? y : object == z ? nullptr : object; }
  } mapping{x, y, z};

  // A comparison with an object mapped to nil is decided outright: "$.[Next] = @[z]" becomes
  // false, not a test for nil. That result then passes through and/or. In "$.[Next] <> @[z] and
  // $.[Number] = 1" the left side is true, so the right operand alone remains; with "or" the whole
  // is true. A subquery whose condition folds to false selects nothing, so "=" against it is false
  // and "<>" is true.
  const SimplifyCase cases[] = {
      {"$.[Next] = @[k]", Outcome::Self},
      {"$.[Next] = @[x]", Outcome::New},
      {"$.[Next] = @[z]", Outcome::False},
      {"$.[Next] <> @[z]", Outcome::True},
      {"@[z] = nil", Outcome::False},
      {"@[z] <> nil", Outcome::True},
      {"@[x] = [Card]", Outcome::New},
      {"@[k] = [Card]", Outcome::Self},
      {"$.[Number] = {1}", Outcome::Self},
      {"$.[Number] = 1 and $.[Next] = @[z]", Outcome::False},
      {"$.[Next] = @[z] and $.[Number] = 1", Outcome::False},
      {"$.[Next] <> @[z] and $.[Number] = 1", Outcome::Right},
      {"$.[Next] = @[z] or $.[Number] = 1", Outcome::Right},
      {"$.[Next] <> @[z] or $.[Number] = 1", Outcome::True},
      {"$.[Number] = 1 or $.[Next] = @[z]", Outcome::Left},
      {"$.[Number] = 1 and $.[Next] <> @[z]", Outcome::Left},
      {"$.[Number] = 1 or $.[Next] <> @[z]", Outcome::True},
      {"$.[Number] = 1 and $.[Number] = 2", Outcome::Self},
      {"$.[Number] = 1 and $.[Next] = @[x]", Outcome::New},
      {"$ = (select [Card] where $.[Next] = @[z])", Outcome::False},
      {"$ <> (select [Card] where $.[Next] = @[z])", Outcome::True},
      {"$ = (select [Card] where $.[Next] <> @[z])", Outcome::New},
      {"$ = (select [Card] where $.[Next] = @[k])", Outcome::Self},
  };
  for (const SimplifyCase& c : cases) {
    SCOPED_TRACE(c.text);
    IntrusivePtr<TIvcScriptPredicate> predicate = store.ConstantPredicate(c.text);
    // Declared inside the loop so that a constant left by an earlier case cannot satisfy a later
    // one.
    TIvcDataContainer constant;
    IntrusivePtr<TIvcInstanceFilter> result =
        predicate->Simplify(&store.client, constant, TIvcInstanceMapping::bind<&Mapping::map>(&mapping));
    switch (c.outcome) {
      case Outcome::Self: EXPECT_EQ(result.get(), predicate.get()); break;
      case Outcome::New:
        // An ASSERT rather than an EXPECT, because the lines after it dereference the result.
        ASSERT_NE(result, nullptr);
        EXPECT_NE(result.get(), predicate.get());
        EXPECT_TRUE(static_cast<TIvcScriptPredicate&>(*result).Bound);
        break;
      case Outcome::True:
      case Outcome::False:
        // A null result means the answer is in the constant, whose kind must be Boolean before its
        // value is compared.
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(constant.Kind, TIvcDataKind::Boolean);
        EXPECT_EQ(constant.AsInteger() != 0, c.outcome == Outcome::True);
        break;
      case Outcome::Left:
        // Pointers are compared, so the surviving operand must be handed back itself, not a copy.
        // The cast holds because each case with this outcome has and/or at its top.
        EXPECT_EQ(result.get(), static_cast<TIvcScriptPredicateLogical&>(*predicate).Left.get());
        break;
      case Outcome::Right:
        EXPECT_EQ(result.get(), static_cast<TIvcScriptPredicateLogical&>(*predicate).Right.get());
        break;
    }
  }
  // What the new predicate tests: the mapped object.
  auto alpha = std::make_unique<Card>("to y");
  // The link is set before the card is stored, so it needs no change block of its own.
  alpha->Next = y;
  Card* toY = store.Add(std::move(alpha));
  TIvcDataContainer constant;
  // The parsed predicate is a temporary that is released at the end of this statement, so the
  // simplified one must stand without it. The card links to y, not x, so it passes only if the
  // mapping was applied.
  IntrusivePtr<TIvcInstanceFilter> mapped = store.ConstantPredicate("$.[Next] = @[x]")->Simplify(
      &store.client, constant, TIvcInstanceMapping::bind<&Mapping::map>(&mapping));
  EXPECT_TRUE(static_cast<TIvcScriptPredicate&>(*mapped).Test(&store.client, toY));
}

// One call of Split: the dependency mask, the expected return value, and the shapes of the part
// taken off and of the rest.
struct SplitCase {
  const char* text;
  std::uint8_t mask;
  bool splits;
  const char* part;
  const char* rest;
};

TEST_F(ScriptPredicates, SplitTakesOffWhatLiesWithinTheMask) {
  constexpr std::uint8_t instance = ivcScriptDependsOnInstance, variable = ivcScriptDependsOnVariable;
  // Only "and" chains are divided, at any depth, and what is taken is joined again. With the
  // instance mask, "($.[Number] = 1 and @[v] = 2) and $.[Number] = 3" gives "(1 and 3)" and leaves
  // "2". An "or" moves whole or not at all: one that also depends on a variable stays in the rest.
  // When nothing fits the mask, Split answers false and both outputs stay nil.
  const SplitCase cases[] = {
      {"$.[Number] = 1 and @[v] = 2", variable, true, "2", "1"},
      {"$.[Number] = 1 and @[v] = 2", instance, true, "1", "2"},
      {"$.[Number] = 1 and $.[Number] = 2", instance, true, "(1 and 2)", "nil"},
      {"$.[Number] = 1 and $.[Number] = 2", ivcScriptDependsOnSubQuery, false, "nil", "nil"},
      {"$.[Number] = 1 or @[v] = 2", instance, false, "nil", "nil"},
      {"($.[Number] = 1 and @[v] = 2) and $.[Number] = 3", instance, true, "(1 and 3)", "2"},
      {"($.[Number] = 1 and @[v] = 2) and (@[v] = 3 and $.[Number] = 4)", instance, true, "(1 and 4)", "(2 and 3)"},
      {"@[v] = 2 and ($.[Number] = 1 and @[v] = 3)", instance, true, "1", "(2 and 3)"},
      {"$.[Number] = 1 and (@[v] = 2 or $.[Number] = 3)", instance, true, "1", "(2 or 3)"},
      {"(@[v] = 1 or $.[Number] = 2) and (@[v] = 3 or $.[Number] = 4)", instance, false, "nil", "nil"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    IntrusivePtr<TIvcScriptPredicate> predicate = store.Predicate(c.text);
    IntrusivePtr<TIvcInstanceFilter> part, rest;
    EXPECT_EQ(predicate->Split(c.mask, part, rest), c.splits);
    EXPECT_EQ(shape(part.get()), c.part);
    EXPECT_EQ(shape(rest.get()), c.rest);
    // Where the whole predicate fits the mask, as in the third case, the part must be the same
    // object and not a rebuilt equal.
    if (c.splits && part && std::string(c.part) == shape(predicate.get())) {
      EXPECT_EQ(part.get(), predicate.get());
    }
  }
}

// The comparison read straight from the attribute, with a constant converted
// once, must answer as the comparison of the two evaluated sides does.
TEST_F(ScriptPredicates, TheBoundPathAnswersAsTheEvaluatedPath) {
  // A fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 random(20240611);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  // The names include the empty text, pairs that differ only in case and one that begins another,
  // so ties and near ties come up often.
  const char* names[] = {"", "a", "A", "ab", "Ab", "b", "ba", "zz"};
  std::vector<Card*> cards;
  for (int i = 0; i < 120; ++i) {
    auto card = std::make_unique<Card>(names[pick(0, 7)], pick(-5, 5));
    card->Small = static_cast<std::int8_t>(pick(-128, 127));
    // Multiples of 2 to the 33rd have 32 zero low bits, so a comparison cut to 32 bits would take
    // each of them for 0.
    card->Big = std::int64_t{pick(-3, 3)} << 33;
    // Factors 2 and 3 give values above the signed 32-bit maximum, which a signed comparison would
    // read as negative. Factor 4 wraps to 0.
    card->Flags = static_cast<std::uint32_t>(pick(0, 4)) * 0x40000000u;
    card->Ratio = pick(-4, 4) / 2.0;
    card->Enabled = pick(0, 1) == 1;
    // A card links only to an earlier one, so no cycles arise. The first has no link and about a
    // quarter of the others have none, which makes paths through Next meet nil.
    card->Next = cards.empty() || pick(0, 3) == 0 ? nullptr : cards[static_cast<std::size_t>(pick(0, static_cast<int>(cards.size()) - 1))];
    cards.push_back(store.Add(std::move(card)));
  }
  // Makes a constant whose kind often differs from the attribute's. Some do not fit it: 300 cut to
  // eight bits would be 44, and 0.25 lies between two whole numbers, so a careless conversion
  // would change the answer.
  const auto number = [&]() -> TIvcDataContainer {
    switch (pick(0, 4)) {
      case 0: return TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(pick(-300, 300));
      case 1: return TIvcDataContainer::Make<TIvcDataAccessorOrdinal8S>(static_cast<std::int8_t>(pick(-128, 127)));
      case 2: return TIvcDataContainer::Make<TIvcDataAccessorOrdinal64S>(std::int64_t{pick(-3, 3)} << 33);
      case 3: return TIvcDataContainer::Make<TIvcDataAccessorOrdinal32U>(static_cast<std::uint32_t>(pick(0, 4)) * 0x40000000u);
      default: return TIvcDataContainer::Make<TIvcDataAccessorDouble>(pick(-12, 12) / 4.0);
    }
  };
  const char* numeric[] = {"Number", "Small", "Big", "Flags", "Ratio", "Enabled"};
  const char* operators[] = {"=", "<>", "<", "<=", ">", ">="};
  TIvcScriptVariable& v = store.variables.GetOrAdd("v");
  int compared = 0;
  for (int round = 0; round < 400; ++round) {
    std::string attribute;
    switch (pick(0, 2)) {
      case 0:
        attribute = numeric[pick(0, 5)];
        // Enabled is compared with a Boolean about half of the time and otherwise with a number,
        // like the other numeric attributes.
        v.SetValue(attribute == "Enabled" && pick(0, 1) ? TIvcDataContainer::Make<TIvcDataAccessorBoolean>(pick(0, 1) == 1) : number());
        break;
      case 1:
        attribute = "Name";
        v.SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(std::string(names[pick(0, 7)])));
        break;
      default:
        attribute = "Next";
        v.SetValue(TIvcDataContainer::Make<TIvcDataAccessorInstance>(cards[static_cast<std::size_t>(pick(0, 119))]));
        break;
    }
    // About one text in four reads the attribute through Next, which also covers cards whose link
    // is nil.
    const std::string path = pick(0, 3) == 0 ? "$.[Next]." : "$.";
    const std::string text = path + "[" + attribute + "] " + operators[pick(0, 5)] + " @[v]";
    SCOPED_TRACE(text + " with " + v.Value.ToText(TIvcTextMode::Plain));
    // The same text is parsed twice, once with the value of v as a constant and once without,
    // after v has been set for this round.
    IntrusivePtr<TIvcScriptPredicate> bound = store.ConstantPredicate(text);
    IntrusivePtr<TIvcScriptPredicate> evaluated = store.Predicate(text);
    for (Card* card : cards) {
      // Stops at the first difference; the trace names the text and value, the message the card.
      ASSERT_EQ(store.Test(*bound, card), store.Test(*evaluated, card)) << card->Name << " " << card->Number;
      ++compared;
    }
  }
  // Guards against the loops having run over nothing: 400 rounds over 120 cards make 48000
  // comparisons.
  EXPECT_EQ(compared, 400 * 120);
}

TEST_F(ScriptPredicates, OrderingByADescendingThenAnAscendingKey) {
  const std::pair<const char*, int> rows[] = {{"b", 1}, {"a", 2}, {"c", 1}, {"a", 1}, {"B", 2}};
  for (const auto& [name, number] : rows) store.AddCard(name, number);
  // The first key decides and the second only breaks its ties: the rows with Number 2 come first,
  // then those with 1, each group sorted by Name.
  TIvcInstanceDynArray sorted = TIvcQueryBuilder::Select(&Card::classRecord)
                                    .From(&store.client)
                                    .Where(nullptr)
                                    .OrderBy("Number", true)
                                    .OrderBy("Name")
                                    .ToArray();
  std::vector<std::string> names;
  for (TObject* object : sorted) names.push_back(static_cast<Card*>(object)->Name + std::to_string(static_cast<Card*>(object)->Number));
  // Text compares ignoring case: "a2" and "B2" keep the order of a, b.
  EXPECT_THAT(names, ElementsAre("a2", "B2", "a1", "b1", "c1"));
}

// Text keys are sorted by a prefix of their first eight letters first: texts
// alike in those, apart from letter case, or shorter than eight, must come
// out as the whole comparison orders them.
TEST_F(ScriptPredicates, TextKeysSortAsTheirWholeComparison) {
  // The generator's output is used directly, without a distribution, so the names are the same
  // with every standard library.
  std::mt19937 random(99);
  const char* stems[] = {"", "a", "AbCdEfGh", "abcdefgh", "abcdefghi", "ABCDEFGHz", "abcdefgH0", "b"};
  for (int i = 0; i < 200; ++i) {
    std::string name = stems[random() % 8];
    // Half of the names get one more letter, so "abcdefgh" can become "abcdefghB", which agrees
    // with "ABCDEFGHz" in eight letters and differs only in the ninth.
    if (random() % 2) name += static_cast<char>('A' + random() % 3);
    store.AddCard(name, static_cast<std::int32_t>(i));
  }
  for (const bool descending : {false, true}) {
    TIvcInstanceDynArray sorted =
        TIvcQueryBuilder::Select(&Card::classRecord).From(&store.client).Where(nullptr).OrderBy("Name", descending).ToArray();
    // Rows lost or doubled by the sort would show here, before neighbours are compared.
    ASSERT_EQ(sorted.size(), 200u);
    // The reference compares two cards by the whole attribute. It is given the same direction, so
    // in either order a neighbour pair must not compare above zero; zero is allowed because names
    // repeat.
    TIvcScriptOrderByAttribute reference;
    reference.Add(store.CardAttribute("Name"), descending);
    for (std::size_t i = 1; i < sorted.size(); ++i) EXPECT_LE(reference.Compare(sorted[i - 1], sorted[i]), 0) << i;
  }
}

} // namespace
} // namespace Ivra::Testing
