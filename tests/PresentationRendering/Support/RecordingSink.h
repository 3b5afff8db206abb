// A sound output with no device behind it: it records every buffer it is
// given and every stop, and a buffer ends only when the test says so (or
// when it is stopped), so that a test decides exactly when each sound ends.
// The done report comes from the thread that ends the buffer: the test's
// for Finish, the player's for Stop, as a device's would come from its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/PresentationRendering/Media/AudioSink.h"

namespace Ivra::Testing {

class Recording {
public:
  struct Played {
    std::vector<std::uint8_t> Bytes;
    TIvrWaveFormat Format;
    bool Loop = false;
  };

  // Ends the buffer that plays as if it had played out; a loop only comes
  // round again. False when nothing plays.
  bool Finish() {
    TIvrAudioSink::TDoneHandler done;
    {
      std::lock_guard lock(mutex_);
      if (!playing_) return false;
      if (loop_) {
        ++rounds_;
        return true;
      }
      playing_ = false;
      done = done_;
    }
    changed_.notify_all();
    done();
    return true;
  }

  // Waits until `count` buffers have started (and the last still plays when `playing`).
  bool WaitForStarts(std::size_t count, bool playing = true, std::chrono::milliseconds timeout = kTimeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return plays_.size() >= count && (!playing || playing_); });
  }
  bool WaitUntilIdle(std::chrono::milliseconds timeout = kTimeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return !playing_; });
  }

  [[nodiscard]] std::vector<Played> Plays() const {
    std::lock_guard lock(mutex_);
    return plays_;
  }
  [[nodiscard]] bool Playing() const {
    std::lock_guard lock(mutex_);
    return playing_;
  }
  [[nodiscard]] int Stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
  }
  // Makes the next Start fail as a device would.
  void RefuseNextStart(std::string reason) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(reason);
  }
  // Makes Stop end nothing, as a device that hangs.
  void IgnoreStops() {
    std::lock_guard lock(mutex_);
    ignoreStops_ = true;
  }

  static constexpr std::chrono::milliseconds kTimeout{5000};

private:
  friend class RecordingSink;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Played> plays_;
  TIvrAudioSink::TDoneHandler done_;
  TIvrWaveSamplesPtr current_;
  bool playing_ = false;
  bool loop_ = false;
  bool ignoreStops_ = false;
  int rounds_ = 0;
  int stops_ = 0;
  std::string refusal_;
};

class RecordingSink final : public TIvrAudioSink {
public:
  explicit RecordingSink(std::shared_ptr<Recording> recording) : recording_(std::move(recording)) {}

  void SetDoneHandler(TDoneHandler handler) override {
    std::lock_guard lock(recording_->mutex_);
    recording_->done_ = std::move(handler);
  }

  void Start(TIvrWaveSamplesPtr samples, bool loop) override {
    {
      std::lock_guard lock(recording_->mutex_);
      Recording& r = *recording_;
      if (!r.refusal_.empty()) throw Exception("Audio subsystem failure: " + std::exchange(r.refusal_, {}));
      // A device given a buffer while it still plays one would garble both.
      EXPECT_FALSE(r.playing_) << "a buffer started while another played";
      r.plays_.push_back({samples->Bytes, samples->Format, loop});
      r.current_ = std::move(samples);
      r.playing_ = true;
      r.loop_ = loop;
    }
    recording_->changed_.notify_all();
  }

  void Stop() noexcept override {
    TDoneHandler done;
    {
      std::lock_guard lock(recording_->mutex_);
      Recording& r = *recording_;
      ++r.stops_;
      if (!r.playing_ || r.ignoreStops_) return;
      r.playing_ = false;
      r.current_.reset();
      done = r.done_;
    }
    recording_->changed_.notify_all();
    done();
  }

private:
  std::shared_ptr<Recording> recording_;
};

// A sink factory for the audio queue, recording into `recording`.
inline TIvrAudioSinkFactory RecordingSinkFactory(std::shared_ptr<Recording> recording) {
  return [recording] { return std::make_unique<RecordingSink>(recording); };
}

} // namespace Ivra::Testing
