// The native device family in the engine: devices known by a six-byte serial,
// the records their packets carry (announcements, source states, log
// entries), the events that bring those records to the owner thread, and the
// protocol bases shared by the native transports and command sets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Frameworks/Core/Containers/Definitions.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Hardware/Conventional/Management/Connections/Local.h"

namespace Ivra {

class TIvhNativeMcDevice;
class TIvhNativeMcDeviceMaster;

// ---------------------------------------------------------------- serials

// A device serial: the Int32 part in bytes 0-3 and the Int16 part in bytes
// 4-5, little-endian, as the device records hold it. All zero means none.
struct TIvhNativeMcSerial {
  std::array<std::uint8_t, 6> Bytes{};

  [[nodiscard]] bool IsZero() const noexcept;
  // The device manager's key: the Int32 part in bits 0-31, the Int16 part in
  // bits 32-47 and bit 56, which tells native serials from other identifiers.
  [[nodiscard]] std::uint64_t Identifier() const noexcept;
  // "00:1A:2B:3C:4D:5E", the bytes in order.
  [[nodiscard]] std::string ToString() const;

  friend bool operator==(const TIvhNativeMcSerial&, const TIvhNativeMcSerial&) = default;
};

inline constexpr std::uint64_t kIvhNativeMcSerialTag = std::uint64_t{1} << 56;

// ---------------------------------------------------------------- devices

class TIvhNativeMcDevice : public TIvhMcDevice {
  IVRA_CLASS(TIvhNativeMcDevice)

  TIvhNativeMcDevice(std::uint16_t addressCode, const TIvhNativeMcSerial& serial)
      : serial_(serial), hasSerial_(!serial.IsZero()), addressCode_(addressCode) {}
  // Made and attached to the manager (Make).
  static TIvhNativeMcDevice* Create(TIvhMcManager* manager, std::uint16_t addressCode,
                                    const TIvhNativeMcSerial& serial = {});

  // Registers with the device manager; a device with a serial is found by it.
  void Initialize() override;
  // A sub-device leaves its master's list.
  void Finalize() override;

  // False when the serial is unchanged; otherwise re-keys, removes or adds
  // the device's identifier and stores the serial. Worker only.
  bool SetSerial(const TIvhNativeMcSerial& serial);
  // Gives a device a serial from a device packet. A device takes a serial
  // once: a zero serial, or a second serial other than the one it holds, is
  // refused (the packet that brought it must be dropped): the refusal is
  // logged, TIvhNativeMcEventDeviceSerialSabotage is raised and the answer is
  // false. A change raises TIvhNativeMcEventDeviceSerialChanged. Worker only.
  static bool ChangeSerial(TIvhNativeMcDevice* device, const TIvhNativeMcSerial& serial);

  [[nodiscard]] const TIvhNativeMcSerial& Serial() const noexcept { return serial_; }
  [[nodiscard]] bool HasSerial() const noexcept { return hasSerial_; }
  // The target byte of addressed family requests.
  [[nodiscard]] std::uint16_t AddressCode() const noexcept { return addressCode_; }
  [[nodiscard]] std::string ToString() const override { return serial_.ToString(); }

private:
  friend class TIvhNativeMcDeviceMaster;
  TIvhNativeMcDeviceMaster* master_ = nullptr;
  TIvhNativeMcSerial serial_;
  bool hasSerial_;
  std::uint16_t addressCode_;
};

// A device with sub-devices, each answering to a one-byte source address.
// Its sub-devices are finalized before it.
class TIvhNativeMcDeviceMaster : public TIvhNativeMcDevice {
  IVRA_CLASS(TIvhNativeMcDeviceMaster)

  using TIvhNativeMcDevice::TIvhNativeMcDevice;
  static TIvhNativeMcDeviceMaster* Create(TIvhMcManager* manager, std::uint16_t addressCode,
                                          const TIvhNativeMcSerial& serial = {});

