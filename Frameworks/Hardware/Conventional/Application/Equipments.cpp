/*
 * Finds the descriptors that give an equipment its behaviour, such as its caption. A specification
 * keeps one descriptor list per item specification, and a device item's lookup goes to its
 * parents' specifications and reads the list filed there under the item's own specification. Lists
 * are filled through ItemDescriptors beforehand, as the lookup creates none.
 */
#include "Frameworks/Hardware/Conventional/Application/Equipments.h"

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Hardware/Conventional/Application/States.h"

namespace Ivra::Conventional {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Application.Equipments";
}

IVRA_DEFINE_CLASS(TIvhEquipmentDescriptor, TIvhDescriptor, "Ivra.Hardware.Application.Equipments");
IVRA_DEFINE_CLASS(TIvhEquipmentDescriptorCaption, TIvhEquipmentDescriptor, "Ivra.Hardware.Application.Equipments");
IVRA_DEFINE_CLASS(TIvhEquipmentSpecification, TIvcAvlTreeNode, "Ivra.Hardware.Application.Equipments");
IVRA_DEFINE_CLASS(TIvhDeviceItemSpecification, TIvhEquipmentSpecification, "Ivra.Hardware.Application.Equipments");
IVRA_DEFINE_CLASS(TIvhEquipment, TIvaDomainObject, "Ivra.Hardware.Application.Equipments");
IVRA_DEFINE_CLASS(TIvhDeviceItem, TIvhEquipment, "Ivra.Hardware.Application.Devices");

void TIvhEquipmentDescriptorCaption::GetCaption(const TIvhEquipment&, std::string& text) const { text = "Equipment"; }

// Creates the list on the first request, so this is the call for adding descriptors.
// FindItemDescriptors leaves the map as it is and gives null instead.
TIvhDescriptorList& TIvhEquipmentSpecification::ItemDescriptors(const TIvhEquipmentSpecification* item) {
  auto& list = items_[item];
  if (!list) list = std::make_unique<TIvhDescriptorList>();
  return *list;
}

const TIvhDescriptorList* TIvhEquipmentSpecification::FindItemDescriptors(const TIvhEquipmentSpecification* item) const {
  const auto found = items_.find(item);
  return found == items_.end() ? nullptr : found->second.get();
}

TIvhDescriptor* TIvhDeviceItemSpecification::FindDescriptor(const TIvhEquipment& equipment,
                                                            TClass descriptorClass) const {
  const auto* item = dynamic_cast<const TIvhDeviceItem*>(&equipment);
  if (!item) return nullptr;
  for (const TIvhEquipment* parent : item->Parents) {
    // An empty parent slot, or a parent without a specification, is passed over so that the next
    // parent can still answer.
    if (!parent || !parent->Specification) continue;
    const TIvhDescriptorList* list = parent->Specification->FindItemDescriptors(this);
    if (TIvhDescriptor* descriptor = list ? list->Find(descriptorClass) : nullptr) return descriptor;
  }
  return nullptr;
}

TIvhEquipmentSpecification& TIvhEquipment::GetSpecification() const {
  IVC_ASSERT(Specification != nullptr);
  return *Specification;
}

void TIvhEquipment::DefaultCaption(std::string& caption) const {
  // Set before the lookup, so a missing specification or descriptor leaves this caption standing.
  caption = "Equipment";
  if (!Specification) return;
  if (const auto* descriptor = dynamic_cast<const TIvhEquipmentDescriptorCaption*>(
          Specification->FindDescriptor(*this, &TIvhEquipmentDescriptorCaption::classRecord)))
    descriptor->GetCaption(*this, caption);
}

// TIvhState is here the class of Ivra::Conventional, not the Ivra::TIvhState of the event sources.
std::unique_ptr<TIvhState> TIvhDeviceItem::CreateState() { return std::make_unique<TIvhState>(this); }

} // namespace Ivra::Conventional
