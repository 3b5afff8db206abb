/*
 * Frames, encrypts and checks packets exchanged with devices under the TE1 marker, and keeps both
 * sides' keys and packet ids in step. Incoming bytes pass the header check and are decrypted; the
 * port parser then picks a connection by the serial inside, and its protocol checks key, ids,
 * serial and sequence before it delivers data, acknowledges or resynchronises. Outgoing requests
 * and replies are encoded under the same current key. An answer carries the id of the packet it
 * answers plus one, and each side's own ids advance by two. In-order device traffic also starts
 * the change to the first listed key.
 */
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/TE1.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Hashes.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"

namespace Ivra {

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Native.Management.TE1";

// Walks the items behind the body header and returns the first one with the tag, so a later
// duplicate is never seen. The span points into the body and lives no longer than it. An empty
// item gives an empty span, which callers must tell apart from nullopt.
std::optional<std::span<const std::uint8_t>> findItem(std::span<const std::uint8_t> body, TIvhTE1McTag tag) {
  std::size_t offset = kTE1BodyHeaderSize;
  while (offset + 2 <= body.size()) {
    const std::uint16_t word = loadLe16(body.data() + offset);
    // The low 10 bits are the length and the high 6 the tag: 0x0803 is tag 2 with 3 bytes
    // following.
    const std::size_t length = word & 0x3FF;
    offset += 2;
    // An item that runs past the body is never read.
    if (length > body.size() - offset) return std::nullopt;
    if ((word >> 10) == static_cast<std::uint8_t>(tag)) return body.subspan(offset, length);
    offset += length;
  }
  return std::nullopt;
}
} // namespace

IVRA_DEFINE_CLASS(TIvhTE1McKey, TIvhNativeMcKey, "Ivra.Hardware.Native.Management.TE1");
IVRA_DEFINE_CLASS(TIvhTE1McKeyManager, TIvhMcObjectExternalManager, "Ivra.Hardware.Native.Management.TE1");
IVRA_DEFINE_CLASS(TIvhTE1McPortParser, TIvhNativeMcKeyedPortParser, "Ivra.Hardware.Native.Management.TE1");
IVRA_DEFINE_CLASS(TIvhTE1McProtocol, TIvhNativeMcKeyedProtocol, "Ivra.Hardware.Native.Management.TE1");
IVRA_DEFINE_CLASS(TIvhTE1McTaskKeyChange, TIvhNativeMcProtocolTask, "Ivra.Hardware.Native.Management.TE1");
IVRA_DEFINE_CLASS(TIvhTE1McEventProtocolChanged, TIvhMcEventExternal, "Ivra.Hardware.Native.Management.TE1");
IVRA_DEFINE_CLASS(TIvhTE1McEventProtocolSabotageCommunicatorId, TIvhMcEventExternal,
                  "Ivra.Hardware.Native.Management.TE1");
IVRA_DEFINE_CLASS(TIvhTE1McEventProtocolSabotageKey, TIvhMcEventExternal, "Ivra.Hardware.Native.Management.TE1");

// ---------------------------------------------------------------- packets

std::optional<std::span<const std::uint8_t>> TIvhTE1McPacket::Item(TIvhTE1McTag tag) const {
  return findItem(Body, tag);
}

