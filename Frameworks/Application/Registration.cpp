#include "Frameworks/Application/Registration.h"

#include <mutex>

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Application/Classes/Folders.h"
#include "Frameworks/Application/Classes/Icons.h"
#include "Frameworks/Application/Classes/Images.h"
#include "Frameworks/Application/Classes/Messages.h"

namespace Ivra {

void registerApplicationResources();

void registerApplicationModules() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerApplicationResources();
    // The layer's own classes; the classes of later layers register theirs
    // from their layers' registrations.
    TIvaClassIconIds::Register(&TIvaDomainAssignment::classRecord, "Ivra.Application.DomainAssignment");
    TIvaClassIconIds::Register(&TIvaFolder::classRecord, "Ivra.Application.Folder");
    TIvaClassIconIds::Register(&TIvaImage::classRecord, "Ivra.Application.Image");
    TIvaClassIconIds::Register(&TIvaImageList::classRecord, "Ivra.Application.Image");
    TIvaClassIconIds::Register(&TIvaMessage::classRecord, "Ivra.Application.Message");

    TIvaClassManagementStrings::Register(&TIvaDomainObject::classRecord, "Add an item", "Delete the selected item",
                                         "Are you sure you want to delete the selected item?");
    TIvaClassManagementStrings::Register(&TIvaMessage::classRecord, "Add a message", "Delete the selected message",
                                         "Are you sure you want to delete the selected message?");
  });
}

void registerApplicationMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvaObject::RegisterMetadata(catalogue);
  TIvaDomainObject::RegisterMetadata(catalogue);
  TIvaBinaryObject::RegisterMetadata(catalogue);
  TIvaIcon::RegisterMetadata(catalogue);
}

} // namespace Ivra
