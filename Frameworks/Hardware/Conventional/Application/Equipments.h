// The conventional model's equipments and device items. An equipment's
// behaviour is described by descriptors that its equipment description
// (TIvhEquipmentSpecification) finds; a device item finds them in the
// description tree of its parent equipments. The configurator makes no instance of these classes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Hardware/Conventional/Application/Descriptors.h"

namespace Ivra::Conventional {

class TIvhEquipment;
class TIvhState;

class TIvhEquipmentDescriptor : public TIvhDescriptor {
  IVRA_CLASS(TIvhEquipmentDescriptor)
};

class TIvhEquipmentDescriptorCaption : public TIvhEquipmentDescriptor {
  IVRA_CLASS(TIvhEquipmentDescriptorCaption)
  // "Equipment".
  virtual void GetCaption(const TIvhEquipment& equipment, std::string& text) const;
  [[nodiscard]] virtual std::int32_t Reserved() const { return 0; }
};

class TIvhEquipmentSpecification : public TIvcAvlTreeNode {
  IVRA_CLASS(TIvhEquipmentSpecification)

  // The descriptor of the class (or a descendant) that describes the equipment; null for none.
  [[nodiscard]] virtual TIvhDescriptor* FindDescriptor(const TIvhEquipment& equipment, TClass descriptorClass) const = 0;
  [[nodiscard]] virtual std::int32_t Reserved() const { return 0; }

  // The description tree: the descriptors this equipment gives the items of
  // each item description below it.
  TIvhDescriptorList& ItemDescriptors(const TIvhEquipmentSpecification* item);
  [[nodiscard]] const TIvhDescriptorList* FindItemDescriptors(const TIvhEquipmentSpecification* item) const;

private:
  std::map<const TIvhEquipmentSpecification*, std::unique_ptr<TIvhDescriptorList>> items_;
};

class TIvhDeviceItemSpecification : public TIvhEquipmentSpecification {
  IVRA_CLASS(TIvhDeviceItemSpecification)
  // In the description tree of the item's first parent, then its second.
  [[nodiscard]] TIvhDescriptor* FindDescriptor(const TIvhEquipment& equipment, TClass descriptorClass) const override;
};

class TIvhEquipment : public TIvaDomainObject {
  IVRA_CLASS(TIvhEquipment)
  TIvhEquipment() = default;

  // Asserts that the equipment has an equipment description.
  [[nodiscard]] virtual TIvhEquipmentSpecification& GetSpecification() const;
  // The value of the equipment's state, read by the items below it; 0 here.
  [[nodiscard]] virtual std::int32_t StateValue() const { return 0; }
  // The caption of its caption descriptor, else "Equipment".
  void DefaultCaption(std::string& caption) const override;

  TIvhEquipmentSpecification* Specification = nullptr;  // held by whoever registered it
};

class TIvhDeviceItem : public TIvhEquipment {
  IVRA_CLASS(TIvhDeviceItem)
  TIvhDeviceItem() = default;

  // A new conventional state for the item.
  [[nodiscard]] virtual std::unique_ptr<TIvhState> CreateState();

  // The equipments the item belongs to, the first first.
  std::array<TIvhEquipment*, 2> Parents{};
};

} // namespace Ivra::Conventional
