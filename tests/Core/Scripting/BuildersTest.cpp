/*
 * Runs the fluent query, expression and subscription builders against a small store of three
 * cards. A query goes from Select through From, Where and OrderBy to a call that runs it, such as
 * ToArray or First; a subscription goes from ForClass or ForInstance through On and When to
 * Subscribe. The stages are values that can be kept and extended several times, which the tests
 * use to derive many queries from one source. Containers are checked while the chain is being
 * built, so a failure appears at the stage that needs the absent ability and not when results are
 * read.
 */
#include <gmock/gmock.h>

#include <vector>

#include "Core/Scripting/ScriptFixture.h"
#include "Frameworks/Core/Containers/ObjectAvlTrees.h"
#include "Frameworks/Core/Scripting/Builders.h"

namespace Ivra::Testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A container class nobody describes.
class Undescribed : public TObject {
  IVRA_CLASS(Undescribed)
};
IVRA_DEFINE_CLASS(Undescribed, TObject, "Ivra.Tests.Scripting");

// Each test gets a fresh store with Number values 3, 1 and 2 for a, b and c, so order by number
// differs from order by name.
class Builders : public ::testing::Test {
protected:
  Builders() {
    a = store.AddCard("a", 3);
    b = store.AddCard("b", 1);
    // A Badge held as a Card: it answers queries for either class. The store takes ownership, and
    // the fixture keeps a plain pointer.
    c = store.Add(std::make_unique<Badge>("c", 2));
  }

public:
  // Public because the tests are derived classes, and they could not form &Builders::told from a
  // protected member.
  void told(TObject*, const TIvcNotification& notification) { notified.push_back(notification.Instance); }

protected:
  ScriptStore store;
  Card *a, *b, *c;
  // One entry per delivery, so an object appears once for each subscription that fired.
  std::vector<TObject*> notified;
};

TEST_F(Builders, QueriesSelectFilterAndOrder) {
  const auto source = TIvcQueryBuilder::Select(&Card::classRecord).From(&store.client);
  // Without OrderBy no order is promised, hence the unordered match.
  EXPECT_THAT(source.ToArray(), UnorderedElementsAre(a, b, c));
  EXPECT_THAT(TIvcQueryBuilder::Select(&Badge::classRecord).From(&store.client).ToArray(), ElementsAre(c));
  EXPECT_EQ(TIvcQueryBuilder::Select(&Holder::classRecord).From(&store.client).First(), nullptr);
  // Where with nil answers every object of the class.
  EXPECT_THAT(source.Where(nullptr).ToArray(), UnorderedElementsAre(a, b, c));

  const auto filtered = source.Where(TIvcScriptExpressionBuilder::Instance().Attribute("Number").LessThanInteger(3));
  // Where binds the predicate to the class at once, before any query runs.
  EXPECT_TRUE(filtered.Predicate->Bound);
  EXPECT_THAT(filtered.OrderBy("Number").ToArray(), ElementsAre(b, c));
  // The second argument turns the order round: c has Number 2 and b has 1.
  EXPECT_THAT(filtered.OrderBy("Number", true).ToArray(), ElementsAre(c, b));
  EXPECT_EQ(filtered.OrderBy("Name", true).First(), c);
  // Each OrderBy answers a stage of its own: the earlier one keeps its keys.
  const auto byNumber = source.Where(nullptr).OrderBy("Number");
  const auto byNumberThenName = byNumber.OrderBy("Name");
  EXPECT_EQ(byNumber.Orderer->Attributes.size(), 1u);
  EXPECT_EQ(byNumberThenName.Orderer->Attributes.size(), 2u);
  EXPECT_THAT(byNumber.ToArray(), ElementsAre(b, c, a));

  // The enumerator starts before the first result, so MoveNext has to come before Current. The
  // text "B" finds the card added as "b".
  auto enumeration = source.Where(TIvcScriptExpressionBuilder::Instance().Attribute("Name").EqualsString("B")).GetEnumerator();
  ASSERT_TRUE(enumeration->MoveNext());
  EXPECT_EQ(enumeration->Current(), b);
  EXPECT_FALSE(enumeration->MoveNext());
}

