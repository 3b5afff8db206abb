/*
 * Maps stored action controls onto ribbon items and carries user edits back to the store. Store
 * notifications and the constructor's initial query lead to AddControl, RemoveControl and
 * ScheduleRefresh; the postponed RunRefresh then sorts the links through arrange and fills items
 * through updateItem and setUpEditor. In the other direction, handlers hung on the editors read
 * the widget, write the control's Value and post an execute event if the control's behaviour asks
 * for it. Both directions meet in the item's Tag, which holds its control, and in the ribbon
 * update that ScheduleRefresh opens and RunRefresh closes. Since written values come back as
 * change notifications, the setup methods must set widgets without triggering the user handlers.
 */
#include "Frameworks/PresentationRendering/Renderers/Actions.h"

#include <algorithm>
#include <climits>
#include <limits>

#include <QMainWindow>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOption>
#include <QSignalBlocker>
#include <QSpinBox>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Actions.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/PresentationRendering/Classes/Application.h"
#include "Frameworks/PresentationRendering/Mappers/Instance.h"
#include "Frameworks/PresentationRendering/Media/Icons.h"
#include "Frameworks/PresentationRendering/Renderers/Validation.h"
#include "Frameworks/PresentationRendering/Widgets/Ribbon.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.Actions";

// Behaviour of an action control: 1 executes its action; 2 takes Enabled from the control itself.
constexpr std::uint8_t kBehaviourExecutes = 1;
// With a value other than these two, the control follows its action's Enabled alone and posts no
// execute event.
constexpr std::uint8_t kBehaviourOwnEnabled = 2;
constexpr int kLookupDropDownRows = 24;
constexpr int kLookupArrowRoom = 35;
// Limits the automatic widening of combos and single-line text edits. A control that asks for a
// larger Width still gets it.
constexpr int kLookupMaxWidth = 390;
constexpr int kMemoLines = 3;

// What editor an edit item holds, kept on the editor so that a refresh
// replaces it only when the action control's editor asks for another kind.
enum class TEditKind { IPAddress = 1, Integer, Line, Masked, Memo };
constexpr const char* kEditKindProperty = "ivraEditKind";

// An editor without the property reads as 0, which no TEditKind uses because the kinds start at 1,
// so a foreign editor counts as the wrong kind.
bool holds(const TIvrRibbonEdit& edit, TEditKind kind) {
  return edit.Editor() && edit.Editor()->property(kEditKindProperty).toInt() == static_cast<int>(kind);
}

// The cast is valid as long as each kind is paired with one widget class. Line and Masked share a
// class but are separate kinds, so a switch between them builds a fresh widget, without the old
// validator, length limit or connections.
template <class T>
T* install(TIvrRibbonEdit& edit, TEditKind kind) {
  if (holds(edit, kind)) return static_cast<T*>(edit.Editor());
  auto* editor = new T;
  editor->setProperty(kEditKindProperty, static_cast<int>(kind));
  edit.SetEditor(editor);
  return editor;
}

// Matches the exact class; an editor of a derived class answers false, as does null. Where derived
// editors should count too, the code uses inheritsFrom instead.
bool isOf(const TIvpEditor* editor, const ClassRecord& cls) { return editor && editor->classType() == &cls; }

QString valueText(const TIvcDataContainer& value) {
  return QString::fromStdString(value.ToText(TIvcTextMode::Plain));
}

// Narrows to the signed 32-bit form that ParseIPAddress yields, so that the two can be compared. A
// stored 3232235777, for instance, becomes -1062731519.
std::int32_t addressOf(const TIvcDataContainer& value) { return static_cast<std::int32_t>(value.AsInteger()); }

// The widest address an IP field shows.
constexpr const char* kWidestAddress = "255.255.255.255";

// The width a line edit needs to show `text` whole: the text, the two
// pixels the edit keeps either side of it, its margins and its frame.
int lineWidthFor(const QLineEdit& line, const QString& text) {
  QStyleOptionFrame option;
  option.initFrom(&line);
  option.lineWidth = line.hasFrame() ? line.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &line) : 0;
  const QMargins margins = line.textMargins();
  // A text 90 pixels wide with no margins gives contents of 94 pixels; the style then adds its own
  // frame to that.
  const QSize contents(line.fontMetrics().horizontalAdvance(text) + 4 + margins.left() + margins.right(),
                       line.fontMetrics().height());
  return line.style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, &line).width();
}

} // namespace

IVRA_DEFINE_CLASS(TIvrActionManager, TObject, "Ivra.PresentationRendering.Renderers.Actions");

