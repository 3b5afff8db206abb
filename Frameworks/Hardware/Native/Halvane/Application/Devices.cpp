/*
 * Builds the settings objects of a Halvane device, with their defaults and parts, and describes
 * them to the metadata catalogue with captions, editors and checks. Create constructs a device,
 * then CreateItems fills it and posts the Ethernet part, the device and its Wi-Fi profiles to the
 * storage client. Some editors are fixed at registration; others come from factories that read the
 * instance, so the choices follow its channel mask, network type or security mode. Edits of the
 * network type and security mode pass through setters that reset what depended on the old value.
 * Validators report through a message, empty when the value is accepted.
 */
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Editors.h"
#include "Frameworks/Core/Metadata/LookupEditors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/MetaContainers/Editors.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Psk.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Native.Halvane.Application";

// The position is the channel number, which is also its bit in ChannelMask and the value kept in
// SelectedChannel: bit 2 is "RS485". Reordering the names would relabel stored values.
constexpr std::array<std::string_view, kIvhHalvaneChannelCount> kChannelNames = {"Ethernet", "WiFi", "RS485"};
constexpr std::array<std::string_view, 2> kNetworkTypeNames = {"Infrastructure", "Ad-hoc"};
constexpr std::array<std::string_view, 2> kScanTypeNames = {"Active", "Passive"};
// "encription" is how users have always read it on these forms.
constexpr std::array<std::string_view, 4> kSecurityModeNames = {"No encription", "WPA", "WPA2", "WEP"};

constexpr const char* kServerNameMask = R"([\w\d\.-]{1,32})";
// Either 13 characters or 26 hexadecimal digits spelling 13 bytes, so 13 * 8 = 104 bits both ways.
constexpr const char* kWepKeyMask = R"((.{13})|((\d|[A-F]|[a-f]){26}))";

using Mode = TIvhHalvaneWifiSecurityMode;

// Metadata callbacks get the container as a plain TObject, while the setters need a client to post
// to. The class is asserted before the cast, so callers must have a container.
TIvcStorageAbstractClient& storageClient(TObject* container) {
  IVC_ASSERT(container && container->inheritsFrom(&TIvcStorageAbstractClient::classRecord));
  return *static_cast<TIvcStorageAbstractClient*>(container);
}

