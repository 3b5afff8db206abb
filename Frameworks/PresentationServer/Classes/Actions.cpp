/*
 * Ties commands on the server to the presentation objects a renderer shows for them. Each action
 * inserts its objects into the application's presentation client and keeps plain pointers to them,
 * deleting them through the same client when it goes. Input comes back as event objects: a
 * subscription filtered on the sender calls a handler, which leads to the virtual Execute or, for
 * file dialogs, to HandleResult. Descendants put a step in front, such as a question or a dialog,
 * and then call TIvsAction::Execute directly to reach OnExecute. As that handler may free the
 * action, nothing of the action is touched after it.
 */
#include "Frameworks/PresentationServer/Classes/Actions.h"

#include <algorithm>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Actions.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Dialogs.h"
#include "Frameworks/PresentationServer/Classes/Input.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.PresentationServer.Actions";

constexpr std::uint8_t kButtonBehaviour = 1;
constexpr std::int32_t kButtonWidth = 100;

// Renderer input is taken only as the renderer commits it: an event the
// server inserts itself is never mistaken for the user's.
void subscribeToEvents(TIvcStorageAbstractClient& client, TClass eventClass, TObject* sender,
                       TIvcNotificationHandler handler, TIvcSubscriptionId& id) {
  // The Sender condition keeps actions apart: all of them listen for the same event class on the
  // same client, and without it one button's event would run every action's handler.
  TIvcSubscriptionBuilder::ForClass(eventClass)
      .On(&client)
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Sources(ivcSourceOtherClients)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Sender").EqualsInstance(sender))
      .Subscribe(handler, id);
}

// The control is built but not inserted, so a caller can still set its value before the client
// gets it. Button and two-state entries differ only in the editor passed here.
std::unique_ptr<TIvpActionControl> makeControl(TIvpAction* action, const TIvsActionButton::TAppearance& look,
                                               TIvpIcon* icon, TIvpEditor* editor) {
  return std::make_unique<TIvpActionControl>(action, look.Caption, editor, look.Hint, kButtonBehaviour, look.Order,
                                             look.Separated, icon, kButtonWidth, true, true);
}

} // namespace

IVRA_DEFINE_CLASS(TIvsAction, TIvsObject, "Ivra.PresentationServer.Actions");
IVRA_DEFINE_CLASS(TIvsActionButton, TIvsAction, "Ivra.PresentationServer.Actions");
IVRA_DEFINE_CLASS(TIvsActionButtonConfirmation, TIvsActionButton, "Ivra.PresentationServer.Actions");
IVRA_DEFINE_CLASS(TIvsActionButtonBoolean, TIvsAction, "Ivra.PresentationServer.Actions");
IVRA_DEFINE_CLASS(TIvsActionFile, TIvsActionButton, "Ivra.PresentationServer.Actions");
IVRA_DEFINE_CLASS(TIvsActionFileOpen, TIvsActionFile, "Ivra.PresentationServer.Actions");
IVRA_DEFINE_CLASS(TIvsActionFileSave, TIvsActionFile, "Ivra.PresentationServer.Actions");

// ---------------------------------------------------------------------------
// TIvsAction

TIvsAction::TIvsAction(TIvsApplication& application, const TAppearance& appearance) : TIvsObject(&application) {
  TIvcStorageAbstractClient& client = application.PresentationClient();
  auto action = std::make_unique<TIvpAction>(appearance.Group, appearance.Order, appearance.Category,
                                             appearance.Menu.empty() ? kIvsActionDefaultMenu : appearance.Menu,
                                             true, true);
  // The plain pointer is kept before release gives the object to the client. From then on it is
  // used for reading and updating, and the destructor removes the object through the client, never
  // with delete.
  action_ = action.get();
  client.Insert(action.release());
  // The subscription compares Sender with action_, so the action must exist first. Execute is
  // virtual, so this one subscription serves the descendants too.
  subscribeToEvents(client, &TIvpActionExecuteEvent::classRecord, action_,
                    TIvcNotificationHandler::bind<&TIvsAction::HandleExecuteEvent>(this), executeSubscription_);
  AfterConstruction();
}

TIvsAction::~TIvsAction() {
  BeforeDestruction();
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  // Listening stops first, so no event can reach a handler of an action half taken down. The
  // editor goes last because the action's control links to it.
  TIvcSubscriptionId::Unsubscribe(executeSubscription_, &client);
  client.Delete(action_);
  client.Delete(controlEditor_);
}

