// Firmware files from fuzzer input. The fuzzer cannot forge a CRC or an MD5,
// so a harness may have the file's checks sealed, walking it as the layout
// says, before it is parsed: the lengths, kinds and addresses behind the
// checks are reached that way.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Frameworks/Hardware/Native/Conventional/Management/Firmware.h"

namespace Ivra::fuzzing {

// Flags: bit 0 seals the file header's CRC, bit 1 each block's header CRC
// and data MD5, bit 2 a version-1 file's image MD5.
void SealFirmware(std::vector<std::uint8_t>& file, std::uint8_t flags);

// The firmware of the sealed file; none when the parser refuses it (an
// assertion while parsing is a fault and stops the run).
[[nodiscard]] std::unique_ptr<TIvhNativeMdFirmware> ReadFirmware(std::span<const std::uint8_t> file, std::uint8_t flags);

} // namespace Ivra::fuzzing
