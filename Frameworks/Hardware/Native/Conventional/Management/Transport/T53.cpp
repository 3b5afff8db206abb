/*
 * Frames, checks and routes the packets of two framings, T53 and T5B, which share this code and
 * differ in the marker, name and parser held in their class records. Received bytes pass from
 * Parse through the header and packet checks to a packet callback; a port parser then picks a
 * protocol by bus address, while a connection parser has just one. Both end in ReceivePacket,
 * which checks or learns the address, queues an acknowledgement and passes the payload on. A
 * protocol must be detached before it is destroyed.
 */
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T53.h"

#include <cstring>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/Exceptions.h"
#include "Frameworks/Core/Rtl/Hashes.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Native.Management.T53";

// Adds modulo 256. Run over data together with its check byte it gives 0 when they agree: 01 02 FD
// adds up to 0x100, which is 0.
std::uint8_t sum(const std::uint8_t* p, std::size_t n) {
  std::uint8_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s = static_cast<std::uint8_t>(s + p[i]);
  return s;
}
} // namespace

// The caller provides room for the header, the payload and one check byte; out is not measured
// here. Returns that total.
std::size_t EncodeT53Packet(std::uint8_t marker, std::uint8_t address, std::span<const std::uint8_t> payload,
                            std::uint8_t* out) {
  IVC_ASSERT(payload.size() <= kT53MaxPayload);
  out[0] = marker;
  out[1] = address;
  out[2] = 0x7E;
  out[3] = 0x7E;
  out[4] = 0x7F;
  // Counts the payload alone, without the check byte that follows it. The assertion above keeps
  // the length within the limit that CheckT53Header applies on reception.
  out[5] = static_cast<std::uint8_t>(payload.size());
  ByteSumChecksum(out, 6, true);  // out[6]
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!payload.empty()) std::memcpy(out + kT53HeaderSize, payload.data(), payload.size());
  out[kT53HeaderSize + payload.size()] = ByteSumChecksum(payload.data(), payload.size());
  return payload.size() + kT53HeaderSize + 1;
}

std::size_t TIvhT53McPacketParser::GetMarker(std::uint8_t* buffer) {
  buffer[0] = Marker();
  return 1;
}

TIvhMcVerdict CheckT53Header(const std::uint8_t* header, std::uint32_t& bodyLength) {
  bodyLength = header[5];
  // Tested before the check sum, so an oversized length is reported as such even when the sum is
  // wrong too.
  if (bodyLength > kT53MaxPayload)
    return {TIvhMcRejection::BadHeader, fmt::format("payload length {} above {}", bodyLength, kT53MaxPayload)};
  if (const std::uint8_t s = sum(header, kT53HeaderSize); s != 0) {
    // Taking the surplus off the received byte gives the one that would have fitted: received 0x10
    // with a total of 0x03 means 0x0D was expected.
    const auto expected = static_cast<std::uint8_t>(header[6] - s);
    return {TIvhMcRejection::BadHeader, "header check: " + ExpectedReceived(expected, header[6])};
  }
  return {};
}

TIvhMcVerdict CheckT53Packet(std::span<const std::uint8_t> packet) {
  // Even a packet without payload carries its check byte, so a bare header is too short. This also
  // keeps checked.back() below from reading an empty span.
  if (packet.size() <= kT53HeaderSize)
    return {TIvhMcRejection::TooShort, ExpectedReceived(kT53HeaderSize + 1, packet.size(), false) + " bytes"};
  const std::span<const std::uint8_t> checked = packet.subspan(kT53HeaderSize);
  if (const std::uint8_t s = sum(checked.data(), checked.size()); s != 0) {
    const auto expected = static_cast<std::uint8_t>(checked.back() - s);
    return {TIvhMcRejection::BadCheck, "payload check: " + ExpectedReceived(expected, checked.back())};
  }
  return {};
}

TIvhMcVerdict TIvhT53McPacketParser::ExamineHeader(const std::uint8_t* header, std::uint32_t& bodyLength) {
  return CheckT53Header(header, bodyLength);
}

TIvhMcVerdict TIvhT53McPacketParser::ExaminePacket(std::span<const std::uint8_t> packet) {
  return CheckT53Packet(packet);
}

} // namespace Ivra

// ---------------------------------------------------------------- protocol

