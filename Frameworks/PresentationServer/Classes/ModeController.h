// The mode controller couples the three parts of a navigation pane: a tree
// of folders or categories, the item list of what the selected node stands
// for, and the detail pane with one page per opened object. A tree selection
// decides what the list shows; a list selection opens the object's page; a
// page brought to the front selects its object in the list and, on request,
// its tree node. Product panes derive their controller from this one.
//
// One propagation runs at a time: a selection that a propagation causes on
// another part does not start a propagation of its own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

class TIvpTreeNode;
class TIvsApplication;
class TIvsDetailPane;
class TIvsForm;
class TIvsGridItem;
class TIvsPageList;
class TIvsSoModeController;
class TIvsSoUnitList;
class TIvsSoUnitListMode;
class TIvsTooledGrid;
class TIvsTree;

// Controller flags.
inline constexpr std::uint8_t ivsSoModeTreeFollowsPage = 1;
inline constexpr std::uint8_t ivsSoModeEditableList = 2;

using TIvsSoModeControllerEvent = Delegate<void(TIvsSoModeController& controller)>;

class TIvsSoModeController : public TObject {
  IVRA_CLASS(TIvsSoModeController)

  // Each form of the detail pane and the model node of the tree node that
  // was selected when it opened (null when none was, or once it went).
  using TFormAssociations = std::map<const TIvsForm*, TIvpTreeNode*>;

  // Which part's change is being propagated.
  enum class TPropagation : std::uint8_t { None = 0, Tree = 1, UnitList = 2, DetailPane = 3 };

  // The three parts must exist and work in `application`. Made through
  // Create, which also gives the controller its list mode; the controller is
  // freed before its parts.
  TIvsSoModeController(TIvsApplication& application, TIvsTree& treePane, TIvsSoUnitList& unitList,
                       TIvsDetailPane& detailPane, std::uint8_t flags);
  // Inside or outside a presentation change block: unhooks everything it
  // hooked and frees its mode.
  ~TIvsSoModeController() override;

  // Made, then the list mode (CreateUnitListMode, the subclass's own), the
  // detail pane's form handlers and the tree-node subscription.
  template <class T, class... Args>
  [[nodiscard]] static std::unique_ptr<T> Create(Args&&... args) {
    auto controller = std::make_unique<T>(std::forward<Args>(args)...);
    static_cast<TIvsSoModeController&>(*controller).initialize();
    return controller;
  }

  // Inside a presentation change block, once the parts are built: hooks the
  // tree and the list, propagates the tree's selection, calls OnActivate and
  // brings the first page (smallest Order) to the front.
  void Activate();

  // The list's mode; null in the base.
  [[nodiscard]] virtual std::unique_ptr<TIvsSoUnitListMode> CreateUnitListMode();
  // Closes the closable pages.
  virtual void ClearDetail();
  // Opens the list's selected object, or clears the detail without one.
  virtual void ShowSelection();
  virtual void AttachUnitList();
  // The list's Add handler; the base adds nothing.
  virtual void AddItem(TIvsTooledGrid& sender, TIvsGridItem*& row);
  // Makes the list show what the selected tree node stands for.
  virtual void ApplyTreeSelection() = 0;

  [[nodiscard]] TIvsApplication& Application() const noexcept { return *application_; }
  [[nodiscard]] TIvsTree& TreePane() const noexcept { return *treePane_; }
  [[nodiscard]] TIvsSoUnitList& UnitList() const noexcept { return *unitList_; }
  [[nodiscard]] TIvsDetailPane& DetailPane() const noexcept { return *detailPane_; }
  [[nodiscard]] std::uint8_t Flags() const noexcept { return flags_; }
  [[nodiscard]] const TFormAssociations& FormAssociations() const noexcept { return associations_; }
  [[nodiscard]] TPropagation Propagating() const noexcept { return propagating_; }
  [[nodiscard]] TIvsSoUnitListMode* Mode() const noexcept { return mode_.get(); }

  TIvsSoModeControllerEvent OnActivate;

private:
  void initialize();
  void detach();
  template <class F>
  void propagate(TPropagation source, F&& work);

  void formAdded(TIvsForm& form);
  void formClosed(TIvsForm& form, std::uint32_t tag);
  void treeNodeDestroyed(TObject* sender, const TIvcNotification& notification);
  void treeSelectionChanged(TIvsTree& tree);
  void listSelectionChanged(TIvsSoUnitList& list);
  void activePageChanged(TIvsPageList& pageList);

  TIvsApplication* application_;
  TIvsDetailPane* detailPane_;
  TFormAssociations associations_;
  std::uint8_t flags_;
  TPropagation propagating_ = TPropagation::None;
  TIvcSubscriptionId treeNodeSubscription_;
  TIvsTree* treePane_;
  TIvsSoUnitList* unitList_;
  std::unique_ptr<TIvsSoUnitListMode> mode_;
};

} // namespace Ivra
