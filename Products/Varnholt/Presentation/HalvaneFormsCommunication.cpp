/*
 * Writes the layout of the communication page into a storage client as configuration objects, and
 * builds the live page from it by the same numeric ids, so the configuration has to exist before a
 * form is constructed. The constructor fills four explorer bar groups with grid reports: an
 * instance filter narrows three of them to one object, a script variable narrows the Wi-Fi one. A
 * subscription on the device leads to UpdateGroups, which weighs the selected channel against the
 * validation messages to show or hide groups. ReleaseContent ends the subscription before the
 * controls and the Wi-Fi context go.
 */
#include "Products/Varnholt/Presentation/HalvaneFormsCommunication.h"

#include "Frameworks/Application/Classes/Grids.h"
#include <span>
#include <string_view>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Validation.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Core/Scripting/Variables.h"
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"
#include "Frameworks/Presentation/Classes/Grids.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/Bars.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Grids.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvhHalvaneSoFormCommunication, TIvsForm,
                  "Ivra.Hardware.Native.Halvane.Presentation.So.Forms.Communication");

namespace {
constexpr const char* ivraModule = "Ivra.Hardware.Native.Halvane.Presentation.So.Forms.Communication";
constexpr const char* kFrameCaption = "Device settings";
constexpr std::uint8_t kIpAddressView = static_cast<std::uint8_t>(TIvpGridFieldViewType::IPAddress);
constexpr std::uint8_t kPasswordView = static_cast<std::uint8_t>(TIvpGridFieldViewType::Password);
// Compared as text with the column expressions below, so both spellings must stay the same;
// otherwise the key column loses its password view.
constexpr const char* kWifiKeyExpression = "$.[SecurityKey]";

// One group of the bar. The constructor of the form finds the group again by Id, and Order sets
// its place among the others.
struct GroupLayout {
  std::int32_t Id;
  std::int32_t Order;
  TClass IconClass;
  const char* Caption;
};

using CardRow = TIvhHalvaneSoFormCommunication::TCardRow;

// The first number places the row, and a row without an expression is a heading: 4 heads rows 5 to
// 7, and 8 heads rows 9 to 11. A setting put between two rows means renumbering those after it.
constexpr CardRow kGenericRows[] = {
    {0, "", "$.[SelectedChannel]", 0},
    {1, "", "$.[HeartBeat]", 0},
    {2, "Events delivery", "", 0},
    {3, "Read Port", "$.[Port]", 0},
    {4, "Server 1", "", 0},
    {5, "", "$.[ServerName1]", 0},
    {6, "", "$.[ServerAddress1]", kIpAddressView},
    {7, "Write Port", "$.[ServerPort1]", 0},
    {8, "Antipassback Server", "", 0},
    {9, "", "$.[ServerName2]", 0},
    {10, "", "$.[ServerAddress2]", kIpAddressView},
    {11, "Write Port", "$.[ServerPort2]", 0},
    // No setting of the device's image: the EEPROM container carries it, and
    // it is given here when the device has none.
    {12, "", "$.[Account]", 0},
};

constexpr CardRow kEthernetRows[] = {
    {0, "", "$.[IpAddress]", kIpAddressView},  {1, "", "$.[SubnetMask]", kIpAddressView},
    {2, "", "$.[Gateway1]", kIpAddressView},   {3, "", "$.[Gateway2]", kIpAddressView},
    {4, "", "$.[DNServer1]", kIpAddressView},  {5, "", "$.[DNServer2]", kIpAddressView},
};

struct TableColumn {
  const char* Expression;
  std::int32_t Width;
};
// Columns in the order of the array: CreateConfiguration numbers them from 0, so Id gets position
// 0 and SecurityKey position 5. Moving an entry moves the column.
constexpr TableColumn kWifiColumns[] = {{"$.[Id]", 8},          {"$.[SsId]", 20},         {"$.[NetworkType]", 16},
                                        {"$.[ScanType]", 15},   {"$.[SecurityMode]", 16}, {"$.[SecurityKey]", 25}};

// Adds one configuration column per row. The row's position goes into the first of the two
// position arguments and 0 into the second, so the settings of a card stand below each other; the
// Wi-Fi loop passes 0 and then a counter, which puts its columns side by side.
void addCardRows(TIvcStorageAbstractClient& client, TIvaGrid& grid, std::span<const CardRow> rows) {
  for (const CardRow& row : rows)
    TIvsGridColumn::CreateConfiguration(client, grid, row.Expression, row.Position, 0, row.Caption, row.ViewType, -1,
                                        0, -1, 0, 0, true, false);
}
} // namespace

