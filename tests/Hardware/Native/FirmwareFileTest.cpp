#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"

namespace Ivra {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}

void sealHeader(Bytes& b, size_t at, size_t size) { TIvcHashCrc16::Default().Compute(b.data() + at, size - 2, true); }

void appendMd5(Bytes& b, size_t from, size_t length) {
  const TIvcMd5Digest d = Md5OfBuffer(b.data() + from, length);
  b.insert(b.end(), d.bytes.begin(), d.bytes.end());
}

Bytes commonHeader(std::uint8_t format, size_t headerSize) {
  Bytes b(headerSize, 0);
  b[0] = 0x43, b[1] = 0x47, b[2] = 0x46, b[3] = format;
  put32(b, 4, 0x1234);  // device type
  b[8] = 0x05, b[9] = 0x02;  // firmware version 0x0205
  return b;
}

Bytes block(std::uint8_t kind, std::uint32_t address, const Bytes& data) {
  Bytes b(32, 0);
  b[0] = kind;
  put32(b, 1, std::uint32_t(data.size()));
  put32(b, 5, address);
  sealHeader(b, 0, 32);
  b.insert(b.end(), data.begin(), data.end());
  appendMd5(b, 32, data.size());
  return b;
}

Bytes version2(std::initializer_list<Bytes> blocks) {
  Bytes file = commonHeader(2, 32);
  sealHeader(file, 0, 32);
  for (const auto& b : blocks) file.insert(file.end(), b.begin(), b.end());
  return file;
}

Bytes version1(const Bytes& image, std::uint32_t address) {
  Bytes file = commonHeader(1, 24);
  put32(file, 10, address);
  sealHeader(file, 0, 24);
  file.insert(file.end(), image.begin(), image.end());
  appendMd5(file, 24, image.size());
  return file;
}

Bytes pattern(size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = std::uint8_t(seed + i * 7);
  return b;
}

TEST(FirmwareFile, ReadsBothLayouts) {
  const Bytes a = pattern(100, 1), b = pattern(40, 2);
  const Bytes file = version2({block(2, 0x08004000, a), block(1, 0x100, b)});
  TIvhNativeMdFirmware two(file.data(), file.size());
  ASSERT_EQ(two.Blocks().size(), 2u);
  EXPECT_EQ(two.Blocks()[0].Data, a);
  EXPECT_EQ(two.Blocks()[0].Kind, 2);
  EXPECT_EQ(two.Blocks()[0].Address, 0x08004000);
  EXPECT_EQ(two.Blocks()[1].Data, b);
  EXPECT_EQ(two.DeviceType(), 0x1234u);
  EXPECT_EQ(two.Version(), 0x0205);

  const Bytes one = version1(pattern(16, 3), 0x2000);
  TIvhNativeMdFirmware v1(one.data(), one.size());
  ASSERT_EQ(v1.Blocks().size(), 1u);
  EXPECT_EQ(v1.Blocks()[0].Kind, 1);
  EXPECT_EQ(v1.Blocks()[0].Address, 0x2000);
  EXPECT_EQ(v1.Blocks()[0].Data, pattern(16, 3));
}

TEST(FirmwareFile, CorruptFilesAreRefused) {
  const Bytes good = version2({block(2, 0, pattern(64, 4))});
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
         put32(f, 32 + 1, 0xFFFFFFF0u);
         sealHeader(f, 32, 32);
       })},
      {"first block shorter than its own header", version2({block(2, 0, pattern(31, 5))})},
      {"first block of kind 1 shorter than its 16-byte header", version2({block(1, 0, pattern(15, 5))})},
      {"first block without any data", version2({block(0, 0, {}), block(2, 0, pattern(64, 4))})},
      {"version 1 too short", with([](Bytes& f) { f = version1(pattern(16, 3), 0), f.pop_back(); })},
      {"version 1 digest", with([](Bytes& f) { f = version1(pattern(20, 6), 0), f[30] ^= 1; })},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(TIvhNativeMdFirmware(c.file.data(), c.file.size()), EIvhNativeMdFirmwareInvalidFile) << c.name;
  }

  const Bytes headerOnly = version2({});
  try {
    TIvhNativeMdFirmware f(headerOnly.data(), headerOnly.size());
    FAIL() << "no exception";
  } catch (const EIvhNativeMdFirmwareInvalidFile&) {
    FAIL() << "the wrong message";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Firmware does not contain any block");
  }
}

} // namespace
} // namespace Ivra
