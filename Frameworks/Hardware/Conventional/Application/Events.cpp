/*
 * Keeps the state of event sources and turns log records into stored events. A source holds a bit
 * mask of state codes and a pointer to the stored state that stands for it. Device reports and
 * mode changes are normalised and pass through SetStateMask, which picks the state by priority,
 * posts the source and calls StateChanged; ResetState posts without that call. CreateEvent selects
 * a descriptor, fills an event from it and the record, and inserts it into the store. The queries
 * name attributes that the registration functions define, so the two must change together.
 */
#include "Frameworks/Hardware/Conventional/Application/Events.h"

#include <memory>

#include <fmt/format.h>

#include "Frameworks/Application/Classes/Icons.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Editors.h"
#include "Frameworks/Core/Metadata/LookupEditors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Hardware/Conventional/Application/EventDescriptors.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Codes.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Native.Application.Events";

// Indexed by the value of TIvhStateCode, so the order must follow that enumeration. The StateCode
// and Mode attributes and StateMaskText read this same table.
constexpr std::string_view kStateNames[kIvhStateCodeCount] = {
    "Unknown",        "Disabled",         "Enabled",        "Battery low",  "Communicator media trouble",
    "Trouble",        "Critical trouble", "Tamper violation", "Zone violation", "Loop break",
    "Loop short",     "Double resistance", "Test mode",     "Turned off",   "Battery high",
    "Triggered",      "Battery critical low", "Critical",   "Low",          "Good",
    "Top",            "Ether discovery",  "Password required",
};

using Code = TIvhStateCode;

// Device state-set elements and the state code each reports (a source kind
// may give an element another meaning; these are the ones every source shares).
struct ElementState {
  int Element;
  Code State;
};
// Elements are tested one by one, so a report can set several codes, and two elements may share a
// code, as kZoneViolation and kAlarm do. The Enabled bit from kModeOperating survives
// NormalizeStateMask only when no other bit is left.
constexpr ElementState kElementStates[] = {
    {SembrikState::kLoopShort, Code::LoopShort},
    {SembrikState::kDoubleResistance, Code::DoubleResistance},
    {SembrikState::kLoopBreak, Code::LoopBreak},
    {SembrikState::kZoneViolation, Code::ZoneViolation},
    {SembrikState::kTamperViolation, Code::TamperViolation},
    {SembrikState::kTrouble, Code::Trouble},
    {SembrikState::kMediaTrouble, Code::CommunicatorMediaTrouble},
    {SembrikState::kPasswordRequired, Code::PasswordRequired},
    {SembrikState::kAlarm, Code::ZoneViolation},
    {SembrikState::kUnknown, Code::Unknown},
    {SembrikState::kTriggered, Code::Triggered},
    {SembrikState::kModeOperating, Code::Enabled},
    {SembrikState::kModeEtherDiscovery, Code::EtherDiscovery},
};

// What a normal report clears.
constexpr std::int32_t kNormalClears = StateBit(Code::LoopShort) | StateBit(Code::DoubleResistance) |
                                       StateBit(Code::LoopBreak) | StateBit(Code::ZoneViolation) |
                                       StateBit(Code::TamperViolation) | StateBit(Code::Trouble) |
                                       StateBit(Code::CommunicatorMediaTrouble) | StateBit(Code::PasswordRequired) |
                                       StateBit(Code::Unknown) | StateBit(Code::Triggered) |
                                       StateBit(Code::EtherDiscovery);

// The metadata callbacks get their container as a plain TObject. The assertion tests the class
// first because the static cast itself checks nothing.
TIvcStorageAbstractClient& storageClient(TObject* container) {
  IVC_ASSERT(container && container->inheritsFrom(&TIvcStorageClient::classRecord));
  return *static_cast<TIvcStorageAbstractClient*>(container);
}

// ---------------------------------------------------------------- metadata

