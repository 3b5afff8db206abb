/*
 * Decodes the packets a controller sends, both unasked ones and log replies, and passes what they
 * carry on as events or log records. HandlePacket picks a handler by the first payload byte; the
 * handler walks the payload with a ByteReader, and state streams go to DecodeStateStream, which
 * fills an array of source states. State packets are decoded first, published next and
 * acknowledged last, so one whose framing is corrupt is not acknowledged. Pushed logs and replies
 * to log requests share a record parser. The decoders keep nothing from one packet to the next.
 */
#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Codes.h"

namespace Ivra {

IVRA_DEFINE_CLASS(TIvhSembrikMcProtocol, TIvhNativeMcProtocolCommand, "Ivra.Hardware.Native.Sembrik.Management.Classes");
IVRA_DEFINE_CLASS(TIvhSembrikMcEventUserCodeAnnouncement, TIvhMcEventExternal,
                  "Ivra.Hardware.Native.Sembrik.Management.Classes");

namespace {

constexpr std::string_view kCorruptedState = "Corrupted sembrik state received";
constexpr std::string_view kCorruptedLog = "Corrupted sembrik log received";

// The codes that start replies: one that reaches the command protocol came
// when no request awaited it.
constexpr std::uint8_t kReplyCodes[] = {SembrikCode::kTypeReply,        SembrikCode::kStateReply,
                                        SembrikCode::kLogReply,         SembrikCode::kMemoryReadReply,
                                        SembrikCode::kAck,              SembrikCode::kNak,
                                        SembrikCode::kAddressedReply,   SembrikCode::kHalvaneLogReply};

// Reads device bytes front to back; every read first checks what remains.
class ByteReader {
public:
  explicit ByteReader(std::span<const std::uint8_t> data) noexcept : data_(data) {}

  [[nodiscard]] bool AtEnd() const noexcept { return pos_ >= data_.size(); }
  // The position never passes the end: Byte and Bytes test first, and
  // TIvhSembrikPackedFields::Take advances only over bytes that exist. The unsigned subtraction
  // therefore cannot wrap.
  [[nodiscard]] std::size_t Remaining() const noexcept { return data_.size() - pos_; }
  [[nodiscard]] std::size_t& Position() noexcept { return pos_; }
  [[nodiscard]] std::span<const std::uint8_t> Data() const noexcept { return data_; }

  bool Byte(std::uint8_t& value) noexcept {
    if (AtEnd()) return false;
    value = data_[pos_++];
    return true;
  }
  bool Bytes(std::size_t count, std::span<const std::uint8_t>& bytes) noexcept {
    // Comparing with what remains, and not pos_ + count with the size, leaves no sum that could
    // overflow. On failure neither the position nor the output changes.
    if (count > Remaining()) return false;
    bytes = data_.subspan(pos_, count);
    pos_ += count;
    return true;
  }

private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// ---------------------------------------------------------------- state stream

namespace Element = SembrikElement;
namespace Source = SembrikSource;
namespace State = SembrikState;

// An input's byte, low two bits: the loop's state.
constexpr int kLoopBits[] = {State::kLoopShort, State::kNormal, State::kUnknown, State::kLoopBreak};
// A zone's byte (kItemZones), low two bits, then its flags.
constexpr int kZoneLoopBits[] = {State::kLoopShort, State::kNormal, State::kDoubleResistance, State::kLoopBreak};
// These flags are independent of the loop state and of each other: a zone byte of 0x0D gives
// kNormal from its low bits, then kBypassed and kAlarm.
constexpr std::pair<std::uint8_t, int> kZoneFlagBits[] = {{0x04, State::kBypassed},   {0x08, State::kAlarm},
                                                          {0x10, State::kZoneAlarm},  {0x20, State::kMediaTrouble},
                                                          {0x40, State::kCriticalLow}, {0x80, State::kTamperViolation}};

// The GSM signal level in dBm from the device's byte.
std::int32_t gsmLevel(std::uint8_t b) noexcept {
  // A byte of 0 gives -113 and 20 gives -73; 31 gives -51, and larger bytes stay there.
  return std::min(2 * static_cast<std::int32_t>(b) - 113, -51);
}

// A stream opens with elements whose layout follows from their code. The code kItemMode switches
// the rest of it to items that carry their own length. Records are appended to the caller's array
// as they are decoded, so after a failure the array holds those read up to then and the caller
// must discard it.
class StateStreamDecoder {
public:
  StateStreamDecoder(TIvhNativeMcSourceStateGrowArray& states, bool recordsHaveSource)
      : states_(states), recordsHaveSource_(recordsHaveSource) {}

  bool Decode(std::span<const std::uint8_t> data) {
    ByteReader in(data);
    while (!in.AtEnd()) {
      std::uint8_t code = 0;
      (void)in.Byte(code);
      // There is no way back from item mode: decodeItems reads to the end, so its result is the
      // stream's.
      if (code == Element::kItemMode) return decodeItems(in);
      if (!decodeFixed(code, in)) return false;
    }
    return true;
  }

private:
  // A fresh record; a reference stays valid until the next one is added.
  TIvhNativeMcSourceState& add(std::uint8_t kind, std::int32_t index) {
    TIvhNativeMcSourceState* state = states_.Reserve(1);
    *state = TIvhNativeMcSourceState(kind, index);
    return *state;
  }
  // The device's own record, shared by the elements that describe the device.
  TIvhNativeMcSourceState& device() {
    // An index is kept, not a pointer, because adding later records may move the array. The first
    // element that needs the shared record makes it.
    if (!deviceIndex_) {
      add(Source::kDevice, 0);
      deviceIndex_ = states_.Count - 1;
    }
    return states_[*deviceIndex_];
  }

