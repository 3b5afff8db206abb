#include "Frameworks/PresentationServer/Registration.h"

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "Frameworks/PresentationServer/Classes/Editors.h"
#include "Frameworks/PresentationServer/Classes/ItemManager.h"

namespace Ivra {

// Generated from the Resources folder.
void registerPresentationServerResources();

void registerPresentationServerModules() {
  registerPresentationServerResources();
  registerItemManagerContainers();
  registerServerEditors();
  TIvaClassIconIds::Register(&TIvsConfigurationObjectId::classRecord, kIvsConfigurationObjectIdIcon);
}

void registerPresentationServerMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvsConfigurationObject::RegisterMetadata(catalogue);
  TIvsConfigurationObjectId::RegisterMetadata(catalogue);
  TIvsConfigurationExplorerBar::RegisterMetadata(catalogue);
  TIvsConfigurationExplorerBarItem::RegisterMetadata(catalogue);
  TIvsConfigurationNavigationBar::RegisterMetadata(catalogue);
}

} // namespace Ivra
