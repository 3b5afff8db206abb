// The server's roots through the renderer's eyes: a main form and its
// controls built in one change block and all gone when it is freed, content
// replaced and released, flags posted only on change, close queries answered
// once, child applications and their managers, configurations per user and
// the guarded delete.
#include <gmock/gmock.h>

#include "Frameworks/Core/MetaContainers/ReferenceTree.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/Forms.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "PresentationServer/Support/DomainStore.h"
#include "PresentationServer/Support/RendererHarness.h"
#include "PresentationServer/Support/TestControls.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

class ApplicationTest : public RendererHarness {
protected:
  // The main form over the domain store, acting for `user`.
  void open(TIvaUser* user = nullptr) {
    watchSubscriptions(domain.client);
    serverChange([&] { form = std::make_unique<TIvsMainForm>(server, &domain.storage, user); });
  }
  void close() {
    serverChange([&] { form.reset(); });
  }
  // A test that stopped early still frees its form inside a change block.
  void TearDown() override {
    if (form) close();
    RendererHarness::TearDown();
  }
  TIvsApplication& app() { return form->Application(); }

  DomainStore domain;
  std::unique_ptr<TIvsMainForm> form;
};

TEST_F(ApplicationTest, FormAndControlsArriveInOneCommitAndAllLeaveWhenTheFormIsFreed) {
  TestPanel* outer = nullptr;
  TestPanel* inner = nullptr;
  // Counts the presentation store's commits while it lives.
  struct Counter {
    explicit Counter(TIvcStorage& s) : storage(s) { storage.AddCommittingHandler(handler()); }
    ~Counter() { storage.RemoveCommittingHandler(handler()); }
    TIvcStorageCommittingEvent handler() { return TIvcStorageCommittingEvent::bind<&Counter::phase>(this); }
    void phase(TIvcStorage&, TIvcStorageCommitPhase phase, bool) {
      if (phase == TIvcStorageCommitPhase::ivcStorageCommitCompleted) ++commits;
    }
    TIvcStorage& storage;
    int commits = 0;
  } counter(storage);
  const int& commits = counter.commits;

  serverChange([&] {
    form = std::make_unique<TIvsMainForm>(server, &domain.storage, nullptr);
    auto panel = std::make_unique<TestPanel>(form->Application());
    auto nested = std::make_unique<TestPanel>(form->Application());
    inner = nested.get();
    nested->SetContent(std::make_unique<TestLabel>(form->Application()));
    panel->SetContent(std::move(nested));
    outer = panel.get();
    form->SetContent(std::move(panel));
  });
  EXPECT_EQ(commits, 1);
  ASSERT_THAT(liveOf<TIvpForm>(), SizeIs(1));
  EXPECT_EQ(liveOf<TIvpForm>()[0]->Control, outer->Definition());
  EXPECT_EQ(static_cast<TIvpSimpleContainer*>(inner->Definition())->Control->Parent, inner->Definition());
  EXPECT_THAT(liveOf<TIvpStatusItem>(), SizeIs(1));

  close();
  EXPECT_EQ(commits, 2);
  EXPECT_THAT(liveOf<TIvpObject>(), IsEmpty());
  // The children went with the form's definition: none tried to release itself.
  EXPECT_EQ(told(&TIvpObject::classRecord, TIvcInstanceState::ivcInstanceDestroyed),
            told(&TIvpObject::classRecord, TIvcInstanceState::ivcInstanceCreated));
}

TEST_F(ApplicationTest, ContentReplacedClearedAndReleased) {
  open();
  TestPanel* panel = nullptr;
  TIvpControl* first = nullptr;
  serverChange([&] {
    auto made = std::make_unique<TestPanel>(app());
    panel = made.get();
    form->SetContent(std::move(made));
    auto label = std::make_unique<TestLabel>(app());
    first = label->Definition();
    panel->SetContent(std::move(label));
  });
  auto* slot = static_cast<TIvpSimpleContainer*>(panel->Definition());

  // A new content: the previous one is freed and its definition deleted.
  TIvpControl* second = nullptr;
  serverChange([&] {
    auto label = std::make_unique<TestLabel>(app());
    second = label->Definition();
    panel->SetContent(std::move(label));
  });
  EXPECT_FALSE(live(first));
  EXPECT_EQ(slot->Control, second);
  EXPECT_EQ(second->Parent, slot);

  // None: the slot is cleared.
  serverChange([&] { panel->SetContent(nullptr); });
  EXPECT_FALSE(live(second));
  EXPECT_EQ(slot->Control, nullptr);

  // A content freed by someone else: the container forgets it, the rest stays.
  serverChange([&] { panel->SetContent(std::make_unique<TestLabel>(app())); });
  TIvsControl* label = panel->Content();
  TIvpControl* labelDefinition = label->Definition();
  const int before = panel->released;
  serverChange([&] { delete label; });
  EXPECT_EQ(panel->released, before + 1);
  EXPECT_EQ(panel->Content(), nullptr);
  EXPECT_FALSE(live(labelDefinition));
  EXPECT_TRUE(live(slot));
  close();
}

