/*
 * Decodes the event packets a Wendral device sends and builds the tasks that transfer firmware to
 * its bootloader. A packet is checked for type and length, and its record then becomes one log
 * record plus optional effects: the end of an outgoing task, or the states of a remote item. The
 * effects are raised as internal events before the log record is published. A firmware update is a
 * block of requests that stops at the first failure: start, repeated for a limited time, then the
 * header, the image in chunks, and a checksum over both.
 */
#include "Frameworks/Hardware/Native/Wendral/Management/Classes.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Torvix/Management/Classes.h"

namespace Ivra {

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Native.Wendral.Management.Classes";

// The event codes of the records, as far as the engine reads more than the
// code of them.
namespace WendralEvent {
constexpr std::uint8_t kShortCode = 0x36;  // an event with a 16-bit code of its own
constexpr std::uint8_t kQualified = 0x52;  // qualified by record byte 6
// The outgoing tasks the device runs towards other parties, and the kind of
// each in the event that reports its end.
struct Outgoing {
  std::uint8_t Code;
  std::uint8_t Kind;
  std::uint8_t SuccessValue;  // record byte 6 when the task succeeded
};
// Kinds 3 and 4 are absent because the code below yields them. For 0x62 a record byte 6 of 0 means
// success, while the other rows expect 1.
constexpr Outgoing kOutgoing[] = {{0x6A, 0, 1}, {0x6F, 1, 1}, {0x61, 2, 1}, {0x62, 5, 0}, {0x6D, 6, 1}};
// The outgoing task whose kind record byte 8 decides: 4 when it is set, else 3.
constexpr std::uint8_t kOutgoingByByte8 = 0x6E;
// The records that carry the number as word 0, the party byte as byte 1, and
// phone digits.
constexpr std::uint8_t kWithNumber[] = {kShortCode, 0x53, 0x54, 0x55, 0x57, 0x58};
// Overlaps the number list without matching it: 0x53 and 0x58 carry a number but no party, while
// 3, 4 and 0x56 carry a party but no number.
constexpr std::uint8_t kWithParty[] = {3, 4, kShortCode, 0x54, 0x55, 0x56, 0x57};
constexpr std::uint8_t kWithPhoneDigits[] = {0x55, 0x56};
// The record bytes the phone digits come from, in order.
constexpr std::int32_t kPhoneDigitBytes[] = {1, 4, 6, 7, 8, 9, 10, 11};
// The codes whose states the Torvix decoders read from record byte 6 on.
constexpr std::uint8_t kRemoteStates[] = {TorvixStates::kInputs, TorvixStates::kZones, TorvixStates::kRadioZones,
                                          TorvixStates::kPower, TorvixStates::kGsmLevel};
} // namespace WendralEvent

// The record's channel code and the channel kind the log record keeps.
constexpr std::pair<std::uint8_t, std::uint8_t> kChannelKinds[] = {{7, 2}, {8, 1}, {10, 3}};

template <std::size_t N>
constexpr bool oneOf(std::uint8_t x, const std::uint8_t (&codes)[N]) noexcept {
  return std::find(std::begin(codes), std::end(codes), x) != std::end(codes);
}

// Packs the tag into the top byte, the event code into bits 8 to 15 and the qualifier into the low
// byte: code 0x52 with qualifier 7 gives 0x5207 below the tag. Without a qualifier the low byte is
// 0.
std::int32_t wendralCode(std::uint8_t code, std::uint8_t qualifier = 0) noexcept {
  return std::int32_t{TIvhNativeMcLogRecord::kTagWendralRecord} << 24 | std::int32_t{code} << 8 | qualifier;
}
} // namespace

IVRA_DEFINE_CLASS(TIvhWendralMcProtocol, TIvhSembrikMcProtocol, "Ivra.Hardware.Native.Wendral.Management.Classes");
IVRA_DEFINE_CLASS(TIvhWendralMcEventOutgoingTaskFinished, TIvhMcEventInternal,
                  "Ivra.Hardware.Native.Wendral.Management.Classes");
