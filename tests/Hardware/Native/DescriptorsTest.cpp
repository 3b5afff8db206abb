/*
 * Checks the device descriptor table by fixed row index, type code and caption, going through the
 * free accessor functions rather than the records alone. The first tests pin sample values and
 * record sharing, then rules for the whole table, then the two lookups and the match function
 * built on the same rows. Most expectations compare pointers, so they depend on row order and on
 * which records are shared, not just on equal contents. The key tests at the end also write a
 * temporary key file and register it with UseKeyFile, a setting that outlives the fixture and has
 * to be undone after each test.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include <gmock/gmock.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Hardware/Native/Conventional/Application/Descriptors.h"

namespace Ivra {
namespace {

// The index one past the table stands for the default row, so a loop running to size() inclusive
// covers it too. With 87 rows, row(87) is the default; larger indexes are out of range.
PIvhNativeMdDeviceDescriptorExtended row(std::size_t index) {
  return index == DeviceDescriptorTable().size() ? DefaultDeviceDescriptor() : &DeviceDescriptorTable()[index];
}

std::string captionOf(PIvhNativeMdDeviceDescriptorExtended r) {
  // The accessor must overwrite its output even when a row has no caption. If it left the string
  // alone, rows expected to give "" would return "stale" and fail.
  std::string caption = "stale";
  DeviceDescriptorCaption(r, caption);
  return caption;
}

TEST(DeviceTypes, RowsHoldTheirTypeExtensionAndTransport) {
  struct Expected {
    std::size_t row;
    std::int32_t typeId;
    std::string_view caption, hardwareIds;
    std::int32_t memorySize;
    std::uint16_t capabilities;
    std::uint32_t serialPacket, baud, poll, networkPacket;
    int keyKind;  // -1: no key record
  };
  const Expected cases[] = {
      {0, 582, "", "00:18", 499, 0x0DD, 256, 115200, 600000, 1047, 1},
      {11, 85, "", "00:0C:18, 00:0C:19, 00:03", 6882, 0x00D, 248, 115200, 3000, 1036, 0},
      {18, 48, "", "00:09, 00:0A, 00:03", 7814, 0x00D, 120, 115200, 3000, 120, 0},
      {39, 84, "", "00:0C:08, 00:0C:09, 00:03", 2728, 0x40D, 248, 115200, 3000, 1036, 0},
      {43, 37, "", "00:60:35", 0, 0x07F, 120, 19200, 10000, 120, 0},
      {66, 263, "", "00:2A", 0, 0x0FF, 248, 115200, 3000, 248, 0},
      {80, 147, "", "00:08:93", 12334, 0x79D, 248, 115200, 3000, 1036, 0},
      {81, 149, "", "00:08:93", 12334, 0x79D, 248, 115200, 3000, 1036, 0},
      {86, 611, "Brivel Rilk", "00:35", 499, 0x0D9, 256, 115200, 600000, 1047, 1},
      // Types only named.
      {9, 132, "", "00:08:84", 0, 0, 0, 0, 0, 0, -1},
      {16, 35, "", "", 0, 0, 0, 0, 0, 0, -1},
      {35, 577, "Brivel Tarn", "00:18", 0, 0, 0, 0, 0, 0, -1},
      {53, 65294, "Unknown linear card", "", 0, 0, 0, 0, 0, 0, -1},
      {87, 0, "Unknown device", "", 0, 0, 0, 0, 0, 0, -1},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.row);
    const auto r = row(e.row);
    EXPECT_EQ(DeviceDescriptorTypeId(r), e.typeId);
    EXPECT_EQ(captionOf(r), e.caption);
    EXPECT_EQ(r->Descriptor->HardwareIds, e.hardwareIds);
    EXPECT_EQ(DeviceDescriptorMemorySize(r), e.memorySize);
    EXPECT_EQ(DeviceDescriptorCapabilities(r), e.capabilities);
    EXPECT_EQ(DeviceDescriptorSerialPacketSize(r), e.serialPacket);
    EXPECT_EQ(DeviceDescriptorBaudRate(r), e.baud);
    EXPECT_EQ(DeviceDescriptorPollInterval(r), e.poll);
    EXPECT_EQ(DeviceDescriptorNetworkPacketSize(r), e.networkPacket);
    const auto key = DeviceDescriptorKey(r);
    // A row without a key record gives -1, which cannot be confused with the kinds 0 and 1 in use.
    EXPECT_EQ(key ? key->Kind : -1, e.keyKind);
  }
}

// Sharing is judged by address. The 87 rows and the default would give 88 type records if none
// were shared; rows 21, 35 and 69 use one between them and rows 17 and 68 another, which leaves 88
// - 2 - 1 = 85.
TEST(DeviceTypes, SharedRecordsAreSharedAndNoOthers) {
  const auto table = DeviceDescriptorTable();
  // Stops the test on a changed size, since the fixed indexes below would then point at other rows
  // or past the end.
  ASSERT_EQ(table.size(), 87u);
  std::set<PIvhNativeMdDeviceDescriptor> types{DefaultDeviceDescriptor()->Descriptor};
  for (const auto& r : table) types.insert(r.Descriptor);
  EXPECT_EQ(types.size(), 85u);
  EXPECT_EQ(table[21].Descriptor, table[35].Descriptor);
  EXPECT_EQ(table[21].Descriptor, table[69].Descriptor);
  EXPECT_EQ(table[17].Descriptor, table[68].Descriptor);
  EXPECT_EQ(table[80].Extension, table[81].Extension);
  EXPECT_EQ(table[80].AlternativeDescriptor, table[81].Descriptor);
  EXPECT_EQ(table[81].AlternativeDescriptor, table[80].Descriptor);
}

// What must hold of every row, whatever its values.
TEST(DeviceTypes, EveryRowIsConsistent) {
  const auto table = DeviceDescriptorTable();
  // The capability words in use. A row with a new combination fails until its word is added here.
  const std::set<std::uint16_t> usedCapabilities{0x0DD, 0x0D9, 0x00D, 0x40D, 0x087, 0x07F, 0x0FF, 0x0FD, 0x79D};
  for (std::size_t i = 0; i <= table.size(); ++i) {
    SCOPED_TRACE(i);
    const auto r = row(i);
    ASSERT_NE(r->Descriptor, nullptr);
    const std::int32_t typeId = DeviceDescriptorTypeId(r);
    // Zero is reserved for the default row. The others must fit in 16 bits because the lookup
    // compares no more than that.
    EXPECT_TRUE(i == table.size() ? typeId == 0 : typeId > 0 && typeId <= 0xFFFF);
    EXPECT_EQ(r->AlternativeDescriptor != nullptr, typeId == 147 || typeId == 149);

    // First match: a lookup of the row's own code gives this row or an earlier one of the same code.
    const auto found = FindDeviceDescriptorByTypeId(typeId);
    // Both pointers lie in the table, so their order is row order: row 35 has type 577 and finds
    // row 21. For the default row, the lookup of 0 must give that same row back.
    EXPECT_LE(found, r);
    EXPECT_EQ(DeviceDescriptorTypeId(found), typeId);

    // Without an extension the accessors must answer zero or null. The remaining checks read
    // through Extension, so such a row ends here.
    if (!r->Extension) {
      EXPECT_EQ(DeviceDescriptorMemorySize(r), 0);
      EXPECT_EQ(DeviceDescriptorCapabilities(r), 0);
      EXPECT_EQ(DeviceDescriptorBaudRate(r), 0u);
      EXPECT_EQ(DeviceDescriptorKey(r), nullptr);
      continue;
    }
    const std::uint16_t capabilities = DeviceDescriptorCapabilities(r);
    EXPECT_TRUE(usedCapabilities.contains(capabilities)) << capabilities;
    // Written as implications: factory reset requires settings, and in the next line a full memory
    // read requires a known memory size.
    EXPECT_TRUE(!(capabilities & kIvhCapabilityFactoryReset) || (capabilities & kIvhCapabilitySettings));
    EXPECT_TRUE(!(capabilities & kIvhCapabilityFullMemoryRead) || DeviceDescriptorMemorySize(r) > 0);
    EXPECT_GE(DeviceDescriptorMemorySize(r), 0);
    ASSERT_NE(r->Extension->Transport, nullptr);
    EXPECT_GT(DeviceDescriptorBaudRate(r), 0u);
    EXPECT_GT(DeviceDescriptorPollInterval(r), 0u);
    EXPECT_GT(DeviceDescriptorSerialPacketSize(r), 0u);
    EXPECT_GT(DeviceDescriptorNetworkPacketSize(r), 0u);
    const auto key = DeviceDescriptorKey(r);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->SBox, &kIvcGostDesSubstitutionBox);
    // Kind 0 goes with the key name t54 and kind 1 with te1. The bound on the next line stops a
    // higher kind from passing as te1.
    EXPECT_EQ(key->KeyName, key->Kind == 0 ? TIvcCipherKeyName::t54 : TIvcCipherKeyName::te1);
    EXPECT_LE(key->Kind, 1);
  }
}

TEST(DeviceTypes, LookupsGiveTheFirstMatchOrTheDefaultRow) {
  const auto table = DeviceDescriptorTable();
  const auto unknown = DefaultDeviceDescriptor();
  // A code is cut to 16 bits before the search: -242 becomes 0xFF0E = 65294 and finds row 53,
  // while 0x10000 becomes 0 and gives the default row.
  const struct {
    std::int32_t code;
    PIvhNativeMdDeviceDescriptorExtended expected;
  } byCode[] = {
      {0, unknown}, {65535, unknown}, {12345, unknown}, {0x10000, unknown},
      {65294, &table[53]}, {577, &table[21]}, {581, &table[17]}, {147, &table[80]}, {149, &table[81]},
      // Only the low 16 bits count: a sign-extended or wider code still finds its row.
      {-252, &table[48]}, {0x10000 + 47, &table[10]}, {-242, &table[53]},
  };
  for (const auto& c : byCode) EXPECT_EQ(FindDeviceDescriptorByTypeId(c.code), c.expected) << c.code;

  // Captions must match whole, with case and trailing spaces counted. An empty caption gives the
  // default row although many rows, such as row 0, have none.
  const struct {
    std::string_view caption;
    PIvhNativeMdDeviceDescriptorExtended expected;
  } byCaption[] = {
      {"Brivel Tarn", &table[21]}, {"Ketrax Q27 IP", &table[17]}, {"Unknown linear card", &table[53]},
      {"Ordisk KEYPAD", &table[83]}, {"", unknown}, {"brivel tarn", unknown}, {"Brivel Tarn ", unknown},
      {"Unknown device", unknown},
  };
  for (const auto& c : byCaption) EXPECT_EQ(FindDeviceDescriptorByCaption(c.caption), c.expected) << c.caption;
}

TEST(DeviceTypes, MatchingGoesByTypeRecordAndItsAlternative) {
  const auto table = DeviceDescriptorTable();
  const auto unknown = DefaultDeviceDescriptor();
  // All pointers are null here. A plain comparison would find null equal to null and report a
  // match, so the match function has to rule out a missing type record first.
  const TIvhNativeMdDeviceDescriptorExtended untyped{nullptr, nullptr, nullptr};
  const struct {
    PIvhNativeMdDeviceDescriptorExtended registered, found;
    bool matches;
  } cases[] = {
      {&table[80], &table[81], true},  {&table[81], &table[80], true},  {&table[80], &table[80], true},
      {&table[21], &table[69], true},  {&table[80], &table[79], false}, {&table[80], unknown, false},
      {&table[0], &table[1], false},
      // A row without a type record matches nothing, not even a row whose alternative is also unset.
      {&table[0], &untyped, false},   {&untyped, &untyped, false},
  };
  // Rows 80 and 81 match in both directions because each names the other's type record as its
  // alternative; rows 21 and 69 match because they share one.
  for (const auto& c : cases)
    EXPECT_EQ(DeviceDescriptorMatches(c.registered, c.found), c.matches)
        << DeviceDescriptorTypeId(c.registered) << " / " << DeviceDescriptorTypeId(c.found);

  EXPECT_EQ(DeviceDescriptorTypeId(&untyped), 0);
  EXPECT_EQ(captionOf(&untyped), "");
}

class DeviceTypeKeys : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/ivra-device-keys-XXXXXX";
    root_ = ::mkdtemp(pattern);
    file_ = (root_ / "keys").string();
    // Fresh random keys on each run, so an equal key later must have come through the file.
    for (auto& b : t54_) b = static_cast<std::uint8_t>(random_());
    for (auto& b : te1_) b = static_cast<std::uint8_t>(random_());
  }
  void TearDown() override {
    // Drops the path before the folder is deleted; otherwise later tests would still be pointed at
    // a file that is gone.
    UseKeyFile({});
    std::filesystem::remove_all(root_);
  }

  void writeKeys(std::string_view text) {
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the file is registered below.
    std::ofstream(file_) << text;
    ::chmod(file_.c_str(), 0600);
    UseKeyFile(file_);
  }

  std::random_device random_;
  std::filesystem::path root_;
  std::string file_;
  TIvcCipherKey t54_, te1_;
};

// Type 582 has a key record of kind 1 and so gets te1; types 85 and 263 have kind 0 and get t54.
TEST_F(DeviceTypeKeys, KeyRecordsTakeTheirKeysFromTheKeyFile) {
  writeKeys("t54 = " + BytesToHex(t54_) + "\nte1 = " + BytesToHex(te1_) + "\n");
  EXPECT_EQ(DeviceDescriptorKey(FindDeviceDescriptorByTypeId(582))->Key(), te1_);
  EXPECT_EQ(DeviceDescriptorKey(FindDeviceDescriptorByTypeId(85))->Key(), t54_);
  EXPECT_EQ(DeviceDescriptorKey(FindDeviceDescriptorByTypeId(263))->Key(), t54_);
}

// A file lacking te1 is still usable for t54. The exception comes from Key() on the record that
// needs the absent name, and its text must give both that name and the file.
TEST_F(DeviceTypeKeys, MissingKeyIsReportedWhenTheRecordNeedsIt) {
  writeKeys("t54 = " + BytesToHex(t54_) + "\n");
  EXPECT_EQ(DeviceDescriptorKey(FindDeviceDescriptorByTypeId(85))->Key(), t54_);
  EXPECT_THAT([] { (void)DeviceDescriptorKey(FindDeviceDescriptorByTypeId(582))->Key(); },
              testing::ThrowsMessage<Exception>(testing::AllOf(testing::HasSubstr("te1"), testing::HasSubstr(file_))));
}

} // namespace
} // namespace Ivra
