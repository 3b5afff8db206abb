#include "Frameworks/Hardware/Native/Torvix/Management/Classes.h"

#include <algorithm>

namespace Ivra {

IVRA_DEFINE_CLASS(TIvhTorvixMcProtocol, TIvhSembrikMcProtocol, "Ivra.Hardware.Native.Torvix.Management.Classes");

namespace {

std::uint16_t readBe16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

std::uint32_t readLe32(const std::uint8_t* p) noexcept {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Counted 2-bit fields of one source kind, each giving a record: field
// value 1 to 3 sets the bits of its entry (-1 for none), 0 sets none.
bool decodePairs(std::span<const std::uint8_t> data, std::size_t offset, std::size_t count, std::int32_t firstIndex,
                 std::uint8_t kind, const int (&bits)[4][2], TIvhNativeMcSourceStateGrowArray& states) {
  TIvhSembrikPackedFields fields;
  if (!TIvhSembrikPackedFields::Take(data, offset, count, 2, fields)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    TIvhNativeMcSourceState state(kind, firstIndex + static_cast<std::int32_t>(i));
    for (int bit : bits[fields[i]])
      if (bit >= 0) state.SetStateBit(bit);
    states.Add(std::move(state));
  }
  return true;
}

} // namespace

void DecodeTorvixLogRecord(std::span<const std::uint8_t, kTorvixLogRecordSize> bytes, std::int32_t index,
                           TIvhNativeMcLogRecord& record) {
  record.Word0 = readBe16(&bytes[0]);
  record.EventCode = std::int32_t{TIvhNativeMcLogRecord::kTagShortCode} << 24 | readBe16(&bytes[2]);
  record.Word3 = bytes[4];
  record.Word2 = readBe16(&bytes[5]);
  record.RecordIndex = index;
  record.Flags |= TIvhNativeMcLogRecord::ivhWord0 | TIvhNativeMcLogRecord::ivhWord3 |
                  TIvhNativeMcLogRecord::ivhWord2 | TIvhNativeMcLogRecord::ivhRecordIndex;
}

bool ParseTorvixLogReply(std::span<const std::uint8_t> payload, TIvhTorvixMcLogReply& reply) {
  if (payload.size() < kTorvixLogReplyHeader) return false;
  const std::size_t area = payload.size() - kTorvixLogReplyHeader;
  if (area % kTorvixLogRecordSize != 0) return false;
  reply.More = payload[4] != 0;
  reply.FirstIndex = static_cast<std::int32_t>(readLe32(&payload[5]));
  reply.Records.assign(area / kTorvixLogRecordSize, TIvhNativeMcLogRecord{});
  for (std::size_t i = 0; i < reply.Records.size(); ++i)
    DecodeTorvixLogRecord(payload.subspan(kTorvixLogReplyHeader + i * kTorvixLogRecordSize).first<kTorvixLogRecordSize>(),
                          reply.FirstIndex + static_cast<std::int32_t>(i), reply.Records[i]);
  return true;
}

bool DecodeTorvixEventStates(std::uint8_t eventCode, std::span<const std::uint8_t> data,
                             TIvhNativeMcSourceStateGrowArray& states) {
  switch (eventCode) {
    case 0x65: {  // count, fields: kind 2 from index 0
      static constexpr int bits[4][2] = {{-1, -1}, {11, -1}, {4, -1}, {4, 11}};
      if (data.empty()) return false;
      return decodePairs(data, 1, data[0], 0, 2, bits, states);
    }
    case 0x63:    // count, first index, fields: kind 1
    case 0x64: {  // the same for kind 3
      static constexpr int inputs[4][2] = {{-1, -1}, {1, -1}, {2, -1}, {3, -1}};
      static constexpr int outputs[4][2] = {{-1, -1}, {5, -1}, {6, -1}, {7, -1}};
      if (data.size() < 2) return false;
      return eventCode == 0x63 ? decodePairs(data, 2, data[0], data[1], 1, inputs, states)
                               : decodePairs(data, 2, data[0], data[1], 3, outputs, states);
    }
    case 0x70: {  // signal level
      if (data.empty()) return false;
      TIvhNativeMcSourceState state(8, 1);
      state.ValueA = std::min(2 * std::int32_t{data[0]} - 113, -51);
      state.Flags |= TIvhNativeMcSourceState::ivhValueA;
      states.Add(std::move(state));
      return true;
    }
    case 0x66: {  // x, f: three records of index 1
      if (data.size() < 2) return false;
      const std::uint8_t f = data[1];
      TIvhNativeMcSourceState first(5, 1), second(4, 1), third(6, 1);
      if (f & 0x01) first.SetStateBit(7);
      if (f & 0x08)
        second.SetStateBit(7);
      else if (f & 0x02)
        second.SetStateBit(8);
      if (f & 0x20) third.SetStateBit(6);
      states.Add(std::move(first));
      states.Add(std::move(second));
      states.Add(std::move(third));
      return true;
    }
    default:
      return false;
  }
}

} // namespace Ivra
