// ivra-device-simulator: plays a native device for tests and demonstrations,
// with the system's own engine and framings on the device side.
//
//   ivra-device-simulator [--type N] [--serial 00:1A:2B:3C:4D:5E] [--version MAJOR.MINOR]
//                         [--serial-link NAME] [--udp PORT] [--keys FILE] [--memory FILE] [--bootloader]
//                         [--log-records N] [--nak CODE] [--restart-silence MS] [--image-out FILE]
//
// Once ready it prints one line, "ready" followed by the link's path and/or
// the UDP port, and serves until SIGTERM or SIGINT. Bad arguments: exit code 2.
// SIGUSR1 makes the device send its state (B2), SIGUSR2 a push of its log (D0).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Frameworks/Core/Containers/Notification.h"
#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Rtl/Keys.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Hardware/Conventional/Management/Jobs.h"
#include "Frameworks/Hardware/Registration.h"
#include "Tools/DeviceSimulator/Device.h"

namespace Ivra::Simulator {
namespace {

constexpr int kUsageExit = 2;

struct Options {
  DeviceIdentity Identity;
  DeviceBehaviour Behaviour;
  std::string SerialLink;
  std::optional<std::uint16_t> UdpPort;
  std::string KeysFile;
  std::string MemoryFile;
};

void usage(const char* message) {
  std::fprintf(stderr,
               "ivra-device-simulator: %s\n"
               "usage: ivra-device-simulator [--type N] [--serial 00:1A:2B:3C:4D:5E] [--version MAJOR.MINOR]\n"
               "                             [--serial-link NAME] [--udp PORT] [--keys FILE] [--memory FILE]\n"
               "                             [--bootloader] [--log-records N] [--nak CODE]\n"
               "                             [--restart-silence MS] [--image-out FILE]\n",
               message);
}

template <class T>
bool parseNumber(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  auto [p, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && p == end && !text.empty();
}

// Answers false (after the usage message) for anything it cannot take.
bool parseArguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--bootloader") {
      options.Identity.Bootloader = true;
      continue;
    }
    static constexpr std::string_view kValued[] = {"--type", "--serial", "--version", "--serial-link",
                                                    "--udp", "--keys", "--memory", "--log-records",
                                                    "--nak", "--restart-silence", "--image-out"};
    if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued)) {
      usage(("unknown option " + std::string(name)).c_str());
      return false;
    }
    if (i + 1 >= argc) {
      usage((std::string(name) + " needs a value").c_str());
      return false;
    }
    const std::string_view value = argv[++i];
    bool ok = true;
    if (name == "--type") {
      ok = parseNumber(value, options.Identity.Type);
    } else if (name == "--serial") {
      ok = TextToMacAddress(options.Identity.Serial.Bytes, value) == TextToMacAddressResult::valid;
    } else if (name == "--version") {
      const auto dot = value.find('.');
      ok = dot != std::string_view::npos && parseNumber(value.substr(0, dot), options.Identity.VersionMajor) &&
           parseNumber(value.substr(dot + 1), options.Identity.VersionMinor);
    } else if (name == "--serial-link") {
      // A plain name: the link lives in the serial folder and nowhere else.
      ok = !value.empty() && value.find('/') == std::string_view::npos && value != "." && value != "..";
      options.SerialLink = value;
    } else if (name == "--udp") {
      std::uint16_t port = 0;
      ok = parseNumber(value, port);
      options.UdpPort = port;
    } else if (name == "--keys") {
      ok = !value.empty();
      options.KeysFile = value;
    } else if (name == "--memory") {
      ok = !value.empty();
      options.MemoryFile = value;
    } else if (name == "--log-records") {
      ok = parseNumber(value, options.Behaviour.LogRecords);
    } else if (name == "--nak") {
      // The error code in hexadecimal, as the negative reply carries it.
      std::uint8_t code = 0;
      const char* end = value.data() + value.size();
      auto [p, error] = std::from_chars(value.data(), end, code, 16);
      ok = error == std::errc() && p == end && !value.empty();
      options.Behaviour.Nak = code;
    } else if (name == "--restart-silence") {
      std::uint32_t ms = 0;
      ok = parseNumber(value, ms);
      options.Behaviour.RestartSilence = std::chrono::milliseconds(ms);
    } else if (name == "--image-out") {
      ok = !value.empty();
      options.Behaviour.ImageFile = value;
    }
    if (!ok) {
      usage(("bad value for " + std::string(name) + ": " + std::string(value)).c_str());
      return false;
    }
  }
  if (options.SerialLink.empty() && !options.UdpPort) {
    usage("nothing to serve: give --serial-link or --udp");
    return false;
  }
  return true;
}

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
  explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const noexcept { return fd_; }

private:
  int fd_;
};

