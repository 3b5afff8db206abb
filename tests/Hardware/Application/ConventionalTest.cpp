// The conventional device model: its state tables, the descriptor registry's
// rules and the communicators' registration at start.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Hardware/Conventional/Application/Communicators.h"

namespace Ivra::Conventional {
namespace {

// Checks run at three levels: whole state tables, the process-wide key registry that links
// communicator classes to those tables, and separate objects built on the stack. Tables are
// compared as text, one string per row holding id, caption and flags in hex, so a mismatch prints
// the entire row. The registry tests read what start-up registered and then create states through
// it, so they depend on that registration having run first. The signal and caption tests drive
// single objects by setting their fields directly.
std::vector<std::string> rows(std::span<const TIvhStateTableRow> table) {
  std::vector<std::string> result;
  for (const TIvhStateTableRow& row : table) {
    char flags[16];
    // %X prints at most eight digits for a 32-bit value, so 16 bytes always hold them and the
    // terminator.
    std::snprintf(flags, sizeof flags, "%X", row.Flags);
    result.push_back(std::to_string(row.Id) + " " + std::string(row.Caption) + " " + flags);
  }
  return result;
}

using ::testing::ElementsAre;

TEST(ConventionalStates, TablesRowByRow) {
  // The argument picks how far the table goes: 1 ends at "Test mode", 2 adds "Trouble".
  EXPECT_THAT(rows(DefaultStateTable(1)), ElementsAre("0 Unknown 0", "1 Disabled 0", "2 Test mode 0"));
  EXPECT_THAT(rows(DefaultStateTable(2)), ElementsAre("0 Unknown 0", "1 Disabled 0", "2 Test mode 0", "3 Trouble 0"));
  EXPECT_THAT(rows(CommunicatorStateTable()),
              ElementsAre("0 Unknown 0", "1 Disabled 0", "2 Test mode 0", "3 Trouble 10000", "4 Turned off 10000",
                          "16 Communicator media trouble 18"));
  // Compared with the plain communicator table, rows 3, 4 and 16 gain the bit 0x100 (10000 becomes
  // 10100, 18 becomes 118), and row 8 exists only here.
  EXPECT_THAT(rows(GsmCommunicatorStateTable()),
              ElementsAre("0 Unknown 0", "1 Disabled 0", "2 Test mode 0", "3 Trouble 10100", "4 Turned off 10100",
                          "8 Signal level low 10018", "16 Communicator media trouble 118"));
}

// The hardware layer's registration (run by the test program's main) gave
// every communicator class its table and the value 1.
TEST(ConventionalStates, CommunicatorsAreRegisteredAtStart) {
  TIvhStateDescriptorKeyList* keys = TIvhStateDescriptorKeyList::Peek();
  ASSERT_NE(keys, nullptr);
  struct Case {
    TClass cls;
    std::size_t rows;
  };
  // The counts are the lengths of the two communicator tables: six rows, or seven for GSM with its
  // low signal row.
  const Case cases[] = {{&TIvhCommunicatorEthernet::classRecord, 6}, {&TIvhCommunicatorGprs::classRecord, 6},
                        {&TIvhCommunicatorPstn::classRecord, 6},     {&TIvhCommunicatorSerial::classRecord, 6},
                        {&TIvhCommunicatorGsm::classRecord, 7}};
  for (const Case& c : cases) {
    auto* key = static_cast<TIvhStateDescriptorKey*>(keys->Find(c.cls));
    ASSERT_NE(key, nullptr) << c.cls->name;
    auto* id = static_cast<TIvhStateDescriptorId*>(key->Descriptors->Find(&TIvhStateDescriptorId::classRecord));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->Value, 1);
    EXPECT_EQ(id->States.size(), c.rows) << c.cls->name;
    EXPECT_NE(key->Descriptors->Find(&TIvhDeviceItemDescriptorStateParent::classRecord), nullptr);
    EXPECT_NE(CommunicatorSpecification(c.cls), nullptr);
  }
  // A class that was not registered has no key, even though other communicators have theirs.
  EXPECT_EQ(keys->Find(&TIvhCommunicatorIp::classRecord), nullptr);

