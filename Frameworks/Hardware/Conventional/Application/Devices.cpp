/*
 * Turns source states reported for a device into stored properties and state bits of the device
 * and its items, and describes those classes to the metadata catalogue. ApplySourceStates takes
 * one report, handles it on the device itself or finds the item by class and number, applies the
 * state set and then hands the value to the item's setter. The setters skip unchanged readings,
 * store new ones and post the item; for the two communicators they also derive a level state from
 * the signal. A reading of 0 stands for unknown and is shown as a question mark. Captions that
 * still equal the generated default follow a change of type or number, while edited ones stay.
 */
#include "Frameworks/Hardware/Conventional/Application/Devices.h"

#include <cmath>

#include <fmt/format.h>

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/LookupEditors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Codes.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Native.Application.Devices";

using Code = TIvhStateCode;

// Metadata callbacks get the container as a plain TObject; the class is asserted first because the
// static_cast itself checks nothing.
TIvcStorageAbstractClient& storageClient(TObject* container) {
  IVC_ASSERT(container && container->inheritsFrom(&TIvcStorageClient::classRecord));
  return *static_cast<TIvcStorageAbstractClient*>(container);
}

void replaceText(TIvcDataContainer& value, std::string text) {
  value = TIvcDataContainer::Make<TIvcDataAccessorString>(std::move(text));
}

// A signal level and the state it shows: the floor of each band, in dBm.
struct SignalBands {
  // The reading that means no reception; applySignalState treats it like 0 instead of ranking it
  // as Critical.
  std::int32_t NoSignal;  // besides 0
  // Exclusive, unlike the two floors below it: a level equal to TopAbove is still Good.
  std::int32_t TopAbove;
  std::int32_t GoodFrom;
  std::int32_t LowFrom;   // below it, Critical
};
// For GSM, -74 is Top, -75 and -84 are Good, -85 and -94 are Low, and -95 is Critical.
constexpr SignalBands kGsmBands{-113, -75, -84, -94};
// For SRD, -64 is Top, -65 and -74 are Good, -75 and -104 are Low, and -105 is Critical.
constexpr SignalBands kSrdBands{-128, -65, -74, -104};

// The level bits exclude one another: applySignalState clears this whole group apart from the one
// it sets.
constexpr std::int32_t kLevels =
    StateBit(Code::Critical) | StateBit(Code::Low) | StateBit(Code::Good) | StateBit(Code::Top);
// States that must survive the loss of the signal; while one of them is set, the item is not reset
// as a whole.
constexpr std::int32_t kTroubles = StateBit(Code::CommunicatorMediaTrouble) | StateBit(Code::Trouble) |
                                   StateBit(Code::CriticalTrouble) | StateBit(Code::PasswordRequired);

// Maps a reading to one of four level states. The caller stores the reading first and posts the
// item afterwards.
void applySignalState(TIvhNativeDeviceItem& item, TIvcStorageAbstractClient& client, std::int32_t level,
                      const SignalBands& bands) {
  Code shown;
  if (level == 0 || level == bands.NoSignal) {
    // With a trouble standing, only the level bits and Enabled are cleared, so the trouble stays
    // visible. Otherwise the event source's reset is called by its qualified name, because the
    // communicator's own ResetState would also zero the reading that SetSignal has just stored.
    if (item.StateMask & kTroubles)
      item.ChangeStateMask(client, kLevels | StateBit(Code::Enabled), 0);
    else
      item.TIvhEventSource::ResetState(client);
    return;
  }
  // Tested from the strongest band down, so each branch may rely on the level having failed the
  // ones above. A GSM level of -80 is not above -75 but is at least -84, hence Good.
  if (level > bands.TopAbove)
    shown = Code::Top;
  else if (level >= bands.GoodFrom)
    shown = Code::Good;
  else if (level >= bands.LowFrom)
    shown = Code::Low;
  else
    shown = Code::Critical;
  // Clears the other three levels and sets the chosen one in a single change, which leaves bits
  // outside kLevels alone.
  item.ChangeStateMask(client, kLevels & ~StateBit(shown), StateBit(shown));
}

// The floor is the lowest level still written as a number; 0 and anything below the floor become a
// question mark.
std::string levelText(std::int32_t level, std::int32_t floor) {
  return level != 0 && level >= floor ? fmt::format("{}", level) : "?";
}

