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

  // The base packets first, then the event packets: each becomes one log
  // record, published and acknowledged once the owner thread has taken it.
  void HandlePacket(const TIvhMcReceivedPacket& packet) override;

  static constexpr std::uint8_t kEventPacket = 0xBF;
  static constexpr std::uint8_t kEventPacketWithSerial = 0xC4;
  static constexpr std::size_t kSerialOffset = 26;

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

} // namespace Ivra
