/*
 * Puts the image classes into the metadata catalogue. RegisterMetadata of a class calls Describe
 * with that class as template argument and a bound helper from the unnamed namespace; the helper
 * receives the class's metadata object and adds the attributes, each a text name paired with a
 * member pointer. The IVRA_DEFINE_CLASS lines tie each class to its base and to the unit name they
 * share.
 */
#include "Frameworks/Presentation/Classes/Images.h"

#include "Frameworks/Presentation/Classes/Describe.h"

namespace Ivra {
namespace {
constexpr std::string_view kUnit = "Ivra.Presentation.Images";

using namespace PresentationDescribe;
using TRegister = TIvcMetadataClass::TRegisterMethod;

void imageAttributes(TIvcMetadataClass& cls) {
  // The text name and the member pointer are independent: renaming the C++ member leaves the
  // registered name as it was.
  Field(cls, "Data", &TIvpImage::Data);
  Field(cls, "Description", &TIvpImage::Description);
}

void listAttributes(TIvcMetadataClass& cls) {
  Field(cls, "ReadOnly", &TIvpImageList::ReadOnly);
}

// Both references are Required although both members start as null, so a new item must be given
// its list and its image. The kinds differ: the list is the OwnerSide, the image an OwnedPart.
void itemAttributes(TIvcMetadataClass& cls) {
  Reference(cls, "ImageList", &TIvpImageListItem::ImageList, TIvcReferenceKind::OwnerSide, Presence::Required);
  Reference(cls, "Image", &TIvpImageListItem::Image, TIvcReferenceKind::OwnedPart, Presence::Required);
  Field(cls, "Order", &TIvpImageListItem::Order);
}

void addAttributes(TIvcMetadataClass& cls) {
  Field(cls, "Data", &TIvpImageListItemAddEvent::Data);
}

void removeAttributes(TIvcMetadataClass& cls) {
  // The item is named as OwnerSide, the kind an item uses for its list, not as an OwnedPart.
  Reference(cls, "ImageListItem", &TIvpImageListItemRemoveEvent::ImageListItem, TIvcReferenceKind::OwnerSide,
            Presence::Required);
}

void previewAttributes(TIvcMetadataClass& cls) {
  // The same kind as in a list item: the command is declared the owner of the image it shows.
  Reference(cls, "Image", &TIvpImagePreview::Image, TIvcReferenceKind::OwnedPart, Presence::Required);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpImage, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpImageList, TIvpControl, kUnit);
IVRA_DEFINE_CLASS(TIvpImageListItem, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpImageListItemAddEvent, TIvpEvent, kUnit);
IVRA_DEFINE_CLASS(TIvpImageListItemRemoveEvent, TIvpEvent, kUnit);
IVRA_DEFINE_CLASS(TIvpImagePreview, TIvpObject, kUnit);

void TIvpImage::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpImage>(catalogue, TRegister::bind<&imageAttributes>());
}

void TIvpImageList::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpImageList>(catalogue, TRegister::bind<&listAttributes>());
}

void TIvpImageListItem::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpImageListItem>(catalogue, TRegister::bind<&itemAttributes>());
}

void TIvpImageListItemAddEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpImageListItemAddEvent>(catalogue, TRegister::bind<&addAttributes>());
}

void TIvpImageListItemRemoveEvent::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpImageListItemRemoveEvent>(catalogue, TRegister::bind<&removeAttributes>());
}

void TIvpImagePreview::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpImagePreview>(catalogue, TRegister::bind<&previewAttributes>());
}

} // namespace Ivra
