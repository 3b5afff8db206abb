/*
 * Turns received bytes into packets read under one of a framing's keys and hands them to the
 * protocol they belong to. Parse feeds the framing parser, whose ExaminePacket picks the key;
 * accepted packets and rejections then come back through the bound callbacks. A port parser routes
 * a packet among the port's connections, a connection parser gives it straight to its one
 * protocol. Attach and Detach must pair up, because the port parser keeps plain pointers to its
 * protocols.
 */
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/Keyed.h"

#include <algorithm>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {

namespace {
constexpr std::string_view ivraModule = "Ivra.Hardware.Native.Management.Keyed";
} // namespace

IVRA_DEFINE_CLASS(TIvhNativeMcKey, TIvhMcObjectExternalOwned, "Ivra.Hardware.Native.Management.Keyed");
IVRA_DEFINE_CLASS(TIvhNativeMcKeyedPortParser, TIvhMcPortParser, "Ivra.Hardware.Native.Management.Keyed");
IVRA_DEFINE_CLASS(TIvhNativeMcKeyedConnectionParser, TIvhMcConnectionParser, "Ivra.Hardware.Native.Management.Keyed");
IVRA_DEFINE_CLASS(TIvhNativeMcKeyedProtocol, TIvhNativeMcProtocolTransport, "Ivra.Hardware.Native.Management.Keyed");

// ---------------------------------------------------------------- keys

void TIvhNativeMcKey::Link(TIvhNativeMcKeyedProtocol* protocol) {
  if (std::find(protocols_.begin(), protocols_.end(), protocol) == protocols_.end()) protocols_.push_back(protocol);
}

// One call undoes any number of Link calls, as the list holds no duplicates; a protocol that is
// not linked changes nothing.
void TIvhNativeMcKey::Unlink(TIvhNativeMcKeyedProtocol* protocol) noexcept {
  std::erase(protocols_, protocol);
}

// ---------------------------------------------------------------- parsing

TIvhMcVerdict TIvhNativeMcKeyedPacketParser::ExaminePlain(std::span<const std::uint8_t>) {
  // A default verdict counts as accepted, so a framing without a check of its own goes straight on
  // to the keys.
  return {};
}

TIvhMcVerdict TIvhNativeMcKeyedPacketParser::ExaminePacket(std::span<const std::uint8_t> packet) {
  // Cleared first, so that after a rejection MatchedKey cannot still name the key of an earlier
  // packet.
  matched_ = nullptr;
  if (TIvhMcVerdict plain = ExaminePlain(packet); plain.Rejected()) return plain;
  int tried = 0;
  if (keys_)
    for (TIvhMcObjectExternalOwned* owned = keys_->FirstOwned(); owned;
         owned = TIvhMcObjectExternalManager::NextOwned(owned), ++tried) {
      // Unchecked cast: the manager given to this parser must own nothing but TIvhNativeMcKey
      // objects.
      auto* key = static_cast<TIvhNativeMcKey*>(owned);
      if (ReadUnder(key->Cipher(), packet)) {
        matched_ = key;
        return {};
      }
    }
  // With three keys that all fail the text says "none of the 3 keys"; with a null or empty manager
  // it says 0.
  return {TIvhMcRejection::WrongKey, fmt::format("it reads under none of the {} keys", tried)};
}

TIvhNativeMcKeyedConnectionParser::TIvhNativeMcKeyedConnectionParser(TIvhNativeMcKeyedProtocol* protocol,
                                                                     TIvhMcObjectExternalManager* keys,
                                                                     TIvhNativeMcKeyedFraming framing)
    : protocol_(protocol),
      framing_(framing(keys, TIvcParserMhdf::PacketEvent::bind<&TIvhNativeMcKeyedConnectionParser::packet>(this),
                       TIvhNativeMcFramingParser::RejectEvent::bind<&TIvhNativeMcKeyedConnectionParser::rejected>(this))) {}

void TIvhNativeMcKeyedConnectionParser::Parse(std::span<const std::uint8_t> data) {
  framing_->Feed(data.data(), data.size());
}

