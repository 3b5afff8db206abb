#include "Frameworks/Hardware/Native/Sembrik/Management/Classes.h"

namespace Ivra {

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Native.Sembrik.Management.Classes";
} // namespace

IVRA_DEFINE_CLASS(TIvhSembrikMcProtocol, TIvhNativeMcProtocolCommand, "Ivra.Hardware.Native.Sembrik.Management.Classes");
IVRA_DEFINE_CLASS(TIvhSembrikMcEventUserCodeAnnouncement, TIvhMcEventExternal,
                  "Ivra.Hardware.Native.Sembrik.Management.Classes");

// ---------------------------------------------------------------- packed fields

bool TIvhSembrikPackedFields::Take(std::span<const std::uint8_t> data, std::size_t& offset, std::size_t count,
                                   unsigned width, TIvhSembrikPackedFields& fields) noexcept {
  if (width != 1 && width != 2 && width != 4) return false;
  if (offset > data.size()) return false;
  // Counts come from a byte or a word of the packet, so the product cannot overflow.
  const std::size_t bytes = ByteCount(count, width);
  if (bytes > data.size() - offset) return false;
  fields.bytes_ = data.subspan(offset, bytes);
  fields.count_ = count;
  fields.width_ = width;
  offset += bytes;
  return true;
}

std::uint8_t TIvhSembrikPackedFields::operator[](std::size_t index) const noexcept {
  if (index >= count_) return 0;
  const std::size_t bit = index * width_;
  const unsigned mask = (1u << width_) - 1;
  return static_cast<std::uint8_t>((bytes_[bit / 8] >> (bit % 8)) & mask);
}

// ---------------------------------------------------------------- state stream

bool DecodeStateStream(std::span<const std::uint8_t>, TIvhNativeMcSourceStateGrowArray&, bool) {
  return false;
}

// ---------------------------------------------------------------- log records

bool ParseLogRecords75(std::span<const std::uint8_t>, TIvhNativeMcLogRecordDynArray&, int, bool& more) {
  more = false;
  return false;
}

bool ParseLogRecordsC9(std::span<const std::uint8_t>, TIvhNativeMcLogRecordDynArray&, int, bool& more) {
  more = false;
  return false;
}

// ---------------------------------------------------------------- protocol

bool TIvhSembrikMcProtocol::ParseLogRecords(std::span<const std::uint8_t> packet,
                                            TIvhNativeMcLogRecordDynArray& records, int baseYear,
                                            bool& more) const {
  records.clear();
  more = false;
  if (packet.empty()) return false;
  if (packet[0] == 0x75) return ParseLogRecords75(packet, records, baseYear, more);
  if (packet[0] == 0xC9) return ParseLogRecordsC9(packet, records, baseYear, more);
  return true;
}

void TIvhSembrikMcProtocol::HandlePacket(const TIvhMcReceivedPacket&) {}

void TIvhSembrikMcProtocol::AcknowledgePacket() {
  const std::uint8_t ack[] = {kAck};
  SendRaw(ack);
}

void TIvhSembrikMcProtocol::NegativeAcknowledgePacket(std::uint8_t code) {
  const std::uint8_t nak[] = {kNak, code};
  SendRaw(nak);
}

void TIvhSembrikMcProtocol::handleUserCode(std::span<const std::uint8_t>) {}
void TIvhSembrikMcProtocol::handleDeviceStates(std::span<const std::uint8_t>) {}
void TIvhSembrikMcProtocol::handleSourceStates(std::span<const std::uint8_t>) {}
void TIvhSembrikMcProtocol::handleLog(std::span<const std::uint8_t>) {}
void TIvhSembrikMcProtocol::handleSerialStates(std::span<const std::uint8_t>) {}
void TIvhSembrikMcProtocol::handleAnnouncement(std::span<const std::uint8_t>) {}

} // namespace Ivra
