// Item managers over a domain store, watched through the renderer: the rows
// follow inserts, edits, deletes and rolled-back commits in order; Up and
// Down work on equal and distinct keys; a filter drops and takes back rows;
// control items tie a control's life to its item's.
#include <gmock/gmock.h>

#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Forms.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "PresentationServer/Support/DomainStore.h"
#include "PresentationServer/Support/Refuser.h"
#include "PresentationServer/Support/RendererHarness.h"
#include "PresentationServer/Support/TestControls.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Group = TIvsConfigurationExplorerBarItem;

class ItemManagerTest : public RendererHarness {
protected:
  void SetUp() override {
    watchSubscriptions(domain.client);
    serverChange([&] { form = std::make_unique<TIvsMainForm>(server, &domain.storage, nullptr); });
    bar = domain.add(std::make_unique<TIvsConfigurationExplorerBar>());
  }

  void TearDown() override {
    serverChange([&] {
      rows.reset();
      form.reset();
    });
    RendererHarness::TearDown();
  }

  IntrusivePtr<TIvcScriptExpression> byOrder() { return TIvcScriptExpressionBuilder::Instance().Attribute("Order"); }

  void monitor(IntrusivePtr<TIvcInstanceFilter> filter = nullptr) {
    serverChange([&] {
      rows = std::make_unique<TIvsItemManagerMonitored>(form.get(), &TestRow::classRecord, &Group::classRecord,
                                                        std::move(filter), byOrder(), TIvsItemEvent{}, 0);
    });
  }

  Group* group(std::string caption, std::int32_t order, TIvcStorageAbstractClient* through = nullptr) {
    TIvcStorageAbstractClient& client = through ? *through : domain.client;
    Group* made = nullptr;
    IvsChangeBlock(client, [&] {
      auto object = std::make_unique<Group>(bar, std::move(caption), nullptr, nullptr, order, true);
      made = object.get();
      client.Insert(object.release());
    });
    pump();
    return made;
  }

  template <class F>
  void edit(Group* object, F&& change, TIvcStorageAbstractClient* through = nullptr) {
    TIvcStorageAbstractClient& client = through ? *through : domain.client;
    IvsChangeBlock(client, [&] {
      change(*object);
      client.Modified(object);
    });
    pump();
  }

  std::vector<std::string> shown() { return shownRows(liveOf<TIvpStatusItem>()); }
  TestRow& row(Group* object) { return static_cast<TestRow&>(rows->GetItemByObject(object)); }
  TIvcStorageAbstractClient& appClient() { return *form->Application().DomainClient(); }

  DomainStore domain;
  std::unique_ptr<TIvsMainForm> form;
  std::unique_ptr<TIvsItemManagerMonitored> rows;
  TIvsConfigurationExplorerBar* bar = nullptr;
};

TEST_F(ItemManagerTest, RowsFollowInsertsEditsAndDeletesInOrder) {
  Group* a = group("a", 5);
  monitor();
  Group* b = group("b", 5);
  Group* c = group("c", 7);
  EXPECT_THAT(shown(), ElementsAre("a", "b", "c"));

  // Equal keys: the newcomer goes after those already there.
  Group* d = group("d", 5);
  EXPECT_THAT(shown(), ElementsAre("a", "b", "d", "c"));
  EXPECT_EQ(row(c).Position, 3);
  EXPECT_EQ(row(c).positionChanges, 1);

  edit(b, [](Group& g) { g.Order = 9; });
  EXPECT_THAT(shown(), ElementsAre("a", "d", "c", "b"));

  // A change that leaves the key alone moves nothing but is still reported.
  const int before = row(a).updates;
  edit(a, [](Group& g) { g.Caption = "A"; });
  EXPECT_THAT(shown(), ElementsAre("A", "d", "c", "b"));
  EXPECT_EQ(row(a).updates, before + 1);

  // A deletion leaves a gap and moves nobody.
  const int cMoves = row(c).positionChanges;
  domain.remove(d);
  pump();
  EXPECT_THAT(shown(), ElementsAre("A", "c", "b"));
  EXPECT_EQ(row(c).Position, 2);
  EXPECT_EQ(row(b).Position, 3);
  EXPECT_EQ(row(c).positionChanges, cMoves);

  // The same through the application's own client. An arrival in front
  // moves the rows after it only as far as the gap lets them stay.
  Group* e = group("e", 0, &appClient());
  EXPECT_THAT(shown(), ElementsAre("e", "A", "c", "b"));
  EXPECT_EQ(row(e).Position, 0);
  EXPECT_EQ(row(a).Position, 1);
  EXPECT_EQ(row(c).Position, 2);
  EXPECT_EQ(row(c).positionChanges, cMoves);

  // Queries run over what the manager mirrors.
  const TIvcInstanceDynArray low = TIvcQueryBuilder::Select(&Group::classRecord)
                                       .From(rows.get())
                                       .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Order").LessThanInteger(6))
                                       .ToArray();
  EXPECT_THAT(low, testing::UnorderedElementsAre(a, e));
}

