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

bool CheckT53Header(const std::uint8_t* header, std::uint32_t& bodyLength) noexcept {
  bodyLength = header[5];
  return bodyLength <= kT53MaxPayload && sum(header, kT53HeaderSize) == 0;
}

bool CheckT53Packet(std::span<const std::uint8_t> packet) noexcept {
  return packet.size() > kT53HeaderSize && sum(packet.data() + kT53HeaderSize, packet.size() - kT53HeaderSize) == 0;
}

bool TIvhT53McPacketParser::CheckHeader(const std::uint8_t* buffer, std::size_t, std::uint32_t& bodyLength) {
  return CheckT53Header(buffer, bodyLength);
}

bool TIvhT53McPacketParser::CheckPacket(const std::uint8_t* buffer, std::size_t length) {
  return CheckT53Packet(std::span(buffer, length));
}

} // namespace Ivra

// ---------------------------------------------------------------- protocol

namespace Ivra {

namespace {
template <class Parser>
std::unique_ptr<TIvhT53McPacketParser> createParser(TIvcParserMhdf::PacketEvent onPacket,
                                                    TIvcParserMhdf::GarbageEvent onGarbage) {
  return std::make_unique<Parser>(onPacket, onGarbage);
}
} // namespace

const TIvhT53McPacketParserClass kIvhT53McPacketParserClass{kT53Marker, &createParser<TIvhT53McPacketParser>};
const TIvhT53McPacketParserClass kIvhT5BMcPacketParserClass{kT5BMarker, &createParser<TIvhT5BMcPacketParser>};

IVRA_DEFINE_CLASS(TIvhT53McProtocol, TIvhNativeMcProtocolTransport, "Ivra.Hardware.Native.Management.T53");
IVRA_DEFINE_CLASS(TIvhT53McPortParser, TIvhMcPortParser, "Ivra.Hardware.Native.Management.T53");
IVRA_DEFINE_CLASS(TIvhT53McConnectionParser, TIvhMcConnectionParser, "Ivra.Hardware.Native.Management.T53");
IVRA_DEFINE_CLASS(TIvhT53McEventProtocolChanged, TIvhMcEventExternal, "Ivra.Hardware.Native.Management.T53");

TIvhT53McProtocol::~TIvhT53McProtocol() {
  IVC_ASSERT(!portParser_);
}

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
  for (TIvhMcPortParser* parser : port->Parsers())
    if (parser->inheritsFrom(&TIvhT53McPortParser::classRecord) &&
        &static_cast<TIvhT53McPortParser*>(parser)->ParserClass() == &parserClass) {
      portParser_ = static_cast<TIvhT53McPortParser*>(parser);
      break;
    }
  // The port keeps its parsers in a list of plain pointers; the last
  // protocol to leave frees the one made here.
  if (!portParser_) portParser_ = new TIvhT53McPortParser(port, parserClass);
  portParser_->protocols_.push_back(this);
}

void TIvhT53McProtocol::Detach() {
  if (TIvhT53McPortParser* parser = std::exchange(portParser_, nullptr)) {
    std::erase(parser->protocols_, this);
    if (parser->protocols_.empty()) delete parser;
  }
}

void TIvhT53McProtocol::ReceivePacket(const std::uint8_t* packet, std::size_t length) {
  TIvhMcConnectionLocal* connection = Connection();
  if (!connection || length < kT53HeaderSize + 1) return;
  const std::uint8_t address = TIvhT53McPacketParser::Address(packet);
  if (address != busAddress_) {
    // Only a protocol still learning takes a new address; another device
    // answering on a learnt line is not ours, and never a reason to stop.
    if (busAddress_ != kT53LearnAddress) {
      WriteEngineLog("Packet from another bus address dropped", std::to_string(address), 1);
      return;
    }
    busAddress_ = address;
    TIvhMcEventExternal::Raise<TIvhT53McEventProtocolChanged>(connection, address);
  }
  connection->AcceptIncomingPacket(true);
  const std::span<const std::uint8_t> payload = TIvhT53McPacketParser::Payload(packet);
  if (!payload.empty() && payload[0] == kT53Acknowledgement) return;
  const std::uint8_t ack[] = {kT53Acknowledgement};
  EncodeT53Packet(PacketParserClass().Marker, busAddress_, ack, acknowledgement_.data());
  QueueRawFramed(acknowledgement_);
  Received(std::span<const std::uint8_t>(packet, length), 0, payload);
}

// ---------------------------------------------------------------- parsers

TIvhT53McPortParser::TIvhT53McPortParser(TIvhMcPort* port, const TIvhT53McPacketParserClass& parserClass)
    : TIvhMcPortParser(port),
      parserClass_(parserClass),
      framing_(parserClass.Create(TIvcParserMhdf::PacketEvent::bind<&TIvhT53McPortParser::packet>(this), {})) {}

void TIvhT53McPortParser::Parse(std::span<const std::uint8_t> data) {
  framing_->Feed(data.data(), data.size());
}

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
  TIvhT53McProtocol* protocol = route(TIvhT53McPacketParser::Address(packet));
  if (!protocol) return;
  bool deliver = false;
  Claim(protocol, deliver);
  if (deliver) protocol->ReceivePacket(packet, length);
}

TIvhT53McConnectionParser::TIvhT53McConnectionParser(TIvhT53McProtocol* protocol)
    : protocol_(protocol),
      framing_(protocol->PacketParserClass().Create(
          TIvcParserMhdf::PacketEvent::bind<&TIvhT53McConnectionParser::packet>(this), {})) {}

void TIvhT53McConnectionParser::Parse(std::span<const std::uint8_t> data) {
  framing_->Feed(data.data(), data.size());
}

void TIvhT53McConnectionParser::packet(TIvcParserMhdf&, const std::uint8_t* packet, std::size_t length) {
  protocol_->ReceivePacket(packet, length);
}

} // namespace Ivra
