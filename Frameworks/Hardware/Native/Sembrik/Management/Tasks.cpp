// The request tasks of the base native command set and the composite tasks
// built from them.
#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"

namespace Ivra {

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Native.Sembrik.Management.Tasks";

// Request addresses are 24 bits wide.
constexpr std::uint32_t kAddressLimit = 0x1000000;

// The address goes out low byte first in three bytes, so 0x012345 is sent as 45 23 01.
void putAddress(std::uint8_t* out, std::uint32_t address) {
  storeLe24(out, address);
}

// The command byte and the 24-bit address that start memory and firmware requests.
std::array<std::uint8_t, 4> addressedHead(std::uint8_t command, std::uint32_t address, std::uint32_t length) {
  // The range must end inside the 24-bit space: address 0xFFFFFF with length 1 passes, with length
  // 2 it does not. The first test has to come first, since it keeps the unsigned subtraction in
  // the second from wrapping. A length of zero passes, so a caller that needs data checks for that
  // itself.
  IVC_ASSERT(address < kAddressLimit && length <= kAddressLimit - address);
  std::array<std::uint8_t, 4> head{command};
  putAddress(head.data() + 1, address);
  return head;
}

// The connection must already have its transport when a composite task is built, because the chunk
// sizes are fixed from this value at that moment. A transport limit of zero or below comes back as
// 0, which then fails the assertion in largestChunk.
std::uint32_t maxPayload(const TIvhSembrikMcProtocol* protocol) {
  IVC_ASSERT(protocol && protocol->Connection());
  const int size = protocol->Connection()->Transport()->MaxPayload();
  return size > 0 ? static_cast<std::uint32_t>(size) : 0;
}

// The largest chunk a request can carry besides its `overhead` bytes.
std::uint32_t largestChunk(const TIvhSembrikMcProtocol* protocol, std::uint32_t overhead) {
  const std::uint32_t size = maxPayload(protocol);
  // The strict comparison leaves room for at least one data byte, which is what ChunkMemoryRange
  // needs to make progress. With a 64-byte payload and an overhead of 5, the chunk is 59 bytes.
  IVC_ASSERT(size > overhead);
  return size - overhead;
}

// Wraps one state set in an array so that it can be handed to append(). The record is encoded into
// the request while the task is being constructed, so it may be a temporary of the caller.
TIvhMcTaskDynArray stateSetChild(TIvhSembrikMcProtocol* protocol, const TIvhNativeMcSourceState& record) {
  TIvhMcTaskDynArray children;
  children.push_back(std::make_unique<TIvhSembrikMcTaskStateSet>(protocol, std::span(&record, 1)));
  return children;
}

// Takes the source array by value and moves each task out of it, so ownership passes to the target
// and the order is kept.
void append(TIvhMcTaskDynArray& to, TIvhMcTaskDynArray from) {
  for (auto& task : from) to.push_back(std::move(task));
}

} // namespace

IVRA_DEFINE_CLASS(TIvhSembrikMcTask, TIvhNativeMcProtocolTask, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskSpecificGet, TIvhSembrikMcTask, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskTypeGet, TIvhSembrikMcTask, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskStateGet, TIvhSembrikMcTask, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskStateSet, TIvhSembrikMcTask, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskEepromGet, TIvhSembrikMcTask, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskEepromSet, TIvhSembrikMcTask, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskDateTimeSet, TIvhSembrikMcTask, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskFactorySettingsSet, TIvhSembrikMcTask,
                  "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskReboot, TIvhSembrikMcTask, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskFirmwareUpdateStart, TIvhSembrikMcTask,
                  "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskFirmwareUpdateData, TIvhSembrikMcTask,
                  "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskFirmwareUpdateCrc, TIvhSembrikMcTask,
                  "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskLogGet, TIvhSembrikMcTask, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskLogLock, TIvhSembrikMcTask, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskLogPublish, TIvhSembrikMcTask, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
// The composite tasks descend from the block and loop classes instead of TIvhSembrikMcTask: they
// hold no request of their own, and their children do the sending.
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskEepromGetEx, TIvhMcTaskBlock, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskEepromSetEx, TIvhMcTaskBlock, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskFirmwareUpdate, TIvhMcTaskBlock, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskLogEnsureEmpty, TIvhMcTaskBlock, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskLogGetEx, TIvhMcTaskBlock, "Ivra.Hardware.Native.Sembrik.Management.Tasks");
IVRA_DEFINE_CLASS(TIvhSembrikMcTaskLogGetFull, TIvhMcTaskLoop, "Ivra.Hardware.Native.Sembrik.Management.Tasks");

// ---------------------------------------------------------------- memory chunks