// ---------------------------------------------------------------- metadata callbacks

void setTypeId(TObject* container, TObject* instance, const TIvcDataContainer& value) {
  static_cast<TIvhNativeDevice*>(instance)->SetTypeId(storageClient(container),
                                                      static_cast<std::uint16_t>(value.AsInteger()));
}

void getTypeCaption(TObject*, TObject* instance, TIvcDataContainer& value) {
  std::string text;
  static_cast<TIvhNativeDevice*>(instance)->TypeCaption(text);
  replaceText(value, std::move(text));
}

// Flag 0 only looks the descriptor up again from TypeId, as the descriptor is not among the
// attributes registered below. Any other flag gives the device its default caption, replacing a
// different one. CreateItems comes last in both cases, when the descriptor and caption are
// settled.
void initializeDevice(TObject* container, TObject* instance, std::uint8_t flag) {
  auto* device = static_cast<TIvhNativeDevice*>(instance);
  auto& client = storageClient(container);
  if (flag == 0) {
    device->Descriptor = FindDeviceDescriptorByTypeId(device->TypeId);
  } else {
    std::string caption;
    device->DefaultCaption(caption);
    if (device->Caption != caption) {
      device->Caption = std::move(caption);
      client.Modified(device);
    }
  }
  device->CreateItems(&client);
}

void registerDeviceAttributes(TIvcMetadataClass& cls) {
  using D = TIvhNativeDevice;
  // The editor's range ends at 65534, one below the largest value the 16-bit field can hold.
  auto& account = TIvcMetadataAttribute::Create(cls, "Account", TIvcMetadataAttributeAccessorDirect::Create(&D::Account),
                                                &TIvcDataAccessorOrdinal16U::Instance, 0,
                                                std::make_unique<TIvcMetadataAttributeVisualizerInteger>(false, true));
  account.Caption = "Account";
  // 0 is no account at all: a new device, a template (which carries none), a
  // device that never reported one. It is no invalid value, or every edit of
  // the device would be refused for a field the user may never have seen.
  TIvcMetadataAttributeEditorStatic::Create(
      account, cls,
      TIvcEditorIntegerLine::CreateRange(0, 65534, &TIvcDataAccessorOrdinal16U::Instance, nullptr, nullptr, false),
      nullptr);
  TIvcMetadataAttribute::CreateBoolean(cls, "Default", TIvcMetadataAttributeAccessorDirect::Create(&D::Default)).Caption =
      "Factory settings";
  TIvcMetadataAttribute::Create(cls, "FirmwareVersion", TIvcMetadataAttributeAccessorDirect::Create(&D::FirmwareVersion),
                                &TIvcDataAccessorOrdinal16U::Instance, 0,
                                std::make_unique<TIvhVisualizerDeviceFirmwareVersion>())
      .Caption = "Firmware version";
  TIvcMetadataAttribute::Create(cls, "Serial", TIvcMetadataAttributeAccessorDirect::Create(&D::Serial),
                                &TIvcDataAccessorString::Instance)
      .Caption = "Serial #";
  // Writes go through setTypeId rather than straight into the field, so that the descriptor and a
  // default caption change along with the code.
  TIvcMetadataAttribute::Create(
      cls, "TypeId",
      TIvcMetadataAttributeAccessorDirect::Create(&D::TypeId, TIvcMetadataAttributeSetter::bind<&setTypeId>()),
      &TIvcDataAccessorOrdinal16U::Instance, 0, std::make_unique<TIvhVisualizerDeviceTypeId>())
      .Caption = "Type code";
  // Computed from the descriptor on each read; no field stands behind it and no setter is given.
  TIvcMetadataAttribute::Create(
      cls, "TypeCaption",
      TIvcMetadataAttributeAccessorCalculated::Create(TIvcMetadataAttributeGetter::bind<&getTypeCaption>()),
      &TIvcDataAccessorString::Instance)
      .Caption = "Type";
}

// SetNumber changes the number and perhaps the caption in memory, the post follows with both in
// place, and NumberChanged runs last so that an override sees the finished item. Setting the same
// number does nothing.
void setItemId(TObject* container, TObject* instance, const TIvcDataContainer& value) {
  auto& client = storageClient(container);
  auto* item = static_cast<TIvhNativeDeviceItem*>(instance);
  const auto number = static_cast<std::int32_t>(value.AsInteger());
  if (number == item->Id) return;
  item->SetNumber(number, client);
  client.Post(item);
  item->NumberChanged(client);
}

