/*
 * Keeps a navigation bar widget and a stored container with its items in step, in two looks that
 * share one base. Loading creates a child renderer for each item; that child makes the group on
 * the bar, and the mapper ties the item to the group's control so that either can be found from
 * the other. Stored changes go to the widget through the Apply methods, and user actions come back
 * through the widget's callbacks as updates. The callbacks that store a value first compare it
 * with the stored one, which stops a change from echoing back and forth. Release clears the
 * callbacks before the base class releases the control.
 */
#include "Frameworks/PresentationRendering/Renderers/NavBar.h"

#include <QScrollBar>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Bars.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Mappers/Instance.h"
#include "Frameworks/PresentationRendering/Media/Icons.h"
#include "Frameworks/PresentationRendering/Widgets/NavBar.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.NavBar";

// The factory takes plain function pointers, so each renderer type gets its own instance of this
// template.
template <class T>
TIvrAbstractRenderer* make(TIvrApplication& host, TIvpObject& definition, TIvrAbstractRenderer* parent) {
  return TIvrAbstractRenderer::Make<T>(host, &definition, parent);
}

} // namespace

IVRA_DEFINE_CLASS(TIvrBarRenderer, TIvrContainerRenderer, "Ivra.PresentationRendering.Renderers.NavBar");
IVRA_DEFINE_CLASS(TIvrNavigationBarRenderer, TIvrBarRenderer, "Ivra.PresentationRendering.Renderers.NavBar");
IVRA_DEFINE_CLASS(TIvrExplorerBarRenderer, TIvrBarRenderer, "Ivra.PresentationRendering.Renderers.NavBar");
IVRA_DEFINE_CLASS(TIvrBarItemRenderer, TIvrSimpleContainerRenderer, "Ivra.PresentationRendering.Renderers.NavBar");

// Both kinds of item share one renderer; what differs between them is handled by the AddItem of
// the bar they lie on.
void registerBarRenderers() {
  TIvrApplication::RegisterRenderer(&TIvpNavigationBar::classRecord, &make<TIvrNavigationBarRenderer>);
  TIvrApplication::RegisterRenderer(&TIvpExplorerBar::classRecord, &make<TIvrExplorerBarRenderer>);
  TIvrApplication::RegisterRenderer(&TIvpNavigationBarItem::classRecord, &make<TIvrBarItemRenderer>);
  TIvrApplication::RegisterRenderer(&TIvpExplorerBarItem::classRecord, &make<TIvrBarItemRenderer>);
}

// --- what both bars share ---

void TIvrBarRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  // Must hold before the unchecked cast below. The derived classes call this method first and rely
  // on it for their own use of definition.
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpContainer::classRecord), "A bar shows a container");
  container_ = static_cast<TIvpContainer*>(definition);
  // A bar without a parent control lies directly on the application's widget.
  QWidget* parent = ParentControl() ? ParentControl() : &Application();
  navBar_ = new TIvrNavBar(parent);
  navBar_->setGeometry(parent->rect());
  control = navBar_;
}

void TIvrBarRenderer::InitializeControl() {
  TIvrContainerRenderer::InitializeControl();
  navBar_->setFocusPolicy(Qt::TabFocus);
  // The view is set before the items come, so that groups are added to a bar that already has its
  // final look. Both calls reach derived code that needs the typed definition, which CreateControl
  // has stored by then.
  ApplyView();
  LoadItems();
}

void TIvrBarRenderer::Subscribe() {
  TIvrContainerRenderer::Subscribe();
  // Watches every kind of bar item whose Parent is this container, whichever client changed it.
  TIvcSubscriptionBuilder::ForClass(&TIvpBarItem::classRecord)
      .On(&Application().Client())
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Parent").EqualsInstance(container_))
      .Subscribe(TIvcNotificationHandler::bind<&TIvrBarRenderer::itemsChanged>(this), itemsChangedSubscription_);
  navBar_->OnGroupDropped = [this] { GroupDropped(); };
}

void TIvrBarRenderer::Unsubscribe() {
  TIvcSubscriptionId::Unsubscribe(itemsChangedSubscription_, &Application().Client());
  TIvrContainerRenderer::Unsubscribe();
}

void TIvrBarRenderer::DefinitionChanged(TObject* sender, const TIvcNotification& notification) {
  TIvrContainerRenderer::DefinitionChanged(sender, notification);
  // The selection is part of the definition, so a change to it may call for another active group.
  ApplySelection();
}