std::vector<TIvhSembrikMcMemoryChunk> ChunkMemoryRange(std::uint32_t address, std::uint32_t length,
                                                       std::uint32_t largestChunk, std::uint32_t pageSize) {
  // A zero chunk size would never advance the loop below.
  IVC_ASSERT(largestChunk > 0);
  std::vector<TIvhSembrikMcMemoryChunk> chunks;
  // The running address is 64 bits wide, so a range that ends at the top of the 32-bit space does
  // not wrap while it is being cut. Offset counts from the start of the range and tells callers
  // which slice of their buffer a chunk belongs to.
  std::uint64_t at = address;
  std::uint32_t offset = 0;
  while (offset < length) {
    std::uint64_t size = std::min(length - offset, largestChunk);
    // No chunk crosses a page boundary; a page size of 0 turns this limit off. For address 14,
    // length 40, largest chunk 16 and page size 16, the first chunk is cut to 16 - 14 = 2 bytes,
    // and the next ones start at 16, 32 and 48 with 16, 16 and 6 bytes. Their offsets are 0, 2, 18
    // and 34. A length of zero gives no chunks.
    if (pageSize != 0) size = std::min<std::uint64_t>(size, pageSize - at % pageSize);
    chunks.push_back({static_cast<std::uint32_t>(at), offset, static_cast<std::uint32_t>(size)});
    at += size;
    offset += static_cast<std::uint32_t>(size);
  }
  return chunks;
}

// ---------------------------------------------------------------- state set

std::vector<std::uint8_t> EncodeStateSet(std::span<const TIvhNativeMcSourceState> records) {
  namespace Element = SembrikElement;
  namespace State = SembrikState;
  namespace Value = SembrikCommandValue;
  // The element codes are those of the state stream, but for inputs, partitions and relays the
  // data here is an index and a value, not a count and a list. Elements follow the order of the
  // records. If no record yields an element, the result is empty and a state set built from it
  // carries its code alone.
  std::vector<std::uint8_t> out;
  for (const TIvhNativeMcSourceState& r : records) {
    // A record whose state bits are not marked as set says nothing about the state, so it is
    // passed over.
    if (!(r.Flags & TIvhNativeMcSourceState::ivhStateSet)) continue;
    // An index travels in one byte; only the low eight bits of the source index are kept.
    const auto index = static_cast<std::uint8_t>(r.SourceIndex);
    auto add = [&out](std::initializer_list<std::uint8_t> element) { out.insert(out.end(), element); };
    switch (r.SourceKind) {
      case SembrikSource::kDevice:
        // One record asks for at most one mode, the first match in table order: a record with both
        // the programming and the operating bit yields 06 00 and never 06 11. The break leaves
        // this inner loop only, so the parameter below is still looked at.
        for (const TIvhSembrikMcModeBit& mode : kSembrikModeBits)
          if (mode.Requested && r.StateBit(mode.Bit)) {
            add({Element::kMode, mode.Mode});
            break;
          }
        // Independent of the mode, and placed after it when both are present. Only the low byte of
        // value A is sent: with value A at 0 the element is 0C 05 00.
        if (r.StateBit(State::kParameter))
          add({Element::kParameter, kSembrikUpdateParameter, static_cast<std::uint8_t>(r.ValueA)});
        break;
      case SembrikSource::kInput:
        // The value is the bypass flag: 0 takes the bypass off, 1 puts it on. When a record has
        // both bits, kNormal wins.
        if (r.StateBit(State::kNormal))
          add({Element::kInputs, index, 0});
        else if (r.StateBit(State::kBypassed))
          add({Element::kInputs, index, 1});
        break;
      case SembrikSource::kPartition:
        // For a partition kNormal means reset, and it suppresses both kinds of arming. Without it,
        // arming and part arming are each added if their bit is set.
        if (r.StateBit(State::kNormal)) {
          add({Element::kPartitions, index, Value::kReset});
        } else {
          if (r.StateBit(State::kArmed)) add({Element::kPartitions, index, Value::kArm});
          if (r.StateBit(State::kPartArmed)) add({Element::kPartitions, index, Value::kPartArm});
        }
        // Disarming is checked apart from the branches above and comes last. Partition 2 with
        // kNormal and kDisarmed therefore gives 03 02 05 and then 03 02 01.
        if (r.StateBit(State::kDisarmed)) add({Element::kPartitions, index, Value::kDisarm});
        break;
      case SembrikSource::kRelay:
        // For a relay kNormal means off and wins over kOn. Relay 3 with kOn alone gives 0B 03 01.
        if (r.StateBit(State::kNormal))
          add({Element::kRelays, index, Value::kRelayOff});
        else if (r.StateBit(State::kOn))
          add({Element::kRelays, index, Value::kRelayOn});
        break;
      // The other source kinds have no state-set element here, so their records add nothing and
      // raise no error.
      default:
        break;
    }
  }
  return out;
}