TEST_F(ItemManagerTest, RolledBackCommitsLeaveTheRowsAsTheyWere) {
  Refuser refuser(domain.storage, &Group::classRecord);
  monitor();
  Group* a = group("a", 5, &appClient());
  Group* b = group("b", 5, &appClient());
  Group* c = group("c", 5, &appClient());
  const std::size_t made = told(&TIvpStatusItem::classRecord, TIvcInstanceState::ivcInstanceCreated);

  refuser.refusing = true;
  EXPECT_THROW(group("x", 1, &appClient()), Exception);
  pump();
  EXPECT_THAT(shown(), ElementsAre("a", "b", "c"));
  // The manager saw the insert before the commit failed, and undid it.
  EXPECT_EQ(told(&TIvpStatusItem::classRecord, TIvcInstanceState::ivcInstanceCreated), made + 1);

  // A key change seen and rolled back puts the row back among its equals.
  refuser.refusing = true;
  EXPECT_THROW(edit(a, [](Group& g) { g.Order = 9; }, &appClient()), Exception);
  pump();
  EXPECT_THAT(shown(), ElementsAre("a", "b", "c"));
  EXPECT_EQ(a->Order, 5);
  EXPECT_LT(row(a).Position, row(b).Position);
  EXPECT_LT(row(b).Position, row(c).Position);
}

TEST_F(ItemManagerTest, UpAndDownExchangeNeighboursAlsoOnEqualKeys) {
  monitor();
  Group* a = group("a", 5);
  Group* b = group("b", 5);
  Group* c = group("c", 5);

  serverChange([&] { rows->MoveDown(row(a)); });
  pump();
  EXPECT_THAT(shown(), ElementsAre("b", "a", "c"));
  serverChange([&] { rows->MoveUp(row(c)); });
  pump();
  EXPECT_THAT(shown(), ElementsAre("b", "c", "a"));

  // Distinct keys are simply exchanged; the ends go nowhere.
  serverChange([&] {
    rows->MoveUp(row(b));
    rows->MoveDown(row(a));
  });
  pump();
  EXPECT_THAT(shown(), ElementsAre("b", "c", "a"));
  serverChange([&] { rows->MoveDown(row(b)); });
  pump();
  EXPECT_THAT(shown(), ElementsAre("c", "b", "a"));
}

