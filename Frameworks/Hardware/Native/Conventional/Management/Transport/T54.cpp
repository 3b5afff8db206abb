/*
 * Turns payloads into enciphered T54 packets and takes received ones apart again. An incoming
 * packet passes the header check and the body CRC, neither of which needs a key, and is then
 * deciphered under a candidate key, where the length, the 0x06 mark and the payload CRC show
 * whether that key fits. The port parser picks a transport by the device serial found inside, and
 * the protocol compares address and key with its own, learns what was not fixed, and hands the
 * payload up. Decoded packets are views into the framing parser's buffers, so they must be used
 * before the next packet is read.
 */
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T54.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/Random.h"

namespace Ivra {

namespace {
constexpr std::size_t kBlock = 8;
constexpr std::size_t kGroup = 7;
// Content bytes around a device payload: length, 0x06, serial, CRC.
constexpr std::size_t kDeviceOverhead = 11;
// Around a workstation payload: length and CRC.
constexpr std::size_t kWorkstationOverhead = 4;

std::uint8_t randomByte() {
  return static_cast<std::uint8_t>(TransportRandom());
}

// Answers bytes, not a number of blocks: the content is rounded up to groups of 7 and each group
// counts 8. An empty device payload has 11 content bytes, so 2 groups and 16 bytes; an empty
// workstation payload has 4, so 8 bytes.
std::size_t blocksFor(std::size_t content) {
  return (content + kGroup - 1) / kGroup * kBlock;
}

// Deciphers the blocks that carry `overhead` + L content bytes (L read from
// the first block) into `content`, random bytes dropped; answers L, or -1.
long decipherContent(const TIvcGost& cipher, std::span<const std::uint8_t> packet, std::size_t overhead,
                     std::size_t minimumBody, std::span<std::uint8_t> content, bool device) {
  // The length field at offset 8 may be read only after this size test. The next test ties that
  // field to the real packet size, so later reads of the body stay inside the packet.
  if (packet.size() < kT54HeaderSize + 2) return -1;
  const std::size_t bodyLength = loadLe16(packet.data() + 8);
  if (bodyLength < minimumBody || packet.size() != kT54HeaderSize + bodyLength + 2) return -1;
  const std::uint8_t* body = packet.data() + kT54HeaderSize;
  std::array<std::uint8_t, kBlock> block;
  std::memcpy(block.data(), body, kBlock);
  // The first block is deciphered on its own because L decides how many blocks follow. The loop
  // below deciphers it again from the packet along with the rest.
  cipher.DecryptEcb(block.data(), kBlock);
  const std::size_t length = loadLe16(block.data());
  if (device && block[2] != 0x06) return -1;
  // L comes from deciphered data and is arbitrary under a wrong key, so it is bounded before use.
  // Rounding the body down to whole blocks leaves out the plain tail: a body of 19 bytes offers
  // 16. The second test keeps the 7 bytes kept from each block within `content`.
  const std::size_t needed = blocksFor(length + overhead);
  if (needed > bodyLength / kBlock * kBlock || needed / kBlock * kGroup > content.size()) return -1;
  for (std::size_t offset = 0; offset < needed; offset += kBlock) {
    std::memcpy(block.data(), body + offset, kBlock);
    cipher.DecryptEcb(block.data(), kBlock);
    std::memcpy(content.data() + offset / kBlock * kGroup, block.data(), kGroup);
  }
  // The overhead less the two CRC bytes is what stands before the payload: 9 for a device (length,
  // 0x06, serial), 2 for a workstation.
  const std::size_t payloadAt = overhead - 2;
  const std::uint16_t crc = TIvcHashCrc16::Default().Compute(content.data() + payloadAt, length);
  if (crc != loadLe16(content.data() + payloadAt + length)) return -1;
  return static_cast<long>(length);
}

// Does no size check of its own; both decoders call it after decipherContent has accepted the
// packet's length.
void readHeader(std::span<const std::uint8_t> packet, TIvhT54McPacket& result) {
  result.Destination = packet[1];
  result.Source = packet[2];
  result.Id = loadLe32(packet.data() + 4);
}
} // namespace

IVRA_DEFINE_CLASS(TIvhT54McKey, TIvhNativeMcKey, "Ivra.Hardware.Native.Management.T54");
IVRA_DEFINE_CLASS(TIvhT54McKeyManager, TIvhMcObjectExternalManager, "Ivra.Hardware.Native.Management.T54");
IVRA_DEFINE_CLASS(TIvhT54McPortParser, TIvhNativeMcKeyedPortParser, "Ivra.Hardware.Native.Management.T54");
IVRA_DEFINE_CLASS(TIvhT54McProtocol, TIvhNativeMcKeyedProtocol, "Ivra.Hardware.Native.Management.T54");
IVRA_DEFINE_CLASS(TIvhT54McEventProtocolChanged, TIvhMcEventExternal, "Ivra.Hardware.Native.Management.T54");
IVRA_DEFINE_CLASS(TIvhT54McEventProtocolSabotageBusId, TIvhMcEventExternal, "Ivra.Hardware.Native.Management.T54");
IVRA_DEFINE_CLASS(TIvhT54McEventProtocolSabotageKey, TIvhMcEventExternal, "Ivra.Hardware.Native.Management.T54");

// ---------------------------------------------------------------- packets

std::size_t EncodeT54Packet(const TIvcGost& cipher, std::uint8_t destination, std::uint8_t source,
                            std::uint8_t flags, std::uint32_t id, const TIvhNativeMcSerial* deviceSerial,
                            std::span<const std::uint8_t> payload, std::size_t maxPacketSize,
                            std::span<std::uint8_t> out) {
  const std::size_t contentLength = payload.size() + (deviceSerial ? kDeviceOverhead : kWorkstationOverhead);
  const std::size_t blocks = blocksFor(contentLength);
  const std::size_t limit = std::min(maxPacketSize, out.size());
  // With blocks a multiple of 8, the body cap allows at most 1,008 bytes, or 882 content bytes:
  // 878 of payload from a workstation, 871 from a device. This also keeps the local content buffer
  // large enough.
  if (payload.size() > 0xFFFF || kT54HeaderSize + blocks + 2 > limit || blocks > kT54MaxBody) return 0;
  // The random tail never takes the packet past its limit.
  std::size_t tail = TransportRandom() % 8;
  // The tail also has to fit the caller's limit and the body cap. A 5-byte workstation payload
  // makes 9 content bytes and 16 block bytes, 30 with header and CRC; under a limit of 32 the tail
  // is at most 2. It is settled before the header is written, since the header CRC covers the body
  // length.
  tail = std::min({tail, limit - (kT54HeaderSize + blocks + 2), kT54MaxBody - blocks});
  const std::size_t bodyLength = blocks + tail;

  std::uint8_t* p = out.data();
  p[0] = kT54Marker;
  p[1] = destination;
  p[2] = source;
  p[3] = flags;
  storeLe32(p + 4, id);
  storeLe16(p + 8, static_cast<std::uint16_t>(bodyLength));
  storeLe16(p + 10, TIvcHashCrc16::Default().Compute(p, 10));

  // The content, then cut into blocks of seven bytes and a random one.
  std::uint8_t content[kT54MaxBody];
  std::size_t at = 0;
  storeLe16(content, static_cast<std::uint16_t>(payload.size()));
  at = 2;
  if (deviceSerial) {
    content[at++] = 0x06;
    // The serial goes out last byte first, so Bytes[5] lands at content[3]; DecodeT54DevicePacket
    // undoes this with content[8 - i]. The two must change together.
    for (std::size_t i = 0; i < 6; ++i) content[at++] = deviceSerial->Bytes[5 - i];
  }
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!payload.empty()) std::memcpy(content + at, payload.data(), payload.size());
  at += payload.size();
  storeLe16(content + at, TIvcHashCrc16::Default().Compute(payload.data(), payload.size()));
  at += 2;
  std::uint8_t* body = p + kT54HeaderSize;
  for (std::size_t block = 0; block < blocks / kBlock; ++block) {
    std::uint8_t* b = body + block * kBlock;
    for (std::size_t i = 0; i < kGroup; ++i) {
      const std::size_t index = block * kGroup + i;
      // Past the end of the content the last group is filled with random bytes. The reader finds
      // the end from L, so they need no mark.
      b[i] = index < at ? content[index] : randomByte();
    }
    // ECB turns equal blocks into equal ciphertext; the random eighth byte makes repeated groups
    // of content mostly come out different.
    b[kGroup] = randomByte();
  }
  cipher.EncryptEcb(body, blocks);
  for (std::size_t i = 0; i < tail; ++i) body[blocks + i] = randomByte();
  // Taken over the ciphertext and the plain tail together, so a reader can check the body before
  // it has found a key.
  storeLe16(body + bodyLength, TIvcHashCrc16::Default().Compute(body, bodyLength));
  return kT54HeaderSize + bodyLength + 2;
}