void registerStateDescriptorAttributes(TIvcMetadataClass& cls) {
  auto& background = TIvcMetadataAttribute::Create(
      cls, "BackgroundColor", TIvcMetadataAttributeAccessorDirect::Create(&TIvhStateDescriptor::BackgroundColor),
      &TIvcDataAccessorOrdinal32U::Instance);
  background.Caption = "Background color";
  TIvcMetadataAttributeEditorStatic::Create(background, cls, makeIntrusive<TIvcEditorColor>(nullptr, nullptr, false),
                                            nullptr);
  TIvcMetadataObjectAttribute::Create(cls, "Icon", TIvcMetadataAttributeAccessorDirect::Create(&TIvhStateDescriptor::Icon),
                                      &TIvaIcon::classRecord, TIvcReferenceKind::OwnedPart, ivcAttributeOptional)
      .Caption = "Icon";
  // SetStateMask sorts the states by this attribute's name to choose the one a source shows.
  auto& priority = TIvcMetadataAttribute::Create(
      cls, "Priority", TIvcMetadataAttributeAccessorDirect::Create(&TIvhStateDescriptor::Priority),
      &TIvcDataAccessorOrdinal32S::Instance);
  priority.Caption = "Priority";
  TIvcMetadataAttributeEditorStatic::Create(
      priority, cls,
      TIvcEditorIntegerLine::CreateRange(0, 2147483647, &TIvcDataAccessorOrdinal32S::Instance, nullptr, nullptr, false),
      nullptr);
  auto& text = TIvcMetadataAttribute::Create(
      cls, "TextColor", TIvcMetadataAttributeAccessorDirect::Create(&TIvhStateDescriptor::TextColor),
      &TIvcDataAccessorOrdinal32U::Instance);
  text.Caption = "Font color";
  TIvcMetadataAttributeEditorStatic::Create(text, cls, makeIntrusive<TIvcEditorColor>(nullptr, nullptr, false), nullptr);
}

void registerStateAttributes(TIvcMetadataClass& cls) {
  // ResetStateFields looks a state up by this attribute's name.
  TIvcMetadataAttribute::CreateEnumeration(cls, "StateCode",
                                           TIvcMetadataAttributeAccessorDirect::Create(&TIvhState::StateCode), 1, 0,
                                           kIvhStateCodeCount - 1, kStateNames, ivcAttributeNoStandardEditor)
      .Caption = "State code";
}

void getMode(TObject*, TObject* instance, TIvcDataContainer& value) {
  value = TIvcDataContainer::Make<TIvcDataAccessorOrdinal8U>(static_cast<TIvhEventSource*>(instance)->Mode());
}

void setMode(TObject* container, TObject* instance, const TIvcDataContainer& value) {
  static_cast<TIvhEventSource*>(instance)->SetMode(storageClient(container), static_cast<std::uint8_t>(value.AsInteger()));
}

void getStateMaskText(TObject*, TObject* instance, TIvcDataContainer& value) {
  value = TIvcDataContainer::Make<TIvcDataAccessorString>(static_cast<TIvhEventSource*>(instance)->StateMaskText());
}

void registerEventSourceAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataObjectAttribute::Create(cls, "State", TIvcMetadataAttributeAccessorDirect::Create(&TIvhEventSource::State),
                                      &TIvhState::classRecord, TIvcReferenceKind::Reference, ivcAttributeOptional);
  TIvcMetadataAttribute::Create(cls, "StateMask",
                                TIvcMetadataAttributeAccessorDirect::Create(&TIvhEventSource::StateMask),
                                &TIvcDataAccessorOrdinal32S::Instance)
      .Caption = "State mask";
  // Mode has no field of its own: it is read from the state mask, and a new value goes through
  // SetMode, so the mask is normalised and the shown state chosen again. The visualizer can name
  // every state code, while the editor below offers the three that SetMode acts on.
  auto& mode = TIvcMetadataAttribute::Create(
      cls, "Mode",
      TIvcMetadataAttributeAccessorCalculated::Create(TIvcMetadataAttributeGetter::bind<&getMode>(),
                                                      TIvcMetadataAttributeSetter::bind<&setMode>()),
      &TIvcDataAccessorOrdinal8U::Instance, 0,
      std::make_unique<TIvcMetadataAttributeVisualizerEnumeration>(0, kIvhStateCodeCount - 1, kStateNames));
  mode.Caption = "Mode";
  auto modes = makeIntrusive<TIvcEditorLookup>(1, nullptr, nullptr, false);
  modes->SetItem(static_cast<std::int32_t>(Code::Enabled), "Enabled", 0);
  modes->SetItem(static_cast<std::int32_t>(Code::TestMode), "Test mode", 1);
  modes->SetItem(static_cast<std::int32_t>(Code::Disabled), "Disabled", 2);
  TIvcMetadataAttributeEditorStatic::Create(mode, cls, modes, nullptr);
  TIvcMetadataAttribute::Create(
      cls, "StateMaskText",
      TIvcMetadataAttributeAccessorCalculated::Create(TIvcMetadataAttributeGetter::bind<&getStateMaskText>()),
      &TIvcDataAccessorString::Instance)
      .Caption = "State text";
}