void TIvhHalvaneSoFormCommunication::CreateConfiguration(TIvcStorageAbstractClient& client) {
  CreateConfiguration(client, kGenericRows, kEthernetRows);
}

void TIvhHalvaneSoFormCommunication::CreateConfiguration(TIvcStorageAbstractClient& client,
                                                         std::span<const TCardRow> genericRows,
                                                         std::span<const TCardRow> ethernetRows) {
  // Created first because each group takes the address of the bar. In the same way each grid comes
  // before its columns, which take the grid.
  TIvsConfigurationExplorerBar& bar =
      TIvsExplorerBar::CreateConfiguration(client, kIvhHalvaneCommunicationBar, kFrameCaption, kFrameCaption);
  // Generic and RS485 both name TIvhHalvane because their settings are attributes of the device
  // itself; the Ethernet and Wi-Fi settings are objects of their own classes.
  const GroupLayout groups[] = {
      {kIvhHalvaneGenericGroup, 0, &TIvhHalvane::classRecord, "Generic"},
      {kIvhHalvaneEthernetGroup, 1, &TIvhHalvaneEthernet::classRecord, "Ethernet settings"},
      {kIvhHalvaneWifiGroup, 2, &TIvhHalvaneWifi::classRecord, "Wifi settings"},
      {kIvhHalvaneRS485Group, 3, &TIvhHalvane::classRecord, "RS485 settings"},
  };
  for (const GroupLayout& g : groups)
    TIvsExplorerBarItem::CreateConfiguration(client, g.Id, &bar, g.Caption, kFrameCaption, nullptr, g.IconClass,
                                             g.Order, false, false);

  TIvaGrid& generic = TIvsGrid::CreateConfiguration(client, &TIvhHalvane::classRecord, kIvhHalvaneGenericGrid,
                                                    "Generic", kFrameCaption, 1, "", "");
  addCardRows(client, generic, genericRows);

  TIvaGrid& ethernet = TIvsGrid::CreateConfiguration(client, &TIvhHalvaneEthernet::classRecord,
                                                     kIvhHalvaneEthernetGrid, "Ethernet settings", kFrameCaption, 1,
                                                     "", "");
  addCardRows(client, ethernet, ethernetRows);

  // The one grid here with a condition: it lists the Wi-Fi entries whose Device equals the
  // variable @[Device]. The form's constructor supplies that variable under the name "Device", and
  // the two names must stay the same.
  TIvaGrid& wifi = TIvsGrid::CreateConfiguration(client, &TIvhHalvaneWifi::classRecord, kIvhHalvaneWifiGrid,
                                                 "Wifi settings", kFrameCaption, 0, "$.[Id]",
                                                 "$.[Device] = @[Device]");
  std::int32_t position = 0;
  for (const TableColumn& column : kWifiColumns) {
    // The key is shown masked: it is a secret, on screen as in the log.
    const bool secret = std::string_view(column.Expression) == kWifiKeyExpression;
    TIvsGridColumn::CreateConfiguration(client, wifi, column.Expression, 0, position++, "",
                                        secret ? kPasswordView : std::uint8_t{0}, -1, 0, -1, 0, column.Width, true,
                                        false);
  }

  TIvaGrid& rs485 = TIvsGrid::CreateConfiguration(client, &TIvhHalvane::classRecord, kIvhHalvaneRS485Grid,
                                                  "RS485 settings", kFrameCaption, 1, "", "");
  TIvsGridColumn::CreateConfiguration(client, rs485, "$.[RS485BusId]", 0, 0, "", 0, -1, 0, -1, 0, 0, true, false);
}

