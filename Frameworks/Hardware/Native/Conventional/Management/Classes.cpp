/*
 * Keeps the identity of native devices and carries their log records from a protocol command to
 * the rest of the engine. A device's serial doubles as its identifier, so the serial and the
 * registered identifier change together, and a master maps one-byte addresses to its sub-devices.
 * A command publishes received records as an event and acknowledges the packet when that event
 * completes; an empty batch is acknowledged at once and raises the event that ends a log wait. The
 * events keep their own copies of what they need later.
 */
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"

#include <algorithm>
#include <cstring>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"

namespace Ivra {

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Native.Management.Classes";
} // namespace

// Each line gives a class, its base and its module name. Masters and hosts derive from
// TIvhNativeMcDevice, so an inheritsFrom test for that class accepts them too and the static_cast
// after it holds.
IVRA_DEFINE_CLASS(TIvhNativeMcDevice, TIvhMcDevice, "Ivra.Hardware.Native.Management.Classes");
IVRA_DEFINE_CLASS(TIvhNativeMcDeviceMaster, TIvhNativeMcDevice, "Ivra.Hardware.Native.Management.Classes");
IVRA_DEFINE_CLASS(TIvhNativeMcHost, TIvhNativeMcDevice, "Ivra.Hardware.Native.Management.Classes");
IVRA_DEFINE_CLASS(TIvhNativeMcProtocolCommand, TIvhMcProtocolCommand, "Ivra.Hardware.Native.Management.Classes");
IVRA_DEFINE_CLASS(TIvhNativeMcProtocolTransport, TIvhMcProtocolTransport, "Ivra.Hardware.Native.Management.Classes");
IVRA_DEFINE_CLASS(TIvhNativeMcProtocolTask, TIvhMcProtocolTask, "Ivra.Hardware.Native.Management.Classes");
IVRA_DEFINE_CLASS(TIvhNativeMcTaskLogWaitEmpty, TIvhMcTaskWait, "Ivra.Hardware.Native.Management.Classes");
IVRA_DEFINE_CLASS(TIvhNativeMcEventDeviceAnnounce, TIvhMcEventExternal, "Ivra.Hardware.Native.Management.Classes");
IVRA_DEFINE_CLASS(TIvhNativeMcEventDeviceSerialChanged, TIvhMcEventExternal, "Ivra.Hardware.Native.Management.Classes");
IVRA_DEFINE_CLASS(TIvhNativeMcEventDeviceSerialSabotage, TIvhMcEventExternal, "Ivra.Hardware.Native.Management.Classes");
IVRA_DEFINE_CLASS(TIvhNativeMcEventLogEmpty, TIvhMcEventInternal, "Ivra.Hardware.Native.Management.Classes");
IVRA_DEFINE_CLASS(TIvhNativeMcEventLogPublish, TIvhMcEventExternal, "Ivra.Hardware.Native.Management.Classes");
IVRA_DEFINE_CLASS(TIvhNativeMcEventSourceStatePublish, TIvhMcEventExternal, "Ivra.Hardware.Native.Management.Classes");
IVRA_DEFINE_CLASS(TIvhNativeMcEventTypePublish, TIvhMcEventExternal, "Ivra.Hardware.Native.Management.Classes");

// ---------------------------------------------------------------- serials

