/*
 * Builds the prepared catalogue the store tests share, with helpers that read attributes and
 * snapshots by name and a recorder for notifications. makeCatalogue describes the core's classes,
 * then Item through registerItem, then Gadget, and Prepare has to come last. A Recorder subscribes
 * when it is made and unsubscribes when it goes, so the notifier it took from its client must
 * still exist at that point.
 */
#include "Core/MetaContainers/StoreFixture.h"

#include "Frameworks/Core/Metadata/Accessors.h"
#include "Frameworks/Core/Metadata/Qualifiers.h"
#include "Frameworks/Core/Metadata/Visualizers.h"
#include "Frameworks/Core/Registration.h"

namespace Ivra::Testing {
namespace {

template <class C, class F>
std::unique_ptr<TIvcMetadataAttributeAccessor> field(F C::*member) {
  return TIvcMetadataAttributeAccessorDirect::Create(member);
}

// A validator reports by filling message: -1 sets the text, while 0 passes and leaves message as
// it was. The cast is unchecked and relies on the attribute being registered on Item.
void validateValue(TObject*, TObject* instance, std::string& message) {
  if (static_cast<Item*>(instance)->Value < 0) message = "Value must not be negative";
}

void registerItem(TIvcMetadataClass& cls) {
  TIvcMetadataAttribute::Create(cls, "Name", field(&Item::Name), &TIvcDataAccessorString::Instance);
  TIvcMetadataAttribute& value =
      TIvcMetadataAttribute::Create(cls, "Value", field(&Item::Value), &TIvcDataAccessorOrdinal32S::Instance);
  TIvcMetadataAttributeValidation::Create(value, cls, TIvcMetadataAttributeValidation::TValidator::bind<&validateValue>());
  TIvcMetadataAttribute::Create(cls, "Note", field(&Item::Note), &TIvcDataAccessorString::Instance,
                                ivcAttributeVolatile);
  TIvcMetadataObjectAttribute::Create(cls, "Ref", field(&Item::Ref), &Item::classRecord, TIvcReferenceKind::Reference);
  TIvcMetadataObjectAttribute::Create(cls, "Link", field(&Item::Link), &Item::classRecord, TIvcReferenceKind::Link);
  // Owner and Part need the flag to be optional, whereas Link and Child are optional by their
  // kind. Ref has neither, so it counts as required.
  TIvcMetadataObjectAttribute::Create(cls, "Owner", field(&Item::Owner), &Item::classRecord,
                                      TIvcReferenceKind::OwnerSide, ivcAttributeOptional);
  TIvcMetadataObjectAttribute::Create(cls, "Part", field(&Item::Part), &Item::classRecord,
                                      TIvcReferenceKind::OwnedPart, ivcAttributeOptional);
  TIvcMetadataObjectAttribute::Create(cls, "Child", field(&Item::Child), &Item::classRecord, TIvcReferenceKind::Child);
  TIvcMetadataAttribute::Create(cls, "Extra", field(&Item::Extra), &TIvcDataAccessorContainer::Instance);
}

} // namespace

IVRA_DEFINE_CLASS(Item, TObject, "Ivra.Tests.MetaContainers");
IVRA_DEFINE_CLASS(Gadget, Item, "Ivra.Tests.MetaContainers");

std::unique_ptr<TIvcMetadataCatalogue> makeCatalogue() {
  auto catalogue = std::make_unique<TIvcMetadataCatalogue>(TIvcVersion{3, 1, 3619});
  registerCoreMetadata(*catalogue);
  TIvcMetadataClass::Create<Item>(*catalogue, TIvcMetadataClass::TRegisterMethod::bind<&registerItem>(),
                                  ivcClassHierarchyRoot | ivcClassPersistent);
  // Gadget registers no attributes of its own and has no flags, so it takes Item's attributes and
  // its Persistent flag.
  TIvcMetadataClass::Create<Gadget>(*catalogue, {}, 0);
  // Has to follow the last Create, because a prepared catalogue refuses further classes.
  catalogue->Prepare();
  return catalogue;
}

const TIvcMetadataAttribute& attribute(const TIvcMetadataCatalogue& catalogue, std::string_view name) {
  return catalogue.GetMetadataByInstanceClass(&Item::classRecord).GetAttributeByName(name);
}

// The cast is unchecked, so the caller must pass a real snapshot. The name is looked up in the
// snapshot's own class, which lets this serve classes other than Item.
const TIvcDataContainer& snapshotValue(const TObject* snapshot, std::string_view name) {
  const auto& s = *static_cast<const TIvcMetadataSnapshot*>(snapshot);
  return s.GetValue(s.Class->GetAttributeByName(name));
}

// One subscription is made for each state, its id kept in the slot of the same index, so states,
// the loop bound and ids_ must stay the same length. The handler is bound to this object's
// address.
Recorder::Recorder(TIvcStorageAbstractClient& client, TIvcNotificationSources sources, TClass cls)
    : notifier_(&client.Notifier()) {
  const TIvcInstanceState states[] = {TIvcInstanceState::ivcInstanceCreated, TIvcInstanceState::ivcInstanceChanged,
                                      TIvcInstanceState::ivcInstanceDestroyed};
  for (int i = 0; i < 3; ++i) {
    TIvcSubscriptionRequest request;
    request.Init(nullptr, cls, states[i], sources, false, nullptr,
                 TIvcNotificationHandler::bind<&Recorder::handle>(this));
    notifier_->Subscribe(request, ids_[i]);
  }
}

Recorder::~Recorder() {
  for (TIvcSubscriptionId& id : ids_) notifier_->Unsubscribe(id);
}

void Recorder::handle(TObject*, const TIvcNotification& n) {
  // Recorded before onNotify runs, so a callback finds its own notification at the end of told.
  // Instance and OldValues are kept as bare pointers, which do not keep their objects alive.
  told.push_back({n.Instance, n.State, n.Source, n.Implicit, n.OldValues});
  if (onNotify) onNotify(n);
}

} // namespace Ivra::Testing
