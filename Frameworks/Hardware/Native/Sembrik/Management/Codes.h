// The bytes of the native command set, named once: command and reply codes,
// the codes of the packets a device sends on its own, sub-commands, error
// codes, the elements of the state stream, source kinds and state bits, and
// the codes the Halvane, Torvix and Wendral families add. The engine's
// decoders and tasks, the device simulator and the tests all read them here.
//
// A payload (what a transport carries) starts with its code; the rest is
// the code's business.
#pragma once

#include <cstdint>

namespace Ivra {

// ---------------------------------------------------------------- payload codes

namespace SembrikCode {
// Requests of the workstation.
inline constexpr std::uint8_t kTypeGet = 0x02;         // -> kTypeReply
inline constexpr std::uint8_t kStateGet = 0x04;        // -> kStateReply
inline constexpr std::uint8_t kLogGet = 0x06;          // then a record count or a SembrikLog sub-command
inline constexpr std::uint8_t kMemoryRead = 0x0E;      // address (3), length (1) -> kMemoryReadReply
inline constexpr std::uint8_t kClockSet = 0x22;        // the 7-byte clock -> ack
inline constexpr std::uint8_t kMemoryWrite = 0x2C;     // address (3), the data -> ack
inline constexpr std::uint8_t kStateSet = 0x2E;        // state-stream elements -> ack
inline constexpr std::uint8_t kAddressed = 0x91;       // address code, 00, sub-command, ... -> kAddressedReply
inline constexpr std::uint8_t kFactorySettings = 0xA0; // -> ack
inline constexpr std::uint8_t kReboot = 0xA1;          // -> ack, then the device restarts
inline constexpr std::uint8_t kFirmware = 0xBA;        // a SembrikFirmware sub-command -> ack
inline constexpr std::uint8_t kHalvaneLogGet = 0xC8;   // the Halvane family's kLogGet

// Replies of the device.
inline constexpr std::uint8_t kTypeReply = 0x71;       // type (2, little-endian), version (major, minor)
inline constexpr std::uint8_t kStateReply = 0x73;      // a state stream
inline constexpr std::uint8_t kLogReply = 0x75;        // more byte, 7-byte log records
inline constexpr std::uint8_t kMemoryReadReply = 0x7E; // the bytes
inline constexpr std::uint8_t kAck = 0x81;             // also the workstation's acknowledgement
inline constexpr std::uint8_t kNak = 0x82;             // an error code (SembrikError); also the workstation's
inline constexpr std::uint8_t kAddressedReply = 0x92;  // address code, one byte, reply sub-code, data
inline constexpr std::uint8_t kHalvaneLogReply = 0xC9; // more byte, 11-byte log records

// Packets the device sends on its own.
inline constexpr std::uint8_t kUserCode = 0x3E;        // two BCD bytes
inline constexpr std::uint8_t kDeviceStates = 0xB2;    // a state stream of the device
inline constexpr std::uint8_t kNothingToReport = 0xB4; // nothing
inline constexpr std::uint8_t kWendralEvent = 0xBF;    // the Wendral event record
inline constexpr std::uint8_t kWendralEventWithSerial = 0xC4;  // the same, and the sender's serial
inline constexpr std::uint8_t kSourceStates = 0xCF;    // entries: source address, length, state stream
inline constexpr std::uint8_t kLogPush = 0xD0;         // more byte, 11-byte log records
inline constexpr std::uint8_t kSerialStates = 0xE8;    // entries: serial (6), length, state stream
inline constexpr std::uint8_t kAnnouncement = 0xE9;    // items: tag (SembrikAnnounce), length, value
} // namespace SembrikCode

// After kLogGet (or kHalvaneLogGet): a record count of 1 and up, or one of these.
namespace SembrikLog {
inline constexpr std::uint8_t kTaken = 0x03;     // then the number of records taken (2, little-endian)
inline constexpr std::uint8_t kNotTaken = 0x04;
inline constexpr std::uint8_t kLock = 0x05;
} // namespace SembrikLog

// After kFirmware.
namespace SembrikFirmware {
inline constexpr std::uint8_t kStart = 0x01;
inline constexpr std::uint8_t kData = 0x02;  // address (3), the data
inline constexpr std::uint8_t kCrc = 0x03;   // CRC-16/ARC of the whole block (2, little-endian)
} // namespace SembrikFirmware

// The error codes of negative replies that this system sends or plays.
namespace SembrikError {
inline constexpr std::uint8_t kRefused = 0x00;     // the workstation's answer to a malformed user code
inline constexpr std::uint8_t kBadRequest = 0x01;  // a request the device cannot carry out
inline constexpr std::uint8_t kBadCrc = 0x0C;      // a firmware image that does not match its CRC
} // namespace SembrikError

// The items of an announcement (kAnnouncement).
namespace SembrikAnnounce {
inline constexpr std::uint8_t kSerial = 1;       // 6 bytes
inline constexpr std::uint8_t kWord1 = 2;        // 2 bytes, little-endian
inline constexpr std::uint8_t kWord2 = 3;        // 2 bytes, big-endian
inline constexpr std::uint8_t kText = 4;         // any length, 80 bytes kept
inline constexpr std::uint8_t kAddressByte = 5;  // 1 byte
} // namespace SembrikAnnounce

// The source address of a kSourceStates entry that means the device itself;
// any other address names one of its sub-devices.
inline constexpr std::uint8_t kSembrikOwnSource = 127;

// ---------------------------------------------------------------- log records

namespace SembrikLogEvent {
// In a 7-byte record: the event code's flag for a 5-byte value that follows.
inline constexpr std::uint8_t kValueFlag = 0x80;
// The event whose record carries three more bytes.
inline constexpr std::uint8_t kThreeBytes = 126;
// The events whose 7-byte record carries word 1 (big-endian) after it.
inline constexpr std::uint8_t kWord1First = 59;
inline constexpr std::uint8_t kWord1Last = 69;
} // namespace SembrikLogEvent

// ---------------------------------------------------------------- state stream

// The elements of a state stream. It starts in fixed mode (a code, then the
// data the code implies); kItemMode switches to item mode for the rest of
// the stream (a code, a length, the data).
namespace SembrikElement {
// Fixed mode.
inline constexpr std::uint8_t kRawValue = 0;        // source (1), raw value (5)
inline constexpr std::uint8_t kRawValueToo = 1;     // the same
inline constexpr std::uint8_t kInputs = 2;          // count N, N bytes
inline constexpr std::uint8_t kPartitions = 3;      // flags of partitions 0 and 1, one byte skipped
inline constexpr std::uint8_t kDeviceSignal = 5;    // nothing
inline constexpr std::uint8_t kMode = 6;            // the device's mode (SembrikMode)
inline constexpr std::uint8_t kPower = 7;           // one byte
inline constexpr std::uint8_t kLines = 9;           // count N, N 1-bit fields
inline constexpr std::uint8_t kRelays = 11;         // count N, N 4-bit fields
inline constexpr std::uint8_t kParameter = 12;      // state sets only: parameter, value
inline constexpr std::uint8_t kDeviceRestart = 14;  // nothing
inline constexpr std::uint8_t kLogId = 15;          // the device's log id (4, little-endian)
inline constexpr std::uint8_t kGsmLevel = 16;       // one byte
inline constexpr std::uint8_t kGsmPassword = 17;    // nothing
inline constexpr std::uint8_t kBattery = 18;        // flags, voltage in tenths of volts
inline constexpr std::uint8_t kSrdLevels = 20;      // signal (2), noise (2), little-endian
inline constexpr std::uint8_t kGroups = 21;         // count N, N 2-bit fields
inline constexpr std::uint8_t kTamper = 22;         // one byte
inline constexpr std::uint8_t kFirmwareVersion = 23;  // major, minor
inline constexpr std::uint8_t kTriggered = 24;      // an index
inline constexpr std::uint8_t kItemMode = 25;
// Item mode.
inline constexpr std::uint8_t kItemZones = 26;          // first index, one byte per zone
inline constexpr std::uint8_t kItemPowerTroubles = 27;  // n, then n >> 3 value bytes
inline constexpr std::uint8_t kItemRadioZones = 28;     // first index, byte pairs
inline constexpr std::uint8_t kItemCounter = 31;        // index, one byte, a 32-bit value
inline constexpr std::uint8_t kItemRelays = 32;         // first index, one byte per relay
inline constexpr std::uint8_t kItemSummary = 33;        // 4 bytes
inline constexpr std::uint8_t kItemText = 34;           // a text
} // namespace SembrikElement

// The parameter a state set writes with kParameter before a firmware update
// changes the device's mode.
inline constexpr std::uint8_t kSembrikUpdateParameter = 5;

// The modes of kMode; each shows as a state bit of the device record.
namespace SembrikMode {
inline constexpr std::uint8_t kProgramming = 0;
inline constexpr std::uint8_t kMode1 = 1;
inline constexpr std::uint8_t kMode2 = 2;
inline constexpr std::uint8_t kFirmwareUpdate = 4;
inline constexpr std::uint8_t kMode15 = 15;
inline constexpr std::uint8_t kOperating = 17;
inline constexpr std::uint8_t kMode20 = 20;
inline constexpr std::uint8_t kEtherDiscovery = 21;
inline constexpr std::uint8_t kMode24 = 24;
} // namespace SembrikMode

// The kinds of source a state record belongs to. The device items give
// them their meaning; the names follow the items where these are known.
namespace SembrikSource {
inline constexpr std::uint8_t kDevice = 0;
inline constexpr std::uint8_t kInput = 1;
inline constexpr std::uint8_t kRadioZone = 2;
inline constexpr std::uint8_t kZone = 3;
inline constexpr std::uint8_t kBattery = 4;
inline constexpr std::uint8_t kPower = 5;
inline constexpr std::uint8_t kTamper = 6;
inline constexpr std::uint8_t kGsm = 8;
inline constexpr std::uint8_t kPartition = 9;
inline constexpr std::uint8_t kRawValue = 10;
inline constexpr std::uint8_t kLine = 11;
inline constexpr std::uint8_t kRelay = 12;
inline constexpr std::uint8_t kSrd = 13;
inline constexpr std::uint8_t kGroup = 14;
inline constexpr std::uint8_t kTrigger = 15;
inline constexpr std::uint8_t kCounter = 16;
} // namespace SembrikSource

// The bits of a state record's 40-bit state set. What a bit means is its
// source kind's business, so one bit may have a name for each kind that uses
// it; the names follow what the device items show, and where no item shows
// a bit, the element that reports it.
namespace SembrikState {
inline constexpr int kNormal = 0;
inline constexpr int kLoopShort = 1;
inline constexpr int kDoubleResistance = 2;
inline constexpr int kLoopBreak = 3;
inline constexpr int kZoneAlarm = 4;
inline constexpr int kZoneViolation = 5;
inline constexpr int kTamperViolation = 6;
inline constexpr int kTrouble = 7;
inline constexpr int kLow = 8;
inline constexpr int kMediaTrouble = 9;
inline constexpr int kPasswordRequired = 10;
inline constexpr int kAlarm = 11;
inline constexpr int kMode15 = 12;
inline constexpr int kModeProgramming = 13;
inline constexpr int kModeOperating = 14;
inline constexpr int kMode1 = 15;
inline constexpr int kMode20 = 16;
inline constexpr int kDisarmed = 17;
inline constexpr int kArmed = 18;
inline constexpr int kPartArmed = 19;
inline constexpr int kDeviceSignal = 20;
inline constexpr int kModeFirmwareUpdate = 21;
inline constexpr int kOn = 22;
inline constexpr int kMode2 = 23;    // the device
inline constexpr int kAbsent = 23;   // a relay
inline constexpr int kDeviceRestart = 24;
inline constexpr int kParameter = 25;  // with the value in value A
inline constexpr int kExitDelay = 26;
inline constexpr int kCriticalLow = 27;
inline constexpr int kUnknown = 28;
inline constexpr int kBypassed = 29;
inline constexpr int kTriggered = 30;
inline constexpr int kModeEtherDiscovery = 31;
inline constexpr int kRadioLost = 32;
inline constexpr int kRadioAlarm = 33;
inline constexpr int kRadioFault = 34;
inline constexpr int kRadioTest = 35;
inline constexpr int kRadioQuiet = 36;
inline constexpr int kText = 37;
inline constexpr int kMode24 = 38;
// No bit: where a task takes a bit to set, this one sets none.
inline constexpr int kNone = 40;
} // namespace SembrikState

// A mode of kMode and the state bit it shows as, in the order a state set
// looks for them on the device record (the first set bit wins). A state set
// never asks for mode 2.
struct TIvhSembrikMcModeBit {
  std::uint8_t Mode;
  int Bit;
  bool Requested;  // whether a state set asks for the mode
};
inline constexpr TIvhSembrikMcModeBit kSembrikModeBits[] = {
    {SembrikMode::kMode15, SembrikState::kMode15, true},
    {SembrikMode::kProgramming, SembrikState::kModeProgramming, true},
    {SembrikMode::kOperating, SembrikState::kModeOperating, true},
    {SembrikMode::kMode1, SembrikState::kMode1, true},
    {SembrikMode::kMode20, SembrikState::kMode20, true},
    {SembrikMode::kFirmwareUpdate, SembrikState::kModeFirmwareUpdate, true},
    {SembrikMode::kEtherDiscovery, SembrikState::kModeEtherDiscovery, true},
    {SembrikMode::kMode24, SembrikState::kMode24, true},
    {SembrikMode::kMode2, SembrikState::kMode2, false},
};

// The values of the state-set elements of partitions (kPartitions) and
// relays (kRelays): an index, then one of these.
namespace SembrikCommandValue {
inline constexpr std::uint8_t kDisarm = 1;
inline constexpr std::uint8_t kArm = 3;
inline constexpr std::uint8_t kPartArm = 4;
inline constexpr std::uint8_t kReset = 5;
inline constexpr std::uint8_t kRelayOn = 1;
inline constexpr std::uint8_t kRelayOff = 2;
} // namespace SembrikCommandValue

// ---------------------------------------------------------------- family codes

// The Torvix family's addressed requests (after kAddressed, the address code
// and 00) and the sub-codes of their replies.
namespace TorvixCode {
inline constexpr std::uint8_t kLogRead = 0x05;          // the first index (4, little-endian)
inline constexpr std::uint8_t kLogReadReply = 0x06;
inline constexpr std::uint8_t kMemoryRead = 0x0A;       // address (2, little-endian), length (1)
inline constexpr std::uint8_t kMemoryReadReply = 0x0B;
} // namespace TorvixCode

// The Wendral event codes whose state data the Torvix state decoders read.
namespace TorvixStates {
inline constexpr std::uint8_t kInputs = 0x63;
inline constexpr std::uint8_t kZones = 0x64;
inline constexpr std::uint8_t kRadioZones = 0x65;
inline constexpr std::uint8_t kPower = 0x66;
inline constexpr std::uint8_t kGsmLevel = 0x70;
} // namespace TorvixStates

// The Wendral bootloader's addressed requests: kAddressed, its address code,
// 00, the sub-command, the channel byte, kMarker, then the arguments.
namespace WendralBoot {
inline constexpr std::uint8_t kStart = 0x19;
inline constexpr std::uint8_t kData = 0x1A;   // offset (3, little-endian), the data
inline constexpr std::uint8_t kCrc = 0x1B;    // CRC-16/ARC of the whole block (2, little-endian)
inline constexpr std::uint8_t kMarker = 0x7F;
// The address code the bootloader answers to.
inline constexpr std::uint8_t kAddressCode = 37;
} // namespace WendralBoot

} // namespace Ivra
