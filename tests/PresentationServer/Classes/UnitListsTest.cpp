// Item lists through the renderer's eyes: which view a list picks, filters
// chosen and cleared in the toolbar, the search text, the remembered choice,
// a stored filter whose text does not parse (the list says so and stays
// usable), and stored views made from the user interface.
#include <gmock/gmock.h>

#include <algorithm>

#include "Frameworks/Application/Classes/Filters.h"
#include "Frameworks/Application/Classes/Grids.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/PresentationServer/Classes/EditControls.h"
#include "Frameworks/PresentationServer/Classes/Editors.h"
#include "Frameworks/PresentationServer/Classes/InstanceFactory.h"
#include "Frameworks/PresentationServer/Classes/UnitListConfigurations.h"
#include "Frameworks/PresentationServer/Classes/UnitLists.h"
#include "PresentationServer/Support/FormFixture.h"
#include "PresentationServer/Support/Gadgets.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Each helper that stores an object commits it through the domain and then pumps, so a list
// already on screen has followed the change by the time the helper returns. The renderer's side is
// played through `writeBack` on the model objects, not by calling setters of the list, so those
// tests take the path a user's action takes.
class UnitListsTest : public FormFixture {
protected:
  UnitListsTest() : FormFixture(&describeGadgets) {}

  TIvsSoConfigurationUnitListView* view(std::string caption, TClass cls, std::string predicate = "") {
    TIvsSoConfigurationUnitListView* made = nullptr;
    domain.change([&] { made = &storeView(domain.client, std::move(caption), cls, std::move(predicate)); });
    pump();
    return made;
  }
  TIvaFilter* filter(std::string caption, TClass cls, std::string predicate) {
    TIvaFilter* made = nullptr;
    domain.change([&] { made = &storeFilter(domain.client, std::move(caption), cls, std::move(predicate)); });
    pump();
    return made;
  }
  template <class T = Gadget>
  T* gadget(std::string caption, std::int32_t size) {
    auto object = TIvaDomainObject::Create<T>(std::move(caption));
    // Size is set before the object is added, so a filter such as `$.[Size] > 2` judges the final
    // value when the insert reaches a list on screen.
    object->Size = size;
    T* made = domain.add(std::move(object));
    pump();
    return made;
  }

  TIvsSoUnitList* showList(std::int32_t flags = 7) {
    return show<TIvsSoUnitList>([&] { return TIvsSoUnitList::Create(app(), flags); });
  }

  // The captions of the listed objects, sorted.
  static std::vector<std::string> rows(const TIvsSoUnitList& list) {
    std::vector<std::string> captions;
    // No grid gives an empty result, the same as a grid without rows; tests that care which it is
    // check `Grid()` as well.
    if (!list.Grid()) return captions;
    TIvcInstanceDynArray items;
    list.Grid()->Rows()->GetItems(items);
    for (TObject* item : items) captions.push_back(static_cast<TIvsItem*>(item)->KeyObject->ToString());
    // Sorting makes the result independent of the grid's own order, so expected captions must be
    // written alphabetically: "big", "huge", "small", "tiny".
    std::sort(captions.begin(), captions.end());
    return captions;
  }

  // The user picks a choice of a lookup (none for null).
  void choose(TIvsEditorLookup& lookup, TObject* object) {
    // Null stands for the lookup's none item, which is not among `Items()`. Any other object must
    // be one the lookup currently offers, since its item is dereferenced without a check.
    TIvpEditorLookupItem* item = lookup.NoneItem();
    if (object) item = static_cast<TIvsEditorLookupItem&>(lookup.Items().GetItemByObject(object)).Item();
    writeBack(lookup.Lookup(), [&](TIvpEditorLookup& l) { l.SelectedItem = item; });
  }
  void type(TIvsToolEditor& editor, std::string text) {
    writeBack(editor.ToolEditor(),
              [&](TIvpToolEditor& e) { e.SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(text)); });
  }
  void select(TIvsSoUnitList& list, TObject* object) {
    // Needs a list that shows a grid with a row for the object; neither is checked here.
    TIvsGrid& grid = *list.Grid();
    TIvpGridItem* row = static_cast<TIvsGridItem&>(grid.Rows()->GetItemByObject(object)).Row();
    writeBack(grid.GridDefinition(), [&](TIvpGrid& g) { g.SelectedItem = row; });
  }
  // Stores the configuration a list can follow through `ShowConfigured`. A null filter means no
  // narrowing. Tests keep the returned pointer to see which choices the list writes into it.
  TIvsSoConfigurationUnitList* remembered(TIvsSoConfigurationUnitListView* v, TIvaFilter* f) {
    auto configuration = std::make_unique<TIvsSoConfigurationUnitList>();
    configuration->View = v;
    configuration->Filter = f;
    return configure(100, std::move(configuration));
  }
};

