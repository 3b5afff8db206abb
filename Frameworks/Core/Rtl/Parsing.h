// Turns a received byte stream, delivered in chunks of any size, into whole
// packets of a marker-header-data-trailer framing. The framings (subclasses)
// supply the marker, the sizes and the checks. Bytes that cannot start or
// complete a valid packet are reported as garbage, and the search for a
// marker restarts at the byte after the one dropped, so a packet that begins
// inside a broken one is still found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Frameworks/Core/Rtl/Delegates.h"

namespace Ivra {

class TIvcParserMhdf {
public:
  // The packet (marker, header, body and trailer) lies in the parser's
  // buffer and is valid during the call only.
  using PacketEvent = Delegate<void(TIvcParserMhdf& sender, const std::uint8_t* packet, std::size_t length)>;
  using GarbageEvent = Delegate<void(TIvcParserMhdf& sender, const std::uint8_t* bytes, std::size_t count)>;

  TIvcParserMhdf(PacketEvent onPacket, GarbageEvent onGarbage) noexcept;
  virtual ~TIvcParserMhdf() = default;
  TIvcParserMhdf(const TIvcParserMhdf&) = delete;
  TIvcParserMhdf& operator=(const TIvcParserMhdf&) = delete;

  // Consumes every byte; reports garbage and packets in stream order.
  void Feed(const void* data, std::size_t length);

protected:
  // Writes the marker at the start of the buffer (room for HeaderSize bytes)
  // and answers its length.
  virtual std::size_t GetMarker(std::uint8_t* buffer) = 0;
  virtual std::size_t HeaderSize() = 0;   // marker included
  virtual std::size_t TrailerSize() = 0;
  virtual std::uint32_t MaxBodySize() = 0;
  virtual bool CheckHeader(const std::uint8_t* buffer, std::size_t length, std::uint32_t& bodyLength) = 0;
  virtual bool CheckPacket(const std::uint8_t* buffer, std::size_t length) = 0;

private:
  enum class Stage { Header, Packet };

  void setUp();
  void reset() noexcept;
  // Consumes bytes from [p, end) until they run out or a check fails; answers
  // false after a resynchronisation, whose bytes then wait in pending_.
  bool consume(const std::uint8_t*& p, const std::uint8_t* end);
  bool runStage();
  void resync(const std::uint8_t* rest);

  PacketEvent onPacket_;
  GarbageEvent onGarbage_;
  std::vector<std::uint8_t> buffer_;
  // Bytes dropped back from the buffer by a resynchronisation, to be read
  // before any new input: pending_[pendingStart_, size). Kept as large as the
  // buffer, which bounds them, and filled from the back, so putting bytes in
  // front of those still waiting needs no move.
  std::vector<std::uint8_t> pending_;
  std::size_t pendingStart_ = 0;
  std::size_t filled_ = 0;
  std::size_t needed_ = 0;
  Stage stage_ = Stage::Header;
  std::size_t markerSize_ = 0, headerSize_ = 0, trailerSize_ = 0;
  std::uint32_t maxBodySize_ = 0;
  bool readingPending_ = false;
  bool ready_ = false;
};

} // namespace Ivra
