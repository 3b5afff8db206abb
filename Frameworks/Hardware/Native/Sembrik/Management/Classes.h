// The base native command set: the packets a device sends on its own (states,
// log records, announcements, user codes), how they are decoded and
// acknowledged, and the state stream in which devices report the states of
// themselves and their items. The other native families derive from the
// protocol here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Codes.h"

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
  [[nodiscard]] virtual std::uint8_t LogCommand() const { return SembrikCode::kLogGet; }
  // The reply code of log records.
  [[nodiscard]] virtual std::uint8_t LogReplyCode() const { return SembrikCode::kLogReply; }
  // Replaces `records` with those of the packet (code, more byte, records).
  // A packet of another code than the family's log replies yields no records.
  // False when a record runs past the end.
  [[nodiscard]] virtual bool ParseLogRecords(std::span<const std::uint8_t> packet,
                                             TIvhNativeMcLogRecordDynArray& records, int baseYear,
                                             bool& more) const;
  [[nodiscard]] virtual bool StateRecordsHaveSource() const { return true; }
  [[nodiscard]] virtual bool SupportsLogLock() const { return false; }

  // The packets a device sends on its own; any other packet (a reply no
  // request awaits, a code the command set does not know) is rejected.
  void HandlePacket(const TIvhMcReceivedPacket& packet) override;
  // Sends the acknowledgement (kAck).
  void AcknowledgePacket() override;

protected:
  // Sends kNak and the error code.
  void NegativeAcknowledgePacket(std::uint8_t code);
  // A family's own packets, for a code the base command set does not know:
  // answers whether the code is one of them (handled, or rejected with
  // RejectPacket). The base knows none.
  virtual bool HandleFamilyPacket(std::span<const std::uint8_t> payload);
  // A device packet the command set will not take: one line in the process
  // log, one count on the connection.
  void RejectPacket(TIvhMcRejection reason, std::string_view values, std::span<const std::uint8_t> payload);

private:
  // A state or log packet that does not decode: its own line, one count.
  void corrupted(std::string_view text, std::span<const std::uint8_t> payload);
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

class TIvhNativeMdFirmware;

// ---------------------------------------------------------------- memory chunks

// One request's share of a memory range: the bytes from Offset in the
// caller's data go to (or come from) Address.
struct TIvhSembrikMcMemoryChunk {
  std::uint32_t Address = 0;
  std::uint32_t Offset = 0;
  std::uint32_t Length = 0;

  friend bool operator==(const TIvhSembrikMcMemoryChunk&, const TIvhSembrikMcMemoryChunk&) = default;
};

// Splits Length bytes from Address into chunks of at most LargestChunk bytes
// (which must be positive). With a PageSize other than 0 no chunk crosses a
// page boundary: devices write their memory a page at a time, and a write
// that ran over the end of a page would wrap round inside it.
[[nodiscard]] std::vector<TIvhSembrikMcMemoryChunk> ChunkMemoryRange(std::uint32_t address, std::uint32_t length,
                                                                     std::uint32_t largestChunk,
                                                                     std::uint32_t pageSize);

// ---------------------------------------------------------------- state set

// The payload of a state-set request after its command byte: for each record
// with a state set, the elements of the state stream that ask the device for
// that state. Records of other kinds, and states with no request form, add
// nothing.
[[nodiscard]] std::vector<std::uint8_t> EncodeStateSet(std::span<const TIvhNativeMcSourceState> records);

// The device's own record (kind 0, index 0) with one state bit; no bit for
// 40 or more.
[[nodiscard]] TIvhNativeMcSourceState DeviceStateRecord(int bit);

// ---------------------------------------------------------------- request tasks

// A request of the base command set. Its reply starts with ReplyCode; a
// negative reply is 0x82 followed by the device's error code.
class TIvhSembrikMcTask : public TIvhNativeMcProtocolTask {
  IVRA_CLASS(TIvhSembrikMcTask)

  // The protocol must be bound to an active connection.
  explicit TIvhSembrikMcTask(TIvhSembrikMcProtocol* protocol);

  [[nodiscard]] virtual std::uint8_t ReplyCode() const { return SembrikCode::kAck; }

