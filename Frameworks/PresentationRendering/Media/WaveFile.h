// WAV files as the sounds of the presentation model carry them: the sample
// data and the format it is in. The bytes come from outside the program, so
// every chunk size is checked against what remains before it is used, and a
// format the output cannot play is refused with its reason.
//
// A WAV file is a RIFF file of form "WAVE":
//
//   offset  size  meaning
//        0     4  "RIFF"
//        4     4  size of what follows (not relied on: the chunks are walked)
//        8     4  "WAVE"
//       12        chunks, each: id (4), size (4, little-endian), data, and one
//                 pad byte after an odd size, so that every chunk starts even
//
// The chunks that matter are "fmt " (the format, before the samples) and
// "data" (the samples); any other ("LIST", "fact", ...) is passed over.
//
// The "fmt " chunk, little-endian, at least 16 bytes:
//
//   offset  size  meaning
//        0     2  encoding: 1 PCM, 0xFFFE extensible (then the sub-format's
//                 first two bytes, at offset 24, say the encoding)
//        2     2  channels
//        4     4  frames per second
//        8     4  bytes per second (frames per second x block alignment)
//       12     2  block alignment: bytes per frame (channels x bytes per sample)
//       14     2  bits per sample: 8 (unsigned), 16, 24 or 32 (signed)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Ivra {

// Interleaved integer PCM, little-endian; 8-bit samples are unsigned.
struct TIvrWaveFormat {
  std::uint32_t SampleRate = 0;
  std::uint16_t Channels = 0;
  std::uint16_t BitsPerSample = 0;

  [[nodiscard]] std::uint32_t BlockAlign() const noexcept { return Channels * (BitsPerSample / 8u); }
  friend bool operator==(const TIvrWaveFormat&, const TIvrWaveFormat&) = default;
};

// Where a WAV file's samples are, or why it cannot be played.
struct TIvrWaveLayout {
  bool Playable = false;
  TIvrWaveFormat Format;
  std::size_t DataOffset = 0;
  std::size_t DataLength = 0;  // whole frames only
  std::string Reason;          // when not playable
};

// What the output takes: rates 1,000 to 384,000, 1 to 8 channels, 8, 16, 24
// or 32 bits.
inline constexpr std::uint32_t kIvrMinSampleRate = 1000;
inline constexpr std::uint32_t kIvrMaxSampleRate = 384000;
inline constexpr std::uint16_t kIvrMaxChannels = 8;

[[nodiscard]] TIvrWaveLayout ReadWaveLayout(std::span<const std::uint8_t> file);

// Reduces `data` in place to its sample data (an empty buffer when the file
// cannot be played) and answers the layout read, with the reason when refused.
TIvrWaveLayout ExtractSamples(std::vector<std::uint8_t>& data);

} // namespace Ivra
