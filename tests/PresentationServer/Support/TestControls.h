// Small server controls and items for the tests: a panel (a container of
// one control), a label (a leaf control), and a row item that mirrors a
// configuration group as a status panel whose Order is the row's position
// and whose Value is the group's caption (another object's text), so the
// renderer sees the list.
#pragma once

#include <string>
#include <vector>

#include "Frameworks/PresentationServer/Classes/Application.h"

namespace Ivra {
class TIvpStatusItem;
}

namespace Ivra::Testing {

class TestPanel : public TIvsContainer {
  IVRA_CLASS(TestPanel)
  explicit TestPanel(TIvsApplication& application);
  // Freed with its content; counts the children it was told to release.
  void ReleaseChild(TIvsControl& child) override;
  int released = 0;
};

class TestLabel : public TIvsControl {
  IVRA_CLASS(TestLabel)
  explicit TestLabel(TIvsApplication& application);
  [[nodiscard]] static std::unique_ptr<TIvsControl> Make(TIvsApplication& application);
  void DefinitionUpdated(TObject* sender, const TIvcNotification& notification) override;
  void UpdateFromItem() override { ++itemUpdates; }
  int definitionUpdates = 0;
  int itemUpdates = 0;
};

// A panel whose items are labels.
class TestLabelList : public TestPanel {
  IVRA_CLASS(TestLabelList)
  using TestPanel::TestPanel;
  [[nodiscard]] TIvsControlFactory ItemControlClass() const override { return &TestLabel::Make; }
};

class TestRow : public TIvsItem {
  IVRA_CLASS(TestRow)
  TestRow() = default;
  ~TestRow() override;
  void CreateDefinition(TIvpObject*& definition) override;
  void PositionChanged() override;
  void ObjectUpdated() override;
  void DependencyChanged() override;

  TIvpStatusItem* Panel = nullptr;
  int positionChanges = 0;
  int updates = 0;
  int dependencyChanges = 0;

private:
  void show();
};

// The captions of the rows the renderer sees, in the order of their panels.
std::vector<std::string> shownRows(const std::vector<TIvpStatusItem*>& panels);

} // namespace Ivra::Testing
