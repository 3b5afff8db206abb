/*
 * Turns icons, given by resource name or as model objects, into pixmaps that share one index
 * across three lists, one list per size. Each query first goes through objectItem or resourceItem,
 * which look for the same bytes with find and call add only when find has no match. The cache
 * items, the content hashes and the three lists grow together in add and are emptied together in
 * Clear, so an index means the same icon in all of them.
 */
#include "Frameworks/PresentationRendering/Media/Icons.h"

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QByteArrayView>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Resources.h"
#include "Frameworks/Presentation/Classes/Icons.h"
#include "Frameworks/PresentationRendering/Widgets/FormApplication.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.PresentationRendering.Media.Icons";

// A QPointer turns null when the main window deletes the manager, so Peek then answers null and
// Instance makes a new one.
QPointer<TIvrIconsManager> instance;

// The program's main window: the first main-window base among the windows.
QWidget* mainForm() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (dynamic_cast<TIvrFormApplication*>(window)) return window;
  return nullptr;
}

// Only narrows the search: different bytes may share a hash, so find compares the bytes themselves
// as well.
std::size_t hashOf(std::span<const std::uint8_t> bytes) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The sizes are compared first because std::equal is given no end for b and would read past a
// shorter one.
bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The icon's best image of the size class, at the list's side: null when
// the icon has none or it does not decode. An image of another size than
// the list's (a 48-pixel one for the 16-pixel list) is scaled.
QPixmap decode(std::span<const std::uint8_t> icon, TIvrIconSize size) {
  // The cast needs both enums to give the same number to the same size class.
  const auto sizeClass = static_cast<TIvpIconSizeClass>(size);
  TIvpIconEntry entry;
  if (!TIvpIcon::FindImage(icon, sizeClass, entry)) return {};
  TIvcByteDynArray single;
  TIvpIcon::ExtractImage(icon, sizeClass, single);
  // Naming the format keeps Qt from guessing it, and with a single image inside, Qt has no other
  // size to pick.
  QImage image = QImage::fromData(
      QByteArrayView(reinterpret_cast<const char*>(single.data()), static_cast<qsizetype>(single.size())), "ICO");
  if (image.isNull()) return {};
  const int side = IconSide(size);
  if (image.width() != side || image.height() != side)
    image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return QPixmap::fromImage(image);
}

} // namespace

// An index of -1, the answer for an unusable icon, gives a null pixmap here.
QPixmap TIvrImageList::Image(std::int32_t index) const {
  return index >= 0 && index < Count() ? images_[index] : QPixmap();
}

// An index out of range is moved to the nearest end: in a list of 3, -5 inserts at 0 and 9 appends
// at 3. Inserting before the end shifts the later images; add passes the current count, so it
// appends.
void TIvrImageList::Insert(std::int32_t index, const QPixmap& image) {
  images_.insert(std::clamp<qsizetype>(index, 0, images_.size()), image);
}

// ---------------------------------------------------------------------------

TIvrIconsManager& TIvrIconsManager::Instance() {
  if (!instance) {
    QWidget* owner = mainForm();
    IVC_ASSERT_MSG(owner, "The icons manager needs the main form");
    // The main form owns it, as a child object.
    instance = new TIvrIconsManager(owner);
  }
  return *instance;
}

TIvrIconsManager* TIvrIconsManager::Peek() noexcept {
  return instance.data();
}

TIvrIconsManager::TIvrIconsManager(QWidget* owner) : QObject(owner) {
  cacheItems_.Init(64, 2, 2, 1);
}

TIvrIconsManager::~TIvrIconsManager() {
  Clear();
}

const TIvrImageList& TIvrIconsManager::ImageList(TIvrIconSize size) const {
  // The enum's value is the position in the array, so imageLists_ must stay in the order Small,
  // Medium, Large.
  return imageLists_[static_cast<std::size_t>(size)];
}

// Both maps hold positions in cacheItems_, so they must go with it. An index handed out earlier
// may mean another icon afterwards.
void TIvrIconsManager::Clear() {
  cacheItems_.Init(64, 2, 2, 1);
  byContent_.clear();
  byName_.clear();
  for (TIvrImageList& list : imageLists_) list.Clear();
}