TEST_F(ItemManagerTest, TrackedValuesInOtherObjectsReorderTheRows) {
  // Identifiers ordered by their user's login: a value read from a user.
  TIvaUser* ann = domain.user("ann");
  TIvaUser* bob = domain.user("bob");
  TIvsConfigurationObjectId* first = nullptr;
  TIvsConfigurationObjectId* second = nullptr;
  domain.change([&] {
    // Each identifier owns a configuration of its own.
    auto settings = [&] {
      auto made = std::make_unique<TIvsConfigurationNavigationBar>();
      TIvsConfigurationNavigationBar* raw = made.get();
      domain.client.Insert(made.release());
      return raw;
    };
    first = &TIvsConfigurationObjectId::Create(domain.client, settings(), 1, "bob's", "", bob, false);
    second = &TIvsConfigurationObjectId::Create(domain.client, settings(), 2, "ann's", "", ann, false);
  });
  std::unique_ptr<TIvsItemManagerMonitored> ids;
  serverChange([&] {
    ids = std::make_unique<TIvsItemManagerMonitored>(
        form.get(), &TestRow::classRecord, &TIvsConfigurationObjectId::classRecord, nullptr,
        TIvcScriptExpressionBuilder::Instance().AttributeAs("User", &TIvaUser::classRecord).Attribute("Login"),
        TIvsItemEvent{}, ivsItemManagerTrackDependencies);
  });
  EXPECT_THAT(shown(), ElementsAre("ann's", "bob's"));

  domain.change([&] {
    ann->Login = "zed";
    domain.client.Modified(ann);
  });
  pump();
  EXPECT_THAT(shown(), ElementsAre("bob's", "ann's"));

  // The identifier's own change that no tracked value sees.
  auto& row = static_cast<TestRow&>(ids->GetItemByObject(first));
  const int updates = row.updates;
  domain.change([&] {
    first->FrameCaption = "Main";
    domain.client.Modified(first);
  });
  pump();
  EXPECT_EQ(row.dependencyChanges, 1);
  EXPECT_EQ(row.updates, updates);

  // The user goes, and the identifier with it; the other keeps its place.
  domain.remove(bob);
  pump();
  EXPECT_THAT(shown(), ElementsAre("ann's"));
  EXPECT_EQ(ids->GetItemByObject(second).Position, 1);
  EXPECT_EQ(ids->Rank(ids->GetItemByObject(second)), 0u);
  serverChange([&] { ids.reset(); });
}

bool collapsible(TObject*, TObject* instance) { return static_cast<Group*>(instance)->Collapsible; }

TEST_F(ItemManagerTest, FilterDropsARowAndTakesItBack) {
  group("a", 1);
  Group* b = group("b", 2);
  monitor(makeIntrusive<TIvcInstanceFilter>(TIvcInstanceFilterMethod::bind<&collapsible>()));
  EXPECT_THAT(shown(), ElementsAre("a", "b"));
  edit(b, [](Group& g) { g.Collapsible = false; });
  EXPECT_THAT(shown(), ElementsAre("a"));
  edit(b, [](Group& g) { g.Collapsible = true; });
  EXPECT_THAT(shown(), ElementsAre("a", "b"));
  Group* hidden = group("c", 0);
  edit(hidden, [](Group& g) { g.Collapsible = false; });
  EXPECT_THAT(shown(), ElementsAre("a", "b"));
}

// A row whose definition cannot be made: the group captioned "broken".
class BrokenRow : public TestRow {
  IVRA_CLASS(BrokenRow)
  BrokenRow() = default;
  void CreateDefinition(TIvpObject*& definition) override {
    if (static_cast<Group*>(KeyObject)->Caption == "broken") throw Exception("No definition");
    TestRow::CreateDefinition(definition);
  }
};
IVRA_DEFINE_CLASS(BrokenRow, TestRow, "Ivra.Tests.PresentationServer");

TEST_F(ItemManagerTest, ARowWhoseDefinitionFailsLeavesNoTrace) {
  std::vector<char> seen;
  struct Calls {
    std::vector<char>* seen;
    void added(TObject*, TIvsItem&, std::uint8_t) { seen->push_back('+'); }
    void removed(TObject*, TIvsItem&, std::uint8_t) { seen->push_back('-'); }
  } calls{&seen};
  group("a", 1);
  Group* c = group("c", 3);
  serverChange([&] {
    rows = std::make_unique<TIvsItemManagerMonitored>(form.get(), &BrokenRow::classRecord, &Group::classRecord,
                                                      nullptr, byOrder(), TIvsItemEvent{}, 0);
  });
  rows->OnItemAdded = TIvsItemEvent::bind<&Calls::added>(&calls);
  rows->OnItemRemoved = TIvsItemEvent::bind<&Calls::removed>(&calls);
  // Offered straight to the manager, as a store notification would.
  auto broken = std::make_unique<Group>(bar, "broken", nullptr, nullptr, 2, true);
  serverChange([&] {
    bool added = false;
    EXPECT_THROW(rows->AddObject(broken.get(), 0, added), Exception);
  });
  // Never announced, so never taken back; the rows after it keep their places.
  EXPECT_THAT(seen, IsEmpty());
  EXPECT_EQ(rows->FindItemByObject(broken.get()), nullptr);
  EXPECT_THAT(shown(), ElementsAre("a", "c"));
  EXPECT_EQ(row(c).Position, 1);
}