// An empty text passes, so the caller has to test the length itself, as CheckSecurityKey does.
bool isHex(std::string_view text) noexcept {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

template <class T>
TIvcMetadataClass& describe(TIvcMetadataCatalogue& catalogue, const char* caption,
                            TIvcMetadataClass::TRegisterMethod attributes) {
  // The class is handed back so that the caller can go on setting it up, as the Wi-Fi class does
  // with its qualifiers.
  auto& cls = TIvcMetadataClass::Create<T>(catalogue, attributes, 0);
  cls.Caption = caption;
  return cls;
}

// For editors that do not depend on the object being edited: they are built once, at registration,
// hence without a container or instance. An editor whose choices follow the object needs a factory
// instead.
void staticEditor(TIvcMetadataAttribute& attribute, TIvcMetadataClass& cls, IntrusivePtr<TIvcEditor> editor) {
  TIvcMetadataAttributeEditorStatic::Create(attribute, cls, std::move(editor), nullptr);
}

// An editor of a text the device keeps: held to the device's code page.
template <class E, class... Args>
IntrusivePtr<E> deviceTextEditor(Args&&... args) {
  auto editor = makeIntrusive<E>(std::forward<Args>(args)...);
  editor->CodePage = kIvhHalvaneCodePage;
  return editor;
}

// Shared by the device's own port and both server ports, so that the three keep to one range.
IntrusivePtr<TIvcEditor> portEditor() {
  return TIvcEditorIntegerLine::CreateRange(TIvhHalvane::kPortMin, TIvhHalvane::kPortMax,
                                            &TIvcDataAccessorOrdinal16U::Instance, nullptr, nullptr, false);
}

// ---------------------------------------------------------------- device

// The channels the device's mask offers.
IntrusivePtr<TIvcEditor> channelEditor(TObject*, TObject* container, TObject* instance, const TIvcMetadataAttribute&) {
  const auto* device = static_cast<const TIvhHalvane*>(instance);
  auto lookup = makeIntrusive<TIvcEditorLookup>(std::uint8_t{0}, container, instance, false);
  // Without an instance there is no mask to read and every channel is offered. Mask 5 (binary 101)
  // offers channels 0 and 2, "Ethernet" and "RS485".
  for (std::uint8_t channel = 0; channel < kIvhHalvaneChannelCount; ++channel)
    if (!device || (device->ChannelMask >> channel) & 1)
      lookup->SetItem(std::int32_t{channel}, std::string(kChannelNames[channel]), channel);
  return lookup;
}

// The member is a template argument because the validator is bound to a plain function, which has
// nowhere else to carry it. The message is overwritten on each call, so an accepted name also
// clears an earlier complaint.
template <std::string TIvhHalvane::*Name>
void validateServerName(TObject*, TObject* instance, std::string& message) {
  message = TIvhHalvane::CheckServerName(static_cast<const TIvhHalvane*>(instance)->*Name);
}

// The data accessor beside each member pointer states the member's width and sign, so a field that
// changes type needs its accessor changed too.
void registerDeviceAttributes(TIvcMetadataClass& cls) {
  using D = TIvhHalvane;
  // No setting of the device: the pane gives it for the device type. It is
  // described all the same so that every copy of the device (the working
  // copy a page edits among them) offers the channels the original does.
  TIvcMetadataAttribute::Create(cls, "ChannelMask", TIvcMetadataAttributeAccessorDirect::Create(&D::ChannelMask),
                                &TIvcDataAccessorOrdinal8U::Instance, ivcAttributeVolatile)
      .Caption = "Channels";
  // An owned part, not a plain reference: the settings object belongs to this one device, and
  // CreateItems makes it.
  TIvcMetadataObjectAttribute::Create(cls, "Ethernet", TIvcMetadataAttributeAccessorDirect::Create(&D::Ethernet),
                                      &TIvhHalvaneEthernet::classRecord, TIvcReferenceKind::OwnedPart)
      .Caption = "Ethernet settings";

  auto& heartBeat = TIvcMetadataAttribute::CreateDuration(cls, "HeartBeat",
                                                          TIvcMetadataAttributeAccessorDirect::Create(&D::HeartBeat));
  heartBeat.Caption = "Test period";
  // Both bounds are inclusive, so a period of 0 s can be entered, and so can the maximum itself.
  staticEditor(heartBeat, cls,
               makeIntrusive<TIvcEditorDuration>(
                   TIvcEditorBoundKind::Inclusive, TIvcDuration::Create(0, TIvcDurationUnit::s),
                   TIvcEditorBoundKind::Inclusive, TIvcDuration::Create(D::kHeartBeatMaxSeconds, TIvcDurationUnit::s),
                   nullptr, nullptr, false));

  auto& port = TIvcMetadataAttribute::Create(cls, "Port", TIvcMetadataAttributeAccessorDirect::Create(&D::Port),
                                             &TIvcDataAccessorOrdinal16U::Instance);
  port.Caption = "Port";
  staticEditor(port, cls, portEditor());

  auto& busId = TIvcMetadataAttribute::Create(cls, "RS485BusId", TIvcMetadataAttributeAccessorDirect::Create(&D::RS485BusId),
                                              &TIvcDataAccessorOrdinal8U::Instance);
  busId.Caption = "RS485 bus id";
  staticEditor(busId, cls,
               TIvcEditorIntegerLine::CreateRange(0, D::kBusIdMax, &TIvcDataAccessorOrdinal8U::Instance, nullptr,
                                                  nullptr, false));

  // The enumeration spans all channels, but its standard editor is turned off: channelEditor takes
  // its place and leaves out those the mask lacks.
  auto& channel = TIvcMetadataAttribute::CreateEnumeration(
      cls, "SelectedChannel", TIvcMetadataAttributeAccessorDirect::Create(&D::SelectedChannel), 1, 0,
      kIvhHalvaneChannelCount - 1, kChannelNames, ivcAttributeNoStandardEditor);
  // The second word starts with a Cyrillic es (U+0441), as the caption has always been spelt.
  channel.Caption = "Communication \xD1\x81hannel";
  TIvcMetadataAttributeEditor::Create(channel, cls, TIvcMetadataAttributeEditor::TFactory::bind<&channelEditor>(),
                                      nullptr);

  const struct {
    const char* Name;
    const char* Caption;
    std::int32_t D::*Member;
  } addresses[] = {{"ServerAddress1", "Server 1: address", &D::ServerAddress1},
                   {"ServerAddress2", "Server 2: address", &D::ServerAddress2}};
  // Nothing checks that a row's name, caption and member belong together, so a mixed-up row would
  // compile and edit the other server's address.
  for (const auto& a : addresses) {
    auto& attribute = TIvcMetadataAttribute::Create(cls, a.Name, TIvcMetadataAttributeAccessorDirect::Create(a.Member),
                                                    &TIvcDataAccessorOrdinal32S::Instance);
    attribute.Caption = a.Caption;
    staticEditor(attribute, cls, makeIntrusive<TIvcEditorIPAddress>(nullptr, nullptr, false));
  }
  // The validator is part of the row because its member is fixed at compile time. It must name the
  // same member as the row, or one server's name would be checked when the other is edited.
  const struct {
    const char* Name;
    const char* Caption;
    std::string D::*Member;
    TIvcMetadataAttributeValidation::TValidator Validator;
  } names[] = {{"ServerName1", "Server 1: domain name", &D::ServerName1,
                TIvcMetadataAttributeValidation::TValidator::bind<&validateServerName<&D::ServerName1>>()},
               {"ServerName2", "Server 2: domain name", &D::ServerName2,
                TIvcMetadataAttributeValidation::TValidator::bind<&validateServerName<&D::ServerName2>>()}};
  for (const auto& n : names) {
    auto& attribute = TIvcMetadataAttribute::Create(cls, n.Name, TIvcMetadataAttributeAccessorDirect::Create(n.Member),
                                                    &TIvcDataAccessorString::Instance);
    attribute.Caption = n.Caption;
    staticEditor(attribute, cls,
                 deviceTextEditor<TIvcEditorStringMasked>(kServerNameMask, 0, 0, nullptr, nullptr, false));
    // The mask above judges what is typed into the editor; the validator reads the name back from
    // the instance and so judges the value the object holds.
    TIvcMetadataAttributeValidation::Create(attribute, cls, n.Validator);
  }
  for (const auto& [name, member] : {std::pair{"ServerPort1", &D::ServerPort1}, std::pair{"ServerPort2", &D::ServerPort2}}) {
    auto& attribute = TIvcMetadataAttribute::Create(cls, name, TIvcMetadataAttributeAccessorDirect::Create(member),
                                                    &TIvcDataAccessorOrdinal16U::Instance);
    attribute.Caption = "Server port";
    staticEditor(attribute, cls, portEditor());
  }
}

// ---------------------------------------------------------------- Ethernet

void registerEthernetAttributes(TIvcMetadataClass& cls) {
  using E = TIvhHalvaneEthernet;
  const struct {
    const char* Name;
    const char* Caption;
    std::int32_t E::*Member;
  } addresses[] = {{"DNServer1", "DNS server 1", &E::DNServer1},       {"DNServer2", "DNS server 2", &E::DNServer2},
                   {"Gateway1", "Gateway 1 IP address", &E::Gateway1}, {"Gateway2", "Gateway 2 IP address", &E::Gateway2},
                   {"IpAddress", "IP address", &E::IpAddress},         {"SubnetMask", "Subnet mask", &E::SubnetMask}};
  // All six addresses are 32-bit integers with the same kind of editor, so a further address of
  // that type needs only a row in the table.
  for (const auto& a : addresses) {
    auto& attribute = TIvcMetadataAttribute::Create(cls, a.Name, TIvcMetadataAttributeAccessorDirect::Create(a.Member),
                                                    &TIvcDataAccessorOrdinal32S::Instance);
    attribute.Caption = a.Caption;
    staticEditor(attribute, cls, makeIntrusive<TIvcEditorIPAddress>(nullptr, nullptr, false));
  }
}

// ---------------------------------------------------------------- Wi-Fi

void setNetworkType(TObject* container, TObject* instance, const TIvcDataContainer& value) {
  // Goes through the object's setter instead of writing the field, because a new network type also
  // resets the security mode.
  static_cast<TIvhHalvaneWifi*>(instance)->SetNetworkType(storageClient(container),
                                                          static_cast<std::uint8_t>(value.AsInteger()));
}

void setSecurityMode(TObject* container, TObject* instance, const TIvcDataContainer& value) {
  // A direct write to the field would leave the old key in place; the setter clears it and posts
  // the profile.
  static_cast<TIvhHalvaneWifi*>(instance)->SetSecurityMode(storageClient(container),
                                                           static_cast<std::uint8_t>(value.AsInteger()));
}

// "No encription" always; WPA and WPA2 for an infrastructure network, WEP for an ad-hoc one.
IntrusivePtr<TIvcEditor> securityModeEditor(TObject*, TObject* container, TObject* instance,
                                            const TIvcMetadataAttribute&) {
  const auto* wifi = static_cast<const TIvhHalvaneWifi*>(instance);
  // Without a profile the network counts as infrastructure, so the list then holds WPA and WPA2
  // but not WEP.
  const auto type = wifi ? static_cast<TIvhHalvaneWifiNetworkType>(wifi->NetworkType)
                         : TIvhHalvaneWifiNetworkType::Infrastructure;
  auto lookup = makeIntrusive<TIvcEditorLookup>(std::uint8_t{0}, container, instance, false);
  auto offer = [&](Mode mode) {
    // The mode's number serves three times: as the lookup's key, as the value stored and as the
    // index into kSecurityModeNames. The names must therefore stay in the order of the
    // enumeration.
    const auto key = static_cast<std::int32_t>(mode);
    lookup->SetItem(key, std::string(kSecurityModeNames[key]), key);
  };
  offer(Mode::None);
  if (type == TIvhHalvaneWifiNetworkType::Infrastructure) {
    offer(Mode::WPA);
    offer(Mode::WPA2);
  } else {
    offer(Mode::WEP);
  }
  return lookup;
}

IntrusivePtr<TIvcEditor> securityKeyEditor(TObject*, TObject* container, TObject* instance,
                                           const TIvcMetadataAttribute&) {
  const auto* wifi = static_cast<const TIvhHalvaneWifi*>(instance);
  // The mode is read when the editor is made, so an editor made before a change of mode still
  // follows the old one.
  switch (wifi ? static_cast<Mode>(wifi->SecurityMode) : Mode::None) {
    case Mode::WPA:
    case Mode::WPA2:
      return deviceTextEditor<TIvcEditorStringExtended>(
          std::uint8_t{0}, 0, static_cast<std::int32_t>(TIvhHalvaneWifi::kKeyMax), container, instance, false);
    case Mode::WEP:
      return deviceTextEditor<TIvcEditorStringMasked>(kWepKeyMask, 0, 0, container, instance, false);
    // Without encryption there is no key to enter, so no editor is given. A call without a profile
    // ends here too, since its mode is taken as None.
    default:
      return nullptr;
  }
}

void validateSecurityKey(TObject*, TObject* instance, std::string& message) {
  // The rule depends on the mode, so the profile is checked as a whole and not the text alone: a
  // key of 12 bytes fails under WEP whatever it holds.
  message = static_cast<const TIvhHalvaneWifi*>(instance)->CheckSecurityKey();
}

// Profiles are numbered 1 and 2, each number once a device: the editor
// offers only the numbers that the device's other profile does not hold, so a
// profile typed onto its sibling's number (whose image would then be written
// over the sibling's) is refused with the editor's message.
class TIvhHalvaneWifiNumberEditor : public TIvcEditorIntegerAttributeExclusive {
  IVRA_CLASS(TIvhHalvaneWifiNumberEditor)

  TIvhHalvaneWifiNumberEditor(TObject* container, TIvhHalvaneWifi* wifi, const TIvcMetadataAttribute& attribute)
      : TIvcEditorIntegerAttributeExclusive(container, wifi, attribute, 1, TIvhHalvaneWifi::kProfiles,
                                            &TIvhHalvaneWifi::classRecord, &TIvcDataAccessorOrdinal32S::Instance) {}

  // Profiles of other devices use the same numbers and must not block them, so only those with the
  // same Device count. Without an instance nothing is a sibling.
  bool IsSibling(TObject* instance) override {
    const auto* self = static_cast<const TIvhHalvaneWifi*>(Instance());
    return self && static_cast<const TIvhHalvaneWifi*>(instance)->Device == self->Device;
  }
};

IVRA_DEFINE_CLASS(TIvhHalvaneWifiNumberEditor, TIvcEditorIntegerAttributeExclusive,
                  "Ivra.Hardware.Native.Halvane.Application");

IntrusivePtr<TIvcEditor> wifiNumberEditor(TObject*, TObject* container, TObject* instance,
                                          const TIvcMetadataAttribute& attribute) {
  // The exclusive editor needs a profile and a container to find the numbers already taken. Where
  // either is missing, the plain range from 1 to kProfiles has to do.
  if (!instance || !container)
    return TIvcEditorIntegerLine::CreateRange(1, TIvhHalvaneWifi::kProfiles, &TIvcDataAccessorOrdinal32S::Instance,
                                              nullptr, nullptr, false);
  return TIvcEditorIntegerAttributeExclusive::Create<TIvhHalvaneWifiNumberEditor>(
      container, static_cast<TIvhHalvaneWifi*>(instance), attribute);
}

void registerWifiQualifiers(TIvcMetadataClass& cls) {
  // Id is not among the attributes that registerWifiAttributes creates, so it is found by name and
  // given its editor here.
  TIvcMetadataAttributeEditor::Create(cls.GetAttributeByName("Id"), cls,
                                      TIvcMetadataAttributeEditor::TFactory::bind<&wifiNumberEditor>(), nullptr);
}

void registerWifiAttributes(TIvcMetadataClass& cls) {
  using W = TIvhHalvaneWifi;
  TIvcMetadataAttribute::CreateEnumeration(
      cls, "NetworkType",
      TIvcMetadataAttributeAccessorDirect::Create(&W::NetworkType, TIvcMetadataAttributeSetter::bind<&setNetworkType>()), 1,
      0, 1, kNetworkTypeNames)
      .Caption = "Network type";
  // No setter is bound, unlike for the network type and the security mode: a new scan type resets
  // nothing else, so the value goes straight into the member.
  TIvcMetadataAttribute::CreateEnumeration(cls, "ScanType", TIvcMetadataAttributeAccessorDirect::Create(&W::ScanType), 1,
                                           0, 1, kScanTypeNames)
      .Caption = "Scan type";

  auto& key = TIvcMetadataAttribute::Create(cls, "SecurityKey", TIvcMetadataAttributeAccessorDirect::Create(&W::SecurityKey),
                                            &TIvcDataAccessorString::Instance);
  key.Caption = "Security key";
  TIvcMetadataAttributeEditor::Create(key, cls, TIvcMetadataAttributeEditor::TFactory::bind<&securityKeyEditor>(), nullptr);
  // This check also covers a key held while the mode is None, for which securityKeyEditor gives no
  // editor.
  TIvcMetadataAttributeValidation::Create(key, cls,
                                          TIvcMetadataAttributeValidation::TValidator::bind<&validateSecurityKey>());

  // All four modes, 0 to 3, are part of the enumeration so that each stored value has a name.
  // securityModeEditor, in place of the standard editor, narrows the choice to the profile's
  // network type.
  auto& mode = TIvcMetadataAttribute::CreateEnumeration(
      cls, "SecurityMode",
      TIvcMetadataAttributeAccessorDirect::Create(&W::SecurityMode, TIvcMetadataAttributeSetter::bind<&setSecurityMode>()),
      1, 0, 3, kSecurityModeNames, ivcAttributeNoStandardEditor);
  mode.Caption = "Security mode";
  TIvcMetadataAttributeEditor::Create(mode, cls, TIvcMetadataAttributeEditor::TFactory::bind<&securityModeEditor>(),
                                      nullptr);

  auto& ssid = TIvcMetadataAttribute::Create(cls, "SsId", TIvcMetadataAttributeAccessorDirect::Create(&W::SsId),
                                             &TIvcDataAccessorString::Instance);
  ssid.Caption = "SSId";
  staticEditor(ssid, cls,
               deviceTextEditor<TIvcEditorStringExtended>(std::uint8_t{0}, 0, static_cast<std::int32_t>(W::kSsidMax),
                                                          nullptr, nullptr, false));
}

} // namespace

