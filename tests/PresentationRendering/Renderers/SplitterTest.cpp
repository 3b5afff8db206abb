// The splitter renderer: the sized child takes its share of the container
// and keeps it through resizes, a drag of the bar writes the share back
// (and a new renderer restores it), a hidden or collapsed sized child stops
// the bar, and a splitter that is not resizable sizes its child by the
// child's own size.
#include <gmock/gmock.h>

#include "Frameworks/PresentationRendering/Renderers/Splitter.h"
#include "Frameworks/PresentationRendering/Widgets/Splitter.h"
#include "PresentationRendering/Support/PaneFixture.h"

namespace Ivra::Testing {
namespace {

class SplitterRenderer : public PaneFixture {
protected:
  // A splitter of two leaves, its container sized `width` x `height`.
  TIvrSplitterRenderer* showSplitter(std::uint8_t orientation, std::uint8_t alignment, double position,
                                     bool resizable = true, QSize size = {1000, 500}) {
    serverChange([&] {
      auto made = std::make_unique<TIvpSplitter>(orientation, alignment, resizable);
      made->Position = position;
      splitter = made.get();
      tree = insertForm(std::move(made));
      splitter->SetFirstControl(server, insert(std::make_unique<TIvpControl>()));
      splitter->SetSecondControl(server, insert(std::make_unique<TIvpControl>()));
    });
    reveal();
    auto* renderer = rendererOf<TIvrSplitterRenderer>(splitter);
    EXPECT_NE(renderer, nullptr);
    if (renderer) renderer->Control()->resize(size);
    return renderer;
  }
  QWidget* controlOf(const TIvpObject* object) const { return rendererOf(object)->Control(); }
  int sizedExtent(TIvrSplitterRenderer* renderer) const {
    QWidget* sized = renderer->SizedRenderer()->Control();
    return splitter->Orientation == 0 ? sized->width() : sized->height();
  }

