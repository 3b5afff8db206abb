// Icons as images for the controls. An icon comes from a resource of the
// program (by name: fixed icons such as the static text's severity marks)
// or from a TIvpIcon of the presentation store (its Data, a whole .ico
// file). Each distinct icon is decoded once into three image lists (16, 24
// and 32 pixels) under one index, so that controls of every size refer to
// it by the same number.
//
// Icons are told apart by their bytes, never by the address of the object
// that brought them: a model icon freed and another made in its place must
// not show the old picture. Two model icons with the same bytes share one
// index; a resource icon and a model icon never do.
//
// The images handed out are Qt's shared pixmaps: a control that keeps one
// keeps it alive after the manager is cleared, and the picture goes with
// its last user.
//
// One manager per process, a child of the program's main window (made on
// first use, gone with that window). Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QList>
#include <QObject>
#include <QPixmap>

#include "Frameworks/Core/Containers/Definitions.h"

class QWidget;

namespace Ivra {

class TIvpIcon;

// The size classes of the image lists.
enum class TIvrIconSize : std::uint8_t { Small = 0, Medium = 1, Large = 2 };
inline constexpr std::size_t kIvrIconSizeCount = 3;

[[nodiscard]] constexpr int IconSide(TIvrIconSize size) noexcept {
  return size == TIvrIconSize::Small ? 16 : size == TIvrIconSize::Medium ? 24 : 32;
}

// Images of one size, by index.
class TIvrImageList {
public:
  explicit TIvrImageList(int side) : side_(side) {}

  [[nodiscard]] int Side() const noexcept { return side_; }
  [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(images_.size()); }
  // A null pixmap outside 0..Count-1.
  [[nodiscard]] QPixmap Image(std::int32_t index) const;
  void Insert(std::int32_t index, const QPixmap& image);
  void Clear() { images_.clear(); }

private:
  int side_;
  QList<QPixmap> images_;
};

class TIvrIconsManager : public QObject {
public:
  // One distinct icon; its position in the cache is its image index.
  struct TIconCacheItem {
    enum class TKind : std::uint8_t { Resource, Object };
    TKind Kind = TKind::Object;
    std::string Name;                        // Resource: the name it was first asked by
    std::span<const std::uint8_t> Resource;  // Resource: the program's bytes
    std::vector<std::uint8_t> Copy;          // Object: a copy of the icon's bytes
    std::int32_t Index = -1;

    [[nodiscard]] std::span<const std::uint8_t> Bytes() const noexcept {
      return Kind == TKind::Resource ? Resource : std::span<const std::uint8_t>(Copy);
    }
  };

  // The one manager, made on first use as a child of the main form (the
  // program's main window, a TIvrFormApplication), which must exist.
  [[nodiscard]] static TIvrIconsManager& Instance();
  // The manager when it exists.
  [[nodiscard]] static TIvrIconsManager* Peek() noexcept;

  [[nodiscard]] const TIvrImageList& ImageList(TIvrIconSize size) const;
  [[nodiscard]] std::int32_t Count() const noexcept { return cacheItems_.Count; }

  // The icon's index in every image list, added when new: -1 for no icon,
  // and for an icon without an image of each size class (or one that does
  // not decode).
  [[nodiscard]] std::int32_t IconIndex(const TIvpIcon* icon);
  [[nodiscard]] std::int32_t ResourceIndex(std::string_view resourceName);
  // The icon's bytes as cached (valid until Clear); empty when it is not usable.
  [[nodiscard]] std::span<const std::uint8_t> IconStream(const TIvpIcon* icon);
  // The icon's image of that size; null for no icon, an empty name or an
  // icon that is not usable.
  [[nodiscard]] QPixmap IconBitmap(TIvrIconSize size, const TIvpIcon* icon);
  [[nodiscard]] QPixmap ResourceBitmap(TIvrIconSize size, std::string_view resourceName);

  // Forgets every icon: the lists are emptied and the next icon is index 0.
  void Clear();

private:
  explicit TIvrIconsManager(QWidget* owner);
  ~TIvrIconsManager() override;

  const TIconCacheItem* find(TIconCacheItem::TKind kind, std::span<const std::uint8_t> bytes) const;
  const TIconCacheItem* add(TIconCacheItem::TKind kind, std::string_view name, std::span<const std::uint8_t> bytes);
  const TIconCacheItem* objectItem(const TIvpIcon* icon);
  const TIconCacheItem* resourceItem(std::string_view resourceName);

  std::array<TIvrImageList, kIvrIconSizeCount> imageLists_{TIvrImageList(16), TIvrImageList(24), TIvrImageList(32)};
  TIvcGrowArray<TIconCacheItem> cacheItems_;
  // Items by a hash of their bytes, and resource items by the name asked.
  std::unordered_multimap<std::size_t, std::int32_t> byContent_;
  std::unordered_map<std::string, std::int32_t> byName_;
};

} // namespace Ivra
