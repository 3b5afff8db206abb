/*
 * Reads .ico data, picks and cuts out images by size class, and merges one icon's pixels over
 * another's. A merge first checks the directory of the base, then takes each size class in turn
 * through finding an entry, reading its image header, comparing the two images, loading pixels and
 * writing the result back. Each class works on the output of the one before, so the directory is
 * parsed afresh every time. Helpers report failure as false with a reason, to which the merge adds
 * which icon and size it concerns. The rest fills the model objects and describes their attributes
 * to the metadata catalogue.
 */
#include "Frameworks/Presentation/Classes/Icons.h"

#include <vector>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Resources.h"
#include "Frameworks/Presentation/Classes/ChosenFiles.h"
#include "Frameworks/Presentation/Classes/Describe.h"
#include "Frameworks/Presentation/Classes/Editors.h"
#include "Frameworks/Presentation/Classes/IconPng.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.Icons";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

// Icon header (see Icons.h).
constexpr std::size_t kReservedAt = 0;
constexpr std::size_t kTypeAt = 2;
constexpr std::size_t kCountAt = 4;
constexpr std::uint16_t kIconType = 1;

// Directory entry.
constexpr std::size_t kWidthAt = 0;
constexpr std::size_t kHeightAt = 1;
constexpr std::size_t kColorCountAt = 2;
constexpr std::size_t kEntryReservedAt = 3;
constexpr std::size_t kPlanesAt = 4;
constexpr std::size_t kBitCountAt = 6;
constexpr std::size_t kBytesInImageAt = 8;
constexpr std::size_t kImageOffsetAt = 12;

// Bitmap-info header at the start of a bitmap image.
constexpr std::size_t kInfoSizeAt = 0;
constexpr std::size_t kInfoWidthAt = 4;
constexpr std::size_t kInfoHeightAt = 8;  // twice the icon's: colour rows, then mask rows
constexpr std::size_t kInfoBitCountAt = 14;
constexpr std::size_t kInfoCompressionAt = 16;
constexpr std::size_t kInfoSizeImageAt = 20;
constexpr std::size_t kInfoMinSize = 40;
constexpr std::uint32_t kUncompressed = 0;

// Indexed by the value of TIvpIconSizeClass, so the order must follow that enumeration.
constexpr const char* kClassNames[] = {"other sizes", "24x24", "32x32"};

// A size class arrives as a byte; one of no known size names its number.
std::string className(TIvpIconSizeClass sizeClass) {
  const auto index = static_cast<std::size_t>(sizeClass);
  return index < std::size(kClassNames) ? kClassNames[index] : fmt::format("size class {}", index);
}

// Compares the stored bytes, so a side of 256, stored as 0, falls under Other, and so does a mixed
// size such as 24x32.
TIvpIconSizeClass sizeClassOf(const TIvpIconEntry& entry) {
  if (entry.Width == 24 && entry.Height == 24) return TIvpIconSizeClass::Size24;
  if (entry.Width == 32 && entry.Height == 32) return TIvpIconSizeClass::Size32;
  return TIvpIconSizeClass::Other;
}

// The header and directory; false with the reason when the data is no icon
// or its directory runs past the end.
bool readDirectory(std::span<const std::uint8_t> data, std::vector<TIvpIconEntry>& entries, std::string& reason) {
  // Must come before the loads below, which read the six header bytes unchecked.
  if (data.size() < TIvpIcon::kHeaderSize) {
    reason = fmt::format("Icon data of {} bytes is shorter than its header", data.size());
    return false;
  }
  const std::uint16_t reserved = loadLe16(data.data() + kReservedAt);
  const std::uint16_t type = loadLe16(data.data() + kTypeAt);
  if (reserved != 0 || type != kIconType) {
    reason = fmt::format("Not an icon: reserved {}, type {}", reserved, type);
    return false;
  }
  const std::uint16_t count = loadLe16(data.data() + kCountAt);
  // The count has 16 bits, so the largest result is 6 + 65535 * 16 = 1048566 and cannot overflow.
  // Three entries end at 6 + 48 = 54.
  const std::size_t directoryEnd = TIvpIcon::kHeaderSize + std::size_t{count} * TIvpIcon::kEntrySize;
  if (directoryEnd > data.size()) {
    reason = fmt::format("Icon directory of {} entries needs {} bytes, the data has {}", count, directoryEnd,
                         data.size());
    return false;
  }
  // Replaces whatever the caller's vector held; on the failures above it is left as it was.
  entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = data.data() + TIvpIcon::kHeaderSize + i * TIvpIcon::kEntrySize;
    TIvpIconEntry& entry = entries[i];
    entry.Width = p[kWidthAt];
    entry.Height = p[kHeightAt];
    entry.ColorCount = p[kColorCountAt];
    entry.Reserved = p[kEntryReservedAt];
    entry.Planes = loadLe16(p + kPlanesAt);
    entry.BitCount = loadLe16(p + kBitCountAt);
    entry.BytesInImage = loadLe32(p + kBytesInImageAt);
    entry.ImageOffset = loadLe32(p + kImageOffsetAt);
  }
  return true;
}

