// Forms: the editing page of one domain object, the manager of the open
// forms, and the page list that shows one page per form.
//
// A form is a tooled control: a toolbar (Apply and Delete; Pin and Close)
// above a content splitter whose first part is the message area and whose
// second part is the editing content. A view-only form works in its
// manager's application; an editing form works in a child application over a
// private working copy (a caching client) that Submit applies, or that
// applies itself after every outermost change block. The form follows the
// copy's state (clean, unsaved, invalid, changed elsewhere), asks before a
// page with changes closes, shows validation messages, offers a removal plan
// when references refuse a delete, and says so when the object goes.
//
// Ownership: a form belongs to its item in the form manager until a detail
// pane puts it on a page; the page owns it from then on. Freeing either the
// item or the page frees the form.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/MetaContainers/ReferenceTree.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/PresentationServer/Classes/ItemManager.h"
#include "Frameworks/PresentationServer/Classes/Pages.h"
#include "Frameworks/PresentationServer/Classes/ToolBars.h"

namespace Ivra {

class TIvcMetadataValidationTree;
class TIvcStorageAbstractClient;
class TIvpIcon;
class TIvsDetailPane;
class TIvsForm;
class TIvsFormManager;
class TIvsTooledGridRemovalPlan;
struct TIvcMetadataValidationMessage;
enum class TIvpDialogButtons : std::uint8_t;
enum class TIvpDialogDefaultButton : std::uint8_t;
enum class TIvpStaticTextType : std::uint8_t;

enum class TIvsFormMode : std::uint8_t {
  ViewOnly = 0,          // no Submit or Delete; works in the manager's application
  EditWithSubmit = 1,    // changes wait in a working copy until Submit
  EditWithoutSubmit = 2  // the working copy applies itself after every outermost block
};

// The state of the form's working copy.
enum class TIvsFormState : std::uint8_t { Clean = 0, Unsaved = 1, Invalid = 2, OutOfSync = 3 };

inline constexpr const char* kIvsFormSubmitCaption = "Apply";
inline constexpr const char* kIvsFormSubmitHint = "Submit";
inline constexpr const char* kIvsFormDeleteCaption = "Delete";
inline constexpr const char* kIvsFormDeleteHint = "Delete the selected item";
inline constexpr const char* kIvsFormPinCaption = "Pin";
inline constexpr const char* kIvsFormPinHint = "Pin the page";
inline constexpr const char* kIvsFormCloseCaption = "Close";
inline constexpr const char* kIvsFormCloseHint = "Close current page";
inline constexpr const char* kIvsFormSubmitIcon = "Ivra.PresentationServer.Forms.Common.ToolButtonSubmit";
inline constexpr const char* kIvsFormDeleteIcon = "Ivra.PresentationServer.Forms.Common.ToolButtonDelete";
inline constexpr const char* kIvsFormPinIcon = "Ivra.PresentationServer.Forms.Common.ToolButtonPin";
inline constexpr const char* kIvsFormCloseIcon = "Ivra.PresentationServer.Forms.Common.ToolButtonClose";
inline constexpr const char* kIvsFormUnsavedQuestion = "There are unsaved changes. Do you want to save them?";
inline constexpr const char* kIvsFormInvalidQuestion =
    "There are some incorrect values entered, that cannot be saved. Do you want to close the page?";
inline constexpr const char* kIvsFormChangedRemotelyMessage =
    "Configuration has been changed remotely, so further editing is not possible";
inline constexpr const char* kIvsFormDeletedMessage = "Edited instances has been deleted";
inline constexpr const char* kIvsFormReferencedMessage =
    "Deleting the item is not possible because it is being referenced by another items. Please, select actions for "
    "referncing items in the grid below.";
inline constexpr const char* kIvsFormReferencingItemsCaption = "Referencing items";
// How many validation messages the message area shows at most.
inline constexpr std::int32_t kIvsFormMaxValidationMessages = 3;

using TIvsFormEvent = Delegate<void(TIvsForm& form)>;
using TIvsFormClosedEvent = Delegate<void(TIvsForm& form, std::uint32_t tag)>;

class TIvsForm : public TIvsTooledControl {
  IVRA_CLASS(TIvsForm)

  // Inside a presentation change block. `object` may be null (a form of its
  // own content), a stored object of the manager's domain client, or a new
  // object, which the form inserts into its own domain client and
  // initialises (the caller keeps no ownership; not in a view-only form).
  // Call through Make, which hands the form to its manager.
  TIvsForm(TIvsFormManager& formManager, TObject* object, TIvsFormMode mode);
  // Detaches the working copy's apply handler, releases the content, then the
  // tooled control; the child application (with the working copy and its
  // unapplied changes) goes last.
  ~TIvsForm() override;