IVRA_DEFINE_CLASS(TIvhHalvane, TIvhNativeDevice, "Ivra.Hardware.Native.Halvane.Application");
IVRA_DEFINE_CLASS(TIvhHalvaneEthernet, TIvaObject, "Ivra.Hardware.Native.Halvane.Application");
IVRA_DEFINE_CLASS(TIvhHalvaneWifi, TIvhNativeDeviceItem, "Ivra.Hardware.Native.Halvane.Application");

// ---------------------------------------------------------------- device

std::unique_ptr<TIvhHalvane> TIvhHalvane::Create(TIvcStorageAbstractClient* container, std::uint16_t typeId,
                                                 std::uint8_t channelMask) {
  // The constructor alone does not run CreateItems, which sets the defaults and makes the parts,
  // so new devices are made through here.
  auto device = std::make_unique<TIvhHalvane>(container, typeId, channelMask);
  device->AfterConstruction();
  device->CreateItems(container);
  return device;
}

std::uint8_t TIvhHalvane::FirstChannel(std::uint8_t channelMask) noexcept {
  // The lowest set bit wins: mask 6 (binary 110) gives 1, "WiFi". An empty mask gives 0, the same
  // answer as a mask that offers Ethernet, so the result does not tell whether any channel is
  // there.
  for (std::uint8_t bit = 0; bit < 8; ++bit)
    if ((channelMask >> bit) & 1) return bit;
  return 0;
}

