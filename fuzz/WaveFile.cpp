// The WAV reader of the sounds the server sends: whatever the bytes, the
// sample data it answers lies inside them and holds whole frames of a
// format the output takes, and extracting leaves exactly those bytes, or
// none with a reason.
//
// Input: the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Frameworks/PresentationRendering/Media/WaveFile.h"
#include "fuzz/Support/Input.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that a read past it is caught.
  std::vector<std::uint8_t> file(data, data + size);
  const TIvrWaveLayout layout = ReadWaveLayout(file);
  if (!layout.Playable) {
    Check(!layout.Reason.empty(), "a file refused without a reason");
  } else {
    const TIvrWaveFormat& format = layout.Format;
    Check(layout.DataOffset <= size && layout.DataLength <= size - layout.DataOffset, "samples beyond the file");
    Check(format.Channels >= 1 && format.Channels <= kIvrMaxChannels, "channels the output does not take");
    Check(format.SampleRate >= kIvrMinSampleRate && format.SampleRate <= kIvrMaxSampleRate,
          "a rate the output does not take");
    Check(format.BlockAlign() != 0 && layout.DataLength % format.BlockAlign() == 0, "a partial frame");
  }
  std::vector<std::uint8_t> extracted = file;
  const TIvrWaveLayout again = ExtractSamples(extracted);
  Check(again.Playable == layout.Playable, "extracting decided otherwise than reading");
  if (layout.Playable)
    Check(std::equal(extracted.begin(), extracted.end(), file.begin() + static_cast<std::ptrdiff_t>(layout.DataOffset)) &&
              extracted.size() == layout.DataLength,
          "extracted bytes other than the data chunk's");
  else
    Check(extracted.empty(), "bytes left of a refused file");
  return 0;
}
