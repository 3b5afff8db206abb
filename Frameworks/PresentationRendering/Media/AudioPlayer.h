// Plays one buffer of samples at a time through a sink; used only on the
// audio queue's thread. The sink reports each buffer done from its own
// thread: that report only clears Busy and sets the creator's done event.
//
// No wait here is without a time-out: a sink that never reports a buffer
// done is given up on, with a record in the log, and never stalls the
// thread that plays.
#pragma once

#include <chrono>
#include <memory>

#include "Frameworks/PresentationRendering/Media/AudioSink.h"

namespace Ivra {

class Event;

class TIvrAudioPlayer {
public:
  // How long a buffer that was stopped may take to report itself done.
  static constexpr std::chrono::milliseconds kStopTimeout{10000};

  // doneEvent: set when a buffer is done and when an empty sound is played.
  TIvrAudioPlayer(std::unique_ptr<TIvrAudioSink> sink, Event& doneEvent,
                  std::chrono::milliseconds stopTimeout = kStopTimeout);
  // Stops what plays and waits (bounded) for it to be done before the sink goes.
  ~TIvrAudioPlayer();
  TIvrAudioPlayer(const TIvrAudioPlayer&) = delete;
  TIvrAudioPlayer& operator=(const TIvrAudioPlayer&) = delete;

  // Empty or no samples: nothing plays and the done event is set at once.
  // Device failures raise "Audio subsystem failure: " with the reason.
  void Play(TIvrWaveSamplesPtr samples, bool loop);
  // Ends the buffer that plays; its done follows.
  void Stop() noexcept;
  // When `samples` are what plays: stopped, and forgotten once done.
  void ReleaseIfCurrent(const TIvrWaveSamples* samples);

  // From the start of a buffer until the sink reports it done.
  [[nodiscard]] bool Busy() const;

private:
  struct Shared;
  // Waits until the sink has reported the buffer done, stopping it first
  // when `stop`. False when it did not within kStopTimeout.
  bool awaitIdle(bool stop);

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<TIvrAudioSink> sink_;
  Event& doneEvent_;
  std::chrono::milliseconds stopTimeout_;
  TIvrWaveSamplesPtr current_;
};

} // namespace Ivra
