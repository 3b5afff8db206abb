// The firmware file parser and the check that clears a file for an update,
// on files whose checks the harness seals when asked (see FirmwareImages.h).
//
// Input: the seal flags, the device type an update expects (4 bytes), then
// the file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"
#include "fuzz/Support/FirmwareImages.h"
#include "fuzz/Support/Input.h"

using namespace Ivra;
using namespace Ivra::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t flags = in.Byte();
  const std::uint32_t expectedType = in.Le32();
  const auto file = in.Rest();
  const std::unique_ptr<TIvhNativeMdFirmware> firmware = ReadFirmware(file, flags);
  if (!firmware) return 0;

  std::size_t carried = 0;
  for (const TIvhNativeMdFirmwareBlock& block : firmware->Blocks()) carried += block.Data.size();
  Check(!firmware->Blocks().empty(), "a firmware file without blocks was taken");
  Check(carried <= file.size(), "the blocks hold more bytes than the file");
  Check(firmware->Blocks().front().Data.size() >= firmware->Blocks().front().HeaderSize(),
        "the first block cannot hold its own header");
  try {
    CheckFirmwareForUpdate(*firmware, expectedType);
    const TIvhNativeMdFirmwareBlock& block = firmware->Blocks().front();
    Check(firmware->Blocks().size() == 1, "a file of several blocks was cleared for an update");
    Check(std::uint64_t{static_cast<std::uint32_t>(block.Address)} + block.Data.size() <= 0x1000000,
          "a block beyond the 24-bit address range was cleared for an update");
  } catch (const EAssertionFailed& e) {
    Fail(std::string("assertion while checking a firmware file: ") + e.what());
  } catch (const Exception&) {
    // Refused, with the user's message: as it should be.
  }
  return 0;
}
