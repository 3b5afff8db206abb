/*
 * Describes references and their items to the metadata catalogue and runs the lookup editor that
 * lists them. Registration attaches caption checks that query the storage client for a clash. The
 * editor's path starts in Create: bind works out which class to watch and parses the filter of a
 * dynamic reference, then fill enumerates that class and keeps what Accepts lets through. Later
 * monitor events go through the same Accepts test, so the first fill and the updates agree. The
 * monitor, the parsed predicate and the subscription belong to one binding, so unbind has to run
 * before another reference is bound.
 */
#include "Frameworks/Application/Classes/Catalogs.h"

#include <fmt/format.h>

#include "Frameworks/Application/Classes/Filters.h"
#include "Frameworks/Application/Classes/Support.h"
#include "Frameworks/Core/Containers/Info.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Scripting/Builders.h"
#include "Frameworks/Core/Scripting/Parsers/Parser.h"
#include "Frameworks/Core/Scripting/Predicates.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Application.Catalogs";

// Queries with TIvaCatalog's record, not the instance's own class, so a clash reads "Reference
// with specified caption already exists" for a static and a dynamic reference alike.
void validateCatalogCaption(TObject* container, TObject* instance, std::string& message) {
  static_cast<TIvaCatalog*>(instance)->ValidateCaptionUnique(ApplicationDetail::storageClient(container, ivraModule),
                                                             &TIvaCatalog::classRecord, message);
}

void validateItemCaption(TObject* container, TObject* instance, std::string& message) {
  auto* item = static_cast<TIvaCatalogStaticItem*>(instance);
  // Narrows the uniqueness query to items of the same reference: "Red" may stand in two
  // references, but a second "Red" in one of them is refused. The local pointer keeps the
  // predicate alive during the call below.
  const IntrusivePtr<TIvcScriptPredicate> sameCatalog =
      TIvcScriptExpressionBuilder::Instance().Attribute("Catalog").EqualsInstance(item->Catalog);
  item->ValidateCaptionUnique(ApplicationDetail::storageClient(container, ivraModule),
                              &TIvaCatalogStaticItem::classRecord, message, sameCatalog.get());
}

void registerCatalogAttributes(TIvcMetadataClass& cls) {
  // The "Caption" attribute is created by TIvaDomainObject's registration; here it only gains a
  // further check for references.
  TIvcMetadataAttributeValidation::Create(cls.GetAttributeByName("Caption"), cls,
                                          TIvcMetadataAttributeValidation::TValidator::bind<&validateCatalogCaption>());
}

void registerDynamicAttributes(TIvcMetadataClass& cls) {
  // Optional because a dynamic reference without a filter lists all objects of its ItemClass.
  TIvcMetadataObjectAttribute::Create(cls, "Filter", TIvcMetadataAttributeAccessorDirect::Create(&TIvaCatalogDynamic::Filter),
                                      &TIvaFilter::classRecord, TIvcReferenceKind::Reference, ivcAttributeOptional)
      .Caption = "Filter";
  TIvcMetadataAttribute::Create(cls, "ItemClass", TIvcMetadataAttributeAccessorDirect::Create(&TIvaCatalogDynamic::ItemClass),
                                &TIvcDataAccessorInstanceClass::Instance, 0,
                                std::make_unique<TIvcMetadataAttributeVisualizerInstanceClass>())
      .Caption = "Item's class";
}

void registerItemAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttributeValidation::Create(cls.GetAttributeByName("Caption"), cls,
                                          TIvcMetadataAttributeValidation::TValidator::bind<&validateItemCaption>());
  TIvcMetadataObjectAttribute::Create(cls, "Catalog",
                                      TIvcMetadataAttributeAccessorDirect::Create(&TIvaCatalogStaticItem::Catalog),
                                      &TIvaCatalogStatic::classRecord, TIvcReferenceKind::OwnerSide)
      .Caption = "Static reference";
}

} // namespace

IVRA_DEFINE_CLASS(TIvaCatalog, TIvaDomainObject, "Ivra.Application.Catalogs");
IVRA_DEFINE_CLASS(TIvaCatalogDynamic, TIvaCatalog, "Ivra.Application.Catalogs");
IVRA_DEFINE_CLASS(TIvaCatalogStatic, TIvaCatalog, "Ivra.Application.Catalogs");
IVRA_DEFINE_CLASS(TIvaCatalogUserDomains, TIvaCatalogStatic, "Ivra.Application.Catalogs");
IVRA_DEFINE_CLASS(TIvaCatalogStaticItem, TIvaDomainObject, "Ivra.Application.Catalogs");
IVRA_DEFINE_CLASS(TIvaEditorCatalog, TIvcEditorLookup, "Ivra.Application.Catalogs");

