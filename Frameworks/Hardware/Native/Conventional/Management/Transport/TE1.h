// TE1: the enciphered framing of the network controller families.
//
//   offset  size  field
//   0       1     marker 0xE1
//   1       2     body length B (13 + the items), at most 1,097
//   3       2     CRC-16/ARC of the plain body
//   5       1     0x7E
//   6       1     0x00
//   7       1     CRC-8/MAXIM of bytes 0 to 6
//   8       B     body, GOST 28147-89 CFB-64 with the 8 header bytes as IV
//
// Plain body: packet type (1), packet id (4), sender serial (6: Int32 then
// Int16), communicator id A (1), communicator id B (1), then items, each a
// 16-bit word (tag << 10 | length) and its bytes.
//
// Workstation requests carry even ids 0, 2, 4, ...; device packets carry
// consecutive odd ids from 1, and an answer in either direction carries the
// id of the packet it answers + 1. A device packet out of order gets a
// synchronisation carrying an even random token, which the device's next
// packet must carry. A connection keeps an ordered list of acceptable keys
// and moves its device to the first with a key-change exchange.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Frameworks/Core/Rtl/Gost.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/Keyed.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/Random.h"

namespace Ivra {

class TIvhTE1McKeyManager;
class TIvhTE1McPortParser;
class TIvhTE1McProtocol;
class TIvhTE1McTaskKeyChange;

inline constexpr std::uint8_t kTE1Marker = 0xE1;
inline constexpr std::size_t kTE1HeaderSize = 8;
inline constexpr std::size_t kTE1BodyHeaderSize = 13;
inline constexpr std::size_t kTE1MaxBody = 1097;
inline constexpr std::size_t kTE1MaxItem = 1023;
// The communicator id A of the configurator's TE1 devices on each link.
inline constexpr std::uint8_t kTE1IdASerial = 9;
inline constexpr std::uint8_t kTE1IdANetwork = 2;

enum class TIvhTE1McPacketType : std::uint8_t {
  Request = 1,        // a command, or a device's notification
  Reply = 2,
  IdSync = 3,
  Status = 4,         // the device's keep-alive
  Acknowledgement = 5,
  KeyChange = 6,
  KeyChangeConfirmation = 7,
};

enum class TIvhTE1McTag : std::uint8_t { Token = 1, Data = 2, NewKey = 3, Word1 = 5, Word2 = 6, Text = 7 };

// One item to write: its tag and bytes, given as a head and a rest so that
// the data item's address byte needs no copy of the payload.
struct TIvhTE1McItem {
  TIvhTE1McTag Tag;
  std::span<const std::uint8_t> Head;
  std::span<const std::uint8_t> Rest;
};

// What a packet says, once deciphered. The body is valid as long as the
// buffer it was read from.
struct TIvhTE1McPacket {
  TIvhTE1McPacketType Type{};
  std::uint32_t Id = 0;
  TIvhNativeMcSerial Serial;
  std::uint8_t IdA = 0;
  std::uint8_t IdB = 0;
  std::span<const std::uint8_t> Body;
  std::span<const std::uint8_t> Framed;  // the whole packet as received

  // The first item with the tag; none when absent or when an item before it
  // runs past the body.
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> Item(TIvhTE1McTag tag) const;
};

// Writes a whole packet into `out` and answers its length; 0 when it does not fit.
std::size_t EncodeTE1Packet(const TIvcGost& cipher, TIvhTE1McPacketType type, std::uint32_t id,
                            const TIvhNativeMcSerial& serial, std::uint8_t idA, std::uint8_t idB,
                            std::span<const TIvhTE1McItem> items, std::span<std::uint8_t> out);
// The plain header's check (kTE1HeaderSize bytes), with the body length it gives.
[[nodiscard]] TIvhMcVerdict CheckTE1Header(const std::uint8_t* header, std::uint32_t& bodyLength);
// Deciphers a whole packet (header checked or not) under one key into
// `plain` (room for the body) and reads it; false when the length, a CRC or
// the body's fields do not hold.
bool DecodeTE1Packet(const TIvcGost& cipher, std::span<const std::uint8_t> packet, std::span<std::uint8_t> plain,
                     TIvhTE1McPacket& result);

// ---------------------------------------------------------------- keys

class TIvhTE1McKey : public TIvhNativeMcKey {
  IVRA_CLASS(TIvhTE1McKey)

