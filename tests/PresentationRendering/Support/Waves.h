// WAV files built in the test, chunk by chunk, so that each case shows the
// bytes that matter.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "Frameworks/Core/Rtl/ByteOrder.h"

namespace Ivra::Testing {

using Bytes = std::vector<std::uint8_t>;

inline void appendLe16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void appendLe32(Bytes& out, std::uint32_t v) {
  appendLe16(out, static_cast<std::uint16_t>(v));
  appendLe16(out, static_cast<std::uint16_t>(v >> 16));
}

// A chunk whose size field says `size` (its true size unless a case lies),
// padded to even unless `pad` is false.
inline Bytes chunk(std::string_view id, const Bytes& body, std::int64_t size = -1, bool pad = true) {
  Bytes out(id.begin(), id.end());
  appendLe32(out, static_cast<std::uint32_t>(size < 0 ? body.size() : static_cast<std::uint64_t>(size)));
  out.insert(out.end(), body.begin(), body.end());
  if (pad && body.size() % 2) out.push_back(0);
  return out;
}

struct FmtFields {
  std::uint16_t encoding = 1;
  std::uint16_t channels = 2;
  std::uint32_t rate = 44100;
  std::uint16_t bits = 16;
  // 0: what the other fields make
  std::uint32_t byteRate = 0;
  std::uint16_t blockAlign = 0;
};

inline Bytes fmtBody(const FmtFields& f) {
  const std::uint16_t align = f.blockAlign ? f.blockAlign : static_cast<std::uint16_t>(f.channels * (f.bits / 8));
  Bytes out;
  appendLe16(out, f.encoding);
  appendLe16(out, f.channels);
  appendLe32(out, f.rate);
  appendLe32(out, f.byteRate ? f.byteRate : f.rate * align);
  appendLe16(out, align);
  appendLe16(out, f.bits);
  return out;
}

// "RIFF", the size of what follows, "WAVE" and the chunks.
inline Bytes riff(std::initializer_list<Bytes> chunks) {
  Bytes body{'W', 'A', 'V', 'E'};
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes out{'R', 'I', 'F', 'F'};
  appendLe32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A 16-bit stereo file at 44.1 kHz whose samples are `samples`.
inline Bytes wave(const Bytes& samples) {
  return riff({chunk("fmt ", fmtBody({})), chunk("data", samples)});
}

} // namespace Ivra::Testing
