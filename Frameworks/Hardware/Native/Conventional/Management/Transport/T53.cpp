#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T53.h"

#include <cstring>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Hashes.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Native.Management.T53";

std::uint8_t sum(const std::uint8_t* p, std::size_t n) {
  std::uint8_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s = static_cast<std::uint8_t>(s + p[i]);
  return s;
}
} // namespace

std::size_t EncodeT53Packet(std::uint8_t marker, std::uint8_t address, std::span<const std::uint8_t> payload,
                            std::uint8_t* out) {
  IVC_ASSERT(payload.size() <= kT53MaxPayload);
  out[0] = marker;
  out[1] = address;
  out[2] = 0x7E;
  out[3] = 0x7E;
  out[4] = 0x7F;
  out[5] = static_cast<std::uint8_t>(payload.size());
  ByteSumChecksum(out, 6, true);  // out[6]
  if (!payload.empty()) std::memcpy(out + kT53HeaderSize, payload.data(), payload.size());
  out[kT53HeaderSize + payload.size()] = ByteSumChecksum(payload.data(), payload.size());
  return payload.size() + kT53HeaderSize + 1;
}

std::size_t TIvhT53McPacketParser::GetMarker(std::uint8_t* buffer) {
  buffer[0] = Marker();
  return 1;
}

bool TIvhT53McPacketParser::CheckHeader(const std::uint8_t* buffer, std::size_t, std::uint32_t& bodyLength) {
  bodyLength = buffer[5];
  return bodyLength <= kT53MaxPayload && sum(buffer, kT53HeaderSize) == 0;
}

bool TIvhT53McPacketParser::CheckPacket(const std::uint8_t* buffer, std::size_t length) {
  return sum(buffer + kT53HeaderSize, length - kT53HeaderSize) == 0;
}

} // namespace Ivra
