/*
 * Plays sounds on a thread of its own when play requests appear in the storage. The main thread
 * turns a request into a counted sound entry, reusing entries and buffers through two indexes, and
 * posts a call that the audio thread runs during its wait. That thread alone touches the play list
 * and the player; the player's done event makes it drop what finished and start what comes next.
 * Both sides hold the thread state by shared pointer, so it outlives whichever lets go first.
 * Shutdown is final: after it, or after a call that could not be posted, requests are ignored.
 */
#include "Frameworks/PresentationRendering/Renderers/AudioQueue.h"

#include <exception>
#include <span>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Threads.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/PresentationRendering/Classes/Log.h"
#include "Frameworks/PresentationRendering/Media/AlsaSink.h"
#include "Frameworks/PresentationRendering/Media/AudioPlayer.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Renderers.AudioQueue";
constexpr std::string_view kUnit = "Ivra.PresentationRendering.Renderers.AudioQueue";

// How often the audio thread's wait comes back empty-handed and waits again.
constexpr int kLoopWaitMs = 1000;
constexpr int kStartPollMs = 50;

template <class T>
int compare(T a, T b) noexcept {
  // Gives -1, 0 or 1: compare(3, 5) is 0 - 1 = -1. Subtracting 64-bit identities and narrowing to
  // int could give the wrong sign.
  return (a > b) - (a < b);
}

// SoundDeleted tries these one by one, because the play type is part of the index key. An indexed
// type missing here would keep its entry after its sound is gone.
constexpr TIvpSoundPlayType kPlayTypes[] = {TIvpSoundPlayType::Queued, TIvpSoundPlayType::NewestOnly,
                                            TIvpSoundPlayType::Looping, TIvpSoundPlayType::WhenIdle};

} // namespace

IVRA_DEFINE_CLASS(TIvrAudioQueue, TObject, kUnit);

// --- counted entries ---

void TIvrAudioQueue::TBuffer::AddRef(TBuffer* buffer) noexcept {
  // Relaxed order is enough for counting up, since the caller already holds a reference that keeps
  // the object alive.
  if (buffer) buffer->refCount_.fetch_add(1, std::memory_order_relaxed);
}

void TIvrAudioQueue::TBuffer::Release(TBuffer* buffer) noexcept {
  // fetch_sub returns the count before the change, so 1 means this was the last reference. Either
  // thread may be the one to drop it, and acquire-release order makes the other's earlier writes
  // visible before the delete. The temporary unique_ptr frees the object at the end of the
  // statement.
  if (buffer && buffer->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) std::unique_ptr<TBuffer>{buffer};
}

void TIvrAudioQueue::TSound::AddRef(TSound* sound) noexcept {
  if (sound) sound->refCount_.fetch_add(1, std::memory_order_relaxed);
}

void TIvrAudioQueue::TSound::Release(TSound* sound) noexcept {
  // Counted the same way as a buffer, since entries too are shared between the main thread's index
  // and the audio thread's play list.
  if (sound && sound->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) std::unique_ptr<TSound>{sound};
}

// --- the main thread's indexes ---

// Buffers by the identity of their sound.
class TIvrAudioQueue::TBufferIndex : public TIvcAvlTree {
public:
  struct TNode : TIvcAvlTreeNode {
    std::uint64_t Identity = 0;
    IntrusivePtr<TBuffer> Buffer;
  };

  // Cleared here, because once the base destructor runs, virtual calls no longer reach this class.
  ~TBufferIndex() override { Clear(); }

  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override {
    return compare(*static_cast<const std::uint64_t*>(key), static_cast<const TNode*>(node)->Identity);
  }
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override {
    auto node = MakeNode<TNode>();
    node->Identity = *static_cast<const std::uint64_t*>(key);
    // The tree passes the buffer as a bare pointer; the node's own IntrusivePtr is what keeps it
    // alive while indexed.
    node->Buffer = static_cast<TBuffer*>(data);
    return node;
  }

  // One sound has one buffer here whatever its play types, so its samples are converted once and
  // shared by its entries.
  IntrusivePtr<TBuffer> FindOrAdd(TIvpSound& sound) {
    const std::uint64_t identity = sound.Identity();
    if (auto* node = static_cast<TNode*>(Find(&identity))) return node->Buffer;
    IntrusivePtr<TBuffer> buffer(new TBuffer(sound));
    Add(&identity, buffer.get());
    return buffer;
  }