// Builds the record from which a state set asks the device for a mode. A bit outside 0 to 39 is
// not set, which is how SembrikState::kNone (40) asks for no mode at all.
TIvhNativeMcSourceState DeviceStateRecord(int bit) {
  TIvhNativeMcSourceState record(SembrikSource::kDevice, 0);
  if (bit >= 0 && bit < 40) record.SetStateBit(bit);
  return record;
}

// ---------------------------------------------------------------- request tasks

TIvhSembrikMcTask::TIvhSembrikMcTask(TIvhSembrikMcProtocol* protocol)
    : TIvhNativeMcProtocolTask(protocol), protocol_(protocol) {}

// Both parts are copied into the task's own payload, so callers may pass temporaries, as the state
// set does with its encoded elements. The tail must not point into this task's payload, which is
// resized before the copy.
void TIvhSembrikMcTask::SetRequest(std::initializer_list<std::uint8_t> head, std::span<const std::uint8_t> tail) {
  const std::span<std::uint8_t> payload = ResizePayload(head.size() + tail.size());
  std::copy(head.begin(), head.end(), payload.begin());
  std::copy(tail.begin(), tail.end(), payload.begin() + static_cast<std::ptrdiff_t>(head.size()));
}

// Matches on the first byte alone. Tasks whose reply is told apart by more than its code override
// this, and those whose code depends on the device family override ReplyCode().
bool TIvhSembrikMcTask::IsMyReply(const TIvhMcReceivedPacket& packet) {
  return packet.Payload[0] == ReplyCode();
}

bool TIvhSembrikMcTask::IsFailReply(const TIvhMcReceivedPacket& packet, std::string& reason) {
  // Any other packet is not a failure and leaves the stored error code as it was.
  if (packet.Payload[0] != SembrikCode::kNak) return false;
  // A negative reply cut short of its code still fails the request.
  errorCode_ = packet.Payload.size() > 1 ? packet.Payload[1] : 0;
  // The reason is the bare code as two hex digits, so a CRC mismatch (kBadCrc) reads 0C.
  reason = fmt::format("{:02X}", errorCode_);
  return true;
}

void TIvhSembrikMcTask::Reset(TIvhMcTaskState previousState) {
  // Cleared so that a task run again does not show the error of its previous run.
  errorCode_ = 0;
  TIvhNativeMcProtocolTask::Reset(previousState);
}

TIvhSembrikMcTaskSpecificGet::TIvhSembrikMcTaskSpecificGet(TIvhSembrikMcProtocol* protocol)
    : TIvhSembrikMcTask(protocol) {
  // AddressCode() casts the device without a check of its own; this assertion is what makes that
  // cast valid.
  IVC_ASSERT(LocalConnection()->Device()->inheritsFrom(&TIvhNativeMcDevice::classRecord));
}

std::uint8_t TIvhSembrikMcTaskSpecificGet::AddressCode() const noexcept {
  return static_cast<std::uint8_t>(static_cast<TIvhNativeMcDevice*>(LocalConnection()->Device())->AddressCode());
}

// Addressed replies share one payload code, so the match also takes the address code at byte 1 and
// the sub-code at byte 3. ReplyCode() thus means the sub-code in tasks of this kind. Byte 2 is not
// compared. The size test comes first because it guards the indexed reads.
bool TIvhSembrikMcTaskSpecificGet::IsMyReply(const TIvhMcReceivedPacket& packet) {
  const auto& p = packet.Payload;
  return p.size() > 3 && p[0] == SembrikCode::kAddressedReply && p[1] == AddressCode() && p[3] == ReplyCode();
}

// --- identity and state

TIvhSembrikMcTaskTypeGet::TIvhSembrikMcTaskTypeGet(TIvhSembrikMcProtocol* protocol, bool publish)
    : TIvhSembrikMcTask(protocol), publish_(publish) {
  SetRequest({SembrikCode::kTypeGet});
}

bool TIvhSembrikMcTaskTypeGet::AcceptReply(const TIvhMcReceivedPacket& packet) {
  const auto& p = packet.Payload;
  // The two fields differ in byte order. A reply of 71 34 12 02 05 gives type 0x1234 and version
  // 0x0205, with the major version in the high byte, so versions compare correctly as plain
  // numbers.
  typeId_ = loadLe16(p.data() + 1);
  version_ = loadBe16(p.data() + 3);
  // Without publish_ the result stays in the task for its owner to read, and the device need not
  // be a TIvhNativeMcDevice.
  if (publish_) {
    TIvhMcDevice* device = LocalConnection()->Device();
    IVC_ASSERT(device->inheritsFrom(&TIvhNativeMcDevice::classRecord));
    TIvhMcEventExternal::Raise<TIvhNativeMcEventTypePublish>(device, typeId_, version_);
  }
  return true;
}

