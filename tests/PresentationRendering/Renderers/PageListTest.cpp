// The page list renderer: pages in Order with hidden ones tab-less, the
// page the user picks written back and the server's never echoed, pages
// added and closed, blinking highlights, tab widths, the hover preview and
// a list whose tabs are hidden.
#include <QCursor>
#include <QTabBar>

#include <gmock/gmock.h>

#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/PresentationRendering/Renderers/PageList.h"
#include "Frameworks/PresentationRendering/Widgets/PageControl.h"
#include "PresentationRendering/Support/PaneFixture.h"

namespace Ivra::Testing {
namespace {

using testing::ElementsAre;

// Shows one page list and finds its widgets through the model objects. Tests name pages by
// creation index, while tabs are numbered in Order, so an index into pages must go through sheetOf
// and PageIndex before it can address a tab.
class PageListRenderer : public PaneFixture {
protected:
  // A list of pages with these captions, Order counting down so that the
  // model's order is the reverse of the creation order.
  TIvrPageListRenderer* showList(std::vector<std::string> captions, std::uint8_t behaviour = 0,
                                 bool reorder = true, bool autoActivate = false) {
    serverChange([&] {
      auto made = std::make_unique<TIvpPageList>(behaviour, reorder, autoActivate, true);
      list = made.get();
      tree = insertForm(std::move(made));
      std::int32_t order = static_cast<std::int32_t>(captions.size());
      for (const std::string& caption : captions) {
        auto page = std::make_unique<TIvpPage>(list);
        page->Caption = caption;
        page->Order = --order;
        pages.push_back(insert(std::move(page)));
      }
      // The first page created becomes active although its Order puts its tab last, so a renderer
      // that simply activated the first tab would be noticed. An empty list gets a null active
      // page.
      list->ActivePage = pages.empty() ? nullptr : pages.front();
      server.Update(list);
    });
    reveal();
    auto* renderer = rendererOf<TIvrPageListRenderer>(list);
    EXPECT_NE(renderer, nullptr);
    if (renderer) renderer->Control()->resize(400, 300);
    return renderer;
  }
  TIvrPageControl* control() const { return rendererOf<TIvrPageListRenderer>(list)->PageControl(); }
  TIvrTabSheet* sheetOf(const TIvpPage* page) const {
    // A page without a renderer gives null, which callers that dereference the sheet must rule out
    // by using pages that are shown.
    auto* renderer = rendererOf<TIvrPageRenderer>(page);
    return renderer ? renderer->Sheet() : nullptr;
  }
  // Tab captions in the bar's order, hidden tabs in brackets.
  std::vector<std::string> tabs() const {
    std::vector<std::string> shown;
    const QTabBar* bar = control()->TabBar();
    // Hidden tabs still count and keep their index in the bar, so the brackets show their place as
    // well as their state.
    for (int i = 0; i < bar->count(); ++i) {
      const std::string text = bar->tabText(i).toStdString();
      shown.push_back(bar->isTabVisible(i) ? text : "[" + text + "]");
    }
    return shown;
  }
  // The edit and the Update that announces it belong to one change block, so the renderer learns
  // of both together.
  void changePage(TIvpPage* page, const std::function<void(TIvpPage&)>& edit) {
    serverChange([&] {
      edit(*page);
      server.Update(page);
    });
  }
  // The index is the tab's place in the bar, not in pages. The button goes with both press and
  // release, since a middle click is handled differently from a left one.
  void clickTab(int index, Qt::MouseButton button = Qt::LeftButton) {
    QTabBar* bar = control()->TabBar();
    const QPoint at = bar->tabRect(index).center();
    mouse(bar, QEvent::MouseButtonPress, at, button);
    mouse(bar, QEvent::MouseButtonRelease, at, button);
    pump();
  }