TEST_F(UnitListsTest, ShowPicksTheGivenViewOrTheOneForTheMostDerivedClass) {
  gadget("g", 1);
  TIvsSoConfigurationUnitListView* any = view("any object", &TIvaDomainObject::classRecord);
  TIvsSoConfigurationUnitListView* gadgets = view("gadgets", &Gadget::classRecord);
  // A second view for the same class makes a tie, which the later stored one is expected to win.
  TIvsSoConfigurationUnitListView* laterGadgets = view("more gadgets", &Gadget::classRecord);
  TIvsSoConfigurationUnitListView* widgets = view("widgets", &Widget::classRecord);
  TIvsSoUnitList* list = showList();

  struct Case {
    const char* name;
    TIvsSoConfigurationUnitListView* given;
    TIvsSoConfigurationUnitListView* expected;
  };
  const Case cases[] = {
      {"none given: the most derived class, the later of equals", nullptr, laterGadgets},
      {"a fitting view given", any, any},
      {"a view the lookup lacks (for a subclass)", widgets, laterGadgets},
  };
  // One list serves the cases in turn, so each Show must also replace what the one before left:
  // after the second case the current view is `any`, and the third must go back to `laterGadgets`
  // instead of keeping it.
  for (const Case& c : cases) {
    serverChange([&] { list->Show(&Gadget::classRecord, c.given, nullptr); });
    EXPECT_EQ(list->CurrentView(), c.expected) << c.name;
    ASSERT_NE(list->Grid(), nullptr) << c.name;
    EXPECT_EQ(list->ViewLookup()->Selection()->KeyObject, c.expected) << c.name;
    EXPECT_THAT(rows(*list), ElementsAre("g")) << c.name;
  }
  (void)gadgets;

  // The lookup offers only the views that fit the class.
  EXPECT_EQ(list->ViewLookup()->Items().Count(), 3u);
  EXPECT_FALSE(list->ViewEditor()->Definition()->Disabled);

  // Another class with no fitting view: nothing shown, View disabled, no search.
  serverChange([&] { list->Show(&GadgetFolder::classRecord, nullptr, nullptr); });
  // The view over TIvaDomainObject still fits folders, so it is picked here, while the gadget
  // views are not. Only its removal below leaves the class without a view, and the list must
  // notice that without another Show.
  EXPECT_EQ(list->CurrentView(), any);
  domain.remove(any);
  pump();
  EXPECT_EQ(list->Grid(), nullptr);
  EXPECT_TRUE(list->ViewEditor()->Definition()->Disabled);
  EXPECT_TRUE(list->SearchEditor()->Definition()->Hidden);
}

