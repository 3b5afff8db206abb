// References and their lookup editor, persons and shortcut lists.
#include <gmock/gmock.h>

#include <regex>

#include "Application/Classes/AppStore.h"
#include "Frameworks/Application/Classes/Catalogs.h"
#include "Frameworks/Application/Classes/Filters.h"
#include "Frameworks/Core/Scripting/Builders.h"

namespace Ivra::Testing {
namespace {

std::vector<std::string> captions(TIvcEditorLookup& editor) {
  std::vector<std::string> result;
  editor.Items().ForEach([&](TIvcEditorLookupItem* item) { result.push_back(item->Caption); });
  // Sorted so that the tests don't depend on the order of the lookup's items. "<Empty>" comes
  // first in the expected lists because '<' sorts before the letters.
  std::sort(result.begin(), result.end());
  return result;
}

using ::testing::ElementsAre;

struct Catalogs : ::testing::Test {
  // Creates the item in the given reference and inserts it in a change block of its own, so an
  // editor already open on that reference has to notice it.
  TIvaCatalogStaticItem* item(std::string caption, TIvaCatalogStatic* catalog) {
    return store.add(TIvaDomainObject::Create<TIvaCatalogStaticItem>(std::move(caption), catalog));
  }
  AppStore store;
};

TEST_F(Catalogs, StaticReferenceOffersItsOwnItemsAsTheyChange) {
  auto* colours = store.add(TIvaDomainObject::Create<TIvaCatalogStatic>("Colours"));
  auto* sizes = store.add(TIvaDomainObject::Create<TIvaCatalogStatic>("Sizes"));
  TIvaCatalogStaticItem* red = item("Red", colours);
  item("Large", sizes);
  // The second argument decides whether no choice is allowed: with true the list gains "<Empty>"
  // and the default value is a null object.
  auto editor = TIvaEditorCatalog::Create(&store.client, true, colours);
  EXPECT_THAT(captions(*editor), ElementsAre("<Empty>", "Red"));
  TIvcDataContainer value;
  ASSERT_TRUE(editor->GetDefaultValue(value));
  EXPECT_EQ(value.Get<TObject*>(), nullptr);

  TIvaCatalogStaticItem* blue = item("Blue", colours);
  store.set(red, "Caption", text("Crimson"));
  // The editor is the one created before these changes. It has to pick up the insertion, the
  // renaming and then the removal without being created again.
  EXPECT_THAT(captions(*editor), ElementsAre("<Empty>", "Blue", "Crimson"));
  store.remove(blue);
  EXPECT_THAT(captions(*editor), ElementsAre("<Empty>", "Crimson"));

  auto strict = TIvaEditorCatalog::Create(&store.client, false, sizes);
  ASSERT_TRUE(strict->GetDefaultValue(value));
  // With no empty choice allowed, the default is a real item, here the only one in Sizes.
  EXPECT_EQ(value.Get<TObject*>()->ToString(), "Large");
  // Switching the reference must replace the items: "Large" goes, and only "Crimson" is left of
  // Colours because Blue has been removed.
  strict->SetCatalog(colours);
  EXPECT_THAT(captions(*strict), ElementsAre("Crimson"));

  // The reference going takes its items along and detaches the editor.
  store.remove(colours);
  EXPECT_EQ(editor->Catalog(), nullptr);
  // Even the "<Empty>" entry is gone, although this editor was created to allow it.
  EXPECT_TRUE(captions(*editor).empty());
}

// The filter reads persons; the reference lists every object, so the
// editor meets objects of other classes and must pass over them.
TEST_F(Catalogs, DynamicReferenceListsWhatItsFilterAccepts) {
  store.add(person("Smith", "Ann"));
  store.add(person("Jones", "Bob"));
  // Bears the caption "Smith" but is not a person, so it would show up if the editor matched
  // captions or failed to check the class.
  store.add(TIvaDomainObject::Create<TIvaShortCutList>("Smith"));
  auto* filter = store.add(TIvaDomainObject::Create<TIvaFilter>("Smiths", &TIvaPerson::classRecord,
                                                                std::string("$.[LastName] = \"Smith\"")));
  auto reference = TIvaDomainObject::Create<TIvaCatalogDynamic>("People");
  reference->Filter = filter;
  // The widest item class is chosen on purpose, so that the editor is offered more than the
  // persons its filter can read.
  reference->ItemClass = &TIvaObject::classRecord;
  auto* people = store.add(std::move(reference));
  auto editor = TIvaEditorCatalog::Create(&store.client, false, people);
  EXPECT_THAT(captions(*editor), ElementsAre("Smith, Ann"));

  TIvaPerson* late = store.add(person("Smith", "Cy"));
  EXPECT_THAT(captions(*editor), ElementsAre("Smith, Ann", "Smith, Cy"));
  // The predicate is evaluated again when an object changes: Cy entered the list as a Smith and
  // must leave it as a Brown.
  store.set(late, "LastName", text("Brown"));
  EXPECT_THAT(captions(*editor), ElementsAre("Smith, Ann"));

  // A stored filter text that no longer parses lists nothing and raises nothing.
  store.set(filter, "PredicateText", text("$.[Nickname] ="));
  // Declared outside the macro so that the editor can be examined after EXPECT_NO_THROW. It allows
  // no choice, so "<Empty>" is all that remains.
  IntrusivePtr<TIvaEditorCatalog> broken;
  EXPECT_NO_THROW(broken = TIvaEditorCatalog::Create(&store.client, true, people));
  EXPECT_THAT(captions(*broken), ElementsAre("<Empty>"));
}

TEST_F(Catalogs, CaptionsAreUniqueWhereTheyMustBe) {
  auto* colours = store.add(TIvaDomainObject::Create<TIvaCatalogStatic>("Colours"));
  auto* sizes = store.add(TIvaDomainObject::Create<TIvaCatalogStatic>("Sizes"));
  auto* again = store.add(TIvaDomainObject::Create<TIvaCatalogDynamic>("Colours"));
  // The clash is between a static and a dynamic reference, so captions are unique across both
  // kinds. Inserting the duplicate succeeds; it is only reported when validation is asked for.
  EXPECT_EQ(store.validate(again, "Caption"), "Reference with specified caption already exists");
  EXPECT_EQ(store.validate(sizes, "Caption"), "");

  item("Red", colours);
  TIvaCatalogStaticItem* elsewhere = item("Red", sizes);
  // Items are compared within their own reference: "Red" may exist in both Colours and Sizes, but
  // not twice in Colours.
  EXPECT_EQ(store.validate(elsewhere, "Caption"), "");
  TIvaCatalogStaticItem* twice = item("Red", colours);
  EXPECT_EQ(store.validate(twice, "Caption"), "Static reference item with specified caption already exists");

  // Created without a caption, each kind gets a default that names it.
  EXPECT_EQ(store.add(TIvaDomainObject::Create<TIvaCatalogStatic>())->Caption, "Static reference");
  EXPECT_EQ(store.add(TIvaDomainObject::Create<TIvaCatalogDynamic>())->Caption, "Dynamic reference");
}

TEST(Persons, FullNameJoinsOnlyWhatIsThere) {
  struct Case {
    const char* last;
    const char* first;
    const char* middle;
    const char* expected;
  };
  // The comma belongs between the last name and whatever follows. "Smith" with only the middle
  // name "Maria" gives "Smith, Maria", while "Maria" alone gets neither comma nor leading space.
  const Case cases[] = {
      {"Smith", "Ann", "", "Smith, Ann"}, {"Smith", "Ann", "Maria", "Smith, Ann Maria"},
      {"", "Ann", "", "Ann"},             {"", "", "Maria", "Maria"},
      {"Smith", "", "", "Smith"},         {"Smith", "", "Maria", "Smith, Maria"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    auto p = person(c.last, c.first, c.middle);
    EXPECT_EQ(p->FullName(), c.expected) << c.last << "|" << c.first << "|" << c.middle;
    EXPECT_EQ(p->ToString(), c.expected);
  }
}

TEST(Persons, EmailMaskTakesOrdinaryAddresses) {
  const std::regex mask(kIvaPersonEmailMask);
  // "x1@y2" shows that the part after the @ needs no dot.
  for (const char* address : {"ann.smith@example.com", "a_b-c@mail.example.org", "x1@y2"})
    EXPECT_TRUE(std::regex_match(address, mask)) << address;
  // regex_match has to cover the whole string, so "a@b@c" fails even though it contains an
  // acceptable address.
  for (const char* address : {"ann.smith", "@example.com", "ann@", "ann smith@example.com", "a@b@c"})
    EXPECT_FALSE(std::regex_match(address, mask)) << address;
}

struct ShortCuts : ::testing::Test {
  // Does more than store.add: the list is inserted and then initialised through its metadata, both
  // in one change block. Default is set before the insertion, so the list is already marked when
  // the client receives it.
  TIvaShortCutList* newList(std::string caption, bool isDefault = false) {
    TIvaShortCutList* list = nullptr;
    store.change([&] {
      auto made = TIvaDomainObject::Create<TIvaShortCutList>(std::move(caption));
      made->Default = isDefault;
      list = made.get();
      store.client.Insert(made.release());
      store.metadata(list).InitializeInstance(&store.client, list, 1);
    });
    return list;
  }
  std::vector<std::string> shortCutsOf(TIvaShortCutList* list) {
    std::vector<std::string> result;
    // Reads every shortcut in the client and keeps those whose List is this very object. The cast
    // holds because the query selects TIvaShortCut. Each one becomes a line such as
    // "Save=Ctrl+S#101", sorted so that the query's order does not matter.
    for (TObject* object : TIvcQueryBuilder::Select(&TIvaShortCut::classRecord).From(&store.client).ToArray()) {
      auto* shortCut = static_cast<TIvaShortCut*>(object);
      if (shortCut->List == list)
        result.push_back(shortCut->Caption + "=" + shortCut->ShortCut + "#" + std::to_string(shortCut->ShortCutId));
    }
    std::sort(result.begin(), result.end());
    return result;
  }
  AppStore store;
};

TEST_F(ShortCuts, ANewListCopiesTheDefaultOne) {
  // With no default list there is nothing to copy: the list starts empty.
  TIvaShortCutList* first = newList("First");
  EXPECT_TRUE(shortCutsOf(first).empty());

  // Made while no other default list exists; its two shortcuts are added afterwards, so they are
  // there by the time "Mine" is created.
  TIvaShortCutList* standard = newList("Standard", true);
  store.change([&] {
    store.client.Insert(new TIvaShortCut(standard, "Save", 101, "Ctrl+S"));
    store.client.Insert(new TIvaShortCut(standard, "Close", 103, "Esc"));
  });
  TIvaShortCutList* copy = newList("Mine");
  EXPECT_THAT(shortCutsOf(copy), ElementsAre("Close=Esc#103", "Save=Ctrl+S#101"));
  // The shortcuts are copied, not moved: the standard list still has both of its own.
  EXPECT_EQ(shortCutsOf(standard), shortCutsOf(copy));
  // Only the shortcuts are taken over; the new list keeps its own caption.
  EXPECT_EQ(copy->Caption, "Mine");
  EXPECT_EQ(store.add(TIvaDomainObject::Create<TIvaShortCutList>())->Caption, "Shortcut list");
}

TEST_F(ShortCuts, AShortCutIsUsedOncePerList) {
  TIvaShortCutList* one = newList("One");
  TIvaShortCutList* two = newList("Two");
  auto* save = store.add(std::make_unique<TIvaShortCut>(one, "Save", 101, "Ctrl+S"));
  auto* other = store.add(std::make_unique<TIvaShortCut>(two, "Save", 101, "Ctrl+S"));
  // The same keys are in use in list Two at this point, which must not count against list One.
  EXPECT_EQ(store.validate(save, "ShortCut"), "");
  EXPECT_EQ(store.editor(save, "Caption"), nullptr);  // named by the program, not edited
  // Differs from save in caption and number and shares only the list and the keys, which is enough
  // for a clash.
  auto* clash = store.add(std::make_unique<TIvaShortCut>(one, "Store", 102, "Ctrl+S"));
  EXPECT_EQ(store.validate(clash, "ShortCut"), "Shortcut \"Ctrl+S\" is already used in this list");
  EXPECT_EQ(store.validate(other, "ShortCut"), "");
}

} // namespace
} // namespace Ivra::Testing

namespace Ivra::Testing {
namespace {

// What the presentation reads for the layer's classes: the most derived
// registration wins.
TEST(ClassRegistries, IconsAndManagementTexts) {
  struct Case {
    TClass cls;
    const char* icon;
    const char* addHint;
  };
  // Icon and hint are looked up separately and may come from different levels: TIvaShortCut has an
  // icon of its own but the general "Add an item" hint.
  const Case cases[] = {
      {&TIvaFilter::classRecord, "Ivra.Application.Filter", "Add a filter"},
      {&TIvaCatalogUserDomains::classRecord, "Ivra.Application.CatalogStatic", "Add a reference"},
      {&TIvaCatalogStaticItem::classRecord, "Ivra.Application.CatalogStaticItem", "Add an item"},
      {&TIvaShortCut::classRecord, "Ivra.Application.ShortCut", "Add an item"},
      {&TIvaUser::classRecord, "Ivra.Application.User", "Add a user"},
      {&TIvaPerson::classRecord, "", ""},
  };
  for (const Case& c : cases) {
    std::string icon, add, remove, confirmation;
    // The expected text also says whether Find must succeed: a row whose text has no first
    // character expects false. The strings are new for each row, so nothing is left over from the
    // one before.
    EXPECT_EQ(TIvaClassIconIds::Find(c.cls, icon), *c.icon != 0) << c.cls->name;
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(TIvaClassManagementStrings::Find(c.cls, add, remove, confirmation), *c.addHint != 0) << c.cls->name;
    EXPECT_EQ(add, c.addHint);
  }
}

} // namespace
} // namespace Ivra::Testing
