// The base native command set: the packets a device sends on its own (states,
// log records, announcements, user codes), how they are decoded and
// acknowledged, and the state stream in which devices report the states of
// themselves and their items. The other native families derive from the
// protocol here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"

namespace Ivra {

// ---------------------------------------------------------------- packed fields

// Fields of 1, 2 or 4 bits packed into bytes from the lowest bits upwards,
// moving to the next byte after 8 bits. Take checks that the fields fit into
// what the device sent before anything is read.
class TIvhSembrikPackedFields {
public:
  TIvhSembrikPackedFields() = default;

  // The bytes that `count` fields of `width` bits occupy.
  [[nodiscard]] static constexpr std::size_t ByteCount(std::size_t count, unsigned width) noexcept {
    return (count * width + 7) / 8;
  }
  // Takes `count` fields of `width` bits (1, 2 or 4) from data at offset and
  // moves offset past the last byte touched. False, with offset and fields
  // unchanged, when the width is none of those or the data ends too soon.
  [[nodiscard]] static bool Take(std::span<const std::uint8_t> data, std::size_t& offset, std::size_t count,
                                 unsigned width, TIvhSembrikPackedFields& fields) noexcept;

  [[nodiscard]] std::size_t Count() const noexcept { return count_; }
  // Field `index`; 0 for an index at or beyond Count().
  [[nodiscard]] std::uint8_t operator[](std::size_t index) const noexcept;

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t count_ = 0;
  unsigned width_ = 1;
};

// ---------------------------------------------------------------- state stream

// Decodes a state stream, adding its source-state records to `states`.
// False when the stream is malformed (the records decoded before the fault
// stay in `states`). Without `recordsHaveSource` the raw-value elements carry
// no source byte. Unknown item-mode elements are skipped and logged.
[[nodiscard]] bool DecodeStateStream(std::span<const std::uint8_t> data, TIvhNativeMcSourceStateGrowArray& states,
                                     bool recordsHaveSource = true);

// ---------------------------------------------------------------- log records

// Log packets: the code, a more byte (non-zero: the device holds further
// records), then the records, appended to `records`. False when a record runs
// past the end of the packet.
//
// Code 0x75: records of 7 bytes (event code, 6-byte time) that the event code
// may lengthen to 9, 10 or 12 bytes.
[[nodiscard]] bool ParseLogRecords75(std::span<const std::uint8_t> packet, TIvhNativeMcLogRecordDynArray& records,
                                     int baseYear, bool& more);
// Code 0xC9 and the 0xD0 packet: records of 11 bytes with a packed time stamp.
[[nodiscard]] bool ParseLogRecordsC9(std::span<const std::uint8_t> packet, TIvhNativeMcLogRecordDynArray& records,
                                     int baseYear, bool& more);

// ---------------------------------------------------------------- protocol

class TIvhSembrikMcProtocol : public TIvhNativeMcProtocolCommand {
  IVRA_CLASS(TIvhSembrikMcProtocol)

  TIvhSembrikMcProtocol() = default;

  // The command byte of log requests.
  [[nodiscard]] virtual std::uint8_t LogCommand() const { return 0x06; }
  // The reply code of log records.
  [[nodiscard]] virtual std::uint8_t LogReplyCode() const { return 0x75; }
  // Replaces `records` with those of the packet (code, more byte, records).
  // A packet of another code than the family's log replies yields no records.
  // False when a record runs past the end.
  [[nodiscard]] virtual bool ParseLogRecords(std::span<const std::uint8_t> packet,
                                             TIvhNativeMcLogRecordDynArray& records, int baseYear,
                                             bool& more) const;
  [[nodiscard]] virtual bool StateRecordsHaveSource() const { return true; }
  [[nodiscard]] virtual bool SupportsLogLock() const { return false; }

  // The packets a device sends on its own; other codes are ignored.
  void HandlePacket(const TIvhMcReceivedPacket& packet) override;
  // Sends the acknowledgement 0x81.
  void AcknowledgePacket() override;

  // The acknowledgements sent by the workstation.
  static constexpr std::uint8_t kAck = 0x81;
  static constexpr std::uint8_t kNak = 0x82;

protected:
  // Sends 0x82 and the error code.
  void NegativeAcknowledgePacket(std::uint8_t code);

private:
  void handleUserCode(std::span<const std::uint8_t> payload);
  void handleDeviceStates(std::span<const std::uint8_t> payload);
  void handleSourceStates(std::span<const std::uint8_t> payload);
  void handleLog(std::span<const std::uint8_t> payload);
  void handleSerialStates(std::span<const std::uint8_t> payload);
  void handleAnnouncement(std::span<const std::uint8_t> payload);
};

// A user entered a code at the device. Source: the connection's device.
class TIvhSembrikMcEventUserCodeAnnouncement : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhSembrikMcEventUserCodeAnnouncement)

  TIvhSembrikMcEventUserCodeAnnouncement(TIvhMcDevice* source, std::int32_t userCode)
      : TIvhMcEventExternal(source, {}), UserCode(userCode) {}

  std::int32_t UserCode;  // 0 to 9999
};

// ---- request tasks

} // namespace Ivra