// The order matters: the ribbon must exist before ScheduleRefresh opens its update and before
// AddControl puts items into it. Controls already in the store are added by the query, later ones
// by the created notification subscribed at the end.
TIvrActionManager::TIvrActionManager(TIvrApplication& application, QWidget* form)
    : application_(application), form_(form), mapper_(std::make_unique<TIvrInstanceMapper<TIvrRibbonItem>>()) {
  IVC_ASSERT_MSG(form, "The action manager needs its form");
  findOrCreateRibbon();
  TIvcStorageClient& client = application_.Client();
  // Added inside the refresh's update: the ribbon lays out once.
  ScheduleRefresh();
  for (TObject* control : TIvcQueryBuilder::Select(&TIvpActionControl::classRecord).From(&client).ToArray())
    AddControl(static_cast<TIvpActionControl*>(control));
  // Own changes too: the values written back here refresh the ribbon as well.
  constexpr TIvcNotificationSources sources = ivcSourceOwnClient | ivcSourceOtherClients;
  // The id is passed by reference to a member, because the destructor needs it to end the
  // subscription.
  auto subscribe = [&](TClass cls, TIvcInstanceState state, TIvcNotificationHandler handler, TIvcSubscriptionId& id) {
    TIvcSubscriptionBuilder::ForClass(cls).On(&client).When(state).Sources(sources).Subscribe(handler, id);
  };
  subscribe(&TIvpAction::classRecord, TIvcInstanceState::ivcInstanceChanged,
            TIvcNotificationHandler::bind<&TIvrActionManager::actionChanged>(this), actionChangedSubscription_);
  subscribe(&TIvpActionControl::classRecord, TIvcInstanceState::ivcInstanceChanged,
            TIvcNotificationHandler::bind<&TIvrActionManager::controlChanged>(this), controlChangedSubscription_);
  subscribe(&TIvpActionControl::classRecord, TIvcInstanceState::ivcInstanceCreated,
            TIvcNotificationHandler::bind<&TIvrActionManager::controlCreated>(this), controlCreatedSubscription_);
  subscribe(&TIvpActionControl::classRecord, TIvcInstanceState::ivcInstanceDestroyed,
            TIvcNotificationHandler::bind<&TIvrActionManager::controlDestroyed>(this), controlDestroyedSubscription_);
}