void TIvrBarRenderer::Release() {
  // The bar is touched only while this renderer still has its control; after that navBar_ may
  // point to a widget that is gone.
  if (!Released() && Control()) navBar_->OnGroupDropped = nullptr;
  TIvrContainerRenderer::Release();
}

// Goes from the item to its control through the mapper, then searches the groups for that control.
// Gives null for an item that is not mapped or whose control lies in no group, and callers have to
// check for it.
TIvrNavBarGroup* TIvrBarRenderer::GroupOf(const TIvpBarItem* item) const {
  QObject* control = nullptr;
  if (!Mapper().TryGet(item, control)) return nullptr;
  for (int i = 0; i < navBar_->GroupCount(); ++i)
    if (navBar_->Group(i)->Control == control) return navBar_->Group(i);
  return nullptr;
}

// The way back from GroupOf. It expects a group that came through AddItem, whose control is
// therefore in the mapper.
TIvpBarItem* TIvrBarRenderer::itemOf(const TIvrNavBarGroup* group) const {
  return static_cast<TIvpBarItem*>(Mapper().GetInstance(group->Control.data()));
}

TIvrNavBarGroup* TIvrBarRenderer::AddItem(TIvpBarItem* item) {
  auto* renderer = dynamic_cast<TIvrBarItemRenderer*>(Application().CreateRenderer(this, item));
  if (!renderer) return nullptr;
  // Entered before the group is returned: a derived AddItem may activate or expand the group, and
  // the callbacks this can set off look the item up by its control.
  Mapper().Add(item, renderer->Control());
  return renderer->Group();
}

void TIvrBarRenderer::LoadItems() {
  // Hidden while the groups come, so that it is laid out once.
  const bool hidden = navBar_->isHidden();
  navBar_->hide();
  // Asks for the bar's own item class only, sorted by Order, so that the groups are added in their
  // final sequence.
  for (TObject* item : TIvcQueryBuilder::Select(ItemClass())
                           .From(&Application().Client())
                           .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Parent").EqualsInstance(container_))
                           .OrderBy("Order")
                           .ToArray())
    AddItem(static_cast<TIvpBarItem*>(item));
  // Restores the earlier state, so a bar that was hidden before loading stays hidden.
  navBar_->setVisible(!hidden);
}

// The index advances only for items that have a group. If the second of three items has none, the
// first gets 0 and the third gets 1, without a gap.
void TIvrBarRenderer::ApplyItemOrder() {
  int index = 0;
  for (TObject* item : TIvcQueryBuilder::Select(&TIvpBarItem::classRecord)
                           .From(&Application().Client())
                           .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Parent").EqualsInstance(container_))
                           .OrderBy("Order")
                           .ToArray())
    if (TIvrNavBarGroup* group = GroupOf(static_cast<TIvpBarItem*>(item))) navBar_->SetGroupIndex(group, index++);
}

void TIvrBarRenderer::GroupDropped() {
  // The groups' new places become the items' Order, all in one block.
  Application().Change([&](TIvcStorageClient& client) {
    for (int index = 0; index < navBar_->GroupCount(); ++index) {
      TIvpBarItem* item = itemOf(navBar_->Group(index));
      // Only items that really moved are written. If the groups now carry the Orders 0, 2, 1, the
      // first is skipped and the other two become 1 and 2.
      if (item->Order == index) continue;
      item->Order = index;
      client.Update(item);
    }
  });
}

// --- the navigation pane ---

void TIvrNavigationBarRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  TIvrBarRenderer::CreateControl(definition, control);
  IVC_ASSERT_MSG(definition->inheritsFrom(&TIvpNavigationBar::classRecord), "Not a navigation bar");
  navigationBar_ = static_cast<TIvpNavigationBar*>(definition);
}

TClass TIvrNavigationBarRenderer::ItemClass() const { return &TIvpNavigationBarItem::classRecord; }

// A Behaviour of 1 turns off both the captions and the overflow panel; with any other value both
// are shown.
void TIvrNavigationBarRenderer::ApplyView() {
  TIvrNavBar* bar = NavBar();
  bar->SetView(TIvrNavBar::TView::NavigationPane);
  bar->SetShowCaptions(navigationBar_->Behaviour != 1);
  bar->SetShowOverflowPanel(navigationBar_->Behaviour != 1);
  bar->SetShowHeader(true);
  bar->SetCollapsible(navigationBar_->Collapsable);
  bar->SetCollapsed(navigationBar_->Collapsed);
}

