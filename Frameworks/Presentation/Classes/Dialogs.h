// Modal dialogs the server asks the renderer to show: message boxes with
// chosen buttons, and file open and save dialogs with their filter lines.
// The server never touches a file or a window: it inserts the dialog and a
// TIvpDialogExecuteEvent naming it; the renderer shows it and answers with a
// result event (carrying the chosen file's bytes for an open dialog). A save
// is completed by a separate TIvpDialogSaveExecute that the renderer carries
// out.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Presentation/Classes/Events.h"

namespace Ivra {

class TIvpDialogFileFilter;

enum class TIvpDialogMessageType : std::uint8_t { Information = 0, Warning = 1, Error = 2, Confirmation = 3 };
enum class TIvpDialogButtons : std::uint8_t { YesNo = 0, OkCancel = 1, YesNoCancel = 2, Ok = 3 };
enum class TIvpDialogDefaultButton : std::uint8_t { Yes = 0, Ok = 1, No = 2, Cancel = 3 };
// 2 is never produced.
enum class TIvpDialogResult : std::uint8_t { Ok = 0, Cancel = 1, Yes = 3, No = 4 };
// Any other value writes nothing.
enum class TIvpDialogSaveMode : std::uint8_t { AskBeforeReplacing = 0, Replace = 1 };

class TIvpDialog : public TIvpObject {
  IVRA_CLASS(TIvpDialog)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::string Caption;
};

class TIvpDialogFile : public TIvpDialog {
  IVRA_CLASS(TIvpDialogFile)

  TIvpDialogFile() = default;
  explicit TIvpDialogFile(std::string caption) { Caption = std::move(caption); }

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  // The renderer writes the chosen name here before it answers.
  std::string Filename;
  // The chosen (or preselected) filter line.
  TIvpDialogFileFilter* Filter = nullptr;
};

class TIvpDialogFileOpen : public TIvpDialogFile {
  IVRA_CLASS(TIvpDialogFileOpen)
  using TIvpDialogFile::TIvpDialogFile;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

class TIvpDialogFileSave : public TIvpDialogFile {
  IVRA_CLASS(TIvpDialogFileSave)
  using TIvpDialogFile::TIvpDialogFile;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

// One filter line of a file dialog; the renderer joins a dialog's lines in Order.
class TIvpDialogFileFilter : public TIvpObject {
  IVRA_CLASS(TIvpDialogFileFilter)

  TIvpDialogFileFilter() = default;
  TIvpDialogFileFilter(TIvpDialogFile* dialogFile, std::string caption, std::int32_t order)
      : DialogFile(dialogFile), Caption(std::move(caption)), Order(order) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpDialogFile* DialogFile = nullptr;
  // A description and a file mask separated by a bar: "Firmware files (*.bin)|*.bin".
  std::string Caption;
  std::int32_t Order = 0;
};

// A message box. Created as a warning with one OK button, OK the default;
// the server then sets Caption and Message.
class TIvpDialogConfirmation : public TIvpDialog {
  IVRA_CLASS(TIvpDialogConfirmation)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::string Message;
  TIvpDialogMessageType MessageType = TIvpDialogMessageType::Warning;
  TIvpDialogButtons Buttons = TIvpDialogButtons::Ok;
  TIvpDialogDefaultButton DefaultButton = TIvpDialogDefaultButton::Ok;
};

// Shows the dialog that is the Sender.
class TIvpDialogExecuteEvent : public TIvpEvent {
  IVRA_CLASS(TIvpDialogExecuteEvent)
  using TIvpEvent::TIvpEvent;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

// The answer of the dialog that is the Sender.
class TIvpDialogResultEvent : public TIvpEvent {
  IVRA_CLASS(TIvpDialogResultEvent)

  TIvpDialogResultEvent() = default;
  TIvpDialogResultEvent(TIvpObject* sender, TIvpDialogResult result, TIvpDialogFileFilter* filter)
      : TIvpEvent(sender), Filter(filter), Result(result) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpDialogFileFilter* Filter = nullptr;
  TIvpDialogResult Result = TIvpDialogResult::Ok;
};

// The answer of an open dialog, with the chosen file's whole content.
class TIvpDialogOpenFileResultEvent : public TIvpDialogResultEvent {
  IVRA_CLASS(TIvpDialogOpenFileResultEvent)

  TIvpDialogOpenFileResultEvent() = default;
  // The sender must be a file dialog. When the result is OK the file named by
  // its Filename is read into Data (see ReadChosenFile); a file that cannot
  // be read raises EIvpChosenFile, and no event exists then. Any other answer
  // touches no file.
  TIvpDialogOpenFileResultEvent(TIvpObject* sender, TIvpDialogResult result, TIvpDialogFileFilter* filter);
  // A confirmed answer whose file was read already (off the window's thread).
  TIvpDialogOpenFileResultEvent(TIvpObject* sender, TIvpDialogFileFilter* filter, TIvcByteDynArray data);
  // A confirmed dialog whose file cannot be read: the answer is Cancel, with why.
  static std::unique_ptr<TIvpDialogOpenFileResultEvent> Failed(TIvpObject* sender, TIvpDialogFileFilter* filter,
                                                               std::string error);

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvcByteDynArray Data;
  // Why the chosen file could not be read (the answer is then Cancel); empty otherwise.
  std::string Error;
};

// A command: write Data into the file.
class TIvpDialogSaveExecute : public TIvpObject {
  IVRA_CLASS(TIvpDialogSaveExecute)

  TIvpDialogSaveExecute() = default;
  TIvpDialogSaveExecute(std::string filename, std::span<const std::uint8_t> data, TIvpDialogSaveMode mode)
      : Data(data.begin(), data.end()), Filename(std::move(filename)), Mode(mode) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvcByteDynArray Data;
  std::string Filename;
  TIvpDialogSaveMode Mode = TIvpDialogSaveMode::AskBeforeReplacing;
};

// Asks whether the form or page that is the Sender may close.
class TIvpCloseQueryEvent : public TIvpEvent {
  IVRA_CLASS(TIvpCloseQueryEvent)
  using TIvpEvent::TIvpEvent;

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);
};

} // namespace Ivra
