#include "Frameworks/PresentationRendering/Media/AlsaSink.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/ThreadLoop.h"
#include "Frameworks/Core/Rtl/Threads.h"
#include "Frameworks/PresentationRendering/Classes/Log.h"

namespace Ivra {
namespace {

using namespace std::chrono_literals;

// How much the device buffers ahead, and how long one wait for room lasts:
// the writer looks at its stop request at least this often.
constexpr unsigned kLatencyUs = 100000;
constexpr int kWaitMs = 100;
// Beyond what the device still holds, how long the end of a buffer may take
// to be heard before the writer stops waiting for it.
constexpr auto kDrainMargin = 1s;
constexpr auto kThreadEndTimeout = 10s;

[[noreturn]] void raiseAlsa(int error) {
  throw Exception(std::string("Audio subsystem failure: ") + snd_strerror(error));
}

std::optional<snd_pcm_format_t> alsaFormat(const TIvrWaveFormat& format) {
  switch (format.BitsPerSample) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    case 32: return SND_PCM_FORMAT_S32_LE;
    default: return std::nullopt;
  }
}

// Everything the writer thread touches. Shared with the thread, so that a
// thread that does not end in time can be let go without freeing what it uses.
struct WriterState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<TIvrWaveSamplesPtr> job;
  bool loop = false;
  bool stopRequested = false;  // ends the buffer that plays
  bool quit = false;
  TIvrAudioSink::TDoneHandler done;
  snd_pcm_t* pcm = nullptr;  // touched by the writer only while it plays a job

  ~WriterState() {
    if (pcm) snd_pcm_close(pcm);
  }

  [[nodiscard]] bool stopping() {
    std::lock_guard lock(mutex);
    return stopRequested || quit;
  }

  // Writes the samples until they end (once, or until stopped when looping),
  // then waits for the device to play what it holds.
  void play(const TIvrWaveSamples& samples, bool repeat) {
    const std::size_t frameSize = samples.Format.BlockAlign();
    const auto totalFrames = static_cast<snd_pcm_uframes_t>(samples.Bytes.size() / frameSize);
    snd_pcm_uframes_t next = 0;
    while (!stopping()) {
      if (next == totalFrames) {
        if (!repeat) break;
        next = 0;
      }
      const int ready = snd_pcm_wait(pcm, kWaitMs);
      if (ready < 0 && snd_pcm_recover(pcm, ready, 1) < 0) return fail(ready);
      const snd_pcm_sframes_t written =
          snd_pcm_writei(pcm, samples.Bytes.data() + next * frameSize, totalFrames - next);
      if (written == -EAGAIN) continue;
      if (written < 0) {
        const int recovered = snd_pcm_recover(pcm, static_cast<int>(written), 1);
        if (recovered < 0) return fail(recovered);
        continue;
      }
      next += static_cast<snd_pcm_uframes_t>(written);
    }
    drain(samples.Format.SampleRate);
  }

  // Waits, bounded by what the device says it still holds, until it is
  // played or a stop is asked for.
  void drain(std::uint32_t sampleRate) {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm, &delay) < 0 || delay <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + kDrainMargin +
                          std::chrono::microseconds(std::int64_t{delay} * 1000000 / sampleRate);
    std::unique_lock lock(mutex);
    while (!stopRequested && !quit && std::chrono::steady_clock::now() < deadline) {
      lock.unlock();
      const bool played = snd_pcm_delay(pcm, &delay) < 0 || delay <= 0;
      lock.lock();
      if (played) return;
      changed.wait_for(lock, 10ms);
    }
  }

  void fail(int error) {
    WriteRenderingLog("Audio subsystem failure: ", snd_strerror(error), 2);
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait_for(lock, 500ms, [&] { return job || quit; });
      if (quit) return;
      if (!job) continue;
      const TIvrWaveSamplesPtr samples = std::move(*job);
      job.reset();
      const bool repeat = loop;
      lock.unlock();
      play(*samples, repeat);
      snd_pcm_drop(pcm);
      snd_pcm_prepare(pcm);
      lock.lock();
      stopRequested = false;
      // Reported with the lock held, so that the report never crosses a
      // Start that follows it.
      if (done) done();
    }
  }
};

class AlsaSink final : public TIvrAudioSink {
public:
  explicit AlsaSink(std::string device) : device_(std::move(device)), state_(std::make_shared<WriterState>()) {
    pid_t threadId = 0;
    thread_ = TIvcThreadFactory::Instance().CreateThread(
        nullptr, threadId, "Audio output", [state = state_](void*) { state->run(); });
    if (!thread_) raiseLastOsError("CreateThread");
  }

  ~AlsaSink() override {
    {
      std::lock_guard lock(state_->mutex);
      state_->quit = true;
    }
    state_->changed.notify_all();
    if (waitForSingle(thread_->ended(), false, static_cast<int>(kThreadEndTimeout / 1ms)) == 0)
      thread_->join();
    else
      WriteRenderingLog("Audio output thread did not end", device_, 1);
  }

  void SetDoneHandler(TDoneHandler handler) override {
    std::lock_guard lock(state_->mutex);
    state_->done = std::move(handler);
  }

  void Start(TIvrWaveSamplesPtr samples, bool loop) override {
    const auto pcmFormat = alsaFormat(samples->Format);
    if (!pcmFormat) raiseAlsa(-EINVAL);
    std::lock_guard lock(state_->mutex);
    // Done with the previous buffer (the player waits for that), so the
    // writer does not touch the device now.
    if (!state_->pcm || samples->Format != openFormat_) {
      if (state_->pcm) snd_pcm_close(std::exchange(state_->pcm, nullptr));
      snd_pcm_t* pcm = nullptr;
      if (int error = snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); error < 0)
        raiseAlsa(error);
      if (int error = snd_pcm_set_params(pcm, *pcmFormat, SND_PCM_ACCESS_RW_INTERLEAVED, samples->Format.Channels,
                                         samples->Format.SampleRate, 1, kLatencyUs);
          error < 0) {
        snd_pcm_close(pcm);
        raiseAlsa(error);
      }
      state_->pcm = pcm;
      openFormat_ = samples->Format;
    }
    state_->job = std::move(samples);
    state_->loop = loop;
    state_->stopRequested = false;
    state_->changed.notify_all();
  }

  void Stop() noexcept override {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopRequested = true;
      // A buffer not yet taken up by the writer is done at once.
      if (state_->job) {
        state_->job.reset();
        state_->stopRequested = false;
        if (state_->done) state_->done();
      }
    }
    state_->changed.notify_all();
  }

private:
  std::string device_;
  std::shared_ptr<WriterState> state_;
  ThreadHandle thread_;
  TIvrWaveFormat openFormat_;
};

} // namespace

std::unique_ptr<TIvrAudioSink> CreateAlsaSink(std::string device) {
  return std::make_unique<AlsaSink>(std::move(device));
}

} // namespace Ivra