  // Takes the sound's buffer out, if any.
  IntrusivePtr<TBuffer> Take(const TIvpSound& sound) {
    const std::uint64_t identity = sound.Identity();
    std::unique_ptr<TIvcAvlTreeNode> node;
    Extract(&identity, node);
    // The pointer is moved out before the node is freed, so the index's reference passes to the
    // caller.
    return node ? std::move(static_cast<TNode*>(node.get())->Buffer) : nullptr;
  }
};

// Sound entries by play type, then the identity of their sound.
class TIvrAudioQueue::TSoundIndex : public TIvcAvlTree {
public:
  // A sound played both queued and as a loop has two entries, each with its own play type, over
  // one shared buffer.
  struct TKey {
    TIvpSoundPlayType PlayType;
    std::uint64_t Identity;
  };
  struct TNode : TIvcAvlTreeNode {
    TKey Key{};
    IntrusivePtr<TSound> Sound;
  };

  ~TSoundIndex() override { Clear(); }

  [[nodiscard]] int CompareKey(const void* key, const TIvcAvlTreeNode* node) const override {
    const auto& a = *static_cast<const TKey*>(key);
    const auto& b = static_cast<const TNode*>(node)->Key;
    // The identity decides only when the play types are equal.
    if (int c = compare(a.PlayType, b.PlayType)) return c;
    return compare(a.Identity, b.Identity);
  }
  [[nodiscard]] std::unique_ptr<TIvcAvlTreeNode> CreateNode(const void* key, void* data) override {
    auto node = MakeNode<TNode>();
    node->Key = *static_cast<const TKey*>(key);
    node->Sound = static_cast<TSound*>(data);
    return node;
  }

  [[nodiscard]] IntrusivePtr<TSound> Get(TIvpSoundPlayType playType, const TIvpSound& sound) const {
    const TKey key{playType, sound.Identity()};
    const auto* node = static_cast<const TNode*>(Find(&key));
    return node ? node->Sound : nullptr;
  }
  void Put(const IntrusivePtr<TSound>& sound, const TIvpSound& of) {
    const TKey key{sound->PlayType, of.Identity()};
    // Enqueue calls Get first, so the key is not in the tree yet.
    Add(&key, sound.get());
  }
  IntrusivePtr<TSound> Take(TIvpSoundPlayType playType, const TIvpSound& sound) {
    const TKey key{playType, sound.Identity()};
    std::unique_ptr<TIvcAvlTreeNode> node;
    Extract(&key, node);
    return node ? std::move(static_cast<TNode*>(node.get())->Sound) : nullptr;
  }
};

// --- the audio thread ---

// What the audio thread works on. Shared with it, so that a thread that does
// not end in time can be let go without freeing what it uses.
struct TIvrAudioQueue::TThreadState {
  explicit TThreadState(TIvrAudioSinkFactory sinkFactory) : SinkFactory(std::move(sinkFactory)) {}

  void ThreadMain();
  void AddToPlayList(IntrusivePtr<TSound> sound);
  void Advance(bool afterDone);
  void PlayFirst();
  void RemoveFromPlayList(TSound* sound);
  void Convert(TBuffer& buffer);

  TIvrAudioSinkFactory SinkFactory;
  // Set by the audio thread once its player exists; StartThread waits for it.
  Event StartedEvent;
  Event DoneEvent;
  // Set by the main thread to end the loop in ThreadMain.
  Event StopEvent;
  // Audio thread only.
  std::unique_ptr<TIvrAudioPlayer> Player;
  // The first entry is the one playing; the rest wait. No lock guards the list, because the main
  // thread changes it only through posted calls.
  std::vector<IntrusivePtr<TSound>> PlayList;
};

