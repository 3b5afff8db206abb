#include "Frameworks/Hardware/Native/Wendral/Management/Classes.h"

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Torvix/Management/Classes.h"

namespace Ivra {

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Native.Wendral.Management.Classes";

std::uint16_t readLe16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t readLe32(const std::uint8_t* p) noexcept {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

constexpr bool oneOf(std::uint8_t x, std::initializer_list<std::uint8_t> codes) noexcept {
  for (std::uint8_t c : codes)
    if (c == x) return true;
  return false;
}

std::int32_t wendralCode(std::uint8_t code, std::uint8_t qualifier = 0) noexcept {
  return std::int32_t{TIvhNativeMcLogRecord::kTagWendralRecord} << 24 | std::int32_t{code} << 8 | qualifier;
}
} // namespace

IVRA_DEFINE_CLASS(TIvhWendralMcProtocol, TIvhSembrikMcProtocol, "Ivra.Hardware.Native.Wendral.Management.Classes");
IVRA_DEFINE_CLASS(TIvhWendralMcEventOutgoingTaskFinished, TIvhMcEventInternal,
                  "Ivra.Hardware.Native.Wendral.Management.Classes");
IVRA_DEFINE_CLASS(TIvhWendralMcEventRemoteStateNotified, TIvhMcEventInternal,
                  "Ivra.Hardware.Native.Wendral.Management.Classes");

// ---------------------------------------------------------------- event records

void FillLogRecordFromEvent(std::span<const std::uint8_t> record, TIvhNativeMcLogRecord& logRecord,
                            TIvhWendralMcEventEffects& effects) {
  IVC_ASSERT(record.size() >= kWendralEventRecordSize);
  const std::uint8_t party = record[0];
  const std::uint8_t channel = record[1];
  const std::uint16_t number = readLe16(&record[2]);
  const std::uint8_t x = record[5];
  using R = TIvhNativeMcLogRecord;

  logRecord.ChannelKind = channel == 7 ? 2 : channel == 8 ? 1 : channel == 10 ? 3 : 0;
  logRecord.Flags |= R::ivhChannelKind;

  bool codeSet = false;
  switch (x) {
    case 0x36:
      logRecord.EventCode = std::int32_t{R::kTagShortCode} << 24 | readLe16(&record[6]);
      logRecord.Word3 = readLe16(&record[8]);
      logRecord.Word2 = readLe16(&record[10]);
      logRecord.Flags |= R::ivhWord3 | R::ivhWord2;
      codeSet = true;
      break;
    case 0x52:
      logRecord.EventCode = wendralCode(x, record[6]);
      codeSet = true;
      break;
    case 0x61:
    case 0x6A:
    case 0x6D:
    case 0x6F: {
      const std::uint8_t kind = x == 0x61 ? 2 : x == 0x6A ? 0 : x == 0x6D ? 6 : 1;
      effects.Outgoing = {party, record[7], record[6] == 1, kind};
      break;
    }
    case 0x62:
      effects.Outgoing = {party, record[7], record[6] == 0, 5};
      break;
    case 0x6E:
      effects.Outgoing = {party, record[7], record[6] == 1, static_cast<std::uint8_t>(record[8] != 0 ? 4 : 3)};
      break;
    case 0x63:
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x70: {
      TIvhNativeMcSourceStateGrowArray states = CreateSourceStateArray();
      TIvhWendralMcEventEffects::RemoteState remote{record[4] == 0, number, {}};
      if (DecodeTorvixEventStates(x, record.subspan(6), states))
        remote.States.assign(states.Items.begin(), states.Items.begin() + states.Count);
      effects.Remote = std::move(remote);
      break;
    }
    default:
      break;
  }

  if (!codeSet) logRecord.EventCode = wendralCode(x);
  logRecord.DateTime = DecodePackedStamp(record.subspan(12).first<4>(), kNativeBaseYear);
  logRecord.RecordIndex = static_cast<std::int32_t>(readLe32(&record[16]));
  logRecord.Flags |= R::ivhRecordIndex;

  if (oneOf(x, {0x36, 0x53, 0x54, 0x55, 0x57, 0x58})) {
    logRecord.Word0 = number;
    logRecord.Flags |= R::ivhWord0;
  }
  if (oneOf(x, {3, 4, 0x36, 0x54, 0x55, 0x56, 0x57})) {
    logRecord.Byte1 = party;
    logRecord.Flags |= R::ivhByte1;
  }
  if (x == 0x55 || x == 0x56) {
    static constexpr std::int32_t digits[] = {1, 4, 6, 7, 8, 9, 10, 11};
    SetPhoneDigits(logRecord, record, digits);
  }
}

// ---------------------------------------------------------------- protocol

void TIvhWendralMcProtocol::HandlePacket(const TIvhMcReceivedPacket& packet) {
  TIvhSembrikMcProtocol::HandlePacket(packet);
  const std::span<const std::uint8_t> payload = packet.Payload;
  if (payload.empty()) return;
  if (payload[0] == kEventPacket && payload.size() > kWendralEventRecordOffset + kWendralEventRecordSize - 1)
    handleEvent(payload, false);
  else if (payload[0] == kEventPacketWithSerial && payload.size() >= kSerialOffset + 6)
    handleEvent(payload, true);
}

void TIvhWendralMcProtocol::handleEvent(std::span<const std::uint8_t> payload, bool withSerial) {
  TIvhMcConnectionLocal* connection = Connection();
  IVC_ASSERT(connection);
  TIvhNativeMcLogRecordDynArray records(1);
  TIvhNativeMcLogRecord& record = records.front();
  if (withSerial) {
    for (std::size_t i = 0; i < record.Serial.size(); ++i) record.Serial[i] = payload[kSerialOffset + 5 - i];
    record.Flags |= TIvhNativeMcLogRecord::ivhSerial;
  }
  TIvhWendralMcEventEffects effects;
  FillLogRecordFromEvent(payload.subspan(kWendralEventRecordOffset), record, effects);
  TIvhMcDevice* device = connection->Device();
  if (effects.Outgoing) TIvhMcEventInternal::Raise<TIvhWendralMcEventOutgoingTaskFinished>(device, *effects.Outgoing);
  if (effects.Remote)
    TIvhMcEventInternal::Raise<TIvhWendralMcEventRemoteStateNotified>(device->Manager(), std::move(*effects.Remote));
  PublishLog(std::move(records));
}

} // namespace Ivra
