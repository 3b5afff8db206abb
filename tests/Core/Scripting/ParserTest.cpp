/*
 * Parses script texts and judges the result in three ways: by the cards a predicate accepts, by
 * the nodes it is built from and by the message a faulty text raises. The fixture fills a store
 * with a few linked cards and three variables, and texts are parsed for the class Card unless a
 * test names another. Predicates come in two modes. Ordinary ones read their variables at each
 * test, while constant ones take the values over during parsing and ignore later changes.
 */
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "Core/Scripting/ScriptFixture.h"
#include "Frameworks/Core/Scripting/SubQuery.h"

namespace Ivra::Testing {
namespace {

using ::testing::ElementsAreArray;

// Four cards: a links to the badge c, c to b; a is enabled and held by h.
class ScriptParser : public ::testing::Test {
protected:
  // Builds the objects from the end of the links backwards, because each one needs the pointers of
  // those it refers to. The numbers are 1, 2, 3 and 0 for a, b, c and d, and many expected results
  // below rest on them.
  ScriptParser() {
    h = store.Add(std::make_unique<Holder>("h"));
    b = store.AddCard("beta", 2);
    auto badge = std::make_unique<Badge>("Gamma", 3);
    badge->Next = b;
    c = store.Add(std::move(badge));
    auto alpha = std::make_unique<Card>("Alpha", 1);
    alpha->Flags = 5;
    alpha->Enabled = true;
    alpha->Next = c;
    alpha->Owner = h;
    a = store.Add(std::move(alpha));
    // The odd one out: its empty name and zero number count as nil, and it alone has a negative
    // Small and something in Extra.
    auto empty = std::make_unique<Card>("", 0);
    empty->Small = -3;
    empty->Extra = TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("x"));
    d = store.Add(std::move(empty));
    store.variables.GetOrAdd("card").SetValue(TIvcDataContainer::Make<TIvcDataAccessorInstance>(a));
    store.variables.GetOrAdd("none").SetValue(TIvcDataContainer::Make<TIvcDataAccessorInstance>(nullptr));
    store.variables.GetOrAdd("two").SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(2));
  }

  // The names of the cards the predicate accepts, in the order a, b, c, d.
  std::vector<std::string> matches(std::string_view text, bool constants = false) {
    IntrusivePtr<TIvcScriptPredicate> predicate = constants ? store.ConstantPredicate(text) : store.Predicate(text);
    std::vector<std::string> names;
    // The fixed order lets the tests compare lists with order. The nameless card is reported as
    // "d", as an empty string would be hard to tell apart in a failure.
    for (Card* card : {a, b, c, d})
      if (store.Test(*predicate, card)) names.push_back(card->Name.empty() ? "d" : card->Name);
    return names;
  }

  ScriptStore store;
  // Plain pointers into the store, which took over the objects when they were added.
  Holder* h;
  Card *a, *b, *c, *d;
};

struct MatchCase {
  const char* text;
  std::vector<std::string> names;
};