void TIvrAudioQueue::TThreadState::ThreadMain() {
  try {
    PlayList.reserve(16);
    Player = std::make_unique<TIvrAudioPlayer>(SinkFactory ? SinkFactory() : CreateAlsaSink(), DoneEvent);
    if (!StartedEvent.set()) raiseLastOsError("SetEvent");
    // The position is the result of the wait: 0 is the stop event and ends the loop, 1 is a done
    // report.
    Event* const events[] = {&StopEvent, &DoneEvent};
    for (;;) {
      // The wait is alertable, so posted calls run inside it, on this thread and between two steps
      // of the loop. A timeout simply leads to the next round.
      const int signalled = WaitForMultipleAlertable(events, true, kLoopWaitMs);
      if (signalled == 0) break;
      // A done report can arrive when the list is already empty; Advance asserts that it is not.
      if (signalled == 1 && !PlayList.empty()) Advance(true);
    }
  } catch (const std::exception& e) {
    // An error that gets here ends the thread. Running then turns false, and the next play request
    // starts a new one.
    WriteRenderingLog("Audio queue thread failed", e.what(), 2);
  }
  // The player first: it stops what plays before the samples can go.
  Player.reset();
  PlayList.clear();
}

void TIvrAudioQueue::TThreadState::AddToPlayList(IntrusivePtr<TSound> sound) {
  if (!PlayList.empty()) {
    // A sound for idle times is dropped, not kept waiting, when anything is in the list. It can
    // therefore only ever be the first entry, which the assertion in Advance relies on.
    if (sound->PlayType == TIvpSoundPlayType::WhenIdle) return;
    // Its done report advances the list.
    if (PlayList.front()->PlayType != TIvpSoundPlayType::Queued) Player->Stop();
  }
  PlayList.push_back(std::move(sound));
  // Only a list that was empty is started here. With a loop L playing, a queued sound Q stops L
  // and gives [L, Q]; the done report then makes Advance turn that into [Q, L], so L resumes after
  // Q.
  if (PlayList.size() == 1) PlayFirst();
}

void TIvrAudioQueue::TThreadState::Advance(bool afterDone) {
  IVC_ASSERT_MSG(!PlayList.empty(), "Play list is empty");
  std::vector<IntrusivePtr<TSound>> queued;
  IntrusivePtr<TSound> newest;
  IntrusivePtr<TSound> loop;
  std::size_t from = 0;
  if (afterDone) {
    // The one that finished goes, unless it is a loop: that one plays on
    // when nothing else waits.
    if (PlayList.front()->PlayType == TIvpSoundPlayType::Looping) loop = PlayList.front();
    from = 1;
  }
  // Sorts what waits into queued sounds in their order, then the newest of the newest-only ones,
  // then one loop. After the finished entry, [N1, Q1, N2, L1, Q2] becomes [Q1, Q2, N2, L1]: N2
  // overwrites N1, and a waiting loop replaces the one that was playing.
  for (std::size_t i = from; i < PlayList.size(); ++i) {
    IntrusivePtr<TSound>& entry = PlayList[i];
    switch (entry->PlayType) {
      case TIvpSoundPlayType::Queued: queued.push_back(std::move(entry)); break;
      case TIvpSoundPlayType::NewestOnly: newest = std::move(entry); break;
      case TIvpSoundPlayType::Looping: loop = std::move(entry); break;
      case TIvpSoundPlayType::WhenIdle: IVC_ASSERT_MSG(false, "A sound played when idle waits in the list"); break;
    }
  }
  PlayList = std::move(queued);
  if (newest) PlayList.push_back(std::move(newest));
  if (loop) PlayList.push_back(std::move(loop));
  PlayFirst();
}

void TIvrAudioQueue::TThreadState::Convert(TBuffer& buffer) {
  TIvrWaveLayout layout = ExtractSamples(buffer.Data);
  // Set before the outcome is known, so a sound that cannot be played is examined and logged once.
  // Samples stays null in that case, which is how PlayFirst recognises it.
  buffer.Converted = true;
  if (!layout.Playable) {
    WriteRenderingLog("Sound cannot be played", layout.Reason, 1);
    return;
  }
  if (layout.DataLength == 0) return;
  // The bytes are moved, not copied, into a constant shared block that the player can hold on to
  // independently of this buffer.
  buffer.Samples = std::make_shared<const TIvrWaveSamples>(TIvrWaveSamples{layout.Format, std::move(buffer.Data)});
  buffer.Data = {};
}

void TIvrAudioQueue::TThreadState::PlayFirst() {
  // A sound that cannot play leaves the list at once: played as silence,
  // a loop of it would come round again and again without pause.
  while (!PlayList.empty()) {
    // Both references point into the first entry and are valid only until the erase at the end of
    // the round.
    const TSound& first = *PlayList.front();
    TBuffer& buffer = *first.Buffer;
    if (!buffer.Converted) Convert(buffer);
    if (buffer.Samples) {
      try {
        Player->Play(buffer.Samples, first.PlayType == TIvpSoundPlayType::Looping);
        // Later steps wait for the done event. A failure to play is logged instead, and the loop
        // tries the next entry, until one plays or the list is empty.
        return;
      } catch (const std::exception& e) {
        WriteRenderingLog(e.what(), "", 2);
      }
    }
    PlayList.erase(PlayList.begin());
  }
}

