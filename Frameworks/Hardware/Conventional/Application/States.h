// The conventional model's states: the vocabulary of each class of device
// item comes from a state table registered for the class (or an ancestor)
// under a class key in the process-wide key list.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "Frameworks/Application/Classes/Definitions.h"
#include "Frameworks/Hardware/Conventional/Application/Descriptors.h"

namespace Ivra::Conventional {

class TIvhDeviceItem;

// One row of a state table; the Flags column is read by nothing yet.
struct TIvhStateTableRow {
  std::int32_t Id;
  std::string_view Caption;
  std::uint32_t Flags;
};

// The default tables of kind 1 and 2, and the communicators'.
[[nodiscard]] std::span<const TIvhStateTableRow> DefaultStateTable(int kind);
[[nodiscard]] std::span<const TIvhStateTableRow> CommunicatorStateTable();
[[nodiscard]] std::span<const TIvhStateTableRow> GsmCommunicatorStateTable();

class TIvhStateDescriptor : public TIvhDescriptor {
  IVRA_CLASS(TIvhStateDescriptor)
};

class TIvhStateDescriptorKey;

class TIvhStateDescriptorId : public TIvhStateDescriptor {
  IVRA_CLASS(TIvhStateDescriptorId)
  TIvhStateDescriptorId(std::span<const TIvhStateTableRow> states, std::int32_t value) : Value(value), States(states) {}

  // A descriptor in the key's list. Without a table, countOrKind 1 or 2
  // chooses the default table of that kind; with one, it is the row count.
  static TIvhStateDescriptorId& Create(TIvhStateDescriptorKey& key, const TIvhStateTableRow* table, int countOrKind,
                                       std::int32_t value);

  std::int32_t Value;
  std::span<const TIvhStateTableRow> States;
};

class TIvhStateDescriptorParent : public TIvhStateDescriptor {
  IVRA_CLASS(TIvhStateDescriptorParent)
  // 0 here.
  [[nodiscard]] virtual std::int32_t ParentState(const TIvhDeviceItem& item) const;
};

class TIvhDeviceItemDescriptorStateParent : public TIvhStateDescriptorParent {
  IVRA_CLASS(TIvhDeviceItemDescriptorStateParent)
  // The state value of the item's parent equipment.
  [[nodiscard]] std::int32_t ParentState(const TIvhDeviceItem& item) const override;
};

class TIvhStateDescriptorKey : public TIvhDescriptorClassKey {
  IVRA_CLASS(TIvhStateDescriptorKey)
  explicit TIvhStateDescriptorKey(TClass cls);

  // The key of the class in the process-wide key list (made on first use).
  static TIvhStateDescriptorKey& Create(TClass cls);

  std::unique_ptr<TIvhDescriptorClassList> Descriptors;
};

// The process-wide list of state descriptor keys, freed with the other
// singletons at exit.
class TIvhStateDescriptorKeyList : public TIvhDescriptorClassKeyList {
  IVRA_CLASS(TIvhStateDescriptorKeyList)

  [[nodiscard]] static TIvhStateDescriptorKeyList& Instance();
  // The list when it exists, without making it.
  [[nodiscard]] static TIvhStateDescriptorKeyList* Peek() noexcept;
};

// The key of the class, a descriptor with the table and the value, and the
// parent-state descriptor.
void RegisterStateDescriptors(TClass cls, int count, const TIvhStateTableRow* table, std::int32_t value);

class TIvhState : public TIvaObject {
  IVRA_CLASS(TIvhState)

  // Value: that of the state descriptor registered for the item's class (or
  // its nearest registered ancestor); asserts there is one.
  explicit TIvhState(TIvhDeviceItem* item);

  // Called with the value before, the bits changing and the value after; nothing here.
  virtual void Update(std::int32_t oldValue, std::int32_t mask, std::int32_t newValue);

  std::int32_t Value = 0;
  TIvhDeviceItem* Item;
};

} // namespace Ivra::Conventional
