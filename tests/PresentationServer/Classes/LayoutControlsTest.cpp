// Splitters, page lists, explorer bars and static text through the
// renderer's eyes: parts held and replaced, bar positions and tab positions
// kept in step with their stored configurations (and damaged stored values
// left unread), the activation moving as pages close and hide, bar groups
// following their configurations, and clickable text lines.
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/Bars.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/Forms.h"
#include "Frameworks/Presentation/Classes/Icons.h"
#include "Frameworks/Presentation/Classes/Pages.h"
#include "Frameworks/Presentation/Classes/Splitters.h"
#include "Frameworks/PresentationServer/Classes/Bars.h"
#include "Frameworks/PresentationServer/Classes/EditControls.h"
#include "Frameworks/PresentationServer/Classes/Pages.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"
#include "Frameworks/PresentationServer/Classes/Splitters.h"
#include "PresentationServer/Support/FormFixture.h"
#include "PresentationServer/Support/TestControls.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

// The splitter, explorer bar and static text tests use this fixture directly and PageListTest
// builds on it, so a change here reaches the page list tests too.
class LayoutControlsTest : public FormFixture {
protected:
  // The count belongs to a class, not to one instance, and it keeps growing. A test takes it
  // before a step and compares afterwards, so a change to another instance of the same class in
  // between would spoil the result.
  std::size_t changesOf(TClass cls) const { return told(cls, TIvcInstanceState::ivcInstanceChanged); }
};

// --- splitters ---

TEST_F(LayoutControlsTest, SplitterPartsAreReplacedReleasedAndTakenAlong) {
  // The arguments 0, 1 and true come back below as Orientation, Alignment and Resizable. The
  // closing 0 is the configuration id, here meaning that nothing is bound.
  auto* splitter = show<TIvsSplitter>([&] { return std::make_unique<TIvsSplitter>(app(), 0, 1, true, 0); });
  TIvpSplitter* bar = splitter->Splitter();
  EXPECT_EQ(bar->Orientation, 0);
  EXPECT_EQ(bar->Alignment, 1);
  EXPECT_TRUE(bar->Resizable);

  TIvpControl* first = nullptr;
  TIvpControl* second = nullptr;
  // The definitions are noted before the controls are moved into the splitter, because left and
  // right are empty afterwards. The panel gets a label of its own so that freeing the second part
  // has a nested control to take along.
  serverChange([&] {
    auto left = std::make_unique<TestLabel>(app());
    auto right = std::make_unique<TestPanel>(app());
    first = left->Definition();
    second = right->Definition();
    right->SetContent(std::make_unique<TestLabel>(app()));
    splitter->SetFirstControl(std::move(left));
    splitter->SetSecondControl(std::move(right));
  });
  EXPECT_EQ(bar->FirstControl, first);
  EXPECT_EQ(bar->SecondControl, second);
  EXPECT_EQ(first->Parent, bar);

  // The same part again changes nothing.
  const std::size_t before = changesOf(&TIvpSplitter::classRecord);
  // The temporary unique_ptr claims a control that the splitter already owns. The setter therefore
  // has to recognise the same pointer and keep the control; treating it as a replacement would
  // free the part just handed in.
  serverChange([&] { splitter->SetFirstControl(std::unique_ptr<TIvsControl>(splitter->FirstControl())); });
  EXPECT_EQ(changesOf(&TIvpSplitter::classRecord), before);

  // A new first part: the old one is freed and its definition deleted.
  serverChange([&] { splitter->SetFirstControl(std::make_unique<TestLabel>(app())); });
  EXPECT_FALSE(live(first));
  EXPECT_TRUE(live(bar->FirstControl));

  // A part freed by someone else is forgotten, and its slot left for the renderer to clear.
  serverChange([&] { delete splitter->SecondControl(); });
  EXPECT_EQ(splitter->SecondControl(), nullptr);
  // By now second is the address of a deleted definition, so it is passed to live() for the check
  // and not dereferenced.
  EXPECT_FALSE(live(second));

  // Freeing the splitter takes the rest along (TearDown finds nothing left).
  serverChange([&] { form->SetContent(nullptr); });
  // The form's own definition is the one control left, which covers the bar, the replacement label
  // and the label nested in the panel in a single check.
  EXPECT_THAT(liveOf<TIvpControl>(), ElementsAre(form->Form()));
}

