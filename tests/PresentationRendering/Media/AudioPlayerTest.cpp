// The player between the audio thread and a sink: silence for nothing to
// play, one buffer at a time, and no wait without an end.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>

#include "Frameworks/Core/Rtl/ThreadLoop.h"
#include "Frameworks/PresentationRendering/Media/AlsaSink.h"
#include "Frameworks/PresentationRendering/Media/AudioPlayer.h"
#include "PresentationRendering/Support/LogCapture.h"
#include "PresentationRendering/Support/RecordingSink.h"

namespace Ivra {
namespace {

using namespace Testing;
using namespace std::chrono_literals;

TIvrWaveSamplesPtr samples(std::vector<std::uint8_t> bytes, TIvrWaveFormat format = {44100, 2, 16}) {
  return std::make_shared<const TIvrWaveSamples>(TIvrWaveSamples{format, std::move(bytes)});
}

TEST(AudioPlayer, NothingToPlayIsDoneAtOnceWithoutTheDevice) {
  auto recording = std::make_shared<Recording>();
  Event done;
  TIvrAudioPlayer player(std::make_unique<RecordingSink>(recording), done);
  player.Play(nullptr, false);
  EXPECT_TRUE(done.tryAcquire());
  player.Play(samples({}), true);
  EXPECT_TRUE(done.tryAcquire());
  EXPECT_TRUE(recording->Plays().empty());
  EXPECT_FALSE(player.Busy());
}

TEST(AudioPlayer, ABufferIsBusyUntilItsDoneReportAndOnlyThenTheNextPlays) {
  auto recording = std::make_shared<Recording>();
  Event done;
  TIvrAudioPlayer player(std::make_unique<RecordingSink>(recording), done);
  auto first = samples({1, 2, 3, 4});
  player.Play(first, false);
  EXPECT_TRUE(player.Busy());
  EXPECT_FALSE(done.tryAcquire());
  // The report comes from another thread, as a device's does.
  std::thread device([&] { recording->Finish(); });
  device.join();
  EXPECT_FALSE(player.Busy());
  EXPECT_TRUE(done.tryAcquire());

  auto second = samples({5, 6, 7, 8});
  player.Play(second, true);
  // Letting go of another buffer does not stop this one; letting go of it does.
  player.ReleaseIfCurrent(first.get());
  EXPECT_TRUE(recording->Playing());
  player.ReleaseIfCurrent(second.get());
  EXPECT_FALSE(recording->Playing());
  EXPECT_FALSE(player.Busy());
  EXPECT_TRUE(done.tryAcquire());
  ASSERT_EQ(recording->Plays().size(), 2u);
  EXPECT_TRUE(recording->Plays()[1].Loop);
}

TEST(AudioPlayer, ADeviceThatRefusesRaisesAndLeavesThePlayerIdle) {
  auto recording = std::make_shared<Recording>();
  Event done;
  TIvrAudioPlayer player(std::make_unique<RecordingSink>(recording), done);
  recording->RefuseNextStart("busy");
  EXPECT_THROW(
      try { player.Play(samples({1, 2, 3, 4}), false); } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Audio subsystem failure: busy");
        throw;
      },
      Exception);
  EXPECT_FALSE(player.Busy());
  EXPECT_FALSE(done.tryAcquire());
}

TEST(AudioPlayer, ADeviceThatNeverStopsIsGivenUpOnAndLogged) {
  LogCapture log;
  auto recording = std::make_shared<Recording>();
  Event done;
  {
    TIvrAudioPlayer player(std::make_unique<RecordingSink>(recording), done, 50ms);
    player.Play(samples({1, 2, 3, 4}), false);
    recording->IgnoreStops();
    // A second buffer while the first never ends: refused, not waited for forever.
    EXPECT_THROW(player.Play(samples({5, 6, 7, 8}), false), Exception);
  }
  const auto records = log.Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Media player destroy wait timeout");
  EXPECT_EQ(records[0].severity, 1);
}

// ALSA's "null" device takes samples without any hardware, so the program's
// own output runs here end to end.
TEST(AlsaSink, PlaysBuffersAndLoopsUntilStoppedOnTheNullDevice) {
  Event done;
  TIvrAudioPlayer player(CreateAlsaSink("null"), done);
  player.Play(samples(std::vector<std::uint8_t>(4 * 441, 0)), false);
  ASSERT_EQ(waitForSingle(done, false, 5000), 0);
  EXPECT_FALSE(player.Busy());

  player.Play(samples(std::vector<std::uint8_t>(400, 0x80), {8000, 1, 8}), true);
  EXPECT_EQ(waitForSingle(done, false, 200), kWaitTimeout) << "a loop ended by itself";
  player.Stop();
  ASSERT_EQ(waitForSingle(done, false, 5000), 0);
  EXPECT_FALSE(player.Busy());
}

TEST(AlsaSink, AMissingDeviceRaisesWithItsReason) {
  Event done;
  TIvrAudioPlayer player(CreateAlsaSink("ivra-no-such-device"), done);
  try {
    player.Play(samples({1, 2, 3, 4}), false);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_THAT(e.what(), testing::StartsWith("Audio subsystem failure: "));
  }
  EXPECT_FALSE(player.Busy());
}

} // namespace
} // namespace Ivra
