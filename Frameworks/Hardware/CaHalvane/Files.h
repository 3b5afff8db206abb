// The Halvane settings in a settings template file: the device's settings
// (two versions: the second adds the second server port) and its Wi-Fi
// profiles, a list that replaces the device's profiles when read.
//
//   block                                   kind  version
//   TIvhCaHalvaneFileBlockDeviceSettings     43    1
//   TIvhCaHalvaneFileBlockDeviceSettings2    43    2
//   TIvhCaHalvaneFileBlockWifis3             44    3
//
// Device settings body: HeartBeat, Port, RS485BusId, SelectedChannel,
// ServerAddress1, ServerAddress2, ServerName1, ServerName2, ServerPort1, then
// the Ethernet object's DNServer1, DNServer2, Gateway1, Gateway2, IpAddress,
// SubnetMask; version 2 then ServerPort2.
// Wi-Fi body, one record a profile by Id: Id (4 bytes), NetworkType,
// SecurityMode, ScanType, SecurityKey, SsId. The key comes after the type and
// the mode because setting either clears it.
#pragma once

#include <cstdint>
#include <set>
#include <span>

#include "Frameworks/Hardware/Application/Files/Template.h"

namespace Ivra {

class TIvhCaHalvaneFileBlockDeviceSettings : public TIvhCaFileBlock {
  IVRA_CLASS(TIvhCaHalvaneFileBlockDeviceSettings)
  using TIvhCaFileBlock::TIvhCaFileBlock;

  static constexpr std::uint8_t kKind = 43;
  static constexpr std::int32_t kVersion = 1;

  void WriteBody(std::vector<std::uint8_t>& buffer, std::size_t& position) override;
  void Read(std::span<const std::uint8_t> bytes, std::size_t& position, std::size_t length) override;
};

class TIvhCaHalvaneFileBlockDeviceSettings2 : public TIvhCaHalvaneFileBlockDeviceSettings {
  IVRA_CLASS(TIvhCaHalvaneFileBlockDeviceSettings2)
  using TIvhCaHalvaneFileBlockDeviceSettings::TIvhCaHalvaneFileBlockDeviceSettings;

  static constexpr std::int32_t kVersion = 2;

  void WriteBody(std::vector<std::uint8_t>& buffer, std::size_t& position) override;
  void Read(std::span<const std::uint8_t> bytes, std::size_t& position, std::size_t length) override;
};

class TIvhCaHalvaneFileBlockWifis3 : public TIvhCaFileBlockCycleWithReplace {
  IVRA_CLASS(TIvhCaHalvaneFileBlockWifis3)
  using TIvhCaFileBlockCycleWithReplace::TIvhCaFileBlockCycleWithReplace;

  static constexpr std::uint8_t kKind = 44;
  static constexpr std::int32_t kVersion = 3;

  // The device's profiles, by Id.
  void ChildQuery(TClass& cls, IntrusivePtr<TIvcScriptPredicate>& filter, std::string& orderAttributeName) override;
  // A new profile on the device. A number outside 1..2 is read (validation
  // shows it); a number read before in this block refuses the file.
  void ReadChild(std::span<const std::uint8_t> bytes, std::size_t& position) override;
  void WriteChild(TObject& child, std::vector<std::uint8_t>& buffer, std::size_t& position) override;
  void Read(std::span<const std::uint8_t> bytes, std::size_t& position, std::size_t length) override;

private:
  std::set<std::int32_t> idsRead_;
};

// The device types of the Halvane panes.
inline constexpr std::uint16_t kIvhHalvaneFileDeviceTypes[] = {581, 577, 74, 75, 76, 598, 590, 601, 611, 599};

// All three blocks for every device type above; once per process.
void RegisterHalvaneFileBlocks();

} // namespace Ivra
