// The plain serial framing of the native command set, T53, and its twin T5B,
// which differs only in its marker. The serial-port probes and the
// bootloader use T5B.
//
//   offset  size  field
//   0       1     marker: 0x53 (T53) or 0x5B (T5B)
//   1       1     bus address of the device
//   2       1     0x7E
//   3       1     0x7E
//   4       1     0x7F
//   5       1     payload length L, at most 247
//   6       1     header check: bytes 0 to 6 sum to 0 (mod 256)
//   7       L     payload (family command data)
//   7+L     1     payload check: the payload and this byte sum to 0
//
// A packet whose payload is the single byte 0x80 is an acknowledgement; every
// device packet that is not one is acknowledged at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Frameworks/Core/Rtl/Parsing.h"

namespace Ivra {

inline constexpr std::uint8_t kT53Marker = 0x53;
inline constexpr std::uint8_t kT5BMarker = 0x5B;
inline constexpr std::size_t kT53HeaderSize = 7;
inline constexpr std::size_t kT53MaxPayload = 247;
inline constexpr std::uint8_t kT53Acknowledgement = 0x80;
// The bus address a protocol starts with when it learns the address from the
// first device packet.
inline constexpr std::uint8_t kT53LearnAddress = 126;

// Writes a packet into `out` (room for payload.size() + 8 bytes) and answers its length.
std::size_t EncodeT53Packet(std::uint8_t marker, std::uint8_t address, std::span<const std::uint8_t> payload,
                            std::uint8_t* out);

class TIvhT53McPacketParser : public TIvcParserMhdf {
public:
  using TIvcParserMhdf::TIvcParserMhdf;

  // The packet's parts, for a packet this parser delivered.
  static std::uint8_t Address(const std::uint8_t* packet) { return packet[1]; }
  static std::span<const std::uint8_t> Payload(const std::uint8_t* packet) {
    return {packet + kT53HeaderSize, packet[5]};
  }

protected:
  virtual std::uint8_t Marker() const { return kT53Marker; }

  std::size_t GetMarker(std::uint8_t* buffer) override;
  std::size_t HeaderSize() override { return kT53HeaderSize; }
  std::size_t TrailerSize() override { return 1; }
  std::uint32_t MaxBodySize() override { return 255; }
  bool CheckHeader(const std::uint8_t* buffer, std::size_t length, std::uint32_t& bodyLength) override;
  bool CheckPacket(const std::uint8_t* buffer, std::size_t length) override;
};

class TIvhT5BMcPacketParser : public TIvhT53McPacketParser {
public:
  using TIvhT53McPacketParser::TIvhT53McPacketParser;

protected:
  std::uint8_t Marker() const override { return kT5BMarker; }
};

} // namespace Ivra
