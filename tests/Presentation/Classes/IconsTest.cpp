// The icon operations over real icon files: the layer's resource, icons made
// for the tests, and damaged copies of them (cut short, sizes and offsets
// that lie, PNG images, a cursor). Every expectation on pixels is computed
// here from the files' own bytes, apart from the code under test.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Resources.h"
#include "Frameworks/Presentation/Classes/Icons.h"

namespace Ivra {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Class = TIvpIconSizeClass;
using testing::HasSubstr;

constexpr const char* kOverlayResource = "Ivra.PresentationServer.Common.Modified";

Bytes readIcon(const std::string& name) {
  std::ifstream file(std::string(IVRA_PRESENTATION_ICONS) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

Bytes overlay() {
  const auto data = LoadResourceData(TIvcResourceModule::Program(), kOverlayResource);
  return Bytes(data.begin(), data.end());
}

// --- an independent reader of the test icons' simple layout

std::uint32_t imageOffset(const Bytes& icon, std::size_t index) {
  return loadLe32(icon.data() + 6 + 16 * index + 12);
}
std::uint32_t imageSize(const Bytes& icon, std::size_t index) {
  return loadLe32(icon.data() + 6 + 16 * index + 8);
}
Bytes imageOf(const Bytes& icon, std::size_t index) {
  const auto* p = icon.data() + imageOffset(icon, index);
  return Bytes(p, p + imageSize(icon, index));
}

// The colour pixels of a 32-bit bitmap image, top row first.
std::vector<std::uint32_t> bitmapPixels(const Bytes& icon, std::size_t index) {
  const std::uint8_t* header = icon.data() + imageOffset(icon, index);
  const auto width = loadLe32(header + 4), height = loadLe32(header + 8) / 2;
  std::vector<std::uint32_t> pixels;
  for (std::uint32_t row = 0; row < height; ++row)
    for (std::uint32_t x = 0; x < width; ++x)
      pixels.push_back(loadLe32(header + 40 + 4 * ((height - 1 - row) * width + x)));
  return pixels;
}

// The pixels of a PNG image, decoded by the PNG library itself.
std::vector<std::uint32_t> pngPixels(const Bytes& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  image.format = PNG_FORMAT_BGRA;
  Bytes bytes(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) << image.message;
  png_image_free(&image);
  std::vector<std::uint32_t> pixels(bytes.size() / 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = loadLe32(bytes.data() + 4 * i);
  return pixels;
}

std::vector<std::uint32_t> merged(const std::vector<std::uint32_t>& base, const std::vector<std::uint32_t>& top) {
  std::vector<std::uint32_t> result = base;
  for (std::size_t i = 0; i < result.size(); ++i)
    if (top[i] != 0) result[i] = top[i];
  return result;
}

// --- picking an image

struct PickCase {
  const char* File;  // nullptr: the overlay resource
  Class SizeClass;
  bool Found;
  int Side;       // width and height of the image picked
  int BitCount;
  bool Png;       // the picked image is a PNG
  const char* Reason;  // part of the reason when nothing is found
};

const PickCase kPicks[] = {
    // The resource icons hold 16x16, 24x24 and 32x32 images of 32 bits.
    {nullptr, Class::Other, true, 16, 32, false, ""},
    {nullptr, Class::Size24, true, 24, 32, false, ""},
    {nullptr, Class::Size32, true, 32, 32, false, ""},
    {"Base.ico", Class::Other, true, 16, 32, false, ""},
    {"Base.ico", Class::Size24, true, 24, 32, false, ""},
    {"Base.ico", Class::Size32, true, 32, 32, false, ""},
    // Deepest first; of equally deep images (16x16, 48x48, 256x256 PNG; a
    // 32x32 bitmap and PNG) the first in the directory.
    {"Mixed.ico", Class::Other, true, 16, 32, false, ""},
    {"Mixed.ico", Class::Size24, true, 24, 8, false, ""},
    {"Mixed.ico", Class::Size32, true, 32, 32, false, ""},
    {"Png.ico", Class::Size24, true, 24, 32, true, ""},
    {"Png.ico", Class::Size32, true, 32, 32, true, ""},
    // Damaged: only the damaged image is lost.
    {"Truncated.ico", Class::Other, true, 16, 32, false, ""},
    {"Truncated.ico", Class::Size32, false, 0, 0, false, "lie outside"},
    {"SizeLies.ico", Class::Size24, false, 0, 0, false, "lie outside"},
    {"SizeLies.ico", Class::Size32, true, 32, 32, false, ""},
    {"OffsetLies.ico", Class::Other, false, 0, 0, false, "lie outside"},
    {"OffsetLies.ico", Class::Size24, true, 24, 32, false, ""},
    {"CountLies.ico", Class::Other, false, 0, 0, false, "directory of 65535 entries"},
    {"Cursor.ico", Class::Size32, false, 0, 0, false, "Not an icon"},
    // The directory is sound; what lies is inside the image.
    {"BitmapLies.ico", Class::Size32, true, 32, 32, false, ""},
    {"PngBroken.ico", Class::Size32, true, 32, 32, true, ""},
    {"PngHuge.ico", Class::Size32, true, 32, 32, true, ""},
};

TEST(IconPick, PicksTheBestImageOfASizeClassFromRealFiles) {
  for (const PickCase& c : kPicks) {
    const Bytes icon = c.File ? readIcon(c.File) : overlay();
    SCOPED_TRACE(testing::Message() << (c.File ? c.File : kOverlayResource) << " class "
                                    << static_cast<int>(c.SizeClass));
    TIvpIconEntry entry;
    std::string reason;
    ASSERT_EQ(TIvpIcon::FindImage(icon, c.SizeClass, entry, reason), c.Found) << reason;
    if (!c.Found) {
      EXPECT_THAT(reason, HasSubstr(c.Reason));
      continue;
    }
    EXPECT_EQ(entry.Width % 256, c.Side % 256);
    EXPECT_EQ(entry.Height % 256, c.Side % 256);
    EXPECT_EQ(entry.BitCount, c.BitCount);
    ASSERT_LE(std::size_t{entry.ImageOffset} + entry.BytesInImage, icon.size());
    EXPECT_EQ(std::memcmp(icon.data() + entry.ImageOffset, "\x89PNG", 4) == 0, c.Png);
  }
}

TEST(IconPick, DataTooShortOrEmptyIsNoIcon) {
  TIvpIconEntry entry;
  std::string reason;
  const Bytes headerOnly{0, 0, 1, 0, 1, 0};
  EXPECT_FALSE(TIvpIcon::FindImage({}, Class::Other, entry, reason));
  EXPECT_THAT(reason, HasSubstr("shorter than its header"));
  EXPECT_FALSE(TIvpIcon::FindImage(Bytes{0, 0, 1}, Class::Other, entry));
  EXPECT_FALSE(TIvpIcon::FindImage(headerOnly, Class::Other, entry, reason));
  EXPECT_THAT(reason, HasSubstr("needs 22 bytes"));
}

TEST(IconPick, EntriesWithoutBitsAreNotPicked) {
  Bytes icon = readIcon("Base.ico");
  storeLe16(icon.data() + 6 + 16 * 1 + 6, 0);  // the 24x24 entry's bit count
  TIvpIconEntry entry;
  std::string reason;
  EXPECT_FALSE(TIvpIcon::FindImage(icon, Class::Size24, entry, reason));
  EXPECT_THAT(reason, HasSubstr("bit count 0"));
}

// A size class is a byte: one beyond the three known matches no entry.
TEST(IconPick, UnknownSizeClassMatchesNothing) {
  TIvpIconEntry entry;
  std::string reason;
  EXPECT_FALSE(TIvpIcon::FindImage(readIcon("Base.ico"), static_cast<Class>(200), entry, reason));
  EXPECT_THAT(reason, HasSubstr("no image of size class 200"));
}

// --- cutting one image out

TEST(IconExtract, MakesAOneImageIcon) {
  const Bytes icon = readIcon("Base.ico");
  TIvcByteDynArray single;
  TIvpIcon::ExtractImage(icon, Class::Size32, single);
  ASSERT_EQ(imageSize(icon, 2), 4264u);
  ASSERT_EQ(single.size(), 4286u);
  EXPECT_EQ(loadLe16(single.data()), 0);
  EXPECT_EQ(loadLe16(single.data() + 2), 1);
  EXPECT_EQ(loadLe16(single.data() + 4), 1);
  EXPECT_TRUE(std::equal(single.begin() + 6, single.begin() + 6 + 12, icon.begin() + 6 + 32));
  EXPECT_EQ(imageOffset(single, 0), 22u);
  EXPECT_EQ(imageOf(single, 0), imageOf(icon, 2));

  // What it cuts out is picked again from it.
  TIvpIconEntry entry;
  EXPECT_TRUE(TIvpIcon::FindImage(single, Class::Size32, entry));
}

TEST(IconExtract, LeavesTheResultAloneWhenNothingIsFound) {
  for (const char* file : {"Cursor.ico", "Truncated.ico", "CountLies.ico"}) {
    TIvcByteDynArray result{1, 2, 3};
    TIvpIcon::ExtractImage(readIcon(file), Class::Size32, result);
    EXPECT_EQ(result, (TIvcByteDynArray{1, 2, 3})) << file;
  }
}

// --- merging the overlay

TEST(IconMerge, OverlayPixelsReplaceBasePixelsInEverySizeClass) {
  const Bytes base = readIcon("Base.ico"), top = overlay();
  std::string reason = "unset";
  const TIvcByteDynArray result = TIvpIcon::MergeOverlay(base, top, &reason);
  EXPECT_EQ(reason, "");
  ASSERT_EQ(result.size(), base.size());
  for (std::size_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    const auto basePixels = bitmapPixels(base, index), topPixels = bitmapPixels(top, index);
    const auto expected = merged(basePixels, topPixels);
    EXPECT_EQ(bitmapPixels(result, index), expected);
    EXPECT_NE(expected, basePixels);  // the badge shows
    // Header and mask are the base's.
    const std::size_t start = imageOffset(base, index), pixelsEnd = start + 40 + 4 * basePixels.size();
    EXPECT_TRUE(std::equal(base.begin() + start, base.begin() + start + 40, result.begin() + start));
    EXPECT_TRUE(std::equal(base.begin() + pixelsEnd, base.begin() + start + imageSize(base, index),
                           result.begin() + pixelsEnd));
  }
  EXPECT_TRUE(std::equal(base.begin(), base.begin() + 6 + 3 * 16, result.begin()));
}

// Only the value 0 lets the base through: a pixel of zero alpha but some
// colour replaces it like any other.
TEST(IconMerge, OnlyAZeroPixelKeepsTheBase) {
  const Bytes base = readIcon("Base.ico");
  Bytes top = overlay();
  const std::size_t firstPixel = imageOffset(top, 0) + 40;  // bottom-left of the 16x16 image
  storeLe32(top.data() + firstPixel, 0x00000001);
  storeLe32(top.data() + firstPixel + 4, 0);
  const TIvcByteDynArray result = TIvpIcon::MergeOverlay(base, top);
  EXPECT_EQ(loadLe32(result.data() + firstPixel), 0x00000001u);
  EXPECT_EQ(loadLe32(result.data() + firstPixel + 4), loadLe32(base.data() + firstPixel + 4));
}

// A PNG overlay gives the same pixels as the bitmap overlay it was made
// from, rows in the right order; a PNG base is merged and encoded again.
TEST(IconMerge, PngImagesAreDecodedNeverReadAsBitmaps) {
  const Bytes base = readIcon("Base.ico");
  std::string reason;
  EXPECT_EQ(TIvpIcon::MergeOverlay(base, readIcon("PngModified.ico"), &reason), TIvpIcon::MergeOverlay(base, overlay()));
  EXPECT_EQ(reason, "");

  const Bytes pngBase = readIcon("Png.ico"), top = overlay();
  const TIvcByteDynArray result = TIvpIcon::MergeOverlay(pngBase, top, &reason);
  EXPECT_EQ(reason, "");
  EXPECT_EQ(bitmapPixels(result, 0), merged(bitmapPixels(pngBase, 0), bitmapPixels(top, 0)));
  for (std::size_t index : {1u, 2u}) {
    SCOPED_TRACE(index);
    const Bytes image = imageOf(result, index);
    ASSERT_LE(std::size_t{imageOffset(result, index)} + image.size(), result.size());
    EXPECT_EQ(pngPixels(image), merged(pngPixels(imageOf(pngBase, index)), bitmapPixels(top, index)));
  }
  TIvpIconEntry entry;
  EXPECT_TRUE(TIvpIcon::FindImage(result, Class::Size32, entry));
}

struct MergeCase {
  const char* Base;
  const char* Overlay;  // nullptr: the overlay resource
  std::vector<std::size_t> Changed;  // the base's images the merge changed, by directory index
  const char* Reason;
};

// The merge stops at the first size class it cannot merge, says why, and
// never reads past the end of either icon.
TEST(IconMerge, StopsWhereTheIconsDoNotMatch) {
  const MergeCase cases[] = {
      // The 24x24 overlay image is of 8 bits: its image size differs; the
      // 32x32 images stay unmerged.
      {"Base.ico", "ModifiedOther24.ico", {0}, "image sizes differ"},
      // A 16x16 entry whose bitmap claims 32x32 pixels it does not hold.
      {"Base.ico", "ModifiedLies16.ico", {}, "does not fit base image of 16x16"},
      // Both claim 256x256 pixels in their 32x32 entries.
      {"BitmapLies.ico", "BitmapLies.ico", {}, "needs 262144 bytes of pixels"},
      // A base with an image past its end is refused whole.
      {"Truncated.ico", nullptr, {}, "Base icon: image 2 lies outside the icon's 6886 bytes"},
      // A PNG claiming 4096x4096 pixels is refused before anything is
      // allocated for them.
      {"PngHuge.ico", nullptr, {0, 1}, "Base icon, 32x32: PNG image of 4096x4096 pixels"},
      // These overlays' sound images are the base's own: merged, they change nothing.
      {"Base.ico", "Truncated.ico", {}, "Overlay icon: Icon images of 32x32 lie outside"},
      {"Base.ico", "PngBroken.ico", {}, "PNG image unreadable"},
      {"Base.ico", "PngHuge.ico", {}, "PNG image of 4096x4096 pixels is no icon image"},
      {"Base.ico", "Mixed.ico", {}, "image sizes differ"},
      {"Cursor.ico", nullptr, {}, "Not an icon"},
      {"Base.ico", "CountLies.ico", {}, "directory of 65535 entries"},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Base << " + " << (c.Overlay ? c.Overlay : kOverlayResource));
    const Bytes base = readIcon(c.Base);
    std::string reason;
    const TIvcByteDynArray result = TIvpIcon::MergeOverlay(base, c.Overlay ? readIcon(c.Overlay) : overlay(), &reason);
    EXPECT_THAT(reason, HasSubstr(c.Reason));
    ASSERT_EQ(result.size(), base.size());
    std::vector<std::size_t> changed;
    const std::size_t count = std::min<std::size_t>(loadLe16(base.data() + 4), 3);
    for (std::size_t index = 0; index < count; ++index) {
      const std::size_t start = imageOffset(base, index);
      const std::size_t end = std::min<std::size_t>(start + imageSize(base, index), base.size());
      if (start < end && !std::equal(base.begin() + start, base.begin() + end, result.begin() + start))
        changed.push_back(index);
    }
    EXPECT_EQ(changed, c.Changed);
  }
}

// A base whose 32x32 entry points just past its end: the merged 24x24 PNG,
// which goes to the end of the data, would lie where that entry points and
// make it look sound. A base with an entry outside its data is refused whole.
TEST(IconMerge, ABaseWithAnEntryOutsideItsDataIsRefused) {
  Bytes base = readIcon("Png.ico");
  std::uint8_t* entry = base.data() + 6 + 16 * 2;
  storeLe32(entry + 12, static_cast<std::uint32_t>(base.size()));
  storeLe32(entry + 8, 200);
  TIvpIconEntry found;
  ASSERT_FALSE(TIvpIcon::FindImage(base, Class::Size32, found));
  std::string reason;
  const TIvcByteDynArray result = TIvpIcon::MergeOverlay(base, overlay(), &reason);
  EXPECT_EQ(result, base);
  EXPECT_THAT(reason, HasSubstr("Base icon: image 2 lies outside the icon's 1836 bytes"));
  EXPECT_FALSE(TIvpIcon::FindImage(result, Class::Size32, found));
}

TEST(IconMerge, DataThatIsNoIconComesBackAsItWas) {
  const Bytes base = readIcon("Base.ico");
  const Bytes garbage{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0};
  EXPECT_EQ(TIvpIcon::MergeOverlay(base, garbage), base);
  EXPECT_EQ(TIvpIcon::MergeOverlay(garbage, base), garbage);
  EXPECT_EQ(TIvpIcon::MergeOverlay({}, base), TIvcByteDynArray{});
}

TEST(IconMerge, ApplyOverlayMergesIntoTheIconsData) {
  auto icon = TIvpIcon::CreateFromBytes(readIcon("Base.ico"));
  const TIvpIcon badge(TIvcResourceModule::Program(), kOverlayResource);
  EXPECT_EQ(icon->ApplyOverlay(badge), "");
  EXPECT_EQ(icon->Data, TIvpIcon::MergeOverlay(readIcon("Base.ico"), overlay()));
  auto cursor = TIvpIcon::CreateFromBytes(readIcon("Cursor.ico"));
  EXPECT_THAT(cursor->ApplyOverlay(badge), HasSubstr("Not an icon"));
  EXPECT_EQ(cursor->Data, readIcon("Cursor.ico"));
}

// --- icons from resources

TEST(IconResources, AreFoundWithoutRegardToAsciiCase) {
  const TIvpIcon icon(TIvcResourceModule::Program(), "IVRA.presentationserver.COMMON.modified");
  EXPECT_EQ(icon.Data, overlay());
  EXPECT_THROW(TIvpIcon(TIvcResourceModule::Program(), "Ivra.PresentationServer.Common.Missing"), std::system_error);
  std::span<const std::uint8_t> data;
  EXPECT_FALSE(TryLoadResourceData(TIvcResourceModule::Program(), "Ivra.PresentationServer.Common.Modifie", data));
}

} // namespace
} // namespace Ivra
