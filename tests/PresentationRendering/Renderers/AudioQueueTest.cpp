// The audio queue between a presentation store and a recording sink: what
// the server's requests make play, in which order, and what stops them.
#include <map>
#include <string>

#include <gmock/gmock.h>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Rtl/ThreadLoop.h"
#include "Frameworks/Presentation/Classes/Catalogue.h"
#include "Frameworks/Presentation/Classes/Sounds.h"
#include "Frameworks/PresentationRendering/Renderers/AudioQueue.h"
#include "PresentationRendering/Support/LogCapture.h"
#include "PresentationRendering/Support/RecordingSink.h"
#include "PresentationRendering/Support/Waves.h"

namespace Ivra {
namespace {

using namespace Testing;
using Type = TIvpSoundPlayType;

// Requests enter the store through the server client, the queue watches through the host client,
// and the sinks write what they are given into a shared Recording. The tests read that recording,
// calling settle() first where the audio thread has to catch up.
class AudioQueue : public testing::Test {
protected:
  // Sound X holds a file whose samples are four bytes 'X'; sound N holds no
  // WAV file at all, sound I a file with a LIST chunk before its data.
  TIvpSound* sound(char name) {
    // One letter stands for one sound object until it is deleted, so queuing 'A' twice makes two
    // requests for the same sound.
    if (auto found = sounds.find(name); found != sounds.end()) return found->second;
    Bytes file;
    if (name == 'N')
      file = Bytes{'n', 'o', ' ', 'w', 'a', 'v', 'e'};
    else if (name == 'I')
      file = riff({chunk("fmt ", fmtBody({})), chunk("LIST", Bytes(5, 'i')), chunk("data", Bytes(4, 'I'))});
    else
      file = wave(Bytes(4, static_cast<std::uint8_t>(name)));
    auto* made = insert(std::make_unique<TIvpSound>(file));
    sounds[name] = made;
    return made;
  }

  // Only the latest request for a letter is remembered; an earlier one stays in the store but can
  // no longer be removed by its letter.
  TIvpSoundPlay* request(char name, Type type) {
    auto play = std::make_unique<TIvpSoundPlay>();
    play->Sound = sound(name);
    play->PlayType = type;
    TIvpSoundPlay* made = insert(std::move(play));
    requests[name] = made;
    return made;
  }

  template <class T>
  T* insert(std::unique_ptr<T> object) {
    // The raw pointer is taken first because release() empties the unique_ptr when the object is
    // handed to the store. Each insert is an update of its own, so requests reach the queue one at
    // a time.
    T* raw = object.get();
    server.BeginUpdate();
    server.Insert(object.release());
    server.EndUpdate();
    return raw;
  }

  void remove(TObject* object) {
    server.BeginUpdate();
    server.Delete(object);
    server.EndUpdate();
  }

  // Runs a call on the audio thread and waits for it.
  void sync() {
    // Without a running thread there is nobody to run the call. A failed ASSERT leaves only this
    // helper, not the test that called it.
    ASSERT_TRUE(queue->Running());
    Event ran;
    ASSERT_TRUE(QueueApc(makeQueuedCall([&ran] { ran.set(); }), queue->Thread(), false));
    // Gives the audio thread up to five seconds, so a thread that hangs fails the test instead of
    // blocking it for good.
    ASSERT_EQ(waitForSingle(ran, false, 5000), 0);
  }
  // Everything the audio thread was given or told before has been handled:
  // the first call runs at the latest in the wait that sees the events
  // already set, the second only after the thread has acted on them.
  void settle() {
    sync();
    sync();
  }

  // The sounds started so far, "~" after a loop's.
  [[nodiscard]] std::string started() const {
    // The first byte is enough to name a sound, since the sample bytes made by sound() all repeat
    // its letter. A queued A followed by a loop L reads "AL~"; a start without samples would show
    // as '?'.
    std::string text;
    for (const Recording::Played& played : recording->Plays()) {
      text += played.Bytes.empty() ? '?' : static_cast<char>(played.Bytes[0]);
      if (played.Loop) text += '~';
    }
    return text;
  }