// Subscriptions end first, so that no notification can schedule a refresh or touch items while the
// ribbon is being taken down.
TIvrActionManager::~TIvrActionManager() {
  TIvcStorageClient& client = application_.Client();
  TIvcSubscriptionId::Unsubscribe(controlDestroyedSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(controlCreatedSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(controlChangedSubscription_, &client);
  TIvcSubscriptionId::Unsubscribe(actionChangedSubscription_, &client);
  // A refresh still queued must not reach the freed manager.
  application_.ForgetCalls(this);
  mapper_.reset();
  // The pointer is null when the ribbon has already been destroyed, for example along with its
  // form. Otherwise it is deleted here, even if findOrCreateRibbon found it rather than made it.
  if (TIvrRibbon* ribbon = ribbon_.data()) {
    ribbon->ClearBars();
    ribbon_.clear();
    // The window has to let go of the ribbon before the delete, and is left alone if it shows
    // another menu widget by now.
    if (auto* window = qobject_cast<QMainWindow*>(form_.data()); window && window->menuWidget() == ribbon)
      window->setMenuWidget(nullptr);
    delete ribbon;
  }
}

TIvrRibbonItem* TIvrActionManager::ItemOf(const TIvpActionControl* control) const {
  TIvrRibbonItem* item = nullptr;
  return mapper_->TryGet(control, item) ? item : nullptr;
}

void TIvrActionManager::findOrCreateRibbon() {
  // A ribbon already on the form is taken as it stands; images and visibility are set up just for
  // a new one.
  ribbon_ = TIvrRibbon::Of(form_);
  if (ribbon_) return;
  auto* ribbon = new TIvrRibbon(form_);
  TIvrIconsManager& icons = TIvrIconsManager::Instance();
  ribbon->SetImages(&icons.ImageList(TIvrIconSize::Small), &icons.ImageList(TIvrIconSize::Large));
  // Groups stay hidden until RunRefresh finds something visible, and headers until there is a
  // second tab to choose from.
  ribbon->SetShowTabGroups(false);
  ribbon->SetShowTabHeaders(false);
  if (auto* window = qobject_cast<QMainWindow*>(form_.data()))
    window->setMenuWidget(ribbon);
  else
    ribbon->show();
  ribbon_ = ribbon;
}

// The action's Menu picks the tab and its Group picks the bar. Bars are looked up in the whole
// ribbon, not per tab, so actions with the same Group but different Menus share one bar.
TIvrRibbonBar* TIvrActionManager::FindOrCreateBar(const TIvpAction& action) {
  const QString menu = QString::fromStdString(action.Menu);
  const QString group = QString::fromStdString(action.Group);
  TIvrRibbonTab* tab = ribbon_->FindTab(menu);
  if (!tab) {
    tab = ribbon_->AddTab(menu);
    // Hides the groups again until the next refresh decides, so a caller must have a refresh
    // scheduled.
    ribbon_->SetShowTabGroups(false);
    ribbon_->SetShowTabHeaders(ribbon_->TabCount() > 1);
  }
  TIvrRibbonBar* bar = ribbon_->FindBar(group);
  if (bar) {
    // The group moves to the page of the action added last.
    TIvrRibbonGroup* holder = ribbon_->GroupOf(bar);
    // The bar is held by a group on another page. If "Send" was shown under "File" and an action
    // with Menu "Tools" arrives, the old group is freed and the same bar goes into a "Send" group
    // under "Tools" below.
    if (holder && std::find(tab->Groups().begin(), tab->Groups().end(), holder) == tab->Groups().end()) {
      for (int i = 0; i < ribbon_->TabCount(); ++i) ribbon_->Tab(i)->FreeGroup(holder);
    }
  } else {
    bar = ribbon_->AddBar(group);
  }
  TIvrRibbonGroup* shown = tab->FindGroup(group);
  if (!shown) shown = tab->AddGroup(group);
  shown->SetToolBar(bar);
  return bar;
}

// Creates and places the item but leaves caption, icon, state and editor to the refresh, so
// callers schedule one first. The item's class is chosen from the editor here, and setUpEditor
// casts by the same tests: a new editor type has to be added in both places.
void TIvrActionManager::AddControl(TIvpActionControl* control) {
  IVC_ASSERT_MSG(control->Action, "An action control without its action");
  const TIvpAction& action = *control->Action;
  TIvrRibbonBar* bar = FindOrCreateBar(action);
  const TIvpEditor* editor = control->Editor;
  const QString category = QString::fromStdString(action.Category);

  // A button joins the link of its category: a button of that category, or a drop-down of that caption.
  TIvrRibbonLink* match = nullptr;
  // An empty category does not group: such buttons stay separate in the bar. Check buttons, combos
  // and edits are not grouped either.
  if (isOf(editor, TIvpEditorButton::classRecord) && !category.isEmpty()) {
    for (TIvrRibbonLink& link : bar->Links()) {
      // A Tag tells the two cases apart: items made for a control carry it, while the drop-downs
      // made below have none and are recognised by their caption, which is the category.
      TIvrRibbonItem* held = link.Item;
      const bool matches =
          held->Tag ? held->Kind() == TIvrRibbonItemKind::Button &&
                          static_cast<TIvpActionControl*>(held->Tag)->Action->Category == action.Category
                    : held->Kind() == TIvrRibbonItemKind::SubItem && held->Caption() == category;
      if (matches) {
        match = &link;
        break;
      }
    }
  }

  TIvrRibbonItem* item = nullptr;
  if (isOf(editor, TIvpEditorButton::classRecord) || isOf(editor, TIvpEditorBoolean::classRecord))
    item = ribbon_->AddItem<TIvrRibbonButton>();
  else if (isOf(editor, TIvpEditorLookup::classRecord))
    item = ribbon_->AddItem<TIvrRibbonCombo>();
  else if (editor && (editor->inheritsFrom(&TIvpEditorString::classRecord) ||
                      isOf(editor, TIvpEditorIPAddress::classRecord) ||
                      isOf(editor, TIvpEditorIntegerLine::classRecord)))
    item = ribbon_->AddItem<TIvrRibbonEdit>();
  // Also reached when the control has no editor at all.
  IVC_ASSERT_MSG(item, "An action control's editor has no ribbon item");
  // The link back to the control must be set before a refresh or a click, because controlOf
  // asserts on it.
  item->Tag = control;
  mapper_->Add(control, item);

  if (!match) {
    bar->Append(item);
    return;
  }
  if (match->Item->Kind() == TIvrRibbonItemKind::SubItem) {
    static_cast<TIvrRibbonSubItem*>(match->Item)->Append(item);
    return;
  }
  // The single button of that category makes way for a drop-down holding both.
  TIvrRibbonItem* first = match->Item;
  auto* dropDown = ribbon_->AddItem<TIvrRibbonSubItem>();
  dropDown->SetCaption(category);
  std::vector<TIvrRibbonLink>& links = bar->Links();
  const auto at = std::find_if(links.begin(), links.end(),
                               [first](const TIvrRibbonLink& link) { return link.Item == first; });
  // Position and flags are copied out by value, since the Append calls below change the vector and
  // may invalidate the iterator.
  const auto index = at - links.begin();
  const TIvrRibbonLink place = *at;
  dropDown->Append(first);
  dropDown->Append(item);
  // The drop-down takes the button's place in the bar.
  bar->Append(dropDown);
  // Append puts the drop-down last, so its link is taken off the end and inserted at the old
  // index. With links A, B, C and B matched, the index is 1: B leaves for the drop-down S, the
  // list becomes A, C, S and then A, S, C.
  TIvrRibbonLink moved = links.back();
  moved.Visible = place.Visible;
  moved.BeginGroup = place.BeginGroup;
  links.pop_back();
  links.insert(links.begin() + std::min<std::ptrdiff_t>(index, static_cast<std::ptrdiff_t>(links.size())), moved);
  IVC_ASSERT_MSG(dropDown->Links().size() == 2, "A new drop-down holds two buttons");
}

// Takes the item out at once, before the pending refresh runs, so that arrange does not meet an
// item whose Tag points to a destroyed control. A control without an item is ignored.
void TIvrActionManager::RemoveControl(TIvpActionControl* control) {
  TIvrRibbonItem* item = nullptr;
  if (!mapper_->TryGet(control, item)) return;
  IVC_ASSERT_MSG(item->Bar() || item->Owner(), "An action control's item sits in no bar");
  // The mapping goes before the item is freed, so ItemOf cannot hand out a dead item.
  mapper_->Remove(control);
  // Read from the ribbon, not from the control: its action may be gone in the same commit.
  TIvrRibbonSubItem* dropDown = item->Owner();
  TIvrRibbonBar* bar = dropDown ? dropDown->Bar() : item->Bar();
  // Something else remains in the bar in this branch: either other links, or the drop-down that
  // held the item.
  if (dropDown || bar->Links().size() > 1) {
    ribbon_->FreeItem(item);
    if (!dropDown || dropDown->Links().size() != 1 || !bar) return;
    // A drop-down left with one button gives the button its place back.
    TIvrRibbonItem* last = dropDown->Links().front().Item;
    auto& links = bar->Links();
    const auto at = std::find_if(links.begin(), links.end(),
                                 [dropDown](const TIvrRibbonLink& link) { return link.Item == dropDown; });
    // The drop-down is still in the bar at this point, so the index stays valid without clamping.
    // With A, S, C and B left in S, the links go A, S, C, B, then A, B, S, C, and freeing S gives
    // A, B, C.
    const auto index = at - links.begin();
    const TIvrRibbonLink place = *at;
    bar->Append(last);
    TIvrRibbonLink moved = links.back();
    moved.Visible = place.Visible;
    moved.BeginGroup = place.BeginGroup;
    links.pop_back();
    links.insert(links.begin() + index, moved);
    // The button shows the drop-down's icon until the next refresh gives it its own.
    last->SetLargeImageIndex(dropDown->LargeImageIndex());
    last->SetImageIndex(dropDown->ImageIndex());
    // Freed last, once its remaining button has moved to the bar and its icon has been read.
    ribbon_->FreeItem(dropDown);
    return;
  }
  // The bar's last item: the bar goes, and the page it leaves empty.
  IVC_ASSERT_MSG(bar, "The bar of a removed control is gone");
  ribbon_->FreeItem(item);
  ribbon_->DeleteBar(bar);
  // Stops after freeing one tab, as the tab indices have shifted by then.
  for (int i = 0; i < ribbon_->TabCount(); ++i) {
    if (ribbon_->Tab(i)->Groups().empty()) {
      ribbon_->FreeTab(ribbon_->Tab(i));
      break;
    }
  }
  ribbon_->SetShowTabHeaders(ribbon_->TabCount() > 1);
}

// --- refresh ---

void TIvrActionManager::ScheduleRefresh() {
  // The flag keeps BeginUpdate and EndUpdate paired. Five changed controls in one commit give one
  // posted call and one open update, where five unmatched BeginUpdate calls would otherwise pile
  // up.
  if (refreshPending_) return;
  refreshPending_ = true;
  application_.PostCall(TIvrApplication::TPostponedMethod::bind<&TIvrActionManager::RunRefresh>(this), nullptr);
  // The update stays open until RunRefresh ends it, so items added or removed in between belong to
  // the same layout pass.
  ribbon_->BeginUpdate();
}

void TIvrActionManager::RunRefresh(TObject*) {
  // A direct call without a pending refresh must not reach EndUpdate, as no update was begun for
  // it.
  if (!refreshPending_) return;
  IVC_ASSERT_MSG(ribbon_, "The ribbon is gone");
  // Cleared before the work starts, so that a change reported during the refresh schedules another
  // one instead of being lost.
  refreshPending_ = false;
  bool anyVisible = false;
  for (TIvrRibbonBar* bar : ribbon_->Bars()) {
    const ABarOrderItem entry = arrange(bar->Links());
    if (TIvrRibbonGroup* group = ribbon_->GroupOf(bar)) group->setVisible(entry.Visible);
    anyVisible = anyVisible || entry.Visible;
  }
  ribbon_->SetShowTabGroups(anyVisible);
  // arrange writes straight into the link vectors, so the ribbon has to be told that they changed.
  ribbon_->LinksChanged();
  ribbon_->EndUpdate();
}

// Works in three steps: collect one entry per link, sort the entries, then write them back by
// position. The links stay where they are and the items move between them. Drop-downs are arranged
// first, by recursion, and stand in their bar as a single entry.
TIvrActionManager::ABarOrderItem TIvrActionManager::arrange(std::vector<TIvrRibbonLink>& links) {
  std::vector<ABarOrderItem> entries;
  entries.reserve(links.size());
  for (const TIvrRibbonLink& link : links) {
    if (link.Item->Kind() == TIvrRibbonItemKind::SubItem) {
      ABarOrderItem entry = arrange(static_cast<TIvrRibbonSubItem*>(link.Item)->Links());
      // The entry returned for a whole list has no item of its own; the write-back below needs the
      // drop-down here.
      entry.Item = link.Item;
      entries.push_back(entry);
    } else {
      entries.push_back(updateItem(link.Item));
    }
  }
  // Stable, so items with equal order keep their present positions and do not swap places from one
  // refresh to the next.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ABarOrderItem& a, const ABarOrderItem& b) { return a.Order < b.Order; });
  ABarOrderItem whole;
  // Starting at the maximum lets std::min find the lowest order. An empty list therefore sorts
  // last, and it is invisible and has no icon.
  whole.Order = std::numeric_limits<std::int32_t>::max();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ABarOrderItem& entry = entries[i];
    links[i].Item = entry.Item;
    links[i].Visible = entry.Visible;
    // A hidden entry draws no separator.
    links[i].BeginGroup = entry.Visible && entry.Separated;
    if (entry.Item->Kind() == TIvrRibbonItemKind::SubItem) {
      entry.Item->SetLargeImageIndex(entry.ImageIndex);
      entry.Item->SetImageIndex(entry.ImageIndex);
    }
    // The summary takes the lowest order, the first icon other than -1 and any separator, hidden
    // entries included; visibility needs one visible entry. Entries with orders 513 and 770 place
    // their drop-down at 513.
    whole.Order = std::min(whole.Order, entry.Order);
    if (whole.ImageIndex == -1) whole.ImageIndex = entry.ImageIndex;
    whole.Separated = whole.Separated || entry.Separated;
    whole.Visible = whole.Visible || entry.Visible;
  }
  return whole;
}

// Hidden items return early and keep their old caption, state and editor; the refresh that shows
// them again brings these up to date.
TIvrActionManager::ABarOrderItem TIvrActionManager::updateItem(TIvrRibbonItem* item) {
  TIvpActionControl& control = controlOf(item);
  const TIvpAction& action = *control.Action;
  ABarOrderItem entry;
  entry.Item = item;
  entry.Visible = control.Visible && action.Visible;
  entry.Separated = control.Separated;
  entry.ImageIndex = TIvrIconsManager::Instance().IconIndex(control.Icon);
  // The action's order weighs first, the control's second: action 2 with control 5 gives 517.
  // Control orders from 0 to 255 keep an action's controls together, while 300 would give 812 and
  // land beyond the start of action 3 at 768.
  entry.Order = action.Order * 256 + control.Order;
  if (!entry.Visible) return entry;
  // A control that executes its action offers it while both are enabled: a
  // button the action's owner disabled (no port to send to) is not pressed
  // for nothing while the action stands.
  const bool enabled = control.Behaviour == kBehaviourOwnEnabled ? control.Enabled
                       : control.Behaviour == kBehaviourExecutes ? action.Enabled && control.Enabled
                                                                 : action.Enabled;
  // An edit stays enabled (and turns read-only) so that its text can still be read and copied.
  item->SetEnabled(enabled || item->Kind() == TIvrRibbonItemKind::Edit);
  item->SetCaption(QString::fromStdString(control.Caption));
  item->SetHint(QString::fromStdString(control.Hint));
  item->SetLargeImageIndex(entry.ImageIndex);
  item->SetImageIndex(entry.ImageIndex);
  setUpEditor(item, control, enabled);
  return entry;
}

void TIvrActionManager::setUpEditor(TIvrRibbonItem* item, TIvpActionControl& control, bool enabled) {
  const TIvpEditor* editor = control.Editor;
  if (isOf(editor, TIvpEditorBoolean::classRecord) || isOf(editor, TIvpEditorButton::classRecord)) {
    auto* button = static_cast<TIvrRibbonButton*>(item);
    const bool check = isOf(editor, TIvpEditorBoolean::classRecord);
    // Detached while the check state is set, so that a stored value is not taken for a click and
    // written back.
    button->OnClick = nullptr;
    button->SetCheckable(check);
    if (check) button->SetChecked(control.Value.AsInteger() != 0);
    // The handlers capture the item, not the control, and fetch the control from its Tag when
    // clicked.
    button->OnClick = check ? std::function<void()>([this, item] { BooleanClick(item); })
                            : std::function<void()>([this, item] { ButtonClick(item); });
  } else if (isOf(editor, TIvpEditorLookup::classRecord)) {
    setUpLookup(item, control);
  } else if (isOf(editor, TIvpEditorIPAddress::classRecord)) {
    setUpIPAddress(item, control, enabled);
  } else if (isOf(editor, TIvpEditorIntegerLine::classRecord)) {
    setUpInteger(item, control, enabled);
  } else {
    setUpString(item, control, enabled);
  }
}

void TIvrActionManager::setUpLookup(TIvrRibbonItem* item, TIvpActionControl& control) {
  auto* combo = static_cast<TIvrRibbonCombo*>(item);
  // Detached while the list is rebuilt; otherwise filling it could count as the user's choice.
  combo->OnChange = nullptr;
  combo->SetWidth(control.Width);
  TIvrRibbonComboBox* box = combo->Combo();
  box->setEditable(false);
  box->setMaxVisibleItems(kLookupDropDownRows);
  const auto* lookup = static_cast<const TIvpEditorLookup*>(control.Editor);
  const QString selected =
      lookup->SelectedItem ? QString::fromStdString(lookup->SelectedItem->Caption) : QString();
  {
    // A list that only chooses shows only what it lists: the items are listed now, not only when it drops down.
    const QSignalBlocker quiet(box);
    box->clear();
    for (const TIvpEditorLookupItem* entry : lookup->GetItems(application_.Client()))
      box->addItem(QString::fromStdString(entry->Caption));
    // Index -1 leaves the combo with no choice shown. findText also answers -1 when the selected
    // caption is no longer listed.
    box->setCurrentIndex(selected.isEmpty() ? -1 : box->findText(selected));
  }
  // Widened to its widest entry (with room for the arrow), within reason.
  int widest = 0;
  for (int index = 0; index < box->count(); ++index)
    widest = std::max(widest, box->fontMetrics().horizontalAdvance(box->itemText(index)));
  // A widest entry of 200 gives 235, and one of 400 gives 435, cut to 390. A control Width of 500
  // wins over both.
  combo->SetWidth(std::max(control.Width, std::min(widest + kLookupArrowRoom, kLookupMaxWidth)));
  box->OnDropDown = [this, item] { LookupDropDown(item); };
  combo->OnChange = [this, item] { LookupChange(item); };
}

void TIvrActionManager::setUpIPAddress(TIvrRibbonItem* item, TIvpActionControl& control, bool enabled) {
  auto* edit = static_cast<TIvrRibbonEdit*>(item);
  auto* line = install<TIvrRibbonLineEdit>(*edit, TEditKind::IPAddress);
  const QSignalBlocker quiet(line);
  line->OnValidate = nullptr;
  line->setReadOnly(!enabled);
  // Each field as wide as its longest value, whatever width the control asked for.
  edit->SetWidth(std::max(control.Width, lineWidthFor(*line, QString::fromLatin1(kWidestAddress))));
  // A text still being typed (marked invalid), or an empty one standing for 0, stays as the user left it.
  std::int32_t shown = 0;
  // When the user's own edit comes back as a refresh, text and value agree and the text is not set
  // again, which would move the cursor to the end while typing.
  const QString text = line->text();
  const bool same = text.isEmpty() ? addressOf(control.Value) == 0
                                   : TIvrValuesValidator::ParseIPAddress(text, shown) && shown == addressOf(control.Value);
  if (!line->Invalid() && !same)
    line->setText(control.Value.IsEmpty() ? QString() : TIvrValuesValidator::FormatIPAddress(addressOf(control.Value)));
  line->OnValidate = [this, item] { ValidateIPAddress(item); };
  // Refreshes reuse the editor, so it is connected once. A connection added on each refresh would
  // write a single edit several times. The mark sits on the widget, so a replaced editor is
  // connected anew.
  if (line->property("ivraConnected").toBool()) return;
  line->setProperty("ivraConnected", true);
  // Digits and dots only; whether they make an address is decided as the user types.
  line->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]{0,15}")), line));
  // textEdited fires for typing and not for setText, so addresses shown by a refresh do not come
  // back as edits.
  QObject::connect(line, &QLineEdit::textEdited, [this, item] { IPAddressChange(item); });
}