void initializeEventSource(TObject* container, TObject* instance, std::uint8_t flag) {
  TIvcStorageAbstractClient& client = storageClient(container);
  // Uses ResetStateFields and not ResetState, so the instance is not posted. With another flag
  // value it keeps the mask and state it has.
  if (flag == 0) static_cast<TIvhEventSource*>(instance)->ResetStateFields(&client);
}

void eventSourceStyle(TObject*, TObject* instance, std::uint32_t& backgroundColor, bool& highlighted,
                      std::uint32_t& textColor) {
  // The argument orders differ: the highlight flag is second in this callback and last in
  // GetStateColors.
  static_cast<TIvhEventSource*>(instance)->GetStateColors(backgroundColor, textColor, highlighted);
}

void getChannel(TObject*, TObject* instance, TIvcDataContainer& value) {
  value = TIvcDataContainer::Make<TIvcDataAccessorString>(static_cast<TIvhEvent*>(instance)->ChannelText());
}

void eventStyle(TObject*, TObject* instance, std::uint32_t& backgroundColor, bool&, std::uint32_t&) {
  backgroundColor = static_cast<TIvhEvent*>(instance)->Color;
}

template <class F>
TIvcMetadataAttribute& eventField(TIvcMetadataClass& cls, const char* name, const char* caption, F TIvhEvent::*field,
                                  TIvcDataAccessorClass type, bool hexadecimal = false) {
  auto& attribute = TIvcMetadataAttribute::Create(
      cls, name, TIvcMetadataAttributeAccessorDirect::Create(field), type, 0,
      hexadecimal ? std::make_unique<TIvcMetadataAttributeVisualizerInteger>(true, false) : nullptr);
  attribute.Caption = caption;
  return attribute;
}

void registerEventAttributes(TIvcMetadataClass& cls) {
  eventField(cls, "Account", "Account", &TIvhEvent::Account, &TIvcDataAccessorOrdinal16U::Instance, true);
  eventField(cls, "Aux", "Aux", &TIvhEvent::Aux, &TIvcDataAccessorString::Instance);
  // The second word's first letter is the Cyrillic es (U+0441), as users have always read it.
  TIvcMetadataAttribute::Create(
      cls, "Channel", TIvcMetadataAttributeAccessorCalculated::Create(TIvcMetadataAttributeGetter::bind<&getChannel>()),
      &TIvcDataAccessorString::Instance)
      .Caption = "Communication \xD1\x81hannel";
  eventField(cls, "Code", "Event code", &TIvhEvent::Code, &TIvcDataAccessorOrdinal16U::Instance, true);
  eventField(cls, "Color", "Color", &TIvhEvent::Color, &TIvcDataAccessorOrdinal32U::Instance);
  eventField(cls, "Issued", "Date", &TIvhEvent::Issued, &TIvcDataAccessorDateTime::Instance);
  eventField(cls, "Id", "Log Id", &TIvhEvent::Id, &TIvcDataAccessorOrdinal32U::Instance);
  eventField(cls, "Serial", "Serial #", &TIvhEvent::Serial, &TIvcDataAccessorString::Instance);
  eventField(cls, "Source", "Source", &TIvhEvent::Source, &TIvcDataAccessorString::Instance);
  eventField(cls, "Text", "Event", &TIvhEvent::Text, &TIvcDataAccessorString::Instance);
}

} // namespace

