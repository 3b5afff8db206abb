// A device's serial bootloader played on a pseudo-terminal by a thread of the
// test: it reads T5B packets on the master side and answers the addressed
// transfer requests (91, address code, 00, sub-command, channel, 7F, ...)
// with 0x81, storing the data at their offsets, or refuses one as told with
// 0x82 and an error code. The other side of the
// pseudo-terminal, Path(), is what the update under test opens.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Frameworks/Hardware/Native/Conventional/Management/Transport/T53.h"

namespace Ivra::testing_support {

class PtyBootloader {
public:
  struct Options {
    bool Silent = false;                      // takes requests, answers none
    int IgnoredStarts = 0;                    // start requests left unanswered first
    std::chrono::microseconds ReplyDelay{0};  // before each answer
    std::uint8_t AddressCode = 37;
    int RefusedData = -1;                     // the data request refused (0: the first), stored nonetheless
    bool RefusesCrc = false;
  };

  // The refusal: a negative answer and its error code.
  static constexpr std::uint8_t kRefusal[] = {0x82, 0x01};

  struct Request {
    std::uint8_t SubCommand;
    std::uint8_t Channel;
    std::uint32_t Offset;  // data requests
    std::size_t Length;    // data bytes
  };

  PtyBootloader() : PtyBootloader(Options()) {}
  explicit PtyBootloader(Options options) : options_(options) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) return;
    path_ = name;
    termios raw{};
    if (::tcgetattr(master_, &raw) == 0) {
      ::cfmakeraw(&raw);
      ::tcsetattr(master_, TCSANOW, &raw);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~PtyBootloader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
  }
  PtyBootloader(const PtyBootloader&) = delete;
  PtyBootloader& operator=(const PtyBootloader&) = delete;

  [[nodiscard]] const std::string& Path() const noexcept { return path_; }

  // The bytes stored, contiguous from the lowest offset written (the block
  // as the device holds it); empty when nothing was stored.
  [[nodiscard]] std::vector<std::uint8_t> Image() const {
    std::lock_guard lock(mutex_);
    return image_;
  }
  [[nodiscard]] std::uint32_t ImageOffset() const {
    std::lock_guard lock(mutex_);
    return imageOffset_;
  }
  [[nodiscard]] std::vector<Request> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The CRC that came with the CRC request; -1 before one came.
  [[nodiscard]] int Crc() const {
    std::lock_guard lock(mutex_);
    return crc_;
  }
  // The line was opened by the other side and has been closed again.
  [[nodiscard]] bool HungUp() const noexcept { return hungUp_; }

private:
  void run() {
    std::vector<std::uint8_t> input;
    bool opened = false;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      ::poll(&p, 1, 10);
      std::uint8_t buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) {
        opened = true;
        input.insert(input.end(), buffer, buffer + n);
        parse(input);
      } else if (n < 0 && errno == EIO) {
        // No one has the other side open (yet, or any more).
        if (opened) hungUp_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }

  // T5B: 5B, address, 7E 7E 7F, length, header check, payload, payload check.
  void parse(std::vector<std::uint8_t>& input) {
    for (;;) {
      const auto marker = std::find(input.begin(), input.end(), kT5BMarker);
      input.erase(input.begin(), marker);
      if (input.size() < kT53HeaderSize) return;
      std::uint8_t sum = 0;
      for (std::size_t i = 0; i < kT53HeaderSize; ++i) sum = static_cast<std::uint8_t>(sum + input[i]);
      if (input[2] != 0x7E || input[3] != 0x7E || input[4] != 0x7F || sum != 0 || input[5] > kT53MaxPayload) {
        input.erase(input.begin());
        continue;
      }
      const std::size_t length = input[5];
      if (input.size() < kT53HeaderSize + length + 1) return;
      const std::uint8_t address = input[1];
      const std::vector<std::uint8_t> payload(input.begin() + kT53HeaderSize, input.begin() + kT53HeaderSize + length);
      input.erase(input.begin(), input.begin() + kT53HeaderSize + length + 1);
      handle(address, payload);
    }
  }

  void handle(std::uint8_t address, std::span<const std::uint8_t> p) {
    if (p.size() < 6 || p[0] != 0x91 || p[1] != options_.AddressCode || p[2] != 0 || p[5] != 0x7F) return;
    bool refuse = false;
    {
      std::lock_guard lock(mutex_);
      switch (p[3]) {
        case 0x19:
          if (startsSeen_++ < options_.IgnoredStarts) return;
          requests_.push_back({p[3], p[4], 0, 0});
          break;
        case 0x1A: {
          if (p.size() < 9) return;
          const std::uint32_t offset = p[6] | p[7] << 8 | p[8] << 16;
          refuse = dataSeen_++ == options_.RefusedData;
          requests_.push_back({p[3], p[4], offset, p.size() - 9});
          store(offset, p.subspan(9));
          break;
        }
        case 0x1B:
          if (p.size() < 8) return;
          refuse = options_.RefusesCrc;
          requests_.push_back({p[3], p[4], 0, 0});
          crc_ = p[6] | p[7] << 8;
          break;
        default:
          return;
      }
    }
    if (options_.Silent) return;
    if (options_.ReplyDelay.count() > 0) std::this_thread::sleep_for(options_.ReplyDelay);
    const std::uint8_t ack[] = {0x81};
    std::uint8_t framed[kT53HeaderSize + sizeof kRefusal + 1];
    const std::size_t size = refuse ? EncodeT53Packet(kT5BMarker, address, kRefusal, framed)
                                    : EncodeT53Packet(kT5BMarker, address, ack, framed);
    for (std::size_t written = 0; written < size && !stop_;) {
      const ssize_t n = ::write(master_, framed + written, size - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Keeps one contiguous run from the lowest offset; a write that leaves a
  // gap still lands at its place, the gap filled with 0xFF as erased flash.
  void store(std::uint32_t offset, std::span<const std::uint8_t> data) {
    if (image_.empty()) imageOffset_ = offset;
    if (offset < imageOffset_) {
      image_.insert(image_.begin(), imageOffset_ - offset, 0xFF);
      imageOffset_ = offset;
    }
    const std::size_t at = offset - imageOffset_;
    if (image_.size() < at + data.size()) image_.resize(at + data.size(), 0xFF);
    std::copy(data.begin(), data.end(), image_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  Options options_;
  int master_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hungUp_{false};
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> image_;
  std::uint32_t imageOffset_ = 0;
  std::vector<Request> requests_;
  int startsSeen_ = 0;
  int dataSeen_ = 0;
  int crc_ = -1;
};

} // namespace Ivra::testing_support