void TIvrActionManager::setUpInteger(TIvrRibbonItem* item, TIvpActionControl& control, bool enabled) {
  auto* edit = static_cast<TIvrRibbonEdit*>(item);
  auto* spin = install<QSpinBox>(*edit, TEditKind::Integer);
  // setRange can clamp the number and setValue can change it. Both would emit valueChanged, and a
  // refresh would then write values as if the user had.
  const QSignalBlocker quiet(spin);
  TIvcStorageClient& client = application_.Client();
  // The limits live in a separate stored object that refers to the editor. Without one, the full
  // int range applies.
  const auto* interval = static_cast<const TIvpEditorIntegerInterval*>(
      TIvcQueryBuilder::Select(&TIvpEditorIntegerInterval::classRecord)
          .From(&client)
          .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Editor").EqualsInstance(control.Editor))
          .First());
  if (interval)
    spin->setRange(interval->Start, interval->Finish);
  else
    spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  spin->setReadOnly(!enabled);
  // Reports each change during typing, so IntegerChange runs before the field is left.
  spin->setKeyboardTracking(true);
  // A value outside the range is shown clamped: 500 in a range of 1 to 100 appears as 100, while
  // the stored value remains 500 because signals are blocked.
  spin->setValue(static_cast<int>(control.Value.AsInteger()));
  // The spin box measures the longest number of its range.
  edit->SetWidth(std::max(control.Width, spin->sizeHint().width()));
  if (spin->property("ivraConnected").toBool()) return;
  spin->setProperty("ivraConnected", true);
  QObject::connect(spin, &QSpinBox::valueChanged, [this, item] { IntegerChange(item); });
  QObject::connect(spin, &QSpinBox::editingFinished, [this, item] { ValidateEdit(item); });
}

