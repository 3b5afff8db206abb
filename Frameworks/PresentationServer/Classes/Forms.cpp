/*
 * Runs the forms in which stored objects are viewed and edited, and the pane that shows each form
 * on a page. An editing form works on a caching copy of the store, or on its parent's copy if the
 * parent has one already; the copy reports state, validation and deletion back, and those reports
 * drive the buttons, messages and icons. The manager finds or creates forms and announces showing
 * and closing through events, which the pane answers by activating or deleting pages. Closing
 * deletes the form, so code that triggers it must not touch the form afterwards.
 */
#include "Frameworks/PresentationServer/Classes/Forms.h"

#include <algorithm>

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Application/Classes/Users.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/MetaContainers/Users.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Validation.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/Presentation/Classes/EditControl.h"
#include "Frameworks/Presentation/Classes/Pages.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/Bars.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/EditControls.h"
#include "Frameworks/PresentationServer/Classes/InstanceFactory.h"
#include "Frameworks/PresentationServer/Classes/Input.h"
#include "Frameworks/PresentationServer/Classes/ResourceIconManager.h"
#include "Frameworks/PresentationServer/Classes/SystemMessages.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.PresentationServer.Forms";

// The plain splitter the server makes for its own layouts.
std::unique_ptr<TIvsSplitter> plainSplitter(TIvsApplication& application) {
  return TIvsObject::Create<TIvsSplitter>(application, 1, 0, false, 0);
}

// Both states mean the form holds edits that are not saved. They enable the submit button and
// select the editing variant of the icon.
bool isEditingState(TIvsFormState state) {
  return state == TIvsFormState::Unsaved || state == TIvsFormState::Invalid;
}

// An object value of a reference attribute, null for anything else.
TObject* objectValue(const TIvcMetadataAttribute& attribute, TObject* instance) {
  TIvcDataContainer value;
  attribute.GetValue(instance, value);
  // The kind is checked before reading because buildNewObject also passes varying attributes,
  // whose value may be a number or text instead of an object.
  if (value.IsEmpty() || value.Kind != TIvcDataKind::Instance) return nullptr;
  return value.Get<TObject*>();
}
} // namespace

IVRA_DEFINE_CLASS(TIvsForm, TIvsTooledControl, "Ivra.PresentationServer.Forms");
IVRA_DEFINE_CLASS(TIvsFormManager, TIvsItemManagerWrapper, "Ivra.PresentationServer.Forms");
IVRA_DEFINE_CLASS(TIvsDetailPane, TIvsPageList, "Ivra.PresentationServer.Forms");

// --- TIvsForm ---