  TIvhCommunicatorSerial serial;
  // A new state takes its first value from the registered descriptor, whose Value is 1.
  EXPECT_EQ(serial.CreateState()->Value, 1);
  TIvhCommunicatorIp ip;  // no key on its line of descent
  EXPECT_THROW((void)ip.CreateState(), EAssertionFailed);
}

// Deliberately left without a key, to show what a class gets from its registered ancestor.
class Modem : public TIvhCommunicatorGsm {
  IVRA_CLASS(Modem)
};
IVRA_DEFINE_CLASS(Modem, TIvhCommunicatorGsm, "Ivra.Tests.Conventional");

TEST(ConventionalStates, AKeyPerLineOfDescentAndADescriptorPerLine) {
  // A descendant of a registered class finds its ancestor's key, and may not have its own.
  Modem modem;
  EXPECT_EQ(modem.CreateState()->Value, 1);
  EXPECT_THROW(TIvhStateDescriptorKey::Create(&Modem::classRecord), EAssertionFailed);
  // The rule holds upwards too: a base class is refused a key once classes below it have theirs.
  EXPECT_THROW(TIvhStateDescriptorKey::Create(&TIvhCommunicator::classRecord), EAssertionFailed);

  TIvhDescriptorList list;
  list.Add(std::make_unique<TIvhStateDescriptorParent>());
  // The list already holds a descriptor of this line, so neither a more derived one nor, next, the
  // base itself may join it.
  EXPECT_THROW(list.Add(std::make_unique<TIvhDeviceItemDescriptorStateParent>()), EAssertionFailed);
  EXPECT_THROW(list.Add(std::make_unique<TIvhStateDescriptor>()), EAssertionFailed);
  list.Add(std::make_unique<TIvhStateDescriptorId>(DefaultStateTable(1), 7));
  // Asking for the base class finds a derived descriptor; here it is the first one added, at index
  // 0.
  EXPECT_EQ(list.Find(&TIvhStateDescriptor::classRecord), list.Descriptors[0].get());
  EXPECT_EQ(static_cast<TIvhStateDescriptorId*>(list.Find(&TIvhStateDescriptorId::classRecord))->Value, 7);
}

TEST(ConventionalStates, GsmSignalIsForgottenWhenTheSignalBitsClear) {
  TIvhCommunicatorGsm gsm;
  auto state = gsm.CreateState();
  auto* gsmState = dynamic_cast<TIvhCommunicatorGsmState*>(state.get());
  ASSERT_NE(gsmState, nullptr);
  // A new state starts at -113, the same value it returns to when the signal is forgotten.
  EXPECT_EQ(gsmState->Signal, -113);
  struct Case {
    std::int32_t value;
    std::int32_t next;
    bool forgotten;
  };
  // The reading is dropped only when the old value has a signal bit and the next has none. By
  // these cases 0x2, 0x8, 0x10 and 0x10000 count, while 0x1 and 0x4 do not: 0x8 to 0x10 keeps -70,
  // 0x2 to 0x4 drops it.
  const Case cases[] = {{0x8, 0x0, true},     {0x10000, 0x1, true}, {0x8, 0x10, false},
                        {0x1, 0x0, false},    {0x2, 0x4, true},     {0x12, 0x10000, false}};
  for (const Case& c : cases) {
    gsmState->Value = c.value;
    // Set again for each case, since the one before may have reset it.
    gsmState->Signal = -70;
    // The middle argument holds the changed bits: 0x12 to 0x10000 gives 0x10012.
    gsmState->Update(c.value, c.value ^ c.next, c.next);
    EXPECT_EQ(gsmState->Signal, c.forgotten ? -113 : -70) << std::hex << c.value << " -> " << c.next;
  }
}

TEST(ConventionalEquipments, CaptionsComeFromTheParentsSpecification) {
  struct Named : TIvhEquipmentDescriptorCaption {
    void GetCaption(const TIvhEquipment&, std::string& text) const override { text = "Modem"; }
  };
  TIvhDeviceItemSpecification& itemSpecification = *CommunicatorSpecification(&TIvhCommunicatorGsm::classRecord);
  TIvhDeviceItemSpecification panelSpecification;
  // The caption is filed in the panel's specification under the item's own, so finding it takes
  // both the parent and the item's specification.
  panelSpecification.ItemDescriptors(&itemSpecification).Add(std::make_unique<Named>());
  TIvhEquipment panel;
  panel.Specification = &panelSpecification;
  TIvhCommunicatorGsm gsm;
  gsm.Specification = &itemSpecification;
  std::string caption;
  gsm.DefaultCaption(caption);
  EXPECT_EQ(caption, "Equipment");  // no parent yet
  gsm.Parents[1] = &panel;
  gsm.DefaultCaption(caption);
  EXPECT_EQ(caption, "Modem");
  EXPECT_EQ(&gsm.GetSpecification(), &itemSpecification);
  TIvhEquipment bare;
  // Without a specification there is nothing to return a reference to, so the call raises.
  EXPECT_THROW((void)bare.GetSpecification(), EAssertionFailed);
}

} // namespace
} // namespace Ivra::Conventional
