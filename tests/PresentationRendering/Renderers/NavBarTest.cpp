// The navigation and explorer bar renderers: groups in Order and re-sorted
// when an Order changes (also for a bar the server builds from stored group
// settings), a dragged group renumbering all in one commit, the pane's
// captions, selection and collapse, the explorer's group expansion, its
// 60-pixel scroll step and a group taking the rest of the height.
#include <QScrollBar>
#include <QToolButton>

#include <gmock/gmock.h>

#include "Frameworks/PresentationRendering/Renderers/NavBar.h"
#include "Frameworks/PresentationRendering/Widgets/NavBar.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/Bars.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "PresentationRendering/Support/PaneFixture.h"
#include "PresentationServer/Support/DomainStore.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;

// Puts one bar with its groups on the screen and looks up renderers through bar on demand, so the
// helpers may be used only once bar points to a bar that is being shown. Since showBar counts
// Order down, items runs in creation order while groups() runs in shown order: items[0] starts as
// the last group.
class BarRenderers : public PaneFixture {
protected:
  // A bar with one item per caption, each holding a leaf; Order counts down
  // so that the model's order is the reverse of the creation order.
  template <class Bar, class Item>
  TIvrBarRenderer* showBar(std::vector<std::string> captions, const std::function<void(Bar&)>& setUp = {}) {
    // Bar, groups and leaves are created in one change block. Three captions start the counter at
    // 3 and pre-decrement it, so "one" gets 2, "two" 1 and "three" 0, and the pane should read
    // three, two, one.
    serverChange([&] {
      auto made = std::make_unique<Bar>();
      // Runs before the bar is handed to insertForm, so properties set here are in place when the
      // renderer first meets the bar.
      if (setUp) setUp(*made);
      // The plain pointer is taken before the move, which leaves made null.
      bar = made.get();
      tree = insertForm(std::move(made));
      std::int32_t order = static_cast<std::int32_t>(captions.size());
      for (const std::string& caption : captions) {
        auto item = std::make_unique<Item>();
        item->SetParent(bar);
        item->Caption = caption;
        item->Order = --order;
        TIvpBarItem* raw = insert(std::move(item));
        raw->SetControl(server, insert(std::make_unique<TIvpControl>()));
        items.push_back(raw);
      }
    });
    reveal();
    auto* renderer = rendererOf<TIvrBarRenderer>(bar);
    EXPECT_NE(renderer, nullptr);
    // A known size makes header positions and group heights predictable. A function that returns a
    // value can't use ASSERT, so a missing renderer is skipped here and each caller asserts on the
    // returned pointer instead.
    if (renderer) renderer->Control()->resize(200, 400);
    pump();
    return renderer;
  }
  TIvrNavBar* navBar() const { return rendererOf<TIvrBarRenderer>(bar)->NavBar(); }
  TIvrNavBarGroup* groupOf(const TIvpBarItem* item) const { return rendererOf<TIvrBarRenderer>(bar)->GroupOf(item); }
  // Reads the captions from the widget rather than from the model, so it shows what the renderer
  // has really sorted.
  std::vector<std::string> groups() const {
    std::vector<std::string> captions;
    for (int i = 0; i < navBar()->GroupCount(); ++i) captions.push_back(navBar()->Group(i)->Caption.toStdString());
    return captions;
  }
  // The pump lets the click's effects reach the model before the caller checks it.
  void click(QWidget* widget) {
    const QPoint at = widget->rect().center();
    mouse(widget, QEvent::MouseButtonPress, at);
    mouse(widget, QEvent::MouseButtonRelease, at);
    pump();
  }

  TIvpContainer* bar = nullptr;
  std::vector<TIvpBarItem*> items;
};

