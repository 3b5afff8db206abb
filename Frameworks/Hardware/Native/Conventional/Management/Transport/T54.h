// T54: an enciphered framing of the native command set over serial lines and
// UDP. Numbers are little-endian.
//
//   offset  size  field
//   0       1     marker 0x54
//   1       1     destination bus address
//   2       1     source bus address (0x7F from the workstation)
//   3       1     flags: 0x81 from the workstation; bits 7 and 6 must be set
//   4       4     packet id
//   8       2     body length N, at most 1,010
//   10      2     CRC-16/ARC of bytes 0 to 9
//   12      N     body: GOST ECB blocks, then 0 to 7 plain random bytes
//   12+N    2     CRC-16/ARC of the body as sent
//
// The content is cut into groups of 7 bytes, each followed by a random byte
// (the last group filled up with random bytes) and enciphered as one block.
// Content from the workstation: payload length L (2), payload, CRC-16 of the
// payload (2). From a device: L (2), 0x06, the device serial (6, last byte
// first), payload, CRC-16 of the payload (2).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Frameworks/Core/Rtl/Gost.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/Keyed.h"

namespace Ivra {

class TIvhT54McKeyManager;
class TIvhT54McPortParser;
class TIvhT54McProtocol;

inline constexpr std::uint8_t kT54Marker = 0x54;
inline constexpr std::size_t kT54HeaderSize = 12;
inline constexpr std::size_t kT54MaxBody = 1010;
inline constexpr std::uint8_t kT54WorkstationAddress = 0x7F;
inline constexpr std::uint8_t kT54WorkstationFlags = 0x81;
inline constexpr std::uint8_t kT54LearnAddress = 126;

// What a device packet says, once deciphered.
struct TIvhT54McPacket {
  std::uint8_t Destination = 0;
  std::uint8_t Source = 0;
  std::uint32_t Id = 0;
  TIvhNativeMcSerial Serial;
  std::span<const std::uint8_t> Payload;
  std::span<const std::uint8_t> Framed;  // the whole packet as received
};

// Writes a packet into `out` and answers its length; 0 when it does not fit
// `maxPacketSize` or `out`. A device's serial makes it a device packet.
std::size_t EncodeT54Packet(const TIvcGost& cipher, std::uint8_t destination, std::uint8_t source,
                            std::uint8_t flags, std::uint32_t id, const TIvhNativeMcSerial* deviceSerial,
                            std::span<const std::uint8_t> payload, std::size_t maxPacketSize,
                            std::span<std::uint8_t> out);
// The checks of either side's reader: the header (kT54HeaderSize bytes) of
// a packet from a device (flag bits 7 and 6 set) or from the workstation
// (bit 7 alone), with the body length it gives; and a whole packet's body
// (its length and CRC).
[[nodiscard]] TIvhMcVerdict CheckT54Header(const std::uint8_t* header, bool fromDevice, std::uint32_t& bodyLength);
[[nodiscard]] TIvhMcVerdict CheckT54Body(std::span<const std::uint8_t> packet, bool fromDevice);
// Reads a device packet whose CRCs have been checked under one key; the
// content goes to `content` (room for the body). False when it does not
// decipher into a valid content stream.
bool DecodeT54DevicePacket(const TIvcGost& cipher, std::span<const std::uint8_t> packet,
                           std::span<std::uint8_t> content, TIvhT54McPacket& result);
// The same for a workstation packet (the device simulator's side).
bool DecodeT54WorkstationPacket(const TIvcGost& cipher, std::span<const std::uint8_t> packet,
                                std::span<std::uint8_t> content, TIvhT54McPacket& result);

// ---------------------------------------------------------------- keys

class TIvhT54McKey : public TIvhNativeMcKey {
  IVRA_CLASS(TIvhT54McKey)

  TIvhT54McKey(const TIvcGostSubstitutionBox& box, std::span<const std::uint8_t, 32> key) : TIvhNativeMcKey(key, box) {}
  static TIvhT54McKey* Create(TIvhMcManager* manager, const TIvcGostSubstitutionBox& box,
                              std::span<const std::uint8_t, 32> key);

  [[nodiscard]] TOwnerClass OwnerClass() const override;
  // The connections of the protocols that use the key go first.
  void CollectDependents(TIvcInstanceGrowArray& list) override;
};

class TIvhT54McKeyManager : public TIvhMcObjectExternalManager {
  IVRA_CLASS(TIvhT54McKeyManager)
  explicit TIvhT54McKeyManager(TIvhMcManager& manager) : TIvhMcObjectExternalManager(manager) {}
};

// ---------------------------------------------------------------- parsing

class TIvhT54McPacketParser : public TIvhNativeMcKeyedPacketParser {
public:
  using TIvhNativeMcKeyedPacketParser::TIvhNativeMcKeyedPacketParser;
  static std::unique_ptr<TIvhNativeMcKeyedPacketParser> Make(TIvhMcObjectExternalManager* keys,
                                                             PacketEvent onPacket, RejectEvent onReject);

