// The icon reader: the pick of an image by size class, the cut-out of one
// image, and the merge of an overlay icon into a base icon, every size and
// offset taken from the icons, PNG images decoded.
//
// Input: a size-class byte, a 16-bit length and that many bytes of overlay
// icon, then the base icon.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "Frameworks/Presentation/Classes/Icons.h"
#include "fuzz/Support/Input.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const auto sizeClass = static_cast<TIvpIconSizeClass>(input.Byte());
  const std::span<const std::uint8_t> overlay = input.Counted16();
  const std::span<const std::uint8_t> base = input.Rest();

  TIvpIconEntry entry;
  std::string reason;
  const bool found = TIvpIcon::FindImage(base, sizeClass, entry, reason);
  Check(found || !reason.empty(), "no image found and no reason given");
  if (found) Check(std::size_t{entry.ImageOffset} + entry.BytesInImage <= base.size(), "image picked past the end");

  TIvcByteDynArray single{0xA5};
  TIvpIcon::ExtractImage(base, sizeClass, single);
  if (!found) {
    Check(single == TIvcByteDynArray{0xA5}, "result changed though no image was found");
  } else {
    Check(single.size() == 22 + std::size_t{entry.BytesInImage}, "one-image icon of the wrong length");
    TIvpIconEntry again;
    Check(TIvpIcon::FindImage(single, sizeClass, again) && again.BytesInImage == entry.BytesInImage,
          "the image cut out is not found in the one-image icon");
  }

  // Bitmaps are merged in place and a merged PNG is appended: the result
  // never shrinks.
  const TIvcByteDynArray merged = TIvpIcon::MergeOverlay(base, overlay, &reason);
  Check(merged.size() >= base.size(), "the merge lost bytes of the base");
  Check(TIvpIcon::MergeOverlay(base, {}) == TIvcByteDynArray(base.begin(), base.end()),
        "an overlay that is no icon changed the base");
  return 0;
}
