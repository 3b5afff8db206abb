// The settings image of the Halvane family: 499 bytes at address 512 of the
// device's memory, made from the family's domain objects (the generator) and
// read back into them (the parser). Numbers are little-endian; an IP address
// is the attribute's 32-bit value, first octet first. A text is its bytes in
// the device's code page (kIvhHalvaneCodePage, one byte a character) and one
// zero byte; a text as long as its field fills it with no zero byte. Read,
// a text is the bytes up to the first zero, or the whole field; every byte
// reads as a character that writes back as the same byte. The generator
// starts every image from the template resource, so the bytes no field
// covers are always the template's.
//
// The parser loads every field as the device holds it, in range or not (a
// blank memory of 0xFF bytes included): judging the values is the editors'
// job, and their validation shows what needs changing before a write.
//
//   offset size  field                                   attribute
//   0      1     channel: 0 Ethernet, 1 Wi-Fi, 2 RS485   SelectedChannel (others read as 0)
//   1      1     test period, seconds (low byte)         HeartBeat
//   2      4     server 1 IP address                     ServerAddress1
//   6      32    server 1 domain name                    ServerName1
//   38     4     server 2 IP address                     ServerAddress2
//   42     32    server 2 domain name                    ServerName2
//   74     2     device port                             Port
//   76     2     server 1 port                           ServerPort1
//   78     24    IP address, subnet mask, gateways 1 and 2, DNS servers 1 and 2   Ethernet
//   102    131   Wi-Fi profile 1 (below)                 the item numbered 1
//   233    131   Wi-Fi profile 2                         the item numbered 2
//   364    36    template only
//   400    4     server 2 IP address (second copy)       ServerAddress2 (read from here)
//   404    32    server 2 domain name (second copy)      ServerName2 (read from here)
//   436    2     device port (second copy)               Port (not read)
//   438    2     server 2 port                           ServerPort2
//   440    58    template only
//   498    1     RS485 bus id                            RS485BusId
//
// A Wi-Fi profile:
//   0   32  SSID;  32  64  security key;  96  32  pre-shared key (derived from
//   the key's and the SSID's bytes as the device keeps them, written only
//   when both are set; never read back);
//   128 security mode (0 none, 3 WPA, 7 WPA2, 2 WEP);  129 network type
//   (1 infrastructure, 2 ad-hoc);  130 scan type (1 active, 2 passive).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {

class TIvcStorageAbstractClient;
class TIvhHalvane;

namespace HalvaneMap {
inline constexpr std::uint32_t kAddress = 512;
inline constexpr std::size_t kSize = 499;
inline constexpr std::size_t kNameSize = 32;

inline constexpr std::size_t kChannel = 0;
inline constexpr std::size_t kHeartBeat = 1;
inline constexpr std::size_t kServer1Address = 2;
inline constexpr std::size_t kServer1Name = 6;
inline constexpr std::size_t kServer2Address = 38;
inline constexpr std::size_t kServer2Name = 42;
inline constexpr std::size_t kPort = 74;
inline constexpr std::size_t kServer1Port = 76;
inline constexpr std::size_t kIpAddress = 78;
inline constexpr std::size_t kSubnetMask = 82;
inline constexpr std::size_t kGateway1 = 86;
inline constexpr std::size_t kGateway2 = 90;
inline constexpr std::size_t kDnsServer1 = 94;
inline constexpr std::size_t kDnsServer2 = 98;
inline constexpr std::size_t kProfiles = 102;
inline constexpr std::size_t kProfileSize = 131;
inline constexpr std::size_t kServer2AddressCopy = 400;
inline constexpr std::size_t kServer2NameCopy = 404;
inline constexpr std::size_t kPortCopy = 436;
inline constexpr std::size_t kServer2Port = 438;
inline constexpr std::size_t kBusId = 498;

// Within a profile.
inline constexpr std::size_t kSsid = 0;
inline constexpr std::size_t kSsidSize = 32;
inline constexpr std::size_t kKey = 32;
inline constexpr std::size_t kKeySize = 64;
inline constexpr std::size_t kPsk = 96;
inline constexpr std::size_t kPskSize = 32;
inline constexpr std::size_t kSecurity = 128;
inline constexpr std::size_t kNetwork = 129;
inline constexpr std::size_t kScan = 130;

// The profile of an item number (1 or 2).
[[nodiscard]] constexpr std::size_t ProfileOffset(std::int32_t id) noexcept {
  return kProfiles + kProfileSize * static_cast<std::size_t>(id - 1);
}

// Security mode, network type and scan type as the device stores them.
inline constexpr std::uint8_t kSecurityNone = 0;
inline constexpr std::uint8_t kSecurityWep = 2;
inline constexpr std::uint8_t kSecurityWpa = 3;
inline constexpr std::uint8_t kSecurityWpa2 = 7;
inline constexpr std::uint8_t kNetworkInfrastructure = 1;
inline constexpr std::uint8_t kNetworkAdHoc = 2;
inline constexpr std::uint8_t kScanActive = 1;
inline constexpr std::uint8_t kScanPassive = 2;

inline constexpr const char* kTemplateResource = "Ivra.Hardware.Application.MemoryMaps.Halvane";
} // namespace HalvaneMap

using TIvhHalvaneMemoryImage = std::array<std::uint8_t, HalvaneMap::kSize>;

// A settings image the parser refuses: one of another size.
class EIvhHalvaneMemorymapInvalid : public Exception {
public:
  using Exception::Exception;
};

class TIvhCaHalvaneIOMemorymapGenerator {
public:
  // The image of the device, its Ethernet object and its Wi-Fi profiles.
  // Asserts that the client holds no invalid changes. Nothing is cut or
  // made up: it raises Ivra::Exception, naming the field and leaving
  // `image` as it was, for a text the device cannot keep as it stands (a
  // character its code page lacks, a zero inside, more bytes than the
  // field), a profile numbered other than 1 or 2, and a WPA or WPA2 key that
  // is neither a passphrase nor 64 hexadecimal digits; and it raises what a
  // missing template raises. Validation refuses all of these first; a file
  // may still carry them.
  static void Generate(TIvcStorageAbstractClient& client, TIvhHalvane& device, TIvhHalvaneMemoryImage& image);
};

class TIvhCaHalvaneIOMemorymapParser {
public:
  // Inside the caller's change block: writes the image's fields into the
  // device, its Ethernet object and its profiles, and posts them. Every
  // field is taken as it is, but for a channel byte above 2, which reads as
  // 0 (Ethernet). An image that is not 499 bytes raises
  // EIvhHalvaneMemorymapInvalid before anything is written.
  static void Parse(TIvcStorageAbstractClient& client, TIvhHalvane& device, std::span<const std::uint8_t> image);
  // The read settings as a pane takes them: in one change block of the
  // client, Parse, then the device's factory-settings flag is cleared. A
  // refused image leaves every object as it was.
  static void Load(TIvcStorageAbstractClient& client, TIvhHalvane& device, std::span<const std::uint8_t> image);
};

} // namespace Ivra
