// An operating-system file descriptor closed on every path out. Closing
// keeps errno, so that a failure being reported is not overwritten by the
// close that follows it.
#pragma once

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace Ivra {

class TIvcDescriptor {
public:
  explicit TIvcDescriptor(int fd = -1) noexcept : fd_(fd) {}
  TIvcDescriptor(TIvcDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~TIvcDescriptor() {
    if (fd_ < 0) return;
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  TIvcDescriptor(const TIvcDescriptor&) = delete;
  TIvcDescriptor& operator=(const TIvcDescriptor&) = delete;
  TIvcDescriptor& operator=(TIvcDescriptor&&) = delete;

  [[nodiscard]] int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

private:
  int fd_;
};

} // namespace Ivra