TEST_F(Builders, ExpressionAndPredicateBuilders) {
  // Builds the chain b to a to c, where the Next of c stays nil.
  a->Next = c;
  b->Next = a;
  const auto next = TIvcScriptExpressionBuilder::Instance().Attribute("Next");
  const auto query = TIvcQueryBuilder::Select(&Card::classRecord).From(&store.client);
  EXPECT_THAT(query.Where(next.EqualsInstance(c)).ToArray(), ElementsAre(a));
  // A nil reference counts as different from c, so c itself is in the answer beside b.
  EXPECT_THAT(query.Where(next.NotEqualsInstance(c)).ToArray(), UnorderedElementsAre(b, c));
  EXPECT_THAT(query.Where(next.IsNil()).ToArray(), ElementsAre(c));
  // AttributeAs yields nil when the object is not of the given class. The Next of b is a, a plain
  // Card, so b matches like c, whose Next really is nil; the Next of a is a Badge and does not
  // match.
  EXPECT_THAT(query.Where(TIvcScriptExpressionBuilder::Instance().AttributeAs("Next", &Badge::classRecord).IsNil()).ToArray(),
              UnorderedElementsAre(b, c));
  // Follows Next and then reads Number: b leads to a, which has 3. For c the path stops at nil,
  // which is no match and no error.
  EXPECT_THAT(query.Where(next.Attribute("Number").EqualsInteger(3)).ToArray(), ElementsAre(b));
  EXPECT_THAT(query.Where(TIvcScriptExpressionBuilder::Instance().Attribute("Enabled").EqualsBoolean(false)).ToArray(),
              UnorderedElementsAre(a, b, c));

  const TIvcScriptPredicateBuilder p = next.IsNil();
  const TIvcScriptPredicateBuilder q = TIvcScriptExpressionBuilder::Instance().Attribute("Number").EqualsInteger(2);
  // An empty builder is neutral in And: the other operand comes back as the same predicate object,
  // and two empty ones give nullptr, which Where takes as no filter.
  EXPECT_EQ(TIvcScriptPredicateBuilder::And(TIvcScriptPredicateBuilder(), TIvcScriptPredicateBuilder()).Predicate, nullptr);
  EXPECT_EQ(TIvcScriptPredicateBuilder::And(p, TIvcScriptPredicateBuilder()).Predicate, p.Predicate);
  EXPECT_EQ(TIvcScriptPredicateBuilder::And(TIvcScriptPredicateBuilder(), q).Predicate, q.Predicate);
  EXPECT_THAT(query.Where(TIvcScriptPredicateBuilder::And(p, q)).ToArray(), ElementsAre(c));

  IntrusivePtr<TIvcScriptExpression> bound = next.Attribute("Name").Bind(&store.client, &Card::classRecord);
  EXPECT_TRUE(bound->Bound);
  // The result kind is that of the last attribute on the path, Name, not that of the reference
  // before it.
  EXPECT_EQ(bound->ResultKind, TIvcDataKind::String);
  EXPECT_EQ(TIvcScriptPredicateBuilder().Bind(&store.client, &Card::classRecord), nullptr);
  // An unknown attribute is reported while binding, before any object is evaluated.
  EXPECT_THROW((void)TIvcScriptExpressionBuilder::Instance().Attribute("Nope").Bind(&store.client, &Card::classRecord),
               EAssertionFailed);
}

TEST_F(Builders, ContainersThatCannotAnswerAreBrokenInvariants) {
  Undescribed container;
  // Runs the call and returns the text of its assertion failure. If nothing is thrown the result
  // is empty, which fails the HasSubstr check; exceptions of another type pass through and fail
  // the test.
  const auto message = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const EAssertionFailed& error) {
      return error.what();
    }
    return {};
  };
  EXPECT_THAT(message([&] { (void)TIvcQueryBuilder::Select(&Card::classRecord).From(&container); }),
              ::testing::HasSubstr("Container does not support query execution"));
  // On reports the lack of query support with the same message as From, although a subscription is
  // being built.
  EXPECT_THAT(message([&] { (void)TIvcSubscriptionBuilder::ForClass(&Card::classRecord).On(&container); }),
              ::testing::HasSubstr("Container does not support query execution"));
  EXPECT_THAT(message([&] {
                (void)TIvcQueryBuilder::Select(&Card::classRecord).From(&store.client).Where(nullptr).OrderBy("Nope");
              }),
              ::testing::HasSubstr("Cannot find attribute Card.Nope"));
  // An object tree enumerates but knows no metadata, and takes no subscriptions.
  TIvcObjectAvlTree tree(&Card::classRecord, false);
  tree.Add(a);
  const auto fromTree = TIvcQueryBuilder::Select(&Card::classRecord).From(&tree);
  EXPECT_THAT(fromTree.ToArray(), ElementsAre(a));
  // A real predicate needs metadata to be bound. The nil predicate below has nothing to bind, so
  // the same tree accepts it.
  EXPECT_THAT(message([&] { (void)fromTree.Where(TIvcScriptExpressionBuilder::Instance().IsNil()); }),
              ::testing::HasSubstr("Container does not support metadata"));
  EXPECT_THAT(fromTree.Where(nullptr).ToArray(), ElementsAre(a));
  // The tree can be queried, so it gets past the check that stopped the undescribed container and
  // fails at the next one.
  EXPECT_THAT(message([&] { (void)TIvcSubscriptionBuilder::ForClass(&Card::classRecord).On(&tree); }),
              ::testing::HasSubstr("Container does not support notification subscription"));
}

