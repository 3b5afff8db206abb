/*
 * Backs the test controls with definitions in the presentation client and reads back what the rows
 * show. The panel and the label build a definition, set it on themselves and then hand it to the
 * client. A row fills its status panel before inserting it, refreshes and resends it when its
 * position or object changes, and deletes it when destroyed. Several callbacks count their calls,
 * so a test can tell that they ran.
 */
#include "PresentationServer/Support/TestControls.h"

#include <algorithm>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Presentation/Classes/Forms.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"

namespace Ivra::Testing {

IVRA_DEFINE_CLASS(TestPanel, TIvsContainer, "Ivra.Tests.PresentationServer");
IVRA_DEFINE_CLASS(TestLabel, TIvsControl, "Ivra.Tests.PresentationServer");
IVRA_DEFINE_CLASS(TestLabelList, TestPanel, "Ivra.Tests.PresentationServer");
IVRA_DEFINE_CLASS(TestRow, TIvsItem, "Ivra.Tests.PresentationServer");

TestPanel::TestPanel(TIvsApplication& application) : TIvsContainer(&application) {
  auto definition = std::make_unique<TIvpSimpleContainer>();
  // Set before release() empties the unique_ptr, after which get() would give null.
  setDefinition(definition.get());
  application.PresentationClient().Insert(definition.release());
  AfterConstruction();
}

void TestPanel::ReleaseChild(TIvsControl& child) {
  ++released;
  TIvsContainer::ReleaseChild(child);
}

TestLabel::TestLabel(TIvsApplication& application) : TIvsControl(&application) {
  auto definition = std::make_unique<TIvpStatusItem>();
  setDefinition(definition.get());
  application.PresentationClient().Insert(definition.release());
  AfterConstruction();
}

std::unique_ptr<TIvsControl> TestLabel::Make(TIvsApplication& application) {
  return std::make_unique<TestLabel>(application);
}

void TestLabel::DefinitionUpdated(TObject*, const TIvcNotification&) { ++definitionUpdates; }

TestRow::~TestRow() {
  // A row may be destroyed before CreateDefinition gave it a panel.
  if (Panel && Manager) Manager->PresentationClient().Delete(Panel);
}

void TestRow::CreateDefinition(TIvpObject*& definition) {
  auto panel = std::make_unique<TIvpStatusItem>();
  Panel = panel.get();
  // show() writes through Panel, so Panel is set first; filling it before Insert hands the client
  // a row that already has its order and text.
  show();
  Manager->PresentationClient().Insert(panel.release());
  definition = Panel;
}

void TestRow::show() {
  Panel->Order = Position;
  const std::string caption = KeyObject->inheritsFrom(&TIvsConfigurationExplorerBarItem::classRecord)
                                  ? static_cast<TIvsConfigurationExplorerBarItem*>(KeyObject)->Caption
                                  : KeyObject->ToString();
  Panel->SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(caption));
}

void TestRow::PositionChanged() {
  ++positionChanges;
  show();
  Manager->PresentationClient().Update(Panel);
}

void TestRow::DependencyChanged() { ++dependencyChanges; }

void TestRow::ObjectUpdated() {
  ++updates;
  show();
  Manager->PresentationClient().Update(Panel);
}

std::vector<std::string> shownRows(const std::vector<TIvpStatusItem*>& panels) {
  std::vector<const TIvpStatusItem*> sorted(panels.begin(), panels.end());
  // Stable, so panels of equal Order keep the order they came in.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TIvpStatusItem* a, const TIvpStatusItem* b) { return a->Order < b->Order; });
  std::vector<std::string> captions;
  for (const TIvpStatusItem* panel : sorted) captions.push_back(panel->Value.ToText(TIvcTextMode{}));
  return captions;
}

} // namespace Ivra::Testing