IVRA_DEFINE_CLASS(TIvhWendralMcEventRemoteStateNotified, TIvhMcEventInternal,
                  "Ivra.Hardware.Native.Wendral.Management.Classes");
IVRA_DEFINE_CLASS(TIvhWendralMcTaskFirmwareUpdateStart, TIvhSembrikMcTask,
                  "Ivra.Hardware.Native.Wendral.Management.Classes");
IVRA_DEFINE_CLASS(TIvhWendralMcTaskFirmwareUpdateData, TIvhSembrikMcTask,
                  "Ivra.Hardware.Native.Wendral.Management.Classes");
IVRA_DEFINE_CLASS(TIvhWendralMcTaskFirmwareUpdateCrc, TIvhSembrikMcTask,
                  "Ivra.Hardware.Native.Wendral.Management.Classes");
IVRA_DEFINE_CLASS(TIvhWendralMcTaskFirmwareUpdateStartEx, TIvhMcTaskLoop,
                  "Ivra.Hardware.Native.Wendral.Management.Classes");
IVRA_DEFINE_CLASS(TIvhWendralMcTaskFirmwareUpdate, TIvhMcTaskBlock, "Ivra.Hardware.Native.Wendral.Management.Classes");

// ---------------------------------------------------------------- event records

void FillLogRecordFromEvent(std::span<const std::uint8_t> record, TIvhNativeMcLogRecord& logRecord,
                            TIvhWendralMcEventEffects& effects) {
  // Positions up to byte 19 are read without further checks. The record may be longer than its
  // fixed size, as the caller passes everything up to the end of the payload.
  IVC_ASSERT(record.size() >= kWendralEventRecordSize);
  const std::uint8_t party = record[0];
  const std::uint8_t channel = record[1];
  const std::uint16_t number = loadLe16(&record[2]);
  const std::uint8_t x = record[5];
  using R = TIvhNativeMcLogRecord;

  // A channel missing from the table is stored as kind 0, and the flag is set all the same.
  // Channel 8, for example, gives kind 1.
  logRecord.ChannelKind = 0;
  for (const auto& [code, kind] : kChannelKinds)
    if (code == channel) logRecord.ChannelKind = kind;
  logRecord.Flags |= R::ivhChannelKind;

  bool codeSet = false;
  if (x == WendralEvent::kShortCode) {
    // Little-endian here, whereas the Torvix log record holds its code big-endian. Bytes 34 12
    // give 0x1234 under the same tag, so the same event gets the same EventCode on both paths.
    logRecord.EventCode = std::int32_t{R::kTagShortCode} << 24 | loadLe16(&record[6]);
    logRecord.Word3 = loadLe16(&record[8]);
    logRecord.Word2 = loadLe16(&record[10]);
    logRecord.Flags |= R::ivhWord3 | R::ivhWord2;
    codeSet = true;
  } else if (x == WendralEvent::kQualified) {
    logRecord.EventCode = wendralCode(x, record[6]);
    codeSet = true;
  } else if (x == WendralEvent::kOutgoingByByte8) {
    // The kind comes from byte 8 instead of the table: 0 gives 3, anything else gives 4. codeSet
    // stays false, so the log record still gets the plain event code further down.
    effects.Outgoing = {party, record[7], record[6] == 1, static_cast<std::uint8_t>(record[8] != 0 ? 4 : 3)};
  } else if (const auto* outgoing = std::find_if(std::begin(WendralEvent::kOutgoing), std::end(WendralEvent::kOutgoing),
                                                 [x](const WendralEvent::Outgoing& o) { return o.Code == x; });
             outgoing != std::end(WendralEvent::kOutgoing)) {
    // The expected value differs by row, so byte 6 has to be compared with the row's own
    // SuccessValue and not tested for being non-zero.
    effects.Outgoing = {party, record[7], record[6] == outgoing->SuccessValue, outgoing->Kind};
  } else if (oneOf(x, WendralEvent::kRemoteStates)) {
    // The states go through a temporary array because the decoder fills a grow array, of which
    // just the first Count items are copied.
    TIvhNativeMcSourceStateGrowArray states = CreateSourceStateArray();
    TIvhWendralMcEventEffects::RemoteState remote{record[4] == 0, number, {}};
    if (DecodeTorvixEventStates(x, record.subspan(6), states))
      remote.States.assign(states.Items.begin(), states.Items.begin() + states.Count);
    // Set even when the decoder answers false. The notification then goes out with an empty state
    // list, still naming the item by its number.
    effects.Remote = std::move(remote);
  }

  // Covers outgoing tasks, remote states and codes this function does not know, so each record
  // leaves with an event code. An unknown code 0x20 becomes 0x2000 below the tag.
  if (!codeSet) logRecord.EventCode = wendralCode(x);
  logRecord.DateTime = DecodePackedStamp(record.subspan(12).first<4>(), kNativeBaseYear);
  logRecord.RecordIndex = static_cast<std::int32_t>(loadLe32(&record[16]));
  logRecord.Flags |= R::ivhRecordIndex;

  // The three tests are independent because the lists overlap: 0x55 sets the number, the party and
  // the phone digits, while 0x58 sets the number alone.
  if (oneOf(x, WendralEvent::kWithNumber)) {
    logRecord.Word0 = number;
    logRecord.Flags |= R::ivhWord0;
  }
  if (oneOf(x, WendralEvent::kWithParty)) {
    logRecord.Byte1 = party;
    logRecord.Flags |= R::ivhByte1;
  }
  // The digit positions skip byte 0 (party), bytes 2 and 3 (number) and byte 5 (event code), which
  // hold other fields of the same record.
  if (oneOf(x, WendralEvent::kWithPhoneDigits)) SetPhoneDigits(logRecord, record, WendralEvent::kPhoneDigitBytes);
}

