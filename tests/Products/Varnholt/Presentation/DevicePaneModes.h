// The smallest layout a test pane can have: a tree, an item list and a
// detail pane over a controller whose tree selects nothing. The pane's
// layout is under test here, not the navigation.
#pragma once

#include <memory>
#include <vector>

#include "Frameworks/PresentationServer/Classes/Forms.h"
#include "Frameworks/PresentationServer/Classes/ModeController.h"
#include "Frameworks/PresentationServer/Classes/Trees.h"
#include "Frameworks/PresentationServer/Classes/UnitLists.h"
#include "Products/Varnholt/Presentation/CaDevicePanes.h"

namespace Ivra {

// The forms of the test pane's detail pane: only those the pane opens
// itself; the objects it was asked to open are kept.
class TestPaneForms : public TIvsFormManager {
  IVRA_CLASS(TestPaneForms)
  using TIvsFormManager::TIvsFormManager;

  std::vector<TObject*> asked;

protected:
  TIvsForm* CreateForm(TObject* object) override {
    asked.push_back(object);
    return nullptr;
  }
};

class TestPaneModes : public TIvsSoModeController {
  IVRA_CLASS(TestPaneModes)
  using TIvsSoModeController::TIvsSoModeController;
  void ApplyTreeSelection() override {}
};

// The controller with its three parts, as a family's CreateModeController
// answers it: the pane takes the parts over.
inline std::unique_ptr<TIvsSoModeController> makeTestPaneModes(TIvhSoCaDevicePane& pane) {
  TIvsApplication& app = pane.PaneApplication();
  auto tree = TIvsObject::Create<TIvsTree>(app, &TIvsTreeNode::classRecord);
  auto list = TIvsSoUnitList::Create(app, 0);
  auto detail = TIvsObject::Create<TIvsDetailPane>(app, std::make_unique<TestPaneForms>(pane), 0);
  auto modes = TIvsSoModeController::Create<TestPaneModes>(app, *tree, *list, *detail, 0);
  (void)tree.release();
  (void)list.release();
  (void)detail.release();
  return modes;
}

} // namespace Ivra
