/*
 * Exercises the script function that decides whether an object passes a filter, mostly by calling
 * its Compute with a filter, an object and the store to evaluate in. The fixture holds one store
 * and one function object, so the parse counter adds up over the calls of a single test. The first
 * tests cover the checks on the arguments, then predicates over a mixed store, the reuse of parsed
 * predicates and texts that cannot be parsed. The later ones reach the function by name through
 * the parser, and change filter attributes through the store to see what happens to predicate,
 * caption and open editors.
 */
#include <gmock/gmock.h>

#include "Application/Classes/AppStore.h"
#include "Frameworks/Application/Classes/Filters.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Core/Scripting/Editors.h"
#include "Frameworks/Core/Scripting/Parsers/Parser.h"

namespace Ivra::Testing {
namespace {

TIvcDataContainer instance(TObject* object) { return TIvcDataContainer::Make<TIvcDataAccessorInstance>(object); }

struct Filters : ::testing::Test {
  // A null container stands for the fixture's own store. The kind is checked on every call, so
  // refused and malformed calls must still answer a Boolean.
  bool acceptable(std::vector<TIvcDataContainer> arguments, TObject* container = nullptr) {
    TIvcDataContainer result;
    function->Compute(container ? container : &store.client, nullptr, arguments, result);
    EXPECT_EQ(result.Kind, TIvcDataKind::Boolean);
    return result.Get<bool>();
  }
  bool accepts(TIvaFilter* filter, TObject* object, TObject* container = nullptr) {
    return acceptable({instance(filter), instance(object)}, container);
  }
  // Adding does not check the caption, so several filters may share one; the caption test depends
  // on that.
  TIvaFilter* addFilter(TClass target, std::string predicate, std::string caption = "Smiths") {
    return store.add(TIvaDomainObject::Create<TIvaFilter>(std::move(caption), target, std::move(predicate)));
  }

