// The program's audio output: an ALSA playback device fed by a writer
// thread of its own, so that the audio queue's thread never blocks on the
// device.
#pragma once

#include <memory>
#include <string>

#include "Frameworks/PresentationRendering/Media/AudioSink.h"

namespace Ivra {

// `device`: an ALSA device name ("default" for the user's output).
[[nodiscard]] std::unique_ptr<TIvrAudioSink> CreateAlsaSink(std::string device = "default");

} // namespace Ivra
