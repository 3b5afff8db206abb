/*
 * Finds the playable samples in the bytes of a WAV file, or says why there are none.
 * ReadWaveLayout walks the chunks from the front, hands each format chunk to readFormat and stops
 * at the first data chunk, which must come after a format. ExtractSamples runs that walk and then
 * cuts the buffer down to the samples. Refusals are returned as a layout with a reason, not
 * raised.
 */
#include "Frameworks/PresentationRendering/Media/WaveFile.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"

namespace Ivra {
namespace {

constexpr std::size_t kRiffHeaderSize = 12;
constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::size_t kFormatMinSize = 16;
// The sub-format is a 16-byte identifier at offset 24, so it ends at 40.
constexpr std::size_t kExtensibleMinSize = 40;

// Offsets in the "fmt " chunk.
constexpr std::size_t kFmtEncoding = 0;
constexpr std::size_t kFmtChannels = 2;
constexpr std::size_t kFmtSampleRate = 4;
constexpr std::size_t kFmtByteRate = 8;
constexpr std::size_t kFmtBlockAlign = 12;
constexpr std::size_t kFmtBitsPerSample = 14;
constexpr std::size_t kFmtSubFormat = 24;

constexpr std::uint16_t kEncodingPcm = 1;
constexpr std::uint16_t kEncodingExtensible = 0xFFFE;

// The array of 5 is four characters and the terminator, so a literal of another length does not
// compile; "fmt " needs its space.
bool idIs(std::span<const std::uint8_t> bytes, const char (&id)[5]) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), id, 4) == 0;
}

// Keeps the reason readable whatever the file holds: the bytes 'd', 0, 'X', 'Y' become "d?XY".
std::string idText(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i)
    text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?';
  return text;
}

TIvrWaveLayout refused(std::string reason) {
  TIvrWaveLayout layout;
  layout.Reason = std::move(reason);
  return layout;
}

// The format of a "fmt " chunk, or the reason it is none the output plays.
bool readFormat(std::span<const std::uint8_t> chunk, TIvrWaveFormat& format, std::string& reason) {
  // The last field read from a plain chunk starts at 14 and takes 2 bytes, so this check covers
  // all the loads outside the extensible part.
  if (chunk.size() < kFormatMinSize) {
    reason = fmt::format("format chunk of {} bytes, {} needed", chunk.size(), kFormatMinSize);
    return false;
  }
  std::uint16_t encoding = loadLe16(chunk.subspan(kFmtEncoding));
  if (encoding == kEncodingExtensible) {
    if (chunk.size() < kExtensibleMinSize) {
      reason = fmt::format("extensible format chunk of {} bytes, {} needed", chunk.size(), kExtensibleMinSize);
      return false;
    }
    encoding = loadLe16(chunk.subspan(kFmtSubFormat));
  }
  // Also refuses an extensible chunk whose sub-format says extensible again.
  if (encoding != kEncodingPcm) {
    reason = fmt::format("encoding {} is not integer PCM", encoding);
    return false;
  }
  // The format is filled in before it is checked, so after a false answer it may hold refused
  // values and must not be used.
  format.Channels = loadLe16(chunk.subspan(kFmtChannels));
  format.SampleRate = loadLe32(chunk.subspan(kFmtSampleRate));
  format.BitsPerSample = loadLe16(chunk.subspan(kFmtBitsPerSample));
  const std::uint32_t byteRate = loadLe32(chunk.subspan(kFmtByteRate));
  const std::uint16_t blockAlign = loadLe16(chunk.subspan(kFmtBlockAlign));
  // Refusing zero channels here, and sample sizes under 8 bits below, keeps BlockAlign above zero,
  // which the division in ReadWaveLayout relies on.
  if (format.Channels == 0 || format.Channels > kIvrMaxChannels) {
    reason = fmt::format("{} channels", format.Channels);
    return false;
  }
  if (format.SampleRate < kIvrMinSampleRate || format.SampleRate > kIvrMaxSampleRate) {
    reason = fmt::format("{} frames per second", format.SampleRate);
    return false;
  }
  if (format.BitsPerSample != 8 && format.BitsPerSample != 16 && format.BitsPerSample != 24 &&
      format.BitsPerSample != 32) {
    reason = fmt::format("{} bits per sample", format.BitsPerSample);
    return false;
  }
  // Two channels of 16 bits must say 4, for example.
  if (blockAlign != format.BlockAlign()) {
    reason = fmt::format("block alignment {} where {} channels of {} bits take {}", blockAlign, format.Channels,
                         format.BitsPerSample, format.BlockAlign());
    return false;
  }
  // At 44,100 frames of 4 bytes the file must say 176,400.
  if (byteRate != std::uint64_t{format.SampleRate} * blockAlign) {
    reason = fmt::format("{} bytes per second where {} frames of {} bytes take {}", byteRate, format.SampleRate,
                         blockAlign, std::uint64_t{format.SampleRate} * blockAlign);
    return false;
  }
  return true;
}

} // namespace

