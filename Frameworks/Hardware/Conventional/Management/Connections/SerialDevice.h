// A serial line opened for the device protocols: non-blocking, exclusive, raw
// 8N1 at a given speed with no flow control and no translation of any byte,
// and the line's previous settings put back when it is closed.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Ivra {

class SerialDevice {
public:
  SerialDevice() = default;
  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Opens the tty, takes it exclusively, flushes both directions and applies
  // raw 8N1 at `baudRate`. Answers 0, or the errno of the step that failed
  // (then nothing stays open). A speed the line cannot be set to is EINVAL.
  int open(const std::string& path, std::uint32_t baudRate);
  // Puts the previous settings back and closes. Answers 0 or the errno of the
  // first step that failed; the descriptor is closed in any case.
  int close() noexcept;

  [[nodiscard]] bool isOpen() const noexcept { return fd_ >= 0; }
  [[nodiscard]] int descriptor() const noexcept { return fd_; }

  // Non-blocking transfers: the count moved (0 when nothing could be), or -1
  // with errno set. EINTR is retried. A line that hung up reads 0 as well
  // (a raw line without a minimum count answers so for "nothing yet"):
  // hungUp tells the two apart.
  std::ptrdiff_t read(void* buffer, std::size_t size) noexcept;
  std::ptrdiff_t write(const void* data, std::size_t size) noexcept;
  // Whether the line reports a hang-up now: its device went, or the far end
  // of a terminal pair was closed. Does not wait.
  [[nodiscard]] bool hungUp() const noexcept;

  // The termios speed constant for a baud rate, or 0 when there is none.
  static speed_t speedOf(std::uint32_t baudRate) noexcept;

private:
  int fd_ = -1;
  termios saved_{};
};

} // namespace Ivra
