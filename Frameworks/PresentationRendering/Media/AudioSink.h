// Where the audio player's samples go: the sound device in the program, a
// recording in tests. One buffer plays at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Frameworks/PresentationRendering/Media/WaveFile.h"

namespace Ivra {

// Samples ready to play: shared, so that whoever plays them keeps them alive
// until it is done, whoever else lets go of them.
struct TIvrWaveSamples {
  TIvrWaveFormat Format;
  std::vector<std::uint8_t> Bytes;  // whole frames
};
using TIvrWaveSamplesPtr = std::shared_ptr<const TIvrWaveSamples>;

class TIvrAudioSink {
public:
  // Called once for every Start that returned, from any thread, when its
  // buffer has played out or was stopped. Must not block.
  using TDoneHandler = std::function<void()>;

  virtual ~TIvrAudioSink() = default;

  // Set once, before the first Start.
  virtual void SetDoneHandler(TDoneHandler handler) = 0;
  // Plays the samples (not empty) in their format, over and over when
  // `loop`, until they end or Stop. Only when the previous buffer is done.
  // Raises "Audio subsystem failure: " and the device's reason when it
  // refuses; no done follows then.
  virtual void Start(TIvrWaveSamplesPtr samples, bool loop) = 0;
  // Ends the buffer that plays; its done follows. Nothing when none plays.
  virtual void Stop() noexcept = 0;
};

using TIvrAudioSinkFactory = std::function<std::unique_ptr<TIvrAudioSink>()>;

} // namespace Ivra
