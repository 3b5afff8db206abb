#include "Frameworks/PresentationRendering/Media/AudioPlayer.h"

#include <condition_variable>
#include <mutex>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/ThreadLoop.h"
#include "Frameworks/PresentationRendering/Classes/Log.h"

namespace Ivra {

// What the sink's done report reaches: it may arrive on any thread, and
// after the player has given up waiting for it.
struct TIvrAudioPlayer::Shared {
  std::mutex mutex;
  std::condition_variable idle;
  bool busy = false;
  Event* doneEvent = nullptr;  // null once the player no longer listens
};

TIvrAudioPlayer::TIvrAudioPlayer(std::unique_ptr<TIvrAudioSink> sink, Event& doneEvent,
                                 std::chrono::milliseconds stopTimeout)
    : shared_(std::make_shared<Shared>()), sink_(std::move(sink)), doneEvent_(doneEvent), stopTimeout_(stopTimeout) {
  shared_->doneEvent = &doneEvent;
  sink_->SetDoneHandler([shared = shared_] {
    std::lock_guard lock(shared->mutex);
    shared->busy = false;
    if (shared->doneEvent) shared->doneEvent->set();
    shared->idle.notify_all();
  });
}

TIvrAudioPlayer::~TIvrAudioPlayer() {
  if (!awaitIdle(true)) WriteRenderingLog("Media player destroy wait timeout", "", 1);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->doneEvent = nullptr;
  }
  sink_.reset();
}

bool TIvrAudioPlayer::awaitIdle(bool stop) {
  std::unique_lock lock(shared_->mutex);
  if (!shared_->busy) return true;
  if (stop) {
    lock.unlock();
    sink_->Stop();
    lock.lock();
  }
  return shared_->idle.wait_for(lock, stopTimeout_, [&] { return !shared_->busy; });
}

void TIvrAudioPlayer::Play(TIvrWaveSamplesPtr samples, bool loop) {
  // The previous buffer is done before the next is given: the queue plays
  // the next one only after the done report of the last.
  if (!awaitIdle(false)) throw Exception("Audio subsystem failure: the device did not finish its buffer");
  current_ = std::move(samples);
  if (!current_ || current_->Bytes.empty()) {
    current_.reset();
    if (!doneEvent_.set()) raiseLastOsError("SetEvent");
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->busy = true;
  }
  try {
    sink_->Start(current_, loop);
  } catch (...) {
    std::lock_guard lock(shared_->mutex);
    shared_->busy = false;
    current_.reset();
    throw;
  }
}

bool TIvrAudioPlayer::Busy() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->busy;
}

void TIvrAudioPlayer::Stop() noexcept {
  sink_->Stop();
}

void TIvrAudioPlayer::ReleaseIfCurrent(const TIvrWaveSamples* samples) {
  if (!samples || current_.get() != samples) return;
  if (!awaitIdle(true)) WriteRenderingLog("Media player stop wait timeout", "", 1);
  current_.reset();
}

} // namespace Ivra
