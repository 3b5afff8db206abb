// Native devices and their items.
#include <string>

#include <gtest/gtest.h>

#include "Frameworks/Core/Metadata/Validation.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Hardware/Conventional/Application/Devices.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Codes.h"
#include "Hardware/Application/DomainStore.h"

namespace Ivra {
namespace {

using testing_support::DomainStore;
using Code = TIvhStateCode;

// Counts the changes of one object that its client posted.
struct PostCounter {
  // The subscription binds its handler to the address of this object, so a counter has to stay
  // where it was constructed. Copying one would also leave two destructors giving back the same
  // id.
  PostCounter(TIvcStorageClient& client, TObject* object) : client_(client) {
    TIvcSubscriptionBuilder::ForInstance(object)
        .On(&client)
        .When(TIvcInstanceState::ivcInstanceChanged)
        .Subscribe(TIvcNotificationHandler::bind<&PostCounter::changed>(this), id_);
  }
  // Ends the subscription with the same client and id it was made with. Without this the client
  // would go on calling a handler on a counter that has left its scope.
  ~PostCounter() { TIvcContainerInfoRepository::Find(client_.classType())->Unsubscribe(&client_, id_); }
  void changed(TObject*, const TIvcNotification&) { ++count; }

  int count = 0;

private:
  TIvcStorageClient& client_;
  TIvcSubscriptionId id_;
};

// Reads an attribute as a user would see it: the metadata of the object's runtime class gives the
// attribute, GetValue fills the container, and the visualizer rewrites that container in place
// before its plain text is taken.
std::string shown(const DomainStore& store, TObject* object, std::string_view attribute) {
  const TIvcMetadataAttribute& a =
      store.storage.Catalogue().GetMetadataByInstanceClass(object->classType()).GetAttributeByName(attribute);
  TIvcDataContainer value;
  // GetValue takes a non-const client while the store is const here, hence the cast.
  a.GetValue(const_cast<TIvcStorageClient*>(&store.client), object, value);
  a.Visualizer().ToText(value);
  return value.ToText(TIvcTextMode::Plain);
}

TIvhNativeMcSourceState sourceState(std::uint8_t kind, std::int32_t index) { return TIvhNativeMcSourceState(kind, index); }

// Each test gets its own store and one device of type 577. The device initializer already uses the
// store, so the store has to be declared first.
struct Devices : ::testing::Test {
  DomainStore store;
  TIvhNativeDevice* device = store.add(TIvhNativeDevice::Create(&store.client, 577));