TEST_F(LayoutControlsTest, ABoundSplitterWritesTheDraggedPositionBackAndRestoresIt) {
  auto stored = std::make_unique<TIvsConfigurationSplitter>();
  // Negative shares are valid. What gets refused is the magnitude, as with 1.0 and -1.5 in the
  // next test.
  stored->Position = -0.3;
  TIvsConfigurationSplitter* configuration = configure(41, std::move(stored));

  // The id 41 ties the splitter to the configuration stored above, which has to exist first for
  // -0.3 to be restored on creation.
  auto* splitter = show<TIvsSplitter>([&] { return std::make_unique<TIvsSplitter>(app(), 1, 0, true, 41); });
  TIvpSplitter* bar = splitter->Splitter();
  EXPECT_EQ(bar->Position, -0.3) << "restored from the configuration";

  // writeBack plays the renderer: the change lands on the definition, and the server side has to
  // carry it into the configuration.
  writeBack(bar, [](TIvpSplitter& s) { s.Position = -0.45; });
  EXPECT_EQ(configuration->Position, -0.45) << "the drag is stored";

  const std::size_t before = changesOf(&TIvpSplitter::classRecord);
  edit(configuration, [](TIvsConfigurationSplitter& c) { c.Position = 0.2; });
  EXPECT_EQ(bar->Position, 0.2) << "the stored value moves the bar";
  // One stored edit gives one change of the bar. A higher count would mean that the new position
  // was posted more than once.
  EXPECT_EQ(changesOf(&TIvpSplitter::classRecord), before + 1);

  // The next run's splitter starts where the user left it.
  writeBack(bar, [](TIvpSplitter& s) { s.Position = 0.6; });
  serverChange([&] { form->SetContent(nullptr); });
  // The first splitter is gone by now, so 0.6 can reach the new one through the configuration
  // alone.
  splitter = show<TIvsSplitter>([&] { return std::make_unique<TIvsSplitter>(app(), 1, 0, true, 41); });
  EXPECT_EQ(splitter->Splitter()->Position, 0.6);

  // Without its configuration the splitter keeps its position and follows nothing.
  forget(configuration);
  EXPECT_EQ(splitter->Configuration(), nullptr);
  // With no configuration left to write to, the position still has to arrive in the splitter
  // itself, which is why Position() is asked here.
  writeBack(splitter->Splitter(), [](TIvpSplitter& s) { s.Position = -0.1; });
  EXPECT_EQ(splitter->Position(), -0.1);
}

TEST_F(LayoutControlsTest, StoredSplitterPositionsThatAreNoShareAreNeitherRestoredNorStored) {
  const double infinity = std::numeric_limits<double>::infinity();
  // NaN needs its own case because every ordered comparison with it is false, so a check written
  // as "refuse when too large" would let it pass. The value 1.0 sits exactly on the excluded
  // limit, and 300.0 looks like a size in pixels.
  const double damaged[] = {std::numeric_limits<double>::quiet_NaN(), infinity, -infinity, 1.0, -1.5, 300.0};
  std::int32_t id = 50;
  for (const double value : damaged) {
    SCOPED_TRACE(value);
    auto stored = std::make_unique<TIvsConfigurationSplitter>();
    stored->Position = value;
    // The id is raised before use, so the six rounds run with 51 to 56 and none finds the
    // configuration of an earlier round. The lambda below captures id by reference and sees the
    // raised value.
    TIvsConfigurationSplitter* configuration = configure(++id, std::move(stored));
    auto* splitter = show<TIvsSplitter>([&] { return std::make_unique<TIvsSplitter>(app(), 0, 0, true, id); });
    TIvpSplitter* bar = splitter->Splitter();
    // A refused value leaves the bar at 0, the position it has when nothing was restored.
    EXPECT_EQ(bar->Position, 0);

    // A share the user drags is stored over the damaged value ...
    writeBack(bar, [](TIvpSplitter& s) { s.Position = -0.25; });
    EXPECT_EQ(configuration->Position, -0.25);
    // ... a damaged value stored later leaves the bar where it is ...
    edit(configuration, [&](TIvsConfigurationSplitter& c) { c.Position = value; });
    EXPECT_EQ(bar->Position, -0.25);
    // ... and a pixel size from the renderer does not replace a stored share.
    edit(configuration, [](TIvsConfigurationSplitter& c) { c.Position = 0.5; });
    writeBack(bar, [](TIvpSplitter& s) { s.Position = 120.0; });
    // The 120.0 is refused on the way back, so the 0.5 from the edit just before survives.
    EXPECT_EQ(configuration->Position, 0.5);
    serverChange([&] { form->SetContent(nullptr); });
  }
}

