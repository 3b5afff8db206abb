/*
 * Describes two stored classes to the metadata catalogue, so that the store and the editors know
 * their attributes, captions and reference kinds. Each RegisterMetadata creates the metadata class
 * and names a callback that adds the attributes. The view class also names a callback that
 * completes new instances, because its grid is mandatory. The settings class only links a view and
 * a filter, and either may be absent.
 */
#include "Frameworks/PresentationServer/Classes/UnitListConfigurations.h"

#include <memory>

#include "Frameworks/Application/Classes/Filters.h"
#include "Frameworks/Application/Classes/Grids.h"
#include "Frameworks/Application/Classes/Support.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"

namespace Ivra {
namespace {

constexpr const char* ivraModule = "Ivra.PresentationServer.So.Configurations.UnitList";

void registerViewAttributes(TIvcMetadataClass& cls) {
  // Registered without the optional flag and as an owned part: a view must have a grid, and that
  // grid belongs to this view alone. initializeView keeps this rule for views made without one.
  TIvcMetadataObjectAttribute::Create(cls, "Grid",
                                      TIvcMetadataAttributeAccessorDirect::Create(&TIvsSoConfigurationUnitListView::Grid),
                                      &TIvaGrid::classRecord, TIvcReferenceKind::OwnedPart)
      .Caption = "Grid";
}

// A view stored from the user interface has no layout yet: it gets an empty
// grid over every domain object, which the user then narrows.
void initializeView(TObject* container, TObject* instance, std::uint8_t flag) {
  // Fetched before the flag is tested, so this lookup runs for every flag, while the grid is made
  // only for flag 1.
  TIvcStorageClient& client = ApplicationDetail::storageClient(container, ivraModule);
  if (flag != 1) return;
  auto* view = static_cast<TIvsSoConfigurationUnitListView*>(instance);
  auto grid = std::make_unique<TIvaGrid>(&TIvaDomainObject::classRecord, TIvpGridBehaviour::Table, "", "");
  // The view gets its pointer while the local owner still holds the grid. The store then takes the
  // grid over, and only after that is the view posted, so the update refers to a grid the store
  // already knows.
  view->Grid = grid.get();
  client.Insert(grid.release());
  client.Update(view);
}

void registerUnitListAttributes(TIvcMetadataClass& cls) {
  // Both references are optional links, so settings with neither are valid. A list shown from them
  // then chooses a view itself and applies no filter.
  TIvcMetadataObjectAttribute::Create(cls, "View",
                                      TIvcMetadataAttributeAccessorDirect::Create(&TIvsSoConfigurationUnitList::View),
                                      &TIvsSoConfigurationUnitListView::classRecord, TIvcReferenceKind::Link,
                                      ivcAttributeOptional)
      .Caption = "Item list view settings";
  TIvcMetadataObjectAttribute::Create(cls, "Filter",
                                      TIvcMetadataAttributeAccessorDirect::Create(&TIvsSoConfigurationUnitList::Filter),
                                      &TIvaFilter::classRecord, TIvcReferenceKind::Link, ivcAttributeOptional)
      .Caption = "Filter";
}

} // namespace

IVRA_DEFINE_CLASS(TIvsSoConfigurationUnitListView, TIvaDomainObject,
                  "Ivra.PresentationServer.So.Configurations.UnitList");
IVRA_DEFINE_CLASS(TIvsSoConfigurationUnitList, TIvsConfigurationObject,
                  "Ivra.PresentationServer.So.Configurations.UnitList");

void TIvsSoConfigurationUnitListView::DefaultCaption(std::string& caption) const { caption = "Item list view settings"; }

void TIvsSoConfigurationUnitListView::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  auto& cls = TIvcMetadataClass::Create<TIvsSoConfigurationUnitListView>(
      catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerViewAttributes>(), 0);
  cls.Caption = "Item list view settings";
  // Applies to instances the metadata creates; code that constructs a view directly has to set
  // Grid itself.
  cls.InitializeInstanceCallback = TIvcMetadataClass::TInitializeInstance::bind<&initializeView>();
}

void TIvsSoConfigurationUnitList::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvsSoConfigurationUnitList>(
      catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerUnitListAttributes>(), 0)
      .Caption = "Item list settings";
}

} // namespace Ivra