TEST_F(UnitListsTest, FiltersNarrowTheRowsAndAllClearsThemRememberingTheChoice) {
  gadget("small", 1);
  gadget("big", 5);
  TIvsSoConfigurationUnitListView* v = view("gadgets", &Gadget::classRecord);
  TIvaFilter* big = filter("big ones", &Gadget::classRecord, "$.[Size] > 2");
  // Stored only to be left out: it is over another class, so the lookup's count below stays at
  // one.
  filter("folders", &GadgetFolder::classRecord, "");
  TIvsSoConfigurationUnitList* configuration = remembered(v, nullptr);
  TIvsSoUnitList* list = showList();

  serverChange([&] { list->ShowConfigured(&Gadget::classRecord, configuration); });
  EXPECT_THAT(rows(*list), ElementsAre("big", "small"));
  EXPECT_FALSE(list->Grid()->GridDefinition()->Highlighted);
  // Only the filter over gadgets is offered, after "<All>".
  EXPECT_EQ(list->FilterLookup()->Items().Count(), 1u);
  EXPECT_FALSE(list->FilterEditor()->Definition()->Disabled);

  // Of the sizes 1 and 5 only 5 passes `> 2`. The choice takes effect without another Show, marks
  // the grid as highlighted and is written into the followed configuration.
  choose(*list->FilterLookup(), big);
  EXPECT_THAT(rows(*list), ElementsAre("big"));
  EXPECT_TRUE(list->Grid()->GridDefinition()->Highlighted);
  EXPECT_EQ(configuration->Filter, big);
  // New objects are listed only when the filter takes them.
  gadget("tiny", 0);
  // Size 9 passes the filter in force and the 0 before it does not, so the list grows by one row.
  gadget("huge", 9);
  EXPECT_THAT(rows(*list), ElementsAre("big", "huge"));

  choose(*list->FilterLookup(), nullptr);
  EXPECT_THAT(rows(*list), ElementsAre("big", "huge", "small", "tiny"));
  EXPECT_FALSE(list->Grid()->GridDefinition()->Highlighted);
  EXPECT_EQ(configuration->Filter, nullptr);
  // Choosing filters rewrites the Filter reference and leaves the remembered view as it was.
  EXPECT_EQ(configuration->View, v);

  // Show alone follows no configuration: later choices are not written.
  serverChange([&] { list->Show(&Gadget::classRecord, v, big); });
  // A plain Show drops the configuration that the earlier `ShowConfigured` made the list follow.
  EXPECT_EQ(list->FollowedConfiguration(), nullptr);
  choose(*list->FilterLookup(), nullptr);
  EXPECT_EQ(configuration->Filter, nullptr);
}

TEST_F(UnitListsTest, SearchChangesOnlyTheGridsSearchTextAndSelectionSurvivesARebuild) {
  // Size 1 passes `< 3` and fails `> 2`, so the first filter chosen below keeps the selected
  // object and the second drops it.
  Gadget* alpha = gadget("alpha", 1);
  gadget("beta", 5);
  view("gadgets", &Gadget::classRecord);
  TIvaFilter* big = filter("big ones", &Gadget::classRecord, "$.[Size] > 2");
  TIvaFilter* small = filter("small ones", &Gadget::classRecord, "$.[Size] < 3");
  TIvsSoUnitList* list = showList();
  serverChange([&] { list->Show(&Gadget::classRecord, nullptr, nullptr); });
  EXPECT_FALSE(list->SearchEditor()->Definition()->Hidden);

  int selectionChanges = 0;
  struct Counter {
    int* calls;
    void changed(TIvsSoUnitList&) { ++*calls; }
  } counter{&selectionChanges};
  list->OnSelectionChanged = TIvsSoUnitListEvent::bind<&Counter::changed>(&counter);

  select(*list, alpha);
  EXPECT_EQ(list->GetSelectedObject(), alpha);
  EXPECT_EQ(selectionChanges, 1);

  // The row models and the number of creation notices are taken before typing. Finding both the
  // same afterwards shows that the search built no rows anew, which an equal list of captions
  // could not tell.
  const std::vector<TIvpGridItem*> before = liveOf<TIvpGridItem>();
  const std::size_t created = told(&TIvpObject::classRecord, TIvcInstanceState::ivcInstanceCreated);
  type(*list->SearchEditor(), "alp");
  EXPECT_EQ(list->Grid()->GridDefinition()->SearchText, "alp");
  EXPECT_EQ(liveOf<TIvpGridItem>(), before);
  EXPECT_EQ(told(&TIvpObject::classRecord, TIvcInstanceState::ivcInstanceCreated), created);
  EXPECT_EQ(selectionChanges, 1);

  // A rebuild keeps the search text, and the selection when its object stays.
  choose(*list->FilterLookup(), small);
  EXPECT_EQ(list->Grid()->GridDefinition()->SearchText, "alp");
  EXPECT_EQ(list->GetSelectedObject(), alpha);
  // The rebuild puts the selection back on the same object without calling the handler; the count
  // is still the 1 from the user's own selection.
  EXPECT_EQ(selectionChanges, 1);
  // A filter that drops the selected object tells of the lost selection.
  choose(*list->FilterLookup(), big);
  EXPECT_EQ(list->GetSelectedObject(), nullptr);
  EXPECT_EQ(selectionChanges, 2);

  serverChange([&] { list->SelectObject(nullptr); });
  EXPECT_EQ(list->Grid()->GridDefinition()->SelectedItem, nullptr);
  // The counter is a local of this test while the list lives on in the form, so the handler is
  // unbound before the counter goes.
  list->OnSelectionChanged = {};
}