// Returns the full packet length, or 0 when an item, the body or the output buffer is too small or
// too large for the request; nothing has been written to the buffer in that case. Head and Rest go
// out back to back as one item, which lets a caller put a prefix before a payload without copying
// them together first.
std::size_t EncodeTE1Packet(const TIvcGost& cipher, TIvhTE1McPacketType type, std::uint32_t id,
                            const TIvhNativeMcSerial& serial, std::uint8_t idA, std::uint8_t idB,
                            std::span<const TIvhTE1McItem> items, std::span<std::uint8_t> out) {
  std::size_t bodyLength = kTE1BodyHeaderSize;
  for (const TIvhTE1McItem& item : items) {
    const std::size_t length = item.Head.size() + item.Rest.size();
    if (length > kTE1MaxItem) return 0;
    bodyLength += 2 + length;
  }
  // Sizes are settled before the first write, so the copies below need no bounds checks of their
  // own.
  if (bodyLength > kTE1MaxBody || kTE1HeaderSize + bodyLength > out.size()) return 0;
  std::uint8_t* header = out.data();
  std::uint8_t* body = header + kTE1HeaderSize;
  body[0] = static_cast<std::uint8_t>(type);
  storeLe32(body + 1, id);
  std::memcpy(body + 5, serial.Bytes.data(), serial.Bytes.size());
  body[11] = idA;
  body[12] = idB;
  std::uint8_t* p = body + kTE1BodyHeaderSize;
  for (const TIvhTE1McItem& item : items) {
    const auto length = static_cast<std::uint16_t>(item.Head.size() + item.Rest.size());
    storeLe16(p, static_cast<std::uint16_t>((static_cast<unsigned>(item.Tag) << 10) | length));
    p += 2;
    if (!item.Head.empty()) std::memcpy(p, item.Head.data(), item.Head.size());
    p += item.Head.size();
    if (!item.Rest.empty()) std::memcpy(p, item.Rest.data(), item.Rest.size());
    p += item.Rest.size();
  }
  header[0] = kTE1Marker;
  storeLe16(header + 1, static_cast<std::uint16_t>(bodyLength));
  // The checksum covers the plain body, so it must be taken before encryption. The receiver uses
  // it after decryption to tell whether it holds the right key.
  storeLe16(header + 3, TIvcHashCrc16::Default().Compute(body, bodyLength));
  header[5] = 0x7E;
  header[6] = 0x00;
  header[7] = TIvcHashCrc8::Default().Compute(header, 7);
  // All 8 header bytes serve as the initial vector, so the header has to be complete, its own CRC
  // included, before this call. A header byte changed afterwards would make the body
  // undecipherable.
  cipher.EncryptCfb(body, bodyLength, loadLe64(header));
  return kTE1HeaderSize + bodyLength;
}

// Tries one key on a whole packet. False means a bad length, too small a plain buffer or a
// checksum that does not fit this key, and leaves the result untouched, though the plain buffer
// may be overwritten. The marker and header CRC are not looked at here; CheckTE1Header covers the
// CRC.
bool DecodeTE1Packet(const TIvcGost& cipher, std::span<const std::uint8_t> packet, std::span<std::uint8_t> plain,
                     TIvhTE1McPacket& result) {
  if (packet.size() < kTE1HeaderSize) return false;
  const std::size_t bodyLength = loadLe16(packet.data() + 1);
  if (bodyLength < kTE1BodyHeaderSize || bodyLength > kTE1MaxBody || packet.size() != kTE1HeaderSize + bodyLength ||
      plain.size() < bodyLength)
    return false;
  // Decryption works on a copy, so the received packet stays intact and can be tried again under
  // another key.
  std::memcpy(plain.data(), packet.data() + kTE1HeaderSize, bodyLength);
  cipher.DecryptCfb(plain.data(), bodyLength, loadLe64(packet.data()));
  if (TIvcHashCrc16::Default().Compute(plain.data(), bodyLength) != loadLe16(packet.data() + 3)) return false;
  const std::uint8_t* body = plain.data();
  result.Type = static_cast<TIvhTE1McPacketType>(body[0]);
  result.Id = loadLe32(body + 1);
  std::memcpy(result.Serial.Bytes.data(), body + 5, result.Serial.Bytes.size());
  result.IdA = body[11];
  result.IdB = body[12];
  // Both spans borrow: Body from the plain buffer and Framed from the received packet. The result
  // is valid only while neither buffer is reused.
  result.Body = std::span<const std::uint8_t>(body, bodyLength);
  result.Framed = packet;
  return true;
}

// ---------------------------------------------------------------- keys

TIvhTE1McKey::TIvhTE1McKey(std::uint8_t kind, const TIvcGostSubstitutionBox& box,
                           std::span<const std::uint8_t, 32> key)
    : TIvhNativeMcKey(key, box), kind_(kind) {
  // The raw bytes are kept beside the base's cipher because a key change has to send them to the
  // device.
  std::copy(key.begin(), key.end(), key_.begin());
}

TIvhTE1McKey* TIvhTE1McKey::Create(TIvhMcManager* manager, std::uint8_t kind, const TIvcGostSubstitutionBox& box,
                                   std::span<const std::uint8_t, 32> key) {
  return TIvhMcObjectExternal::Make<TIvhTE1McKey>(manager, kind, box, key);
}

TIvhMcObjectExternalOwned::TOwnerClass TIvhTE1McKey::OwnerClass() const {
  return OwnerClassOf<TIvhTE1McKeyManager>();
}

// Offers a new key to the TE1 connections that already exist. Kind 2 goes to the front of their
// lists, which makes it the key they will change to; kind 1 goes to the end as a further accepted
// key. Other kinds are not handed out here.
void TIvhTE1McKey::Initialize() {
  TIvhMcObjectExternalOwned::Initialize();
  if (kind_ != 1 && kind_ != 2) return;
  for (TIvhMcConnectionLocal* c : TIvhMcConnectionLocal::EnumerateAll(Manager(), &TIvhTE1McProtocol::classRecord))
    static_cast<TIvhTE1McProtocol*>(c->Transport())->AddKey(this, kind_ == 2);
}

