// ivra-device-simulator: plays a native device for tests and demonstrations,
// with the system's own framings on the device side. See README.md for the
// options.
//
// Once ready it prints one line, "ready" followed by the link's path and/or
// the UDP port, and serves until SIGTERM or SIGINT. Bad arguments: exit code 2;
// --help prints the options and exits with 0.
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
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Frameworks/Core/Registration.h"
#include "Frameworks/Core/Rtl/Descriptor.h"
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
  std::string_view Help;
  bool (*Apply)(Options& options, std::string_view value);
};

constexpr OptionSpec kOptions[] = {
    {"--type", "N",
     "the device-type code it reports (default 582)", [](Options& o, std::string_view v) { return parseNumber(v, o.Identity.Type); }},
    {"--serial", "00:1A:2B:3C:4D:5E",
     "its six-byte serial (default 00:1A:2B:3C:4D:5E)",
     [](Options& o, std::string_view v) {
       return TextToMacAddress(o.Identity.Serial.Bytes, v) == TextToMacAddressResult::valid;
     }},
    {"--version", "MAJOR.MINOR",
     "the firmware version it reports (default 1.0)",
     [](Options& o, std::string_view v) {
       const auto dot = v.find('.');
       return dot != std::string_view::npos && parseNumber(v.substr(0, dot), o.Identity.VersionMajor) &&
              parseNumber(v.substr(dot + 1), o.Identity.VersionMinor);
     }},
    {"--serial-link", "NAME",
     "a pseudo-terminal linked as NAME in $IVRA_SERIAL_DIR",
     [](Options& o, std::string_view v) {
       // A plain name: the link lives in the serial folder and nowhere else.
       o.SerialLink = v;
       return !v.empty() && v.find('/') == std::string_view::npos && v != "." && v != "..";
     }},
    {"--udp", "PORT",
     "listens on UDP 127.0.0.1:PORT (0 picks a free port)",
     [](Options& o, std::string_view v) {
       std::uint16_t port = 0;
       o.UdpPort = port;
       return parseNumber(v, *o.UdpPort);
     }},
    {"--tcp-to", "PORT",
     "opens a TCP connection to the program's port PORT on 127.0.0.1",
     [](Options& o, std::string_view v) {
       std::uint16_t port = 0;
       o.TcpTo = port;
       return parseNumber(v, *o.TcpTo) && *o.TcpTo != 0;
     }},
    {"--keys", "FILE",
     "the key file (default $IVRA_KEYS_FILE, else the user's key file)",
     [](Options& o, std::string_view v) {
       o.KeysFile = v;
       return !v.empty();
     }},
    {"--memory", "FILE",
     "a memory image loaded at address 0; the rest reads as FF",
     [](Options& o, std::string_view v) {
       o.MemoryFile = v;
       return !v.empty();
     }},
    {"--bootloader", "",
     "plays the serial bootloader instead of the running firmware", [](Options& o, std::string_view) { return o.Identity.Bootloader = true; }},
    {"--log-records", "N",
     "fills the event log with N generated records", [](Options& o, std::string_view v) { return parseNumber(v, o.Behaviour.LogRecords); }},
    {"--nak", "CODE",
     "answers the next request with 82 CODE (hexadecimal)",
     [](Options& o, std::string_view v) {
       // The error code in hexadecimal, as the negative reply carries it.
       std::uint8_t code = 0;
       auto [p, error] = std::from_chars(v.data(), v.data() + v.size(), code, 16);
       o.Behaviour.Nak = code;
       return error == std::errc() && p == v.data() + v.size() && !v.empty();
     }},
    {"--restart-silence", "MS",
     "how long a restart keeps the device quiet (default 1000)",
     [](Options& o, std::string_view v) {
       std::uint32_t ms = 0;
       if (!parseNumber(v, ms)) return false;
       o.Behaviour.RestartSilence = std::chrono::milliseconds(ms);
       return true;
     }},
    {"--image-out", "FILE",
     "where a firmware image that passed its check is written",
     [](Options& o, std::string_view v) {
       o.Behaviour.ImageFile = v;
       return !v.empty();
     }},
    {"--requests-out", "FILE",
     "appends every request taken to FILE, one line of hexadecimal digits each",
     [](Options& o, std::string_view v) {
       o.Behaviour.RequestsFile = v;
       return !v.empty();
     }},
    {"--drop", "N",
     "ignores the next N requests as if lost on the way", [](Options& o, std::string_view v) { return parseNumber(v, o.Faults.Drop); }},
    {"--delay", "MS",
     "sends every packet MS milliseconds late",
     [](Options& o, std::string_view v) {
       std::uint32_t ms = 0;
       if (!parseNumber(v, ms)) return false;
       o.Faults.Delay = std::chrono::milliseconds(ms);
       return true;
     }},
    {"--faults-after", "N",
     "--drop and --corrupt spare the first N requests", [](Options& o, std::string_view v) { return parseNumber(v, o.Faults.After); }},
    {"--corrupt", "",
     "spoils the next answer to a request (its check fails)", [](Options& o, std::string_view) { return o.Faults.Corrupt = true; }},
    {"--wrong-key", "",
     "holds another key than the key file's", [](Options& o, std::string_view) { return o.Faults.WrongKey = true; }},
};

