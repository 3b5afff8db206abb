// Commands of the main window. An action owns its TIvpAction and answers the
// renderer's execute events for it; its descendants add a visible entry (a
// push button or a two-state button), a question asked before executing, or
// an open or save file dialog whose answer is taken before executing.
//
// The server never touches a file: an open dialog's answer carries the
// file's bytes and the name exactly as the renderer wrote it, and a save is
// either handed to the program or posted as a TIvpDialogSaveExecute for the
// renderer to write.
//
// Every handler takes the renderer's input by the server's one rule (see
// Input.h): the program's handler runs last and may free the action.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Core/Rtl/Delegates.h"
#include "Frameworks/PresentationServer/Classes/Classes.h"

namespace Ivra {

class TIvpAction;
class TIvpActionControl;
class TIvpDialogFile;
class TIvpDialogFileOpen;
class TIvpDialogFileSave;
class TIvpDialogConfirmation;
class TIvpDialogResultEvent;
class TIvpIcon;
class TIvpEditor;
class TIvsAction;
class TIvsDialogConfirmation;
enum class TIvpDialogResult : std::uint8_t;

using TIvsActionExecuteEvent = Delegate<void(TIvsAction& sender)>;

inline constexpr const char* kIvsActionDefaultMenu = "Main";

class TIvsAction : public TIvsObject {
  IVRA_CLASS(TIvsAction)

  // Where the action is placed.
  struct TAppearance {
    std::string Category;
    std::string Group;
    std::uint8_t Order = 0;
    std::string Menu;  // empty: the main menu
  };

  // Inside a presentation change block: inserts the TIvpAction, enabled and
  // visible, and listens for its execute events.
  TIvsAction(TIvsApplication& application, const TAppearance& appearance);
  // Stops listening and deletes the TIvpAction; its controls go with it.
  ~TIvsAction() override;

  // Calls OnExecute when it is set.
  virtual void Execute();
  [[nodiscard]] virtual bool IsEnabled() const;
  [[nodiscard]] virtual bool IsVisible() const;
  // Each writes its attribute and posts the action only when it changes.
  virtual void SetEnabled(bool value);
  virtual void SetVisible(bool value);

  [[nodiscard]] TIvpAction* Action() const noexcept { return action_; }

  TIvsActionExecuteEvent OnExecute;

protected:
  // An icon of the program's resources, or none for an empty name.
  [[nodiscard]] TIvpIcon* resourceIcon(const std::string& name) const;
  // Inserts the editor of the action's control; a control only links its
  // editor, so the action deletes it after the action.
  TIvpEditor* insertControlEditor(std::unique_ptr<TIvpEditor> editor);

private:
  void HandleExecuteEvent(TObject* sender, const TIvcNotification& notification);

  TIvpAction* action_ = nullptr;
  TIvpEditor* controlEditor_ = nullptr;
  TIvcSubscriptionId executeSubscription_;
};

// An action shown as a push button.
class TIvsActionButton : public TIvsAction {
  IVRA_CLASS(TIvsActionButton)

  // How the button looks.
  struct TAppearance {
    std::string Caption;
    std::string Hint;
    std::string IconName;  // a resource icon; empty for none
    std::uint8_t Order = 0;
    bool Separated = false;
  };

  TIvsActionButton(TIvsApplication& application, const TIvsAction::TAppearance& appearance,
                   const TAppearance& buttonAppearance);

  [[nodiscard]] TIvpActionControl* Control() const noexcept { return control_; }

private:
  TIvpActionControl* control_ = nullptr;
};

// A button that asks a yes/no question and executes only on yes. Each
// execution asks anew; a question still open is withdrawn then.
class TIvsActionButtonConfirmation : public TIvsActionButton {
  IVRA_CLASS(TIvsActionButtonConfirmation)

  TIvsActionButtonConfirmation(TIvsApplication& application, const TIvsAction::TAppearance& appearance,
                               const TIvsActionButton::TAppearance& buttonAppearance, std::string text);
  // Withdraws an open question.
  ~TIvsActionButtonConfirmation() override;

  // Asks; OnExecute runs when the answer is yes.
  void Execute() override;

  [[nodiscard]] const std::string& Text() const noexcept { return text_; }
  // The question while it waits for an answer; null otherwise.
  [[nodiscard]] TIvpDialogConfirmation* CurrentDialog() const;

private:
  void answered(TIvsDialogConfirmation& sender, TIvpDialogResult result);

