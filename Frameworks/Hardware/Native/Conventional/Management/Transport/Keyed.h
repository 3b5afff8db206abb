// What the keyed framings (T54 and TE1) share: the keys an engine holds for a
// framing, a framing parser that tries them in turn, the port parser that
// all protocols of the framing on a port share, and the protocol base that
// sets it up.
//
// A framing's keys are kept by its key manager, in creation order. Once a
// packet has passed the checks that need no key, each key is tried on it in
// that order; the first it reads under is the matched key, and a packet that
// reads under none is rejected (wrong key). The first protocol of a framing
// on a port makes the port parser, which the port keeps; the port lets it
// go when its last protocol leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Frameworks/Core/Rtl/Gost.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Classes.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/Framing.h"

namespace Ivra {

class TIvhNativeMcKeyedProtocol;

// ---------------------------------------------------------------- keys

// A cipher key of a keyed framing, and the protocols that use it.
class TIvhNativeMcKey : public TIvhMcObjectExternalOwned {
  IVRA_CLASS(TIvhNativeMcKey)

  [[nodiscard]] const TIvcGost& Cipher() const noexcept { return cipher_; }
  [[nodiscard]] const std::vector<TIvhNativeMcKeyedProtocol*>& Protocols() const noexcept { return protocols_; }
  // Worker only; a protocol is linked once however often it is linked.
  void Link(TIvhNativeMcKeyedProtocol* protocol);
  void Unlink(TIvhNativeMcKeyedProtocol* protocol) noexcept;

protected:
  TIvhNativeMcKey(std::span<const std::uint8_t, 32> key, const TIvcGostSubstitutionBox& box) : cipher_(key, box) {}

private:
  TIvcGost cipher_;
  std::vector<TIvhNativeMcKeyedProtocol*> protocols_;
};

// ---------------------------------------------------------------- parsing

class TIvhNativeMcKeyedPacketParser : public TIvhNativeMcFramingParser {
public:
  // Null keys read nothing: every packet is rejected.
  TIvhNativeMcKeyedPacketParser(TIvhMcObjectExternalManager* keys, PacketEvent onPacket, RejectEvent onReject) noexcept
      : TIvhNativeMcFramingParser(onPacket, onReject), keys_(keys) {}

  // After a packet event: the key it read under.
  [[nodiscard]] TIvhNativeMcKey* MatchedKey() const noexcept { return matched_; }

protected:
  // The checks that need no key (a body CRC); the base has none.
  [[nodiscard]] virtual TIvhMcVerdict ExaminePlain(std::span<const std::uint8_t> packet);
  // Whether the packet reads under the cipher; what it says is kept for the
  // packet event.
  [[nodiscard]] virtual bool ReadUnder(const TIvcGost& cipher, std::span<const std::uint8_t> packet) = 0;

private:
  TIvhMcVerdict ExaminePacket(std::span<const std::uint8_t> packet) final;

  TIvhMcObjectExternalManager* keys_;
  TIvhNativeMcKey* matched_ = nullptr;
};

// How a keyed framing makes its parser.
using TIvhNativeMcKeyedFraming = std::unique_ptr<TIvhNativeMcKeyedPacketParser> (*)(
    TIvhMcObjectExternalManager* keys, TIvcParserMhdf::PacketEvent onPacket,
    TIvhNativeMcFramingParser::RejectEvent onReject);

// The port's parser of a keyed framing, shared by the port's protocols of it:
// feeds the framing parser and routes what it reads by the sender's serial.
// A stream of the port (a TCP socket) gets a twin that routes the same way
// without being one of the port's parsers.
class TIvhNativeMcKeyedPortParser : public TIvhMcPortParser {
  IVRA_CLASS(TIvhNativeMcKeyedPortParser)

  void Parse(std::span<const std::uint8_t> data) override;
  std::unique_ptr<TIvhMcPortParser> CreateStreamParser() override;
  // The transports of the framing.
  [[nodiscard]] bool Serves(const TIvhMcProtocolTransport* transport) const override;