void TIvrAudioQueue::TThreadState::RemoveFromPlayList(TSound* sound) {
  if (PlayList.empty()) return;
  const bool first = PlayList.front().get() == sound;
  if (first) {
    Player->Stop();
    // Waits for the device to stop before the entry, and perhaps its samples, is let go.
    if (waitForSingle(DoneEvent, true, kStopTimeoutMs) != 0)
      throw Exception("Audio subsystem failure: the device did not stop");
  }
  // Removes each occurrence: the index hands out the same entry for repeated requests, so it can
  // be in the list more than once.
  std::erase_if(PlayList, [&](const IntrusivePtr<TSound>& entry) { return entry.get() == sound; });
  // The playing entry is already gone, so false tells Advance to consider the list from its first
  // element. When another sound was playing, it just plays on.
  if (first && !PlayList.empty()) Advance(false);
}

// --- the main thread ---

TIvrAudioQueue::TIvrAudioQueue(TIvcStorageAbstractClient& client, TIvrAudioSinkFactory sinkFactory)
    : client_(client),
      sinkFactory_(std::move(sinkFactory)),
      bufferIndex_(std::make_unique<TBufferIndex>()),
      soundIndex_(std::make_unique<TSoundIndex>()) {
  // Only the subscriptions are made here; the thread is started by the first play request.
  TIvcSubscriptionBuilder::ForClass(&TIvpSound::classRecord)
      .On(&client_)
      .When(TIvcInstanceState::ivcInstanceDestroyed)
      .Sources(ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvrAudioQueue::SoundDeleted>(this), soundDeleted_);
  TIvcSubscriptionBuilder::ForClass(&TIvpSoundPlay::classRecord)
      .On(&client_)
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Sources(ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvrAudioQueue::PlayRequested>(this), playRequested_);
}

TIvrAudioQueue::~TIvrAudioQueue() {
  Shutdown();
}

bool TIvrAudioQueue::Running() const {
  // A thread that ended by itself leaves its handle behind, so the handle alone does not prove
  // that it runs.
  return thread_ && !thread_->ended().tryAcquire();
}

void TIvrAudioQueue::StartThread() {
  if (thread_) endThread();  // ended by itself
  // Each thread gets a fresh state, and its function captures it by value. A thread that was let
  // go earlier keeps its own and cannot disturb the new one.
  auto state = std::make_shared<TThreadState>(sinkFactory_);
  thread_ = TIvcThreadFactory::Instance().CreateThread(nullptr, threadId_, "Audio queue thread",
                                                       [state](void*) { state->ThreadMain(); });
  if (!thread_) raiseLastOsError("CreateThread");
  state_ = state;
  // Waits in short steps, so that a thread that fails while starting is noticed within about one
  // step and not after the whole timeout.
  for (int waited = 0; waited < kStartTimeoutMs; waited += kStartPollMs) {
    if (waitForSingle(state->StartedEvent, true, kStartPollMs) == 0) return;
    if (thread_->ended().tryAcquire()) break;
  }
  if (!thread_->ended().tryAcquire()) {
    WriteRenderingLog("Audio queue thread did not start", "", 2);
    // The thread is alive but late, so it is told to stop before endThread waits for it.
    state->StopEvent.set();
  }
  endThread();
  state_.reset();
}

void TIvrAudioQueue::endThread() {
  // Needs a thread, and the caller must have set the stop event if it still runs. Joining only
  // after the end was seen keeps the main thread from hanging; otherwise the handle is dropped and
  // the thread goes on with its own share of the state.
  if (waitForSingle(thread_->ended(), false, kEndTimeoutMs) == 0)
    thread_->join();
  else
    WriteRenderingLog("Audio queue thread did not end", "", 2);
  thread_.reset();
  threadId_ = 0;
}

bool TIvrAudioQueue::post(std::unique_ptr<QueuedCall> call) {
  if (QueueApc(std::move(call), thread_, false)) return true;
  // A call that cannot be posted closes the queue for good, which also destroys both indexes.
  // Callers must not use them afterwards without checking.
  Shutdown();
  return false;
}