TEST_F(ItemManagerTest, CallbacksNameTheManagerOrItsOwner) {
  struct Calls {
    std::vector<std::pair<char, TObject*>> seen;
    void added(TObject* sender, TIvsItem&, std::uint8_t) { seen.push_back({'+', sender}); }
    void updated(TObject* sender, TIvsItem&, std::uint8_t) { seen.push_back({'~', sender}); }
    void removed(TObject* sender, TIvsItem&, std::uint8_t) { seen.push_back({'-', sender}); }
  } calls;
  monitor();
  rows->OnItemAdded = TIvsItemEvent::bind<&Calls::added>(&calls);
  rows->OnItemUpdated = TIvsItemEvent::bind<&Calls::updated>(&calls);
  rows->OnItemRemoved = TIvsItemEvent::bind<&Calls::removed>(&calls);
  Group* a = group("a", 1);
  edit(a, [](Group& g) { g.Caption = "A"; });
  domain.remove(a);
  pump();
  TObject* manager = rows.get();
  EXPECT_THAT(calls.seen, ElementsAre(std::pair{'+', manager}, std::pair{'~', static_cast<TObject*>(form.get())},
                                      std::pair{'-', manager}));
}

TEST_F(ItemManagerTest, ControlItemsTieAControlToItsItem) {
  // Items made by an application manager: each a label of the list.
  std::unique_ptr<TestLabelList> list;
  std::unique_ptr<TIvsItemManagerManual> labels;
  Group* a = group("a", 1);
  serverChange([&] {
    list = std::make_unique<TestLabelList>(form->Application());
    labels = std::make_unique<TIvsItemManagerManual>(list.get(), &TIvsItemControl::classRecord, &Group::classRecord,
                                                     nullptr, 0);
    bool added = false;
    labels->AddObject(a, 0, added);
  });
  auto& item = static_cast<TIvsItemControl&>(labels->GetItemByObject(a));
  auto* label = static_cast<TestLabel*>(item.Control);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->ItemControl(), &item);
  EXPECT_TRUE(live(label->Definition()));
  edit(a, [](Group& g) { g.Caption = "A"; });
  EXPECT_EQ(label->itemUpdates, 1);
  TIvpControl* definition = label->Definition();
  serverChange([&] { labels->RemoveObject(a, 0); });
  EXPECT_FALSE(live(definition));

  // A wrapper member: freeing the control takes the item out; clearing the
  // manager frees the control; the renderer's changes reach the control.
  auto members = std::make_unique<TIvsItemManagerWrapper>(form.get(), &TIvsItemControl::classRecord,
                                                          ivsItemManagerWatchDefinitions);
  // A member belongs to its item from here on.
  auto join = [&] {
    auto label = std::make_unique<TestLabel>(form->Application());
    label->AddToManager(*members);
    return label.release();
  };
  TestLabel* first = nullptr;
  TestLabel* second = nullptr;
  serverChange([&] {
    first = join();
    second = join();
  });
  EXPECT_EQ(members->Count(), 2u);
  writeBack(static_cast<TIvpStatusItem*>(second->Definition()), [](TIvpStatusItem& panel) { panel.Order = 3; });
  EXPECT_EQ(second->definitionUpdates, 1);
  EXPECT_EQ(first->definitionUpdates, 0);
  serverChange([&] { delete first; });
  EXPECT_EQ(members->Count(), 1u);
  TIvpControl* secondDefinition = second->Definition();
  serverChange([&] { members->Clear(); });
  EXPECT_EQ(members->Count(), 0u);
  EXPECT_FALSE(live(secondDefinition));
  serverChange([&] {
    members.reset();
    labels.reset();
    list.reset();
  });
}

} // namespace
} // namespace Ivra::Testing