// Looks for another item of this item's class, on the same device, with the same number. Since the
// class is part of the query, input 1 and relay 1 may stand side by side. The item itself must be
// excluded, or it would match its own number; the message stays untouched when the number is free.
void validateItemId(TObject* container, TObject* instance, std::string& message) {
  auto* item = static_cast<TIvhNativeDeviceItem*>(instance);
  const auto self = TIvcScriptExpressionBuilder::Instance();
  const TObject* other =
      TIvcQueryBuilder::Select(item->classType())
          .From(container)
          .Where(TIvcScriptPredicateBuilder::And(
              TIvcScriptPredicateBuilder::And(self.NotEqualsInstance(item), self.Attribute("Device").EqualsInstance(item->Device)),
              self.Attribute("Id").EqualsInteger(item->Id)))
          .First();
  if (other) message = "Device item settings with specified order already exists";
}

// Acts on flag 1 alone, where the item receives a default caption if it has none.
void initializeItem(TObject* container, TObject* instance, std::uint8_t flag) {
  if (flag == 1) static_cast<TIvhNativeDeviceItem*>(instance)->Initialize(storageClient(container));
}

void registerItemAttributes(TIvcMetadataClass& cls) {
  // The queries in this file that gather a device's items filter on this attribute by the name
  // "Device", so the name must change in all of them together.
  TIvcMetadataObjectAttribute::Create(cls, "Device",
                                      TIvcMetadataAttributeAccessorDirect::Create(&TIvhNativeDeviceItem::Device),
                                      &TIvhNativeDevice::classRecord, TIvcReferenceKind::OwnerSide, ivcAttributeOptional)
      .Caption = "Device settings";
  // Also named in queries: validateItemId and ApplySourceStates match on "Id", and
  // phoneNumberDeleted sorts by it.
  auto& id = TIvcMetadataAttribute::Create(
      cls, "Id",
      TIvcMetadataAttributeAccessorDirect::Create(&TIvhNativeDeviceItem::Id, TIvcMetadataAttributeSetter::bind<&setItemId>()),
      &TIvcDataAccessorOrdinal32S::Instance);
  id.Caption = "#";
  TIvcMetadataAttributeValidation::Create(id, cls, TIvcMetadataAttributeValidation::TValidator::bind<&validateItemId>());
}

void registerBatteryAttributes(TIvcMetadataClass& cls) {
  // Held in volts, although the device reports millivolts; SetMillivolts converts.
  TIvcMetadataAttribute::Create(cls, "Voltage",
                                TIvcMetadataAttributeAccessorDirect::Create(&TIvhNativeDeviceItemBattery::Voltage),
                                &TIvcDataAccessorDouble::Instance, 0,
                                std::make_unique<TIvhVisualizerDeviceItemBatteryVoltage>())
      .Caption = "Voltage";
}

void registerGsmAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Signal",
                                TIvcMetadataAttributeAccessorDirect::Create(&TIvhNativeDeviceItemCommunicatorGsm::Signal),
                                &TIvcDataAccessorOrdinal32S::Instance, 0,
                                std::make_unique<TIvhVisualizerCommunicatorGsmSignal>())
      .Caption = "Signal level";
}

void getSignalNoiseText(TObject*, TObject* instance, TIvcDataContainer& value) {
  replaceText(value, static_cast<TIvhNativeDeviceItemCommunicatorSrd*>(instance)->SignalNoiseText());
}

void registerSrdAttributes(TIvcMetadataClass& cls) {
  using S = TIvhNativeDeviceItemCommunicatorSrd;
  TIvcMetadataAttribute::Create(cls, "Noise", TIvcMetadataAttributeAccessorDirect::Create(&S::Noise),
                                &TIvcDataAccessorOrdinal32S::Instance, 0,
                                std::make_unique<TIvhVisualizerCommunicatorSrdSignal>())
      .Caption = "Noise level";
  TIvcMetadataAttribute::Create(cls, "Signal", TIvcMetadataAttributeAccessorDirect::Create(&S::Signal),
                                &TIvcDataAccessorOrdinal32S::Instance, 0,
                                std::make_unique<TIvhVisualizerCommunicatorSrdSignal>())
      .Caption = "Signal level";
  // Signal and noise joined into one text for display; it has no visualizer because the getter
  // already formats both levels.
  TIvcMetadataAttribute::Create(
      cls, "SignalNoiseText",
      TIvcMetadataAttributeAccessorCalculated::Create(TIvcMetadataAttributeGetter::bind<&getSignalNoiseText>()),
      &TIvcDataAccessorString::Instance)
      .Caption = "Signal/Noise level";
}

void registerPhoneNumberAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Number",
                                TIvcMetadataAttributeAccessorDirect::Create(&TIvhNativeDevicePhoneNumber::Number),
                                &TIvcDataAccessorString::Instance)
      .Caption = "Phone #";
}

// The device's other numbers close the gap: 1, 2, 3, ... in the order of their numbers.
void phoneNumberDeleted(TObject* container, TObject* instance) {
  auto& client = storageClient(container);
  auto* deleted = static_cast<TIvhNativeDevicePhoneNumber*>(instance);
  const auto self = TIvcScriptExpressionBuilder::Instance();
  // The deleted number is left out by an explicit condition, so it takes no position even if the
  // container still returns it. The ascending order is what keeps the remaining numbers in their
  // sequence.
  const TIvcInstanceDynArray numbers =
      TIvcQueryBuilder::Select(&TIvhNativeDevicePhoneNumber::classRecord)
          .From(&client)
          .Where(TIvcScriptPredicateBuilder::And(self.Attribute("Device").EqualsInstance(deleted->Device),
                                                 self.NotEqualsInstance(deleted)))
          .OrderBy("Id")
          .ToArray();
  std::int32_t position = 0;
  // After 2 is deleted from 1, 2, 3, 4, number 1 stays, 3 becomes 2 and 4 becomes 3, and only the
  // last two are posted. Going upwards, each number moves into a place already vacated. SetNumber
  // is called directly, so NumberChanged is not run here.
  for (TObject* object : numbers) {
    auto* number = static_cast<TIvhNativeDevicePhoneNumber*>(object);
    if (number->Id != ++position) {
      number->SetNumber(position, client);
      client.Post(number);
    }
  }
}

// Registers a class with its caption and returns the metadata, so that the caller can attach
// callbacks. Without an attributes method the class adds no attributes of its own here.
template <class T>
TIvcMetadataClass& describe(TIvcMetadataCatalogue& catalogue, const char* caption,
                            TIvcMetadataClass::TRegisterMethod attributes = {}) {
  auto& cls = TIvcMetadataClass::Create<T>(catalogue, attributes, 0);
  cls.Caption = caption;
  return cls;
}

} // namespace

IVRA_DEFINE_CLASS(TIvhNativeDevice, TIvhEventSource, "Ivra.Hardware.Native.Application.Devices");
IVRA_DEFINE_CLASS(TIvhNativeDeviceItem, TIvhEventSource, "Ivra.Hardware.Native.Application.Devices");
IVRA_DEFINE_CLASS(TIvhNativeDeviceItemBattery, TIvhNativeDeviceItem, "Ivra.Hardware.Native.Application.Devices");
IVRA_DEFINE_CLASS(TIvhNativeDeviceItemCommunicatorGsm, TIvhNativeDeviceItem, "Ivra.Hardware.Native.Application.Devices");
IVRA_DEFINE_CLASS(TIvhNativeDeviceItemCommunicatorSrd, TIvhNativeDeviceItem, "Ivra.Hardware.Native.Application.Devices");
IVRA_DEFINE_CLASS(TIvhNativeDeviceItemInput, TIvhNativeDeviceItem, "Ivra.Hardware.Native.Application.Devices");
IVRA_DEFINE_CLASS(TIvhNativeDeviceItemPower, TIvhNativeDeviceItem, "Ivra.Hardware.Native.Application.Devices");
IVRA_DEFINE_CLASS(TIvhNativeDeviceItemRelay, TIvhNativeDeviceItem, "Ivra.Hardware.Native.Application.Devices");
IVRA_DEFINE_CLASS(TIvhNativeDeviceItemTamper, TIvhNativeDeviceItem, "Ivra.Hardware.Native.Application.Devices");
IVRA_DEFINE_CLASS(TIvhNativeDevicePhoneNumber, TIvhNativeDeviceItem, "Ivra.Hardware.Native.Application.Devices");
IVRA_DEFINE_CLASS(TIvhVisualizerDeviceFirmwareVersion, TIvcMetadataAttributeVisualizer,
                  "Ivra.Hardware.Native.Application.Devices");
