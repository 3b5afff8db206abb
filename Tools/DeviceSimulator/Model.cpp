/*
 * Plays the device's side of the protocol: a request's bytes go in, and the reply payloads,
 * possibly none, come out. Handle() is the gate for requests. It drops those that get no answer,
 * records the rest if asked to, and passes them to the bootloader's or the running firmware's
 * handler. Both modes share the firmware steps: start clears the collected pieces, data adds them
 * by offset, and the closing checksum joins and tests them. The log is a queue whose records are
 * read from the head and leave only when the reader reports them taken. The same record writers
 * serve both log replies and pushed log packets.
 */
#include "Tools/DeviceSimulator/Model.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Frameworks/Hardware/Native/Conventional/Application/Descriptors.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Codes.h"

namespace Ivra::Simulator {

namespace {

namespace Code = SembrikCode;

// The settings image size of the types that speak the 11-byte log.
constexpr std::int32_t kHalvaneMemorySize = 499;

DevicePayload nak(std::uint8_t code) { return {Code::kNak, code}; }

// The size of the type's settings memory alone decides the family: 499 bytes means Halvane, any
// other size Base. The family then selects the log command, the reply code and the record layout.
DeviceLogFamily familyOf(std::uint16_t type) {
  return DeviceDescriptorMemorySize(FindDeviceDescriptorByTypeId(type)) == kHalvaneMemorySize
             ? DeviceLogFamily::Halvane
             : DeviceLogFamily::Base;
}

// A generated record's time: one minute apart from 2024-01-01 00:00 on, so
// every record decodes to a valid time.
struct RecordTime {
  // Year counts from kNativeBaseYear; Month and Day start at 1.
  std::uint8_t Year, Month, Day, Hour, Minute, Second;
};
// Months are cut to 28 days, so the day exists in every month, and the minute count wraps after 12
// such months (483840 records). Index 1501 gives month 1, day 2, 01:01:01: one day of 1440
// minutes, one hour and one minute, with the second taken from the index modulo 60.
RecordTime recordTime(std::uint32_t index) {
  const std::uint32_t minutes = index % (28u * 24u * 60u * 12u);
  return {static_cast<std::uint8_t>(2024 - kNativeBaseYear),
          static_cast<std::uint8_t>(1 + minutes / (28u * 24u * 60u)),
          static_cast<std::uint8_t>(1 + minutes / (24u * 60u) % 28u),
          static_cast<std::uint8_t>(minutes / 60u % 24u),
          static_cast<std::uint8_t>(minutes % 60u),
          static_cast<std::uint8_t>(index % 60u)};
}

// Writes the file through a temporary one, so a reader never sees half of it.
void writeWhole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // The temporary file lies beside the target, so the rename stays within one file system and
  // replaces the target in one step.
  const std::string temporary = path + ".part";
  {
    // The inner block ends the stream's life, which flushes and closes it before the rename below.
    // Renaming earlier could show a reader a file whose tail is still in the buffer.
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
      std::fprintf(stderr, "ivra-device-simulator: cannot write %s\n", temporary.c_str());
      return;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) std::fprintf(stderr, "ivra-device-simulator: cannot write %s: %s\n", path.c_str(), error.message().c_str());
}

// One line per request, appended and closed at once, so that a reader sees
// every request the device took as soon as it has taken it.
void appendRequest(const std::string& path, std::span<const std::uint8_t> request) {
  std::string line;
  line.reserve(request.size() * 2 + 1);
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint8_t byte : request) {
    // High digit first, so the byte 0xB2 becomes "b2".
    line += kDigits[byte >> 4];
    line += kDigits[byte & 0xF];
  }
  line += '\n';
  std::ofstream file(path, std::ios::app);
  file << line;
}

} // namespace

// family_ is computed from identity_, not from the moved-from parameter, so identity_ has to stay
// declared before family_ in the class.
DeviceModel::DeviceModel(DeviceIdentity identity, DeviceBehaviour behaviour)
    : identity_(std::move(identity)), behaviour_(std::move(behaviour)), family_(familyOf(identity_.Type)),
      memory_(kMemorySize, 0xFF) {
  // An image longer than the memory is cut here once, which also keeps the copy made by a factory
  // reset within bounds.
  if (identity_.Memory.size() > kMemorySize) identity_.Memory.resize(kMemorySize);
  std::copy(identity_.Memory.begin(), identity_.Memory.end(), memory_.begin());
  AddLogRecords(behaviour_.LogRecords);
}

