// Grids through the renderer's eyes: rows and cells following the domain
// store (inserts, edits, deletes, rolled-back commits) and touching only the
// rows a commit changed, cells read through references, the renderer's
// selection, cell edits and double clicks, and the tooled grid's buttons.
#include <gmock/gmock.h>

#include "Frameworks/Application/Classes/Grids.h"
#include "Frameworks/Application/Classes/Users.h"
#include "Frameworks/Core/MetaContainers/Users.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "Frameworks/PresentationServer/Classes/Editors.h"
#include "Frameworks/PresentationServer/Classes/Grids.h"
#include "Frameworks/PresentationServer/Classes/InstanceFactory.h"
#include "PresentationServer/Support/FormFixture.h"
#include "PresentationServer/Support/Refuser.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Group = TIvsConfigurationExplorerBarItem;

class GridsTest : public FormFixture {
public:
  void SetUp() override {
    FormFixture::SetUp();
    bar = domain.add(std::make_unique<TIvsConfigurationExplorerBar>());
  }

  // A grid of the class's objects, ordered by `order` when given, with one
  // expression column per text.
  std::unique_ptr<TIvsGrid> newGrid(TClass cls, const char* order, std::vector<std::string> expressions,
                                    std::int32_t flags = 0) {
    auto grid = TIvsObject::Create<TIvsGrid>(app(), flags);
    IntrusivePtr<TIvcScriptExpression> orderExpression;
    if (order) orderExpression = TIvcScriptExpressionBuilder::Instance().Attribute(order);
    grid->SetRows(std::make_unique<TIvsItemManagerMonitored>(grid.get(), &TIvsGridItem::classRecord, cls, nullptr,
                                                             orderExpression, TIvsItemEvent{},
                                                             grid->RowManagerFlags()));
    for (const std::string& text : expressions) {
      TIvsGridColumnExpression& column = TIvsGridColumnExpression::Create(*grid, text, text);
      fields.push_back(column.Field());
    }
    return grid;
  }

  TIvsGrid* showGrid(std::int32_t flags = 0) {
    return show<TIvsGrid>([&] { return newGrid(&Group::classRecord, "Order", {"$.[Caption]", "$.[Order]"}, flags); });
  }

  TIvsTooledGrid* showTooled() {
    return show<TIvsTooledGrid>([&] {
      auto tooled = TIvsTooledGrid::Create(app());
      tooled->SetGrid(newGrid(&Group::classRecord, "Order", {"$.[Caption]"}));
      return tooled;
    });
  }

  // Stored through the form's own client, so that the form's user owns it;
  // `other` stores it for nobody in particular.
  Group* group(std::string caption, std::int32_t order, bool other = false) {
    TIvcStorageAbstractClient& through = other ? domain.client : client();
    Group* made = nullptr;
    IvsChangeBlock(through, [&] {
      auto object = std::make_unique<Group>(bar, std::move(caption), nullptr, nullptr, order, true);
      made = object.get();
      through.Insert(object.release());
    });
    pump();
    return made;
  }

  TIvsGridItem& row(TIvsGrid& grid, TObject* object) {
    return static_cast<TIvsGridItem&>(grid.Rows()->GetItemByObject(object));
  }
  std::string cell(TIvsGrid& grid, TObject* object, std::size_t column) {
    TIvpGridItemField* found = row(grid, object).CellOf(fields[column]);
    return found ? found->Value.ToText(TIvcTextMode{}) : "<none>";
  }
  // The captions (first column) in the renderer's row order.
  std::vector<std::string> shown(TIvsGrid& grid) {
    std::vector<std::pair<std::int32_t, std::string>> rows;
    for (TIvpGridItemField* c : liveOf<TIvpGridItemField>())
      if (c->GridField == fields[0]) rows.emplace_back(c->GridItem->Order, c->Value.ToText(TIvcTextMode{}));
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> captions;
    for (auto& [order, caption] : rows) captions.push_back(caption);
    (void)grid;
    return captions;
  }
  std::size_t cellChanges() const { return told(&TIvpGridItemField::classRecord, TIvcInstanceState::ivcInstanceChanged); }
  std::size_t rowChanges() const { return told(&TIvpGridItem::classRecord, TIvcInstanceState::ivcInstanceChanged); }

  void click(TIvsToolButton& button) { post<TIvpToolButtonClickEvent>(nullptr, button.Button(), nullptr); }
  void select(TIvsGrid& grid, TObject* object) {
    TIvpGridItem* item = object ? row(grid, object).Row() : nullptr;
    writeBack(grid.GridDefinition(), [&](TIvpGrid& g) { g.SelectedItem = item; });
  }