void TIvaCatalog::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvaCatalog>(catalogue,
                                         TIvcMetadataClass::TRegisterMethod::bind<&registerCatalogAttributes>(),
                                         ivcClassOption1)
      .Caption = "Reference";
}

void TIvaCatalogDynamic::DefaultCaption(std::string& caption) const { caption = "Dynamic reference"; }

void TIvaCatalogDynamic::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvaCatalogDynamic>(
      catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerDynamicAttributes>(), 0)
      .Caption = "Dynamic reference";
}

void TIvaCatalogStatic::DefaultCaption(std::string& caption) const { caption = "Static reference"; }

void TIvaCatalogStatic::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  // The empty method adds no attributes: a static reference holds no list of its own, and its
  // items point to it through their "Catalog".
  TIvcMetadataClass::Create<TIvaCatalogStatic>(catalogue, {}, 0).Caption = "Static reference";
}

// The class has no DefaultCaption of its own, so a new instance made without a caption is named
// "Static reference", not "User domains".
void TIvaCatalogUserDomains::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvaCatalogUserDomains>(catalogue, {}, 0).Caption = "User domains";
}

void TIvaCatalogStaticItem::DefaultCaption(std::string& caption) const { caption = "Static reference item"; }

void TIvaCatalogStaticItem::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvaCatalogStaticItem>(
      catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerItemAttributes>(), 0)
      .Caption = "Static reference item";
}

// ---------------------------------------------------------------- TIvaEditorCatalog

TIvaEditorCatalog::TIvaEditorCatalog(TObject* client, bool allowEmpty, TIvaCatalog* catalog, TObject* instance)
    : TIvcEditorLookup(0, client, instance, false), AllowEmpty(allowEmpty), catalog_(catalog) {
  // Entries are keyed by the listed object itself, with null for the empty choice. The constructor
  // neither binds nor fills.
  KeyKind = TIvcEditorLookupKeyKind::Object;
}

TIvaEditorCatalog::~TIvaEditorCatalog() { unbind(); }

// Prepares everything Accepts and fill depend on. It expects the previous binding to be gone,
// since it sets up the monitor and the subscription anew.
void TIvaEditorCatalog::bind() {
  predicate_.reset();
  filterClass_ = nullptr;
  refuseAll_ = false;
  if (!catalog_ || !Container()) return;
  // The default suits a static reference: all static items are watched, and Accepts picks those
  // whose Catalog is this one.
  TClass monitored = &TIvaCatalogStaticItem::classRecord;
  if (auto* dynamic = dynamic_cast<TIvaCatalogDynamic*>(catalog_)) {
    // May be null while no class is chosen; then no monitor is set up below and there is nothing
    // to enumerate.
    monitored = dynamic->ItemClass;
    if (TIvaFilter* filter = dynamic->Filter) {
      filterClass_ = filter->TargetClass;
      try {
        // A filter without a target class gives the parser nothing to resolve names against, so it
        // refuses every object, just as a text that does not parse does.
        if (filterClass_)
          predicate_ = TIvcScriptParser::ParsePredicate(filter->PredicateText, filterClass_, false, nullptr, Container());
        else
          refuseAll_ = true;
      } catch (const EIvcScriptParser& error) {
        // Swallowing the parse error keeps the editor usable: it opens without items, and the log
        // tells why.
        refuseAll_ = true;
        TIvcLog::Instance().WriteWarning(fmt::format("Reference \"{}\" lists nothing: its filter does not parse: {}",
                                                     catalog_->Caption, error.what()));
      }
    }
  }
  if (monitored) {
    monitor_.Init(Container(), monitored, ivcSourceOwnClient | ivcSourceOtherClients);
    monitor_.SetOnCreated(TIvcInstanceMonitor::TInstanceEvent::bind<&TIvaEditorCatalog::created>(this));
    monitor_.SetOnChanged(TIvcInstanceMonitor::TChangeEvent::bind<&TIvaEditorCatalog::changed>(this));
    monitor_.SetOnDestroyed(TIvcInstanceMonitor::TInstanceEvent::bind<&TIvaEditorCatalog::destroyed>(this));
  }
  // catalog_ is a plain pointer that does not keep the reference alive, so this notice is what
  // makes the editor let go of it in time.
  TIvcSubscriptionBuilder::ForInstance(catalog_)
      .On(Container())
      .When(TIvcInstanceState::ivcInstanceDestroyed)
      .Subscribe(TIvcNotificationHandler::bind<&TIvaEditorCatalog::catalogDestroyed>(this), catalogSubscription_);
}