  std::string text_;
  std::unique_ptr<TIvsDialogConfirmation> dialog_;
};

// A button with an off and an on state, each with its own look. Executing
// toggles the state before OnExecute runs.
class TIvsActionButtonBoolean : public TIvsAction {
  IVRA_CLASS(TIvsActionButtonBoolean)

  // Index 0 off, 1 on.
  using TAppearance = TIvsActionButton::TAppearance[2];

  TIvsActionButtonBoolean(TIvsApplication& application, const TIvsAction::TAppearance& appearance,
                          const TAppearance& appearances);

  // Toggles, then OnExecute.
  void Execute() override;
  // Sets the state without executing; nothing when unchanged.
  void SetChecked(bool state);
  [[nodiscard]] bool Checked() const noexcept { return state_; }
  [[nodiscard]] TIvpActionControl* Control() const noexcept { return control_; }

protected:
  // The look of the current state, and the state as the control's Value.
  void ApplyAppearance();

private:
  TIvsActionButton::TAppearance appearances_[2];
  TIvpActionControl* control_ = nullptr;
  bool state_ = false;
};

// A button whose file dialog's answer is taken before executing.
class TIvsActionFile : public TIvsActionButton {
  IVRA_CLASS(TIvsActionFile)

  // The index of the chosen filter: its Order, 0 when none is chosen.
  [[nodiscard]] std::int32_t GetFilterIndex() const;
  // Chooses the first filter of that Order; nothing when it is chosen
  // already, or when no filter has that Order.
  void SetFilterIndex(std::int32_t index);
  // The name the renderer wrote, exactly as given.
  [[nodiscard]] const std::string& GetFileName() const;
  // Replaces the filter lines, numbered from 0 again; nothing when they are
  // the same. The chosen line stays chosen when its text is still offered,
  // else none is.
  void SetFilters(std::span<const std::string> filters);
  // The filter lines' texts, in their order.
  [[nodiscard]] std::vector<std::string> GetFilters() const;

protected:
  // `dialog` is inserted here, then one filter line per text (an empty text
  // still takes its Order), and the result subscription is made.
  TIvsActionFile(TIvsApplication& application, std::unique_ptr<TIvpDialogFile> dialog,
                 std::span<const std::string> filters, TClass resultClass,
                 const TIvsAction::TAppearance& appearance, const TIvsActionButton::TAppearance& buttonAppearance);
  ~TIvsActionFile() override;

  // Inside the result handler's change block.
  virtual void HandleResult(TIvpDialogResultEvent& event) = 0;
  // Shows the dialog.
  void showDialog();

  [[nodiscard]] TIvpDialogFile& dialog() const noexcept { return *dialog_; }

private:
  void resultReceived(TObject* sender, const TIvcNotification& notification);

  TIvpDialogFile* dialog_ = nullptr;
  TIvcSubscriptionId resultSubscription_;
};

class TIvsActionFileOpen : public TIvsActionFile {
  IVRA_CLASS(TIvsActionFileOpen)

  // Filters: a caption and a file mask separated by a bar, in their order.
  TIvsActionFileOpen(TIvsApplication& application, std::span<const std::string> filters,
                     const TIvsAction::TAppearance& appearance, const TIvsActionButton::TAppearance& buttonAppearance);

  // Clears FileData and shows the dialog; OnExecute runs once a file is
  // chosen and read. A file chosen that could not be read is shown in an
  // error box, with the reason, and OnExecute does not run.
  void Execute() override;

  // The bytes of the chosen file.
  TIvcByteDynArray FileData;

protected:
  void HandleResult(TIvpDialogResultEvent& event) override;
};

class TIvsActionFileSave : public TIvsActionFile {
  IVRA_CLASS(TIvsActionFileSave)

  // The program writes the file itself.
  using TSaveFileEvent = Delegate<void(const std::string& filterCaption, const std::string& fileName)>;
  // The program hands the bytes over for the renderer to write.
  using TGetDataEvent = Delegate<void(const std::string& filterCaption, TIvcByteDynArray& data)>;

  TIvsActionFileSave(TIvsApplication& application, std::span<const std::string> filters,
                     std::string defaultFileName, const TIvsAction::TAppearance& appearance,
                     const TIvsActionButton::TAppearance& buttonAppearance);

  // Shows the dialog; the answer is saved, OnExecute is not called.
  void Execute() override;
  // Posted only when it changes.
  void SetFileName(const std::string& name);

  TSaveFileEvent OnSaveFile;
  TGetDataEvent OnGetData;

protected:
  void HandleResult(TIvpDialogResultEvent& event) override;
};

} // namespace Ivra