TEST_F(UnitListsTest, AStoredFilterThatDoesNotParseShowsWhyAndCanBeCorrectedOrCleared) {
  gadget("small", 1);
  gadget("big", 5);
  TIvsSoConfigurationUnitListView* v = view("gadgets", &Gadget::classRecord);
  // The comparison has no right-hand side, so the text fails to parse. Storing it still succeeds;
  // the trouble shows first when a list applies it.
  TIvaFilter* broken = filter("broken", &Gadget::classRecord, "$.[Size] >");
  TIvsSoConfigurationUnitList* configuration = remembered(v, broken);
  TIvsSoUnitList* list = showList();

  // The parse error must end as a message inside the list. If it escaped from Show, the toolbar
  // that lets the user pick another filter would be of no use.
  ASSERT_NO_THROW(serverChange([&] { list->ShowConfigured(&Gadget::classRecord, configuration); }));
  EXPECT_EQ(list->Grid(), nullptr);
  EXPECT_THAT(rows(*list), IsEmpty());
  ASSERT_NE(list->Message(), nullptr);
  EXPECT_TRUE(live(list->Message()->StaticText()));
  EXPECT_THAT(list->Message()->StaticText()->Text, HasSubstr("The filter \"broken\" cannot be applied"));
  EXPECT_EQ(list->Message()->StaticText()->TextType, TIvpStaticTextType::Error);
  // The filter stays chosen and can be changed.
  EXPECT_EQ(list->FilterLookup()->Selection()->KeyObject, broken);
  EXPECT_FALSE(list->FilterEditor()->Definition()->Disabled);

  // Corrected elsewhere: the list follows.
  edit(broken, [](TIvaFilter& f) { f.PredicateText = "$.[Size] > 2"; });
  // The edit alone swaps the message for a grid; nothing calls Show again.
  EXPECT_EQ(list->Message(), nullptr);
  EXPECT_THAT(rows(*list), ElementsAre("big"));

  // Broken again (a name the class lacks), then cleared in the lookup: every
  // row, the choice remembered.
  TIvpStaticText* shown = nullptr;
  // This text is complete, unlike the first one, and fails on the attribute name instead. Both
  // kinds of failure must end in a message.
  edit(broken, [](TIvaFilter& f) { f.PredicateText = "$.[Weight] > 2"; });
  ASSERT_NE(list->Message(), nullptr);
  // Kept to ask afterwards whether the renderer still has this text: a null `Message()` alone
  // would not show that its model object went too.
  shown = list->Message()->StaticText();
  choose(*list->FilterLookup(), nullptr);
  EXPECT_FALSE(live(shown));
  EXPECT_EQ(list->Message(), nullptr);
  EXPECT_THAT(rows(*list), ElementsAre("big", "small"));
  EXPECT_EQ(configuration->Filter, nullptr);

  // Chosen again, then deleted: the list shows everything again.
  choose(*list->FilterLookup(), broken);
  ASSERT_NE(list->Message(), nullptr);
  EXPECT_EQ(configuration->Filter, broken);
  // Deleting the chosen filter must clear both references to it, the list's current filter and the
  // one in the followed configuration.
  domain.remove(broken);
  pump();
  EXPECT_EQ(list->Message(), nullptr);
  EXPECT_EQ(list->CurrentFilter(), nullptr);
  EXPECT_THAT(rows(*list), ElementsAre("big", "small"));
  EXPECT_EQ(configuration->Filter, nullptr);
}