// Takes the key out of each protocol that still links it. RemoveKey unlinks it and so shortens the
// list, which is what ends the loop; the last entry is fetched anew on each pass for the same
// reason.
void TIvhTE1McKey::Finalize() {
  // Only TE1 protocols list a TE1 key.
  while (!Protocols().empty()) static_cast<TIvhTE1McProtocol*>(Protocols().back())->RemoveKey(this);
  TIvhMcObjectExternalOwned::Finalize();
}

// ---------------------------------------------------------------- parsers

std::unique_ptr<TIvhNativeMcKeyedPacketParser> TIvhTE1McPacketParser::Make(TIvhMcObjectExternalManager* keys,
                                                                           PacketEvent onPacket, RejectEvent onReject) {
  return std::make_unique<TIvhTE1McPacketParser>(keys, onPacket, onReject);
}

std::size_t TIvhTE1McPacketParser::GetMarker(std::uint8_t* buffer) {
  buffer[0] = kTE1Marker;
  return 1;
}

// Checks the length range before the CRC, so a damaged length outside the range is reported as a
// length error. The body length is written even when the verdict is a rejection.
TIvhMcVerdict CheckTE1Header(const std::uint8_t* header, std::uint32_t& bodyLength) {
  bodyLength = loadLe16(header + 1);
  if (bodyLength < kTE1BodyHeaderSize)
    return {TIvhMcRejection::TooShort, fmt::format("body length {} below {}", bodyLength, kTE1BodyHeaderSize)};
  if (bodyLength > kTE1MaxBody)
    return {TIvhMcRejection::BadHeader, fmt::format("body length {} above {}", bodyLength, kTE1MaxBody)};
  if (const std::uint8_t crc = TIvcHashCrc8::Default().Compute(header, 7); crc != header[7])
    return {TIvhMcRejection::BadHeader, "header CRC: " + ExpectedReceived(crc, header[7])};
  return {};
}

TIvhMcVerdict TIvhTE1McPacketParser::ExamineHeader(const std::uint8_t* header, std::uint32_t& bodyLength) {
  return CheckTE1Header(header, bodyLength);
}

// Decodes into the parser's own buffers, so the packet it exposes is overwritten by the next
// attempt.
bool TIvhTE1McPacketParser::ReadUnder(const TIvcGost& cipher, std::span<const std::uint8_t> packet) {
  return DecodeTE1Packet(cipher, packet, plain_, packet_);
}

TIvhTE1McPortParser::TIvhTE1McPortParser(TIvhMcPort* port) : TIvhNativeMcKeyedPortParser(port) {
  setUp(Port()->FindOrCreateOwnerObject<TIvhTE1McKeyManager>(), &TIvhTE1McPacketParser::Make);
  FindHostSerial(Devices(), hostSerial_);
}

TIvhTE1McPortParser::TIvhTE1McPortParser(TIvhMcPort* port, TStreamOnly stream)
    : TIvhNativeMcKeyedPortParser(port, stream) {
  setUp(Port()->FindOrCreateOwnerObject<TIvhTE1McKeyManager>(), &TIvhTE1McPacketParser::Make);
  FindHostSerial(Devices(), hostSerial_);
}

TClass TIvhTE1McPortParser::TransportClass() const {
  return &TIvhTE1McProtocol::classRecord;
}

std::unique_ptr<TIvhNativeMcKeyedPortParser> TIvhTE1McPortParser::MakeStreamTwin() {
  return std::unique_ptr<TIvhNativeMcKeyedPortParser>(new TIvhTE1McPortParser(Port(), TStreamOnly{}));
}

