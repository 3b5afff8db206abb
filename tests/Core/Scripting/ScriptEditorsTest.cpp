// The script editors over the query tests' cards: a card's Extra holds the
// class its texts are written against.
#include <gmock/gmock.h>

#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Core/Scripting/Editors.h"
#include "Core/Scripting/ScriptFixture.h"

namespace Ivra::Testing {
namespace {

TIvcDataContainer classValue(TClass cls) { return TIvcDataContainer::Make<TIvcDataAccessorInstanceClass>(cls); }
TIvcDataContainer text(const char* value) { return TIvcDataContainer::Make<TIvcDataAccessorString>(std::string(value)); }

// Each editor works on the one stored card and finds its class by evaluating the attribute Extra
// on it, so a test changes the class by setting Extra. Modify notifications are only counted.
struct ScriptEditors : ::testing::Test {
  ScriptEditors() {
    card = store.AddCard("edited");
    store.Set(card, "Extra", classValue(&Card::classRecord));
  }
  // The handler is attached before the editor is handed out, so any later change is counted. The
  // emptiness value is passed on: 1 makes a text required, 0 optional.
  template <class T>
  IntrusivePtr<T> editor(std::uint8_t emptiness = 0) {
    auto created = TIvcEditorScript::Create<T>(&store.client, card,
                                               TIvcScriptExpressionBuilder::Instance().Attribute("Extra").Expression,
                                               emptiness);
    created->AddModifyHandler(TIvcEditorModifyEvent::bind<&ScriptEditors::modified>(this));
    return created;
  }
  // The message starts empty and is what the tests judge by: "" means the value was accepted.
  std::string validate(TIvcEditor& editor, const TIvcDataContainer& value) {
    std::string message;
    editor.Validate(value, message);
    return message;
  }
  void modified(TIvcEditor*) { ++modifications; }

  ScriptStore store;
  Card* card;
  int modifications = 0;
};

TEST_F(ScriptEditors, PredicateFollowsTheClassItsObjectNames) {
  auto predicate = editor<TIvcEditorScriptPredicate>();
  EXPECT_EQ(predicate->CurrentClass(), &Card::classRecord);
  EXPECT_EQ(validate(*predicate, text("$.[Number] > 1")), "");
  // The editor must report the parser's own message. ParseError answers "" for a text that parses,
  // so the next line makes sure that two empty strings did not match.
  EXPECT_EQ(validate(*predicate, text("$.[Missing] = 1")), store.ParseError("$.[Missing] = 1"));
  EXPECT_NE(validate(*predicate, text("$.[Missing] = 1")), "");
  EXPECT_EQ(validate(*predicate, text("")), "");

  // Storing another class in Extra must reach the open editor with exactly one notification.
  // Holder has a Name but no Number, so the text accepted before is now refused.
  store.Set(card, "Extra", classValue(&Holder::classRecord));
  EXPECT_EQ(predicate->CurrentClass(), &Holder::classRecord);
  EXPECT_EQ(modifications, 1);
  EXPECT_EQ(validate(*predicate, text("$.[Number] > 1")), store.ParseError("$.[Number] > 1", &Holder::classRecord));
  EXPECT_EQ(validate(*predicate, text("$.[Name] = \"x\"")), "");

  // A change the class does not depend on leaves it be.
  store.Set(card, "Number", TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(7));
  EXPECT_EQ(modifications, 1);
}

TEST_F(ScriptEditors, NoClassMeansAnyTextIsValid) {
  // Extra holds a nil class before either editor exists, so there is nothing to check attribute
  // names against and even an unknown one passes.
  store.Set(card, "Extra", classValue(nullptr));
  auto predicate = editor<TIvcEditorScriptPredicate>();
  auto expression = editor<TIvcEditorScriptExpression>();
  EXPECT_EQ(predicate->CurrentClass(), nullptr);
  EXPECT_EQ(validate(*predicate, text("$.[Missing] = 1")), "");
  EXPECT_EQ(validate(*expression, text("$.[Missing]")), "");
}

TEST_F(ScriptEditors, ExpressionChecksTheRequiredValueFirst) {
  auto required = editor<TIvcEditorScriptExpression>(1);
  auto optional = editor<TIvcEditorScriptExpression>(0);
  // The same empty text is refused by the required editor and accepted by the optional one. The
  // refusals below come from the text itself: an operator without a right side, then an unknown
  // attribute.
  EXPECT_NE(validate(*required, text("")), "");
  EXPECT_EQ(validate(*optional, text("")), "");
  EXPECT_EQ(validate(*optional, text("$.[Number]")), "");
  EXPECT_NE(validate(*optional, text("$.[Number] +")), "");
  EXPECT_NE(validate(*optional, text("$.[Missing]")), "");
}

TEST_F(ScriptEditors, DetachForgetsTheClass) {
  auto predicate = editor<TIvcEditorScriptPredicate>();
  // After Detach the editor no longer answers a class, and the later change to Extra must not
  // reach the handler, so the count stays at 0.
  predicate->Detach();
  EXPECT_EQ(predicate->CurrentClass(), nullptr);
  store.Set(card, "Extra", classValue(&Holder::classRecord));
  EXPECT_EQ(modifications, 0);
}

} // namespace
} // namespace Ivra::Testing