TEST_F(BarRenderers, GroupsFollowOrderAndADraggedGroupRenumbersThemAll) {
  ASSERT_NE((showBar<TIvpExplorerBar, TIvpExplorerBarItem>({"one", "two", "three"})), nullptr);
  EXPECT_THAT(groups(), ElementsAre("three", "two", "one"));

  serverChange([&] {
    // "one" had Order 2, behind "three" with 0 and "two" with 1. At -1 it moves to the front
    // without the others being touched, which leaves a gap-free sequence neither required nor
    // restored.
    items[0]->Order = -1;
    server.Update(items[0]);
  });
  EXPECT_THAT(groups(), ElementsAre("one", "three", "two"));

  // "two" dragged by its caption onto the first group's caption.
  std::size_t commits = 0;
  // Counts completed commits and ignores the handler's other phases, which would otherwise raise
  // the count for a single change block.
  struct Counter {
    std::size_t* commits;
    void committed(TIvcStorage&, TIvcStorageCommitPhase phase, bool) {
      if (phase == TIvcStorageCommitPhase::ivcStorageCommitCompleted) ++*commits;
    }
  } counter{&commits};
  WrittenBack written(server, &TIvpExplorerBarItem::classRecord);
  QToolButton* from = groupOf(items[1])->Header;
  QToolButton* to = groupOf(items[0])->Header;
  // Both screen positions are taken before the press, so a header that moves during the drag does
  // not shift the target.
  const QPoint start = from->mapToGlobal(from->rect().center());
  const QPoint end = to->mapToGlobal(to->rect().center());
  // Registered just before the drag so that the earlier server change is not counted. Removal
  // below binds the same method and object again, and must come before counter goes out of scope.
  storage.AddCommittingHandler(TIvcStorageCommittingEvent::bind<&Counter::committed>(&counter));
  mouseAtScreen(from, QEvent::MouseButtonPress, start);
  mouseAtScreen(from, QEvent::MouseMove, end);
  mouseAtScreen(from, QEvent::MouseButtonRelease, end);
  pump();
  storage.RemoveCommittingHandler(TIvcStorageCommittingEvent::bind<&Counter::committed>(&counter));
  EXPECT_THAT(groups(), ElementsAre("two", "one", "three"));
  // The Orders before the drag were 1 for "two", -1 for "one" and 0 for "three". Renumbering from
  // 0 changes all three, hence three written objects although one group was dragged.
  EXPECT_EQ(items[1]->Order, 0);
  EXPECT_EQ(items[0]->Order, 1);
  EXPECT_EQ(items[2]->Order, 2);
  EXPECT_EQ(written.objects.size(), 3u);
  EXPECT_EQ(commits, 1u) << "one change block";
}

// The whole way from the stored group settings: the server builds the groups
// in whatever order the domain store hands them out; the bar shows them by
// their stored Order and re-sorts when one is edited.
TEST_F(BarRenderers, StoredGroupsShowInTheirStoredOrderAndFollowItsChanges) {
  DomainStore domain;
  TIvaUser* system = domain.user("system", static_cast<std::int32_t>(TIvcUser::ivcPrivilegeSystem));
  std::vector<TIvsConfigurationExplorerBarItem*> stored;
  domain.change([&] {
    TIvsConfigurationExplorerBar& settings = TIvsExplorerBar::CreateConfiguration(domain.client, 70, "Pane", "Main");
    // Order differs from both creation and id sequence: b 0, d 1, a 2, c 3 is the expected
    // display, so a bar that kept either of those sequences would fail.
    const std::pair<const char*, std::int32_t> groups[] = {{"a", 2}, {"b", 0}, {"c", 3}, {"d", 1}};
    std::int32_t id = 71;
    for (const auto& [caption, order] : groups)
      stored.push_back(TIvsExplorerBarItem::CreateConfiguration(domain.client, id++, &settings, caption, "Main",
                                                                nullptr, nullptr, order, true, false));
  });
  std::unique_ptr<TIvsMainForm> form;
  serverChange([&] {
    // The form reads its settings from the domain store, while the bar it builds lives in the
    // server's own store.
    form = std::make_unique<TIvsMainForm>(server, &domain.storage, system);
    auto made = std::make_unique<TIvsExplorerBar>(form->Application(), 70);
    // Setting bar by hand makes groups() work without showBar; items stays empty in this test.
    bar = made->Bar();
    form->SetContent(std::move(made));
  });
  EXPECT_THAT(groups(), ElementsAre("b", "d", "a", "c"));

  domain.change([&] {
    // stored[2] is "c". Going from 3 to -1 takes it from the last place to the first.
    stored[2]->Order = -1;
    domain.client.Update(stored[2]);
  });
  // The edit was made in the domain store, not through serverChange, so the test has to pump
  // before the bar can be read.
  pump();
  EXPECT_THAT(groups(), ElementsAre("c", "b", "d", "a"));
  // The form uses domain.storage and the system user, so it is destroyed while domain still
  // exists, and within a change block because its objects leave the server's store.
  serverChange([&] { form.reset(); });
}

