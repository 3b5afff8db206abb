#include "Frameworks/PresentationServer/Classes/Dialogs.h"

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"
#include "Frameworks/PresentationServer/Classes/Input.h"

namespace Ivra {
namespace {
constexpr const char* ivraModule = "Ivra.PresentationServer.Dialogs";
}

IVRA_DEFINE_CLASS(TIvsDialogConfirmation, TIvsObject, "Ivra.PresentationServer.Dialogs");

TIvsDialogConfirmation::TIvsDialogConfirmation(TIvsApplication& application, std::string message,
                                               TIvpDialogMessageType messageType, TIvpDialogButtons buttons,
                                               TIvpDialogDefaultButton defaultButton, TIvsDialogResultEvent onResult,
                                               bool autoFree)
    : TIvsObject(&application), autoFree_(autoFree), onResult_(onResult) {
  auto dialog = std::make_unique<TIvpDialogConfirmation>();
  dialog->Buttons = buttons;
  dialog->MessageType = messageType;
  dialog->Message = std::move(message);
  dialog->DefaultButton = defaultButton;
  dialog_ = dialog.get();
  application.PresentationClient().Insert(dialog.release());
  listen();
  AfterConstruction();
}

// An answered confirmation has nothing left to release: it touches nothing
// outside itself, so it may go after the application it was made in.
TIvsDialogConfirmation::~TIvsDialogConfirmation() {
  BeforeDestruction();
  if (!resultSubscription_.SubscriptionId && !dialog_) return;
  TIvcSubscriptionId::Unsubscribe(resultSubscription_, &Application().PresentationClient());
  deleteDialog();
}

// Every answer is taken, even one nobody asked to hear: the box is deleted
// with it.
void TIvsDialogConfirmation::listen() {
  TIvcSubscriptionBuilder::ForClass(&TIvpDialogResultEvent::classRecord)
      .On(&Application().PresentationClient())
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Sources(ivcSourceOtherClients)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Sender").EqualsInstance(dialog_))
      .Subscribe(TIvcNotificationHandler::bind<&TIvsDialogConfirmation::HandleResult>(this), resultSubscription_);
}

TIvsDialogConfirmation& TIvsDialogConfirmation::CreateAutoFree(TIvsApplication& application, std::string message,
                                                               TIvpDialogMessageType messageType,
                                                               TIvpDialogButtons buttons,
                                                               TIvpDialogDefaultButton defaultButton,
                                                               TIvsDialogResultEvent onResult) {
  // Owned by itself from here on: HandleResult frees it.
  auto dialog = std::make_unique<TIvsDialogConfirmation>(application, std::move(message), messageType, buttons,
                                                         defaultButton, onResult, true);
  return *dialog.release();
}

void TIvsDialogConfirmation::Execute() {
  IVC_ASSERT(dialog_);
  auto event = std::make_unique<TIvpDialogExecuteEvent>(dialog_);
  Application().PresentationClient().Insert(event.release());
}

void TIvsDialogConfirmation::deleteDialog() {
  if (!dialog_) return;
  // The execute and result events name the dialog as owner and go with it.
  Application().PresentationClient().Delete(dialog_);
  dialog_ = nullptr;
}

// The answer goes first, then the box, then the caller hears the answer: the
// caller may free this confirmation. One that owns itself frees itself after
// that; nothing else holds it, and it has nothing left to release.
void TIvsDialogConfirmation::HandleResult(TObject*, const TIvcNotification& notification) {
  const TIvpDialogResult result = static_cast<TIvpDialogResultEvent*>(notification.Instance)->Result;
  TIvpDialogConfirmation* const box = dialog_;
  IvsTakeInput(
      *this, notification.Instance,
      [&] {
        TIvcSubscriptionId::Unsubscribe(resultSubscription_, &Application().PresentationClient());
        deleteDialog();
        const bool freeItself = autoFree_;
        if (const TIvsDialogResultEvent handler = onResult_) handler(*this, result);
        if (freeItself) delete this;
      },
      [&] {
        // The rolled-back commit brings the box back: it waits for an answer again.
        dialog_ = box;
        listen();
      });
}

} // namespace Ivra
