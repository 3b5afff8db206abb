// The action manager: the main window's actions and their visual controls
// shown in the ribbon. One page per action menu, one group per action group,
// one item per action control (a large button, a check button, a combo box
// or an edit field); buttons of one action category in one group share a
// drop-down. What the user does is written back into the controls' values
// and, for controls that execute, posted as an execute event of the action.
//
// Any number of changes in one commit cost one rebuild of the ribbon, run
// from the host's postponed calls inside one update of the ribbon.
//
// Made and freed by the application renderer. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QPointer>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/Classes.h"

class QWidget;

namespace Ivra {

class TIvpAction;
class TIvpActionControl;
class TIvrApplication;
class TIvrRibbon;
class TIvrRibbonBar;
class TIvrRibbonItem;
struct TIvrRibbonLink;
template <class T>
class TIvrInstanceMapper;

class TIvrActionManager : public TObject {
  IVRA_CLASS(TIvrActionManager)

  // A sort entry: one per link of a bar or a drop-down, per refresh.
  struct ABarOrderItem {
    bool Separated = false;
    std::int32_t Order = 0;
    std::int32_t ImageIndex = -1;
    TIvrRibbonItem* Item = nullptr;
    bool Visible = false;
  };

  // The form must be set. Finds or builds the ribbon, adds every action
  // control of the store and follows their changes.
  TIvrActionManager(TIvrApplication& application, QWidget* form);
  ~TIvrActionManager() override;
  TIvrActionManager(const TIvrActionManager&) = delete;
  TIvrActionManager& operator=(const TIvrActionManager&) = delete;

  [[nodiscard]] TIvrApplication& Application() const noexcept { return application_; }
  [[nodiscard]] QWidget* Form() const noexcept { return form_; }
  [[nodiscard]] TIvrRibbon* Ribbon() const noexcept { return ribbon_; }
  [[nodiscard]] bool RefreshPending() const noexcept { return refreshPending_; }
  // The item of an action control; null when it has none.
  [[nodiscard]] TIvrRibbonItem* ItemOf(const TIvpActionControl* control) const;

  void ScheduleRefresh();
  // The postponed refresh; nothing unless one is pending.
  void RunRefresh(TObject* argument);

private:
  void findOrCreateRibbon();
  TIvrRibbonBar* FindOrCreateBar(const TIvpAction& action);
  void AddControl(TIvpActionControl* control);
  void RemoveControl(TIvpActionControl* control);

  // Sorts the links by order and writes visibility and separators back;
  // answers the entry that stands for all of them (a drop-down's).
  ABarOrderItem arrange(std::vector<TIvrRibbonLink>& links);
  ABarOrderItem updateItem(TIvrRibbonItem* item);
  void setUpEditor(TIvrRibbonItem* item, TIvpActionControl& control, bool enabled);
  void setUpLookup(TIvrRibbonItem* item, TIvpActionControl& control);
  void setUpIPAddress(TIvrRibbonItem* item, TIvpActionControl& control, bool enabled);
  void setUpInteger(TIvrRibbonItem* item, TIvpActionControl& control, bool enabled);
  void setUpString(TIvrRibbonItem* item, TIvpActionControl& control, bool enabled);

  // What the user does.
  void ButtonClick(TIvrRibbonItem* item);
  void BooleanClick(TIvrRibbonItem* item);
  void LookupDropDown(TIvrRibbonItem* item);
  void LookupChange(TIvrRibbonItem* item);
  void IPAddressChange(TIvrRibbonItem* item);
  void IntegerChange(TIvrRibbonItem* item);
  void StringChange(TIvrRibbonItem* item);
  void ValidateIPAddress(TIvrRibbonItem* item);
  void ValidateEdit(TIvrRibbonItem* item);
  // Posts the action's execute event when the control executes.
  void execute(const TIvpActionControl& control);
  [[nodiscard]] TIvpActionControl& controlOf(const TIvrRibbonItem* item) const;

  void actionChanged(TObject* sender, const TIvcNotification& notification);
  void controlChanged(TObject* sender, const TIvcNotification& notification);
  void controlCreated(TObject* sender, const TIvcNotification& notification);
  void controlDestroyed(TObject* sender, const TIvcNotification& notification);

  TIvrApplication& application_;
  QPointer<QWidget> form_;
  std::unique_ptr<TIvrInstanceMapper<TIvrRibbonItem>> mapper_;
  bool refreshPending_ = false;
  QPointer<TIvrRibbon> ribbon_;
  TIvcSubscriptionId actionChangedSubscription_;
  TIvcSubscriptionId controlChangedSubscription_;
  TIvcSubscriptionId controlCreatedSubscription_;
  TIvcSubscriptionId controlDestroyedSubscription_;
};

} // namespace Ivra