std::string_view StateCodeName(int code) noexcept {
  return code >= 0 && code < kIvhStateCodeCount ? kStateNames[code] : std::string_view();
}

// Disabled excludes every other bit. Unknown and Enabled are dropped, and Enabled comes back only
// when nothing else is left. So Trouble | Enabled becomes Trouble, Enabled | TestMode becomes
// TestMode, Disabled | Trouble becomes Disabled, and 0 becomes Enabled.
std::int32_t NormalizeStateMask(std::int32_t mask) noexcept {
  if (mask & StateBit(Code::Disabled)) return StateBit(Code::Disabled);
  mask &= ~(StateBit(Code::Unknown) | StateBit(Code::Enabled));
  return mask == 0 ? StateBit(Code::Enabled) : mask;
}

// The set is read as 40 bits in 5 bytes, lowest bit first: element 13 is bit 5 of byte 1. An
// element outside 0 to 39 counts as absent, which keeps the index within those bytes.
bool StateSetHas(const TIvhStateSet& set, int element) noexcept {
  if (element < 0 || element >= 40) return false;
  return (set[static_cast<std::size_t>(element / 8)] >> (element % 8)) & 1u;
}

bool StateSetEmpty(const TIvhStateSet& set) noexcept {
  for (std::uint8_t byte : set)
    if (byte) return false;
  return true;
}

IVRA_DEFINE_CLASS(TIvhStateDescriptor, TIvaDomainObject, "Ivra.Hardware.Native.Application.Events");
IVRA_DEFINE_CLASS(TIvhState, TIvhStateDescriptor, "Ivra.Hardware.Native.Application.Events");
IVRA_DEFINE_CLASS(TIvhEventSource, TIvaDomainObject, "Ivra.Hardware.Native.Application.Events");
IVRA_DEFINE_CLASS(TIvhEvent, TIvaObject, "Ivra.Hardware.Native.Application.Events");

void TIvhStateDescriptor::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvhStateDescriptor>(
      catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerStateDescriptorAttributes>(), 0)
      .Caption = "State descriptor";
}

void TIvhState::DefaultCaption(std::string& caption) const { caption = "State"; }

void TIvhState::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvhState>(catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerStateAttributes>(),
                                       0)
      .Caption = "State";
}

// ---------------------------------------------------------------- event sources

TIvhEventSource::TIvhEventSource(TIvcStorageAbstractClient* container, std::string caption)
    : TIvaDomainObject(std::move(caption)) {
  // The object is still a plain TIvhEventSource while this runs, so virtual calls made from here
  // do not reach a descendant's override.
  ResetStateFields(container);
}

void TIvhEventSource::GetStateColors(std::uint32_t& color, std::uint32_t& fontColor, bool& flag) const {
  // A source may have no state, either because it was made without a container or because no
  // stored state matches its mask; it then takes the toolkit's default colours.
  color = State ? State->BackgroundColor : kIvhToolkitDefaultColor;
  fontColor = State ? State->TextColor : kIvhToolkitDefaultColor;
  flag = false;
}

// SetStateMask calls this last, and only when the mask has changed.
void TIvhEventSource::StateChanged(TIvcStorageAbstractClient&) {}

void TIvhEventSource::StateBitsFromDevice(const TIvhStateSet& stateSet, std::int32_t& mask) const {
  // An empty set counts as a normal report. Normal wins over the other elements of the set: the
  // bits in kNormalClears go, Enabled is set and the table is not read. A bit outside
  // kNormalClears, such as TestMode, stays if the caller passed it in.
  if (StateSetEmpty(stateSet) || StateSetHas(stateSet, SembrikState::kNormal)) {
    mask = (mask & ~kNormalClears) | StateBit(Code::Enabled);
    return;
  }
  // Bits are only added here. The Unknown bit that ApplyStateSet starts with stays in the mask
  // until NormalizeStateMask removes it.
  for (const ElementState& entry : kElementStates)
    if (StateSetHas(stateSet, entry.Element)) mask |= StateBit(entry.State);
}