IVRA_DEFINE_CLASS(TIvhVisualizerDeviceTypeId, TIvcMetadataAttributeVisualizer, "Ivra.Hardware.Native.Application.Devices");
IVRA_DEFINE_CLASS(TIvhVisualizerDeviceItemBatteryVoltage, TIvcMetadataAttributeVisualizer,
                  "Ivra.Hardware.Native.Application.Devices");
IVRA_DEFINE_CLASS(TIvhVisualizerCommunicatorGsmSignal, TIvcMetadataAttributeVisualizer,
                  "Ivra.Hardware.Native.Application.Devices");
IVRA_DEFINE_CLASS(TIvhVisualizerCommunicatorSrdSignal, TIvcMetadataAttributeVisualizer,
                  "Ivra.Hardware.Native.Application.Devices");

// ---------------------------------------------------------------- device

TIvhNativeDevice::TIvhNativeDevice(TIvcStorageAbstractClient* container, std::uint16_t typeId)
    : TIvhEventSource(container), Descriptor(FindDeviceDescriptorByTypeId(typeId)), TypeId(typeId) {}

// A hook for device classes that have items to create; initializeDevice calls it whatever the
// flag.
void TIvhNativeDevice::CreateItems(TIvcStorageAbstractClient*) {}

// The old default caption has to be taken before TypeId and Descriptor change, since it is the
// measure of whether the user has edited the caption. A caption equal to it is replaced by the new
// type's default, any other is kept. The same type returns early, without a post.
void TIvhNativeDevice::SetTypeId(TIvcStorageAbstractClient& client, std::uint16_t typeId) {
  if (typeId == TypeId) return;
  std::string before;
  DefaultCaption(before);
  const bool followed = Caption == before;
  TypeId = typeId;
  Descriptor = FindDeviceDescriptorByTypeId(typeId);
  if (followed) DefaultCaption(Caption);
  client.Post(this);
}

void TIvhNativeDevice::TypeCaption(std::string& text) const { DeviceDescriptorCaption(Descriptor, text); }

// The base device takes nothing from an announcement.
void TIvhNativeDevice::HandleAnnounce(TIvcStorageAbstractClient&, const TIvhNativeMcAnnounceRecord&) {}

// The flags say which fields of the report are filled, so a state set, a word and a value are each
// applied only when flagged.
void TIvhNativeDevice::ApplySourceStates(TIvcStorageAbstractClient& client, const TIvhNativeMcSourceState& state) {
  const bool hasStateSet = (state.Flags & TIvhNativeMcSourceState::ivhStateSet) != 0;
  const bool hasValue = (state.Flags & TIvhNativeMcSourceState::ivhValueA) != 0;
  // A report about the device itself never reaches the item lookup. Its word is the firmware
  // version, posted only when it differs from the stored one.
  if (state.SourceKind == SembrikSource::kDevice) {
    if (hasStateSet) ApplyStateSet(client, state.StateSet);
    if ((state.Flags & TIvhNativeMcSourceState::ivhWord) && state.Word != FirmwareVersion) {
      FirmwareVersion = state.Word;
      client.Post(this);
    }
    return;
  }
  // The source kind selects the item class to search; number and device alone would not tell
  // battery 1 from tamper 1.
  TClass itemClass = nullptr;
  switch (state.SourceKind) {
    case SembrikSource::kBattery: itemClass = &TIvhNativeDeviceItemBattery::classRecord; break;
    case SembrikSource::kPower: itemClass = &TIvhNativeDeviceItemPower::classRecord; break;
    case SembrikSource::kTamper: itemClass = &TIvhNativeDeviceItemTamper::classRecord; break;
    case SembrikSource::kGsm: itemClass = &TIvhNativeDeviceItemCommunicatorGsm::classRecord; break;
    case SembrikSource::kSrd: itemClass = &TIvhNativeDeviceItemCommunicatorSrd::classRecord; break;
    default: return;  // kinds whose items this device does not keep
  }
  // Index 0 addresses the first item, as items are numbered from 1: both 0 and 1 lead to item 1,
  // and 2 to item 2.
  const std::int32_t number = state.SourceIndex == 0 ? 1 : state.SourceIndex;
  const auto self = TIvcScriptExpressionBuilder::Instance();
  auto* item = static_cast<TIvhNativeDeviceItem*>(
      TIvcQueryBuilder::Select(itemClass)
          .From(&client)
          .Where(TIvcScriptPredicateBuilder::And(self.Attribute("Device").EqualsInstance(this),
                                                 self.Attribute("Id").EqualsInteger(number)))
          .First());
  // Items are not created from reports: one for an unknown number is logged and dropped.
  if (!item) {
    TIvcLog::Instance().WriteWarning(
        fmt::format("Source state of kind {} for item {}: the device has no such item; ignored", state.SourceKind, number));
    return;
  }
  // The state set goes first because the signal setters look at the resulting mask: a trouble it
  // brings decides how a missing signal is shown.
  if (hasStateSet) item->ApplyStateSet(client, state.StateSet);
  if (!hasValue) return;
  // The value's meaning depends on the item: millivolts for a battery, dBm for GSM, and two signed
  // bytes for SRD, signal in the low one and noise in the next. 0xA6C4 gives signal 0xC4 = -60 and
  // noise 0xA6 = -90; without the int8_t casts they would read 196 and 166. Power and tamper items
  // take no value.
  if (auto* battery = dynamic_cast<TIvhNativeDeviceItemBattery*>(item))
    battery->SetMillivolts(client, state.ValueA);
  else if (auto* gsm = dynamic_cast<TIvhNativeDeviceItemCommunicatorGsm*>(item))
    gsm->SetSignal(client, state.ValueA);
  else if (auto* srd = dynamic_cast<TIvhNativeDeviceItemCommunicatorSrd*>(item))
    srd->SetSignal(client, static_cast<std::int8_t>(state.ValueA & 0xFF), static_cast<std::int8_t>((state.ValueA >> 8) & 0xFF));
}