  // Made, marked alive and added to the manager, whose item owns it from
  // then on (the detail pane hears of it and puts it on a page).
  template <class T, class... Args>
  static T& Make(TIvsFormManager& formManager, Args&&... args) {
    auto form = std::make_unique<T>(formManager, std::forward<Args>(args)...);
    // Should the manager's listeners fail, the form's destructor takes it
    // out of the manager and off its page again.
    static_cast<TIvsForm&>(*form).afterConstruction();
    return *form.release();
  }

  // Applies the working copy (validated first); nothing without one.
  void Submit();
  // Deletes the edited object through the form's application: at once, or
  // in the working copy until the next Submit. Rights are checked there.
  void Delete();
  // Brings the page to the front.
  void Activate();
  // The close request of the page or of the Close button: nothing while
  // pinned; a question while there are changes; otherwise closed at once.
  void Close();
  [[nodiscard]] bool IsClosable() const;
  [[nodiscard]] bool Pinned() const;
  // Inside a presentation change block.
  void SetPinned(bool value);

  // Inside a presentation change block: the message replaces the content.
  void ShowMessage(const std::string& text, bool keepEditGroup, TIvpStaticTextType textType);

  // Runs from the destructor as the base's own: a product form that extends
  // it releases its part in its own destructor too. The watch of the stored
  // object outlives the content: it ends with the object or the form.
  virtual void ReleaseContent();
  virtual void AfterSubmit() {}
  virtual void StateChanged() {}
  [[nodiscard]] virtual std::string GetCaption() const { return {}; }
  [[nodiscard]] virtual std::uint32_t GetColor() const;
  // Inside a presentation change block (a resource icon may be made).
  [[nodiscard]] virtual TIvpIcon* GetIcon();

  [[nodiscard]] TObject* EditedObject() const noexcept { return editedObject_; }
  [[nodiscard]] TObject* WatchedStoredObject() const noexcept { return watchedStoredObject_; }
  [[nodiscard]] bool Deleting() const noexcept { return deleting_; }
  [[nodiscard]] TIvsFormMode Mode() const noexcept { return mode_; }
  [[nodiscard]] TIvsFormState State() const noexcept { return state_; }
  [[nodiscard]] TIvsFormManager& FormManager() const noexcept { return *formManager_; }
  [[nodiscard]] TIvsSplitter& ContentSplitter() const noexcept { return *contentSplitter_; }
  [[nodiscard]] bool UsesCachingClient() const noexcept { return usesCachingClient_; }
  [[nodiscard]] bool NewObject() const noexcept { return newObject_; }
  [[nodiscard]] bool NewObjectPending() const noexcept { return newObjectPending_; }
  [[nodiscard]] TIvsToolButton& CloseButton() const noexcept { return *closeButton_; }
  [[nodiscard]] TIvsToolBoolean& PinToggle() const noexcept { return *pinToggle_; }
  // Null when the form has none.
  [[nodiscard]] TIvsToolButton* SubmitButton() const noexcept { return submitButton_; }
  [[nodiscard]] TIvsToolButton* DeleteButton() const noexcept { return deleteButton_; }
  [[nodiscard]] TIvsToolGroup* EditGroup() const noexcept { return editGroup_; }
  [[nodiscard]] TIvsToolGroup& PinCloseGroup() const noexcept { return *pinCloseGroup_; }
  // The message shown by the form, when one is.
  [[nodiscard]] TIvsControl* MessageArea() const;

  std::int32_t PageId = 0;
  TIvsFormEvent OnHighlight;
  TIvsFormEvent OnStateChanged;

protected:
  // Subscribes to the object's destruction on the manager's domain client.
  void WatchStoredObject(TObject* object);
  // Handlers of the working copy and the form's application.
  void HandleStateChanged(TIvcStorageAbstractClient& client);
  void HandleApplied(TIvcStorageAbstractClient& client);
  void ShowValidationMessages(TIvcMetadataValidationTree& tree, const TIvcMetadataValidationMessage& message,
                              TIvcInstanceState kind);
  void ShowRemovalPlan(std::span<TObject* const> instances, const TIvcReferenceDynArray& references);
  void RemovalPlanFinished(TIvsTooledGridRemovalPlan& plan, bool performed);
  void HandleDeleted(TObject* sender, const TIvcNotification& notification);
  void HandleStoredObjectDeleted(TObject* sender, const TIvcNotification& notification);
  void HandleCloseAnswer(TObject* sender, const TIvcNotification& notification);

private:
  void afterConstruction();
  void buildNewObject(TObject* object);
  void pinChanged(TIvsToolItem& sender);
  void submitClicked(TIvsToolItem& sender);
  void deleteClicked(TIvsToolItem& sender);
  void closeClicked(TIvsToolItem& sender);
  void closeNow();
  void askClose(const char* question, TIvpDialogButtons buttons, TIvpDialogDefaultButton defaultButton);
  void listenForAnswer();
  void releaseQuestion();
  void detachApplied();
  void performPlanClicked(TIvsToolItem& sender);
  // The deletion message, now or, while a removal plan performs (and is
  // still running on the stack), when the plan has finished.
  void showDeleted(bool keepEditGroup);

