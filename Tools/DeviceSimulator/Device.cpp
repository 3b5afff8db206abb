/*
 * Plays the device's end of its transports. PacketSplitter cuts received bytes into packets and
 * hands each to the session whose marker it starts with; the session checks it, puts the request
 * to the model unless a fault drops it, and frames the replies, which Device::Send writes at once
 * or from a timer. Device remembers the session and sink it last heard from, so that packets of
 * its own take the same way. Sessions learn of a restart by comparing the model's restart count
 * with the one they last saw, and then begin their packet ids again.
 */
#include "Tools/DeviceSimulator/Device.h"

#include <algorithm>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/Random.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T53.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T54.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/TE1.h"
#include "Frameworks/Hardware/Native/Sembrik/Management/Codes.h"

namespace Ivra::Simulator {

namespace {

// What a device packet carries in T54's flags byte: bits 7 and 6 are what
// the program looks for.
constexpr std::uint8_t kT54DeviceFlags = 0xC1;

// The value is logged as a signed number, so a packet id above 0x7FFFFFFF shows as negative.
void note(std::string_view text, std::int32_t value) {
  TIvcLog::Instance().WriteMessage(text, {TIvcLogArgument(value)}, 0, ivcLogInformation);
}

} // namespace

// ---------------------------------------------------------------- device

Device::Device(DeviceModel& model, const DeviceFaults& faults) : model_(model), faults_(faults) {}

TIvcCipherKey Device::HeldKey(const TIvcCipherKey& fileKey) const noexcept {
  TIvcCipherKey key = fileKey;
  // Inverting turns 0x5A into 0xA5, so no byte of the held key can equal its counterpart in the
  // file's key.
  if (faults_.WrongKey)
    for (std::uint8_t& byte : key) byte = static_cast<std::uint8_t>(~byte);
  return key;
}

// With After = 2 and Drop = 1, the first two calls find requestsSeen_ at 0 and 1, count it up and
// let the request through. The third finds 2, arms the faults and drops its request, which brings
// Drop to 0. The fourth is armed too but has nothing left to drop, so it is answered.
bool Device::DropRequest() noexcept {
  // The answer to this request may be spoilt only when the request itself is past the spared ones.
  armed_ = requestsSeen_ >= faults_.After;
  if (!armed_) {
    ++requestsSeen_;
    return false;
  }
  if (faults_.Drop == 0) return false;
  --faults_.Drop;
  note("Request ignored on purpose, still to ignore", static_cast<std::int32_t>(faults_.Drop));
  return true;
}

void Device::Send(const SinkRef& sink, std::span<const std::uint8_t> packet, bool answer) {
  // Copied because the sessions pass spans over their local buffers, while a delayed packet stays
  // in the queue after they return.
  Packet bytes(packet.begin(), packet.end());
  // Every framing ends in a check over what comes before (or, under TE1's
  // cipher, in a byte the body's CRC covers): one inverted last byte spoils it.
  if (answer && faults_.Corrupt && armed_ && !bytes.empty()) {
    // Cleared at once, so when a request brings several replies only the first of them is spoilt.
    faults_.Corrupt = false;
    bytes.back() = static_cast<std::uint8_t>(~bytes.back());
  }
  if (faults_.Delay.count() <= 0) {
    sink->Write(bytes);
    return;
  }
  late_.push_back({std::chrono::steady_clock::now() + faults_.Delay, sink, std::move(bytes)});
  // If a packet was waiting already, the timer is set for that earlier one, and sendLate arms it
  // again for whatever is left.
  if (late_.size() == 1) armLate();
}

void Device::Heard(Session* session, const SinkRef& back) {
  // The session is kept as a plain pointer and must exist for as long as Push may reach it. The
  // sink is kept weakly, so remembering it does not hold a closed link open.
  lastHeard_ = session;
  lastSink_ = back;
}

void Device::Push(std::span<const std::uint8_t> payload) {
  // The lock fails before the first request and after the link has gone. Heard sets both members
  // together, so a live sink means that lastHeard_ is set as well.
  SinkRef sink = lastSink_.lock();
  if (!sink || model_.Restarting()) return;
  lastHeard_->Push(payload, sink);
}

void Device::armLate() {
  const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(late_.front().Due -
                                                                           std::chrono::steady_clock::now());
  lateTimer_.Start(wait, {}, true, [this](std::uint32_t, std::uint32_t) { sendLate(); });
}

void Device::sendLate() {
  // The delay is the same for all, so the packets fall due in the order sent.
  const auto now = std::chrono::steady_clock::now();
  // The time is read once, before the loop: a packet falling due while others are written waits
  // for the timer to be armed again.
  while (!late_.empty() && late_.front().Due <= now) {
    Late late = std::move(late_.front());
    late_.pop_front();
    if (SinkRef sink = late.Sink.lock()) sink->Write(late.Bytes);
  }
  if (!late_.empty()) armLate();
}

// ---------------------------------------------------------------- sessions

std::optional<std::vector<Packet>> Session::answer(std::span<const std::uint8_t> request) {
  // The restart test comes first, so requests arriving while the device is down do not use up the
  // drop fault. No value means complete silence; an empty list means the request was taken but has
  // no reply, which T5B still acknowledges.
  if (device_.Model().Restarting() || device_.DropRequest()) return std::nullopt;
  return device_.Model().Handle(request);
}

bool Session::restarted() noexcept {
  const std::uint32_t restarts = device_.Model().RestartCount();
  // Only a difference counts, so several restarts between two calls are reported as one.
  if (restarts == restarts_) return false;
  restarts_ = restarts;
  return true;
}

// --- T5B

std::uint8_t T5BSession::Marker() const {
  return kT5BMarker;
}

std::size_t T5BSession::HeaderSize() const {
  return kT53HeaderSize;
}

bool T5BSession::CheckHeader(const std::uint8_t* header, std::uint32_t& bodyLength) const {
  return CheckT53Header(header, bodyLength).Accepted();
}

// False tells the splitter to search on from the next byte. True consumes the whole packet, even
// when the device stays silent about it.
bool T5BSession::Receive(std::span<const std::uint8_t> packet, const SinkRef& back) {
  if (CheckT53Packet(packet).Rejected()) return false;
  const std::uint8_t address = TIvhT53McPacketParser::Address(packet.data());
  const std::span<const std::uint8_t> payload = TIvhT53McPacketParser::Payload(packet.data());
  // An acknowledgement is not acknowledged in turn, or the two ends would answer each other
  // without end.
  if (payload.size() == 1 && payload[0] == kT53Acknowledgement) return true;
  const std::optional<std::vector<Packet>> replies = answer(payload);
  if (!replies) return true;
  // Noted only once the request is taken, so a dropped request does not change where Push sends.
  address_ = address;
  device_.Heard(this, back);
  std::array<std::uint8_t, kT53HeaderSize + kT53MaxPayload + 1> out;
  const std::uint8_t acknowledgement[] = {kT53Acknowledgement};
  // Sent ahead of the replies and not marked as an answer, so the corrupt fault is saved for a
  // real reply.
  device_.Send(back, std::span(out.data(), EncodeT53Packet(kT5BMarker, address, acknowledgement, out.data())), false);
  for (const Packet& reply : *replies) {
    if (reply.size() > kT53MaxPayload) continue;  // no such answer fits the framing
    device_.Send(back, std::span(out.data(), EncodeT53Packet(kT5BMarker, address, reply, out.data())), true);
  }
  return true;
}

void T5BSession::Push(std::span<const std::uint8_t> payload, const SinkRef& back) {
  // A payload too long for the framing is dropped silently, like an oversized reply in Receive.
  if (payload.size() > kT53MaxPayload) return;
  std::array<std::uint8_t, kT53HeaderSize + kT53MaxPayload + 1> out;
  device_.Send(back, std::span(out.data(), EncodeT53Packet(kT5BMarker, address_, payload, out.data())), false);
}

// --- TE1

TE1Session::TE1Session(Device& device, const TIvcCipherKey& key, std::uint8_t idA) : Session(device), idA_(idA) {
  // The list starts with one key and grows to two at the first key change. Packets are encoded
  // with the front one.
  keys_.emplace_back(device.HeldKey(key), kIvcGostDesSubstitutionBox);
}

std::uint8_t TE1Session::Marker() const {
  return kTE1Marker;
}

std::size_t TE1Session::HeaderSize() const {
  return kTE1HeaderSize;
}

bool TE1Session::CheckHeader(const std::uint8_t* header, std::uint32_t& bodyLength) const {
  return CheckTE1Header(header, bodyLength).Accepted();
}

// Only the packet ids begin again. The keys stay, so a key changed before the restart still holds
// after it.
void TE1Session::startAfresh() noexcept {
  nextOwnId_ = 1;
  expected_ = 0;
}

bool TE1Session::Receive(std::span<const std::uint8_t> packet, const SinkRef& back) {
  std::array<std::uint8_t, kTE1MaxBody> plain;
  TIvhTE1McPacket read;
  // The current key first; the replaced one still reads a key change that
  // the program sends again because the confirmation was lost.
  const auto key = std::find_if(keys_.begin(), keys_.end(),
                                [&](const TIvcGost& k) { return DecodeTE1Packet(k, packet, plain, read); });
  // Neither key reads the packet, so it is refused and the splitter moves on by one byte.
  if (key == keys_.end()) return false;
  if (restarted()) startAfresh();
  if (device_.Model().Restarting()) return true;
  switch (static_cast<TIvhTE1McPacketType>(read.Type)) {
    case TIvhTE1McPacketType::Request: {
      const auto data = read.Item(TIvhTE1McTag::Data);
      if (!data || data->empty()) return true;
      // A lost request never reached the device: its id is not taken either.
      if (device_.DropRequest() || !acceptId(read.Id, back)) return true;
      // The first data byte is the address and the rest is the request: of four data bytes, the
      // model gets the last three. An empty item was turned away above because it has no address.
      const std::uint8_t address = (*data)[0];
      address_ = address;
      device_.Heard(this, back);
      // The model is asked directly, not through answer(), because the drop fault has to be tested
      // before the id is taken, and a second test would count the request twice.
      std::vector<Packet> replies = device_.Model().Handle(data->subspan(1));
      // The first answers the request; more go as the device's own packets.
      for (std::size_t i = 0; i < replies.size(); ++i) {
        if (i == 0) {
          // A request with id 4 is answered with id 5, and acceptId has by then moved expected_ on
          // to 6.
          send(static_cast<std::uint8_t>(TIvhTE1McPacketType::Reply), read.Id + 1, {}, address, replies[i], back, true);
        } else {
          Push(replies[i], back);
        }
      }
      return true;
    }
    case TIvhTE1McPacketType::IdSync: {
      // The program wants the device's next packet to carry its token.
      const auto token = read.Item(TIvhTE1McTag::Token);
      // The token is a little-endian number that becomes the id of the device's next own packet. A
      // token of another length is ignored.
      if (token && token->size() == 4) nextOwnId_ = loadLe32(token->data());
      return true;
    }
    case TIvhTE1McPacketType::KeyChange: {
      const auto newKey = read.Item(TIvhTE1McTag::NewKey);
      // The length is tested before acceptId, so a malformed key change does not use up its packet
      // id.
      if (!newKey || newKey->size() != 32 || !acceptId(read.Id, back)) return true;
      TIvcGost next(std::span<const std::uint8_t, 32>(newKey->data(), 32), kIvcGostDesSubstitutionBox);
      if (key != keys_.begin()) {
        // Again under the replaced key: the new one is current already.
        keys_.front() = next;
      } else {
        // A list of A becomes B, A, and a further change makes it C, B, so the resize forgets the
        // oldest key. The insert invalidates the iterator named key, which must not be used after
        // it.
        keys_.insert(keys_.begin(), next);
        keys_.resize(2, keys_.front());
      }
      note("Key changed, confirmation id", static_cast<std::int32_t>(read.Id + 1));
      // Must follow the change of keys_: send encodes with the front key, and the confirmation has
      // to go out under the new one.
      send(static_cast<std::uint8_t>(TIvhTE1McPacketType::KeyChangeConfirmation), read.Id + 1, {}, 0, {}, back, true);
      return true;
    }
    default:
      // Acknowledgements of the device's packets and replies to its
      // notifications ask nothing of it.
      return true;
  }
}

// With 4 expected, id 4 is taken and 6 is expected next. Id 2 is the previous packet again and is
// ignored without a word. Another id, say 10, is refused and answered under id 11 with a token
// naming the id expected from now on.
bool TE1Session::acceptId(std::uint32_t id, const SinkRef& back) {
  if (id == expected_) {
    expected_ += 2;
    return true;
  }
  // The request before again: answered already.
  if (id + 2 == expected_) return false;
  // The mask clears the lowest bit, which keeps the expected id even, and the highest: 0x80000005
  // becomes 4.
  expected_ = TransportRandom() & 0x7FFFFFFE;
  std::array<std::uint8_t, 4> token;
  storeLe32(token, expected_);
  note("Packet id synchronization for id", static_cast<std::int32_t>(id));
  send(static_cast<std::uint8_t>(TIvhTE1McPacketType::IdSync), id + 1, token, 0, {}, back, false);
  return false;
}

void TE1Session::Greet(const SinkRef& back) {
  // Looked at before the id is used, so the first status after a restart carries id 1.
  if (restarted()) startAfresh();
  if (device_.Model().Restarting()) return;
  send(static_cast<std::uint8_t>(TIvhTE1McPacketType::Status), nextOwnId_, {}, 0, {}, back, false);
  nextOwnId_ += 2;
}

void TE1Session::Push(std::span<const std::uint8_t> payload, const SinkRef& back) {
  // The device's own notification travels as a Request packet, to the address of the last request
  // taken.
  send(static_cast<std::uint8_t>(TIvhTE1McPacketType::Request), nextOwnId_, {}, address_, payload, back, false);
  nextOwnId_ += 2;
}

void TE1Session::send(std::uint8_t type, std::uint32_t id, std::span<const std::uint8_t> tokenItem,
                      std::uint8_t address, std::span<const std::uint8_t> data, const SinkRef& back, bool answer) {
  // Status, synchronisation and key confirmation packets get no data item. In the others the
  // address goes before the data, the layout that Receive takes apart.
  const bool hasData = type == static_cast<std::uint8_t>(TIvhTE1McPacketType::Reply) ||
                       type == static_cast<std::uint8_t>(TIvhTE1McPacketType::Request);
  std::vector<TIvhTE1McItem> items;
  if (!tokenItem.empty()) items.push_back({TIvhTE1McTag::Token, tokenItem, {}});
  if (hasData) items.push_back({TIvhTE1McTag::Data, std::span(&address, 1), data});
  std::array<std::uint8_t, kTE1HeaderSize + kTE1MaxBody> out;
  const std::size_t length = EncodeTE1Packet(keys_.front(), static_cast<TIvhTE1McPacketType>(type), id,
                                             device_.Identity().Serial, idA_, 0x00, items, out);
  // A length of zero means the encoder made no packet, and nothing is sent.
  if (length) device_.Send(back, std::span(out.data(), length), answer);
}

// --- T54

T54Session::T54Session(Device& device, const TIvcCipherKey& key, std::uint32_t maxPacketSize)
    : Session(device), key_(device.HeldKey(key), kIvcGostDesSubstitutionBox), maxPacketSize_(maxPacketSize) {}

std::uint8_t T54Session::Marker() const {
  return kT54Marker;
}

std::size_t T54Session::HeaderSize() const {
  return kT54HeaderSize;
}

bool T54Session::CheckHeader(const std::uint8_t* header, std::uint32_t& bodyLength) const {
  return CheckT54Header(header, false, bodyLength).Accepted();
}

bool T54Session::Receive(std::span<const std::uint8_t> packet, const SinkRef& back) {
  std::array<std::uint8_t, kT54MaxBody> content;
  TIvhT54McPacket read;
  if (CheckT54Body(packet, false).Rejected() || !DecodeT54WorkstationPacket(key_, packet, content, read)) return false;
  if (restarted()) ownId_ = 0;
  // Consumed whole but neither answered nor counted for the drop fault, as the request is not this
  // device's.
  if (read.Destination != kBusAddress) return true;  // another device's
  const std::optional<std::vector<Packet>> replies = answer(read.Payload);
  if (!replies) return true;
  device_.Heard(this, back);
  // Every reply carries the request's id, so ownId_ advances only with what the device sends
  // unasked.
  for (const Packet& reply : *replies) send(read.Id, reply, back, true);
  return true;
}

void T54Session::Greet(const SinkRef& back) {
  if (restarted()) ownId_ = 0;
  if (device_.Model().Restarting()) return;
  const std::uint8_t payload[] = {SembrikCode::kNothingToReport};
  // Counted up before use, so the first own packet after a start or restart has id 1.
  send(++ownId_, payload, back, false);
}

void T54Session::Push(std::span<const std::uint8_t> payload, const SinkRef& back) {
  send(++ownId_, payload, back, false);
}

void T54Session::send(std::uint32_t id, std::span<const std::uint8_t> payload, const SinkRef& back, bool answer) {
  std::array<std::uint8_t, kT54HeaderSize + kT54MaxBody + 2> out;
  const std::size_t length = EncodeT54Packet(key_, kT54WorkstationAddress, kBusAddress, kT54DeviceFlags, id,
                                             &device_.Identity().Serial, payload, maxPacketSize_, out);
  if (length) device_.Send(back, std::span(out.data(), length), answer);
}

// ---------------------------------------------------------------- splitter

void PacketSplitter::Feed(std::span<const std::uint8_t> data, const SinkRef& back) {
  // What an earlier call left incomplete is still at the front, so a packet may arrive in any
  // number of pieces.
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  std::size_t at = 0;
  while (at < buffer_.size()) {
    const auto session = std::find_if(sessions_.begin(), sessions_.end(),
                                      [&](const Session* s) { return s->Marker() == buffer_[at]; });
    if (session == sessions_.end()) {
      ++at;
      continue;
    }
    const std::size_t headerSize = (*session)->HeaderSize();
    if (buffer_.size() - at < headerSize) break;
    std::uint32_t bodyLength = 0;
    // The marker's value can also turn up in stray bytes, so a refused header costs one byte and
    // the search goes on behind it.
    if (!(*session)->CheckHeader(buffer_.data() + at, bodyLength)) {
      ++at;
      continue;
    }
    const std::size_t length = headerSize + bodyLength + (*session)->TrailerSize();
    // With a header of 8 bytes, a body of 20 and a trailer of 2, nothing is handed over until 30
    // bytes are there.
    if (buffer_.size() - at < length) break;
    // The session reads straight from buffer_, so handling a packet must not feed or reset this
    // splitter.
    at += (*session)->Receive(std::span(buffer_.data() + at, length), back) ? length : 1;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace Ivra::Simulator
