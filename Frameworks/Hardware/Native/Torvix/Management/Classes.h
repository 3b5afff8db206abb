// The Torvix family: the base native command set plus addressed requests.
// An addressed request is 0x91, the device's address code, 0x00, a
// sub-command and its arguments; the device answers 0x92, the same address
// code, one byte, a reply sub-code and the data. On top of them the family
// reads memory in chunks and reads its event log from a record index.
//
// The module also holds the state decoders of the Wendral event records,
// which report the states of remote items in the Torvix packed forms.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"

namespace Ivra {

// The family speaks the base command set unchanged; its addressed requests
// are tasks of their own.
class TIvhTorvixMcProtocol : public TIvhSembrikMcProtocol {
  IVRA_CLASS(TIvhTorvixMcProtocol)

  TIvhTorvixMcProtocol() = default;
};

// ---------------------------------------------------------------- records

inline constexpr std::size_t kTorvixLogRecordSize = 7;

// One 7-byte log record (numbers big-endian): word 0, the 16-bit event code,
// word 3 (one byte), word 2. The record carries no date or time.
void DecodeTorvixLogRecord(std::span<const std::uint8_t, kTorvixLogRecordSize> bytes, std::uint32_t index,
                           TIvhNativeMcLogRecord& record);

// A log reply: 92, address code, one byte, 06, the more flag, the index of
// the first record (4 bytes, little-endian), then whole 7-byte records.
//
// Record indexes are the device's 32-bit counter: they count on from the
// first index and wrap from 2^32 - 1 to 0 as the counter does, so all index
// arithmetic is unsigned. A log record keeps the index's 32 bits.
struct TIvhTorvixMcLogReply {
  bool More = false;
  std::uint32_t FirstIndex = 0;
  TIvhNativeMcLogRecordDynArray Records;
};
inline constexpr std::size_t kTorvixLogReplyHeader = 9;
// False when the record area is not a whole number of records (or the reply
// is shorter than its header).
[[nodiscard]] bool ParseTorvixLogReply(std::span<const std::uint8_t> payload, TIvhTorvixMcLogReply& reply);

// ---------------------------------------------------------------- state decoders

// The states that a Wendral event record reports for the event code, from
// the record's data word on (`data` runs to the end of the received payload,
// so that a count never reads past what arrived). Codes 0x63, 0x64, 0x65
// (counted 2-bit fields), 0x66 and 0x70. Answers false, adding nothing, for
// another code or when the data runs short.
[[nodiscard]] bool DecodeTorvixEventStates(std::uint8_t eventCode, std::span<const std::uint8_t> data,
                                           TIvhNativeMcSourceStateGrowArray& states);

// ---------------------------------------------------------------- addressed tasks

// Reads Length bytes of memory from a 16-bit address: 91, A, 00, 0A, the
// address (little-endian), Length. The reply (sub-code 0B) must echo the
// address and hold at least Length bytes from byte 7.
class TIvhTorvixMcTaskEepromGet : public TIvhSembrikMcTaskSpecificGet {
  IVRA_CLASS(TIvhTorvixMcTaskEepromGet)

  // Length 1 to 255; the range must lie within the 16-bit address space.
  // Without a destination the bytes go to a buffer of the task's own.
  TIvhTorvixMcTaskEepromGet(TIvhSembrikMcProtocol* protocol, std::uint32_t length, std::uint32_t address,
                            std::uint8_t* destination = nullptr);

  [[nodiscard]] std::uint8_t ReplyCode() const override { return TorvixCode::kMemoryReadReply; }
  [[nodiscard]] int MinReplyLength() const override { return 7 + static_cast<int>(length_); }
  bool AcceptReply(const TIvhMcReceivedPacket& packet) override;

  [[nodiscard]] std::span<const std::uint8_t> Data() const noexcept { return {destination_, length_}; }

private:
  std::uint32_t length_;
  std::uint32_t address_;
  std::vector<std::uint8_t> own_;
  std::uint8_t* destination_;
};

// Reads Length bytes from Address into a buffer of its own, in requests of
// at most MaxPayload - 7 bytes (and 255, what the length byte can say) at
// consecutive addresses.
class TIvhTorvixMcTaskEepromGetEx : public TIvhMcTaskBlock {
  IVRA_CLASS(TIvhTorvixMcTaskEepromGetEx)

  TIvhTorvixMcTaskEepromGetEx(TIvhSembrikMcProtocol* protocol, std::uint32_t length, std::uint32_t address);

  void GetLastChunkIndex(std::int32_t parameter, std::int32_t& index) override;

  // The memory image, complete once the task has succeeded.
  [[nodiscard]] const std::vector<std::uint8_t>& Data() const noexcept { return data_; }

private:
  // The requests write their slices into it.
  std::vector<std::uint8_t> data_;
};

// Reads log records from the index held at IndexRef (read just before each
// send): 91, A, 00, 05, the index (4 bytes, little-endian). An accepted reply
// with records publishes them and moves the index past them.
class TIvhTorvixMcTaskLogGet : public TIvhSembrikMcTaskSpecificGet {
  IVRA_CLASS(TIvhTorvixMcTaskLogGet)

  // IndexRef must outlive the task.
  TIvhTorvixMcTaskLogGet(TIvhSembrikMcProtocol* protocol, std::uint32_t* indexRef);

  [[nodiscard]] std::uint8_t ReplyCode() const override { return TorvixCode::kLogReadReply; }
  [[nodiscard]] int MinReplyLength() const override { return static_cast<int>(kTorvixLogReplyHeader); }
  void PrepareToSend(TIvhMcTaskState& result) override;
  // A record area that is not whole records rejects the reply.
  bool AcceptReply(const TIvhMcReceivedPacket& packet) override;
  void Reset(TIvhMcTaskState previousState) override;

  // The more flag of the last accepted reply.
  [[nodiscard]] bool More() const noexcept { return more_; }

private:
  void setIndexRequest();

  std::uint32_t* indexRef_;
  bool more_ = false;
};

// Reads the log from an index on, one reply after another while the device
// says it holds more.
class TIvhTorvixMcTaskLogGetEx : public TIvhMcTaskLoop {
  IVRA_CLASS(TIvhTorvixMcTaskLogGetEx)

  // From StartIndex, on an index of its own.
  TIvhTorvixMcTaskLogGetEx(TIvhSembrikMcProtocol* protocol, std::uint32_t startIndex);
  // On an index that someone else keeps (and that outlives the task).
  TIvhTorvixMcTaskLogGetEx(TIvhSembrikMcProtocol* protocol, std::uint32_t* indexRef);

  bool Continue() override;

  [[nodiscard]] std::uint32_t Index() const noexcept { return *indexRef_; }

private:
  std::uint32_t ownIndex_ = 0;
  std::uint32_t* indexRef_;
};

// Reads the device's state first; the log id it reports (value C of the
// first device record that has one) tells whether there is anything to read
// from the shared index on. A log id below the index means the device's log
// was cleared: reading starts again at 0.
class TIvhTorvixMcTaskLogGetExRegardlessPresence : public TIvhMcTaskBlock {
  IVRA_CLASS(TIvhTorvixMcTaskLogGetExRegardlessPresence)

  TIvhTorvixMcTaskLogGetExRegardlessPresence(TIvhSembrikMcProtocol* protocol, std::uint32_t startIndex);

  void Evaluate(TIvhMcTask* child, TIvhMcTaskState& result) override;

  [[nodiscard]] std::uint32_t Index() const noexcept { return index_; }

private:
  TIvhSembrikMcProtocol* protocol_;
  std::uint32_t index_;
};

} // namespace Ivra
