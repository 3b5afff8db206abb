/*
 * Turns Torvix bytes into log and source-state records, and runs the addressed requests that read
 * the device's memory and event log. The Ex tasks drive the single-request ones: a memory read is
 * split into children that fill one shared buffer, while a log read repeats one child for as long
 * as the reply's more flag is set. Log tasks share a record index through a pointer. An accepted
 * reply moves that index, and the next request is built from it, so whoever owns the index must
 * outlive the tasks. The last class first asks for the device's state and adds a log reader when
 * the reported log id differs from the index.
 */
#include "Frameworks/Hardware/Native/Torvix/Management/Classes.h"

#include <algorithm>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Log.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvhTorvixMcProtocol, TIvhSembrikMcProtocol, "Ivra.Hardware.Native.Torvix.Management.Classes");
IVRA_DEFINE_CLASS(TIvhTorvixMcTaskEepromGet, TIvhSembrikMcTaskSpecificGet,
                  "Ivra.Hardware.Native.Torvix.Management.Classes");
IVRA_DEFINE_CLASS(TIvhTorvixMcTaskEepromGetEx, TIvhMcTaskBlock, "Ivra.Hardware.Native.Torvix.Management.Classes");
IVRA_DEFINE_CLASS(TIvhTorvixMcTaskLogGet, TIvhSembrikMcTaskSpecificGet, "Ivra.Hardware.Native.Torvix.Management.Classes");
IVRA_DEFINE_CLASS(TIvhTorvixMcTaskLogGetEx, TIvhMcTaskLoop, "Ivra.Hardware.Native.Torvix.Management.Classes");
IVRA_DEFINE_CLASS(TIvhTorvixMcTaskLogGetExRegardlessPresence, TIvhMcTaskBlock,
                  "Ivra.Hardware.Native.Torvix.Management.Classes");

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Native.Torvix.Management.Classes";

namespace State = SembrikState;

// Counted 2-bit fields of one source kind, each giving a record: field
// value 1 to 3 sets the bits of its entry (-1 for none), 0 sets none.
bool decodePairs(std::span<const std::uint8_t> data, std::size_t offset, std::size_t count, std::int32_t firstIndex,
                 std::uint8_t kind, const int (&bits)[4][2], TIvhNativeMcSourceStateGrowArray& states) {
  TIvhSembrikPackedFields fields;
  // All fields are taken before the first record is added, so short data leaves the caller's array
  // as it was.
  if (!TIvhSembrikPackedFields::Take(data, offset, count, 2, fields)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    TIvhNativeMcSourceState state(kind, firstIndex + static_cast<std::int32_t>(i));
    // The field value picks the row. In the radio zone table, field 3 at position 4 gives a record
    // with index firstIndex + 4 and both kZoneAlarm and kAlarm set. Field 0 still adds a record,
    // with no bits set, so each counted item is reported.
    for (int bit : bits[fields[i]])
      if (bit >= 0) state.SetStateBit(bit);
    states.Add(std::move(state));
  }
  return true;
}

} // namespace

void DecodeTorvixLogRecord(std::span<const std::uint8_t, kTorvixLogRecordSize> bytes, std::uint32_t index,
                           TIvhNativeMcLogRecord& record) {
  record.Word0 = loadBe16(&bytes[0]);
  // The tag fills the top byte and the record's own code the low 16 bits: bytes 12 34 give 0x1234
  // below the tag. No flag is set for the code, unlike the other fields here.
  record.EventCode = std::int32_t{TIvhNativeMcLogRecord::kTagShortCode} << 24 | loadBe16(&bytes[2]);
  record.Word3 = bytes[4];
  record.Word2 = loadBe16(&bytes[5]);
  record.RecordIndex = static_cast<std::int32_t>(index);  // the same 32 bits
  record.Flags |= TIvhNativeMcLogRecord::ivhWord0 | TIvhNativeMcLogRecord::ivhWord3 |
                  TIvhNativeMcLogRecord::ivhWord2 | TIvhNativeMcLogRecord::ivhRecordIndex;
}