  TIvsConfigurationExplorerBar* bar = nullptr;
  std::vector<TIvpGridField*> fields;
};

TEST_F(GridsTest, RowsAndCellsFollowTheStoreAndOnlyChangedRowsArePosted) {
  Group* b = group("b", 2);
  Group* a = group("a", 1);
  TIvsGrid* grid = showGrid();
  EXPECT_THAT(shown(*grid), ElementsAre("a", "b"));
  EXPECT_EQ(cell(*grid, b, 1), "2");
  EXPECT_EQ(liveOf<TIvpGridField>().size(), 2u);

  Group* c = group("c", 0);
  EXPECT_THAT(shown(*grid), ElementsAre("c", "a", "b"));

  // An edit posts the edited row's changed cell and nothing of the others.
  const std::size_t cells = cellChanges();
  edit(a, [](Group& g) { g.Caption = "A"; });
  EXPECT_THAT(shown(*grid), ElementsAre("c", "A", "b"));
  EXPECT_EQ(cellChanges(), cells + 1);

  // A rolled-back edit leaves the row as it was.
  {
    Refuser refuser(domain.storage, &Group::classRecord);
    refuser.refusing = true;
    EXPECT_THROW(edit(b, [](Group& g) { g.Caption = "x"; }), Exception);
    pump();
  }
  EXPECT_THAT(shown(*grid), ElementsAre("c", "A", "b"));

  // A deletion takes the row and its cells and moves no other row: the
  // rows after it keep their Orders, leaving a gap.
  TIvpGridItem* gone = row(*grid, c).Row();
  const std::size_t rowsPosted = rowChanges();
  domain.remove(c);
  pump();
  EXPECT_FALSE(live(gone));
  EXPECT_EQ(liveOf<TIvpGridItemField>().size(), 4u);
  EXPECT_EQ(row(*grid, a).Row()->Order, 1);
  EXPECT_EQ(rowChanges(), rowsPosted);
  EXPECT_THAT(shown(*grid), ElementsAre("A", "b"));
}

TEST_F(GridsTest, ValuesReadThroughReferencesRefreshExactlyTheRowsThatReadThem) {
  TIvaUser* ann = domain.user("ann", 1);
  TIvaUser* bob = domain.user("bob", 2);
  TIvsGrid* grid = show<TIvsGrid>([&] {
    return newGrid(&TIvaUser::classRecord, nullptr, {"$.[CoreUser].[Privilege]", "$.[CoreUser]", "$.[Nonsense"});
  });
  EXPECT_EQ(cell(*grid, ann, 0), "1");
  // An object shows as its text, never as an object value.
  EXPECT_EQ(row(*grid, ann).CellOf(fields[1])->Value.Kind, TIvcDataKind::String);
  // A column that does not parse is empty, and its caption cleared.
  EXPECT_EQ(fields[2]->Caption, "");
  EXPECT_TRUE(row(*grid, ann).CellOf(fields[2])->Value.IsEmpty());

  const std::size_t cells = cellChanges();
  edit(ann->CoreUser, [](TIvcUser& u) { u.Privilege = 7; });
  EXPECT_EQ(cell(*grid, ann, 0), "7");
  EXPECT_EQ(cell(*grid, bob, 0), "2");
  EXPECT_EQ(cellChanges(), cells + 1);
}

TEST_F(GridsTest, SelectionEditingAndDoubleClicksFollowTheRenderer) {
  Group* a = group("a", 1);
  Group* b = group("b", 2);
  TIvsGrid* grid = showGrid();
  std::vector<TObject*> selections;
  std::vector<TObject*> doubleClicked;
  struct Listener {
    std::vector<TObject*>* selections;
    std::vector<TObject*>* clicks;
    void selected(TIvsGrid& g) { selections->push_back(g.GetSelectedObject()); }
    void clicked(TIvsGridItem& r) { clicks->push_back(r.KeyObject); }
  } listener{&selections, &doubleClicked};
  grid->OnSelectionChanged = TIvsGridEvent::bind<&Listener::selected>(&listener);
  grid->OnDoubleClick = TIvsGridRowEvent::bind<&Listener::clicked>(&listener);

  select(*grid, b);
  EXPECT_EQ(grid->GetSelectedObject(), b);

  post<TIvpGridDoubleClickEvent>(grid->GridDefinition(), row(*grid, a).Row());
  EXPECT_THAT(doubleClicked, ElementsAre(a));
  EXPECT_THAT(stored<TIvpGridDoubleClickEvent>(), IsEmpty());
  EXPECT_THAT(selections, ElementsAre(b, a));

  // A selected row that goes clears the selection.
  domain.remove(a);
  pump();
  EXPECT_EQ(grid->Selected(), nullptr);
  EXPECT_EQ(grid->GridDefinition()->SelectedItem, nullptr);
}