// The tooled control is built in the manager's application (a base is made
// before its derived part can own an application); the form then roots a
// child application of its own, in which its content and messages live.
TIvsForm::TIvsForm(TIvsFormManager& formManager, TObject* object, TIvsFormMode mode)
    : TIvsTooledControl(formManager.Application()), mode_(mode), formManager_(&formManager) {
  TIvsApplication& parent = formManager.Application();
  // A view-only form skips this block: it gets no child application, no working copy and no edit
  // group, so editGroup_, submitButton_ and deleteButton_ stay null and need a check before use.
  if (mode != TIvsFormMode::ViewOnly) {
    const auto onRestriction = TIvsReferenceRestrictionHandler::bind<&TIvsForm::ShowRemovalPlan>(this);
    TIvcStorageAbstractClient* parentClient = parent.DomainClient();
    IVC_ASSERT(parentClient);
    // When the parent edits in a caching client already, the form shares that client and
    // usesCachingClient_ stays false. Submit then does nothing here, and edits reach the store
    // with the parent's own apply.
    if (parent.DomainClientIsCaching()) {
      TIvsApplication::CreateChild(*this, parent, parentClient, false, onRestriction);
    } else {
      // This flag licenses the casts of the form's domain client to TIvcStorageCachingClient
      // elsewhere in the class. It may be set only on the path that makes such a client.
      usesCachingClient_ = true;
      TIvcUser* user = parent.CurrentUser() ? parent.CurrentUser()->CoreUser : nullptr;
      auto client = std::make_unique<TIvcStorageCachingClient>(
          *parentClient->Storage(), TIvcStorageClientMode::Ordinary, user, mode == TIvsFormMode::EditWithoutSubmit,
          TIvcMetadataValidationTree::TOnChange::bind<&TIvsForm::ShowValidationMessages>(this));
      client->OnStateChanged = TIvcStorageClientEvent::bind<&TIvsForm::HandleStateChanged>(this);
      client->OnApplied = TIvcStorageClientEvent::bind<&TIvsForm::HandleApplied>(this);
      TIvsApplication::CreateChild(*this, parent, client.release(), true, onRestriction);
    }
  }
  TIvsResourceIconManager& icons = Application().ResourceIconManager();
  TIvsToolSection& section = Section();
  if (mode != TIvsFormMode::ViewOnly) {
    editGroup_ = &TIvsToolGroup::Create(section);
    editGroup_->SetOrder(0);
    if (mode != TIvsFormMode::EditWithoutSubmit) {
      submitButton_ = &editGroup_->Add<TIvsToolButton>(kIvsFormSubmitCaption, icons.GetIcon(kIvsFormSubmitIcon, false),
                                                       kIvsFormSubmitHint, kIvsShortCutSubmit, true);
      submitButton_->OnClick = TIvsToolItemEvent::bind<&TIvsForm::submitClicked>(this);
      // A fresh working copy has nothing to save. HandleStateChanged enables the button once the
      // state becomes Unsaved or Invalid.
      submitButton_->SetDisabled(true);
    }
  }
  pinCloseGroup_ = &TIvsToolGroup::Create(section, true);
  pinToggle_ = &pinCloseGroup_->Add<TIvsToolBoolean>(kIvsFormPinCaption, icons.GetIcon(kIvsFormPinIcon, false),
                                                     kIvsFormPinHint, kIvsShortCutPin, false);
  pinToggle_->OnChange = TIvsToolItemEvent::bind<&TIvsForm::pinChanged>(this);
  closeButton_ = &pinCloseGroup_->Add<TIvsToolButton>(kIvsFormCloseCaption, icons.GetIcon(kIvsFormCloseIcon, false),
                                                      kIvsFormCloseHint, kIvsShortCutClose, false);
  closeButton_->OnClick = TIvsToolItemEvent::bind<&TIvsForm::closeClicked>(this);

  // The first half of the splitter is the message area (validation text, deletion message or
  // removal plan), the second half the editing content. The two are replaced independently.
  auto content = plainSplitter(Application());
  contentSplitter_ = content.get();
  SetContent(std::move(content));

  if (!object) return;
  IVC_ASSERT_MSG(parent.DomainClient(), "A form of an object needs a domain client");
  TIvcStorageAbstractClient& own = *Application().DomainClient();
  // An object the parent's client holds is an existing one; any other is taken as new. For an
  // existing object the form watches the stored instance but edits its translation into the
  // working copy, so the two pointers differ whenever usesCachingClient_ is set.
  if (parent.DomainClient()->Contains(object)) {
    WatchStoredObject(object);
    editedObject_ = usesCachingClient_ ? Application().TranslateInstance(object, parent) : object;
  } else {
    buildNewObject(object);
  }
  // This comes after both branches above because the rights are asked for the edited object, which
  // has to be in the form's own client by then. Without the delete right the button is never made,
  // so later code must expect it to be null.
  if (mode != TIvsFormMode::ViewOnly && editedObject_ && (own.GetInstanceRights(editedObject_) & ivcRightDelete)) {
    deleteButton_ = &editGroup_->Add<TIvsToolButton>(kIvsFormDeleteCaption, icons.GetIcon(kIvsFormDeleteIcon, false),
                                                     kIvsFormDeleteHint, 0, true);
    deleteButton_->OnClick = TIvsToolItemEvent::bind<&TIvsForm::deleteClicked>(this);
  }
  // A deletion inside the working copy is not yet one in the store, so it needs a watch of its
  // own. Without a working copy the watch of the stored object already covers it.
  if (usesCachingClient_ && editedObject_)
    TIvcSubscriptionBuilder::ForInstance(editedObject_)
        .On(&own)
        .When(TIvcInstanceState::ivcInstanceDestroyed)
        .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
        .Subscribe(TIvcNotificationHandler::bind<&TIvsForm::HandleDeleted>(this), ownDeletionSubscription_);
}