  LogCapture log;
  TIvcStorage storage{BuildPresentationCatalogue()};
  TIvcStorageClient server{storage, TIvcStorageClientMode::Reactional, nullptr};
  TIvcStorageClient host{storage, TIvcStorageClientMode::Ordinary, nullptr};
  // Shared between the test and the sink factory, so what was played can still be read after the
  // queue has gone.
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  std::map<char, TIvpSound*> sounds;
  std::map<char, TIvpSoundPlay*> requests;
  // Declared last and therefore destroyed first, while the host client, the storage and the
  // recording it works with still exist.
  std::unique_ptr<TIvrAudioQueue> queue = std::make_unique<TIvrAudioQueue>(host, RecordingSinkFactory(recording));
};

TEST_F(AudioQueue, PlayTypesDecideWhatPlaysAndWhen) {
  struct Step {
    enum Kind { Request, Finish, DeleteRequest, DeleteSound } kind;
    char sound = 0;
    // Read only for Request steps; the other kinds leave it at its default.
    Type type = Type::Queued;
  };
  auto req = [](char s, Type t) { return Step{Step::Request, s, t}; };
  const Step finish{Step::Finish};
  auto dropRequest = [](char s) { return Step{Step::DeleteRequest, s}; };
  auto dropSound = [](char s) { return Step{Step::DeleteSound, s}; };
  // In the case expecting "L~QL~", L starts as a loop, Q interrupts it, Finish ends Q and L starts
  // again, and deleting L's request silences it, so nothing plays at the end. In the case
  // expecting "AC", B waits behind A until C takes its place, so the first Finish starts C.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* started;
    bool playing;  // at the end
  } cases[] = {
      {"queued sounds play in order", {req('A', Type::Queued), req('B', Type::Queued), req('C', Type::Queued),
                                       finish, finish, finish}, "ABC", false},
      {"the same sound queued twice plays twice", {req('A', Type::Queued), req('A', Type::Queued), finish, finish},
       "AA", false},
      {"of the newest-only sounds waiting behind a queued one, the last plays",
       {req('A', Type::Queued), req('B', Type::NewestOnly), req('C', Type::NewestOnly), finish, finish}, "AC", false},
      {"a newest-only sound interrupts another", {req('A', Type::NewestOnly), req('B', Type::NewestOnly), finish},
       "AB", false},
      {"a queued sound interrupts a newest-only one and the interrupted one is gone",
       {req('A', Type::NewestOnly), req('B', Type::Queued), finish}, "AB", false},
      {"a loop plays on until its request is deleted",
       {req('L', Type::Looping), finish, finish, dropRequest('L')}, "L~", false},
      {"a queued sound interrupts a loop, which comes back after it",
       {req('L', Type::Looping), req('Q', Type::Queued), finish, dropRequest('L')}, "L~QL~", false},
      {"a loop whose request goes while it waits behind a queued sound does not come back",
       {req('L', Type::Looping), req('Q', Type::Queued), dropRequest('L'), finish}, "L~Q", false},
      {"a loop stops when its sound is deleted, taking its request along",
       {req('L', Type::Looping), dropSound('L')}, "L~", false},
      {"a second loop takes the first one's place",
       {req('L', Type::Looping), req('M', Type::Looping), dropRequest('M')}, "L~M~", false},
      {"a when-idle sound plays when nothing does", {req('W', Type::WhenIdle), finish}, "W", false},
      {"a when-idle sound is dropped while anything plays", {req('A', Type::Queued), req('W', Type::WhenIdle), finish},
       "A", false},
      {"a when-idle sound is dropped while a loop plays",
       {req('L', Type::Looping), req('W', Type::WhenIdle), finish}, "L~", true},
      {"a queued sound interrupts a when-idle one", {req('W', Type::WhenIdle), req('A', Type::Queued), finish}, "WA",
       false},
      {"a waiting sound whose sound object is deleted still plays",
       {req('A', Type::Queued), req('B', Type::Queued), dropSound('B'), finish, finish}, "AB", false},
      {"a file without data plays nothing and the queue goes on",
       {req('N', Type::Queued), req('A', Type::Queued), finish}, "A", false},
      {"a loop of a file without data does not come round", {req('N', Type::Looping), req('A', Type::Queued), finish},
       "A", false},
      {"a file with a LIST chunk plays its samples", {req('I', Type::Queued), finish}, "I", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh recording, and with it a new queue, because the sink factory is bound
    // to the recording it was made with.
    recording = std::make_shared<Recording>();
    queue = std::make_unique<TIvrAudioQueue>(host, RecordingSinkFactory(recording));
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::Request: request(step.sound, step.type); break;
        case Step::Finish: recording->Finish(); break;
        case Step::DeleteRequest: remove(requests.at(step.sound)); break;
        case Step::DeleteSound:
          remove(sounds.at(step.sound));
          // Forgotten here so that the cleanup after the case does not delete the same object a
          // second time.
          sounds.erase(step.sound);
          break;
      }
      // Each step is fully handled before the next. Otherwise a Finish could arrive before the
      // sound it should end has started, and the result would depend on timing.
      settle();
    }
    EXPECT_EQ(started(), c.started);
    EXPECT_EQ(recording->Playing(), c.playing);
    // The queue goes before the sounds do, so the deletions that follow are cleanup only and
    // cannot affect playback. Only sounds are removed explicitly; as one of the cases states,
    // deleting a sound takes its request along.
    queue.reset();
    for (auto& [name, made] : sounds) remove(made);
    sounds.clear();
    requests.clear();
  }
}