TIvhSembrikMcTaskStateGet::TIvhSembrikMcTaskStateGet(TIvhSembrikMcProtocol* protocol, bool publish)
    : TIvhSembrikMcTask(protocol), publish_(publish), states_(CreateSourceStateArray(4)) {
  SetRequest({SembrikCode::kStateGet});
}

bool TIvhSembrikMcTaskStateGet::AcceptReply(const TIvhMcReceivedPacket& packet) {
  // Records of an earlier reply must go before decoding, or they would mix with the new ones.
  states_.Clear();
  // The stream starts after the reply code. Whether its records name their source depends on the
  // protocol, so the decoder is told which layout to expect.
  if (!DecodeStateStream(packet.Payload.subspan(1), states_, Protocol()->StateRecordsHaveSource())) {
    states_.Clear();  // half a state is no state
    RejectReply(TIvhMcRejection::Malformed, "the state stream does not decode");
    return false;
  }
  // A state stream with no records is still a successful reply; it just raises no event.
  if (publish_ && states_.Count > 0)
    TIvhMcEventExternal::Raise<TIvhNativeMcEventSourceStatePublish>(LocalConnection()->Device(), std::uint8_t{0},
                                                                    States());
  return true;
}

void TIvhSembrikMcTaskStateGet::Reset(TIvhMcTaskState previousState) {
  states_.Clear();
  TIvhSembrikMcTask::Reset(previousState);
}

TIvhSembrikMcTaskStateSet::TIvhSembrikMcTaskStateSet(TIvhSembrikMcProtocol* protocol,
                                                     std::span<const TIvhNativeMcSourceState> records)
    : TIvhSembrikMcTask(protocol) {
  // The records are encoded once, here. Later changes to them do not reach the request, and a
  // resend carries the same elements.
  SetRequest({SembrikCode::kStateSet}, EncodeStateSet(records));
}

// --- memory

TIvhSembrikMcTaskEepromGet::TIvhSembrikMcTaskEepromGet(TIvhSembrikMcProtocol* protocol, std::uint32_t address,
                                                       std::uint32_t length)
    : TIvhSembrikMcTask(protocol), address_(address), length_(length), own_(length), destination_(own_) {
  // The length has one byte in the request, hence the limit of 255; longer ranges go through
  // TIvhSembrikMcTaskEepromGetEx. Until SetDestination() is called, the reply is written to the
  // task's own buffer.
  IVC_ASSERT(length >= 1 && length <= 255);
  const auto head = addressedHead(SembrikCode::kMemoryRead, address, length);
  SetRequest({head[0], head[1], head[2], head[3], static_cast<std::uint8_t>(length)});
}

// Redirects the reply into memory of the caller, which must be exactly as long as the request asks
// for and must outlive the task's use of it. The task's own buffer is then no longer needed. Call
// this before the request is sent.
void TIvhSembrikMcTaskEepromGet::SetDestination(std::span<std::uint8_t> destination) {
  IVC_ASSERT(destination.size() == length_);
  destination_ = destination;
  own_ = {};
}

bool TIvhSembrikMcTaskEepromGet::AcceptReply(const TIvhMcReceivedPacket& packet) {
  std::copy_n(packet.Payload.begin() + 1, length_, destination_.begin());
  return true;
}

TIvhSembrikMcTaskEepromSet::TIvhSembrikMcTaskEepromSet(TIvhSembrikMcProtocol* protocol, std::uint32_t address,
                                                       std::span<const std::uint8_t> data)
    : TIvhSembrikMcTask(protocol) {
  // The request has no length field, so the data simply runs to the end of the payload. Code and
  // address take 4 bytes, the overhead that eepromSetChildren sets aside.
  const auto head = addressedHead(SembrikCode::kMemoryWrite, address, static_cast<std::uint32_t>(data.size()));
  SetRequest({head[0], head[1], head[2], head[3]}, data);
}

// --- clock, settings, restart

TIvhSembrikMcTaskDateTimeSet::TIvhSembrikMcTaskDateTimeSet(TIvhSembrikMcProtocol* protocol, bool useUtc)
    : TIvhSembrikMcTask(protocol), useUtc_(useUtc) {
  // Seven zero bytes hold the place of the clock and fix the size of the payload; BuildRequest
  // writes over them.
  SetRequest({SembrikCode::kClockSet, 0, 0, 0, 0, 0, 0, 0});
}

