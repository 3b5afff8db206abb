// The icons manager on Qt's offscreen platform, over icon files made here.
#include <cstdint>
#include <optional>
#include <vector>

#include <QColor>
#include <QImage>
#include <QWidget>

#include <gmock/gmock.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Resources.h"
#include "Frameworks/Presentation/Classes/Icons.h"
#include "Frameworks/PresentationRendering/Media/Icons.h"
#include "Frameworks/PresentationRendering/Widgets/FormApplication.h"

namespace Ivra {
namespace {

// An icon resource of the program with 16, 24 and 32 pixel images.
constexpr std::string_view kResourceIcon = "Ivra.PresentationServer.Common.Modified";

struct Image {
  int side;
  QColor color;
};

// Icon files store numbers low byte first, whatever the machine's own order: 32 becomes the bytes
// 20 00 in hex.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// The low half goes first, so 40 becomes 28 00 00 00 in hex.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

// An .ico file of 32-bit images, each one opaque colour.
std::vector<std::uint8_t> iconFile(const std::vector<Image>& images) {
  // Each directory entry holds the size and place of its image, so entries and image bodies grow
  // side by side and are joined at the end.
  std::vector<std::uint8_t> directory, bodies;
  put16(directory, 0);
  put16(directory, 1);
  put16(directory, static_cast<std::uint16_t>(images.size()));
  // Bodies start after the 6-byte header and one 16-byte entry for each image: with three images,
  // at 6 + 48 = 54.
  const std::uint32_t firstOffset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const Image& image : images) {
    const auto side = static_cast<std::uint32_t>(image.side);
    // The mask has one bit for each pixel, and its rows are padded to a multiple of 4 bytes: 4
    // bytes for sides 16, 24 and 32, and 8 for side 48.
    const std::uint32_t maskRow = (side + 31) / 32 * 4;
    // Header, four bytes for each pixel, then the mask. For side 16 this is 40 + 1024 + 64 = 1128.
    const std::uint32_t size = 40 + side * side * 4 + maskRow * side;
    directory.push_back(static_cast<std::uint8_t>(side));
    directory.push_back(static_cast<std::uint8_t>(side));
    directory.push_back(0);
    directory.push_back(0);
    put16(directory, 1);
    put16(directory, 32);
    put32(directory, size);
    // This must be worked out before the body is appended, while bodies.size() still marks where
    // it starts. After a first image of side 16, the second of three starts at 54 + 1128 = 1182.
    put32(directory, firstOffset + static_cast<std::uint32_t>(bodies.size()));
    // Bitmap-info header: its height counts the mask too.
    put32(bodies, 40);
    put32(bodies, side);
    put32(bodies, side * 2);
    put16(bodies, 1);
    put16(bodies, 32);
    // The fields written so far take 16 bytes, and these six zeros take 24, which completes the 40
    // announced in the header's first field.
    for (int i = 0; i < 6; ++i) put32(bodies, 0);
    // Pixels are stored blue, green, red, alpha. Bitmap rows run from the bottom up, which makes
    // no difference for an image of one colour.
    for (std::uint32_t i = 0; i < side * side; ++i) {
      bodies.push_back(static_cast<std::uint8_t>(image.color.blue()));
      bodies.push_back(static_cast<std::uint8_t>(image.color.green()));
      bodies.push_back(static_cast<std::uint8_t>(image.color.red()));
      bodies.push_back(0xFF);
    }
    // A zero mask bit means the pixel is drawn, so the whole image stays opaque.
    bodies.insert(bodies.end(), maskRow * side, 0);
  }
  directory.insert(directory.end(), bodies.begin(), bodies.end());
  return directory;
}

const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255), yellow(255, 255, 0), gray(128, 128, 128);

// Each size has its own colour, so one pixel tells which image was picked. The argument changes
// the 16-pixel image alone: an icon made with gray is still green at 24 and blue at 32.
std::vector<std::uint8_t> threeSizes(QColor small = red) {
  return iconFile({{16, small}, {24, green}, {32, blue}});
}

TIvpIcon icon(std::vector<std::uint8_t> data) {
  TIvpIcon result;
  result.Data = std::move(data);
  return result;
}

