/*
 * Parses firmware images built in memory and checks what TIvhNativeMdFirmware reads from them or
 * how it refuses them. Valid files of both layouts must give back their blocks, device type and
 * version. Damaged files are mostly one good file with a single change, so that each reaches a
 * different check in the constructor. A file with a sound header and no blocks has an exception
 * message of its own.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "Hardware/Native/FirmwareFiles.h"

namespace Ivra {
namespace {

using Bytes = std::vector<std::uint8_t>;

using namespace testing_support;

TEST(FirmwareFile, ReadsBothLayouts) {
  // Different lengths and seeds make swapped or misaligned blocks visible, since the second block
  // is found by stepping over the first one's 32-byte header, 100 data bytes and 16-byte digest.
  const Bytes a = bytePattern(100, 1), b = bytePattern(40, 2);
  const Bytes file = firmwareVersion2({firmwareBlock(2, 0x08004000, a), firmwareBlock(1, 0x100, b)});
  TIvhNativeMdFirmware two(file.data(), file.size());
  ASSERT_EQ(two.Blocks().size(), 2u);
  EXPECT_EQ(two.Blocks()[0].Data, a);
  EXPECT_EQ(two.Blocks()[0].Kind, 2);
  EXPECT_EQ(two.Blocks()[0].Address, 0x08004000);
  EXPECT_EQ(two.Blocks()[1].Data, b);
  EXPECT_EQ(two.DeviceType(), 0x1234u);
  EXPECT_EQ(two.Version(), 0x0205);

  const Bytes one = firmwareVersion1(bytePattern(16, 3), 0x2000);
  TIvhNativeMdFirmware v1(one.data(), one.size());
  ASSERT_EQ(v1.Blocks().size(), 1u);
  // The version 1 layout has no kind byte, yet its single image is reported as a block of kind 1.
  EXPECT_EQ(v1.Blocks()[0].Kind, 1);
  EXPECT_EQ(v1.Blocks()[0].Address, 0x2000);
  EXPECT_EQ(v1.Blocks()[0].Data, bytePattern(16, 3));
}

TEST(FirmwareFile, CorruptFilesAreRefused) {
  // The good file has 144 bytes: file header 0 to 31, block header 32 to 63, data 64 to 127,
  // digest 128 to 143. The offsets in the cases below rely on this.
  const Bytes good = firmwareVersion2({firmwareBlock(2, 0, bytePattern(64, 4))});
  auto with = [&](auto change) {
    Bytes f = good;
    change(f);
    return f;
  };
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"nine bytes", Bytes(good.begin(), good.begin() + 9)},
      {"wrong letters", with([](Bytes& f) { f[1] = 'X'; })},
      {"format 0", with([](Bytes& f) { f[3] = 0; })},
      {"format 4", with([](Bytes& f) { f[3] = 4; })},
      {"header check", with([](Bytes& f) { f[12] ^= 1; })},
      {"block header check", with([](Bytes& f) { f[32 + 20] ^= 1; })},
      {"block data", with([](Bytes& f) { f[32 + 32 + 5] ^= 1; })},
      {"block digest", with([](Bytes& f) { f.back() ^= 1; })},
      {"one byte short of the digest", with([](Bytes& f) { f.pop_back(); })},
      {"trailing bytes that make no block", with([](Bytes& f) { f.resize(f.size() + 63, 0); })},
      {"length beyond the file", with([](Bytes& f) {
         // The size field starts at byte 1 of the block header. Adding the 16 digest bytes to
         // 0xFFFFFFF0 gives 2^32, which is 0 in 32-bit arithmetic, so a bounds check done that way
         // would pass.
         putLe32(f, 32 + 1, 0xFFFFFFF0u);
         // Without a fresh CRC the header check would refuse the file first and the length would
         // never be tested.
         sealHeader(f, 32, 32);
       })},
      {"first block shorter than its own header", firmwareVersion2({firmwareBlock(2, 0, bytePattern(31, 5))})},
      {"first block of kind 1 shorter than its 16-byte header", firmwareVersion2({firmwareBlock(1, 0, bytePattern(15, 5))})},
      {"first block without any data", firmwareVersion2({firmwareBlock(0, 0, {}), firmwareBlock(2, 0, bytePattern(64, 4))})},
      {"version 1 too short", with([](Bytes& f) { f = firmwareVersion1(bytePattern(16, 3), 0), f.pop_back(); })},
      {"version 1 digest", with([](Bytes& f) { f = firmwareVersion1(bytePattern(20, 6), 0), f[30] ^= 1; })},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(TIvhNativeMdFirmware(c.file.data(), c.file.size()), EIvhNativeMdFirmwareInvalidFile) << c.name;
  }

  const Bytes headerOnly = firmwareVersion2({});
  try {
    TIvhNativeMdFirmware f(headerOnly.data(), headerOnly.size());
    FAIL() << "no exception";
  } catch (const EIvhNativeMdFirmwareInvalidFile&) {
    // This handler stands before the general one so that an invalid-file exception is reported as
    // the wrong kind instead of having its text compared.
    FAIL() << "the wrong message";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Firmware does not contain any block");
  }
}

} // namespace
} // namespace Ivra