  // Kind 0: used where named; 1: appended to every TE1 connection's key
  // list; 2: put first in every list.
  TIvhTE1McKey(std::uint8_t kind, const TIvcGostSubstitutionBox& box, std::span<const std::uint8_t, 32> key);
  static TIvhTE1McKey* Create(TIvhMcManager* manager, std::uint8_t kind, const TIvcGostSubstitutionBox& box,
                              std::span<const std::uint8_t, 32> key);

  [[nodiscard]] TOwnerClass OwnerClass() const override;
  void Initialize() override;
  void Finalize() override;

  [[nodiscard]] std::uint8_t Kind() const noexcept { return kind_; }
  [[nodiscard]] std::span<const std::uint8_t, 32> Key() const noexcept { return key_; }

private:
  std::uint8_t kind_;
  std::array<std::uint8_t, 32> key_;
};

class TIvhTE1McKeyManager : public TIvhMcObjectExternalManager {
  IVRA_CLASS(TIvhTE1McKeyManager)
  explicit TIvhTE1McKeyManager(TIvhMcManager& manager) : TIvhMcObjectExternalManager(manager) {}
};

// ---------------------------------------------------------------- parsing

// The framing: every key of the manager, in order, is tried on the body.
class TIvhTE1McPacketParser : public TIvhNativeMcKeyedPacketParser {
public:
  using TIvhNativeMcKeyedPacketParser::TIvhNativeMcKeyedPacketParser;
  static std::unique_ptr<TIvhNativeMcKeyedPacketParser> Make(TIvhMcObjectExternalManager* keys,
                                                             PacketEvent onPacket, RejectEvent onReject);

  [[nodiscard]] std::string_view Name() const override { return "TE1"; }
  // After a packet event: the key it deciphered under and what it says.
  [[nodiscard]] TIvhTE1McKey* MatchedTE1Key() const noexcept { return static_cast<TIvhTE1McKey*>(MatchedKey()); }
  [[nodiscard]] const TIvhTE1McPacket& Packet() const noexcept { return packet_; }

protected:
  std::size_t GetMarker(std::uint8_t* buffer) override;
  std::size_t HeaderSize() override { return kTE1HeaderSize; }
  std::size_t TrailerSize() override { return 0; }
  std::uint32_t MaxBodySize() override { return 1105; }
  TIvhMcVerdict ExamineHeader(const std::uint8_t* header, std::uint32_t& bodyLength) override;
  bool ReadUnder(const TIvcGost& cipher, std::span<const std::uint8_t> packet) override;

private:
  TIvhTE1McPacket packet_;
  std::array<std::uint8_t, kTE1MaxBody> plain_{};
};

// One per port, shared by the port's TE1 protocols; routes packets by the
// sender's serial and the communicator ids.
class TIvhTE1McPortParser : public TIvhNativeMcKeyedPortParser {
  IVRA_CLASS(TIvhTE1McPortParser)

  explicit TIvhTE1McPortParser(TIvhMcPort* port);

  // The packet being routed.
  [[nodiscard]] const TIvhTE1McPacket& Packet() const noexcept {
    return static_cast<const TIvhTE1McPacketParser&>(Framing()).Packet();
  }
  [[nodiscard]] const TIvhNativeMcSerial& HostSerial() const noexcept { return hostSerial_; }

protected:
  [[nodiscard]] TClass TransportClass() const override;
  [[nodiscard]] std::unique_ptr<TIvhNativeMcKeyedPortParser> MakeStreamTwin() override;
  void Route(std::span<const std::uint8_t> packet) override;

private:
  TIvhTE1McPortParser(TIvhMcPort* port, TStreamOnly stream);