  bool decodeFixed(std::uint8_t code, ByteReader& in) {
    std::span<const std::uint8_t> d;
    std::uint8_t b = 0;
    switch (code) {
      case Element::kRawValue:
      case Element::kRawValueToo: {
        std::uint8_t source = 0;
        // Only raw values change their layout with recordsHaveSource_: a source byte then comes
        // before the five value bytes. Without it the source is 0.
        if (recordsHaveSource_ && !in.Byte(source)) return false;
        if (!in.Bytes(5, d)) return false;
        TIvhNativeMcSourceState& s = add(Source::kRawValue, source);
        std::copy(d.begin(), d.end(), s.RawValue.begin());
        s.Flags |= TIvhNativeMcSourceState::ivhRawValue;
        return true;
      }
      case Element::kInputs: {
        if (!in.Byte(b) || !in.Bytes(b, d)) return false;
        for (std::size_t i = 0; i < d.size(); ++i) {
          TIvhNativeMcSourceState& s = add(Source::kInput, static_cast<std::int32_t>(i));
          s.SetStateBit(kLoopBits[d[i] & 3]);
          if (d[i] & 0x04) s.SetStateBit(State::kBypassed);
        }
        return true;
      }
      case Element::kPartitions: {
        if (!in.Bytes(3, d)) return false;
        for (int i = 0; i < 2; ++i) {
          const std::uint8_t f = d[static_cast<std::size_t>(i)];
          const bool armed = f & 0x02;
          TIvhNativeMcSourceState& s = add(Source::kPartition, i);
          if (f & 0x01) s.SetStateBit(State::kExitDelay);
          if (!armed) s.SetStateBit(State::kDisarmed);
          if (f & 0x40) s.SetStateBit(State::kAlarm);
          if (f & 0x10) {
            s.StateSet[2] = 0;  // state bits 16 to 23
            s.SetStateBit(State::kArmed);
            if (!armed) s.SetStateBit(State::kDisarmed);
          }
          if (f & 0x20) s.SetStateBit(State::kPartArmed);
        }
        return true;
      }
      case Element::kDeviceSignal:
        device().SetStateBit(State::kDeviceSignal);
        return true;
      case Element::kMode: {
        if (!in.Byte(b)) return false;
        TIvhNativeMcSourceState& s = device();
        // A mode that is not in the table sets no bit, but the device record exists by then and
        // stays in the array.
        for (const TIvhSembrikMcModeBit& mode : kSembrikModeBits)
          if (mode.Mode == b) s.SetStateBit(mode.Bit);
        return true;
      }
      case Element::kPower:
        if (!in.Byte(b)) return false;
        add(Source::kPower, 0).SetStateBit(b == 1 ? State::kTrouble : b == 2 ? State::kLow : State::kNormal);
        return true;
      case Element::kLines:
        return decodePacked(in, 1, [this](std::int32_t i, std::uint8_t v) {
          TIvhNativeMcSourceState& s = add(Source::kLine, i);
          if (v) s.SetStateBit(State::kTrouble);
        });
      case Element::kRelays:
        // Four bits to a relay, of which the upper two are not decoded; on and trouble may both be
        // set.
        return decodePacked(in, 4, [this](std::int32_t i, std::uint8_t v) {
          TIvhNativeMcSourceState& s = add(Source::kRelay, i);
          if (v & 1) s.SetStateBit(State::kOn);
          if (v & 2) s.SetStateBit(State::kTrouble);
        });
      case Element::kDeviceRestart:
        device().SetStateBit(State::kDeviceRestart);
        return true;
      case Element::kLogId: {
        if (!in.Bytes(4, d)) return false;
        TIvhNativeMcSourceState& s = device();
        s.ValueC = loadLe32(d);
        s.Flags |= TIvhNativeMcSourceState::ivhValueC;
        return true;
      }
      case Element::kGsmLevel: {
        if (!in.Byte(b)) return false;
        TIvhNativeMcSourceState& s = add(Source::kGsm, 0);
        s.ValueA = gsmLevel(b);
        s.Flags |= TIvhNativeMcSourceState::ivhValueA;
        return true;
      }
      case Element::kGsmPassword:
        add(Source::kGsm, 0).SetStateBit(State::kPasswordRequired);
        return true;
      case Element::kBattery: {
        if (!in.Bytes(2, d)) return false;
        const std::uint8_t f = d[0];
        TIvhNativeMcSourceState& s = add(Source::kBattery, 0);
        // The tests run from the gravest flag down and the first match wins: 0x03 gives
        // kCriticalLow, not kLow.
        s.SetStateBit((f & 0x04)   ? State::kTrouble
                      : (f & 0x02) ? State::kCriticalLow
                      : (f & 0x01) ? State::kLow
                                   : State::kNormal);
        // A byte of 126 becomes 12600, whereas summary() stores its battery byte as it comes.
        s.ValueA = d[1] * 100;
        s.Flags |= TIvhNativeMcSourceState::ivhValueA;
        return true;
      }
      case Element::kSrdLevels: {
        if (!in.Bytes(4, d)) return false;
        TIvhNativeMcSourceState& s = add(Source::kSrd, 0);
        s.ValueA = loadLe16(d);
        s.ValueB = loadLe16(d.subspan(2));
        s.Flags |= TIvhNativeMcSourceState::ivhValueA | TIvhNativeMcSourceState::ivhValueB;
        return true;
      }
      case Element::kGroups:
        return decodePacked(in, 2, [this](std::int32_t i, std::uint8_t v) {
          TIvhNativeMcSourceState& s = add(Source::kGroup, i);
          if (v == 1) s.SetStateBit(State::kArmed);
          if (v == 2) s.SetStateBit(State::kPartArmed);
        });
      case Element::kTamper:
        if (!in.Byte(b)) return false;
        add(Source::kTamper, 0).SetStateBit(b ? State::kTamperViolation : State::kNormal);
        return true;
      case Element::kFirmwareVersion: {
        if (!in.Bytes(2, d)) return false;
        // The version gets a device record of its own; device() would put it into the shared one.
        TIvhNativeMcSourceState& s = add(Source::kDevice, 0);
        s.Word = loadBe16(d);
        s.Flags |= TIvhNativeMcSourceState::ivhWord;
        return true;
      }
      case Element::kTriggered:
        if (!in.Byte(b)) return false;
        add(Source::kTrigger, b).SetStateBit(State::kTriggered);
        return true;
      default:
        // An element carries no length, so after an unknown code there is no telling where the
        // next one starts, and the whole stream is refused. Unknown items, which have a length,
        // are skipped instead.
        return false;
    }
  }