TEST_F(ScriptParser, PredicatesSelectWhatTheyDescribe) {
  // Each text is paired with the cards it should accept. Text is compared without letter case, and
  // a repeated value in a set does no harm. "!> 1" means not greater, so it keeps 1 and 0. A
  // negated test also accepts cards whose Next is nil: "$.[Next] != [Badge]" takes beta and d
  // along with Gamma. The select over enabled cards yields just the number 1, which leaves Alpha.
  // Since "and" binds tighter, "1 or 2 and x" still accepts Alpha, while the bracketed form below
  // it does not.
  const MatchCase cases[] = {
      {"$.[Number] = 2", {"beta"}},
      {"$.[Number] >= 2", {"beta", "Gamma"}},
      {"$.[Number] !> 1", {"Alpha", "d"}},
      {"$.[Name] == \"ALPHA\"", {"Alpha"}},
      {"$.[Name] = {\"alpha\", \"BETA\"}", {"Alpha", "beta"}},
      {"$.[Number] <> {1, 2, 2}", {"Gamma", "d"}},
      {"$.[Next] = nil", {"beta", "d"}},
      {"$.[Next] ~ null", {"Alpha", "Gamma"}},
      {"$.[Number] = nil", {"d"}},
      {"$.[Name] = nil", {"d"}},
      {"$ = [Badge]", {"Gamma"}},
      {"$ <> [Badge]", {"Alpha", "beta", "d"}},
      {"$.[Next] = [Badge]", {"Alpha"}},
      {"$.[Next] != [Badge]", {"beta", "Gamma", "d"}},
      {"$.[Next].[Name] = \"Gamma\"", {"Alpha"}},
      {"$.[Next].[Next].[Name] = \"beta\"", {"Alpha"}},
      {"$.[Next] as [Badge] ~ nil", {"Alpha"}},
      {"$.[Owner].[Name] = \"h\"", {"Alpha"}},
      {"[HasBit]($.[Flags], 2) = true", {"Alpha"}},
      {"[hasbit]($.[Flags], 1) = false", {"Alpha", "beta", "Gamma", "d"}},
      {"[StrToInt](\"12\") = 12 and $.[Number] = 1", {"Alpha"}},
      {"$.[Number] = (select [Card].[Number] where $.[Enabled] = true)", {"Alpha"}},
      {"$ = (select [Badge])", {"Gamma"}},
      {"$.[Next] = (select [Card] where $.[Name] = \"beta\")", {"Gamma"}},
      {"$.[Label] = \"Alpha #1\"", {"Alpha"}},
      {"$.[Twice](3) = 6", {"beta"}},
      {"$.[Extra] = \"X\"", {"d"}},
      {"$.[Extra] = nil", {"Alpha", "beta", "Gamma"}},
      {"$.[Small] < 0", {"d"}},
      {"$.[Big] = 0 and $.[Ratio] = 0", {"Alpha", "beta", "Gamma", "d"}},
      {"$.[Enabled]=true||$.[Number]=3", {"Alpha", "Gamma"}},
      {"$.[Number] = 1 or $.[Number] = 2 and $.[Name] = \"x\"", {"Alpha"}},
      {"($.[Number] = 1 or $.[Number] = 2) and $.[Name] = \"beta\"", {"beta"}},
      // Constants of another kind are converted to the attribute's, once;
      // one that does not convert (text is no number) decides the answer
      // for every object.
      {"$.[Name] = 3", {}},
      {"$.[Number] = \"2\"", {}},
      {"$.[Number] <> \"x\"", {"Alpha", "beta", "Gamma", "d"}},
      // Variables read at each test.
      {"$.[Number] = @[two]", {"beta"}},
      {"$.[Next] = @[card]", {}},
      {"$ = @[card]", {"Alpha"}},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(matches(c.text), ElementsAreArray(c.names));
  }
}

TEST_F(ScriptParser, ConstantVariablesAreCopiedIn) {
  IntrusivePtr<TIvcScriptPredicate> predicate = store.ConstantPredicate("$.[Next] = @[card]");
  auto* compare = dynamic_cast<TIvcScriptPredicateCompare*>(predicate.get());
  ASSERT_NE(compare, nullptr);
  // Must stop the test on failure, since the next line casts to this class without a check.
  ASSERT_EQ(compare->Right->classType(), &TIvcScriptExpressionScalar::classRecord);
  EXPECT_EQ(static_cast<TIvcScriptExpressionScalar&>(*compare->Right).Value.Get<TObject*>(), a);

  // A variable holding nil makes a nil test: negated by <>, positive by =.
  predicate = store.ConstantPredicate("$.[Next] <> @[none]");
  auto* isNil = dynamic_cast<TIvcScriptPredicateIsNil*>(predicate.get());
  ASSERT_NE(isNil, nullptr);
  EXPECT_EQ(isNil->Negated, 1);
  EXPECT_THAT(matches("$.[Next] <> @[none]", true), ElementsAreArray({"Alpha", "Gamma"}));
  EXPECT_THAT(matches("$.[Next] = @[none]", true), ElementsAreArray({"beta", "d"}));

  // Members of a constant object are read at once; later changes do not count.
  EXPECT_THAT(matches("$.[Name] = @[card].[Next].[Name]", true), ElementsAreArray({"Gamma"}));
  store.variables.GetOrAdd("two").SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(3));
  // The variable is 3 when the text is parsed and 1 when the predicate runs. Reading it late would
  // swap the two answers, as c has the number 3 and a has 1.
  IntrusivePtr<TIvcScriptPredicate> frozen = store.ConstantPredicate("$.[Number] = @[two]");
  store.variables.GetOrAdd("two").SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(1));
  EXPECT_TRUE(store.Test(*frozen, c));
  EXPECT_FALSE(store.Test(*frozen, a));
}