  // Worker only. A second sub-device for an address takes its place.
  void AddSubDevice(std::uint8_t address, TIvhNativeMcDevice* device);
  void RemoveSubDevice(TIvhNativeMcDevice* device);
  [[nodiscard]] TIvhNativeMcDevice* FindSubDevice(std::uint8_t address) const noexcept;

private:
  std::vector<std::pair<std::uint8_t, TIvhNativeMcDevice*>> addresses_;
};

// The workstation as a native device: when an engine holds one with a serial,
// packets that carry the sender's serial carry that one.
class TIvhNativeMcHost : public TIvhNativeMcDevice {
  IVRA_CLASS(TIvhNativeMcHost)

  using TIvhNativeMcDevice::TIvhNativeMcDevice;
};

// The device holding the serial's identifier; null when none. Worker only.
[[nodiscard]] TIvhNativeMcDevice* FindDeviceBySerial(TIvhMcDeviceManager* deviceManager,
                                                     const TIvhNativeMcSerial& serial);
// The serial of the first host device with a serial; false when none.
bool FindHostSerial(TIvhMcDeviceManager* deviceManager, TIvhNativeMcSerial& serial);

// ---------------------------------------------------------------- records

// The state of one source: the device itself or one of its items.
struct TIvhNativeMcSourceState {
  enum : std::uint8_t {
    ivhStateSet = 0x01,
    ivhValueA = 0x02,
    ivhValueB = 0x04,
    ivhRawValue = 0x08,
    ivhValueC = 0x10,
    ivhWord = 0x20,
    ivhExtraByte = 0x40,
    ivhText = 0x80,
  };
  static constexpr std::size_t kMaxText = 254;

  TIvhNativeMcSourceState() = default;
  TIvhNativeMcSourceState(std::uint8_t sourceKind, std::int32_t sourceIndex) noexcept
      : SourceKind(sourceKind), SourceIndex(sourceIndex) {}

  // Stores the text and sets its flag; a longer text is cut to 254 bytes and
  // the cut is logged.
  void SetText(std::string_view text);
  [[nodiscard]] std::string_view GetText() const noexcept {
    return {reinterpret_cast<const char*>(Text.data()), TextLength};
  }
  void SetStateBit(int bit) noexcept;
  [[nodiscard]] bool StateBit(int bit) const noexcept;

  std::uint8_t Flags = 0;
  std::array<std::uint8_t, 5> RawValue{};
  std::uint16_t Word = 0;  // big-endian on the wire
  std::int32_t ValueA = 0;
  std::int32_t ValueB = 0;
  std::int64_t ValueC = 0;
  std::uint8_t SourceKind = 0;
  std::int32_t SourceIndex = 0;
  std::array<std::uint8_t, 5> StateSet{};  // state bits 0 to 39
  std::uint8_t TextLength = 0;
  std::array<std::uint8_t, kMaxText> Text{};
  std::uint8_t ExtraByte = 0;
};

// Parsers start with 16 (a state request with 4) and double when full.
using TIvhNativeMcSourceStateGrowArray = TIvcGrowArray<TIvhNativeMcSourceState>;
[[nodiscard]] TIvhNativeMcSourceStateGrowArray CreateSourceStateArray(std::int32_t capacity = 16);

// What a device announces of itself.
struct TIvhNativeMcAnnounceRecord {
  enum : std::uint8_t {
    ivhAddressByte = 0x01,
    ivhText = 0x02,
    ivhSerial = 0x04,
    ivhSourceStates = 0x08,
    ivhWord1 = 0x10,
    ivhWord2 = 0x20,
  };

  std::uint8_t Flags = 0;
  std::uint8_t AddressByte = 0;
  std::array<std::uint8_t, countedTextCapacity + 1> Text{};  // a count byte, at most 80 bytes
  TIvhNativeMcSerial Serial;
  // Valid while the record's owner (the event) lives.
  std::span<const TIvhNativeMcSourceState> SourceStates;
  std::uint16_t Word1 = 0;
  std::uint16_t Word2 = 0;  // big-endian on the wire
};

// One entry of a device's event log. The presence flags tell which of the
// optional fields a family's record filled.
struct TIvhNativeMcLogRecord {
  enum : std::uint16_t {
    ivhWord0 = 0x0001,
    ivhWord1 = 0x0002,
    ivhByte1 = 0x0004,
    ivhValue5 = 0x0008,
    ivhDeliveryFlags = 0x0010,
    ivhWord3 = 0x0020,
    ivhRecordIndex = 0x0040,
    ivhPhoneDigits = 0x0100,
    ivhThreeBytes = 0x0200,
    ivhSerial = 0x0400,
    ivhItemNumber = 0x0800,
    ivhWord2 = 0x1000,
    ivhChannelKind = 0x2000,
  };
  // The family tags in the top byte of the event code.
  static constexpr std::uint8_t kTagBase = 1;
  static constexpr std::uint8_t kTagWendralRecord = 2;
  static constexpr std::uint8_t kTagShortCode = 3;
  // Characters of the phone digits, the terminating NUL included.
  static constexpr std::size_t kPhoneDigitsCapacity = 40;

