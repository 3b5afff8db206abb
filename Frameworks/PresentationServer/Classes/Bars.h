// Explorer bars: collapsible groups, each holding one control. A bar either
// holds the groups the program adds, or follows the stored group
// configurations of its own bar configuration: every such configuration,
// present or added later, is a group showing its caption, icon, order and
// collapsed state, and the user's collapsing and moving are written back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Frameworks/Core/Rtl/Classes.h"
#include "Frameworks/PresentationServer/Classes/Classes.h"

namespace Ivra {

class TIvcStorageAbstractClient;
class TIvaIcon;
class TIvpExplorerBar;
class TIvpExplorerBarItem;
class TIvpIcon;
class TIvsConfigurationExplorerBar;
class TIvsConfigurationExplorerBarItem;
class TIvsExplorerBarItem;

class TIvsExplorerBar : public TIvsControl {
  IVRA_CLASS(TIvsExplorerBar)

  // Inside a presentation change block. With a configuration id other than
  // 0 the groups follow the group configurations of that bar configuration
  // of the current user, which must be a TIvsConfigurationExplorerBar.
  TIvsExplorerBar(TIvsApplication& application, std::int32_t configurationId);
  // Frees the groups with their manager.
  ~TIvsExplorerBar() override;

  // Groups of a bound bar are made by the group manager.
  [[nodiscard]] TIvsControlFactory ItemControlClass() const override;

  using TIvsControl::ItemControl;
  // The group bound to the group configuration of that id; the caller sets
  // its content. Only for a bar that follows configurations.
  [[nodiscard]] TIvsExplorerBarItem& ItemControl(std::int32_t configurationId) const;

  // Inside or outside a change block of the client: a bar configuration and
  // its identifier, which belongs to the system user.
  static TIvsConfigurationExplorerBar& CreateConfiguration(TIvcStorageAbstractClient& client,
                                                          std::int32_t configurationId, std::string caption,
                                                          std::string frameCaption);

  [[nodiscard]] TIvpExplorerBar* Bar() const noexcept { return bar_; }
  [[nodiscard]] TIvsItemManager& Groups() const noexcept { return *groups_; }
  // Null for a bar of program-added groups.
  [[nodiscard]] TIvsConfigurationExplorerBar* Configuration() const noexcept { return configuration_; }

private:
  TIvpExplorerBar* bar_ = nullptr;
  TIvsConfigurationExplorerBar* configuration_ = nullptr;
  std::unique_ptr<TIvsItemManager> groups_;
};

class TIvsExplorerBarItem : public TIvsContainer {
  IVRA_CLASS(TIvsExplorerBarItem)

  // A group made by a bound bar's manager: its definition is built by
  // InitializeFromItem.
  explicit TIvsExplorerBarItem(TIvsApplication& application);
  // Inside a presentation change block: a group the program adds to a bar
  // that follows no configuration; it goes last, and the bar owns it.
  TIvsExplorerBarItem(TIvsExplorerBar& bar, std::string caption, TIvpIcon* icon);

  // A program-added group, handed to its bar.
  static TIvsExplorerBarItem& Create(TIvsExplorerBar& bar, std::string caption, TIvpIcon* icon);
  // Null when the id is 0; otherwise a group configuration of `bar` and its
  // identifier, which belongs to the system user.
  static TIvsConfigurationExplorerBarItem* CreateConfiguration(TIvcStorageAbstractClient& client,
                                                               std::int32_t configurationId,
                                                               TIvsConfigurationExplorerBar* bar, std::string caption,
                                                               std::string frameCaption, TIvaIcon* icon,
                                                               TClass iconByClass, std::int32_t order,
                                                               bool collapsible, bool collapsed);

  void InitializeFromItem() override;
  void UpdateFromItem() override;
  // The user collapsed, expanded or moved the group.
  void DefinitionUpdated(TObject* sender, const TIvcNotification& notification) override;

  [[nodiscard]] TIvpExplorerBarItem* Group() const noexcept { return group_; }
  // Null for a program-added group.
  [[nodiscard]] TIvsConfigurationExplorerBarItem* Configuration() const;

private:
  static std::unique_ptr<TIvsControl> make(TIvsApplication& application);
  friend class TIvsExplorerBar;

  // The group shows its configuration; true when anything differed.
  bool copyFromConfiguration();

  TIvsExplorerBar* bar_ = nullptr;
  TIvpExplorerBarItem* group_ = nullptr;
};

} // namespace Ivra