  // A count byte, then that many packed fields.
  template <class F>
  bool decodePacked(ByteReader& in, unsigned width, F each) {
    std::uint8_t count = 0;
    TIvhSembrikPackedFields fields;
    if (!in.Byte(count) || !TIvhSembrikPackedFields::Take(in.Data(), in.Position(), count, width, fields)) return false;
    for (std::size_t i = 0; i < fields.Count(); ++i) each(static_cast<std::int32_t>(i), fields[i]);
    return true;
  }

  bool decodeItems(ByteReader& in) {
    while (!in.AtEnd()) {
      const std::size_t start = in.Position();
      std::uint8_t code = 0, length = 0;
      std::span<const std::uint8_t> d;
      if (!in.Byte(code) || !in.Byte(length) || !in.Bytes(length, d)) return false;
      if (!decodeItem(code, d, in.Data().subspan(start, in.Position() - start))) return false;
    }
    return true;
  }

  // Items shorter than their fixed part carry nothing to decode and are
  // passed over; the item boundaries themselves are sound.
  bool decodeItem(std::uint8_t code, std::span<const std::uint8_t> d, std::span<const std::uint8_t> whole) {
    switch (code) {
      case Element::kItemZones:
        if (d.empty()) return true;
        // The first byte is the number of the first zone and the others describe zones in
        // sequence: with 17 in front, the third byte describes zone 18.
        for (std::size_t i = 1; i < d.size(); ++i) {
          const std::uint8_t b = d[i];
          TIvhNativeMcSourceState& s = add(Source::kZone, static_cast<std::int32_t>(d[0] + i - 1));
          s.SetStateBit(kZoneLoopBits[b & 3]);
          for (const auto& [mask, bit] : kZoneFlagBits)
            if (b & mask) s.SetStateBit(bit);
        }
        return true;
      case Element::kItemPowerTroubles: {
        if (d.empty()) return true;
        // The upper five bits of the first byte say how many flag bytes follow, so 0x10 announces
        // two. A number larger than the bytes present fails the stream.
        const std::size_t declared = d[0] >> 3;
        if (declared > d.size() - 1) return false;
        std::uint32_t value = 0;
        // Bytes past the fourth are ignored, which keeps the shift within 32 bits; the lowest byte
        // comes first. Without either flag no record is added, so this item reports a trouble but
        // never a normal state.
        const std::size_t used = std::min<std::size_t>(declared, 4);
        for (std::size_t i = 0; i < used; ++i) value |= std::uint32_t{d[1 + i]} << (8 * i);
        if (value & 1) add(Source::kPower, 0).SetStateBit(State::kTrouble);
        if (value & 2) add(Source::kBattery, 0).SetStateBit(State::kTrouble);
        return true;
      }
      case Element::kItemRadioZones:
        // A starting number and whole pairs make an odd size. An even one, zero included, fails
        // the stream.
        if (d.size() % 2 == 0) return false;
        // Two bytes to a zone: with 10 in front, i = 3 gives 10 + 2 / 2 = 11, the second zone.
        for (std::size_t i = 1; i + 1 < d.size(); i += 2)
          radioZone(add(Source::kRadioZone, static_cast<std::int32_t>(d[0] + (i - 1) / 2)), d[i], d[i + 1]);
        return true;
      case Element::kItemCounter: {
        if (d.size() < 6) return true;
        // Byte 1 is passed over. Hexadecimal bytes 12 34 56 78 from byte 2 on give 0x78561234.
        TIvhNativeMcSourceState& s = add(Source::kCounter, d[0]);
        // The low half comes high byte first, the high half low byte first.
        s.ValueA = static_cast<std::int32_t>(std::uint32_t{loadBe16(d.subspan(2))} |
                                             std::uint32_t{loadLe16(d.subspan(4))} << 16);
        s.Flags |= TIvhNativeMcSourceState::ivhValueA;
        return true;
      }
      case Element::kItemRelays:
        if (d.size() < 2) return true;
        for (std::size_t i = 1; i < d.size(); ++i) {
          const std::uint8_t b = d[i];
          TIvhNativeMcSourceState& s = add(Source::kRelay, static_cast<std::int32_t>(d[0] + i - 1));
          // Without 0x80 the relay is absent and its other bits are not looked at. With it,
          // trouble outranks on, so 0x83 gives kTrouble alone, while the packed kRelays element
          // may set both.
          if (b & 0x80)
            s.SetStateBit((b & 0x02) ? State::kTrouble : (b & 0x01) ? State::kOn : State::kNormal);
          else
            s.SetStateBit(State::kAbsent);
        }
        return true;
      case Element::kItemSummary:
        if (d.size() >= 4) summary(d);
        return true;
      case Element::kItemText:
        if (d.empty() || d[0] == 0) return true;
        {
          TIvhNativeMcSourceState& s = add(Source::kDevice, 0);
          s.SetStateBit(State::kText);
          s.SetText(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
        }
        return true;
      default:
        // The item's length has already carried the reader past it, so an unknown item costs only
        // a log line and decoding goes on.
        WriteEngineLog("Unknown state descriptor received " + std::to_string(code), BytesToHex(whole), ivcLogWarning);
        return true;
    }
  }

  // One radio zone from its flag byte b and its extra byte e.
  static void radioZone(TIvhNativeMcSourceState& s, std::uint8_t b, std::uint8_t e) {
    // The first of three steps picks one condition by rank: with 0x08 a test, naming radio alarm
    // or zone alarm by 0x02; otherwise radio alarm before zone alarm before fault. A byte of 0x07
    // thus gives kRadioAlarm alone.
    if (b & 0x08) {
      s.SetStateBit((b & 0x02) ? State::kRadioAlarm : State::kZoneAlarm);
      s.SetStateBit(State::kRadioTest);
    } else if (b & 0x02) {
      s.SetStateBit(State::kRadioAlarm);
    } else if (b & 0x01) {
      s.SetStateBit(State::kZoneAlarm);
    } else if (b & 0x04) {
      s.SetStateBit(State::kRadioFault);
    }
    // Ranked again, but separately from the step above, so bits of both may stand together. A lost
    // zone hides its alarm and bypass flags: 0xC0 gives kRadioLost only.
    if (b & 0x40) {
      s.SetStateBit(State::kRadioLost);
    } else if (b & 0x10) {
      s.SetStateBit(State::kAlarm);
    } else if (b & 0x80) {
      s.SetStateBit(State::kAlarm);
      s.SetStateBit(State::kBypassed);
    }
    // Relies on SetStateBit having raised ivhStateSet: only a zone that neither step touched
    // becomes normal or quiet, so 0x21 gives kZoneAlarm without kNormal.
    if (!(s.Flags & TIvhNativeMcSourceState::ivhStateSet)) s.SetStateBit((b & 0x20) ? State::kNormal : State::kRadioQuiet);
    if (e) {
      s.ExtraByte = e;
      s.Flags |= TIvhNativeMcSourceState::ivhExtraByte;
    }
  }

  // Five records from the four bytes of a summary: f (flags), the SRD noise,
  // the battery's value, the SRD signal.
  void summary(std::span<const std::uint8_t> d) {
    // Each table is indexed by two bits of the flags. With f = 0x48 the battery's index is 1,
    // kLow, and the SRD's is 2, kNormal; -1 marks the index that sets no state.
    static constexpr int kBatteryBits[] = {State::kNormal, State::kLow, State::kCriticalLow, State::kTrouble};
    static constexpr int kSrdBits[] = {State::kCriticalLow, State::kLow, State::kNormal, -1};
    const std::uint8_t f = d[0];
    add(Source::kInput, 0).SetStateBit((f & 0x01) ? State::kLoopShort : State::kNormal);
    add(Source::kTamper, 0).SetStateBit((f & 0x02) ? State::kTamperViolation : State::kNormal);
    add(Source::kPower, 0).SetStateBit((f & 0x04) ? State::kTrouble : State::kNormal);
    // Filled completely before the next add, which may move the array and leave this reference
    // dangling.
    TIvhNativeMcSourceState& battery = add(Source::kBattery, 0);
    battery.SetStateBit(kBatteryBits[(f >> 3) & 3]);
    battery.ValueA = d[2];
    battery.Flags |= TIvhNativeMcSourceState::ivhValueA;
    TIvhNativeMcSourceState& s = add(Source::kSrd, 0);
    if (const int bit = kSrdBits[(f >> 5) & 3]; bit >= 0) s.SetStateBit(bit);
    s.ValueA = d[3];
    s.ValueB = static_cast<std::int8_t>(d[1]);
    s.Flags |= TIvhNativeMcSourceState::ivhValueA | TIvhNativeMcSourceState::ivhValueB;
    // Flag 0x80 overrides the SRD state chosen above and leaves kMediaTrouble alone, though the
    // two values stay.
    if (f & 0x80) {
      s.StateSet = {};
      s.SetStateBit(State::kMediaTrouble);
    }
  }

  TIvhNativeMcSourceStateGrowArray& states_;
  bool recordsHaveSource_;
  std::optional<std::int32_t> deviceIndex_;
};

// ---------------------------------------------------------------- log records

// The code byte and the more byte that open every log packet.
bool logHeader(std::span<const std::uint8_t> packet, bool& more) noexcept {
  more = false;
  if (packet.size() < 2) return false;
  more = packet[1] != 0;
  return true;
}

// Expects at least five bytes: four of the number, low byte first, and a fifth kept apart. The
// callers check or cut d to that size before the call.
void setValue5(TIvhNativeMcLogRecord& record, std::span<const std::uint8_t> d) noexcept {
  record.Value5Int = static_cast<std::int32_t>(loadLe32(d));
  record.Value5Byte = d[4];
  record.Flags |= TIvhNativeMcLogRecord::ivhValue5;
}
void setWord1(TIvhNativeMcLogRecord& record, std::span<const std::uint8_t> d) noexcept {
  record.Word1 = loadBe16(d);
  record.Flags |= TIvhNativeMcLogRecord::ivhWord1;
}
void setThreeBytes(TIvhNativeMcLogRecord& record, std::span<const std::uint8_t> d) noexcept {
  record.ThreeBytes = {d[2], d[1], d[0]};
  record.Flags |= TIvhNativeMcLogRecord::ivhThreeBytes;
}
std::int32_t baseEventCode(std::uint8_t code) noexcept {
  return static_cast<std::int32_t>((std::uint32_t{TIvhNativeMcLogRecord::kTagBase} << 24) | code);
}

// The event codes of 11-byte records whose last bytes carry the 5-byte value
// or word 1.
bool carriesValue5(std::uint8_t e) noexcept {
  return e <= 29 || (e >= 54 && e <= 57) || e == 70 || e == 71 || (e >= 98 && e <= 121) || e == 130 || e == 131 ||
         e == 144 || e == 150;
}
bool carriesWord1(std::uint8_t e) noexcept {
  return (e >= 59 && e <= 69) || e == 141 || (e >= 157 && e <= 162);
}

// The items of an announcement: the field each fills and the length it must
// have (0: any).
struct AnnounceItem {
  std::uint8_t Tag;
  std::uint8_t Length;
  std::uint8_t Flag;
  void (*Take)(TIvhNativeMcAnnounceRecord& record, std::span<const std::uint8_t> value);
};
using Announce = TIvhNativeMcAnnounceRecord;
// The two words differ in byte order: Word1 comes low byte first, Word2 high byte first.
constexpr AnnounceItem kAnnounceItems[] = {
    {SembrikAnnounce::kSerial, 6, Announce::ivhSerial,
     [](Announce& r, std::span<const std::uint8_t> v) { std::copy(v.begin(), v.end(), r.Serial.Bytes.begin()); }},
    {SembrikAnnounce::kWord1, 2, Announce::ivhWord1,
     [](Announce& r, std::span<const std::uint8_t> v) { r.Word1 = loadLe16(v); }},
    {SembrikAnnounce::kWord2, 2, Announce::ivhWord2,
     [](Announce& r, std::span<const std::uint8_t> v) { r.Word2 = loadBe16(v); }},
    {SembrikAnnounce::kText, 0, Announce::ivhText,
     [](Announce& r, std::span<const std::uint8_t> v) { CopyCountedText(r.Text, v); }},
    {SembrikAnnounce::kAddressByte, 1, Announce::ivhAddressByte,
     [](Announce& r, std::span<const std::uint8_t> v) { r.AddressByte = v[0]; }},
};

} // namespace

// ---------------------------------------------------------------- packed fields

bool TIvhSembrikPackedFields::Take(std::span<const std::uint8_t> data, std::size_t& offset, std::size_t count,
                                   unsigned width, TIvhSembrikPackedFields& fields) noexcept {
  // Widths of 1, 2 and 4 divide a byte evenly, so no field crosses a byte boundary and operator[]
  // needs to read just one byte.
  if (width != 1 && width != 2 && width != 4) return false;
  // A count beyond the number of bits in data cannot fit at any width; it is refused before a byte
  // count is computed from it. The offset test keeps the subtraction below from wrapping.
  if (offset > data.size() || count > data.size() * 8) return false;
  const std::size_t bytes = ByteCount(count, width);
  if (bytes > data.size() - offset) return false;
  // The fields keep a view of the data, not a copy, so the data must outlive them. Nothing above
  // this line changes fields or offset, so a failure leaves both as they were.
  fields.bytes_ = data.subspan(offset, bytes);
  fields.count_ = count;
  fields.width_ = width;
  offset += bytes;
  return true;
}

std::uint8_t TIvhSembrikPackedFields::operator[](std::size_t index) const noexcept {
  if (index >= count_) return 0;
  // Fields fill each byte from its low bits up: at width 2, index 5 starts at bit 10, so it is
  // byte 1 shifted right by 2.
  const std::size_t bit = index * width_;
  const unsigned mask = (1u << width_) - 1;
  return static_cast<std::uint8_t>((bytes_[bit / 8] >> (bit % 8)) & mask);
}

// ---------------------------------------------------------------- state stream

bool DecodeStateStream(std::span<const std::uint8_t> data, TIvhNativeMcSourceStateGrowArray& states,
                       bool recordsHaveSource) {
  // When this returns false, states may still hold the records decoded before the fault; the
  // handlers that call it drop the array then.
  return StateStreamDecoder(states, recordsHaveSource).Decode(data);
}

// ---------------------------------------------------------------- log records

bool ParseLogRecords75(std::span<const std::uint8_t> packet, TIvhNativeMcLogRecordDynArray& records, int baseYear,
                       bool& more) {
  if (!logHeader(packet, more)) return false;
  // A record's event code decides its length (7, 9, 10, 12 bytes or more),
  // so records are read one by one up to the end of the packet.
  ByteReader in(packet.subspan(2));
  // A packet that ends inside a record fails, but records already read stay in the output, which
  // is appended to and not cleared here; ParseLogRecords clears it first.
  while (!in.AtEnd()) {
    std::span<const std::uint8_t> d;
    if (!in.Bytes(7, d)) return false;
    TIvhNativeMcLogRecord record;
    std::uint8_t e = d[0];
    record.DateTime = DecodeDeviceTime(d.subspan<1, 6>(), baseYear);
    if (e & SembrikLogEvent::kValueFlag) {
      if (!in.Bytes(5, d)) return false;
      setValue5(record, d);
      // The flag is stripped before the range tests and the event code, which work on the bare
      // number.
      e &= static_cast<std::uint8_t>(~SembrikLogEvent::kValueFlag);
    }
    // The optional parts come in a fixed order, each on its own condition: a record with the
    // 5-byte value has 12 bytes, one with word 1 has 9, and one with both has 14.
    if (e >= SembrikLogEvent::kWord1First && e <= SembrikLogEvent::kWord1Last) {
      if (!in.Bytes(2, d)) return false;
      setWord1(record, d);
    }
    if (e == SembrikLogEvent::kThreeBytes) {
      if (!in.Bytes(3, d)) return false;
      setThreeBytes(record, d);
    }
    record.EventCode = baseEventCode(e);
    records.push_back(record);
  }
  return true;
}

bool ParseLogRecordsC9(std::span<const std::uint8_t> packet, TIvhNativeMcLogRecordDynArray& records, int baseYear,
                       bool& more) {
  if (!logHeader(packet, more)) return false;
  ByteReader in(packet.subspan(2));
  while (!in.AtEnd()) {
    std::span<const std::uint8_t> d;
    // Records have a fixed 11 bytes: Byte1, the event code, four of time stamp and five of data.
    // The data bytes are there whether used or not, so an unfamiliar event code cannot shift the
    // next record.
    if (!in.Bytes(11, d)) return false;
    TIvhNativeMcLogRecord record;
    record.Byte1 = d[0];
    record.Flags |= TIvhNativeMcLogRecord::ivhByte1;
    const std::uint8_t e = d[1];
    record.EventCode = baseEventCode(e);
    record.DateTime = DecodePackedStamp(d.subspan<2, 4>(), baseYear);
    // The first match takes the data bytes; an event in none of the groups keeps just its code,
    // time and Byte1.
    if (e == SembrikLogEvent::kThreeBytes)
      setThreeBytes(record, d.subspan(6, 3));
    else if (carriesValue5(e))
      setValue5(record, d.subspan(6, 5));
    else if (carriesWord1(e))
      setWord1(record, d.subspan(6, 2));
    records.push_back(record);
  }
  return true;
}

// ---------------------------------------------------------------- protocol

bool TIvhSembrikMcProtocol::ParseLogRecords(std::span<const std::uint8_t> packet,
                                            TIvhNativeMcLogRecordDynArray& records, int baseYear,
                                            bool& more) const {
  records.clear();
  more = false;
  if (packet.empty()) return false;
  if (packet[0] == SembrikCode::kLogReply) return ParseLogRecords75(packet, records, baseYear, more);
  if (packet[0] == SembrikCode::kHalvaneLogReply) return ParseLogRecordsC9(packet, records, baseYear, more);
  // Any other reply code succeeds with no records and more left false, so it does not count as
  // corrupt.
  return true;
}

void TIvhSembrikMcProtocol::HandlePacket(const TIvhMcReceivedPacket& packet) {
  const std::span<const std::uint8_t> payload = packet.Payload;
  // The handlers and the reject methods use Connection() without a test of their own, so a packet
  // that comes when there is no connection must end here.
  if (!Connection()) return;
  if (payload.empty()) {
    RejectPacket(TIvhMcRejection::TooShort, "no code", payload);
    return;
  }
  switch (payload[0]) {
    case SembrikCode::kUserCode: handleUserCode(payload); break;
    case SembrikCode::kDeviceStates: handleDeviceStates(payload); break;
    case SembrikCode::kNothingToReport: AcknowledgePacket(); break;
    case SembrikCode::kSourceStates: handleSourceStates(payload); break;
    case SembrikCode::kLogPush: handleLog(payload); break;
    case SembrikCode::kSerialStates: handleSerialStates(payload); break;
    case SembrikCode::kAnnouncement: handleAnnouncement(payload); break;
    default:
      // A derived protocol is asked before the code is judged, so it can claim codes that would be
      // rejected below; returning true means it has dealt with the packet. Codes handled above
      // never reach it.
      if (HandleFamilyPacket(payload)) break;
      if (std::find(std::begin(kReplyCodes), std::end(kReplyCodes), payload[0]) != std::end(kReplyCodes))
        RejectPacket(TIvhMcRejection::UnexpectedReply, fmt::format("reply code 0x{:02X} with no request awaiting it", payload[0]),
                     payload);
      else
        RejectPacket(TIvhMcRejection::UnknownCode, fmt::format("code 0x{:02X}", payload[0]), payload);
      break;
  }
}

void TIvhSembrikMcProtocol::corrupted(std::string_view text, std::span<const std::uint8_t> payload) {
  // The line is the command set's own, with the whole payload: it says why.
  WriteEngineLog(text, BytesToHex(payload), ivcLogWarning);
  // Nothing is sent to the device here, and the callers return right after, so the packet goes
  // unacknowledged.
  Connection()->CountRejection(TIvhMcRejection::Malformed);
}

bool TIvhSembrikMcProtocol::HandleFamilyPacket(std::span<const std::uint8_t>) {
  return false;
}

void TIvhSembrikMcProtocol::RejectPacket(TIvhMcRejection reason, std::string_view values,
                                         std::span<const std::uint8_t> payload) {
  Connection()->Reject({reason, className(), values, payload});
}

void TIvhSembrikMcProtocol::AcknowledgePacket() {
  const std::uint8_t ack[] = {SembrikCode::kAck};
  SendRaw(ack);
}

void TIvhSembrikMcProtocol::NegativeAcknowledgePacket(std::uint8_t code) {
  const std::uint8_t nak[] = {SembrikCode::kNak, code};
  SendRaw(nak);
}

void TIvhSembrikMcProtocol::handleUserCode(std::span<const std::uint8_t> payload) {
  const auto bcd = [](std::uint8_t b) { return (b >> 4) <= 9 && (b & 0x0F) <= 9; };
  // Both digits of a byte must be 0 to 9, since a nibble of 10 to 15 would carry into the next
  // place of the sum below. The device is told of the refusal, where the other handlers send no
  // negative acknowledgement.
  if (payload.size() <= 2 || !bcd(payload[1]) || !bcd(payload[2])) {
    NegativeAcknowledgePacket(SembrikError::kRefused);
    RejectPacket(payload.size() <= 2 ? TIvhMcRejection::TooShort : TIvhMcRejection::Malformed,
                 "a user code is two BCD bytes", payload);
    return;
  }
  // The low pair of digits comes first: 0x34 then 0x12 gives 4 + 30 + 200 + 1000 = 1234. Leading
  // zeros are lost in the number, so 0x07 then 0x00 is 7.
  const std::int32_t code =
      (payload[1] & 0x0F) + 10 * (payload[1] >> 4) + 100 * (payload[2] & 0x0F) + 1000 * (payload[2] >> 4);
  TIvhMcEventExternal::Raise<TIvhSembrikMcEventUserCodeAnnouncement>(Connection()->Device(), code);
  AcknowledgePacket();
}

void TIvhSembrikMcProtocol::handleDeviceStates(std::span<const std::uint8_t> payload) {
  TIvhNativeMcSourceStateGrowArray states = CreateSourceStateArray();
  // HandlePacket has made sure of one byte, so subspan(1) is valid. A payload of the code alone is
  // an empty stream, which publishes nothing and is acknowledged.
  if (!DecodeStateStream(payload.subspan(1), states, StateRecordsHaveSource())) {
    corrupted(kCorruptedState, payload);
    return;
  }
  if (states.Count > 0)
    TIvhMcEventExternal::Raise<TIvhNativeMcEventSourceStatePublish>(
        Connection()->Device(), std::uint8_t{1}, std::span<const TIvhNativeMcSourceState>(states.begin(), states.end()));
  AcknowledgePacket();
}

void TIvhSembrikMcProtocol::handleSourceStates(std::span<const std::uint8_t> payload) {
  // The whole packet is decoded before anything is published, so a corrupt
  // entry publishes nothing of the packet.
  std::vector<std::pair<TIvhMcDevice*, TIvhNativeMcSourceStateGrowArray>> decoded;
  ByteReader in(payload.subspan(1));
  while (!in.AtEnd()) {
    std::uint8_t address = 0, length = 0;
    std::span<const std::uint8_t> stream;
    if (!in.Byte(address) || !in.Byte(length) || !in.Bytes(length, stream)) {
      corrupted(kCorruptedState, payload);
      return;
    }
    TIvhMcDevice* source = address == kSembrikOwnSource ? Connection()->Device() : FindSubDevice(address);
    // The entry's bytes are already consumed, so an address with no device behind it is skipped,
    // its stream undecoded, while the rest of the packet is still handled.
    if (!source) continue;
    TIvhNativeMcSourceStateGrowArray states = CreateSourceStateArray();
    if (!DecodeStateStream(stream, states, StateRecordsHaveSource())) {
      corrupted(kCorruptedState, payload);
      return;
    }
    decoded.emplace_back(source, std::move(states));
  }
  for (auto& [source, states] : decoded)
    if (states.Count > 0)
      TIvhMcEventExternal::Raise<TIvhNativeMcEventSourceStatePublish>(
          source, std::uint8_t{1}, std::span<const TIvhNativeMcSourceState>(states.begin(), states.end()));
  AcknowledgePacket();
}

void TIvhSembrikMcProtocol::handleLog(std::span<const std::uint8_t> payload) {
  TIvhNativeMcLogRecordDynArray records;
  bool more = false;
  // A pushed log comes in the 11-byte layout, so it goes to that parser directly and not through
  // ParseLogRecords, which chooses by reply code. The more flag is not used here.
  if (!ParseLogRecordsC9(payload, records, kNativeBaseYear, more)) {
    corrupted(kCorruptedLog, payload);
    return;
  }
  PublishLog(std::move(records));
}

void TIvhSembrikMcProtocol::handleSerialStates(std::span<const std::uint8_t> payload) {
  struct Entry {
    TIvhNativeMcSerial Serial;
    TIvhNativeMcSourceStateGrowArray States;
  };
  std::vector<Entry> decoded;
  ByteReader in(payload.subspan(1));
  while (!in.AtEnd()) {
    std::span<const std::uint8_t> serial, stream;
    std::uint8_t length = 0;
    if (!in.Bytes(6, serial) || !in.Byte(length) || !in.Bytes(length, stream)) {
      corrupted(kCorruptedState, payload);
      return;
    }
    Entry entry{{}, CreateSourceStateArray()};
    std::copy(serial.begin(), serial.end(), entry.Serial.Bytes.begin());
    // One entry that fails to decode costs only itself.
    if (!DecodeStateStream(stream, entry.States, StateRecordsHaveSource())) continue;
    decoded.push_back(std::move(entry));
  }

  TIvhMcDevice* own = Connection()->Device();
  const bool ownIsNative = own->inheritsFrom(&TIvhNativeMcDevice::classRecord);
  for (Entry& entry : decoded) {
    const std::span<const TIvhNativeMcSourceState> states(entry.States.begin(), entry.States.end());
    TIvhMcDevice* device = nullptr;
    // The class test guards the cast, so Serial() is read only from a native device. The
    // connection's own device is tried before its manager is searched.
    if (ownIsNative && static_cast<TIvhNativeMcDevice*>(own)->Serial() == entry.Serial)
      device = own;
    else
      device = FindDeviceBySerial(own->DeviceManager(), entry.Serial);
    // A known device with an empty stream raises nothing, while an unknown serial is announced
    // even without states.
    if (device) {
      if (!states.empty())
        TIvhMcEventExternal::Raise<TIvhNativeMcEventSourceStatePublish>(device, std::uint8_t{1}, states);
      continue;
    }
    TIvhNativeMcAnnounceRecord record;
    record.Flags = TIvhNativeMcAnnounceRecord::ivhSerial;
    record.Serial = entry.Serial;
    record.SourceStates = states;
    TIvhMcEventExternal::Raise<TIvhNativeMcEventDeviceAnnounce>(own, record);
  }
  AcknowledgePacket();
}

void TIvhSembrikMcProtocol::handleAnnouncement(std::span<const std::uint8_t> payload) {
  TIvhNativeMcAnnounceRecord record;
  ByteReader in(payload.subspan(1));
  while (!in.AtEnd()) {
    std::uint8_t tag = 0, length = 0;
    std::span<const std::uint8_t> value;
    const std::size_t itemAt = in.Position() + 1;  // the code byte comes first
    if (!in.Byte(tag) || !in.Byte(length) || !in.Bytes(length, value)) {
      RejectPacket(TIvhMcRejection::Malformed, fmt::format("the item at offset {} runs past the end", itemAt),
                   payload);
      return;
    }
    // An item fills its field only once; items of another length than their
    // field's are passed over, as are tags of no field.
    const auto item = std::find_if(std::begin(kAnnounceItems), std::end(kAnnounceItems),
                                   [tag](const AnnounceItem& i) { return i.Tag == tag; });
    // The record's flags double as the list of fields filled, so the first item of a tag wins. The
    // length test protects Take, whose fixed-size fields are copied or indexed without a check.
    if (item == std::end(kAnnounceItems) || (record.Flags & item->Flag) ||
        (item->Length != 0 && length != item->Length))
      continue;
    item->Take(record, value);
    record.Flags |= item->Flag;
  }
  // Raised even when no item filled a field; the flags tell the receiver which fields to read.
  TIvhMcEventExternal::Raise<TIvhNativeMcEventDeviceAnnounce>(Connection()->Device(), record);
  AcknowledgePacket();
}

} // namespace Ivra
