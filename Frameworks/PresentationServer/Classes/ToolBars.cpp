/*
 * Builds the server side of a tool bar as a tree of bar, section, group and item. Each object here
 * creates a matching model object, inserts it in the presentation client and keeps a raw pointer
 * to it for later updates, while parents own their children through lists of unique_ptr. User
 * input comes back through the presentation storage as events or changes made by other clients,
 * and subscriptions turn it into OnClick and OnChange. An item with a shortcut id also watches the
 * domain storage for the current user and the matching shortcut. Constructors and most setters
 * write without opening a change block; SetConfirmation and refreshShortCut open their own.
 */
#include "Frameworks/PresentationServer/Classes/ToolBars.h"

#include <algorithm>

#include "Frameworks/Application/Classes/ShortCuts.h"
#include "Frameworks/Application/Classes/Users.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/ToolBars.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Editors.h"
#include "Frameworks/PresentationServer/Classes/Input.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.PresentationServer.ToolBars";

// Takes `child` out of an owner's list without freeing it: it is being freed.
template <class T>
void forget(std::vector<std::unique_ptr<T>>& list, const TIvsControl& child) {
  // The match is by address; a child that is not in the list leaves it untouched.
  const auto found = std::find_if(list.begin(), list.end(), [&](const auto& each) { return each.get() == &child; });
  if (found == list.end()) return;
  (void)found->release();
  // The pointer was released above, so erase destroys an empty unique_ptr. Otherwise it would
  // delete a child whose destructor is already running.
  list.erase(found);
}

// Tells whether the value really changed, so that setters post an Update only then. Setting order
// 3 on a group that already has order 3 returns false and nothing is sent.
template <class T>
bool assign(T& target, const T& value) {
  if (target == value) return false;
  target = value;
  return true;
}

// The common attributes of a tool item's model object.
void describe(TIvpToolItem& item, std::int32_t order, std::string caption, TIvpIcon* icon, std::string hint,
              bool showCaption, std::string shortCut) {
  // Called before the model object is inserted, so these plain assignments need no Update.
  item.Order = order;
  item.Caption = std::move(caption);
  item.ShowCaption = showCaption;
  item.Hint = std::move(hint);
  item.Icon = icon;
  item.ShortCut = std::move(shortCut);
}
} // namespace

IVRA_DEFINE_CLASS(TIvsToolBar, TIvsControl, "Ivra.PresentationServer.ToolBars");
IVRA_DEFINE_CLASS(TIvsToolSection, TIvsControl, "Ivra.PresentationServer.ToolBars");
IVRA_DEFINE_CLASS(TIvsToolGroup, TIvsControl, "Ivra.PresentationServer.ToolBars");
IVRA_DEFINE_CLASS(TIvsToolItem, TIvsControl, "Ivra.PresentationServer.ToolBars");
IVRA_DEFINE_CLASS(TIvsToolButton, TIvsToolItem, "Ivra.PresentationServer.ToolBars");
IVRA_DEFINE_CLASS(TIvsToolBoolean, TIvsToolItem, "Ivra.PresentationServer.ToolBars");
IVRA_DEFINE_CLASS(TIvsToolEditor, TIvsToolItem, "Ivra.PresentationServer.ToolBars");
IVRA_DEFINE_CLASS(TIvsTooledControl, TIvsSplitterCustom, "Ivra.PresentationServer.ToolBars");

// --- TIvsToolBar ---

TIvsToolBar::TIvsToolBar(TIvsApplication& application) : TIvsToolBar(application, NewDefinition()) {}

TIvsToolBar::TIvsToolBar(TIvsApplication& application, std::unique_ptr<TIvpToolBar> definition)
    : TIvsControl(&application) {
  // The definition is dereferenced by the client from here on, so a caller supplying its own must
  // not pass null.
  IVC_ASSERT(definition);
  // The raw pointer is kept before release() empties the unique_ptr; from then on the bar does not
  // own its model object.
  toolBar_ = definition.get();
  setDefinition(toolBar_);
  application.PresentationClient().Insert(definition.release());
}

