// Icons as model objects (a TIvpIcon holds a whole .ico file), the events
// that carry the user's icon requests from an icon editor to the server,
// and the icon operations the system needs without a graphics library:
// picking the best image of a size from an .ico, cutting it out as a
// one-image .ico, and merging an overlay icon (the "modified" badge) into a
// base icon.
//
// Icon data comes from outside (files, resources), so every size and offset
// in it is checked against the bytes there are; bad data gives a reason,
// never a read past its end.
//
// .ico layout (little-endian):
//   offset size  meaning
//   0      2     reserved, 0
//   2      2     type, 1 for an icon
//   4      2     count of directory entries
//   6      16*n  directory entries:
//                  +0  width (byte; 0 stands for 256)
//                  +1  height (byte; 0 stands for 256)
//                  +2  colour count
//                  +3  reserved
//                  +4  planes (16 bits)
//                  +6  bit count (16 bits)
//                  +8  bytes in image (32 bits)
//                  +12 image offset from the start of the file (32 bits)
// An image is either a PNG file, or a bitmap: a bitmap-info header (40 bytes
// or more, its height twice the icon's), the colour pixels bottom row first,
// then the AND mask.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Presentation/Classes/Events.h"

namespace Ivra {

class TIvcResourceModule;
class TIvpEditor;

// A directory entry as it is stored.
struct TIvpIconEntry {
  std::uint8_t Width = 0;
  std::uint8_t Height = 0;
  std::uint8_t ColorCount = 0;
  std::uint8_t Reserved = 0;
  std::uint16_t Planes = 0;
  std::uint16_t BitCount = 0;
  std::uint32_t BytesInImage = 0;
  std::uint32_t ImageOffset = 0;
};

// Size classes of a directory entry: both sides 24, both 32, anything else.
enum class TIvpIconSizeClass : std::uint8_t { Other = 0, Size24 = 1, Size32 = 2 };

class TIvpIcon : public TIvpObject {
  IVRA_CLASS(TIvpIcon)

  static constexpr std::size_t kHeaderSize = 6;
  static constexpr std::size_t kEntrySize = 16;

  TIvpIcon() = default;
  // Data := the whole resource; a missing or empty one raises the operating
  // system's error.
  TIvpIcon(const TIvcResourceModule& module, std::string_view resourceName);
  [[nodiscard]] static std::unique_ptr<TIvpIcon> CreateFromBytes(std::span<const std::uint8_t> data);

  // The entry of that size class with the greatest bit count, the first of
  // equals winning. False when the data is no icon, has no entry of the
  // class, or none whose bit count is above 0 and whose image lies wholly
  // inside the data; `reason` then says which.
  [[nodiscard]] static bool FindImage(std::span<const std::uint8_t> data, TIvpIconSizeClass sizeClass,
                                      TIvpIconEntry& entry);
  [[nodiscard]] static bool FindImage(std::span<const std::uint8_t> data, TIvpIconSizeClass sizeClass,
                                      TIvpIconEntry& entry, std::string& reason);
  // When FindImage succeeds, result := a one-image icon of that image (its
  // entry copied, reserved 0, offset 22, then the image's bytes); otherwise
  // result is left as it is.
  static void ExtractImage(std::span<const std::uint8_t> data, TIvpIconSizeClass sizeClass,
                           TIvcByteDynArray& result);
  // A copy of base in which, for the size classes in order, every pixel of
  // the overlay's image that is not 0 replaces the base's; the masks stay
  // the base's. The merge stops at the first class where either icon has no
  // image, or the two images differ in size, or one is not of 32 bits, or
  // one cannot be read; `reason` (when given) then says why. An overlay is
  // never scaled.
  [[nodiscard]] static TIvcByteDynArray MergeOverlay(std::span<const std::uint8_t> base,
                                                     std::span<const std::uint8_t> overlay,
                                                     std::string* reason = nullptr);
  // Data := MergeOverlay(Data, overlay's Data); answers why the merge
  // stopped early, empty when every size class was merged.
  std::string ApplyOverlay(const TIvpIcon& overlay);

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvcByteDynArray Data;
};

// The user chose an icon file in the icon editor (Editor).
class TIvpIconAddEvent : public TIvpEvent {
  IVRA_CLASS(TIvpIconAddEvent)

  TIvpIconAddEvent() = default;
  // Data := the file's whole content; a file that cannot be read raises the
  // operating system's error, and no event exists then.
  TIvpIconAddEvent(TIvpObject* sender, TIvpEditor* editor, const std::string& fileName);

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvcByteDynArray Data;
  TIvpEditor* Editor = nullptr;
};

class TIvpIconRemoveEvent : public TIvpEvent {
  IVRA_CLASS(TIvpIconRemoveEvent)

  TIvpIconRemoveEvent() = default;
  TIvpIconRemoveEvent(TIvpObject* sender, TIvpEditor* editor) : TIvpEvent(sender), Editor(editor) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpEditor* Editor = nullptr;
};

} // namespace Ivra
