/*
 * Puts the layer's classes and editors into registries that the rest of the program looks things
 * up in; nothing is created or shown here. One function fills program-wide registries, the other
 * writes into the catalogue it is handed, so its caller decides which catalogue learns the
 * configuration classes.
 */
#include "Frameworks/PresentationServer/Registration.h"

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/PresentationServer/Classes/Configurations.h"
#include "Frameworks/PresentationServer/Classes/Editors.h"
#include "Frameworks/PresentationServer/Classes/ItemManager.h"
#include "Frameworks/PresentationServer/Classes/UnitListConfigurations.h"

namespace Ivra {

// Generated from the Resources folder.
void registerPresentationServerResources();

void registerPresentationServerModules() {
  registerPresentationServerResources();
  registerItemManagerContainers();
  registerServerEditors();
  TIvaClassIconIds::Register(&TIvsConfigurationObjectId::classRecord, kIvsConfigurationObjectIdIcon);
  // The stored view and the stored item list share one icon constant, so a new picture under it
  // changes both.
  TIvaClassIconIds::Register(&TIvsSoConfigurationUnitListView::classRecord, kIvsSoUnitListViewIcon);
  TIvaClassIconIds::Register(&TIvsSoConfigurationUnitList::classRecord, kIvsSoUnitListViewIcon);
}

void registerPresentationServerMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvsConfigurationObject::RegisterMetadata(catalogue);
  TIvsConfigurationObjectId::RegisterMetadata(catalogue);
  TIvsConfigurationExplorerBar::RegisterMetadata(catalogue);
  TIvsConfigurationExplorerBarItem::RegisterMetadata(catalogue);
  TIvsConfigurationNavigationBar::RegisterMetadata(catalogue);
  TIvsSoConfigurationUnitListView::RegisterMetadata(catalogue);
  TIvsSoConfigurationUnitList::RegisterMetadata(catalogue);
}

} // namespace Ivra
