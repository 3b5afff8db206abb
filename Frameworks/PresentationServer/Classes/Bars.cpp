/*
 * Shows an explorer bar and its groups, and keeps bound groups and their stored configurations in
 * step in both directions. A bar with a configuration id gets a monitored manager, which has
 * groups made by the factory and filled by InitializeFromItem; later changes arrive through
 * UpdateFromItem, and the user's collapsing and moving go back through DefinitionUpdated. A bar
 * with id 0 gets a plain wrapper, and the program adds groups with Create. Both directions compare
 * before they write, so a change that comes back round finds nothing to do.
 */
#include "Frameworks/PresentationServer/Classes/Bars.h"

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Application/Classes/Icons.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Bars.h"
#include "Frameworks/Presentation/Classes/Icons.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.PresentationServer.Bars";

// Writes only a differing value and says whether it did, which lets copyFromConfiguration report
// if an update is due.
template <class T>
bool assign(T& target, const T& value) {
  if (target == value) return false;
  target = value;
  return true;
}
} // namespace

IVRA_DEFINE_CLASS(TIvsExplorerBar, TIvsControl, "Ivra.PresentationServer.Bars");
IVRA_DEFINE_CLASS(TIvsExplorerBarItem, TIvsContainer, "Ivra.PresentationServer.Bars");

// --- TIvsExplorerBar ---

TIvsExplorerBar::TIvsExplorerBar(TIvsApplication& application, std::int32_t configurationId)
    : TIvsControl(&application) {
  auto bar = std::make_unique<TIvpExplorerBar>();
  bar_ = bar.get();
  setDefinition(bar_);
  application.PresentationClient().Insert(bar.release());
  // Here configuration_ stays null, and that is what later tells the two kinds of bar apart,
  // including which class groups_ may be cast to.
  if (configurationId == 0) {
    groups_ = std::make_unique<TIvsItemManagerWrapper>(this, &TIvsItemControl::classRecord, 0);
    return;
  }
  TObject* found = application.GetConfiguration(configurationId);
  // GetConfiguration finds an object by number, whatever its class, so the class is checked before
  // the unchecked cast.
  IVC_ASSERT_MSG(found->inheritsFrom(&TIvsConfigurationExplorerBar::classRecord), "Invalid class typecast");
  configuration_ = static_cast<TIvsConfigurationExplorerBar*>(found);
  TIvcStorageAbstractClient* domain = application.DomainClient();
  // Lets through only group configurations whose ExplorerBar is this one; those of other bars in
  // the same store make no groups here.
  IntrusivePtr<TIvcInstanceFilter> ofThisBar = TIvcScriptExpressionBuilder::Instance()
                                                   .Attribute("ExplorerBar")
                                                   .EqualsInstance(configuration_)
                                                   .Bind(domain, &TIvsConfigurationExplorerBarItem::classRecord);
  // Made after the bar's definition: the groups already stored are built at once.
  groups_ = std::make_unique<TIvsItemManagerMonitored>(this, &TIvsItemControl::classRecord,
                                                       &TIvsConfigurationExplorerBarItem::classRecord,
                                                       std::move(ofThisBar), nullptr, TIvsItemEvent{},
                                                       ivsItemManagerWatchDefinitions);
}

TIvsExplorerBar::~TIvsExplorerBar() {
  BeforeDestruction();
  // Freed while the bar is still whole, because its groups hold pointers to it.
  groups_.reset();
}

// Every control made this way is a TIvsExplorerBarItem, which the last cast in ItemControl relies
// on.
TIvsControlFactory TIvsExplorerBar::ItemControlClass() const { return &TIvsExplorerBarItem::make; }