bool TIvhSembrikMcTaskDateTimeSet::BuildRequest(std::span<std::uint8_t> out, std::size_t& outLength) {
  // Taken at each send, so that a resent request carries the time it is sent at.
  TIvhNativeDeviceClock clock;
  DeviceClockNow(clock, useUtc_);
  // The code at byte 0 stays as the constructor set it; only the bytes after it change before the
  // base class builds the packet.
  std::copy(clock.begin(), clock.end(), WritablePayload().begin() + 1);
  return TIvhSembrikMcTask::BuildRequest(out, outLength);
}

TIvhSembrikMcTaskFactorySettingsSet::TIvhSembrikMcTaskFactorySettingsSet(TIvhSembrikMcProtocol* protocol)
    : TIvhSembrikMcTask(protocol) {
  SetRequest({SembrikCode::kFactorySettings});
}

// Allows one second beyond the base timeout for the acknowledgement of this request.
std::chrono::milliseconds TIvhSembrikMcTaskFactorySettingsSet::ReplyTimeout() const {
  return TIvhSembrikMcTask::ReplyTimeout() + std::chrono::seconds(1);
}

TIvhSembrikMcTaskReboot::TIvhSembrikMcTaskReboot(TIvhSembrikMcProtocol* protocol) : TIvhSembrikMcTask(protocol) {
  SetRequest({SembrikCode::kReboot});
}

// --- firmware

TIvhSembrikMcTaskFirmwareUpdateStart::TIvhSembrikMcTaskFirmwareUpdateStart(TIvhSembrikMcProtocol* protocol)
    : TIvhSembrikMcTask(protocol) {
  SetRequest({SembrikCode::kFirmware, SembrikFirmware::kStart});
}

TIvhSembrikMcTaskFirmwareUpdateData::TIvhSembrikMcTaskFirmwareUpdateData(TIvhSembrikMcProtocol* protocol,
                                                                         std::span<const std::uint8_t> data,
                                                                         std::uint32_t address)
    : TIvhSembrikMcTask(protocol) {
  // The sub-command takes the place of the command byte in the shared head, and kFirmware goes in
  // front of it. That makes five bytes before the data: BA 02 and the address.
  const auto head = addressedHead(SembrikFirmware::kData, address, static_cast<std::uint32_t>(data.size()));
  SetRequest({SembrikCode::kFirmware, head[0], head[1], head[2], head[3]}, data);
}

TIvhSembrikMcTaskFirmwareUpdateCrc::TIvhSembrikMcTaskFirmwareUpdateCrc(TIvhSembrikMcProtocol* protocol,
                                                                       std::uint16_t crc)
    : TIvhSembrikMcTask(protocol) {
  // The CRC goes out low byte first: 0xBB3D is sent as 3D BB.
  SetRequest({SembrikCode::kFirmware, SembrikFirmware::kCrc, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)});
}

// --- log

TIvhSembrikMcTaskLogGet::TIvhSembrikMcTaskLogGet(TIvhSembrikMcProtocol* protocol, std::uint8_t count)
    : TIvhSembrikMcTask(protocol) {
  // The count shares its byte with the SembrikLog sub-commands, so 3, 4 and 5 cannot be used as
  // counts. The command code comes from the protocol because families differ in it.
  SetRequest({protocol->LogCommand(), count});
}

// Has to agree with LogCommand(): a family with its own log request also has its own reply code
// and record size.
std::uint8_t TIvhSembrikMcTaskLogGet::ReplyCode() const {
  return Protocol()->LogReplyCode();
}

bool TIvhSembrikMcTaskLogGet::AcceptReply(const TIvhMcReceivedPacket& packet) {
  if (Protocol()->ParseLogRecords(packet.Payload, records_, kNativeBaseYear, more_)) return true;
  // Records parsed before the fault are dropped too, so a rejected reply leaves nothing to
  // publish, and the cleared flag does not ask for another pass.
  records_.clear();
  more_ = false;
  RejectReply(TIvhMcRejection::Malformed, "a log record runs past the end");
  return false;
}

void TIvhSembrikMcTaskLogGet::Reset(TIvhMcTaskState previousState) {
  // Each pass of TIvhSembrikMcTaskLogGetFull uses the same task object, so records and the more
  // flag of the last pass must not linger.
  records_.clear();
  more_ = false;
  TIvhSembrikMcTask::Reset(previousState);
}

TIvhSembrikMcTaskLogLock::TIvhSembrikMcTaskLogLock(TIvhSembrikMcProtocol* protocol) : TIvhSembrikMcTask(protocol) {
  SetRequest({protocol->LogCommand(), SembrikLog::kLock});
}