TIvhEvent* TIvhEventSource::CreateEvent(TIvcStorageAbstractClient& client, const TIvhNativeMcLogRecord& record) {
  // A code without rows gets the default row, whose own code is 0, so the event's Code is 0 too
  // and the device's number appears only in Aux.
  TIvhEventDescriptor descriptor;
  SelectEventDescriptor(client, record, descriptor);
  std::string source;
  FormatEventSource(descriptor, record, source);
  auto event = std::make_unique<TIvhEvent>(EventDescriptorCode(descriptor), record.DateTime, descriptor.Color,
                                           std::string(descriptor.Caption), std::move(source), record.ChannelKind,
                                           record.Byte1);
  // Id, account and serial are copied only when the record's flags say that it carries them;
  // otherwise the event keeps the values it was constructed with.
  if (record.Flags & TIvhNativeMcLogRecord::ivhRecordIndex) event->Id = static_cast<std::uint32_t>(record.RecordIndex);
  if (record.Flags & TIvhNativeMcLogRecord::ivhWord0) event->Account = record.Word0;
  if (record.Flags & TIvhNativeMcLogRecord::ivhSerial) event->Serial = MacAddressToText(record.Serial);
  FormatEventText(descriptor, record, event->Aux);
  // The pointer is kept because release gives the event up to the store. The caller may use the
  // result but must not delete it.
  TIvhEvent* result = event.get();
  client.Insert(event.release());
  return result;
}

void TIvhEventSource::ResetState(TIvcStorageAbstractClient& client) {
  ResetStateFields(&client);
  client.Post(this);
}

void TIvhEventSource::ResetStateFields(TIvcStorageAbstractClient* container) {
  const Code initial = InitialStateCode();
  StateMask = StateBit(initial);
  State = nullptr;
  // Without a container there is nowhere to look the state up: the mask is set all the same and
  // State stays null.
  if (!container) return;
  State = static_cast<TIvhState*>(
      TIvcQueryBuilder::Select(&TIvhState::classRecord)
          .From(container)
          .Where(TIvcScriptExpressionBuilder::Instance().Attribute("StateCode").EqualsInteger(static_cast<int>(initial)))
          .First());
}

void TIvhEventSource::ApplyStateSet(TIvcStorageAbstractClient& client, const TIvhStateSet& stateSet) {
  // The mask starts afresh and not from the held StateMask, so bits of an earlier report do not
  // linger. With the base mapping, a set holding just kZoneViolation gives Unknown |
  // ZoneViolation, normalised to ZoneViolation; an empty set ends as Enabled.
  std::int32_t mask = StateBit(Code::Unknown);
  StateBitsFromDevice(stateSet, mask);
  SetStateMask(client, NormalizeStateMask(mask));
}

void TIvhEventSource::ChangeStateMask(TIvcStorageAbstractClient& client, std::int32_t clearBits,
                                      std::int32_t setBits) {
  // Clearing comes before setting, so a bit named in both arguments ends up set. While Disabled is
  // held and not cleared, normalising drops the other bits, so setting Trouble on a disabled
  // source changes nothing.
  const std::int32_t mask = (StateMask & ~(clearBits & kIvhStateMaskBits)) | (setBits & kIvhStateMaskBits);
  SetStateMask(client, NormalizeStateMask(mask));
}