  [[nodiscard]] TIvhMcObjectExternalManager* Keys() const noexcept { return keys_; }
  [[nodiscard]] TIvhMcDeviceManager* Devices() const noexcept { return devices_; }
  [[nodiscard]] const std::vector<TIvhNativeMcKeyedProtocol*>& Protocols() const noexcept { return protocols_; }

protected:
  explicit TIvhNativeMcKeyedPortParser(TIvhMcPort* port) : TIvhMcPortParser(port) {}
  TIvhNativeMcKeyedPortParser(TIvhMcPort* port, TStreamOnly stream) noexcept : TIvhMcPortParser(port, stream) {}

  // Called once by the framing's constructor, which knows its key manager
  // and its framing parser.
  void setUp(TIvhMcObjectExternalManager* keys, TIvhNativeMcKeyedFraming framing);

  // The class of the framing's transports.
  [[nodiscard]] virtual TClass TransportClass() const = 0;
  // A parser of the framing for one stream of the port.
  [[nodiscard]] virtual std::unique_ptr<TIvhNativeMcKeyedPortParser> MakeStreamTwin() = 0;
  // Routes a packet the framing parser read (and says why when none takes it).
  virtual void Route(std::span<const std::uint8_t> packet) = 0;

  [[nodiscard]] const TIvhNativeMcKeyedPacketParser& Framing() const noexcept { return *framing_; }
  // Routing found no connection: the rejection, counted on the port's
  // connections of the framing.
  void Unrouted(std::string_view values, std::span<const std::uint8_t> packet);

private:
  friend class TIvhNativeMcKeyedProtocol;
  void packet(TIvcParserMhdf& sender, const std::uint8_t* data, std::size_t length);
  void rejected(const TIvhMcRejectionReport& report);

  TIvhMcObjectExternalManager* keys_ = nullptr;
  TIvhMcDeviceManager* devices_ = nullptr;
  std::unique_ptr<TIvhNativeMcKeyedPacketParser> framing_;
  std::vector<TIvhNativeMcKeyedProtocol*> protocols_;
};

// The stream of one connection (an adopted TCP socket): what its framing
// parser reads goes straight to the connection's protocol, what it rejects
// to the connection.
class TIvhNativeMcKeyedConnectionParser : public TIvhMcConnectionParser {
  IVRA_CLASS(TIvhNativeMcKeyedConnectionParser)

  TIvhNativeMcKeyedConnectionParser(TIvhNativeMcKeyedProtocol* protocol, TIvhMcObjectExternalManager* keys,
                                    TIvhNativeMcKeyedFraming framing);

  void Parse(std::span<const std::uint8_t> data) override;

private:
  void packet(TIvcParserMhdf& sender, const std::uint8_t* data, std::size_t length);
  void rejected(const TIvhMcRejectionReport& report);

  TIvhNativeMcKeyedProtocol* protocol_;
  std::unique_ptr<TIvhNativeMcKeyedPacketParser> framing_;
};

// ---------------------------------------------------------------- protocols

class TIvhNativeMcKeyedProtocol : public TIvhNativeMcProtocolTransport {
  IVRA_CLASS(TIvhNativeMcKeyedProtocol)

  // Joins the port's parser of the framing, made for the port when it has none.
  void Attach() override;
  // Leaves it; the port lets it go with its last protocol.
  void Detach() override;
  // A parser of the framing over the key manager of the port's parser.
  [[nodiscard]] std::unique_ptr<TIvhMcConnectionParser> CreateConnectionParser() override;

  // A packet of this protocol's connection, read by the framing parser.
  virtual void ReceiveFrom(const TIvhNativeMcKeyedPacketParser& framing, std::span<const std::uint8_t> packet) = 0;

protected:
  TIvhNativeMcKeyedProtocol() = default;

  // The framing's port parser for the port, and its class.
  [[nodiscard]] virtual std::unique_ptr<TIvhNativeMcKeyedPortParser> MakePortParser(TIvhMcPort* port) const = 0;
  [[nodiscard]] virtual TClass PortParserClass() const = 0;
  [[nodiscard]] virtual TIvhNativeMcKeyedFraming Framing() const = 0;
  // Run by Attach once the port parser is joined, and by Detach before it is left.
  virtual void Attached() {}
  virtual void Detaching() {}

  [[nodiscard]] TIvhNativeMcKeyedPortParser* PortParser() const noexcept { return portParser_; }

private:
  TIvhNativeMcKeyedPortParser* portParser_ = nullptr;
};

} // namespace Ivra
