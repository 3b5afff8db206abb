/*
 * Describes the stored configuration classes to a metadata catalogue and creates the identifier
 * objects that tie a configuration to a number and a user. A RegisterMetadata method creates the
 * class entry and hands it one of the local functions, which adds the attributes by pairing a
 * pointer to the field with an accessor for its type. Create works on live data instead: it
 * settles the user, fills a new identifier and gives it to the store client. The attribute names
 * and reference kinds here have to stay in step with the fields in the header.
 */
#include "Frameworks/PresentationServer/Classes/Configurations.h"

#include <array>
#include <string_view>

#include "Frameworks/Application/Classes/Icons.h"
#include "Frameworks/Application/Classes/Users.h"
#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Core/MetaContainers/Users.h"
#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/Scripting/Builders.h"

namespace Ivra {
namespace {

// Bound where a class has no attributes of its own, since the class entry is created with a
// register method in either case.
void noAttributes(TIvcMetadataClass&) {}

// The two object references point opposite ways: Instance is a part the identifier owns, while
// User is the side that owns the identifier. Swapping the kinds would turn the deletion order
// round, so that removing an identifier would reach for its user.
void registerIdAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "ConfigurationId",
                                TIvcMetadataAttributeAccessorDirect::Create(&TIvsConfigurationObjectId::ConfigurationId),
                                &TIvcDataAccessorOrdinal32S::Instance)
      .Caption = "Identifier";
  TIvcMetadataObjectAttribute::Create(cls, "Instance",
                                      TIvcMetadataAttributeAccessorDirect::Create(&TIvsConfigurationObjectId::Instance),
                                      &TIvaObject::classRecord, TIvcReferenceKind::OwnedPart)
      .Caption = "Configuration";
  TIvcMetadataAttribute::Create(cls, "FrameCaption",
                                TIvcMetadataAttributeAccessorDirect::Create(&TIvsConfigurationObjectId::FrameCaption),
                                &TIvcDataAccessorString::Instance)
      .Caption = "Frame";
  // Static storage keeps the names valid after this function returns, should the attribute hold on
  // to them.
  static constexpr std::array<std::string_view, 2> noYes{"No", "Yes"};
  TIvcMetadataAttribute::CreateBooleanNamed(
      cls, "Migratable", TIvcMetadataAttributeAccessorDirect::Create(&TIvsConfigurationObjectId::Migratable), noYes,
      ivcAttributeNoStandardEditor)
      .Caption = "Migratable";
  TIvcMetadataObjectAttribute::Create(cls, "User",
                                      TIvcMetadataAttributeAccessorDirect::Create(&TIvsConfigurationObjectId::User),
                                      &TIvaUser::classRecord, TIvcReferenceKind::OwnerSide)
      .Caption = "User";
}

void registerBarItemAttributes(TIvcMetadataClass& cls) {
  using Item = TIvsConfigurationExplorerBarItem;
  TIvcMetadataObjectAttribute::Create(cls, "ExplorerBar", TIvcMetadataAttributeAccessorDirect::Create(&Item::ExplorerBar),
                                      &TIvsConfigurationExplorerBar::classRecord, TIvcReferenceKind::OwnerSide)
      .Caption = "Pane settings";
  TIvcMetadataAttribute::Create(cls, "Caption", TIvcMetadataAttributeAccessorDirect::Create(&Item::Caption),
                                &TIvcDataAccessorString::Instance)
      .Caption = "Caption";
  TIvcMetadataAttribute::Create(cls, "Order", TIvcMetadataAttributeAccessorDirect::Create(&Item::Order),
                                &TIvcDataAccessorOrdinal32S::Instance)
      .Caption = "Order";
  // Optional, because a pane item can do without an icon object: Icon is null by default, and
  // IconByClass below can name a class instead.
  TIvcMetadataObjectAttribute::Create(cls, "Icon", TIvcMetadataAttributeAccessorDirect::Create(&Item::Icon),
                                      &TIvaIcon::classRecord, TIvcReferenceKind::OwnedPart, ivcAttributeOptional)
      .Caption = "Icon";
  TIvcMetadataAttribute::Create(cls, "IconByClass", TIvcMetadataAttributeAccessorDirect::Create(&Item::IconByClass),
                                &TIvcDataAccessorInstanceClass::Instance)
      .Caption = "Icon class";
  TIvcMetadataAttribute::CreateBoolean(cls, "Collapsible", TIvcMetadataAttributeAccessorDirect::Create(&Item::Collapsible))
      .Caption = "Collapsible";
  TIvcMetadataAttribute::CreateBoolean(cls, "Collapsed", TIvcMetadataAttributeAccessorDirect::Create(&Item::Collapsed))
      .Caption = "Collapsed";
}