void TIvsForm::buildNewObject(TObject* object) {
  IVC_ASSERT_MSG(mode_ != TIvsFormMode::ViewOnly, "A new object needs an editing form");
  newObject_ = true;
  TIvcStorageAbstractClient& own = *Application().DomainClient();
  if (usesCachingClient_) {
    // The new object must point at the working copy's objects, not at the
    // store's, or applying it would link it to objects the copy never saw.
    auto& cache = static_cast<TIvcStorageCachingClient&>(own);
    auto& parentClient = static_cast<TIvcStorageClient&>(*formManager_->Application().DomainClient());
    const TIvcMetadataClass& metadata = own.Catalogue().GetMetadataByInstanceClass(object->classType());
    // Replaces one reference in the new object by the working copy's counterpart. Empty references
    // and targets unknown to the store are left alone. If the object refers to stored customer A,
    // it refers to the copy of A afterwards.
    auto repoint = [&](const TIvcMetadataAttribute& attribute) {
      TObject* target = objectValue(attribute, object);
      if (!target || !parentClient.Contains(target)) return;
      TObject* copy = cache.TranslateInstance(target, parentClient);
      if (copy != target) attribute.Accessor().Assign(object, TIvcDataContainer::Make<TIvcDataAccessorInstance>(copy));
    };
    // Both lists have to be walked, as a varying attribute can hold an object reference too. This
    // happens before the insert below, while the object belongs to no client.
    for (const TIvcMetadataAttribute* attribute : metadata.ReferenceAttributes()) repoint(*attribute);
    for (const TIvcMetadataAttribute* attribute : metadata.VaryingAttributes()) repoint(*attribute);
    // In a working copy the object has no stored counterpart to watch yet. The flag tells
    // HandleApplied to start that watch after the first save.
    newObjectPending_ = true;
  }
  // Insertion and initialization share one change block, and the insert comes first because the
  // initialization works on an object the client already holds.
  IvsChangeBlock(own, [&] {
    own.Insert(object);
    TIvcInstanceFactory::InitializeStored(own, object);
  });
  editedObject_ = object;
  // Without a working copy the object went straight into the client shared with the parent, so it
  // can be watched at once.
  if (!usesCachingClient_) WatchStoredObject(object);
}

void TIvsForm::afterConstruction() {
  AfterConstruction();
  // Joining the manager is the last step of construction. It raises the manager's item event, and
  // the detail pane then asks the form for its caption, icon and colour, which a derived form can
  // answer only once it is complete.
  AddToManager(*formManager_);
}

TIvsForm::~TIvsForm() {
  BeforeDestruction();
  detachApplied();
  if (usesCachingClient_) {
    // The working copy goes with the child application, after this form's
    // parts: nothing of it may call back into them.
    auto& cache = static_cast<TIvcStorageCachingClient&>(*Application().DomainClient());
    cache.OnStateChanged = {};
    if (TIvcMetadataValidationTree* tree = cache.ValidationTree()) tree->OnChange = {};
  }
  ReleaseContent();
  releaseQuestion();
  if (TIvcStorageAbstractClient* stored = formManager_->Application().DomainClient())
    TIvcSubscriptionId::Unsubscribe(storedObjectDeletionSubscription_, stored);
}

void TIvsForm::detachApplied() {
  if (usesCachingClient_) static_cast<TIvcStorageCachingClient&>(*Application().DomainClient()).OnApplied = {};
}

void TIvsForm::WatchStoredObject(TObject* object) {
  // One subscription id serves one watched object, and a second watch would lose the first.
  // HandleApplied keeps to this by clearing newObjectPending_ after its first watch.
  IVC_ASSERT_MSG(!watchedStoredObject_, "The form watches a stored object already");
  watchedStoredObject_ = object;
  TIvcSubscriptionBuilder::ForInstance(object)
      .On(formManager_->Application().DomainClient())
      .When(TIvcInstanceState::ivcInstanceDestroyed)
      .Sources(ivcSourceOwnClient | ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvsForm::HandleStoredObjectDeleted>(this),
                 storedObjectDeletionSubscription_);
}

// The watch of the stored object is the form's, not its content's: a form
// showing a message still hears the object go (a deletion it submits, an
// object changed elsewhere and then deleted), and lets go of it then, so
// that ShowForm never takes it for the form of an object made later.
void TIvsForm::ReleaseContent() {
  releaseQuestion();
  if (TIvcStorageAbstractClient* own = Application().DomainClient())
    TIvcSubscriptionId::Unsubscribe(ownDeletionSubscription_, own);
  if (contentSplitter_) contentSplitter_->SetSecondControl(nullptr);
}

void TIvsForm::Submit() {
  // Without a working copy of its own the form has nothing to apply. The outcome is not returned:
  // callers read state_, which HandleStateChanged brings up to date.
  if (usesCachingClient_) static_cast<TIvcStorageCachingClient&>(*Application().DomainClient()).Apply();
}

void TIvsForm::Delete() {
  if (!editedObject_) return;
  // Set before the deletion starts, because the deletion can be reported, or be refused in favour
  // of a removal plan, during the call below. HandleStoredObjectDeleted and RemovalPlanFinished
  // both read it.
  deleting_ = true;
  TObject* const instances[] = {editedObject_};
  Application().DeleteInstances(instances);
}

