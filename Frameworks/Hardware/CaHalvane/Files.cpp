/*
 * Turns a Halvane device's settings, those of its Ethernet object and its Wi-Fi profiles into
 * template file blocks and back. The name arrays fix the order in which attributes are visited,
 * and writing and reading walk the same arrays, so both directions agree on the layout. The
 * position is passed by reference from call to call and carries the place in the buffer from one
 * attribute to the next. What is read goes through Client->Post, separately for the device, its
 * Ethernet object and each profile.
 */
#include "Frameworks/Hardware/CaHalvane/Files.h"

#include <fmt/format.h>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Hardware/Native/Halvane/Application/Devices.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.CaHalvane.Files";

using ByteSpan = std::span<const std::uint8_t>;

// The order is part of the file layout: WriteBody and Read both walk this array, so moving, adding
// or removing a name would make files written earlier read wrongly. ServerPort2 belongs to version
// 2 and is therefore handled outside it.
constexpr const char* kDeviceAttributes[] = {"HeartBeat",      "Port",           "RS485BusId",
                                             "SelectedChannel", "ServerAddress1", "ServerAddress2",
                                             "ServerName1",    "ServerName2",    "ServerPort1"};
constexpr const char* kEthernetAttributes[] = {"DNServer1", "DNServer2", "Gateway1",
                                               "Gateway2",  "IpAddress", "SubnetMask"};
// After the Id; the key last of the three that touch it.
constexpr const char* kWifiAttributes[] = {"NetworkType", "SecurityMode", "ScanType"};

// The static_cast checks nothing itself, so the assertion has to cover both a null object and one
// of another class.
TIvhHalvane& deviceOf(TObject* object) {
  IVC_ASSERT(object && object->inheritsFrom(&TIvhHalvane::classRecord));
  return *static_cast<TIvhHalvane*>(object);
}

TIvhHalvaneEthernet& ethernetOf(TIvhHalvane& device) {
  IVC_ASSERT(device.Ethernet);
  return *device.Ethernet;
}

[[noreturn]] void refuse(std::string reason) { throw EIvhCaFileUnknownType(std::move(reason)); }

} // namespace

IVRA_DEFINE_CLASS(TIvhCaHalvaneFileBlockDeviceSettings, TIvhCaFileBlock, "Ivra.Hardware.CaHalvane.Files");
IVRA_DEFINE_CLASS(TIvhCaHalvaneFileBlockDeviceSettings2, TIvhCaHalvaneFileBlockDeviceSettings,
                  "Ivra.Hardware.CaHalvane.Files");
IVRA_DEFINE_CLASS(TIvhCaHalvaneFileBlockWifis3, TIvhCaFileBlockCycleWithReplace, "Ivra.Hardware.CaHalvane.Files");

// ---------------------------------------------------------------- device settings

void TIvhCaHalvaneFileBlockDeviceSettings::WriteBody(std::vector<std::uint8_t>& buffer, std::size_t& position) {
  TIvhHalvane& device = deviceOf(Object);
  for (const char* name : kDeviceAttributes) WriteAttribute(device, name, position, buffer);
  TIvhHalvaneEthernet& ethernet = ethernetOf(device);
  for (const char* name : kEthernetAttributes) WriteAttribute(ethernet, name, position, buffer);
}

void TIvhCaHalvaneFileBlockDeviceSettings::Read(ByteSpan bytes, std::size_t& position, std::size_t length) {
  // Cuts the tail but not the front, so position stays an offset from the start of bytes. With
  // position 100 and length 60 the view ends at 160, or at 130 when bytes holds just 130.
  const ByteSpan body = bytes.first(std::min(bytes.size(), position + length));
  TIvhHalvane& device = deviceOf(Object);
  for (const char* name : kDeviceAttributes) ReadAttribute(device, name, body, position);
  Client->Post(&device);
  TIvhHalvaneEthernet& ethernet = ethernetOf(device);
  for (const char* name : kEthernetAttributes) ReadAttribute(ethernet, name, body, position);
  Client->Post(&ethernet);
}

// The version 1 body has to come first, because Read lets the base class consume it before taking
// the extra port from what follows.
void TIvhCaHalvaneFileBlockDeviceSettings2::WriteBody(std::vector<std::uint8_t>& buffer, std::size_t& position) {
  TIvhCaHalvaneFileBlockDeviceSettings::WriteBody(buffer, position);
  WriteAttribute(deviceOf(Object), "ServerPort2", position, buffer);
}