// ---------------------------------------------------------------- protocol

bool TIvhWendralMcProtocol::HandleFamilyPacket(std::span<const std::uint8_t> payload) {
  // Expects a payload of at least one byte. The return value tells whether the packet belonged to
  // this family, not whether it was good: a packet that is too short is rejected and still answers
  // true.
  const bool withSerial = payload[0] == SembrikCode::kWendralEventWithSerial;
  if (payload[0] != SembrikCode::kWendralEvent && !withSerial) return false;
  // The record, and the serial after it.
  const std::size_t needed = withSerial ? kSerialOffset + 6 : kWendralEventRecordOffset + kWendralEventRecordSize;
  // This is the one length check before handleEvent, which reads the record and the serial at
  // fixed positions.
  if (payload.size() < needed) {
    RejectPacket(TIvhMcRejection::TooShort, ExpectedReceived(needed, payload.size(), false) + " bytes", payload);
    return true;
  }
  handleEvent(payload, withSerial);
  return true;
}

// Fills the record completely before anything is raised, then raises the outgoing result, then the
// remote states, and publishes the log last. Listeners to the internal events therefore run before
// the log record is out.
void TIvhWendralMcProtocol::handleEvent(std::span<const std::uint8_t> payload, bool withSerial) {
  TIvhMcConnectionLocal* connection = Connection();
  IVC_ASSERT(connection);
  // The list has exactly one element and does not grow, which keeps the reference below valid
  // until the list is moved away at the end.
  TIvhNativeMcLogRecordDynArray records(1);
  TIvhNativeMcLogRecord& record = records.front();
  if (withSerial) {
    // The serial arrives in the opposite byte order to the one the record keeps: 01 02 03 04 05 06
    // is stored as 06 05 04 03 02 01.
    for (std::size_t i = 0; i < record.Serial.size(); ++i) record.Serial[i] = payload[kSerialOffset + 5 - i];
    record.Flags |= TIvhNativeMcLogRecord::ivhSerial;
  }
  TIvhWendralMcEventEffects effects;
  // The span is left open at the end, so the state decoders can check their counts against the
  // bytes that arrived.
  FillLogRecordFromEvent(payload.subspan(kWendralEventRecordOffset), record, effects);
  TIvhMcDevice* device = connection->Device();
  // This event goes to the device itself, while the remote one below goes to its manager, as it
  // concerns another item than the sending device.
  if (effects.Outgoing) TIvhMcEventInternal::Raise<TIvhWendralMcEventOutgoingTaskFinished>(device, *effects.Outgoing);
  if (effects.Remote)
    TIvhMcEventInternal::Raise<TIvhWendralMcEventRemoteStateNotified>(device->Manager(), std::move(*effects.Remote));
  PublishLog(std::move(records));
}