void TIvrActionManager::setUpString(TIvrRibbonItem* item, TIvpActionControl& control, bool enabled) {
  auto* edit = static_cast<TIvrRibbonEdit*>(item);
  const TIvpEditor* editor = control.Editor;
  const QString value = valueText(control.Value);
  const auto* extended = editor->inheritsFrom(&TIvpEditorStringExtended::classRecord)
                             ? static_cast<const TIvpEditorStringExtended*>(editor)
                             : nullptr;
  if (extended && extended->StringType == 2) {
    auto* memo = install<TIvrRibbonMemo>(*edit, TEditKind::Memo);
    // Unlike textEdited, textChanged also fires for setPlainText, so without the blocker each
    // refreshed text would return as an edit.
    const QSignalBlocker quiet(memo);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Fixed at three text lines plus frame and padding: with a line spacing of 16 and a frame of 1
    // that is 48 + 2 + 8 = 58 pixels.
    memo->setFixedHeight(memo->fontMetrics().lineSpacing() * kMemoLines + 2 * memo->frameWidth() + 8);
    memo->setReadOnly(!enabled);
    // Setting equal text again would throw away the cursor position and undo history while the
    // user types.
    if (memo->toPlainText() != value) memo->setPlainText(value);
    edit->SetWidth(control.Width);
    if (memo->property("ivraConnected").toBool()) return;
    memo->setProperty("ivraConnected", true);
    QObject::connect(memo, &QPlainTextEdit::textChanged, [this, item] { StringChange(item); });
    memo->OnValidate = [this, item] { ValidateEdit(item); };
    return;
  }
  const bool masked = editor->inheritsFrom(&TIvpEditorStringMasked::classRecord);
  auto* line = install<TIvrRibbonLineEdit>(*edit, masked ? TEditKind::Masked : TEditKind::Line);
  const QSignalBlocker quiet(line);
  if (masked) {
    const auto* mask = static_cast<const TIvpEditorStringMasked*>(editor);
    const QRegularExpression expression(QString::fromStdString(mask->Mask));
    // The validator from an earlier refresh is reused and just gets the new expression; the first
    // pass finds none and creates it with the line as its owner.
    auto* validator = qobject_cast<QRegularExpressionValidator*>(const_cast<QValidator*>(line->validator()));
    if (!validator) line->setValidator(validator = new QRegularExpressionValidator(line));
    validator->setRegularExpression(expression);
    line->setEchoMode(mask->EchoMode == TIvpEchoMode::Password ? QLineEdit::Password : QLineEdit::Normal);
  } else if (extended) {
    // Set before the text, since a line edit cuts text longer than its limit. Zero or less means
    // no limit of its own, and 32767 is the line edit's usual default.
    line->setMaxLength(extended->MaxLength > 0 ? extended->MaxLength : 32767);
    line->setEchoMode(extended->StringType == TIvpEditorStringExtended::kPassword ? QLineEdit::Password
                                                                                 : QLineEdit::Normal);
  }
  line->setReadOnly(!enabled);
  if (line->text() != value) line->setText(value);
  // Widened to the value it shows, within reason; a password shows no more than its dots.
  edit->SetWidth(std::max(control.Width, std::min(lineWidthFor(*line, line->displayText()), kLookupMaxWidth)));
  if (line->property("ivraConnected").toBool()) return;
  line->setProperty("ivraConnected", true);
  QObject::connect(line, &QLineEdit::textEdited, [this, item] { StringChange(item); });
  line->OnValidate = [this, item] { ValidateEdit(item); };
}