// On failure `result` is left as it was, though `content` may be partly overwritten. On success
// Payload points into `content` and Framed into `packet`, so both buffers must outlive the use of
// `result`.
bool DecodeT54DevicePacket(const TIvcGost& cipher, std::span<const std::uint8_t> packet,
                           std::span<std::uint8_t> content, TIvhT54McPacket& result) {
  const long length = decipherContent(cipher, packet, kDeviceOverhead, 12, content, true);
  if (length < 0) return false;
  readHeader(packet, result);
  for (std::size_t i = 0; i < 6; ++i) result.Serial.Bytes[i] = content[8 - i];
  result.Payload = std::span<const std::uint8_t>(content.data() + 9, static_cast<std::size_t>(length));
  result.Framed = packet;
  return true;
}

bool DecodeT54WorkstationPacket(const TIvcGost& cipher, std::span<const std::uint8_t> packet,
                                std::span<std::uint8_t> content, TIvhT54McPacket& result) {
  const long length = decipherContent(cipher, packet, kWorkstationOverhead, kBlock, content, false);
  if (length < 0) return false;
  readHeader(packet, result);
  // Workstation packets carry no serial; clearing it keeps one from an earlier decode out of a
  // reused `result`.
  result.Serial = {};
  result.Payload = std::span<const std::uint8_t>(content.data() + 2, static_cast<std::size_t>(length));
  result.Framed = packet;
  return true;
}