// The order of the checks matters. A request that arrives empty or during a restart leaves no
// trace, not even in the requests file. The bootloader branches off before the forced refusal
// because it applies that one itself, after it has recognised the request.
std::vector<DevicePayload> DeviceModel::Handle(std::span<const std::uint8_t> request, Clock::time_point now) {
  if (request.empty() || Restarting(now)) return {};
  if (!behaviour_.RequestsFile.empty()) appendRequest(behaviour_.RequestsFile, request);
  if (identity_.Bootloader) return handleBootloader(request);
  // The exchange empties the option, so one request is refused and the next is served normally.
  // The refused request is not carried out.
  if (behaviour_.Nak) return {nak(*std::exchange(behaviour_.Nak, std::nullopt))};
  return handleRunning(request, now);
}

std::vector<DevicePayload> DeviceModel::handleRunning(std::span<const std::uint8_t> request, Clock::time_point now) {
  const std::uint8_t code = request[0];
  // The log command depends on the family, so it is compared at run time and cannot be a case
  // label below.
  if (code == logCommand()) return {handleLog(request)};
  switch (code) {
    // For type 582 (0x0246) and version 1.0 the bytes after the code are 46 02 01 00.
    case Code::kTypeGet:
      // The type little-endian, the version big-endian.
      return {{Code::kTypeReply, static_cast<std::uint8_t>(identity_.Type & 0xFF), static_cast<std::uint8_t>(identity_.Type >> 8),
               identity_.VersionMajor, identity_.VersionMinor}};
    case Code::kStateGet: {
      // A requested state and a pushed one differ only in their first byte.
      DevicePayload reply = StatePacket();
      reply[0] = Code::kStateReply;
      return {reply};
    }
    case Code::kStateSet:
      return {handleStateSet(request)};
    case Code::kMemoryRead:
    case Code::kMemoryWrite:
      return {handleMemory(request)};
    case Code::kClockSet:
      // The code and seven clock bytes; the exact length is what bounds the copy into clock_. The
      // bytes are kept as received, without a check of their values.
      if (request.size() != 8) return {nak(SembrikError::kBadRequest)};
      clock_.emplace();
      std::copy(request.begin() + 1, request.end(), clock_->begin());
      return {{Code::kAck}};
    case Code::kFactorySettings:
      // Memory returns to what the constructor made of it: FF throughout, then the loaded image on
      // top. Writes made since are lost, while the log and the modes stay.
      std::fill(memory_.begin(), memory_.end(), std::uint8_t{0xFF});
      std::copy(identity_.Memory.begin(), identity_.Memory.end(), memory_.begin());
      ++factoryResets_;
      return {{Code::kAck}};
    case Code::kReboot:
      // The acknowledgement still goes out; then nothing until the device is back.
      ++restarts_;
      silentUntil_ = now + behaviour_.RestartSilence;
      // A transfer does not survive the restart: its pieces are dropped, so a checksum request
      // without new data is refused.
      received_.clear();
      return {{Code::kAck}};
    case Code::kFirmware:
      return {handleFirmware(request)};
    default:
      // Not a command of this device: the framing's acknowledgement is the only answer.
      return {};
  }
}