TIvsToolBar::~TIvsToolBar() {
  BeforeDestruction();
  // Cleared in the body, the sections go while every member of the bar still stands.
  sections_.clear();
}

std::unique_ptr<TIvpToolBar> TIvsToolBar::NewDefinition() { return std::make_unique<TIvpToolBar>(); }

void TIvsToolBar::ReleaseChild(TIvsControl& child) {
  // A section freed on its own must leave the list, or the bar would delete it a second time
  // later.
  forget(sections_, child);
  TIvsControl::ReleaseChild(child);
}

// --- TIvsToolSection ---

TIvsToolSection::TIvsToolSection(TIvsToolBar& toolBar, std::string caption)
    : TIvsControl(&toolBar.Application()), toolBar_(&toolBar) {
  // The order is the number of sections already in the bar: 0 for the first, 1 for the second.
  // This works because Create adds the section to the list only after construction.
  auto section = std::make_unique<TIvpToolSection>(toolBar.ToolBar(),
                                                   static_cast<std::int32_t>(toolBar.Sections().size()), true);
  section->Caption = std::move(caption);
  section_ = section.get();
  setDefinition(section_);
  Application().PresentationClient().Insert(section.release());
}

TIvsToolSection::~TIvsToolSection() {
  BeforeDestruction();
  groups_.clear();
}

TIvsToolSection& TIvsToolSection::Create(TIvsToolBar& toolBar, std::string caption) {
  auto section = TIvsObject::Create<TIvsToolSection>(toolBar, std::move(caption));
  // Taken before the move below, which leaves the unique_ptr empty.
  TIvsToolSection& result = *section;
  toolBar.AdoptChild(result);
  toolBar.sections_.push_back(std::move(section));
  return result;
}

void TIvsToolSection::ReleaseChild(TIvsControl& child) {
  forget(groups_, child);
  TIvsControl::ReleaseChild(child);
}

// --- TIvsToolGroup ---

TIvsToolGroup::TIvsToolGroup(TIvsToolSection& section, bool last)
    : TIvsControl(&section.Application()), section_(&section) {
  // Ordinary groups are numbered by how many groups the section holds, and a last group counts
  // too: after one ordinary and one last group, the next ordinary one gets 2. The constant
  // replaces the count for a group asked to be last.
  const auto order = last ? kIvsToolGroupLast : static_cast<std::int32_t>(section.Groups().size());
  auto group = std::make_unique<TIvpToolGroup>(section.Section(), order);
  group_ = group.get();
  setDefinition(group_);
  Application().PresentationClient().Insert(group.release());
}

TIvsToolGroup::~TIvsToolGroup() {
  BeforeDestruction();
  items_.clear();
}

TIvsToolGroup& TIvsToolGroup::Create(TIvsToolSection& section, bool last) {
  auto group = TIvsObject::Create<TIvsToolGroup>(section, last);
  TIvsToolGroup& result = *group;
  section.AdoptChild(result);
  section.groups_.push_back(std::move(group));
  return result;
}

// Replaces whatever order the constructor chose, including kIvsToolGroupLast.
void TIvsToolGroup::SetOrder(std::int32_t order) {
  if (assign(group_->Order, order)) Application().PresentationClient().Update(group_);
}

// Takes over a finished item, which must not be null. Its constructor has already computed its
// order from the list without itself, so it may only be added now.
void TIvsToolGroup::adopt(std::unique_ptr<TIvsToolItem> item) {
  AdoptChild(*item);
  items_.push_back(std::move(item));
}

void TIvsToolGroup::ReleaseChild(TIvsControl& child) {
  forget(items_, child);
  TIvsControl::ReleaseChild(child);
}

// --- TIvsToolItem ---