// ---------------------------------------------------------------- keys

TIvhT54McKey* TIvhT54McKey::Create(TIvhMcManager* manager, const TIvcGostSubstitutionBox& box,
                                   std::span<const std::uint8_t, 32> key) {
  return TIvhMcObjectExternal::Make<TIvhT54McKey>(manager, box, key);
}

TIvhMcObjectExternalOwned::TOwnerClass TIvhT54McKey::OwnerClass() const {
  return OwnerClassOf<TIvhT54McKeyManager>();
}

void TIvhT54McKey::CollectDependents(TIvcInstanceGrowArray& list) {
  // A protocol that has no connection is passed over.
  for (TIvhNativeMcKeyedProtocol* protocol : Protocols())
    if (TIvhMcConnectionLocal* connection = protocol->Connection()) list.Add(connection);
}

// ---------------------------------------------------------------- parsers

TIvhMcVerdict CheckT54Header(const std::uint8_t* header, bool fromDevice, std::uint32_t& bodyLength) {
  // Set before the checks, so the caller gets the length even with a rejection and must look at
  // the verdict first.
  bodyLength = loadLe16(header + 8);
  if (bodyLength > kT54MaxBody)
    return {TIvhMcRejection::BadHeader, fmt::format("body length {} above {}", bodyLength, kT54MaxBody)};
  // Bit 6 tells the two directions apart. The workstation's own flags, 0x81, give 0x80 under the
  // mask and fail when a device packet, 0xC0, is expected.
  const std::uint8_t flags = fromDevice ? 0xC0 : 0x80;
  if ((header[3] & 0xC0) != flags)
    return {TIvhMcRejection::BadHeader, "flags bits 7 and 6: " + ExpectedReceived(flags, header[3] & 0xC0)};
  if (const std::uint16_t crc = TIvcHashCrc16::Default().Compute(header, 10); crc != loadLe16(header + 10))
    return {TIvhMcRejection::BadHeader, "header CRC: " + ExpectedReceived(crc, loadLe16(header + 10))};
  return {};
}

