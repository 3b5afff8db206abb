// The exclusive integer editor over the query tests' cards: each card's
// Number is exclusive among the other cards.
#include <gmock/gmock.h>

#include <utility>
#include <vector>

#include "Frameworks/Core/MetaContainers/Editors.h"
#include "Core/Scripting/ScriptFixture.h"

namespace Ivra::Testing {
namespace {

using Intervals = std::vector<std::pair<std::int32_t, std::int32_t>>;

Intervals offered(TIvcEditorIntegerAttributeExclusive& editor) {
  Intervals result;
  for (const TIvcIntegerInterval& interval : editor.Line().Intervals) result.emplace_back(interval.Start, interval.Finish);
  return result;
}

struct Exclusive : ::testing::Test {
  IntrusivePtr<TIvcEditorIntegerAttributeExclusive> editorOn(Card* card, std::int32_t min = 0, std::int32_t max = 10) {
    return TIvcEditorIntegerAttributeExclusive::Create(&store.client, card, store.CardAttribute("Number"), min, max,
                                                       nullptr, &TIvcDataAccessorOrdinal32S::Instance);
  }
  void setNumber(Card* card, std::int32_t number) {
    store.Set(card, "Number", TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(number));
  }
  void remove(Card* card) {
    store.client.BeginUpdate();
    store.client.Delete(card);
    store.client.EndUpdate();
  }

  ScriptStore store;
};

TEST_F(Exclusive, SiblingsValuesAreLeftOutAndFollowed) {
  Card* edited = store.AddCard("edited", 4);
  store.AddCard("a", 0);
  Card* b = store.AddCard("b", 2);
  auto editor = editorOn(edited);
  // The edited card's own value stays offered.
  EXPECT_EQ(offered(*editor), (Intervals{{1, 1}, {3, 10}}));

  setNumber(b, 5);
  EXPECT_EQ(offered(*editor), (Intervals{{1, 4}, {6, 10}}));

  remove(b);
  EXPECT_EQ(offered(*editor), (Intervals{{1, 10}}));

  Card* c = store.AddCard("c", 7);
  EXPECT_EQ(offered(*editor), (Intervals{{1, 6}, {8, 10}}));
  EXPECT_EQ(editor->Siblings.Count(), 2);
  (void)c;
}

// A value two siblings share returns only when the last of them lets it go.
TEST_F(Exclusive, SharedValueReturnsWithItsLastUser) {
  Card* edited = store.AddCard("edited", 0);
  Card* a = store.AddCard("a", 2);
  Card* b = store.AddCard("b", 2);
  auto editor = editorOn(edited);
  EXPECT_EQ(editor->UsersOf(2), 2);
  EXPECT_EQ(offered(*editor), (Intervals{{0, 1}, {3, 10}}));

  setNumber(a, 3);
  EXPECT_EQ(offered(*editor), (Intervals{{0, 1}, {4, 10}}));
  remove(b);
  EXPECT_EQ(offered(*editor), (Intervals{{0, 2}, {4, 10}}));
  setNumber(a, 2);
  remove(a);
  EXPECT_EQ(offered(*editor), (Intervals{{0, 10}}));
  EXPECT_EQ(editor->UsersOf(2), 0);
}

// Made inside the block that creates a sibling, the editor sees the sibling
// among the stored cards and then hears of its creation at the close: it is
// still one user of its value, which comes back when the sibling goes.
TEST_F(Exclusive, ASiblingMadeInTheEditorsOwnBlockCountsOnce) {
  Card* edited = store.AddCard("edited", 0);
  IntrusivePtr<TIvcEditorIntegerAttributeExclusive> editor;
  auto sibling = std::make_unique<Card>("new", 4);
  Card* made = sibling.get();
  store.client.BeginUpdate();
  store.client.Insert(sibling.release());
  editor = editorOn(edited);
  store.client.EndUpdate();
  EXPECT_EQ(editor->UsersOf(4), 1);
  EXPECT_EQ(offered(*editor), (Intervals{{0, 3}, {5, 10}}));
  remove(made);
  EXPECT_EQ(editor->UsersOf(4), 0);
  EXPECT_EQ(offered(*editor), (Intervals{{0, 10}}));
}

// Values outside the range take no part; a reload starts again from the
// store as it is, and a detached editor follows nothing.
TEST_F(Exclusive, RangeReloadAndDetach) {
  Card* edited = store.AddCard("edited", 0);
  Card* far = store.AddCard("far", 50);
  store.AddCard("near", 3);
  auto editor = editorOn(edited, 1, 5);
  EXPECT_EQ(offered(*editor), (Intervals{{1, 2}, {4, 5}}));
  setNumber(far, 5);
  EXPECT_EQ(offered(*editor), (Intervals{{1, 2}, {4, 4}}));

  editor->Reload(nullptr);
  EXPECT_EQ(offered(*editor), (Intervals{{1, 2}, {4, 4}}));

  editor->Detach();
  EXPECT_TRUE(offered(*editor).empty());
  setNumber(far, 1);  // nobody listens any more
  EXPECT_TRUE(offered(*editor).empty());
}

// A narrower notion of sibling: only cards with the same Holder compete.
class SameHolder : public TIvcEditorIntegerAttributeExclusive {
public:
  using TIvcEditorIntegerAttributeExclusive::TIvcEditorIntegerAttributeExclusive;
  bool IsSibling(TObject* instance) override {
    return static_cast<Card*>(instance)->Owner == static_cast<Card*>(Instance())->Owner;
  }
};

TEST_F(Exclusive, ACardThatStopsBeingASiblingGivesItsValueBack) {
  Holder* first = store.Add(std::make_unique<Holder>("first"));
  Holder* second = store.Add(std::make_unique<Holder>("second"));
  Card* edited = store.AddCard("edited", 0);
  Card* other = store.AddCard("other", 3);
  store.Set(edited, "Owner", TIvcDataContainer::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(first)));
  store.Set(other, "Owner", TIvcDataContainer::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(first)));
  auto editor = TIvcEditorIntegerAttributeExclusive::Create<SameHolder>(
      &store.client, edited, store.CardAttribute("Number"), 0, 5, nullptr, &TIvcDataAccessorOrdinal32S::Instance);
  EXPECT_EQ(offered(*editor), (Intervals{{0, 2}, {4, 5}}));
  store.Set(other, "Owner", TIvcDataContainer::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(second)));
  EXPECT_EQ(offered(*editor), (Intervals{{0, 5}}));
  store.Set(other, "Owner", TIvcDataContainer::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(first)));
  EXPECT_EQ(offered(*editor), (Intervals{{0, 2}, {4, 5}}));
}

} // namespace
} // namespace Ivra::Testing
