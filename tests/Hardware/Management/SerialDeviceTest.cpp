#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Frameworks/Hardware/Conventional/Management/Connections/SerialDevice.h"

namespace Ivra {
namespace {

// A pseudo-terminal pair: the test holds the master side, the device under
// test opens the slave by name, as it would a real port.
class PseudoTerminal : public testing::Test {
protected:
  void SetUp() override {
    char name[256];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);  // a failed transfer must not hang the test
    // Settings another program might have left: 9600 7E2, XON/XOFF, CR/LF translation.
    termios t;
    ASSERT_EQ(::tcgetattr(slave_, &t), 0);
    t.c_iflag |= IXON | IXOFF | ICRNL | INLCR;
    t.c_oflag |= OPOST | ONLCR;
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
    t.c_lflag |= ICANON | ECHO;
    ::cfsetspeed(&t, B9600);
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &t), 0);
    ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
  }
  void TearDown() override {
    ::close(master_);
    ::close(slave_);
  }
  termios now() {
    termios t;
    EXPECT_EQ(::tcgetattr(slave_, &t), 0);
    return t;
  }

  int master_ = -1, slave_ = -1;
  std::string path_;
  termios before_{};
};

TEST_F(PseudoTerminal, RawWhileOpenAndTheOldSettingsAfterClose) {
  SerialDevice line;
  ASSERT_EQ(line.open(path_, 115200), 0);
  const termios open = now();
  EXPECT_EQ(::cfgetospeed(&open), speed_t(B115200));
  EXPECT_EQ(open.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(open.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(open.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(open.c_oflag & OPOST, 0u);
  EXPECT_EQ(open.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

  // Every byte value passes unchanged in both directions, 0x0D, 0x11 and 0x13 included.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = std::uint8_t(i);
  ASSERT_EQ(line.write(all.data(), all.size()), 256);
  std::vector<std::uint8_t> got(256);
  size_t have = 0;
  for (int tries = 0; have < got.size() && tries < 100000; ++tries) {
    ssize_t n = ::read(master_, got.data() + have, got.size() - have);
    if (n > 0) have += size_t(n);
  }
  EXPECT_EQ(got, all);
  ASSERT_EQ(::write(master_, all.data(), all.size()), 256);
  have = 0;
  for (int tries = 0; have < got.size() && tries < 100000; ++tries) {
    auto n = line.read(got.data() + have, got.size() - have);
    ASSERT_GE(n, 0);
    have += size_t(n);
  }
  EXPECT_EQ(got, all);

  EXPECT_EQ(line.close(), 0);
  const termios after = now();
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before_));
  EXPECT_EQ(after.c_cflag, before_.c_cflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
}

// Both read nothing; only the line whose far end went reports a hang-up.
TEST_F(PseudoTerminal, NothingWaitingIsNoHangUp) {
  SerialDevice line;
  ASSERT_EQ(line.open(path_, 19200), 0);
  char c;
  EXPECT_EQ(line.read(&c, 1), 0);
  EXPECT_FALSE(line.hungUp());
  ::close(std::exchange(master_, -1));
  EXPECT_LE(line.read(&c, 1), 0);
  EXPECT_TRUE(line.hungUp());
}

TEST(SerialDevice, Failures) {
  SerialDevice line;
  EXPECT_EQ(line.open("/dev/ivra-no-such-port", 115200), ENOENT);
  EXPECT_FALSE(line.isOpen());
  EXPECT_EQ(line.open("/dev/null", 12345), EINVAL);  // no such speed
  EXPECT_EQ(line.open("/dev/null", 115200), ENOTTY);  // not a terminal
  EXPECT_FALSE(line.isOpen());
  EXPECT_EQ(line.close(), 0);
}

} // namespace
} // namespace Ivra