// The options in one synopsis, wrapped for a terminal.
std::string synopsis() {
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
  return text + line;
}

void usage(const std::string& message) {
  std::fprintf(stderr, "ivra-device-simulator: %s\n%s\n", message.c_str(), synopsis().c_str());
}

// What --help prints: the synopsis, then a line for each option.
void help() {
  std::string text = synopsis() + "\n\nPlays a native device (or its serial bootloader) for tests and demonstrations.\n"
                                  "At least one of --serial-link, --udp and --tcp-to is needed.\n\n";
  for (const OptionSpec& option : kOptions) {
    std::string name = "  " + std::string(option.Name) + (option.Value.empty() ? "" : " ") + std::string(option.Value);
    name.resize(std::max<std::size_t>(name.size() + 2, 30), ' ');
    text += name + std::string(option.Help) + "\n";
  }
  text += "  --help                      this text\n\n"
          "Once ready it prints one line, \"ready\" followed by the link's path and/or the UDP port, and serves\n"
          "until SIGTERM or SIGINT. SIGUSR1 sends the device's state, SIGUSR2 a push of its log.\n"
          "The enciphered transports need a key file: " + DefaultKeyFilePath() + " unless --keys names another.\n";
  std::fputs(text.c_str(), stdout);
}

enum class Parsed : std::uint8_t { Run, Help, Refused };

// Anything it cannot take is refused after the usage message.
Parsed parseArguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--help" || name == "-h") return Parsed::Help;
    const auto option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                     [&](const OptionSpec& o) { return o.Name == name; });
    if (option == std::end(kOptions)) {
      usage("unknown option " + std::string(name));
      return Parsed::Refused;
    }
    std::string_view value;
    if (!option->Value.empty()) {
      if (i + 1 >= argc) {
        usage(std::string(name) + " needs a value");
        return Parsed::Refused;
      }
      value = argv[++i];
    }
    if (!option->Apply(options, value)) {
      usage("bad value for " + std::string(name) + ": " + std::string(value));
      return Parsed::Refused;
    }
  }
  if (options.SerialLink.empty() && !options.UdpPort && !options.TcpTo) {
    usage("nothing to serve: give --serial-link, --udp or --tcp-to");
    return Parsed::Refused;
  }
  return Parsed::Run;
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

void fail(const std::string& error) {
  std::fprintf(stderr, "ivra-device-simulator: %s\n", error.c_str());
}

// How to make a key file at `path`, in the key file's own format.
std::string keyFileRecipe(const std::string& path) {
  return "Make one, readable by its owner only, with a line \"name = 64 hexadecimal digits\" for each of "
         "t54, te1 and files, for example:\n"
         "  (umask 077; for name in t54 te1 files; do\n"
         "     echo \"$name = $(od -An -tx1 -N32 /dev/urandom | tr -d ' \\n')\"; done > " + path + ")\n"
         "The program that talks to this device needs the same file.";
}

// The device's transport on one kind of link, from its type's transport
// record. None for a type without one, for the bootloader (which speaks only
// the plain framing), and when its key cannot be read: the device then
// answers only the plain probe, and says why (and, without a key file, how
// to make one).
std::unique_ptr<Session> makeTransport(Device& device, PIvhNativeMdDeviceDescriptorExtended row, bool serial,
                                       const std::string& keyFile) {
  const PIvhNativeMdKeyDescriptor key = DeviceDescriptorKey(row);
  if (!key || device.Identity().Bootloader) return nullptr;
  TIvcCipherKey bytes;
  try {
    bytes = key->Key();
  } catch (const std::exception& e) {
    std::error_code error;
    const bool missing = !std::filesystem::exists(keyFile, error);
    fail(std::string(e.what()) + "; the enciphered transport is not served." +
         (missing ? "\n" + keyFileRecipe(keyFile) : std::string()));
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
  const std::string keyFile = options.KeysFile.empty() ? DefaultKeyFilePath() : options.KeysFile;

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
  TIvcDescriptor signalFd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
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
    if (!options.SerialLink.empty()) serialTransport = makeTransport(device, row, true, keyFile);
    if (options.UdpPort || options.TcpTo) networkTransport = makeTransport(device, row, false, keyFile);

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
  switch (Ivra::Simulator::parseArguments(argc, argv, options)) {
    case Ivra::Simulator::Parsed::Help:
      Ivra::Simulator::help();
      return 0;
    case Ivra::Simulator::Parsed::Refused:
      return Ivra::Simulator::kUsageExit;
    case Ivra::Simulator::Parsed::Run:
      break;
  }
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
