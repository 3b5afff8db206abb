/*
 * Describes the user class to the metadata catalogue, so that its attributes can be read and
 * written by name. RegisterMetadata hands registerAttributes to the catalogue as the method that
 * adds them. Domain is accessed directly, IsSystem is calculated on reading, and writes to
 * Privilege pass through a setter that keeps the domain consistent and records the change.
 */
#include "Frameworks/Core/MetaContainers/Users.h"

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Metadata.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/MetaContainers/Storage.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.MetaContainers.Users";

void isSystem(TObject*, TObject* instance, TIvcDataContainer& value) {
  value = TIvcDataContainer::Make<TIvcDataAccessorBoolean>(static_cast<TIvcUser*>(instance)->IsSystem());
}

// A user whose privileges leave the domain range loses its domain, and the
// change is posted through the client that made it.
void setPrivilege(TObject* container, TObject* instance, const TIvcDataContainer& value) {
  // Posting needs a storage client, so no other container is accepted; the client must also have
  // an open change block.
  IVC_ASSERT(container && container->inheritsFrom(&TIvcStorageClient::classRecord));
  auto* user = static_cast<TIvcUser*>(instance);
  const auto privilege = static_cast<std::int32_t>(value.AsInteger());
  // Writing the current value again records nothing.
  if (privilege == user->Privilege) return;
  user->Privilege = privilege;
  // The domain is cleared before the Post, so one post covers both fields.
  if (!user->HasDomainPrivileges()) user->Domain = nullptr;
  static_cast<TIvcStorageClient*>(container)->Post(user);
}

void registerAttributes(TIvcMetadataClass& cls) {
  TIvcMetadataObjectAttribute::Create(cls, "Domain", TIvcMetadataAttributeAccessorDirect::Create(&TIvcUser::Domain),
                                      &TObject::classRecord, TIvcReferenceKind::Reference);
  // Only a getter is bound, so the value is computed from the user on each read.
  TIvcMetadataAttribute::Create(
      cls, "IsSystem", TIvcMetadataAttributeAccessorCalculated::Create(TIvcMetadataAttributeGetter::bind<&isSystem>()),
      &TIvcDataAccessorBoolean::Instance);
  TIvcMetadataAttribute::Create(
      cls, "Privilege",
      TIvcMetadataAttributeAccessorDirect::Create(&TIvcUser::Privilege,
                                                  TIvcMetadataAttributeSetter::bind<&setPrivilege>()),
      &TIvcDataAccessorOrdinal32S::Instance);
}

} // namespace

IVRA_DEFINE_CLASS(TIvcUser, TObject, "Ivra.Core.MetaContainers.Users");

void TIvcUser::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  TIvcMetadataClass::Create<TIvcUser>(catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerAttributes>(),
                                      ivcClassHierarchyRoot);
}

} // namespace Ivra
