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
//
// Every packet dropped says why (see Framing.h): a wrong header or payload
// check or an oversize length, a packet from an address no connection of
// the port answers to, or, on a learnt line, from another device.
//
// The protocol (the transport of a connection) learns its device's bus
// address from the first packet when it is made with address 126. Packets
// reach protocols through one port parser per port and marker, which routes
// each to the protocol of its address, or else to the first active
// connection whose protocol has no fixed address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/Framing.h"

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
// The checks of either side's reader: the header (kT53HeaderSize bytes) with
// the payload length it gives, and a whole packet's payload check.
[[nodiscard]] TIvhMcVerdict CheckT53Header(const std::uint8_t* header, std::uint32_t& bodyLength);
[[nodiscard]] TIvhMcVerdict CheckT53Packet(std::span<const std::uint8_t> packet);

class TIvhT53McPacketParser : public TIvhNativeMcFramingParser {
public:
  using TIvhNativeMcFramingParser::TIvhNativeMcFramingParser;

  [[nodiscard]] std::string_view Name() const override { return "T53"; }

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
  TIvhMcVerdict ExamineHeader(const std::uint8_t* header, std::uint32_t& bodyLength) override;
  TIvhMcVerdict ExaminePacket(std::span<const std::uint8_t> packet) override;
};

class TIvhT5BMcPacketParser : public TIvhT53McPacketParser {
public:
  using TIvhT53McPacketParser::TIvhT53McPacketParser;

  [[nodiscard]] std::string_view Name() const override { return "T5B"; }

protected:
  std::uint8_t Marker() const override { return kT5BMarker; }
};

// A framing parser class: its marker and how to make one. Protocols and port
// parsers compare classes by address.
struct TIvhT53McPacketParserClass {
  std::uint8_t Marker;
  std::string_view Name;
  std::unique_ptr<TIvhT53McPacketParser> (*Create)(TIvcParserMhdf::PacketEvent onPacket,
                                                   TIvhNativeMcFramingParser::RejectEvent onReject);
};
extern const TIvhT53McPacketParserClass kIvhT53McPacketParserClass;
extern const TIvhT53McPacketParserClass kIvhT5BMcPacketParserClass;

class TIvhT53McPortParser;

class TIvhT53McProtocol : public TIvhNativeMcProtocolTransport {
  IVRA_CLASS(TIvhT53McProtocol)

  // 126 learns the address from the first device packet.
  explicit TIvhT53McProtocol(std::uint8_t busAddress)
      : busAddress_(busAddress), addressFixed_(busAddress != kT53LearnAddress) {}
  ~TIvhT53McProtocol() override;

  [[nodiscard]] virtual const TIvhT53McPacketParserClass& PacketParserClass() const {
    return kIvhT53McPacketParserClass;
  }

  [[nodiscard]] int MaxPayload() const override { return static_cast<int>(kT53MaxPayload); }
  // Whether the address was given at creation; learning it does not count.
  [[nodiscard]] bool DeviceIdentified() const override { return addressFixed_; }
  // A reply carries no packet id: nothing tells which send of a request it answers.
  [[nodiscard]] bool RepliesIdentifyRequest() const override { return false; }
  // The same packet for requests and any other; false while the address is
  // still to be learnt.
  bool Encode(std::span<const std::uint8_t> payload, bool isRequest, std::size_t& outLength,
              std::span<std::uint8_t> out) override;
  [[nodiscard]] std::unique_ptr<TIvhMcConnectionParser> CreateConnectionParser() override;

  // Registers with the port's parser for this protocol's marker (made for
  // the port when it has none); the port lets it go with its last protocol.
  void Attach() override;
  void Detach() override;

  // A packet the framing parser found for this protocol: learns the address,
  // acknowledges it unless it is an acknowledgement, and passes it on.
  void ReceivePacket(const std::uint8_t* packet, std::size_t length);

  [[nodiscard]] std::uint8_t BusAddress() const noexcept { return busAddress_; }
  [[nodiscard]] bool AddressFixed() const noexcept { return addressFixed_; }

private:
  std::array<std::uint8_t, kT53HeaderSize + 2> acknowledgement_{};
  std::uint8_t busAddress_;
  bool addressFixed_;
  TIvhT53McPortParser* portParser_ = nullptr;
};

// One per port and marker: the framing parser of the port's byte stream and
// the protocols registered with it, in the order they came.
class TIvhT53McPortParser : public TIvhMcPortParser {
  IVRA_CLASS(TIvhT53McPortParser)

  TIvhT53McPortParser(TIvhMcPort* port, const TIvhT53McPacketParserClass& parserClass);

  void Parse(std::span<const std::uint8_t> data) override;
  // The T53 transports of this parser's marker.
  [[nodiscard]] bool Serves(const TIvhMcProtocolTransport* transport) const override;

  [[nodiscard]] const TIvhT53McPacketParserClass& ParserClass() const noexcept { return parserClass_; }
  [[nodiscard]] const std::vector<TIvhT53McProtocol*>& Protocols() const noexcept { return protocols_; }

private:
  friend class TIvhT53McProtocol;
  void packet(TIvcParserMhdf& sender, const std::uint8_t* packet, std::size_t length);
  void rejected(const TIvhMcRejectionReport& report);
  [[nodiscard]] TIvhT53McProtocol* route(std::uint8_t address) const;

  const TIvhT53McPacketParserClass& parserClass_;
  std::unique_ptr<TIvhT53McPacketParser> framing_;
  std::vector<TIvhT53McProtocol*> protocols_;
};

// The framing parser of a stream that belongs to one connection: every
// packet goes straight to its protocol.
class TIvhT53McConnectionParser : public TIvhMcConnectionParser {
  IVRA_CLASS(TIvhT53McConnectionParser)

  explicit TIvhT53McConnectionParser(TIvhT53McProtocol* protocol);

  void Parse(std::span<const std::uint8_t> data) override;

private:
  void packet(TIvcParserMhdf& sender, const std::uint8_t* packet, std::size_t length);
  void rejected(const TIvhMcRejectionReport& report);

  TIvhT53McProtocol* protocol_;
  std::unique_ptr<TIvhT53McPacketParser> framing_;
};

// A protocol learnt its device's bus address. Source: the connection.
class TIvhT53McEventProtocolChanged : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhT53McEventProtocolChanged)

  TIvhT53McEventProtocolChanged(TIvhMcConnectionLocal* source, std::uint8_t busAddress)
      : TIvhMcEventExternal(source, {}), BusAddress(busAddress) {}

  std::uint8_t BusAddress;
};

} // namespace Ivra