TIvpEditor* TIvsAction::insertControlEditor(std::unique_ptr<TIvpEditor> editor) {
  // One editor per action: a second would overwrite the pointer, and the destructor would never
  // delete the first.
  IVC_ASSERT(!controlEditor_);
  controlEditor_ = editor.get();
  Application().PresentationClient().Insert(editor.release());
  return controlEditor_;
}

void TIvsAction::Execute() {
  // The delegate is copied and called through the copy, because the handler may free this action
  // and OnExecute with it.
  if (const TIvsActionExecuteEvent handler = OnExecute) handler(*this);
}

bool TIvsAction::IsEnabled() const { return action_->Enabled; }
bool TIvsAction::IsVisible() const { return action_->Visible; }

void TIvsAction::SetEnabled(bool value) {
  // Comparing first keeps an unchanged value from posting an update. The attribute on the
  // presentation object is the only copy of this state; the action holds none of its own.
  if (action_->Enabled == value) return;
  action_->Enabled = value;
  Application().PresentationClient().Update(action_);
}

void TIvsAction::SetVisible(bool value) {
  if (action_->Visible == value) return;
  action_->Visible = value;
  Application().PresentationClient().Update(action_);
}

TIvpIcon* TIvsAction::resourceIcon(const std::string& name) const {
  return name.empty() ? nullptr : Application().ResourceIconManager().GetIcon(name, false);
}

void TIvsAction::HandleExecuteEvent(TObject*, const TIvcNotification& notification) {
  // Execute is reached here just as when the program calls it, so a click on a confirming button
  // asks its question and a click on a two-state button toggles it.
  IvsTakeInput(*this, notification.Instance, [&] { Execute(); });
}

// ---------------------------------------------------------------------------
// TIvsActionButton

TIvsActionButton::TIvsActionButton(TIvsApplication& application, const TIvsAction::TAppearance& appearance,
                                   const TAppearance& buttonAppearance)
    : TIvsAction(application, appearance) {
  TIvcStorageAbstractClient& client = application.PresentationClient();
  // The editor goes in before the control, which is built with a link to it. The base keeps the
  // editor's pointer for deletion; the control is only remembered, as it goes together with the
  // action.
  TIvpEditor* editor = insertControlEditor(std::make_unique<TIvpEditorButton>());
  auto control = makeControl(Action(), buttonAppearance, resourceIcon(buttonAppearance.IconName), editor);
  control_ = control.get();
  client.Insert(control.release());
}

// ---------------------------------------------------------------------------
// TIvsActionButtonConfirmation

TIvsActionButtonConfirmation::TIvsActionButtonConfirmation(TIvsApplication& application,
                                                           const TIvsAction::TAppearance& appearance,
                                                           const TIvsActionButton::TAppearance& buttonAppearance,
                                                           std::string text)
    : TIvsActionButton(application, appearance, buttonAppearance), text_(std::move(text)) {}

TIvsActionButtonConfirmation::~TIvsActionButtonConfirmation() {
  BeforeDestruction();
  // Withdraws the question now, while the action and the application's client are still there for
  // it, rather than leaving it to the order of member destruction.
  dialog_.reset();
}

TIvpDialogConfirmation* TIvsActionButtonConfirmation::CurrentDialog() const {
  return dialog_ ? dialog_->Dialog() : nullptr;
}

void TIvsActionButtonConfirmation::Execute() {
  IvsChangeBlock(Application().PresentationClient(), [&] {
    // One question at a time: an unanswered one is withdrawn with its box.
    // One asked again from its own answer is free to go as well: the answer
    // touches nothing of it once its handler has run.
    dialog_.reset();
    // The default button is No, so accepting the default does not execute the action. This call
    // returns with the question still open; the answer arrives later in answered.
    dialog_ = std::make_unique<TIvsDialogConfirmation>(
        Application(), text_, TIvpDialogMessageType::Information, TIvpDialogButtons::YesNo,
        TIvpDialogDefaultButton::No,
        TIvsDialogResultEvent::bind<&TIvsActionButtonConfirmation::answered>(this), false);
    dialog_->Execute();
  });
}

// The box and the answer are gone already; the handler may free this action.
void TIvsActionButtonConfirmation::answered(TIvsDialogConfirmation&, TIvpDialogResult result) {
  // The base version is named on purpose: the virtual Execute would open the question again
  // instead of calling OnExecute. Any other result ends here without a call.
  if (result == TIvpDialogResult::Yes) TIvsAction::Execute();
}