// --- page lists ---

class PageListTest : public LayoutControlsTest {
protected:
  // A list of `count` pages with Orders 0..count-1, the first active.
  void makeList(int count, std::uint8_t flags = ivsPageListFreeClosedPages, std::int32_t configurationId = 0) {
    // The last argument, 1, comes back as the definition's Behaviour, which the tab position test
    // checks.
    list = show<TIvsPageList>([&] { return std::make_unique<TIvsPageList>(app(), configurationId, flags, 1); });
    // The handler is bound before the first page is activated, so that activation is counted as
    // well. Tests that check the count set it to 0 after makeList.
    list->OnActivePageChanged = TIvsPageListEvent::bind<&PageListTest::activated>(this);
    serverChange([&] {
      for (int i = 0; i < count; ++i) {
        TIvsPage& page = TIvsPage::Create(*list, "Page " + std::to_string(i), nullptr);
        page.SetContent(std::make_unique<TestLabel>(app()));
        pages.push_back(&page);
      }
      // A list made with count 0 has no pages[0] to activate, so the call is skipped and no page
      // is active.
      if (count) list->SetActivePage(pages[0]);
    });
  }
  void activated(TIvsPageList& sender) {
    EXPECT_EQ(&sender, list);
    ++activations;
  }
  // The order of the active page, -1 for none; the model must agree.
  int active() const {
    // The result is an Order, not an index into pages. Each call also checks that the definition
    // names the same page as the server's list, so using active() tests both sides at once.
    TIvsPage* page = list->ActivePage();
    EXPECT_EQ(list->PageListDefinition()->ActivePage, page ? page->Page() : nullptr);
    return page ? page->GetOrder() : -1;
  }

  TIvsPageList* list = nullptr;
  // These pointers do not own the pages, and closing a page does not remove its entry. Where
  // closed pages are freed, the entry dangles and must not be used again.
  std::vector<TIvsPage*> pages;
  int activations = 0;
};