  TIvpSplitter* splitter = nullptr;
};

TEST_F(SplitterRenderer, TheSizedChildTakesItsShareAndKeepsItThroughResizes) {
  struct Case {
    const char* what;
    std::uint8_t orientation, alignment;
    double position;
    int sized, afterResize;  // in a span of 1000, then of 801
  };
  const Case cases[] = {
      {"first, left share", 0, 0, -0.25, 250, 200},
      {"first, right share", 0, 0, 0.25, 750, 600},
      {"second, right share", 0, 1, 0.4, 400, 320},
      {"second, left share", 0, 1, -0.4, 600, 480},
      {"top", 1, 0, -0.25, 250, 200},
      {"bottom", 1, 1, 0.3, 300, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIvrSplitterRenderer* renderer = showSplitter(c.orientation, c.alignment, c.position, true, {1000, 1000});
    ASSERT_TRUE(renderer && renderer->Bar());
    EXPECT_EQ(sizedExtent(renderer), c.sized);
    renderer->Control()->resize(801, 801);
    EXPECT_EQ(sizedExtent(renderer), c.afterResize) << "truncated, not rounded";

    // The three parts tile the container: sized child, bar, the rest.
    QWidget* sized = renderer->SizedRenderer()->Control();
    QWidget* rest = renderer->RestRenderer()->Control();
    const QRect whole = sized->geometry().united(renderer->Bar()->geometry()).united(rest->geometry());
    EXPECT_EQ(whole, QRect(0, 0, 801, 801));
    EXPECT_FALSE(sized->geometry().intersects(rest->geometry()));
    const bool sizedFirst = c.alignment == 0;
    if (c.orientation == 0)
      EXPECT_EQ(sized->x() < rest->x(), sizedFirst);
    else
      EXPECT_EQ(sized->y() < rest->y(), sizedFirst);
    serverChange([&] { server.Delete(tree.form); });
    tree = {};
  }
}

TEST_F(SplitterRenderer, ADragWritesTheShareBackAndANewRendererRestoresIt) {
  struct Case {
    const char* what;
    std::uint8_t alignment;
    double position;
    double written;
  };
  // Dragged to 300 pixels of 1000. A splitter at 0 (pixel mode) still
  // writes a share: the model knows no other kind of position.
  const Case cases[] = {
      {"first child sized", 0, -0.25, -0.3},
      {"second child sized", 1, 0.4, 0.3},
      {"second child sized, from 0", 1, 0, 0.3},
      {"first child sized, from 0", 0, 0, -0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIvrSplitterRenderer* renderer = showSplitter(0, c.alignment, c.position);
    ASSERT_TRUE(renderer && renderer->Bar());
    WrittenBack written(server, &TIvpSplitter::classRecord);
    // Dragged by the mouse: the bar starts next to the sized child.
    TIvrSplitter* bar = renderer->Bar();
    const int from = sizedExtent(renderer);
    const int delta = c.alignment == 0 ? 300 - from : from - 300;
    const QPoint grip = bar->mapToGlobal(QPoint(2, 2));
    mouseAtScreen(bar, QEvent::MouseButtonPress, grip);
    mouseAtScreen(bar, QEvent::MouseMove, grip + QPoint(delta / 2, 0));
    mouseAtScreen(bar, QEvent::MouseButtonRelease, grip + QPoint(delta, 0));
    pump();
    EXPECT_EQ(sizedExtent(renderer), 300);
    EXPECT_DOUBLE_EQ(splitter->Position, c.written);
    EXPECT_THAT(written.objects, testing::ElementsAre(splitter)) << "one write for one drag";

    // Shown anew, the splitter comes back at the dragged share.
    renderer->Release();
    pump();
    renderer = static_cast<TIvrSplitterRenderer*>(host->CreateRenderer(rendererOf(tree.slot), splitter));
    ASSERT_NE(renderer, nullptr);
    renderer->Control()->resize(1000, 500);
    EXPECT_EQ(sizedExtent(renderer), 300);
    // Made here, not by the slot: the slot would not release it.
    renderer->Release();
    serverChange([&] { server.Delete(tree.form); });
    tree = {};
  }
}

TEST_F(SplitterRenderer, TheServersPositionIsShownAndNeverWrittenBack) {
  TIvrSplitterRenderer* renderer = showSplitter(0, 0, -0.25);
  ASSERT_NE(renderer, nullptr);
  WrittenBack written(server, &TIvpSplitter::classRecord);
  serverChange([&] {
    splitter->Position = -0.5;
    server.Update(splitter);
  });
  EXPECT_EQ(sizedExtent(renderer), 500);
  // A drag that lands on the model's share writes nothing either.
  renderer->Bar()->DragTo(500);
  pump();
  EXPECT_THAT(written.objects, testing::IsEmpty());
}

TEST_F(SplitterRenderer, ADragWhileACommitIsDeliveredIsNotWrittenBack) {
  TIvrSplitterRenderer* renderer = showSplitter(0, 0, -0.25);
  ASSERT_NE(renderer, nullptr);
  WrittenBack written(server, &TIvpSplitter::classRecord);
  // The bar moves in the middle of the server's commit.
  struct Dragger {
    TIvrSplitter* bar;
    bool dragged = false;
    void committing(TIvcStorage&, TIvcStorageCommitPhase phase, bool) {
      if (phase != TIvcStorageCommitPhase::ivcStorageCommitReactionalCompleted || dragged) return;
      dragged = true;
      bar->DragTo(300);
    }
  } dragger{renderer->Bar()};
  const auto handler = TIvcStorageCommittingEvent::bind<&Dragger::committing>(&dragger);
  storage.AddCommittingHandler(handler);
  serverChange([&] {
    splitter->Disabled = true;
    server.Update(splitter);
  });
  storage.RemoveCommittingHandler(handler);
  ASSERT_TRUE(dragger.dragged);
  EXPECT_DOUBLE_EQ(splitter->Position, -0.25);
  EXPECT_EQ(sizedExtent(renderer), 250) << "the model's share comes back with the server's change";
  EXPECT_TRUE(written.objects.empty());
}

TEST_F(SplitterRenderer, AHiddenSizedChildHidesTheBar) {
  TIvrSplitterRenderer* renderer = showSplitter(0, 0, -0.25);
  ASSERT_NE(renderer, nullptr);
  auto* first = splitter->FirstControl;
  serverChange([&] {
    first->Hidden = true;
    server.Update(first);
  });
  EXPECT_TRUE(renderer->Bar()->isHidden());
  EXPECT_EQ(renderer->Bar()->Control(), nullptr);
  EXPECT_EQ(controlOf(splitter->SecondControl)->geometry(), QRect(0, 0, 1000, 500)) << "the rest takes it all";

  serverChange([&] {
    first->Hidden = false;
    server.Update(first);
  });
  EXPECT_FALSE(renderer->Bar()->isHidden());
  EXPECT_EQ(sizedExtent(renderer), 250);
  EXPECT_EQ(renderer->Bar()->x(), 250);
}

TEST_F(SplitterRenderer, WithoutResizingTheSizedChildKeepsItsOwnSizeAndThereIsNoBar) {
  TIvrSplitterRenderer* renderer = showSplitter(0, 1, -0.25, false);
  ASSERT_NE(renderer, nullptr);
  EXPECT_EQ(renderer->Bar(), nullptr);
  // The leaf's own width (40) is its preferred width.
  EXPECT_EQ(sizedExtent(renderer), 40);
  EXPECT_EQ(renderer->SizedRenderer()->Control()->geometry(), QRect(960, 0, 40, 500));
  EXPECT_EQ(controlOf(splitter->FirstControl)->geometry(), QRect(0, 0, 960, 500));
}

TEST_F(SplitterRenderer, ACollapsedNavigationPaneCannotBeDragged) {
  TIvrApplication::RegisterRenderer(&TIvpNavigationBar::classRecord, &makeRenderer<TestLeafRenderer>);
  TIvpNavigationBar* pane = nullptr;
  serverChange([&] {
    auto made = std::make_unique<TIvpSplitter>(0, 0, true);
    made->Position = -0.25;
    splitter = made.get();
    tree = insertForm(std::move(made));
    pane = insert(std::make_unique<TIvpNavigationBar>());
    pane->Collapsed = true;
    splitter->SetFirstControl(server, pane);
  });
  reveal();
  auto* renderer = rendererOf<TIvrSplitterRenderer>(splitter);
  ASSERT_TRUE(renderer && renderer->Bar());
  EXPECT_FALSE(renderer->Bar()->Resizable());
  EXPECT_FALSE(renderer->Bar()->DragTo(300));

  serverChange([&] {
    pane->Collapsed = false;
    server.Update(pane);
  });
  EXPECT_TRUE(renderer->Bar()->Resizable());
}

} // namespace
} // namespace Ivra::Testing