// ---------------------------------------------------------------------------
// TIvsActionButtonBoolean

TIvsActionButtonBoolean::TIvsActionButtonBoolean(TIvsApplication& application,
                                                 const TIvsAction::TAppearance& appearance,
                                                 const TAppearance& appearances)
    : TIvsAction(application, appearance) {
  // Arrays can't be assigned whole, so both looks are copied one by one. They have to be kept,
  // since each toggle needs the other one.
  appearances_[0] = appearances[0];
  appearances_[1] = appearances[1];
  TIvcStorageAbstractClient& client = application.PresentationClient();
  TIvpEditor* editor = insertControlEditor(std::make_unique<TIvpEditorBoolean>());
  auto control = makeControl(Action(), appearances_[0], resourceIcon(appearances_[0].IconName), editor);
  // The value is set before the insert, so the control never appears in the client without a
  // state. It matches state_, which starts as false, and look 0.
  control->SetValue(TIvcDataContainer::Make<TIvcDataAccessorBoolean>(false));
  control_ = control.get();
  client.Insert(control.release());
  ApplyAppearance();
}

void TIvsActionButtonBoolean::SetChecked(bool state) {
  // Stops a repeated state from posting the control again. OnExecute is not called from here, so a
  // program can set the state from within its own handler without a loop.
  if (state == state_) return;
  state_ = state;
  ApplyAppearance();
}

void TIvsActionButtonBoolean::ApplyAppearance() {
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  // The look and the value are written together and posted with a single update inside one change
  // block, so the caption of one state is not sent with the value of the other.
  IvsChangeBlock(client, [&] {
    const TIvsActionButton::TAppearance& look = appearances_[state_ ? 1 : 0];
    control_->Icon = resourceIcon(look.IconName);
    control_->Caption = look.Caption;
    control_->Hint = look.Hint;
    control_->Order = look.Order;
    control_->Separated = look.Separated;
    control_->SetValue(TIvcDataContainer::Make<TIvcDataAccessorBoolean>(state_));
    client.Update(control_);
  });
}

void TIvsActionButtonBoolean::Execute() {
  // The toggle comes first so that the handler sees the new state: from off, Checked() is already
  // true when OnExecute runs. It also has to, because the action may be gone after the handler.
  SetChecked(!state_);
  TIvsAction::Execute();
}

// ---------------------------------------------------------------------------
// File dialogs

TIvsActionFile::TIvsActionFile(TIvsApplication& application, std::unique_ptr<TIvpDialogFile> dialog,
                               std::span<const std::string> filters, TClass resultClass,
                               const TIvsAction::TAppearance& appearance,
                               const TIvsActionButton::TAppearance& buttonAppearance)
    : TIvsActionButton(application, appearance, buttonAppearance) {
  TIvcStorageAbstractClient& client = application.PresentationClient();
  dialog_ = dialog.get();
  // The dialog goes in before its filters, since each of them is built with a pointer to it.
  client.Insert(dialog.release());
  std::int32_t order = 0;
  // Order counts the texts as given: three filters get 0, 1 and 2, and these are the numbers
  // GetFilterIndex and SetFilterIndex work with.
  for (const std::string& text : filters) {
    auto filter = std::make_unique<TIvpDialogFileFilter>(dialog_, text, order++);
    client.Insert(filter.release());
  }
  // The event class differs by descendant: the open dialog's answers have a class of their own.
  // The casts in resultReceived and HandleResult rely on the class passed here.
  subscribeToEvents(client, resultClass, dialog_, TIvcNotificationHandler::bind<&TIvsActionFile::resultReceived>(this),
                    resultSubscription_);
}

TIvsActionFile::~TIvsActionFile() {
  BeforeDestruction();
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  // No answer may arrive once the dialog is deleted, as the handler reads it.
  TIvcSubscriptionId::Unsubscribe(resultSubscription_, &client);
  // The filters and any event naming the dialog go with it.
  client.Delete(dialog_);
}

// A result of 0 means either the line with Order 0 or no choice at all; callers can't tell the two
// apart.
std::int32_t TIvsActionFile::GetFilterIndex() const { return dialog_->Filter ? dialog_->Filter->Order : 0; }

const std::string& TIvsActionFile::GetFileName() const { return dialog_->Filename; }