std::string TIvhHalvane::CheckServerName(std::string_view name) {
  // The mask's [\w\d\.-]: \w of the edit control is ASCII only.
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
  };
  // The size is in bytes, and the bytes of a non-Latin letter in UTF-8 lie outside the allowed
  // ranges, so such a letter is refused. An empty name passes, since there is no character to
  // fail.
  if (name.size() <= kServerNameMax && std::all_of(name.begin(), name.end(), allowed)) return {};
  return "A domain name has at most " + std::to_string(kServerNameMax) +
         " Latin letters, digits, \"_\", \".\" and \"-\"";
}

void TIvhHalvane::CreateItems(TIvcStorageAbstractClient* client) {
  TIvhNativeDevice::CreateItems(client);
  // These assignments are unconditional: a second call on a configured device puts these settings
  // back to their defaults, whereas the parts further down are made only where they are missing.
  HeartBeat = TIvcDuration::Create(kHeartBeatDefaultSeconds, TIvcDurationUnit::s);
  Port = kDefaultPort;
  ServerPort1 = kDefaultServerPort;
  ServerPort2 = kDefaultServerPort;
  // Taken from the mask so that the default is a channel the device has: a device with mask 4
  // starts on channel 2, "RS485", and not on Ethernet.
  SelectedChannel = FirstChannel(ChannelMask);
  // Without a client the object stands alone (a copy, a test): it gets no parts.
  if (!client) return;
  // A part that is already there is kept with its settings. A new one is posted ahead of the
  // device that refers to it.
  if (!Ethernet) {
    Ethernet = new TIvhHalvaneEthernet();
    client->Post(Ethernet);
  }
  // The device is posted before its profiles, because they refer to it and the query below looks
  // them up by it.
  client->Post(this);
  const auto self = TIvcScriptExpressionBuilder::Instance();
  for (std::int32_t number = 1; number <= TIvhHalvaneWifi::kProfiles; ++number) {
    // Each number is looked up by itself, so a device that has profile 1 but not 2 gets only the
    // second, and a repeated call adds no duplicates.
    const bool exists = TIvcQueryBuilder::Select(&TIvhHalvaneWifi::classRecord)
                            .From(client)
                            .Where(TIvcScriptPredicateBuilder::And(self.Attribute("Device").EqualsInstance(this),
                                                                   self.Attribute("Id").EqualsInteger(number)))
                            .First() != nullptr;
    // After release() this function no longer frees the profile; the pointer is handed on to Post.
    if (!exists) client->Post(TIvhNativeDeviceItem::Create<TIvhHalvaneWifi>(*client, this, {}, number).release());
  }
}

