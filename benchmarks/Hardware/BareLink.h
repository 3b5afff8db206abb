// The bare sides of the link benchmarks, with no engine between: a
// pseudo-terminal written and read directly, and TE1 datagrams sent and
// received by hand.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Frameworks/Core/Rtl/ByteOrder.h"
#include "Frameworks/Core/Rtl/Gost.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T53.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/TE1.h"

namespace Ivra::Benchmarks {

// A link's terminal, raw, in the plain probe framing; reads one framed packet
// at a time. The bare loop the engine's serial transfers are measured against.
class BareLink {
public:
  explicit BareLink(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw;
    if (fd_ >= 0 && ::tcgetattr(fd_, &raw) == 0) {
      ::cfmakeraw(&raw);
      ::tcsetattr(fd_, TCSANOW, &raw);
    }
  }
  ~BareLink() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }

  bool send(std::span<const std::uint8_t> payload) {
    std::array<std::uint8_t, kT53MaxPayload + 8> frame{};
    const std::size_t length = EncodeT53Packet(kT5BMarker, 1, payload, frame.data());
    for (std::size_t done = 0; done < length;) {
      const ssize_t n = ::write(fd_, frame.data() + done, length - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // The next packet's payload; empty when none came within a second.
  std::vector<std::uint8_t> receive() {
    for (;;) {
      if (buffered_.size() >= kT53HeaderSize) {
        const std::size_t total = kT53HeaderSize + buffered_[5] + 1;
        if (buffered_.size() >= total) {
          std::vector<std::uint8_t> payload(buffered_.begin() + kT53HeaderSize, buffered_.begin() + static_cast<std::ptrdiff_t>(total - 1));
          buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(total));
          return payload;
        }
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) return {};
      std::array<std::uint8_t, 512> in{};
      const ssize_t n = ::read(fd_, in.data(), in.size());
      if (n <= 0) return {};
      buffered_.insert(buffered_.end(), in.begin(), in.begin() + n);
    }
  }

private:
  int fd_ = -1;
  std::vector<std::uint8_t> buffered_;
};

// The workstation's side of TE1 on UDP by hand, each request under the next
// even id and answered under that id + 1. The device's own packets are
// skipped; an id synchronization takes the device's numbering and sends the
// request again.
class BareDatagrams {
public:
  BareDatagrams(std::span<const std::uint8_t, 32> key, std::uint16_t devicePort, std::uint8_t dataAddress)
      : cipher_(key, kIvcGostDesSubstitutionBox), dataAddress_(dataAddress) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(devicePort);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~BareDatagrams() { ::close(fd_); }
  BareDatagrams(const BareDatagrams&) = delete;
  BareDatagrams& operator=(const BareDatagrams&) = delete;

  // False when an answer did not come within a second.
  bool transfer(const std::vector<std::vector<std::uint8_t>>& requests) {
    for (const std::vector<std::uint8_t>& request : requests) {
      const TIvhTE1McItem items[] = {{TIvhTE1McTag::Data, std::span(&dataAddress_, 1), request}};
      for (bool answered = false; !answered;) {
        const std::size_t length = EncodeTE1Packet(cipher_, TIvhTE1McPacketType::Request, id_, {}, 0xFF, 0x00, items, out_);
        ::sendto(fd_, out_.data(), length, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
        if (!awaitAnswer(answered)) return false;
      }
      id_ += 2;
    }
    return true;
  }

private:
  // The answer to the request under id_: `answered`, or false with id_ set
  // to the device's numbering. False when nothing came within a second.
  bool awaitAnswer(bool& answered) {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) return false;
      const ssize_t n = ::recv(fd_, in_.data(), in_.size(), 0);
      TIvhTE1McPacket packet;
      if (n <= 0 || !DecodeTE1Packet(cipher_, std::span(in_.data(), static_cast<std::size_t>(n)), plain_, packet) ||
          packet.Id != id_ + 1)
        continue;
      if (packet.Type == TIvhTE1McPacketType::Reply) {
        answered = true;
        return true;
      }
      if (packet.Type == TIvhTE1McPacketType::IdSync) {
        const auto token = packet.Item(TIvhTE1McTag::Token);
        if (!token || token->size() != 4) continue;
        id_ = loadLe32(token->data());
        answered = false;
        return true;
      }
    }
  }

  const TIvcGost cipher_;
  const std::uint8_t dataAddress_;
  int fd_ = -1;
  sockaddr_in to_{};
  std::array<std::uint8_t, 2048> out_{}, in_{};
  std::array<std::uint8_t, kTE1MaxBody> plain_{};
  std::uint32_t id_ = 0;
};

} // namespace Ivra::Benchmarks
