// The settings of a network controller of the Halvane family while its pane
// edits them: the device (server addresses and ports, the channel it reports
// over, its test period), its Ethernet settings, and two Wi-Fi profiles,
// device items numbered 1 and 2. The settings image of the family's memory
// and its template blocks are read into and written from these objects.
//
// Everything here runs on the domain store's thread, inside change blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Frameworks/Core/Rtl/CodePages.h"
#include "Frameworks/Core/Rtl/Durations.h"
#include "Frameworks/Hardware/Conventional/Application/Devices.h"

namespace Ivra {

class TIvhHalvaneEthernet;

// The channels a device may report over: bit n of the channel mask offers
// channel n.
enum class TIvhHalvaneChannel : std::uint8_t { Ethernet = 0, Wifi = 1, RS485 = 2 };
inline constexpr std::uint8_t kIvhHalvaneChannelCount = 3;

// The device keeps its texts (server names, SSIDs, keys) one byte a
// character in this code page; their editors hold them to it, and the
// settings image is read and written in it.
inline constexpr TIvcCodePage kIvhHalvaneCodePage = TIvcCodePage::Windows1252;

class TIvhHalvane : public TIvhNativeDevice {
  IVRA_CLASS(TIvhHalvane)

  static constexpr std::uint16_t kDefaultPort = 28001;
  static constexpr std::uint16_t kDefaultServerPort = 28002;
  static constexpr std::uint16_t kHeartBeatDefaultSeconds = 10;
  static constexpr std::uint16_t kHeartBeatMaxSeconds = 255;
  static constexpr std::int32_t kPortMin = 1025;
  static constexpr std::int32_t kPortMax = 65535;
  static constexpr std::int32_t kBusIdMax = 31;
  static constexpr std::size_t kServerNameMax = 32;

  TIvhHalvane() = default;
  TIvhHalvane(TIvcStorageAbstractClient* container, std::uint16_t typeId, std::uint8_t channelMask)
      : TIvhNativeDevice(container, typeId), ChannelMask(channelMask) {}

  // Made with its caption, its Ethernet object and its two Wi-Fi profiles,
  // all posted to the client.
  [[nodiscard]] static std::unique_ptr<TIvhHalvane> Create(TIvcStorageAbstractClient* container,
                                                           std::uint16_t typeId, std::uint8_t channelMask);

  // The defaults, then the Ethernet object and the profiles; what exists
  // already is kept, so that a device initialised again gets no second set.
  void CreateItems(TIvcStorageAbstractClient* client) override;

  // The lowest channel the mask offers; Ethernet when it offers none.
  [[nodiscard]] static std::uint8_t FirstChannel(std::uint8_t channelMask) noexcept;

  // What is wrong with a server's domain name; empty when it is none or
  // keeps to the names' edit mask: at most 32 of the Latin letters, digits,
  // "_", "." and "-". A typed name keeps to the mask already; one read from
  // the device or a file is checked here.
  [[nodiscard]] static std::string CheckServerName(std::string_view name);

  // "Device settings".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::uint8_t ChannelMask = 0;  // given by the pane for the device type; described, not edited
  TIvhHalvaneEthernet* Ethernet = nullptr;  // an owned part
  TIvcDuration HeartBeat = TIvcDuration::Create(kHeartBeatDefaultSeconds, TIvcDurationUnit::s);
  std::uint16_t Port = kDefaultPort;
  std::uint8_t RS485BusId = 0;
  std::uint8_t SelectedChannel = 0;
  std::int32_t ServerAddress1 = 0;
  std::int32_t ServerAddress2 = 0;
  std::string ServerName1;
  std::string ServerName2;
  std::uint16_t ServerPort1 = kDefaultServerPort;
  std::uint16_t ServerPort2 = kDefaultServerPort;
};

// IP addresses as 32-bit values, the first octet in the low byte.
class TIvhHalvaneEthernet : public TIvaObject {
  IVRA_CLASS(TIvhHalvaneEthernet)

  // "Ethernet settings".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::int32_t DNServer1 = 0;
  std::int32_t DNServer2 = 0;
  std::int32_t Gateway1 = 0;
  std::int32_t Gateway2 = 0;
  std::int32_t IpAddress = 0;
  std::int32_t SubnetMask = 0;
};

enum class TIvhHalvaneWifiNetworkType : std::uint8_t { Infrastructure = 0, AdHoc = 1 };
enum class TIvhHalvaneWifiScanType : std::uint8_t { Active = 0, Passive = 1 };
enum class TIvhHalvaneWifiSecurityMode : std::uint8_t { None = 0, WPA = 1, WPA2 = 2, WEP = 3 };

class TIvhHalvaneWifi : public TIvhNativeDeviceItem {
  IVRA_CLASS(TIvhHalvaneWifi)
  using TIvhNativeDeviceItem::TIvhNativeDeviceItem;
  TIvhHalvaneWifi() = default;

  static constexpr std::int32_t kProfiles = 2;
  static constexpr std::size_t kSsidMax = 32;
  static constexpr std::size_t kKeyMax = 64;
  static constexpr const char* kWrongSecurityKey = "Wrong security key";

  // A new network type resets the security mode (the modes on offer depend
  // on it); a new security mode clears the key. Each change posts the item;
  // an unchanged value posts nothing.
  void SetNetworkType(TIvcStorageAbstractClient& client, std::uint8_t value);
  void SetSecurityMode(TIvcStorageAbstractClient& client, std::uint8_t value);

  // What is wrong with the key for the security mode; empty when it fits.
  // WEP takes 5 or 13 characters, or 10 or 26 hexadecimal digits, counted as
  // the device keeps them; WPA and WPA2 take a passphrase of 8 to 63
  // printable ASCII characters or 64 hexadecimal digits. Without security
  // the key has no editor to hold it to its 64 bytes in the device's code
  // page, and this does.
  [[nodiscard]] std::string CheckSecurityKey() const;

  // "Wifi settings".
  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  std::uint8_t NetworkType = 0;
  std::uint8_t ScanType = 0;
  std::string SecurityKey;  // never written to a log
  std::uint8_t SecurityMode = 0;
  std::string SsId;
};

// Describes the three classes, after the native device classes.
void RegisterHalvaneMetadata(TIvcMetadataCatalogue& catalogue);
// The class icons of the three classes.
void RegisterHalvaneClassIcons();

} // namespace Ivra