TEST_F(Builders, SubscriptionsDeliverWhatTheyDescribe) {
  TIvcSubscriptionId all, filtered, explicitOnly, own;
  // All four subscriptions share this handler, so notified shows how many fired and for which
  // object, not which ones.
  const auto handler = TIvcNotificationHandler::bind<&Builders::told>(this);
  const auto target = TIvcSubscriptionBuilder::ForClass(&Card::classRecord).On(&store.client);
  EXPECT_TRUE(target.When(TIvcInstanceState::ivcInstanceChanged).Subscribe(handler, all));
  EXPECT_TRUE(target.When(TIvcInstanceState::ivcInstanceChanged)
                  .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Number").EqualsInteger(9))
                  .Subscribe(handler, filtered));
  EXPECT_TRUE(target.When(TIvcInstanceState::ivcInstanceChanged).Sources(ivcSourceOwnClient).ExplicitOnly().Subscribe(handler, explicitOnly));
  EXPECT_TRUE(TIvcSubscriptionBuilder::ForInstance(b).On(&store.client).When(TIvcInstanceState::ivcInstanceChanged)
                  .Sources(ivcSourceOtherClients).Subscribe(handler, own));
  EXPECT_NE(all.SubscriptionId, 0u);

  store.Set(b, "Number", TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(9));
  // Every class subscription of the client's own changes tells it: all,
  // filtered (Number is 9), explicit; the instance one wants other clients.
  EXPECT_THAT(notified, ElementsAre(b, b, b));

  notified.clear();
  store.Set(a, "Number", TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(4));
  // Number is now 4, so the filter for 9 stays silent; the unfiltered and the explicit
  // subscription each tell once.
  EXPECT_THAT(notified, ElementsAre(a, a));

  for (TIvcSubscriptionId* id : {&all, &filtered, &explicitOnly, &own}) {
    // The id is passed by reference and reset to zero on success.
    EXPECT_TRUE(TIvcSubscriptionId::Unsubscribe(*id, &store.client));
    EXPECT_EQ(id->SubscriptionId, 0u);
  }
  // Drops the two earlier entries; otherwise the emptiness check below could not show that
  // deliveries have stopped.
  notified.clear();
  store.Set(a, "Number", TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(5));
  EXPECT_THAT(notified, IsEmpty());

  // An all-zero id is given back to nobody, whatever the container.
  Undescribed container;
  TIvcSubscriptionId none;
  EXPECT_FALSE(TIvcSubscriptionId::Unsubscribe(none, &container));
  // Extract hands the id over once, leaving the field all zero.
  TIvcSubscriptionId field;
  EXPECT_TRUE(target.When(TIvcInstanceState::ivcInstanceCreated).Subscribe(handler, field));
  TIvcSubscriptionId taken = field.Extract();
  EXPECT_EQ(field.SubscriptionId, 0u);
  EXPECT_EQ(field.Key, nullptr);
  EXPECT_NE(taken.SubscriptionId, 0u);
  // The extracted id alone is enough to end the subscription; the field it came from is no longer
  // needed.
  EXPECT_TRUE(TIvcSubscriptionId::Unsubscribe(taken, &store.client));
}

} // namespace
} // namespace Ivra::Testing
