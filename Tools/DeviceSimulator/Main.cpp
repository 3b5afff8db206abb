// ivra-device-simulator: plays a native device for tests and demonstrations,
// with the system's own framings on the device side. See README.md for the
// options.
//
// Once ready it prints one line, "ready" followed by the link's path and/or
// the UDP port, and serves until SIGTERM or SIGINT. Bad arguments: exit code 2.
// SIGUSR1 makes the device send its state (B2), SIGUSR2 a push of its log (D0).
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Rtl/Keys.h"
#include "Frameworks/Core/Rtl/Log.h"
#include "Frameworks/Core/Rtl/Synchronization.h"
#include "Frameworks/Core/Rtl/Utils.h"
#include "Frameworks/Hardware/Native/Conventional/Application/Descriptors.h"
#include "Frameworks/Hardware/Native/Conventional/Management/Transport/TE1.h"
#include "Frameworks/Hardware/Registration.h"
#include "Tools/DeviceSimulator/Device.h"
#include "Tools/DeviceSimulator/Links.h"

namespace Ivra::Simulator {
namespace {

constexpr int kUsageExit = 2;

struct Options {
  DeviceIdentity Identity;
  DeviceBehaviour Behaviour;
  DeviceFaults Faults;
  std::string SerialLink;
  std::optional<std::uint16_t> UdpPort;
  std::optional<std::uint16_t> TcpTo;
  std::string KeysFile;
  std::string MemoryFile;
};

template <class T>
bool parseNumber(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  auto [p, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && p == end && !text.empty();
}

// One command-line option: its name, what its value looks like (empty for a
// flag) and what it sets; false for a value it cannot take.
struct OptionSpec {
  std::string_view Name;
  std::string_view Value;
  bool (*Apply)(Options& options, std::string_view value);
};

constexpr OptionSpec kOptions[] = {
    {"--type", "N", [](Options& o, std::string_view v) { return parseNumber(v, o.Identity.Type); }},
    {"--serial", "00:1A:2B:3C:4D:5E",
     [](Options& o, std::string_view v) {
       return TextToMacAddress(o.Identity.Serial.Bytes, v) == TextToMacAddressResult::valid;
     }},
    {"--version", "MAJOR.MINOR",
     [](Options& o, std::string_view v) {
       const auto dot = v.find('.');
       return dot != std::string_view::npos && parseNumber(v.substr(0, dot), o.Identity.VersionMajor) &&
              parseNumber(v.substr(dot + 1), o.Identity.VersionMinor);
     }},
    {"--serial-link", "NAME",
     [](Options& o, std::string_view v) {
       // A plain name: the link lives in the serial folder and nowhere else.
       o.SerialLink = v;
       return !v.empty() && v.find('/') == std::string_view::npos && v != "." && v != "..";
     }},
    {"--udp", "PORT",
     [](Options& o, std::string_view v) {
       std::uint16_t port = 0;
       o.UdpPort = port;
       return parseNumber(v, *o.UdpPort);
     }},
    {"--tcp-to", "PORT",
     [](Options& o, std::string_view v) {
       std::uint16_t port = 0;
       o.TcpTo = port;
       return parseNumber(v, *o.TcpTo) && *o.TcpTo != 0;
     }},
    {"--keys", "FILE",
     [](Options& o, std::string_view v) {
       o.KeysFile = v;
       return !v.empty();
     }},
    {"--memory", "FILE",
     [](Options& o, std::string_view v) {
       o.MemoryFile = v;
       return !v.empty();
     }},
    {"--bootloader", "", [](Options& o, std::string_view) { return o.Identity.Bootloader = true; }},
    {"--log-records", "N", [](Options& o, std::string_view v) { return parseNumber(v, o.Behaviour.LogRecords); }},
    {"--nak", "CODE",
     [](Options& o, std::string_view v) {
       // The error code in hexadecimal, as the negative reply carries it.
       std::uint8_t code = 0;
       auto [p, error] = std::from_chars(v.data(), v.data() + v.size(), code, 16);
       o.Behaviour.Nak = code;
       return error == std::errc() && p == v.data() + v.size() && !v.empty();
     }},
    {"--restart-silence", "MS",
     [](Options& o, std::string_view v) {
       std::uint32_t ms = 0;
       if (!parseNumber(v, ms)) return false;
       o.Behaviour.RestartSilence = std::chrono::milliseconds(ms);
       return true;
     }},
    {"--image-out", "FILE",
     [](Options& o, std::string_view v) {
       o.Behaviour.ImageFile = v;
       return !v.empty();
     }},
    {"--requests-out", "FILE",
     [](Options& o, std::string_view v) {
       o.Behaviour.RequestsFile = v;
       return !v.empty();
     }},
    {"--drop", "N", [](Options& o, std::string_view v) { return parseNumber(v, o.Faults.Drop); }},
    {"--delay", "MS",
     [](Options& o, std::string_view v) {
       std::uint32_t ms = 0;
       if (!parseNumber(v, ms)) return false;
       o.Faults.Delay = std::chrono::milliseconds(ms);
       return true;
     }},
    {"--faults-after", "N", [](Options& o, std::string_view v) { return parseNumber(v, o.Faults.After); }},
    {"--corrupt", "", [](Options& o, std::string_view) { return o.Faults.Corrupt = true; }},
    {"--wrong-key", "", [](Options& o, std::string_view) { return o.Faults.WrongKey = true; }},
};

void usage(const std::string& message) {
  std::string line = "usage: ivra-device-simulator";
  std::string text;
  for (const OptionSpec& option : kOptions) {
    std::string item = " [" + std::string(option.Name) + (option.Value.empty() ? "" : " ") + std::string(option.Value) + "]";
    if (line.size() + item.size() > 110) {
      text += line + "\n";
      line = std::string(28, ' ');
    }
    line += item;
  }
  std::fprintf(stderr, "ivra-device-simulator: %s\n%s%s\n", message.c_str(), text.c_str(), line.c_str());
}

// Answers false (after the usage message) for anything it cannot take.
bool parseArguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    const auto option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                     [&](const OptionSpec& o) { return o.Name == name; });
    if (option == std::end(kOptions)) {
      usage("unknown option " + std::string(name));
      return false;
    }
    std::string_view value;
    if (!option->Value.empty()) {
      if (i + 1 >= argc) {
        usage(std::string(name) + " needs a value");
        return false;
      }
      value = argv[++i];
    }
    if (!option->Apply(options, value)) {
      usage("bad value for " + std::string(name) + ": " + std::string(value));
      return false;
    }
  }
  if (options.SerialLink.empty() && !options.UdpPort && !options.TcpTo) {
    usage("nothing to serve: give --serial-link, --udp or --tcp-to");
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

void fail(const std::string& error) {
  std::fprintf(stderr, "ivra-device-simulator: %s\n", error.c_str());
}

// The device's transport on one kind of link, from its type's transport
// record. None for a type without one, for the bootloader (which speaks only
// the plain framing), and when its key cannot be read: the device then
// answers only the plain probe, and says why.
std::unique_ptr<Session> makeTransport(Device& device, PIvhNativeMdDeviceDescriptorExtended row, bool serial) {
  const PIvhNativeMdKeyDescriptor key = DeviceDescriptorKey(row);
  if (!key || device.Identity().Bootloader) return nullptr;
  TIvcCipherKey bytes;
  try {
    bytes = key->Key();
  } catch (const std::exception& e) {
    fail(std::string(e.what()) + "; the enciphered transport is not served");
    return nullptr;
  }
  if (key->Kind == kIvhKeyKindTE1)
    return std::make_unique<TE1Session>(device, bytes, serial ? kTE1IdASerial : kTE1IdANetwork);
  return std::make_unique<T54Session>(device, bytes,
                                      serial ? DeviceDescriptorSerialPacketSize(row)
                                             : DeviceDescriptorNetworkPacketSize(row));
}

int run(const Options& options) {
  TIvcLog& log = TIvcLog::Instance();
  log.WriteMessage("Device simulator started", {TIvcLogArgument(std::int32_t{options.Identity.Type})}, 0, ivcLogInformation);
  if (!options.KeysFile.empty()) UseKeyFile(options.KeysFile);

  DeviceIdentity identity = options.Identity;
  if (!options.MemoryFile.empty()) {
    std::ifstream file(options.MemoryFile, std::ios::binary);
    if (!file) {
      fail("cannot read " + options.MemoryFile);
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
  TIvcMainThread::Instance().UseCoreLoop();

  {
    DeviceModel model(identity, options.Behaviour);
    Device device(model, options.Faults);
    if (!identity.Bootloader) {
      push = [&](int number) {
        // As many records as one packet carries; they stay queued until read and removed.
        constexpr std::size_t kPushedRecords = 20;
        device.Push(number == SIGUSR1 ? model.StatePacket() : model.LogPushPacket(kPushedRecords));
      };
    }
    const PIvhNativeMdDeviceDescriptorExtended row = FindDeviceDescriptorByTypeId(identity.Type);
    T5BSession probe(device);
    std::unique_ptr<Session> serialTransport, networkTransport;
    if (!options.SerialLink.empty()) serialTransport = makeTransport(device, row, true);
    if (options.UdpPort || options.TcpTo) networkTransport = makeTransport(device, row, false);

    std::string ready = "ready";
    SerialLink serial;
    if (!options.SerialLink.empty()) {
      // On the serial line the plain probe and the transport meet; the first
      // byte of each packet tells them apart.
      std::vector<Session*> sessions{&probe};
      if (serialTransport) sessions.push_back(serialTransport.get());
      if (std::string error = serial.Create(options.SerialLink, sessions); !error.empty()) {
        fail(error);
        return 1;
      }
      ready += " " + serial.Path();
    }
    // UDP and the device's TCP connection reach the same connection of the
    // program, so they share one transport and its packet ids.
    std::vector<Session*> network;
    if (networkTransport) network.push_back(networkTransport.get());
    UdpLink udp;
    if (options.UdpPort) {
      if (std::string error = udp.Open(*options.UdpPort, network, networkTransport.get()); !error.empty()) {
        fail(error);
        return 1;
      }
      ready += " " + std::to_string(udp.Port());
    }
    TcpLink tcp;
    if (options.TcpTo) {
      if (std::string error = tcp.Connect(*options.TcpTo, network, networkTransport.get()); !error.empty()) {
        fail(error);
        return 1;
      }
    }

    std::printf("%s\n", ready.c_str());
    std::fflush(stdout);
    while (!stop) runLoopUntil([&] { return stop; }, 1000);
    push = nullptr;
  }
  ThreadLoop::current().unwatch(signalWatch);
  log.WriteMessage("Device simulator stopped", {}, 0, ivcLogInformation);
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