void TIvsActionFile::SetFilterIndex(std::int32_t index) {
  // Having no choice counts as index 0, matching GetFilterIndex. Asking for 0 then returns at once
  // and no line becomes the chosen one.
  if (dialog_->Filter ? dialog_->Filter->Order == index : index == 0) return;
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  // The first line of that Order, as the dialog lists them.
  TIvpDialogFileFilter* chosen = nullptr;
  for (TObject* object : TIvcQueryBuilder::Select(&TIvpDialogFileFilter::classRecord)
                             .From(&client)
                             .Where(TIvcScriptExpressionBuilder::Instance().Attribute("DialogFile").EqualsInstance(dialog_))
                             .ToArray()) {
    auto* filter = static_cast<TIvpDialogFileFilter*>(object);
    // Should several lines share the Order, the lowest Identity wins, whatever order the query
    // returns them in: of 57 and 41, the line with 41 is taken.
    if (filter->Order == index && (!chosen || filter->Identity() < chosen->Identity())) chosen = filter;
  }
  // An index without a line, such as 5 among three filters or a negative one, leaves the current
  // choice alone.
  if (!chosen) return;
  dialog_->Filter = chosen;
  client.Update(dialog_);
}

namespace {
std::vector<TIvpDialogFileFilter*> filterLines(TIvcStorageAbstractClient& client, TIvpDialogFile* dialog) {
  std::vector<TIvpDialogFileFilter*> lines;
  for (TObject* object : TIvcQueryBuilder::Select(&TIvpDialogFileFilter::classRecord)
                             .From(&client)
                             .Where(TIvcScriptExpressionBuilder::Instance().Attribute("DialogFile").EqualsInstance(dialog))
                             .ToArray())
    lines.push_back(static_cast<TIvpDialogFileFilter*>(object));
  // The query's order is not relied on. Sorting by Order restores the sequence in which the lines
  // were numbered, and the stable sort leaves lines of equal Order as the query gave them.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const TIvpDialogFileFilter* a, const TIvpDialogFileFilter* b) { return a->Order < b->Order; });
  return lines;
}
} // namespace

std::vector<std::string> TIvsActionFile::GetFilters() const {
  std::vector<std::string> texts;
  for (const TIvpDialogFileFilter* line : filterLines(Application().PresentationClient(), dialog_))
    texts.push_back(line->Caption);
  return texts;
}

void TIvsActionFile::SetFilters(std::span<const std::string> filters) {
  const std::vector<std::string> now = GetFilters();
  // With both ends given, lists of different length count as different, so a list that merely
  // starts with the present lines is still applied.
  if (std::equal(now.begin(), now.end(), filters.begin(), filters.end())) return;
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  // The text is copied because the line holding it is deleted below, and the choice is carried
  // over by text, not by index.
  const std::string chosen = dialog_->Filter ? dialog_->Filter->Caption : std::string();
  // Kept apart from the text because a chosen line may itself have an empty caption, which would
  // look the same as no choice.
  const bool wasChosen = dialog_->Filter != nullptr;
  if (dialog_->Filter) {
    // The dialog lets go of its line before the lines are deleted, so it never points to one that
    // is gone.
    dialog_->Filter = nullptr;
    client.Update(dialog_);
  }
  for (TIvpDialogFileFilter* line : filterLines(client, dialog_)) client.Delete(line);
  std::int32_t order = 0;
  for (const std::string& text : filters) {
    auto line = std::make_unique<TIvpDialogFileFilter>(dialog_, text, order++);
    // The first line with the old text takes over the choice; later duplicates are passed by
    // because Filter is set by then. With A, B, C and B chosen, the new list D, B leaves B chosen,
    // now with Order 1, while the list D alone leaves none.
    if (wasChosen && !dialog_->Filter && text == chosen) {
      dialog_->Filter = line.get();
      client.Update(dialog_);
    }
    client.Insert(line.release());
  }
}

// Posts the command and returns without an answer. The answer comes as an event through the result
// subscription and is handled in resultReceived.
void TIvsActionFile::showDialog() {
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  IvsChangeBlock(client, [&] {
    auto event = std::make_unique<TIvpDialogExecuteEvent>(dialog_);
    client.Insert(event.release());
  });
}

void TIvsActionFile::resultReceived(TObject*, const TIvcNotification& notification) {
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  IvsTakeInput(*this, notification.Instance, [&] {
    // The dialog is reused: the command that showed it is done with once
    // answered, so commands never pile up under it.
    for (TObject* shown : TIvcQueryBuilder::Select(&TIvpDialogExecuteEvent::classRecord)
                              .From(&client)
                              .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Sender").EqualsInstance(dialog_))
                              .ToArray())
      client.Delete(shown);
    // Comes last, after the shown commands are deleted, because the program's handler runs inside
    // it and may free this action and its dialog.
    HandleResult(*static_cast<TIvpDialogResultEvent*>(notification.Instance));
  });
}