  TIvpPageList* list = nullptr;
  // In creation order, and not adjusted on deletion: once a test deletes a page, its entry here
  // must not be used.
  std::vector<TIvpPage*> pages;
};

TEST_F(PageListRenderer, PagesFollowTheirOrderAndHiddenOnesHaveNoTab) {
  ASSERT_NE(showList({"one", "two", "three"}), nullptr);
  EXPECT_THAT(tabs(), ElementsAre("three", "two", "one"));
  // Sorting moves tabs around while they are inserted, and the widget may change its current tab
  // on the way; none of that may reach the model.
  EXPECT_EQ(list->ActivePage, pages[0]) << "nothing written back";
  EXPECT_EQ(control()->ActivePage(), sheetOf(pages[0]));

  changePage(pages[1], [](TIvpPage& page) { page.Hidden = true; });
  EXPECT_THAT(tabs(), ElementsAre("three", "[two]", "one"));

  // A page added later takes its place by Order; a hidden active page shows no sheet.
  serverChange([&] {
    auto page = std::make_unique<TIvpPage>(list);
    page->Caption = "first";
    // The existing Orders are 0, 1 and 2, so -1 puts the new page in front although it was created
    // last.
    page->Order = -1;
    pages.push_back(insert(std::move(page)));
  });
  EXPECT_THAT(tabs(), ElementsAre("first", "three", "[two]", "one"));
  serverChange([&] {
    list->ActivePage = pages[1];
    server.Update(list);
  });
  // The model may name a hidden page as active. The control then has no active page at all instead
  // of falling back to a neighbour.
  EXPECT_EQ(control()->ActivePage(), nullptr);
  EXPECT_TRUE(sheetOf(pages[1])->isHidden());

  // A page deleted takes its tab along.
  serverChange([&] { server.Delete(pages[2]); });
  EXPECT_THAT(tabs(), ElementsAre("first", "[two]", "one"));

  // Shown again while another page is active: its tab comes back, its sheet stays hidden.
  serverChange([&] {
    // Another page is made active first; otherwise showing pages[1] again would rightly bring its
    // sheet up too.
    list->ActivePage = pages[0];
    server.Update(list);
  });
  changePage(pages[1], [](TIvpPage& page) { page.Hidden = false; });
  EXPECT_THAT(tabs(), ElementsAre("first", "two", "one"));
  EXPECT_TRUE(sheetOf(pages[1])->isHidden());
  EXPECT_FALSE(sheetOf(pages[0])->isHidden());
}

TEST_F(PageListRenderer, ThePageTheUserPicksIsWrittenBackAndTheServersIsNot) {
  ASSERT_NE(showList({"one", "two"}), nullptr);
  WrittenBack written(server, &TIvpPageList::classRecord);
  serverChange([&] {
    list->ActivePage = pages[1];
    server.Update(list);
  });
  EXPECT_EQ(control()->ActivePage(), sheetOf(pages[1]));
  EXPECT_TRUE(written.objects.empty());

  // By Order "two" has tab 0 and "one" tab 1, so the click needs the index of the sheet and not
  // the index in pages.
  clickTab(control()->PageIndex(sheetOf(pages[0])));
  EXPECT_EQ(list->ActivePage, pages[0]);
  // A single entry covers both halves of the test: the server's activation wrote nothing, the
  // click wrote once.
  EXPECT_THAT(written.objects, ElementsAre(list));
}

TEST_F(PageListRenderer, AHighlightedPageBlinksUntilItIsActive) {
  ASSERT_NE(showList({"one", "two"}), nullptr);
  changePage(pages[1], [](TIvpPage& page) { page.Highlighted = true; });
  EXPECT_TRUE(sheetOf(pages[1])->Blinking());
  changePage(pages[0], [](TIvpPage& page) { page.Highlighted = true; });
  EXPECT_FALSE(sheetOf(pages[0])->Blinking()) << "the active page does not blink";

  // Sets the flag on the sheet itself, so activating the page has to clear Highlighted there as
  // well as stop the blinking.
  sheetOf(pages[1])->SetHighlighted(true);
  serverChange([&] {
    list->ActivePage = pages[1];
    server.Update(list);
  });
  EXPECT_FALSE(sheetOf(pages[1])->Blinking());
  EXPECT_FALSE(sheetOf(pages[1])->Highlighted());
}

TEST_F(PageListRenderer, AMiddleClickAsksTheServerToCloseThePage) {
  ASSERT_NE(showList({"one", "two"}), nullptr);
  std::vector<TObject*> senders;
  TIvcSubscriptionId id;
  // The cast relies on the subscription below, which is for this one class. The handler stores the
  // sender and leaves everything else in the event alone.
  struct Catch {
    std::vector<TObject*>* senders;
    void created(TObject*, const TIvcNotification& n) {
      senders->push_back(static_cast<TIvpCloseQueryEvent*>(n.Instance)->Sender);
    }
  } catcher{&senders};
  // Listens for events created by clients other than the server, which is how a request from the
  // rendering side arrives.
  TIvcSubscriptionBuilder::ForClass(&TIvpCloseQueryEvent::classRecord)
      .On(&server)
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Sources(ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&Catch::created>(&catcher), id);

  clickTab(control()->PageIndex(sheetOf(pages[1])), Qt::MiddleButton);
  EXPECT_THAT(senders, ElementsAre(pages[1]));
  EXPECT_EQ(tabs().size(), 2u) << "the page stays until the server deletes it";
  EXPECT_EQ(list->ActivePage, pages[0]) << "a middle click activates nothing";
  // The handler points to locals of this test, so it must be removed before they go. The checks
  // before this line are EXPECTs because a failed ASSERT would return without reaching it.
  TIvcSubscriptionId::Unsubscribe(id, &server);
}

TEST_F(PageListRenderer, TabWidths) {
  ASSERT_NE(showList({"", ""}), nullptr);
  EXPECT_EQ(control()->TabBar()->TabWidth, 56) << "no captions";

  // One page with a caption is enough to end the fixed width of 56; a TabWidth of 0 leaves the
  // size to the text.
  changePage(pages[0], [](TIvpPage& page) { page.Caption = "A longer caption"; });
  EXPECT_EQ(control()->TabBar()->TabWidth, 0) << "top tabs fit their text";

  serverChange([&] {
    list->PagesPosition = TIvpPagesPosition::Left;
    // The active page is now the one with an empty caption, so the width below must come from the
    // longest caption of all pages and not from the active one.
    list->ActivePage = pages[1];
    server.Update(list);
  });
  // The width is measured in bold even though the captioned page is not active, plus 32 pixels
  // beside the text.
  QFont bold = control()->font();
  bold.setBold(true);
  EXPECT_EQ(control()->TabBar()->TabWidth, QFontMetrics(bold).horizontalAdvance("A longer caption") + 32);
  EXPECT_EQ(control()->TabBar()->shape(), QTabBar::RoundedWest);
}

TEST_F(PageListRenderer, RestingOnATabPreviewsItsPageUntilAClickConfirmsIt) {
  TIvrPageListRenderer* renderer = showList({"one", "two", "three"}, 0, true, true);
  ASSERT_NE(renderer, nullptr);
  WrittenBack written(server, &TIvpPageList::classRecord);
  QTabBar* bar = control()->TabBar();
  TIvrTabSheet* two = sheetOf(pages[1]);
  const int twoTab = control()->PageIndex(two);

  // A move with no button pressed starts the hover delay.
  mouse(bar, QEvent::MouseMove, bar->tabRect(twoTab).center(), Qt::NoButton);
  EXPECT_TRUE(renderer->HoverPending());
  // Calling the tick directly stands for the delay running out, so the test does not wait for a
  // real timer.
  renderer->HoverTimerTick();
  EXPECT_EQ(control()->ActivePage(), two);
  EXPECT_EQ(list->ActivePage, pages[0]) << "a preview is not the active page";

  // Leaving the page area brings the model's page back.
  QCursor::setPos(control()->mapToGlobal(QPoint(-50, -50)));
  // A plain Leave event carries no position. The cursor was therefore first moved 50 pixels left
  // of and above the control, so that its real position is outside too.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(bar, &leave);
  EXPECT_EQ(control()->ActivePage(), sheetOf(pages[0]));
  EXPECT_EQ(renderer->AutoActivatedIndex(), -1);

  // Previewed again, then clicked inside the page: now it is the active page.
  mouse(bar, QEvent::MouseMove, bar->tabRect(twoTab).center(), Qt::NoButton);
  renderer->HoverTimerTick();
  // The press goes to the previewed sheet and not to its tab: using the page is what confirms it.
  mouse(two, QEvent::MouseButtonPress, {5, 5});
  mouse(two, QEvent::MouseButtonRelease, {5, 5});
  pump();
  EXPECT_EQ(list->ActivePage, pages[1]);
  // Two previews and one return took place, yet the list was written once, by the confirming
  // click.
  EXPECT_THAT(written.objects, ElementsAre(list));
}

TEST_F(PageListRenderer, HiddenTabsMeanNoMouseHandlingAndAFixedHeight) {
  // Reordering and hover activation are both switched on, so the checks below show that behaviour
  // 1 overrides them.
  TIvrPageListRenderer* renderer = showList({"one", "two"}, 1, true, true);
  ASSERT_NE(renderer, nullptr);
  EXPECT_TRUE(control()->TabBar()->isHidden());
  EXPECT_EQ(renderer->PreferredHeight(), 70);
  EXPECT_FALSE(control()->TabBar()->isMovable());
  EXPECT_FALSE(control()->OnTabMouseUp || control()->OnTabMouseMove);
}

} // namespace
} // namespace Ivra::Testing
