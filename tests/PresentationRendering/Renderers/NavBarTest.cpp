// The navigation and explorer bar renderers: groups in Order and re-sorted
// when an Order changes, a dragged group renumbering all in one commit, the
// pane's captions, selection and collapse, the explorer's group expansion,
// its 60-pixel scroll step and a group taking the rest of the height.
#include <QScrollBar>
#include <QToolButton>

#include <gmock/gmock.h>

#include "Frameworks/PresentationRendering/Renderers/NavBar.h"
#include "Frameworks/PresentationRendering/Widgets/NavBar.h"
#include "PresentationRendering/Support/PaneFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;

class BarRenderers : public PaneFixture {
protected:
  // A bar with one item per caption, each holding a leaf; Order counts down
  // so that the model's order is the reverse of the creation order.
  template <class Bar, class Item>
  TIvrBarRenderer* showBar(std::vector<std::string> captions, const std::function<void(Bar&)>& setUp = {}) {
    serverChange([&] {
      auto made = std::make_unique<Bar>();
      if (setUp) setUp(*made);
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
    if (renderer) renderer->Control()->resize(200, 400);
    pump();
    return renderer;
  }
  TIvrNavBar* navBar() const { return rendererOf<TIvrBarRenderer>(bar)->NavBar(); }
  TIvrNavBarGroup* groupOf(const TIvpBarItem* item) const { return rendererOf<TIvrBarRenderer>(bar)->GroupOf(item); }
  std::vector<std::string> groups() const {
    std::vector<std::string> captions;
    for (int i = 0; i < navBar()->GroupCount(); ++i) captions.push_back(navBar()->Group(i)->Caption.toStdString());
    return captions;
  }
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
    items[0]->Order = -1;
    server.Update(items[0]);
  });
  EXPECT_THAT(groups(), ElementsAre("one", "three", "two"));

  // "two" dragged by its caption onto the first group's caption.
  std::size_t commits = 0;
  struct Counter {
    std::size_t* commits;
    void committed(TIvcStorage&, TIvcStorageCommitPhase phase, bool) {
      if (phase == TIvcStorageCommitPhase::ivcStorageCommitCompleted) ++*commits;
    }
  } counter{&commits};
  WrittenBack written(server, &TIvpExplorerBarItem::classRecord);
  QToolButton* from = groupOf(items[1])->Header;
  QToolButton* to = groupOf(items[0])->Header;
  const QPoint start = from->mapToGlobal(from->rect().center());
  const QPoint end = to->mapToGlobal(to->rect().center());
  storage.AddCommittingHandler(TIvcStorageCommittingEvent::bind<&Counter::committed>(&counter));
  mouseAtScreen(from, QEvent::MouseButtonPress, start);
  mouseAtScreen(from, QEvent::MouseMove, end);
  mouseAtScreen(from, QEvent::MouseButtonRelease, end);
  pump();
  storage.RemoveCommittingHandler(TIvcStorageCommittingEvent::bind<&Counter::committed>(&counter));
  EXPECT_THAT(groups(), ElementsAre("two", "one", "three"));
  EXPECT_EQ(items[1]->Order, 0);
  EXPECT_EQ(items[0]->Order, 1);
  EXPECT_EQ(items[2]->Order, 2);
  EXPECT_EQ(written.objects.size(), 3u);
  EXPECT_EQ(commits, 1u) << "one change block";
}

TEST_F(BarRenderers, TheNavigationPaneSelectsAndCollapses) {
  TIvrBarRenderer* renderer = showBar<TIvpNavigationBar, TIvpNavigationBarItem>(
      {"one", "two"}, [](TIvpNavigationBar& pane) { pane.Collapsable = true; });
  ASSERT_NE(renderer, nullptr);
  auto* pane = static_cast<TIvpNavigationBar*>(bar);
  WrittenBack written(server, &TIvpNavigationBar::classRecord);

  serverChange([&] {
    pane->SelectedItem = items[1];
    server.Update(pane);
  });
  EXPECT_EQ(navBar()->ActiveGroup(), groupOf(items[1]));
  EXPECT_TRUE(written.objects.empty()) << "the server's selection is not echoed";

  click(groupOf(items[0])->Header);
  EXPECT_EQ(pane->SelectedItem, items[0]);
  EXPECT_TRUE(rendererOf(items[0]->Control)->Control()->isVisibleTo(navBar()));
  EXPECT_FALSE(rendererOf(items[1]->Control)->Control()->isVisibleTo(navBar()));

  navBar()->SetCollapsed(true);
  pump();
  EXPECT_TRUE(pane->Collapsed);
  EXPECT_EQ(navBar()->width(), TIvrNavBar::kCollapsedWidth);
  EXPECT_THAT(written.objects, ElementsAre(pane, pane));
}

TEST_F(BarRenderers, APaneWithBehaviourOneShowsNeitherCaptionsNorOverflow) {
  ASSERT_NE((showBar<TIvpNavigationBar, TIvpNavigationBarItem>(
                {"one"}, [](TIvpNavigationBar& pane) { pane.Behaviour = 1; })),
            nullptr);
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
  EXPECT_THAT(written.objects, ElementsAre(item, item));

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
