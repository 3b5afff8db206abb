/*
 * Builds the tree, unit list and detail pane of a Halvane pane and joins them in a mode
 * controller, where the selected tree position decides which page is shown. The device pointer
 * goes from the constructor into the form manager, which passes it to the communication page.
 * ShowSelection hands the selected position to that manager, whose CreateFormById makes a page for
 * one id and returns null for others. The unit list gets no grid, yet an object its factory has
 * prepared can still reach the detail pane.
 */
#include "Products/Varnholt/Presentation/HalvaneController.h"

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/Grids.h"
#include "Frameworks/PresentationServer/Classes/InstanceFactory.h"
#include "Frameworks/PresentationServer/Classes/UnitLists.h"
#include "Products/Varnholt/Presentation/HalvaneFormsCommunication.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvhSoCaHalvaneController, TIvsSoModeController, "Ivra.Hardware.CaHalvane.Presentation.So");
IVRA_DEFINE_CLASS(TIvhSoCaHalvaneController::TFormManager, TIvsFormManager, "Ivra.Hardware.CaHalvane.Presentation.So");

namespace {
constexpr const char* ivraModule = "Ivra.Hardware.CaHalvane.Presentation.So";
} // namespace

TIvhSoCaHalvaneController::Parts TIvhSoCaHalvaneController::makeParts(TIvsApplication& application,
                                                                    TIvhHalvane* device) {
  IVC_ASSERT(device);
  auto tree = TIvsObject::Create<TIvhNativeSoTreePane>(application, kIvhHalvaneTreeMask);
  auto list = TIvsSoUnitList::Create(application, kIvhHalvaneUnitListFlags);
  // The device is set before the manager moves into the detail pane, because CreateFormById passes
  // it on to each page it makes; until then it is null.
  auto forms = std::make_unique<TFormManager>(application.RootObject());
  forms->Device = device;
  auto detail = TIvsObject::Create<TIvsDetailPane>(application, std::move(forms), 0);
  // Released only once all three parts exist, so an exception on the way still frees those already
  // made.
  return {tree.release(), list.release(), detail.release()};
}

// Delegates so that makeParts has run before the base constructor, which takes the parts by
// reference.
TIvhSoCaHalvaneController::TIvhSoCaHalvaneController(TIvsApplication& application, std::uint8_t flags,
                                                     TIvhHalvane* device)
    : TIvhSoCaHalvaneController(application, flags, device, makeParts(application, device)) {}

TIvhSoCaHalvaneController::TIvhSoCaHalvaneController(TIvsApplication& application, std::uint8_t flags,
                                                     TIvhHalvane* device, Parts parts)
    : TIvsSoModeController(application, *parts.Tree, *parts.List, *parts.Detail, flags), device_(device) {
  NativeTree().SelectPosition(kIvhNativeTreeCommunication);
}

TIvhSoCaHalvaneController::TFormManager& TIvhSoCaHalvaneController::Forms() const noexcept {
  // The cast holds because makeParts gives the detail pane a TFormManager and nothing else.
  return static_cast<TFormManager&>(DetailPane().FormManager());
}

TIvsForm* TIvhSoCaHalvaneController::TFormManager::CreateForm(TObject*) { return nullptr; }

TIvsForm* TIvhSoCaHalvaneController::TFormManager::CreateFormById(std::int32_t id) {
  if (id != kIvhNativeTreeCommunication) return nullptr;
  return &TIvsForm::Make<TIvhHalvaneSoFormCommunication>(*this, TIvsFormMode::EditWithoutSubmit, Device);
}

void TIvhSoCaHalvaneController::ShowSelection() {
  TIvsSoModeController::ShowSelection();
  DetailPane().FormManager().ShowFormById(NativeTree().SelectedPosition());
}

void TIvhSoCaHalvaneController::AttachUnitList() {
  TIvsSoModeController::AttachUnitList();
  UnitList().SetReadOnly(false);
}

void TIvhSoCaHalvaneController::AddItem(TIvsTooledGrid& sender, TIvsGridItem*& row) {
  TIvsSoModeController::AddItem(sender, row);
  row = nullptr;
  TIvcInstanceFactory* factory = UnitList().InstanceFactory();
  if (!factory) return;
  // Taken out before Stop and Start reset the factory. The unique_ptr frees the object on every
  // path where no form accepts it.
  std::unique_ptr<TObject> prepared = factory->Extract();
  factory->Stop();
  factory->Start();
  // A form takes the new object over; without one it goes here.
  if (prepared && DetailPane().FormManager().ShowForm(prepared.get())) (void)prepared.release();
}

// Does not call the base, unlike the controller's other overrides: mode, grid and buttons are set
// here step by step, so a step added to the base does not reach this controller.
void TIvhSoCaHalvaneController::ApplyTreeSelection() {
  TIvsSoUnitList& list = UnitList();
  // Without a grid until the next Show, which never comes here.
  list.SetMode(Mode());
  list.SetGrid(nullptr);
  list.UpdateButtonStates();
  list.UpdateButtonVisibility();
  const std::uint8_t position = NativeTree().SelectedPosition();
  list.SetHidden(position == 0 || position == kIvhNativeTreeCommunication);
}

} // namespace Ivra
