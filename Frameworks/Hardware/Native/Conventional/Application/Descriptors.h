// The device-type table: for each 16-bit type code a native device reports,
// its caption, the size of its settings memory image, its transport (line
// speed, packet sizes, keep-alive interval, cipher key) and what the tool
// offers for it. A type without an extension is only named; the tool cannot
// connect to it. The table is constant and may be read from any thread; a row
// is identified by its address for the life of the process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Frameworks/Core/Rtl/Gost.h"
#include "Frameworks/Core/Rtl/Keys.h"

namespace Ivra {

// Capability bits of a device type.
inline constexpr std::uint16_t kIvhCapabilitySerial = 0x001;          // connect over a serial port
inline constexpr std::uint16_t kIvhCapabilityUdp = 0x002;             // connect over UDP
inline constexpr std::uint16_t kIvhCapabilityEventLog = 0x004;        // read the event log
inline constexpr std::uint16_t kIvhCapabilitySettings = 0x008;        // read and write settings
inline constexpr std::uint16_t kIvhCapabilityFactoryReset = 0x010;    // restore factory settings (with settings only)
inline constexpr std::uint16_t kIvhCapabilityClock = 0x020;           // set the device clock
inline constexpr std::uint16_t kIvhCapabilityRestart = 0x040;         // restart the device
inline constexpr std::uint16_t kIvhCapabilityFirmwareUpdate = 0x080;  // update through the running firmware
inline constexpr std::uint16_t kIvhCapabilityExpansionScan = 0x100;   // scan expansion modules
inline constexpr std::uint16_t kIvhCapabilityStateRead = 0x200;       // read the state on connect and with settings
inline constexpr std::uint16_t kIvhCapabilityFullMemoryRead = 0x400;  // read the whole settings memory on connect

struct TIvhNativeMdDeviceDescriptor {
  std::int32_t TypeId;          // a 16-bit code; only the low 16 bits are compared
  std::string_view Caption;     // empty for most types
  std::string_view HardwareIds; // comma-separated hexadecimal prefixes, for reference only
};
using PIvhNativeMdDeviceDescriptor = const TIvhNativeMdDeviceDescriptor*;

// The cipher of a transport: Kind 0 makes a T54 key object, 1 a TE1 one.
inline constexpr std::uint8_t kIvhKeyKindT54 = 0;
inline constexpr std::uint8_t kIvhKeyKindTE1 = 1;
struct TIvhNativeMdKeyDescriptor {
  std::uint8_t Kind;
  const TIvcGostSubstitutionBox* SBox;
  TIvcCipherKeyName KeyName;

  // The 32-byte key, from the user's key file (read when first needed).
  // Raises Ivra::Exception when the file or the key is missing.
  [[nodiscard]] TIvcCipherKey Key() const { return CipherKey(KeyName); }
};
using PIvhNativeMdKeyDescriptor = const TIvhNativeMdKeyDescriptor*;

struct TIvhNativeMdTransportDescriptor {
  std::uint32_t SerialPacketSize;   // largest packet over a serial line
  std::uint32_t BaudRate;
  std::uint32_t PollInterval;       // ms between keep-alive type queries
  std::uint32_t NetworkPacketSize;  // largest packet over the network
  PIvhNativeMdKeyDescriptor Key;
};
using PIvhNativeMdTransportDescriptor = const TIvhNativeMdTransportDescriptor*;

struct TIvhNativeMdDeviceDescriptorExtension {
  std::int32_t MemorySize;  // bytes of the settings memory image; 0 without one
  PIvhNativeMdTransportDescriptor Transport;
  std::uint16_t Capabilities;
};
using PIvhNativeMdDeviceDescriptorExtension = const TIvhNativeMdDeviceDescriptorExtension*;

struct TIvhNativeMdDeviceDescriptorExtended {
  PIvhNativeMdDeviceDescriptor Descriptor;
  PIvhNativeMdDeviceDescriptor AlternativeDescriptor;  // a second code this row answers to
  PIvhNativeMdDeviceDescriptorExtension Extension;     // null for types only named
};
using PIvhNativeMdDeviceDescriptorExtended = const TIvhNativeMdDeviceDescriptorExtended*;

// The rows in table order, without the default row.
[[nodiscard]] std::span<const TIvhNativeMdDeviceDescriptorExtended> DeviceDescriptorTable() noexcept;
// The row of unknown types: code 0, "Unknown device", no extension.
[[nodiscard]] PIvhNativeMdDeviceDescriptorExtended DefaultDeviceDescriptor() noexcept;

// The first row of the code (low 16 bits); the default row for 0 or an unknown code.
[[nodiscard]] PIvhNativeMdDeviceDescriptorExtended FindDeviceDescriptorByTypeId(std::int32_t typeId) noexcept;
// The first row with exactly this caption; the default row for "" or an unknown caption.
[[nodiscard]] PIvhNativeMdDeviceDescriptorExtended FindDeviceDescriptorByCaption(std::string_view caption) noexcept;

// The accessors give 0, empty or null for what the row lacks (a null row lacks everything).
[[nodiscard]] std::int32_t DeviceDescriptorTypeId(PIvhNativeMdDeviceDescriptorExtended row) noexcept;
void DeviceDescriptorCaption(PIvhNativeMdDeviceDescriptorExtended row, std::string& caption);
[[nodiscard]] std::int32_t DeviceDescriptorMemorySize(PIvhNativeMdDeviceDescriptorExtended row) noexcept;
[[nodiscard]] std::uint16_t DeviceDescriptorCapabilities(PIvhNativeMdDeviceDescriptorExtended row) noexcept;
[[nodiscard]] std::uint32_t DeviceDescriptorSerialPacketSize(PIvhNativeMdDeviceDescriptorExtended row) noexcept;
[[nodiscard]] std::uint32_t DeviceDescriptorBaudRate(PIvhNativeMdDeviceDescriptorExtended row) noexcept;
[[nodiscard]] std::uint32_t DeviceDescriptorPollInterval(PIvhNativeMdDeviceDescriptorExtended row) noexcept;
[[nodiscard]] std::uint32_t DeviceDescriptorNetworkPacketSize(PIvhNativeMdDeviceDescriptorExtended row) noexcept;
[[nodiscard]] PIvhNativeMdKeyDescriptor DeviceDescriptorKey(PIvhNativeMdDeviceDescriptorExtended row) noexcept;

// Whether a probed device's row belongs to a registered row: the found row's
// type record is the registered row's own or its alternative one.
[[nodiscard]] bool DeviceDescriptorMatches(PIvhNativeMdDeviceDescriptorExtended registered,
                                           PIvhNativeMdDeviceDescriptorExtended found) noexcept;

} // namespace Ivra