std::vector<DevicePayload> DeviceModel::handleBootloader(std::span<const std::uint8_t> request) {
  // Anything but its own addressed transfer requests goes unanswered.
  if (request.size() < 6 || request[0] != Code::kAddressed || request[1] != WendralBoot::kAddressCode ||
      request[2] != 0 || request[5] != WendralBoot::kMarker)
    return {};
  const std::uint8_t sub = request[3];
  if (sub != WendralBoot::kStart && sub != WendralBoot::kData && sub != WendralBoot::kCrc) return {};
  // Taken only once the request is known to be the bootloader's own, so ignored traffic does not
  // use up the forced refusal.
  if (behaviour_.Nak) return {nak(*std::exchange(behaviour_.Nak, std::nullopt))};
  switch (sub) {
    case WendralBoot::kStart:
      received_.clear();
      return {{Code::kAck}};
    // The offset is in bytes 6 to 8 and the piece starts at byte 9. The test for fewer than nine
    // bytes comes first, so the unsigned subtraction after it cannot wrap.
    case WendralBoot::kData: {
      // Flash is written a page at a time: no piece may be larger than one.
      if (request.size() < 9 || request.size() - 9 > kBootloaderPageSize) return {nak(SembrikError::kBadRequest)};
      storeFirmware(loadLe24(request.subspan(6, 3)), request.subspan(9));
      return {{Code::kAck}};
    }
    // Only the checksum request is left here, as the filter above lets just three sub-codes
    // through.
    default:
      if (request.size() != 8) return {nak(SembrikError::kBadRequest)};
      return {finishFirmware(loadLe16(&request[6])) ? DevicePayload{Code::kAck}
                                                                                          : nak(SembrikError::kBadCrc)};
  }
}

// The running firmware's form of the same transfer, with a shorter header: sub-code in byte 1,
// offset in bytes 2 to 4, data from byte 5. The checksum request is exactly four bytes.
DevicePayload DeviceModel::handleFirmware(std::span<const std::uint8_t> request) {
  if (request.size() < 2) return nak(SembrikError::kBadRequest);
  switch (request[1]) {
    case SembrikFirmware::kStart:
      received_.clear();
      return {Code::kAck};
    case SembrikFirmware::kData:
      if (request.size() < 5) return nak(SembrikError::kBadRequest);
      storeFirmware(loadLe24(request.subspan(2, 3)), request.subspan(5));
      return {Code::kAck};
    case SembrikFirmware::kCrc:
      if (request.size() != 4) return nak(SembrikError::kBadRequest);
      return finishFirmware(loadLe16(&request[2])) ? DevicePayload{Code::kAck}
                                                                                      : nak(SembrikError::kBadCrc);
    default:
      return nak(SembrikError::kBadRequest);
  }
}

// A piece sent again at the same offset replaces the earlier one, so repeats after a lost answer
// do no harm, and pieces may come in any order.
void DeviceModel::storeFirmware(std::uint32_t offset, std::span<const std::uint8_t> data) {
  received_[offset].assign(data.begin(), data.end());
}

// Pieces of 4 bytes at 0x1000 and 2 bytes at 0x1006 give an 8-byte image whose bytes 4 and 5 are
// FF. The image starts at the lowest offset, not at address 0.
bool DeviceModel::finishFirmware(std::uint16_t crc) {
  if (received_.empty()) return false;
  // The pieces laid out from the lowest offset; a gap stays erased and so
  // spoils the check, as it would on a device.
  const std::uint32_t base = received_.begin()->first;
  std::uint32_t end = base;
  // The maximum is needed because pieces may overlap: the one with the highest offset need not
  // reach furthest.
  for (const auto& [offset, piece] : received_) end = std::max<std::uint32_t>(end, offset + piece.size());
  std::vector<std::uint8_t> image(end - base, 0xFF);
  for (const auto& [offset, piece] : received_) std::copy(piece.begin(), piece.end(), image.begin() + (offset - base));
  // Cleared before the check, so after a wrong checksum the whole image has to be sent again. An
  // image accepted earlier stays in image_.
  received_.clear();
  if (TIvcHashCrc16::Default().Compute(image.data(), image.size()) != crc) return false;
  image_ = std::move(image);
  if (!behaviour_.ImageFile.empty()) writeWhole(behaviour_.ImageFile, image_);
  return true;
}