void TIvhCaHalvaneFileBlockDeviceSettings2::Read(ByteSpan bytes, std::size_t& position, std::size_t length) {
  // Taken before the base Read moves position. If that call went from 100 to 156 in a block of
  // length 60, working out the end afterwards would give 216 instead of 160 and let the port be
  // read from beyond the block.
  const ByteSpan body = bytes.first(std::min(bytes.size(), position + length));
  TIvhCaHalvaneFileBlockDeviceSettings::Read(body, position, length);
  TIvhHalvane& device = deviceOf(Object);
  ReadAttribute(device, "ServerPort2", body, position);
  // The base Read has already posted the device without this port, so it is posted again.
  Client->Post(&device);
}

// ---------------------------------------------------------------- Wi-Fi profiles

void TIvhCaHalvaneFileBlockWifis3::ChildQuery(TClass& cls, IntrusivePtr<TIvcScriptPredicate>& filter,
                                             std::string& orderAttributeName) {
  cls = &TIvhHalvaneWifi::classRecord;
  filter = TIvcScriptExpressionBuilder::Instance().Attribute("Device").EqualsInstance(Object);
  orderAttributeName = "Id";
}

void TIvhCaHalvaneFileBlockWifis3::Read(ByteSpan bytes, std::size_t& position, std::size_t length) {
  // The set is a member and outlives one read; without clearing it, a second read through the same
  // block object would refuse numbers seen in the first.
  idsRead_.clear();
  TIvhCaFileBlockCycleWithReplace::Read(bytes, position, length);
}

void TIvhCaHalvaneFileBlockWifis3::ReadChild(ByteSpan bytes, std::size_t& position) {
  // insert reports false for a number already in the set. The ids 1, 2, 1 thus give two profiles,
  // and the third record is refused before an object is made for it.
  const std::int32_t id = ReadInt32(bytes, position);
  // A number outside 1..2 is read, and its editor shows it; one list holding
  // a number twice is damaged, as nothing would show which of the two the
  // device is to get.
  if (!idsRead_.insert(id).second) refuse(fmt::format("Wi-Fi profile {} twice", id));

  TIvhHalvane& device = deviceOf(Object);
  TIvhHalvaneWifi* wifi = TIvhNativeDeviceItem::Create<TIvhHalvaneWifi>(*Client, &device, {}, id).release();
  Client->Post(wifi);  // the store owns it from here
  for (const char* name : kWifiAttributes) ReadAttribute(*wifi, name, bytes, position);
  ReadAttribute(*wifi, "SecurityKey", bytes, position);
  ReadAttribute(*wifi, "SsId", bytes, position);
  Client->Post(wifi);
}

void TIvhCaHalvaneFileBlockWifis3::WriteChild(TObject& child, std::vector<std::uint8_t>& buffer,
                                              std::size_t& position) {
  // The cast is unchecked and relies on ChildQuery asking for TIvhHalvaneWifi objects.
  auto& wifi = static_cast<TIvhHalvaneWifi&>(child);
  WriteInt32(wifi.Id, buffer, position);
  for (const char* name : kWifiAttributes) WriteAttribute(wifi, name, position, buffer);
  // Written apart from the array, as in ReadChild, so a name added to kWifiAttributes lands before
  // the key in both directions.
  WriteAttribute(wifi, "SecurityKey", position, buffer);
  WriteAttribute(wifi, "SsId", position, buffer);
}

void RegisterHalvaneFileBlocks() {
  using S1 = TIvhCaHalvaneFileBlockDeviceSettings;
  using S2 = TIvhCaHalvaneFileBlockDeviceSettings2;
  using W3 = TIvhCaHalvaneFileBlockWifis3;
  // Every type writes all three, so a file of any Halvane pane carries its
  // Wi-Fi profiles and both device-settings versions for older readers.
  for (std::uint16_t type : kIvhHalvaneFileDeviceTypes) {
    TIvhCaFile::RegisterBlock<S1>(S1::kKind, S1::kVersion, type);
    // S2 inherits kKind from S1, so both register as kind 43 and the version, 1 or 2, tells them
    // apart. With ten device types the loop makes 30 registrations.
    TIvhCaFile::RegisterBlock<S2>(S2::kKind, S2::kVersion, type);
    TIvhCaFile::RegisterBlock<W3>(W3::kKind, W3::kVersion, type);
  }
}

} // namespace Ivra