// ---------------------------------------------------------------- bootloader transfer

namespace {

// 91 A 00 sub C 7F, and the data request's 3-byte offset.
constexpr int kDataOverhead = 9;

// Needs a protocol with a connection whose device is a TIvhNativeMcDevice; the assertion has to
// pass before the cast below. The request has one byte for the address code, so the low 8 bits are
// sent.
std::uint8_t addressCodeOf(TIvhSembrikMcProtocol* protocol) {
  TIvhMcConnectionLocal* connection = protocol ? protocol->Connection() : nullptr;
  IVC_ASSERT(connection && connection->Device()->inheritsFrom(&TIvhNativeMcDevice::classRecord));
  return static_cast<std::uint8_t>(static_cast<TIvhNativeMcDevice*>(connection->Device())->AddressCode() & 0xFF);
}

} // namespace

TIvhWendralMcTaskFirmwareUpdateStart::TIvhWendralMcTaskFirmwareUpdateStart(TIvhSembrikMcProtocol* protocol,
                                                                           std::uint8_t channel)
    : TIvhSembrikMcTask(protocol) {
  SetRequest({SembrikCode::kAddressed, addressCodeOf(protocol), 0x00, WendralBoot::kStart, channel, WendralBoot::kMarker});
}

TIvhWendralMcTaskFirmwareUpdateData::TIvhWendralMcTaskFirmwareUpdateData(TIvhSembrikMcProtocol* protocol,
                                                                         std::span<const std::uint8_t> data,
                                                                         std::uint32_t offset, std::uint8_t channel)
    : TIvhSembrikMcTask(protocol) {
  // The offset travels as three bytes, low byte first: 0x012345 is sent as 45 23 01. Anything
  // above 0xFFFFFF would lose its top byte.
  IVC_ASSERT(offset < 0x1000000);
  SetRequest({SembrikCode::kAddressed, addressCodeOf(protocol), 0x00, WendralBoot::kData, channel, WendralBoot::kMarker,
              static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
              static_cast<std::uint8_t>(offset >> 16)},
             data);
}

TIvhWendralMcTaskFirmwareUpdateCrc::TIvhWendralMcTaskFirmwareUpdateCrc(TIvhSembrikMcProtocol* protocol,
                                                                       std::uint16_t crc, std::uint8_t channel)
    : TIvhSembrikMcTask(protocol) {
  // The checksum goes low byte first, so 0xABCD ends the request with CD AB.
  SetRequest({SembrikCode::kAddressed, addressCodeOf(protocol), 0x00, WendralBoot::kCrc, channel, WendralBoot::kMarker,
              static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)});
}

// Repeats one start request until it succeeds. Continue puts the time limit on the attempts, which
// the loop mode itself does not carry.
TIvhWendralMcTaskFirmwareUpdateStartEx::TIvhWendralMcTaskFirmwareUpdateStartEx(TIvhSembrikMcProtocol* protocol,
                                                                               std::chrono::seconds waitSeconds,
                                                                               std::uint8_t channel)
    : TIvhMcTaskLoop(std::make_unique<TIvhWendralMcTaskFirmwareUpdateStart>(protocol, channel),
                     TIvhMcTaskLoopMode::UntilChildSucceeds),
      waitSeconds_(waitSeconds) {}

bool TIvhWendralMcTaskFirmwareUpdateStartEx::Continue() {
  const std::int64_t now = performanceCounter();
  // The clock starts with the first call and not when the task is made, so time spent earlier in
  // the update's life does not shorten the wait.
  if (!started_) {
    started_ = true;
    startTime_ = now;
  }
  return std::chrono::nanoseconds(now - startTime_) < Job()->Manager()->RealTime(waitSeconds_);
}