// The log task is borrowed, not owned, and must live as long as this one; logGetExChildren puts
// both in the same block. The assertion sits inside the base initializer because the pointer is
// already used there.
TIvhSembrikMcTaskLogPublish::TIvhSembrikMcTaskLogPublish(TIvhSembrikMcTaskLogGet* logGet)
    : TIvhSembrikMcTask((IVC_ASSERT(logGet), logGet->Protocol())), logGet_(logGet) {}

// Sends nothing yet. The records are offered to the application first, and the request to the
// device is made in published(), once the outcome is known. The remembered event lets published()
// tell the current run from an earlier one.
void TIvhSembrikMcTaskLogPublish::Execute() {
  pending_ = TIvhMcEventExternal::Raise<TIvhNativeMcEventLogPublish>(
      LocalConnection(), this, logGet_->Records(),
      TIvhMcEventCompletion::bind<&TIvhSembrikMcTaskLogPublish::published>(this));
}

void TIvhSembrikMcTaskLogPublish::published(TIvhMcEventExternal* event) {
  // A completion of an earlier run, or one that arrives after the task was
  // cancelled, has nothing left to answer.
  if (event != pending_) return;
  pending_ = nullptr;
  if (State() != TIvhMcTaskState::Executed) return;
  Guarded([&] {
    const std::uint8_t command = Protocol()->LogCommand();
    // The device is answered either way, with the number of records taken or with kNotTaken. The
    // count has two bytes, low byte first, and stops at 0xFFFF: 300 records (0x012C) are sent as
    // 2C 01 after the sub-command.
    if (event->Dispatched()) {
      const std::size_t taken = static_cast<TIvhNativeMcEventLogPublish*>(event)->Records.size();
      const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(taken, 0xFFFF));
      SetRequest({command, SembrikLog::kTaken, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)});
    } else {
      Log("Log publish failed. Reason: " + event->ErrorText(), ivcLogError);
      SetRequest({command, SembrikLog::kNotTaken});
    }
    // The base class now sends the request that was just set. It is called by its qualified name,
    // since the override above would publish the records a second time.
    TIvhSembrikMcTask::Execute();
  });
}

void TIvhSembrikMcTaskLogPublish::Reset(TIvhMcTaskState previousState) {
  // Forgetting the event makes published() ignore a completion that still arrives for the old run.
  pending_ = nullptr;
  TIvhSembrikMcTask::Reset(previousState);
}

// ---------------------------------------------------------------- composite tasks