// Whether the entry's image lies wholly inside the data (no sum that can
// overflow decides it).
bool imageInside(const TIvpIconEntry& entry, std::size_t size) {
  // The offset is tested first so that the subtraction cannot wrap. With 100 bytes of data, an
  // offset of 90 leaves room for 10, so an image of 20 bytes is refused. An empty image counts as
  // not inside.
  return entry.BytesInImage > 0 && entry.ImageOffset <= size && entry.BytesInImage <= size - entry.ImageOffset;
}

std::span<const std::uint8_t> imageBytes(std::span<const std::uint8_t> data, const TIvpIconEntry& entry) {
  // Call only for an entry that passed imageInside, as those from findEntry have: subspan does not
  // check its bounds.
  return data.subspan(entry.ImageOffset, entry.BytesInImage);
}

// The best entry of the class (see TIvpIcon::FindImage) and its index in
// the directory.
bool findEntry(std::span<const std::uint8_t> data, TIvpIconSizeClass sizeClass, TIvpIconEntry& entry,
               std::size_t& index, std::string& reason) {
  std::vector<TIvpIconEntry> entries;
  if (!readDirectory(data, entries, reason)) return false;
  // An index one past the last entry means that nothing usable has been found yet.
  std::size_t best = entries.size();
  // These two record how far the candidates got, so that a failure can name the first condition
  // that none of them met.
  bool ofClass = false, withBits = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TIvpIconEntry& candidate = entries[i];
    if (sizeClassOf(candidate) != sizeClass) continue;
    ofClass = true;
    if (candidate.BitCount == 0) continue;
    withBits = true;
    // An entry whose image is not all there cannot be used, however deep.
    if (!imageInside(candidate, data.size())) continue;
    // The strict comparison keeps the earlier of two equal entries: bit counts 8, 32, 32 give
    // index 1.
    if (best == entries.size() || candidate.BitCount > entries[best].BitCount) best = i;
  }
  if (best < entries.size()) {
    entry = entries[best];
    index = best;
    return true;
  }
  if (!ofClass)
    reason = fmt::format("Icon has no image of {}", className(sizeClass));
  else if (!withBits)
    reason = fmt::format("Icon images of {} all have bit count 0", className(sizeClass));
  else
    reason = fmt::format("Icon images of {} lie outside the icon's {} bytes", className(sizeClass), data.size());
  return false;
}

// One image of an entry as the merge sees it: 32-bit pixels, top row first.
struct Image {
  // For a PNG the defaults of BitCount and Compression stay in place, which lets it pass the
  // merge's test for plain 32-bit images.
  bool Png = false;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  // Bitmaps only: the header's fields, and where the pixels start in the icon.
  std::uint16_t BitCount = 32;
  std::uint32_t Compression = kUncompressed;
  std::uint32_t SizeImage = 0;
  // Counted from the start of the icon, not of the image, so readPixels and writePixels add it to
  // the icon's own data pointer.
  std::size_t PixelOffset = 0;
  std::vector<std::uint32_t> Pixels;
};