  // Declared before the function, so it is destroyed after it.
  AppStore store;
  IntrusivePtr<TIvaScriptExpressionFunctionIsInstanceAcceptable> function{
      new TIvaScriptExpressionFunctionIsInstanceAcceptable({})};
};

// Every filter here has an empty predicate, so each answer comes from the arguments and the
// filter's class alone.
TEST_F(Filters, ArgumentsDecideBeforeAnyPredicate) {
  TIvaPerson* smith = store.add(person("Smith"));
  TIvaFilter* any = addFilter(&TIvaPerson::classRecord, "");
  TIvaFilter* lists = addFilter(&TIvaShortCutList::classRecord, "", "Lists");
  TIvaFilter* unset = addFilter(nullptr, "", "Unset");
  const TIvcDataContainer number = TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(1);
  struct Case {
    const char* name;
    std::vector<TIvcDataContainer> arguments;
    bool expected;
  };
  // Only a nil filter, or a matching class with an empty predicate, accepts. Wrong kinds and wrong
  // argument counts answer false instead of raising.
  const Case cases[] = {
      {"nil filter", {instance(nullptr), instance(smith)}, true},
      {"empty predicate", {instance(any), instance(smith)}, true},
      {"filter of another class", {instance(lists), instance(smith)}, false},
      {"filter without a class", {instance(unset), instance(smith)}, false},
      {"nil instance", {instance(any), instance(nullptr)}, false},
      {"no filter object", {instance(smith), instance(smith)}, false},
      {"a number for the filter", {number, instance(smith)}, false},
      {"one argument", {instance(any)}, false},
      {"three arguments", {instance(any), instance(smith), instance(smith)}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(acceptable(c.arguments), c.expected) << c.name;
}

// The store holds objects of several classes; the filter answers for those of
// its class (users are persons) and refuses the others without reading them.
TEST_F(Filters, PredicateOverAStoreOfMixedClasses) {
  TIvaPerson* smith = store.add(person("Smith", "Ann"));
  TIvaPerson* jones = store.add(person("Jones"));
  auto user = std::make_unique<TIvaUser>();
  user->LastName = "Smith";
  user->Login = "ann";
  TIvaUser* userSmith = store.add(std::move(user));
  TIvaShortCutList* list = store.add(TIvaDomainObject::Create<TIvaShortCutList>("Smith"));
  TIvaFilter* smiths = addFilter(&TIvaPerson::classRecord, "$.[LastName] = \"Smith\"");

  std::vector<TObject*> accepted;
  for (TObject* object : TIvcQueryBuilder::Select(&TIvaObject::classRecord).From(&store.client).ToArray())
    if (accepts(smiths, object)) accepted.push_back(object);
  EXPECT_THAT(accepted, ::testing::UnorderedElementsAre(smith, userSmith));
  EXPECT_FALSE(accepts(smiths, jones));
  // The list was made with the text "Smith" too, so it is its class that keeps it out, whereas
  // jones is of the right class and fails the comparison.
  EXPECT_FALSE(accepts(smiths, list));
}

// One parse per text, class and store; a change of any of them parses again.
TEST_F(Filters, PredicateIsParsedOncePerTextClassAndStore) {
  TIvaPerson* smith = store.add(person("Smith"));
  TIvaFilter* filter = addFilter(&TIvaPerson::classRecord, "$.[LastName] = \"Smith\"");
  // Three questions with the same text, class and store cost a single parse.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(accepts(filter, smith));
  EXPECT_EQ(function->ParseCount(), 1);

  filter->PredicateText = "$.[LastName] = \"Jones\"";
  EXPECT_FALSE(accepts(filter, smith));
  EXPECT_EQ(function->ParseCount(), 2);

  filter->TargetClass = &TIvaObject::classRecord;
  // The text is the one already parsed for persons, so only the class differs from the previous
  // question.
  filter->PredicateText = "$.[LastName] = \"Jones\"";
  // Shows that the parser itself raises for this text and class; the plain false that follows
  // therefore means the function caught the failure.
  EXPECT_THROW((void)TIvcScriptParser::ParsePredicate(filter->PredicateText, filter->TargetClass, false, nullptr,
                                                      &store.client),
               EIvcScriptParser);
  EXPECT_FALSE(accepts(filter, smith));  // the same text means nothing for this class
  // A parse that fails counts like one that succeeds.
  EXPECT_EQ(function->ParseCount(), 3);

  filter->TargetClass = &TIvaPerson::classRecord;
  AppStore other;
  // Text, class and store are those of the second parse, yet this parses again: an earlier result
  // is not kept once another has replaced it. With the other store below, the count goes from 3 to
  // 5.
  EXPECT_FALSE(accepts(filter, smith));
  EXPECT_FALSE(accepts(filter, smith, &other.client));
  EXPECT_EQ(function->ParseCount(), 5);
}

// A stored text that no longer parses refuses every object, and never raises
// into the query that asked.
TEST_F(Filters, BrokenStoredTextRefusesQuietly) {
  TIvaPerson* smith = store.add(person("Smith"));
  // The parenthesis is never closed, so this text cannot be parsed for any class.
  TIvaFilter* filter = addFilter(&TIvaPerson::classRecord, "$.[Nickname] = \"Smith\" and (");
  // Starts as true, so the check below proves that the call really answered false.
  bool answer = true;
  EXPECT_NO_THROW(answer = accepts(filter, smith));
  EXPECT_FALSE(answer);
  EXPECT_FALSE(accepts(filter, smith));
  // The second question did not parse again: the failure is remembered like a result, so a broken
  // filter asked about many objects costs one parse.
  EXPECT_EQ(function->ParseCount(), 1);

  // A new text ends the remembered failure.
  filter->PredicateText = "$.[LastName] = \"Smith\"";
  EXPECT_TRUE(accepts(filter, smith));
}

// Through the parser: a user without a shortcut list passes a nil filter; a
// shortcut list is no filter.
TEST_F(Filters, RegisteredWithTheParser) {
  auto withList = std::make_unique<TIvaUser>();
  withList->Login = "a";
  // The list goes into the store first, because the user only points to it.
  withList->ShortCutList = store.add(TIvaDomainObject::Create<TIvaShortCutList>("List"));
  TIvaUser* listed = store.add(std::move(withList));
  auto without = std::make_unique<TIvaUser>();
  without->Login = "b";
  TIvaUser* plain = store.add(std::move(without));
  // The function is found by its script name here, not through the fixture's object. The dollar
  // sign is the user under test, passed both as the source of the filter and as the instance.
  auto predicate = TIvcScriptParser::ParsePredicate("[IsInstanceAcceptable]($.[ShortCutList], $) = true",
                                                    &TIvaUser::classRecord, false, nullptr, &store.client);
  EXPECT_TRUE(predicate->Test(&store.client, plain));
  EXPECT_FALSE(predicate->Test(&store.client, listed));
}

TEST_F(Filters, TargetClassChangeKeepsOnlyAPredicateThatStillParses) {
  TIvaFilter* filter = addFilter(&TIvaPerson::classRecord, "$.[LastName] = \"Smith\"");
  // Set through the store, not assigned, so that the filter reacts to the change. A user is a
  // person and has a last name, so the text survives; a shortcut list does not, and the text is
  // cleared.
  store.set(filter, "TargetClass", classValue(&TIvaUser::classRecord));
  EXPECT_EQ(filter->TargetClass, &TIvaUser::classRecord);
  EXPECT_EQ(filter->PredicateText, "$.[LastName] = \"Smith\"");
  store.set(filter, "TargetClass", classValue(&TIvaShortCutList::classRecord));
  EXPECT_EQ(filter->TargetClass, &TIvaShortCutList::classRecord);
  EXPECT_EQ(filter->PredicateText, "");
}

TEST_F(Filters, CaptionsAreUniqueAmongFilters) {
  TIvaFilter* first = addFilter(&TIvaPerson::classRecord, "", "Same");
  TIvaFilter* second = addFilter(&TIvaPerson::classRecord, "", "Same");
  // Validation answers the message, or an empty string when the value is acceptable.
  EXPECT_EQ(store.validate(second, "Caption"), "Filter with specified caption already exists");
  // Renaming the first filter is enough to make the untouched second one valid.
  store.set(first, "Caption", text("Other"));
  EXPECT_EQ(store.validate(second, "Caption"), "");
  EXPECT_EQ(store.add(TIvaDomainObject::Create<TIvaFilter>())->Caption, "Filter");
}

// The predicate editor checks texts against the filter's class, and again
// when the class changes.
TEST_F(Filters, PredicateEditorFollowsTheTargetClass) {
  TIvaFilter* filter = addFilter(&TIvaPerson::classRecord, "");
  // This one editor stays open across the class change below and has to notice it by itself.
  auto editor = store.editor(filter, "PredicateText");
  ASSERT_TRUE(editor && editor->inheritsFrom(&TIvcEditorScriptPredicate::classRecord));
  std::string message;
  // Login belongs to users, not to persons, so the text is refused until the class becomes the
  // user class.
  editor->Validate(text("$.[Login] = \"a\""), message);
  EXPECT_NE(message, "");
  store.set(filter, "TargetClass", classValue(&TIvaUser::classRecord));
  // The message still holds the earlier error, so Validate has to empty it on success.
  editor->Validate(text("$.[Login] = \"a\""), message);
  EXPECT_EQ(message, "");

  auto classes = store.editor(filter, "TargetClass");
  auto* lookup = dynamic_cast<TIvcEditorLookup*>(classes.get());
  ASSERT_NE(lookup, nullptr);
  // Must follow the order of the listed classes, since the index serves as key position, caption
  // position and expected order at once.
  const char* captions[] = {"Person", "User", "Shortcut list"};
  for (std::int32_t i = 0; i < 3; ++i) {
    const TIvcEditorLookupItem* item = lookup->FindItem(kListedClasses[i]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Caption, captions[i]);
    EXPECT_EQ(item->Order, i);
  }
}

} // namespace
} // namespace Ivra::Testing