const TIvrIconsManager::TIconCacheItem* TIvrIconsManager::find(TIconCacheItem::TKind kind,
                                                             std::span<const std::uint8_t> bytes) const {
  const auto [first, last] = byContent_.equal_range(hashOf(bytes));
  for (auto it = first; it != last; ++it) {
    const TIconCacheItem& item = cacheItems_[it->second];
    // Comparing the kind keeps a resource and a model icon with equal bytes apart.
    if (item.Kind == kind && sameBytes(item.Bytes(), bytes)) return &item;
  }
  return nullptr;
}

// Every image is decoded before anything is added, so that an icon missing
// one size (or with one that does not decode) leaves no trace.
const TIvrIconsManager::TIconCacheItem* TIvrIconsManager::add(TIconCacheItem::TKind kind, std::string_view name,
                                                            std::span<const std::uint8_t> bytes) {
  std::array<QPixmap, kIvrIconSizeCount> images;
  for (std::size_t size = 0; size < kIvrIconSizeCount; ++size) {
    images[size] = decode(bytes, static_cast<TIvrIconSize>(size));
    // An icon with 16 and 32 pixel images but no 24 stops here on the second round.
    if (images[size].isNull()) return nullptr;
  }
  TIconCacheItem item;
  item.Kind = kind;
  // Taken before the item is added: with 5 items cached the new one gets 5, and Count - 1 below is
  // 5 again.
  item.Index = cacheItems_.Count;
  if (kind == TIconCacheItem::TKind::Resource) {
    item.Name = name;
    item.Resource = bytes;
  } else {
    // A model icon can be freed while its item stays cached, so its bytes are copied; a resource's
    // bytes are only referred to.
    item.Copy.assign(bytes.begin(), bytes.end());
  }
  cacheItems_.Add(std::move(item));
  const std::int32_t index = cacheItems_.Count - 1;
  byContent_.emplace(hashOf(bytes), index);
  for (std::size_t size = 0; size < kIvrIconSizeCount; ++size) imageLists_[size].Insert(index, images[size]);
  return &cacheItems_[index];
}

// An icon that fails to decode is not remembered, so each request for it tries again.
const TIvrIconsManager::TIconCacheItem* TIvrIconsManager::objectItem(const TIvpIcon* icon) {
  if (!icon || icon->Data.empty()) return nullptr;
  if (const TIconCacheItem* item = find(TIconCacheItem::TKind::Object, icon->Data)) return item;
  return add(TIconCacheItem::TKind::Object, {}, icon->Data);
}

const TIvrIconsManager::TIconCacheItem* TIvrIconsManager::resourceItem(std::string_view resourceName) {
  if (resourceName.empty()) return nullptr;
  const std::string name(resourceName);
  // A known name skips both the loading and the hashing of the resource.
  if (const auto known = byName_.find(name); known != byName_.end()) return &cacheItems_[known->second];
  std::span<const std::uint8_t> bytes;
  if (!TryLoadResourceData(TIvcResourceModule::Program(), resourceName, bytes)) return nullptr;
  // Another spelling of a name already asked for finds the same bytes.
  const TIconCacheItem* item = find(TIconCacheItem::TKind::Resource, bytes);
  if (!item) item = add(TIconCacheItem::TKind::Resource, resourceName, bytes);
  // Several names may lead to one index. A name that failed is not recorded and is looked up
  // afresh next time.
  if (item) byName_.emplace(name, item->Index);
  return item;
}

std::int32_t TIvrIconsManager::IconIndex(const TIvpIcon* icon) {
  const TIconCacheItem* item = objectItem(icon);
  return item ? item->Index : -1;
}

std::int32_t TIvrIconsManager::ResourceIndex(std::string_view resourceName) {
  const TIconCacheItem* item = resourceItem(resourceName);
  return item ? item->Index : -1;
}

// The span covers the cached copy, not the icon's own Data, so it does not depend on the icon
// staying alive.
std::span<const std::uint8_t> TIvrIconsManager::IconStream(const TIvpIcon* icon) {
  const TIconCacheItem* item = objectItem(icon);
  return item ? item->Bytes() : std::span<const std::uint8_t>();
}

// The first request for a new icon decodes all three sizes, whichever one is asked for.
QPixmap TIvrIconsManager::IconBitmap(TIvrIconSize size, const TIvpIcon* icon) {
  const TIconCacheItem* item = objectItem(icon);
  return item ? ImageList(size).Image(item->Index) : QPixmap();
}

QPixmap TIvrIconsManager::ResourceBitmap(TIvrIconSize size, std::string_view resourceName) {
  const TIconCacheItem* item = resourceItem(resourceName);
  return item ? ImageList(size).Image(item->Index) : QPixmap();
}

} // namespace Ivra