void TIvsForm::Activate() {
  if (formManager_->OnShowForm) formManager_->OnShowForm(*this);
}

bool TIvsForm::Pinned() const { return pinToggle_->GetValue(); }

void TIvsForm::SetPinned(bool value) { pinToggle_->SetValue(value); }

bool TIvsForm::IsClosable() const {
  // Closable means closing loses nothing and needs no question: the form is not pinned and has no
  // unsaved edits. An out-of-sync form qualifies, since its content was already replaced by a
  // message.
  return !Pinned() && (state_ == TIvsFormState::Clean || state_ == TIvsFormState::OutOfSync);
}

std::uint32_t TIvsForm::GetColor() const { return kIvpDefaultColor; }

TIvpIcon* TIvsForm::GetIcon() {
  if (!editedObject_) return nullptr;
  std::string name;
  // A class without a registered icon gives null, as does a form without an object; callers store
  // that null in the page as it is.
  if (!TIvaClassIconIds::Find(editedObject_->classType(), name)) return nullptr;
  return Application().ResourceIconManager().GetIcon(name, isEditingState(state_));
}

TIvsControl* TIvsForm::MessageArea() const { return contentSplitter_ ? contentSplitter_->FirstControl() : nullptr; }

void TIvsForm::ShowMessage(const std::string& text, bool keepEditGroup, TIvpStaticTextType textType) {
  // The apply callback goes first: once the content is released, a later save, such as submitting
  // a deletion, must not run HandleApplied and AfterSubmit on a form that only shows a message.
  detachApplied();
  ReleaseContent();
  for (const auto& group : Section().Groups()) {
    // A kept group is shown again: a removal plan may have hidden it.
    const bool keep = group.get() == pinCloseGroup_ || (keepEditGroup && group.get() == editGroup_);
    group->SetHidden(!keep);
  }
  // Replacing the first control below frees the validation text and any removal plan, so both raw
  // pointers are dropped beforehand. With validationText_ null, ShowValidationMessages also leaves
  // the new message in place.
  validationText_ = nullptr;
  removalPlan_ = nullptr;
  contentSplitter_->SetFirstControl(TIvsObject::Create<TIvsStaticText>(Application(), text, textType));
  contentSplitter_->SetSecondControl(nullptr);
}

// --- closing ---

void TIvsForm::Close() {
  // The close button is disabled while pinned, but Close is reached from the pane's ClosePage as
  // well, so the pin is checked here too.
  if (Pinned()) return;
  switch (state_) {
  case TIvsFormState::Unsaved:
    // Saving is possible here, so there are three answers: Yes saves and closes, No closes without
    // saving, Cancel stays.
    askClose(kIvsFormUnsavedQuestion, TIvpDialogButtons::YesNoCancel, TIvpDialogDefaultButton::Yes);
    break;
  case TIvsFormState::Invalid:
    // An invalid copy cannot be saved, so the question is only whether to give up the edits. Yes
    // closes, and No is the default, so that a hasty confirmation loses nothing.
    askClose(kIvsFormInvalidQuestion, TIvpDialogButtons::YesNo, TIvpDialogDefaultButton::No);
    break;
  case TIvsFormState::Clean:
  case TIvsFormState::OutOfSync:
    closeNow();
    break;
  }
}

void TIvsForm::closeNow() {
  // Without a handler the form stays open. The handler normally deletes the form, so it is called
  // through a local copy and no member may be used after it.
  if (const TIvsFormEvent close = formManager_->OnCloseForm) close(*this);
}

void TIvsForm::askClose(const char* question, TIvpDialogButtons buttons, TIvpDialogDefaultButton defaultButton) {
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  IvsChangeBlock(client, [&] {
    // A question asked again replaces the one still open, which would
    // otherwise stay in the store with nobody to take its answer.
    releaseQuestion();
    auto dialog = std::make_unique<TIvpDialogConfirmation>();
    dialog->Message = question;
    dialog->MessageType = TIvpDialogMessageType::Warning;
    dialog->Buttons = buttons;
    dialog->DefaultButton = defaultButton;
    question_ = dialog.get();
    // The order matters: the dialog is inserted first, then the subscription that filters on it is
    // made, and only then is the execute event inserted that opens it. No answer can arrive before
    // somebody listens.
    client.Insert(dialog.release());
    listenForAnswer();
    client.Insert(std::make_unique<TIvpDialogExecuteEvent>(static_cast<TIvpDialogConfirmation*>(question_)).release());
  });
}