// The order matters: the bar goes into the splitter, the groups are filled, the device is watched,
// and only then is the visibility of the groups set.
TIvhHalvaneSoFormCommunication::TIvhHalvaneSoFormCommunication(TIvsFormManager& formManager, TIvsFormMode kind,
                                                               TIvhHalvane* device)
    : TIvsForm(formManager, device, kind) {
  // Read back from the form and not taken from the parameter, because the form edits a working
  // copy. The filters, the Wi-Fi variable and the subscription all refer to this copy.
  device_ = static_cast<TIvhHalvane*>(EditedObject());
  IVC_ASSERT(device_);
  auto bar = TIvsObject::Create<TIvsExplorerBar>(Application(), kIvhHalvaneCommunicationBar);
  // The plain pointer is taken before the move, since the splitter owns the bar afterwards.
  explorerBar_ = bar.get();
  ContentSplitter().SetSecondControl(std::move(bar));

  TIvsApplication& app = Application();
  const std::int32_t flags = Mode() == TIvsFormMode::ViewOnly ? ivsGridReadOnly : 0;
  explorerBar_->ItemControl(kIvhHalvaneGenericGroup)
      .SetContent(TIvsGridReport::Create(
          app, kIvhHalvaneGenericGrid,
          makeIntrusive<TIvcInstanceFilter>(
              TIvcInstanceFilterMethod::bind<&TIvhHalvaneSoFormCommunication::isDevice>(this)),
          nullptr, flags));
  explorerBar_->ItemControl(kIvhHalvaneEthernetGroup)
      .SetContent(TIvsGridReport::Create(
          app, kIvhHalvaneEthernetGrid,
          makeIntrusive<TIvcInstanceFilter>(
              TIvcInstanceFilterMethod::bind<&TIvhHalvaneSoFormCommunication::isEthernet>(this)),
          nullptr, flags));
  // The grid report receives a bare pointer to this list, so the list is kept in a member and not
  // in a local variable.
  wifiContext_ = std::make_unique<TIvcScriptVariableList>();
  wifiContext_->GetOrAdd("Device").SetValue(TIvcDataContainer::Make<TIvcDataAccessorInstance>(
      static_cast<TObject*>(device_)));
  explorerBar_->ItemControl(kIvhHalvaneWifiGroup)
      .SetContent(TIvsGridReport::Create(app, kIvhHalvaneWifiGrid, nullptr, wifiContext_.get(), flags));
  explorerBar_->ItemControl(kIvhHalvaneRS485Group)
      .SetContent(TIvsGridReport::Create(
          app, kIvhHalvaneRS485Grid,
          makeIntrusive<TIvcInstanceFilter>(
              TIvcInstanceFilterMethod::bind<&TIvhHalvaneSoFormCommunication::isDevice>(this)),
          nullptr, flags));

  // Watches for changes made by this client as well as by others, so a channel picked in the
  // generic grid also updates the groups. The handler is bound to this form, so the subscription
  // must end before the form does.
  TIvcSubscriptionBuilder::ForInstance(device_)
      .On(app.DomainClient())
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvhHalvaneSoFormCommunication::channelChanged>(this),
                 deviceSubscription_);
  // The subscription reports changes only, so the first state of the groups is set here.
  UpdateGroups();
}

// The content is released here because by the time the base destructor runs, this class's override
// and members are gone.
TIvhHalvaneSoFormCommunication::~TIvhHalvaneSoFormCommunication() {
  BeforeDestruction();
  ReleaseContent();
}

// Both filters compare addresses, not values, so a grid shows at most the one object that belongs
// to this page, even when the store holds others of the same class.
bool TIvhHalvaneSoFormCommunication::isDevice(TObject*, TObject* instance) { return instance == device_; }
bool TIvhHalvaneSoFormCommunication::isEthernet(TObject*, TObject* instance) {
  return device_ && instance == device_->Ethernet;
}