void TIvhHalvane::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  describe<TIvhHalvane>(catalogue, "Device settings", TIvcMetadataClass::TRegisterMethod::bind<&registerDeviceAttributes>());
}

void TIvhHalvaneEthernet::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  describe<TIvhHalvaneEthernet>(catalogue, "Ethernet settings",
                                TIvcMetadataClass::TRegisterMethod::bind<&registerEthernetAttributes>());
}

// ---------------------------------------------------------------- Wi-Fi

void TIvhHalvaneWifi::SetNetworkType(TIvcStorageAbstractClient& client, std::uint8_t value) {
  // Choosing the current type again stops here and so keeps the security mode and the key.
  if (value == NetworkType) return;
  NetworkType = value;
  // Posted here and not left to SetSecurityMode, which returns without posting when the mode is
  // None already; the new type would then go unposted.
  client.Post(this);
  // None is the one mode offered for both network types. An infrastructure profile with WPA2 that
  // is switched to ad-hoc thus ends with no encryption and an empty key, and the user picks a mode
  // again.
  SetSecurityMode(client, static_cast<std::uint8_t>(TIvhHalvaneWifiSecurityMode::None));
}

void TIvhHalvaneWifi::SetSecurityMode(TIvcStorageAbstractClient& client, std::uint8_t value) {
  // Setting the same mode again must not cost the user the key, so it returns before the key is
  // cleared.
  if (value == SecurityMode) return;
  SecurityMode = value;
  // A key entered for one mode need not fit the rules of the next. It is cleared before the post,
  // so the profile is posted with the new mode and no leftover key.
  SecurityKey.clear();
  client.Post(this);
}

