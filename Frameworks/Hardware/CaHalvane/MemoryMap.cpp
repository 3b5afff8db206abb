/*
 * Converts between the settings image and the domain objects, in both directions. Generate lays
 * the objects' values over the template resource in a local array and hands that over at the end.
 * Parse decodes the image into a plain Settings value first, then assigns the fields that differ
 * and posts the objects changed. Load wraps Parse in a change block that is cancelled when
 * something raises. Texts go out through deviceText and then writeText, and come back through
 * readText.
 */
#include "Frameworks/Hardware/CaHalvane/MemoryMap.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/CodePages.h"
#include "Frameworks/Core/Rtl/Resources.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"
#include "Frameworks/Hardware/Native/Halvane/Management/Psk.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.CaHalvane.IO";

namespace Map = HalvaneMap;
using Image = std::span<std::uint8_t>;
using ConstImage = std::span<const std::uint8_t>;
using Mode = TIvhHalvaneWifiSecurityMode;

// ---------------------------------------------------------------- texts

// The bytes up to the first zero, or the whole field, in the device's code
// page, where every byte is a character: whatever wrote them, they write
// back unchanged.
std::string readText(ConstImage image, std::size_t offset, std::size_t size) {
  const ConstImage field = image.subspan(offset, size);
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return CodePageToUtf8(kIvhHalvaneCodePage, field.first(static_cast<std::size_t>(end - field.begin())));
}

// The text's bytes as the device keeps them in a field of `size` bytes. A
// text the field cannot hold as it stands raises, naming the field and never
// the text (a key is among them): cut or changed, it would reach the device
// as another text than the one shown.
std::string deviceText(std::string_view text, std::size_t size, std::string_view field) {
  std::string bytes;
  if (!Utf8ToCodePage(kIvhHalvaneCodePage, text, bytes))
    throw Exception(fmt::format("{} holds a character the device cannot keep", field));
  // readText stops at the first zero, so a text with one inside would come back shorter than it
  // went in.
  if (bytes.find('\0') != std::string::npos) throw Exception(fmt::format("{} holds a zero character", field));
  // The length counted is that of the converted bytes, and a text of exactly `size` bytes passes:
  // a server name of 32 bytes fits its field, one of 33 raises.
  if (bytes.size() > size)
    throw Exception(fmt::format("{} takes {} bytes, the device keeps {}", field, bytes.size(), size));
  return bytes;
}

// Bytes from deviceText: one zero byte after them when the field has room.
void writeText(Image image, std::size_t offset, std::size_t size, std::string_view bytes) {
  // Nothing here checks the length, so the bytes must have passed deviceText with the same size; a
  // longer text would run into the next field. Past the zero byte the old contents stay: "abc" in
  // a 32-byte field sets bytes 0 to 3 and leaves 4 to 31 as the template has them.
  std::memcpy(image.data() + offset, bytes.data(), bytes.size());
  if (bytes.size() < size) image[offset + bytes.size()] = 0;
}

void writeAddress(Image image, std::size_t offset, std::int32_t address) {
  storeLe32(image.data() + offset, static_cast<std::uint32_t>(address));
}

std::int32_t readAddress(ConstImage image, std::size_t offset) {
  return static_cast<std::int32_t>(loadLe32(image.data() + offset));
}

// ---------------------------------------------------------------- codes

std::uint8_t securityByte(std::uint8_t mode) noexcept {
  switch (static_cast<Mode>(mode)) {
    case Mode::WPA: return Map::kSecurityWpa;
    case Mode::WPA2: return Map::kSecurityWpa2;
    case Mode::WEP: return Map::kSecurityWep;
    default: return Map::kSecurityNone;
  }
}

// Maps by name, so the device's numbers and the attribute's need not agree. An unknown byte, such
// as 0xFF from a blank memory, becomes None, and a later write would store 0 in its place.
std::uint8_t securityMode(std::uint8_t byte) noexcept {
  switch (byte) {
    case Map::kSecurityWep: return static_cast<std::uint8_t>(Mode::WEP);
    case Map::kSecurityWpa: return static_cast<std::uint8_t>(Mode::WPA);
    case Map::kSecurityWpa2: return static_cast<std::uint8_t>(Mode::WPA2);
    default: return static_cast<std::uint8_t>(Mode::None);
  }
}

TIvcInstanceDynArray profilesOf(TIvcStorageAbstractClient& client, TIvhHalvane& device) {
  return TIvcQueryBuilder::Select(&TIvhHalvaneWifi::classRecord)
      .From(&client)
      .Where(TIvcScriptExpressionBuilder::Instance().Attribute("Device").EqualsInstance(&device))
      .OrderBy("Id")
      .ToArray();
}