// The pseudo-terminal and the link to its slave side in the serial folder;
// the link goes when the simulator does.
class SerialLink {
public:
  ~SerialLink() {
    if (!link_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(link_, ignored);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }

  // Answers an error text, empty on success.
  std::string create(const std::string& name) {
    const char* folder = std::getenv("IVRA_SERIAL_DIR");
    if (!folder || !*folder) return "IVRA_SERIAL_DIR is not set";
    char slaveName[256];
    if (::openpty(&master_, &slave_, slaveName, nullptr, nullptr) != 0)
      return std::string("openpty: ") + std::strerror(errno);
    // The simulator keeps the slave open, so that the master never reads a
    // hang-up between two programs' uses; raw, so nothing is echoed back.
    termios raw;
    if (::tcgetattr(slave_, &raw) == 0) {
      ::cfmakeraw(&raw);
      ::tcsetattr(slave_, TCSANOW, &raw);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    const std::filesystem::path link = std::filesystem::path(folder) / name;
    std::error_code error;
    std::filesystem::create_symlink(slaveName, link, error);
    if (error) return "cannot create " + link.string() + ": " + error.message();
    link_ = link.string();
    return {};
  }

  [[nodiscard]] int master() const noexcept { return master_; }
  [[nodiscard]] const std::string& path() const noexcept { return link_; }

private:
  int master_ = -1;
  int slave_ = -1;
  std::string link_;
};

// Finished answer jobs are let go, so a long run does not pile them up.
void releaseFinishedJob(TObject*, const TIvcNotification& notification) {
  auto* event = static_cast<TIvhMcEventJobFinished*>(notification.Instance);
  auto* job = static_cast<TIvhMcJob*>(event->Source());
  if (job && job->State() == TIvhMcObjectState::Active) job->Release();
}

// SIGTERM and SIGINT arrive through a descriptor in the main loop. They are
// blocked before any thread starts (the log starts one), so that no other
// thread takes them.
sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  return signals;
}

int run(const Options& options) {
  TIvcLog& log = TIvcLog::Instance();
  log.WriteMessage("Device simulator started", {TIvcLogArgument(std::int32_t{options.Identity.Type})}, 0, 0);
  if (!options.KeysFile.empty()) UseKeyFile(options.KeysFile);

  DeviceIdentity identity = options.Identity;
  if (!options.MemoryFile.empty()) {
    std::ifstream file(options.MemoryFile, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "ivra-device-simulator: cannot read %s\n", options.MemoryFile.c_str());
      return 1;
    }
    identity.Memory.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  const sigset_t signals = stopSignals();
  Descriptor signalFd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (signalFd.get() < 0) {
    std::perror("signalfd");
    return 1;
  }
  bool stop = false;
  // The device's own packets wait for the engine; until then a request is dropped.
  std::function<void(int)> push;
  const std::uint64_t signalWatch = ThreadLoop::current().watch(signalFd.get(), EPOLLIN, [&](std::uint32_t) {
    signalfd_siginfo info;
    while (::read(signalFd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const int number = static_cast<int>(info.ssi_signo);
      if (number == SIGUSR1 || number == SIGUSR2) {
        if (push) push(number);
      } else {
        stop = true;
      }
    }
  });

  std::string ready = "ready";
  SerialLink link;
  if (!options.SerialLink.empty()) {
    if (std::string error = link.create(options.SerialLink); !error.empty()) {
      std::fprintf(stderr, "ivra-device-simulator: %s\n", error.c_str());
      return 1;
    }
    ready += " " + link.path();
  }

  // Datagrams are taken and, until the network transports are played,
  // left unanswered.
  std::optional<Descriptor> udp;
  std::uint64_t udpWatch = 0;
  if (options.UdpPort) {
    udp.emplace(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(*options.UdpPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (udp->get() < 0 || ::bind(udp->get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(udp->get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      std::fprintf(stderr, "ivra-device-simulator: udp port %u: %s\n", *options.UdpPort, std::strerror(errno));
      return 1;
    }
    udpWatch = ThreadLoop::current().watch(udp->get(), EPOLLIN, [&](std::uint32_t) {
      char datagram[2048];
      while (::recv(udp->get(), datagram, sizeof datagram, 0) > 0) {
      }
    });
    ready += " " + std::to_string(ntohs(address.sin_port));
  }

  TIvcMainThread::Instance().UseCoreLoop();
  {
    TIvhMcManager manager;
    TIvcSubscriptionRequest request;
    request.Init(nullptr, &TIvhMcEventJobFinished::classRecord, TIvcInstanceState::ivcInstanceCreated,
                 ivcSourceOwnClient, false, nullptr, TIvcNotificationHandler::bind<&releaseFinishedJob>());
    TIvcSubscriptionId subscription;
    manager.Subscribe(request, subscription);

    DeviceModel model(identity, options.Behaviour);
    auto* device = TIvhNativeMcDevice::Create(&manager, 1, identity.Serial);
    DeviceConnection* connection = nullptr;
    if (link.master() >= 0) {
      auto* port = TIvhMcObjectExternal::Make<LinkPort>(&manager, link.master());
      connection = TIvhMcObjectExternal::Make<DeviceConnection>(&manager, port, device, model);
    }
    if (connection && !identity.Bootloader) {
      push = [&](int number) {
        manager.QueueToWorker([&, number] {
          // As many records as one packet carries; they stay queued until read and removed.
          constexpr std::size_t kPushedRecords = 20;
          const DevicePayload packet = number == SIGUSR1 ? model.StatePacket() : model.LogPushPacket(kPushedRecords);
          static_cast<DeviceCommand*>(connection->Command())->Push(packet);
        });
      };
    }

    std::printf("%s\n", ready.c_str());
    std::fflush(stdout);
    while (!stop) runLoopUntil([&] { return stop; }, 1000);
    push = nullptr;
    manager.Unsubscribe(subscription);
    manager.Shutdown();
  }
  if (udpWatch) ThreadLoop::current().unwatch(udpWatch);
  ThreadLoop::current().unwatch(signalWatch);
  log.WriteMessage("Device simulator stopped", {}, 0, 0);
  return 0;
}

} // namespace
} // namespace Ivra::Simulator

int main(int argc, char** argv) {
  Ivra::Simulator::Options options;
  if (!Ivra::Simulator::parseArguments(argc, argv, options)) return Ivra::Simulator::kUsageExit;
  const sigset_t signals = Ivra::Simulator::stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  Ivra::registerCoreModules();
  Ivra::registerHardwareModules();
  int result = 1;
  try {
    result = Ivra::Simulator::run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ivra-device-simulator: %s\n", e.what());
  }
  Ivra::TIvcSingletonManager::ReleaseAll();
  return result;
}