  TIvhNativeMcSerial hostSerial_;
};

// ---------------------------------------------------------------- protocol

class TIvhTE1McProtocol : public TIvhNativeMcKeyedProtocol {
  IVRA_CLASS(TIvhTE1McProtocol)

  // Keys in order of preference (nulls and repeats left out); the first is
  // the current key. Ids are fixed unless id A is 255.
  TIvhTE1McProtocol(std::span<TIvhTE1McKey* const> keys, std::uint32_t maxPacketSize, std::uint8_t dataAddress,
                    std::uint8_t idB, std::uint8_t idA);
  ~TIvhTE1McProtocol() override;

  [[nodiscard]] int MaxPayload() const override;
  [[nodiscard]] bool DeviceIdentified() const override;
  [[nodiscard]] bool Matches(TIvhMcPortParser* parser, const TIvhMcReceivedPacket& packet) override;
  bool Encode(std::span<const std::uint8_t> payload, bool isRequest, std::size_t& outLength,
              std::span<std::uint8_t> out) override;
  void ReceiveFrom(const TIvhNativeMcKeyedPacketParser& framing, std::span<const std::uint8_t> packet) override;

  // Worker only. Ignored when listed.
  void AddKey(TIvhTE1McKey* key, bool first);
  // The key goes (its finalization): out of the list, and no longer current.
  void RemoveKey(TIvhTE1McKey* key);
  // The key-change request towards the target, under the current key.
  bool EncodeKeyChange(const TIvhTE1McKey& target, std::size_t& outLength, std::span<std::uint8_t> out);

  // A device packet routed to this protocol.
  void ReceivePacket(const TIvhTE1McPacket& packet, TIvhTE1McKey* matched);

  [[nodiscard]] TIvhTE1McKey* CurrentKey() const noexcept { return current_; }
  [[nodiscard]] const std::vector<TIvhTE1McKey*>& Keys() const noexcept { return keys_; }
  [[nodiscard]] std::uint8_t IdA() const noexcept { return idA_; }
  [[nodiscard]] std::uint8_t IdB() const noexcept { return idB_; }
  [[nodiscard]] std::uint32_t NextExpectedId() const noexcept { return nextExpected_; }
  [[nodiscard]] std::uint32_t NextIdToSend() const noexcept { return nextToSend_; }
  [[nodiscard]] TIvhTE1McTaskKeyChange* KeyChangeTask() const noexcept { return keyChange_; }

protected:
  [[nodiscard]] std::unique_ptr<TIvhNativeMcKeyedPortParser> MakePortParser(TIvhMcPort* port) const override;
  [[nodiscard]] TClass PortParserClass() const override;
  [[nodiscard]] TIvhNativeMcKeyedFraming Framing() const override;
  void Attached() override;
  void Detaching() override;

private:
  friend class TIvhTE1McTaskKeyChange;
  friend class TIvhTE1McKey;

  [[nodiscard]] TIvhNativeMcSerial hostSerial() const;
  bool acceptDeviceId(std::uint32_t id);
  // Whether the packet may come from the connection's device; the reason
  // when it may not.
  TIvhMcVerdict checkPacketOrigin(const TIvhTE1McPacket& packet, TIvhTE1McKey* matched, bool allowListedKey,
                                  bool allowIdChange);
  void reject(TIvhMcRejection reason, std::string_view values, const TIvhTE1McPacket& packet);
  void reject(const TIvhMcVerdict& verdict, const TIvhTE1McPacket& packet);
  // A packet whose data item is missing or for another data address.
  void rejectData(const std::optional<std::span<const std::uint8_t>>& data, const TIvhTE1McPacket& packet);
  void handleInOrder(const TIvhTE1McPacket& packet, TIvhTE1McKey* matched, bool status);
  void sendAcknowledgement(std::uint32_t answeredId);
  void sendIdSync(std::uint32_t answeredId);
  void queueRaw(TIvhTE1McPacketType type, std::uint32_t id, std::span<const TIvhTE1McItem> items);
  void considerKeyChange();
  void setCurrentKey(TIvhTE1McKey* key);
  void raiseChanged();
  void linkKey(TIvhTE1McKey* key);
  void unlinkKey(TIvhTE1McKey* key);