TIvsToolItem::TIvsToolItem(TIvsToolGroup& group, std::int32_t shortCutId)
    : TIvsControl(&group.Application()), group_(&group), shortCutId_(shortCutId) {
  // Id 0 means the item has no shortcut: nothing is looked up and no domain subscription is made.
  if (shortCutId_ == 0) return;
  TIvaUser* user = Application().CurrentUser();
  if (!user) return;
  // Runs before the model object exists, so that the derived constructor can pass shortCutText()
  // to describe() and insert the item with its shortcut already set.
  ResolveShortCut();
  // Changes by this server's own client count as well, since the user's shortcut list may be
  // replaced from either side.
  TIvcSubscriptionBuilder::ForInstance(user)
      .On(Application().DomainClient())
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsToolItem::userChanged>(this), userChangeSubscription_);
}

TIvsToolItem::~TIvsToolItem() {
  releaseShortCut();
  // Without a domain client there is nothing to unsubscribe from.
  if (TIvcStorageAbstractClient* domain = Application().DomainClient())
    TIvcSubscriptionId::Unsubscribe(userChangeSubscription_, domain);
}

void TIvsToolItem::insertItem(std::unique_ptr<TIvpToolItem> item) {
  // Each item gets one model object, inserted by the derived constructor. Until then item_ is
  // null, which refreshShortCut allows for.
  IVC_ASSERT(!item_);
  item_ = item.get();
  setDefinition(item_);
  Application().PresentationClient().Insert(item.release());
}

// Items count from 1, unlike sections and groups, which count from 0. With two items in the group,
// the one under construction gets 3.
std::int32_t TIvsToolItem::nextOrder() const { return static_cast<std::int32_t>(group_->Items().size()) + 1; }

std::string TIvsToolItem::shortCutText() const { return shortCut_ ? shortCut_->ShortCut : std::string(); }

void TIvsToolItem::SetHint(const std::string& text) {
  if (assign(item_->Hint, text)) Application().PresentationClient().Update(item_);
}

void TIvsToolItem::SetIcon(TIvpIcon* icon) {
  // Icons are compared by address, so passing the same icon object again posts nothing.
  if (assign(item_->Icon, icon)) Application().PresentationClient().Update(item_);
}

// Finds the current user's shortcut for this item's id and watches it. The early return leaves
// shortCut_ as it was, so an earlier shortcut must be released first, as userChanged does.
void TIvsToolItem::ResolveShortCut() {
  TIvaUser* user = Application().CurrentUser();
  TIvcStorageAbstractClient* domain = Application().DomainClient();
  // The catalogue is asked first because a domain model need not contain the shortcut class, and
  // the query below depends on it.
  if (!user || !user->ShortCutList || !domain->Catalogue().FindMetadataByInstanceClass(&TIvaShortCut::classRecord))
    return;
  const auto& instance = TIvcScriptExpressionBuilder::Instance();
  // Both conditions are needed: the id picks the command, the list restricts it to this user. No
  // match gives null, and the item simply shows no shortcut.
  shortCut_ = static_cast<TIvaShortCut*>(
      TIvcQueryBuilder::Select(&TIvaShortCut::classRecord)
          .From(domain)
          .Where(TIvcScriptPredicateBuilder::And(instance.Attribute("ShortCutId").EqualsInteger(shortCutId_),
                                                 instance.Attribute("List").EqualsInstance(user->ShortCutList)))
          .First());
  if (!shortCut_) return;
  const auto target = TIvcSubscriptionBuilder::ForInstance(shortCut_).On(domain);
  target.When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsToolItem::shortCutChanged>(this), shortCutChangeSubscription_);
  // shortCut_ is a raw pointer to a domain object, so its deletion must be noticed before
  // shortCutText() reads it again.
  target.When(TIvcInstanceState::ivcInstanceDestroyed)
      .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsToolItem::shortCutDestroyed>(this),
                 shortCutDeletionSubscription_);
}

