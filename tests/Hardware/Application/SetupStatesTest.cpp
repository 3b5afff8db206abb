/*
 * Runs the setup of hardware states against a fresh storage and compares what it creates with a
 * table written by hand, then checks the icon resources on their own. The fixture wraps a setup in
 * one client update, and a subscription made beforehand records the created instances in the order
 * they arrive. Rows are matched by position, so the order of the table counts as much as its
 * values. The icon test needs no storage: it walks the program's own catalogue and reads the
 * directory at the start of each icon.
 */
#include <gmock/gmock.h>

#include <vector>

#include "Frameworks/Application/Classes/Icons.h"
#include "Frameworks/Core/Rtl/Resources.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Hardware/Conventional/Application/Setups/States.h"
#include "Hardware/Application/DomainStore.h"

namespace Ivra::testing_support {
namespace {

struct SetupStates : ::testing::Test {
  SetupStates() : storage(makeDomainCatalogue()), client(storage, TIvcStorageClientMode::Ordinary, nullptr) {}

  // An exception from the setup cancels the update and goes on to the test, so the update opened
  // here is closed on both paths.
  void run(TIvaSetup& setup) {
    client.BeginUpdate();
    try {
      setup.Execute();
    } catch (...) {
      client.CancelUpdate();
      throw;
    }
    client.EndUpdate();
  }
  // Queries the client afresh on each call, so a count taken after a second run would show rows
  // added twice. The cast relies on the query selecting by TIvhState's class record.
  std::vector<TIvhState*> states() {
    std::vector<TIvhState*> result;
    for (TObject* object : TIvcQueryBuilder::Select(&TIvhState::classRecord).From(&client).ToArray())
      result.push_back(static_cast<TIvhState*>(object));
    return result;
  }

