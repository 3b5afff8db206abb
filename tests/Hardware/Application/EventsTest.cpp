// States, event sources and events.
#include <string>

#include <gtest/gtest.h>

#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Hardware/Conventional/Application/Events.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Codes.h"
#include "Hardware/Application/DomainStore.h"

namespace Ivra {
namespace {

using testing_support::DomainStore;
using Code = TIvhStateCode;

// ORs the StateBit of each code together; an empty list gives 0, which NormalizeStateMask turns
// into Enabled.
std::int32_t bits(std::initializer_list<Code> codes) {
  std::int32_t mask = 0;
  for (Code c : codes) mask |= StateBit(c);
  return mask;
}

// Builds the set through SetStateBit of the native source state, so callers name elements and need
// not know how the set stores them. An empty list returns the set of a newly made state.
TIvhStateSet stateSet(std::initializer_list<int> elements) {
  TIvhNativeMcSourceState state;
  for (int e : elements) state.SetStateBit(e);
  return state.StateSet;
}

TEST(StateMask, Normalisation) {
  // Enabled holds only when nothing else does: Trouble with Enabled leaves Trouble, while 0 or
  // Unknown alone gives Enabled. Disabled removes the zone violation beside it, and Unknown gives
  // way to TestMode and Triggered, which both stay.
  const struct {
    std::int32_t In, Out;
  } cases[] = {
      {bits({Code::Trouble, Code::Enabled}), bits({Code::Trouble})},
      {bits({Code::Disabled, Code::ZoneViolation}), bits({Code::Disabled})},
      {bits({Code::Enabled}), bits({Code::Enabled})},
      {bits({Code::Unknown}), bits({Code::Enabled})},
      {0, bits({Code::Enabled})},
      {bits({Code::Unknown, Code::TestMode, Code::Triggered}), bits({Code::TestMode, Code::Triggered})},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeStateMask(c.In), c.Out) << std::hex << c.In;
}

TEST(StateMask, DeviceStateSetsMapToCodes) {
  using namespace SembrikState;
  // Elements and codes do not pair one to one: kZoneViolation and kAlarm share a bit, and kArmed
  // adds none, so that row ends as Enabled.
  const struct {
    const char* Name;
    TIvhStateSet Set;
    std::int32_t Mask;
  } cases[] = {
      {"zone violation reported twice sets it once", stateSet({kZoneViolation, kAlarm}), bits({Code::ZoneViolation})},
      {"normal wins over the rest", stateSet({kNormal, kTrouble}), bits({Code::Enabled})},
      {"empty is normal", stateSet({}), bits({Code::Enabled})},
      {"loop faults", stateSet({kLoopShort, kDoubleResistance, kLoopBreak}),
       bits({Code::LoopShort, Code::DoubleResistance, Code::LoopBreak})},
      {"tamper, trouble, media, password", stateSet({kTamperViolation, kTrouble, kMediaTrouble, kPasswordRequired}),
       bits({Code::TamperViolation, Code::Trouble, Code::CommunicatorMediaTrouble, Code::PasswordRequired})},
      {"triggered and discovery", stateSet({kTriggered, kModeEtherDiscovery}), bits({Code::Triggered, Code::EtherDiscovery})},
      {"unknown and operating normalise away", stateSet({kUnknown, kModeOperating}), bits({Code::Enabled})},
      {"an element without a code", stateSet({kArmed}), bits({Code::Enabled})},
  };
  TIvhEventSource source;
  for (const auto& c : cases) {
    // Each row restarts from Unknown, the mask a new source has, so no bits carry over from the
    // row before.
    std::int32_t mask = StateBit(Code::Unknown);
    source.StateBitsFromDevice(c.Set, mask);
    // Compared after normalising, so a leftover Unknown bit and an empty mask both count as
    // Enabled here.
    EXPECT_EQ(NormalizeStateMask(mask), c.Mask) << c.Name;
  }
}

TEST(EventSource, StartsUnknownAndShowsTheHighestPriorityState) {
  DomainStore store;
  TIvhEventSource* source = store.add(std::make_unique<TIvhEventSource>(&store.client, "Zone 1"));
  // The initial mask is not normalised: Unknown stays visible until the first report, although
  // NormalizeStateMask would make it Enabled.
  EXPECT_EQ(source->StateMask, StateBit(Code::Unknown));
  EXPECT_EQ(source->State, store.state(Code::Unknown));

  store.change([&] { source->ApplyStateSet(store.client, stateSet({SembrikState::kTrouble, SembrikState::kTamperViolation})); });
  EXPECT_EQ(source->StateMask, bits({Code::Trouble, Code::TamperViolation}));
  // The mask keeps both bits, but State points to a single state, and tamper violation outranks
  // trouble.
  EXPECT_EQ(source->State, store.state(Code::TamperViolation));
  EXPECT_EQ(source->StateMaskText(), "Trouble, Tamper violation");
  std::uint32_t color = 0, font = 0;
  // Starts as true so that the check below proves GetStateColors wrote it.
  bool flag = true;
  source->GetStateColors(color, font, flag);
  EXPECT_EQ(color, store.state(Code::TamperViolation)->BackgroundColor);
  EXPECT_FALSE(flag);

  // No state stands for Ether discovery alone: the source shows none.
  store.change([&] { source->ApplyStateSet(store.client, stateSet({SembrikState::kModeEtherDiscovery})); });
  // State can be null even after a report, so code that reads it must allow for that.
  EXPECT_EQ(source->State, nullptr);
}

TEST(EventSource, ModeWritesKeepOtherBitsAndReportsReplaceThem) {
  DomainStore store;
  TIvhEventSource* source = store.add(std::make_unique<TIvhEventSource>(&store.client, "Zone 1"));
  const TIvcMetadataAttribute& mode =
      store.storage.Catalogue().GetMetadataByInstanceClass(&TIvhEventSource::classRecord).GetAttributeByName("Mode");
  // Writes through the metadata attribute instead of the source itself, with the code boxed as an
  // unsigned byte, inside a store change.
  auto writeMode = [&](Code m) {
    store.change([&] {
      mode.SetValue(&store.client, source, TIvcDataContainer::Make<TIvcDataAccessorOrdinal8U>(static_cast<std::uint8_t>(m)));
    });
  };
  store.change([&] { source->ApplyStateSet(store.client, stateSet({SembrikState::kTrouble})); });
  writeMode(Code::Disabled);
  // Disabled stands alone: the Trouble bit reported just before is gone, in line with the
  // normalisation rule.
  EXPECT_EQ(source->StateMask, bits({Code::Disabled}));
  EXPECT_EQ(source->State, store.state(Code::Disabled));
  EXPECT_EQ(source->Mode(), 1);
  writeMode(Code::Enabled);
  EXPECT_EQ(source->StateMask, bits({Code::Enabled}));
  writeMode(Code::TestMode);
  EXPECT_EQ(source->Mode(), 12);
  // With 0 as the first mask, the second is added to what is there: TestMode stays and
  // ZoneViolation joins it. ApplyStateSet below replaces the mask instead.
  store.change([&] { source->ChangeStateMask(store.client, 0, bits({Code::ZoneViolation})); });
  EXPECT_EQ(source->StateMask, bits({Code::TestMode, Code::ZoneViolation}));
  // A report starts from nothing: the mode bit goes.
  store.change([&] { source->ApplyStateSet(store.client, stateSet({SembrikState::kZoneViolation})); });
  EXPECT_EQ(source->StateMask, bits({Code::ZoneViolation}));
  // With no mode bit left in the mask, Mode() falls back to 2, which the visualizer shows as
  // Enabled.
  EXPECT_EQ(source->Mode(), 2);

  TIvcDataContainer shown;
  mode.GetValue(&store.client, source, shown);
  // The visualizer turns the raw value into its display text inside the same container, so this
  // must come before the text is read.
  mode.Visualizer().ToText(shown);
  EXPECT_EQ(shown.ToText(TIvcTextMode::Plain), "Enabled");
}

TEST(Events, EveryPresenceFlagCombinationGivesItsFields) {
  DomainStore store;
  TIvhEventSource* source = store.add(std::make_unique<TIvhEventSource>(&store.client, "Device"));
  using R = TIvhNativeMcLogRecord;
  // The position here is the bit number in the combination, and the booleans below rely on it:
  // reordering this list means changing their masks too.
  const std::uint16_t flags[] = {R::ivhWord0, R::ivhWord3, R::ivhRecordIndex, R::ivhSerial, R::ivhItemNumber, R::ivhWord2};
  for (unsigned combination = 0; combination < 64; ++combination) {
    SCOPED_TRACE(combination);
    R r;
    r.EventCode = 0x03001615;  // three rows told apart by the area
    r.DateTime = 45000.5;
    // Every field is filled whatever the flags say, so a value that shows up without its flag is
    // caught.
    r.Word0 = 0x1234;
    r.Word3 = 2;
    r.RecordIndex = 77;
    r.Serial = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    r.ItemNumber = 9;
    r.Word2 = 5;
    r.ChannelKind = 1;
    r.Byte1 = 3;
    for (unsigned bit = 0; bit < 6; ++bit)
      if (combination & (1u << bit)) r.Flags |= flags[bit];
    // Combination 37 is 1 + 4 + 32: account, id and zone are present, area and serial are not. The
    // event then has Account 0x1234, Id 77, an empty Serial and the source "Alarm zone №5". Bit
    // 16, the item number, changes none of the fields checked.
    const bool account = combination & 1, area = combination & 2, id = combination & 4, serial = combination & 8,
               zone = combination & 32;
    TIvhEvent* event = nullptr;
    store.change([&] { event = source->CreateEvent(store.client, r); });
    // The checks below dereference the event, so a null has to end the test here.
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(store.client.Contains(event));
    // Only the low 16 bits of the record's 0x03001615 are kept as the event's code.
    EXPECT_EQ(event->Code, 0x1615);
    EXPECT_EQ(event->Issued, 45000.5);
    EXPECT_EQ(event->Account, account ? 0x1234 : 0);
    EXPECT_EQ(event->Id, id ? 77u : 0u);
    EXPECT_EQ(event->Serial, serial ? "00:1A:2B:3C:4D:5E" : "");
    // Kind and number have no presence flag, so the channel text is the same in all 64
    // combinations.
    EXPECT_EQ(event->ChannelText(), "GSM №3");
    EXPECT_EQ(event->Text, area ? "Alarm walk test by keyboard" : "Zone alarm walk test");
    // With the area flag the zone number comes from Word3, here 2; otherwise from Word2, here 5.
    // When neither is present, the placeholder stays in the text unreplaced.
    EXPECT_EQ(event->Source, area ? "Alarm zone №2" : zone ? "Alarm zone №5" : "Alarm zone №@[AlarmZoneNumber]");
    // Combination 34 has area and zone: Word3 names zone 2 in Source, and Word2 now names person 5
    // here.
    EXPECT_EQ(event->Aux, area ? (zone ? "Area person №5" : "Area person №@[AlarmZoneNumber]") : "");
    EXPECT_EQ(event->Color, 0xCDFAFFu);
  }
}

TEST(Events, ChannelTextAndCaptions) {
  // Numbers 0 and 255 both leave the number out. A kind without a name gives no word, but the
  // space before the number stays, as in " №4".
  const struct {
    std::uint8_t Kind, Number;
    const char* Text;
  } cases[] = {{1, 3, "GSM №3"}, {1, 255, "GSM"}, {2, 0, "GPRS"}, {2, 12, "GPRS №12"}, {0, 4, " №4"}, {7, 0, ""}};
  for (const auto& c : cases) {
    TIvhEvent event(0, 0, 0, {}, {}, c.Kind, c.Number);
    EXPECT_EQ(event.ChannelText(), c.Text);
  }
  DomainStore store;
  const TIvcMetadataClass& cls = store.storage.Catalogue().GetMetadataByInstanceClass(&TIvhEvent::classRecord);
  // The second word begins with the Cyrillic es, U+0441.
  EXPECT_EQ(cls.GetAttributeByName("Channel").Caption, "Communication \xD1\x81hannel");
  EXPECT_EQ(cls.GetAttributeByName("Code").Caption, "Event code");
  TIvhEvent event(0x1A2B, 0, 0x5959FF, "x", {}, 0, 0);
  std::uint32_t background = 0, text = 0;
  bool highlighted = false;
  // The row background comes from the event's own colour, so 0x5959FF passed to the constructor
  // must come back unchanged.
  cls.GetInstanceStyle(&store.client, &event, background, highlighted, text);
  EXPECT_EQ(background, 0x5959FFu);
  TIvcDataContainer code;
  cls.GetAttributeByName("Code").GetValue(&event, code);
  cls.GetAttributeByName("Code").Visualizer().ToText(code);
  EXPECT_EQ(code.ToText(TIvcTextMode::Plain), "1A2B");
}

} // namespace
} // namespace Ivra