TEST_F(ApplicationTest, FlagsArePostedOnlyWhenTheyChange) {
  open();
  TestLabel* label = nullptr;
  serverChange([&] {
    auto made = std::make_unique<TestLabel>(app());
    label = made.get();
    form->SetContent(std::move(made));
  });
  const auto changes = [&] { return told(&TIvpStatusItem::classRecord, TIvcInstanceState::ivcInstanceChanged); };
  const std::size_t start = changes();
  serverChange([&] {
    label->SetHidden(false);
    label->SetDisabled(false);
    label->SetOccupyRestSpace(false);
  });
  EXPECT_EQ(changes(), start);
  serverChange([&] {
    label->SetHidden(true);
    label->SetDisabled(true);
    label->SetOccupyRestSpace(true);
  });
  EXPECT_EQ(changes(), start + 1);
  EXPECT_TRUE(label->IsHidden());
  EXPECT_TRUE(label->Definition()->Disabled);
  EXPECT_TRUE(label->Definition()->OccupyRestSpace);
  close();
}

TEST_F(ApplicationTest, EachCloseQueryIsAnsweredOnceAndNoAnswerIsLeftForTheNext) {
  open();
  TIvpForm* window = form->Form();
  post<TIvpCloseQueryEvent>(window);
  post<TIvpCloseQueryEvent>(window);
  EXPECT_EQ(closeAnswers, 2);
  EXPECT_THAT(stored<TIvpCloseQueryEvent>(), IsEmpty());

  // A renderer that has not taken the answer yet when the next query comes:
  // the stale answer is withdrawn, one answer stands.
  serverChange([&] {
    auto query = std::make_unique<TIvpCloseQueryEvent>(window);
    server.Insert(query.release());
  });
  renderer.BeginUpdate();
  auto query = std::make_unique<TIvpCloseQueryEvent>(window);
  TIvpCloseQueryEvent* asked = query.get();
  renderer.Insert(query.release());
  renderer.EndUpdate();
  const TIvcInstanceDynArray answers = stored<TIvpCloseQueryEvent>();
  ASSERT_THAT(answers, SizeIs(1));
  EXPECT_NE(answers[0], asked);
  pump();
  EXPECT_THAT(stored<TIvpCloseQueryEvent>(), IsEmpty());
  close();
}