  std::uint16_t Word0 = 0;  // the account
  std::uint16_t Flags = 0;
  std::uint16_t Word1 = 0;
  std::uint8_t Byte1 = 0;  // the channel number
  std::int32_t Value5Int = 0;
  std::uint8_t Value5Byte = 0;
  std::int32_t EventCode = 0;
  double DateTime = 0;  // always set
  std::uint8_t DeliveryFlags = 0;
  std::uint16_t Word3 = 0;        // the area number
  std::int32_t RecordIndex = 0;   // the log id
  // A count byte (the NUL included), then the characters.
  std::array<std::uint8_t, kPhoneDigitsCapacity + 1> PhoneDigits{};
  std::array<std::uint8_t, 3> ThreeBytes{};  // the reverse of wire order
  std::array<std::uint8_t, 6> Serial{};      // the reverse of wire order
  std::int32_t ItemNumber = 0;  // the device item concerned
  std::uint16_t Word2 = 0;      // the zone number
  std::uint8_t ChannelKind = 0;
};

using TIvhNativeMcLogRecordDynArray = std::vector<TIvhNativeMcLogRecord>;

// Builds the phone digits from data[indices[0]], data[indices[1]], ...: two
// characters a byte, high nibble first, "0123456789*+   " for nibbles 0 to 14,
// nibble 15 ending the number. The text always ends in a counted NUL; it stops
// at the end nibble, at an index outside the data, or when the buffer is full.
// Sets the record's flag.
void SetPhoneDigits(TIvhNativeMcLogRecord& record, std::span<const std::uint8_t> data,
                    std::span<const std::int32_t> indices);
// The counted digits without their NUL; empty when the count is 0.
[[nodiscard]] std::string CountedDigitsToString(std::span<const std::uint8_t> counted);

// ---------------------------------------------------------------- protocol bases

class TIvhNativeMcProtocolCommand : public TIvhMcProtocolCommand {
  IVRA_CLASS(TIvhNativeMcProtocolCommand)

  // Acknowledges the device packet being handled; the base does nothing.
  virtual void AcknowledgePacket() {}

  // No records: acknowledges at once and raises the device's log-empty
  // event. Otherwise raises a log-publish event that acknowledges once the
  // owner thread has taken the records (never when its dispatch failed).
  void PublishLog(TIvhNativeMcLogRecordDynArray records);
  // The connection's device's sub-device at the address, when the device is a
  // master; null otherwise.
  [[nodiscard]] TIvhNativeMcDevice* FindSubDevice(std::uint8_t address) const;

protected:
  TIvhNativeMcProtocolCommand() = default;

private:
  void logTaken(TIvhMcEventExternal* event);
};

class TIvhNativeMcProtocolTransport : public TIvhMcProtocolTransport {
  IVRA_CLASS(TIvhNativeMcProtocolTransport)

protected:
  TIvhNativeMcProtocolTransport() = default;
};

class TIvhNativeMcProtocolTask : public TIvhMcProtocolTask {
  IVRA_CLASS(TIvhNativeMcProtocolTask)

  using TIvhMcProtocolTask::TIvhMcProtocolTask;
};

// Waits, for the connection's reply time-out, until the device reports an
// empty log; every log the device publishes meanwhile starts the time-out over.
class TIvhNativeMcTaskLogWaitEmpty : public TIvhMcTaskWait {
  IVRA_CLASS(TIvhNativeMcTaskLogWaitEmpty)