  // Creates an item under the device and inserts it within one change block. The client receives
  // the pointer by release(), and the raw pointer is kept for the test. An empty caption leaves
  // the item to name itself, as "Battery 1" for number 1.
  template <class T>
  T* item(std::int32_t number, std::string caption = {}) {
    T* made = nullptr;
    store.change([&] {
      auto object = TIvhNativeDeviceItem::Create<T>(store.client, device, std::move(caption), number);
      made = object.get();
      store.client.Insert(object.release());
    });
    return made;
  }
  // Each call is a change block of its own, so two calls with the same state are two separate
  // reports to the device.
  void apply(const TIvhNativeMcSourceState& state) {
    store.change([&] { device->ApplySourceStates(store.client, state); });
  }
};

TEST_F(Devices, TheCaptionFollowsTheTypeUntilAUserNamesTheDevice) {
  EXPECT_EQ(device->Caption, "Brivel Tarn");
  EXPECT_TRUE(device->Default);
  EXPECT_EQ(DeviceDescriptorTypeId(device->DeviceDescriptor()), 577);
  EXPECT_EQ(shown(store, device, "TypeId"), "Brivel Tarn");
  const TIvcMetadataAttribute& typeId =
      store.storage.Catalogue().GetMetadataByInstanceClass(&TIvhNativeDevice::classRecord).GetAttributeByName("TypeId");
  // Sets the type through the attribute, not through SetTypeId, and the caption has to follow on
  // this path too: 611 gives "Brivel Rilk".
  store.change([&] { typeId.SetValue(&store.client, device, TIvcDataContainer::Make<TIvcDataAccessorOrdinal16U>(611)); });
  EXPECT_EQ(device->Caption, "Brivel Rilk");
  // From here the caption is the user's. The next type change back to 577 must leave "Front door"
  // alone, while TypeCaption still shows the type's own name.
  store.change([&] { device->Caption = "Front door"; store.client.Post(device); });
  store.change([&] { device->SetTypeId(store.client, 577); });
  EXPECT_EQ(device->Caption, "Front door");
  EXPECT_EQ(shown(store, device, "TypeCaption"), "Brivel Tarn");
  // A caption typed into the type's field chooses the type.
  store.change([&] {
    typeId.Visualizer().SetText(&store.client, device, nullptr, TIvcDataContainer::Make<TIvcDataAccessorString>("Brivel Rilk"));
  });
  EXPECT_EQ(device->TypeId, 611);
}

TEST_F(Devices, FirmwareVersionAndDeviceStateFromTheStream) {
  // Before the first report there is no version, and the visualizer shows that as a question mark,
  // not as "0.0".
  EXPECT_EQ(shown(store, device, "FirmwareVersion"), "?");
  TIvhNativeMcSourceState state = sourceState(SembrikSource::kDevice, 0);
  // The flag marks Word as present. The high byte is the major number and the low byte the minor
  // one, so 0x0103 reads as 1.3.
  state.Flags |= TIvhNativeMcSourceState::ivhWord;
  state.Word = 0x0103;
  state.SetStateBit(SembrikState::kTrouble);
  apply(state);
  EXPECT_EQ(shown(store, device, "FirmwareVersion"), "1.3");
  // State is a pointer to a state object of the store, so this compares identity with the
  // catalogue's Trouble state.
  EXPECT_EQ(device->State, store.state(Code::Trouble));
}

TEST_F(Devices, BatteryVoltageIsComparedInMillivolts) {
  auto* battery = item<TIvhNativeDeviceItemBattery>(1);
  EXPECT_EQ(battery->Caption, "Battery 1");
  EXPECT_EQ(shown(store, battery, "Voltage"), "?");
  // Counting begins after the item was inserted, so the insertion itself is not in the numbers
  // below.
  PostCounter posts(store.client, battery);
  TIvhNativeMcSourceState state = sourceState(SembrikSource::kBattery, 0);  // index 0 is item 1
  state.Flags |= TIvhNativeMcSourceState::ivhValueA;
  // The report carries millivolts and the item keeps volts: 12500 / 1000 is 12.5, which a double
  // holds exactly, so the equality check below is sound.
  state.ValueA = 12500;
  apply(state);
  EXPECT_EQ(battery->Voltage, 12.5);
  EXPECT_EQ(shown(store, battery, "Voltage"), "12.500000 V");
  EXPECT_EQ(posts.count, 1);
  // The same 12500 again must post nothing, which leaves the count at 1. Of the two 12345 reports
  // that follow only the first is a change, so the final count is 2.
  apply(state);
  // 12.345 V is not exactly 12345 mV as a double; the same reading again still posts nothing.
  state.ValueA = 12345;
  apply(state);
  apply(state);
  EXPECT_EQ(posts.count, 2);
  EXPECT_EQ(shown(store, battery, "Voltage"), "12.345000 V");
}

TEST_F(Devices, BatteryLevelsFromTheStateSet) {
  auto* battery = item<TIvhNativeDeviceItemBattery>(1);
  using namespace SembrikState;
  // The first two rows fix the precedence: critical low beats low, and low beats trouble. The mask
  // then holds the winning code alone. An empty set is still a report, and it means the battery is
  // high.
  const struct {
    std::initializer_list<int> Elements;
    Code Shown;
  } cases[] = {{{kCriticalLow, kLow, kTrouble}, Code::BatteryCriticalLow},
               {{kLow, kTrouble}, Code::BatteryLow},
               {{kNormal}, Code::BatteryHigh},
               {{}, Code::BatteryHigh},
               {{kTamperViolation}, Code::TamperViolation}};
  for (const auto& c : cases) {
    // Index 1 reaches item 1 here, just as index 0 does in the voltage test.
    TIvhNativeMcSourceState state = sourceState(SembrikSource::kBattery, 1);
    // The flag is set by hand because the row without elements makes no SetStateBit call at all.
    state.Flags |= TIvhNativeMcSourceState::ivhStateSet;
    for (int e : c.Elements) state.SetStateBit(e);
    apply(state);
    // One battery goes through all rows, so equality of the whole mask also shows that the bits of
    // the row before were removed.
    EXPECT_EQ(battery->StateMask, StateBit(c.Shown)) << static_cast<int>(c.Shown);
  }
}

TEST_F(Devices, GsmSignalBands) {
  auto* gsm = item<TIvhNativeDeviceItemCommunicatorGsm>(1);
  // The rows sit on both sides of each limit: Top down to -74, Good from -75 to -84, Low from -85
  // to -94, Critical from -95 to -112. Both -113 and 0 count as no reading. The -60 row after -113
  // shows that the item leaves Unknown again.
  const struct {
    std::int32_t Dbm;
    std::int32_t Mask;
    const char* Text;
  } cases[] = {
      {-51, StateBit(Code::Top), "-51 dBm"},       {-74, StateBit(Code::Top), "-74 dBm"},
      {-75, StateBit(Code::Good), "-75 dBm"},      {-84, StateBit(Code::Good), "-84 dBm"},
      {-85, StateBit(Code::Low), "-85 dBm"},       {-94, StateBit(Code::Low), "-94 dBm"},
      {-95, StateBit(Code::Critical), "-95 dBm"},  {-112, StateBit(Code::Critical), "-112 dBm"},
      {-113, StateBit(Code::Unknown), "?"},        {-60, StateBit(Code::Top), "-60 dBm"},
      {0, StateBit(Code::Unknown), "?"},
  };
  for (const auto& c : cases) {
    store.change([&] { gsm->SetSignal(store.client, c.Dbm); });
    EXPECT_EQ(gsm->StateMask, c.Mask) << c.Dbm;
    EXPECT_EQ(shown(store, gsm, "Signal"), c.Text) << c.Dbm;
  }
  // With a trouble the level states go, the trouble stays.
  store.change([&] { gsm->SetSignal(store.client, -80); });
  // The last argument holds the bits to set. The trouble joins the Good level that -80 has just
  // given.
  store.change([&] { gsm->ChangeStateMask(store.client, 0, StateBit(Code::CommunicatorMediaTrouble)); });
  store.change([&] { gsm->SetSignal(store.client, -113); });
  // On its own -113 gives Unknown, as in the table above. Beside a trouble Unknown is not added,
  // so the trouble bit is all that remains.
  EXPECT_EQ(gsm->StateMask, StateBit(Code::CommunicatorMediaTrouble));
}

TEST_F(Devices, SrdSignalAndNoiseFromOneValue) {
  auto* srd = item<TIvhNativeDeviceItemCommunicatorSrd>(2);
  // ValueA packs two signed bytes, the signal low and the noise high. In 0xA0C0 the low byte is
  // 192 - 256 = -64 and the high byte 160 - 256 = -96. A signal byte of 0x80 means no reading, and
  // a noise byte of 0x00 or 0x80 shows as a question mark. The last row keeps its Top level
  // although its noise is unknown.
  const struct {
    std::int32_t ValueA;
    std::int32_t Mask;
    const char* Text;
  } cases[] = {
      {0xA0C0, StateBit(Code::Top), "-64/-96"},     {0xA0BF, StateBit(Code::Good), "-65/-96"},
      {0xA0B6, StateBit(Code::Good), "-74/-96"},    {0xA0B5, StateBit(Code::Low), "-75/-96"},
      {0xA098, StateBit(Code::Low), "-104/-96"},    {0xA097, StateBit(Code::Critical), "-105/-96"},
      {0x0080, StateBit(Code::Unknown), "?/?"},     {0x8000 | 0xC0, StateBit(Code::Top), "-64/?"},
  };
  for (const auto& c : cases) {
    TIvhNativeMcSourceState state = sourceState(SembrikSource::kSrd, 2);
    state.Flags |= TIvhNativeMcSourceState::ivhValueA;
    state.ValueA = c.ValueA;
    apply(state);
    EXPECT_EQ(srd->StateMask, c.Mask) << std::hex << c.ValueA;
    EXPECT_EQ(shown(store, srd, "SignalNoiseText"), c.Text) << std::hex << c.ValueA;
  }
}

TEST_F(Devices, ReportsForMissingItemsOrOtherKindsChangeNothing) {
  auto* tamper = item<TIvhNativeDeviceItemTamper>(1);
  // Number 2 has no tamper item, so this report finds no receiver.
  TIvhNativeMcSourceState state = sourceState(SembrikSource::kTamper, 2);
  state.SetStateBit(SembrikState::kTamperViolation);
  EXPECT_NO_THROW(apply(state));
  // Now the number matches the existing item but the kind does not. Both have to match before a
  // report is applied.
  state.SourceKind = SembrikSource::kCounter;
  state.SourceIndex = 1;
  EXPECT_NO_THROW(apply(state));
  EXPECT_EQ(tamper->StateMask, StateBit(Code::Unknown));
  // The same state with its kind put right does land, which shows that the earlier reports were
  // dropped for their address and not for their content.
  state.SourceKind = SembrikSource::kTamper;
  apply(state);
  EXPECT_EQ(tamper->State, store.state(Code::TamperViolation));
}

TEST_F(Devices, ResetClearsTheDeviceAndItsItems) {
  auto* gsm = item<TIvhNativeDeviceItemCommunicatorGsm>(1);
  auto* battery = item<TIvhNativeDeviceItemBattery>(1);
  // Gives the device and both items something to lose, so that the checks after the reset cannot
  // pass on initial values.
  store.change([&] {
    gsm->SetSignal(store.client, -70);
    battery->SetMillivolts(store.client, 13000);
    device->ChangeStateMask(store.client, 0, StateBit(Code::Trouble));
  });
  // Only the device is called, and it passes the reset on to its items. Signal and voltage go back
  // to 0, the value for no reading.
  store.change([&] { device->ResetState(store.client); });
  EXPECT_EQ(device->StateMask, StateBit(Code::Unknown));
  EXPECT_EQ(gsm->Signal, 0);
  EXPECT_EQ(gsm->StateMask, StateBit(Code::Unknown));
  EXPECT_EQ(battery->Voltage, 0);
}

TEST_F(Devices, ItemNumbersCaptionsAndTheirValidation) {
  auto* first = item<TIvhNativeDeviceItemRelay>(1);
  auto* named = item<TIvhNativeDeviceItemRelay>(2, "Siren");
  std::string full;
  // FullCaption writes into the caller's string: the device's caption, a slash, then the item's.
  first->FullCaption(full);
  EXPECT_EQ(full, "Brivel Tarn / Relay 1");
  const TIvcMetadataAttribute& id =
      store.storage.Catalogue().GetMetadataByInstanceClass(&TIvhNativeDeviceItemRelay::classRecord).GetAttributeByName("Id");
  // A generated caption follows the number, so "Relay 1" becomes "Relay 3".
  store.change([&] { id.SetValue(&store.client, first, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(3)); });
  EXPECT_EQ(first->Caption, "Relay 3");
  // Both relays now have number 3. Setting the value is not refused. The duplicate comes to light
  // only in the validation below, and the caption given by the user stays.
  store.change([&] { id.SetValue(&store.client, named, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(3)); });
  EXPECT_EQ(named->Caption, "Siren");
  TIvcMetadataValidationTree tree(&store.client, {});
  store.storage.Catalogue().GetMetadataByInstanceClass(&TIvhNativeDeviceItemRelay::classRecord)
      .ValidateInstance(&store.client, named, tree);
  const TIvcMetadataValidationMessage* message = tree.FindMessage(named, &id);
  // Has to be an ASSERT, because the next line dereferences the message.
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->Text, "Device item settings with specified order already exists");
}

TEST_F(Devices, DeletingAPhoneNumberRenumbersTheRest) {
  item<TIvhNativeDevicePhoneNumber>(1);
  auto* second = item<TIvhNativeDevicePhoneNumber>(2);
  auto* third = item<TIvhNativeDevicePhoneNumber>(3);
  EXPECT_EQ(third->Caption, "Number 3");
  // The pointer to the deleted number is not used after this block. The third number moves from 3
  // to 2, and its generated caption moves with it.
  store.change([&] { store.client.Delete(second); });
  EXPECT_EQ(third->Id, 2);
  EXPECT_EQ(third->Caption, "Number 2");
}

TEST(DeviceVisualizers, Texts) {
  // Each row needs a visualizer of its own, since the loop takes ownership of the pointer and
  // deletes it. A shared one would be deleted twice.
  const struct {
    TIvcMetadataAttributeVisualizer* Visualizer;
    TIvcDataContainer Value;
    const char* Text;
  } cases[] = {
      {new TIvhVisualizerDeviceFirmwareVersion, TIvcDataContainer::Make<TIvcDataAccessorOrdinal16U>(0x0103), "1.3"},
      {new TIvhVisualizerDeviceFirmwareVersion, TIvcDataContainer::Make<TIvcDataAccessorOrdinal16U>(0x0A00), "10.0"},
      {new TIvhVisualizerDeviceFirmwareVersion, TIvcDataContainer::Make<TIvcDataAccessorOrdinal16U>(0), "?"},
      {new TIvhVisualizerDeviceTypeId, TIvcDataContainer::Make<TIvcDataAccessorOrdinal16U>(0), "Unknown device"},
      {new TIvhVisualizerDeviceItemBatteryVoltage, TIvcDataContainer::Make<TIvcDataAccessorDouble>(0.0), "?"},
      {new TIvhVisualizerDeviceItemBatteryVoltage, TIvcDataContainer::Make<TIvcDataAccessorDouble>(-1.0), "?"},
      {new TIvhVisualizerCommunicatorGsmSignal, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(-113), "?"},
      {new TIvhVisualizerCommunicatorSrdSignal, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(-127), "-127 dBm"},
      {new TIvhVisualizerCommunicatorSrdSignal, TIvcDataContainer::Make<TIvcDataAccessorOrdinal32S>(-128), "?"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TIvcMetadataAttributeVisualizer> visualizer(c.Visualizer);
    // ToText rewrites its argument, and the rows are const, so it works on a copy.
    TIvcDataContainer value = c.Value;
    visualizer->ToText(value);
    EXPECT_EQ(value.ToText(TIvcTextMode::Plain), c.Text);
  }
}

} // namespace
} // namespace Ivra
