// The simulated device itself, apart from any link: it takes the command
// payload of one request and answers the reply payloads, and it keeps what a
// device keeps (identity, memory, modes, clock, event log, firmware image).
// The link layer frames what it answers and stays quiet while it restarts.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"

namespace Ivra::Simulator {

using DevicePayload = std::vector<std::uint8_t>;

// The serial a simulated device has unless told otherwise. The program
// refuses enciphered packets that carry no serial, so a device must have one.
inline constexpr TIvhNativeMcSerial kDefaultSerial{{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}};

// What the simulated device is.
struct DeviceIdentity {
  std::uint16_t Type = 582;
  std::uint8_t VersionMajor = 1;
  std::uint8_t VersionMinor = 0;
  TIvhNativeMcSerial Serial = kDefaultSerial;
  bool Bootloader = false;
  std::vector<std::uint8_t> Memory;  // the memory image, from address 0
};

// How the simulated device behaves beyond its identity.
struct DeviceBehaviour {
  std::uint32_t LogRecords = 0;                 // generated event-log records at start
  std::optional<std::uint8_t> Nak;              // the next request is answered 82 and this code
  std::chrono::milliseconds RestartSilence{1000};  // how long a restart keeps the device quiet
  std::string ImageFile;                        // where a firmware image that checks out is written
  std::string RequestsFile;                     // where every request taken is appended, one hex line each
};

// The log format a device type speaks.
enum class DeviceLogFamily : std::uint8_t {
  Base,     // 06 / 75, 7-byte records and their extensions
  Halvane,  // C8 / C9, 11-byte records
};

class DeviceModel {
public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t kMemorySize = 0x10000;
  // The bootloader's page size (its address code is WendralBoot::kAddressCode).
  static constexpr std::size_t kBootloaderPageSize = 64;

  explicit DeviceModel(DeviceIdentity identity, DeviceBehaviour behaviour = {});

  // The replies to one request, in order; none when the device ignores it or
  // is restarting.
  std::vector<DevicePayload> Handle(std::span<const std::uint8_t> request, Clock::time_point now = Clock::now());

  // A restart makes the device quiet until this moment has passed. The link
  // layer answers nothing meanwhile, not even its framing.
  [[nodiscard]] bool Restarting(Clock::time_point now = Clock::now()) const noexcept { return now < silentUntil_; }
  // Counts restarts: a link that sees it change starts afresh (packet ids, keys).
  [[nodiscard]] std::uint32_t RestartCount() const noexcept { return restarts_; }

  // Packets the device sends on its own: its state (B2) and a push of its
  // log (D0, the 11-byte records, at most `count` of them; the records stay
  // queued until a log request removes them).
  [[nodiscard]] DevicePayload StatePacket() const;
  [[nodiscard]] DevicePayload LogPushPacket(std::size_t count) const;

  // Appends generated records to the log.
  void AddLogRecords(std::uint32_t count);

  [[nodiscard]] const DeviceIdentity& Identity() const noexcept { return identity_; }
  [[nodiscard]] DeviceLogFamily LogFamily() const noexcept { return family_; }
  [[nodiscard]] std::uint8_t ReadMemory(std::uint32_t address) const noexcept;
  // The modes the state-set requests chose, in order.
  [[nodiscard]] const std::vector<std::uint8_t>& ModeSequence() const noexcept { return modes_; }
  // The clock as last set; none before the first clock request.
  [[nodiscard]] const std::optional<std::array<std::uint8_t, 7>>& ClockSet() const noexcept { return clock_; }
  [[nodiscard]] std::size_t LogSize() const noexcept { return log_.size(); }
  [[nodiscard]] std::uint32_t FactoryResets() const noexcept { return factoryResets_; }
  // The last firmware image whose CRC checked out; empty before that.
  [[nodiscard]] const std::vector<std::uint8_t>& FirmwareImage() const noexcept { return image_; }

private:
  struct LogEntry {
    std::uint32_t Index;
    std::uint8_t Code;  // without the value flag
  };

  std::vector<DevicePayload> handleRunning(std::span<const std::uint8_t> request, Clock::time_point now);
  std::vector<DevicePayload> handleBootloader(std::span<const std::uint8_t> request);
  DevicePayload handleLog(std::span<const std::uint8_t> request);
  DevicePayload handleStateSet(std::span<const std::uint8_t> request);
  DevicePayload handleMemory(std::span<const std::uint8_t> request);
  DevicePayload handleFirmware(std::span<const std::uint8_t> request);
  // Stores a received piece of firmware at its offset.
  void storeFirmware(std::uint32_t offset, std::span<const std::uint8_t> data);
  // Checks the reassembled image against the CRC; keeps and writes it when it holds.
  bool finishFirmware(std::uint16_t crc);
  void appendBaseRecord(DevicePayload& out, const LogEntry& entry) const;
  void appendHalvaneRecord(DevicePayload& out, const LogEntry& entry) const;
  [[nodiscard]] std::uint8_t logCommand() const noexcept;

  DeviceIdentity identity_;
  DeviceBehaviour behaviour_;
  DeviceLogFamily family_;
  std::vector<std::uint8_t> memory_;  // all 64 KB; bytes never written read as erased (FF)
  std::vector<std::uint8_t> modes_;
  std::optional<std::array<std::uint8_t, 7>> clock_;
  std::deque<LogEntry> log_;
  std::uint32_t nextLogIndex_ = 0;
  std::uint32_t factoryResets_ = 0;
  std::uint32_t restarts_ = 0;
  Clock::time_point silentUntil_{};
  std::map<std::uint32_t, DevicePayload> received_;  // firmware pieces by offset
  std::vector<std::uint8_t> image_;
};

} // namespace Ivra::Simulator
