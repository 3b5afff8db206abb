/*
 * Keeps the state tables and connects them to classes of device item. Registration runs first: it
 * makes a class key in a shared list, then hangs two descriptors on it, one holding a table and a
 * starting value, the other reading the parent's state. A state object built later looks up its
 * item's class in that list and copies the starting value, so building one before its class is
 * registered fails an assertion.
 */
#include "Frameworks/Hardware/Conventional/Application/States.h"

#include <array>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Singletons.h"
#include "Frameworks/Hardware/Conventional/Application/Equipments.h"

namespace Ivra::Conventional {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Application.States";

constexpr std::array<TIvhStateTableRow, 3> kDefault1{{{0, "Unknown", 0}, {1, "Disabled", 0}, {2, "Test mode", 0}}};
constexpr std::array<TIvhStateTableRow, 4> kDefault2{
    {{0, "Unknown", 0}, {1, "Disabled", 0}, {2, "Test mode", 0}, {3, "Trouble", 0}}};
// The ids are not row positions: here the row at index 5 has id 16, so a row must be found by its
// id and not by indexing.
constexpr std::array<TIvhStateTableRow, 6> kCommunicator{{{0, "Unknown", 0},
                                                          {1, "Disabled", 0},
                                                          {2, "Test mode", 0},
                                                          {3, "Trouble", 0x10000},
                                                          {4, "Turned off", 0x10000},
                                                          {16, "Communicator media trouble", 0x18}}};
constexpr std::array<TIvhStateTableRow, 7> kGsmCommunicator{{{0, "Unknown", 0},
                                                             {1, "Disabled", 0},
                                                             {2, "Test mode", 0},
                                                             {3, "Trouble", 0x10100},
                                                             {4, "Turned off", 0x10100},
                                                             {8, "Signal level low", 0x10018},
                                                             {16, "Communicator media trouble", 0x118}}};

// Constant initialisation means this holder is ready before any dynamic initialiser runs, so a
// registration made during static start-up can already use it.
constinit TIvcModuleSingleton<TIvhStateDescriptorKeyList> keyList;

} // namespace

IVRA_DEFINE_CLASS(TIvhStateDescriptor, TIvhDescriptor, "Ivra.Hardware.Application.States");
IVRA_DEFINE_CLASS(TIvhStateDescriptorId, TIvhStateDescriptor, "Ivra.Hardware.Application.States");
IVRA_DEFINE_CLASS(TIvhStateDescriptorParent, TIvhStateDescriptor, "Ivra.Hardware.Application.States");
IVRA_DEFINE_CLASS(TIvhDeviceItemDescriptorStateParent, TIvhStateDescriptorParent, "Ivra.Hardware.Application.States");
IVRA_DEFINE_CLASS(TIvhStateDescriptorKey, TIvhDescriptorClassKey, "Ivra.Hardware.Application.States");
IVRA_DEFINE_CLASS(TIvhStateDescriptorKeyList, TIvhDescriptorClassKeyList, "Ivra.Hardware.Application.States");
IVRA_DEFINE_CLASS(TIvhState, TIvaObject, "Ivra.Hardware.Application.States");

std::span<const TIvhStateTableRow> DefaultStateTable(int kind) {
  // Without this check, every kind other than 1 would silently get the second table.
  IVC_ASSERT(kind == 1 || kind == 2);
  if (kind == 1) return kDefault1;
  return kDefault2;
}

std::span<const TIvhStateTableRow> CommunicatorStateTable() { return kCommunicator; }
std::span<const TIvhStateTableRow> GsmCommunicatorStateTable() { return kGsmCommunicator; }

TIvhStateDescriptorId& TIvhStateDescriptorId::Create(TIvhStateDescriptorKey& key, const TIvhStateTableRow* table,
                                                     int countOrKind, std::int32_t value) {
  // The null test decides what the number means: no table and 2 gives the four rows of kDefault2,
  // while a table and 6 gives a view of its first six rows. The span does not copy, so a table
  // passed in must outlive the descriptor.
  const std::span<const TIvhStateTableRow> states =
      table ? std::span<const TIvhStateTableRow>(table, static_cast<std::size_t>(countOrKind))
            : DefaultStateTable(countOrKind);
  IVC_ASSERT(key.Descriptors != nullptr);
  return static_cast<TIvhStateDescriptorId&>(
      key.Descriptors->Add(std::make_unique<TIvhStateDescriptorId>(states, value)));
}

std::int32_t TIvhStateDescriptorParent::ParentState(const TIvhDeviceItem&) const { return 0; }

std::int32_t TIvhDeviceItemDescriptorStateParent::ParentState(const TIvhDeviceItem& item) const {
  // Only the first parent counts, and an item without one reports 0, the same as the base class.
  return item.Parents[0] ? item.Parents[0]->StateValue() : 0;
}

// The list receives a pointer to this key, so the key must stay at one address; Create allocates
// it on the heap for that reason and moves only the owning pointer.
TIvhStateDescriptorKey::TIvhStateDescriptorKey(TClass cls)
    : TIvhDescriptorClassKey(cls), Descriptors(std::make_unique<TIvhDescriptorClassList>(this)) {}

TIvhStateDescriptorKey& TIvhStateDescriptorKey::Create(TClass cls) {
  return static_cast<TIvhStateDescriptorKey&>(
      TIvhStateDescriptorKeyList::Instance().Add(std::make_unique<TIvhStateDescriptorKey>(cls)));
}

TIvhStateDescriptorKeyList& TIvhStateDescriptorKeyList::Instance() { return keyList.Instance(); }

TIvhStateDescriptorKeyList* TIvhStateDescriptorKeyList::Peek() noexcept { return keyList.Peek(); }

// The key comes first because both descriptors go into its list. A null table passes the count on
// as a default kind, so a count of 1 registers three rows.
void RegisterStateDescriptors(TClass cls, int count, const TIvhStateTableRow* table, std::int32_t value) {
  TIvhStateDescriptorKey& key = TIvhStateDescriptorKey::Create(cls);
  TIvhStateDescriptorId::Create(key, table, count, value);
  key.Descriptors->Add(std::make_unique<TIvhDeviceItemDescriptorStateParent>());
}

TIvhState::TIvhState(TIvhDeviceItem* item) : Item(item) {
  // Peek does not create the list, so a lookup with nothing registered stops at the assertion
  // below.
  TIvhStateDescriptorKeyList* keys = TIvhStateDescriptorKeyList::Peek();
  IVC_ASSERT(keys != nullptr && item != nullptr);
  auto* key = static_cast<TIvhStateDescriptorKey*>(keys->Find(item->classType()));
  IVC_ASSERT(key != nullptr);
  auto* descriptor = static_cast<TIvhStateDescriptorId*>(key->Descriptors->Find(&TIvhStateDescriptorId::classRecord));
  IVC_ASSERT(descriptor != nullptr);
  // This is a copy, so later changes to this state's value leave the shared descriptor as it was.
  Value = descriptor->Value;
}

void TIvhState::Update(std::int32_t, std::int32_t, std::int32_t) {}

} // namespace Ivra::Conventional