// The middle pixel is enough because the images have one colour, and it lies away from edges that
// scaling might blend.
QColor centre(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage();
  return QColor(image.pixel(image.width() / 2, image.height() / 2));
}

// The main window is never started here (its start event is never let
// run), so it neither reads nor writes the registry.
class IconsManager : public testing::Test {
protected:
  // Each test gets a new main form, and the manager goes away with the form, so indices start at 0
  // in every test.
  TIvrFormApplication mainForm;
  TIvrIconsManager& manager() { return TIvrIconsManager::Instance(); }
};

TEST(IconsManagerOwner, IsTheMainFormWhichMustExistAndTakesTheManagerAlong) {
  QWidget other;
  EXPECT_THROW((void)TIvrIconsManager::Instance(), EAssertionFailed) << "another window is no main form";
  // The form is on the heap so that the test can destroy it halfway and look at what is left.
  auto form = std::make_unique<TIvrFormApplication>();
  TIvrIconsManager& manager = TIvrIconsManager::Instance();
  // As the form's child, the manager is deleted by Qt together with the form.
  EXPECT_EQ(manager.parent(), form.get());
  EXPECT_EQ(&TIvrIconsManager::Instance(), &manager);
  form.reset();
  // Peek answers null when there is no manager, while Instance asserts when there is no main form
  // to own one.
  EXPECT_EQ(TIvrIconsManager::Peek(), nullptr);
  EXPECT_THROW((void)TIvrIconsManager::Instance(), EAssertionFailed);
}

TEST_F(IconsManager, AnIconHasOneIndexInEveryListWithTheImageOfThatSize) {
  const TIvpIcon first = icon(threeSizes());
  ASSERT_EQ(manager().IconIndex(&first), 0);
  for (const auto& [size, color] : {std::pair{TIvrIconSize::Small, red}, std::pair{TIvrIconSize::Medium, green},
                                    std::pair{TIvrIconSize::Large, blue}}) {
    const TIvrImageList& list = manager().ImageList(size);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Image(0).size(), QSize(IconSide(size), IconSide(size)));
    EXPECT_EQ(centre(list.Image(0)), color) << IconSide(size);
    EXPECT_EQ(centre(manager().IconBitmap(size, &first)), color) << IconSide(size);
  }
  // An image of another size than 16 stands for the small list, scaled.
  const TIvpIcon large = icon(iconFile({{48, yellow}, {24, green}, {32, blue}}));
  ASSERT_EQ(manager().IconIndex(&large), 1);
  EXPECT_EQ(manager().ImageList(TIvrIconSize::Small).Image(1).size(), QSize(16, 16));
  // Yellow occurs only in the 48-pixel image, so the small list's picture was scaled from that one
  // and not from the 24 or 32 pixel image.
  EXPECT_EQ(centre(manager().ImageList(TIvrIconSize::Small).Image(1)), yellow);
}

TEST_F(IconsManager, IconsAreToldApartByTheirBytesNotByTheirObjects) {
  const TIvpIcon one = icon(threeSizes()), same = icon(threeSizes()), other = icon(threeSizes(gray));
  EXPECT_EQ(manager().IconIndex(&one), 0);
  EXPECT_EQ(manager().IconIndex(&same), 0);
  EXPECT_EQ(manager().IconIndex(&other), 1);
  EXPECT_EQ(manager().Count(), 2);

  // An icon freed and another made in its very place, with other bytes.
  std::optional<TIvpIcon> slot(icon(iconFile({{16, yellow}, {24, yellow}, {32, yellow}})));
  const TIvpIcon* address = &*slot;
  EXPECT_EQ(manager().IconIndex(address), 2);
  // An optional keeps its value inside itself, so emplace destroys the old icon and builds the new
  // one at the same address. A cache keyed by address would answer 2 again.
  slot.emplace(icon(iconFile({{16, blue}, {24, blue}, {32, blue}})));
  ASSERT_EQ(&*slot, address);
  EXPECT_EQ(manager().IconIndex(&*slot), 3);
  EXPECT_EQ(centre(manager().IconBitmap(TIvrIconSize::Small, &*slot)), blue);

  // The cached bytes are the manager's own copy.
  const std::vector<std::uint8_t> bytes = slot->Data;
  slot.reset();
  const TIvpIcon again = icon(bytes);
  // This icon has the bytes of the one just destroyed, so the manager finds the entry it already
  // has. The check on data() shows that the span does not point into the icon passed in.
  const std::span<const std::uint8_t> stream = manager().IconStream(&again);
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), bytes.begin(), bytes.end()));
  EXPECT_NE(stream.data(), again.Data.data());
}

