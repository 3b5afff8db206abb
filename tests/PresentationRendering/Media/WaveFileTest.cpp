// Sound files come from outside: every damaged one is refused with its
// reason or plays only bytes that lie inside its data chunk.
#include <gmock/gmock.h>

#include "Frameworks/PresentationRendering/Media/WaveFile.h"
#include "PresentationRendering/Support/Waves.h"

namespace Ivra {
namespace {

using namespace Testing;
using testing::HasSubstr;

// Eight bytes are two frames of 16-bit stereo at 4 bytes each and eight frames of 8-bit mono, but
// not a whole number of 24-bit mono frames at 3 bytes. That remainder is what the partial-frame
// case relies on.
const Bytes kSamples{1, 2, 3, 4, 5, 6, 7, 8};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The count must not exceed the size, or the end iterator would lie outside the vector; the
// callers pass 14 of 16 bytes and lengths up to the file's own size.
Bytes first(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// Builds a 40-byte body: 16 basic bytes, 2 for the extension size, then the 22 bytes that size
// announces (2 + 4 + 16). The encoding 0xFFFE says that the real one stands in the sub-format, so
// 1 gives a playable file and 3 is refused as "encoding 3".
Bytes extensibleFmt(std::uint16_t subFormat) {
  Bytes body = fmtBody({.encoding = 0xFFFE});
  appendLe16(body, 22);                    // extension size
  appendLe16(body, 16);                    // valid bits
  appendLe32(body, 3);                     // channel mask
  appendLe16(body, subFormat);             // sub-format GUID, first two bytes
  // The remaining GUID bytes are zero, and the playable case still passes, so the reader's verdict
  // rests on the first two bytes alone.
  body.resize(body.size() + 14, 0x00);     // rest of the GUID
  return body;
}

TEST(WaveFiles, PlayableFilesGiveTheirDataChunkAndFormat) {
  // Each case gives the format and the samples that must remain. Of the 8 bytes in 24-bit mono, 6
  // stay, which is two frames of 3; of 5 bytes in 16-bit stereo, 4 stay. The odd LIST chunk of 9
  // bytes is followed by a pad byte; without skipping it, the reader would look for the next
  // header one byte too early.
  struct Case {
    const char* name;
    Bytes file;
    TIvrWaveFormat format;
    Bytes samples;
  } cases[] = {
      {"plain", wave(kSamples), {44100, 2, 16}, kSamples},
      {"a LIST chunk between format and data",
       riff({chunk("fmt ", fmtBody({})), chunk("LIST", Bytes(10, 'x')), chunk("data", kSamples)}), {44100, 2, 16},
       kSamples},
      {"an odd LIST chunk with its pad byte",
       riff({chunk("fmt ", fmtBody({})), chunk("LIST", Bytes(9, 'x')), chunk("data", kSamples)}), {44100, 2, 16},
       kSamples},
      {"a chunk before the format", riff({chunk("fact", Bytes(4, 0)), chunk("fmt ", fmtBody({})), chunk("data", kSamples)}),
       {44100, 2, 16}, kSamples},
      {"8-bit mono at 8 kHz", riff({chunk("fmt ", fmtBody({.channels = 1, .rate = 8000, .bits = 8})), chunk("data", kSamples)}),
       {8000, 1, 8}, kSamples},
      {"24-bit mono at 48 kHz, a partial frame cut",
       riff({chunk("fmt ", fmtBody({.channels = 1, .rate = 48000, .bits = 24})), chunk("data", kSamples)}),
       {48000, 1, 24}, Bytes(kSamples.begin(), kSamples.begin() + 6)},
      {"a partial stereo frame cut", wave(Bytes{1, 2, 3, 4, 5}), {44100, 2, 16}, Bytes{1, 2, 3, 4}},
      {"extensible integer PCM", riff({chunk("fmt ", extensibleFmt(1)), chunk("data", kSamples)}), {44100, 2, 16},
       kSamples},
      {"a format chunk longer than 16 bytes",
       riff({chunk("fmt ", concat({fmtBody({}), Bytes{0, 0}})), chunk("data", kSamples)}), {44100, 2, 16}, kSamples},
      {"bytes after the data chunk", concat({wave(kSamples), Bytes{'j', 'u', 'n', 'k'}}), {44100, 2, 16}, kSamples},
      {"an empty data chunk", wave({}), {44100, 2, 16}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ExtractSamples changes the vector it is given, cutting it down to the samples, so it works
    // on a copy and the untouched file remains for checking the offsets.
    Bytes data = c.file;
    const TIvrWaveLayout layout = ExtractSamples(data);
    ASSERT_TRUE(layout.Playable) << layout.Reason;
    EXPECT_EQ(layout.Format, c.format);
    EXPECT_EQ(data, c.samples);
    // The layout counts from the start of the original file, not of the cut vector. Taking the
    // same range out of the original must give the same samples, which ties the offset and the
    // length to what was extracted.
    EXPECT_EQ(Bytes(c.file.begin() + static_cast<std::ptrdiff_t>(layout.DataOffset),
                    c.file.begin() + static_cast<std::ptrdiff_t>(layout.DataOffset + layout.DataLength)),
              c.samples);
  }
}

TEST(WaveFiles, DamagedAndOddFilesAreRefusedWithTheirReason) {
  const Bytes fmt = chunk("fmt ", fmtBody({}));
  // The third argument of chunk() replaces the true size in the header. For the LIST chunk it is 4
  // + 8 + 8 + 1 = 21, while 20 bytes follow: its own 4, the 8-byte data header and the 8 samples.
  // The claims of 0xFFFFFFFF matter because adding an offset to them in 32 bits would wrap round
  // to a small number and look harmless.
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  } cases[] = {
      {"empty", {}, "not a RIFF file"},
      {"shorter than the RIFF header", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, "not a RIFF file"},
      {"another RIFF form", concat({Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}}), "not a RIFF file"},
      {"no RIFF at all", Bytes(64, 'a'), "not a RIFF file"},
      {"data chunk longer than the file", riff({fmt, chunk("data", kSamples, 9)}), "claims 9 bytes, 8 remain"},
      {"data chunk claiming 4 GiB", riff({fmt, chunk("data", kSamples, 0xFFFFFFFF)}), "claims 4294967295 bytes"},
      {"LIST chunk claiming 4 GiB before the data",
       riff({fmt, chunk("LIST", Bytes(4, 0), 0xFFFFFFFF), chunk("data", kSamples)}), "chunk \"LIST\""},
      {"LIST chunk claiming one byte more than remains",
       riff({fmt, chunk("LIST", Bytes(4, 0), 4 + 8 + 8 + 1), chunk("data", kSamples)}), "claims 21 bytes, 20 remain"},
      {"format chunk longer than the file", riff({chunk("fmt ", fmtBody({}), 400)}), "claims 400 bytes"},
      {"a chunk header cut short", concat({riff({fmt}), Bytes{'d', 'a', 't', 'a', 8}}), "5 stray bytes"},
      {"no data chunk", riff({fmt, chunk("LIST", Bytes(6, 0))}), "no data chunk"},
      {"no chunk at all", riff({}), "no format chunk"},
      {"data before format", riff({chunk("data", kSamples), fmt}), "before any format"},
      {"format chunk of 14 bytes", riff({chunk("fmt ", first(fmtBody({}), 14)), chunk("data", kSamples)}),
       "format chunk of 14 bytes"},
      {"floating-point samples", riff({chunk("fmt ", fmtBody({.encoding = 3, .bits = 32})), chunk("data", kSamples)}),
       "encoding 3"},
      {"compressed samples", riff({chunk("fmt ", fmtBody({.encoding = 2, .bits = 4})), chunk("data", kSamples)}),
       "encoding 2"},
      {"extensible floating point", riff({chunk("fmt ", extensibleFmt(3)), chunk("data", kSamples)}), "encoding 3"},
      {"extensible without its extension", riff({chunk("fmt ", concat({fmtBody({.encoding = 0xFFFE}), Bytes{0, 0}})),
                                                 chunk("data", kSamples)}),
       "extensible format chunk of 18 bytes"},
      {"no channels", riff({chunk("fmt ", fmtBody({.channels = 0})), chunk("data", kSamples)}), "0 channels"},
      {"nine channels", riff({chunk("fmt ", fmtBody({.channels = 9})), chunk("data", kSamples)}), "9 channels"},
      {"rate of zero", riff({chunk("fmt ", fmtBody({.rate = 0})), chunk("data", kSamples)}), "0 frames per second"},
      {"rate beyond the output", riff({chunk("fmt ", fmtBody({.rate = 1000000})), chunk("data", kSamples)}),
       "1000000 frames per second"},
      {"12-bit samples", riff({chunk("fmt ", fmtBody({.bits = 12, .blockAlign = 4})), chunk("data", kSamples)}),
       "12 bits per sample"},
      {"block alignment that lies", riff({chunk("fmt ", fmtBody({.blockAlign = 3})), chunk("data", kSamples)}),
       "block alignment 3"},
      {"byte rate that lies", riff({chunk("fmt ", fmtBody({.byteRate = 1234})), chunk("data", kSamples)}),
       "1234 bytes per second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = c.file;
    const TIvrWaveLayout layout = ExtractSamples(data);
    EXPECT_FALSE(layout.Playable);
    EXPECT_THAT(layout.Reason, HasSubstr(c.reason));
    // A refused file leaves no bytes behind, so a caller that overlooks Playable has nothing to
    // play.
    EXPECT_TRUE(data.empty());
  }
}

// Whatever a file's bytes say, what is played lies inside the file: every
// cut of a good file, and every byte of its headers set to each of a few
// telling values, is refused or plays bytes within what is there.
TEST(WaveFiles, NoDamageReachesPastTheFile) {
  // The LIST chunk has an odd length, so the cuts and the changed bytes also fall on and around
  // its pad byte.
  const Bytes good = riff({chunk("fmt ", fmtBody({})), chunk("LIST", Bytes(7, 'x')), chunk("data", kSamples)});
  // The samples are the last thing in the file and their count is even, so no pad byte follows
  // them and everything before this point is header or LIST content.
  const std::size_t headerEnd = good.size() - kSamples.size();
  // Refusal is a valid outcome here, so only playable layouts are examined. ReadWaveLayout reports
  // the layout without cutting the file, which leaves its full size to compare with.
  auto check = [](const Bytes& file) {
    const TIvrWaveLayout layout = ReadWaveLayout(file);
    if (!layout.Playable) return;
    EXPECT_LE(layout.DataOffset, file.size());
    // The length is compared with what remains after the offset. Adding the two and comparing the
    // sum could wrap for huge values and pass wrongly.
    EXPECT_LE(layout.DataLength, file.size() - layout.DataOffset);
    EXPECT_EQ(layout.DataLength % layout.Format.BlockAlign(), 0u);
  };
  // The upper bound is included, so the last round checks the whole file as well as every shorter
  // beginning, the empty one among them.
  for (std::size_t length = 0; length <= good.size(); ++length) check(first(good, length));
  for (std::size_t at = 0; at < headerEnd; ++at) {
    // The values are the two smallest, the pair on either side of the sign bit and the two
    // largest, so a size or count byte is driven both down and up.
    for (std::uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}) {
      // Each round starts from the good file again, so exactly one byte is set at a time and a
      // failure points to a single place.
      Bytes damaged = good;
      damaged[at] = value;
      check(damaged);
    }
  }
}

} // namespace
} // namespace Ivra