TIvhHalvaneWifi* profileOf(TIvcStorageAbstractClient& client, TIvhHalvane& device, std::int32_t id) {
  const auto self = TIvcScriptExpressionBuilder::Instance();
  return static_cast<TIvhHalvaneWifi*>(
      TIvcQueryBuilder::Select(&TIvhHalvaneWifi::classRecord)
          .From(&client)
          .Where(TIvcScriptPredicateBuilder::And(self.Attribute("Device").EqualsInstance(&device),
                                                 self.Attribute("Id").EqualsInteger(id)))
          .First());
}

// Fills one profile's 131 bytes; the offsets are relative to the profile, not to the image. For
// profile 2, which starts at 233, the key lands at 265 and the security mode at 361. Both texts
// are converted before the first byte is written, and the pre-shared key is derived from those
// same bytes.
void writeProfile(Image profile, const TIvhHalvaneWifi& wifi) {
  const std::string ssid = deviceText(wifi.SsId, Map::kSsidSize, fmt::format("Wi-Fi profile {}: SsId", wifi.Id));
  const std::string keyText =
      deviceText(wifi.SecurityKey, Map::kKeySize, fmt::format("Wi-Fi profile {}: SecurityKey", wifi.Id));
  writeText(profile, Map::kSsid, Map::kSsidSize, ssid);
  writeText(profile, Map::kKey, Map::kKeySize, keyText);
  // With the SSID or the key empty, the 32 bytes of the pre-shared key keep what the template put
  // there.
  if (!ssid.empty() && !keyText.empty()) {
    // Derived from the bytes the device keeps, as the device derives it.
    TIvhHalvaneMdPsk::TKey key{};
    const auto mode = static_cast<Mode>(wifi.SecurityMode);
    if (mode == Mode::WPA || mode == Mode::WPA2) {
      // A key that is neither a passphrase nor the key itself is refused:
      // a device given a made-up key never joins its network.
      if (std::string problem = TIvhHalvaneMdPsk::CheckKeyText(keyText); !problem.empty())
        throw Exception(fmt::format("Wi-Fi profile {}: {}", wifi.Id, problem));
      // KeyFor gets a passphrase or 64 hexadecimal digits; CheckKeyText has to come first, since
      // it turns other texts away.
      TIvhHalvaneMdPsk::KeyFor(keyText, ssid, key);
    } else {
      // The other modes come here without a check of the key's form, so only WPA and WPA2 profiles
      // can be refused for it.
      TIvhHalvaneMdPsk::Derive(keyText, ssid, key);
    }
    std::copy(key.begin(), key.end(), profile.begin() + Map::kPsk);
  }
  profile[Map::kSecurity] = securityByte(wifi.SecurityMode);
  // A value other than Infrastructure is stored as ad-hoc, so the byte is 1 or 2 whatever the
  // object holds. The scan type below works the same way, with passive as the fallback.
  profile[Map::kNetwork] = wifi.NetworkType == static_cast<std::uint8_t>(TIvhHalvaneWifiNetworkType::Infrastructure)
                               ? Map::kNetworkInfrastructure
                               : Map::kNetworkAdHoc;
  profile[Map::kScan] = wifi.ScanType == static_cast<std::uint8_t>(TIvhHalvaneWifiScanType::Active) ? Map::kScanActive
                                                                                                   : Map::kScanPassive;
}

// ---------------------------------------------------------------- decoded image

// What the parser reads, decoded whole before any object is touched.
struct Profile {
  std::string Ssid;
  std::string Key;
  // This and the two fields after it hold the attributes' values, already translated from the
  // device's bytes.
  std::uint8_t SecurityMode;
  std::uint8_t NetworkType;
  std::uint8_t ScanType;
};

struct Settings {
  std::uint8_t Channel;
  std::uint8_t HeartBeatSeconds;
  std::int32_t ServerAddress1;
  std::string ServerName1;
  std::int32_t ServerAddress2;
  std::string ServerName2;
  std::uint16_t Port;
  std::uint16_t ServerPort1;
  std::uint16_t ServerPort2;
  std::int32_t Ethernet[6];  // IP address, subnet mask, gateways, DNS servers, in map order
  Profile Profiles[TIvhHalvaneWifi::kProfiles];
  std::uint8_t BusId;
};

