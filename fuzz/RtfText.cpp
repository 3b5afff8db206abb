// The RTF reader of the rich edit's values: whatever the text, it reads a
// document of no more characters than it was given, without empty runs,
// neighbours of one format or control characters, and the RTF written for
// that document is 7-bit and reads back as the same document.
//
// Input: the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Frameworks/PresentationRendering/Widgets/RichText.h"
#include "fuzz/Support/Input.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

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
  return 0;
}