TIvrNavBarGroup* TIvrNavigationBarRenderer::AddItem(TIvpBarItem* item) {
  TIvrNavBarGroup* group = TIvrBarRenderer::AddItem(item);
  // The selected group is activated as soon as it exists, since during loading GroupOf could not
  // find it any earlier.
  if (group && item == navigationBar_->SelectedItem) NavBar()->SetActiveGroup(group);
  return group;
}

void TIvrNavigationBarRenderer::ApplySelection() {
  // When the selected item has no group on the bar, the active group stays as it is.
  if (TIvrNavBarGroup* group = GroupOf(navigationBar_->SelectedItem)) NavBar()->SetActiveGroup(group);
}

void TIvrNavigationBarRenderer::Subscribe() {
  TIvrBarRenderer::Subscribe();
  NavBar()->OnActiveGroupChanged = [this] { ActiveGroupChanged(); };
  NavBar()->OnCollapsedChanged = [this] { PaneResized(); };
}

void TIvrNavigationBarRenderer::Release() {
  // The callbacks added by this class are cleared here, then the base clears its own.
  if (!Released() && Control()) {
    NavBar()->OnActiveGroupChanged = nullptr;
    NavBar()->OnCollapsedChanged = nullptr;
  }
  TIvrBarRenderer::Release();
}

void TIvrNavigationBarRenderer::ActiveGroupChanged() {
  // The bar may have no active group, and then the stored selection is kept.
  if (!OutsideCommit() || !NavBar()->ActiveGroup()) return;
  TIvpBarItem* item = itemOf(NavBar()->ActiveGroup());
  // Also ends the echo from ApplySelection: the group it activates belongs to the item already
  // stored, so nothing is written.
  if (item == navigationBar_->SelectedItem) return;
  navigationBar_->SelectedItem = item;
  Application().UpdateObject(navigationBar_);
}

void TIvrNavigationBarRenderer::PaneResized() {
  // Setting the bar from the stored flag, as ApplyView does, leaves the two equal and stops here;
  // only a real difference is stored and followed by a new layout.
  if (!OutsideCommit() || NavBar()->Collapsed() == navigationBar_->Collapsed) return;
  navigationBar_->Collapsed = NavBar()->Collapsed();
  Application().UpdateObjectDirect(navigationBar_);
  Relayout();
}

// --- the explorer bar ---

void TIvrExplorerBarRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  TIvrBarRenderer::CreateControl(definition, control);
  IVC_ASSERT_MSG(definition->inheritsFrom(&TIvpExplorerBar::classRecord), "Not an explorer bar");
  explorerBar_ = static_cast<TIvpExplorerBar*>(definition);
}

TClass TIvrExplorerBarRenderer::ItemClass() const { return &TIvpExplorerBarItem::classRecord; }

void TIvrExplorerBarRenderer::ApplyView() { NavBar()->SetView(TIvrNavBar::TView::ExplorerBar); }

TIvrNavBarGroup* TIvrExplorerBarRenderer::AddItem(TIvpBarItem* item) {
  TIvrNavBarGroup* group = TIvrBarRenderer::AddItem(item);
  if (!group) return nullptr;
  const auto* explorerItem = static_cast<const TIvpExplorerBarItem*>(item);
  group->Expandable = explorerItem->Collapsable;
  // Stored as collapsed, shown as expanded, hence the negation. From the second item on the
  // callback below is already set, but a call from here finds both values in agreement and writes
  // nothing.
  NavBar()->SetGroupExpanded(group, !explorerItem->Collapsed);
  NavBar()->OnGroupExpansionChanged = [this](TIvrNavBarGroup* changed) { GroupExpansionChanged(changed); };
  return group;
}

void TIvrExplorerBarRenderer::Subscribe() {
  TIvrBarRenderer::Subscribe();
  // One step of the arrows moves a good part of a group, not a line of text.
  savedScrollStep_ = NavBar()->ScrollBar()->singleStep();
  NavBar()->ScrollBar()->setSingleStep(kScrollStep);
}

void TIvrExplorerBarRenderer::Unsubscribe() {
  // The scroll bar belongs to the bar, so it is reached only while the control is there.
  if (Control()) NavBar()->ScrollBar()->setSingleStep(savedScrollStep_);
  TIvrBarRenderer::Unsubscribe();
}