// Resets the device's own state first, then that of each item whose Device is this one.
void TIvhNativeDevice::ResetState(TIvcStorageAbstractClient& client) {
  TIvhEventSource::ResetState(client);
  const TIvcInstanceDynArray items = TIvcQueryBuilder::Select(&TIvhNativeDeviceItem::classRecord)
                                         .From(&client)
                                         .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Device").EqualsInstance(this))
                                         .ToArray();
  for (TObject* item : items) static_cast<TIvhNativeDeviceItem*>(item)->ResetState(client);
}

void TIvhNativeDevice::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  auto& cls = describe<TIvhNativeDevice>(catalogue, "Device settings",
                                         TIvcMetadataClass::TRegisterMethod::bind<&registerDeviceAttributes>());
  cls.InitializeInstanceCallback = TIvcMetadataClass::TInitializeInstance::bind<&initializeDevice>();
}

// ---------------------------------------------------------------- items

void TIvhNativeDeviceItem::NumberChanged(TIvcStorageAbstractClient&) {}

// Class caption and number, such as "Battery 1"; the class must therefore be registered in the
// client's catalogue.
std::string TIvhNativeDeviceItem::DefaultItemCaption(const TIvcStorageAbstractClient& client) const {
  return fmt::format("{} {}", client.Catalogue().GetMetadataByInstanceClass(classType()).Caption, Id);
}

// Fills in only an empty caption, so a name already given survives initialization.
void TIvhNativeDeviceItem::Initialize(TIvcStorageAbstractClient& client) {
  if (!Caption.empty()) return;
  Caption = DefaultItemCaption(client);
  client.Modified(this);
}

// Gives "device / item", or the item's text alone when there is no device or its text is empty.
void TIvhNativeDeviceItem::FullCaption(std::string& text) const {
  const std::string device = Device ? Device->ToString() : std::string();
  text = device.empty() ? ToString() : device + " / " + ToString();
}

// The comparison must precede the new Id, because the default caption contains the number. Going
// from 2 to 3, "Input 2" becomes "Input 3" while "Front door" stays. Posting is left to the
// caller.
void TIvhNativeDeviceItem::SetNumber(std::int32_t number, TIvcStorageAbstractClient& client) {
  const bool followed = Caption == DefaultItemCaption(client);
  Id = number;
  if (followed) Caption = DefaultItemCaption(client);
}

void TIvhNativeDeviceItem::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  auto& cls = describe<TIvhNativeDeviceItem>(catalogue, "Device item settings",
                                             TIvcMetadataClass::TRegisterMethod::bind<&registerItemAttributes>());
  cls.InitializeInstanceCallback = TIvcMetadataClass::TInitializeInstance::bind<&initializeItem>();
}