  std::uint8_t dataAddress_;
  std::uint8_t idB_;
  std::uint8_t idA_;
  bool idsFixed_;
  std::uint32_t token_ = 1;  // 1: no synchronisation pending
  std::uint32_t nextExpected_ = 1;
  std::uint32_t nextToSend_ = 0;
  // The id of the device's last notification: what the command protocol's
  // replies answer, even when status packets came in between.
  std::optional<std::uint32_t> lastNotification_;
  // Two buffers for acknowledgements and synchronisations: one may be on
  // its way out while the other is being written.
  std::array<std::array<std::uint8_t, kTE1HeaderSize + kTE1BodyHeaderSize + 6>, 2> raw_{};
  int rawIndex_ = 0;
  TIvhTE1McKey* current_ = nullptr;
  std::vector<TIvhTE1McKey*> keys_;
  std::uint32_t maxPacketSize_;
  TIvhTE1McTaskKeyChange* keyChange_ = nullptr;
};

// Moves the device to the target key: sent under the current key, completed
// only by the device's confirmation under the target key.
class TIvhTE1McTaskKeyChange : public TIvhNativeMcProtocolTask {
  IVRA_CLASS(TIvhTE1McTaskKeyChange)

  TIvhTE1McTaskKeyChange(TIvhTE1McProtocol* protocol, TIvhTE1McKey* target);

  bool HandleReply(const TIvhMcReceivedPacket&) override { return false; }
  bool BuildRequest(std::span<std::uint8_t> out, std::size_t& outLength) override;
  void Finalize() override;

  [[nodiscard]] TIvhTE1McKey* Target() const noexcept { return target_; }

private:
  TIvhTE1McProtocol* protocol_;
  TIvhTE1McKey* target_;
};

// ---------------------------------------------------------------- events

class TIvhTE1McEventProtocolChanged : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhTE1McEventProtocolChanged)

  TIvhTE1McEventProtocolChanged(TIvhMcConnectionLocal* source, TIvhTE1McKey* key, std::uint8_t idA, std::uint8_t idB)
      : TIvhMcEventExternal(source, {}), Key(key), IdA(idA), IdB(idB) {}
  [[nodiscard]] bool IsValid() const override;

  TIvhTE1McKey* Key;
  std::uint8_t IdA;
  std::uint8_t IdB;
};

class TIvhTE1McEventProtocolSabotageCommunicatorId : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhTE1McEventProtocolSabotageCommunicatorId)

  TIvhTE1McEventProtocolSabotageCommunicatorId(TIvhMcConnectionLocal* source, std::uint8_t ownB,
                                               std::uint8_t packetB, std::uint8_t ownA, std::uint8_t packetA)
      : TIvhMcEventExternal(source, {}), OwnIdB(ownB), PacketIdB(packetB), OwnIdA(ownA), PacketIdA(packetA) {}

  std::uint8_t OwnIdB, PacketIdB, OwnIdA, PacketIdA;
};

class TIvhTE1McEventProtocolSabotageKey : public TIvhMcEventExternal {
  IVRA_CLASS(TIvhTE1McEventProtocolSabotageKey)

  TIvhTE1McEventProtocolSabotageKey(TIvhMcConnectionLocal* source, TIvhTE1McKey* key, TIvhTE1McKey* other)
      : TIvhMcEventExternal(source, {}), Key(key), Other(other) {}
  [[nodiscard]] bool IsValid() const override;

  TIvhTE1McKey* Key;
  TIvhTE1McKey* Other;
};

} // namespace Ivra