bool ParseTorvixLogReply(std::span<const std::uint8_t> payload, TIvhTorvixMcLogReply& reply) {
  if (payload.size() < kTorvixLogReplyHeader) return false;
  // The size check above must come first, since this unsigned subtraction would wrap on a shorter
  // payload. A payload of 23 bytes leaves 14, which is two records; one of exactly 9 bytes is a
  // valid reply with none.
  const std::size_t area = payload.size() - kTorvixLogReplyHeader;
  if (area % kTorvixLogRecordSize != 0) return false;
  reply.More = payload[4] != 0;
  reply.FirstIndex = loadLe32(&payload[5]);
  // Replaces whatever the reply held before, so a reused structure keeps no old records.
  reply.Records.assign(area / kTorvixLogRecordSize, TIvhNativeMcLogRecord{});
  for (std::size_t i = 0; i < reply.Records.size(); ++i)
    DecodeTorvixLogRecord(payload.subspan(kTorvixLogReplyHeader + i * kTorvixLogRecordSize).first<kTorvixLogRecordSize>(),
                          reply.FirstIndex + static_cast<std::uint32_t>(i), reply.Records[i]);
  return true;
}

bool DecodeTorvixEventStates(std::uint8_t eventCode, std::span<const std::uint8_t> data,
                             TIvhNativeMcSourceStateGrowArray& states) {
  switch (eventCode) {
    case TorvixStates::kRadioZones: {  // count, fields, from index 0
      static constexpr int bits[4][2] = {
          {-1, -1}, {State::kAlarm, -1}, {State::kZoneAlarm, -1}, {State::kZoneAlarm, State::kAlarm}};
      // The count byte must exist before it is read; whether the fields it promises have arrived
      // is checked in decodePairs.
      if (data.empty()) return false;
      return decodePairs(data, 1, data[0], 0, SembrikSource::kRadioZone, bits, states);
    }
    case TorvixStates::kInputs:  // count, first index, fields
    case TorvixStates::kZones: {
      static constexpr int inputs[4][2] = {
          {-1, -1}, {State::kLoopShort, -1}, {State::kDoubleResistance, -1}, {State::kLoopBreak, -1}};
      static constexpr int zones[4][2] = {
          {-1, -1}, {State::kZoneViolation, -1}, {State::kTamperViolation, -1}, {State::kTrouble, -1}};
      // Both the count and the first index are read below, so two bytes are needed even when the
      // count is 0.
      if (data.size() < 2) return false;
      return eventCode == TorvixStates::kInputs
                 ? decodePairs(data, 2, data[0], data[1], SembrikSource::kInput, inputs, states)
                 : decodePairs(data, 2, data[0], data[1], SembrikSource::kZone, zones, states);
    }
    case TorvixStates::kGsmLevel: {
      if (data.empty()) return false;
      TIvhNativeMcSourceState state(SembrikSource::kGsm, 1);
      // Maps 0 to -113 and 31 to -51 in steps of 2. Larger bytes stay at -51.
      state.ValueA = std::min(2 * std::int32_t{data[0]} - 113, -51);
      state.Flags |= TIvhNativeMcSourceState::ivhValueA;
      states.Add(std::move(state));
      return true;
    }
    case TorvixStates::kPower: {  // x, f: three records of index 1
      // The first byte is not used, but it must be present for the flags to sit at position 1.
      if (data.size() < 2) return false;
      const std::uint8_t f = data[1];
      TIvhNativeMcSourceState first(SembrikSource::kPower, 1), second(SembrikSource::kBattery, 1),
          third(SembrikSource::kTamper, 1);
      if (f & 0x01) first.SetStateBit(State::kTrouble);
      // Bit 0x08 takes precedence over 0x02: with f = 0x0A the battery record gets kTrouble and
      // not kLow.
      if (f & 0x08)
        second.SetStateBit(State::kTrouble);
      else if (f & 0x02)
        second.SetStateBit(State::kLow);
      if (f & 0x20) third.SetStateBit(State::kTamperViolation);
      // All three records are added whatever the flags say, so a source without a problem is
      // reported too, with no state bits.
      states.Add(std::move(first));
      states.Add(std::move(second));
      states.Add(std::move(third));
      return true;
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------- addressed tasks

namespace {
// 91 A 00 0A, the address and the length.
constexpr int kEepromRequestOverhead = 7;
// What the request's length byte can say.
constexpr std::uint32_t kLargestRead = 255;
} // namespace

TIvhTorvixMcTaskEepromGet::TIvhTorvixMcTaskEepromGet(TIvhSembrikMcProtocol* protocol, std::uint32_t length,
                                                     std::uint32_t address, std::uint8_t* destination)
    : TIvhSembrikMcTaskSpecificGet(protocol), length_(length), address_(address), destination_(destination) {
  // The end of the range may touch 0x10000 but not pass it: 128 bytes from 0xFF80 are accepted,
  // 129 are not.
  IVC_ASSERT(length >= 1 && length <= kLargestRead && address + length <= 0x10000);
  // own_ gets its size once, before its pointer is taken. Resizing it later would leave
  // destination_, and so Data(), pointing at freed memory.
  if (!destination_) {
    own_.resize(length);
    destination_ = own_.data();
  }
  // Reading 16 bytes from 0x1234 ends the request with 34 12 10.
  SetRequest({SembrikCode::kAddressed, AddressCode(), 0x00, TorvixCode::kMemoryRead, static_cast<std::uint8_t>(address),
              static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(length)});
}

// Relies on a payload of at least MinReplyLength() bytes, which covers both the fixed positions
// read here and the copy at the end. The destination is written after all checks, so a rejected
// reply leaves it unchanged.
bool TIvhTorvixMcTaskEepromGet::AcceptReply(const TIvhMcReceivedPacket& packet) {
  const std::span<const std::uint8_t> p = packet.Payload;
  if (loadLe16(&p[4]) != address_) {
    RejectReply(TIvhMcRejection::WrongAddress, "memory address: " + ExpectedReceived(address_, loadLe16(&p[4])));
    return false;
  }
  // A reply with more bytes than asked for is accepted, and the first length_ of them are kept.
  if (p[6] < length_) {
    RejectReply(TIvhMcRejection::TooShort, "length: " + ExpectedReceived(length_, p[6], false));
    return false;
  }
  std::copy_n(p.begin() + 7, length_, destination_);
  return true;
}

// data_ has its full size before the children are made, because each child keeps a raw pointer
// into it; it must not be resized while they exist. The children are set in the body since the
// base class is constructed before data_ exists.
TIvhTorvixMcTaskEepromGetEx::TIvhTorvixMcTaskEepromGetEx(TIvhSembrikMcProtocol* protocol, std::uint32_t length,
                                                         std::uint32_t address)
    : TIvhMcTaskBlock(TIvhMcTaskBlockMode::UntilFailure), data_(length) {
  IVC_ASSERT(protocol && protocol->Connection());
  IVC_ASSERT(address + length <= 0x10000);
  const int room = protocol->Connection()->Transport()->MaxPayload() - kEepromRequestOverhead;
  IVC_ASSERT(room > 0);
  // The assertion above must hold before this cast: a negative room would turn into a huge
  // unsigned number and the limit would become 255. With a MaxPayload of 64 the room is 57, so
  // each request asks for at most 57 bytes.
  const std::uint32_t largest = std::min(kLargestRead, static_cast<std::uint32_t>(room));
  TIvhMcTaskDynArray children;
  for (const TIvhSembrikMcMemoryChunk& chunk : ChunkMemoryRange(address, length, largest, 0))
    children.push_back(std::make_unique<TIvhTorvixMcTaskEepromGet>(protocol, chunk.Length, chunk.Address,
                                                                   data_.data() + chunk.Offset));
  SetChildren(0, std::move(children));
}

// The parameter plays no part: each child is one chunk, so the last chunk is the last child.
void TIvhTorvixMcTaskEepromGetEx::GetLastChunkIndex(std::int32_t, std::int32_t& index) {
  index = ChildCount() - 1;
}

TIvhTorvixMcTaskLogGet::TIvhTorvixMcTaskLogGet(TIvhSembrikMcProtocol* protocol, std::uint32_t* indexRef)
    : TIvhSembrikMcTaskSpecificGet(protocol), indexRef_(indexRef) {
  IVC_ASSERT(indexRef_);
  setIndexRequest();
}

// Sends the index low byte first: 0x01020304 goes out as 04 03 02 01.
void TIvhTorvixMcTaskLogGet::setIndexRequest() {
  const std::uint32_t index = *indexRef_;
  SetRequest({SembrikCode::kAddressed, AddressCode(), 0x00, TorvixCode::kLogRead, static_cast<std::uint8_t>(index),
              static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index >> 16),
              static_cast<std::uint8_t>(index >> 24)});
}

// The request is refreshed before the base class gets its turn. This lets the loop reuse one
// child: after a reply with 8 records from index 100, the next request asks for 108.
void TIvhTorvixMcTaskLogGet::PrepareToSend(TIvhMcTaskState& result) {
  // The index may have moved since the task was made (an earlier reply).
  if (result == TIvhMcTaskState::Executed) setIndexRequest();
  TIvhSembrikMcTaskSpecificGet::PrepareToSend(result);
}

bool TIvhTorvixMcTaskLogGet::AcceptReply(const TIvhMcReceivedPacket& packet) {
  TIvhTorvixMcLogReply reply;
  // The message below subtracts the header size from the payload size, which relies on
  // MinReplyLength() having been met.
  if (!ParseTorvixLogReply(packet.Payload, reply)) {
    RejectReply(TIvhMcRejection::Malformed,
                fmt::format("a record area of {} bytes is not whole records of {}",
                            packet.Payload.size() - kTorvixLogReplyHeader, kTorvixLogRecordSize));
    return false;
  }
  // Taken before the early return, so that a reply without records also decides whether the loop
  // goes on. Such a reply publishes nothing and leaves the index where it is.
  more_ = reply.More;
  if (reply.Records.empty()) return true;
  // Wraps as the device's counter does.
  *indexRef_ = reply.FirstIndex + static_cast<std::uint32_t>(reply.Records.size());
  // The index is moved first because it needs the number of records, and the list is given away
  // here.
  TIvhMcEventExternal::Raise<TIvhNativeMcEventLogPublish>(LocalConnection(), this, std::move(reply.Records));
  return true;
}

// Clears the flag so that a new run does not start with the answer of the last one. The index is
// left alone, so a repeated task continues after the records already accepted.
void TIvhTorvixMcTaskLogGet::Reset(TIvhMcTaskState previousState) {
  more_ = false;
  TIvhSembrikMcTaskSpecificGet::Reset(previousState);
}

TIvhTorvixMcTaskLogGetEx::TIvhTorvixMcTaskLogGetEx(TIvhSembrikMcProtocol* protocol, std::uint32_t startIndex)
    : TIvhMcTaskLoop(std::make_unique<TIvhTorvixMcTaskLogGet>(protocol, &ownIndex_),
                     TIvhMcTaskLoopMode::WhileChildSucceeds),
      ownIndex_(startIndex),
      indexRef_(&ownIndex_) {}

// The child and this loop hold the same pointer, so Index() shows the position after each accepted
// reply. ownIndex_ stays unused here.
TIvhTorvixMcTaskLogGetEx::TIvhTorvixMcTaskLogGetEx(TIvhSembrikMcProtocol* protocol, std::uint32_t* indexRef)
    : TIvhMcTaskLoop(std::make_unique<TIvhTorvixMcTaskLogGet>(protocol, indexRef),
                     TIvhMcTaskLoopMode::WhileChildSucceeds),
      indexRef_(indexRef) {}

// The cast holds because both constructors create the child as a TIvhTorvixMcTaskLogGet.
bool TIvhTorvixMcTaskLogGetEx::Continue() {
  return static_cast<TIvhTorvixMcTaskLogGet*>(Child())->More();
}

// Starts with the state request alone. Evaluate adds the reader as child 1 once the state shows
// that one is needed.
TIvhTorvixMcTaskLogGetExRegardlessPresence::TIvhTorvixMcTaskLogGetExRegardlessPresence(
    TIvhSembrikMcProtocol* protocol, std::uint32_t startIndex)
    : TIvhMcTaskBlock(TIvhMcTaskBlockMode::UntilFailure), protocol_(protocol), index_(startIndex) {
  TIvhMcTaskDynArray children;
  children.push_back(std::make_unique<TIvhSembrikMcTaskStateGet>(protocol, false));
  SetChildren(0, std::move(children));
}

// Acts on the state request and ignores the reader's own result. Where a reader is needed, the
// result is left untouched and the block can go on to child 1.
void TIvhTorvixMcTaskLogGetExRegardlessPresence::Evaluate(TIvhMcTask* child, TIvhMcTaskState& result) {
  if (child != Child(0)) return;
  const TIvhNativeMcSourceState* found = nullptr;
  for (const TIvhNativeMcSourceState& state : static_cast<TIvhSembrikMcTaskStateGet*>(child)->States())
    if (state.SourceKind == SembrikSource::kDevice && (state.Flags & TIvhNativeMcSourceState::ivhValueC)) {
      found = &state;
      break;
    }
  if (!found) {
    Log("Cannot find log id", ivcLogError);
    result = TIvhMcTaskState::Failed;
    return;
  }
  // An accepted reply leaves index_ one past its last record, so it is the next record to read.
  // With index_ at 120, a log id of 120 ends the task, 150 reads from 120 on, and 30 reads from 0.
  if (found->ValueC == index_) {
    // Nothing new: a reader left from an earlier run goes.
    if (ChildCount() > 1) SetChildren(1, {});
    result = TIvhMcTaskState::Succeeded;
    return;
  }
  if (found->ValueC < index_) index_ = 0;  // the device's log was cleared
  // A reader from an earlier run can stay, since it points at index_ and follows any change made
  // to it above.
  if (ChildCount() < 2) {
    TIvhMcTaskDynArray reader;
    reader.push_back(std::make_unique<TIvhTorvixMcTaskLogGetEx>(protocol_, &index_));
    SetChildren(1, std::move(reader));
  }
}

} // namespace Ivra