namespace {

// These builders are free functions because their result goes to the base-class constructor,
// before the members of the composite task exist. The overhead of 1 is the code byte of the reply,
// which has to fit the transport along with the data.
TIvhMcTaskDynArray eepromGetChildren(TIvhSembrikMcProtocol* protocol, std::uint32_t address, std::uint32_t length,
                                     std::uint32_t pageSize) {
  // The length travels in one byte.
  const std::uint32_t largest = std::min<std::uint32_t>(255, largestChunk(protocol, 1));
  TIvhMcTaskDynArray children;
  for (const TIvhSembrikMcMemoryChunk& chunk : ChunkMemoryRange(address, length, largest, pageSize))
    children.push_back(std::make_unique<TIvhSembrikMcTaskEepromGet>(protocol, chunk.Address, chunk.Length));
  return children;
}

TIvhMcTaskDynArray eepromSetChildren(TIvhSembrikMcProtocol* protocol, bool logFirst, int finalStateBit,
                                     std::uint32_t address, std::span<const std::uint8_t> data,
                                     std::uint32_t pageSize) {
  TIvhMcTaskDynArray children;
  // Both branches leave the device in programming mode before the first write: the log task ends
  // with a state set for the bit it is given, and the other branch sends that state set directly.
  if (logFirst)
    children.push_back(std::make_unique<TIvhSembrikMcTaskLogEnsureEmpty>(protocol, SembrikState::kModeProgramming));
  else
    append(children, stateSetChild(protocol, DeviceStateRecord(SembrikState::kModeProgramming)));
  // Command byte and address.
  const std::uint32_t largest = largestChunk(protocol, 4);
  for (const TIvhSembrikMcMemoryChunk& chunk :
       ChunkMemoryRange(address, static_cast<std::uint32_t>(data.size()), largest, pageSize))
    children.push_back(
        std::make_unique<TIvhSembrikMcTaskEepromSet>(protocol, chunk.Address, data.subspan(chunk.Offset, chunk.Length)));
  // The final state set is always queued, even when finalStateBit is kNone and it asks for no
  // mode.
  append(children, stateSetChild(protocol, DeviceStateRecord(finalStateBit)));
  return children;
}

TIvhMcTaskDynArray firmwareChildren(TIvhSembrikMcProtocol* protocol, bool skipModeSet, int logMode,
                                    std::uint32_t pageSize, const TIvhNativeMdFirmware& firmware,
                                    std::uint32_t expectedType) {
  // The check against the expected type comes before anything is read from the firmware or any
  // task is built. Only the first block is sent.
  CheckFirmwareForUpdate(firmware, expectedType);
  const TIvhNativeMdFirmwareBlock& block = firmware.Blocks().front();
  const std::size_t headerSize = block.HeaderSize();
  // Keeps the split into header and image below within the data.
  IVC_ASSERT(block.Data.size() >= headerSize);
  const std::span<const std::uint8_t> data(block.Data);
  // Computed over the whole block, header included, before it is cut into requests, since that is
  // what the closing CRC request covers.
  const std::uint16_t crc = TIvcHashCrc16::Default().Compute(data.data(), data.size());
  const auto address = static_cast<std::uint32_t>(block.Address);

  TIvhMcTaskDynArray children;
  // Writes the update parameter with value 0 ahead of the mode change. The value A flag is added
  // to the record along with its state bit.
  if (!skipModeSet) {
    TIvhNativeMcSourceState record = DeviceStateRecord(SembrikState::kParameter);
    record.ValueA = 0;
    record.Flags |= TIvhNativeMcSourceState::ivhValueA;
    append(children, stateSetChild(protocol, record));
  }
  // logMode selects when the log is emptied: 1 does it before the update starts, 2 after all data
  // and before the CRC, any other value not at all. In both cases the log task ends by asking for
  // firmware-update mode, so the device is not left in another mode by it.
  if (logMode == 1)
    children.push_back(std::make_unique<TIvhSembrikMcTaskLogEnsureEmpty>(protocol, SembrikState::kModeFirmwareUpdate));
  append(children, stateSetChild(protocol, DeviceStateRecord(SembrikState::kModeFirmwareUpdate)));
  children.push_back(std::make_unique<TIvhSembrikMcTaskFirmwareUpdateStart>(protocol));
  // The header goes first, in one request of its own at the block's address; it is not cut into
  // chunks.
  children.push_back(
      std::make_unique<TIvhSembrikMcTaskFirmwareUpdateData>(protocol, data.first(headerSize), address));
  // The image is chunked by the pages of the block's address and each chunk
  // sent past the header.
  const std::span<const std::uint8_t> image = data.subspan(headerSize);
  const std::uint32_t largest = largestChunk(protocol, 5);  // BA 02 and the address
  for (const TIvhSembrikMcMemoryChunk& chunk :
       ChunkMemoryRange(address, static_cast<std::uint32_t>(image.size()), largest, pageSize))
    children.push_back(std::make_unique<TIvhSembrikMcTaskFirmwareUpdateData>(
        protocol, image.subspan(chunk.Offset, chunk.Length), chunk.Address + static_cast<std::uint32_t>(headerSize)));
  if (logMode == 2)
    children.push_back(std::make_unique<TIvhSembrikMcTaskLogEnsureEmpty>(protocol, SembrikState::kModeFirmwareUpdate));
  children.push_back(std::make_unique<TIvhSembrikMcTaskFirmwareUpdateCrc>(protocol, crc));
  return children;
}

// The lock, where the protocol supports it, comes before the log is emptied, and the state set
// comes last, so the new mode is asked for only after the log tasks.
TIvhMcTaskDynArray logEnsureEmptyChildren(TIvhSembrikMcProtocol* protocol, int stateBit) {
  TIvhMcTaskDynArray children;
  if (protocol->SupportsLogLock()) children.push_back(std::make_unique<TIvhSembrikMcTaskLogLock>(protocol));
  // A network device pushes its log by itself; a serial one is asked for it.
  if (protocol->IsNetwork())
    children.push_back(std::make_unique<TIvhNativeMcTaskLogWaitEmpty>(protocol));
  else
    children.push_back(std::make_unique<TIvhSembrikMcTaskLogGetFull>(protocol));
  append(children, stateSetChild(protocol, DeviceStateRecord(stateBit)));
  return children;
}

TIvhMcTaskDynArray logGetExChildren(TIvhSembrikMcProtocol* protocol) {
  TIvhMcTaskDynArray children;
  auto logGet = std::make_unique<TIvhSembrikMcTaskLogGet>(protocol, 1);
  // The raw pointer is taken before the move below. Moving a unique_ptr does not move the task, so
  // the pointer stays valid for as long as the block owns it. The order matters: publishing needs
  // the fetched records, and LogGet() expects the request at index 0.
  auto publish = std::make_unique<TIvhSembrikMcTaskLogPublish>(logGet.get());
  children.push_back(std::move(logGet));
  children.push_back(std::move(publish));
  return children;
}

} // namespace