TEST_F(BarRenderers, TheNavigationPaneSelectsAndCollapses) {
  TIvrBarRenderer* renderer = showBar<TIvpNavigationBar, TIvpNavigationBarItem>(
      {"one", "two"}, [](TIvpNavigationBar& pane) { pane.Collapsable = true; });
  ASSERT_NE(renderer, nullptr);
  auto* pane = static_cast<TIvpNavigationBar*>(bar);
  WrittenBack written(server, &TIvpNavigationBar::classRecord);

  // The recorder is already in place here, so an echo of the server's own selection would show up
  // in written.
  serverChange([&] {
    pane->SelectedItem = items[1];
    server.Update(pane);
  });
  EXPECT_EQ(navBar()->ActiveGroup(), groupOf(items[1]));
  EXPECT_TRUE(written.objects.empty()) << "the server's selection is not echoed";

  click(groupOf(items[0])->Header);
  EXPECT_EQ(pane->SelectedItem, items[0]);
  // Visibility is asked relative to the bar, so the answer does not depend on whether the windows
  // above it are shown.
  EXPECT_TRUE(rendererOf(items[0]->Control)->Control()->isVisibleTo(navBar()));
  EXPECT_FALSE(rendererOf(items[1]->Control)->Control()->isVisibleTo(navBar()));

  navBar()->SetCollapsed(true);
  pump();
  EXPECT_TRUE(pane->Collapsed);
  EXPECT_EQ(navBar()->width(), TIvrNavBar::kCollapsedWidth);
  // One write comes from the click and one from the collapse; the server's selection added none.
  EXPECT_THAT(written.objects, ElementsAre(pane, pane));
}

TEST_F(BarRenderers, APaneWithBehaviourOneShowsNeitherCaptionsNorOverflow) {
  ASSERT_NE((showBar<TIvpNavigationBar, TIvpNavigationBarItem>(
                {"one"}, [](TIvpNavigationBar& pane) { pane.Behaviour = 1; })),
            nullptr);
  // Behaviour was set before the bar was inserted, so this checks the renderer's initial set-up
  // and not its reaction to a change.
  EXPECT_FALSE(navBar()->ShowCaptions());
  EXPECT_FALSE(navBar()->ShowOverflowPanel());
  EXPECT_FALSE(groupOf(items[0])->Header->isVisibleTo(navBar()));
}

TEST_F(BarRenderers, ExplorerGroupsOpenAndCloseByHandAndScrollBySixtyPixels) {
  std::vector<std::string> captions(12, "group");
  ASSERT_NE((showBar<TIvpExplorerBar, TIvpExplorerBarItem>(captions)), nullptr);
  auto* item = static_cast<TIvpExplorerBarItem*>(items[0]);
  WrittenBack written(server, &TIvpExplorerBarItem::classRecord);
  click(groupOf(item)->Header);
  EXPECT_TRUE(item->Collapsed);
  click(groupOf(item)->Header);
  EXPECT_FALSE(item->Collapsed);
  // Opening and closing are written separately, so the same item appears twice.
  EXPECT_THAT(written.objects, ElementsAre(item, item));

  // Twelve captions of 24 pixels alone need 288, at least 188 more than this height. The assertion
  // on the maximum makes sure that a 60-pixel step is not cut short by the end of the range.
  navBar()->resize(200, 100);
  QScrollBar* scroll = navBar()->ScrollBar();
  ASSERT_GT(scroll->maximum(), 120);
  scroll->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(scroll->value(), 60);
  scroll->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(scroll->value(), 0);
}

TEST_F(BarRenderers, AGroupThatOccupiesTheRestTakesTheRemainingHeight) {
  ASSERT_NE((showBar<TIvpExplorerBar, TIvpExplorerBarItem>({"fixed", "rest"})), nullptr);
  serverChange([&] {
    // The flag decides, not the caption: items[0] is captioned "fixed" but is the group that takes
    // the rest, and items[1] keeps its own height.
    items[0]->OccupyRestSpace = true;
    server.Update(items[0]);
  });
  navBar()->resize(200, 400);
  QWidget* rest = rendererOf(items[0])->Control();
  QWidget* fixed = rendererOf(items[1])->Control();
  // Two captions of 24 pixels and the fixed group's 20 leave 332.
  EXPECT_EQ(fixed->height(), 20);
  EXPECT_EQ(rest->height(), 400 - 2 * 24 - 20);
}

} // namespace
} // namespace Ivra::Testing