  bool IsMyReply(const TIvhMcReceivedPacket& packet) override;
  // The reason is the error code as two upper-case hexadecimal digits.
  bool IsFailReply(const TIvhMcReceivedPacket& packet, std::string& reason) override;
  void Reset(TIvhMcTaskState previousState) override;

  [[nodiscard]] TIvhSembrikMcProtocol* Protocol() const noexcept { return protocol_; }
  // The error code of the last negative reply; 0 when none.
  [[nodiscard]] std::uint8_t ErrorCode() const noexcept { return errorCode_; }

protected:
  // The command data: the bytes given, then `tail` when given.
  void SetRequest(std::initializer_list<std::uint8_t> head, std::span<const std::uint8_t> tail = {});

private:
  TIvhSembrikMcProtocol* protocol_;
  std::uint8_t errorCode_ = 0;
};

// An addressed request: its reply is 0x92, the device's address code, one
// byte, then ReplyCode.
class TIvhSembrikMcTaskSpecificGet : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhSembrikMcTaskSpecificGet)

  // The connection's device must be a native device.
  explicit TIvhSembrikMcTaskSpecificGet(TIvhSembrikMcProtocol* protocol);

  bool IsMyReply(const TIvhMcReceivedPacket& packet) override;

  // The target byte of the request: the low byte of the device's address code.
  [[nodiscard]] std::uint8_t AddressCode() const noexcept;
};

// The device's type and firmware version.
class TIvhSembrikMcTaskTypeGet : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhSembrikMcTaskTypeGet)

  // With publish, an accepted reply raises a type event for the device.
  TIvhSembrikMcTaskTypeGet(TIvhSembrikMcProtocol* protocol, bool publish);

  [[nodiscard]] std::uint8_t ReplyCode() const override { return SembrikCode::kTypeReply; }
  [[nodiscard]] int MinReplyLength() const override { return 5; }
  bool AcceptReply(const TIvhMcReceivedPacket& packet) override;

  [[nodiscard]] std::uint16_t TypeId() const noexcept { return typeId_; }
  [[nodiscard]] std::uint16_t Version() const noexcept { return version_; }

private:
  bool publish_;
  std::uint16_t typeId_ = 0;
  std::uint16_t version_ = 0;
};

// The states of the device and its items.
class TIvhSembrikMcTaskStateGet : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhSembrikMcTaskStateGet)

  // With publish, an accepted reply with records raises a state event (kind 0).
  TIvhSembrikMcTaskStateGet(TIvhSembrikMcProtocol* protocol, bool publish);

  [[nodiscard]] std::uint8_t ReplyCode() const override { return SembrikCode::kStateReply; }
  // A malformed state stream rejects the reply.
  bool AcceptReply(const TIvhMcReceivedPacket& packet) override;
  void Reset(TIvhMcTaskState previousState) override;

  // The records of the last accepted reply.
  [[nodiscard]] std::span<const TIvhNativeMcSourceState> States() const noexcept {
    return {states_.Items.data(), static_cast<std::size_t>(states_.Count)};
  }

private:
  bool publish_;
  TIvhNativeMcSourceStateGrowArray states_;
};

// Asks the device to take the states of the records (see EncodeStateSet).
class TIvhSembrikMcTaskStateSet : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhSembrikMcTaskStateSet)

  TIvhSembrikMcTaskStateSet(TIvhSembrikMcProtocol* protocol, std::span<const TIvhNativeMcSourceState> records);
};

// Reads up to 255 bytes of the device's memory into its destination: a slice
// of its composite's buffer, or a buffer of its own.
class TIvhSembrikMcTaskEepromGet : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhSembrikMcTaskEepromGet)

  // Length 1 to 255; the range must lie within the 24-bit address space.
  TIvhSembrikMcTaskEepromGet(TIvhSembrikMcProtocol* protocol, std::uint32_t address, std::uint32_t length);

  [[nodiscard]] std::uint8_t ReplyCode() const override { return SembrikCode::kMemoryReadReply; }
  [[nodiscard]] int MinReplyLength() const override { return static_cast<int>(length_) + 1; }
  bool AcceptReply(const TIvhMcReceivedPacket& packet) override;

  // Replies are copied there from now on; it must hold Length bytes.
  void SetDestination(std::span<std::uint8_t> destination);
  [[nodiscard]] std::span<const std::uint8_t> Data() const noexcept { return destination_; }
  [[nodiscard]] std::uint32_t Address() const noexcept { return address_; }
  [[nodiscard]] std::uint32_t Length() const noexcept { return length_; }