TEST_F(ApplicationTest, ChildApplicationsShareManagersOnlyOverTheRootsOwnObjects) {
  TIvsConfigurationExplorerBar* bar = domain.add(std::make_unique<TIvsConfigurationExplorerBar>());
  open();
  TIvsApplication& root = app();
  EXPECT_TRUE(root.OwnsItemManagers());
  EXPECT_EQ(&root.RootApplication(), &root);

  struct Case {
    const char* name;
    bool sameClient;
    bool caching;
    bool ownManagers;
  };
  const Case cases[] = {
      {"the root's own client", true, false, false},
      {"another plain client", false, false, false},
      {"a caching client", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestPanel> pane;
    serverChange([&] {
      pane = std::make_unique<TestPanel>(root);
      TIvcStorageAbstractClient* client = root.DomainClient();
      bool owned = false;
      if (!c.sameClient) {
        owned = true;
        client = c.caching ? static_cast<TIvcStorageAbstractClient*>(new TIvcStorageCachingClient(
                                 domain.storage, TIvcStorageClientMode::Ordinary, nullptr, false, {}))
                           : new TIvcStorageClient(domain.storage, TIvcStorageClientMode::Ordinary, nullptr);
      }
      TIvsApplication& child = TIvsApplication::CreateChild(*pane, root, client, owned);
      EXPECT_EQ(&child.RootApplication(), &root);
      EXPECT_EQ(&child.PresentationClient(), &server);
      EXPECT_EQ(&child.ResourceIconManager(), &root.ResourceIconManager());
      EXPECT_EQ(&child.PluginManager(), &root.PluginManager());
      EXPECT_EQ(child.OwnsItemManagers(), c.ownManagers);
      EXPECT_EQ(&child.IconItemManager() == &root.IconItemManager(), !c.ownManagers);
      EXPECT_EQ(child.DomainClientIsCaching(), c.caching);
      // A working copy sees its own copy of the root's objects.
      TObject* seen = child.TranslateInstance(bar, root);
      ASSERT_NE(seen, nullptr);
      EXPECT_EQ(seen != bar, c.caching);
    });
    // The pane takes its application, and the client it owns, along.
    serverChange([&] { pane.reset(); });
  }
  close();
}

TEST_F(ApplicationTest, ConfigurationsAreFoundForTheCurrentUserOnly) {
  TIvaUser* ann = domain.user("ann");
  TIvaUser* bob = domain.user("bob");
  TIvsConfigurationExplorerBar* annBar = nullptr;
  TIvsConfigurationExplorerBar* bobBar = nullptr;
  domain.change([&] {
    auto a = std::make_unique<TIvsConfigurationExplorerBar>();
    auto b = std::make_unique<TIvsConfigurationExplorerBar>();
    annBar = a.get();
    bobBar = b.get();
    domain.client.Insert(a.release());
    domain.client.Insert(b.release());
    TIvsConfigurationObjectId::Create(domain.client, annBar, 7, "Ann's", "", ann, false);
    TIvsConfigurationObjectId::Create(domain.client, bobBar, 7, "Bob's", "", bob, false);
  });
  open(bob);
  EXPECT_EQ(app().CurrentUser(), bob);
  EXPECT_EQ(app().GetConfiguration(7), bobBar);
  EXPECT_THROW((void)app().GetConfiguration(8), EAssertionFailed);
  close();
}

TEST_F(ApplicationTest, GuardedDeleteHandsReferenceRefusalsOverAndRefusesWhatTheUserMayNotDelete) {
  TIvaUser* ann = domain.user("ann");
  open(ann);
  // A configuration identifier holds its configuration as an owned part,
  // which forbids deleting the configuration on its own.
  TIvsConfigurationExplorerBar* bar = nullptr;
  TIvcStorageAbstractClient& client = *app().DomainClient();
  IvsChangeBlock(client, [&] {
    auto made = std::make_unique<TIvsConfigurationExplorerBar>();
    bar = made.get();
    client.Insert(made.release());
    TIvsConfigurationObjectId::Create(client, bar, 1, "Bar", "", ann, false);
  });
  TObject* const targets[] = {bar};
  EXPECT_THROW(app().DeleteInstances(targets), EIvcReferenceRestriction);

  struct Handler {
    std::vector<TObject*> instances;
    std::size_t references = 0;
    void refused(std::span<TObject* const> what, const TIvcReferenceDynArray& why) {
      instances.assign(what.begin(), what.end());
      references = why.size();
    }
  } handler;
  app().OnReferenceRestriction = TIvsReferenceRestrictionHandler::bind<&Handler::refused>(&handler);
  app().DeleteInstances(targets);
  EXPECT_THAT(handler.instances, ElementsAre(bar));
  EXPECT_GT(handler.references, 0u);
  EXPECT_TRUE(client.Contains(bar));
  EXPECT_EQ(client.Depth(), 0);

  // An object the user does not own and may not delete: refused by the
  // server before anything changes.
  TIvsConfigurationExplorerBar* foreign = domain.add(std::make_unique<TIvsConfigurationExplorerBar>());
  ASSERT_FALSE(client.GetInstanceRights(foreign) & ivcRightDelete);
  TObject* const theirs[] = {foreign};
  try {
    app().DeleteInstances(theirs);
    ADD_FAILURE() << "deleted what the user may not delete";
  } catch (const Exception& refused) {
    EXPECT_STREQ(refused.what(), kIvsDeleteDeniedMessage);
  }
  EXPECT_TRUE(domain.client.Contains(foreign));
  close();
}

} // namespace
} // namespace Ivra::Testing