// Detach and later the destructor both come here, so a second run meets an already finalized
// monitor and an empty subscription id.
void TIvaEditorCatalog::unbind() {
  monitor_.Finalize();
  // fill takes a null Info as "nothing to enumerate", so a reference bound without a monitor does
  // not list objects of the previous one.
  monitor_.Info = nullptr;
  if (Container()) TIvcSubscriptionId::Unsubscribe(catalogSubscription_, Container());
  catalogSubscription_ = {};
  predicate_.reset();
}

// Decides by owner for a static reference, and by class, then filter, for a dynamic one. With
// ItemClass A and a filter on B, a descendant of A, a plain A is watched but refused, and a B goes
// on to the predicate.
bool TIvaEditorCatalog::Accepts(TObject* object) const {
  if (!object || !catalog_) return false;
  // Static items can themselves be the ItemClass of a dynamic reference; they then skip this owner
  // test and are judged like other objects.
  if (const auto* item = dynamic_cast<const TIvaCatalogStaticItem*>(object);
      item && !catalog_->inheritsFrom(&TIvaCatalogDynamic::classRecord))
    return item->Catalog == catalog_;
  const auto* dynamic = dynamic_cast<const TIvaCatalogDynamic*>(catalog_);
  if (!dynamic || !dynamic->ItemClass || !object->inheritsFrom(dynamic->ItemClass)) return false;
  if (!dynamic->Filter) return true;
  // Has to precede the class test below: when the filter had no target class, bind left
  // filterClass_ null and set this flag.
  if (refuseAll_) return false;
  // The predicate reads attributes of its filter's class: an object of
  // another class is no item, and is never handed to it.
  if (!object->inheritsFrom(filterClass_)) return false;
  // With no predicate, membership of the filter's class is enough.
  return !predicate_ || predicate_->Test(Container(), object);
}

// Create passes false to add entries silently to a new editor; Reload passes true so that each
// entry goes through SetItem.
void TIvaEditorCatalog::fill(bool notify) {
  const auto add = [&](TIvcEditorLookupKey key, std::string caption) {
    if (notify)
      SetItem(key, std::move(caption), 0);
    else
      AddItemSilently(key, std::move(caption), 0);
  };
  if (AllowEmpty) add(static_cast<const TObject*>(nullptr), kEmptyCaption);
  if (!monitor_.Info || !monitor_.Info->Enumerate) return;
  TIvcEnumerationRequest request;
  // Uses the monitor's own container and class, so the enumeration covers the same class whose
  // events arrive later.
  request.Init(monitor_.Container, monitor_.Class, nullptr, nullptr, nullptr, 0, {});
  for (auto objects = monitor_.Info->Enumerate(request); objects->MoveNext();) {
    TObject* object = objects->Current();
    if (Accepts(object)) add(object, object->ToString());
  }
}

void TIvaEditorCatalog::created(TObject* object) {
  if (Accepts(object)) SetItem(object, object->ToString(), 0);
}

// A change can move an object in or out of the list. When a static item's Catalog goes from X to
// Y, the editor of X removes it and the editor of Y adds it.
void TIvaEditorCatalog::changed(TObject* object, TObject*) {
  if (Accepts(object))
    SetItem(object, object->ToString(), 0);
  else
    RemoveItem(object);
}

// Accepts is not asked, so this also runs for watched objects that were not in the list.
void TIvaEditorCatalog::destroyed(TObject* object) { RemoveItem(object); }

void TIvaEditorCatalog::catalogDestroyed(TObject*, const TIvcNotification&) {
  // Held to the end of the method so that the editor outlives its own detaching.
  const auto keep = KeepAlive();
  Detach();
}

void TIvaEditorCatalog::SetCatalog(TIvaCatalog* catalog) {
  if (catalog == catalog_) return;
  const auto keep = KeepAlive();
  // The old binding goes while catalog_ still names the old reference; the reload then replaces
  // its entries with those of the new one.
  unbind();
  catalog_ = catalog;
  bind();
  Reload(nullptr);
}

void TIvaEditorCatalog::Detach() {
  // Unsubscribing needs Container(), so this comes before the base class detaches.
  unbind();
  catalog_ = nullptr;
  TIvcEditorLookup::Detach();
}

void TIvaEditorCatalog::Reload(TObject* oldValues) {
  const auto keep = KeepAlive();
  BeginUpdate();
  try {
    TIvcEditorLookup::Reload(oldValues);
    fill(true);
  } catch (...) {
    // BeginUpdate must be matched on the failing path too, or the editor would stay in its
    // updating state.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

bool TIvaEditorCatalog::GetDefaultValue(TIvcDataContainer& value) {
  if (AllowEmpty) {
    // The default is a null instance, the same key under which fill adds "<Empty>".
    value = TIvcDataContainer::Make<TIvcDataAccessorInstance>(static_cast<TObject*>(nullptr));
    return true;
  }
  return TIvcEditorLookup::GetDefaultValue(value);
}

} // namespace Ivra