private:
  std::uint32_t address_;
  std::uint32_t length_;
  std::vector<std::uint8_t> own_;
  std::span<std::uint8_t> destination_;
};

// Writes bytes into the device's memory.
class TIvhSembrikMcTaskEepromSet : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhSembrikMcTaskEepromSet)

  TIvhSembrikMcTaskEepromSet(TIvhSembrikMcProtocol* protocol, std::uint32_t address,
                             std::span<const std::uint8_t> data);
};

// Sets the device clock to the time of each send.
class TIvhSembrikMcTaskDateTimeSet : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhSembrikMcTaskDateTimeSet)

  // Local time unless useUtc.
  TIvhSembrikMcTaskDateTimeSet(TIvhSembrikMcProtocol* protocol, bool useUtc);

  bool BuildRequest(std::span<std::uint8_t> out, std::size_t& outLength) override;

private:
  bool useUtc_;
};

// Restores the device's factory settings; the device takes a second longer
// than usual to answer.
class TIvhSembrikMcTaskFactorySettingsSet : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhSembrikMcTaskFactorySettingsSet)

  explicit TIvhSembrikMcTaskFactorySettingsSet(TIvhSembrikMcProtocol* protocol);

  [[nodiscard]] std::chrono::milliseconds ReplyTimeout() const override;
};

class TIvhSembrikMcTaskReboot : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhSembrikMcTaskReboot)

  explicit TIvhSembrikMcTaskReboot(TIvhSembrikMcProtocol* protocol);
};

class TIvhSembrikMcTaskFirmwareUpdateStart : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhSembrikMcTaskFirmwareUpdateStart)

  explicit TIvhSembrikMcTaskFirmwareUpdateStart(TIvhSembrikMcProtocol* protocol);
};

class TIvhSembrikMcTaskFirmwareUpdateData : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhSembrikMcTaskFirmwareUpdateData)

  TIvhSembrikMcTaskFirmwareUpdateData(TIvhSembrikMcProtocol* protocol, std::span<const std::uint8_t> data,
                                      std::uint32_t address);
};

class TIvhSembrikMcTaskFirmwareUpdateCrc : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhSembrikMcTaskFirmwareUpdateCrc)

  TIvhSembrikMcTaskFirmwareUpdateCrc(TIvhSembrikMcProtocol* protocol, std::uint16_t crc);
};

// Reads log records; the records and the more flag of the last accepted
// reply stay available to the composites.
class TIvhSembrikMcTaskLogGet : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhSembrikMcTaskLogGet)

  TIvhSembrikMcTaskLogGet(TIvhSembrikMcProtocol* protocol, std::uint8_t count);

  [[nodiscard]] std::uint8_t ReplyCode() const override;
  [[nodiscard]] int MinReplyLength() const override { return 2; }
  // A record running past the end of the reply rejects it.
  bool AcceptReply(const TIvhMcReceivedPacket& packet) override;
  void Reset(TIvhMcTaskState previousState) override;

  [[nodiscard]] const TIvhNativeMcLogRecordDynArray& Records() const noexcept { return records_; }
  // The device holds further records.
  [[nodiscard]] bool More() const noexcept { return more_; }

private:
  TIvhNativeMcLogRecordDynArray records_;
  bool more_ = false;
};

// Locks the device's log while it is read.
class TIvhSembrikMcTaskLogLock : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhSembrikMcTaskLogLock)

  explicit TIvhSembrikMcTaskLogLock(TIvhSembrikMcProtocol* protocol);
};

// Hands the records its log request read to the owner thread, then tells the
// device whether they were taken (so that it drops them) or not.
class TIvhSembrikMcTaskLogPublish : public TIvhSembrikMcTask {
  IVRA_CLASS(TIvhSembrikMcTaskLogPublish)

  explicit TIvhSembrikMcTaskLogPublish(TIvhSembrikMcTaskLogGet* logGet);

