#include "Frameworks/Core/Rtl/Parsing.h"

#include <algorithm>
#include <cstring>

#include "Frameworks/Core/Rtl/Exceptions.h"

namespace Ivra {
namespace {
constexpr std::string_view ivraModule = "Ivra.Core.Rtl.Parsing";
}

TIvcParserMhdf::TIvcParserMhdf(PacketEvent onPacket, GarbageEvent onGarbage) noexcept
    : onPacket_(onPacket), onGarbage_(onGarbage) {}

// The sizes come from the framing, which a base constructor cannot ask yet:
// they are read once, on the first Feed.
void TIvcParserMhdf::setUp() {
  headerSize_ = HeaderSize();
  trailerSize_ = TrailerSize();
  maxBodySize_ = MaxBodySize();
  buffer_.resize(std::max<std::size_t>(1024, headerSize_));
  markerSize_ = GetMarker(buffer_.data());
  IVC_ASSERT(markerSize_ >= 1 && markerSize_ <= headerSize_);
  pending_.resize(buffer_.size());
  pendingStart_ = pending_.size();
  reset();
  ready_ = true;
}

void TIvcParserMhdf::reset() noexcept {
  filled_ = 0;
  needed_ = headerSize_ - markerSize_;
  stage_ = Stage::Header;
}

void TIvcParserMhdf::Feed(const void* data, std::size_t length) {
  if (!ready_) setUp();
  const auto* input = static_cast<const std::uint8_t*>(data);
  const auto* inputEnd = input + length;
  // Bytes put back by a failed check come first; a failure while reading them
  // puts more back in front of the rest, so this is a loop and never recursion
  // as deep as a sender cares to make it.
  for (;;) {
    if (pendingStart_ < pending_.size()) {
      const std::uint8_t* p = pending_.data() + pendingStart_;
      const std::uint8_t* end = pending_.data() + pending_.size();
      readingPending_ = true;
      const bool finished = consume(p, end);
      readingPending_ = false;
      if (finished) pendingStart_ = pending_.size();
      continue;
    }
    if (input == inputEnd || consume(input, inputEnd)) return;
  }
}

bool TIvcParserMhdf::consume(const std::uint8_t*& p, const std::uint8_t* end) {
  while (p < end) {
    if (filled_ == 0) {
      // Hunting for the marker's first byte.
      const std::uint8_t* start = std::find(p, end, buffer_[0]);
      if (start != p && onGarbage_) onGarbage_(*this, p, static_cast<std::size_t>(start - p));
      if (start == end) {
        p = end;
        return true;
      }
      p = start + 1;
      filled_ = 1;
    } else if (filled_ < markerSize_) {
      const std::size_t n = std::min<std::size_t>(end - p, markerSize_ - filled_);
      if (std::memcmp(p, buffer_.data() + filled_, n) != 0) {
        resync(p);
        return false;
      }
      filled_ += n;
      p += n;
    } else {
      const std::size_t n = std::min<std::size_t>(end - p, needed_);
      if (filled_ + n > buffer_.size()) {
        // Only new input makes the buffer grow, never bytes read back, so
        // nothing is pending here and the pending area may grow with it.
        buffer_.resize(std::max(filled_ + n, 2 * buffer_.size()));
        pending_.resize(buffer_.size());
        pendingStart_ = pending_.size();
      }
      std::memmove(buffer_.data() + filled_, p, n);  // may read from pending_, never overlapping
      filled_ += n;
      p += n;
      needed_ -= n;
    }
    // A stage may leave nothing more to wait for (an empty body and trailer),
    // so run stages until one needs bytes.
    while (filled_ >= markerSize_ && needed_ == 0) {
      if (!runStage()) {
        resync(p);
        return false;
      }
      if (filled_ == 0) break;  // a packet was delivered
    }
  }
  return true;
}

bool TIvcParserMhdf::runStage() {
  if (stage_ == Stage::Header) {
    std::uint32_t bodyLength = 0;
    if (!CheckHeader(buffer_.data(), filled_, bodyLength) || bodyLength > maxBodySize_) return false;
    needed_ = std::size_t(bodyLength) + trailerSize_;
    stage_ = Stage::Packet;
    return true;
  }
  if (!CheckPacket(buffer_.data(), filled_)) return false;
  if (onPacket_) onPacket_(*this, buffer_.data(), filled_);
  reset();
  return true;
}

// Drops the packet's first byte as garbage and puts the rest of what was
// collected back in front of the unread bytes [rest, ...).
void TIvcParserMhdf::resync(const std::uint8_t* rest) {
  if (onGarbage_) onGarbage_(*this, buffer_.data(), 1);
  const std::size_t back = filled_ - 1;
  // Unread pending bytes stay where they are; while reading new input nothing is pending.
  std::size_t start = readingPending_ ? static_cast<std::size_t>(rest - pending_.data()) : pending_.size();
  // What waits plus what was collected never exceeds the buffer (bytes only
  // move between the two), so the room in front is always there.
  IVC_ASSERT(back <= start);
  start -= back;
  std::memcpy(pending_.data() + start, buffer_.data() + 1, back);
  pendingStart_ = start;
  reset();
}

} // namespace Ivra