std::string TIvhHalvaneWifi::CheckSecurityKey() const {
  switch (static_cast<TIvhHalvaneWifiSecurityMode>(SecurityMode)) {
    case TIvhHalvaneWifiSecurityMode::WEP: {
      // 40- and 104-bit keys: 5 or 13 characters, or 10 or 26 hexadecimal
      // digits, as many bytes in the device.
      std::string bytes;
      // Lengths are counted in the device's code page, not in UTF-8: 13 Cyrillic letters take 26
      // bytes in UTF-8 but 13 in a single-byte code page. A text that cannot be converted is
      // refused.
      if (!Utf8ToCodePage(kIvhHalvaneCodePage, SecurityKey, bytes)) return kWrongSecurityKey;
      const std::size_t n = bytes.size();
      // 5 or 13 bytes pass whatever they are; 10 or 26 pass only as hexadecimal digits. So "12345"
      // and "12345ABCDE" pass, "12345ABCDG" does not, and neither does an empty key.
      const bool fits = n == 5 || n == 13 || ((n == 10 || n == 26) && isHex(bytes));
      return fits ? std::string() : kWrongSecurityKey;
    }
    case TIvhHalvaneWifiSecurityMode::WPA:
    case TIvhHalvaneWifiSecurityMode::WPA2:
      return TIvhHalvaneMdPsk::CheckKeyText(SecurityKey);
    // No key is needed in this mode, but one that is present must still fit. The editor's own
    // validation is used, so its length and code page rules are not written out a second time.
    default: {
      // The key's field in the device, as a WPA key's editor holds it.
      const auto field = deviceTextEditor<TIvcEditorStringExtended>(
          std::uint8_t{0}, 0, static_cast<std::int32_t>(kKeyMax), nullptr, nullptr, false);
      std::string message;
      // The verdict is read from the message, which starts empty, as in the other branches where
      // an empty text means accepted.
      field->Validate(TIvcDataContainer::Make<TIvcDataAccessorString>(SecurityKey), message);
      return message;
    }
  }
}

