// The firmware file parser and the check that clears a file for an update.
// The fuzzer cannot forge a CRC or an MD5, so the harness may seal the
// file's checks itself, walking it as the layout says, before parsing: the
// lengths, kinds and addresses behind the checks are reached that way.
//
// Input: flags (bit 0: seal the file header's CRC, bit 1: seal each block's
// header CRC and data MD5, bit 2: seal a version-1 file's image MD5), the
// device type an update expects (4 bytes), then the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "fuzz/Support/Input.h"
#include "fuzz/Support/Process.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

namespace {

constexpr std::size_t kMd5Size = 16;

void sealCrc(std::vector<std::uint8_t>& file, std::size_t at, std::size_t size) {
  if (at + size <= file.size()) TIvcHashCrc16::Default().Compute(file.data() + at, size - 2, true);
}

void sealMd5(std::vector<std::uint8_t>& file, std::size_t from, std::size_t length, std::size_t to) {
  const TIvcMd5Digest digest = Md5OfBuffer(file.data() + from, length);
  std::copy(digest.bytes.begin(), digest.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(to));
}

void seal(std::vector<std::uint8_t>& file, std::uint8_t flags) {
  if (file.size() < 4) return;
  const bool version1 = file[3] == 1;
  if (flags & 1) sealCrc(file, 0, version1 ? 24 : 32);
  if (version1) {
    if ((flags & 4) && file.size() >= 24 + kMd5Size) sealMd5(file, 24, file.size() - 24 - kMd5Size, file.size() - kMd5Size);
    return;
  }
  if (!(flags & 2)) return;
  for (std::size_t at = 32; at + 64 <= file.size();) {
    sealCrc(file, at, 32);
    const std::uint64_t length = loadLe32(file.data() + at + 1);
    if (at + 32 + length + kMd5Size > file.size()) break;
    sealMd5(file, at + 32, length, at + 32 + length);
    at += 32 + length + kMd5Size;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t flags = in.Byte();
  const std::uint32_t expectedType = in.Le32();
  const auto given = in.Rest();
  std::vector<std::uint8_t> file(given.begin(), given.end());
  seal(file, flags);

  try {
    const TIvhNativeMdFirmware firmware(file.data(), file.size());
    std::size_t carried = 0;
    for (const TIvhNativeMdFirmwareBlock& block : firmware.Blocks()) carried += block.Data.size();
    Check(!firmware.Blocks().empty(), "a firmware file without blocks was taken");
    Check(carried <= file.size(), "the blocks hold more bytes than the file");
    Check(firmware.Blocks().front().Data.size() >= firmware.Blocks().front().HeaderSize(),
          "the first block cannot hold its own header");
    try {
      CheckFirmwareForUpdate(firmware, expectedType);
      const TIvhNativeMdFirmwareBlock& block = firmware.Blocks().front();
      Check(firmware.Blocks().size() == 1, "a file of several blocks was cleared for an update");
      Check(std::uint64_t{static_cast<std::uint32_t>(block.Address)} + block.Data.size() <= 0x1000000,
            "a block beyond the 24-bit address range was cleared for an update");
    } catch (const EAssertionFailed& e) {
      Fail(std::string("assertion while checking a firmware file: ") + e.what());
    } catch (const Exception&) {
      // Refused, with the user's message: as it should be.
    }
  } catch (const EAssertionFailed& e) {
    Fail(std::string("assertion while reading a firmware file: ") + e.what());
  } catch (const Exception&) {
    // Invalid file: refused as it should be.
  }
  return 0;
}