TIvhSembrikMcTaskEepromGetEx::TIvhSembrikMcTaskEepromGetEx(TIvhSembrikMcProtocol* protocol, std::uint32_t address,
                                                           std::uint32_t length, std::uint32_t pageSize)
    : TIvhMcTaskBlock(eepromGetChildren(protocol, address, length, pageSize), TIvhMcTaskBlockMode::UntilFailure),
      data_(length) {
  // The requests read straight into the image, one slice each.
  std::size_t offset = 0;
  // Done in the body because data_ is built after the base class and its children. The chunk
  // lengths add up to the whole length, so the slices fill the image without gaps: 600 bytes
  // without pages, at 255 per request, give slices at 0, 255 and 510. data_ must not be resized
  // afterwards, as the children hold views into it.
  for (std::int32_t i = 0; i < ChildCount(); ++i) {
    auto* request = static_cast<TIvhSembrikMcTaskEepromGet*>(Child(i));
    request->SetDestination(std::span(data_).subspan(offset, request->Length()));
    offset += request->Length();
  }
}

// Names the last child whatever the starting index, so all children form a single chunk; the other
// blocks below answer the same way. A block without children, from a zero length, gives -1.
void TIvhSembrikMcTaskEepromGetEx::GetLastChunkIndex(std::int32_t, std::int32_t& index) {
  index = ChildCount() - 1;
}

TIvhSembrikMcTaskEepromSetEx::TIvhSembrikMcTaskEepromSetEx(TIvhSembrikMcProtocol* protocol, bool logFirst,
                                                           int finalStateBit, std::uint32_t address,
                                                           std::span<const std::uint8_t> data, std::uint32_t pageSize)
    : TIvhMcTaskBlock(eepromSetChildren(protocol, logFirst, finalStateBit, address, data, pageSize),
                      TIvhMcTaskBlockMode::UntilFailure) {}

void TIvhSembrikMcTaskEepromSetEx::GetLastChunkIndex(std::int32_t, std::int32_t& index) {
  index = ChildCount() - 1;
}

TIvhSembrikMcTaskFirmwareUpdate::TIvhSembrikMcTaskFirmwareUpdate(TIvhSembrikMcProtocol* protocol, bool skipModeSet,
                                                                 int logMode, std::uint32_t pageSize,
                                                                 const TIvhNativeMdFirmware& firmware,
                                                                 std::uint32_t expectedType)
    : TIvhMcTaskBlock(firmwareChildren(protocol, skipModeSet, logMode, pageSize, firmware, expectedType),
                      TIvhMcTaskBlockMode::UntilFailure) {}

void TIvhSembrikMcTaskFirmwareUpdate::GetLastChunkIndex(std::int32_t, std::int32_t& index) {
  index = ChildCount() - 1;
}

TIvhSembrikMcTaskLogEnsureEmpty::TIvhSembrikMcTaskLogEnsureEmpty(TIvhSembrikMcProtocol* protocol, int stateBit)
    : TIvhMcTaskBlock(logEnsureEmptyChildren(protocol, stateBit), TIvhMcTaskBlockMode::UntilFailure) {}

void TIvhSembrikMcTaskLogEnsureEmpty::GetLastChunkIndex(std::int32_t, std::int32_t& index) {
  index = ChildCount() - 1;
}

TIvhSembrikMcTaskLogGetEx::TIvhSembrikMcTaskLogGetEx(TIvhSembrikMcProtocol* protocol)
    : TIvhMcTaskBlock(logGetExChildren(protocol), TIvhMcTaskBlockMode::UntilFailure) {}

void TIvhSembrikMcTaskLogGetEx::GetLastChunkIndex(std::int32_t, std::int32_t& index) {
  index = ChildCount() - 1;
}

// The cast relies on logGetExChildren putting the log request first.
TIvhSembrikMcTaskLogGet* TIvhSembrikMcTaskLogGetEx::LogGet() const noexcept {
  return static_cast<TIvhSembrikMcTaskLogGet*>(Child(0));
}

TIvhSembrikMcTaskLogGetFull::TIvhSembrikMcTaskLogGetFull(TIvhSembrikMcProtocol* protocol)
    : TIvhMcTaskLoop(std::make_unique<TIvhSembrikMcTaskLogGetEx>(protocol), TIvhMcTaskLoopMode::WhileChildSucceeds) {}

// Goes by the more flag of the latest reply: with flags of 1, 1 and 0 the child runs three times,
// fetching and publishing one record request per pass. The flag has to be read before the child is
// reset, since the reset clears it.
bool TIvhSembrikMcTaskLogGetFull::Continue() {
  return static_cast<TIvhSembrikMcTaskLogGetEx*>(Child())->LogGet()->More();
}

} // namespace Ivra