namespace Ivra {

namespace {
// Gives each parser class a plain function with the same signature, which the class records below
// can hold as a pointer.
template <class Parser>
std::unique_ptr<TIvhT53McPacketParser> createParser(TIvcParserMhdf::PacketEvent onPacket,
                                                    TIvhNativeMcFramingParser::RejectEvent onReject) {
  return std::make_unique<Parser>(onPacket, onReject);
}
} // namespace

// The two records are told apart by address, not by content: Attach and Serves compare pointers,
// so PacketParserClass must return a reference to one of these objects and not to a copy.
const TIvhT53McPacketParserClass kIvhT53McPacketParserClass{kT53Marker, "T53", &createParser<TIvhT53McPacketParser>};
const TIvhT53McPacketParserClass kIvhT5BMcPacketParserClass{kT5BMarker, "T5B", &createParser<TIvhT5BMcPacketParser>};

IVRA_DEFINE_CLASS(TIvhT53McProtocol, TIvhNativeMcProtocolTransport, "Ivra.Hardware.Native.Management.T53");
IVRA_DEFINE_CLASS(TIvhT53McPortParser, TIvhMcPortParser, "Ivra.Hardware.Native.Management.T53");
IVRA_DEFINE_CLASS(TIvhT53McConnectionParser, TIvhMcConnectionParser, "Ivra.Hardware.Native.Management.T53");
IVRA_DEFINE_CLASS(TIvhT53McEventProtocolChanged, TIvhMcEventExternal, "Ivra.Hardware.Native.Management.T53");

TIvhT53McProtocol::~TIvhT53McProtocol() {
  // A protocol destroyed while attached would leave its pointer in the port parser's list, where
  // route would still follow it.
  IVC_ASSERT(!portParser_);
}

// Returns false, with outLength and out untouched, while the bus address is still unknown, when
// the payload is too long or when out is too small. A 3-byte payload needs the header size plus 4
// bytes. The bool argument is not used.
bool TIvhT53McProtocol::Encode(std::span<const std::uint8_t> payload, bool, std::size_t& outLength,
                               std::span<std::uint8_t> out) {
  if (busAddress_ == kT53LearnAddress || payload.size() > kT53MaxPayload ||
      out.size() < payload.size() + kT53HeaderSize + 1)
    return false;
  outLength = EncodeT53Packet(PacketParserClass().Marker, busAddress_, payload, out.data());
  return true;
}

std::unique_ptr<TIvhMcConnectionParser> TIvhT53McProtocol::CreateConnectionParser() {
  return std::make_unique<TIvhT53McConnectionParser>(this);
}

void TIvhT53McProtocol::Attach() {
  TIvhMcPort* port = Connection()->Port();
  const TIvhT53McPacketParserClass& parserClass = PacketParserClass();
  // T53 and T5B protocols use the same port parser class, so the class alone does not settle a
  // match. With both framings on a port, the record comparison gives each its own parser; the
  // class test comes first because the cast relies on it.
  for (TIvhMcPortParser* parser : port->Parsers())
    if (parser->inheritsFrom(&TIvhT53McPortParser::classRecord) &&
        &static_cast<TIvhT53McPortParser*>(parser)->ParserClass() == &parserClass) {
      portParser_ = static_cast<TIvhT53McPortParser*>(parser);
      break;
    }
  if (!portParser_) portParser_ = port->AdoptParser(std::make_unique<TIvhT53McPortParser>(port, parserClass));
  portParser_->protocols_.push_back(this);
}

void TIvhT53McProtocol::Detach() {
  // Forgets the parser before it may be released, which also satisfies the destructor's assertion.
  // The last protocol to leave has the port release it.
  if (TIvhT53McPortParser* parser = std::exchange(portParser_, nullptr)) {
    std::erase(parser->protocols_, this);
    if (parser->protocols_.empty()) parser->Port()->ReleaseParser(parser);
  }
}

void TIvhT53McProtocol::ReceivePacket(const std::uint8_t* packet, std::size_t length) {
  TIvhMcConnectionLocal* connection = Connection();
  if (!connection) return;
  const std::span<const std::uint8_t> framed(packet, length);
  const std::uint8_t address = TIvhT53McPacketParser::Address(packet);
  if (address != busAddress_) {
    // Only a protocol still learning takes a new address; another device
    // answering on a learnt line is not ours, and never a reason to stop.
    if (busAddress_ != kT53LearnAddress) {
      connection->Reject({TIvhMcRejection::WrongAddress, PacketParserClass().Name,
                          "bus address: " + ExpectedReceived(busAddress_, address), framed});
      return;
    }
    // From here on the address is settled: a later packet from another address ends in the
    // WrongAddress branch.
    busAddress_ = address;
    TIvhMcEventExternal::Raise<TIvhT53McEventProtocolChanged>(connection, address);
  }
  // Comes before the acknowledgement test, so a bare acknowledgement counts as an accepted packet
  // as well.
  connection->AcceptIncomingPacket(true);
  const std::span<const std::uint8_t> payload = TIvhT53McPacketParser::Payload(packet);
  // An acknowledgement is neither answered nor passed on; if it were answered, two ends could
  // acknowledge each other without end. An empty payload is not one, and gets the normal
  // treatment.
  if (!payload.empty() && payload[0] == kT53Acknowledgement) return;
  const std::uint8_t ack[] = {kT53Acknowledgement};
  EncodeT53Packet(PacketParserClass().Marker, busAddress_, ack, acknowledgement_.data());
  // Queued before Received sees the packet, so the acknowledgement does not wait for the payload
  // to be handled.
  QueueRawFramed(acknowledgement_);
  Received(framed, 0, payload);
}

// ---------------------------------------------------------------- parsers

TIvhT53McPortParser::TIvhT53McPortParser(TIvhMcPort* port, const TIvhT53McPacketParserClass& parserClass)
    : TIvhMcPortParser(port),
      parserClass_(parserClass),
      framing_(parserClass.Create(TIvcParserMhdf::PacketEvent::bind<&TIvhT53McPortParser::packet>(this),
                                  TIvhNativeMcFramingParser::RejectEvent::bind<&TIvhT53McPortParser::rejected>(this))) {}

void TIvhT53McPortParser::Parse(std::span<const std::uint8_t> data) {
  framing_->Feed(data.data(), data.size());
}

bool TIvhT53McPortParser::Serves(const TIvhMcProtocolTransport* transport) const {
  // The class test must come first, since the cast is valid only for a TIvhT53McProtocol.
  return transport->inheritsFrom(&TIvhT53McProtocol::classRecord) &&
         &static_cast<const TIvhT53McProtocol*>(transport)->PacketParserClass() == &parserClass_;
}

void TIvhT53McPortParser::rejected(const TIvhMcRejectionReport& report) {
  Reject(report);
}

// An exact address on an active connection wins. Failing that, the first active connection, in the
// port's order, whose protocol has no fixed address gets the packet. With a fixed protocol at 5
// and an unfixed one at 7, a packet from 9 goes to the second. That is only a choice of receiver:
// ReceivePacket still compares the address and may refuse it.
TIvhT53McProtocol* TIvhT53McPortParser::route(std::uint8_t address) const {
  for (TIvhT53McProtocol* protocol : protocols_)
    if (protocol->BusAddress() == address && protocol->Connection()->Active()) return protocol;
  for (TIvhMcConnectionLocal* c = Port()->FirstConnection(); c; c = TIvhMcPort::NextConnection(c)) {
    if (!c->Active()) continue;
    for (TIvhT53McProtocol* protocol : protocols_)
      if (protocol->Connection() == c && !protocol->AddressFixed()) return protocol;
  }
  return nullptr;
}

void TIvhT53McPortParser::packet(TIvcParserMhdf&, const std::uint8_t* packet, std::size_t length) {
  const std::uint8_t address = TIvhT53McPacketParser::Address(packet);
  TIvhT53McProtocol* protocol = route(address);
  if (!protocol) {
    Reject({TIvhMcRejection::Unrouted, framing_->Name(), fmt::format("no connection for bus address 0x{:X}", address),
            std::span(packet, length)});
    return;
  }
  // Claim decides through this flag, and the packet goes no further unless it comes back true.
  bool deliver = false;
  Claim(protocol, deliver);
  if (deliver) protocol->ReceivePacket(packet, length);
}

TIvhT53McConnectionParser::TIvhT53McConnectionParser(TIvhT53McProtocol* protocol)
    : protocol_(protocol),
      framing_(protocol->PacketParserClass().Create(
          TIvcParserMhdf::PacketEvent::bind<&TIvhT53McConnectionParser::packet>(this),
          TIvhNativeMcFramingParser::RejectEvent::bind<&TIvhT53McConnectionParser::rejected>(this))) {}

void TIvhT53McConnectionParser::Parse(std::span<const std::uint8_t> data) {
  framing_->Feed(data.data(), data.size());
}

void TIvhT53McConnectionParser::packet(TIvcParserMhdf&, const std::uint8_t* packet, std::size_t length) {
  // No routing is needed, as the stream belongs to one connection; the bus address is still
  // checked in ReceivePacket.
  protocol_->ReceivePacket(packet, length);
}

void TIvhT53McConnectionParser::rejected(const TIvhMcRejectionReport& report) {
  // A protocol without a connection has nobody to report to, so the rejection is dropped.
  if (TIvhMcConnectionLocal* connection = protocol_->Connection()) connection->Reject(report);
}

} // namespace Ivra
