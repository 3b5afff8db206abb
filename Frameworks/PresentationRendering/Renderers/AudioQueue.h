// The sounds the server asks for. The server inserts a TIvpSoundPlay (a
// sound and a play type); the queue copies the sound's bytes once per sound,
// and a thread of its own plays one sound at a time, in an order the four
// play types decide:
//
//   Queued      plays after every queued sound before it
//   NewestOnly  waits behind the queued sounds; only the newest one waiting plays
//   Looping     plays over and over while nothing else waits, until its
//               request is deleted; a sound arriving meanwhile interrupts it
//   WhenIdle    plays only when nothing plays or waits; otherwise dropped
//
// A sound that plays is interrupted by a newcomer unless it is Queued.
//
// Main thread: the subscriptions and the indexes that find the copy of a
// sound. Audio thread: the player and the play list; it takes work only as
// queued calls and through its stop and done events. Sound entries and their
// byte copies are counted, shared by both threads, and go when the last
// holder lets go of them. The indexes key by the sound's identity, so that a
// sound freed and another made at its address never share a copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Frameworks/Core/Containers/AvlTrees.h"
#include "Frameworks/Core/Containers/IntrusivePtr.h"
#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Rtl/ThreadLoop.h"
#include "Frameworks/Presentation/Classes/Sounds.h"
#include "Frameworks/PresentationRendering/Media/AudioSink.h"

namespace Ivra {

class TIvcStorageAbstractClient;
class TIvrAudioPlayer;

class TIvrAudioQueue : public TObject {
  IVRA_CLASS(TIvrAudioQueue)

  // The bytes of one sound, shared by its requests of every type but WhenIdle.
  class TBuffer {
  public:
    explicit TBuffer(TIvpSound& sound) : Data(sound.Data.begin(), sound.Data.end()), Sound(&sound) {}

    static void AddRef(TBuffer* buffer) noexcept;
    static void Release(TBuffer* buffer) noexcept;

    // The file's bytes until converted (audio thread), then nothing.
    std::vector<std::uint8_t> Data;
    // After conversion: the samples, null when the file cannot be played.
    TIvrWaveSamplesPtr Samples;
    bool Converted = false;
    // Main thread only; cleared when the sound is deleted.
    TIvpSound* Sound;

  private:
    std::atomic<std::int32_t> refCount_{0};
  };

  // A sound with a play type: one per (type, sound) but WhenIdle, whose
  // requests each get their own.
  class TSound {
  public:
    TSound(IntrusivePtr<TBuffer> buffer, TIvpSoundPlayType playType, TIvpSound& sound)
        : Buffer(std::move(buffer)), PlayType(playType), Sound(&sound) {}

    static void AddRef(TSound* sound) noexcept;
    static void Release(TSound* sound) noexcept;

    IntrusivePtr<TBuffer> Buffer;
    TIvpSoundPlayType PlayType;
    // Main thread only; cleared when the sound is deleted.
    TIvpSound* Sound;

  private:
    std::atomic<std::int32_t> refCount_{0};
  };

  // How long a stopped sound may take to be done, the thread to start and to end.
  static constexpr int kStopTimeoutMs = 10000;
  static constexpr int kStartTimeoutMs = 15000;
  static constexpr int kEndTimeoutMs = 20000;

  // Subscribes `client` to sound requests and sound deletions committed by
  // other clients. The sink factory is called on the audio thread; without
  // one the sound device plays.
  explicit TIvrAudioQueue(TIvcStorageAbstractClient& client, TIvrAudioSinkFactory sinkFactory = {});
  ~TIvrAudioQueue() override;
  TIvrAudioQueue(const TIvrAudioQueue&) = delete;
  TIvrAudioQueue& operator=(const TIvrAudioQueue&) = delete;

  // Hands the sound to the audio thread. Nothing without a sound or while
  // no audio thread runs; only a request through the store starts one.
  void Enqueue(TIvpSound* sound, TIvpSoundPlayType playType);
  // Stops the thread and lets go of everything; the queue plays nothing more.
  void Shutdown();

  [[nodiscard]] bool Running() const;
  // The audio thread's loop while one runs, else null.
  [[nodiscard]] const ThreadHandle& Thread() const noexcept { return thread_; }

private:
  class TBufferIndex;
  class TSoundIndex;
  struct TThreadState;

  void PlayRequested(TObject* sender, const TIvcNotification& notification);
  void StopLoop(TObject* sender, const TIvcNotification& notification);
  void SoundDeleted(TObject* sender, const TIvcNotification& notification);

  void StartThread();
  // Queues a call to the audio thread; a failure shuts the queue down.
  bool post(std::unique_ptr<QueuedCall> call);
  void release(TIvcSubscriptionId& id);
  // Waits (bounded) for the thread to end and joins it; lets it go when it does not end.
  void endThread();

  TIvcStorageAbstractClient& client_;
  TIvrAudioSinkFactory sinkFactory_;
  std::unique_ptr<TBufferIndex> bufferIndex_;
  std::unique_ptr<TSoundIndex> soundIndex_;
  std::shared_ptr<TThreadState> state_;
  ThreadHandle thread_;
  pid_t threadId_ = 0;
  TIvcSubscriptionId soundDeleted_;
  TIvcSubscriptionId playRequested_;
  TIvcSubscriptionId loopRequestDeleted_;
  // The loop whose request is watched: stopped when the request goes, even
  // when its sound went first and the indexes no longer know it.
  IntrusivePtr<TSound> loopSound_;
  bool shutDown_ = false;
};

} // namespace Ivra