void TIvhHalvaneWifi::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  // Two callbacks are given: one creates the attributes that this class adds, the other sets the
  // editor of Id, which it does not create.
  describe<TIvhHalvaneWifi>(catalogue, "Wifi settings", TIvcMetadataClass::TRegisterMethod::bind<&registerWifiAttributes>())
      .RegisterQualifiers = TIvcMetadataClass::TRegisterMethod::bind<&registerWifiQualifiers>();
}

void RegisterHalvaneMetadata(TIvcMetadataCatalogue& catalogue) {
  // Ethernet comes first because the device's description names that class as its owned part.
  TIvhHalvaneEthernet::RegisterMetadata(catalogue);
  TIvhHalvane::RegisterMetadata(catalogue);
  TIvhHalvaneWifi::RegisterMetadata(catalogue);
}

void RegisterHalvaneClassIcons() {
  // Icons are registered for each class record separately, so a new settings class needs a line of
  // its own here.
  TIvaClassIconIds::Register(&TIvhHalvane::classRecord, "Ivra.Hardware.Presentation.Common.Settings");
  TIvaClassIconIds::Register(&TIvhHalvaneEthernet::classRecord, "Ivra.Hardware.Presentation.Common.Ethernet");
  TIvaClassIconIds::Register(&TIvhHalvaneWifi::classRecord, "Ivra.Hardware.Presentation.Common.Wifi");
}

} // namespace Ivra