TIvsActionFileOpen::TIvsActionFileOpen(TIvsApplication& application, std::span<const std::string> filters,
                                       const TIvsAction::TAppearance& appearance,
                                       const TIvsActionButton::TAppearance& buttonAppearance)
    : TIvsActionFile(application, std::make_unique<TIvpDialogFileOpen>(std::string()), filters,
                     &TIvpDialogOpenFileResultEvent::classRecord, appearance, buttonAppearance) {}

void TIvsActionFileOpen::Execute() {
  // Emptied before the dialog is shown, so after a cancelled or failed choice FileData holds
  // nothing rather than the bytes of an earlier file.
  FileData.clear();
  showDialog();
}

void TIvsActionFileOpen::HandleResult(TIvpDialogResultEvent& event) {
  // The cast holds because the constructor subscribed to exactly this event class.
  auto& answer = static_cast<TIvpDialogOpenFileResultEvent&>(event);
  // Anything but OK closes the dialog without a file: nothing changes. A
  // file chosen and not read says why.
  if (answer.Result != TIvpDialogResult::Ok) {
    // A plain cancel has no error text and ends silently. The box is not kept in a member, so it
    // does not depend on this action staying alive.
    if (!answer.Error.empty())
      TIvsDialogConfirmation::CreateAutoFree(Application(), answer.Error, TIvpDialogMessageType::Error,
                                             TIvpDialogButtons::Ok, TIvpDialogDefaultButton::Ok)
          .Execute();
    return;
  }
  FileData = answer.Data;
  // The answer carries the line the user picked. It is copied to the dialog so that GetFilterIndex
  // reports it to the handler and the reused dialog keeps it.
  if (event.Filter != dialog().Filter) {
    dialog().Filter = event.Filter;
    Application().PresentationClient().Update(&dialog());
  }
  // FileData and the filter are in place by now for the handler to read. The virtual Execute would
  // only show the dialog again.
  TIvsAction::Execute();
}

TIvsActionFileSave::TIvsActionFileSave(TIvsApplication& application, std::span<const std::string> filters,
                                       std::string defaultFileName, const TIvsAction::TAppearance& appearance,
                                       const TIvsActionButton::TAppearance& buttonAppearance)
    : TIvsActionFile(application,
                     [&] {
                       // The dialog is made inside the initialiser because the base constructor
                       // inserts it: the default name has to be set before that to be part of the
                       // inserted object.
                       auto dialog = std::make_unique<TIvpDialogFileSave>(std::string());
                       dialog->Filename = std::move(defaultFileName);
                       return dialog;
                     }(),
                     filters, &TIvpDialogResultEvent::classRecord, appearance, buttonAppearance) {}

void TIvsActionFileSave::Execute() { showDialog(); }

void TIvsActionFileSave::SetFileName(const std::string& name) {
  if (dialog().Filename == name) return;
  dialog().Filename = name;
  Application().PresentationClient().Update(&dialog());
}

void TIvsActionFileSave::HandleResult(TIvpDialogResultEvent& event) {
  if (event.Result != TIvpDialogResult::Ok) return;
  // Both texts are copied out, since the event, the filter and the dialog may not outlast the
  // handler. Without a chosen filter the caption is empty.
  const std::string filterCaption = event.Filter ? event.Filter->Caption : std::string();
  const std::string fileName = dialog().Filename;
  // OnSaveFile takes precedence: when it is set, OnGetData is not asked and no save command is
  // posted. The delegate is copied for the same reason as in TIvsAction::Execute.
  if (const TSaveFileEvent save = OnSaveFile) {
    save(filterCaption, fileName);
    return;
  }
  // One of the two handlers must be set before a dialog is answered with OK.
  IVC_ASSERT(OnGetData);
  // The handler may free this action: the command is made from what was
  // read before it ran.
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  const TGetDataEvent getData = OnGetData;
  TIvcByteDynArray data;
  getData(filterCaption, data);
  // Uses only locals and the client, which belongs to the application and so outlives the action.
  // The command is posted even if the handler left data empty.
  client.Insert(std::make_unique<TIvpDialogSaveExecute>(fileName, data, TIvpDialogSaveMode::Replace).release());
}

} // namespace Ivra
