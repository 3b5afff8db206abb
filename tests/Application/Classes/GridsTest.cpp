/*
 * Checks how a grid and its columns constrain each other, mainly through the editors the store
 * hands out. The fixture stores one grid over persons and adds columns to it on demand. Most tests
 * open an editor first and then change, add or remove columns, so that the editor must follow the
 * store instead of being asked anew. The others look at what a change of item class or expression
 * does to dependent texts and captions, at who gets an item class editor, and at column defaults.
 */
#include <gmock/gmock.h>

#include "Application/Classes/AppStore.h"
#include "Frameworks/Application/Classes/Grids.h"
#include "Frameworks/Core/Scripting/Builders.h"

namespace Ivra::Testing {
namespace {

using Intervals = std::vector<std::pair<std::int32_t, std::int32_t>>;

// The cast is unchecked, so pass only editors of integer attributes such as RowIndex and ColIndex.
// Both ends of an interval are included.
Intervals offered(TIvcEditor& editor) {
  Intervals result;
  for (const TIvcIntegerInterval& interval : static_cast<TIvcEditorIntegerLine&>(editor).Line().Intervals)
    result.emplace_back(interval.Start, interval.Finish);
  return result;
}

// Keys come in the order the editor visits its items, and the comparisons below rely on that
// order.
std::vector<std::int32_t> keys(TIvcEditorLookup& editor) {
  std::vector<std::int32_t> result;
  editor.Items().ForEach([&](TIvcEditorLookupItem* item) { result.push_back(item->Key.AsInteger()); });
  return result;
}

struct Grids : ::testing::Test {
  Grids() { grid = store.add(std::make_unique<TIvaGrid>(&TIvaPerson::classRecord, TIvpGridBehaviour::Table, "", "")); }
  // A null owner means the fixture's grid. The fields are filled before the column enters the
  // store, so an editor that is already open meets it complete.
  TIvaGridColumn* column(std::string expression, std::int32_t row = 0, std::int32_t col = 0, TIvaGrid* owner = nullptr) {
    auto made = TIvaDomainObject::Create<TIvaGridColumn>(owner ? owner : grid);
    made->ExpressionText = std::move(expression);
    made->Caption = "Column";
    made->RowIndex = row;
    made->ColIndex = col;
    return store.add(std::move(made));
  }
  AppStore store;
  TIvaGrid* grid;
};

// "Table" needs an expression in every column; blank means whitespace and
// comments as well as nothing, whether a column is met at the start or changes.
TEST_F(Grids, TableOnlyWhileEveryColumnHasAnExpression) {
  TIvaGridColumn* name = column("$.[LastName]");
  column(" /* later */ ", 0, 1);
  auto editor = store.editor(grid, "Behaviour");
  auto& behaviour = static_cast<TIvaEditorGridBehaviour&>(*editor);
  EXPECT_EQ(behaviour.BlankCount(), 1);
  // Key 0 is missing while one column is blank, and it returns once no blank column is left.
  EXPECT_EQ(keys(behaviour), (std::vector<std::int32_t>{1, 2}));

  store.set(name, "ExpressionText", text("  "));
  EXPECT_EQ(behaviour.BlankCount(), 2);
  store.set(name, "ExpressionText", text("$.[FirstName]"));
  EXPECT_EQ(behaviour.BlankCount(), 1);
  // The columns are gathered into an array first, so removing them does not disturb the query.
  for (TObject* object : TIvcQueryBuilder::Select(&TIvaGridColumn::classRecord).From(&store.client).ToArray())
    if (static_cast<TIvaGridColumn*>(object) != name) store.remove(object);
  // Removing the blank column lowers the count just as giving it an expression would.
  EXPECT_EQ(behaviour.BlankCount(), 0);
  EXPECT_EQ(keys(behaviour), (std::vector<std::int32_t>{0, 1, 2}));

  // Another grid's columns count for that grid only.
  TIvaGrid* other = store.add(std::make_unique<TIvaGrid>(&TIvaPerson::classRecord, TIvpGridBehaviour::Table, "", ""));
  column("", 0, 0, other);
  EXPECT_EQ(keys(behaviour), (std::vector<std::int32_t>{0, 1, 2}));
  column("", 1, 0);
  EXPECT_EQ(keys(behaviour), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(Grids, IndexesAreExclusiveWithinTheGridRowAndColumn) {
  TIvaGridColumn* edited = column("$.[LastName]", 0, 0);
  column("$.[FirstName]", 0, 2);
  column("$.[WorkPhone]", 1, 1);
  TIvaGrid* other = store.add(std::make_unique<TIvaGrid>(&TIvaPerson::classRecord, TIvpGridBehaviour::Table, "", ""));
  column("$.[Email]", 0, 3, other);
  auto colIndex = store.editor(edited, "ColIndex");
  auto rowIndex = store.editor(edited, "RowIndex");
  // In row 0 of this grid only column 2 is taken by another. The edited column's own 0 stays on
  // offer, and so does 3, which is taken in the other grid only.
  EXPECT_EQ(offered(*colIndex), (Intervals{{0, 1}, {3, INT32_MAX}}));
  // No other column of this grid has column index 0, so every row is free.
  EXPECT_EQ(offered(*rowIndex), (Intervals{{0, INT32_MAX}}));

  // Moving to row 1 makes the row-1 column the one to avoid.
  store.set(edited, "RowIndex", TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(1));
  // In row 1 the taken index is 1, so 2 becomes free again and the first interval shrinks to 0
  // alone.
  EXPECT_EQ(offered(*colIndex), (Intervals{{0, 0}, {2, INT32_MAX}}));
  store.set(edited, "ColIndex", TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(2));
  // At column index 2 the row to avoid is 0, held by the first name column.
  EXPECT_EQ(offered(*rowIndex), (Intervals{{1, INT32_MAX}}));
}

TEST_F(Grids, ItemClassChangeClearsWhatNoLongerParses) {
  grid->PredicateText = "$.[LastName] = \"Smith\"";
  grid->OrderExpressionText = "$.[FirstName]";
  // Login is no attribute of a person, but a direct assignment is not checked. The text becomes
  // valid with the change to the user class.
  TIvaGridColumn* login = column("$.[Login]");
  TIvaGridColumn* last = column("$.[LastName]", 0, 1);
  column("", 0, 2);
  // Users are persons, so nothing is lost in this direction; going back clears the login column
  // alone.
  store.set(grid, "InstanceClass", classValue(&TIvaUser::classRecord));
  EXPECT_EQ(grid->PredicateText, "$.[LastName] = \"Smith\"");
  store.set(grid, "InstanceClass", classValue(&TIvaPerson::classRecord));
  EXPECT_EQ(login->ExpressionText, "");
  EXPECT_EQ(last->ExpressionText, "$.[LastName]");
  // A shortcut list has neither name attribute, so predicate, order and the remaining expression
  // are all cleared.
  store.set(grid, "InstanceClass", classValue(&TIvaShortCutList::classRecord));
  EXPECT_EQ(grid->PredicateText, "");
  EXPECT_EQ(grid->OrderExpressionText, "");
  EXPECT_EQ(last->ExpressionText, "");
}

TEST_F(Grids, CaptionFollowsTheExpressionUnlessTheUserChoseIt) {
  TIvaGridColumn* followed = column("$.[LastName]");
  // The caption matches the attribute's own apart from case, so it still counts as following the
  // expression.
  store.set(followed, "Caption", text("last name"));  // the attribute's caption, in another case
  store.set(followed, "ExpressionText", text("$.[FirstName]"));
  EXPECT_EQ(followed->Caption, "First name");
  // A sum is no single attribute, so there is no caption to take over and the followed one becomes
  // empty.
  store.set(followed, "ExpressionText", text("$.[FirstName] + $.[LastName]"));
  EXPECT_EQ(followed->Caption, "");

  TIvaGridColumn* chosen = column("$.[LastName]", 0, 1);
  store.set(chosen, "Caption", text("Surname"));
  store.set(chosen, "ExpressionText", text("$.[FirstName]"));
  EXPECT_EQ(chosen->Caption, "Surname");
  // An unknown attribute answers an empty caption instead of raising.
  EXPECT_EQ(TIvaGridColumn::AttributeCaption("$.[Nope]", &TIvaPerson::classRecord, &store.client), "");
}

// The item class is offered among the listed classes for a grid of the
// user's, also one not stored yet (a prototype an instance factory fills in);
// a grid the system owns keeps its class.
TEST_F(Grids, ItemClassEditorForGridsStoredOrNot) {
  const TIvaGrid prototype(&TIvaPerson::classRecord, TIvpGridBehaviour::Table, "", "");
  // The cast only satisfies the parameter type; the prototype is never added to the store.
  IntrusivePtr<TIvcEditor> editor = store.editor(const_cast<TIvaGrid*>(&prototype), "InstanceClass");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(static_cast<TIvcEditorLookup&>(*editor).Items().Count(), kListedClasses.size());
  EXPECT_NE(store.editor(grid, "InstanceClass"), nullptr);

  TIvcUser* system = store.storage.GetSystemUser(true);
  store.client.BeginUpdate();
  store.client.SetInstanceOwner(grid, system);
  store.client.EndUpdate();
  // No editor at all is how the store says that the attribute cannot be edited.
  EXPECT_EQ(store.editor(grid, "InstanceClass"), nullptr);
}

TEST_F(Grids, ColumnDefaultsAndTheExpressionRequirement) {
  // Never stored, so these values come from the constructor alone.
  TIvaGridColumn made(grid);
  EXPECT_TRUE(made.Visible);
  EXPECT_EQ(made.SortingIndex, -1);
  EXPECT_EQ(made.GroupingIndex, -1);
  EXPECT_EQ(made.Width, 0);
  EXPECT_FALSE(made.HideCaption);
  EXPECT_EQ(made.Grid, grid);

  TIvaGridColumn* stored = column("");
  std::string message;
  store.editor(stored, "ExpressionText")->Validate(text(""), message);
  EXPECT_NE(message, "");
  // With a behaviour other than "Table" the same empty text is accepted, and the message from
  // before must be cleared.
  store.set(grid, "Behaviour", TIvcDataContainer::Make<TIvcDataAccessorOrdinal8U>(std::uint8_t{1}));
  store.editor(stored, "ExpressionText")->Validate(text(""), message);
  EXPECT_EQ(message, "");
}

} // namespace
} // namespace Ivra::Testing
