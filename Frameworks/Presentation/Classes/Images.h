// Images (JPEG files) as model objects, the image-list control and its
// items, the events that carry the user's additions and removals, and the
// preview command.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Frameworks/Core/Data/Accessors.h"
#include "Frameworks/Presentation/Classes/Events.h"

namespace Ivra {

class TIvpImage : public TIvpObject {
  IVRA_CLASS(TIvpImage)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvcByteDynArray Data;  // a JPEG file
  std::string Description;
};

class TIvpImageList : public TIvpControl {
  IVRA_CLASS(TIvpImageList)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  bool ReadOnly = false;
};

// An item owns its image: the image goes with it.
class TIvpImageListItem : public TIvpObject {
  IVRA_CLASS(TIvpImageListItem)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpImageList* ImageList = nullptr;
  TIvpImage* Image = nullptr;
  std::int32_t Order = 0;
};

// The user added an image (its file's bytes) to the list that is the Sender.
class TIvpImageListItemAddEvent : public TIvpEvent {
  IVRA_CLASS(TIvpImageListItemAddEvent)

  TIvpImageListItemAddEvent() = default;
  TIvpImageListItemAddEvent(TIvpImageList* imageList, std::span<const std::uint8_t> data)
      : TIvpEvent(imageList), Data(data.begin(), data.end()) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvcByteDynArray Data;
};

// The user removed an item of the list that is the Sender.
class TIvpImageListItemRemoveEvent : public TIvpEvent {
  IVRA_CLASS(TIvpImageListItemRemoveEvent)

  TIvpImageListItemRemoveEvent() = default;
  TIvpImageListItemRemoveEvent(TIvpImageList* imageList, TIvpImageListItem* imageListItem)
      : TIvpEvent(imageList), ImageListItem(imageListItem) {}

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpImageListItem* ImageListItem = nullptr;
};

// A command: the renderer shows Image with the system's viewer.
class TIvpImagePreview : public TIvpObject {
  IVRA_CLASS(TIvpImagePreview)

  static void RegisterMetadata(TIvcMetadataCatalogue& catalogue);

  TIvpImage* Image = nullptr;
};

} // namespace Ivra