TEST_F(GridsTest, EditedCellsGoThroughTheCellEditorIntoTheStore) {
  // Only a supervisor may rename users.
  edit(system->CoreUser, [](TIvcUser& u) { u.Privilege |= static_cast<std::int32_t>(TIvcUser::ivcPrivilegeSupervisor); });
  TIvaUser* ann = domain.user("ann");
  TIvsGrid* grid = show<TIvsGrid>([&] { return newGrid(&TIvaUser::classRecord, nullptr, {"$.[Login]"}); });
  select(*grid, ann);

  TIvpGridItemField* login = row(*grid, ann).CellOf(fields[0]);
  writeBack(grid->GridDefinition(), [&](TIvpGrid& g) { g.EditingItemField = login; });
  ASSERT_NE(grid->CurrentCellEditor(), nullptr);
  EXPECT_EQ(grid->GridDefinition()->Editor, grid->CurrentCellEditor()->Definition());
  writeBack(login, [](TIvpGridItemField& c) {
    c.SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("anna")));
  });
  EXPECT_EQ(ann->Login, "anna");
  EXPECT_EQ(cell(*grid, ann, 0), "anna");

  // Leaving the cell drops its editor and takes it from the grid.
  TIvpEditor* editor = grid->GridDefinition()->Editor;
  writeBack(grid->GridDefinition(), [&](TIvpGrid& g) { g.EditingItemField = nullptr; });
  EXPECT_EQ(grid->CurrentCellEditor(), nullptr);
  EXPECT_EQ(grid->GridDefinition()->Editor, nullptr);
  EXPECT_FALSE(live(editor));
}

// A value shown by names (here a user's authentication) shows its name in
// its cell, as its editor lists it, follows the stored value, and is
// edited by that name.
TEST_F(GridsTest, NamedValuesShowTheirNamesAndAreEditedByThem) {
  edit(system->CoreUser, [](TIvcUser& u) { u.Privilege |= static_cast<std::int32_t>(TIvcUser::ivcPrivilegeSupervisor); });
  TIvaUser* ann = domain.user("ann");
  TIvsGrid* grid = show<TIvsGrid>([&] { return newGrid(&TIvaUser::classRecord, nullptr, {"$.[AuthenticationType]"}); });
  TIvpGridItemField* shown = row(*grid, ann).CellOf(fields[0]);
  EXPECT_EQ(shown->Value.Kind, TIvcDataKind::String);
  EXPECT_EQ(cell(*grid, ann, 0), "IVRA");
  edit(ann, [](TIvaUser& u) { u.AuthenticationType = 1; });
  EXPECT_EQ(cell(*grid, ann, 0), "Windows");

  select(*grid, ann);
  writeBack(grid->GridDefinition(), [&](TIvpGrid& g) { g.EditingItemField = shown; });
  ASSERT_NE(grid->CurrentCellEditor(), nullptr);
  writeBack(shown, [](TIvpGridItemField& c) {
    c.SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(std::string("IVRA")));
  });
  EXPECT_EQ(ann->AuthenticationType, 0);
  EXPECT_EQ(cell(*grid, ann, 0), "IVRA");
}