// Lists only the objects it was told to, through its own grid when it has one.
class PickyMode : public TIvsSoUnitListMode {
  IVRA_CLASS(PickyMode)
  void Attach(TIvsSoUnitList& list) override {
    // The base call sets what `UnitList()` returns, and `CreateGrid` relies on it for the
    // application.
    TIvsSoUnitListMode::Attach(list);
    ++attached;
  }
  void Detach() override {
    TIvsSoUnitListMode::Detach();
    ++detached;
  }
  std::unique_ptr<TIvsGrid> CreateGrid() override {
    // Null leaves the grid to the list, which then builds it from the view and asks `Accepts`
    // about the objects.
    if (!ownGrid) return nullptr;
    auto grid = TIvsObject::Create<TIvsGrid>(UnitList()->Application(), 0);
    // Ownership leaves with the returned pointer; `made` is a borrowed copy for comparing with the
    // list's grid.
    made = grid.get();
    grid->SetRows(std::make_unique<TIvsItemManagerMonitored>(grid.get(), &TIvsGridItem::classRecord,
                                                             &Gadget::classRecord, nullptr, nullptr, TIvsItemEvent{},
                                                             grid->RowManagerFlags()));
    return grid;
  }
  bool Accepts(TObject* object) override { return object->ToString() != refused; }

  std::string refused;
  bool ownGrid = false;
  TIvsGrid* made = nullptr;
  int attached = 0;
  int detached = 0;
};
IVRA_DEFINE_CLASS(PickyMode, TIvsSoUnitListMode, "Ivra.Tests.PresentationServer.UnitLists");

TEST_F(UnitListsTest, AModeNarrowsTheRowsOrBringsItsOwnGrid) {
  gadget("kept", 1);
  gadget("dropped", 2);
  view("gadgets", &Gadget::classRecord);
  TIvsSoUnitList* list = showList();
  serverChange([&] { list->Show(&Gadget::classRecord, nullptr, nullptr); });

  PickyMode first;
  first.refused = "dropped";
  serverChange([&] { list->SetMode(&first); });
  EXPECT_EQ(list->Grid(), nullptr) << "a new mode shows nothing until the next Show";
  EXPECT_EQ(first.UnitList(), list);
  serverChange([&] { list->Show(&Gadget::classRecord, nullptr, nullptr); });
  EXPECT_THAT(rows(*list), ElementsAre("kept"));

  PickyMode second;
  second.ownGrid = true;
  // Setting another mode detaches the one before it, exactly once, and clears its link to the
  // list.
  serverChange([&] { list->SetMode(&second); });
  EXPECT_EQ(first.detached, 1);
  EXPECT_EQ(first.UnitList(), nullptr);
  serverChange([&] { list->Show(&Gadget::classRecord, nullptr, nullptr); });
  EXPECT_EQ(list->Grid(), second.made);
  EXPECT_THAT(rows(*list), ElementsAre("dropped", "kept"));
  // The modes are locals and the list does not own them, so the last one is taken off before it
  // goes out of scope. `first` was already released when `second` replaced it.
  serverChange([&] { list->SetMode(nullptr); });
  EXPECT_EQ(second.detached, 1);
}

TEST_F(UnitListsTest, AViewStoredFromTheUserInterfaceGetsAGridOfItsOwn) {
  TIvsSoConfigurationUnitListView* made = nullptr;
  domain.change([&] {
    auto object = TIvaDomainObject::Create<TIvsSoConfigurationUnitListView>();
    EXPECT_EQ(object->Caption, "Item list view settings");
    made = object.get();
    // The store takes the object over here, so `made` was read before the release.
    // `InitializeStored` follows within the same change, so the view and the grid it receives are
    // committed together.
    domain.client.Insert(object.release());
    TIvcInstanceFactory::InitializeStored(domain.client, made);
  });
  ASSERT_NE(made->Grid, nullptr);
  // The new grid starts as wide as it can: over the base domain class, with no predicate and no
  // ordering.
  EXPECT_EQ(made->Grid->InstanceClass, &TIvaDomainObject::classRecord);
  EXPECT_TRUE(made->Grid->PredicateText.empty());
  EXPECT_TRUE(made->Grid->OrderExpressionText.empty());
  // The grid is an owned part: it goes with the view.
  domain.remove(made);
  // No other view is stored in this test, so a grid found by this query could only be the one left
  // behind by the removed view.
  EXPECT_THAT(TIvcQueryBuilder::Select(&TIvaGrid::classRecord).From(&domain.client).ToArray(), IsEmpty());
}

} // namespace
} // namespace Ivra::Testing