TIvhMcVerdict CheckT54Body(std::span<const std::uint8_t> packet, bool fromDevice) {
  // A device's content (length, 0x06, serial, CRC) takes at least two blocks'
  // worth of bytes; a workstation's one block.
  const std::size_t minimumBody = fromDevice ? 12 : kBlock;
  // Sizes are unsigned, so the message subtracts no more than the packet has: 10 bytes report a
  // body of 0 instead of wrapping round. The plain subtraction further down relies on this test
  // having passed.
  if (packet.size() < kT54HeaderSize + 2 + minimumBody)
    return {TIvhMcRejection::TooShort,
            fmt::format("body of {} bytes, at least {}", packet.size() - std::min(packet.size(), kT54HeaderSize + 2),
                        minimumBody)};
  const std::size_t bodyLength = packet.size() - kT54HeaderSize - 2;
  const std::uint16_t crc = TIvcHashCrc16::Default().Compute(packet.data() + kT54HeaderSize, bodyLength);
  if (const std::uint16_t sent = loadLe16(packet.data() + kT54HeaderSize + bodyLength); crc != sent)
    return {TIvhMcRejection::BadCheck, "body CRC: " + ExpectedReceived(crc, sent)};
  return {};
}

std::unique_ptr<TIvhNativeMcKeyedPacketParser> TIvhT54McPacketParser::Make(TIvhMcObjectExternalManager* keys,
                                                                           PacketEvent onPacket, RejectEvent onReject) {
  return std::make_unique<TIvhT54McPacketParser>(keys, onPacket, onReject);
}

std::size_t TIvhT54McPacketParser::GetMarker(std::uint8_t* buffer) {
  buffer[0] = kT54Marker;
  return 1;
}

// This parser reads the workstation's side of the line, so it asks for device packets here and in
// ExaminePlain.
TIvhMcVerdict TIvhT54McPacketParser::ExamineHeader(const std::uint8_t* header, std::uint32_t& bodyLength) {
  return CheckT54Header(header, true, bodyLength);
}

TIvhMcVerdict TIvhT54McPacketParser::ExaminePlain(std::span<const std::uint8_t> packet) {
  return CheckT54Body(packet, true);
}

// Packet() is meaningful only after this has answered true. A failed try leaves the fields of
// packet_ alone but may overwrite content_, which the earlier Payload points into.
bool TIvhT54McPacketParser::ReadUnder(const TIvcGost& cipher, std::span<const std::uint8_t> packet) {
  return DecodeT54DevicePacket(cipher, packet, content_, packet_);
}

TIvhT54McPortParser::TIvhT54McPortParser(TIvhMcPort* port) : TIvhNativeMcKeyedPortParser(port) {
  setUp(Port()->FindOrCreateOwnerObject<TIvhT54McKeyManager>(), &TIvhT54McPacketParser::Make);
}

TIvhT54McPortParser::TIvhT54McPortParser(TIvhMcPort* port, TStreamOnly stream)
    : TIvhNativeMcKeyedPortParser(port, stream) {
  setUp(Port()->FindOrCreateOwnerObject<TIvhT54McKeyManager>(), &TIvhT54McPacketParser::Make);
}

TClass TIvhT54McPortParser::TransportClass() const {
  return &TIvhT54McProtocol::classRecord;
}

std::unique_ptr<TIvhNativeMcKeyedPortParser> TIvhT54McPortParser::MakeStreamTwin() {
  // The stream-only constructor is private, out of reach of std::make_unique, hence the plain new.
  return std::unique_ptr<TIvhNativeMcKeyedPortParser>(new TIvhT54McPortParser(Port(), TStreamOnly{}));
}