void TIvsForm::listenForAnswer() {
  TIvcSubscriptionBuilder::ForClass(&TIvpDialogResultEvent::classRecord)
      .On(&Application().PresentationClient())
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Sources(ivcSourceOtherClients)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Sender").EqualsInstance(question_))
      .Subscribe(TIvcNotificationHandler::bind<&TIvsForm::HandleCloseAnswer>(this), questionResultSubscription_);
}

void TIvsForm::releaseQuestion() {
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  // The subscription ends before the dialog is deleted. With no question open the rest is skipped,
  // so calling this repeatedly does no harm.
  TIvcSubscriptionId::Unsubscribe(questionResultSubscription_, &client);
  if (!question_) return;
  // The execute and result events name the dialog and go with it.
  client.Delete(question_);
  question_ = nullptr;
}

// A Yes to saving closes only when the save went through: a copy that fails
// validation keeps the page, the user's edits and the messages shown. A save
// that raises fails the renderer's commit, which brings the question back:
// it stays the form's, so asking again replaces it instead of adding a box.
void TIvsForm::HandleCloseAnswer(TObject*, const TIvcNotification& notification) {
  // Everything needed from the event and the dialog is read up front, because releaseQuestion
  // deletes the dialog and the event goes with it.
  const TIvpDialogResult result = static_cast<TIvpDialogResultEvent*>(notification.Instance)->Result;
  TObject* const question = question_;
  const bool unsaved = static_cast<TIvpDialogConfirmation*>(question)->Message == kIvsFormUnsavedQuestion;
  IvsTakeInput(
      *this, notification.Instance,
      [&] {
        releaseQuestion();
        // The state is compared again since it may have changed while the box was open. If an
        // unsaved copy has become invalid meanwhile, the answer to the old question is dropped and
        // the form stays.
        if (unsaved && state_ == TIvsFormState::Unsaved) {
          if (result == TIvpDialogResult::Cancel) return;
          if (result == TIvpDialogResult::Yes) {
            Submit();
            if (state_ != TIvsFormState::Clean) return;
          }
          closeNow();  // the form may be gone from here on
        } else if (!unsaved && state_ == TIvsFormState::Invalid) {
          if (result == TIvpDialogResult::Yes) closeNow();
        }
      },
      [&] {
        // Undoes releaseQuestion when the commit fails: the pointer is put back and the answer is
        // listened for again.
        question_ = question;
        listenForAnswer();
      });
}

// --- the working copy's and the store's news ---

void TIvsForm::HandleStateChanged(TIvcStorageAbstractClient& client) {
  IvsChangeBlock(Application().PresentationClient(), [&] {
    // The cast relies on TIvsFormState and the client's state having matching values. The state is
    // stored before anything else because the button, OnStateChanged and the pane's icon update
    // all depend on it.
    state_ = static_cast<TIvsFormState>(client.State());
    if (submitButton_) submitButton_->SetDisabled(!isEditingState(state_));
    if (state_ == TIvsFormState::OutOfSync)
      ShowMessage(kIvsFormChangedRemotelyMessage, false, TIvpStaticTextType::Warning);
    if (OnStateChanged) OnStateChanged(*this);
    StateChanged();
  });
}

void TIvsForm::HandleApplied(TIvcStorageAbstractClient&) {
  // True only at the first save of a new object. The stored instance exists from now on, so it is
  // looked up in the parent application and watched, and ShowForm can find this form by it.
  if (newObjectPending_ && editedObject_) {
    WatchStoredObject(formManager_->Application().TranslateInstance(editedObject_, Application()));
    newObject_ = false;
    newObjectPending_ = false;
  }
  AfterSubmit();
}

// The message area shows the validation text unless something else (a
// deletion message, a removal plan) holds it.
void TIvsForm::ShowValidationMessages(TIvcMetadataValidationTree& tree, const TIvcMetadataValidationMessage&,
                                      TIvcInstanceState) {
  const std::string text = tree.FormatMessages(kIvsFormMaxValidationMessages);
  TIvsControl* shown = contentSplitter_->FirstControl();
  if (shown && shown != validationText_) return;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    // The old text is freed by either SetFirstControl below, so the pointer is cleared first. An
    // empty text means nothing is left to complain about and empties the area.
    validationText_ = nullptr;
    if (text.empty()) {
      contentSplitter_->SetFirstControl(nullptr);
      return;
    }
    auto message = TIvsObject::Create<TIvsStaticText>(Application(), text, TIvpStaticTextType::Error);
    TIvsControl* made = message.get();
    contentSplitter_->SetFirstControl(std::move(message));
    validationText_ = made;
  });
}