// Refines the mask the base class has built, replacing general trouble bits with one battery
// level. The most severe state wins: a set holding both kLow and kCriticalLow gives
// BatteryCriticalLow. An empty set counts as normal and gives BatteryHigh; a set with other states
// only leaves the base's mask as it is.
void TIvhNativeDeviceItemBattery::StateBitsFromDevice(const TIvhStateSet& stateSet, std::int32_t& mask) const {
  TIvhEventSource::StateBitsFromDevice(stateSet, mask);
  constexpr std::int32_t troubles = StateBit(Code::Trouble) | StateBit(Code::CriticalTrouble);
  constexpr std::int32_t levels = StateBit(Code::BatteryCriticalLow) | StateBit(Code::BatteryLow) | StateBit(Code::BatteryHigh);
  Code level;
  if (StateSetHas(stateSet, SembrikState::kCriticalLow))
    level = Code::BatteryCriticalLow;
  else if (StateSetHas(stateSet, SembrikState::kLow))
    level = Code::BatteryLow;
  else if (StateSetHas(stateSet, SembrikState::kNormal) || StateSetEmpty(stateSet))
    level = Code::BatteryHigh;
  else
    return;
  // The level replaces both troubles and earlier levels, so a low battery does not show as a
  // general trouble as well.
  mask = (mask & ~(troubles | levels)) | StateBit(level);
}

// Besides the state, the reading goes back to 0, which the visualizer shows as unknown; the extra
// post is made only if there was a reading.
void TIvhNativeDeviceItemBattery::ResetState(TIvcStorageAbstractClient& client) {
  TIvhEventSource::ResetState(client);
  if (Voltage != 0) {
    Voltage = 0;
    client.Post(this);
  }
}

void TIvhNativeDeviceItemBattery::SetMillivolts(TIvcStorageAbstractClient& client, std::int32_t millivolts) {
  // Compared in whole millivolts: a voltage of 12.5 times 1000 need not come
  // back as exactly 12500, and every difference would post the item again.
  if (std::llround(Voltage * 1000) == millivolts) return;
  // Dividing by 1000.0 keeps the fraction: 12500 becomes 12.5, where an integer division would
  // give 12. The voltage does not touch the state bits, which come from the state set.
  Voltage = millivolts / 1000.0;
  client.Post(this);
}

void TIvhNativeDeviceItemCommunicatorGsm::ResetState(TIvcStorageAbstractClient& client) {
  TIvhEventSource::ResetState(client);
  if (Signal != 0) {
    Signal = 0;
    client.Post(this);
  }
}

// The level is stored even when it means no signal, so a repeated -113 is recognised as unchanged
// and returns at once.
void TIvhNativeDeviceItemCommunicatorGsm::SetSignal(TIvcStorageAbstractClient& client, std::int32_t dbm) {
  if (dbm == Signal) return;
  Signal = dbm;
  applySignalState(*this, client, dbm, kGsmBands);
  client.Post(this);
}

void TIvhNativeDeviceItemCommunicatorSrd::ResetState(TIvcStorageAbstractClient& client) {
  TIvhEventSource::ResetState(client);
  if (Signal != 0 || Noise != 0) {
    Signal = 0;
    Noise = 0;
    client.Post(this);
  }
}

// A change of either level posts the item, but only the signal decides the state; the noise is
// kept for display.
void TIvhNativeDeviceItemCommunicatorSrd::SetSignal(TIvcStorageAbstractClient& client, std::int32_t signal,
                                                    std::int32_t noise) {
  if (signal == Signal && noise == Noise) return;
  Signal = signal;
  Noise = noise;
  applySignalState(*this, client, signal, kSrdBands);
  client.Post(this);
}

std::string TIvhNativeDeviceItemCommunicatorSrd::SignalNoiseText() const {
  // The floor of -127 leaves out -128, the no-signal reading. Signal -60 with noise -128 gives
  // "-60/?".
  return levelText(Signal, -127) + "/" + levelText(Noise, -127);
}

// ---------------------------------------------------------------- visualizers