// Drops the link to the shortcut without deleting the domain object. The pointer is cleared even
// when there is no domain client left.
void TIvsToolItem::releaseShortCut() {
  if (TIvcStorageAbstractClient* domain = Application().DomainClient()) {
    TIvcSubscriptionId::Unsubscribe(shortCutChangeSubscription_, domain);
    TIvcSubscriptionId::Unsubscribe(shortCutDeletionSubscription_, domain);
  }
  shortCut_ = nullptr;
}

void TIvsToolItem::refreshShortCut() {
  const std::string text = shortCutText();
  // A notification may change other attributes of the shortcut, so the texts are compared before a
  // change block is opened.
  if (!item_ || item_->ShortCut == text) return;
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  // The callers react to domain notifications, so the presentation change needs a block of its
  // own.
  IvsChangeBlock(client, [&] {
    item_->ShortCut = text;
    client.Update(item_);
  });
}

void TIvsToolItem::shortCutChanged(TObject*, const TIvcNotification&) { refreshShortCut(); }

void TIvsToolItem::shortCutDestroyed(TObject*, const TIvcNotification&) {
  // Must come before the refresh: with shortCut_ null the text is empty and the shown shortcut is
  // cleared, instead of being read from the object being destroyed.
  releaseShortCut();
  refreshShortCut();
}

void TIvsToolItem::userChanged(TObject*, const TIvcNotification&) {
  TIvaUser* user = Application().CurrentUser();
  // Any change of the user arrives here. If the current shortcut still belongs to the user's list,
  // it stays; with a new list, or with no shortcut found so far, the search is repeated.
  if (shortCut_ && user && shortCut_->List == user->ShortCutList) return;
  releaseShortCut();
  ResolveShortCut();
  refreshShortCut();
}

// --- TIvsToolButton ---

TIvsToolButton::TIvsToolButton(TIvsToolGroup& group, std::string caption, TIvpIcon* icon, std::string hint,
                               std::int32_t shortCutId, bool showCaption)
    : TIvsToolItem(group, shortCutId) {
  auto button = std::make_unique<TIvpToolButton>(group.Group());
  describe(*button, nextOrder(), std::move(caption), icon, std::move(hint), showCaption, shortCutText());
  button_ = button.get();
  insertItem(std::move(button));
  // A click arrives as a new event object created by another client. The filter compares with
  // button_, so the subscription must follow its assignment.
  TIvcSubscriptionBuilder::ForClass(&TIvpToolButtonClickEvent::classRecord)
      .On(&Application().PresentationClient())
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Sources(ivcSourceOtherClients)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Button").EqualsInstance(button_))
      .Subscribe(TIvcNotificationHandler::bind<&TIvsToolButton::clicked>(this), clickSubscription_);
}

TIvsToolButton::~TIvsToolButton() {
  // While the button stands: the editor's model object leaves with it.
  dropDownEditor_.reset();
  TIvcSubscriptionId::Unsubscribe(clickSubscription_, &Application().PresentationClient());
  deleteQuestion();
}

void TIvsToolButton::SetDropDownEditor(std::unique_ptr<TIvsEditor> editor) {
  // The caller passed the editor already held. Releasing the parameter keeps its destructor from
  // deleting the object that dropDownEditor_ still owns.
  if (editor && editor.get() == dropDownEditor_.get()) {
    (void)editor.release();
    return;
  }
  TIvpEditor* definition = editor ? editor->Definition() : nullptr;
  // Guards the static_cast below: a drop-down must have a lookup definition. A null editor is
  // allowed and clears the button's Lookup.
  IVC_ASSERT(!definition || definition->inheritsFrom(&TIvpEditorLookup::classRecord));
  auto* lookup = static_cast<TIvpEditorLookup*>(definition);
  // The button is pointed at the new lookup before the assignment below destroys the old editor.
  if (assign(button_->Lookup, lookup)) Application().PresentationClient().Update(button_);
  dropDownEditor_ = std::move(editor);
}