Settings decode(ConstImage image) {
  // The reads below use fixed offsets, some through bare pointers, so the size test must stay
  // first: the last one is at byte 498 of 499.
  if (image.size() != Map::kSize)
    throw EIvhHalvaneMemorymapInvalid(
        fmt::format("Invalid settings image: {} bytes, {} expected", image.size(), Map::kSize));
  Settings s;
  // A byte past the last channel, such as 255, becomes 0 rather than a number no channel has.
  s.Channel = image[Map::kChannel] < kIvhHalvaneChannelCount ? image[Map::kChannel] : 0;
  s.HeartBeatSeconds = image[Map::kHeartBeat];
  s.ServerAddress1 = readAddress(image, Map::kServer1Address);
  s.ServerName1 = readText(image, Map::kServer1Name, Map::kNameSize);
  // The second copies are the ones the device goes by.
  s.ServerAddress2 = readAddress(image, Map::kServer2AddressCopy);
  s.ServerName2 = readText(image, Map::kServer2NameCopy, Map::kNameSize);
  s.Port = loadLe16(image.data() + Map::kPort);
  s.ServerPort1 = loadLe16(image.data() + Map::kServer1Port);
  s.ServerPort2 = loadLe16(image.data() + Map::kServer2Port);
  // The six addresses lie back to back from offset 78: i = 2 reads 86, gateway 1. Parse relies on
  // the same order.
  for (int i = 0; i < 6; ++i) s.Ethernet[i] = readAddress(image, Map::kIpAddress + 4 * static_cast<std::size_t>(i));
  for (std::int32_t id = 1; id <= TIvhHalvaneWifi::kProfiles; ++id) {
    const ConstImage profile = image.subspan(Map::ProfileOffset(id), Map::kProfileSize);
    Profile& p = s.Profiles[id - 1];
    p.Ssid = readText(profile, Map::kSsid, Map::kSsidSize);
    p.Key = readText(profile, Map::kKey, Map::kKeySize);
    p.SecurityMode = securityMode(profile[Map::kSecurity]);
    p.NetworkType = static_cast<std::uint8_t>(profile[Map::kNetwork] == Map::kNetworkInfrastructure
                                                  ? TIvhHalvaneWifiNetworkType::Infrastructure
                                                  : TIvhHalvaneWifiNetworkType::AdHoc);
    p.ScanType = static_cast<std::uint8_t>(profile[Map::kScan] == Map::kScanActive ? TIvhHalvaneWifiScanType::Active
                                                                                  : TIvhHalvaneWifiScanType::Passive);
  }
  s.BusId = image[Map::kBusId];
  return s;
}

// Sets `changed` on a difference and never clears it, so one flag gathers many fields and the
// object is posted once, or not at all when the image agrees with it.
template <class T>
void assign(T& field, const T& value, bool& changed) {
  if (field == value) return;
  field = value;
  changed = true;
}

} // namespace

void TIvhCaHalvaneIOMemorymapGenerator::Generate(TIvcStorageAbstractClient& client, TIvhHalvane& device,
                                                 TIvhHalvaneMemoryImage& result) {
  IVC_ASSERT(client.State() != TIvcStorageClientState::ChangedInvalid);
  const std::span<const std::uint8_t> templ = LoadResourceData(TIvcResourceModule::Program(), Map::kTemplateResource);
  // The copy below writes the whole template into a fixed array: a longer one would overrun it, a
  // shorter one would leave bytes unset.
  IVC_ASSERT(templ.size() == result.size());
  // Built apart: a field that raises leaves the caller's image as it was.
  TIvhHalvaneMemoryImage image;
  std::copy(templ.begin(), templ.end(), image.begin());

  image[Map::kChannel] = device.SelectedChannel;
  // Counted in seconds and cut to the low byte: 60 is stored as 60, 300 as 44.
  image[Map::kHeartBeat] = static_cast<std::uint8_t>(device.HeartBeat.CountIn(TIvcDurationUnit::s));
  writeAddress(image, Map::kServer1Address, device.ServerAddress1);
  const std::string serverName1 = deviceText(device.ServerName1, Map::kNameSize, "ServerName1");
  const std::string serverName2 = deviceText(device.ServerName2, Map::kNameSize, "ServerName2");
  writeText(image, Map::kServer1Name, Map::kNameSize, serverName1);
  writeAddress(image, Map::kServer2Address, device.ServerAddress2);
  writeText(image, Map::kServer2Name, Map::kNameSize, serverName2);
  storeLe16(image.data() + Map::kPort, device.Port);
  storeLe16(image.data() + Map::kServer1Port, device.ServerPort1);
  // Without an Ethernet object, bytes 78 to 101 keep the template's values.
  if (const TIvhHalvaneEthernet* ethernet = device.Ethernet) {
    writeAddress(image, Map::kIpAddress, ethernet->IpAddress);
    writeAddress(image, Map::kSubnetMask, ethernet->SubnetMask);
    writeAddress(image, Map::kGateway1, ethernet->Gateway1);
    writeAddress(image, Map::kGateway2, ethernet->Gateway2);
    writeAddress(image, Map::kDnsServer1, ethernet->DNServer1);
    writeAddress(image, Map::kDnsServer2, ethernet->DNServer2);
  }
  // A profile number with no object keeps the template's 131 bytes.
  for (TObject* object : profilesOf(client, device)) {
    const auto* wifi = static_cast<const TIvhHalvaneWifi*>(object);
    // A file may carry any number; the device has two profiles.
    if (wifi->Id < 1 || wifi->Id > TIvhHalvaneWifi::kProfiles)
      throw Exception(fmt::format("Wi-Fi profile {}: the device keeps profiles 1 and 2 only", wifi->Id));
    writeProfile(std::span(image).subspan(Map::ProfileOffset(wifi->Id), Map::kProfileSize), *wifi);
  }
  // The second copies must be written along with the first: Parse reads server 2 from here, so
  // template values left in place would replace its address and name on the next read.
  writeAddress(image, Map::kServer2AddressCopy, device.ServerAddress2);
  writeText(image, Map::kServer2NameCopy, Map::kNameSize, serverName2);
  storeLe16(image.data() + Map::kPortCopy, device.Port);
  storeLe16(image.data() + Map::kServer2Port, device.ServerPort2);
  image[Map::kBusId] = device.RS485BusId;
  result = image;
}

