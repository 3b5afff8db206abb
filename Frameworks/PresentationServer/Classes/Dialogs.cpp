#include "Frameworks/PresentationServer/Classes/Dialogs.h"

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/PresentationServer/Classes/Application.h"
#include "Frameworks/PresentationServer/Classes/ChangeBlocks.h"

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
  TIvcStorageAbstractClient& client = application.PresentationClient();
  client.Insert(dialog.release());
  // Every answer is taken, even one nobody asked to hear: the box is deleted
  // with it.
  TIvcSubscriptionBuilder::ForClass(&TIvpDialogResultEvent::classRecord)
      .On(&client)
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Sources(ivcSourceOtherClients)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Sender").EqualsInstance(dialog_))
      .Subscribe(TIvcNotificationHandler::bind<&TIvsDialogConfirmation::HandleResult>(this), resultSubscription_);
  AfterConstruction();
}

TIvsDialogConfirmation::~TIvsDialogConfirmation() {
  BeforeDestruction();
  TIvcSubscriptionId::Unsubscribe(resultSubscription_, &Application().PresentationClient());
  deleteDialog();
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

void TIvsDialogConfirmation::HandleResult(TObject*, const TIvcNotification& notification) {
  const TIvpDialogResult result = static_cast<TIvpDialogResultEvent*>(notification.Instance)->Result;
  TIvcStorageAbstractClient& client = Application().PresentationClient();
  IvsChangeBlock(client, [&] {
    if (onResult_) onResult_(*this, result);
    if (autoFree_) {
      delete this;  // auto-free: the confirmation owns itself
      return;
    }
    TIvcSubscriptionId::Unsubscribe(resultSubscription_, &client);
    deleteDialog();
  });
}

} // namespace Ivra