void registerNavigationBarAttributes(TIvcMetadataClass& cls) {
  using Bar = TIvsConfigurationNavigationBar;
  // The position in this array is the stored number: a Behaviour of 1 shows as behaviours[1],
  // "Simple". Reordering the names would relabel settings already saved.
  static constexpr std::array<std::string_view, 2> behaviours{"Default", "Simple"};
  TIvcMetadataAttribute::CreateEnumeration(cls, "Behaviour", TIvcMetadataAttributeAccessorDirect::Create(&Bar::Behaviour),
                                           1, 0, 1, behaviours, ivcAttributeNoStandardEditor)
      .Caption = "Behaviour";
  TIvcMetadataAttribute::CreateBoolean(cls, "Collapsed", TIvcMetadataAttributeAccessorDirect::Create(&Bar::Collapsed))
      .Caption = "Collapsed";
}


} // namespace

IVRA_DEFINE_CLASS(TIvsConfigurationObject, TIvaObject, "Ivra.PresentationServer.Configurations");
IVRA_DEFINE_CLASS(TIvsConfigurationObjectId, TIvaDomainObject, "Ivra.PresentationServer.Configurations");
IVRA_DEFINE_CLASS(TIvsConfigurationExplorerBar, TIvsConfigurationObject, "Ivra.PresentationServer.Configurations.Bars");
IVRA_DEFINE_CLASS(TIvsConfigurationExplorerBarItem, TIvsConfigurationObject,
                  "Ivra.PresentationServer.Configurations.Bars");
IVRA_DEFINE_CLASS(TIvsConfigurationNavigationBar, TIvsConfigurationObject,
                  "Ivra.PresentationServer.Configurations.Bars");
// This class and the next declare no RegisterMetadata. Calling it through either name would find
// the inherited one, which registers TIvsConfigurationObject instead.
IVRA_DEFINE_CLASS(TIvsConfigurationSplitter, TIvsConfigurationObject, "Ivra.PresentationServer.Configurations");
IVRA_DEFINE_CLASS(TIvsConfigurationPageList, TIvsConfigurationObject, "Ivra.PresentationServer.Configurations");

TIvsConfigurationObjectId& TIvsConfigurationObjectId::Create(TIvcStorageAbstractClient& client, TIvaObject* instance,
                                                             std::int32_t configurationId, std::string caption,
                                                             std::string frameCaption, TIvaUser* user,
                                                             bool migratable) {
  // A given user is taken as is. Otherwise the users are scanned in query order: with one lacking
  // a CoreUser, then an ordinary one, then two system users, the third is taken and the scan
  // stops. If none matches, user stays null and is stored that way.
  if (!user) {
    for (TObject* each : TIvcQueryBuilder::Select(&TIvaUser::classRecord).From(&client).ToArray()) {
      auto* candidate = static_cast<TIvaUser*>(each);
      // CoreUser is tested first because a user without a store user would otherwise be
      // dereferenced as null.
      if (candidate->CoreUser && candidate->CoreUser->IsSystem()) {
        user = candidate;
        break;
      }
    }
  }
  // Every field is set before Insert, so the store receives a complete identifier. Only the
  // identifier is inserted here; the instance is merely linked to it.
  auto id = TIvaDomainObject::Create<TIvsConfigurationObjectId>();
  id->Caption = std::move(caption);
  id->ConfigurationId = configurationId;
  id->Instance = instance;
  id->FrameCaption = std::move(frameCaption);
  id->User = user;
  id->Migratable = migratable;
  // Taken before release() empties the pointer. After Insert the client holds the object, so the
  // caller gets a reference to use, not something to free.
  TIvsConfigurationObjectId& result = *id;
  client.Insert(id.release());
  return result;
}

// The register method is passed as a bound function, and the caption is set on the class entry
// that Create returns.
void TIvsConfigurationObject::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvsConfigurationObject>(catalogue, TIvcMetadataClass::TRegisterMethod::bind<&noAttributes>(), 0)
      .Caption = "Configuration object";
}

void TIvsConfigurationObjectId::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvsConfigurationObjectId>(catalogue,
                                                       TIvcMetadataClass::TRegisterMethod::bind<&registerIdAttributes>(), 0)
      .Caption = "Configuration identifier";
}

// The bar itself has nothing to describe: its items refer to it through their ExplorerBar
// attribute, so the link is registered on the item class.
void TIvsConfigurationExplorerBar::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvsConfigurationExplorerBar>(catalogue,
                                                          TIvcMetadataClass::TRegisterMethod::bind<&noAttributes>(), 0)
      .Caption = "Pane settings";
}

void TIvsConfigurationExplorerBarItem::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvsConfigurationExplorerBarItem>(
      catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerBarItemAttributes>(), 0)
      .Caption = "Pane item settings";
}

// Adds the bar's own two settings, Behaviour and Collapsed; a new field needs an entry in the
// bound function to be described as well.
void TIvsConfigurationNavigationBar::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvsConfigurationNavigationBar>(
      catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerNavigationBarAttributes>(), 0)
      .Caption = "Navigation pane settings";
}

} // namespace Ivra