TEST_F(GridsTest, ToolButtonsFollowSelectionAndMoveAddAndDeleteRows) {
  Group* a = group("a", 5);
  Group* b = group("b", 5);
  Group* c = group("c", 9);
  TIvsTooledGrid* tooled = showTooled();
  TIvsGrid& grid = *tooled->Grid();
  // a and b have equal keys: they stand in the order the store lists them,
  // which is not the order they were made in.
  Group* first = row(grid, a).Position == 0 ? a : b;
  Group* second = first == a ? b : a;
  auto disabled = [](TIvsToolButton& button) { return button.Button()->Disabled; };
  EXPECT_EQ(tooled->AddButton().Button()->Hint, "Add an item to the table");
  EXPECT_EQ(tooled->DeleteButton().Button()->Hint, "Delete the selected item from the table");
  EXPECT_EQ(tooled->UpButton().Button()->Hint, "Move the selected item up");
  EXPECT_FALSE(tooled->UpButton().Button()->Hidden) << "the rows are ordered";
  EXPECT_TRUE(disabled(tooled->DeleteButton()));
  EXPECT_TRUE(disabled(tooled->UpButton()));

  // The first row cannot go up, the last cannot go down.
  select(grid, first);
  EXPECT_FALSE(disabled(tooled->DeleteButton()));
  EXPECT_TRUE(disabled(tooled->UpButton()));
  EXPECT_FALSE(disabled(tooled->DownButton()));
  select(grid, c);
  EXPECT_FALSE(disabled(tooled->UpButton()));
  EXPECT_TRUE(disabled(tooled->DownButton()));

  // Down on equal keys renumbers them, and the buttons follow the new place.
  select(grid, first);
  click(tooled->DownButton());
  EXPECT_THAT(shown(grid), ElementsAre(second->Caption, first->Caption, "c"));
  EXPECT_FALSE(disabled(tooled->UpButton()));
  click(tooled->UpButton());
  EXPECT_THAT(shown(grid), ElementsAre(first->Caption, second->Caption, "c"));
  EXPECT_TRUE(disabled(tooled->UpButton()));

  // Add through the handler selects the row it answers.
  struct Adder {
    GridsTest* test;
    Group* made = nullptr;
    void add(TIvsTooledGrid& sender, TIvsGridItem*& row) {
      made = test->group("d", 10);
      row = &test->row(*sender.Grid(), made);
    }
  } adder{this};
  tooled->OnAdd = TIvsTooledGridAddEvent::bind<&Adder::add>(&adder);
  click(tooled->AddButton());
  ASSERT_NE(adder.made, nullptr);
  EXPECT_EQ(grid.GetSelectedObject(), adder.made);

  select(grid, b);
  click(tooled->DeleteButton());
  EXPECT_THAT(shown(grid), ElementsAre("a", "c", "d"));
  EXPECT_EQ(tooled->DeleteButton().Question(), nullptr) << "the class asks no question";
  EXPECT_EQ(grid.Selected(), nullptr);
  EXPECT_TRUE(disabled(tooled->DeleteButton()));

  // Objects the form's user does not own cannot be deleted.
  Group* foreign = group("e", 11, true);
  select(grid, foreign);
  EXPECT_TRUE(disabled(tooled->DeleteButton()));

  // Up and Down go by the rows' ranks, not their Orders, which keep a gap
  // where b went: d, third of four, can still go down.
  EXPECT_TRUE(disabled(tooled->DownButton()));
  select(grid, adder.made);
  EXPECT_FALSE(disabled(tooled->UpButton()));
  EXPECT_FALSE(disabled(tooled->DownButton()));

  serverChange([&] { tooled->SetReadOnly(true); });
  EXPECT_TRUE(tooled->AddButton().Button()->Hidden);
  EXPECT_TRUE(tooled->UpButton().Button()->Hidden);
  EXPECT_TRUE(disabled(tooled->AddButton()));
}

// A stored column made without a caption is named after what its expression
// reads: the caption of the final attribute of an attribute access (its name
// when it has none), the function of a call.
TEST_F(GridsTest, StoredColumnsAreCaptionedByTheirExpressions) {
  const struct {
    const char* expression;
    const char* caption;
  } cases[] = {
      {"$.[Caption]", "Caption"},
      {"$.[IconByClass]", "Icon class"},
      {"$.[ExplorerBar]", "Pane settings"},
      {"[StrToInt]($.[Caption])", "StrToInt"},
      {" /* the second bit */ [HasBit]($.[Order], 2)", "HasBit"},
      {"$.[Nope]", ""},
      {"\"text\"", ""},
      {"", ""},
  };
  domain.change([&] {
    TIvaGrid& stored = TIvsGrid::CreateConfiguration(domain.client, &Group::classRecord, 8, "Groups", "", 0, "", "");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.expression);
      EXPECT_EQ(TIvsGridColumn::CreateConfigurationShort(domain.client, stored, c.expression, 0, 0, 0, 10).Caption,
                c.caption);
    }
  });
}