// Finds the connection for a decoded packet: first by the serial of a known device, then any
// connection whose device is still unidentified. If neither exists, the device is announced with
// whatever its items tell.
void TIvhTE1McPortParser::Route(std::span<const std::uint8_t> packet) {
  const auto& framing = static_cast<const TIvhTE1McPacketParser&>(Framing());
  const TIvhTE1McPacket& decoded = framing.Packet();
  const TIvhMcReceivedPacket received{decoded.Body, packet};
  TIvhMcProtocolTransport* transport = nullptr;
  if (TIvhNativeMcDevice* device = FindDeviceBySerial(Devices(), decoded.Serial))
    transport = FindTransport(device, &TIvhTE1McProtocol::classRecord, received);
  if (!transport) transport = FindUnidentifiedTransport(&TIvhTE1McProtocol::classRecord);
  if (!transport) {
    // Not a rejection: a device no connection takes makes itself known.
    TIvhNativeMcAnnounceRecord record;
    record.Flags = TIvhNativeMcAnnounceRecord::ivhSerial;
    record.Serial = decoded.Serial;
    // An item that is absent or not 2 bytes long leaves its flag clear, so listeners must test the
    // flags before they read the fields.
    if (auto word = decoded.Item(TIvhTE1McTag::Word1); word && word->size() == 2) {
      record.Word1 = loadLe16(word->data());
      record.Flags |= TIvhNativeMcAnnounceRecord::ivhWord1;
    }
    // Unlike Word1, this word is big-endian: bytes 12 34 (hex) give 0x1234 here but 0x3412 there.
    if (auto word = decoded.Item(TIvhTE1McTag::Word2); word && word->size() == 2) {
      record.Word2 = loadBe16(word->data());
      record.Flags |= TIvhNativeMcAnnounceRecord::ivhWord2;
    }
    if (auto text = decoded.Item(TIvhTE1McTag::Text)) {
      // Byte 0 holds the count and the text follows it; longer text is cut to the capacity.
      const std::size_t count = std::min<std::size_t>(text->size(), countedTextCapacity);
      record.Text[0] = static_cast<std::uint8_t>(count);
      std::memcpy(record.Text.data() + 1, text->data(), count);
      record.Flags |= TIvhNativeMcAnnounceRecord::ivhText;
    }
    TIvhMcEventExternal::Raise<TIvhNativeMcEventDeviceAnnounce>(Port(), record);
  }
  bool deliver = false;
  // Called even without a transport. Delivery below needs both a transport and the consent given
  // through the flag.
  Claim(transport, deliver);
  if (transport && deliver) static_cast<TIvhTE1McProtocol*>(transport)->ReceivePacket(decoded, framing.MatchedTE1Key());
}

// ---------------------------------------------------------------- protocol

