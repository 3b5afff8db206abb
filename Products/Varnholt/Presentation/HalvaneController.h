// The mode controller of the Halvane panes. Their tree has the one node
// "Communication", which opens the communication page of the device in the
// detail pane; the item list has nothing to list and stays hidden.
//
// The controller makes its three parts itself and keeps no ownership of
// them: the pane lays them out in its splitters, which own them, and frees
// the controller first.
#pragma once

#include <cstdint>
#include <memory>

#include "Frameworks/PresentationServer/Classes/Forms.h"
#include "Frameworks/PresentationServer/Classes/ModeController.h"
#include "Products/Varnholt/Presentation/NativeTrees.h"

namespace Ivra {

class TIvhHalvane;
class TIvsSoUnitList;

// The tree positions the Halvane panes show: "Communication" only.
inline constexpr std::uint32_t kIvhHalvaneTreeMask = 1u << kIvhNativeTreeCommunication;
// The item list's tool controls: View and Search.
inline constexpr std::int32_t kIvhHalvaneUnitListFlags = 5;

class TIvhSoCaHalvaneController : public TIvsSoModeController {
  IVRA_CLASS(TIvhSoCaHalvaneController)

public:
  // The detail pane's forms: the communication page (id 16) of the device.
  class TFormManager : public TIvsFormManager {
    IVRA_CLASS(TFormManager)

  public:
    using TIvsFormManager::TIvsFormManager;

    TIvhHalvane* Device = nullptr;

  protected:
    // No page for an object: the device's settings have pages by id only.
    TIvsForm* CreateForm(TObject* object) override;
    TIvsForm* CreateFormById(std::int32_t id) override;
  };

  // Inside a presentation change block; make it through
  // TIvsSoModeController::Create. The tree's "Communication" is selected;
  // Activate opens its page.
  TIvhSoCaHalvaneController(TIvsApplication& application, std::uint8_t flags, TIvhHalvane* device);

  // The base, then the page of the selected tree position.
  void ShowSelection() override;
  // The base, then the list is editable (it stays empty and hidden).
  void AttachUnitList() override;
  // The base adds nothing; a prototype the list's factory holds is taken
  // and opened on a page, and the factory starts afresh.
  void AddItem(TIvsTooledGrid& sender, TIvsGridItem*& row) override;
  // The list shows nothing; it is hidden for the positions that have a page
  // of their own (0 and 16), which here is every one.
  void ApplyTreeSelection() override;

  [[nodiscard]] TIvhNativeSoTreePane& NativeTree() const noexcept { return static_cast<TIvhNativeSoTreePane&>(TreePane()); }
  [[nodiscard]] TFormManager& Forms() const noexcept;
  [[nodiscard]] TIvhHalvane* Device() const noexcept { return device_; }

private:
  struct Parts {
    TIvhNativeSoTreePane* Tree;
    TIvsSoUnitList* List;
    TIvsDetailPane* Detail;
  };
  // The parts, handed over unowned.
  static Parts makeParts(TIvsApplication& application, TIvhHalvane* device);
  TIvhSoCaHalvaneController(TIvsApplication& application, std::uint8_t flags, TIvhHalvane* device, Parts parts);

  TIvhHalvane* device_;
};

} // namespace Ivra