bool TIvhNativeMcSerial::IsZero() const noexcept {
  // An all-zero serial stands for no serial: it is not registered, looked up or accepted from a
  // packet.
  return std::all_of(Bytes.begin(), Bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Registration and lookup both use this value, so they have to change together. Bytes 00 08 59 01
// 02 03 give 0x030201590800 before the tag is added.
std::uint64_t TIvhNativeMcSerial::Identifier() const noexcept {
  // The six serial bytes, low byte first.
  const std::uint64_t id = std::uint64_t{loadLe16(Bytes.data() + 4)} << 32 | loadLe32(Bytes.data());
  // The serial fills bits 0 to 47; the tag is merged into every identifier made here.
  return id | kIvhNativeMcSerialTag;
}

std::string TIvhNativeMcSerial::ToString() const {
  return MacAddressToText(Bytes);
}

// ---------------------------------------------------------------- devices

TIvhNativeMcDevice* TIvhNativeMcDevice::Create(TIvhMcManager* manager, std::uint16_t addressCode,
                                               const TIvhNativeMcSerial& serial) {
  return Make<TIvhNativeMcDevice>(manager, addressCode, serial);
}

void TIvhNativeMcDevice::Initialize() {
  TIvhMcDevice::Initialize();
  // A device created without a serial gets its identifier later, through SetSerial.
  if (hasSerial_) AddIdentifier(serial_.Identifier());
}

void TIvhNativeMcDevice::Finalize() {
  // Leaves the master first, so that its lists do not keep a pointer to a finalized device.
  if (master_) master_->RemoveSubDevice(this);
  TIvhMcDevice::Finalize();
}

// Returns whether anything changed. Unlike ChangeSerial it replaces a known serial without
// objection, and a zero serial clears it.
bool TIvhNativeMcDevice::SetSerial(const TIvhNativeMcSerial& serial) {
  if (serial == serial_) return false;
  const bool hasNew = !serial.IsZero();
  // Three cases: old and new serial swap the identifier, only an old one removes it, only a new
  // one adds it.
  if (hasSerial_ && hasNew)
    ChangeIdentifier(serial.Identifier(), serial_.Identifier());
  else if (hasSerial_)
    RemoveIdentifier(serial_.Identifier());
  else if (hasNew)
    AddIdentifier(serial.Identifier());
  // Assigned after the identifier work, because the old identifier is computed from the old
  // serial.
  serial_ = serial;
  hasSerial_ = hasNew;
  return true;
}

// A device without a serial adopts the one received, and a repeat of the known serial is accepted.
// False means refused, with the device unchanged.
bool TIvhNativeMcDevice::ChangeSerial(TIvhNativeMcDevice* device, const TIvhNativeMcSerial& serial) {
  IVC_ASSERT(device);
  // The serial comes from the wire: a conflict is the sender's doing, never
  // a fault of ours, so it is reported and the packet dropped.
  if (serial.IsZero() || (device->hasSerial_ && serial != device->serial_)) {
    WriteEngineLog("Device serial refused", device->serial_.ToString() + ", " + serial.ToString(), ivcLogError);
    // The event carries the refused serial, while the device still holds its own.
    TIvhMcEventExternal::Raise<TIvhNativeMcEventDeviceSerialSabotage>(device, serial);
    return false;
  }
  // Listeners hear only of a real change; packets that repeat the serial raise nothing.
  if (device->SetSerial(serial)) TIvhMcEventExternal::Raise<TIvhNativeMcEventDeviceSerialChanged>(device, serial);
  return true;
}

TIvhNativeMcDeviceMaster* TIvhNativeMcDeviceMaster::Create(TIvhMcManager* manager, std::uint16_t addressCode,
                                                           const TIvhNativeMcSerial& serial) {
  return Make<TIvhNativeMcDeviceMaster>(manager, addressCode, serial);
}

void TIvhNativeMcDeviceMaster::AddSubDevice(std::uint8_t address, TIvhNativeMcDevice* device) {
  // A device must leave its old master before it is added here, so it has at most one master and
  // one address.
  IVC_ASSERT(device && device != this && !device->master_);
  for (auto& entry : addresses_)
    if (entry.first == address) {
      // The address is taken: the old device is unlinked and dropped from the list before its
      // entry is overwritten, since the entry is the only way to reach it here.
      entry.second->master_ = nullptr;
      std::erase(subDevices_, entry.second);
      entry.second = device;
      device->master_ = this;
      subDevices_.push_back(device);
      return;
    }
  addresses_.emplace_back(address, device);
  device->master_ = this;
  subDevices_.push_back(device);
}

void TIvhNativeMcDeviceMaster::RemoveSubDevice(TIvhNativeMcDevice* device) {
  std::erase_if(addresses_, [device](const auto& entry) { return entry.second == device; });
  std::erase(subDevices_, device);
  // The link is cleared only if it points here, so removing a device that belongs to another
  // master leaves that bond intact.
  if (device->master_ == this) device->master_ = nullptr;
}

TIvhNativeMcDevice* TIvhNativeMcDeviceMaster::FindSubDevice(std::uint8_t address) const noexcept {
  for (const auto& entry : addresses_)
    if (entry.first == address) return entry.second;
  return nullptr;
}

TIvhNativeMcDevice* FindDeviceBySerial(TIvhMcDeviceManager* deviceManager, const TIvhNativeMcSerial& serial) {
  if (!deviceManager || serial.IsZero()) return nullptr;
  TIvhMcDevice* device = deviceManager->FindDevice(serial.Identifier());
  // The manager works with the general device type, so the class is checked before the cast.
  if (!device || !device->inheritsFrom(&TIvhNativeMcDevice::classRecord)) return nullptr;
  return static_cast<TIvhNativeMcDevice*>(device);
}

// Takes the first host that has a serial, in the manager's order. On false the output is left
// untouched.
bool FindHostSerial(TIvhMcDeviceManager* deviceManager, TIvhNativeMcSerial& serial) {
  if (!deviceManager) return false;
  for (TIvhMcObjectExternalOwned* owned = deviceManager->FirstOwned(); owned;
       owned = TIvhMcObjectExternalManager::NextOwned(owned)) {
    if (!owned->inheritsFrom(&TIvhNativeMcHost::classRecord)) continue;
    auto* host = static_cast<TIvhNativeMcHost*>(owned);
    if (!host->HasSerial()) continue;
    serial = host->Serial();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- records

void TIvhNativeMcSourceState::SetText(std::string_view text) {
  if (text.size() > kMaxText) {
    // Logged before the cut, so the log shows the whole text.
    WriteEngineLog("State text is being trunctated", text, ivcLogInformation);
    text = text.substr(0, kMaxText);
  }
  std::memcpy(Text.data(), text.data(), text.size());
  // The length must fit in one byte, which limits kMaxText to 255. Bytes past the length keep
  // their old content, so readers must go by TextLength.
  TextLength = static_cast<std::uint8_t>(text.size());
  Flags |= ivhText;
}

void TIvhNativeMcSourceState::SetStateBit(int bit) noexcept {
  if (bit < 0 || bit >= 40) return;
  // Bit 13 lands in byte 1 with mask 0x20; the 40 bits take five bytes. A bit outside the range
  // changes neither the set nor the flag.
  StateSet[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(1u << (bit % 8));
  Flags |= ivhStateSet;
}

bool TIvhNativeMcSourceState::StateBit(int bit) const noexcept {
  if (bit < 0 || bit >= 40) return false;
  return (StateSet[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1u;
}

TIvhNativeMcSourceStateGrowArray CreateSourceStateArray(std::int32_t capacity) {
  return TIvhNativeMcSourceStateGrowArray::Create(capacity, 0, 2, 1);
}

// Unpacks two digits per byte, high nibble first, from the positions in indices, which need not be
// adjacent. Bytes 0x12 0x3F give "123" and a stored count of 4, as the count includes the NUL.
void SetPhoneDigits(TIvhNativeMcLogRecord& record, std::span<const std::uint8_t> data,
                    std::span<const std::int32_t> indices) {
  static constexpr char kDigits[] = "0123456789*+   ";  // nibble 15 is the terminating NUL
  constexpr std::size_t capacity = TIvhNativeMcLogRecord::kPhoneDigitsCapacity;
  // Element 0 is kept for the count.
  std::uint8_t* text = record.PhoneDigits.data() + 1;
  std::size_t count = 0;
  bool ended = false;
  // One place is always kept for the NUL.
  for (std::size_t i = 0; i < indices.size() && !ended; ++i) {
    const std::int32_t index = indices[i];
    // A position outside the packet ends the number but keeps the digits read so far.
    if (index < 0 || static_cast<std::size_t>(index) >= data.size()) break;
    const std::uint8_t byte = data[static_cast<std::size_t>(index)];
    for (const std::uint8_t nibble : {static_cast<std::uint8_t>(byte >> 4), static_cast<std::uint8_t>(byte & 0x0F)}) {
      if (nibble == 15 || count + 1 >= capacity) {
        ended = true;
        break;
      }
      text[count++] = static_cast<std::uint8_t>(kDigits[nibble]);
    }
  }
  text[count++] = 0;
  record.PhoneDigits[0] = static_cast<std::uint8_t>(count);
  // Set even when no digit was read; the field then holds a count of 1 and a lone NUL.
  record.Flags |= TIvhNativeMcLogRecord::ivhPhoneDigits;
}

std::string CountedDigitsToString(std::span<const std::uint8_t> counted) {
  if (counted.empty() || counted[0] == 0) return {};
  // The count byte may claim more than is there, so it is limited to the bytes present.
  std::size_t count = std::min<std::size_t>(counted[0], counted.size() - 1);
  const char* text = reinterpret_cast<const char*>(counted.data() + 1);
  // Drops the NUL that SetPhoneDigits counts: 4, "123", NUL comes back as "123".
  if (count > 0 && text[count - 1] == 0) --count;
  return std::string(text, count);
}

// ---------------------------------------------------------------- protocol bases

void TIvhNativeMcProtocolCommand::PublishLog(TIvhNativeMcLogRecordDynArray records) {
  TIvhMcConnectionLocal* connection = Connection();
  IVC_ASSERT(connection);
  if (records.empty()) {
    // Nothing has to be stored, so there is no completion to wait for.
    AcknowledgePacket();
    TIvhMcEventInternal::Raise<TIvhNativeMcEventLogEmpty>(connection->Device());
    return;
  }
  // The acknowledgement is left to logTaken, so the device is not told that its records arrived
  // before they are taken.
  TIvhMcEventExternal::Raise<TIvhNativeMcEventLogPublish>(
      connection, this, std::move(records), TIvhMcEventCompletion::bind<&TIvhNativeMcProtocolCommand::logTaken>(this));
}

void TIvhNativeMcProtocolCommand::logTaken(TIvhMcEventExternal*) {
  // Runs before the connection's finalization: the owner thread drops the
  // completion of records whose connection it let go while taking them, and
  // queues any later release behind it. The connection's state is the owner
  // thread's to read.
  if (Connection()) AcknowledgePacket();
}

TIvhNativeMcDevice* TIvhNativeMcProtocolCommand::FindSubDevice(std::uint8_t address) const {
  TIvhMcConnectionLocal* connection = Connection();
  // Only a master has sub-devices; for any other device the answer is null.
  if (!connection || !connection->Device()->inheritsFrom(&TIvhNativeMcDeviceMaster::classRecord)) return nullptr;
  return static_cast<TIvhNativeMcDeviceMaster*>(connection->Device())->FindSubDevice(address);
}

// The base is built before the assertion in the body runs, so the command and connection are
// tested here too. The wait asks for the common event class because Match handles both internal
// and external events.
TIvhNativeMcTaskLogWaitEmpty::TIvhNativeMcTaskLogWaitEmpty(TIvhNativeMcProtocolCommand* command)
    : TIvhMcTaskWait(&TIvhMcEvent::classRecord, command && command->Connection() ? command->Connection()->ReplyTimeout()
                                                                                  : std::chrono::milliseconds::zero()),
      connection_(command ? command->Connection() : nullptr) {
  IVC_ASSERT(connection_);
}

bool TIvhNativeMcTaskLogWaitEmpty::Match(TIvhMcEvent* event) {
  TIvhMcDevice* device = connection_->Device();
  if (event->inheritsFrom(&TIvhNativeMcEventLogEmpty::classRecord))
    return static_cast<TIvhNativeMcEventLogEmpty*>(event)->Device == device;
  if (event->inheritsFrom(&TIvhNativeMcEventLogPublish::classRecord)) {
    auto* source = static_cast<TIvhNativeMcEventLogPublish*>(event)->Source();
    // Records from the same device restart the timer without ending the wait, so the timeout
    // limits the gap between batches, not the whole download.
    if (source && static_cast<TIvhMcConnection*>(source)->Device() == device) restartTimer();
  }
  return false;
}

// ---------------------------------------------------------------- events

TIvhNativeMcEventDeviceAnnounce::TIvhNativeMcEventDeviceAnnounce(TIvhMcObjectExternal* source,
                                                                 const TIvhNativeMcAnnounceRecord& record)
    : TIvhMcEventExternal(source, {}), Record(record), states_(record.SourceStates.begin(), record.SourceStates.end()) {
  // The copied record still refers to the caller's states, so it is pointed at the event's own
  // copy.
  Record.SourceStates = states_;
  if (!states_.empty()) Record.Flags |= TIvhNativeMcAnnounceRecord::ivhSourceStates;
}

TIvhNativeMcEventLogPublish::TIvhNativeMcEventLogPublish(TIvhMcConnection* source, TObject* publisher,
                                                         TIvhNativeMcLogRecordDynArray records,
                                                         TIvhMcEventCompletion completion)
    : TIvhMcEventExternal(source, completion), Publisher(publisher), Records(std::move(records)) {
  // A command as publisher stops here; only a task has a job to remember.
  if (!publisher || !publisher->inheritsFrom(&TIvhMcProtocolTask::classRecord)) return;
  publishedByTask_ = true;
  publisherJob_ = static_cast<TIvhMcProtocolTask*>(publisher)->Job();
}

bool TIvhNativeMcEventLogPublish::CompleteEvenIfDispatchFailed() const {
  return publishedByTask_;
}

bool TIvhNativeMcEventLogPublish::IsValid() const {
  if (!TIvhMcEventExternal::IsValid()) return false;
  if (!publishedByTask_) return true;
  // Records published by a task count only while its job is active; those of a command need just
  // the base check.
  return publisherJob_ && publisherJob_->State() == TIvhMcObjectState::Active;
}

} // namespace Ivra
