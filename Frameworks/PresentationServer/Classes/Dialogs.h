// A message box shown through the renderer, whose answer goes to a method of
// the caller. The box is deleted from the presentation store as soon as it
// is answered, so answered boxes never pile up; an auto-free confirmation
// also frees itself then (the caller keeps no reference to it).
#pragma once

#include <string>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Presentation/Classes/Dialogs.h"
#include "Frameworks/PresentationServer/Classes/Classes.h"

namespace Ivra {

class TIvsDialogConfirmation;

using TIvsDialogResultEvent = Delegate<void(TIvsDialogConfirmation& sender, TIvpDialogResult result)>;

class TIvsDialogConfirmation : public TIvsObject {
  IVRA_CLASS(TIvsDialogConfirmation)

  // Inside a presentation change block; inserts the dialog and listens for
  // its answer.
  TIvsDialogConfirmation(TIvsApplication& application, std::string message, TIvpDialogMessageType messageType,
                         TIvpDialogButtons buttons, TIvpDialogDefaultButton defaultButton,
                         TIvsDialogResultEvent onResult, bool autoFree);
  // Stops listening and deletes the dialog, with any event that names it.
  ~TIvsDialogConfirmation() override;

  // An auto-free confirmation, handed over to itself: the caller only executes it.
  static TIvsDialogConfirmation& CreateAutoFree(TIvsApplication& application, std::string message,
                                                TIvpDialogMessageType messageType, TIvpDialogButtons buttons,
                                                TIvpDialogDefaultButton defaultButton,
                                                TIvsDialogResultEvent onResult = {});

  // Inside a presentation change block: asks the renderer to show the box.
  void Execute();

  // The dialog while it waits for an answer; null once answered.
  [[nodiscard]] TIvpDialogConfirmation* Dialog() const noexcept { return dialog_; }
  [[nodiscard]] bool AutoFree() const noexcept { return autoFree_; }

private:
  void HandleResult(TObject* sender, const TIvcNotification& notification);
  void listen();
  void deleteDialog();

  bool autoFree_;
  TIvpDialogConfirmation* dialog_ = nullptr;
  TIvsDialogResultEvent onResult_;
  TIvcSubscriptionId resultSubscription_;
};

} // namespace Ivra