  // Publishes first; the request follows once the owner thread has seen the records.
  void Execute() override;
  void Reset(TIvhMcTaskState previousState) override;

private:
  void published(TIvhMcEventExternal* event);

  TIvhSembrikMcTaskLogGet* logGet_;
  TIvhMcEventExternal* pending_ = nullptr;  // the event whose completion is awaited
};

// ---------------------------------------------------------------- composite tasks

// Reads Length bytes of memory into a buffer of its own, page by page.
class TIvhSembrikMcTaskEepromGetEx : public TIvhMcTaskBlock {
  IVRA_CLASS(TIvhSembrikMcTaskEepromGetEx)

  TIvhSembrikMcTaskEepromGetEx(TIvhSembrikMcProtocol* protocol, std::uint32_t address, std::uint32_t length,
                               std::uint32_t pageSize);

  void GetLastChunkIndex(std::int32_t parameter, std::int32_t& index) override;

  // The memory image, complete once the task has succeeded. The requests
  // read straight into it, so it stays where it is while the task lives.
  [[nodiscard]] const std::vector<std::uint8_t>& Data() const noexcept { return data_; }

private:
  std::vector<std::uint8_t> data_;
};

// Writes memory: first empties the log (or sets the device's mode with bit
// 13), then writes page by page, then sets the device's final state.
class TIvhSembrikMcTaskEepromSetEx : public TIvhMcTaskBlock {
  IVRA_CLASS(TIvhSembrikMcTaskEepromSetEx)

  // No final state bit when finalStateBit is 40 or more.
  TIvhSembrikMcTaskEepromSetEx(TIvhSembrikMcProtocol* protocol, bool logFirst, int finalStateBit,
                               std::uint32_t address, std::span<const std::uint8_t> data, std::uint32_t pageSize);

  void GetLastChunkIndex(std::int32_t parameter, std::int32_t& index) override;
};

// Sends the firmware through the running firmware. The file must hold one
// block, made for the device's type when that is known (expectedType not 0);
// otherwise the constructor raises before anything is sent.
class TIvhSembrikMcTaskFirmwareUpdate : public TIvhMcTaskBlock {
  IVRA_CLASS(TIvhSembrikMcTaskFirmwareUpdate)

  // logMode 1 empties the log before the transfer, 2 after the data.
  TIvhSembrikMcTaskFirmwareUpdate(TIvhSembrikMcProtocol* protocol, bool skipModeSet, int logMode,
                                  std::uint32_t pageSize, const TIvhNativeMdFirmware& firmware,
                                  std::uint32_t expectedType = 0);

  void GetLastChunkIndex(std::int32_t parameter, std::int32_t& index) override;
};

// Empties the device's log, then sets the device state bit. Over a network
// the device pushes its log by itself and the task waits until it is empty;
// over a serial line the log is read to its end.
class TIvhSembrikMcTaskLogEnsureEmpty : public TIvhMcTaskBlock {
  IVRA_CLASS(TIvhSembrikMcTaskLogEnsureEmpty)

  TIvhSembrikMcTaskLogEnsureEmpty(TIvhSembrikMcProtocol* protocol, int stateBit);

  void GetLastChunkIndex(std::int32_t parameter, std::int32_t& index) override;
};

// Reads one log record and publishes it.
class TIvhSembrikMcTaskLogGetEx : public TIvhMcTaskBlock {
  IVRA_CLASS(TIvhSembrikMcTaskLogGetEx)

  explicit TIvhSembrikMcTaskLogGetEx(TIvhSembrikMcProtocol* protocol);

  void GetLastChunkIndex(std::int32_t parameter, std::int32_t& index) override;

  [[nodiscard]] TIvhSembrikMcTaskLogGet* LogGet() const noexcept;
};

// Reads and publishes records while the device says it holds more.
class TIvhSembrikMcTaskLogGetFull : public TIvhMcTaskLoop {
  IVRA_CLASS(TIvhSembrikMcTaskLogGetFull)

  explicit TIvhSembrikMcTaskLogGetFull(TIvhSembrikMcProtocol* protocol);

  bool Continue() override;
};

} // namespace Ivra
