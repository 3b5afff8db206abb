// Controls in containers: the slot rules that keep a control's Parent and
// its container's slot in step, the question of what lies inside what, and
// what the store deletes with a container.
#include <functional>
#include <initializer_list>
#include <memory>

#include <gmock/gmock.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Presentation/Classes/Bars.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/Forms.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/Presentation/Classes/Images.h"
#include "Frameworks/Presentation/Classes/Pages.h"
#include "Frameworks/Presentation/Classes/Splitters.h"
#include "Frameworks/Presentation/Classes/Statistics.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/Presentation/Classes/Trees.h"
#include "Presentation/Classes/ModelFixture.h"

namespace Ivra {
namespace {

class Slots : public Testing::ModelStore {};

TEST_F(Slots, SimpleContainerTakesAControlAndReleasesTheOneBefore) {
  auto* form = insert<TIvpForm>();
  auto* first = insert<TIvpGrid>(false);
  auto* second = insert<TIvpTree>();
  change([&] { form->SetControl(client, first); });
  EXPECT_EQ(form->Control, first);
  EXPECT_EQ(first->Parent, form);

  change([&] { form->SetControl(client, second); });
  EXPECT_EQ(form->Control, second);
  EXPECT_EQ(second->Parent, form);
  EXPECT_EQ(first->Parent, nullptr);

  // The control that is there already: nothing changes, nothing is refused.
  change([&] { form->SetControl(client, second); });
  EXPECT_EQ(form->Control, second);
  EXPECT_EQ(second->Parent, form);

  change([&] { form->SetControl(client, nullptr); });
  EXPECT_EQ(form->Control, nullptr);
  EXPECT_EQ(second->Parent, nullptr);
}

// Both controls and the container are reported to the store: a cancelled
// change puts all three back, and the control that left no longer goes with
// the form when the form is deleted.
TEST_F(Slots, ReplacingAControlIsReportedForEveryObjectItTouches) {
  auto* form = insert<TIvpForm>();
  auto* first = insert<TIvpGrid>(false);
  auto* second = insert<TIvpTree>();
  change([&] { form->SetControl(client, first); });

  client.BeginUpdate();
  form->SetControl(client, second);
  client.CancelUpdate();
  EXPECT_EQ(form->Control, first);
  EXPECT_EQ(first->Parent, form);
  EXPECT_EQ(second->Parent, nullptr);

  change([&] { form->SetControl(client, second); });
  change([&] { client.Delete(form); });
  EXPECT_EQ(storedCount(), 1u);
  EXPECT_TRUE(stored(first));
  EXPECT_EQ(first->Parent, nullptr);
}

// A control belongs to one container at a time, and no container goes into
// itself; a refusal leaves both sides as they were.
TEST_F(Slots, RefusedControlsChangeNothing) {
  auto* form = insert<TIvpForm>();
  auto* splitter = insert<TIvpSplitter>(std::uint8_t{0}, std::uint8_t{0}, true);
  auto* grid = insert<TIvpGrid>(false);
  auto* other = insert<TIvpForm>();
  change([&] {
    form->SetControl(client, splitter);
    splitter->SetFirstControl(client, grid);
  });

  struct Case {
    const char* What;
    std::function<void()> Put;
  };
  const Case cases[] = {
      {"placed in another container", [&] { other->SetControl(client, grid); }},
      {"placed in the other slot of its own splitter", [&] { splitter->SetSecondControl(client, grid); }},
      {"a container into itself", [&] { splitter->SetSecondControl(client, splitter); }},
      {"the form into its own content", [&] { splitter->SetSecondControl(client, form); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_THROW(change(c.Put), EAssertionFailed);
  }
  EXPECT_EQ(form->Control, splitter);
  EXPECT_EQ(splitter->Parent, form);
  EXPECT_EQ(splitter->FirstControl, grid);
  EXPECT_EQ(splitter->SecondControl, nullptr);
  EXPECT_EQ(grid->Parent, splitter);
  EXPECT_EQ(other->Control, nullptr);
  EXPECT_EQ(other->Parent, nullptr);
}

TEST_F(Slots, SplitterSlotsFollowTheSameRules) {
  auto* splitter = insert<TIvpSplitter>(std::uint8_t{1}, std::uint8_t{0}, false);
  auto* a = insert<TIvpGrid>(true);
  auto* b = insert<TIvpGrid>(true);
  change([&] {
    splitter->SetFirstControl(client, a);
    splitter->SetFirstControl(client, a);
  });
  EXPECT_EQ(splitter->FirstControl, a);
  change([&] { splitter->SetFirstControl(client, b); });
  EXPECT_EQ(a->Parent, nullptr);
  EXPECT_EQ(b->Parent, splitter);
  change([&] { splitter->SetSecondControl(client, a); });
  EXPECT_EQ(splitter->SecondControl, a);
  EXPECT_EQ(a->Parent, splitter);
}

// A control given to a stored container goes into the store with it.
TEST_F(Slots, ControlNotStoredYetIsStoredWithItsContainer) {
  auto* form = insert<TIvpForm>();
  auto grid = std::make_unique<TIvpGrid>(false);
  TIvpGrid* raw = grid.get();
  change([&] { form->SetControl(client, grid.release()); });
  EXPECT_TRUE(stored(raw));
  EXPECT_EQ(raw->Parent, form);
}

// Deleting a form takes its content with it: Parent references are owner
// sides, events go with their Sender, an image goes with its list item.
TEST_F(Slots, DeletingAContainerDeletesWhatLiesInIt) {
  auto* form = insert<TIvpForm>();
  auto* splitter = insert<TIvpSplitter>(std::uint8_t{0}, std::uint8_t{0}, true);
  auto* grid = insert<TIvpGrid>(false);
  auto* field = insert<TIvpGridField>(grid, false);
  auto* row = insert<TIvpGridItem>(grid);
  insert<TIvpGridItemField>(row, field);
  insert<TIvpGridDoubleClickEvent>(grid, row);
  auto* list = insert<TIvpImageList>();
  auto* image = insert<TIvpImage>();
  auto* item = insert<TIvpImageListItem>();
  change([&] {
    form->SetControl(client, splitter);
    splitter->SetFirstControl(client, grid);
    splitter->SetSecondControl(client, list);
    item->ImageList = list;
    item->Image = image;
    client.Update(item);
  });
  insert<TIvpCloseQueryEvent>(form);

  EXPECT_EQ(storedCount(), 11u);
  change([&] { client.Delete(form); });
  EXPECT_EQ(storedCount(), 0u);
}

// A control deleted from a slot leaves the slot empty; its container stays.
TEST_F(Slots, DeletedControlLeavesItsSlotEmpty) {
  auto* form = insert<TIvpForm>();
  auto* grid = insert<TIvpGrid>(false);
  change([&] { form->SetControl(client, grid); });
  change([&] { client.Delete(grid); });
  EXPECT_TRUE(stored(form));
  EXPECT_EQ(form->Control, nullptr);
}

TEST(Descendants, ControlsAnswerThroughTheirChainOfParents) {
  TIvpForm form, otherForm;
  TIvpSplitter splitter;
  TIvpGrid grid;
  splitter.SetParent(&form);
  grid.SetParent(&splitter);
  EXPECT_TRUE(grid.IsDescendantOf(&splitter));
  EXPECT_TRUE(grid.IsDescendantOf(&form));
  EXPECT_FALSE(grid.IsDescendantOf(&otherForm));
  EXPECT_FALSE(grid.IsDescendantOf(&grid));
  EXPECT_FALSE(grid.IsDescendantOf(nullptr));
  EXPECT_FALSE(form.IsDescendantOf(&splitter));
  EXPECT_FALSE(TIvpObject().IsDescendantOf(&form));
  // A loop of parents is refused before it exists.
  EXPECT_THROW(form.SetParent(&splitter), EAssertionFailed);
  EXPECT_EQ(form.Parent, nullptr);
}

// What belongs to a control lies inside what the control lies inside; a
// tree node lies inside its tree as well, a tool group and item not inside
// their own Parent alone.
TEST(Descendants, PartsOfControlsAnswerThroughTheirOwner) {
  TIvpForm form, otherForm;
  TIvpPage page(nullptr);
  page.SetParent(&form);

  TIvpTree tree;
  tree.SetParent(&page);
  TIvpTreeNode node(&tree, nullptr);
  EXPECT_TRUE(node.IsDescendantOf(&tree));
  EXPECT_TRUE(node.IsDescendantOf(&page));
  EXPECT_TRUE(node.IsDescendantOf(&form));
  EXPECT_FALSE(node.IsDescendantOf(&otherForm));
  EXPECT_FALSE(TIvpTreeNode().IsDescendantOf(&form));

  TIvpGrid grid(false);
  grid.SetParent(&page);
  TIvpGridField field(&grid, false);
  TIvpGridItem row(&grid);
  TIvpGridItemField cell(&row, &field);
  TIvpGridItemValidationMessage rowMessage;
  rowMessage.GridItem = &row;
  TIvpGridItemFieldValidationMessage cellMessage;
  cellMessage.GridItemField = &cell;
  for (const TIvpObject* part : std::initializer_list<const TIvpObject*>{&field, &row, &cell, &rowMessage, &cellMessage}) {
    EXPECT_TRUE(part->IsDescendantOf(&page)) << part->className();
    EXPECT_FALSE(part->IsDescendantOf(&otherForm)) << part->className();
  }

  TIvpStatistics chart;
  chart.SetParent(&page);
  TIvpStatisticsItem slice;
  slice.Statistics = &chart;
  EXPECT_TRUE(slice.IsDescendantOf(&form));

  TIvpToolBar bar;
  bar.SetParent(&page);
  TIvpToolSection section(&bar, 0, true);
  TIvpToolGroup group(&section, 0);
  TIvpToolButton button(&group);
  EXPECT_TRUE(section.IsDescendantOf(&bar));
  EXPECT_TRUE(group.IsDescendantOf(&bar));
  EXPECT_FALSE(group.IsDescendantOf(&section));
  // An item answers what its group answers, which is what the section
  // answers: the bar and above, not the section itself.
  EXPECT_TRUE(button.IsDescendantOf(&bar));
  EXPECT_FALSE(button.IsDescendantOf(&section));
  EXPECT_FALSE(button.IsDescendantOf(&group));
  EXPECT_TRUE(button.IsDescendantOf(&form));
}

} // namespace
} // namespace Ivra
