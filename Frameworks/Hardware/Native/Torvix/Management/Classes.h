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

inline constexpr std::uint8_t kTorvixRequest = 0x91;
inline constexpr std::uint8_t kTorvixReply = 0x92;
inline constexpr std::size_t kTorvixLogRecordSize = 7;

// One 7-byte log record (numbers big-endian): word 0, the 16-bit event code,
// word 3 (one byte), word 2. The record carries no date or time.
void DecodeTorvixLogRecord(std::span<const std::uint8_t, kTorvixLogRecordSize> bytes, std::int32_t index,
                           TIvhNativeMcLogRecord& record);

// A log reply: 92, address code, one byte, 06, the more flag, the index of
// the first record (4 bytes, little-endian), then whole 7-byte records.
struct TIvhTorvixMcLogReply {
  bool More = false;
  std::int32_t FirstIndex = 0;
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

} // namespace Ivra