void TIvrAudioQueue::Enqueue(TIvpSound* sound, TIvpSoundPlayType playType) {
  if (!sound || shutDown_ || !Running()) return;
  IntrusivePtr<TSound> entry;
  if (playType == TIvpSoundPlayType::WhenIdle) {
    // This entry has a buffer of its own and is not indexed; it lives only as long as the posted
    // call and the play list hold it.
    entry = new TSound(IntrusivePtr<TBuffer>(new TBuffer(*sound)), playType, *sound);
  } else {
    entry = soundIndex_->Get(playType, *sound);
    if (!entry) {
      entry = new TSound(bufferIndex_->FindOrAdd(*sound), playType, *sound);
      soundIndex_->Put(entry, *sound);
    }
  }
  // The call captures the state and the entry by value, so both stay alive until it has run, even
  // if the indexes are cleared meanwhile.
  post(makeQueuedCall([state = state_, entry] { state->AddToPlayList(entry); }));
}

void TIvrAudioQueue::PlayRequested(TObject*, const TIvcNotification& notification) {
  if (shutDown_) return;
  auto* request = static_cast<TIvpSoundPlay*>(notification.Instance);
  if (!Running()) StartThread();
  Enqueue(request->Sound, request->PlayType);
  if (request->PlayType != TIvpSoundPlayType::Looping) return;
  // Only the latest loop request is watched. Deleting an older one no longer stops anything.
  release(loopRequestDeleted_);
  loopSound_.reset();
  // Enqueue may have shut the queue down, leaving soundIndex_ null; Running is then false and the
  // lookup below is not reached.
  if (!request->Sound || !Running()) return;
  loopSound_ = soundIndex_->Get(TIvpSoundPlayType::Looping, *request->Sound);
  // The loop lasts as long as its request exists: deleting the request calls StopLoop.
  TIvcSubscriptionBuilder::ForInstance(request)
      .On(&client_)
      .When(TIvcInstanceState::ivcInstanceDestroyed)
      .Sources(ivcSourceOtherClients)
      .Subscribe(TIvcNotificationHandler::bind<&TIvrAudioQueue::StopLoop>(this), loopRequestDeleted_);
}

void TIvrAudioQueue::StopLoop(TObject*, const TIvcNotification&) {
  release(loopRequestDeleted_);
  // Moved out, so loopSound_ is empty whether or not the thread still runs.
  IntrusivePtr<TSound> sound = std::move(loopSound_);
  if (!sound || !Running()) return;
  // The captured reference keeps the entry alive while the audio thread compares its address with
  // those in the list.
  post(makeQueuedCall([state = state_, sound] { state->RemoveFromPlayList(sound.get()); }));
}

void TIvrAudioQueue::SoundDeleted(TObject*, const TIvcNotification& notification) {
  // The indexes are gone after Shutdown.
  if (!soundIndex_) return;
  const auto& sound = *static_cast<TIvpSound*>(notification.Instance);
  // Entries still in the play list live on until the audio thread lets go of them.
  for (TIvpSoundPlayType playType : kPlayTypes)
    if (IntrusivePtr<TSound> entry = soundIndex_->Take(playType, sound)) entry->Sound = nullptr;
  // Taken out after the entries that share it; those still in the play list keep the buffer, and
  // so its samples, alive.
  if (IntrusivePtr<TBuffer> buffer = bufferIndex_->Take(sound)) buffer->Sound = nullptr;
}

void TIvrAudioQueue::release(TIvcSubscriptionId& id) {
  TIvcSubscriptionId::Unsubscribe(id, &client_);
}

void TIvrAudioQueue::Shutdown() {
  // Set first, so no new request is accepted while the rest is taken down. The destructor may come
  // here again after a failed post; the thread is then already gone and that step is skipped.
  shutDown_ = true;
  if (thread_) {
    if (state_) state_->StopEvent.set();
    endThread();
  }
  state_.reset();
  release(soundDeleted_);
  release(playRequested_);
  release(loopRequestDeleted_);
  // The thread has ended or been let go by now, so the main thread can drop its references;
  // entries a lingering thread still plays are held by that thread's own state.
  loopSound_.reset();
  soundIndex_.reset();
  bufferIndex_.reset();
}

} // namespace Ivra