void TIvrExplorerBarRenderer::Release() {
  if (!Released() && Control()) NavBar()->OnGroupExpansionChanged = nullptr;
  TIvrBarRenderer::Release();
}

void TIvrExplorerBarRenderer::GroupExpansionChanged(TIvrNavBarGroup* group) {
  auto* item = static_cast<TIvpExplorerBarItem*>(itemOf(group));
  // The flags are opposites: a group closed by the user has Expanded false while Collapsed is
  // still false, so they disagree and Collapsed becomes true.
  if (item->Collapsed == !group->Expanded) return;
  item->Collapsed = !group->Expanded;
  Application().UpdateObject(item);
}

// --- a group ---

void TIvrBarItemRenderer::CreateControl(TIvpObject* definition, QWidget*& control) {
  // Anything but a navigation bar as parent gives null here and is caught by the assertion.
  navBar_ = dynamic_cast<TIvrNavBar*>(ParentControl());
  IVC_ASSERT_MSG(navBar_, "A bar item lies on a bar");
  IVC_ASSERT_MSG(definition && definition->inheritsFrom(&TIvpBarItem::classRecord), "Not a bar item");
  item_ = static_cast<TIvpBarItem*>(definition);
  group_ = navBar_->AddGroup();
  // Made without a parent; InitializeControl attaches it to the group.
  groupControl_ = new TIvrBarGroupControl;
  control = groupControl_;
}

void TIvrBarItemRenderer::InitializeControl() {
  // Attached before the base initializes the content, so the control already has its place on the
  // bar by then.
  navBar_->AttachControl(group_, groupControl_);
  TIvrSimpleContainerRenderer::InitializeControl();
  ApplyItem();
}

void TIvrBarItemRenderer::Subscribe() {
  TIvrSimpleContainerRenderer::Subscribe();
  groupControl_->OnWidthChanged = [this] {
    // The content's height may depend on its width, so it is asked for again whenever the width
    // changes. A negative height leaves the size to the bar.
    if (const int height = PreferredHeight(); height >= 0) groupControl_->resize(groupControl_->width(), height);
  };
}

void TIvrBarItemRenderer::DefinitionChanged(TObject* sender, const TIvcNotification& notification) {
  TIvrSimpleContainerRenderer::DefinitionChanged(sender, notification);
  ApplyItem();
  // The group's height may have changed with the item (its OccupyRestSpace).
  Relayout();
}

// The value -1 asks for the space the other groups leave. A child renderer that answers -1 has the
// same effect as OccupyRestSpace, because Relayout looks only at the result.
int TIvrBarItemRenderer::PreferredHeight() const {
  if (item_->OccupyRestSpace) return -1;
  const TIvrAbstractRenderer* content = ChildRenderer();
  return content ? content->PreferredHeight() : TIvrSimpleContainerRenderer::PreferredHeight();
}

void TIvrBarItemRenderer::Relayout() {
  // The group is null once this renderer has been released, and a late call then does nothing.
  if (!group_ || !groupControl_) return;
  const int height = PreferredHeight();
  group_->UseRestSpace = height == -1;
  if (height >= 0) groupControl_->resize(groupControl_->width(), height);
  // Comes last, because the bar is to be arranged with the new height and the new UseRestSpace.
  navBar_->Arrange();
}

void TIvrBarItemRenderer::Release() {
  if (!Released()) {
    if (Control()) groupControl_->OnWidthChanged = nullptr;
    // A bar that stays loses the group; one that goes takes it along.
    if (ParentRenderer() && !ParentRenderer()->Released() && ParentRenderer()->Control())
      navBar_->RemoveGroup(group_);
    // From here on the group may be gone; the null is what Relayout checks.
    group_ = nullptr;
  }
  TIvrSimpleContainerRenderer::Release();
}

void TIvrBarItemRenderer::ApplyItem() {
  TIvrIconsManager& icons = TIvrIconsManager::Instance();
  group_->Image = icons.ImageList(TIvrIconSize::Small).Image(icons.IconIndex(item_->Icon));
  group_->Caption = QString::fromStdString(item_->Caption);
  group_->Visible = !item_->Hidden;
  // The fields above are plain assignments, so the bar is told once after all of them are set.
  navBar_->GroupChanged(group_);
}

} // namespace Ivra
