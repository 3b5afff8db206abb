// Events: model objects that one side inserts to tell the other something
// (the renderer reporting user input, the server commanding the renderer).
// Sender names the model object concerned; the receiver subscribes to
// insertions of the event class with a condition on Sender, acts, and
// deletes the event. An event goes with its Sender.
#pragma once

#include <cstdint>
#include <string>

#include "Frameworks/Presentation/Classes/Definitions.h"

namespace Ivra {

class TIvpEvent : public TIvpObject {
  IVRA_CLASS(TIvpEvent)

  TIvpEvent() = default;
  explicit TIvpEvent(TIvpObject* sender) : Sender(sender) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpObject* Sender = nullptr;
};

// A key pressed in an edit control (the Sender).
class TIvpKeyPressEvent : public TIvpEvent {
  IVRA_CLASS(TIvpKeyPressEvent)

  TIvpKeyPressEvent() = default;
  TIvpKeyPressEvent(TIvpObject* sender, bool shiftPressed, bool ctrlPressed, bool altPressed, std::uint16_t key,
                    std::string currentText, std::int32_t currentPosition)
      : TIvpEvent(sender), ShiftPressed(shiftPressed), CtrlPressed(ctrlPressed), AltPressed(altPressed), Key(key),
        CurrentText(std::move(currentText)), CurrentPosition(currentPosition) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  bool ShiftPressed = false;
  bool CtrlPressed = false;
  bool AltPressed = false;
  std::uint16_t Key = 0;  // the virtual key code
  std::string CurrentText;
  std::int32_t CurrentPosition = 0;
};

// A command: open a program or a file with the desktop's associated program.
class TIvpExecuteProcess : public TIvpObject {
  IVRA_CLASS(TIvpExecuteProcess)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::string ExecutableFilePath;
  std::string Parameters;
};

enum class TIvpExecuteProcessResult : std::uint8_t {
  Started = 0,
  NotFound = 1,  // the file or its path
  AccessDenied = 2,
  Failed = 3,    // any other failure
};

// The renderer's answer to a TIvpExecuteProcess (the Sender).
class TIvpExecuteProcessResultEvent : public TIvpEvent {
  IVRA_CLASS(TIvpExecuteProcessResultEvent)

  TIvpExecuteProcessResultEvent() = default;
  TIvpExecuteProcessResultEvent(TIvpObject* sender, TIvpExecuteProcessResult result)
      : TIvpEvent(sender), Result(result) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpExecuteProcessResult Result = TIvpExecuteProcessResult::Started;
};

} // namespace Ivra