TEST_F(ScriptParser, TheTestFormsTakeTheOperatorAsTheirSense) {
  // Each form contains {op}, which is replaced by every operator in turn. The class expected
  // beside it must not depend on the operator.
  const std::pair<const char*, TClass> forms[] = {
      {"$.[Next] {op} [Badge]", &TIvcScriptPredicateIsClass::classRecord},
      {"$.[Next] {op} nil", &TIvcScriptPredicateIsNil::classRecord},
      {"$.[Number] {op} {1}", &TIvcScriptPredicateInValues::classRecord},
      {"$ {op} (select [Card])", &TIvcScriptPredicateInSubQuery::classRecord},
  };
  // For these four forms just "=" and "==" keep the plain sense. Every other operator listed
  // negates, even "<" and ">=", which have no order to compare here.
  const std::pair<const char*, int> operators[] = {{"=", 0}, {"==", 0}, {"<>", 1}, {"!=", 1}, {"<", 1},
                                                   {">=", 1}, {"~", 1},  {"!~", 1}};
  for (const auto& [form, cls] : forms) {
    for (const auto& [op, negated] : operators) {
      std::string text = form;
      // Searches for the four characters together, so the braces of a value set such as {1} are
      // left alone.
      text.replace(text.find("{op}"), 4, op);
      SCOPED_TRACE(text);
      IntrusivePtr<TIvcScriptPredicate> predicate = store.Predicate(text);
      // Ends the test on a wrong class, so the cast to the base that holds Negated is not reached
      // with some other predicate.
      ASSERT_EQ(predicate->classType(), cls);
      EXPECT_EQ(static_cast<TIvcScriptPredicateIs&>(*predicate).Negated, negated);
    }
  }
}