TIvsExplorerBarItem& TIvsExplorerBar::ItemControl(std::int32_t configurationId) const {
  // Also guards the cast of groups_ below: only a bar with a configuration has a
  // TIvsItemManagerMonitored.
  IVC_ASSERT_MSG(configuration_, "The explorer bar follows no configuration");
  TObject* configuration = Application().GetConfiguration(configurationId);
  TIvsItem* item = static_cast<TIvsItemManagerMonitored&>(*groups_).FindItemByObject(configuration);
  // The id of a group that belongs to another bar is found in the store but has no item in this
  // manager, and stops here.
  IVC_ASSERT(item);
  TIvsControl* control = static_cast<TIvsItemControl*>(item)->Control;
  IVC_ASSERT(control);
  return static_cast<TIvsExplorerBarItem&>(*control);
}

TIvsConfigurationExplorerBar& TIvsExplorerBar::CreateConfiguration(TIvcStorageAbstractClient& client,
                                                                   std::int32_t configurationId, std::string caption,
                                                                   std::string frameCaption) {
  TIvsConfigurationExplorerBar* made = nullptr;
  IvsChangeBlock(client, [&] {
    auto configuration = std::make_unique<TIvsConfigurationExplorerBar>();
    made = configuration.get();
    client.Insert(configuration.release());
    // In the same block as the bar configuration, so the object and the identifier it is found by
    // are stored together. Both captions go to the identifier, not to the bar configuration.
    TIvsConfigurationObjectId::Create(client, made, configurationId, std::move(caption), std::move(frameCaption),
                                      nullptr, true);
  });
  return *made;
}

// --- TIvsExplorerBarItem ---

TIvsExplorerBarItem::TIvsExplorerBarItem(TIvsApplication& application) : TIvsContainer(&application) {}

TIvsExplorerBarItem::TIvsExplorerBarItem(TIvsExplorerBar& bar, std::string caption, TIvpIcon* icon)
    : TIvsContainer(&bar.Application()), bar_(&bar) {
  // In a bound bar groups_ is no TIvsItemManagerWrapper, so the cast at the end of this
  // constructor would be wrong there.
  IVC_ASSERT_MSG(!bar.Configuration(), "Groups of this explorer bar follow its configuration");
  auto group = std::make_unique<TIvpExplorerBarItem>(bar.Bar());
  group->Caption = std::move(caption);
  group->Icon = icon;
  // Counted before this group joins the manager: the first group gets 0, and one added to three
  // others gets 3.
  group->Order = static_cast<std::int32_t>(bar.Groups().Count());
  group_ = group.get();
  setDefinition(group_);
  Application().PresentationClient().Insert(group.release());
  bar.AdoptChild(*this);
  AddToManager(static_cast<TIvsItemManagerWrapper&>(bar.Groups()));
}

TIvsExplorerBarItem& TIvsExplorerBarItem::Create(TIvsExplorerBar& bar, std::string caption, TIvpIcon* icon) {
  auto group = std::make_unique<TIvsExplorerBarItem>(bar, std::move(caption), icon);
  // Called once the object is complete, not from the constructor, so that virtual calls reach the
  // finished class.
  group->AfterConstruction();
  return *group.release();  // its item in the bar's manager owns it
}

// The result has neither bar_ nor group_ yet; both are set in InitializeFromItem, once the control
// has its item.
std::unique_ptr<TIvsControl> TIvsExplorerBarItem::make(TIvsApplication& application) {
  auto group = std::make_unique<TIvsExplorerBarItem>(application);
  group->AfterConstruction();
  return group;
}

TIvsConfigurationExplorerBarItem* TIvsExplorerBarItem::CreateConfiguration(
    TIvcStorageAbstractClient& client, std::int32_t configurationId, TIvsConfigurationExplorerBar* bar,
    std::string caption, std::string frameCaption, TIvaIcon* icon, TClass iconByClass, std::int32_t order,
    bool collapsible, bool collapsed) {
  // Nothing is stored for id 0, neither the group configuration nor an identifier.
  if (configurationId == 0) return nullptr;
  TIvsConfigurationExplorerBarItem* made = nullptr;
  IvsChangeBlock(client, [&] {
    // The caption is needed twice: it is passed here as it is and moved only into the identifier
    // below. Moving it here would leave the identifier without its text.
    auto configuration =
        std::make_unique<TIvsConfigurationExplorerBarItem>(bar, caption, icon, iconByClass, order, collapsible);
    // Not a constructor argument, so it is set before the insert and the stored object starts in
    // the right state.
    configuration->Collapsed = collapsed;
    made = configuration.get();
    client.Insert(configuration.release());
    TIvsConfigurationObjectId::Create(client, made, configurationId, std::move(caption), std::move(frameCaption),
                                      nullptr, true);
  });
  return made;
}

