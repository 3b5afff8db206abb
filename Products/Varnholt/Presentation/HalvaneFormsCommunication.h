// The "Communication" page of a Halvane pane: the device's generic,
// Ethernet, Wi-Fi and RS485 settings as four groups of an explorer bar, each
// with a grid report. Groups the selected channel makes irrelevant are
// hidden, and follow the channel as it is edited. The page's layout lives in
// the pane's domain store as configuration objects (CreateConfiguration).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/PresentationServer/Classes/Forms.h"

namespace Ivra {

class TIvcScriptVariableList;
class TIvcStorageAbstractClient;
class TIvhHalvane;
class TIvsExplorerBar;

inline constexpr std::int32_t kIvhHalvaneCommunicationBar = 20200;
inline constexpr std::int32_t kIvhHalvaneGenericGroup = 20201;
inline constexpr std::int32_t kIvhHalvaneEthernetGroup = 20202;
inline constexpr std::int32_t kIvhHalvaneWifiGroup = 20203;
inline constexpr std::int32_t kIvhHalvaneRS485Group = 20204;
inline constexpr std::int32_t kIvhHalvaneGenericGrid = 20205;
inline constexpr std::int32_t kIvhHalvaneEthernetGrid = 20206;
inline constexpr std::int32_t kIvhHalvaneWifiGrid = 20207;
inline constexpr std::int32_t kIvhHalvaneRS485Grid = 20208;
inline constexpr const char* kIvhHalvaneCommunicationIcon = "Ivra.Hardware.Application.Communicator";

class TIvhHalvaneSoFormCommunication : public TIvsForm {
  IVRA_CLASS(TIvhHalvaneSoFormCommunication)

  // Inside a presentation change block; `kind` is the form mode the form
  // manager asks for. Make it with TIvsForm::Make(manager, kind, device).
  TIvhHalvaneSoFormCommunication(TIvsFormManager& formManager, TIvsFormMode kind, TIvhHalvane* device);
  ~TIvhHalvaneSoFormCommunication() override;

  // A row of a single-card grid (the generic and Ethernet settings): a
  // heading when it has no expression.
  struct TCardRow {
    std::int32_t Position;
    const char* Caption;
    const char* Expression;
    std::uint8_t ViewType;
  };

  // Inside a change block of the client: the bar, its four groups and the
  // four grids with their rows and columns, in that order.
  static void CreateConfiguration(TIvcStorageAbstractClient& client);
  // The same with other rows for the generic and Ethernet grids, for models
  // that lack some of the settings.
  static void CreateConfiguration(TIvcStorageAbstractClient& client, std::span<const TCardRow> genericRows,
                                  std::span<const TCardRow> ethernetRows);

  // Hides the Ethernet group on RS485, and the Wi-Fi and RS485 groups unless
  // theirs is the selected channel, or unless they hold a value that the
  // validation refuses. Inside a presentation change block.
  void UpdateGroups();

  void ReleaseContent() override;
  // The communicator icon, marked while the page holds changes.
  [[nodiscard]] TIvpIcon* GetIcon() override;

  // The device in the form's working copy.
  [[nodiscard]] TIvhHalvane* Device() const noexcept { return device_; }
  [[nodiscard]] TIvsExplorerBar* ExplorerBar() const noexcept { return explorerBar_; }

private:
  struct TGroups {
    bool Ethernet = false;
    bool Wifi = false;
    bool RS485 = false;
  };
  [[nodiscard]] TGroups groupsWithMessages() const;
  void channelChanged(TObject* sender, const TIvcNotification& notification);
  bool isDevice(TObject* context, TObject* instance);
  bool isEthernet(TObject* context, TObject* instance);

  TIvhHalvane* device_ = nullptr;
  // Owned by the content splitter.
  TIvsExplorerBar* explorerBar_ = nullptr;
  TIvcSubscriptionId deviceSubscription_;
  // The Wi-Fi grid's @[Device]; lives as long as the grid.
  std::unique_ptr<TIvcScriptVariableList> wifiContext_;
};

} // namespace Ivra