// --- what the user does ---

TIvpActionControl& TIvrActionManager::controlOf(const TIvrRibbonItem* item) const {
  // Fails for drop-downs, which have no control; the items passed here must come from AddControl.
  IVC_ASSERT_MSG(item && item->Tag, "A ribbon item without its action control");
  return *static_cast<TIvpActionControl*>(item->Tag);
}

void TIvrActionManager::execute(const TIvpActionControl& control) {
  if (control.Behaviour != kBehaviourExecutes) return;
  application_.PostEvent(std::make_unique<TIvpActionExecuteEvent>(control.Action));
}

void TIvrActionManager::ButtonClick(TIvrRibbonItem* item) {
  // While OutsideCommit answers false the click is dropped, not queued. The other handlers that
  // write values start with the same check.
  if (!application_.OutsideCommit()) return;
  // The ribbon takes the focus first, so that an edit being left hands its value in before the action runs.
  ribbon_->setFocus(Qt::OtherFocusReason);
  execute(controlOf(item));
}

void TIvrActionManager::BooleanClick(TIvrRibbonItem* item) {
  if (!application_.OutsideCommit()) return;
  TIvpActionControl& control = controlOf(item);
  const bool pressed = static_cast<TIvrRibbonButton*>(item)->Checked();
  // The button has already toggled when this runs. If it agrees with the stored value there is
  // nothing to write or execute.
  if (pressed == (control.Value.AsInteger() != 0)) return;
  control.SetValue(TIvcDataContainer::Make<TIvcDataAccessorBoolean>(pressed));
  // The action runs on the stored value, so an update that did not succeed posts no execute event.
  if (!application_.UpdateObject(&control)) return;
  execute(control);
}

