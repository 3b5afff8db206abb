// The renderer bases through the host: visibility from Hidden, a simple
// container following its Control, release once however it is asked for,
// controls destroyed with their parent before the free, and the wheel guard.
#include <QApplication>
#include <QComboBox>
#include <QSpinBox>
#include <QWheelEvent>

#include <gmock/gmock.h>

#include "PresentationRendering/Support/HostFixture.h"

namespace Ivra::Testing {
namespace {

class Renderers : public HostFixture {
protected:
  // A form whose slot holds one leaf.
  TIvpControl* formWithLeaf(bool hidden = false) {
    TIvpControl* leaf = nullptr;
    serverChange([&] {
      auto made = std::make_unique<TIvpControl>();
      made->Hidden = hidden;
      tree = insertForm(std::move(made));
      leaf = static_cast<TIvpControl*>(tree.slot->Control);
    });
    return leaf;
  }
  void TearDown() override {
    if (tree.form) serverChange([&] { server.Delete(tree.form); });
    EXPECT_THAT(host->Renderers(), testing::IsEmpty());
  }

  Tree tree{};
};

TEST_F(Renderers, VisibilityFollowsHiddenOncePerRealChange) {
  TIvpControl* leaf = formWithLeaf(true);
  auto* renderer = rendererOf<TestLeafRenderer>(leaf);
  ASSERT_NE(renderer, nullptr);
  EXPECT_TRUE(renderer->Control()->isHidden()) << "made invisible";
  const std::size_t relayouts = noted("relayout", renderer);

  // Shown and hidden again within one commit: nothing to show.
  serverChange([&] {
    leaf->Hidden = false;
    server.Update(leaf);
    leaf->Hidden = true;
    server.Update(leaf);
  });
  EXPECT_TRUE(renderer->Control()->isHidden());
  EXPECT_EQ(noted("relayout", renderer), relayouts);

  // Another attribute changes: still nothing to lay out.
  serverChange([&] {
    leaf->Disabled = true;
    server.Update(leaf);
  });
  EXPECT_EQ(noted("relayout", renderer), relayouts);

  serverChange([&] {
    leaf->Hidden = false;
    server.Update(leaf);
  });
  EXPECT_FALSE(renderer->Control()->isHidden());
  EXPECT_EQ(noted("relayout", renderer), relayouts + 1);
}

TEST_F(Renderers, ASimpleContainerFollowsItsControl) {
  TIvpControl* first = formWithLeaf();
  auto* slot = rendererOf<TestSimpleRenderer>(tree.slot);
  auto* firstRenderer = rendererOf(first);
  ASSERT_TRUE(slot && firstRenderer);
  EXPECT_EQ(slot->ChildDefinition(), first);

  // Replaced: a new child, laid out; the old one lives until its object goes.
  const std::size_t relayouts = noted("relayout", slot);
  TIvpControl* second = nullptr;
  serverChange([&] {
    second = insert(std::make_unique<TIvpControl>());
    tree.slot->SetControl(server, second);
  });
  ASSERT_NE(rendererOf(second), nullptr);
  EXPECT_EQ(slot->ChildRenderer(), rendererOf(second));
  EXPECT_EQ(slot->ChildDefinition(), second);
  EXPECT_GT(noted("relayout", slot), relayouts);
  EXPECT_EQ(rendererOf(first), firstRenderer);
  serverChange([&] { server.Delete(first); });
  EXPECT_EQ(noted("freed", firstRenderer), 1u);

  // Cleared: no child.
  serverChange([&] { tree.slot->SetControl(server, nullptr); });
  EXPECT_EQ(slot->ChildRenderer(), nullptr);
  EXPECT_EQ(slot->ChildDefinition(), nullptr);
  serverChange([&] { server.Delete(second); });
}

TEST_F(Renderers, ReleasedOnceHoweverItIsAskedFor) {
  TIvpControl* leaf = formWithLeaf();
  auto* renderer = rendererOf<TestLeafRenderer>(leaf);
  ASSERT_NE(renderer, nullptr);
  renderer->Release();
  renderer->Release();
  EXPECT_TRUE(renderer->Released());
  EXPECT_TRUE(renderer->Control()->isHidden());
  EXPECT_EQ(rendererOf(leaf), nullptr) << "unmapped at once";
  pump();
  EXPECT_EQ(noted("freed", renderer), 1u);
  // The journal knows renderers by address, and the next may take this one's.
  journal().clear();

  // A leaf deleted in the same commit as its container: released by its own
  // deletion and by the container's.
  TIvpControl* next = nullptr;
  serverChange([&] {
    next = insert(std::make_unique<TIvpControl>());
    tree.slot->SetControl(server, next);
  });
  auto* nextRenderer = rendererOf(next);
  auto* slot = rendererOf(tree.slot);
  ASSERT_TRUE(nextRenderer && slot);
  serverChange([&] {
    server.Delete(next);
    server.Delete(tree.slot);
  });
  EXPECT_EQ(noted("freed", nextRenderer), 1u);
  EXPECT_EQ(noted("freed", slot), 1u);
  serverChange([&] { server.Delete(leaf); });
}

TEST_F(Renderers, AControlDestroyedWithItsParentIsNotFreedAgain) {
  TIvpControl* leaf = formWithLeaf();
  auto* renderer = rendererOf<TestLeafRenderer>(leaf);
  auto* slot = rendererOf<TestSimpleRenderer>(tree.slot);
  ASSERT_TRUE(renderer && slot);
  renderer->Release();
  // Whoever owns the slot's control destroys it before the free runs.
  delete slot->Control();
  EXPECT_EQ(noted("forgot", renderer), 1u);
  EXPECT_EQ(noted("forgot", slot), 1u);
  EXPECT_EQ(renderer->Control(), nullptr);
  pump();
  EXPECT_EQ(noted("freed", renderer), 1u);
}

TEST_F(Renderers, TheWheelNeverChangesAnEditorsValue) {
  TIvpControl* leaf = formWithLeaf();
  auto* renderer = rendererOf(leaf);
  ASSERT_NE(renderer, nullptr);
  auto* guarded = new QSpinBox(renderer->Control());
  auto* free = new QSpinBox(renderer->Control());
  auto* combo = new QComboBox(renderer->Control());
  combo->addItems({"a", "b", "c"});
  combo->setCurrentIndex(1);
  window.show();
  renderer->SuppressWheel(guarded);
  renderer->SuppressWheel(combo);
  auto wheel = [](QWidget* target) {
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
  };
  for (QWidget* target : {static_cast<QWidget*>(guarded), static_cast<QWidget*>(free), static_cast<QWidget*>(combo)})
    wheel(target);
  EXPECT_EQ(guarded->value(), 0);
  EXPECT_EQ(combo->currentIndex(), 1);
  EXPECT_NE(free->value(), 0) << "the wheel reaches an unguarded editor";
}

} // namespace
} // namespace Ivra::Testing