TIvrWaveLayout ReadWaveLayout(std::span<const std::uint8_t> file) {
  if (file.size() < kRiffHeaderSize || !idIs(file, "RIFF") || !idIs(file.subspan(8), "WAVE"))
    return refused("not a RIFF file of form WAVE");

  bool haveFormat = false;
  TIvrWaveFormat format;
  std::size_t offset = kRiffHeaderSize;
  // After an odd last chunk without its pad byte the offset is one past the end: 12 + 8 + 3 bytes
  // make 23, and the offset becomes 24. The test must be "less than", or the subtraction below
  // would wrap around.
  while (offset < file.size()) {
    const std::size_t remaining = file.size() - offset;
    if (remaining < kChunkHeaderSize)
      return refused(fmt::format("{} stray bytes at offset {} where a chunk header needs {}", remaining, offset,
                                 kChunkHeaderSize));
    const auto header = file.subspan(offset, kChunkHeaderSize);
    const std::uint32_t size = loadLe32(header.subspan(4));
    const std::size_t available = remaining - kChunkHeaderSize;
    // Comparing with what remains, instead of adding the size to the offset, leaves no sum that
    // could overflow.
    if (size > available)
      return refused(fmt::format("chunk \"{}\" at offset {} claims {} bytes, {} remain", idText(header), offset,
                                 size, available));
    const auto body = file.subspan(offset + kChunkHeaderSize, size);
    if (idIs(header, "fmt ")) {
      std::string reason;
      // A later format chunk before the data replaces an earlier one; one that is refused ends the
      // walk.
      if (!readFormat(body, format, reason)) return refused(reason);
      haveFormat = true;
    } else if (idIs(header, "data")) {
      if (!haveFormat) return refused("sample data before any format chunk");
      TIvrWaveLayout layout;
      // Playable can go with no samples: a data chunk of 3 bytes with 4-byte frames gives a
      // DataLength of 0, while 1,003 bytes give 1,000.
      layout.Playable = true;
      layout.Format = format;
      layout.DataOffset = offset + kChunkHeaderSize;
      // A partial frame at the end would shift every channel of a loop's
      // next round: only whole frames play.
      layout.DataLength = size - size % format.BlockAlign();
      return layout;
    }
    // The pad byte after an odd size may be missing at the very end only.
    offset += kChunkHeaderSize + size + (size & 1u);
  }
  return refused(haveFormat ? "no data chunk" : "no format chunk");
}

TIvrWaveLayout ExtractSamples(std::vector<std::uint8_t>& data) {
  TIvrWaveLayout layout = ReadWaveLayout(data);
  if (!layout.Playable) {
    data.clear();
    return layout;
  }
  // Source and target may overlap, hence memmove. The move comes before the resize, which would
  // otherwise cut off the end of the samples. DataOffset still tells the position in the original
  // file, not in the reduced buffer.
  std::memmove(data.data(), data.data() + layout.DataOffset, layout.DataLength);
  data.resize(layout.DataLength);
  return layout;
}

} // namespace Ivra