void TIvrActionManager::LookupDropDown(TIvrRibbonItem* item) {
  if (!application_.OutsideCommit()) return;
  const TIvpActionControl& control = controlOf(item);
  const auto* lookup = static_cast<const TIvpEditorLookup*>(control.Editor);
  TIvrRibbonComboBox* box = static_cast<TIvrRibbonCombo*>(item)->Combo();
  const QSignalBlocker quiet(box);
  // Clearing the list loses the index, so the choice is carried over by its text. If that entry is
  // gone, findText gives -1 and the combo shows no choice.
  const QString current = box->currentText();
  box->clear();
  for (const TIvpEditorLookupItem* entry : lookup->GetItems(application_.Client()))
    box->addItem(QString::fromStdString(entry->Caption));
  box->setCurrentIndex(box->findText(current));
}

void TIvrActionManager::LookupChange(TIvrRibbonItem* item) {
  if (!application_.OutsideCommit()) return;
  TIvpActionControl& control = controlOf(item);
  auto* lookup = static_cast<TIvpEditorLookup*>(control.Editor);
  // The combo holds captions alone, so the item is found again by caption. With duplicate captions
  // the first one is chosen.
  const std::string text = static_cast<TIvrRibbonCombo*>(item)->Combo()->currentText().toStdString();
  TIvpEditorLookupItem* chosen = nullptr;
  for (TIvpEditorLookupItem* entry : lookup->GetItems(application_.Client()))
    if (entry->Caption == text) {
      chosen = entry;
      break;
    }
  // A text no item has (the list changed under the open list): nothing to choose.
  if (!chosen || chosen == lookup->SelectedItem) return;
  // The choice and the value reach the server together, in one commit.
  const bool written = application_.Change([&](TIvcStorageClient& client) {
    lookup->SelectedItem = chosen;
    control.SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(chosen->Caption));
    client.Update(&control);
    client.Update(lookup);
  });
  if (written) execute(control);
}

void TIvrActionManager::IPAddressChange(TIvrRibbonItem* item) {
  if (!application_.OutsideCommit()) return;
  TIvpActionControl& control = controlOf(item);
  auto* line = static_cast<TIvrRibbonLineEdit*>(static_cast<TIvrRibbonEdit*>(item)->Editor());
  // An emptied field skips the parser and leaves this at 0, so clearing the text writes address 0.
  std::int32_t address = 0;
  // A half-typed address is no address: it stays as typed, marked, and the value keeps the last whole one.
  if (!line->text().isEmpty() && !TIvrValuesValidator::ParseIPAddress(line->text(), address)) {
    line->SetInvalid(true);
    return;
  }
  line->SetInvalid(false);
  control.SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(address));
  if (!application_.UpdateObject(&control)) return;
  execute(control);
}