TEST_F(AudioQueue, SamplesAndFormatReachTheSinkAsTheFileDeclaresThem) {
  // All six bytes differ, so lost, repeated or reordered samples would show.
  const Bytes samples{1, 2, 3, 4, 5, 6};
  auto play = std::make_unique<TIvpSoundPlay>();
  play->Sound = insert(std::make_unique<TIvpSound>(
      riff({chunk("fmt ", fmtBody({.channels = 1, .rate = 22050, .bits = 8})), chunk("data", samples)})));
  insert(std::move(play));
  // Playback starts on another thread, so the test waits for the first start; the ASSERT also
  // guards the plays[0] accesses below.
  ASSERT_TRUE(recording->WaitForStarts(1));
  const auto plays = recording->Plays();
  EXPECT_EQ(plays[0].Bytes, samples);
  // The members are rate, channels and bits, in that order.
  EXPECT_EQ(plays[0].Format, (TIvrWaveFormat{22050, 1, 8}));
  EXPECT_FALSE(plays[0].Loop);
}

TEST_F(AudioQueue, RefusedFilesAndFailingDevicesAreLoggedAndSkipped) {
  request('N', Type::Queued);
  // Lets the unreadable file be dealt with first, so its log record comes before the one for the
  // failing device.
  settle();
  // Affects one start only: A is refused and leaves no entry among the plays, then B starts
  // normally.
  recording->RefuseNextStart("no device");
  request('A', Type::Queued);
  request('B', Type::Queued);
  settle();
  EXPECT_EQ(started(), "B");
  const auto records = log.Take();
  // An ASSERT, because the checks below index both records.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "Sound cannot be played");
  EXPECT_EQ(records[0].argument, "not a RIFF file of form WAVE");
  EXPECT_EQ(records[1].message, "Audio subsystem failure: no device");
  EXPECT_EQ(records[1].severity, 2);
}

TEST_F(AudioQueue, OnlyARequestStartsTheThreadAndShutdownEndsEverything) {
  // Handed over directly before any request, a sound finds no thread.
  queue->Enqueue(sound('A'), Type::Queued);
  // The sound is dropped, not kept for later: the order checked further down is "BA", with no
  // extra A from this call.
  EXPECT_FALSE(queue->Running());
  request('B', Type::Queued);
  ASSERT_TRUE(queue->Running());
  queue->Enqueue(sound('A'), Type::Queued);
  settle();
  recording->Finish();
  settle();
  EXPECT_EQ(started(), "BA");

  // Taken before the shutdown so that the thread's end can still be checked through it afterwards.
  const ThreadHandle thread = queue->Thread();
  queue->Shutdown();
  // tryAcquire() without a timeout does not wait, so the thread must already have ended when
  // Shutdown returns.
  EXPECT_TRUE(thread->finished() || thread->ended().tryAcquire());
  EXPECT_FALSE(queue->Running());
  // The thread's player stopped what played on its way out.
  EXPECT_FALSE(recording->Playing());
  // After a shutdown neither a new request nor a direct Enqueue brings the thread back, and the
  // list of started sounds stays as it was.
  request('C', Type::Queued);
  queue->Enqueue(sound('C'), Type::Queued);
  EXPECT_FALSE(queue->Running());
  EXPECT_EQ(started(), "BA");
}

TEST_F(AudioQueue, RequestsOfOtherClientsOnlyReachTheQueue) {
  // The host's own client inserting a request is the renderer talking to
  // itself: nothing plays.
  auto play = std::make_unique<TIvpSoundPlay>();
  // The sound itself still goes in through the server client; only the play request comes from the
  // host's own.
  play->Sound = sound('A');
  host.BeginUpdate();
  host.Insert(play.release());
  host.EndUpdate();
  // Checking the thread is enough, because a request that reached the queue would have started it.
  EXPECT_FALSE(queue->Running());
}

} // namespace
} // namespace Ivra