void TIvhEventSource::SetStateMask(TIvcStorageAbstractClient& client, std::int32_t mask) {
  // A repeated report of the same mask ends here, with no query, no post and no StateChanged.
  if (mask == StateMask) return;
  StateMask = mask;
  // The catalogue has no state for every code (none for Ether discovery): a
  // mask of such codes alone shows no state.
  State = nullptr;
  const TIvcInstanceDynArray states =
      TIvcQueryBuilder::Select(&TIvhState::classRecord).From(&client).Where(nullptr).OrderBy("Priority").ToArray();
  // The walk starts at the end of the Priority order and stops at the first state whose bit is in
  // the mask. With Trouble | TestMode the mask keeps both bits, but State points to whichever of
  // the two sorts later.
  for (auto walk = states.rbegin(); walk != states.rend(); ++walk) {
    auto* state = static_cast<TIvhState*>(*walk);
    if (state->StateCode < kIvhStateCodeCount && (mask & (std::int32_t{1} << state->StateCode))) {
      State = state;
      break;
    }
  }
  // Posted once mask and state agree, and before the hook, which therefore sees the new values.
  client.Post(this);
  StateChanged(client);
}

std::uint8_t TIvhEventSource::Mode() const noexcept {
  // The order matters only for a mask with both bits. A mask with neither, such as Trouble alone,
  // reads as Enabled.
  if (StateMask & StateBit(Code::Disabled)) return static_cast<std::uint8_t>(Code::Disabled);
  if (StateMask & StateBit(Code::TestMode)) return static_cast<std::uint8_t>(Code::TestMode);
  return static_cast<std::uint8_t>(Code::Enabled);
}

void TIvhEventSource::SetMode(TIvcStorageAbstractClient& client, std::uint8_t mode) {
  switch (static_cast<Code>(mode)) {
    // Normalising leaves Disabled alone in the mask, so a held Trouble is lost. Enabling the
    // source later clears Disabled, leaves 0 and so gives Enabled; Trouble returns only when it is
    // set again.
    case Code::Disabled: ChangeStateMask(client, StateBit(Code::TestMode), StateBit(Code::Disabled)); break;
    // No bit needs setting, since NormalizeStateMask supplies Enabled when nothing is left.
    // Trouble | TestMode becomes Trouble, and Mode then reads Enabled.
    case Code::Enabled: ChangeStateMask(client, StateBit(Code::Disabled) | StateBit(Code::TestMode), 0); break;
    case Code::TestMode: ChangeStateMask(client, StateBit(Code::Disabled), StateBit(Code::TestMode)); break;
    default: break;  // the editor offers only the three
  }
}

std::string TIvhEventSource::StateMaskText() const {
  std::string text;
  for (int code = 0; code < kIvhStateCodeCount; ++code) {
    // Names appear in code order and not by priority, so Trouble | TestMode reads "Trouble, Test
    // mode". A code without a name is skipped, which avoids an empty entry between commas.
    if (!(StateMask & (std::int32_t{1} << code)) || kStateNames[code].empty()) continue;
    if (!text.empty()) text += ", ";
    text += kStateNames[code];
  }
  return text;
}

void TIvhEventSource::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  auto& cls = TIvcMetadataClass::Create<TIvhEventSource>(
      catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerEventSourceAttributes>(), 0);
  cls.Caption = "Event source";
  cls.InitializeInstanceCallback = TIvcMetadataClass::TInitializeInstance::bind<&initializeEventSource>();
  cls.InstanceStyle = TIvcMetadataClass::TInstanceStyle::bind<&eventSourceStyle>();
}

// ---------------------------------------------------------------- events

std::string TIvhEvent::ChannelText() const {
  std::string text = ChannelKind == 1 ? "GSM" : ChannelKind == 2 ? "GPRS" : "";
  // Numbers 0 and 255 are not shown: kind 1 with number 3 gives "GSM №3", kind 2 with number 255
  // gives "GPRS".
  if (ChannelNumber != 0 && ChannelNumber != 255) text += fmt::format(" №{}", ChannelNumber);
  return text;
}

void TIvhEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  auto& cls = TIvcMetadataClass::Create<TIvhEvent>(
      catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerEventAttributes>(), 0);
  cls.Caption = "Event";
  // The style reads the colour stored in the event, so showing an event needs no second search for
  // its descriptor.
  cls.InstanceStyle = TIvcMetadataClass::TInstanceStyle::bind<&eventStyle>();
}

} // namespace Ivra