void TIvsForm::HandleDeleted(TObject*, const TIvcNotification&) {
  IvsChangeBlock(Application().PresentationClient(), [&] {
    // The edit group stays visible because a deletion in the working copy still has to be
    // submitted. The stored object remains watched and reports separately when it goes.
    showDeleted(true);
    if (deleteButton_) deleteButton_->SetDisabled(true);
    editedObject_ = nullptr;
  });
}

void TIvsForm::HandleStoredObjectDeleted(TObject*, const TIvcNotification&) {
  if (TIvcStorageAbstractClient* stored = formManager_->Application().DomainClient())
    TIvcSubscriptionId::Unsubscribe(storedObjectDeletionSubscription_, stored);
  IvsChangeBlock(Application().PresentationClient(), [&] {
    // If this form asked for the deletion, the edit group stays. If the object was deleted
    // elsewhere, nothing is left to submit and the group is hidden.
    showDeleted(deleting_ && mode_ != TIvsFormMode::EditWithoutSubmit);
    watchedStoredObject_ = nullptr;
    editedObject_ = nullptr;
  });
}

// A removal plan that performs the deletion is still running when the store
// reports it: the message, which replaces the plan, waits for the plan's end.
void TIvsForm::showDeleted(bool keepEditGroup) {
  if (!planPerforming_) {
    ShowMessage(kIvsFormDeletedMessage, keepEditGroup, TIvpStaticTextType::Warning);
    return;
  }
  if (deletedMessagePending_) return;  // the first report decides, as it would unsubscribe the other
  deletedMessagePending_ = true;
  pendingKeepEditGroup_ = keepEditGroup;
}

// --- removal plans ---

void TIvsForm::ShowRemovalPlan(std::span<TObject* const> instances, const TIvcReferenceDynArray& references) {
  IvsChangeBlock(Application().PresentationClient(), [&] {
    TIvsApplication& application = Application();
    auto layout = plainSplitter(application);
    layout->SetFirstControl(
        TIvsObject::Create<TIvsStaticText>(application, kIvsFormReferencedMessage, TIvpStaticTextType::Error));
    auto bar = TIvsObject::Create<TIvsExplorerBar>(application, 0);
    TIvsExplorerBarItem& item = TIvsExplorerBarItem::Create(*bar, kIvsFormReferencingItemsCaption, nullptr);
    auto plan = TIvsObject::Create<TIvsTooledGridRemovalPlan>(application, instances, references);
    plan->OnFinished = TIvsRemovalPlanFinishedEvent::bind<&TIvsForm::RemovalPlanFinished>(this);
    plan->PerformButton().OnClick = TIvsToolItemEvent::bind<&TIvsForm::performPlanClicked>(this);
    // The plan is remembered before ownership moves into the bar item. The pointer is valid until
    // RemovalPlanFinished or ShowMessage clears it.
    removalPlan_ = plan.get();
    if (plan->Plan()) plan->Plan()->SetOccupyRestSpace(true);
    item.SetOccupyRestSpace(true);
    item.SetContent(std::move(plan));
    layout->SetSecondControl(std::move(bar));
    validationText_ = nullptr;
    contentSplitter_->SetFirstControl(std::move(layout));
    // The editing content is hidden instead of released, so a cancelled plan can bring it back
    // with the user's edits intact.
    if (TIvsControl* editing = contentSplitter_->SecondControl()) editing->SetHidden(true);
    if (editGroup_) editGroup_->SetHidden(true);
  });
}

void TIvsForm::performPlanClicked(TIvsToolItem&) {
  if (!removalPlan_) return;
  // While this is set, showDeleted only records its message, since showing it would free the plan
  // in the middle of its own Perform.
  planPerforming_ = true;
  try {
    removalPlan_->Perform();
  } catch (...) {
    // Without this reset a failed plan would leave every later deletion message waiting for a
    // finish that never comes.
    planPerforming_ = false;
    throw;
  }
  planPerforming_ = false;
}