void TIvhVisualizerDeviceFirmwareVersion::ToText(TIvcDataContainer& value) {
  // The major number is in the high byte and the minor in the low one: 0x0205 is shown as "2.5",
  // and 0 as unknown.
  const auto version = static_cast<std::uint16_t>(value.AsInteger());
  replaceText(value, version == 0 ? "?" : fmt::format("{}.{}", version >> 8, version & 0xFF));
}

void TIvhVisualizerDeviceTypeId::ToText(TIvcDataContainer& value) {
  std::string caption;
  DeviceDescriptorCaption(FindDeviceDescriptorByTypeId(static_cast<std::int32_t>(value.AsInteger())), caption);
  replaceText(value, std::move(caption));
}

// Takes the chosen type caption back to its code. The value is set through the attribute, not the
// field, so setTypeId runs and updates the descriptor and caption.
void TIvhVisualizerDeviceTypeId::SetText(TObject* container, TObject* instance, TIvcEditor*,
                                         const TIvcDataContainer& value) {
  IVC_ASSERT(value.Kind == TIvcDataKind::String);
  const std::int32_t typeId = DeviceDescriptorTypeId(FindDeviceDescriptorByCaption(TIvcDataAccessorString::Text(value)));
  Attribute->SetValue(container, instance, TIvcDataContainer::Make<TIvcDataAccessorOrdinal16U>(static_cast<std::uint16_t>(typeId)));
}

void TIvhVisualizerDeviceItemBatteryVoltage::ToText(TIvcDataContainer& value) {
  // A value of another kind counts as 0 and so shows as unknown; 12.5 is written as "12.500000 V".
  const double volts = value.Kind == TIvcDataKind::Double ? value.Get<double>() : 0;
  // Written as the C locale writes it, whatever the user's locale.
  replaceText(value, volts > 0 ? fmt::format("{:.6f} V", volts) : "?");
}

void TIvhVisualizerCommunicatorGsmSignal::ToText(TIvcDataContainer& value) {
  const auto level = static_cast<std::int32_t>(value.AsInteger());
  // -112 is one above the GSM no-signal reading of -113, so that reading shows as a question mark
  // rather than a number.
  replaceText(value, level != 0 && level >= -112 ? fmt::format("{} dBm", level) : "?");
}

void TIvhVisualizerCommunicatorSrdSignal::ToText(TIvcDataContainer& value) {
  const auto level = static_cast<std::int32_t>(value.AsInteger());
  replaceText(value, level != 0 && level >= -127 ? fmt::format("{} dBm", level) : "?");
}

// The device and the general item come before the specific item classes, which derive from the
// latter.
void RegisterNativeDeviceMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvhNativeDevice::RegisterMetadata(catalogue);
  TIvhNativeDeviceItem::RegisterMetadata(catalogue);
  describe<TIvhNativeDeviceItemBattery>(catalogue, "Battery",
                                        TIvcMetadataClass::TRegisterMethod::bind<&registerBatteryAttributes>());
  describe<TIvhNativeDeviceItemCommunicatorGsm>(catalogue, "GSM communicator",
                                                TIvcMetadataClass::TRegisterMethod::bind<&registerGsmAttributes>());
  describe<TIvhNativeDeviceItemCommunicatorSrd>(catalogue, "SRD communicator",
                                                TIvcMetadataClass::TRegisterMethod::bind<&registerSrdAttributes>());
  describe<TIvhNativeDeviceItemInput>(catalogue, "Input");
  describe<TIvhNativeDeviceItemPower>(catalogue, "Power");
  describe<TIvhNativeDeviceItemRelay>(catalogue, "Relay");
  describe<TIvhNativeDeviceItemTamper>(catalogue, "Tamper");
  // The only item class given a deletion callback here: phone numbers are renumbered without gaps
  // after a deletion.
  describe<TIvhNativeDevicePhoneNumber>(catalogue, "Number",
                                        TIvcMetadataClass::TRegisterMethod::bind<&registerPhoneNumberAttributes>())
      .InstanceDeleted = TIvcMetadataClass::TInstanceDeleted::bind<&phoneNumberDeleted>();
}

// Registers the event source ahead of the devices and items, whose classes descend from it.
void registerHardwareMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvhStateDescriptor::RegisterMetadata(catalogue);
  TIvhState::RegisterMetadata(catalogue);
  TIvhEventSource::RegisterMetadata(catalogue);
  TIvhEvent::RegisterMetadata(catalogue);
  RegisterNativeDeviceMetadata(catalogue);
}

} // namespace Ivra
