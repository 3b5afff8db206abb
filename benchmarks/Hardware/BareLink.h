// The bare side of the serial benchmarks: a pseudo-terminal written and read
// directly, with no engine between.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T53.h"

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

} // namespace Ivra::Benchmarks