// A PNG is decoded whole; of a bitmap only the header is read here.
bool readImage(std::span<const std::uint8_t> data, const TIvpIconEntry& entry, Image& image, std::string& reason) {
  const std::span<const std::uint8_t> bytes = imageBytes(data, entry);
  // The content decides between PNG and bitmap; the directory entry has no field that tells them
  // apart.
  if (IconPng::IsPng(bytes)) {
    image.Png = true;
    return IconPng::Decode(bytes, image.Width, image.Height, image.Pixels, reason);
  }
  // The fixed fields read below all lie within these first 40 bytes.
  if (bytes.size() < kInfoMinSize) {
    reason = fmt::format("Bitmap image of {} bytes is shorter than its header", bytes.size());
    return false;
  }
  const std::uint32_t infoSize = loadLe32(bytes.data() + kInfoSizeAt);
  // Both sides are signed in the header. Read as such, a negative height, which marks a top-down
  // bitmap, is caught by the range test below.
  const auto width = static_cast<std::int32_t>(loadLe32(bytes.data() + kInfoWidthAt));
  const auto height = static_cast<std::int32_t>(loadLe32(bytes.data() + kInfoHeightAt));
  // The header may be longer than 40 bytes, but pixels start right after it, so it must end within
  // the image. This also keeps PixelOffset from passing the image's end.
  if (infoSize < kInfoMinSize || infoSize > bytes.size()) {
    reason = fmt::format("Bitmap header size {} does not fit an image of {} bytes", infoSize, bytes.size());
    return false;
  }
  // A height of 1 would halve to 0 rows.
  if (width <= 0 || height < 2) {
    reason = fmt::format("Bitmap of {}x{} pixels is no icon image", width, height);
    return false;
  }
  image.Width = static_cast<std::uint32_t>(width);
  // The stored height covers colour and mask rows: 64 stands for an icon 32 pixels high.
  image.Height = static_cast<std::uint32_t>(height) / 2;
  image.BitCount = loadLe16(bytes.data() + kInfoBitCountAt);
  image.Compression = loadLe32(bytes.data() + kInfoCompressionAt);
  image.SizeImage = loadLe32(bytes.data() + kInfoSizeImageAt);
  image.PixelOffset = entry.ImageOffset + std::size_t{infoSize};
  return true;
}

// The colour pixels of a 32-bit bitmap, checked to lie inside its entry.
bool readPixels(std::span<const std::uint8_t> data, const TIvpIconEntry& entry, Image& image, std::string& reason) {
  // Decoding has already filled Pixels, top row first.
  if (image.Png) return true;
  // Computed in 64 bits because the sides come unchecked from the header: a width near 2^31 and a
  // height near 2^30 still give a product below 2^63.
  const std::uint64_t pixelBytes = std::uint64_t{image.Width} * image.Height * 4;
  const std::uint64_t imageEnd = std::uint64_t{entry.ImageOffset} + entry.BytesInImage;
  // This test bounds the allocation below by the bytes present, besides keeping the reads inside
  // the image.
  if (image.PixelOffset + pixelBytes > imageEnd) {
    reason = fmt::format("Bitmap of {}x{} pixels needs {} bytes of pixels, its image holds {}", image.Width,
                         image.Height, pixelBytes, imageEnd - image.PixelOffset);
    return false;
  }
  image.Pixels.resize(static_cast<std::size_t>(image.Width) * image.Height);
  // Bitmap rows run from the bottom up.
  for (std::uint32_t row = 0; row < image.Height; ++row) {
    // In a 32x32 image, row 0 comes from stored row 31, which starts 31 * 32 * 4 = 3968 bytes
    // after PixelOffset.
    const std::uint8_t* source = data.data() + image.PixelOffset + std::size_t{image.Height - 1 - row} * image.Width * 4;
    for (std::uint32_t x = 0; x < image.Width; ++x)
      image.Pixels[std::size_t{row} * image.Width + x] = loadLe32(source + 4 * std::size_t{x});
  }
  return true;
}

// The reverse of readPixels, with the same row flip. It checks nothing itself: the image must have
// gone through readPixels against this data, and the data must not have shrunk since.
void writePixels(TIvcByteDynArray& data, const Image& image) {
  for (std::uint32_t row = 0; row < image.Height; ++row) {
    std::uint8_t* target = data.data() + image.PixelOffset + std::size_t{image.Height - 1 - row} * image.Width * 4;
    for (std::uint32_t x = 0; x < image.Width; ++x)
      storeLe32(target + 4 * std::size_t{x}, image.Pixels[std::size_t{row} * image.Width + x]);
  }
}

// Whether every entry of the base lies inside its data. A merged PNG goes to
// the end of the data, where an entry running past the end would then find
// bytes and look sound: such a base is refused before anything is merged.
// Data that is no icon is left for the merge to refuse with its own reason.
bool baseSound(std::span<const std::uint8_t> base, std::string& reason) {
  std::vector<TIvpIconEntry> entries;
  std::string unused;
  if (!readDirectory(base, entries, unused)) return true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TIvpIconEntry& entry = entries[i];
    // Unlike imageInside this lets an empty image pass, since it only looks for entries that reach
    // past the end; findEntry skips empty ones later.
    if (entry.ImageOffset <= base.size() && entry.BytesInImage <= base.size() - entry.ImageOffset) continue;
    reason = fmt::format("Base icon: image {} lies outside the icon's {} bytes (offset {}, {} bytes)", i, base.size(),
                         entry.ImageOffset, entry.BytesInImage);
    return false;
  }
  return true;
}