TIvsConfigurationExplorerBarItem* TIvsExplorerBarItem::Configuration() const {
  const TIvsItemControl* item = TIvsControl::ItemControl();
  // Covers a control that has no item yet as well as an item that stands for no stored object.
  if (!item || !item->KeyObject) return nullptr;
  return static_cast<TIvsConfigurationExplorerBarItem*>(item->KeyObject);
}

void TIvsExplorerBarItem::InitializeFromItem() {
  // The group was made without its bar, so it finds it as the owner of the manager that holds its
  // item.
  TIvsObject& owner = TIvsControl::ItemControl()->Manager->Owner();
  IVC_ASSERT(owner.inheritsFrom(&TIvsExplorerBar::classRecord));
  bar_ = static_cast<TIvsExplorerBar*>(&owner);
  auto group = std::make_unique<TIvpExplorerBarItem>(bar_->Bar());
  group_ = group.get();
  setDefinition(group_);
  // Before the insert, so the group appears complete from the start. The result can be ignored,
  // since the insert carries all values anyway.
  copyFromConfiguration();
  Application().PresentationClient().Insert(group.release());
  bar_->AdoptChild(*this);
}

bool TIvsExplorerBarItem::copyFromConfiguration() {
  // Dereferenced without a test: callers must know that the group has a configuration, as
  // UpdateFromItem makes sure first.
  const TIvsConfigurationExplorerBarItem& configuration = *Configuration();
  // A stored icon comes first. IconByClass counts only without one, and if no icon name is found
  // for the class the group shows no icon.
  TIvpIcon* icon = nullptr;
  if (configuration.Icon) {
    bool added = false;
    icon = static_cast<TIvpIcon*>(Application().IconItemManager().AddObject(configuration.Icon, 0, added).Definition);
  } else if (std::string name; configuration.IconByClass && TIvaClassIconIds::Find(configuration.IconByClass, name)) {
    icon = Application().ResourceIconManager().GetIcon(name, false);
  }
  bool changed = assign(group_->Caption, configuration.Caption);
  // With `|=` each assign runs even after an earlier one returned true; a short-circuiting `||`
  // would skip the remaining fields after the first difference.
  changed |= assign(group_->Icon, icon);
  changed |= assign(group_->Order, configuration.Order);
  changed |= assign(group_->Collapsable, configuration.Collapsible);
  changed |= assign(group_->Collapsed, configuration.Collapsed);
  return changed;
}

void TIvsExplorerBarItem::UpdateFromItem() {
  if (!Configuration()) return;
  // If the user collapses a group, DefinitionUpdated stores Collapsed as true; when that change
  // arrives here both sides already agree, and no further update is sent.
  if (copyFromConfiguration()) Application().PresentationClient().Update(group_);
}

void TIvsExplorerBarItem::DefinitionUpdated(TObject*, const TIvcNotification&) {
  TIvsConfigurationExplorerBarItem* configuration = Configuration();
  if (!configuration) return;
  // Only these two fields travel back to the store; caption, icon and Collapsable go one way, from
  // configuration to group. If both are equal, the change was none of the user's collapsing or
  // moving, or came from the configuration itself.
  if (configuration->Collapsed == group_->Collapsed && configuration->Order == group_->Order) return;
  TIvcStorageAbstractClient& domain = *Application().DomainClient();
  IvsChangeBlock(domain, [&] {
    configuration->Collapsed = group_->Collapsed;
    configuration->Order = group_->Order;
    domain.Update(configuration);
  });
}

} // namespace Ivra