void TIvsForm::RemovalPlanFinished(TIvsTooledGridRemovalPlan&, bool performed) {
  // The plan calls this last; freeing it from here is safe.
  removalPlan_ = nullptr;
  planPerforming_ = false;
  IvsChangeBlock(Application().PresentationClient(), [&] {
    // The deletion was reported while the plan ran. Its message is shown now with the edit group
    // choice recorded then, and it replaces the plan.
    if (deletedMessagePending_) {
      deletedMessagePending_ = false;
      ShowMessage(kIvsFormDeletedMessage, pendingKeepEditGroup_, TIvpStaticTextType::Warning);
      return;
    }
    // The deletion went ahead but has not been reported yet. The area is left as it is, and the
    // later report shows its message at once because planPerforming_ is off.
    if (performed && deleting_) return;
    // The plan was given up, or did not serve this form's deletion: the editing content and
    // buttons hidden by ShowRemovalPlan come back.
    contentSplitter_->SetFirstControl(nullptr);
    if (TIvsControl* editing = contentSplitter_->SecondControl()) editing->SetHidden(false);
    if (editGroup_) editGroup_->SetHidden(false);
  });
}

// --- tool buttons ---

void TIvsForm::pinChanged(TIvsToolItem&) { closeButton_->SetDisabled(Pinned()); }
void TIvsForm::submitClicked(TIvsToolItem&) { Submit(); }
void TIvsForm::deleteClicked(TIvsToolItem&) { Delete(); }
void TIvsForm::closeClicked(TIvsToolItem&) { Close(); }

// --- TIvsFormManager ---

TIvsFormManager::TIvsFormManager(TIvsObject& owner)
    : TIvsItemManagerWrapper(&owner, &TIvsItemControl::classRecord, 0), application_(&owner.Application()) {}

// The forms go while the manager is still whole: a form's destructor reads
// the manager's application, which the base destructors no longer offer.
TIvsFormManager::~TIvsFormManager() {
  // The handlers are emptied before Clear so that removing the forms does not call into an owner
  // that is itself being destroyed.
  OnShowForm = {};
  OnCloseForm = {};
  OnItemAdded = {};
  OnItemUpdated = {};
  OnItemRemoved = {};
  Clear();
}

std::vector<TIvsForm*> TIvsFormManager::Forms() const {
  // The result is a snapshot. Callers that close forms while walking it have to check each pointer
  // against a fresh list first.
  std::vector<TIvsForm*> forms;
  auto walk = GetEnumerator();
  while (walk->MoveNext()) {
    TIvsControl* control = static_cast<TIvsItemControl*>(walk->Current())->Control;
    if (control && control->inheritsFrom(&TIvsForm::classRecord)) forms.push_back(static_cast<TIvsForm*>(control));
  }
  return forms;
}

TIvsForm* TIvsFormManager::CreateFormById(std::int32_t) { return nullptr; }

TIvsForm* TIvsFormManager::ShowFormById(std::int32_t id) {
  for (TIvsForm* form : Forms())
    if (form->PageId == id) {
      // Only a form that is already open needs the show event; a new one is brought to the front
      // when the pane adds its page.
      if (OnShowForm) OnShowForm(*form);
      return form;
    }
  TIvsForm* form = CreateFormById(id);
  if (form) form->PageId = id;
  return form;
}

TIvsForm* TIvsFormManager::ShowForm(TObject* object) {
  const std::vector<TIvsForm*> open = Forms();
  TIvsForm* result = nullptr;
  for (TIvsForm* form : open)
    if (object && form->WatchedStoredObject() == object) {
      result = form;
      break;
    }
  if (result) {
    if (OnShowForm) OnShowForm(*result);
  } else {
    result = CreateForm(object);
  }
  if (!CloseOthers || !OnCloseForm) return result;
  // Works on the list taken before the new form was made. With A clean, B unsaved and C pinned,
  // showing D closes only A.
  for (TIvsForm* form : open) {
    // A handler may have closed more than the form it was given.
    const std::vector<TIvsForm*> now = Forms();
    // The membership test has to come before IsClosable, because a form closed by an earlier
    // handler is already freed and may not be dereferenced.
    if (form != result && std::find(now.begin(), now.end(), form) != now.end() && form->IsClosable())
      OnCloseForm(*form);
  }
  return result;
}

void TIvsFormManager::CloseClosableForms() {
  if (!CloseOthers || !OnCloseForm) return;
  for (TIvsForm* form : Forms()) {
    const std::vector<TIvsForm*> now = Forms();
    if (std::find(now.begin(), now.end(), form) != now.end() && form->IsClosable()) OnCloseForm(*form);
  }
}

// --- TIvsDetailPane ---

