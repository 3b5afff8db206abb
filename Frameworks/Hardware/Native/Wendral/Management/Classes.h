// The Wendral family: the base native command set plus two event packets
// (0xBF and 0xC4) that carry a 20-byte event record, and the serial
// bootloader's firmware transfer (addressed start, data and CRC requests).
//
// Event record (numbers little-endian unless said), at payload offset 6:
//   offset  size  field
//   0       1     party byte
//   1       1     channel code: 7, 8, 10 or other
//   2       2     number
//   4       1     state-report flag byte
//   5       1     event code
//   6       2     data word (some codes read its two bytes apart; the
//                 state data of the remote-state codes starts here)
//   8       2     second word
//   10      2     third word
//   12      4     packed time stamp (most significant byte first, base 1996)
//   16      4     record index
// 0xBF: a payload longer than 25 bytes. 0xC4: at least 32 bytes, with the
// sender's serial at payload offset 26 (6 bytes, in reverse order).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"

namespace Ivra {

inline constexpr std::size_t kWendralEventRecordOffset = 6;
inline constexpr std::size_t kWendralEventRecordSize = 20;

// What an event record asks of the engine besides its log record.
struct TIvhWendralMcEventEffects {
  struct OutgoingTaskFinished {
    std::uint8_t Party = 0;
    std::uint8_t RecordByte7 = 0;
    bool Success = false;
    std::uint8_t Kind = 0;
  };
  struct RemoteState {
    bool Reported = false;  // the record's state-report flag byte is 0
    std::uint16_t Number = 0;
    std::vector<TIvhNativeMcSourceState> States;
  };
  std::optional<OutgoingTaskFinished> Outgoing;
  std::optional<RemoteState> Remote;
};

// Fills a log record from the event record at the start of `record`, which
// runs to the end of the received payload (at least 20 bytes), and tells
// which internal events the record calls for. The remote-state codes decode
// their states only as far as the payload goes: states that would run past
// it are left out, and the event is raised without them.
void FillLogRecordFromEvent(std::span<const std::uint8_t> record, TIvhNativeMcLogRecord& logRecord,
                            TIvhWendralMcEventEffects& effects);

// ---------------------------------------------------------------- protocol

class TIvhWendralMcProtocol : public TIvhSembrikMcProtocol {
  IVRA_CLASS(TIvhWendralMcProtocol)

  TIvhWendralMcProtocol() = default;


  // Where a kWendralEventWithSerial packet carries the sender's serial.
  static constexpr std::size_t kSerialOffset = 26;

protected:
  // The event packets: each becomes one log record, published and
  // acknowledged once the owner thread has taken it.
  bool HandleFamilyPacket(std::span<const std::uint8_t> payload) override;

private:
  void handleEvent(std::span<const std::uint8_t> payload, bool withSerial);
};

// ---------------------------------------------------------------- internal events

// A task the device ran towards another party has ended (worker only).
class TIvhWendralMcEventOutgoingTaskFinished : public TIvhMcEventInternal {
  IVRA_CLASS(TIvhWendralMcEventOutgoingTaskFinished)

  TIvhWendralMcEventOutgoingTaskFinished(TIvhMcDevice* device, const TIvhWendralMcEventEffects::OutgoingTaskFinished& result)
      : TIvhMcEventInternal(device->Manager()), Device(device), Party(result.Party), RecordByte7(result.RecordByte7),
        Success(result.Success), Kind(result.Kind) {}

  TIvhMcDevice* Device;
  std::uint8_t Party;
  std::uint8_t RecordByte7;
  bool Success;
  std::uint8_t Kind;
};

// A device reported the states of a remote item (worker only).
class TIvhWendralMcEventRemoteStateNotified : public TIvhMcEventInternal {
  IVRA_CLASS(TIvhWendralMcEventRemoteStateNotified)

  TIvhWendralMcEventRemoteStateNotified(TIvhMcManager* manager, TIvhWendralMcEventEffects::RemoteState state)
      : TIvhMcEventInternal(manager), Reported(state.Reported), Number(state.Number), States(std::move(state.States)) {}

  bool Reported;  // the record's state-report flag byte was 0
  std::uint16_t Number;
  std::vector<TIvhNativeMcSourceState> States;
};

// ---------------------------------------------------------------- bootloader transfer
//
// Addressed requests to the bootloader, each acknowledged with 0x81: 91, the
// device's address code, 00, the sub-command, the channel byte, 7F, then:
//   19 start   nothing
//   1A data    offset (3 bytes, little-endian), the data
//   1B CRC     CRC-16/ARC of the whole block (2 bytes, little-endian)

class TIvhNativeMdFirmware;

class TIvhWendralMcTaskFirmwareUpdateStart : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhWendralMcTaskFirmwareUpdateStart)

  TIvhWendralMcTaskFirmwareUpdateStart(TIvhSembrikMcProtocol* protocol, std::uint8_t channel);

  // A bootloader answers at once or is not there yet: short sends, repeated.
  [[nodiscard]] std::chrono::milliseconds ReplyTimeout() const override { return std::chrono::milliseconds(300); }
};

class TIvhWendralMcTaskFirmwareUpdateData : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhWendralMcTaskFirmwareUpdateData)

  // The offset must fit 24 bits.
  TIvhWendralMcTaskFirmwareUpdateData(TIvhSembrikMcProtocol* protocol, std::span<const std::uint8_t> data,
                                      std::uint32_t offset, std::uint8_t channel);
};

class TIvhWendralMcTaskFirmwareUpdateCrc : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhWendralMcTaskFirmwareUpdateCrc)

  TIvhWendralMcTaskFirmwareUpdateCrc(TIvhSembrikMcProtocol* protocol, std::uint16_t crc, std::uint8_t channel);
};

// Repeats the start request until the bootloader answers or WaitSeconds
// (engine time) have passed since the first repeat; then Failed.
class TIvhWendralMcTaskFirmwareUpdateStartEx : public TIvhMcTaskLoop {
  IVRA_CLASS(TIvhWendralMcTaskFirmwareUpdateStartEx)

  TIvhWendralMcTaskFirmwareUpdateStartEx(TIvhSembrikMcProtocol* protocol, std::chrono::seconds waitSeconds,
                                         std::uint8_t channel);

  bool Continue() override;
  void Reset(TIvhMcTaskState previousState) override;

private:
  std::chrono::seconds waitSeconds_;
  std::int64_t startTime_ = 0;
  bool started_ = false;
};

// The whole bootloader transfer of the firmware's block: the start loop, the
// block's own header at the block's address, the image in pieces that never
// cross a PageSize boundary (counted from the block's address, each sent at
// its address plus the header's size), then the CRC.
class TIvhWendralMcTaskFirmwareUpdate : public TIvhMcTaskBlock {
  IVRA_CLASS(TIvhWendralMcTaskFirmwareUpdate)

  // Takes what it needs from the firmware, which may go once this returns.
  // A file that cannot be sent whole (see CheckFirmwareForUpdate), made for
  // another type than expectedType (when not 0), or whose block is shorter
  // than its own header, is refused here, before anything is sent.
  TIvhWendralMcTaskFirmwareUpdate(TIvhSembrikMcProtocol* protocol, std::uint32_t pageSize, std::chrono::seconds waitSeconds,
                                  const TIvhNativeMdFirmware& firmware, std::uint8_t channel,
                                  std::uint32_t expectedType = 0);

  void GetLastChunkIndex(std::int32_t parameter, std::int32_t& index) override;
};

} // namespace Ivra