  TObject* editedObject_ = nullptr;
  bool deleting_ = false;
  TObject* watchedStoredObject_ = nullptr;
  TIvsFormMode mode_;
  TIvsFormState state_ = TIvsFormState::Clean;
  TIvsFormManager* formManager_;
  TIvsSplitter* contentSplitter_ = nullptr;
  bool newObjectPending_ = false;
  bool usesCachingClient_ = false;
  bool newObject_ = false;
  TIvcSubscriptionId ownDeletionSubscription_;
  TIvcSubscriptionId storedObjectDeletionSubscription_;
  TIvcSubscriptionId questionResultSubscription_;
  // The close question waiting for its answer.
  TObject* question_ = nullptr;
  // The validation text on show, and the removal plan on show.
  TIvsControl* validationText_ = nullptr;
  TIvsTooledGridRemovalPlan* removalPlan_ = nullptr;
  bool planPerforming_ = false;
  bool deletedMessagePending_ = false;
  bool pendingKeepEditGroup_ = false;
  TIvsToolButton* closeButton_ = nullptr;
  TIvsToolButton* deleteButton_ = nullptr;
  TIvsToolBoolean* pinToggle_ = nullptr;
  TIvsToolButton* submitButton_ = nullptr;
  TIvsToolGroup* pinCloseGroup_ = nullptr;
  TIvsToolGroup* editGroup_ = nullptr;
};

class TIvsFormManager : public TIvsItemManagerWrapper {
  IVRA_CLASS(TIvsFormManager)

  // Items are control items of the owner's application.
  explicit TIvsFormManager(TIvsObject& owner);
  // Frees the open forms (callbacks dropped first).
  ~TIvsFormManager() override;

  // Inside a presentation change block. The form of the page id, or a new
  // one from CreateFormById; other forms stay.
  TIvsForm* ShowFormById(std::int32_t id);
  // Inside a presentation change block. The form watching the object, or a
  // new one from CreateForm; then, with CloseOthers, every other closable
  // form that was open is closed.
  TIvsForm* ShowForm(TObject* object);
  // With CloseOthers: every closable form is closed.
  void CloseClosableForms();

  // The open forms in the manager's order.
  [[nodiscard]] std::vector<TIvsForm*> Forms() const;
  [[nodiscard]] TIvsApplication& Application() const noexcept { return *application_; }

  bool CloseOthers = true;
  TIvsFormEvent OnShowForm;
  TIvsFormEvent OnCloseForm;

protected:
  // A new form for the object (made with TIvsForm::Make).
  virtual TIvsForm* CreateForm(TObject* object) = 0;
  // None in the base.
  virtual TIvsForm* CreateFormById(std::int32_t id);

private:
  TIvsApplication* application_;
};

class TIvsDetailPane : public TIvsPageList {
  IVRA_CLASS(TIvsDetailPane)

  // Inside a presentation change block: a page list that reorders, activates
  // pages by itself and marks the active one, and keeps the pages it is
  // asked to close (their forms decide). Takes the form manager over.
  TIvsDetailPane(TIvsApplication& application, std::unique_ptr<TIvsFormManager> formManager,
                 std::int32_t configurationId);
  // The form manager (with the forms) first, then the pages.
  ~TIvsDetailPane() override;

  // The page's form is asked to close.
  void ClosePage(TIvsPage& page) override;
  // Inside a presentation change block: no page active, then every closable
  // form closed.
  void CloseClosablePages();

  [[nodiscard]] TIvsFormManager& FormManager() const noexcept { return *formManager_; }
  // The page showing the form; null when none does.
  [[nodiscard]] TIvsPage* PageOf(const TIvsForm& form) const;

  TIvsFormClosedEvent OnFormClosed;
  TIvsFormEvent OnFormAdded;

protected:
  void AddFormPage(TObject* sender, TIvsItem& item, std::uint8_t source);
  void ShowFormPage(TIvsForm& form);
  void CloseFormPage(TIvsForm& form);
  void UpdateFormIcon(TIvsForm& form);
  void HighlightForm(TIvsForm& form);

private:
  std::unique_ptr<TIvsFormManager> formManager_;
};

} // namespace Ivra