// A report over a stored grid: its columns follow the configuration, a
// section has no values, an expression that does not parse leaves an empty
// column, and the user's layout changes go back into the stored column,
// all but its view type.
TEST_F(GridsTest, ReportsFollowTheirStoredColumnsAndStoreTheUsersLayout) {
  Group* a = group("a", 2);
  Group* b = group("b", 1);
  TIvaGrid* stored = nullptr;
  TIvaGridColumn* caption = nullptr;
  TIvaGridColumn* section = nullptr;
  domain.change([&] {
    stored = &TIvsGrid::CreateConfiguration(domain.client, &Group::classRecord, 7, "Groups", "", 0, "$.[Order]", "");
    caption = &TIvsGridColumn::CreateConfigurationSorted(domain.client, *stored, "$.[Caption]", 0, 0, 0, 1, 0, 40);
    caption->ViewType = 5;
    section = &TIvsGridColumn::CreateConfigurationShort(domain.client, *stored, "", 1, 0, 0, 10);
    section->Caption = "Details";
  });
  EXPECT_EQ(caption->Caption, "Caption") << "named after the attribute";
  pump();
  TIvsGridReport* report = show<TIvsGridReport>([&] { return TIvsGridReport::Create(app(), 7, nullptr, nullptr, 0); });
  ASSERT_EQ(report->Columns().Count(), 2u);
  EXPECT_TRUE(report->GridDefinition()->Ordered);
  auto& captionColumn = static_cast<TIvsGridColumnReport&>(static_cast<TIvsItemManagerApplication&>(report->Columns()).GetItemByObject(caption));
  auto& sectionColumn = static_cast<TIvsGridColumnReport&>(static_cast<TIvsItemManagerApplication&>(report->Columns()).GetItemByObject(section));
  TIvpGridField* field = captionColumn.Field();
  EXPECT_EQ(field->Width, 40);
  EXPECT_EQ(field->SortingDirection, TIvpSortingDirection::Descending);
  EXPECT_TRUE(sectionColumn.Field()->IsSection);
  EXPECT_TRUE(row(*report, a).CellOf(sectionColumn.Field())->Value.IsEmpty());
  EXPECT_EQ(row(*report, a).CellOf(field)->Value.ToText(TIvcTextMode{}), "a");
  EXPECT_EQ(row(*report, b).Row()->Order, 0);

  // The renderer sorts and resizes: the stored column follows, but not in
  // its view type.
  writeBack(field, [](TIvpGridField& f) {
    f.SortingIndex = 3;
    f.SortingDirection = TIvpSortingDirection::Ascending;
    f.Width = 55;
    f.ViewType = TIvpGridFieldViewType::Icon;
  });
  EXPECT_EQ(caption->SortingIndex, 3);
  EXPECT_EQ(caption->SortingDirection, 0);
  EXPECT_EQ(caption->Width, 55);
  EXPECT_EQ(caption->ViewType, 5);

  // A new expression recomputes the column; a broken one empties it.
  edit(caption, [](TIvaGridColumn& c) { c.ExpressionText = "$.[Order]"; });
  EXPECT_EQ(row(*report, a).CellOf(field)->Value.ToText(TIvcTextMode{}), "2");
  edit(caption, [](TIvaGridColumn& c) { c.ExpressionText = "$.[Order"; });
  EXPECT_TRUE(row(*report, a).CellOf(field)->Value.IsEmpty());

  // A stored column added later shows at once, with cells for every row.
  domain.change([&] { TIvsGridColumn::CreateConfigurationShort(domain.client, *stored, "$.[Order]", 0, 1, 0, 10); });
  pump();
  EXPECT_EQ(report->Columns().Count(), 3u);
  EXPECT_EQ(liveOf<TIvpGridItemField>().size(), 6u);
}

TEST_F(GridsTest, AddThroughAnInstanceFactoryWaitsForACompletePrototype) {
  TIvsTooledGrid* tooled = showTooled();
  auto factory = [&](bool withBar) {
    auto made = std::make_unique<TIvcInstanceFactory>(client(), &Group::classRecord);
    if (withBar) {
      const TIvcMetadataAttribute& owner =
          client().Catalogue().GetMetadataByInstanceClass(&Group::classRecord).GetAttributeByName("ExplorerBar");
      made->AddDefinition(owner, TIvcDataContainer::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(bar)), false);
    }
    return made;
  };
  // A group belongs to a bar: without one the prototype is incomplete.
  serverChange([&] { tooled->SetInstanceFactory(factory(false)); });
  EXPECT_TRUE(tooled->AddButton().Button()->Disabled);

  serverChange([&] { tooled->SetInstanceFactory(factory(true)); });
  ASSERT_FALSE(tooled->AddButton().Button()->Disabled);
  click(tooled->AddButton());
  TObject* added = tooled->Grid()->GetSelectedObject();
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(static_cast<Group*>(added)->ExplorerBar, bar);
  EXPECT_EQ(tooled->Grid()->Rows()->Count(), 1u);
  // Started again for the next object.
  EXPECT_EQ(tooled->InstanceFactory()->State(), TIvcInstanceFactoryState::Complete);
  EXPECT_FALSE(tooled->AddButton().Button()->Disabled);
}

} // namespace
} // namespace Ivra::Testing