TIvsDetailPane::TIvsDetailPane(TIvsApplication& application, std::unique_ptr<TIvsFormManager> formManager,
                               std::int32_t configurationId)
    : TIvsPageList(application, configurationId,
                   ivsPageListAllowPagesReorder | ivsPageListAllowPagesAutoActivate | ivsPageListAllowMarkActivePage,
                   0) {
  IVC_ASSERT_MSG(formManager, "A detail pane needs a form manager");
  formManager_ = std::move(formManager);
  formManager_->OnItemAdded = TIvsItemEvent::bind<&TIvsDetailPane::AddFormPage>(this);
  formManager_->OnShowForm = TIvsFormEvent::bind<&TIvsDetailPane::ShowFormPage>(this);
  formManager_->OnCloseForm = TIvsFormEvent::bind<&TIvsDetailPane::CloseFormPage>(this);
}

TIvsDetailPane::~TIvsDetailPane() {
  BeforeDestruction();
  // The forms go while the pages are still there; a form's destructor in turn needs its manager,
  // which empties itself before it goes.
  formManager_.reset();
}

TIvsPage* TIvsDetailPane::PageOf(const TIvsForm& form) const {
  TIvsControl* owner = form.Owner();
  if (!owner || !owner->inheritsFrom(&TIvsPage::classRecord)) return nullptr;
  auto* page = static_cast<TIvsPage*>(owner);
  // A page of another list does not count, so a form shown elsewhere is treated as having no page
  // here.
  return &page->PageList() == this ? page : nullptr;
}

void TIvsDetailPane::AddFormPage(TObject*, TIvsItem& item, std::uint8_t) {
  TIvsControl* control = static_cast<TIvsItemControl&>(item).Control;
  IVC_ASSERT(control && control->inheritsFrom(&TIvsForm::classRecord));
  auto& form = static_cast<TIvsForm&>(*control);
  form.OnStateChanged = TIvsFormEvent::bind<&TIvsDetailPane::UpdateFormIcon>(this);
  form.OnHighlight = TIvsFormEvent::bind<&TIvsDetailPane::HighlightForm>(this);
  TIvsPage& page = TIvsPage::Create(*this, form.GetCaption(), nullptr);
  // The page holds the form as its content; the form's item keeps it too,
  // and whichever goes first takes the form along.
  page.SetContent(std::unique_ptr<TIvsControl>(&form));
  TIvpPage* definition = page.Page();
  TIvpIcon* icon = form.GetIcon();
  const std::uint32_t color = form.GetColor();
  if (definition->Icon != icon || definition->Color != color) {
    definition->Icon = icon;
    definition->Color = color;
    Application().PresentationClient().Update(definition);
  }
  // Listeners hear of the form when its page is complete but not yet active.
  if (OnFormAdded) OnFormAdded(form);
  SetActivePage(&page);
}

void TIvsDetailPane::ShowFormPage(TIvsForm& form) {
  if (TIvsPage* page = PageOf(form)) SetActivePage(page);
}

void TIvsDetailPane::CloseFormPage(TIvsForm& form) {
  // Listeners are told before the deletion, while the form can still be read.
  if (OnFormClosed) OnFormClosed(form, 0);
  if (TIvsPage* page = PageOf(form))
    delete page;  // its item leaves the pages manager, its content (the form) goes with it
  else
    delete &form;  // a form without a page belongs to its item, which it takes along
}

void TIvsDetailPane::UpdateFormIcon(TIvsForm& form) {
  TIvsPage* page = PageOf(form);
  if (!page) return;
  TIvpIcon* icon = form.GetIcon();
  // Posts nothing when the icon stays the same, as in a change from Unsaved to Invalid, which both
  // ask for the editing variant.
  if (page->Page()->Icon == icon) return;
  page->Page()->Icon = icon;
  Application().PresentationClient().Update(page->Page());
}

void TIvsDetailPane::HighlightForm(TIvsForm& form) {
  TIvsPage* page = PageOf(form);
  // The page the user is looking at needs no highlight, and one already highlighted is not posted
  // again.
  if (!page || page == ActivePage() || page->Page()->Highlighted) return;
  page->Page()->Highlighted = true;
  Application().PresentationClient().Update(page->Page());
}

void TIvsDetailPane::ClosePage(TIvsPage& page) {
  TIvsControl* content = page.Content();
  // The page is not deleted here. The request goes through the form, so a pin or an open question
  // can keep the page.
  if (content && content->inheritsFrom(&TIvsForm::classRecord)) static_cast<TIvsForm*>(content)->Close();
}

void TIvsDetailPane::CloseClosablePages() {
  // No page is active afterwards. Pages of pinned, unsaved or invalid forms stay in the list, and
  // nothing closes unless the manager's CloseOthers is set.
  SetActivePage(nullptr);
  formManager_->CloseClosableForms();
}

} // namespace Ivra