// Forgets the start time, so that a repeated task gets the full waiting time again. Without this
// it would measure from its first run and could give up at once.
void TIvhWendralMcTaskFirmwareUpdateStartEx::Reset(TIvhMcTaskState previousState) {
  started_ = false;
  TIvhMcTaskLoop::Reset(previousState);
}

namespace {

// Builds the complete list of requests in sending order. It is a free function because the list is
// needed before the block object exists.
TIvhMcTaskDynArray bootloaderTransfer(TIvhSembrikMcProtocol* protocol, std::uint32_t pageSize,
                                      std::chrono::seconds waitSeconds, const TIvhNativeMdFirmware& firmware,
                                      std::uint8_t channel, std::uint32_t expectedType) {
  // The check stands ahead of everything else because front() below needs a block to be there.
  CheckFirmwareForUpdate(firmware, expectedType);
  IVC_ASSERT(protocol && protocol->Connection());
  const TIvhNativeMdFirmwareBlock& block = firmware.Blocks().front();
  const std::size_t headerSize = block.HeaderSize();
  const std::span<const std::uint8_t> data = block.Data;
  const auto address = static_cast<std::uint32_t>(block.Address);
  // What is left for data in one request after the fixed bytes: a MaxPayload of 64 leaves 55.
  const int largest = protocol->Connection()->Transport()->MaxPayload() - kDataOverhead;
  IVC_ASSERT(largest > 0);

  TIvhMcTaskDynArray children;
  children.push_back(std::make_unique<TIvhWendralMcTaskFirmwareUpdateStartEx>(protocol, waitSeconds, channel));
  // The header is the first headerSize bytes of the block and goes out in a request of its own, at
  // the block's address.
  children.push_back(
      std::make_unique<TIvhWendralMcTaskFirmwareUpdateData>(protocol, data.first(headerSize), address, channel));
  const std::span<const std::uint8_t> image = data.subspan(headerSize);
  // The range is split from the block's address as if there were no header, and the header size is
  // added to each address afterwards. With a block at 0x1000 and a header of 0x20 bytes, image
  // offset 0 is sent to 0x1020. Adding it before the split could change where the chunks are cut.
  for (const TIvhSembrikMcMemoryChunk& chunk :
       ChunkMemoryRange(address, static_cast<std::uint32_t>(image.size()), static_cast<std::uint32_t>(largest), pageSize))
    children.push_back(std::make_unique<TIvhWendralMcTaskFirmwareUpdateData>(
        protocol, image.subspan(chunk.Offset, chunk.Length), chunk.Address + static_cast<std::uint32_t>(headerSize),
        channel));
  // Computed over data, not image, so the checksum covers the header as well. It must stay the
  // last request, after all the bytes it covers.
  children.push_back(std::make_unique<TIvhWendralMcTaskFirmwareUpdateCrc>(
      protocol, TIvcHashCrc16::Default().Compute(data.data(), data.size()), channel));
  return children;
}

} // namespace

// Calling the helper in the initialiser list works because it uses its arguments and no member of
// this object. With UntilFailure, a failed chunk keeps the checksum from being sent.
TIvhWendralMcTaskFirmwareUpdate::TIvhWendralMcTaskFirmwareUpdate(TIvhSembrikMcProtocol* protocol,
                                                                 std::uint32_t pageSize, std::chrono::seconds waitSeconds,
                                                                 const TIvhNativeMdFirmware& firmware,
                                                                 std::uint8_t channel, std::uint32_t expectedType)
    : TIvhMcTaskBlock(bootloaderTransfer(protocol, pageSize, waitSeconds, firmware, channel, expectedType),
                      TIvhMcTaskBlockMode::UntilFailure) {}

// Counts requests, not just image chunks: 10 image chunks with the start, header and checksum
// requests make 13 children and a last index of 12.
void TIvhWendralMcTaskFirmwareUpdate::GetLastChunkIndex(std::int32_t, std::int32_t& index) {
  index = ChildCount() - 1;
}

} // namespace Ivra
