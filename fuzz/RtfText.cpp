// The RTF reader of the rich edit's values: whatever the text, it reads a
// document of no more characters than it was given, without empty runs,
// neighbours of one format or control characters, and the RTF written for
// that document is 7-bit and reads back as the same document. The writer's
// colours too: a document of as many colours as the input makes comes back
// with the first ones as written and every later one as the nearest of
// those.
//
// Input: the text; the same bytes, four a run, as the coloured document.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Frameworks/PresentationRendering/Widgets/RichText.h"
#include "fuzz/Support/Input.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

namespace {

// Three bytes the run's colour, one its letter.
TIvrRtfDocument colouredDocument(const std::uint8_t* data, std::size_t size) {
  TIvrRtfDocument document;
  for (std::size_t at = 0; at + 4 <= size; at += 4) {
    TIvrRtfFormat format;
    format.Color = TIvrRtfColor{data[at], data[at + 1], data[at + 2]};
    document.Append(format, std::u32string(1, static_cast<char32_t>(U'a' + data[at + 3] % 26)));
  }
  return document;
}

// The colours as the table keeps them: the first kIvrRtfMaxColors - 1
// distinct ones in the order of use, any later one as the nearest of those
// (the first of equally near ones).
TIvrRtfDocument folded(const TIvrRtfDocument& document) {
  std::vector<TIvrRtfColor> kept;
  TIvrRtfDocument result;
  for (const TIvrRtfRun& run : document.Paragraphs.front().Runs) {
    TIvrRtfColor color = *run.Format.Color;
    if (std::find(kept.begin(), kept.end(), color) == kept.end()) {
      if (kept.size() < kIvrRtfMaxColors - 1) {
        kept.push_back(color);
      } else {
        int best = INT_MAX;
        TIvrRtfColor nearest;
        for (const TIvrRtfColor& c : kept) {
          const int r = c.Red - color.Red, g = c.Green - color.Green, b = c.Blue - color.Blue;
          if (r * r + g * g + b * b < best) {
            best = r * r + g * g + b * b;
            nearest = c;
          }
        }
        color = nearest;
      }
    }
    TIvrRtfFormat format = run.Format;
    format.Color = color;
    result.Append(format, run.Text);
  }
  return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that a read past it is caught.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TIvrRtfDocument document = ReadRtf(text);
  Check(!document.Paragraphs.empty(), "a document without a paragraph");
  Check(document.PlainText().size() <= size + 1, "more text than input");
  for (const TIvrRtfParagraph& paragraph : document.Paragraphs) {
    for (std::size_t r = 0; r < paragraph.Runs.size(); ++r) {
      const TIvrRtfRun& run = paragraph.Runs[r];
      Check(!run.Text.empty(), "an empty run");
      Check(r == 0 || !(paragraph.Runs[r - 1].Format == run.Format), "two neighbouring runs of one format");
      for (const char32_t c : run.Text)
        Check(c == U'\t' || (c >= 0x20 && c != 0x7F && c != 0x2029 && (c < 0xD800 || c > 0xDFFF) && c <= 0x10FFFF),
              "a character a paragraph cannot hold");
    }
  }
  const std::string written = WriteRtf(document);
  for (const char c : written) Check(static_cast<unsigned char>(c) < 0x80, "RTF written with 8-bit bytes");
  Check(ReadRtf(written) == document, "the written RTF reads as another document");

  const TIvrRtfDocument coloured = colouredDocument(data, size);
  Check(ReadRtf(WriteRtf(coloured)) == folded(coloured), "the written colours read as other colours");
  return 0;
}