TEST_F(PageListTest, ClosingTheActivePageActivatesItsNeighbour) {
  // activeAfter is an Order, and Orders are not renumbered after a close. Closing page 1 of 0, 1,
  // 2, 3 leaves 0, 2, 3 with 2 active; closing page 3 leaves 0, 1, 2, again with 2 active.
  struct Case {
    const char* name;
    int count;
    int closed;
    int activeAfter;
  };
  const Case cases[] = {
      {"a middle page hands over to the next", 4, 1, 2},
      {"the last page hands over to the previous", 4, 3, 2},
      {"the only page leaves none active", 1, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The entries of the round before point to pages that went with their list, and makeList
    // appends, so old entries would shift the indexes.
    pages.clear();
    makeList(c.count);
    serverChange([&] { list->SetActivePage(pages[c.closed]); });
    // The definition is fetched before the close request because the page, and with it
    // pages[c.closed], is freed while the request is handled.
    TIvpPage* closed = pages[c.closed]->Page();
    post<TIvpCloseQueryEvent>(closed);
    EXPECT_FALSE(live(closed));
    EXPECT_EQ(list->Pages().Count(), static_cast<std::size_t>(c.count - 1));
    EXPECT_EQ(active(), c.activeAfter);
    serverChange([&] { form->SetContent(nullptr); });
  }
}

// Pages added after others were closed (as a controller opens pages by id
// without closing any) still hand the activation on when they close: a new
// page goes after every page there is.
TEST_F(PageListTest, APageAddedAfterACloseStillHandsTheActivationOn) {
  makeList(2);
  post<TIvpCloseQueryEvent>(pages[0]->Page());
  TIvsPage* added = nullptr;
  serverChange([&] {
    added = &TIvsPage::Create(*list, "Added", nullptr);
    list->SetActivePage(added);
  });
  // After the close one page is left, with Order 1. An Order taken from the number of pages would
  // also be 1 and tie with it, so the new page has to be strictly greater.
  EXPECT_GT(added->GetOrder(), pages[1]->GetOrder());
  post<TIvpCloseQueryEvent>(added->Page());
  EXPECT_EQ(list->ActivePage(), pages[1]);
  EXPECT_EQ(active(), pages[1]->GetOrder());
}

TEST_F(PageListTest, EachListTakesTheCloseRequestsOfItsOwnPagesOnly) {
  // Two lists side by side: one keeps its closed pages, the other frees them.
  auto* splitter = show<TIvsSplitter>([&] { return std::make_unique<TIvsSplitter>(app(), 0, 0, true, 0); });
  TIvsPageList* keeping = nullptr;
  TIvsPageList* freeing = nullptr;
  serverChange([&] {
    // Flags of 0 leave out ivsPageListFreeClosedPages. The variable made is empty after the move
    // and can be filled again for the second list.
    auto made = std::make_unique<TIvsPageList>(app(), 0, 0, 0);
    keeping = made.get();
    splitter->SetFirstControl(std::move(made));
    made = std::make_unique<TIvsPageList>(app(), 0, ivsPageListFreeClosedPages, 0);
    freeing = made.get();
    splitter->SetSecondControl(std::move(made));
    TIvsPage::Create(*keeping, "Kept", nullptr);
    TIvsPage::Create(*freeing, "Freed", nullptr);
  });
  // The indexes rely on liveOf giving the pages in the order they were created, "Kept" before
  // "Freed".
  TIvpPage* kept = liveOf<TIvpPage>()[0];
  TIvpPage* freed = liveOf<TIvpPage>()[1];

  post<TIvpCloseQueryEvent>(kept);
  EXPECT_TRUE(live(kept));
  // The list that keeps its page must still take the request out of the store, or it would stay
  // there unanswered.
  EXPECT_THAT(stored<TIvpCloseQueryEvent>(), IsEmpty());
  post<TIvpCloseQueryEvent>(freed);
  EXPECT_FALSE(live(freed));
  EXPECT_EQ(keeping->Pages().Count(), 1u);
  EXPECT_EQ(freeing->Pages().Count(), 0u);
}

TEST_F(PageListTest, HidingMovesTheActivationAndShowingAPageWhileNoneIsActiveActivatesIt) {
  makeList(3);
  activations = 0;
  writeBack(pages[0]->Page(), [](TIvpPage& p) { p.Hidden = true; });
  EXPECT_EQ(active(), 1);
  writeBack(pages[1]->Page(), [](TIvpPage& p) { p.Hidden = true; });
  EXPECT_EQ(active(), 2) << "hidden pages are passed over";
  writeBack(pages[2]->Page(), [](TIvpPage& p) { p.Hidden = true; });
  EXPECT_EQ(active(), -1);
  // The three steps are 0 to 1, 1 to 2, and 2 to none; losing the last active page counts as an
  // activation change too.
  EXPECT_EQ(activations, 3);

  // Another change of a hidden page is no showing.
  writeBack(pages[2]->Page(), [](TIvpPage& p) { p.Caption = "Renamed"; });
  EXPECT_EQ(active(), -1);
  writeBack(pages[1]->Page(), [](TIvpPage& p) { p.Hidden = false; });
  EXPECT_EQ(active(), 1);
  // Showing another page while one is active changes nothing.
  writeBack(pages[0]->Page(), [](TIvpPage& p) { p.Hidden = false; });
  EXPECT_EQ(active(), 1);
  // The fourth call comes from showing page 1 while none was active. Renaming page 2 and showing
  // page 0 added nothing.
  EXPECT_EQ(activations, 4);
}

TEST_F(PageListTest, TheUsersChoiceBecomesTheActivePageAndLosesItsHighlight) {
  makeList(3);
  // The highlight is set before the page is chosen, so that there is something for the activation
  // to clear.
  writeBack(pages[2]->Page(), [](TIvpPage& p) { p.Highlighted = true; });
  activations = 0;
  writeBack(list->PageListDefinition(), [&](TIvpPageList& l) { l.ActivePage = pages[2]->Page(); });
  EXPECT_EQ(active(), 2);
  EXPECT_FALSE(pages[2]->Page()->Highlighted);
  EXPECT_EQ(activations, 1);
  // The server's own choice once more: nothing happens.
  serverChange([&] { list->SetActivePage(pages[2]); });
  EXPECT_EQ(activations, 1);
}

TEST_F(PageListTest, TheTabPositionFollowsItsConfigurationBothWays) {
  auto stored = std::make_unique<TIvsConfigurationPageList>();
  stored->PagesPosition = 2;
  TIvsConfigurationPageList* configuration = configure(61, std::move(stored));
  // Two flags are set and auto-activation is left out, so the checks below would notice flags that
  // are swapped or always on.
  makeList(1, ivsPageListAllowPagesReorder | ivsPageListAllowMarkActivePage, 61);
  TIvpPageList* tabs = list->PageListDefinition();
  EXPECT_TRUE(tabs->AllowPagesReorder);
  EXPECT_FALSE(tabs->AllowPagesAutoActivate);
  EXPECT_TRUE(tabs->AllowMarkActivePage);
  EXPECT_EQ(tabs->Behaviour, 1);
  // The stored numbers map to the renderer's enumeration: 2 is Left here, and further down 1 is
  // Bottom and Right is written back as 3.
  EXPECT_EQ(tabs->PagesPosition, TIvpPagesPosition::Left);

  edit(configuration, [](TIvsConfigurationPageList& c) { c.PagesPosition = 1; });
  EXPECT_EQ(tabs->PagesPosition, TIvpPagesPosition::Bottom);
  // A stored value no renderer knows is left unread.
  edit(configuration, [](TIvsConfigurationPageList& c) { c.PagesPosition = 9; });
  EXPECT_EQ(tabs->PagesPosition, TIvpPagesPosition::Bottom);
  writeBack(tabs, [](TIvpPageList& l) { l.PagesPosition = TIvpPagesPosition::Right; });
  EXPECT_EQ(configuration->PagesPosition, 3);

  forget(configuration);
  EXPECT_EQ(list->Configuration(), nullptr);
}

TEST_F(PageListTest, AStoredTabPositionOutOfRangeIsNotRestored) {
  auto stored = std::make_unique<TIvsConfigurationPageList>();
  stored->PagesPosition = 200;
  configure(62, std::move(stored));
  // The list has no pages and no flags, so the position is all that is tested; with 200 refused it
  // stays at Top.
  makeList(0, 0, 62);
  EXPECT_EQ(list->PageListDefinition()->PagesPosition, TIvpPagesPosition::Top);
}

// --- explorer bars ---

TEST_F(LayoutControlsTest, ProgramAddedGroupsGoInOrderAndLeaveWithTheirBar) {
  auto* bar = show<TIvsExplorerBar>([&] { return std::make_unique<TIvsExplorerBar>(app(), 0); });
  serverChange([&] {
    TIvsExplorerBarItem::Create(*bar, "Status", nullptr).SetContent(std::make_unique<TestLabel>(app()));
    TIvsExplorerBarItem::Create(*bar, "Settings", nullptr);
  });
  const std::vector<TIvpExplorerBarItem*> groups = liveOf<TIvpExplorerBarItem>();
  ASSERT_THAT(groups, SizeIs(2));
  EXPECT_EQ(groups[0]->Caption, "Status");
  EXPECT_EQ(groups[0]->Order, 0);
  EXPECT_EQ(groups[1]->Order, 1);
  EXPECT_EQ(groups[1]->Parent, bar->Bar());
  EXPECT_THROW((void)bar->ItemControl(1), EAssertionFailed) << "no configuration to look in";
  serverChange([&] { form->SetContent(nullptr); });
  EXPECT_THAT(liveOf<TIvpControl>(), ElementsAre(form->Form()));
}

TEST_F(LayoutControlsTest, BoundGroupsFollowTheirConfigurationsAndWriteTheUsersChangesBack) {
  TIvaIcon* picture = domain.add(TIvaBinaryObject::CreateFromResource<TIvaIcon>("Ivra.Application.User"));
  TIvsConfigurationExplorerBar& settings = TIvsExplorerBar::CreateConfiguration(domain.client, 70, "Pane", "Main");
  // No icon object is given, only a class record, so the group has to show the icon of that class.
  // The last arguments become Order 0, Collapsable and Collapsed.
  TIvsConfigurationExplorerBarItem* state = TIvsExplorerBarItem::CreateConfiguration(
      domain.client, 71, &settings, "State", "Main", nullptr, &TIvsConfigurationObjectId::classRecord, 0, true, true);
  // An id of 0 means that no configuration is wanted: the call returns null, and the bar below
  // still finds a single group.
  EXPECT_EQ(TIvsExplorerBarItem::CreateConfiguration(domain.client, 0, &settings, "None", "", nullptr, nullptr, 0,
                                                     false, false),
            nullptr);
  pump();

  auto* bar = show<TIvsExplorerBar>([&] { return std::make_unique<TIvsExplorerBar>(app(), 70); });
  // This has to be an ASSERT because the next line indexes the result, which would be out of
  // bounds with no group.
  ASSERT_THAT(liveOf<TIvpExplorerBarItem>(), SizeIs(1));
  TIvpExplorerBarItem* first = liveOf<TIvpExplorerBarItem>()[0];
  EXPECT_EQ(first->Caption, "State");
  EXPECT_TRUE(first->Collapsable);
  EXPECT_TRUE(first->Collapsed);
  EXPECT_EQ(first->Parent, bar->Bar());
  TIvpIcon* classIcon = nullptr;
  serverChange([&] { classIcon = app().ResourceIconManager().GetIcon(kIvsConfigurationObjectIdIcon, false); });
  // The icon manager shares one icon per name and overlay, so comparing pointers is enough to
  // prove that the group uses the class icon.
  EXPECT_EQ(first->Icon, classIcon) << "the icon of the configured class";
  EXPECT_EQ(bar->ItemControl(71).Group(), first);
  serverChange([&] { bar->ItemControl(71).SetContent(std::make_unique<TestLabel>(app())); });

  // A group configuration stored later is a new group, with its own icon.
  TIvsConfigurationExplorerBarItem* events = TIvsExplorerBarItem::CreateConfiguration(
      domain.client, 72, &settings, "Events", "Main", picture, nullptr, 1, false, false);
  pump();
  ASSERT_THAT(liveOf<TIvpExplorerBarItem>(), SizeIs(2));
  TIvpExplorerBarItem* second = bar->ItemControl(72).Group();
  ASSERT_NE(second->Icon, nullptr);
  // The data is compared, not the pointer: picture is the stored object, while the group refers to
  // its counterpart in the presentation store.
  EXPECT_THAT(second->Icon->Data, testing::ElementsAreArray(picture->Data));

  // Edited configurations show at once; the user's collapsing and moving are stored.
  const std::size_t before = changesOf(&TIvpExplorerBarItem::classRecord);
  edit(events, [](TIvsConfigurationExplorerBarItem& c) { c.Caption = "Event log"; });
  EXPECT_EQ(second->Caption, "Event log");
  // The count covers both groups, so before + 1 also shows that editing one configuration did not
  // touch the other group.
  EXPECT_EQ(changesOf(&TIvpExplorerBarItem::classRecord), before + 1);
  // Both fields change in one write, and each has to reach the configuration.
  writeBack(first, [](TIvpExplorerBarItem& g) {
    g.Collapsed = false;
    g.Order = 5;
  });
  EXPECT_FALSE(state->Collapsed);
  EXPECT_EQ(state->Order, 5);

  // Deleting a group configuration removes its group and the group's content.
  forget(state);
  EXPECT_THAT(liveOf<TIvpExplorerBarItem>(), ElementsAre(second));
  EXPECT_THAT(liveOf<TIvpStatusItem>(), IsEmpty());
}

// --- static text ---

TEST_F(LayoutControlsTest, StaticTextLinesAreClickableOnlyWhileAHandlerIsSet) {
  struct Clicks {
    std::vector<std::int32_t> lines;
    void clicked(std::int32_t line) { lines.push_back(line); }
  } clicks;
  auto* text = show<TIvsStaticText>(
      [&] { return std::make_unique<TIvsStaticText>(app(), "first\nsecond\nthird", TIvpStaticTextType::Error); });
  TIvpStaticText* shown = text->StaticText();
  EXPECT_EQ(shown->TextType, TIvpStaticTextType::Error);
  EXPECT_TRUE(shown->ReadOnly);

  const std::size_t before = changesOf(&TIvpStaticText::classRecord);
  const auto handler = TIvsStaticTextClickEvent::bind<&Clicks::clicked>(&clicks);
  // Setting the handler turns ReadOnly from true to false and posts one change. Setting it again
  // leaves ReadOnly false and must post nothing, hence before + 1 for two calls.
  serverChange([&] { text->SetOnClick(handler); });
  serverChange([&] { text->SetOnClick(handler); });
  EXPECT_FALSE(shown->ReadOnly);
  EXPECT_EQ(changesOf(&TIvpStaticText::classRecord), before + 1) << "posted only when ReadOnly changes";

  post<TIvpStaticTextClickEvent>(shown, 2);
  EXPECT_THAT(clicks.lines, ElementsAre(2));

  // An empty event removes the handler, which makes the text read-only again.
  serverChange([&] { text->SetOnClick({}); });
  EXPECT_TRUE(shown->ReadOnly);
  post<TIvpStaticTextClickEvent>(shown, 0);
  EXPECT_THAT(clicks.lines, ElementsAre(2)) << "a late click is taken and dropped";
}

} // namespace
} // namespace Ivra::Testing