void TIvhT54McPortParser::Route(std::span<const std::uint8_t> packet) {
  const auto& framing = static_cast<const TIvhT54McPacketParser&>(Framing());
  const TIvhT54McPacket& decoded = framing.Packet();
  const TIvhMcReceivedPacket received{decoded.Payload, packet};
  TIvhMcProtocolTransport* transport = nullptr;
  // A known serial must have a transport on this port, or the packet is reported and dropped. An
  // unknown serial may go to a connection whose device is not identified yet, and failing that is
  // announced.
  if (TIvhNativeMcDevice* device = FindDeviceBySerial(Devices(), decoded.Serial)) {
    transport = FindTransport(device, &TIvhT54McProtocol::classRecord, received);
    if (!transport) {
      Unrouted("no active connection on the port for the device " + decoded.Serial.ToString(), packet);
      return;
    }
  } else {
    transport = FindUnidentifiedTransport(&TIvhT54McProtocol::classRecord);
    if (!transport) {
      // Not a rejection: a device the engine does not know yet makes itself known.
      TIvhNativeMcAnnounceRecord record;
      record.Flags = TIvhNativeMcAnnounceRecord::ivhSerial;
      record.Serial = decoded.Serial;
      TIvhMcEventExternal::Raise<TIvhNativeMcEventDeviceAnnounce>(Port(), record);
    } else if (TIvhMcDevice* device = transport->Connection()->Device();
               !device->inheritsFrom(&TIvhNativeMcDevice::classRecord) ||
               static_cast<TIvhNativeMcDevice*>(device)->HasSerial()) {
      // Giving this packet to a device that already has a serial, or is not of the native class,
      // would mix up two devices. The transport is cleared instead of returning, so Claim below
      // still runs.
      Unrouted("the unidentified connection's device cannot take the serial " + decoded.Serial.ToString(), packet);
      transport = nullptr;
    }
  }
  bool deliver = false;
  // Runs with a null transport too. `deliver` starts false, so ReceivePacket is reached only when
  // Claim sets it and a transport was found.
  Claim(transport, deliver);
  if (transport && deliver) static_cast<TIvhT54McProtocol*>(transport)->ReceivePacket(decoded, framing.MatchedT54Key());
}

// ---------------------------------------------------------------- protocol

TIvhT54McProtocol::TIvhT54McProtocol(TIvhT54McKey* key, std::uint32_t maxPacketSize, std::uint8_t busAddress)
    : busAddress_(busAddress),
      addressFixed_(busAddress != kT54LearnAddress),
      key_(key),
      keyFixed_(key != nullptr),
      maxPacketSize_(maxPacketSize) {}

// The key is a plain pointer the protocol does not own; unlinking from it is the work of
// Detaching, not of the destructor.
TIvhT54McProtocol::~TIvhT54McProtocol() = default;

int TIvhT54McProtocol::MaxPayload() const {
  // The 14 are the header and the body CRC, the 11 a device packet's overhead, so an outgoing
  // packet, which needs 4, has 7 bytes to spare. A packet size of 1,024 gives 1010 / 8 = 126
  // blocks, 882 content bytes and 871 of payload. The size must be at least 14 for the unsigned
  // subtraction, and 30 for a positive answer.
  return static_cast<int>((maxPacketSize_ - 14) / 8 * 7) - 11;
}

// Identity here is the device's serial, not the bus address or key; without a connection the
// answer is false.
bool TIvhT54McProtocol::DeviceIdentified() const {
  TIvhMcDevice* device = Connection() ? Connection()->Device() : nullptr;
  return device && device->inheritsFrom(&TIvhNativeMcDevice::classRecord) &&
         static_cast<TIvhNativeMcDevice*>(device)->HasSerial();
}

bool TIvhT54McProtocol::Encode(std::span<const std::uint8_t> payload, bool isRequest, std::size_t& outLength,
                               std::span<std::uint8_t> out) {
  if (busAddress_ == kT54LearnAddress || !key_) return false;
  // Every send of a request, a resend too, carries a new id; anything else
  // repeats the id of the device packet it answers.
  const std::uint32_t id = isRequest ? requestCounter_ + 1 : lastReceivedId_;
  outLength = EncodeT54Packet(key_->Cipher(), busAddress_, kT54WorkstationAddress, kT54WorkstationFlags, id, nullptr,
                              payload, maxPacketSize_, out);
  if (!outLength) return false;
  // Advanced only once the packet is made. If the counter is 4 and encoding fails, it stays 4, and
  // a reply to request 4 is still recognised.
  if (isRequest) ++requestCounter_;
  return true;
}

std::unique_ptr<TIvhNativeMcKeyedPortParser> TIvhT54McProtocol::MakePortParser(TIvhMcPort* port) const {
  return std::make_unique<TIvhT54McPortParser>(port);
}

TClass TIvhT54McProtocol::PortParserClass() const {
  return &TIvhT54McPortParser::classRecord;
}

TIvhNativeMcKeyedFraming TIvhT54McProtocol::Framing() const {
  // The port parser is set up with the same factory, which is what makes the casts to
  // TIvhT54McPacketParser in Route and ReceiveFrom valid.
  return &TIvhT54McPacketParser::Make;
}