TEST_F(IconsManager, IconsWithoutEverySizeAreNeverAdded) {
  std::vector<std::uint8_t> notAnIcon = threeSizes();
  notAnIcon[2] = 2;  // the type of a cursor file
  std::vector<std::uint8_t> cut = threeSizes();
  // The 32-pixel image comes last and ends in a 128-byte mask, so the cut takes only part of that
  // mask. All pixels are still there, yet the file is shorter than its directory says.
  cut.resize(cut.size() - 100);
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"no 24-pixel image", iconFile({{16, red}, {32, blue}})},
      {"no small image", iconFile({{24, green}, {32, blue}})},
      {"not an icon", notAnIcon},
      {"cut short", cut},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    const TIvpIcon unusable = icon(c.data);
    EXPECT_EQ(manager().IconIndex(&unusable), -1) << c.name;
    EXPECT_TRUE(manager().IconBitmap(TIvrIconSize::Large, &unusable).isNull()) << c.name;
    EXPECT_TRUE(manager().IconStream(&unusable).empty()) << c.name;
  }
  EXPECT_EQ(manager().IconIndex(nullptr), -1);
  EXPECT_EQ(manager().Count(), 0);
  // The lists are checked one by one because an icon lacking one size may have good images for the
  // others. Adding just those would put the lists out of step and break the shared index.
  for (std::size_t size = 0; size < kIvrIconSizeCount; ++size)
    EXPECT_EQ(manager().ImageList(static_cast<TIvrIconSize>(size)).Count(), 0);
}

TEST_F(IconsManager, ResourceIconsAreFoundByNameAndNeverShareWithModelIcons) {
  EXPECT_EQ(manager().ResourceIndex(kResourceIcon), 0);
  // Resource names are matched without regard to case, so this spelling finds the first entry and
  // adds none.
  EXPECT_EQ(manager().ResourceIndex("ivra.presentationserver.common.modified"), 0);
  EXPECT_EQ(manager().ResourceBitmap(TIvrIconSize::Medium, kResourceIcon).size(), QSize(24, 24));
  EXPECT_EQ(manager().ResourceIndex("Ivra.NoSuchIcon"), -1);
  EXPECT_TRUE(manager().ResourceBitmap(TIvrIconSize::Small, "").isNull());

  // This model icon is loaded from the same resource, yet it gets an index of its own.
  const TIvpIcon copy(TIvcResourceModule::Program(), kResourceIcon);
  EXPECT_EQ(manager().IconIndex(&copy), 1);
  EXPECT_EQ(manager().Count(), 2);
}

TEST_F(IconsManager, ClearingStartsAgainAtZeroWhileImagesHandedOutLiveOn) {
  const TIvpIcon first = icon(threeSizes()), second = icon(threeSizes(gray));
  ASSERT_EQ(manager().IconIndex(&first), 0);
  ASSERT_EQ(manager().IconIndex(&second), 1);
  QPixmap shown = manager().IconBitmap(TIvrIconSize::Large, &second);
  // QPixmap shares its data between copies, and isDetached() is true only for the sole holder.
  // False here means that the list still holds the same image.
  EXPECT_FALSE(shown.isDetached()) << "the list and the control should share one image";

  manager().Clear();
  EXPECT_EQ(manager().Count(), 0);
  EXPECT_EQ(manager().ImageList(TIvrIconSize::Large).Count(), 0);
  // The control is now the image's last user.
  EXPECT_TRUE(shown.isDetached());
  // The gray icon differs from the first only at 16 pixels, so its large image is blue. It stays
  // readable although the list has let go of it.
  EXPECT_EQ(centre(shown), blue);
  // This icon had index 1 before the clearing. An index kept from before Clear() may therefore
  // name another icon or none, and has to be asked for again.
  EXPECT_EQ(manager().IconIndex(&second), 0);
  EXPECT_EQ(centre(manager().IconBitmap(TIvrIconSize::Small, &second)), gray);
}

} // namespace
} // namespace Ivra