DevicePayload DeviceModel::handleStateSet(std::span<const std::uint8_t> request) {
  // Elements [6, mode], or a code with an index and a value ([2|3|11|12, index, value]).
  std::vector<std::uint8_t> modes;
  // For [code, 6, 1, 2, 0, 5], i goes 1, 3, 6: mode 1 is noted, then the three-byte element is
  // stepped over. Indexed elements are checked for length only and their values are not kept.
  for (std::size_t i = 1; i < request.size();) {
    const std::uint8_t element = request[i];
    namespace Element = SembrikElement;
    const bool indexed = element == Element::kInputs || element == Element::kPartitions ||
                         element == Element::kRelays || element == Element::kParameter;
    const std::size_t size = element == Element::kMode ? 2 : indexed ? 3 : 0;
    // Size 0 marks an unknown element. Refusing it also keeps the loop from standing still.
    if (size == 0 || i + size > request.size()) return nak(SembrikError::kBadRequest);
    if (element == Element::kMode) modes.push_back(request[i + 1]);
    i += size;
  }
  // Modes are added only after the whole request has parsed, so a refused request changes nothing.
  modes_.insert(modes_.end(), modes.begin(), modes.end());
  return {Code::kAck};
}

// Both requests carry a little-endian address in bytes 1 to 3. Byte 4 is the length in a read and
// the first data byte in a write, so a write holds at least one byte.
DevicePayload DeviceModel::handleMemory(std::span<const std::uint8_t> request) {
  if (request.size() < 5) return nak(SembrikError::kBadRequest);
  const std::uint32_t address = loadLe24(request.subspan(1, 3));
  if (request[0] == Code::kMemoryRead) {
    const std::uint32_t length = request[4];
    // The address has 24 bits and the length 8, so their sum cannot overflow 32 bits and the
    // comparison holds.
    if (request.size() != 5 || address + length > kMemorySize) return nak(SembrikError::kBadRequest);
    DevicePayload reply{Code::kMemoryReadReply};
    reply.insert(reply.end(), memory_.begin() + address, memory_.begin() + address + length);
    return reply;
  }
  const std::span<const std::uint8_t> data = request.subspan(4);
  if (address + data.size() > kMemorySize) return nak(SembrikError::kBadRequest);
  std::copy(data.begin(), data.end(), memory_.begin() + address);
  return {Code::kAck};
}

// Reading and removing are separate steps, so a reader that loses a reply can ask again and get
// the same records. The special sub-codes are tested first; any other second byte is a record
// count.
DevicePayload DeviceModel::handleLog(std::span<const std::uint8_t> request) {
  if (request.size() < 2) return nak(SembrikError::kBadRequest);
  const std::uint8_t sub = request[1];
  if (sub == SembrikLog::kTaken && request.size() == 4) {
    // The workstation took the records it counts: they leave the queue.
    const std::size_t count = std::min<std::size_t>(loadLe16(&request[2]), log_.size());
    log_.erase(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(count));
    return {Code::kAck};
  }
  // Both are acknowledged without effect: the queue stays as it is.
  if ((sub == SembrikLog::kNotTaken || sub == SembrikLog::kLock) && request.size() == 2) return {Code::kAck};
  if (request.size() != 2) return nak(SembrikError::kBadRequest);
  // A read of up to `sub` records from the head; they stay until removed.
  const std::size_t count = std::min<std::size_t>(sub, log_.size());
  const bool halvane = family_ == DeviceLogFamily::Halvane;
  // The second byte is 1 when more records are queued than this reply carries, else 0.
  DevicePayload reply{halvane ? Code::kHalvaneLogReply : Code::kLogReply, static_cast<std::uint8_t>(log_.size() > count)};
  for (std::size_t i = 0; i < count; ++i) {
    if (halvane)
      appendHalvaneRecord(reply, log_[i]);
    else
      appendBaseRecord(reply, log_[i]);
  }
  return reply;
}

std::uint8_t DeviceModel::logCommand() const noexcept {
  return family_ == DeviceLogFamily::Halvane ? Code::kHalvaneLogGet : Code::kLogGet;
}

void DeviceModel::AddLogRecords(std::uint32_t count) {
  // Event codes chosen to give every record length the log formats know.
  static constexpr std::uint8_t kCodes[] = {10, SembrikLogEvent::kValueFlag | 3, SembrikLogEvent::kWord1First + 1,
                                            SembrikLogEvent::kThreeBytes, 40};
  // The index runs on across calls and is not lowered when records are removed, so a record keeps
  // its own time and data. Codes repeat every five records: index 7 takes the one at position 2.
  for (std::uint32_t i = 0; i < count; ++i, ++nextLogIndex_)
    log_.push_back({nextLogIndex_, kCodes[nextLogIndex_ % std::size(kCodes)]});
}