// Merges one size class of the overlay into `result`; false with the reason
// when the merge is to stop.
bool mergeClass(TIvcByteDynArray& result, std::span<const std::uint8_t> overlay, TIvpIconSizeClass sizeClass,
                std::string& reason) {
  // Every return of false comes before the first write to result, so a class that fails leaves the
  // earlier merges intact and adds nothing half done.
  TIvpIconEntry baseEntry, overlayEntry;
  std::size_t baseIndex = 0, overlayIndex = 0;
  std::string why;
  if (!findEntry(result, sizeClass, baseEntry, baseIndex, why)) {
    reason = "Base icon: " + why;
    return false;
  }
  if (!findEntry(overlay, sizeClass, overlayEntry, overlayIndex, why)) {
    reason = "Overlay icon: " + why;
    return false;
  }
  Image base, top;
  if (!readImage(result, baseEntry, base, why)) {
    reason = fmt::format("Base icon, {}: {}", className(sizeClass), why);
    return false;
  }
  if (!readImage(overlay, overlayEntry, top, why)) {
    reason = fmt::format("Overlay icon, {}: {}", className(sizeClass), why);
    return false;
  }
  // The stored image size is compared only between two bitmaps; a PNG has no such field, and its
  // Image keeps 0 there.
  if (!base.Png && !top.Png && base.SizeImage != top.SizeImage) {
    reason = fmt::format("{}: image sizes differ, base {}, overlay {}", className(sizeClass), base.SizeImage,
                         top.SizeImage);
    return false;
  }
  for (const Image* image : {&base, &top}) {
    if (image->BitCount != 32 || image->Compression != kUncompressed) {
      reason = fmt::format("{}: {} image of {} bits, compression {}; only plain 32-bit images merge",
                           className(sizeClass), image == &base ? "base" : "overlay", image->BitCount,
                           image->Compression);
      return false;
    }
  }
  // These are the sizes in the images themselves, not the directory's bytes. Their equality makes
  // one index mean the same pixel in both vectors below.
  if (base.Width != top.Width || base.Height != top.Height) {
    reason = fmt::format("{}: overlay image of {}x{} does not fit base image of {}x{}", className(sizeClass),
                         top.Width, top.Height, base.Width, base.Height);
    return false;
  }
  if (!readPixels(result, baseEntry, base, why)) {
    reason = fmt::format("Base icon, {}: {}", className(sizeClass), why);
    return false;
  }
  if (!readPixels(overlay, overlayEntry, top, why)) {
    reason = fmt::format("Overlay icon, {}: {}", className(sizeClass), why);
    return false;
  }

  // The whole 32-bit value is tested and nothing is blended. An overlay pixel of 0 keeps the
  // base's, while 0x00FFFFFF, white with alpha 0, still replaces it.
  for (std::size_t i = 0; i < base.Pixels.size(); ++i)
    if (top.Pixels[i] != 0) base.Pixels[i] = top.Pixels[i];

  // A bitmap keeps its length, so its colour pixels are overwritten in place and its header and
  // mask stay as they were.
  if (!base.Png) {
    writePixels(result, base);
    return true;
  }
  // A PNG changes length when encoded again: the new one goes to the end of
  // the data and its entry points there, so no other image moves. The old
  // bytes stay behind, unused.
  std::vector<std::uint8_t> png;
  if (!IconPng::Encode(base.Width, base.Height, base.Pixels, png, why)) {
    reason = fmt::format("Base icon, {}: {}", className(sizeClass), why);
    return false;
  }
  // Offset and length are 32-bit fields in the directory.
  if (result.size() + png.size() > UINT32_MAX) {
    reason = fmt::format("Base icon, {}: the merged image does not fit", className(sizeClass));
    return false;
  }
  // This pointer must be used before the insert below, which may move the vector's storage.
  std::uint8_t* entry = result.data() + TIvpIcon::kHeaderSize + baseIndex * TIvpIcon::kEntrySize;
  storeLe32(entry + kBytesInImageAt, static_cast<std::uint32_t>(png.size()));
  // The size before the insert is where the new image will start. With 5000 bytes of data and a
  // PNG of 900, the entry gets length 900 and offset 5000, and the data grows to 5900.
  storeLe32(entry + kImageOffsetAt, static_cast<std::uint32_t>(result.size()));
  result.insert(result.end(), png.begin(), png.end());
  return true;
}

void iconAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Data", &TIvpIcon::Data);
}

void addAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Data", &TIvpIconAddEvent::Data);
  Link(cls, "Editor", &TIvpIconAddEvent::Editor);
}

