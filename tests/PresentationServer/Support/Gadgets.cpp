/*
 * Gives tests a small class model and stored objects to show over it. describeGadgets has the
 * shape of the callback that FormFixture and DomainStore take, so it runs while the catalogue is
 * being built, before Prepare. The store helpers run later, against a client of the finished
 * store; they open no change block themselves, so the caller wraps them in one, for example with
 * DomainStore::change.
 */
#include "PresentationServer/Support/Gadgets.h"

#include "Frameworks/Application/Classes/Filters.h"
#include "Frameworks/Application/Classes/Grids.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/PresentationServer/Classes/UnitListConfigurations.h"
#include "PresentationServer/Support/FormFixture.h"

namespace Ivra::Testing {

IVRA_DEFINE_CLASS(GadgetFolder, TIvaDomainObject, "Ivra.Tests.PresentationServer.Gadgets");
IVRA_DEFINE_CLASS(Gadget, TIvaDomainObject, "Ivra.Tests.PresentationServer.Gadgets");
IVRA_DEFINE_CLASS(Widget, Gadget, "Ivra.Tests.PresentationServer.Gadgets");

namespace {

// Parent is optional because a top-level folder keeps it null.
void folderAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataObjectAttribute::Create(cls, "Parent", TIvcMetadataAttributeAccessorDirect::Create(&GadgetFolder::Parent),
                                      &GadgetFolder::classRecord, TIvcReferenceKind::OwnerSide, ivcAttributeOptional);
}

void gadgetAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataObjectAttribute::Create(cls, "Folder", TIvcMetadataAttributeAccessorDirect::Create(&Gadget::Folder),
                                      &GadgetFolder::classRecord, TIvcReferenceKind::OwnerSide, ivcAttributeOptional);
  TIvcMetadataAttribute::Create(cls, "Size", TIvcMetadataAttributeAccessorDirect::Create(&Gadget::Size),
                                &TIvcDataAccessorOrdinal32S::Instance);
}

// Widget adds no fields; Folder and Size are described on its base, Gadget.
void noAttributes(TIvcMetadataClass&) {}

} // namespace

void describeGadgets(TIvcMetadataCatalogue& catalogue) {
  using TRegister = TIvcMetadataClass::TRegisterMethod;
  // Passing this function to FormFixture replaces its default callback, so the layout
  // configurations have to be described here as well.
  describeLayoutConfigurations(catalogue);
  TIvcMetadataClass::Create<GadgetFolder>(catalogue, TRegister::bind<&folderAttributes>(), 0).Caption = "Folder";
  TIvcMetadataClass::Create<Gadget>(catalogue, TRegister::bind<&gadgetAttributes>(), 0).Caption = "Gadget";
  TIvcMetadataClass::Create<Widget>(catalogue, TRegister::bind<&noAttributes>(), 0).Caption = "Widget";
}

TIvsSoConfigurationUnitListView& storeView(TIvcStorageAbstractClient& client, std::string caption, TClass cls,
                                           std::string predicate) {
  // The grid goes in first because both the column and the view point to it.
  auto grid = std::make_unique<TIvaGrid>(cls, TIvpGridBehaviour::Table, "", std::move(predicate));
  TIvaGrid& made = *grid;
  client.Insert(grid.release());
  auto column = std::make_unique<TIvaGridColumn>(&made);
  column->ExpressionText = "$.[Caption]";
  client.Insert(column.release());
  auto view = TIvaDomainObject::Create<TIvsSoConfigurationUnitListView>();
  view->Caption = std::move(caption);
  view->Grid = &made;
  // Taken before release() empties the pointer; the returned reference then names the inserted
  // object.
  TIvsSoConfigurationUnitListView& result = *view;
  client.Insert(view.release());
  return result;
}

// The caller gets a reference only, since release() hands the filter over to the client.
TIvaFilter& storeFilter(TIvcStorageAbstractClient& client, std::string caption, TClass cls, std::string predicate) {
  auto filter = std::make_unique<TIvaFilter>(std::move(caption), cls, std::move(predicate));
  TIvaFilter& result = *filter;
  client.Insert(filter.release());
  return result;
}

} // namespace Ivra::Testing