void TIvhNativeMcKeyedConnectionParser::packet(TIvcParserMhdf&, const std::uint8_t* data, std::size_t length) {
  // The framing parser goes along so that the protocol can ask it for the matched key and for what
  // ReadUnder kept. Both belong to the current packet, since the next one examined replaces the
  // key.
  protocol_->ReceiveFrom(*framing_, std::span(data, length));
}

void TIvhNativeMcKeyedConnectionParser::rejected(const TIvhMcRejectionReport& report) {
  if (TIvhMcConnectionLocal* connection = protocol_->Connection()) connection->Reject(report);
}

// ---------------------------------------------------------------- port parsers

void TIvhNativeMcKeyedPortParser::setUp(TIvhMcObjectExternalManager* keys, TIvhNativeMcKeyedFraming framing) {
  // Must run before the first Parse, which uses framing_ without a test. The callbacks are bound
  // to this object's address.
  keys_ = keys;
  devices_ = Port()->FindOrCreateOwnerObject<TIvhMcDeviceManager>();
  framing_ = framing(keys, TIvcParserMhdf::PacketEvent::bind<&TIvhNativeMcKeyedPortParser::packet>(this),
                     TIvhNativeMcFramingParser::RejectEvent::bind<&TIvhNativeMcKeyedPortParser::rejected>(this));
}

void TIvhNativeMcKeyedPortParser::Parse(std::span<const std::uint8_t> data) {
  framing_->Feed(data.data(), data.size());
}

std::unique_ptr<TIvhMcPortParser> TIvhNativeMcKeyedPortParser::CreateStreamParser() {
  // Attach registers protocols only with the port's own parser, so the twin's protocols_ stays
  // empty.
  return MakeStreamTwin();
}

bool TIvhNativeMcKeyedPortParser::Serves(const TIvhMcProtocolTransport* transport) const {
  // Accepts classes derived from the transport class too, whereas Attach looks for a port parser
  // of exactly one class.
  return transport->inheritsFrom(TransportClass());
}

void TIvhNativeMcKeyedPortParser::packet(TIvcParserMhdf&, const std::uint8_t* data, std::size_t length) {
  Route(std::span(data, length));
}

void TIvhNativeMcKeyedPortParser::rejected(const TIvhMcRejectionReport& report) {
  Reject(report);
}

void TIvhNativeMcKeyedPortParser::Unrouted(std::string_view values, std::span<const std::uint8_t> packet) {
  Reject({TIvhMcRejection::Unrouted, framing_->Name(), values, packet});
}

// ---------------------------------------------------------------- protocols

void TIvhNativeMcKeyedProtocol::Attach() {
  TIvhMcPort* port = Connection()->Port();
  const TClass parserClass = PortParserClass();
  for (TIvhMcPortParser* parser : port->Parsers())
    if (parser->classType() == parserClass) {
      portParser_ = static_cast<TIvhNativeMcKeyedPortParser*>(parser);
      break;
    }
  // The port owns the adopted parser; portParser_ is only a borrowed pointer, valid until
  // ReleaseParser.
  if (!portParser_) portParser_ = port->AdoptParser(MakePortParser(port));
  // A MakePortParser that returned another class would never be found by the search above, and
  // each further protocol would add a parser of its own.
  IVC_ASSERT(portParser_->classType() == parserClass);
  portParser_->protocols_.push_back(this);
  Attached();
}

void TIvhNativeMcKeyedProtocol::Detach() {
  // Runs while portParser_ is still set, so an override can still reach the port parser and its
  // keys.
  Detaching();
  // Nulled before the parser may be released, so no pointer to it is left behind and a second
  // Detach skips this block.
  if (TIvhNativeMcKeyedPortParser* parser = std::exchange(portParser_, nullptr)) {
    std::erase(parser->protocols_, this);
    if (parser->protocols_.empty()) parser->Port()->ReleaseParser(parser);
  }
}

std::unique_ptr<TIvhMcConnectionParser> TIvhNativeMcKeyedProtocol::CreateConnectionParser() {
  // Before Attach there is no port parser and the keys are null: the connection parser then
  // rejects each packet as wrong key.
  return std::make_unique<TIvhNativeMcKeyedConnectionParser>(this, portParser_ ? portParser_->Keys() : nullptr,
                                                             Framing());
}

} // namespace Ivra