void DeviceModel::appendBaseRecord(DevicePayload& out, const LogEntry& entry) const {
  // Code, then the time: hour, minute, second, day, month, year; then by the
  // code a 5-byte value (bit 7), a big-endian word (59-69) or 3 bytes (126).
  const RecordTime t = recordTime(entry.Index);
  out.insert(out.end(), {entry.Code, t.Hour, t.Minute, t.Second, t.Day, t.Month, t.Year});
  const auto event = static_cast<std::uint8_t>(entry.Code & ~SembrikLogEvent::kValueFlag);
  // Index 0x01020304 gives 04 03 02 01 04. The modulo restarts at the low byte for the fifth one,
  // since a shift by 32 would be undefined for a 32-bit value.
  if (entry.Code & SembrikLogEvent::kValueFlag) {
    for (int k = 0; k < 5; ++k) out.push_back(static_cast<std::uint8_t>(entry.Index >> (8 * (k % 4))));
  }
  // The range is tested on the code without its flag, so a flagged code in this range would carry
  // both the five-byte value and the word.
  if (event >= SembrikLogEvent::kWord1First && event <= SembrikLogEvent::kWord1Last) out.insert(out.end(), {static_cast<std::uint8_t>(entry.Index >> 8), static_cast<std::uint8_t>(entry.Index)});
  if (event == SembrikLogEvent::kThreeBytes) out.insert(out.end(), {1, 2, 3});
}

void DeviceModel::appendHalvaneRecord(DevicePayload& out, const LogEntry& entry) const {
  // Party byte, code, packed time stamp (most significant byte first), 5 data bytes.
  const RecordTime t = recordTime(entry.Index);
  // From the top: year from bit 26, month 4 bits, day 5, hour 5, minute 6, second 6. Month 1, day
  // 2, 01:01:01 fills the 26 bits below the year with 0x0441041.
  const std::uint32_t stamp = (std::uint32_t{t.Year} << 26) | (std::uint32_t{t.Month} << 22) |
                              (std::uint32_t{t.Day} << 17) | (std::uint32_t{t.Hour} << 12) |
                              (std::uint32_t{t.Minute} << 6) | t.Second;
  out.insert(out.end(), {static_cast<std::uint8_t>(entry.Index), static_cast<std::uint8_t>(entry.Code & ~SembrikLogEvent::kValueFlag),
                         static_cast<std::uint8_t>(stamp >> 24), static_cast<std::uint8_t>(stamp >> 16),
                         static_cast<std::uint8_t>(stamp >> 8), static_cast<std::uint8_t>(stamp)});
  // With the six bytes above, every record is 11 bytes long, whatever its code.
  for (int k = 0; k < 5; ++k) out.push_back(static_cast<std::uint8_t>(entry.Index >> (8 * (k % 4))));
}

DevicePayload DeviceModel::StatePacket() const {
  // The device's mode, and its value C: the index the next log record gets.
  return {Code::kDeviceStates,
          SembrikElement::kMode,
          modes_.empty() ? std::uint8_t{0} : modes_.back(),
          SembrikElement::kLogId,
          static_cast<std::uint8_t>(nextLogIndex_),
          static_cast<std::uint8_t>(nextLogIndex_ >> 8),
          static_cast<std::uint8_t>(nextLogIndex_ >> 16),
          static_cast<std::uint8_t>(nextLogIndex_ >> 24)};
}

// Records are copied, not removed, and use the 11-byte layout whichever family the device has.
// With 50 queued and a count of 20, the packet carries the oldest 20 and its second byte is 1.
DevicePayload DeviceModel::LogPushPacket(std::size_t count) const {
  count = std::min(count, log_.size());
  DevicePayload packet{Code::kLogPush, static_cast<std::uint8_t>(log_.size() > count)};
  for (std::size_t i = 0; i < count; ++i) appendHalvaneRecord(packet, log_[i]);
  return packet;
}

// An address past the end reads as FF, the same as memory that was never written.
std::uint8_t DeviceModel::ReadMemory(std::uint32_t address) const noexcept {
  return address < memory_.size() ? memory_[address] : 0xFF;
}

} // namespace Ivra::Simulator