TEST_F(ScriptParser, AndBindsTighterThanOrAndBothGroupToTheLeft) {
  // Writes the tree as text, with brackets around each logical node and "x" for anything else. A
  // lambda cannot name itself, so it is passed along as an argument to recurse.
  const auto shape = [](const TIvcScriptPredicate& p, const auto& self) -> std::string {
    if (p.classType() != &TIvcScriptPredicateLogical::classRecord) return "x";
    const auto& logical = static_cast<const TIvcScriptPredicateLogical&>(p);
    const char* op = logical.Operator == TIvcScriptLogicalOperator::And ? " and " : " or ";
    return "(" + self(*logical.Left, self) + op + self(*logical.Right, self) + ")";
  };
  // Brackets in the text show up only through the grouping they cause; "(($.[Number]=1))" is the
  // bare comparison with no node added.
  const std::pair<const char*, const char*> cases[] = {
      {"$.[Number]=1 and $.[Number]=2 or $.[Number]=3", "((x and x) or x)"},
      {"$.[Number]=1 or $.[Number]=2 and $.[Number]=3", "(x or (x and x))"},
      {"$.[Number]=1 or $.[Number]=2 or $.[Number]=3", "((x or x) or x)"},
      {"$.[Number]=1 && $.[Number]=2 && $.[Number]=3", "((x and x) and x)"},
      {"$.[Number]=1 and ($.[Number]=2 or $.[Number]=3)", "(x and (x or x))"},
      {"(($.[Number]=1))", "x"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(shape(*store.Predicate(text), shape), expected) << text;
}

TEST_F(ScriptParser, BlankTextsGiveNothingAndResultsComeWithTheirOwnReference) {
  // A text of spaces and comments is no error but gives a null pointer, which a caller has to
  // check before testing objects with it.
  EXPECT_EQ(store.Predicate(""), nullptr);
  EXPECT_EQ(store.Predicate("  /* nothing */ // here"), nullptr);
  EXPECT_EQ(store.Expression("\r\n"), nullptr);
  // The parser and all it made are gone; the caller's pointer is the only holder.
  IntrusivePtr<TIvcScriptPredicate> predicate = store.Predicate("$.[Number] = 1 and $.[Next].[Name] = \"x\"");
  // A higher count would mean that somebody still holds the predicate, and releasing the caller's
  // pointer would then not free it.
  EXPECT_EQ(predicate->RefCount(), 1);
  IntrusivePtr<TIvcScriptExpression> expression = store.Expression("$.[Next].[Name] // with a comment");
  EXPECT_EQ(expression->RefCount(), 1);
  TIvcDataContainer value;
  expression->Eval(&store.client, a, value);
  EXPECT_EQ(TIvcDataAccessorString::Text(value), "Gamma");
}

TEST_F(ScriptParser, TheTextIsParsedForTheGivenClass) {
  // The same attribute name is looked up in Holder here, so the class passed in decides what $
  // stands for.
  IntrusivePtr<TIvcScriptPredicate> predicate = store.Predicate("$.[Name] = \"h\"", &Holder::classRecord);
  EXPECT_TRUE(store.Test(*predicate, h));
  // The class is what gets refused, not the text: comparing Name with a number parses for Card.
  EXPECT_THROW((void)store.Predicate("$.[Name] = 1", &TIvcScriptParser::classRecord), Exception);
}

struct ErrorCase {
  const char* text;
  const char* message;
};

// Every message a text can raise; none of them is an assertion.
TEST_F(ScriptParser, ErrorMessages) {
  // Three hundred open brackets that are not closed again. The depth message has to come before
  // the parser can reach the end and complain about the missing ones.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "(";
  deep += "$.[Number] = 1";
  std::string longChain = "$.[Number] = 1";
  // There are no brackets here, but "or" groups to the left, so each further term puts the whole
  // tree so far one level deeper.
  for (int i = 0; i < 300; ++i) longChain += " or $.[Number] = 1";
  std::string longPath = "$";
  // A long path has no brackets either, yet every step is applied to the result of the one before.
  for (int i = 0; i < 300; ++i) longPath += ".[Next]";
  longPath += " = nil";
  std::string deepCalls = "$.[Number] = ";
  for (int i = 0; i < 300; ++i) deepCalls += "[StrToInt](";

  // The long strings are held here by pointer, so they must not change once the table is built. A
  // message with an empty token means the end of the text was reached; an unknown bracketed name
  // after "=" is reported that way as well, not by its name. There are no negative number
  // literals, so "-1" fails at the minus sign. Integers are limited to 32 bits: 2147483648 is one
  // too many. Kind errors quote the operator as written and the operand that does not fit it.
  const ErrorCase cases[] = {
      {"$.[Number] = 1 /* open", "Unexpected end of comment"},
      {"$.[Number] # 1", "Unknown token"},
      {"$.[Name] = \"open", "Unexpected end of string"},
      {"$.[Name = 1", "Unexpected end of identifier"},
      {"$.[Number] = 1 1", "Unexpected token \"1\""},
      {"$.[Number] 1", "Unexpected token \"1\""},
      {"$.[Number] = -1", "Unexpected token \"-\""},
      {"$.[Number] =", "Unexpected token \"\""},
      {"$.[Number] = {1, \"a\"}", "Unexpected token \"\"a\"\""},
      {"$.[Number] = {}", "Unexpected token \"}\""},
      {"$.[Number] = ()", "Unexpected token \")\""},
      {"$.[Number] = 1)", "Unexpected token \")\""},
      {"where", "Unexpected token \"where\""},
      {"$.[Next] = [Nobody]", "Unexpected token \"\""},
      {"$.[Nope] = 1", "Unknown attribute \"Card.Nope\""},
      {"$.[Next].[Nope] = 1", "Unknown attribute \"Card.Nope\""},
      {"$.[Nope]() = 1", "Unknown method \"Card.Nope\""},
      {"[Nope]($.[Number]) = 1", "Unknown function \"Nope\""},
      {"$.[Next] as [Nope] = nil", "Unknown class \"Nope\""},
      {"$ = (select [Nope])", "Unknown class \"Nope\""},
      {"$.[Number] = @[missing]", "Unknown variable \"missing\""},
      {"$.[Number].[Name] = 1", "Attribute \"Name\" is not applicable for non-class expression"},
      {"@[two].[Name] = 1", "Attribute \"Name\" is not applicable for non-class expression"},
      {"[StrToInt](\"1\").[Name] = 1", "Unexpected token \".\""},
      {"$.[Number] as [Card] = 1", "Operator \"as\" is not applicable for \"Card.Number\""},
      {"$.[Owner] as [Card] = nil", "Class \"Holder\" is not inherited from \"Card\""},
      {"@[card].[Next] as [Holder] = nil", "Class \"Card\" is not inherited from \"Holder\""},
      // Faults of kind found while parsing.
      {"$.[Number] = 99999999999", "'99999999999' is not a valid integer value"},
      {"$.[Number] = {1, 2147483648}", "'2147483648' is not a valid integer value"},
      {"$.[Number] ~ 5", "Operator \"~\" is not applicable for \"5\""},
      {"$.[Number] !~ $.[Small]", "Operator \"!~\" is not applicable for \"$.[Small]\""},
      {"$.[Number] = [Card]", "Operator \"=\" is not applicable for \"$.[Number]\""},
      {"$.[Name] <> {1, 2}", "Operator \"<>\" is not applicable for \"$.[Name]\""},
      {"$.[Number] = {\"1\"}", "Operator \"=\" is not applicable for \"$.[Number]\""},
      {"$.[Name] = (select [Card])", "Operator \"=\" is not applicable for \"$.[Name]\""},
      // Nesting that would otherwise grow the stack without a bound.
      {deep.c_str(), "Expression nested too deeply"},
      {longChain.c_str(), "Expression nested too deeply"},
      {longPath.c_str(), "Expression nested too deeply"},
      {deepCalls.c_str(), "Expression nested too deeply"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(store.ParseError(c.text), c.message) << c.text;
}

TEST_F(ScriptParser, NestingWithinTheBoundParses) {
  std::string text;
  // Sixty brackets and a hundred "or" terms must still parse, so the bound may not be tightened
  // below ordinary use. The three hundred of each in the error test must fail.
  for (int i = 0; i < 60; ++i) text += "(";
  text += "$.[Number] = 1";
  for (int i = 0; i < 60; ++i) text += ")";
  for (int i = 0; i < 100; ++i) text += " or $.[Number] = 2";
  // The first term accepts the number 1 and the repeated ones accept 2, so both ends of the long
  // chain are seen to work.
  EXPECT_THAT(matches(text), ElementsAreArray({"Alpha", "beta"}));
}

TEST_F(ScriptParser, ExpressionsWithoutAListShareOneVariablePerName) {
  // The null argument stands in the place of a variable list. The names need not be known
  // beforehand then, and no unknown variable error is raised.
  IntrusivePtr<TIvcScriptPredicate> predicate =
      TIvcScriptParser::ParsePredicate("$.[Number] = @[x] or $.[Small] = @[X]", &Card::classRecord, false, nullptr,
                                       &store.client);
  const auto& logical = static_cast<const TIvcScriptPredicateLogical&>(*predicate);
  const auto& first = static_cast<const TIvcScriptPredicateCompare&>(*logical.Left);
  const auto& second = static_cast<const TIvcScriptPredicateCompare&>(*logical.Right);
  auto& x = static_cast<TIvcScriptExpressionVariable&>(*first.Right);
  // @[x] and @[X] differ in letter case and still lead to the same variable object.
  EXPECT_EQ(x.Variable, static_cast<TIvcScriptExpressionVariable&>(*second.Right).Variable);
  // Setting the value through one expression sets it for both. It needs neither client nor
  // instance, because the target is the variable itself.
  x.SetValue(nullptr, nullptr, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(-3));
  // The number of d is 0, so it can be accepted only by the second comparison, where Small is -3.
  // That comparison spells the name as X, which proves that the value is shared.
  EXPECT_TRUE(store.Test(*predicate, d));
  EXPECT_FALSE(store.Test(*predicate, a));
}

} // namespace
} // namespace Ivra::Testing