  // Must stay before the client, which is constructed from it. Members are destroyed in reverse,
  // so the client goes first.
  TIvcStorage storage;
  TIvcStorageClient client;
};

struct Row {
  const char* caption;
  int code;
  int priority;
  std::uint32_t background;
  std::uint32_t text;
  const char* icon;
};

// The catalogue as users see it, written out once more on its own.
constexpr Row kExpected[] = {
    {"Test mode", 12, 50, 0xFFFFE0, 0, "Ivra.Hardware.Application.State.Supervision"},
    {"Disabled", 1, 100, 0xFFF8F8, 0xA9A9A9, "Ivra.Hardware.Application.State.Disabled"},
    {"Unknown", 0, 200, 0xFFFFFF, 0, "Ivra.Hardware.Application.State.Unknown"},
    {"Enabled", 2, 300, 0xFFFFFF, 0, "Ivra.Hardware.Application.State.Normal"},
    {"Battery high", 14, 350, 0xFFFFFF, 0, "Ivra.Hardware.Application.State.BatteryHigh"},
    {"Battery low", 3, 800, 0x20000000, 0, "Ivra.Hardware.Application.State.BatteryLow"},
    {"Password required", 22, 850, 0x00FFFF, 0, "Ivra.Hardware.Application.State.PasswordRequired"},
    {"Communicator media trouble", 4, 900, 0x00FFFF, 0, "Ivra.Hardware.Application.State.CommunicationTrouble"},
    {"Triggered", 15, 920, 0x5959FF, 0, "Ivra.Hardware.Application.State.ButtonPressed"},
    {"Loop short", 10, 940, 0x5959FF, 0, "Ivra.Hardware.Application.State.InputShort"},
    {"Loop break", 9, 950, 0x5959FF, 0, "Ivra.Hardware.Application.State.InputBreak"},
    {"Double resistance", 11, 960, 0x5959FF, 0, "Ivra.Hardware.Application.State.InputDoubleResistance"},
    {"Trouble", 5, 1000, 0x00FFFF, 0, "Ivra.Hardware.Application.State.Trouble"},
    {"Critical trouble", 6, 1100, 0x00FFFF, 0, "Ivra.Hardware.Application.State.CriticalTrouble"},
    {"Tamper violation", 7, 1200, 0x6694FF, 0, "Ivra.Hardware.Application.State.TamperViolated"},
    {"Zone violation", 8, 1300, 0x5959FF, 0, "Ivra.Hardware.Application.State.ZoneViolated"},
    {"Turned off", 13, 1400, 0xB8B8D9, 0, "Ivra.Hardware.Application.State.TurnedOff"},
    {"Battery critical low", 16, 900, 0x00FFFF, 0, "Ivra.Hardware.Application.State.BatteryCritical"},
    {"Critical", 17, 900, 0xFFFFFF, 0, "Ivra.Hardware.Application.SignalLevel.Critical"},
    {"Low", 18, 800, 0xFFFFFF, 0, "Ivra.Hardware.Application.SignalLevel.Low"},
    {"Good", 19, 350, 0xFFFFFF, 0, "Ivra.Hardware.Application.SignalLevel.Good"},
    {"Top", 20, 300, 0xFFFFFF, 0, "Ivra.Hardware.Application.SignalLevel.Top"},
};

TEST_F(SetupStates, TheCatalogueIsPostedOnceWithItsColoursAndIcons) {
  std::vector<TObject*> posted;
  TIvcSubscriptionId id;
  // The handler is bound to this object and writes through its pointer, so both it and the vector
  // must live as long as the subscription can fire.
  struct Recorder {
    std::vector<TObject*>* posted;
    void created(TObject*, const TIvcNotification& notification) { posted->push_back(notification.Instance); }
  } recorder{&posted};
  // Subscribed before the setup runs, or the first creations would go unrecorded.
  TIvcSubscriptionBuilder::ForClass(&TIvhState::classRecord)
      .On(&client)
      .When(TIvcInstanceState::ivcInstanceCreated)
      .Subscribe(TIvcNotificationHandler::bind<&Recorder::created>(&recorder), id);

  const TClass classes[] = {&TIvhSetupStates::classRecord};
  TIvaSetup setup(&client, classes);
  run(setup);
  // Fatal on a mismatch, because the loop uses positions in the recorded list as indexes into
  // kExpected.
  ASSERT_EQ(posted.size(), std::size(kExpected));
  // The order is that of posting, not of priority: "Battery critical low" with 900 comes after
  // "Turned off" with 1400.
  for (std::size_t i = 0; i < posted.size(); ++i) {
    const Row& row = kExpected[i];
    const auto* state = static_cast<TIvhState*>(posted[i]);
    SCOPED_TRACE(row.caption);
    EXPECT_EQ(state->Caption, row.caption);
    EXPECT_EQ(state->StateCode, row.code);
    EXPECT_EQ(state->Priority, row.priority);
    EXPECT_EQ(state->BackgroundColor, row.background);
    EXPECT_EQ(state->TextColor, row.text);
    // Fatal, since the checks below dereference the icon.
    ASSERT_NE(state->Icon, nullptr);
    EXPECT_TRUE(client.Contains(state->Icon));
    const auto bytes = LoadResourceData(TIvcResourceModule::Program(), row.icon);
    EXPECT_EQ(state->Icon->Data, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  // A mask with only Ether discovery set matches no row.
  for (TIvhState* state : states()) EXPECT_NE(state->StateCode, static_cast<int>(TIvhStateCode::EtherDiscovery));

  // The same setup again runs nothing; a new setup would add the rows again.
  run(setup);
  // Both counts stay at 22: the query shows that no row is stored twice, the recorder that no
  // creation was announced.
  EXPECT_EQ(states().size(), std::size(kExpected));
  EXPECT_EQ(posted.size(), std::size(kExpected));
  TIvcSubscriptionId::Unsubscribe(id, &client);
}

// Every icon holds the three sizes the presentation picks among.
TEST(StateIcons, EachHoldsSixteenTwentyFourAndThirtyTwoPixels) {
  for (const TIvhStateCatalogueRow& row : kIvhStateCatalogue) {
    const auto bytes = LoadResourceData(TIvcResourceModule::Program(), row.Icon);
    // 54 bytes hold the 6-byte header and three 16-byte entries, which keeps the fixed offsets
    // below in range: the furthest byte read is 6 + 32 + 7 = 45.
    ASSERT_GE(bytes.size(), 6u + 3 * 16u) << row.Icon;
    // Two-byte numbers are put together low byte first, so the bytes 03 00 give 3. An icon starts
    // with a zero word, then type 1, then the number of images.
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 0);
    EXPECT_EQ(bytes[2] | bytes[3] << 8, 1);
    ASSERT_EQ(bytes[4] | bytes[5] << 8, 3) << row.Icon;
    constexpr int sizes[] = {16, 24, 32};
    for (int i = 0; i < 3; ++i) {
      // The entries start at bytes 6, 22 and 38. Byte 0 of an entry is the image's width in
      // pixels.
      const std::uint8_t* entry = bytes.data() + 6 + 16 * i;
      EXPECT_EQ(entry[0], sizes[i]) << row.Icon;
      EXPECT_EQ(entry[6] | entry[7] << 8, 32) << row.Icon;  // bits per pixel
    }
  }
}

} // namespace
} // namespace Ivra::testing_support