// The groups whose settings hold a value the page's validation refuses.
TIvhHalvaneSoFormCommunication::TGroups TIvhHalvaneSoFormCommunication::groupsWithMessages() const {
  TGroups groups;
  // The validation tree is asked for only on a caching client. With another client, or without a
  // tree, no group counts as refused and the channel alone decides what is shown.
  const auto* client = dynamic_cast<const TIvcStorageCachingClient*>(Application().DomainClient());
  const TIvcMetadataValidationTree* tree = client ? client->ValidationTree() : nullptr;
  if (!tree) return groups;
  for (auto walk = tree->GetEnumerator(); walk->MoveNext();) {
    const TIvcMetadataValidationMessage& message =
        static_cast<const TIvcMetadataValidationTreeNode*>(walk->Current())->Message;
    // Wi-Fi settings are recognised by class, since the grid can list several entries. RS485 needs
    // the attribute name as well, because the device also holds the generic settings: a refused
    // Port, for example, sets no flag here, and needs none, as UpdateGroups does not hide the
    // generic group.
    if (message.Instance == device_->Ethernet)
      groups.Ethernet = true;
    else if (message.Instance && message.Instance->inheritsFrom(&TIvhHalvaneWifi::classRecord))
      groups.Wifi = true;
    else if (message.Instance == device_ && message.Attribute && message.Attribute->Name() == "RS485BusId")
      groups.RS485 = true;
  }
  return groups;
}

void TIvhHalvaneSoFormCommunication::UpdateGroups() {
  // ReleaseContent clears the pointer, so a call that comes after it does nothing.
  if (!explorerBar_) return;
  const auto channel = static_cast<TIvhHalvaneChannel>(device_->SelectedChannel);
  // A group the channel leaves out still shows while it holds a value to put right.
  const TGroups refused = groupsWithMessages();
  // With Wifi selected, the Ethernet and Wi-Fi groups show and RS485 is hidden. With RS485
  // selected, both others are hidden, but a refused value in the Ethernet settings sets
  // refused.Ethernet and keeps that group visible beside RS485.
  explorerBar_->ItemControl(kIvhHalvaneEthernetGroup).SetHidden(channel == TIvhHalvaneChannel::RS485 && !refused.Ethernet);
  explorerBar_->ItemControl(kIvhHalvaneWifiGroup).SetHidden(channel != TIvhHalvaneChannel::Wifi && !refused.Wifi);
  explorerBar_->ItemControl(kIvhHalvaneRS485Group).SetHidden(channel != TIvhHalvaneChannel::RS485 && !refused.RS485);
}

// Opens the presentation change block that UpdateGroups needs. It runs on any change of the
// device, not just of the channel, and simply works out the groups again.
void TIvhHalvaneSoFormCommunication::channelChanged(TObject*, const TIvcNotification&) {
  IvsChangeBlock(Application().PresentationClient(), [&] { UpdateGroups(); });
}

// The order matters. Unsubscribing first keeps notifications away from a page that is being taken
// apart. The bar pointer is cleared before the base releases the controls, as it would dangle
// afterwards. The Wi-Fi context goes last because the grid refers to it until then.
void TIvhHalvaneSoFormCommunication::ReleaseContent() {
  if (TIvcStorageAbstractClient* client = Application().DomainClient())
    TIvcSubscriptionId::Unsubscribe(deviceSubscription_, client);
  explorerBar_ = nullptr;
  TIvsForm::ReleaseContent();
  wifiContext_.reset();
}

TIvpIcon* TIvhHalvaneSoFormCommunication::GetIcon() {
  // An invalid page counts as modified too, so its icon is marked just like that of an unsaved
  // one.
  const bool modified = State() == TIvsFormState::Unsaved || State() == TIvsFormState::Invalid;
  return Application().ResourceIconManager().GetIcon(kIvhHalvaneCommunicationIcon, modified);
}

} // namespace Ivra
