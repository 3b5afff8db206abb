// Sounds as model objects (a TIvpSound holds a whole .wav file), the play
// command, and the events that carry the user's sound requests from a sound
// editor to the server.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Presentation/Classes/Events.h"

namespace Ivra {

class TIvpEditor;

class TIvpSound : public TIvpObject {
  IVRA_CLASS(TIvpSound)

  TIvpSound() = default;
  explicit TIvpSound(std::span<const std::uint8_t> data) : Data(data.begin(), data.end()) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvcByteDynArray Data;
};

enum class TIvpSoundPlayType : std::uint8_t {
  Queued = 0,      // played in order
  NewestOnly = 1,  // only the newest pending request is kept
  Looping = 2,     // until the command is deleted
  WhenIdle = 3,    // played only when the queue is idle
};

// A command: the renderer plays Sound on the queue QueueId.
class TIvpSoundPlay : public TIvpObject {
  IVRA_CLASS(TIvpSoundPlay)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpSoundPlayType PlayType = TIvpSoundPlayType::Queued;
  TIvpSound* Sound = nullptr;
  std::int32_t QueueId = 0;
};

// The user chose a sound file in the sound editor (Editor).
class TIvpSoundAddEvent : public TIvpEvent {
  IVRA_CLASS(TIvpSoundAddEvent)

  TIvpSoundAddEvent() = default;
  // Data := the file's whole content; a file that cannot be read raises the
  // operating system's error, and no event exists then.
  TIvpSoundAddEvent(TIvpObject* sender, TIvpEditor* editor, const std::string& fileName);

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvcByteDynArray Data;
  TIvpEditor* Editor = nullptr;
};

class TIvpSoundRemoveEvent : public TIvpEvent {
  IVRA_CLASS(TIvpSoundRemoveEvent)

  TIvpSoundRemoveEvent() = default;
  TIvpSoundRemoveEvent(TIvpObject* sender, TIvpEditor* editor) : TIvpEvent(sender), Editor(editor) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpEditor* Editor = nullptr;
};

} // namespace Ivra