  [[nodiscard]] std::string_view Name() const override { return "T54"; }
  [[nodiscard]] TIvhT54McKey* MatchedT54Key() const noexcept { return static_cast<TIvhT54McKey*>(MatchedKey()); }
  [[nodiscard]] const TIvhT54McPacket& Packet() const noexcept { return packet_; }

protected:
  std::size_t GetMarker(std::uint8_t* buffer) override;
  std::size_t HeaderSize() override { return kT54HeaderSize; }
  std::size_t TrailerSize() override { return 2; }
  std::uint32_t MaxBodySize() override { return 1024; }
  TIvhMcVerdict ExamineHeader(const std::uint8_t* header, std::uint32_t& bodyLength) override;
  TIvhMcVerdict ExaminePlain(std::span<const std::uint8_t> packet) override;
  bool ReadUnder(const TIvcGost& cipher, std::span<const std::uint8_t> packet) override;

private:
  TIvhT54McPacket packet_;
  std::array<std::uint8_t, kT54MaxBody> content_{};
};

// One per port, shared by its T54 protocols; routes by the device serial.
class TIvhT54McPortParser : public TIvhNativeMcKeyedPortParser {
  IVRA_CLASS(TIvhT54McPortParser)

  explicit TIvhT54McPortParser(TIvhMcPort* port);

protected:
  [[nodiscard]] TClass TransportClass() const override;
  [[nodiscard]] std::unique_ptr<TIvhNativeMcKeyedPortParser> MakeStreamTwin() override;
  void Route(std::span<const std::uint8_t> packet) override;

private:
  TIvhT54McPortParser(TIvhMcPort* port, TStreamOnly stream);
};

// ---------------------------------------------------------------- protocol

class TIvhT54McProtocol : public TIvhNativeMcKeyedProtocol {
  IVRA_CLASS(TIvhT54McProtocol)

  // A key fixes the key; an address other than 126 fixes the address. What
  // is not fixed is learnt from the first device packet.
  TIvhT54McProtocol(TIvhT54McKey* key, std::uint32_t maxPacketSize, std::uint8_t busAddress);
  ~TIvhT54McProtocol() override;

  [[nodiscard]] int MaxPayload() const override;
  [[nodiscard]] bool DeviceIdentified() const override;
  bool Encode(std::span<const std::uint8_t> payload, bool isRequest, std::size_t& outLength,
              std::span<std::uint8_t> out) override;
  void ReceiveFrom(const TIvhNativeMcKeyedPacketParser& framing, std::span<const std::uint8_t> packet) override;

  // A device packet found for this protocol under the key.
  void ReceivePacket(const TIvhT54McPacket& packet, TIvhT54McKey* matched);

  [[nodiscard]] std::uint8_t BusAddress() const noexcept { return busAddress_; }
  [[nodiscard]] TIvhT54McKey* Key() const noexcept { return key_; }

protected:
  [[nodiscard]] std::unique_ptr<TIvhNativeMcKeyedPortParser> MakePortParser(TIvhMcPort* port) const override;
  [[nodiscard]] TClass PortParserClass() const override;
  [[nodiscard]] TIvhNativeMcKeyedFraming Framing() const override;
  void Attached() override;
  void Detaching() override;

private:
  void setKey(TIvhT54McKey* key);
  void reject(TIvhMcRejection reason, std::string_view values, const TIvhT54McPacket& packet);

  std::uint8_t busAddress_;
  bool addressFixed_;
  TIvhT54McKey* key_;
  bool keyFixed_;
  std::uint32_t lastReceivedId_ = 0;
  std::uint32_t requestCounter_ = 0;
  std::uint32_t maxPacketSize_;
};

// ---------------------------------------------------------------- events

class TIvhT54McEventProtocolChanged : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhT54McEventProtocolChanged)

  TIvhT54McEventProtocolChanged(TIvhMcConnectionLocal* source, std::uint8_t busAddress, TIvhT54McKey* key)
      : TIvhMcEventExternal(source, {}), BusAddress(busAddress), Key(key) {}

  std::uint8_t BusAddress;
  TIvhT54McKey* Key;
};

class TIvhT54McEventProtocolSabotageBusId : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhT54McEventProtocolSabotageBusId)

  TIvhT54McEventProtocolSabotageBusId(TIvhMcConnectionLocal* source, std::uint8_t own, std::uint8_t other)
      : TIvhMcEventExternal(source, {}), BusAddress(own), OtherBusAddress(other) {}

  std::uint8_t BusAddress;
  std::uint8_t OtherBusAddress;
};

class TIvhT54McEventProtocolSabotageKey : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhT54McEventProtocolSabotageKey)

  TIvhT54McEventProtocolSabotageKey(TIvhMcConnectionLocal* source, TIvhT54McKey* own, TIvhT54McKey* other)
      : TIvhMcEventExternal(source, {}), Key(own), OtherKey(other) {}

  TIvhT54McKey* Key;
  TIvhT54McKey* OtherKey;
};

} // namespace Ivra
