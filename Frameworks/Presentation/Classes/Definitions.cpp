#include "Frameworks/Presentation/Classes/Definitions.h"

#include <atomic>

#include "Frameworks/Core/MetaContainers/Storage.h"
#include "Frameworks/Presentation/Classes/Describe.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Presentation.Definitions";
constexpr std::string_view kUnit = "Ivra.Presentation.Definitions";

using namespace PresentationDescribe;

void controlAttributes(TIvcMetadataClass& cls) {
  Reference(cls, "Parent", &TIvpControl::Parent, TIvcReferenceKind::OwnerSide, Presence::Optional);
  Field(cls, "OccupyRestSpace", &TIvpControl::OccupyRestSpace);
  Field(cls, "Hidden", &TIvpControl::Hidden);
  Field(cls, "Locked", &TIvpControl::Locked);
  Field(cls, "Disabled", &TIvpControl::Disabled);
}

void simpleContainerAttributes(TIvcMetadataClass& cls) {
  Reference(cls, "Control", &TIvpSimpleContainer::Control, TIvcReferenceKind::Child);
}

// Starts at 1, so that 0 never names an object.
constinit std::atomic<std::uint64_t> nextIdentity{1};

// Whether `object` is `control` or lies inside it.
bool isWithin(const TIvpObject* object, const TIvpControl* control) {
  return object == control || object->IsDescendantOf(control);
}

} // namespace

IVRA_DEFINE_CLASS(TIvpObject, TObject, kUnit);
IVRA_DEFINE_CLASS(TIvpControl, TIvpObject, kUnit);
IVRA_DEFINE_CLASS(TIvpContainer, TIvpControl, kUnit);
IVRA_DEFINE_CLASS(TIvpSimpleContainer, TIvpContainer, kUnit);

TIvpObject::TIvpObject() noexcept : identity_(nextIdentity.fetch_add(1, std::memory_order_relaxed)) {}

TIvpObject::TIvpObject(const TIvpObject& other) noexcept
    : TObject(other), identity_(nextIdentity.fetch_add(1, std::memory_order_relaxed)) {}

bool TIvpObject::IsDescendantOf(const TIvpObject*) const {
  return false;
}

void TIvpObject::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpObject>(catalogue, {}, ivcClassHierarchyRoot | ivcClassOption1);
}

// A walk up the chain, not a recursion: the chain is as deep as the form.
bool TIvpControl::IsDescendantOf(const TIvpObject* container) const {
  if (!container) return false;
  for (const TIvpControl* ancestor = Parent; ancestor; ancestor = ancestor->Parent)
    if (ancestor == container) return true;
  return false;
}

void TIvpControl::SetParent(TIvpContainer* container) {
  IVC_ASSERT_MSG(!container || !isWithin(container, this), "Control cannot contain itself");
  Parent = container;
}

void TIvpControl::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpControl>(catalogue, TIvcMetadataClass::TRegisterMethod::bind<&controlAttributes>(), ivcClassOption1);
}

void TIvpContainer::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpContainer>(catalogue, {}, ivcClassOption1);
}

// Both directions change together, and only once both checks have passed,
// so a refused control leaves the tree as it was.
void TIvpContainer::SetChildControl(TIvcStorageAbstractClient& client, TIvpControl*& slot, TIvpControl* control) {
  if (slot == control) return;
  IVC_ASSERT_MSG(!control || !control->Parent, "Control already has a parent");
  IVC_ASSERT_MSG(!control || !isWithin(this, control), "Control cannot contain itself");
  // Reported as changes of stored objects only: a control not stored yet is
  // taken into the store with the container that now names it.
  if (TIvpControl* previous = slot) {
    previous->Parent = nullptr;
    client.Modified(previous);
  }
  slot = control;
  if (control) {
    control->Parent = this;
    client.Modified(control);
  }
}

void TIvpSimpleContainer::SetControl(TIvcStorageAbstractClient& client, TIvpControl* control) {
  SetChildControl(client, Control, control);
  client.Modified(this);
}

void TIvpSimpleContainer::RegisterMetadata(TIvcMetadataCatalogue& catalogue) {
  Describe<TIvpSimpleContainer>(catalogue, TIvcMetadataClass::TRegisterMethod::bind<&simpleContainerAttributes>(),
                                ivcClassOption1);
}

} // namespace Ivra