// The key is null here when it is still to be learnt; setKey then makes the link once a packet has
// shown which key it is.
void TIvhT54McProtocol::Attached() {
  if (key_) key_->Link(this);
}

void TIvhT54McProtocol::Detaching() {
  if (key_) key_->Unlink(this);
}

// Needs a non-null key, which ReceivePacket ensures. The old key is unlinked before the pointer
// changes, so the protocol is not left linked to a key it no longer uses.
void TIvhT54McProtocol::setKey(TIvhT54McKey* key) {
  if (key_) key_->Unlink(this);
  key_ = key;
  key_->Link(this);
}

void TIvhT54McProtocol::reject(TIvhMcRejection reason, std::string_view values, const TIvhT54McPacket& packet) {
  // Uses the connection unchecked: ReceivePacket has tested it before the first rejection.
  Connection()->Reject({reason, "T54", values, packet.Framed});
}

// The raw packet is not needed, as the decoded one keeps it in Framed.
void TIvhT54McProtocol::ReceiveFrom(const TIvhNativeMcKeyedPacketParser& framing,
                                    std::span<const std::uint8_t>) {
  const auto& t54 = static_cast<const TIvhT54McPacketParser&>(framing);
  ReceivePacket(t54.Packet(), t54.MatchedT54Key());
}

// The checks come before the protocol's own state changes, so a rejected packet alters neither the
// address, the key nor the last id. Their order also decides which reason is reported when several
// apply.
void TIvhT54McProtocol::ReceivePacket(const TIvhT54McPacket& packet, TIvhT54McKey* matched) {
  TIvhMcConnectionLocal* connection = Connection();
  if (!connection || !matched) return;
  // Another device's address or another key than the fixed ones is not a
  // device of ours: reported and dropped.
  if (packet.Source != busAddress_ && addressFixed_) {
    TIvhMcEventExternal::Raise<TIvhT54McEventProtocolSabotageBusId>(connection, busAddress_, packet.Source);
    reject(TIvhMcRejection::WrongAddress, "source bus address: " + ExpectedReceived(busAddress_, packet.Source), packet);
    return;
  }
  if (matched != key_ && keyFixed_) {
    TIvhMcEventExternal::Raise<TIvhT54McEventProtocolSabotageKey>(connection, key_, matched);
    reject(TIvhMcRejection::WrongKey, "another key than the connection's", packet);
    return;
  }
  if (!connection->AcceptIncomingPacket(true)) {
    reject(TIvhMcRejection::NotAccepted, "the connection refused it", packet);
    return;
  }
  TIvhMcDevice* device = connection->Device();
  // ChangeSerial can refuse, so it runs before the address and key are learnt; a packet with a
  // serial the device does not take teaches the protocol nothing.
  if (!device->inheritsFrom(&TIvhNativeMcDevice::classRecord) ||
      !TIvhNativeMcDevice::ChangeSerial(static_cast<TIvhNativeMcDevice*>(device), packet.Serial)) {
    reject(TIvhMcRejection::WrongSerial, "serial " + packet.Serial.ToString(), packet);
    return;
  }
  bool changed = false;
  // An address that was not fixed follows the source of each accepted packet, not just the first;
  // the key below does the same.
  if (packet.Source != busAddress_) {
    busAddress_ = packet.Source;
    changed = true;
  }
  if (matched != key_) {
    setKey(matched);
    changed = true;
  }
  // Raised once, after both fields are set, so a listener sees the new address and key together
  // even if just one changed.
  if (changed) TIvhMcEventExternal::Raise<TIvhT54McEventProtocolChanged>(connection, busAddress_, key_);
  // Stored before Received, so an answer encoded from there already repeats this packet's id.
  lastReceivedId_ = packet.Id;
  // A reply carries its request's id.
  TIvhMcProtocolTask* task = connection->CurrentTask();
  // Only the latest send counts. If a request went out with id 5 and again with id 6, a late
  // answer to 5 is passed on as no reply. The test for 0 keeps a packet with id 0 from matching
  // before a request has been encoded.
  const bool reply = task && task->SendState() == TIvhMcProtocolTaskSendState::AwaitingReply && requestCounter_ != 0 &&
                     packet.Id == requestCounter_;
  Received(packet.Framed, reply ? 0 : 1, packet.Payload);
}

} // namespace Ivra