void TIvsToolButton::deleteQuestion() {
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  // Unsubscribed before the deletion, so no answer reaches the button for a question that is
  // going. Clearing question_ at the end makes a second call harmless.
  TIvcSubscriptionId::Unsubscribe(questionResultSubscription_, &client);
  if (!question_) return;
  // The question's execute and answer events go with it.
  client.Delete(question_);
  question_ = nullptr;
}

// No text removes the question, so clicks go straight to OnClick again. A text either updates the
// existing question or creates one.
void TIvsToolButton::SetConfirmation(const std::optional<std::string>& text) {
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  IvsChangeBlock(client, [&] {
    if (!text) {
      deleteQuestion();
      return;
    }
    if (question_) {
      // The question object stays the same, so the answer subscription filtered on it remains
      // valid.
      if (assign(question_->Message, *text)) client.Update(question_);
      return;
    }
    auto question = std::make_unique<TIvpDialogConfirmation>();
    question->Message = *text;
    question->MessageType = TIvpDialogMessageType::Warning;
    question->Buttons = TIvpDialogButtons::YesNo;
    // With No as the default, the user has to choose Yes deliberately.
    question->DefaultButton = TIvpDialogDefaultButton::No;
    question_ = question.get();
    client.Insert(question.release());
    TIvcSubscriptionBuilder::ForClass(&TIvpDialogResultEvent::classRecord)
        .On(&client)
        .When(TIvcInstanceState::ivcInstanceCreated)
        .Sources(ivcSourceOtherClients)
        .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Sender").EqualsInstance(question_))
        .Subscribe(TIvcNotificationHandler::bind<&TIvsToolButton::answered>(this), questionResultSubscription_);
  });
}

void TIvsToolButton::clicked(TObject*, const TIvcNotification& notification) {
  IvsTakeInput(*this, notification.Instance, [&] {
    // With a confirmation set, a click only asks the client to show the question; OnClick then
    // waits for answered().
    if (question_) {
      Application().PresentationClient().Insert(std::make_unique<TIvpDialogExecuteEvent>(question_).release());
      return;
    }
    // The delegate is copied first, so it stays valid while running even if the handler replaces
    // OnClick or frees the button.
    if (const TIvsToolItemEvent handler = OnClick) handler(*this);
  });
}

// A handler run on the answer may drop the question (which takes its
// answers along) or free the button itself.
void TIvsToolButton::answered(TObject*, const TIvcNotification& notification) {
  // Read before the event is handed to IvsTakeInput, so the lambda does not depend on the event
  // still existing.
  const TIvpDialogResult result = static_cast<TIvpDialogResultEvent*>(notification.Instance)->Result;
  IvsTakeInput(*this, notification.Instance, [&] {
    // The question offers Yes and No, and No ends here; Ok is accepted as agreement too.
    if (result != TIvpDialogResult::Ok && result != TIvpDialogResult::Yes) return;
    if (const TIvsToolItemEvent handler = OnClick) handler(*this);
  });
}

// --- TIvsToolBoolean ---

TIvsToolBoolean::TIvsToolBoolean(TIvsToolGroup& group, std::string caption, TIvpIcon* icon, std::string hint,
                                 std::int32_t shortCutId, bool showCaption)
    : TIvsToolItem(group, shortCutId) {
  auto toggle = std::make_unique<TIvpToolBoolean>(group.Group());
  describe(*toggle, nextOrder(), std::move(caption), icon, std::move(hint), showCaption, shortCutText());
  toggle_ = toggle.get();
  insertItem(std::move(toggle));
  // A toggle has no event objects: the client changes the Value of the model object itself, so
  // that instance is watched.
  TIvcSubscriptionBuilder::ForInstance(toggle_)
      .On(&Application().PresentationClient())
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsToolBoolean::updated>(this), updateSubscription_);
}

TIvsToolBoolean::~TIvsToolBoolean() {
  TIvcSubscriptionId::Unsubscribe(updateSubscription_, &Application().PresentationClient());
}