void TIvhCaHalvaneIOMemorymapParser::Parse(TIvcStorageAbstractClient& client, TIvhHalvane& device,
                                           std::span<const std::uint8_t> image) {
  const Settings s = decode(image);

  bool changed = false;
  assign(device.SelectedChannel, s.Channel, changed);
  assign(device.HeartBeat, TIvcDuration::Create(s.HeartBeatSeconds, TIvcDurationUnit::s), changed);
  assign(device.ServerAddress1, s.ServerAddress1, changed);
  assign(device.ServerName1, s.ServerName1, changed);
  assign(device.ServerAddress2, s.ServerAddress2, changed);
  assign(device.ServerName2, s.ServerName2, changed);
  assign(device.Port, s.Port, changed);
  assign(device.ServerPort1, s.ServerPort1, changed);
  assign(device.ServerPort2, s.ServerPort2, changed);
  assign(device.RS485BusId, s.BusId, changed);
  if (changed) client.Post(&device);

  if (TIvhHalvaneEthernet* ethernet = device.Ethernet) {
    bool ethernetChanged = false;
    // Must stay in the order of decode's loop, or an address would land in another attribute, such
    // as a gateway in the subnet mask.
    std::int32_t* fields[] = {&ethernet->IpAddress, &ethernet->SubnetMask, &ethernet->Gateway1,
                              &ethernet->Gateway2,  &ethernet->DNServer1,  &ethernet->DNServer2};
    for (int i = 0; i < 6; ++i) assign(*fields[i], s.Ethernet[i], ethernetChanged);
    if (ethernetChanged) client.Post(ethernet);
  }

  for (std::int32_t id = 1; id <= TIvhHalvaneWifi::kProfiles; ++id) {
    TIvhHalvaneWifi* wifi = profileOf(client, device, id);
    // A profile the device has no object for is passed over; none is created.
    if (!wifi) continue;
    const Profile& p = s.Profiles[id - 1];
    // The setters first: each may clear the key, which the map then gives.
    wifi->SetNetworkType(client, p.NetworkType);
    wifi->SetSecurityMode(client, p.SecurityMode);
    bool wifiChanged = false;
    assign(wifi->SsId, p.Ssid, wifiChanged);
    // Compared after the setters, so a key they cleared differs from the image's key, is put back
    // and gets the object posted.
    assign(wifi->SecurityKey, p.Key, wifiChanged);
    assign(wifi->ScanType, p.ScanType, wifiChanged);
    if (wifiChanged) client.Post(wifi);
  }
}

void TIvhCaHalvaneIOMemorymapParser::Load(TIvcStorageAbstractClient& client, TIvhHalvane& device,
                                          std::span<const std::uint8_t> image) {
  // Checked before the block opens: an image of another size changes nothing.
  (void)decode(image);
  // From here there are two ways out: EndUpdate when all went through, CancelUpdate when something
  // inside raised.
  client.BeginUpdate();
  try {
    Parse(client, device, image);
    // Cleared inside the same block, so the flag and the settings are kept or cancelled together.
    if (device.Default) {
      device.Default = false;
      client.Post(&device);
    }
  } catch (...) {
    client.CancelUpdate();
    throw;
  }
  client.EndUpdate();
}

} // namespace Ivra