TIvhTE1McProtocol::TIvhTE1McProtocol(std::span<TIvhTE1McKey* const> keys, std::uint32_t maxPacketSize,
                                     std::uint8_t dataAddress, std::uint8_t idB, std::uint8_t idA)
    : dataAddress_(dataAddress), idB_(idB), idA_(idA), idsFixed_(idA != 255), maxPacketSize_(maxPacketSize) {
  // Null and duplicate keys are dropped and the order is kept, since the first key is the
  // preferred one. Links to the keys are made later, in Attached.
  for (TIvhTE1McKey* key : keys)
    if (key && std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.push_back(key);
  current_ = keys_.empty() ? nullptr : keys_.front();
}

TIvhTE1McProtocol::~TIvhTE1McProtocol() = default;

// The 23 bytes are the 8-byte header, the 13-byte body header and the 2-byte item word; one more
// goes to the data address. With a maximum of 256 bytes this leaves 256 - 23 - 1 = 232, unless the
// item limit is lower.
int TIvhTE1McProtocol::MaxPayload() const {
  return std::min<int>(static_cast<int>(kTE1MaxItem), static_cast<int>(maxPacketSize_) - 23) - 1;
}

bool TIvhTE1McProtocol::DeviceIdentified() const {
  if (!idsFixed_) return false;
  TIvhMcDevice* device = Connection() ? Connection()->Device() : nullptr;
  return device && device->inheritsFrom(&TIvhNativeMcDevice::classRecord) &&
         static_cast<TIvhNativeMcDevice*>(device)->HasSerial();
}

// Compares the ids of the packet the parser decoded last, not the argument, so it must run before
// the parser reads another packet.
bool TIvhTE1McProtocol::Matches(TIvhMcPortParser* parser, const TIvhMcReceivedPacket&) {
  if (!parser || !parser->inheritsFrom(&TIvhTE1McPortParser::classRecord)) return false;
  const TIvhTE1McPacket& packet = static_cast<TIvhTE1McPortParser*>(parser)->Packet();
  return packet.IdA == idA_ && packet.IdB == idB_;
}

TIvhNativeMcSerial TIvhTE1McProtocol::hostSerial() const {
  return PortParser() ? static_cast<TIvhTE1McPortParser*>(PortParser())->HostSerial() : TIvhNativeMcSerial{};
}

// Wraps a payload as a data item behind the data address. Fails without a current key, which is
// the case until one is listed at construction or learned from a device packet.
bool TIvhTE1McProtocol::Encode(std::span<const std::uint8_t> payload, bool isRequest, std::size_t& outLength,
                               std::span<std::uint8_t> out) {
  if (!current_ || payload.size() > static_cast<std::size_t>(MaxPayload())) return false;
  const TIvhTE1McItem items[] = {{TIvhTE1McTag::Data, std::span(&dataAddress_, 1), payload}};
  std::uint32_t id;
  TIvhTE1McPacketType type;
  if (isRequest) {
    type = TIvhTE1McPacketType::Request;
    id = nextToSend_;
  } else {
    // A reply answers the device's last notification, whatever came since.
    type = TIvhTE1McPacketType::Reply;
    // Without a notification the reply answers the last packet accepted in sequence: after id 7,
    // nextExpected_ is 9 and the reply gets 8.
    id = lastNotification_ ? *lastNotification_ + 1 : nextExpected_ - 1;
  }
  outLength = EncodeTE1Packet(current_->Cipher(), type, id, hostSerial(), 0xFF, 0x00, items, out);
  if (!outLength) return false;
  // The id is used up only when a packet was really built, so a failed encoding leaves no gap in
  // the sequence.
  if (isRequest) nextToSend_ += 2;
  return true;
}

// Sends the new key as an item encrypted under the current one, so it needs a current key the
// device still knows. It takes an id from the same sequence as requests.
bool TIvhTE1McProtocol::EncodeKeyChange(const TIvhTE1McKey& target, std::size_t& outLength,
                                        std::span<std::uint8_t> out) {
  if (!current_) return false;
  const TIvhTE1McItem items[] = {{TIvhTE1McTag::NewKey, target.Key(), {}}};
  outLength = EncodeTE1Packet(current_->Cipher(), TIvhTE1McPacketType::KeyChange, nextToSend_, hostSerial(), 0xFF,
                              0x00, items, out);
  if (!outLength) return false;
  nextToSend_ += 2;
  return true;
}

std::unique_ptr<TIvhNativeMcKeyedPortParser> TIvhTE1McProtocol::MakePortParser(TIvhMcPort* port) const {
  return std::make_unique<TIvhTE1McPortParser>(port);
}

TClass TIvhTE1McProtocol::PortParserClass() const {
  return &TIvhTE1McPortParser::classRecord;
}

TIvhNativeMcKeyedFraming TIvhTE1McProtocol::Framing() const {
  return &TIvhTE1McPacketParser::Make;
}

// Linking lets a key find this protocol again when it is finalized. The second step covers a key
// adopted while none was listed.
void TIvhTE1McProtocol::Attached() {
  for (TIvhTE1McKey* key : keys_) linkKey(key);
  if (current_ && keys_.empty()) linkKey(current_);
}

void TIvhTE1McProtocol::Detaching() {
  for (TIvhTE1McKey* key : keys_) unlinkKey(key);
  if (current_) unlinkKey(current_);
}

void TIvhTE1McProtocol::linkKey(TIvhTE1McKey* key) {
  key->Link(this);
}

void TIvhTE1McProtocol::unlinkKey(TIvhTE1McKey* key) {
  key->Unlink(this);
}

// Ignores null and keys already listed. Adding to an empty list does not make the key current:
// that happens when a device packet read under it passes checkPacketOrigin.
void TIvhTE1McProtocol::AddKey(TIvhTE1McKey* key, bool first) {
  if (!key || std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return;
  const bool wasEmpty = keys_.empty();
  keys_.insert(first ? keys_.begin() : keys_.end(), key);
  linkKey(key);
  // An adopted key was only good while nothing was listed.
  if (wasEmpty && current_ && current_ != key) {
    TIvhTE1McKey* dropped = current_;
    current_ = nullptr;
    unlinkKey(dropped);
    raiseChanged();
  }
}

// Removing the current key leaves none current rather than promoting another, so nothing can be
// encoded until a request or status packet arrives under a listed key.
void TIvhTE1McProtocol::RemoveKey(TIvhTE1McKey* key) {
  std::erase(keys_, key);
  unlinkKey(key);
  if (current_ == key) {
    current_ = nullptr;
    raiseChanged();
  }
  // The task holds a plain pointer to its target, so a change towards a removed key must not go
  // on.
  if (keyChange_ && keyChange_->Target() == key && keyChange_->State() == TIvhMcTaskState::Executed)
    keyChange_->ChangeState(TIvhMcTaskState::Cancelled);
}

void TIvhTE1McProtocol::setCurrentKey(TIvhTE1McKey* key) {
  if (current_ == key) return;
  // With nothing listed the protocol follows whatever key its device uses.
  if (keys_.empty()) {
    if (current_) unlinkKey(current_);
    linkKey(key);
  }
  current_ = key;
}

void TIvhTE1McProtocol::raiseChanged() {
  TIvhMcEventExternal::Raise<TIvhTE1McEventProtocolChanged>(Connection(), current_, idA_, idB_);
}

// Moves the expected id on if this one is in sequence, and otherwise changes nothing. With 5
// expected, id 5 is accepted and 7 comes next.
bool TIvhTE1McProtocol::acceptDeviceId(std::uint32_t id) {
  if (id == nextExpected_) {
    nextExpected_ += 2;
    return true;
  }
  // A device that took the token uses it as its next id: token 200 is accepted once and 202 is
  // expected after it. The value 1 means no token is pending; it cannot clash because sent tokens
  // are even.
  if (token_ != 1 && id == token_) {
    nextExpected_ = token_ + 2;
    token_ = 1;
    return true;
  }
  return false;
}

// Checks key, ids, the connection's consent and the serial, in that order, and only then adopts a
// new key or new ids. A rejected packet therefore never changes either. The two flags say how much
// may differ: packets the device starts may bring both, a reply or id sync neither, and a key
// change confirmation only a key.
TIvhMcVerdict TIvhTE1McProtocol::checkPacketOrigin(const TIvhTE1McPacket& packet, TIvhTE1McKey* matched,
                                                   bool allowListedKey, bool allowIdChange) {
  TIvhMcConnectionLocal* connection = Connection();
  if (matched != current_) {
    // With no keys listed, any key that decrypted the packet counts as listed; this is how a key
    // gets adopted.
    const bool listed = keys_.empty() || std::find(keys_.begin(), keys_.end(), matched) != keys_.end();
    if (!allowListedKey || !listed) {
      TIvhMcEventExternal::Raise<TIvhTE1McEventProtocolSabotageKey>(connection, current_, matched);
      return {TIvhMcRejection::WrongKey, listed ? "another key than the current one" : "a key the connection does not list"};
    }
  }
  const bool idsDiffer = packet.IdA != idA_ || packet.IdB != idB_;
  // Differing ids are refused only if they were fixed at construction; otherwise the packet's ids
  // are taken over below.
  if (idsDiffer && !allowIdChange && idsFixed_) {
    TIvhMcEventExternal::Raise<TIvhTE1McEventProtocolSabotageCommunicatorId>(connection, idB_, packet.IdB, idA_,
                                                                            packet.IdA);
    return {TIvhMcRejection::WrongAddress, "communicator ids A, B: " +
                                               ExpectedReceived(std::uint64_t{idA_} << 8 | idB_,
                                                                std::uint64_t{packet.IdA} << 8 | packet.IdB)};
  }
  if (!connection->AcceptIncomingPacket(true)) return {TIvhMcRejection::NotAccepted, "the connection refused it"};
  // A device keeps the serial it has: another one (or none) in a packet is
  // refused and reported, never taken on trust.
  TIvhMcDevice* device = connection->Device();
  if (!device->inheritsFrom(&TIvhNativeMcDevice::classRecord) ||
      !TIvhNativeMcDevice::ChangeSerial(static_cast<TIvhNativeMcDevice*>(device), packet.Serial))
    return {TIvhMcRejection::WrongSerial, "serial " + packet.Serial.ToString()};
  bool changed = false;
  if (matched != current_) {
    setCurrentKey(matched);
    changed = true;
  }
  if (idsDiffer) {
    idA_ = packet.IdA;
    idB_ = packet.IdB;
    changed = true;
  }
  // One event covers a change of key and ids together, raised once both are in place.
  if (changed) raiseChanged();
  return {};
}

void TIvhTE1McProtocol::reject(TIvhMcRejection reason, std::string_view values, const TIvhTE1McPacket& packet) {
  Connection()->Reject({reason, "TE1", values, packet.Framed});
}

void TIvhTE1McProtocol::reject(const TIvhMcVerdict& verdict, const TIvhTE1McPacket& packet) {
  reject(verdict.Reason(), verdict.Values(), packet);
}

// Sends a packet outside the task queue, built under the current key. Without a key, or if
// encoding fails, nothing is queued and the caller is not told.
void TIvhTE1McProtocol::queueRaw(TIvhTE1McPacketType type, std::uint32_t id, std::span<const TIvhTE1McItem> items) {
  if (!current_) return;
  // A packet still queued is replaced in its own buffer; otherwise the other
  // buffer, since the last one may be on its way out.
  if (!Connection()->HasPendingRaw()) rawIndex_ ^= 1;
  auto& buffer = raw_[static_cast<std::size_t>(rawIndex_)];
  const std::size_t length = EncodeTE1Packet(current_->Cipher(), type, id, hostSerial(), 0xFF, 0x00, items, buffer);
  if (length) QueueRawFramed(std::span<const std::uint8_t>(buffer.data(), length));
}

void TIvhTE1McProtocol::sendAcknowledgement(std::uint32_t answeredId) {
  queueRaw(TIvhTE1McPacketType::Acknowledgement, answeredId + 1, {});
}

void TIvhTE1McProtocol::sendIdSync(std::uint32_t answeredId) {
  // The mask clears the top bit and bit 0, which keeps the token even. A new token replaces the
  // one before, so only the latest can be accepted.
  token_ = TransportRandom() & 0x7FFFFFFE;
  std::uint8_t token[4];
  storeLe32(token, token_);
  const TIvhTE1McItem items[] = {{TIvhTE1McTag::Token, token, {}}};
  queueRaw(TIvhTE1McPacketType::IdSync, answeredId + 1, items);
}

// Handles packets the device starts. The origin is checked before the id, so a packet out of
// sequence may still bring a new key or ids, and the synchronising answer then goes out under that
// key.
void TIvhTE1McProtocol::handleInOrder(const TIvhTE1McPacket& packet, TIvhTE1McKey* matched, bool status) {
  if (TIvhMcVerdict origin = checkPacketOrigin(packet, matched, true, true); origin.Rejected()) {
    reject(origin, packet);
    return;
  }
  if (!acceptDeviceId(packet.Id)) {
    // A repeat of the previous packet is ignored; anything else out of
    // order resynchronises.
    const bool repeat = packet.Id + 2 == nextExpected_;
    if (!repeat) sendIdSync(packet.Id);
    reject(TIvhMcRejection::UnexpectedId,
           (repeat ? "a repeat; " : "synchronising; ") + ExpectedReceived(nextExpected_, packet.Id), packet);
    return;
  }
  if (status) {
    Connection()->NotifyActivity();
    sendAcknowledgement(packet.Id);
  } else if (auto data = packet.Item(TIvhTE1McTag::Data); data && !data->empty() && (*data)[0] == dataAddress_) {
    // Stored before delivery, so a reply encoded while the data is being handled already answers
    // this packet.
    lastNotification_ = packet.Id;
    Received(packet.Framed, 1, data->subspan(1));
  } else {
    rejectData(data, packet);
  }
  // Reached for any packet accepted in sequence, even one whose data was rejected, because it
  // shows the device is reachable under the current key.
  considerKeyChange();
}

void TIvhTE1McProtocol::rejectData(const std::optional<std::span<const std::uint8_t>>& data,
                                   const TIvhTE1McPacket& packet) {
  if (!data || data->empty())
    reject(TIvhMcRejection::Malformed, "no data item", packet);
  else
    reject(TIvhMcRejection::WrongAddress, "data address: " + ExpectedReceived(dataAddress_, (*data)[0]), packet);
}

void TIvhTE1McProtocol::ReceiveFrom(const TIvhNativeMcKeyedPacketParser& framing, std::span<const std::uint8_t>) {
  const auto& te1 = static_cast<const TIvhTE1McPacketParser&>(framing);
  ReceivePacket(te1.Packet(), te1.MatchedTE1Key());
}

// Sorts packets by type. Answers must match the last id sent and have usable content before
// checkPacketOrigin runs, so a stale or malformed one cannot alter the connection's state.
void TIvhTE1McProtocol::ReceivePacket(const TIvhTE1McPacket& packet, TIvhTE1McKey* matched) {
  TIvhMcConnectionLocal* connection = Connection();
  if (!connection || !matched) return;
  // After request 10, nextToSend_ is 12 and only id 11 counts as its answer.
  const bool answersLastRequest = packet.Id + 1 == nextToSend_;
  const auto notAnAnswer = [&] {
    reject(TIvhMcRejection::UnexpectedId, "answer id: " + ExpectedReceived(nextToSend_ - 1, packet.Id), packet);
  };
  switch (packet.Type) {
    case TIvhTE1McPacketType::Request:
      handleInOrder(packet, matched, false);
      break;
    case TIvhTE1McPacketType::Status:
      handleInOrder(packet, matched, true);
      break;
    case TIvhTE1McPacketType::Reply: {
      if (!answersLastRequest) return notAnAnswer();
      auto data = packet.Item(TIvhTE1McTag::Data);
      if (!data || data->empty() || (*data)[0] != dataAddress_) return rejectData(data, packet);
      if (TIvhMcVerdict origin = checkPacketOrigin(packet, matched, false, false); origin.Rejected())
        return reject(origin, packet);
      Received(packet.Framed, 2, data->subspan(1));
      break;
    }
    case TIvhTE1McPacketType::IdSync: {
      if (!answersLastRequest) return notAnAnswer();
      auto token = packet.Item(TIvhTE1McTag::Token);
      if (!token || token->size() != 4) return reject(TIvhMcRejection::Malformed, "no 4-byte token item", packet);
      if (TIvhMcVerdict origin = checkPacketOrigin(packet, matched, false, false); origin.Rejected())
        return reject(origin, packet);
      // The device dictates the id for the next request. It must be stored before the resend, or
      // the request could go out under the id just refused.
      nextToSend_ = loadLe32(token->data());
      if (TIvhMcProtocolTask* task = connection->CurrentTask()) task->Resend("Packet id synchronization");
      break;
    }
    case TIvhTE1McPacketType::KeyChangeConfirmation: {
      if (!answersLastRequest) return notAnAnswer();
      TIvhTE1McTaskKeyChange* task = keyChange_;
      if (!task || connection->CurrentTask() != task ||
          task->SendState() != TIvhMcProtocolTaskSendState::AwaitingReply)
        return reject(TIvhMcRejection::UnexpectedReply, "no key change awaits its confirmation", packet);
      // Only a confirmation encrypted under the new key proves that the device has taken it over.
      if (matched != task->Target())
        return reject(TIvhMcRejection::WrongKey, "the confirmation is not under the key changed to", packet);
      // This call also makes the target current, so the switch is done before the task completes.
      // It still fails if the target is no longer listed.
      if (TIvhMcVerdict origin = checkPacketOrigin(packet, matched, true, false); origin.Rejected())
        return reject(origin, packet);
      task->CompleteIfAwaiting();
      break;
    }
    default:
      // Acknowledgements and key changes are for devices, never from them.
      reject(TIvhMcRejection::UnknownCode,
             fmt::format("packet type {} from a device", static_cast<unsigned>(packet.Type)), packet);
      break;
  }
}

// Starts a change when the device uses another key than the first listed one: with A, B listed and
// B current, A is sent. One change runs at a time, and a current key is needed to encrypt it. If
// it fails, the next packet in sequence can start another.
void TIvhTE1McProtocol::considerKeyChange() {
  if (keyChange_ || keys_.empty() || keys_.front() == current_ || !current_) return;
  TIvhMcConnectionLocal* connection = Connection();
  IVC_ASSERT(connection->Manager()->IsWorkerThread());
  auto task = std::make_unique<TIvhTE1McTaskKeyChange>(this, keys_.front());
  // The plain pointer must be taken before ownership moves to the job. It stays valid until the
  // task's Finalize clears it.
  keyChange_ = task.get();
  TIvhMcObjectExternal::Make<TIvhMcJob>(connection->Manager(), std::move(task));
}

// ---------------------------------------------------------------- key change

TIvhTE1McTaskKeyChange::TIvhTE1McTaskKeyChange(TIvhTE1McProtocol* protocol, TIvhTE1McKey* target)
    : TIvhNativeMcProtocolTask(protocol->Connection()), protocol_(protocol), target_(target) {}

bool TIvhTE1McTaskKeyChange::BuildRequest(std::span<std::uint8_t> out, std::size_t& outLength) {
  return protocol_->EncodeKeyChange(*target_, outLength, out);
}

// Clears the protocol's pointer, which both prevents a dangling reference and allows a new key
// change. The comparison keeps a task from clearing the pointer to another.
void TIvhTE1McTaskKeyChange::Finalize() {
  if (protocol_->keyChange_ == this) protocol_->keyChange_ = nullptr;
  TIvhNativeMcProtocolTask::Finalize();
}

// ---------------------------------------------------------------- events

bool TIvhTE1McEventProtocolChanged::IsValid() const {
  // A null key is valid and means no key is current; a key that is no longer active invalidates
  // the event.
  return TIvhMcEventExternal::IsValid() && (!Key || Key->State() == TIvhMcObjectState::Active);
}

// Applies the same rule to both keys: the expected one and the one the packet was read under.
bool TIvhTE1McEventProtocolSabotageKey::IsValid() const {
  return TIvhMcEventExternal::IsValid() && (!Key || Key->State() == TIvhMcObjectState::Active) &&
         (!Other || Other->State() == TIvhMcObjectState::Active);
}

} // namespace Ivra