bool TIvsToolBoolean::GetValue() const { return toggle_->Value; }

// Setting false to true posts one update and calls OnChange once; setting true again does nothing.
// The subscription listens to other clients only, so this change is not reported a second time
// through updated().
void TIvsToolBoolean::SetValue(bool value) {
  if (!assign(toggle_->Value, value)) return;
  Application().PresentationClient().Update(toggle_);
  if (OnChange) OnChange(*this);
}

void TIvsToolBoolean::updated(TObject*, const TIvcNotification&) {
  if (!OnChange) return;
  // No event object accompanies the change, hence the null instance. The new value is already in
  // toggle_ when the handler reads GetValue().
  IvsTakeInput(*this, nullptr, [&] {
    if (const TIvsToolItemEvent handler = OnChange) handler(*this);
  });
}

// --- TIvsToolEditor ---

TIvsToolEditor::TIvsToolEditor(TIvsToolGroup& group, std::string caption, TIvpIcon* icon, std::string hint,
                               std::int32_t shortCutId, bool showCaption)
    : TIvsToolItem(group, shortCutId) {
  auto editor = std::make_unique<TIvpToolEditor>(group.Group());
  describe(*editor, nextOrder(), std::move(caption), icon, std::move(hint), showCaption, shortCutText());
  // Set before insertion, so GetValue() returns a string container from the start, before the user
  // has typed anything.
  editor->SetValue(TIvcDataContainer::Make<TIvcDataAccessorString>(std::string()));
  toolEditor_ = editor.get();
  insertItem(std::move(editor));
  TIvcSubscriptionBuilder::ForInstance(toolEditor_)
      .On(&Application().PresentationClient())
      .When(TIvcInstanceState::ivcInstanceChanged)
      .Sources(ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsToolEditor::updated>(this), updateSubscription_);
}

TIvsToolEditor::~TIvsToolEditor() {
  editor_.reset();
  TIvcSubscriptionId::Unsubscribe(updateSubscription_, &Application().PresentationClient());
}

// Returns a reference into the model object, so it follows later edits and must not outlive the
// item.
const TIvcDataContainer& TIvsToolEditor::GetValue() const { return toolEditor_->Value; }

void TIvsToolEditor::SetEditor(std::unique_ptr<TIvsEditor> editor) {
  // As with the button's drop-down, passing the held editor again must not delete it. Unlike
  // there, any kind of editor definition is accepted.
  if (editor && editor.get() == editor_.get()) {
    (void)editor.release();
    return;
  }
  if (!editor && !editor_) return;
  TIvpEditor* definition = editor ? editor->Definition() : nullptr;
  // The link goes first, so no model object names an editor being deleted.
  if (assign(toolEditor_->Editor, definition)) Application().PresentationClient().Update(toolEditor_);
  editor_ = std::move(editor);
}

void TIvsToolEditor::updated(TObject*, const TIvcNotification&) {
  if (!OnChange) return;
  // Runs for edits by other clients only; the Update posted by SetEditor does not lead here.
  IvsTakeInput(*this, nullptr, [&] {
    if (const TIvsToolItemEvent handler = OnChange) handler(*this);
  });
}

// --- TIvsTooledControl ---

TIvsTooledControl::TIvsTooledControl(TIvsApplication& application)
    : TIvsSplitterCustom(application, 1, 0, false, 0) {
  auto toolBar = std::make_unique<TIvsToolBar>(application);
  // The bar is made with make_unique rather than a Create function, so this step is called by hand
  // before the bar is handed over.
  toolBar->AfterConstruction();
  toolBar_ = toolBar.get();
  // The splitter takes ownership of the bar; toolBar_ was saved above because the unique_ptr is
  // empty afterwards.
  SetFirstControl(std::move(toolBar));
  // One section without a caption is ready from the start, so derived controls can add their
  // groups to it.
  section_ = &TIvsToolSection::Create(*toolBar_, std::string());
}

} // namespace Ivra