  explicit TIvhNativeMcTaskLogWaitEmpty(TIvhNativeMcProtocolCommand* command);

  bool Match(TIvhMcEvent* event) override;

private:
  TIvhMcConnectionLocal* connection_;
};

// ---------------------------------------------------------------- events

// A packet came from a device that no connection takes. Source: the port, or
// the device of the connection whose family protocol saw it.
class TIvhNativeMcEventDeviceAnnounce : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhNativeMcEventDeviceAnnounce)

  // Copies the record and the states it points to.
  TIvhNativeMcEventDeviceAnnounce(TIvhMcObjectExternal* source, const TIvhNativeMcAnnounceRecord& record);

  TIvhNativeMcAnnounceRecord Record;

private:
  std::vector<TIvhNativeMcSourceState> states_;
};

class TIvhNativeMcEventDeviceSerialChanged : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhNativeMcEventDeviceSerialChanged)

  TIvhNativeMcEventDeviceSerialChanged(TIvhNativeMcDevice* source, const TIvhNativeMcSerial& serial)
      : TIvhMcEventExternal(source, {}), Serial(serial) {}

  TIvhNativeMcSerial Serial;
};

// A device packet offered a device a serial it may not take (another serial
// than the one it holds, or zero); the packet was dropped.
class TIvhNativeMcEventDeviceSerialSabotage : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhNativeMcEventDeviceSerialSabotage)

  TIvhNativeMcEventDeviceSerialSabotage(TIvhNativeMcDevice* source, const TIvhNativeMcSerial& offered)
      : TIvhMcEventExternal(source, {}), Serial(source->Serial()), Offered(offered) {}

  TIvhNativeMcSerial Serial;
  TIvhNativeMcSerial Offered;
};

// The device's log has been read to its end (worker only).
class TIvhNativeMcEventLogEmpty : public TIvhMcEventInternal {
  IVRA_CLASS(TIvhNativeMcEventLogEmpty)

  explicit TIvhNativeMcEventLogEmpty(TIvhMcDevice* device) : TIvhMcEventInternal(device->Manager()), Device(device) {}

  TIvhMcDevice* Device;
};

// Log records for the owner thread. Source: the connection. The publisher is
// a protocol task or a command protocol; a command protocol's records are
// acknowledged to the device by the completion.
class TIvhNativeMcEventLogPublish : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhNativeMcEventLogPublish)

  TIvhNativeMcEventLogPublish(TIvhMcConnection* source, TObject* publisher, TIvhNativeMcLogRecordDynArray records,
                              TIvhMcEventCompletion completion = {});

  [[nodiscard]] bool CompleteEvenIfDispatchFailed() const override;
  // A task's records also need the task's job to be Active.
  [[nodiscard]] bool IsValid() const override;

  TObject* Publisher;
  TIvhNativeMcLogRecordDynArray Records;

private:
  // Taken in the worker as the event is made: the owner thread never reads
  // the publishing task, which the worker goes on changing (and may free).
  // The job itself outlives the event, since it is freed only by its
  // finalized event, which comes later.
  TIvhMcJob* publisherJob_ = nullptr;
  bool publishedByTask_ = false;
};

// Kind 0 answers a state request, kind 1 was sent by the device on its own.
class TIvhNativeMcEventSourceStatePublish : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhNativeMcEventSourceStatePublish)

  TIvhNativeMcEventSourceStatePublish(TIvhMcDevice* source, std::uint8_t kind,
                                      std::span<const TIvhNativeMcSourceState> states)
      : TIvhMcEventExternal(source, {}), Kind(kind), States(states.begin(), states.end()) {}

  std::uint8_t Kind;
  std::vector<TIvhNativeMcSourceState> States;
};

class TIvhNativeMcEventTypePublish : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhNativeMcEventTypePublish)

  TIvhNativeMcEventTypePublish(TIvhMcDevice* source, std::uint16_t typeId, std::uint16_t version)
      : TIvhMcEventExternal(source, {}), TypeId(typeId), Version(version) {}

  std::uint16_t TypeId;
  std::uint16_t Version;
};

} // namespace Ivra
