/*
 * Takes a tty over for raw binary traffic and gives it back as it was. open works on a local
 * descriptor and stores it in fd_ only once the new settings are applied, so a negative fd_ means
 * closed throughout. close writes saved_ back through that descriptor. read and write turn
 * "nothing now" into 0, and hungUp polls the line to tell what such a 0 from read meant.
 */
#include "Frameworks/Hardware/Conventional/Management/Connections/SerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace Ivra {

SerialDevice::~SerialDevice() { close(); }

// Zero can stand for "no match" because termios gives that value to B0, which asks for a hang-up
// and is not in the table. So 9600 yields B9600, while 14400 yields 0 and open answers EINVAL.
speed_t SerialDevice::speedOf(std::uint32_t baudRate) noexcept {
  switch (baudRate) {
  case 1200: return B1200;
  case 2400: return B2400;
  case 4800: return B4800;
  case 9600: return B9600;
  case 19200: return B19200;
  case 38400: return B38400;
  case 57600: return B57600;
  case 115200: return B115200;
  case 230400: return B230400;
  case 460800: return B460800;
  case 921600: return B921600;
  default: return 0;
  }
}

int SerialDevice::open(const std::string& path, std::uint32_t baudRate) {
  close();
  const speed_t speed = speedOf(baudRate);
  if (speed == 0) return EINVAL;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  // The caller's errno is copied into the argument before ::close runs, so a close that changes
  // errno cannot hide the cause.
  auto fail = [fd](int error) {
    ::close(fd);
    return error;
  };
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(errno);
  if (::tcgetattr(fd, &saved_) != 0) return fail(errno);

  // Set every mode explicitly instead of adjusting the previous settings:
  // software flow control or a CR/LF translation left over from another
  // program would corrupt binary frames.
  termios raw = saved_;
  ::cfmakeraw(&raw);
  raw.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
  raw.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  raw.c_cflag |= CS8 | CREAD | CLOCAL;
  // With both at zero a read returns at once with whatever has arrived, even if that is nothing.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (::cfsetispeed(&raw, speed) != 0 || ::cfsetospeed(&raw, speed) != 0) return fail(errno);
  if (::tcflush(fd, TCIOFLUSH) != 0) return fail(errno);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return fail(errno);
  fd_ = fd;
  return 0;
}

int SerialDevice::close() noexcept {
  if (fd_ < 0) return 0;
  int error = 0;
  if (::tcsetattr(fd_, TCSANOW, &saved_) != 0) error = errno;
  ::ioctl(fd_, TIOCNXCL);
  if (::close(std::exchange(fd_, -1)) != 0 && error == 0) error = errno;
  return error;
}

std::ptrdiff_t SerialDevice::read(void* buffer, std::size_t size) noexcept {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    return -1;
  }
}

bool SerialDevice::hungUp() const noexcept {
  if (fd_ < 0) return false;
  pollfd line{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&line, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // poll reports these three conditions without being asked for them; waiting input alone sets
  // only POLLIN and gives false.
  return ready > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL));
}

std::ptrdiff_t SerialDevice::write(const void* data, std::size_t size) noexcept {
  for (;;) {
    const ssize_t n = ::write(fd_, data, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    return -1;
  }
}

} // namespace Ivra