void removeAttributes(TIvcMetadataClass& cls) {
  Link(cls, "Editor", &TIvpIconRemoveEvent::Editor);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpIcon, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpIconAddEvent, TIvpEvent, kUnit);
IVRA_DEFINE_CLASS(TIvpIconRemoveEvent, TIvpEvent, kUnit);

TIvpIcon::TIvpIcon(const TIvcResourceModule& module, std::string_view resourceName) {
  const std::span<const std::uint8_t> data = LoadResourceData(module, resourceName);
  Data.assign(data.begin(), data.end());
}

std::unique_ptr<TIvpIcon> TIvpIcon::CreateFromBytes(std::span<const std::uint8_t> data) {
  auto icon = std::make_unique<TIvpIcon>();
  icon->Data.assign(data.begin(), data.end());
  return icon;
}

bool TIvpIcon::FindImage(std::span<const std::uint8_t> data, TIvpIconSizeClass sizeClass, TIvpIconEntry& entry) {
  std::string unused;
  return FindImage(data, sizeClass, entry, unused);
}

bool TIvpIcon::FindImage(std::span<const std::uint8_t> data, TIvpIconSizeClass sizeClass, TIvpIconEntry& entry,
                         std::string& reason) {
  // Needed only by the merge, which rewrites the entry; dropped here.
  std::size_t index;
  return findEntry(data, sizeClass, entry, index, reason);
}

void TIvpIcon::ExtractImage(std::span<const std::uint8_t> data, TIvpIconSizeClass sizeClass,
                            TIvcByteDynArray& result) {
  TIvpIconEntry entry;
  if (!FindImage(data, sizeClass, entry)) return;
  constexpr std::size_t kImageAt = kHeaderSize + kEntrySize;
  // Built apart and moved into result at the end, so data may be a view of result itself.
  TIvcByteDynArray icon(kImageAt);
  storeLe16(icon.data() + kReservedAt, 0);
  storeLe16(icon.data() + kTypeAt, kIconType);
  storeLe16(icon.data() + kCountAt, 1);
  std::uint8_t* p = icon.data() + kHeaderSize;
  p[kWidthAt] = entry.Width;
  p[kHeightAt] = entry.Height;
  p[kColorCountAt] = entry.ColorCount;
  p[kEntryReservedAt] = 0;
  storeLe16(p + kPlanesAt, entry.Planes);
  storeLe16(p + kBitCountAt, entry.BitCount);
  storeLe32(p + kBytesInImageAt, entry.BytesInImage);
  // The only image follows the header and its single entry directly, at 6 + 16 = 22.
  storeLe32(p + kImageOffsetAt, static_cast<std::uint32_t>(kImageAt));
  const std::span<const std::uint8_t> image = imageBytes(data, entry);
  icon.insert(icon.end(), image.begin(), image.end());
  result = std::move(icon);
}

TIvcByteDynArray TIvpIcon::MergeOverlay(std::span<const std::uint8_t> base, std::span<const std::uint8_t> overlay,
                                        std::string* reason) {
  TIvcByteDynArray result(base.begin(), base.end());
  std::string why;
  if (baseSound(base, why)) {
    // A failing class ends the loop, so order matters: if either icon has no image outside 24x24
    // and 32x32, the first step fails and the other two sizes are not merged either.
    for (const TIvpIconSizeClass sizeClass :
         {TIvpIconSizeClass::Other, TIvpIconSizeClass::Size24, TIvpIconSizeClass::Size32})
      if (!mergeClass(result, overlay, sizeClass, why)) break;
  }
  // Empty after a full merge, as the helpers set a reason only when they fail. A caller passing
  // null gets the partly merged icon without learning why it stopped.
  if (reason) *reason = std::move(why);
  return result;
}

std::string TIvpIcon::ApplyOverlay(const TIvpIcon& overlay) {
  std::string reason;
  // MergeOverlay works on a copy and Data is assigned only after it returns, so the views of both
  // icons stay valid throughout, even when overlay is this very icon.
  Data = MergeOverlay(Data, overlay.Data, &reason);
  return reason;
}

TIvpIconAddEvent::TIvpIconAddEvent(TIvpObject* sender, TIvpEditor* editor, const std::string& fileName)
    : TIvpEvent(sender), Data(ReadChosenFile(fileName)), Editor(editor) {}

void TIvpIcon::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpIcon>(catalogue, TRegister::bind<&iconAttributes>());
}

void TIvpIconAddEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpIconAddEvent>(catalogue, TRegister::bind<&addAttributes>());
}

void TIvpIconRemoveEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpIconRemoveEvent>(catalogue, TRegister::bind<&removeAttributes>());
}

} // namespace Ivra