void TIvrActionManager::ValidateIPAddress(TIvrRibbonItem* item) {
  const TIvpActionControl& control = controlOf(item);
  auto* line = static_cast<TIvrRibbonLineEdit*>(static_cast<TIvrRibbonEdit*>(item)->Editor());
  std::int32_t address = 0;
  if (line->text().isEmpty() || TIvrValuesValidator::ParseIPAddress(line->text(), address)) return;
  // Left unfinished: the field shows the value it stands for again.
  const QSignalBlocker quiet(line);
  // The mark has to go as well, because setUpIPAddress leaves the text of an invalid field
  // untouched.
  line->SetInvalid(false);
  line->setText(control.Value.IsEmpty() ? QString() : TIvrValuesValidator::FormatIPAddress(addressOf(control.Value)));
}

void TIvrActionManager::IntegerChange(TIvrRibbonItem* item) {
  if (!application_.OutsideCommit()) return;
  TIvpActionControl& control = controlOf(item);
  const auto* spin = static_cast<QSpinBox*>(static_cast<TIvrRibbonEdit*>(item)->Editor());
  const std::int64_t value = spin->value();
  // An empty stored value is not treated as 0, so a 0 entered over it is still written.
  if (!control.Value.IsEmpty() && control.Value.AsInteger() == value) return;
  control.SetValue(TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(static_cast<std::int32_t>(value)));
  if (!application_.UpdateObject(&control)) return;
  execute(control);
}

void TIvrActionManager::StringChange(TIvrRibbonItem* item) {
  if (!application_.OutsideCommit()) return;
  TIvpActionControl& control = controlOf(item);
  QWidget* editor = static_cast<TIvrRibbonEdit*>(item)->Editor();
  const QString text = holds(*static_cast<TIvrRibbonEdit*>(item), TEditKind::Memo)
                           ? static_cast<QPlainTextEdit*>(editor)->toPlainText()
                           : static_cast<QLineEdit*>(editor)->text();
  const std::string value = text.toStdString();
  // Stops a text that is already stored from being written and executed twice. An empty Value does
  // not count as equal, even to an empty text.
  if (!control.Value.IsEmpty() && control.Value.ToText(TIvcTextMode::Plain) == value) return;
  control.SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(value));
  if (!application_.UpdateObject(&control)) return;
  execute(control);
}

void TIvrActionManager::ValidateEdit(TIvrRibbonItem* item) {
  // The item must be one of the ribbon's.
  const bool known = std::any_of(ribbon_->Items().begin(), ribbon_->Items().end(),
                                 [item](const auto& held) { return held.get() == item; });
  IVC_ASSERT_MSG(known, "An edit outside the ribbon");
  const TIvpActionControl& control = controlOf(item);
  auto* edit = static_cast<TIvrRibbonEdit*>(item);
  QWidget* editor = edit->Editor();
  QVariant value;
  if (holds(*edit, TEditKind::Integer))
    value = QString::number(static_cast<QSpinBox*>(editor)->value());
  else if (holds(*edit, TEditKind::Memo))
    value = static_cast<QPlainTextEdit*>(editor)->toPlainText();
  else
    value = static_cast<QLineEdit*>(editor)->text();
  // Validate may replace the value it is given; this copy shows afterwards whether it did.
  const QVariant before = value;
  const TIvrValidation outcome =
      TIvrValuesValidator::Validate(application_.Client(), editor, value, valueText(control.Value), control.Editor);
  // Nothing to do if the input was accepted, or if it was rejected without a different value to
  // show.
  if (outcome.Outcome == TIvrValidation::TOutcome::Accepted || value == before) return;
  // The corrected (or previous) value is shown, and written as the user's would be.
  if (holds(*edit, TEditKind::Integer)) {
    // Signals are not blocked here: setValue emits valueChanged, and IntegerChange writes the
    // corrected number.
    static_cast<QSpinBox*>(editor)->setValue(value.toInt());
    return;
  }
  if (holds(*edit, TEditKind::Memo))
    static_cast<QPlainTextEdit*>(editor)->setPlainText(value.toString());
  else
    static_cast<QLineEdit*>(editor)->setText(value.toString());
  // Needed for line edits, whose setText does not emit textEdited. A memo has already reported
  // through textChanged, and this second call then normally finds the value stored and returns.
  StringChange(item);
}

// --- the store ---

void TIvrActionManager::actionChanged(TObject*, const TIvcNotification&) { ScheduleRefresh(); }

void TIvrActionManager::controlChanged(TObject*, const TIvcNotification&) { ScheduleRefresh(); }

void TIvrActionManager::controlCreated(TObject*, const TIvcNotification& notification) {
  // Comes before AddControl so that the ribbon's update is open while the item is added; the
  // queued refresh then fills the item in.
  ScheduleRefresh();
  AddControl(static_cast<TIvpActionControl*>(notification.Instance));
}

void TIvrActionManager::controlDestroyed(TObject*, const TIvcNotification& notification) {
  // Opens the update before the item goes, so that removing it and rearranging the rest are laid
  // out together.
  ScheduleRefresh();
  RemoveControl(static_cast<TIvpActionControl*>(notification.Instance));
}

} // namespace Ivra
